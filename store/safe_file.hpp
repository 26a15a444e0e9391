// Crash-safe replacement of an output file. Everything is written to a
// temporary file in the same folder, flushed and fsync'ed, and only then
// renamed over the old name, so a crash, a kill or a full disk part-way
// through a save leaves the previous file whole. A set of files (a Multi-Math
// checkpoint) is finished file by file and published in a chosen order.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace parvex {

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

  // Test hook: every file opened afterwards fails with ENOSPC once this many
  // bytes in total have been written through such files. Negative: off.
  static void InjectFailureAfter(std::int64_t bytes);

 private:
  std::string final_;
  std::string temp_;
  std::FILE* stream_ = nullptr;
  bool finished_ = false;
};

}  // namespace parvex
