// JobRequest: everything a front end decides about one job, as one plain value.
// The dialog and parvex-cli each fill one and hand it to CCalcThread, which
// copies it into the job record; neither front end reads or writes the record
// itself, so the order in which its fields are set is no longer theirs to
// know. The defaults are the program's own (the dialog's and parvex-cli's).
// Copying one costs its three file names.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/forms.hpp"
#include "ground/run.hpp"
#include "store/job_files.hpp"

namespace parvex {

// The options a running job reads afresh at every save, so the dialog may
// change them while the job runs: the per-form files a Multi-Math output
// writes (in SaveFormCaptions order), and whether only checkpoint files are
// saved until the job stops.
struct SaveOptions {
  std::array<bool, SaveFormCount> Forms{};
  bool CheckpointOnly = false;

  bool operator==(const SaveOptions&) const = default;
};

struct JobRequest {
  std::string InputFile;              // the file a resume or a combine reads
  std::string OutputFile;             // the output, or the base name of a Multi-Math set
  std::string MergeFile;              // the second input of a combine
  std::int32_t Startup = StartupNew;  // a SieveStartup or a test's number
  std::uint64_t KMin = 3, KMax = 0, NMin = 0, NMax = 0;
  std::int32_t MathType = MathTwin;
  // StartP and EndP bound the sieve only when UseStartStop is set.
  bool UseStartStop = false;
  std::uint64_t StartP = 0, EndP = 0;
  std::int32_t MemoryMB = 500;
  std::int32_t Threads = 1;
  std::int64_t SaveMinutes = 1440;
  bool FastArray = false;
  SaveOptions Save;
  // A campaign's options (the fields of the same names in SieveJob).
  std::string FactorsFile;
  std::uint64_t FactorsFrom = 0;
  std::vector<std::string> ApplyFactors;
  OutputFormat Format = OutputFormat::Header;
  double StopRate = 0;
  std::int64_t StopWindowSec = 600;

  bool operator==(const JobRequest&) const = default;
};

// The files a job reads and writes, asked of the job's own request so that the
// front ends' consent and input checks see exactly what the job will touch.
inline JobFilesQuery JobFilesOf(const JobRequest& spec) {
  JobFilesQuery q;
  q.Startup = spec.Startup;
  q.MathType = spec.MathType;
  q.FastArray = spec.FastArray;
  q.InputFile = spec.InputFile;
  q.MergeFile = spec.MergeFile;
  q.OutputFile = spec.OutputFile;
  q.SaveForms = spec.Save.Forms;
  return q;
}

}  // namespace parvex
