// The kernel for a whole batch of primes above a quarter of the width of the
// bitmap's k range (KMax / 4 from k = 3): such a prime strikes
// at most two k per number and row, and far above KMax almost always none,
// so the cost is reading the batch's residue tables once. Group by group, row
// by row, each class value becomes the chain of its first and second bit,
// kept when it reaches the row; the kept chains are struck together.
// Cost: a few instructions per prime, number and row, plus a strike per hit.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "arith/strike_loop.hpp"
#include "arith/strike_rows.hpp"
#include "platform/cpu.hpp"

namespace parvex {

namespace {

// A chain of a large prime within one row: its first bit and its second,
// or the first again where the second lies past the row's end (clearing a
// bit twice counts it once).
struct LargeStrike {
  std::uint64_t* Row;
  std::uint64_t First, Second;
};

// Chains kept before they are struck, and how far ahead the strikes fetch
// their words.
constexpr int kLargeStrikes = 1024;
constexpr int kLargeAhead = 16;

// Shifted: the bitmap starts above k = 3; each group's six phases are found
// once (six divisions for all its rows) and every class value moves into
// the frame before its first bit is found.
template <bool Shifted>
void BatchLarge(const KernelBlock& b) {
  const std::uint64_t kMax = b.KMax;
  const std::uint64_t jMax = strike::LastBit(kMax);
  strike::Number nums[6];
  int numCount = 0;
  for (const strike::Number& num : strike::LargeOrder)
    if ((b.FormMask & num.Bit) != 0) nums[numCount++] = num;

  // A dense box's bitmap is larger than the cache, and nearly every strike
  // of a large prime is a miss. Struck as they were found, behind a branch
  // per class value and per chain, the misses hardly overlapped (70 % of
  // the kernel's time on one load). So each class value becomes a chain
  // kept or dropped without a branch, and the kept chains are struck after,
  // their words fetched kLargeAhead chains ahead: twin k <= 10^6, n
  // 1000..1099, the kernel's share of a run to 10^6 fell by 28 %.
  LargeStrike kept[kLargeStrikes];
  int count = 0;
  std::uint64_t cleared = 0;
  auto strikeKept = [&] {
    for (int i = 0; i < count; ++i) {
      if (i + kLargeAhead < count) {
        const LargeStrike& next = kept[i + kLargeAhead];
        __builtin_prefetch(next.Row + (next.First >> 6), 1, 0);
        __builtin_prefetch(next.Row + (next.Second >> 6), 1, 0);
      }
      strike::ClearInto(kept[i].Row, kept[i].First, cleared);
      strike::ClearInto(kept[i].Row, kept[i].Second, cleared);
    }
    count = 0;
  };
  const std::size_t groups = b.PrimeCount / 6;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint64_t* p = b.Primes + 6 * g;
    const std::uint64_t* table = b.Table + g * b.ResidueRows * 6;
    std::uint64_t phase[6] = {};
    if constexpr (Shifted)
      for (int q = 0; q < 6; ++q) phase[q] = strike::Phase(b.KShift, p[q]);
    auto value = [&](std::uint64_t r, int q, bool plus) {
      const std::uint64_t v = strike::ClassValue(r, p[q], plus);
      if constexpr (Shifted) return strike::InFrame(v, phase[q], p[q]);
      return v;
    };
    const bool belowKMax = *std::max_element(p, p + 6) <= kMax + 1;
    std::uint64_t offset = b.ResidueOffset;
    for (std::uint64_t i = b.FirstRow; i < b.EndRow; ++i, offset += 6) {
      std::uint64_t* row = b.RowTable[i];
      for (int n = 0; n < numCount; ++n) {
        const strike::Number& num = nums[n];
        const std::uint64_t* r = strike::ResidueRow(table, offset, num);
        // Far above KMax no class value of the six reaches the row (a class
        // value above KMax never does): one test, no chains. Class values
        // lie below p, so a group up to KMax + 1 needs no test.
        if (!belowKMax) {
          bool any = false;
          for (int q = 0; q < 6; ++q) any |= value(r[q], q, num.Plus) <= kMax;
          if (!any) continue;
        }
        for (int q = 0; q < 6; ++q) {
          const std::uint64_t v = value(r[q], q, num.Plus);
          const std::uint64_t j = strike::FirstBit(v, p[q]), second = j + p[q];
          kept[count] = {row, j, second <= jMax ? second : j};
          count += j <= jMax ? 1 : 0;
          // Above KMax / 4, 2p bits span more than the row and a chain
          // strikes at most twice; a smaller prime (the kernel takes any)
          // strikes the rest of its chain here.
          for (std::uint64_t rest = second + p[q]; rest <= jMax; rest += p[q]) strike::ClearInto(row, rest, cleared);
        }
      }
      if (count > kLargeStrikes - 36) strikeKept();  // room for a row's 6 numbers x 6 primes
    }
  }
  if (count != 0) strikeKept();
  strike::Lower(b.Counter, cleared);
}

}  // namespace

void StrikeBatchLarge(const KernelBlock& b) {
  // The vector kernel for primes that reach the rows (far above KMax the
  // scalar one's test of a row's six values, before any chain, is cheaper).
  const std::uint64_t floor = LargePrimeFloor(b.KMax), top = b.KMax + 1;
  if (b.KShift == 0 && UseAvx512Ifma() &&
      std::all_of(b.Primes, b.Primes + b.PrimeCount, [&](std::uint64_t p) { return p > floor && p <= top; })) {
    StrikeBatchLargeAvx512(b);
    return;
  }
  if (b.KShift == 0)
    BatchLarge<false>(b);
  else
    BatchLarge<true>(b);
}

void StrikeBatchLarge(const StrikeContext& ctx, const std::uint64_t* primes, std::size_t count,
                      const std::uint64_t* tables) {
  RecountIfStale(ctx);
  KernelBlock b;
  b.Table = tables;
  b.Primes = primes;
  b.FormMask = ctx.FormMask;
  b.ResidueOffset = 6 * ResidueRowShift(ctx.FormMask);
  b.KMax = FrameKMax(ctx);
  b.KShift = ctx.KBase - 3;
  b.Counter = ctx.Counter;
  b.RowTable = ctx.Rows;
  b.FirstRow = 0;
  b.EndRow = ctx.NCount;
  b.PrimeCount = count;
  b.ResidueRows = ctx.ResidueRows;
  StrikeBatchLarge(b);
}

}  // namespace parvex
