// Checking a factor file against reading it: a file of 10^7 valid factor
// lines ("P | K*2^E-1", 1000 different primes near 10^12)
// is checked by VerifyFactorFiles, and the same file is read line by line
// with the same block reader as the disk-speed reference in the same run.
// The file (about 440 MB) lives under /tmp and is removed when the run ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "job/factor_verify.hpp"
#include "store/block_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace parvex;

constexpr std::int64_t kLines = 10000000;

bool IsPrime(std::uint64_t x) {
  if (x < 2 || x % 2 == 0) return x == 2;
  for (std::uint64_t d = 3; d * d <= x; d += 2)
    if (x % d == 0) return false;
  return true;
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("parvex_factor_verify_bench_" + std::to_string(::getpid()));
  std::string file;
  std::uint64_t bytes = 0;
  Scratch() {
    fs::create_directories(dir);
    file = (dir / "factors.txt").string();
    // p divides (1 + m*p) * 2^(j*(p-1)) - 1 for a prime p: 2^(p-1) = 1 mod p.
    std::vector<std::uint64_t> primes;
    for (std::uint64_t x = 1000000000001ull; primes.size() < 1000; x += 2)
      if (IsPrime(x)) primes.push_back(x);
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("# factors of k*2^n+-1, mask 2, k 3 to 1000000000000000, n 1 to 100000000, from p 1000000\n", f);
    for (std::int64_t i = 0; i < kLines; ++i) {
      const std::uint64_t p = primes[static_cast<std::size_t>(i % 1000)];
      const std::uint64_t m = 1 + static_cast<std::uint64_t>(i / 1000) % 1000;
      // E = p - 1, about 2^40: twice the squarings of a typical exponent
      // near 2^20, so the figure errs on the slow side.
      std::fprintf(f, "%llu | %llu*2^%llu-1\n", static_cast<unsigned long long>(p),
                   static_cast<unsigned long long>(1 + m * p), static_cast<unsigned long long>(p - 1));
    }
    std::fclose(f);
    bytes = fs::file_size(file);
  }
  ~Scratch() { fs::remove_all(dir); }
};

Scratch& TheScratch() {
  static Scratch s;
  return s;
}

void BM_VerifyFactorFile(benchmark::State& state) {
  const Scratch& s = TheScratch();
  for (auto _ : state) {
    const FactorCheckReport r = VerifyFactorFiles({s.file});
    if (r.Valid != static_cast<std::uint64_t>(kLines)) state.SkipWithError("a line did not verify");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.bytes));
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_VerifyFactorFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLinesOnly(benchmark::State& state) {
  const Scratch& s = TheScratch();
  for (auto _ : state) {
    BlockLineReader r;
    if (!r.Open(s.file)) state.SkipWithError("open failed");
    std::string_view line;
    std::int64_t lines = 0;
    while (r.Next(line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.bytes));
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReadLinesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
