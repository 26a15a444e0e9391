// Files for the tests of every folder: scratch folders of a test process's
// own (CTest runs tests in parallel, and other checkouts' tests may run
// beside them, so the names carry the process id), and whole-file reads and
// writes in binary mode, so that a CR LF or a missing last newline shows in
// what a test compares.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace parvex::test {

// Folders this process made, removed when it exits: with the process id in
// their names nothing else would ever reuse them.
class ScratchFolders {
 public:
  ~ScratchFolders() {
    std::error_code ec;
    for (const auto& d : made_) std::filesystem::remove_all(d, ec);
  }
  void Add(const std::filesystem::path& d) { made_.push_back(d); }

 private:
  std::vector<std::filesystem::path> made_;
};
inline ScratchFolders scratchFolders;

// An empty folder <temp>/<name>_<pid>, emptied first if a killed run left it.
// Tests of other checkouts may run at the same time on the same machine, so
// a fixed name is never enough.
inline std::string FreshDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  scratchFolders.Add(d);
  return d.string();
}

// <temp>/<folder>_<pid>/<name>: a file in a folder this process shares among
// its tests, made (empty) on first use.
inline std::string TempPathIn(const std::string& folder, const std::string& name) {
  static std::map<std::string, std::string> made;
  auto it = made.find(folder);
  if (it == made.end()) it = made.emplace(folder, FreshDir(folder)).first;
  return it->second + "/" + name;
}

// A fresh folder for the running test, named after its suite and name (a
// parameterised test's '/' made '_').
inline std::string FreshTestDir(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = prefix + "_" + info->test_suite_name() + "_" + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return FreshDir(name);
}

// The whole file, or "" when it cannot be opened.
inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace parvex::test
