// The union of two candidate text files of one form: every candidate of
// either file once, sorted by n and then k as the sieve writes them, under a
// header that takes the smaller of the two depths. Both files are read under
// the one acceptance rule of every candidate reader (store/candidate_line.hpp),
// so the result is a file the sieve resumes. Sorted files are streamed with
// one line of each in memory; a file out of order is sorted in memory instead
// (16 bytes per candidate).
#pragma once

namespace parvex {

struct SieveJob;

// Combines Job().InputFile and Job().MergeFile into Job().OutputFile. The
// result is written to a temporary file and renamed over OutputFile only when
// the whole combine has succeeded; on failure OutputFile is left as it was.
// Every failure is posted with PostFailure. True on success.
bool CombineTextFiles(const SieveJob& job);

}  // namespace parvex
