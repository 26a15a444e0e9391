// libFuzzer target for the Multi-Math merge: arbitrary bytes, cut at each
// "##" into up to six pieces, are the input set (header, .MinusRef, .PlusRef)
// and the merge set. A merge that succeeds must have written a set its own
// resume takes (scan and load), whose reference files are the AND of the
// inputs'. A merge that fails must leave the old output set as it was. Built
// and run by scripts/fuzz-store.sh.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "combine/bitmap_merge.hpp"
#include "ground/run.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_file.hpp"

using namespace parvex;

namespace {

// Sets larger than this are not loaded back (the fuzzer's inputs are small;
// the header alone may claim any size).
constexpr std::uint64_t kMaxBitmapBytes = 1 << 20;

std::string MakeDir() {
  char tmpl[] = "/dev/shm/pvx_fuzz_merge_XXXXXX";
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

void Drain() {
  while (TheStatusQueue().TryPop()) {
  }
}

std::string And(const std::string& a, const std::string& b) {
  std::string r = a;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(a[i] & b[i]);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  while (pieces.size() < 5) {
    const std::size_t cut = rest.find("##");
    if (cut == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 2);
  }
  pieces.push_back(rest);
  pieces.resize(6);

  const char* names[6] = {"/in", "/in.MinusRef", "/in.PlusRef", "/merge", "/merge.MinusRef", "/merge.PlusRef"};
  for (int i = 0; i < 6; ++i) WriteFile(Dir() + names[i], pieces[i]);
  const char* outNames[3] = {"/out", "/out.MinusRef", "/out.PlusRef"};
  for (const char* n : outNames) WriteFile(Dir() + n, "old");

  SieveJob job;  // a fresh job for every input
  job.InputFile = Dir() + "/in";
  job.MergeFile = Dir() + "/merge";
  job.OutputFile = Dir() + "/out";
  job.FastArray = 0;
  job.UseStartStop = 0;
  job.MultiMath = 0;
  job.NCounts.clear();
  ResetJobFailed();
  const bool merged = MergeMultiMathSets(job);
  Drain();
  if (!merged) {
    for (const char* n : outNames)
      if (ReadFile(Dir() + n) != "old") std::abort();
    return 0;
  }
  const std::string minus = ReadFile(Dir() + "/out.MinusRef");
  const std::string plus = ReadFile(Dir() + "/out.PlusRef");
  if (minus != And(std::string(pieces[1]), std::string(pieces[4])) ||
      plus != And(std::string(pieces[2]), std::string(pieces[5])))
    std::abort();

  // The merged set resumes: the scan takes its header, and a bitmap of the
  // header's shape loads from its reference files.
  job.InputFile = Dir() + "/out";
  if (!RangeScan(job) || !job.MultiMath) std::abort();
  Drain();
  const std::uint64_t nCount = job.NMax - job.NMin + 1;
  const std::uint64_t rowBytes = RowBytesFor(job.KMax);
  if (nCount > kMaxBitmapBytes || rowBytes > kMaxBitmapBytes || (nCount + 2) * rowBytes * 2 > kMaxBitmapBytes) {
    std::abort();  // the reference files were checked against this shape, and they are small
  }
  CandidateBitmap minusMap, plusMap;
  SieveRun run;
  run.KMin = job.KMin;
  run.KBase = 3;
  run.KMax = job.KMax;
  run.NMin = job.NMin;
  run.NMax = job.NMax;
  run.NCount = nCount;
  run.RowBytes = rowBytes;
  run.FormMask = job.FormMask;
  run.MultiMath = 1;
  run.NBase = job.NMin - 1;
  if (!minusMap.Create(nCount + 2, rowBytes, job.KMin) || !plusMap.Create(nCount + 2, rowBytes, job.KMin)) std::abort();
  run.MinusRows = minusMap.RowTable();
  run.PlusRows = plusMap.RowTable();
  if (!LoadBitmap(run, job)) std::abort();
  Drain();
  return 0;
}
