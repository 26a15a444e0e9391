// Rank 0's driver: ranges out, removals in, applied in order of p, checkpoints
// and the combined progress once a second. The local ranges run on one thread
// (with its own workers) that hands each result over through two events.
#include "mpi/root_driver.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/depth_tracker.hpp"
#include "job/factor_recorder.hpp"
#include "job/progress_text.hpp"
#include "job/range_removals.hpp"
#include "job/range_sieve.hpp"
#include "job/removal_rate.hpp"
#include "job/sieve_job.hpp"
#include "job/survivor_estimate.hpp"
#include "mpi/range_queue.hpp"
#include "mpi/rank_link.hpp"
#include "mpi/run_shape.hpp"
#include "platform/event.hpp"
#include "platform/thread.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_file.hpp"
#include "store/fast_array_file.hpp"

namespace parvex::mpi {

namespace {

int gSize = 1;
std::int32_t gThreads = 1;
bool gRan = false;

std::string ReceiveHello(int& source) {
  const auto st = WaitMessage(MPI_ANY_SOURCE, nullptr);
  int count = 0;
  MPI_Get_count(&*st, MPI_CHAR, &count);
  std::string host(static_cast<std::size_t>(std::max(count, 0)), '\0');
  MPI_Recv(host.data(), count, MPI_CHAR, st->MPI_SOURCE, TagHello, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  source = st->MPI_SOURCE;
  return host;
}

// Rank 0's own ranges: sieved on a thread of their own into a copy of the
// bitmaps, their removals diffed against a snapshot.
class LocalRanks {
 public:
  LocalRanks(const SieveRun& master, const RunShape& shape, std::int32_t threads) {
    if (!copy_.Create(shape, threads)) throw std::bad_alloc();
    const BitmapRows from = RowsOfRun(master);
    rows_ = RowsOfRun(copy_.Run());
    for (std::size_t i = 0; i < rows_.Rows.size(); ++i)
      std::copy(from.Rows[i], from.Rows[i] + from.Words, rows_.Rows[i]);
    snapshot_.Take(rows_);
    sieve_ = std::make_unique<RangeSieve>(copy_.Run(), *master.Generator, threads);
    sieve_->KeepHitsFrom(shape.FactorsFrom);
    thread_.Create([this] { return Body(); }, config::SieveThreadStack, THREAD_PRIORITY_NORMAL);
    thread_.Resume();
  }
  ~LocalRanks() {
    quit_.store(true);
    abandon_.store(true);
    go_.Set();
    thread_.Join(-1);
  }
  bool Busy() const { return busy_; }
  // Rank 0's finished prefix, learnt between ranges.
  void Learn(const std::vector<std::uint64_t>& message) { snapshot_.Learn(rows_, message.data(), message.size()); }
  void Start(const RangeTask& t) {
    task_ = t;
    busy_ = true;
    done_.Reset();
    go_.Set();
  }
  void Abandon() { abandon_.store(true); }
  // Waits up to ms for the range to end; its result, once it has.
  bool Wait(int ms) { return busy_ && done_.Wait(ms); }
  const RangeTask& Task() const { return task_; }
  RangeOutcome Outcome() const { return outcome_; }
  // The range's removals, then its factor hits from RemovalWords() on.
  std::vector<std::uint64_t>& Message() { return message_; }
  std::uint64_t RemovalWords() const { return removalWords_; }
  void Retire() { busy_ = false; }
  std::uint64_t Ranges() const { return ranges_; }
  double BusySeconds() const { return static_cast<double>(busyUs_) / 1e6; }

 private:
  int Body() {
    for (;;) {
      go_.Wait(-1);
      go_.Reset();
      if (quit_.load()) return 0;
      const std::uint64_t t0 = Micros();
      outcome_ = sieve_->Sieve(task_.Lo, task_.Hi, task_.OneMore, [this] { return abandon_.load(); });
      if (outcome_.Done) {
        snapshot_.Diff(rows_, message_);
        removalWords_ = message_.size();
        hits_.clear();
        sieve_->TakeHits(hits_);
        AppendFactorHits(hits_, message_);
        ++ranges_;
      }
      busyUs_ += Micros() - t0;
      done_.Set();
    }
  }
  RankBitmaps copy_;
  BitmapRows rows_;
  RemovalSnapshot snapshot_;
  std::unique_ptr<RangeSieve> sieve_;
  Thread thread_;
  Event go_, done_;
  std::atomic<bool> quit_{false}, abandon_{false};
  bool busy_ = false;
  // Handed over through go_ and done_.
  RangeTask task_;
  RangeOutcome outcome_;
  std::vector<std::uint64_t> message_;
  std::uint64_t removalWords_ = 0;
  std::vector<FactorHit> hits_;
  std::uint64_t ranges_ = 0, busyUs_ = 0;
};

struct RemoteRank {
  std::string host;
  std::size_t syncsSent = 0;
  std::deque<RangeTask> tasks;  // handed out, no result yet
  bool stopSent = false, finished = false;
  std::uint64_t ranges = 0, busyMicros = 0;
};

// A range's result: its removals (the first removalWords words of message),
// then its factor hits.
struct Finished {
  std::uint64_t last = 0;
  std::vector<std::uint64_t> message;
  std::uint64_t removalWords = 0;
};

class Root {
 public:
  // save: writes a checkpoint at a depth (the run's own files, or a fast
  // array's lists).
  Root(SieveRun& run, const std::atomic<std::int32_t>& stop, std::function<bool(std::uint64_t)> save)
      : save_(std::move(save)),
        run_(run),
        job_(Job()),
        stop_(stop),
        start_(job_.GeneratorP.load()),
        queue_(run, start_),
        rows_(RowsOfRun(run)),
        ranks_(static_cast<std::size_t>(gSize)) {}

  void Run();

 private:
  void SendJob();
  void Give(int r);
  void GiveLocal();
  void TakeLocal();
  void TakeMessage(const MPI_Status& st);
  void ApplyPrefix();
  void BeginStop();
  bool AllDone() const;
  void Tick(RemovalRate& removals, std::uint64_t endP);
  void Checkpoint();

  std::function<bool(std::uint64_t)> save_;
  SieveRun& run_;
  SieveJob& job_;
  const std::atomic<std::int32_t>& stop_;
  const std::uint64_t start_;
  RangeQueue queue_;
  BitmapRows rows_;
  std::vector<RemoteRank> ranks_;
  std::unique_ptr<LocalRanks> local_;
  std::map<std::uint64_t, Finished> finished_;
  std::uint64_t nextApply_ = 0;
  Outbox outbox_;
  // The ranks learn the finished prefix each time its depth has doubled
  // (from the end of the dense start on): each message holds the removals
  // since the one before, so a rank's copy never lags far behind, and its
  // strikes and messages stay those of live candidates.
  void Sync();
  RemovalSnapshot syncSnapshot_;
  std::vector<std::vector<std::uint64_t>> syncs_;
  std::uint64_t syncDepth_ = 0;
  std::size_t localSyncs_ = 0;
  bool stopping_ = false, economic_ = false, failed_ = false;
  CheckpointReports reports_;
  // Gathering: bytes of removals received and the time spent receiving and
  // applying them, in all and since the last checkpoint.
  std::uint64_t bytes_ = 0, bytesSince_ = 0, gatherUs_ = 0, gatherUsSince_ = 0, bytesSync_ = 0;
};

void Root::SendJob() {
  for (int i = 1; i < gSize; ++i) {
    int r = 0;
    std::string host = ReceiveHello(r);
    ranks_[static_cast<std::size_t>(r)].host = host;
  }
  const RunShape shape = ShapeOfRun(run_, start_);
  std::vector<std::uint64_t> payload;
  if (gSize > 1) {
    payload.reserve(shape.PayloadWords);
    for (std::uint64_t* row : rows_.Rows) payload.insert(payload.end(), row, row + rows_.Words);
  }
  for (int r = 1; r < gSize; ++r) SendWords(r, TagJob, shape.Words(), &payload);
  ranks_[0].host = HostName();
  PostStatusF("Rank 0 on %s: started, %d worker%s, sending the job to %d other rank%s (%.2f MB each).",
              ranks_[0].host.c_str(), gThreads, gThreads == 1 ? "" : "s", gSize - 1, gSize == 2 ? "" : "s",
              static_cast<double>(payload.size()) * 8 / 1048576.0);
  for (int r = 1; r < gSize; ++r)
    PostStatusF("Rank %d on %s: started.", r, ranks_[static_cast<std::size_t>(r)].host.c_str());
  local_ = std::make_unique<LocalRanks>(run_, shape, gThreads);
  syncSnapshot_.Take(rows_);
}

void Root::Give(int r) {
  RemoteRank& rank = ranks_[static_cast<std::size_t>(r)];
  // One range beyond the one it sieves waits in the rank's queue, so it
  // never waits for rank 0 between ranges.
  RangeTask t;
  while (!stopping_ && rank.tasks.size() <= static_cast<std::size_t>(config::RankRangesQueued) && queue_.Next(t)) {
    for (; rank.syncsSent < syncs_.size(); ++rank.syncsSent) {
      const std::vector<std::uint64_t>& m = syncs_[rank.syncsSent];
      outbox_.Send(r, TagSync, {m.size()}, &m);
      bytesSync_ += m.size() * 8;
    }
    outbox_.Send(r, TagRange, {t.Seq, t.Lo, t.Hi, t.OneMore ? 1u : 0u}, nullptr);
    rank.tasks.push_back(t);
  }
  if (rank.tasks.empty() && !rank.stopSent) {
    outbox_.Send(r, TagStop, {0}, nullptr);
    rank.stopSent = true;
  }
}

void Root::GiveLocal() {
  RangeTask t;
  if (stopping_ || local_->Busy() || !queue_.Next(t)) return;
  for (; localSyncs_ < syncs_.size(); ++localSyncs_) local_->Learn(syncs_[localSyncs_]);
  local_->Start(t);
}

void Root::TakeLocal() {
  const RangeTask& t = local_->Task();
  if (local_->Outcome().Done) {
    Finished& f = finished_[t.Seq];
    f.last = local_->Outcome().Last;
    f.message.swap(local_->Message());
    f.removalWords = local_->RemovalWords();
  } else {
    queue_.Requeue(t);
  }
  local_->Retire();
}

void Root::TakeMessage(const MPI_Status& st) {
  const int r = st.MPI_SOURCE;
  RemoteRank& rank = ranks_[static_cast<std::size_t>(r)];
  std::vector<std::uint64_t> h = RecvHeader(st);
  if (st.MPI_TAG == TagResult && h.size() == 6) {
    // seq, last number struck, microseconds sieving, removals, the words of
    // the removals and of the factor hits behind them
    const std::uint64_t t0 = Micros();
    Finished& f = finished_[h[0]];
    f.last = h[1];
    f.removalWords = h[4];
    RecvPayload(r, h[4] + h[5], f.message);
    const std::uint64_t us = Micros() - t0;
    gatherUs_ += us, gatherUsSince_ += us;
    bytes_ += (h[4] + h[5]) * 8, bytesSince_ += (h[4] + h[5]) * 8;
    rank.ranges += 1;
    rank.busyMicros += h[2];
    std::erase_if(rank.tasks, [&](const RangeTask& t) { return t.Seq == h[0]; });
    Give(r);
  } else if (st.MPI_TAG == TagBye) {
    // A rank that leaves with a range unfinished (its own signal) leaves it
    // to the others.
    for (const RangeTask& t : rank.tasks) queue_.Requeue(t);
    rank.tasks.clear();
    rank.finished = true;
    if (!rank.stopSent) {
      outbox_.Send(r, TagStop, {0}, nullptr);
      rank.stopSent = true;
    }
    PostStatusF("Rank %d on %s: stopped after %" PRIu64 " ranges, %.1f s sieving.", r, rank.host.c_str(), rank.ranges,
                static_cast<double>(rank.busyMicros) / 1e6);
  }
}

// The finished ranges that continue the prefix, applied in order of p. A
// range's factor hits are recorded first, against the candidates the prefix
// still holds: one line per removal, as in a run on one machine.
void Root::ApplyPrefix() {
  for (auto it = finished_.find(nextApply_); it != finished_.end(); it = finished_.find(nextApply_)) {
    const std::uint64_t t0 = Micros();
    const Finished& f = it->second;
    const std::size_t removalWords = std::min<std::size_t>(f.removalWords, f.message.size());
    const std::uint64_t* hits = f.message.data() + removalWords;
    const std::size_t hitWords = f.message.size() - removalWords;
    if (removalWords != f.removalWords ||
        (run_.Factors != nullptr && !RecordFactorHits(rows_, run_.MultiMath != 0, hits, hitWords, *run_.Factors)) ||
        !ApplyRemovals(rows_, f.message.data(), removalWords)) {
      PostFailureF("Rank message for range %" PRIu64 " does not fit the bitmaps; the job stops.", nextApply_);
      failed_ = true;
      BeginStop();
      return;
    }
    const std::uint64_t us = Micros() - t0;
    gatherUs_ += us, gatherUsSince_ += us;
    // A factor that failed its check: the run stops, and no depth that
    // holds the removal is recorded (the recorder refuses to cover one).
    if (run_.Factors != nullptr && run_.Factors->Faulted()) BeginStop();
    if (it->second.last > run_.StruckP.load()) {
      run_.StruckP.store(it->second.last);
      if (it->second.last > job_.CurrentP.load()) job_.CurrentP.store(it->second.last);
      if (it->second.last > job_.GeneratorP.load()) job_.GeneratorP.store(it->second.last);
    }
    finished_.erase(it);
    ++nextApply_;
  }
}

void Root::Sync() {
  const std::uint64_t depth = run_.StruckP.load();
  if (depth <= std::max<std::uint64_t>(run_.KMax, 2 * syncDepth_)) return;
  syncs_.emplace_back();
  syncSnapshot_.Diff(rows_, syncs_.back());
  syncDepth_ = depth;
}

void Root::BeginStop() {
  if (stopping_) return;
  stopping_ = true;
  local_->Abandon();
  for (int r = 1; r < gSize; ++r) {
    RemoteRank& rank = ranks_[static_cast<std::size_t>(r)];
    if (!rank.stopSent) {
      outbox_.Send(r, TagStop, {0}, nullptr);
      rank.stopSent = true;
    }
  }
}

bool Root::AllDone() const {
  if (local_->Busy()) return false;
  for (int r = 1; r < gSize; ++r)
    if (!ranks_[static_cast<std::size_t>(r)].finished) return false;
  return true;
}

void Root::Checkpoint() {
  const std::int64_t now = NowSeconds();
  const std::uint64_t depth = run_.StruckP.load();
  if (!CheckpointDue(now, job_.LastSaveTime.load(), job_.SaveIntervalSec, depth, start_)) return;
  // The factor file must cover the depth first; when it cannot, the run
  // stops and the last checkpoint stays.
  if (run_.Factors != nullptr && !run_.Factors->CoverDepth(depth)) {
    job_.LastSaveTime.store(now);
    BeginStop();
    return;
  }
  PostStatusF("Checkpoint at p=%" PRIu64
              ": %.1f KB of removals gathered since the last, %.3f s receiving and applying.",
              depth, static_cast<double>(bytesSince_) / 1024.0, static_cast<double>(gatherUsSince_) / 1e6);
  bytesSince_ = 0, gatherUsSince_ = 0;
  reports_.Run([&] { return save_(depth); });
  PostSurvivorEstimate(run_, job_.CandidatesLeft.load(), depth);
  job_.LastSaveTime.store(now);
}

void Root::Tick(RemovalRate& removals, std::uint64_t endP) {
  const std::uint64_t first = run_.MultiMath ? 1 : 0;
  const std::int64_t left = CountCandidates(run_.MinusRows + first, run_.NCount, BitsFor(run_.KMax));
  job_.CandidatesLeft.store(left);
  const std::uint64_t p = run_.StruckP.load();
  PostProgressRecord(left, p);
  removals.Add(static_cast<double>(MonotonicMs()) / 1000.0, left, p);
  PostRateRecord(removals.Removals(), removals.Span(), removals.WindowSeconds(),
                 endP != 0 ? removals.EtaSeconds(endP).value_or(-1) : -1);
  if (!stopping_ && removals.Exceeds(job_.StopRate)) {
    economic_ = true;
    BeginStop();
  }
  if (!stopping_) Checkpoint();
}

void Root::Run() {
  const std::uint64_t began = Micros();
  SendJob();
  PostStartupRecord();
  PostStatusF("  kMin=%" PRId64 ", kMax=%" PRId64 ", nMin=%" PRId64 ", nMax=%" PRId64 ", p=%" PRId64,
              static_cast<std::int64_t>(job_.KMin), static_cast<std::int64_t>(job_.KMax),
              static_cast<std::int64_t>(job_.NMin), static_cast<std::int64_t>(job_.NMax),
              static_cast<std::int64_t>(start_));
  PostStatusF("  Save Chkonly=%d, SaveMins=%" PRId64, job_.CheckpointOnly.load(), job_.SaveIntervalSec / 60);
  PostSurvivorEstimate(run_, job_.CandidatesLeft.load(), run_.StruckP.load());
  if (job_.StopRate > 0)
    PostStatusF("Economic stop when a removal takes more than %g s, measured over the last %" PRId64 " s.",
                job_.StopRate, job_.StopWindowSec);
  const std::uint64_t endP = JobEndP(job_.UseStartStop, job_.EndP);
  RemovalRate removals(static_cast<double>(job_.StopWindowSec));
  removals.Add(static_cast<double>(MonotonicMs()) / 1000.0, job_.CandidatesLeft.load(), run_.StruckP.load());
  if (run_.UseStartStop && run_.EndP <= start_) {
    PostStatusText("The p stop value is too small.  No sieving will be done");
    BeginStop();
  }
  GiveLocal();
  for (int r = 1; r < gSize; ++r) Give(r);
  std::uint64_t lastTick = MonotonicMs();
  bool reported = false;
  while (!AllDone() || (!stopping_ && !queue_.Ended())) {
    // Waits on rank 0's own range for one poll interval, or naps that long.
    if (local_->Busy()) {
      if (local_->Wait(config::RootPollMs)) TakeLocal();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(config::RootPollMs));
    }
    GiveLocal();
    while (auto st = PeekMessage(MPI_ANY_SOURCE, MPI_ANY_TAG)) {
      if (st->MPI_TAG == TagData) break;  // a payload is read with its header
      TakeMessage(*st);
    }
    outbox_.Progress();
    ApplyPrefix();
    Sync();
    // The user's stop, or the run's own (a factor file that failed).
    if (!stopping_ && (stop_.load() != 0 || (run_.StopFlag != nullptr && run_.StopFlag->load() != 0))) BeginStop();
    if (!reported && queue_.Ended() && finished_.empty() && AllDone()) {
      PostStatusText("Termination P value reached.");
      reported = true;
    }
    if (!stopping_ && queue_.Ended() && !local_->Busy()) {
      // Nothing left for anyone: the ranks that still sieve finish, the
      // others are told to stop as they report (Give).
      bool busy = false;
      for (int r = 1; r < gSize; ++r) busy = busy || !ranks_[static_cast<std::size_t>(r)].tasks.empty();
      if (!busy) BeginStop();
    }
    if (const std::uint64_t now = MonotonicMs();
        now - lastTick >= static_cast<std::uint64_t>(config::MonitorIntervalMs)) {
      lastTick = now;
      Tick(removals, endP);
    }
  }
  ApplyPrefix();
  outbox_.Drain();
  PostStatusF("Rank 0 on %s: stopped after %" PRIu64 " ranges, %.1f s sieving; the ranks sieved %" PRIu64
              " ranges in %.2f s from the job's start.",
              ranks_[0].host.c_str(), local_->Ranges(), local_->BusySeconds(), nextApply_,
              static_cast<double>(Micros() - began) / 1e6);
  PostStatusF(
      "Gathered %.1f KB of removals from the other ranks; rank 0 spent %.3f s receiving and applying them, and "
      "sent %.1f KB of the finished prefix back in %zu syncs.",
      static_cast<double>(bytes_) / 1024.0, static_cast<double>(gatherUs_) / 1e6,
      static_cast<double>(bytesSync_) / 1024.0, syncs_.size());
  const std::uint64_t first = run_.MultiMath ? 1 : 0;
  job_.CandidatesLeft.store(CountCandidates(run_.MinusRows + first, run_.NCount, BitsFor(run_.KMax)));
  if (economic_) {
    const std::optional<double> perRemoval = removals.SecondsPerRemoval();
    const std::string rate = perRemoval ? Format("a removal took %.3g s", *perRemoval) : std::string("no removal");
    PostStatusF("Economic stop at p=%" PRIu64 ": %s over the last %.0f s; the stop rate is %g s.", run_.StruckP.load(),
                rate.c_str(), removals.Span(), job_.StopRate);
  }
  if (failed_) run_.OutOfMemory.store(1);
  PostCountRecord(job_.CandidatesLeft.load(), run_.StruckP.load());
}

// A fast array resume is spread as a bitmap of its box holding the listed
// candidates: the ranks' ranges and removals are those of any bitmap run, and
// the entries whose bits went are marked in the lists, which the set-up (and
// each checkpoint) writes. The bitmap must fit the memory allowance.
bool FastArrayAsBitmap(SieveRun& lists, const std::atomic<std::int32_t>& stop) {
  const SieveJob& job = Job();
  SieveRun run;
  run.KMin = job.KMin, run.KBase = 3, run.KMax = lists.KMax, run.NMin = lists.NMin, run.NMax = lists.NMax;
  run.NCount = lists.NCount, run.KCount = lists.KMax - 2, run.RowBytes = RowBytesFor(lists.KMax);
  run.FormMask = lists.FormMask, run.Rows = ResidueRowCount(lists.FormMask, lists.NCount), run.NBase = lists.NMin;
  run.UseStartStop = lists.UseStartStop, run.EndP = lists.EndP, run.StartP = lists.StartP;
  run.BatchQwords = lists.BatchQwords, run.Threads = lists.Threads, run.StopFlag = lists.StopFlag;
  run.Generator = lists.Generator, run.OutputName = lists.OutputName, run.Format = lists.Format;
  run.StruckP.store(lists.StruckP.load());
  const std::uint64_t bytes = run.RowBytes * run.NCount;
  if (bytes > static_cast<std::uint64_t>(static_cast<std::int64_t>(job.MemoryMB) * 1048576)) {
    PostFailureF(
        "parvex-mpi spreads a fast array resume as a bitmap of its box: %.2f MB, more than the allowed memory "
        "size; raise --memory or resume it with parvex-cli.",
        static_cast<double>(bytes) / 1048576.0);
    ReleaseRanks();
    return false;
  }
  CandidateBitmap bitmap;
  if (!bitmap.Create(run.NCount, run.RowBytes, 3)) {
    ReleaseRanks();
    return false;
  }
  bitmap.Clear();
  run.MinusRows = bitmap.RowTable();
  auto entries = [&](auto&& each) {
    for (std::uint64_t n = 0; n < lists.NCount; ++n) {
      std::uint64_t* list = lists.FaLists[n];
      for (std::uint64_t i = 0; i < list[0]; ++i) each(n, list[2 + i]);
    }
  };
  entries([&](std::uint64_t n, std::uint64_t& e) {
    if ((e & FaStruck) == 0) SetBit(bitmap.Row(n), BitOfK(e & FaKMask));
  });
  // The lists follow the bitmap before each write.
  auto mark = [&] {
    entries([&](std::uint64_t n, std::uint64_t& e) {
      if (!TestBit(bitmap.Row(n), BitOfK(e & FaKMask))) e |= FaStruck;
    });
  };
  Root root(run, stop, [&](std::uint64_t depth) {
    mark();
    return WriteFastArray(lists, depth);
  });
  root.Run();
  mark();
  lists.StruckP.store(run.StruckP.load());
  if (run.OutOfMemory.load() != 0) lists.OutOfMemory.store(1);
  return true;
}

}  // namespace

void SetRootWorld(int size, std::int32_t threads) {
  gSize = size;
  gThreads = std::max(threads, 1);
}

bool RootDriverRan() { return gRan; }

bool RootDriver(SieveRun& run, const std::atomic<std::int32_t>& stop, MonitorKind kind) {
  gRan = true;
  try {
    if (kind == MonitorKind::FastArray) return FastArrayAsBitmap(run, stop);
    Root root(run, stop, [&run](std::uint64_t depth) { return SaveCheckpoint(run, depth); });
    root.Run();
  } catch (const std::bad_alloc&) {
    PostFailure("Rank 0: out of memory, the job ends; the last checkpoint stays.");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  return true;
}

void ReleaseRanks() {
  for (int i = 1; i < gSize; ++i) {
    int r = 0;
    ReceiveHello(r);
    SendWords(r, TagJob, {}, nullptr);
  }
}

}  // namespace parvex::mpi
