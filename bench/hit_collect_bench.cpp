// The hit kernel's collection alone, per route, in nanoseconds per prime:
// the residue blocks stepped over every row and the lanes that may hold a
// hit settled, for the shapes of the whole-process workloads (few k and many
// n at 10^12, many k and some n from 10^7 to 10^9, a sparse list's k up to 10^9).
// The hits go to a plain list, so the time is the kernel's, not a bitmap's:
// both signs' raw hits, the plus sign's alone as a Plus sieve collects them,
// or both signs' as a Twin sieve collects them into its one bitmap's list.
// Run two builds of this binary alternately to compare a change: the
// machine's speed drifts more between runs than a kernel change moves it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <primesieve.hpp>
#include <string>
#include <vector>

#include "arith/strike_hits.hpp"
#include "platform/cpu.hpp"

namespace {

constexpr std::size_t kPrimes = 6000;  // a batch, a multiple of 6

struct Shape {
  const char* Name;
  std::uint64_t KMax, Rows, Start;
};
constexpr Shape kShapes[] = {
    {"k<=10001 1000 rows p~1e12", 10001, 1000, 1000000000000},  {"k<=100001 100 rows p~5e8", 100001, 100, 500000000},
    {"k<=1000001 100 rows p~1e8", 1000001, 100, 100000000},     {"k<=1000001 100 rows p~1e7", 1000001, 100, 10000000},
    {"k<=1e9 100 rows p~1e12", 1000000000, 100, 1000000000000}, {"k<=1000001 100 rows p~7e8", 1000001, 100, 700000000},
};

// Each round takes the residues of another n: on the same residues round
// after round the branch predictor learns which steps hold a hit, and the
// kernel then measured up to 40 % faster than on the primes of a run.
constexpr int kResidueSets = 16;

// args: route (1 AVX-512 IFMA, 2 AVX2), shape, sink (0 raw, 1 plus, 2 twin).
void BM_CollectHits(benchmark::State& state) {
  const int route = static_cast<int>(state.range(0));
  const Shape& s = kShapes[state.range(1)];
  const int sinkKind = static_cast<int>(state.range(2));
  const bool targeted = sinkKind != 0;
  state.SetLabel(std::string(s.Name) + (sinkKind == 0 ? " raw" : sinkKind == 1 ? " plus" : " twin"));
  if ((route == 1 && !parvex::UseAvx512Ifma()) || (route == 2 && !parvex::UseAvx2())) {
    state.SkipWithError("route not usable here");
    return;
  }
  std::vector<std::uint64_t> primes;
  primesieve::generate_n_primes(kPrimes, s.Start, &primes);
  std::vector<std::vector<std::uint64_t>> residueSets(kResidueSets, std::vector<std::uint64_t>(kPrimes));
  for (int i = 0; i < kResidueSets; ++i)
    parvex::FirstRowResidues(primes.data(), kPrimes, 1000 + 7 * static_cast<std::uint64_t>(i), residueSets[i].data());
  int round = 0;
  std::vector<parvex::ResidueHit> hits;
  hits.reserve(1 << 16);
  // A plus (or twin) sieve's targets: residue row t is bitmap row t.
  parvex::HitTargets targets;
  targets.Plus[0] = {0, 0};
  targets.PlusCount = 1;
  targets.Minus[0] = {0, 0};
  targets.MinusCount = sinkKind == 2 ? 1 : 0;
  targets.BitmapRows = static_cast<std::int64_t>(s.Rows);
  std::vector<parvex::StrikeHit> strikes, unused;
  strikes.reserve(1 << 16);
  std::vector<parvex::StrikeHit>* lists[2] = {&strikes, &unused};
  const parvex::TargetSink sink{targets, lists};
  for (auto _ : state) {
    const std::vector<std::uint64_t>& x = residueSets[round++ % kResidueSets];
    hits.clear();
    strikes.clear();
    if (targeted && route == 1)
      parvex::CollectTargetHitsIfma(primes.data(), x.data(), kPrimes, s.KMax, s.Rows, sink);
    else if (targeted)
      parvex::CollectTargetHitsAvx2(primes.data(), x.data(), kPrimes, s.KMax, s.Rows, sink);
    else if (route == 1)
      parvex::CollectResidueHitsIfma(primes.data(), x.data(), kPrimes, s.KMax, s.Rows, hits);
    else
      parvex::CollectResidueHitsAvx2(primes.data(), x.data(), kPrimes, s.KMax, s.Rows, hits);
    benchmark::DoNotOptimize(hits.data());
    benchmark::DoNotOptimize(strikes.data());
  }
  state.counters["hits"] = static_cast<double>(targeted ? strikes.size() : hits.size());
  state.counters["per_prime"] = benchmark::Counter(
      static_cast<double>(kPrimes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CollectHits)->ArgsProduct({{1, 2}, {0, 1, 2, 3, 4, 5}, {0, 1, 2}});

}  // namespace

BENCHMARK_MAIN();
