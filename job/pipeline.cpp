// The multi-thread pipeline: one prime generator thread, Threads residue
// workers with rings of eight slots, and one striker, coordinated through
// manual-reset go/done events. The coordinator alone moves the ring indices
// (F fill, K compute, S strike), takes the checkpoints while the striker is
// idle, and drains everything on stop. Batches carry a sequence number so the
// depth recorded in a checkpoint is the last prime of the longest prefix of
// batches that have all been struck. Batches above KMax carry the hits of
// the hit kernel instead of residue tables. Once the batches are all above
// KMax the generator thread steps aside: the coordinator hands each worker a
// range of p that the worker sieves with a generator of its own and strikes
// itself (atomic clears; the striker only retires the range), so generating
// and striking spread over the cores and a batch costs one hand-off instead
// of three. Checkpoints then wait until no worker is striking. Memory per worker: 8 x 48,000
// bytes of primes; residue tables (48,000 x Rows bytes each, for batches at
// or below KMax and in fast array mode) come from a pool of Threads + 2 that
// the slots share and give back once struck.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "arith/array_kernel.hpp"
#include "arith/prime_generator.hpp"
#include "arith/residues.hpp"
#include "arith/segment_sieve.hpp"
#include "arith/strike_hits.hpp"
#include "arith/strike_kernels.hpp"
#include "arith/strike_rows.hpp"
#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_threads.hpp"
#include "platform/cpu.hpp"
#include "platform/event.hpp"
#include "platform/large_buffer.hpp"
#include "platform/thread.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_file.hpp"
#include "store/fast_array_file.hpp"

namespace parvex {

namespace {

constexpr int kSlots = config::RingSlots;

struct Slot {
  std::vector<std::uint64_t> primes;
  std::vector<std::uint64_t> residues;  // the hit kernel's first-row residues
  LargeBuffer table;                    // from the pool, while computed and struck
  std::uint64_t seq = 0;                // generation order, for the struck depth
  // A batch above KMax carries hits instead of residue tables: the worker
  // collects them, the striker (the bitmaps' one writer) applies them.
  bool hits = false;
  std::vector<StrikeHit> hitsA, hitsB;  // single-form or minus; Multi-Math plus
  // A range slot: the worker sieves the numbers of [lo, hi) and, for the
  // last range of a run, the first one at or above hi, strikes their hits and
  // keeps only the last number (0 when the range held none).
  bool range = false;
  std::uint64_t lo = 0, hi = 0;
  bool oneMore = false;
  std::uint64_t rangeLast = 0;

  // The last number of the batch, 0 for an empty one.
  std::uint64_t Last() const {
    if (range) return rangeLast;
    return primes.empty() ? 0 : primes.back();
  }
};

struct WorkerBlock {
  int index = 0;
  Slot slots[kSlots];
  int F = 0, K = 0, S = 0;
  bool idle = true;
  int computeSlot = 0;  // handed over with go
  Event* go = nullptr;
  Event* done = nullptr;
  std::atomic<std::int32_t>* stop = nullptr;
  const SieveRun* run = nullptr;
  // For range slots: the worker's generator and where it stands (0: start
  // afresh), its buffers, and the bitmaps it strikes.
  std::unique_ptr<PrimeGenerator> gen;
  std::uint64_t genAt = 0;
  LargeBuffer chunkBuffer;  // a chunk's primes, then their first-row residues
  std::vector<StrikeHit> hitsA, hitsB;
  const StrikeContext* bitmapA = nullptr;
  const StrikeContext* bitmapB = nullptr;
  Thread thread;
};

struct GeneratorBlock {
  Slot* target = nullptr;  // handed over with go
  int worker = -1;
  bool delivered = false;  // false when the batch was dropped at the prime limit
  std::uint64_t nextSeq = 0;
  std::atomic<std::int32_t> stop{0};
  Event* go = nullptr;
  Event* done = nullptr;
  const SieveRun* run = nullptr;
  bool idle = true;
  Thread thread;
};

struct StrikerBlock {
  StrikeContext a, b;
  Slot* slot = nullptr;  // handed over with go
  int worker = -1;
  bool idle = true;
  std::atomic<std::int32_t> stop{0};
  Event* go = nullptr;
  Event* done = nullptr;
  const SieveRun* run = nullptr;
  int threads = 0;
  Thread thread;
};

// A batch above KMax goes through the hit kernel; every other batch (and
// every fast array batch) needs a residue table.
bool BatchUsesHits(const SieveRun& run, const Slot& s) {
  return !run.FastArray && UsesStrikeHits(run.KMax, s.primes[0]);
}

// Residue tables for the slots. A table is written whole before it is read,
// so it is never cleared; a fresh one costs its page faults, a reused one
// nothing, and the striker never needs more than a couple beyond the ones
// being computed.
class TablePool {
 public:
  TablePool(std::size_t words, std::size_t cap) : words_(words), cap_(cap) {}
  // A table, or null when the pool is at its size and none is free; force
  // (the shutdown's drain, which strikes nothing until every worker is done)
  // makes one beyond the size.
  LargeBuffer Take(bool force) {
    if (!free_.empty()) {
      LargeBuffer t = std::move(free_.back());
      free_.pop_back();
      return t;
    }
    if (made_ >= cap_ && !force) return LargeBuffer();
    ++made_;
    return LargeBuffer(words_ * sizeof(std::uint64_t));
  }
  void Give(LargeBuffer t) {
    if (t) free_.push_back(std::move(t));
  }

 private:
  std::size_t words_, cap_, made_ = 0;
  std::vector<LargeBuffer> free_;
};

void WaitGo(Event* go) {
  go->Wait(-1);
  go->Reset();
}

int PGenThrd(GeneratorBlock* g) {
  PostStatusText("PGenThrd: started.");
  SieveJob& job = Job();
  const SieveRun& run = *g->run;
  WaitGo(g->go);
  while (g->stop.load() == 0) {
    Slot* s = g->target;
    s->range = false;
    bool fetched = true;
    try {
      s->primes.resize(static_cast<std::size_t>(run.BatchQwords));
      GetNextPrimes(s->primes.data(), s->primes.size());
    } catch (const std::bad_alloc&) {
      SieveOutOfMemory(*g->run, "PGenThrd");
      fetched = false;
    }
    if (!fetched) {
      g->delivered = false;
      g->stop.store(1);
      g->done->Set();
      break;
    }
    std::uint64_t last = s->primes.back();
    if (PastPrimeLimit(last, "PGenThrd")) {
      g->delivered = false;
      g->stop.store(1);
      g->done->Set();
      break;
    }
    g->delivered = true;
    s->seq = g->nextSeq++;
    if (last > job.CurrentP.load(std::memory_order_relaxed)) job.CurrentP.store(last, std::memory_order_relaxed);
    if (run.UseStartStop && job.CurrentP.load(std::memory_order_relaxed) >= run.EndP) {
      g->stop.store(1);
      g->done->Set();
      PostStatusText("PGenThrd: Terminal P value reached.");
      break;
    }
    g->done->Set();
    WaitGo(g->go);
  }
  PostStatusText("PGenThrd: stopped.");
  g->done->Set();
  return 0;
}

// A range slot: sieves the range a cache-sized chunk at a time, and strikes
// the hits of a few hundred primes at a time while they are still in the
// cache. Chunks are padded to whole groups with copies of their last prime
// (striking twice with one prime clears nothing more). A range that starts
// where the worker's last one ended (always so with one worker) goes on
// without positioning the generator again.
void ComputeRange(WorkerBlock& w, const StrikeContext& shape, Slot& s) {
  const SieveRun& run = *w.run;
  constexpr std::uint64_t kChunk = segment_sieve::Span / 4;
  constexpr std::size_t kStrikePrimes = 256;
  constexpr std::size_t kChunkWords = kChunk / 2 + 2 + config::GroupSize;
  if (!w.chunkBuffer) w.chunkBuffer = LargeBuffer(2 * kChunkWords * sizeof(std::uint64_t));
  std::uint64_t* const chunkResidues = w.chunkBuffer.words() + kChunkWords;
  s.hits = true;  // none left for the striker
  s.hitsA.clear();
  s.hitsB.clear();
  s.rangeLast = 0;
  if (w.genAt != s.lo) w.gen->InitPrimeSieve(s.lo);
  w.genAt = s.oneMore ? 0 : s.hi;
  for (std::uint64_t at = s.lo;;) {
    const std::uint64_t next = s.hi - at > kChunk ? at + kChunk : s.hi;
    const bool final = next == s.hi;
    std::uint64_t* p = w.chunkBuffer.words();
    std::size_t n = w.gen->GetPrimesBelow(next, final && s.oneMore, p);
    if (n != 0 && p[n - 1] >= config::PrimeLimit) --n;
    if (n != 0) {
      s.rangeLast = p[n - 1];
      while (n % config::GroupSize != 0) p[n] = p[n - 1], ++n;
      FirstRowResidues(p, n, ResidueBaseN(), chunkResidues);
      for (std::size_t i = 0; i < n; i += kStrikePrimes) {
        w.hitsA.clear();
        w.hitsB.clear();
        CollectStrikeHits(shape, p + i, chunkResidues + i, std::min(kStrikePrimes, n - i), run.Rows, w.hitsA, w.hitsB);
        ApplyStrikeHitsShared(*w.bitmapA, w.hitsA);
        if (run.MultiMath) ApplyStrikeHitsShared(*w.bitmapB, w.hitsB);
      }
    }
    if (final) break;
    at = next;
  }
}

// Numbers per range starting at lo: at least BatchQwords primes, more while
// the expected hits (about Rows x KMax / p per number of the form and sign)
// stay within the budget; whole segments once a range reaches one.
std::uint64_t RangeWidth(const SieveRun& run, std::uint64_t lo) {
  const double p = static_cast<double>(std::max<std::uint64_t>(lo, 1000));
  const double hitsPerPrime =
      2.0 * static_cast<double>(run.Rows) * static_cast<double>(run.KMax) * (run.MultiMath ? 2 : 1) / p;
  const double span = static_cast<double>(segment_sieve::Span);
  double width = std::max(static_cast<double>(run.BatchQwords), config::RangeHitBudget / hitsPerPrime) * std::log(p);
  if (width >= span) width = std::min(std::ceil(width / span), double(config::RangeMaxSegments)) * span;
  return static_cast<std::uint64_t>(width);
}

// One slot of a worker: a range sieved and struck, the hits of a batch above
// KMax collected, or a batch's residue table (struck at once in fast array
// mode).
void ComputeSlot(WorkerBlock& w, const StrikeContext& shape, Slot& s) {
  const SieveRun& run = *w.run;
  if (s.range) {
    ComputeRange(w, shape, s);
    return;
  }
  std::size_t groups = s.primes.size() / config::GroupSize;
  s.hits = BatchUsesHits(run, s);
  if (s.hits) {
    s.hitsA.clear();
    s.hitsB.clear();
    // Few batches take this route (ranges follow them), so the room is
    // made here rather than for every slot up front.
    if (s.residues.size() < s.primes.size()) s.residues.resize(s.primes.size());
    FirstRowResidues(s.primes.data(), s.primes.size(), ResidueBaseN(), s.residues.data());
    CollectStrikeHits(shape, s.primes.data(), s.residues.data(), s.primes.size(), run.Rows, s.hitsA, s.hitsB);
  } else {
    ComputeBatchResidues(s.primes.data(), groups, s.table.words());
  }
  if (run.FastArray) {
    ArrayBlock b;
    b.Tables = s.table.words();
    b.Primes = s.primes.data();
    b.ResidueRows = run.Rows;
    b.ResidueOffset = 6 * ResidueRowShift(run.FormMask);
    b.PrimeCount = s.primes.size();
    b.Counter = &Job().CandidatesLeft;
    b.Lists = run.FaLists;
    b.EndN = run.NCount;
    b.FormMask = run.FormMask;
    b.FirstN = 0;
    b.Index = run.FaIndex;
    b.Shift = run.FaShift;
    b.KBase = run.KBase;
    ArrayVariant v = run.KBase / 16 > s.table.words()[0] ? ArrayVariant::Dividing : ArrayVariant::Stepping;
    ArrayKernel(b, v);
  }
}

int CalcThrd(WorkerBlock* w) {
  SetX87ExtendedPrecision();
  PostStatusF("CalcThrd %d: started", w->index);
  const SieveRun& run = *w->run;
  // What the hit kernel needs to know of the bitmap; it touches no row.
  StrikeContext shape;
  shape.KMax = run.KMax;
  shape.NCount = run.NCount;
  shape.FormMask = run.MultiMath ? form::Minus : run.FormMask;
  shape.MultiMath = run.MultiMath;
  shape.ResidueRows = run.Rows;
  WaitGo(w->go);
  while (w->stop->load() == 0) {
    Slot& s = w->slots[w->computeSlot];
    try {
      ComputeSlot(*w, shape, s);
    } catch (const std::bad_alloc&) {
      // The slot is left for the striker with nothing to strike; the run
      // stops and writes nothing, as its bitmaps now lack these strikes.
      s.hits = true;
      s.hitsA.clear();
      s.hitsB.clear();
      SieveOutOfMemory(*w->run, "CalcThrd");
    }
    w->done->Set();
    WaitGo(w->go);
  }
  PostStatusF("CalcThrd %d: stopped.", w->index);
  w->done->Set();
  return 0;
}

// tableRow: the residue row of the context's first bitmap row (a striker
// that takes only some of the rows starts further into each group's table);
// firstPrime: where in the batch to start (a multiple of the group size).
void StrikeSlot(const StrikeContext& ctx, const Slot& s, bool allowLarge, bool plusBitmap, std::uint64_t tableRow = 0,
                std::size_t firstPrime = 0) {
  if (s.hits) {
    ApplyStrikeHits(ctx, plusBitmap ? s.hitsB : s.hitsA);
    return;
  }
  const std::uint64_t* primes = s.primes.data() + firstPrime;
  const std::uint64_t* tables = s.table.words() + config::GroupSize * tableRow +
                                (firstPrime / config::GroupSize) * ctx.ResidueRows * config::GroupSize;
  std::size_t count = s.primes.size() - firstPrime;
  if (allowLarge && primes[0] > ctx.KMax / 4) {
    StrikeBatchLarge(ctx, primes, count, tables);
    return;
  }
  const std::size_t tableWords = ctx.ResidueRows * config::GroupSize;
  for (std::size_t g = 0; g * config::GroupSize < count; ++g)
    StrikeGroup(ctx, primes + g * config::GroupSize, tables + g * tableWords);
}

// The upper half of the rows of a single-form bitmap, struck beside the
// striker; the rows are separate words, the counter is atomic.
struct HalfBlock {
  StrikeContext ctx;
  std::uint64_t tableRow = 0;
  const Slot* slot = nullptr;
  std::size_t firstPrime = 0;
  std::atomic<std::int32_t> stop{0};
  Event go, done;
  Thread thread;
};

int RstThrdHalf(HalfBlock* h) {
  WaitGo(&h->go);
  while (h->stop.load() == 0) {
    StrikeSlot(h->ctx, *h->slot, true, false, h->tableRow, h->firstPrime);
    h->done.Set();
    WaitGo(&h->go);
  }
  h->done.Set();
  return 0;
}

// The single-form striker. With two or more workers the residue tables come
// faster than one thread strikes the small primes' many bits, so a companion
// takes the upper half of the rows of every table batch. The tiny primes'
// groups at the start of the first batch are struck whole first (their
// patterns leave the counter stale, and the recount must not meet the other
// half's strikes). A slot counts as struck when both halves are done.
int RstThrd(StrikerBlock* st) {
  PostStatusText("RstThrd: started");
  std::unique_ptr<HalfBlock> half;
  StrikeContext low = st->a;
  if (st->threads >= 2 && st->a.NCount >= 2) {
    const std::uint64_t split = st->a.NCount / 2;
    half = std::make_unique<HalfBlock>();
    half->ctx = st->a;
    half->ctx.Rows = st->a.Rows + split;
    half->ctx.NCount = st->a.NCount - split;
    half->tableRow = split;
    low.NCount = split;
    HalfBlock* raw = half.get();
    half->thread.Create([raw] { return RstThrdHalf(raw); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
    half->thread.Resume();
  }
  WaitGo(st->go);
  while (st->stop.load() == 0) {
    const Slot& s = *st->slot;
    if (half && !s.hits) {
      std::size_t tiny = 0;
      while (tiny < s.primes.size() && IsTinyGroup(s.primes[tiny + config::GroupSize - 1])) tiny += config::GroupSize;
      const std::size_t tableWords = st->a.ResidueRows * config::GroupSize;
      for (std::size_t g = 0; g < tiny; g += config::GroupSize)
        StrikeGroup(st->a, s.primes.data() + g, s.table.words() + (g / config::GroupSize) * tableWords);
      RecountIfStale(st->a);
      if (tiny < s.primes.size()) {
        half->slot = &s;
        half->firstPrime = tiny;
        half->go.Set();
        StrikeSlot(low, s, true, false, 0, tiny);
        half->done.Wait(-1);
        half->done.Reset();
      }
    } else {
      StrikeSlot(st->a, s, true, false);
    }
    st->done->Set();
    WaitGo(st->go);
  }
  if (half) {
    half->stop.store(1);
    half->go.Set();
    half->thread.Join(-1);
  }
  PostStatusText("RstThrd: stopped.");
  st->done->Set();
  return 0;
}

struct PlusBlock {
  StrikeContext b;
  const Slot* slot = nullptr;
  std::atomic<std::int32_t> stop{0};
  Event go, done;
  Thread thread;
};

int RstThrdMP(PlusBlock* mp) {
  PostStatusText("RstThrdMP: started");
  mp->done.Set();
  WaitGo(&mp->go);
  while (mp->stop.load() == 0) {
    StrikeSlot(mp->b, *mp->slot, false, true);
    mp->done.Set();
    WaitGo(&mp->go);
  }
  PostStatusText("RstThrdMP: stopped.");
  mp->done.Set();
  return 0;
}

// The Multi-Math striker. With two or more workers the plus bitmap goes to a
// companion thread; a slot counts as struck only when both bitmaps are done,
// so a checkpoint taken while the striker is idle never sees a half-struck
// plus bitmap.
int RstThrdMM(StrikerBlock* st) {
  PostStatusText("RstThrdMM: started");
  std::unique_ptr<PlusBlock> mp;
  if (st->threads >= 2) {
    mp = std::make_unique<PlusBlock>();
    mp->b = st->b;
    PlusBlock* raw = mp.get();
    mp->thread.Create([raw] { return RstThrdMP(raw); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
    mp->thread.Resume();
    mp->done.Wait(-1);
    mp->done.Reset();
  }
  WaitGo(st->go);
  while (st->stop.load() == 0) {
    if (mp) {
      mp->slot = st->slot;
      mp->go.Set();
      StrikeSlot(st->a, *st->slot, false, false);
      mp->done.Wait(-1);
      mp->done.Reset();
    } else if (st->slot->hits) {
      StrikeSlot(st->a, *st->slot, false, false);
      StrikeSlot(st->b, *st->slot, false, true);
    } else {
      const Slot& s = *st->slot;
      const std::size_t tableWords = st->a.ResidueRows * config::GroupSize;
      for (std::size_t g = 0; g * config::GroupSize < s.primes.size(); ++g) {
        const std::uint64_t* group = s.primes.data() + g * config::GroupSize;
        StrikeGroup(st->a, group, s.table.words() + g * tableWords);
        StrikeGroup(st->b, group, s.table.words() + g * tableWords);
      }
    }
    st->done->Set();
    WaitGo(st->go);
  }
  if (mp) {
    mp->stop.store(1);
    mp->go.Set();
    mp->thread.Join(-1);
  }
  PostStatusText("RstThrdMM: stopped.");
  st->done->Set();
  return 0;
}

int RstThrdArray(StrikerBlock* st) {
  PostStatusText("RstThrdArray: started");
  WaitGo(st->go);
  while (st->stop.load() == 0) {
    st->done->Set();
    WaitGo(st->go);
  }
  PostStatusText("RstThrdArray: stopped.");
  st->done->Set();
  return 0;
}

// Retires struck batches in generation order and publishes the depth.
class DepthTracker {
 public:
  explicit DepthTracker(SieveRun& run) : run_(run) {}
  void Struck(const Slot& s) {
    pending_[s.seq] = s.Last();
    while (!pending_.empty() && pending_.begin()->first == next_) {
      run_.StruckP.store(std::max(run_.StruckP.load(), pending_.begin()->second));
      pending_.erase(pending_.begin());
      ++next_;
    }
  }

 private:
  SieveRun& run_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::uint64_t> pending_;
};

// A checkpoint is due once the save interval has passed and some batch has
// been struck: one taken at the start depth would only copy the input (for a
// new sieve the whole box).
bool CheckpointDue(const SieveRun& run, std::uint64_t startDepth) {
  SieveJob& job = Job();
  return NowSeconds() - job.LastSaveTime.load() >= job.SaveIntervalSec && run.StruckP.load() > startDepth;
}

// bitmap: the striker's context of the minus (or only) bitmap. True when a
// checkpoint was taken (whether or not it could be saved).
bool Checkpoint(const SieveRun& run, const StrikeContext& bitmap, std::uint64_t startDepth,
                CheckpointReports& reports) {
  SieveJob& job = Job();
  std::int64_t now = NowSeconds();
  if (!CheckpointDue(run, startDepth)) return false;
  std::uint64_t depth = run.StruckP.load();
  if (run.FastArray) {
    reports.Run([&] { return WriteFastArray(run, depth); });
  } else {
    RecountIfStale(bitmap);
    reports.Run([&] { return SaveCheckpoint(run, depth); });
  }
  job.LastSaveTime.store(now);
  return true;
}

}  // namespace

int PipelineCoordinator(SieveRun* runPtr) {
  SieveRun& run = *runPtr;
  SieveJob& job = Job();
  const int T = run.Threads;
  const int genIx = T, strikeIx = T + 1;
  std::vector<std::unique_ptr<Event>> goEv, doneEv;
  for (int i = 0; i < T + 2; ++i) {
    goEv.push_back(std::make_unique<Event>());
    doneEv.push_back(std::make_unique<Event>());
  }
  std::vector<Event*> doneTable;
  for (auto& e : doneEv) doneTable.push_back(e.get());

  std::vector<std::unique_ptr<WorkerBlock>> workers;
  for (int i = 0; i < T; ++i) {
    auto w = std::make_unique<WorkerBlock>();
    w->index = i;
    for (auto& s : w->slots) {
      s.primes.assign(static_cast<std::size_t>(run.BatchQwords), 0);
    }
    w->go = goEv[i].get();
    w->done = doneEv[i].get();
    w->run = &run;
    workers.push_back(std::move(w));
  }
  std::atomic<std::int32_t> workerStop{0};
  for (auto& w : workers) w->stop = &workerStop;

  GeneratorBlock gen;
  gen.go = goEv[genIx].get();
  gen.done = doneEv[genIx].get();
  gen.run = &run;

  std::atomic<std::int64_t> throwAway{0};
  StrikerBlock striker;
  striker.go = goEv[strikeIx].get();
  striker.done = doneEv[strikeIx].get();
  striker.run = &run;
  striker.threads = T;
  striker.a = MakeStrikeContext(run, run.MultiMath ? form::Minus : run.FormMask, run.MinusRows, &job.CandidatesLeft);
  striker.b = MakeStrikeContext(run, form::Plus, run.PlusRows, &throwAway);
  for (auto& w : workers) {
    w->bitmapA = &striker.a;
    w->bitmapB = &striker.b;
  }

  // Threads: generator, workers, striker.
  gen.thread.Create([&gen] { return PGenThrd(&gen); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
  gen.thread.Resume();
  for (auto& w : workers) {
    WorkerBlock* raw = w.get();
    w->thread.Create([raw] { return CalcThrd(raw); }, config::SieveThreadStack, THREAD_PRIORITY_LOWEST);
    w->thread.Resume();
  }
  StrikerBlock* sp = &striker;
  if (run.FastArray)
    striker.thread.Create([sp] { return RstThrdArray(sp); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
  else if (run.MultiMath)
    striker.thread.Create([sp] { return RstThrdMM(sp); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
  else
    striker.thread.Create([sp] { return RstThrd(sp); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
  striker.thread.Resume();

  DepthTracker depth(run);
  const std::uint64_t startDepth = run.StruckP.load();
  CheckpointReports reports;
  TablePool tables(static_cast<std::size_t>(run.BatchQwords) * run.Rows, static_cast<std::size_t>(T) + 2);
  // A batch at or below KMax (every batch in fast array mode) needs a table
  // before its worker starts; false when none is free yet.
  auto tableReady = [&](WorkerBlock& w, bool force) {
    Slot& s = w.slots[w.K];
    if (s.range || s.table || s.primes.empty() || BatchUsesHits(run, s)) return true;
    try {
      s.table = tables.Take(force);
    } catch (const std::bad_alloc&) {
      SieveOutOfMemory(run, "Sieve thread");
    }
    return static_cast<bool>(s.table);
  };
  auto startGenerator = [&](int wi) {
    WorkerBlock& w = *workers[wi];
    gen.target = &w.slots[w.F];
    gen.worker = wi;
    gen.idle = false;
    gen.go->Set();
  };
  auto startWorker = [&](WorkerBlock& w) {
    w.computeSlot = w.K;
    w.idle = false;
    w.go->Set();
  };
  // Range mode: once a delivered batch ends above KMax every later batch goes
  // through the hit kernel, and the workers sieve their own ranges from there.
  // The ranges go live once every earlier batch is struck, so the workers'
  // atomic clears never meet the striker's plain writes.
  bool rangeMode = false, rangesLive = false, rangesEnded = false;
  std::uint64_t nextLo = 0;
  auto enterRangeMode = [&](std::uint64_t last) {
    if (run.FastArray || !UsesStrikeHits(run.KMax, last)) return;
    try {
      for (auto& w : workers) {
        w->gen = std::make_unique<PrimeGenerator>();
        w->gen->CopyTableFrom(TheGenerator());
      }
    } catch (const std::bad_alloc&) {
      SieveOutOfMemory(run, "Sieve thread");
      return;
    }
    rangeMode = true;
    nextLo = last + 1;
  };
  auto generatorDelivered = [&] {
    if (gen.delivered) {
      WorkerBlock& w = *workers[gen.worker];
      w.F = (w.F + 1) % kSlots;
      if (gen.stop.load() == 0) enterRangeMode(gen.target->primes.back());
    }
    gen.idle = true;
  };
  // Fills the worker's next slot with the next range; the run's last range
  // ends at the first number at or above EndP, and no range reaches 2^61.
  auto assignRange = [&](WorkerBlock& w) {
    if (PastPrimeLimit(nextLo, "PGenThrd")) {
      rangesEnded = true;
      return;
    }
    Slot& s = w.slots[w.F];
    s.range = true;
    s.lo = nextLo;
    s.hi = std::min(nextLo + RangeWidth(run, nextLo), config::PrimeLimit);
    s.oneMore = false;
    if (run.UseStartStop && s.hi > run.EndP) {
      s.hi = std::max(run.EndP, s.lo);
      s.oneMore = true;
      rangesEnded = true;
      PostStatusText("PGenThrd: Terminal P value reached.");
    }
    s.seq = gen.nextSeq++;
    nextLo = s.hi;
    w.F = (w.F + 1) % kSlots;
  };
  auto assignRanges = [&] {
    for (int queued = 0; queued <= config::RangesQueued && !rangesEnded; ++queued)
      for (int i = 0; i < T && !rangesEnded; ++i) {
        WorkerBlock& w = *workers[i];
        if ((w.F - w.K + kSlots) % kSlots <= queued && (w.F + 1) % kSlots != w.S) assignRange(w);
      }
  };
  auto workerDone = [&](WorkerBlock& w) {
    w.done->Reset();
    w.idle = true;
    const Slot& s = w.slots[w.K];
    if (s.range && s.Last() != 0) {
      const std::uint64_t last = s.Last();
      if (last > job.CurrentP.load(std::memory_order_relaxed)) job.CurrentP.store(last, std::memory_order_relaxed);
      if (last > job.GeneratorP.load()) job.GeneratorP.store(last);
    }
    w.K = (w.K + 1) % kSlots;
  };
  auto startStriker = [&](WorkerBlock& w, int wi) {
    Slot* s = &w.slots[w.S];
    striker.slot = s;
    striker.worker = wi;
    striker.idle = false;
    striker.go->Set();
  };
  auto strikerDone = [&] {
    WorkerBlock& w = *workers[striker.worker];
    depth.Struck(w.slots[w.S]);
    tables.Give(std::move(w.slots[w.S].table));
    w.S = (w.S + 1) % kSlots;
    striker.idle = true;
  };
  auto workersIdle = [&] {
    for (auto& w : workers)
      if (!w->idle) return false;
    return true;
  };
  auto drained = [&] {
    for (auto& w : workers)
      if (w->S != w->F) return false;
    return striker.idle && workersIdle();
  };

  // Priming: one batch for each worker in turn. A batch that reaches the end
  // p is computed and struck like the last batch of any run, so the output
  // holds what its recorded depth says; it is dropped only when the end p
  // does not lie beyond the start, where there is nothing to sieve.
  for (int i = 0; i < T && !rangeMode; ++i) {
    startGenerator(i);
    gen.done->Wait(-1);
    gen.done->Reset();
    if (gen.stop.load() != 0) {
      if (gen.delivered && run.UseStartStop && run.EndP > startDepth) {
        generatorDelivered();
        tableReady(*workers[i], true);
        startWorker(*workers[i]);
      } else if (gen.delivered) {
        PostStatusText("The p stop value is too small.  No sieving will be done");
        --gen.nextSeq;
      }
      gen.idle = true;
      break;
    }
    generatorDelivered();
    if (!tableReady(*workers[i], true)) break;  // out of memory: the run stops
    startWorker(*workers[i]);
  }
  gen.idle = true;

  int lastServed = -1;
  while (run.StopFlag->load() == 0 && gen.stop.load() == 0 && !rangesEnded) {
    WaitForAny(doneTable.data(), doneTable.size(), -1);
    if (run.StopFlag->load() != 0 || gen.stop.load() != 0) break;
    if (!gen.idle && gen.done->IsSet()) {
      gen.done->Reset();
      generatorDelivered();
    }
    for (auto& w : workers)
      if (!w->idle && w->done->IsSet()) workerDone(*w);
    if (!striker.idle && striker.done->IsSet()) {
      striker.done->Reset();
      strikerDone();
    }
    // The generator may have stopped (end p) after the check above: hand it
    // nothing more; the shutdown takes over.
    if (gen.stop.load() != 0) break;
    // While workers strike, a checkpoint waits until none is busy, and no
    // worker starts until it is written.
    // A checkpoint's buffers may not be had: the run then stops here, as
    // an exception leaving this thread would strand the waiting workers.
    auto checkpoint = [&] {
      try {
        return Checkpoint(run, striker.a, startDepth, reports);
      } catch (const std::bad_alloc&) {
        SieveOutOfMemory(run, "Sieve thread");
        return false;
      }
    };
    const bool saved = striker.idle && (!rangesLive || workersIdle()) && checkpoint();
    const bool holdWorkers = rangesLive && !saved && CheckpointDue(run, startDepth);
    if (rangeMode && !rangesLive && drained()) {
      RecountIfStale(striker.a);
      rangesLive = true;
    }
    if (rangesLive) {
      if (!holdWorkers) assignRanges();
    } else if (rangeMode) {
      // Waiting for the last batches to be struck.
    } else if (gen.idle) {
      for (int i = 0; i < T; ++i) {
        WorkerBlock& w = *workers[i];
        if ((w.F + 1) % kSlots != w.S) {
          startGenerator(i);
          break;
        }
      }
    }
    for (auto& w : workers)
      if (w->idle && w->K != w->F && !holdWorkers && tableReady(*w, false)) startWorker(*w);
    // A computed range slot is struck already: retire it here instead of
    // waking the striker for it.
    for (auto& w : workers)
      while (w->S != w->K && w->slots[w->S].range) {
        depth.Struck(w->slots[w->S]);
        w->S = (w->S + 1) % kSlots;
      }
    if (striker.idle) {
      for (int pass = 0; pass < T; ++pass) {
        int i = (lastServed + 1 + pass) % T;
        WorkerBlock& w = *workers[i];
        if (w.S != w.K) {
          startStriker(w, i);
          lastServed = i;
          break;
        }
      }
    }
  }

  // Shutdown. 1: the generator (its last batch, e.g. the one that reached
  // EndP, is still computed and struck).
  if (!gen.idle) {
    gen.done->Wait(-1);
    generatorDelivered();
  }
  gen.done->Reset();
  gen.stop.store(1);
  gen.go->Set();
  gen.thread.Join(-1);

  // 2: workers drain every filled slot (after a failed allocation the run
  // writes nothing, and the batches not yet computed are dropped).
  for (;;) {
    if (run.OutOfMemory.load() != 0)
      for (auto& w : workers)
        if (w->idle) w->F = w->K;
    bool anyBusy = false, anyWork = false;
    for (auto& w : workers) {
      if (!w->idle)
        anyBusy = true;
      else if (w->K != w->F)
        anyWork = true;
    }
    if (!anyBusy && !anyWork) break;
    if (anyBusy) {
      std::vector<Event*> wd;
      for (auto& w : workers) wd.push_back(w->done);
      WaitForAny(wd.data(), wd.size(), -1);
    }
    for (auto& w : workers)
      if (!w->idle && w->done->IsSet()) workerDone(*w);
    for (auto& w : workers)
      if (w->idle && w->K != w->F && tableReady(*w, true)) startWorker(*w);
  }
  // 3: stop the workers.
  workerStop.store(1);
  for (auto& w : workers) w->go->Set();
  for (auto& w : workers) w->thread.Join(-1);

  // 4: the striker drains every computed slot.
  for (;;) {
    if (!striker.idle) {
      striker.done->Wait(-1);
      striker.done->Reset();
      strikerDone();
    }
    int next = -1;
    for (int i = 0; i < T; ++i)
      if (workers[i]->S != workers[i]->K) {
        next = i;
        break;
      }
    if (next < 0) break;
    startStriker(*workers[next], next);
  }
  // 5: stop the striker.
  striker.stop.store(1);
  striker.go->Set();
  striker.thread.Join(-1);

  // 6: the run has ended.
  run.StopFlag->store(1);
  return 0;
}

}  // namespace parvex
