// Residue tables per route, in nanoseconds per (prime, row): one group at a
// time as the single-thread loop calls it, a whole 6000-prime batch as a
// pipeline worker does, and the batch's first row alone, as the hit kernel
// asks for it. n = 1000 stands for the common small-n sieve (few
// squarings, the halving chain dominates), n = 10^6 for a large-n one (twice
// the squarings). The yardstick is filling the same tables with one value:
// the store traffic no route can beat. Primes come from primesieve.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <primesieve.hpp>
#include <vector>

#include "arith/residues.hpp"
#include "platform/cpu.hpp"

namespace {

using parvex::ResidueRoute;

constexpr std::uint64_t kRows = 100;
constexpr int kDefault = 6;  // routes 0..5 are the ResidueRoute values
constexpr int kFill = 7;
constexpr std::size_t kBatchGroups = 1000;  // 6000 primes

std::vector<std::uint64_t> PrimesFrom(std::uint64_t start, std::size_t count) {
  std::vector<std::uint64_t> p;
  primesieve::generate_n_primes(count, start, &p);
  return p;
}

const char* RouteName(int r) {
  static const char* names[] = {"Recip", "Mul128", "Montgomery", "Ifma", "Avx2", "Avx2Fma", "Default", "FillYardstick"};
  return names[r];
}

// Shown as CPU time per table entry with an SI prefix ("480ps" = 0.48 ns).
void SetTimePerEntry(benchmark::State& state, std::uint64_t entries) {
  state.counters["per_entry"] = benchmark::Counter(
      static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// args: route (0..7), n of row 0, start of the primes.
void Run(benchmark::State& state, std::size_t groups, std::uint64_t rows) {
  parvex::SetX87ExtendedPrecision();
  const int route = static_cast<int>(state.range(0));
  const std::uint64_t baseN = static_cast<std::uint64_t>(state.range(1));
  const std::uint64_t start = static_cast<std::uint64_t>(state.range(2));
  const std::vector<std::uint64_t> primes = PrimesFrom(start, groups * 6);
  state.SetLabel(RouteName(route));
  if (route < kDefault && !parvex::ResidueRouteUsable(static_cast<ResidueRoute>(route), primes.data(), groups)) {
    state.SkipWithError("route not usable here");
    return;
  }
  std::vector<std::uint64_t> tables(groups * rows * 6), scratch(6);
  for (auto _ : state) {
    if (route == kFill) {
      std::fill(tables.begin(), tables.end(), baseN);
    } else if (route == kDefault) {
      if (groups == 1)
        parvex::ComputeResidues(primes.data(), tables.data(), scratch.data(), rows, baseN);
      else
        parvex::ComputeBatchResidues(primes.data(), groups, tables.data(), rows, baseN);
    } else {
      parvex::ComputeResiduesVia(static_cast<ResidueRoute>(route), primes.data(), groups, tables.data(), rows, baseN);
    }
    benchmark::DoNotOptimize(tables.data());
    benchmark::ClobberMemory();
  }
  SetTimePerEntry(state, groups * 6 * rows);
}

void BM_GroupResidues(benchmark::State& state) { Run(state, 1, kRows); }
void BM_BatchResidues(benchmark::State& state) { Run(state, kBatchGroups, kRows); }
void BM_FirstRowResidues(benchmark::State& state) { Run(state, kBatchGroups, 1); }

void GroupArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"route", "n", "p"});
  for (std::int64_t n : {1000, 1000000})
    for (int route = 0; route <= kDefault; ++route) b->Args({route, n, 1000000000});
}

void BatchArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"route", "n", "p"});
  for (std::int64_t p : {std::int64_t(1000000000), std::int64_t(1000000000000)})
    for (std::int64_t n : {1000, 1000000})
      for (int route = 0; route <= kFill; ++route) b->Args({route, n, p});
}

// The portable Montgomery route against the vector ones, below 2^32 and at
// 10^12 (where AVX2 takes its FMA route).
void FirstRowArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"route", "n", "p"});
  for (std::int64_t p : {std::int64_t(1000000000), std::int64_t(1000000000000)})
    for (std::int64_t n : {1000, 1000000})
      for (int route = 2; route <= kDefault; ++route) b->Args({route, n, p});
}

BENCHMARK(BM_GroupResidues)->Apply(GroupArgs);
BENCHMARK(BM_BatchResidues)->Apply(BatchArgs);
BENCHMARK(BM_FirstRowResidues)->Apply(FirstRowArgs);

}  // namespace

BENCHMARK_MAIN();
