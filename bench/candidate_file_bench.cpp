// Speed of the candidate files at the size of a typical job: a bitmap of k up
// to 1,000,001 and 100 n with about a million survivors, saved as a candidate
// text file, and read back by the range scan and the bitmap load. Two
// references run beside it: the same bytes written by one fwrite (what the
// disk needs, through the same temporary-file-fsync-rename path) and the
// obvious fprintf-per-line writer; the ABCD writer runs beside the same bytes
// in one fwrite. The Multi-Math set of the same geometry is
// timed too (resume set only, and with all nineteen per-form files).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ground/run.hpp"
#include "ground/status_queue.hpp"
#include "job/sieve_job.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_file.hpp"
#include "store/candidate_line.hpp"
#include "store/multimath_files.hpp"
#include "store/safe_file.hpp"

using namespace parvex;

namespace {

constexpr std::uint64_t kKMax = 1000001, kNMin = 1000, kNMax = 1099;

void Drain() {
  while (TheStatusQueue().TryPop()) {
  }
}

const std::string& Dir() {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("pvx_bench_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// About one candidate in 50 survives: 500,000 k x 100 n -> about 1,000,000.
struct Fixture {
  CandidateBitmap single, minus, plus;
  SieveRun run, mm;
  Fixture() {
    std::mt19937_64 rng(42);
    auto thin = [&](CandidateBitmap& b, std::uint64_t rows) {
      b.Create(rows, RowBytesFor(kKMax), 3);
      for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t w = 0; w < RowBytesFor(kKMax) / 8; ++w) {
          std::uint64_t word = 0;
          for (int bit = 0; bit < 64; ++bit)
            if (rng() % 50 == 0) word |= std::uint64_t(1) << bit;
          b.Row(r)[w] = word;
        }
    };
    const std::uint64_t nCount = kNMax - kNMin + 1;
    thin(single, nCount);
    run.KBase = 3;
    run.KMax = kKMax;
    run.NMin = kNMin;
    run.NMax = kNMax;
    run.NCount = nCount;
    run.RowBytes = RowBytesFor(kKMax);
    run.FormMask = 3;
    run.MinusRows = single.RowTable();
    run.NBase = kNMin;
    run.OutputName = Dir() + "/twin.txt";

    // The Multi-Math pair keeps one in three, so the derived forms have members.
    std::mt19937_64 rng2(7);
    auto third = [&](CandidateBitmap& b) {
      b.Create(nCount + 2, RowBytesFor(kKMax), 3);
      for (std::uint64_t r = 0; r < nCount + 2; ++r)
        for (std::uint64_t w = 0; w < RowBytesFor(kKMax) / 8; ++w) b.Row(r)[w] = rng2() & rng2() & rng2();
    };
    third(minus);
    third(plus);
    mm.KMin = 3;
    mm.KBase = 3;
    mm.SaveForms = &Job().SaveForms;
    mm.KMax = kKMax;
    mm.NMin = kNMin;
    mm.NMax = kNMax;
    mm.NCount = nCount;
    mm.RowBytes = RowBytesFor(kKMax);
    mm.FormMask = 2;
    mm.MultiMath = 1;
    mm.MinusRows = minus.RowTable();
    mm.PlusRows = plus.RowTable();
    mm.NBase = kNMin - 1;
    mm.OutputName = Dir() + "/mm";
    Job().KMin = 3;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

std::uint64_t FileBytes(const std::string& path) { return std::filesystem::file_size(path); }

void BM_WriteCandidateFile(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (!WriteCandidateFile(f.run, 1000003, false)) state.SkipWithError("write failed");
    Drain();
  }
  state.counters["MB"] = FileBytes(f.run.OutputName) / 1048576.0;
  state.counters["lines"] = static_cast<double>(CountCandidates(f.run.MinusRows, f.run.NCount, BitsFor(kKMax)));
}

// What the disk needs: the same bytes in one fwrite, fsync'ed and renamed.
void BM_SameBytesOneWrite(benchmark::State& state) {
  Fixture& f = F();
  WriteCandidateFile(f.run, 1000003, false);
  Drain();
  std::string bytes;
  {
    std::FILE* in = std::fopen(f.run.OutputName.c_str(), "rb");
    bytes.resize(FileBytes(f.run.OutputName));
    if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) state.SkipWithError("read failed");
    std::fclose(in);
  }
  for (auto _ : state) {
    SafeOutputFile out;
    if (!out.Open(Dir() + "/raw.txt") || std::fwrite(bytes.data(), 1, bytes.size(), out.Stream()) != bytes.size() ||
        !out.Commit())
      state.SkipWithError("raw write failed");
  }
}

// The same bitmap as an ABCD file (a block per n, k as differences), and the
// same bytes in one fwrite beside it: the writer's distance from the disk.
// Writes the fixture's bitmap as an ABCD file named name; false on failure.
bool WriteAbcd(Fixture& f, const std::string& name) {
  SieveRun& run = f.run;
  run.Format = OutputFormat::Abcd;
  run.OutputName = name;
  const bool ok = WriteCandidateFile(run, 1000003, false);
  Drain();
  run.Format = OutputFormat::Header;
  run.OutputName = Dir() + "/twin.txt";
  return ok;
}

void BM_WriteAbcdFile(benchmark::State& state) {
  Fixture& f = F();
  const std::string name = Dir() + "/twin.abcd";
  for (auto _ : state)
    if (!WriteAbcd(f, name)) state.SkipWithError("write failed");
  state.counters["MB"] = FileBytes(name) / 1048576.0;
}

void BM_AbcdSameBytesOneWrite(benchmark::State& state) {
  const std::string name = Dir() + "/twin.abcd";
  if (!WriteAbcd(F(), name)) state.SkipWithError("write failed");
  std::string bytes(FileBytes(name), '\0');
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) state.SkipWithError("read failed");
  std::fclose(in);
  for (auto _ : state) {
    SafeOutputFile out;
    if (!out.Open(Dir() + "/raw.abcd") || std::fwrite(bytes.data(), 1, bytes.size(), out.Stream()) != bytes.size() ||
        !out.Commit())
      state.SkipWithError("raw write failed");
  }
}

// The obvious writer: one fprintf per line, bit by bit.
void BM_FprintfPerLine(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    SafeOutputFile out;
    if (!out.Open(Dir() + "/printf.txt")) state.SkipWithError("open failed");
    std::FILE* s = out.Stream();
    std::fprintf(s, "%" PRId64 ":%c:%c:2:%d\n", std::int64_t(1000003), 'T', '0', 3);
    for (std::uint64_t r = 0; r < f.run.NCount; ++r)
      for (std::uint64_t k = 3; k <= kKMax; k += 2)
        if (TestBit(f.run.MinusRows[r], BitOfK(k)))
          std::fprintf(s, "%" PRId64 " %" PRId64 "\n", static_cast<std::int64_t>(k),
                       static_cast<std::int64_t>(kNMin + r));
    if (!out.Commit()) state.SkipWithError("commit failed");
  }
}

// Arg 0: the file read twice (scan, then load); 1: as a resume does it, the
// load filled from the candidates the scan kept.
void BM_ScanAndLoad(benchmark::State& state) {
  Fixture& f = F();
  const bool keep = state.range(0) != 0;
  WriteCandidateFile(f.run, 1000003, false);
  Drain();
  CandidateBitmap back;
  back.Create(kNMax - kNMin + 1, RowBytesFor(kKMax), 3);
  SieveRun run;
  for (auto _ : state) {
    Job().InputFile = f.run.OutputName;
    KeptCandidates kept;
    if (!RangeScan(Job(), keep ? &kept : nullptr)) state.SkipWithError("scan failed");
    run.KMax = Job().KMax;
    run.NMin = Job().NMin;
    run.NMax = Job().NMax;
    run.NCount = Job().NMax - Job().NMin + 1;
    run.RowBytes = RowBytesFor(Job().KMax);
    run.MinusRows = back.RowTable();
    if (run.RowBytes > RowBytesFor(kKMax) || run.NCount > kNMax - kNMin + 1) state.SkipWithError("geometry");
    if (!LoadBitmap(run, Job(), &kept)) state.SkipWithError("load failed");
    Drain();
  }
  state.counters["cand"] = static_cast<double>(Job().CandidatesLeft.load());
}

// The line rule alone on the plain lines of a resume's file: "k n\n" with
// k of up to 7 digits and n of 4.
void BM_CheckCandidateLine(benchmark::State& state) {
  std::mt19937_64 rng(5);
  std::vector<std::string> lines;
  for (int i = 0; i < 100000; ++i)
    lines.push_back(std::to_string(2 * (rng() % 500000) + 3) + " " + std::to_string(1000 + rng() % 1000) + "\n");
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      std::uint64_t k = 0, n = 0;
      if (CheckCandidateLine(line, k, n) != LineVerdict::Ok) state.SkipWithError("refused");
      sum += k ^ n;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}

void BM_MultiMathCheckpoint(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (!WriteMultiMathCheckpoint(f.mm, 1000003)) state.SkipWithError("write failed");
    Drain();
  }
}

void BM_MultiMathOutputAllForms(benchmark::State& state) {
  Fixture& f = F();
  for (auto& flag : Job().SaveForms) flag.store(1);
  for (auto _ : state) {
    if (!WriteMultiMathOutput(f.mm, 1000003)) state.SkipWithError("write failed");
    Drain();
  }
  std::uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(Dir()))
    if (e.path().filename().string().rfind("mm.", 0) == 0 && e.path().extension() != ".MinusRef" &&
        e.path().extension() != ".PlusRef")
      bytes += e.file_size();
  state.counters["formMB"] = bytes / 1048576.0;
  for (auto& flag : Job().SaveForms) flag.store(0);
}

}  // namespace

BENCHMARK(BM_WriteCandidateFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_SameBytesOneWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_WriteAbcdFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_AbcdSameBytesOneWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FprintfPerLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScanAndLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CheckCandidateLine)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_MultiMathCheckpoint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MultiMathOutputAllForms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Dir());
  return 0;
}
