// Same-file test with std::filesystem::equivalent, which compares device and
// inode, so hard links and different spellings of one path are caught.
#include "combine/same_file.hpp"

#include <filesystem>
#include <system_error>

#include "ground/run.hpp"
#include "ground/status.hpp"

namespace parvex {

bool NamesSameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (!std::filesystem::exists(a, ec) || !std::filesystem::exists(b, ec)) return false;
  bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

bool CheckOutputIsNotInput(const std::string& outputName, const std::string& inputName, const std::string& mergeName) {
  if (NamesSameFile(outputName, inputName)) {
    PostFailureF("Output file %s is the same file as input file %s.", outputName.c_str(), inputName.c_str());
    return false;
  }
  if (NamesSameFile(outputName, mergeName)) {
    PostFailureF("Output file %s is the same file as merge file %s.", outputName.c_str(), mergeName.c_str());
    return false;
  }
  return true;
}

bool CheckCombineNamesGiven(const SieveJob& job) {
  if (job.InputFile.empty()) {
    PostFailure("Input file name is required.");
    return false;
  }
  if (job.MergeFile.empty()) {
    PostFailure("Input merge file name is required.");
    return false;
  }
  if (job.OutputFile.empty()) {
    PostFailure("Output file name is required.");
    return false;
  }
  return true;
}

}  // namespace parvex
