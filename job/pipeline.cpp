// The multi-thread pipeline's coordinator: one prime generator thread, Threads
// residue workers with rings of eight slots, and one striker, coordinated
// through manual-reset go/done events. The coordinator alone moves the ring
// indices (F fill, K compute, S strike), takes the checkpoints, and drains
// everything on stop. Batches carry a sequence number: the depth a file
// records is the last prime of the longest prefix of batches that have all
// been struck (job/depth_tracker.hpp), and a checkpoint is written only when
// no batch beyond that prefix is struck, so every file holds exactly the
// survivors at its depth. Batches above KMax carry the hits of the hit kernel
// instead of residue tables (in fast array mode, above the lists' largest k,
// hits the worker strikes at once). Once the batches are all above that k
// the generator thread steps aside: the coordinator hands each worker a range of
// p (job/range_planner.hpp) that the worker sieves with a generator of its own
// and strikes itself (atomic clears; the coordinator only retires the range),
// so generating and striking spread over the cores and a batch costs one
// hand-off instead of three. Checkpoints then wait until no worker is
// striking. Memory per worker: 8 x 48,000 bytes of primes; residue tables
// (48,000 x Rows bytes each, for batches at or below KMax, or the lists'
// largest k) come from a pool of Threads + 2 (job/table_pool.hpp) that the slots
// share and give back once struck, plus a few while a checkpoint waits for a
// gap to close. The threads: job/pipeline_generator.cpp,
// job/residue_worker.cpp, job/pipeline_strikers.cpp.
#include <memory>
#include <new>
#include <vector>

#include "arith/prime_generator.hpp"
#include "arith/strike_kernels.hpp"
#include "arith/strike_rows.hpp"
#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/depth_tracker.hpp"
#include "job/factor_recorder.hpp"
#include "job/pipeline_coordinator.hpp"
#include "job/pipeline_slots.hpp"
#include "job/range_planner.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_steps.hpp"
#include "job/sieve_threads.hpp"
#include "job/survivor_estimate.hpp"
#include "job/table_pool.hpp"
#include "platform/event.hpp"
#include "platform/thread.hpp"
#include "store/candidate_file.hpp"
#include "store/fast_array_file.hpp"

namespace parvex {

namespace pipeline {

Coordinator::Coordinator(SieveRun& run)
    : run_(run),
      job_(Job()),
      T_(run.Threads),
      depth_(run.StruckP),
      tables_(static_cast<std::size_t>(run.BatchQwords) * run.Rows, static_cast<std::size_t>(run.Threads) + 2),
      planner_(run) {
  const int genIx = T_, strikeIx = T_ + 1;
  for (int i = 0; i < T_ + 2; ++i) {
    goEv_.push_back(std::make_unique<Event>());
    doneEv_.push_back(std::make_unique<Event>());
  }
  for (auto& e : doneEv_) doneTable_.push_back(e.get());

  for (int i = 0; i < T_; ++i) {
    auto w = std::make_unique<WorkerBlock>();
    w->index = i;
    for (auto& s : w->slots) s.primes.assign(static_cast<std::size_t>(run.BatchQwords), 0);
    w->go = goEv_[i].get();
    w->done = doneEv_[i].get();
    w->run = &run;
    w->stop = &workerStop_;
    workers_.push_back(std::move(w));
  }

  gen_.go = goEv_[genIx].get();
  gen_.done = doneEv_[genIx].get();
  gen_.run = &run;

  striker_.go = goEv_[strikeIx].get();
  striker_.done = doneEv_[strikeIx].get();
  striker_.run = &run;
  striker_.threads = T_;
  striker_.a = MakeStrikeContext(run, run.MultiMath ? form::Minus : run.FormMask, run.MinusRows, &job_.CandidatesLeft,
                                 &counterStale_);
  striker_.a.CountLater = CountRowStrikesLater(run, job_);
  striker_.b = MakeStrikeContext(run, form::Plus, run.PlusRows, &throwAway_, nullptr);
  for (auto& w : workers_) {
    w->bitmapA = &striker_.a;
    w->bitmapB = &striker_.b;
  }
}

int Coordinator::Run() {
  StartThreads();
  startDepth_ = run_.StruckP.load();
  Prime();
  while (run_.StopFlag->load() == 0 && gen_.stop.load() == 0 && !planner_.Ended()) {
    WaitForAny(doneTable_.data(), doneTable_.size(), -1);
    if (run_.StopFlag->load() != 0 || gen_.stop.load() != 0) break;
    CollectDone();
    // The generator may have stopped (end p) after the check above: hand it
    // nothing more; the shutdown takes over.
    if (gen_.stop.load() != 0) break;
    // Before the checkpoint's test: a hold whose last batch has just been
    // computed must see it struck, as no thread will wake the loop again.
    RetireSelfStruck();
    CheckpointOrHold();
    if (planner_.Active() && !planner_.Live() && Drained()) {
      RecountIfStale(striker_.a);
      // Every thread is idle here, and the workers meet the summaries only
      // after their next start.
      if (!run_.FastArray) {
        AttachLiveWords(striker_.a, liveA_);
        if (run_.MultiMath) AttachLiveWords(striker_.b, liveB_);
      }
      planner_.GoLive();
    }
    FeedWorkers();
    StartWorkers();
    ServeStriker();
  }
  // Shutdown: the generator (its last batch, e.g. the one that reached EndP,
  // is still computed and struck), the workers' filled slots, the workers,
  // the striker's computed slots, the striker.
  StopGenerator();
  DrainWorkers();
  StopWorkers();
  DrainStriker();
  StopStriker();
  // Every thread has stopped: a count the row strikes left stale is made
  // good for the output and the last lines.
  RecountIfStale(striker_.a);
  // The run has ended.
  run_.StopFlag->store(1);
  return 0;
}

void Coordinator::StartThreads() {
  GeneratorBlock* g = &gen_;
  gen_.thread.Create([g] { return PGenThrd(g); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
  gen_.thread.Resume();
  for (auto& w : workers_) {
    WorkerBlock* raw = w.get();
    w->thread.Create([raw] { return CalcThrd(raw); }, config::SieveThreadStack, THREAD_PRIORITY_LOWEST);
    w->thread.Resume();
  }
  StrikerBlock* sp = &striker_;
  if (run_.FastArray)
    striker_.thread.Create([sp] { return RstThrdArray(sp); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
  else if (run_.MultiMath)
    striker_.thread.Create([sp] { return RstThrdMM(sp); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
  else
    striker_.thread.Create([sp] { return RstThrd(sp); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
  striker_.thread.Resume();
}

// A batch that reaches the end p is computed and struck like the last batch
// of any run, so the output holds what its recorded depth says; it is dropped
// only when the end p does not lie beyond the start, where there is nothing
// to sieve.
void Coordinator::Prime() {
  for (int i = 0; i < T_ && !planner_.Active(); ++i) {
    StartGenerator(i);
    gen_.done->Wait(-1);
    gen_.done->Reset();
    if (gen_.stop.load() != 0) {
      if (gen_.delivered && run_.UseStartStop && run_.EndP > startDepth_) {
        GeneratorDelivered();
        TableReady(*workers_[i], true);
        StartWorker(*workers_[i]);
      } else if (gen_.delivered) {
        PostStatusText("The p stop value is too small.  No sieving will be done");
        --gen_.nextSeq;
      }
      gen_.idle = true;
      break;
    }
    GeneratorDelivered();
    if (!TableReady(*workers_[i], true)) break;  // out of memory: the run stops
    StartWorker(*workers_[i]);
  }
  gen_.idle = true;
}

void Coordinator::CollectDone() {
  if (!gen_.idle && gen_.done->IsSet()) {
    gen_.done->Reset();
    GeneratorDelivered();
  }
  for (auto& w : workers_)
    if (!w->idle && w->done->IsSet()) WorkerDone(*w);
  if (!striker_.idle && striker_.done->IsSet()) {
    striker_.done->Reset();
    StrikerDone();
  }
}

// A checkpoint records a depth only where the bitmaps hold exactly the
// strikes of the primes up to it: nothing is being struck (the striker idle,
// and the workers too where they strike themselves) and the struck batches
// form an unbroken prefix. Batches are struck out of order across the
// workers, so when one is due behind a gap the run holds: nothing new is
// generated or started, only the batches below the highest one struck are
// computed and struck, and the checkpoint follows once the gap has closed
// (a few batches' time).
void Coordinator::CheckpointOrHold() {
  hold_ = false;
  if (!CheckpointDue()) return;
  const bool quiet = striker_.idle && (!SelfStriking() || WorkersIdle());
  if (quiet && depth_.Waiting() == 0 && TryCheckpoint()) return;
  hold_ = true;
  holdLimit_ = depth_.Limit();
}

// Whether a slot may be computed or struck now: always, but while a
// checkpoint holds only below the highest batch struck.
bool Coordinator::MayRun(const Slot& s) const { return !hold_ || s.seq < holdLimit_; }

// Fast array batches and live ranges strike as their worker computes them.
bool Coordinator::SelfStriking() const { return run_.FastArray != 0 || planner_.Live(); }

// Live ranges for the workers, or the generator's next batch for the first
// worker whose ring has room; nothing while range mode waits for the last
// batches to be struck, nor while a checkpoint holds.
void Coordinator::FeedWorkers() {
  if (hold_) return;
  if (planner_.Live()) {
    AssignRanges();
    return;
  }
  if (planner_.Active() || !gen_.idle) return;
  for (int i = 0; i < T_; ++i) {
    WorkerBlock& w = *workers_[i];
    if (NextSlot(w.F) != w.S) {
      StartGenerator(i);
      break;
    }
  }
}

// While a checkpoint holds, the batches that close its gap take a table even
// beyond the pool's size: the pool's tables may all sit in batches struck only
// after the checkpoint.
void Coordinator::StartWorkers() {
  for (auto& w : workers_)
    if (w->idle && w->K != w->F && MayRun(w->slots[w->K]) && TableReady(*w, hold_)) StartWorker(*w);
}

// A computed range or fast array slot is struck already: retire it here
// instead of waking the striker for it.
void Coordinator::RetireSelfStruck() {
  for (auto& w : workers_)
    while (w->S != w->K && (w->slots[w->S].range || run_.FastArray)) {
      Slot& s = w->slots[w->S];
      depth_.Struck(s.seq, s.Last());
      tables_.Give(std::move(s.table));
      w->S = NextSlot(w->S);
    }
}

// The workers take turns with the striker; while a checkpoint holds, the
// earliest batch below the highest one struck goes first.
void Coordinator::ServeStriker() {
  if (!striker_.idle) return;
  if (hold_) {
    int best = -1;
    for (int i = 0; i < T_; ++i) {
      const WorkerBlock& w = *workers_[i];
      if (w.S != w.K && MayRun(w.slots[w.S]) &&
          (best < 0 || w.slots[w.S].seq < workers_[best]->slots[workers_[best]->S].seq))
        best = i;
    }
    if (best >= 0) StartStriker(*workers_[best], best);
    return;
  }
  for (int pass = 0; pass < T_; ++pass) {
    int i = (lastServed_ + 1 + pass) % T_;
    WorkerBlock& w = *workers_[i];
    if (w.S != w.K) {
      StartStriker(w, i);
      lastServed_ = i;
      break;
    }
  }
}

// A batch at or below KMax (every batch in fast array mode) needs a table
// before its worker starts; false when none is free yet.
bool Coordinator::TableReady(WorkerBlock& w, bool force) {
  Slot& s = w.slots[w.K];
  if (s.range || s.table || s.primes.empty() || BatchUsesHits(run_, s) || StrikerComputesResidues(run_)) return true;
  try {
    s.table = tables_.Take(force);
  } catch (const std::bad_alloc&) {
    SieveOutOfMemory(run_, "Sieve thread");
  }
  return static_cast<bool>(s.table);
}

void Coordinator::StartGenerator(int wi) {
  WorkerBlock& w = *workers_[wi];
  gen_.target = &w.slots[w.F];
  gen_.worker = wi;
  gen_.idle = false;
  gen_.go->Set();
}

void Coordinator::GeneratorDelivered() {
  if (gen_.delivered) {
    WorkerBlock& w = *workers_[gen_.worker];
    w.F = NextSlot(w.F);
    if (gen_.stop.load() == 0) EnterRangeMode(gen_.target->primes.back());
  }
  gen_.idle = true;
}

// Range mode: once a delivered batch ends above KMax every later batch goes
// through the hit kernel, and the workers sieve their own ranges from there.
// The ranges go live once every earlier batch is struck, so the workers'
// atomic clears never meet the striker's plain writes.
void Coordinator::EnterRangeMode(std::uint64_t last) {
  if (!planner_.Wants(last)) return;
  try {
    for (auto& w : workers_) {
      w->gen = std::make_unique<PrimeGenerator>();
      w->gen->CopyTableFrom(*run_.Generator);
    }
  } catch (const std::bad_alloc&) {
    SieveOutOfMemory(run_, "Sieve thread");
    return;
  }
  planner_.Begin(last);
}

// Fills the worker's next slot with the next range.
void Coordinator::AssignRange(WorkerBlock& w) {
  PlannedRange r;
  if (!planner_.Next(r)) return;
  Slot& s = w.slots[w.F];
  s.range = true;
  s.lo = r.lo;
  s.hi = r.hi;
  s.oneMore = r.oneMore;
  s.seq = gen_.nextSeq++;
  w.F = NextSlot(w.F);
}

// Ranges round the workers, up to RangesQueued waiting per worker.
void Coordinator::AssignRanges() {
  for (int queued = 0; queued <= config::RangesQueued && !planner_.Ended(); ++queued)
    for (int i = 0; i < T_ && !planner_.Ended(); ++i) {
      WorkerBlock& w = *workers_[i];
      if ((w.F - w.K + kSlots) % kSlots <= queued && NextSlot(w.F) != w.S) AssignRange(w);
    }
}

void Coordinator::StartWorker(WorkerBlock& w) {
  w.computeSlot = w.K;
  w.idle = false;
  w.go->Set();
}

void Coordinator::WorkerDone(WorkerBlock& w) {
  w.done->Reset();
  w.idle = true;
  const Slot& s = w.slots[w.K];
  if (s.range && s.Last() != 0) {
    const std::uint64_t last = s.Last();
    RaiseCurrentP(job_.CurrentP, last);
    if (last > job_.GeneratorP.load()) job_.GeneratorP.store(last);
  }
  w.K = NextSlot(w.K);
}

void Coordinator::StartStriker(WorkerBlock& w, int wi) {
  striker_.slot = &w.slots[w.S];
  striker_.worker = wi;
  striker_.idle = false;
  striker_.go->Set();
}

void Coordinator::StrikerDone() {
  WorkerBlock& w = *workers_[striker_.worker];
  depth_.Struck(w.slots[w.S].seq, w.slots[w.S].Last());
  tables_.Give(std::move(w.slots[w.S].table));
  w.S = NextSlot(w.S);
  striker_.idle = true;
}

bool Coordinator::WorkersIdle() const {
  for (auto& w : workers_)
    if (!w->idle) return false;
  return true;
}

bool Coordinator::Drained() const {
  for (auto& w : workers_)
    if (w->S != w->F) return false;
  return striker_.idle && WorkersIdle();
}

bool Coordinator::CheckpointDue() const {
  return parvex::CheckpointDue(NowSeconds(), job_.LastSaveTime.load(), job_.SaveIntervalSec, run_.StruckP.load(),
                               startDepth_);
}

// True when a checkpoint was taken (whether or not it could be saved).
bool Coordinator::Checkpoint() {
  std::int64_t now = NowSeconds();
  if (!CheckpointDue()) return false;
  std::uint64_t depth = run_.StruckP.load();
  // The factor file must cover the depth first; when it cannot, the run has
  // been stopped and the last checkpoint stays.
  if (run_.Factors != nullptr && !run_.Factors->CoverDepth(depth)) {
    job_.LastSaveTime.store(now);
    return true;
  }
  if (run_.FastArray) {
    reports_.Run([&] { return WriteFastArray(run_, depth); });
  } else {
    RecountIfStale(striker_.a);
    reports_.Run([&] { return SaveCheckpoint(run_, depth); });
  }
  PostSurvivorEstimate(run_, job_.CandidatesLeft.load(), depth);
  job_.LastSaveTime.store(now);
  return true;
}

// A checkpoint's buffers may not be had: the run then stops here, as an
// exception leaving this thread would strand the waiting workers.
bool Coordinator::TryCheckpoint() {
  try {
    return Checkpoint();
  } catch (const std::bad_alloc&) {
    SieveOutOfMemory(run_, "Sieve thread");
    return false;
  }
}

}  // namespace pipeline

int PipelineCoordinator(SieveRun* run) {
  pipeline::Coordinator c(*run);
  return c.Run();
}

}  // namespace parvex
