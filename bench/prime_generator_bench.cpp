// Times the prime generator (GetNextPrimes in batches of 6000, the sieve's own
// batch) against primesieve's iterator over the same range in the same run,
// so the ratio holds on a busy machine; both are timed in thread CPU time. Each iteration generates about 10^9
// integers' worth of primes with both; the counters give both times in
// seconds and their ratio (parvex / primesieve, lower is better).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <primesieve.hpp>
#include <vector>

#include "arith/prime_generator.hpp"

namespace {

// Thread CPU time: other processes on a shared machine do not count against
// either side.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Pass {
  double seconds;
  std::uint64_t count;
  std::uint64_t sum;
};

Pass RunParvex(parvex::PrimeGenerator& gen, std::uint64_t lo, std::uint64_t hi) {
  std::vector<std::uint64_t> batch(6000);
  Pass r{0, 0, 0};
  double t0 = CpuSeconds();
  gen.InitPrimeSieve(lo);
  for (;;) {
    gen.GetNextPrimes(batch.data(), batch.size());
    for (std::uint64_t p : batch) {
      if (p > hi) goto done;
      r.sum += p;
      ++r.count;
    }
  }
done:
  r.seconds = CpuSeconds() - t0;
  return r;
}

Pass RunPrimesieve(std::uint64_t lo, std::uint64_t hi) {
  Pass r{0, 0, 0};
  double t0 = CpuSeconds();
  primesieve::iterator it(lo, hi);
  for (std::uint64_t p = it.next_prime(); p <= hi; p = it.next_prime()) {
    r.sum += p;
    ++r.count;
  }
  r.seconds = CpuSeconds() - t0;
  return r;
}

void BM_GeneratorVsPrimesieve(benchmark::State& state) {
  auto lo = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t hi = lo + 1000000000ull;
  // The 57,343-prime table that every job with an n range of 20 or more uses.
  parvex::PrimeGenerator gen;
  gen.BuildPrimeTable(parvex::SmallPrimeTableBytes(20));
  double ours = 0, theirs = 0;
  Pass a{}, b{};
  for (auto _ : state) {
    a = RunParvex(gen, lo, hi);
    b = RunPrimesieve(lo, hi);
    ours += a.seconds;
    theirs += b.seconds;
    benchmark::DoNotOptimize(a.sum + b.sum);
    state.SetIterationTime(a.seconds);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["parvex_s"] = ours / n;
  state.counters["primesieve_s"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
  state.counters["parvex_count"] = static_cast<double>(a.count);
  state.counters["primesieve_count"] = static_cast<double>(b.count);
}

BENCHMARK(BM_GeneratorVsPrimesieve)
    ->Arg(3)
    ->Arg(1000000000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
