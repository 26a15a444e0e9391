// Shared fixture of the combine tests: a scratch folder per test, the job
// record pointed at in/merge/out files in it, and the posted lines collected.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "job/sieve_job.hpp"
#include "job/status.hpp"
#include "platform/status_queue.hpp"
#include "store/safe_file.hpp"

namespace parvex::test {

namespace fs = std::filesystem;

class CombineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("parvex_combine_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    TheStatusQueue().Clear();
    ResetJobFailed();
    SafeOutputFile::InjectFailureAfter(-1);
    SieveJob& job = Job();
    job.InputFile = Path("in");
    job.MergeFile = Path("merge");
    job.OutputFile = Path("out");
    job.FastArray = 1;
  }
  void TearDown() override {
    SafeOutputFile::InjectFailureAfter(-1);
    TheStatusQueue().Clear();
    ResetJobFailed();
    fs::remove_all(dir_);
  }

 public:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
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
