// The pipeline's strikers, the bitmaps' one writer while batches carry
// residue tables or collected hits: RstThrd (single-form, with a companion for
// the upper half of the rows), RstThrdMM with RstThrdMP (Multi-Math, the plus
// bitmap on the companion) and RstThrdArray (fast array mode, where the
// workers strike and the striker only retires the slots).
#include <memory>
#include <vector>

#include "arith/residues.hpp"
#include "arith/strike_kernels.hpp"
#include "arith/strike_rows.hpp"
#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/pipeline_slots.hpp"
#include "job/sieve_steps.hpp"

namespace parvex::pipeline {

namespace {

// tableRow: the residue row of the context's first bitmap row (a striker
// that takes only some of the rows starts further into each group's table);
// firstPrime: where in the batch to start (a multiple of the group size).
void StrikeSlot(const StrikeContext& ctx, const Slot& s, bool allowLarge, bool plusBitmap, std::uint64_t tableRow = 0,
                std::size_t firstPrime = 0) {
  if (s.hits && s.recorder != nullptr) {
    ApplyFactorHits(ctx, plusBitmap ? s.factorHitsB : s.factorHitsA, false, *s.recorder);
    return;
  }
  if (s.hits) {
    ApplyStrikeHits(ctx, plusBitmap ? s.hitsB : s.hitsA);
    return;
  }
  const std::uint64_t* primes = s.primes.data() + firstPrime;
  const std::uint64_t* tables = s.table.words() + config::GroupSize * tableRow +
                                (firstPrime / config::GroupSize) * ctx.ResidueRows * config::GroupSize;
  std::size_t count = s.primes.size() - firstPrime;
  if (allowLarge && primes[0] > LargePrimeFloor(FrameKMax(ctx))) {
    StrikeBatchLarge(ctx, primes, count, tables);
    return;
  }
  const std::size_t tableWords = ctx.ResidueRows * config::GroupSize;
  for (std::size_t g = 0; g * config::GroupSize < count; ++g)
    StrikeGroup(ctx, primes + g * config::GroupSize, tables + g * tableWords);
}

// A batch without a table (one worker): each group's residues into a table
// of one group, then its strikes on bitmap a, and on b too for Multi-Math.
void StrikeDeferred(const StrikerBlock& st, const Slot& s, bool both, std::vector<std::uint64_t>& table) {
  const SieveRun& run = *st.run;
  const std::uint64_t baseN = ResidueBaseN(run);
  table.resize(run.Rows * config::GroupSize);
  std::uint64_t scratch[config::GroupSize] = {};
  for (std::size_t g = 0; g < s.primes.size(); g += config::GroupSize) {
    const std::uint64_t* group = s.primes.data() + g;
    ComputeResidues(group, table.data(), scratch, run.Rows, baseN);
    StrikeGroup(st.a, group, table.data());
    if (both) StrikeGroup(st.b, group, table.data());
  }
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

}  // namespace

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
  // Two halves count their own strikes: a recount by one would read the
  // rows the other is writing.
  low.CountLater = false;
  if (st->threads >= 2 && st->a.NCount >= 2) {
    const std::uint64_t split = st->a.NCount / 2;
    half = std::make_unique<HalfBlock>();
    half->ctx = low;
    half->ctx.Rows = st->a.Rows + split;
    half->ctx.NCount = st->a.NCount - split;
    half->tableRow = split;
    low.NCount = split;
    HalfBlock* raw = half.get();
    half->thread.Create([raw] { return RstThrdHalf(raw); }, config::SieveThreadStack, THREAD_PRIORITY_BELOW_NORMAL);
    half->thread.Resume();
  }
  std::vector<std::uint64_t> groupTable;
  StaleCountRefresh refresh;
  WaitGo(st->go);
  while (st->stop.load() == 0) {
    const Slot& s = *st->slot;
    if (!s.hits && StrikerComputesResidues(*st->run)) {
      StrikeDeferred(*st, s, false, groupTable);
    } else if (half && !s.hits) {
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
    refresh.Tick(st->a);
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

namespace {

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

}  // namespace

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
  std::vector<std::uint64_t> groupTable;
  WaitGo(st->go);
  while (st->stop.load() == 0) {
    if (!st->slot->hits && StrikerComputesResidues(*st->run)) {
      StrikeDeferred(*st, *st->slot, true, groupTable);
    } else if (mp) {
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

}  // namespace parvex::pipeline
