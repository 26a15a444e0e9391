// The ranges of p rank 0 hands out, in ascending order and on demand, so a
// faster rank simply takes more of them. Below KMax a range doubles its start
// (about equal work each: a prime's strikes fall as 1/p), above it the
// pipeline's range width times RankRangeScale (longer, since each range
// costs a diff of the bitmaps and a message). A range taken back from a rank
// that left is handed out again before any new one.
#pragma once
#include <cstdint>
#include <deque>

#include "ground/run.hpp"

namespace parvex::mpi {

struct RangeTask {
  std::uint64_t Seq = 0, Lo = 0, Hi = 0;
  bool OneMore = false;  // the run's last range: also the first number at or above Hi
};

class RangeQueue {
 public:
  // The first range starts at start; with run.UseStartStop the last one
  // reaches the first prime at or above run.EndP.
  RangeQueue(const SieveRun& run, std::uint64_t start) : run_(run), next_(start) {}
  bool Next(RangeTask& t);
  void Requeue(const RangeTask& t) { again_.push_back(t); }
  // Nothing left to hand out.
  bool Ended() const { return ended_ && again_.empty(); }
  std::uint64_t Issued() const { return seq_; }

 private:
  const SieveRun& run_;
  std::uint64_t next_;
  std::uint64_t seq_ = 0;
  bool ended_ = false;
  std::deque<RangeTask> again_;
};

}  // namespace parvex::mpi
