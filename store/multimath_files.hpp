// The Multi-Math set: header file (three lines, the third without a line
// break), the .MinusRef and .PlusRef raw rows, and up to nineteen per-form
// candidate files. Reference files are published before the header, so the p
// in the header is never ahead of the bitmaps.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "store/text_file.hpp"

namespace parvex {

struct SieveJob;
struct SieveRun;

bool WriteMultiMathCheckpoint(const SieveRun& run, std::uint64_t p);
bool WriteMultiMathOutput(const SieveRun& run, std::uint64_t p);

// Continues the range scan after a Multi-Math first line (file positioned on
// line 2).
bool MultiMathHeaderScan(TextFileC& file, SieveJob& job);

// Continues the bitmap load: reads InputFile + ".MinusRef" / ".PlusRef".
bool LoadReferenceFiles(const SieveRun& run, SieveJob& job);

// True for a first line longer than 10 characters that begins "Multi-Math".
bool IsMultiMathHeader(const std::string& firstLine);

// Line 3 of a set's header file: "p|KMin|KMax|NMin|NMax".
struct MultiMathParams {
  std::uint64_t p = 0;
  std::uint64_t kMin = 0;
  std::uint64_t kMax = 0;
  std::uint64_t nMin = 0;
  std::uint64_t nMax = 0;
};

// Reads lines 2 and 3 of a header file whose first line has been read, and
// parses line 3 (no number negative or past signed 64 bits). Closes the file.
bool ReadMultiMathParams(TextFileC& file, MultiMathParams& params);

// Why a set with these parameters cannot be resumed (the set-up's range
// checks), or the empty string. The merge asks the same before it writes.
std::string MultiMathParamsFault(const MultiMathParams& params);

// Bytes of each reference file of a set with these parameters: NMax - NMin +
// 3 rows of RowBytesFor(KMax); the largest value on overflow, which no file
// has.
std::uint64_t ReferenceFileBytes(const MultiMathParams& params);

// Why an open reference file (st from fstat) cannot be read as a bitmap of
// `expected` bytes, or the empty string: it must be a regular file (reached
// through symlinks or not) of exactly that size. A device or a pipe has no
// size to check, and reading it would load an empty bitmap.
std::string ReferenceFileFault(const struct stat& st, std::uint64_t expected);

}  // namespace parvex
