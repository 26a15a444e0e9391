// The kernel for a whole batch of primes above a quarter of the width of the
// bitmap's k range (KMax / 4 from k = 3): such a prime strikes
// at most two k per number and row, and almost always none, so the cost is
// reading the batch's residue tables once. Group by group, row by row, each
// class value is compared with KMax and only the rare one below it is struck.
// Cost: one compare per prime, number and row, plus a strike per hit.
#include <atomic>
#include <cstdint>

#include "arith/strike_loop.hpp"
#include "arith/strike_rows.hpp"

namespace parvex {

namespace {

// Shifted: the bitmap starts above k = 3; each group's six phases are found
// once (six divisions for all its rows) and every class value moves into
// the frame before the compare with KMax.
template <bool Shifted>
void BatchLarge(const KernelBlock& b) {
  const std::uint64_t kMax = b.KMax;
  const std::uint64_t jMax = strike::LastBit(kMax);
  strike::Number nums[6];
  int numCount = 0;
  for (const strike::Number& num : strike::LargeOrder)
    if ((b.FormMask & num.Bit) != 0) nums[numCount++] = num;

  std::uint64_t cleared = 0;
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
    std::uint64_t offset = b.ResidueOffset;
    for (std::uint64_t i = b.FirstRow; i < b.EndRow; ++i, offset += 6) {
      std::uint64_t* row = b.RowTable[i];
      for (int n = 0; n < numCount; ++n) {
        const strike::Number& num = nums[n];
        const std::uint64_t* r = strike::ResidueRow(table, offset, num);
        // Test all six first without a branch: the hit is the rare case.
        bool any = false;
        for (int q = 0; q < 6; ++q) any |= value(r[q], q, num.Plus) <= kMax;
        if (!any) continue;
        for (int q = 0; q < 6; ++q) {
          std::uint64_t v = value(r[q], q, num.Plus);
          if (v > kMax) continue;
          for (std::uint64_t j = strike::FirstBit(v, p[q]); j <= jMax; j += p[q]) cleared += strike::Clear(row, j);
        }
      }
    }
  }
  strike::Lower(b.Counter, cleared);
}

}  // namespace

void StrikeBatchLarge(const KernelBlock& b) {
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
