// Groups of tiny primes (all at most 70) on a single-form bitmap. Such a prime
// would strike every few bits one by one; instead the primes of a subgroup of
// three (up to 17) or two are struck once into a pattern of as many words as
// their product, which repeats exactly along the row, and the row is ANDed
// with it word by word. Patterns do not tell which bits were 1, so the
// counter is left alone and marked stale (StrikeContext::Stale); the next
// group recounts it. Cost per
// row and subgroup: (KMax / 2) / 64 ANDs plus building a pattern of at most
// 4,087 words (32 KiB).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "arith/strike_loop.hpp"
#include "arith/strike_rows.hpp"
#include "ground/config.hpp"
#include "store/candidate_bitmap.hpp"

namespace parvex {

// The stale mark belongs to the run's sieve loop, beside its counter: only
// its single-form striker touches it (atomic: the pipeline's coordinator
// reads it between the striker's batches).
void RecountIfStale(const StrikeContext& ctx) {
  if (ctx.MultiMath != 0 || ctx.Stale == nullptr || !ctx.Stale->load(std::memory_order_relaxed)) return;
  ctx.Stale->store(false, std::memory_order_relaxed);
  ctx.Counter->store(CountCandidates(ctx.Rows, ctx.NCount, BitsFor(ctx.KMax, ctx.KBase)), std::memory_order_relaxed);
}

void StrikeTinyPatterns(const StrikeContext& ctx, const std::uint64_t* group, const std::uint64_t* table) {
  ctx.Stale->store(true, std::memory_order_relaxed);
  const std::uint64_t largest = *std::max_element(group, group + 6);
  const int subSize = largest <= config::TinyTripleLimit ? 3 : 2;
  const std::uint64_t words = ctx.RowBytes / 8;
  const std::uint64_t shift = ResidueRowShift(ctx.FormMask);

  std::uint64_t periods[3];
  std::uint64_t longest = 0;
  for (int s = 0; s < 6 / subSize; ++s) {
    periods[s] = 1;
    for (int q = 0; q < subSize; ++q) periods[s] *= group[s * subSize + q];
    longest = std::max(longest, periods[s]);
  }
  std::vector<std::uint64_t> pattern(longest);
  // A bitmap from KBase > 3: the pattern is built in the frame k - (KBase -
  // 3), each prime's classes moved by its phase (0 from k = 3).
  const std::uint64_t kShift = ctx.KBase - 3;
  const std::uint64_t frameKMax = FrameKMax(ctx);
  std::uint64_t phase[6] = {};
  if (kShift != 0)
    for (int q = 0; q < 6; ++q) phase[q] = strike::Phase(kShift, group[q]);

  for (std::uint64_t i = 0; i < ctx.NCount; ++i) {
    std::uint64_t* row = ctx.Rows[i];
    const std::uint64_t offset = 6 * (i + shift);
    for (int s = 0; s < 6 / subSize; ++s) {
      const std::uint64_t len = periods[s];
      std::fill(pattern.begin(), pattern.begin() + len, ~std::uint64_t(0));
      // The pattern's 64 * len bits stand for k' = 3 .. 128 * len + 1.
      const std::uint64_t kLimit = std::min<std::uint64_t>(frameKMax, 3 + 128 * len - 1);
      const std::uint64_t jLimit = strike::LastBit(kLimit);
      for (int q = 0; q < subSize; ++q) {
        const int col = s * subSize + q;
        const std::uint64_t p = group[col];
        for (const strike::Number& num : strike::RowOrder) {
          if ((ctx.FormMask & num.Bit) == 0) continue;
          const std::uint64_t r = strike::ResidueRow(table, offset, num)[col];
          std::uint64_t j = strike::FirstBit(strike::InFrame(strike::ClassValue(r, p, num.Plus), phase[col], p), p);
          strike::StrikeRun(pattern.data(), j, p, jLimit);
        }
      }
      // len words hold a whole number of periods of each prime, so the
      // pattern repeats exactly; AND it in whole copies.
      for (std::uint64_t base = 0; base < words; base += len) {
        const std::uint64_t n = std::min(len, words - base);
        std::uint64_t* w = row + base;
        for (std::uint64_t x = 0; x < n; ++x) w[x] &= pattern[x];
      }
    }
  }
}

}  // namespace parvex
