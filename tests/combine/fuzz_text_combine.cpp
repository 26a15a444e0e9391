// libFuzzer target for the text combine: arbitrary bytes, cut in two at the
// first "##", are the input and the merge file. A combine that succeeds must
// have written a file the resume takes: a header that parses, every line
// under the readers' rule, strictly increasing by (n, k), and exactly the
// candidates of both inputs. A combine that fails must leave the old output
// as it was. Built and run by scripts/fuzz-store.sh.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "combine/text_combine.hpp"
#include "ground/run.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "store/candidate_line.hpp"

using namespace parvex;

namespace {

using Cand = std::pair<std::uint64_t, std::uint64_t>;  // (n, k), the files' order

std::string MakeDir() {
  char tmpl[] = "/dev/shm/pvx_fuzz_combine_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  return tmpl;
}

const std::string& Dir() {
  static const std::string dir = MakeDir();
  return dir;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Lines of a text, CR LF and LF alike, the last one with or without a break.
template <class Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The candidates of an input the combine accepted (so each body line is
// accepted by the rule; anything else is a fault of the combine).
void AddCandidates(std::string_view file, std::set<Cand>& into) {
  bool header = true;
  ForEachLine(file, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    std::uint64_t k = 0, n = 0;
    if (CheckCandidateLine(line, k, n) != LineVerdict::Ok) std::abort();
    into.emplace(n, k);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = bytes.find("##");
  const std::string_view in = bytes.substr(0, cut);
  const std::string_view merge = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 2);

  SieveJob job;  // a fresh job for every input
  job.InputFile = Dir() + "/in";
  job.MergeFile = Dir() + "/merge";
  job.OutputFile = Dir() + "/out";
  WriteFile(job.InputFile, in);
  WriteFile(job.MergeFile, merge);
  const std::string old = "old output\n";
  WriteFile(job.OutputFile, old);
  ResetJobFailed();
  const bool ok = CombineTextFiles(job);
  while (TheStatusQueue().TryPop()) {
  }
  const std::string out = ReadFile(job.OutputFile);
  if (!ok) {
    if (out != old) std::abort();
    return 0;
  }

  std::set<Cand> expected;
  AddCandidates(in, expected);
  AddCandidates(merge, expected);
  bool header = true;
  bool any = false;
  Cand last{};
  std::set<Cand> written;
  if (out.empty() || out.back() != '\n') std::abort();
  ForEachLine(std::string_view(out).substr(0, out.size() - 1), [&](std::string_view line) {
    if (header) {
      CandidateHeader h;
      if (!ParseCandidateHeader(line, h) || h.base != 2 || MathTypeOfFormMask(h.mask) < 0) std::abort();
      header = false;
      return;
    }
    std::uint64_t k = 0, n = 0;
    if (CheckCandidateLine(line, k, n) != LineVerdict::Ok) std::abort();
    const Cand c{n, k};
    if (any && !(last < c)) std::abort();  // sorted, each candidate once
    any = true;
    last = c;
    written.insert(c);
  });
  if (written != expected) std::abort();
  return 0;
}
