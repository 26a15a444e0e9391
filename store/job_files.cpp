// The file sets of a job (see job_files.hpp).
#include "store/job_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "ground/run.hpp"
#include "store/multimath_files.hpp"
#include "store/text_file.hpp"

namespace parvex {

namespace {

bool InputIsMultiMath(const std::string& input) {
  if (input.empty()) return false;
  TextFileC f;
  f.SetName(input);
  if (!f.OpenRead()) return false;
  std::string first;
  f.ReadLine(first);
  return IsMultiMathHeader(first);
}

void AddSet(std::vector<std::string>& out, const std::string& base) {
  out.push_back(base);
  out.push_back(base + MinusRefExtension);
  out.push_back(base + PlusRefExtension);
}

}  // namespace

std::vector<std::string> JobOutputFiles(const JobFilesQuery& q) {
  std::vector<std::string> out;
  if (q.OutputFile.empty()) return out;
  bool multiMath = false;
  switch (q.Startup) {
    case StartupNew:
      multiMath = q.MathType == MathMultiMath;
      break;
    // A Multi-Math input is resumed as a set whatever the fast array choice.
    case StartupResume:
      multiMath = InputIsMultiMath(q.InputFile);
      break;
    case StartupCombine:
      if (q.FastArray) {
        out.push_back(q.OutputFile);
      } else {
        AddSet(out, q.OutputFile);
      }
      return out;
    default:
      return out;
  }
  if (!multiMath) {
    out.push_back(q.OutputFile);
    return out;
  }
  AddSet(out, q.OutputFile);
  for (int f = 0; f < SaveFormCount; ++f)
    if (q.SaveForms[static_cast<std::size_t>(f)]) out.push_back(q.OutputFile + FormFileExtension(f));
  return out;
}

std::vector<std::string> JobInputFiles(const JobFilesQuery& q) {
  std::vector<std::string> in;
  auto add = [&](const std::string& name, bool setIfMultiMath) {
    if (name.empty()) return;
    if (setIfMultiMath && InputFileProblem(name).empty() && InputIsMultiMath(name))
      AddSet(in, name);
    else
      in.push_back(name);
  };
  if (q.Startup == StartupResume) add(q.InputFile, true);
  if (q.Startup == StartupCombine) {
    add(q.InputFile, !q.FastArray);
    add(q.MergeFile, !q.FastArray);
  }
  return in;
}

std::vector<std::string> ExistingFiles(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& n : names) {
    struct stat st {};
    if (::lstat(n.c_str(), &st) == 0) found.push_back(n);
  }
  return found;
}

std::string OutputNameProblem(const std::string& name) {
  if (name.size() >= PATH_MAX)
    return "Output file name " + name + " is too long: " + std::to_string(name.size()) + " bytes, at most " +
           std::to_string(PATH_MAX - 1) + ".";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    // The folder's own limit where it can be asked, else the usual one.
    long limit = NAME_MAX;
    const std::string folder = start == 0 ? "." : name.substr(0, start);
    errno = 0;
    if (long l = ::pathconf(folder.c_str(), _PC_NAME_MAX); l > 0) limit = l;
    if (part.size() > static_cast<std::size_t>(limit))
      return "Output file name " + name + " is too long: its part " + part.substr(0, 16) + "... has " +
             std::to_string(part.size()) + " bytes, at most " + std::to_string(limit) + ".";
    start = end + 1;
  }
  return "";
}

std::string InputFileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  if (S_ISREG(st.st_mode)) return "";
  const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISFIFO(st.st_mode) ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "not a plain file";
  return "Input file " + path + " is not a regular file (" + kind + ").";
}

}  // namespace parvex
