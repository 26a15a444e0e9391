// The ranges of p the pipeline hands its workers once the batches are above
// KMax. From there every batch goes through the hit kernel, so instead of the
// one generator thread feeding every worker, each worker sieves a range of p
// with a generator of its own and strikes its hits itself. The planner only
// decides the ranges: where range mode begins, how wide each range is, and
// where the last one ends (the first prime at or above the end p, never at or
// beyond 2^61). Which worker gets a range is the coordinator's choice.
#pragma once
#include <cstdint>

#include "ground/run.hpp"

namespace parvex {

// Numbers per range starting at lo: at least BatchQwords primes, more while
// the expected hits (about Rows x KMax / p per number of the form and sign)
// stay within the budget; whole segments once a range reaches one.
std::uint64_t RangeWidth(const SieveRun& run, std::uint64_t lo);

struct PlannedRange {
  std::uint64_t lo = 0, hi = 0;
  // The run's last range: the worker also sieves the first number at or
  // above hi, so the end depth lies at or beyond the end p.
  bool oneMore = false;
};

class RangePlanner {
 public:
  explicit RangePlanner(const SieveRun& run) : run_(run) {}

  // Whether a delivered batch ending at last takes the run into range mode:
  // once the batch lies above KMax (in fast array mode above the lists'
  // largest k).
  bool Wants(std::uint64_t last) const;
  // Range mode from here: the first range starts just after last.
  void Begin(std::uint64_t last);
  bool Active() const { return active_; }
  // The ranges go live once every batch before them has been struck.
  void GoLive() { live_ = true; }
  bool Live() const { return live_; }
  // No range follows: the last one was planned, or p reached 2^61.
  bool Ended() const { return ended_; }

  // The next range; false (and Ended) when p has reached 2^61 and none is
  // left. The range that reaches the end p is the last (posts "PGenThrd:
  // Terminal P value reached.").
  bool Next(PlannedRange& r);

 private:
  const SieveRun& run_;
  bool active_ = false, live_ = false, ended_ = false;
  std::uint64_t nextLo_ = 0;
};

}  // namespace parvex
