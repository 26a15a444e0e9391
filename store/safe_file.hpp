// Crash-safe replacement of an output file. Everything is written to a
// temporary file in the same folder, flushed and fsync'ed, and only then
// renamed over the old name, so a crash, a kill or a full disk part-way
// through a save leaves the previous file whole. A set of files (a Multi-Math
// checkpoint) is finished file by file and published in a chosen order.
// Every failure keeps the step that failed and the system's error code, and
// every writer words its message through OutputFailureText, so the log says
// why a save failed (a full disk, a missing folder, a refused rename) rather
// than only that it did.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace parvex {

// The step of a save that failed.
enum class OutputStep { Open, Write, Sync, Rename };

// "Unable to open output file NAME - reason" and, for the later steps,
// "Unable to write", "Unable to sync" or "Unable to replace output file NAME
// - reason"; kind replaces "output file" (e.g. "cand output file"). The
// reason is the system's text for err.
std::string OutputFailureText(const std::string& name, OutputStep step, int err, const char* kind = "output file");

// Removes the temporary files that a save of finalName killed part-way left
// beside it (finalName + ".tmp" and six letters or digits), and nothing else;
// returns how many it removed. A name so long that its temporary files are
// shortened shares their pattern with other outputs, so those are left alone.
// Call it before a job writes finalName, never while a save of it runs.
int RemoveLeftoverTemps(const std::string& finalName);

class SafeOutputFile {
 public:
  SafeOutputFile() = default;
  ~SafeOutputFile();  // abandons an unpublished temporary file
  SafeOutputFile(const SafeOutputFile&) = delete;
  SafeOutputFile& operator=(const SafeOutputFile&) = delete;

  // Creates the temporary file beside finalName. False with errno set.
  bool Open(const std::string& finalName);
  std::FILE* Stream() const { return stream_; }
  // Flushes, checks for write errors, fsyncs and closes the temporary file.
  // False with errno set (the temporary file is removed).
  bool Finish();
  // Renames the finished temporary file over the final name and syncs the
  // folder. False with errno set.
  bool Publish();
  // Finish and Publish.
  bool Commit();
  // Removes the temporary file; the final name is untouched.
  void Abandon();
  const std::string& FinalName() const { return final_; }
  const std::string& TempName() const { return temp_; }
  // The step and the error code of the last failure of Open, Finish or
  // Publish, and the message for it.
  OutputStep FailedStep() const { return failedStep_; }
  int FailedError() const { return failedError_; }
  std::string FailureText(const char* kind = "output file") const {
    return OutputFailureText(final_, failedStep_, failedError_, kind);
  }

  // Test hook: every file opened afterwards fails with ENOSPC once this many
  // bytes in total have been written through such files. Negative: off.
  // fullOpens >= 0: once the budget is spent, the disk stays full for that
  // many more opened files and then has room again (a disk that was full
  // for a moment); negative: it stays full until the hook is turned off.
  static void InjectFailureAfter(std::int64_t bytes, int fullOpens = -1);
  // Test hook: every fsync of a finished file fails with err (0: off).
  static void InjectSyncFailure(int err);

 private:
  std::string final_;
  std::string temp_;
  std::FILE* stream_ = nullptr;
  bool finished_ = false;
  OutputStep failedStep_ = OutputStep::Open;
  int failedError_ = 0;
  bool Fail(OutputStep step, int err);
};

}  // namespace parvex
