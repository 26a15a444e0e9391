// The sieve threads' shared steps.
#include "job/sieve_steps.hpp"

#include <algorithm>
#include <new>

#include "arith/strike_rows.hpp"
#include "ground/config.hpp"
#include "job/progress_text.hpp"
#include "job/sieve_job.hpp"

namespace parvex {

std::int32_t InitPrimeSieve(PrimeGenerator& gen) { return gen.InitPrimeSieve(Job().GeneratorP.load()); }

void GetNextPrimes(PrimeGenerator& gen, std::uint64_t* batch, std::size_t count) {
  gen.GetNextPrimes(batch, count);
  Job().GeneratorP.store(gen.GeneratorP());
}

ArrayBlock ArrayBlockOf(const SieveRun& run, std::atomic<std::int64_t>* counter) {
  ArrayBlock b;
  b.ResidueRows = run.Rows;
  b.ResidueOffset = 6 * ResidueRowShift(run.FormMask);
  b.Counter = counter;
  b.Lists = run.FaLists;
  b.EndN = run.NCount;
  b.FormMask = run.FormMask;
  b.FirstN = 0;
  b.Index = run.FaIndex;
  b.Shift = run.FaShift;
  b.KBase = run.KBase;
  b.Filter = run.FaFilter;
  b.FilterWords = run.FaFilterWords;
  b.FilterShift = run.FaFilterShift;
  return b;
}

bool CountRowStrikesLater(const SieveRun& run, const SieveJob& job) {
  return run.MultiMath == 0 && !(job.StopRate > 0);
}

void StaleCountRefresh::Tick(const StrikeContext& ctx) {
  if (ctx.Stale == nullptr || !ctx.Stale->load(std::memory_order_relaxed)) return;
  const std::uint64_t now = MonotonicMs();
  if (now < dueMs_) return;
  RecountIfStale(ctx);
  const std::uint64_t took = MonotonicMs() - now;
  dueMs_ = now + std::max<std::uint64_t>(config::StaleCountRefreshMs, 50 * took);
}

void AttachLiveWords(StrikeContext& ctx, std::vector<std::uint64_t>& store) {
  const std::uint64_t rows = ctx.MultiMath != 0 ? ctx.NCount + 2 : ctx.NCount;
  if (ctx.Rows == nullptr || ctx.RowBytes * rows < config::LiveWordsMinBitmapBytes) return;
  try {
    store = MakeLiveWords(ctx);
    ctx.LiveWords = store.data();
  } catch (const std::bad_alloc&) {
    store.clear();
    ctx.LiveWords = nullptr;
  }
}

namespace {

// Primes whose hits are collected and applied together, from count primes
// ascending: at least kStrikePrimes, and more far above the largest k,
// where few primes hit at all, up to about `hits` hits. Each apply pays for
// its first misses in the bitmap or the lists before the look-ups overlap.
std::size_t HitSpan(const HitStep& step, const std::uint64_t* primes, std::size_t count, double hits) {
  const double perPrime =
      2.0 * static_cast<double>(step.rows) * static_cast<double>(step.shape->KMax) / static_cast<double>(primes[0]);
  return std::max(kStrikePrimes, static_cast<std::size_t>(std::min(static_cast<double>(count), hits / perPrime)));
}

}  // namespace

void StrikeHitBatch(const HitStep& step, const std::uint64_t* primes, std::size_t count, std::uint64_t* residues) {
  if (step.currentP != nullptr && count != 0) RaiseCurrentP(*step.currentP, primes[count - 1]);
  FirstRowResidues(primes, count, step.baseN, residues);
  if (step.lists != nullptr && count != 0) {
    const std::size_t span = HitSpan(step, primes, count, kListHits);
    for (std::size_t i = 0; i < count; i += span) {
      step.listHits->clear();
      CollectListHits(*step.shape, primes + i, residues + i, std::min(span, count - i), step.rows, *step.listHits);
      ApplyListHits(*step.lists, *step.listHits);
    }
    return;
  }
  if (step.factors != nullptr && count != 0 && primes[count - 1] >= step.factorsFrom) {
    for (std::size_t i = 0; i < count; i += kStrikePrimes) {
      step.factorHitsA->clear();
      step.factorHitsB->clear();
      CollectFactorHits(*step.shape, primes + i, residues + i, std::min(kStrikePrimes, count - i), step.rows,
                        step.baseN, *step.factorHitsA, *step.factorHitsB);
      ApplyFactorHits(*step.a, *step.factorHitsA, step.shared, *step.factors);
      if (step.multiMath) ApplyFactorHits(*step.b, *step.factorHitsB, step.shared, *step.factors);
    }
    return;
  }
  const std::size_t span = count != 0 ? HitSpan(step, primes, count, kStrikeHits) : kStrikePrimes;
  for (std::size_t i = 0; i < count; i += span) {
    step.hitsA->clear();
    step.hitsB->clear();
    CollectStrikeHits(*step.shape, primes + i, residues + i, std::min(span, count - i), step.rows, *step.hitsA,
                      *step.hitsB);
    if (step.shared) {
      ApplyStrikeHitsShared(*step.a, *step.hitsA);
      if (step.multiMath) ApplyStrikeHitsShared(*step.b, *step.hitsB);
    } else {
      ApplyStrikeHits(*step.a, *step.hitsA);
      if (step.multiMath) ApplyStrikeHits(*step.b, *step.hitsB);
    }
  }
}

HitRangeEnd StrikeHitRange(const HitStep& step, PrimeGenerator& gen, std::uint64_t lo, std::uint64_t hi, bool oneMore,
                           std::uint64_t* primes, std::uint64_t* residues, const std::function<bool()>& abandon) {
  HitRangeEnd end;
  for (std::uint64_t at = lo;;) {
    const std::uint64_t next = hi - at > kHitChunk ? at + kHitChunk : hi;
    const bool final = next == hi;
    std::size_t n = gen.GetPrimesBelow(next, final && oneMore, primes);
    while (n != 0 && primes[n - 1] >= config::PrimeLimit) --n;
    if (n != 0) {
      end.Last = primes[n - 1];
      while (n % config::GroupSize != 0) primes[n] = primes[n - 1], ++n;
      StrikeHitBatch(step, primes, n, residues);
    }
    if (final) break;
    at = next;
    if (abandon && abandon()) return end;
  }
  end.Done = true;
  return end;
}

}  // namespace parvex
