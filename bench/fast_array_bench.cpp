// Fast array mode: the writer and the loader of the candidate file against a
// plain stdio reference in the same run (fprintf per line, fgets + sscanf per
// line), and the kernel's two variants on one batch of 6000 primes near 10^9
// striking sparse lists (primes from primesieve). Items are candidates (file) or prime x n (kernel).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <primesieve.hpp>
#include <random>
#include <string>
#include <vector>

#include "arith/array_kernel.hpp"
#include "ground/status_queue.hpp"
#include "job/sieve_job.hpp"
#include "store/fast_array_file.hpp"
#include "store/fast_array_index.hpp"

namespace parvex {
namespace {

constexpr std::uint64_t NCount = 100;
constexpr std::uint64_t PerN = 10000;
constexpr std::uint64_t NMin = 100000;

// 10^6 candidates, k up to about 2 * 10^9, a third of them struck.
struct Lists {
  FastArrayLists lists;
  SieveRun run;
  std::string dir;
  Lists() {
    char pattern[] = "/tmp/parvex_fa_bench_XXXXXX";
    dir = ::mkdtemp(pattern);
    lists.Allocate(std::vector<std::uint64_t>(NCount, PerN));
    std::mt19937_64 rng(1);
    for (std::uint64_t i = 0; i < NCount; ++i) {
      std::uint64_t* l = lists.Lists()[i];
      std::uint64_t k = 1;
      for (std::uint64_t j = 0; j < PerN; ++j) {
        k += 2 * (1 + rng() % 200000);
        l[2 + j] = k | (rng() % 3 == 0 ? FaStruck : 0);
      }
      l[1] = k;
    }
    run.NMin = NMin;
    run.NCount = NCount;
    run.FormMask = 3;
    run.FaLists = lists.Lists();
    run.OutputName = dir + "/out.txt";
  }
  ~Lists() {
    std::remove(run.OutputName.c_str());
    ::rmdir(dir.c_str());
  }
};

Lists& TheLists() {
  static Lists lists;
  return lists;
}

void BM_WriteFastArray(benchmark::State& state) {
  Lists& l = TheLists();
  for (auto _ : state) {
    WriteFastArray(l.run, 1000003);
    TheStatusQueue().Clear();
  }
  state.SetItemsProcessed(state.iterations() * NCount * PerN);
}
BENCHMARK(BM_WriteFastArray)->Unit(benchmark::kMillisecond);

void BM_WriteFprintfReference(benchmark::State& state) {
  Lists& l = TheLists();
  for (auto _ : state) {
    std::FILE* f = std::fopen(l.run.OutputName.c_str(), "w");
    std::fprintf(f, "%" PRId64 ":%c:%c:2:%d\n", std::int64_t(1000003), 'T', '0', 3);
    for (std::uint64_t i = 0; i < NCount; ++i) {
      const std::uint64_t* list = l.lists.Lists()[i];
      for (std::uint64_t j = 0; j < list[0]; ++j)
        if ((list[2 + j] & FaStruck) == 0)
          std::fprintf(f, "%" PRId64 " %" PRId64 "\n", static_cast<std::int64_t>(list[2 + j] & FaKMask),
                       static_cast<std::int64_t>(NMin + i));
    }
    ::fsync(::fileno(f));
    std::fclose(f);
  }
  state.SetItemsProcessed(state.iterations() * NCount * PerN);
}
BENCHMARK(BM_WriteFprintfReference)->Unit(benchmark::kMillisecond);

// The written file, loaded back; counts are the survivors per n.
std::vector<std::uint64_t> WrittenCounts() {
  Lists& l = TheLists();
  WriteFastArray(l.run, 1000003);
  TheStatusQueue().Clear();
  std::vector<std::uint64_t> counts;
  for (std::uint64_t i = 0; i < NCount; ++i) {
    const std::uint64_t* list = l.lists.Lists()[i];
    std::uint64_t c = 0;
    for (std::uint64_t j = 0; j < list[0]; ++j) c += (list[2 + j] & FaStruck) == 0;
    counts.push_back(c);
  }
  return counts;
}

void BM_LoadFastArray(benchmark::State& state) {
  auto counts = WrittenCounts();
  Job().InputFile = TheLists().run.OutputName;
  Job().NMin = NMin;
  FastArrayLists target;
  target.Allocate(counts);
  std::uint64_t total = 0;
  for (auto c : counts) total += c;
  for (auto _ : state) {
    LoadFastArray(Job(), target.Lists(), target.Count());
    TheStatusQueue().Clear();
  }
  state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_LoadFastArray)->Unit(benchmark::kMillisecond);

void BM_LoadSscanfReference(benchmark::State& state) {
  auto counts = WrittenCounts();
  std::uint64_t total = 0;
  for (auto c : counts) total += c;
  std::vector<std::uint64_t> ks(total);
  for (auto _ : state) {
    std::FILE* f = std::fopen(TheLists().run.OutputName.c_str(), "r");
    char line[390];
    std::fgets(line, sizeof line, f);
    std::size_t at = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      long long k = 0, n = 0;
      if (std::sscanf(line, "%lld %lld", &k, &n) == 2 && at < ks.size()) ks[at++] = static_cast<std::uint64_t>(k);
    }
    std::fclose(f);
    benchmark::DoNotOptimize(ks.data());
  }
  state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_LoadSscanfReference)->Unit(benchmark::kMillisecond);

std::uint64_t PowMod(std::uint64_t b, std::uint64_t e, std::uint64_t p) {
  unsigned __int128 r = 1, x = b % p;
  for (; e != 0; e >>= 1, x = x * x % p)
    if (e & 1) r = r * x % p;
  return static_cast<std::uint64_t>(r);
}

// Twin sieve of the lists above (all marks cleared) by 6000 primes from 10^9.
void BM_ArrayKernel(benchmark::State& state) {
  const auto variant = state.range(0) ? ArrayVariant::Dividing : ArrayVariant::Stepping;
  Lists& l = TheLists();
  std::vector<std::uint64_t> counts(NCount, PerN);
  FastArrayLists lists;
  lists.Allocate(counts);
  for (std::uint64_t i = 0; i < NCount; ++i) {
    std::uint64_t* src = l.lists.Lists()[i];
    std::uint64_t* dst = lists.Lists()[i];
    for (std::uint64_t j = 0; j < PerN + 2; ++j) dst[j] = src[j] & ~FaStruck;
  }
  std::uint64_t kBase = FaKMask;
  for (std::uint64_t i = 0; i < NCount; ++i) kBase = std::min(kBase, lists.Lists()[i][2]);
  FastArrayIndex index;
  FastIndexResult built = index.Build(lists.Lists(), NCount, kBase);

  std::vector<std::uint64_t> primes;
  primesieve::generate_n_primes(6000, 1000000000, &primes);
  std::vector<std::uint64_t> tables(primes.size() * NCount);
  for (std::size_t g = 0; g < primes.size() / 6; ++g)
    for (std::uint64_t r = 0; r < NCount; ++r)
      for (int j = 0; j < 6; ++j) {
        const std::uint64_t p = primes[g * 6 + j];
        tables[(g * NCount + r) * 6 + j] = PowMod((p + 1) / 2, NMin + r, p);
      }
  std::atomic<std::int64_t> counter{0};
  ArrayBlock b;
  b.Tables = tables.data();
  b.Primes = primes.data();
  b.ResidueRows = NCount;
  b.PrimeCount = primes.size();
  b.Counter = &counter;
  b.Lists = lists.Lists();
  b.EndN = NCount;
  b.FormMask = 3;
  b.Index = index.Tables();
  b.Shift = static_cast<std::uint64_t>(built.Shift);
  b.KBase = kBase;
  for (auto _ : state) ArrayKernel(b, variant);
  state.SetItemsProcessed(state.iterations() * primes.size() * NCount);
}
BENCHMARK(BM_ArrayKernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parvex

BENCHMARK_MAIN();
