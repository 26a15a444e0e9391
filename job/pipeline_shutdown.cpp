// The pipeline coordinator's shutdown: the generator's last batch, the
// workers' filled slots and the striker's computed slots all finish before
// each thread is stopped, so the run ends with every batch it started struck.
#include <vector>

#include "job/pipeline_coordinator.hpp"
#include "platform/thread.hpp"

namespace parvex::pipeline {

void Coordinator::StopGenerator() {
  if (!gen_.idle) {
    gen_.done->Wait(-1);
    GeneratorDelivered();
  }
  gen_.done->Reset();
  gen_.stop.store(1);
  gen_.go->Set();
  gen_.thread.Join(-1);
}

// Workers drain every filled slot (after a failed allocation the run writes
// nothing, and the batches not yet computed are dropped).
void Coordinator::DrainWorkers() {
  for (;;) {
    if (run_.OutOfMemory.load() != 0)
      for (auto& w : workers_)
        if (w->idle) w->F = w->K;
    bool anyBusy = false, anyWork = false;
    for (auto& w : workers_) {
      if (!w->idle)
        anyBusy = true;
      else if (w->K != w->F)
        anyWork = true;
    }
    if (!anyBusy && !anyWork) break;
    if (anyBusy) {
      std::vector<Event*> wd;
      for (auto& w : workers_) wd.push_back(w->done);
      WaitForAny(wd.data(), wd.size(), -1);
    }
    for (auto& w : workers_)
      if (!w->idle && w->done->IsSet()) WorkerDone(*w);
    for (auto& w : workers_)
      if (w->idle && w->K != w->F && TableReady(*w, true)) StartWorker(*w);
  }
}

void Coordinator::StopWorkers() {
  workerStop_.store(1);
  for (auto& w : workers_) w->go->Set();
  for (auto& w : workers_) w->thread.Join(-1);
}

// The striker drains every computed slot.
void Coordinator::DrainStriker() {
  for (;;) {
    if (!striker_.idle) {
      striker_.done->Wait(-1);
      striker_.done->Reset();
      StrikerDone();
    }
    int next = -1;
    for (int i = 0; i < T_; ++i)
      if (workers_[i]->S != workers_[i]->K) {
        next = i;
        break;
      }
    if (next < 0) break;
    StartStriker(*workers_[next], next);
  }
}

void Coordinator::StopStriker() {
  striker_.stop.store(1);
  striker_.go->Set();
  striker_.thread.Join(-1);
}

}  // namespace parvex::pipeline
