// StrikeGroup: picks the kernel for one group of six primes and one bitmap
// from the row width and the size of the primes (tiny patterns, blocked rows,
// the large-prime kernel above a quarter of the k width, plain rows), and
// applies the row rules of the two bitmap layouts (the residue row of a
// single-form row whose mask reaches down to n - 1, the neighbour rows of a
// Multi-Math bitmap). A single-form bitmap from KBase > 3 costs six divisions
// per group more (the primes' phases). Cost: that of the kernels; the
// dispatch itself is a few compares per group.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "arith/strike_kernels.hpp"
#include "arith/strike_loop.hpp"
#include "arith/strike_rows.hpp"
#include "ground/run.hpp"

namespace parvex {

namespace {

KernelBlock BlockFor(const StrikeContext& ctx, const std::uint64_t* group, const std::uint64_t* table) {
  KernelBlock b;
  b.Table = table;
  b.Primes = group;
  b.FormMask = ctx.FormMask;
  b.KMax = FrameKMax(ctx);
  b.KShift = ctx.KBase - 3;
  b.Counter = ctx.Counter;
  b.RowTable = ctx.Rows;
  b.ResidueRows = ctx.ResidueRows;
  return b;
}

}  // namespace

void StrikeGroupMultiMath(const StrikeContext& ctx, const std::uint64_t* group, const std::uint64_t* table,
                          std::atomic<std::int64_t>* counter, std::atomic<std::int64_t>* neighbourCounter) {
  KernelBlock b = BlockFor(ctx, group, table);
  const std::uint64_t last = ctx.NCount + 1;  // the row of NMax + 1
  const std::uint64_t smallest = *std::min_element(group, group + 6);
  if (UsesBlockedRows(ctx.RowBytes, smallest)) {
    for (std::uint64_t i = 0; i <= last; ++i) {
      b.Row = ctx.Rows[i];
      b.ResidueOffset = 6 * i;
      b.Counter = (i == 0 || i == last) ? neighbourCounter : counter;
      StrikeRowBlocked(b);
    }
    return;
  }
  b.Row = ctx.Rows[0];
  b.ResidueOffset = 0;
  b.Counter = neighbourCounter;
  StrikeRowOne(b);
  b.FirstRow = 1;
  b.EndRow = last;
  b.Counter = counter;
  StrikeRowsOne(b);
  b.Row = ctx.Rows[last];
  b.ResidueOffset = 6 * last;
  b.Counter = neighbourCounter;
  StrikeRowOne(b);
}

void StrikeGroup(const StrikeContext& ctx, const std::uint64_t* group, const std::uint64_t* table) {
  if (ctx.MultiMath != 0) {
    std::atomic<std::int64_t> throwAway{0};
    StrikeGroupMultiMath(ctx, group, table, ctx.Counter, &throwAway);
    return;
  }
  const auto [smallest, largest] = std::minmax_element(group, group + 6);
  if (IsTinyGroup(*largest)) {
    StrikeTinyPatterns(ctx, group, table);
    return;
  }
  KernelBlock b = BlockFor(ctx, group, table);
  // A bitmap from KBase > 3: the six phases once for all rows.
  std::uint64_t phases[6];
  if (b.KShift != 0) {
    for (int q = 0; q < 6; ++q) phases[q] = strike::Phase(b.KShift, group[q]);
    b.Phases = phases;
  }
  const std::uint64_t shift = ResidueRowShift(ctx.FormMask);
  const bool blocked = UsesBlockedRows(ctx.RowBytes, *smallest);
  const bool large = !blocked && *smallest > LargePrimeFloor(b.KMax);
  if (!blocked && !large && ctx.CountLater && ctx.Stale != nullptr) {
    // Plain rows without a count; the counter goes stale.
    ctx.Stale->store(true, std::memory_order_relaxed);
    b.Counter = nullptr;
  } else {
    RecountIfStale(ctx);
  }
  if (large) {
    // Primes that strike at most two k per number and row: the large-prime
    // kernel strikes the same bits, testing each class value against KMax
    // before setting up a chain, which is most of the cost of such a group.
    b.FirstRow = 0;
    b.EndRow = ctx.NCount;
    b.ResidueOffset = 6 * shift;
    b.PrimeCount = 6;
    StrikeBatchLarge(b);
    return;
  }
  for (std::uint64_t i = 0; i < ctx.NCount; ++i) {
    b.Row = ctx.Rows[i];
    b.ResidueOffset = 6 * (i + shift);
    if (blocked)
      StrikeRowBlocked(b);
    else
      StrikeRowAll(b);
  }
}

StrikeContext MakeStrikeContext(const SieveRun& run, int mask, std::uint64_t* const* rows,
                                std::atomic<std::int64_t>* counter, std::atomic<bool>* stale) {
  StrikeContext c;
  c.KMax = run.KMax;
  c.KBase = run.MultiMath != 0 || run.KBase < 3 ? 3 : run.KBase;
  c.NCount = run.NCount;
  c.RowBytes = run.RowBytes;
  c.FormMask = mask;
  c.Rows = rows;
  c.MultiMath = run.MultiMath;
  c.ResidueRows = run.Rows;
  c.Counter = counter;
  c.Stale = stale;
  return c;
}

}  // namespace parvex
