// Speed of the strike kernels: strikes per second of StrikeRowAll on one twin
// row of k = 3 .. 1,000,001 for six primes near 10^3, 10^5 and 10^7, beside
// the naive bit-by-bit strike (one chain, StrikeBit, no unrolling) on the same
// row, so the ratio holds on a noisy machine; the blocked kernel against the
// plain one on a row wider than the cache; the tiny patterns; and the cost of
// StrikeBatchLarge per (prime, row) for a batch of 6000 primes near 3 * 10^5
// and near 10^12 on 100 rows with KMax 10^6. Residue tables come from the naive reference.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <primesieve.hpp>
#include <vector>

#include "arith/strike_kernels.hpp"
#include "arith/strike_rows.hpp"
#include "store/candidate_bitmap.hpp"
#include "tests/support/naive_reference.hpp"

namespace parvex {
namespace {

constexpr std::uint64_t TwinN = 1000;

// One twin row and `groups` consecutive groups of six primes from `near`,
// each with its residue row of n = 1000.
struct RowSetup {
  std::uint64_t kMax;
  std::vector<std::uint64_t> row;
  std::vector<std::uint64_t> primes;
  std::vector<std::uint64_t> tables;  // one row of six per group
  std::uint64_t strikes = 0;          // bits visited per pass over all groups, both numbers

  RowSetup(std::uint64_t kMax_, std::uint64_t near, std::size_t groups = 1)
      : kMax(kMax_), row(RowBytesFor(kMax_) / 8, ~std::uint64_t(0)) {
    primes = naive::PrimesFrom(near, 6 * groups);
    tables = naive::ResidueTable(primes.data(), 1, TwinN);
    for (std::size_t g = 1; g < groups; ++g) {
      auto t = naive::ResidueTable(primes.data() + 6 * g, 1, TwinN);
      tables.insert(tables.end(), t.begin(), t.end());
    }
    const std::uint64_t jMax = (kMax - 3) / 2;
    for (std::size_t i = 0; i < primes.size(); ++i)
      for (bool plus : {false, true}) {
        std::uint64_t j = FirstBitNaive(plus ? primes[i] - tables[i] : tables[i], primes[i]);
        if (j <= jMax) strikes += (jMax - j) / primes[i] + 1;
      }
  }
  std::size_t Groups() const { return primes.size() / 6; }
  // The class start by its definition: the smallest odd k >= 3 with k = v (mod p).
  static std::uint64_t FirstBitNaive(std::uint64_t v, std::uint64_t p) {
    std::uint64_t k = v;
    while (k % 2 == 0 || k < 3) k += p;
    return (k - 3) / 2;
  }
  KernelBlock Block(std::atomic<std::int64_t>* counter, std::size_t group = 0) {
    KernelBlock b;
    b.Table = tables.data() + 6 * group;
    b.Primes = primes.data() + 6 * group;
    b.FormMask = 3;
    b.Row = row.data();
    b.KMax = kMax;
    b.Counter = counter;
    return b;
  }
};

// Groups per pass: near 10^7 a prime meets a row of 500,000 bits at most once
// and mostly not at all, so a rate needs many groups.
std::size_t GroupsNear(std::int64_t near) { return near >= 10000000 ? 200 : 1; }

void BM_StrikeRowAllTwin(benchmark::State& state) {
  RowSetup s(1000001, std::uint64_t(state.range(0)), GroupsNear(state.range(0)));
  std::atomic<std::int64_t> counter{0};
  std::vector<KernelBlock> blocks;
  for (std::size_t g = 0; g < s.Groups(); ++g) blocks.push_back(s.Block(&counter, g));
  for (auto _ : state) {
    for (const KernelBlock& b : blocks) StrikeRowAll(b);
    benchmark::ClobberMemory();
  }
  state.counters["strikes/s"] = benchmark::Counter(double(s.strikes), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["groups"] = double(s.Groups());
}
BENCHMARK(BM_StrikeRowAllTwin)->Arg(1000)->Arg(100000)->Arg(10000000);

// The oracle's way: each (prime, number) chain on its own, bit by bit.
void BM_NaiveStrikeTwin(benchmark::State& state) {
  RowSetup s(1000001, std::uint64_t(state.range(0)), GroupsNear(state.range(0)));
  const std::uint64_t jMax = (s.kMax - 3) / 2;
  std::int64_t cleared = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < s.primes.size(); ++i)
      for (bool plus : {false, true}) {
        const std::uint64_t p = s.primes[i];
        for (std::uint64_t j = RowSetup::FirstBitNaive(plus ? p - s.tables[i] : s.tables[i], p); j <= jMax; j += p)
          cleared += StrikeBit(s.row.data(), j);
      }
    benchmark::DoNotOptimize(cleared);
    benchmark::ClobberMemory();
  }
  state.counters["strikes/s"] = benchmark::Counter(double(s.strikes), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["groups"] = double(s.Groups());
}
BENCHMARK(BM_NaiveStrikeTwin)->Arg(1000)->Arg(100000)->Arg(10000000);

// A twin row of 5 MB (k up to 80,000,001): blocked against plain.
void BM_WideRow(benchmark::State& state) {
  RowSetup s(80000001, 1000);
  std::atomic<std::int64_t> counter{0};
  KernelBlock b = s.Block(&counter);
  const bool blocked = state.range(0) != 0;
  for (auto _ : state) {
    if (blocked)
      StrikeRowBlocked(b);
    else
      StrikeRowAll(b);
    benchmark::ClobberMemory();
  }
  state.SetLabel(blocked ? "StrikeRowBlocked" : "StrikeRowAll");
  state.counters["strikes/s"] = benchmark::Counter(double(s.strikes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WideRow)->Arg(1)->Arg(0);

// The three tiny groups from 3 on one twin row of k up to 1,000,001.
void BM_TinyPatterns(benchmark::State& state) {
  const std::uint64_t kMax = 1000001;
  std::vector<std::uint64_t> row(RowBytesFor(kMax) / 8, ~std::uint64_t(0));
  std::uint64_t* rows[1] = {row.data()};
  auto primes = naive::OddPrimes(3, 67);
  std::vector<std::vector<std::uint64_t>> tables;
  for (int g = 0; g < 3; ++g) tables.push_back(naive::ResidueTable(primes.data() + 6 * g, 1, TwinN));
  std::atomic<std::int64_t> counter{0};
  StrikeContext ctx;
  ctx.KMax = kMax;
  ctx.NCount = 1;
  ctx.RowBytes = RowBytesFor(kMax);
  ctx.FormMask = 3;
  ctx.Rows = rows;
  ctx.ResidueRows = 1;
  ctx.Counter = &counter;
  std::atomic<bool> stale{false};
  ctx.Stale = &stale;
  for (auto _ : state) {
    for (int g = 0; g < 3; ++g) StrikeTinyPatterns(ctx, primes.data() + 6 * g, tables[g].data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 3 * std::int64_t(ctx.RowBytes));
}
BENCHMARK(BM_TinyPatterns);

// 6000 primes from the argument on 100 twin rows of KMax 10^6: the time per
// (prime, row) is what a batch of large primes costs the striker. From
// 3 * 10^5 about one chain in two reaches a row, and the bitmap (6 MB) is
// larger than most caches; from 10^12 none does.
void BM_StrikeBatchLarge(benchmark::State& state) {
  const std::uint64_t kMax = 1000000, nCount = 100, nMin = 1000;
  std::vector<std::uint64_t> primes;
  primesieve::generate_n_primes(6000, static_cast<std::uint64_t>(state.range(0)), &primes);
  std::vector<std::uint64_t> tables;
  for (std::size_t g = 0; g < primes.size() / 6; ++g) {
    auto t = naive::ResidueTable(primes.data() + 6 * g, nCount, nMin);
    tables.insert(tables.end(), t.begin(), t.end());
  }
  std::vector<std::vector<std::uint64_t>> rowData(nCount, std::vector<std::uint64_t>(RowBytesFor(kMax) / 8, ~0ull));
  std::vector<std::uint64_t*> rows;
  for (auto& r : rowData) rows.push_back(r.data());
  std::atomic<std::int64_t> counter{0};
  StrikeContext ctx;
  ctx.KMax = kMax;
  ctx.NCount = nCount;
  ctx.RowBytes = RowBytesFor(kMax);
  ctx.FormMask = 3;
  ctx.Rows = rows.data();
  ctx.ResidueRows = nCount;
  ctx.Counter = &counter;
  for (auto _ : state) {
    StrikeBatchLarge(ctx, primes.data(), primes.size(), tables.data());
    benchmark::ClobberMemory();
  }
  state.counters["time/(p,row)"] = benchmark::Counter(
      double(primes.size() * nCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StrikeBatchLarge)->Arg(300000)->Arg(1000000000000)->Unit(benchmark::kMicrosecond);

// StrikeGroup, one group at a time, on the same 100 rows for six primes near
// 10^7 or 10^12: what the single-thread loop pays per (prime, row).
void BM_StrikeGroupLargePrimes(benchmark::State& state) {
  const std::uint64_t kMax = 1000000, nCount = 100, nMin = 1000;
  std::vector<std::uint64_t> group = naive::PrimesFrom(std::uint64_t(state.range(0)), 6);
  std::vector<std::uint64_t> table = naive::ResidueTable(group.data(), nCount, nMin);
  std::vector<std::vector<std::uint64_t>> rowData(nCount, std::vector<std::uint64_t>(RowBytesFor(kMax) / 8, ~0ull));
  std::vector<std::uint64_t*> rows;
  for (auto& r : rowData) rows.push_back(r.data());
  std::atomic<std::int64_t> counter{0};
  StrikeContext ctx;
  ctx.KMax = kMax;
  ctx.NCount = nCount;
  ctx.RowBytes = RowBytesFor(kMax);
  ctx.FormMask = 3;
  ctx.Rows = rows.data();
  ctx.ResidueRows = nCount;
  ctx.Counter = &counter;
  for (auto _ : state) {
    StrikeGroup(ctx, group.data(), table.data());
    benchmark::ClobberMemory();
  }
  state.counters["time/(p,row)"] = benchmark::Counter(
      double(6 * nCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StrikeGroupLargePrimes)->Arg(10000000)->Arg(1000000000000);

// The prime generator of the same batch, for scale: primesieve producing the
// 6000 primes that StrikeBatchLarge then applies to 100 rows.
void BM_PrimesieveBatch(benchmark::State& state) {
  std::vector<std::uint64_t> primes;
  for (auto _ : state) {
    primes.clear();
    primesieve::generate_n_primes(6000, std::uint64_t(1000000000000), &primes);
    benchmark::DoNotOptimize(primes.data());
  }
}
BENCHMARK(BM_PrimesieveBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parvex

BENCHMARK_MAIN();
