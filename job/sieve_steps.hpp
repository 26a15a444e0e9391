// The steps the single-thread loop (job/sieve_loop.cpp) and the pipeline
// (job/pipeline*.cpp) share: drawing from the job's generator with the job
// record's GeneratorP kept, publishing CurrentP, the n of residue row 0, and
// the hit kernel's step over a batch of primes above KMax.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "arith/array_kernel.hpp"
#include "arith/prime_generator.hpp"
#include "arith/segment_sieve.hpp"
#include "arith/strike_hits.hpp"
#include "arith/strike_kernels.hpp"
#include "ground/run.hpp"
#include "job/factor_recorder.hpp"

namespace parvex {

// Positions gen at the job record's GeneratorP: 0, or the generator's code
// (1: no table built). The set-ups call it before the run starts.
std::int32_t InitPrimeSieve(PrimeGenerator& gen);
// The next count primes of gen; the job record's GeneratorP follows.
void GetNextPrimes(PrimeGenerator& gen, std::uint64_t* batch, std::size_t count);

// n of residue row 0 of the run: NMin - 1 for Multi-Math (its rows start one
// below NMin), else one below NMin when the mask has a number of n - 1.
inline std::uint64_t ResidueBaseN(const SieveRun& run) {
  return run.MultiMath ? run.NMin - 1 : SingleFormResidueBaseN(run.FormMask, run.NMin);
}

// CurrentP (progress, shown once a second) only ever rises.
inline void RaiseCurrentP(std::atomic<std::uint64_t>& currentP, std::uint64_t top) {
  if (top > currentP.load(std::memory_order_relaxed)) currentP.store(top, std::memory_order_relaxed);
}

// The largest k the hit kernel has to find: a fast array run's largest listed
// k (H, at most KMax), else KMax; never below 1.
inline std::uint64_t HitKMax(const SieveRun& run) {
  const std::uint64_t k = run.FastArray ? run.FaHigh : run.KMax;
  return k < 1 ? 1 : k;
}

// What the fast array kernels of a run need: its lists, index, shift, KBase
// and form, every n, and the counter to lower.
ArrayBlock ArrayBlockOf(const SieveRun& run, std::atomic<std::int64_t>* counter);

// Gives ctx a live-word summary of its bitmap, kept in store, for the hit
// phase (MakeLiveWords), when the bitmap is larger than the cache holds
// (config::LiveWordsMinBitmapBytes). Without the memory for it the run goes
// on without one: the summary only saves time.
void AttachLiveWords(StrikeContext& ctx, std::vector<std::uint64_t>& store);

// Whether a run's single-form row strikes leave the counter stale
// (StrikeContext::CountLater) rather than count each bit. Not with an
// economic stop: its removal rate, taken over as little as a second, must
// see the removals as they happen.
bool CountRowStrikesLater(const SieveRun& run, const SieveJob& job);

// Keeps a counter that the row strikes leave stale fresh enough for the
// monitor's once-a-second progress lines: called by the bitmap's one writer
// between its strikes, it recounts when the mark is set and the last recount
// is at least 250 ms old, or 50 times as old as that recount took (a
// recount reads the whole bitmap, so at most 2 % of the time goes to it).
class StaleCountRefresh {
 public:
  void Tick(const StrikeContext& ctx);

 private:
  std::uint64_t dueMs_ = 0;
};

// Primes whose hits are collected and applied together: their cache misses
// overlap, and the list stays in the cache even where the hits are dense.
inline constexpr std::size_t kStrikePrimes = 256;
// Hits on fast array lists gathered before they are applied.
inline constexpr double kListHits = 4096;
// Hits on a bitmap gathered before they are applied, where kStrikePrimes
// primes hold fewer (a dense twin box sieved to 10^9: 3 % of the run).
inline constexpr double kStrikeHits = 4096;

// One hit batch's settings: what the hit kernel needs to know of the bitmap
// (shape), the bitmaps it strikes (b only for Multi-Math), the residue rows
// and the n of row 0, and the caller's hit lists.
struct HitStep {
  const StrikeContext* shape = nullptr;
  const StrikeContext* a = nullptr;
  const StrikeContext* b = nullptr;
  std::uint64_t rows = 0;
  std::uint64_t baseN = 0;
  bool multiMath = false;
  // Other threads strike the same bitmaps (the pipeline's range workers):
  // the clears are atomic and the counter is settled by the caller.
  bool shared = false;
  // Raised to the batch's last prime before it is struck; null when the
  // caller publishes the depth itself.
  std::atomic<std::uint64_t>* currentP = nullptr;
  std::vector<StrikeHit>* hitsA = nullptr;
  std::vector<StrikeHit>* hitsB = nullptr;
  // A run writing a factor file (or a range whose removals travel to the
  // process that writes it): batches reaching factorsFrom take the recording
  // route, with these lists, and factors is told of every removal.
  RemovalSink* factors = nullptr;
  std::uint64_t factorsFrom = 0;
  std::vector<FactorHit>* factorHitsA = nullptr;
  std::vector<FactorHit>* factorHitsB = nullptr;
  // A fast array run: the hits go to these lists instead of bitmaps (always
  // shared; shape then holds the lists' largest k as KMax).
  const ArrayBlock* lists = nullptr;
  std::vector<ListHit>* listHits = nullptr;
};

// count ascending primes above KMax (a multiple of the group size; above
// the lists' largest k for fast array lists): their first-row residues into
// residues (room for count), then the hits of kStrikePrimes primes or more at
// a time collected and applied.
void StrikeHitBatch(const HitStep& step, const std::uint64_t* primes, std::size_t count, std::uint64_t* residues);

// A range of p above KMax is struck a chunk of numbers at a time, each while
// its primes are still in the cache; a chunk's buffers (its numbers, then a
// group's padding) need kHitChunkWords words each.
inline constexpr std::uint64_t kHitChunk = segment_sieve::Span / 4;
inline constexpr std::size_t kHitChunkWords = kHitChunk / 2 + 2 + config::GroupSize;

// Where a chunk's residues start in one buffer that holds chunkWords words
// of its primes first: half a page off the primes' page offset. Two buffers a
// whole number of pages apart (or 64 bytes off) made every residue store and
// the next primes' loads look alike to the processor's memory-order check,
// which stalled them: a range worker took 30 % more time than the
// single-thread loop on the same primes.
constexpr std::size_t HitResidueOffset(std::size_t chunkWords) {
  return chunkWords + (4096 - (chunkWords * 8) % 4096 + 2048) % 4096 / 8;
}

struct HitRangeEnd {
  std::uint64_t Last = 0;  // the last number struck, 0 when none
  bool Done = false;       // false: abandoned part-way
};

// With gen standing at lo: strikes through StrikeHitBatch every number of its
// sequence below hi, and with oneMore also the first at or above hi (numbers
// at or above 2^61 never). abandon, when set, is asked between chunks; when
// it answers true the range is left part-struck.
HitRangeEnd StrikeHitRange(const HitStep& step, PrimeGenerator& gen, std::uint64_t lo, std::uint64_t hi, bool oneMore,
                           std::uint64_t* primes, std::uint64_t* residues, const std::function<bool()>& abandon);

}  // namespace parvex
