// The files a job reads and writes, named in one place so that both front
// ends ask the user's consent for the same set before a job replaces any of
// them, and refuse the same inputs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/forms.hpp"

namespace parvex {

struct JobFilesQuery {
  std::int32_t Startup = 0;   // SieveStartup
  std::int32_t MathType = 0;  // SieveMathType of a new sieve
  bool FastArray = false;
  std::string InputFile, MergeFile, OutputFile;
  std::array<bool, SaveFormCount> SaveForms{};  // the per-form files a Multi-Math output writes
};

// Every file the job may create or replace: the output name itself and, for
// a Multi-Math set, its .MinusRef and .PlusRef files and the selected
// per-form files. A resume is a Multi-Math job when its input's first line
// says so; the merge of two Multi-Math sets writes the header and both
// reference files. Empty for the generator tests.
std::vector<std::string> JobOutputFiles(const JobFilesQuery& q);

// The files the job reads: the input (and the merge file of a combine), with
// the reference files of a Multi-Math set.
std::vector<std::string> JobInputFiles(const JobFilesQuery& q);

// The files of names that exist now (any kind of file, or a dangling link).
std::vector<std::string> ExistingFiles(const std::vector<std::string>& names);

// "" when the system can take name as a file name; otherwise why not: a part
// of the path longer than a file name may be (255 bytes on most file
// systems) or a path longer than PATH_MAX. The output is then refused before
// the job runs rather than written under some other name or lost at its end.
std::string OutputNameProblem(const std::string& name);

// "" when path is a regular file or does not exist (its absence is reported
// where it is opened); otherwise why it cannot be read as a sieve file, e.g.
// "Input file x is not a regular file (a FIFO)." Never opens the file, so a
// FIFO without a writer cannot block the caller.
std::string InputFileProblem(const std::string& path);

}  // namespace parvex
