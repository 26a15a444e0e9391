// Fast array lists: per n, word 0 the entry count c, word 1 the largest k,
// words 2..c+1 the entries (k in bits 0-55, bit 62 the struck mark), word c+2
// all ones. The loader fills them from a candidate text file; the writer
// writes the unmarked entries back as one.
#pragma once
#include <cstdint>

namespace parvex {

struct SieveJob;
struct SieveRun;

inline constexpr std::uint64_t FaKMask = (std::uint64_t(1) << 56) - 1;
inline constexpr std::uint64_t FaStruck = std::uint64_t(1) << 62;

// Fills nLists lists (created with their counts and end marks) from
// Job().InputFile; sets Job().KBase and CandidatesLeft. A k listed twice for
// one n is kept once: word 0 shrinks and the end mark follows the last entry.
bool LoadFastArray(SieveJob& job, std::uint64_t* const* lists, std::uint64_t nLists);

// Writes the unmarked entries of the run's lists at depth p.
bool WriteFastArray(const SieveRun& run, std::uint64_t p);

}  // namespace parvex
