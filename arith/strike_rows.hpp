// The strike kernels one level below StrikeGroup, for the threads that pick
// the kernel themselves: the Multi-Math strikers of the pipeline call
// StrikeRowOne, StrikeRowsOne and StrikeRowBlocked with the thresholds below,
// the single-form striker calls StrikeBatchLarge for a batch of large primes.
// Each kernel sums the bits it turns from 1 to 0 and lowers its counter once,
// at its end. Cost: one load and one store per struck bit, nothing per prime
// whose class value lies above KMax.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "arith/strike_kernels.hpp"
#include "ground/config.hpp"
#include "ground/forms.hpp"

namespace parvex {

// What a kernel receives. Which fields a kernel reads is listed at the kernel.
struct KernelBlock {
  const std::uint64_t* Table = nullptr;   // residue table of the group (of the whole batch)
  const std::uint64_t* Primes = nullptr;  // the group's six primes (the whole batch)
  std::int32_t FormMask = 0;              // StrikeRowOne / StrikeRowsOne: bit 1 set = plus, clear = minus
  std::uint64_t* Row = nullptr;           // one bitmap row
  std::uint64_t ResidueOffset = 0;        // 6 x the residue row of n (of FirstRow)
  std::uint64_t KMax = 0;                 // of the frame: KMax - (KBase - 3), the bitmap's KMax when KBase is 3
  // A bitmap from KBase > 3: the phases (KBase - 3) mod p of the six primes
  // (StrikeRowAll, StrikeRowBlocked); null when KBase is 3. StrikeBatchLarge
  // takes KShift = KBase - 3 instead and finds its phases group by group.
  const std::uint64_t* Phases = nullptr;
  std::uint64_t KShift = 0;
  std::atomic<std::int64_t>* Counter = nullptr;
  std::uint64_t* const* RowTable = nullptr;
  std::uint64_t FirstRow = 0;
  std::uint64_t EndRow = 0;  // exclusive
  std::size_t PrimeCount = 0;
  std::uint64_t ResidueRows = 0;  // residue rows per group table
};

// Every number of the mask in one row (Table, Primes, FormMask, Row,
// ResidueOffset, KMax, Counter; a null Counter: the strikes are not counted).
void StrikeRowAll(const KernelBlock& b);
// The minus or the plus number in one row (Table, Primes, FormMask bit 1, Row,
// ResidueOffset, KMax, Counter).
void StrikeRowOne(const KernelBlock& b);
// The minus or the plus number in rows FirstRow .. EndRow - 1 of RowTable,
// residue row = bitmap row index (Table, Primes, FormMask bit 1, KMax,
// Counter, RowTable, FirstRow, EndRow).
void StrikeRowsOne(const KernelBlock& b);
// Every number of the mask in one wide row, StrikeBlockBits bits at a time
// (fields as StrikeRowAll).
void StrikeRowBlocked(const KernelBlock& b);
// A batch of PrimeCount primes (a multiple of 6), group g's table at
// Table + g * ResidueRows * 6, every number of the mask in rows FirstRow ..
// EndRow - 1; ResidueOffset is that of FirstRow and advances by 6 per row.
void StrikeBatchLarge(const KernelBlock& b);
// The same through AVX-512 (needs UseAvx512Ifma()), for KShift 0 and primes
// above LargePrimeFloor(KMax) only; StrikeBatchLarge picks it for primes up
// to KMax + 1.
void StrikeBatchLargeAvx512(const KernelBlock& b);

// Groups of tiny primes as repeating patterns, every row of a single-form
// bitmap; does not keep the counter and marks it stale (ctx.Stale, which
// must be set).
void StrikeTinyPatterns(const StrikeContext& ctx, const std::uint64_t* group, const std::uint64_t* table);

// One group into one Multi-Math bitmap (ctx.FormMask 2 = minus, 1 = plus):
// rows 1 .. NCount lower counter, the neighbour rows 0 and NCount + 1 lower
// neighbourCounter (the caller's throw-away). ctx.Counter is not used.
void StrikeGroupMultiMath(const StrikeContext& ctx, const std::uint64_t* group, const std::uint64_t* table,
                          std::atomic<std::int64_t>* counter, std::atomic<std::int64_t>* neighbourCounter);

// Sets the counter of a single-form bitmap to its candidates when it is stale
// and clears the mark; a no-op otherwise (and always for Multi-Math, whose
// count the tiny patterns never touch, and for a context without a mark).
void RecountIfStale(const StrikeContext& ctx);

// The dispatch rules of StrikeGroup, for callers that dispatch themselves.
inline bool IsTinyGroup(std::uint64_t largestPrime) { return largestPrime <= config::TinyPrimeLimit; }
inline bool UsesBlockedRows(std::uint64_t rowBytes, std::uint64_t smallestPrime) {
  return rowBytes > config::BlockedRowBytes && smallestPrime < config::BlockedPrimeLimit;
}
// A batch goes to StrikeBatchLarge when its smallest prime exceeds this; the
// frame's KMax (FrameKMax), so a narrow window far from k = 3 gets the
// kernel as soon as its primes pass a quarter of its width.
inline std::uint64_t LargePrimeFloor(std::uint64_t frameKMax) { return frameKMax / 4; }

}  // namespace parvex
