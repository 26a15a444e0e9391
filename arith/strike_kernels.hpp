// The bitmap strike kernels: for a group of six primes with its residue table,
// clear in the rows of a candidate bitmap every (k, n) for which a number of
// the form mask is divisible by one of the primes, and lower the candidate
// counter by the number of bits that went from 1 to 0. StrikeGroup picks the
// kernel by row width and prime size (tiny patterns, blocked rows, plain rows);
// StrikeBatchLarge takes a whole batch of primes above a quarter of the k
// width (KMax / 4 from k = 3).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace parvex {

struct SieveRun;

// What a striker needs to know about one bitmap.
struct StrikeContext {
  std::uint64_t KMax = 0;
  std::uint64_t KBase = 3;     // k of bit 0, odd (always 3 for Multi-Math)
  std::uint64_t NCount = 0;    // n values of the run (bitmap rows of a single-form run)
  std::uint64_t RowBytes = 0;  // W
  std::int32_t FormMask = 0;   // for Multi-Math: 2 (minus bitmap) or 1 (plus bitmap)
  std::uint64_t* const* Rows = nullptr;
  std::int32_t MultiMath = 0;     // rows are NMin-1 .. NMax+1, residue row i = bitmap row i
  std::uint64_t ResidueRows = 0;  // residue rows per group table
  std::atomic<std::int64_t>* Counter = nullptr;
  // Whether Counter is stale: tiny patterns (single-form) do not keep it and
  // set the mark, the next strike recounts (RecountIfStale). Owned with the
  // counter by the run's sieve loop; needed by single-form contexts that may
  // meet primes up to 70, unused for Multi-Math.
  std::atomic<bool>* Stale = nullptr;
  // Single-form row strikes (StrikeGroup's plain rows) may leave Counter
  // stale, with Stale set, instead of counting every bit they clear: the
  // count cost a load and an add per strike, and the kernels that follow
  // recount once before they lower it. The owner of the counter then keeps
  // it fresh enough for its readers (RefreshStaleCount). Needs Stale.
  bool CountLater = false;
  // Optional, for the hit phase: one bit per bitmap word (word w of row r at
  // r * RowBytes / 8 + w), clear only where that word is zero (MakeLiveWords).
  // The hit lists are filtered through it before they touch the bitmap.
  std::uint64_t* LiveWords = nullptr;
};

// The largest k of the frame k - (KBase - 3) the table kernels strike in:
// the bitmap's KMax when it starts at k = 3.
inline std::uint64_t FrameKMax(const StrikeContext& c) { return c.KMax - (c.KBase - 3); }

// The context of one bitmap of a run: mask, rows, the counter to lower and
// its stale mark.
StrikeContext MakeStrikeContext(const SieveRun& run, int mask, std::uint64_t* const* rows,
                                std::atomic<std::int64_t>* counter, std::atomic<bool>* stale);

// One group into one bitmap: tiny-prime patterns (single-form, largest prime
// <= 70; the counter goes stale (ctx.Stale) and is recounted by the next
// kernel that counts), blocked rows (W > 2 MiB and smallest prime < 32768),
// the large-prime kernel for a single-form group above FrameKMax / 4, plain
// rows otherwise (uncounted, the counter stale, with ctx.CountLater). For
// Multi-Math the neighbour rows 0 and NCount + 1 are struck with a private
// throw-away counter.
void StrikeGroup(const StrikeContext& ctx, const std::uint64_t* group, const std::uint64_t* table);

// A whole batch (count primes, a multiple of 6, tables laid out per group)
// whose smallest prime exceeds FrameKMax / 4. Single-form bitmaps.
void StrikeBatchLarge(const StrikeContext& ctx, const std::uint64_t* primes, std::size_t count,
                      const std::uint64_t* tables);

}  // namespace parvex
