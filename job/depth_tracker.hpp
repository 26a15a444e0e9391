// The depth a checkpoint may record. Batches (and ranges) are numbered in
// generation order but struck in any order across the workers; the depth is
// the last prime of the longest prefix of sequence numbers that have all been
// struck, so every prime up to it has really been struck.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>

namespace parvex {

class DepthTracker {
 public:
  // depth: where the struck depth is published (the run's StruckP); it only
  // ever rises.
  explicit DepthTracker(std::atomic<std::uint64_t>& depth) : depth_(depth) {}
  // Batch seq, whose last prime is last (0 for an empty batch), is struck.
  void Struck(std::uint64_t seq, std::uint64_t last);
  // Batches struck out of order, waiting for an earlier one: while there is
  // one, the bitmaps hold strikes beyond the published depth.
  std::size_t Waiting() const { return pending_.size(); }
  // One past the highest sequence number struck: every batch below it must
  // be struck before the bitmaps match a depth again.
  std::uint64_t Limit() const { return pending_.empty() ? next_ : pending_.rbegin()->first + 1; }

 private:
  std::atomic<std::uint64_t>& depth_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::uint64_t> pending_;
};

// The checkpoint policy: one is due once the save interval has passed since
// the last save and the struck depth has passed the start depth (one taken at
// the start depth would only copy the input: for a new sieve the whole box).
inline bool CheckpointDue(std::int64_t now, std::int64_t lastSave, std::int64_t interval, std::uint64_t struck,
                          std::uint64_t startDepth) {
  return now - lastSave >= interval && struck > startDepth;
}

}  // namespace parvex
