// One process's share of a sieve whose p ranges are spread over several
// processes (parvex-mpi): strikes the numbers of one range [lo, hi) of p at a
// time into a bitmap run the caller keeps across ranges, exactly those and no
// others, so a range's removals can be recorded against its own depth. Below
// KMax a range goes group by group through the residue tables (one thread);
// above KMax through the hit kernel, split over the workers, each with a
// generator of its own. Memory: about 1 MB of chunk buffer per worker plus
// one residue table (Rows x 6 words); a range that keeps factor hits, 32
// bytes a removal (few above KMax).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "arith/prime_generator.hpp"
#include "arith/strike_hits.hpp"
#include "arith/strike_kernels.hpp"
#include "ground/run.hpp"

namespace parvex {

struct RangeOutcome {
  bool Done = false;       // false: abandoned part-way, the bitmaps hold some of its strikes
  std::uint64_t Last = 0;  // the last number struck, 0 when the range held none
};

class RangeSieve {
 public:
  // run: a bitmap run (single-form or Multi-Math) whose rows this strikes;
  // table: a generator with its prime table built, which this copies;
  // workers: threads for ranges above KMax (at least 1).
  RangeSieve(const SieveRun& run, const PrimeGenerator& table, int workers);
  ~RangeSieve();
  RangeSieve(const RangeSieve&) = delete;
  RangeSieve& operator=(const RangeSieve&) = delete;

  // Strikes every number of the generator's sequence in [lo, hi), and with
  // oneMore also the first one at or above hi (a run's last range, so the
  // depth reaches its end p). Numbers at or above 2^61 are never struck.
  // abandon is asked between chunks on the calling thread; when it answers
  // true the range is left part-struck.
  RangeOutcome Sieve(std::uint64_t lo, std::uint64_t hi, bool oneMore, const std::function<bool()>& abandon);

  // For a run that writes a factor file elsewhere: from prime p on (0: never)
  // every removal's hit is kept, each worker in a list of its own (no lock),
  // and the hits of the last range Sieve finished are appended to out by
  // TakeHits. With atomic clears exactly one worker keeps a removal.
  void KeepHitsFrom(std::uint64_t p) { keepFrom_ = p; }
  void TakeHits(std::vector<FactorHit>& out) const;

 private:
  struct Worker;
  RangeOutcome SieveGroups(std::uint64_t lo, std::uint64_t hi, bool oneMore, const std::function<bool()>& abandon);
  const SieveRun& run_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::int64_t> counterA_{0}, counterB_{0};
  std::atomic<bool> stale_{false};
  StrikeContext ctxA_, ctxB_, shape_;
  std::vector<std::uint64_t> table_;
  std::uint64_t keepFrom_ = 0;
};

}  // namespace parvex
