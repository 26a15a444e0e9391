// The union of two candidate text files of one form: every candidate of
// either file once, in the file order (n, then k), under a header that takes
// the smaller of the two depths. Streams both files with one line of each in
// memory, so its memory is constant whatever the file sizes.
#pragma once

namespace parvex {

// Combines Job().InputFile and Job().MergeFile into Job().OutputFile. The
// result is written to a temporary file and renamed over OutputFile only when
// the whole combine has succeeded; on failure OutputFile is left as it was.
// Every failure is posted with PostFailure. True on success.
bool CombineTextFiles();

}  // namespace parvex
