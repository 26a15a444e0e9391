// The intersection of two Multi-Math sets of the same shape: a candidate
// stays only where both sets still hold it, and the result counts as sieved
// to the larger of the two depths. The reference files are streamed in blocks
// of 32,768 bytes through two fixed buffers, so the merge needs 64 KB (plus
// the output stream's buffer) whatever the sieve size.
#pragma once
#include <cstddef>

namespace parvex {

struct SieveJob;

// Block size of the reference-file merge.
inline constexpr std::size_t MergeBlockBytes = 32768;

// Merges the sets named by Job().InputFile and Job().MergeFile into the set
// named by Job().OutputFile, and sets Job().GeneratorP, KMin, KMax, NMin and
// NMax from the input set's header. The three output files are written to
// temporary files and renamed into place only when all of them are complete
// (reference files first, header last); on failure the output names are
// left as they were. Every failure is posted with PostFailure. True on success.
bool MergeMultiMathSets(SieveJob& job);

}  // namespace parvex
