// The residue table pool: reuse first, then a new table while under the cap.
#include "job/table_pool.hpp"

#include <cstdint>
#include <utility>

namespace parvex {

LargeBuffer TablePool::Take(bool force) {
  if (!free_.empty()) {
    LargeBuffer t = std::move(free_.back());
    free_.pop_back();
    return t;
  }
  if (made_ >= cap_ && !force) return LargeBuffer();
  ++made_;  // counted even when the allocation throws: the run then stops
  return LargeBuffer(words_ * sizeof(std::uint64_t));
}

void TablePool::Give(LargeBuffer t) {
  if (t) free_.push_back(std::move(t));
}

}  // namespace parvex
