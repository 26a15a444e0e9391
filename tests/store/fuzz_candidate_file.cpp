// libFuzzer target for the readers of candidate text files and Multi-Math
// sets: arbitrary bytes go through the range scan and, when the scan accepts
// them and the ranges would pass the sieve set-up's checks, through the bitmap
// load (with reference files cut from the same bytes). A single-form file that
// loads is written back and must scan and load to the same candidates. Built
// and run by scripts/fuzz-store.sh with clang's fuzzer, ASan and UBSan.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ground/run.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_file.hpp"
#include "store/multimath_files.hpp"

using namespace parvex;

namespace {

// Bitmaps larger than this are not loaded: the fuzzer looks for parsing
// faults, not for the machine's memory limit.
constexpr std::uint64_t kMaxBitmapBytes = 1 << 20;

std::string MakeDir() {
  char tmpl[] = "/dev/shm/pvx_fuzz_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  return tmpl;
}

const std::string& Dir() {
  static const std::string dir = MakeDir();
  return dir;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void Drain() {
  while (TheStatusQueue().TryPop()) {
  }
}

// The checks the sieve set-up makes before it builds a bitmap.
bool SetUpWouldAccept(const SieveJob& job) {
  if (job.KMin < 1 || job.NMin < 8 || job.KMin % 2 == 0 || job.KMax % 2 == 0) return false;
  if (job.KMax < std::max<std::uint64_t>(job.KMin, 3) || job.NMax < job.NMin) return false;
  if (!job.MultiMath && job.FormMask == 27) return false;
  const std::uint64_t nCount = job.NMax - job.NMin + 1;
  const std::uint64_t rows = job.MultiMath ? 2 * (nCount + 2) : nCount;
  if (nCount > kMaxBitmapBytes || job.KMax > 64 * kMaxBitmapBytes) return false;
  return RowBytesFor(job.KMax) * rows <= kMaxBitmapBytes;
}

struct Bitmaps {
  CandidateBitmap minus, plus;
  SieveRun run;
  bool Build(const SieveJob& job, const std::string& output) {
    run.KMin = job.KMin;
    run.KBase = 3;
    run.KMax = job.KMax;
    run.NMin = job.NMin;
    run.NMax = job.NMax;
    run.NCount = job.NMax - job.NMin + 1;
    run.RowBytes = RowBytesFor(job.KMax);
    run.FormMask = job.FormMask;
    run.MultiMath = job.MultiMath;
    run.NBase = job.MultiMath ? job.NMin - 1 : job.NMin;
    run.OutputName = output;
    const std::uint64_t rows = job.MultiMath ? run.NCount + 2 : run.NCount;
    if (!minus.Create(rows, run.RowBytes, job.KMin)) return false;
    run.MinusRows = minus.RowTable();
    if (job.MultiMath) {
      if (!plus.Create(rows, run.RowBytes, job.KMin)) return false;
      run.PlusRows = plus.RowTable();
    }
    return true;
  }
};

// The candidates of a single-form run, k from 3 to KMax, by n then k.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Candidates(const SieveRun& run) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t r = 0; r < run.NCount; ++r)
    for (std::uint64_t k = 3; k <= run.KMax; k += 2)
      if (TestBit(run.MinusRows[r], BitOfK(k))) out.emplace_back(k, run.NMin + r);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SieveJob job;  // a fresh job for every input
  const std::string in = Dir() + "/in";
  WriteFile(in, data, size);
  // Reference files cut from the same bytes: the minus file from the front,
  // the plus file from the back, of lengths the input chooses.
  const std::size_t cut = size / 2;
  WriteFile(in + ".MinusRef", data, cut);
  WriteFile(in + ".PlusRef", data + cut, size - cut);

  job.InputFile = in;
  job.UseStartStop = size % 3 == 0;
  job.StartP = 5;
  job.NCounts.clear();
  job.MultiMath = 0;
  const bool scanned = RangeScan(job);
  Drain();
  if (!scanned || !SetUpWouldAccept(job)) return 0;

  Bitmaps first;
  if (!first.Build(job, Dir() + "/out")) std::abort();
  const bool loaded = LoadBitmap(first.run, job);
  Drain();
  if (!loaded || job.MultiMath) return 0;

  // A loaded single-form file written back scans and loads to the same bits.
  const auto before = Candidates(first.run);
  if (!WriteCandidateFile(first.run, job.CurrentP.load(), false)) std::abort();
  Drain();
  job.InputFile = Dir() + "/out";
  const std::int64_t left = job.CandidatesLeft.load();
  if (!RangeScan(job)) std::abort();
  Drain();
  if (left == 0) return 0;  // nothing to size a bitmap from
  Bitmaps second;
  if (!SetUpWouldAccept(job) || !second.Build(job, Dir() + "/out2")) std::abort();
  if (!LoadBitmap(second.run, job)) std::abort();
  Drain();
  if (job.CandidatesLeft.load() != left || Candidates(second.run) != before) std::abort();
  return 0;
}
