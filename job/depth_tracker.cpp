// Retires struck batches in generation order and publishes the depth.
#include "job/depth_tracker.hpp"

#include <algorithm>

namespace parvex {

void DepthTracker::Struck(std::uint64_t seq, std::uint64_t last) {
  pending_[seq] = last;
  while (!pending_.empty() && pending_.begin()->first == next_) {
    depth_.store(std::max(depth_.load(), pending_.begin()->second));
    pending_.erase(pending_.begin());
    ++next_;
  }
}

}  // namespace parvex
