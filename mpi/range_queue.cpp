// Range widths for the ranks.
#include "mpi/range_queue.hpp"

#include <algorithm>

#include "arith/strike_hits.hpp"
#include "ground/config.hpp"
#include "job/range_planner.hpp"

namespace parvex::mpi {

bool RangeQueue::Next(RangeTask& t) {
  if (!again_.empty()) {
    t = again_.front();
    again_.pop_front();
    return true;
  }
  if (ended_) return false;
  const std::uint64_t lo = next_;
  if (lo >= config::PrimeLimit) {
    ended_ = true;
    return false;
  }
  // Dense ranges end at the latest just above KMax (or 127: a range that
  // holds tiny primes then also holds larger ones, see job/range_sieve.cpp).
  const std::uint64_t denseEnd = std::max<std::uint64_t>(run_.KMax, 127) + 1;
  std::uint64_t hi;
  if (lo < denseEnd && !UsesStrikeHits(run_.KMax, lo))
    hi = std::min(std::max<std::uint64_t>(2 * lo, 256), std::max(denseEnd, lo + 1));
  else
    hi = lo + RangeWidth(run_, lo) * config::RankRangeScale;
  hi = std::min(hi, config::PrimeLimit);
  t = RangeTask{seq_++, lo, hi, false};
  if (run_.UseStartStop && hi > run_.EndP) {
    t.Hi = std::max(run_.EndP, lo);
    t.OneMore = true;
    ended_ = true;
  }
  if (t.Hi == config::PrimeLimit) ended_ = true;
  next_ = t.Hi;
  return true;
}

}  // namespace parvex::mpi
