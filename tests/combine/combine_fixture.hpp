// Shared fixture of the combine tests: a scratch folder per test, the job
// record pointed at in/merge/out files in it, and the posted lines collected.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/sieve_job.hpp"
#include "store/safe_file.hpp"
#include "tests/support/files.hpp"

namespace parvex::test {

namespace fs = std::filesystem;

class CombineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestDir("parvex_combine");
    TheStatusQueue().Clear();
    ResetJobFailed();
    SafeOutputFile::InjectFailureAfter(-1);
    SieveJob& job = Job();
    job.InputFile = Path("in");
    job.MergeFile = Path("merge");
    job.OutputFile = Path("out");
    job.FastArray = 1;
    job.Format = OutputFormat::Header;
  }
  void TearDown() override {
    SafeOutputFile::InjectFailureAfter(-1);
    TheStatusQueue().Clear();
    ResetJobFailed();
    fs::remove_all(dir_);
  }

 public:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const { WriteWhole(Path(name), bytes); }
  std::string Read(const std::string& name) const { return ReadWhole(Path(name)); }
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }
  // Names in the scratch folder, sorted: a leftover temporary file shows here.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every line posted since the last call.
  std::vector<std::string> Posted() {
    while (auto l = TheStatusQueue().TryPop()) posted_.push_back(*l);
    return posted_;
  }
  bool WasPosted(const std::string& line) {
    auto all = Posted();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::string AllPosted() {
    std::string s;
    for (const auto& l : Posted()) s += l + "\n";
    return s;
  }

  fs::path dir_;
  std::vector<std::string> posted_;
};

}  // namespace parvex::test
