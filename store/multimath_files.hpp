// The Multi-Math set: header file (three lines, the third without a line
// break), the .MinusRef and .PlusRef raw rows, and up to nineteen per-form
// candidate files. Reference files are published before the header, so the p
// in the header is never ahead of the bitmaps.
#pragma once
#include <cstdint>
#include <string>

#include "store/text_file.hpp"

namespace parvex {

struct SieveRun;

bool WriteMultiMathCheckpoint(const SieveRun& run, std::uint64_t p);
bool WriteMultiMathOutput(const SieveRun& run, std::uint64_t p);

// Continues the range scan after a Multi-Math first line (file positioned on
// line 2).
bool MultiMathHeaderScan(TextFileC& file);

// Continues the bitmap load: reads InputFile + ".MinusRef" / ".PlusRef".
bool LoadReferenceFiles(const SieveRun& run);

// Extension of the per-form file of SaveForms[saveFormIndex] (0-based):
// ".Minus", ".TSGminusLM", ...; null outside 0..18.
const char* FormFileExtension(int saveFormIndex);

// True for a first line longer than 10 characters that begins "Multi-Math".
bool IsMultiMathHeader(const std::string& firstLine);

}  // namespace parvex
