// The range policy of the pipeline's range mode.
#include "job/range_planner.hpp"

#include <algorithm>
#include <cmath>

#include "arith/segment_sieve.hpp"
#include "arith/strike_hits.hpp"
#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/sieve_steps.hpp"
#include "job/sieve_threads.hpp"

namespace parvex {

std::uint64_t RangeWidth(const SieveRun& run, std::uint64_t lo) {
  const double p = static_cast<double>(std::max<std::uint64_t>(lo, 1000));
  // Only a hit from the bitmap's KBase on is kept: the k width counts, not KMax.
  const double kWidth =
      std::max(1.0, static_cast<double>(HitKMax(run)) - static_cast<double>(std::max<std::uint64_t>(run.KBase, 3)) + 3);
  const double hitsPerPrime = 2.0 * static_cast<double>(run.Rows) * kWidth * (run.MultiMath ? 2 : 1) / p;
  const double span = static_cast<double>(segment_sieve::Span);
  double width = std::max(static_cast<double>(run.BatchQwords), config::RangeHitBudget / hitsPerPrime) * std::log(p);
  if (width >= span) width = std::min(std::ceil(width / span), double(config::RangeMaxSegments)) * span;
  return static_cast<std::uint64_t>(width);
}

bool RangePlanner::Wants(std::uint64_t last) const { return UsesStrikeHits(HitKMax(run_), last); }

void RangePlanner::Begin(std::uint64_t last) {
  active_ = true;
  nextLo_ = last + 1;
}

bool RangePlanner::Next(PlannedRange& r) {
  if (PastPrimeLimit(nextLo_, "PGenThrd")) {
    ended_ = true;
    return false;
  }
  r.lo = nextLo_;
  r.hi = std::min(nextLo_ + RangeWidth(run_, nextLo_), config::PrimeLimit);
  r.oneMore = false;
  if (run_.UseStartStop && r.hi > run_.EndP) {
    r.hi = std::max(run_.EndP, r.lo);
    r.oneMore = true;
    ended_ = true;
    PostStatusText("PGenThrd: Terminal P value reached.");
  }
  nextLo_ = r.hi;
  return true;
}

}  // namespace parvex
