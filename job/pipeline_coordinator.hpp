// The pipeline's coordinator (job/pipeline.cpp): the one thread that moves
// the ring indices, hands out batches, ranges and tables, retires struck
// slots, takes the checkpoints and drains the threads on stop. Internal to
// job/pipeline*.cpp.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ground/run.hpp"
#include "ground/status.hpp"
#include "job/depth_tracker.hpp"
#include "job/pipeline_slots.hpp"
#include "job/range_planner.hpp"
#include "job/table_pool.hpp"
#include "platform/event.hpp"

namespace parvex::pipeline {

class Coordinator {
 public:
  explicit Coordinator(SieveRun& run);
  int Run();

 private:
  // Set-up and the three kinds of thread.
  void StartThreads();
  // One batch for each worker in turn, from the generator thread.
  void Prime();
  // The steps of the main loop.
  void CollectDone();
  void CheckpointOrHold();
  bool MayRun(const Slot& s) const;
  bool SelfStriking() const;
  void FeedWorkers();
  void StartWorkers();
  void RetireSelfStruck();
  void ServeStriker();
  // The shutdown's steps, in order (job/pipeline_shutdown.cpp).
  void StopGenerator();
  void DrainWorkers();
  void StopWorkers();
  void DrainStriker();
  void StopStriker();

  // Hand-overs and their completions.
  bool TableReady(WorkerBlock& w, bool force);
  void StartGenerator(int wi);
  void GeneratorDelivered();
  void EnterRangeMode(std::uint64_t last);
  void AssignRange(WorkerBlock& w);
  void AssignRanges();
  void StartWorker(WorkerBlock& w);
  void WorkerDone(WorkerBlock& w);
  void StartStriker(WorkerBlock& w, int wi);
  void StrikerDone();
  bool WorkersIdle() const;
  bool Drained() const;
  bool CheckpointDue() const;
  bool Checkpoint();
  bool TryCheckpoint();

  SieveRun& run_;
  SieveJob& job_;
  const int T_;
  std::vector<std::unique_ptr<Event>> goEv_, doneEv_;
  std::vector<Event*> doneTable_;
  std::vector<std::unique_ptr<WorkerBlock>> workers_;
  std::atomic<std::int32_t> workerStop_{0};
  GeneratorBlock gen_;
  std::atomic<std::int64_t> throwAway_{0};
  std::atomic<bool> counterStale_{false};  // CandidatesLeft after tiny patterns
  // The live-word summaries of the bitmaps once the ranges go live.
  std::vector<std::uint64_t> liveA_, liveB_;
  StrikerBlock striker_;
  DepthTracker depth_;
  std::uint64_t startDepth_ = 0;
  CheckpointReports reports_;
  TablePool tables_;
  RangePlanner planner_;
  int lastServed_ = -1;
  // A checkpoint is due and waits for the batches below holdLimit_.
  bool hold_ = false;
  std::uint64_t holdLimit_ = 0;
};

}  // namespace parvex::pipeline
