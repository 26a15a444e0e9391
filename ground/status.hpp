// The progress channel: every thread of a job reports to the user through
// PostStatusText. Lines beginning with '$', '&', '%' or '@' are status records
// that the front end parses; every other line is a log line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace parvex {

void PostStatusText(std::string_view text);

// printf-style helper for the system's message formats. Never pass text read
// from a file as the format: pass it as an argument of "%s".
void PostStatusF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure message: posted like any line, and it marks the job as failed so
// a front end can tell a refused or broken job from one that ran (parvex-cli's
// exit status). Every failure path of the engine reports through these.
void PostFailure(std::string_view text);
void PostFailureF(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool JobFailed();
void ResetJobFailed();

// The failures of the checkpoints of one sieve thread. A checkpoint is a
// save that the next one repeats, so its failure is shown but does not fail
// the job (the final output decides that), and while the saves keep failing
// (a disk that stays full, a save interval of 0) only the first failure of
// the series is shown instead of one line per group. Belongs to the thread
// that takes the checkpoints.
class CheckpointReports {
 public:
  // Runs save() (a writer that reports through PostFailure); true when it
  // succeeded.
  template <class Save>
  bool Run(Save&& save) {
    Begin();
    const bool ok = save();
    return End(ok);
  }
  // Failures seen since the last checkpoint that succeeded.
  int FailedInARow() const { return failedInARow_; }

 private:
  friend void PostFailure(std::string_view text);
  friend void PostFailureF(const char* format, ...);
  void Begin();
  bool End(bool ok);
  // A failure posted while Run is saving; false when it is not to be shown.
  bool TakeFailure();
  int failedInARow_ = 0;
  bool failed_ = false;
};

// The status records.
void PostStartupRecord();                                  // "$ Startup Startup"
void PostStartupPRecord(std::uint64_t p);                  // "$ Startup %I64d"
void PostCountRecord(std::int64_t left, std::uint64_t p);  // "$ %I64d %I64d"
void PostEndRecord();                                      // "@"
// "$ ..." record as the monitors send it once a second: Startup while p <= 70.
void PostProgressRecord(std::int64_t left, std::uint64_t p);
// "% removals span window eta", after each progress record: the candidates
// removed in the last span seconds (less than the window until one has
// passed) and the seconds still to the end p (-1: no end p, or not known yet).
void PostRateRecord(std::int64_t removals, double spanSec, double windowSec, double etaSec);

// Formats like printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace parvex
