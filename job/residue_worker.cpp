// The pipeline's residue workers (CalcThrd): each computes the slots of its
// ring the coordinator hands it, one at a time. A slot is a batch at or below
// KMax (its residue table, struck at once in fast array mode), a batch above
// KMax (its hits, collected for the striker; in fast array mode, above the
// lists' largest k, struck at once), or in range mode a range of p the worker
// sieves with its own generator and strikes itself.
#include <algorithm>
#include <new>

#include "arith/array_kernel.hpp"
#include "arith/prime_generator.hpp"
#include "arith/residues.hpp"
#include "arith/strike_hits.hpp"
#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/pipeline_slots.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_steps.hpp"
#include "job/sieve_threads.hpp"
#include "platform/cpu.hpp"

namespace parvex::pipeline {

namespace {

// A range slot: sieves the range a cache-sized chunk at a time, and strikes
// the hits of a few hundred primes at a time while they are still in the
// cache. Chunks are padded to whole groups with copies of their last prime
// (striking twice with one prime clears nothing more). A range that starts
// where the worker's last one ended (always so with one worker) goes on
// without positioning the generator again.
void ComputeRange(WorkerBlock& w, const StrikeContext& shape, Slot& s) {
  const SieveRun& run = *w.run;
  constexpr std::size_t kResidueOffset = HitResidueOffset(kHitChunkWords);
  if (!w.chunkBuffer) w.chunkBuffer = LargeBuffer((kResidueOffset + kHitChunkWords) * sizeof(std::uint64_t));
  HitStep step;
  step.shape = &shape;
  step.a = w.bitmapA;
  step.b = w.bitmapB;
  step.rows = run.Rows;
  step.baseN = ResidueBaseN(run);
  step.multiMath = run.MultiMath != 0;
  step.shared = true;
  step.hitsA = &w.hitsA;
  step.hitsB = &w.hitsB;
  step.factors = run.Factors;
  step.factorsFrom = run.Factors != nullptr ? run.Factors->FromP() : 0;
  step.factorHitsA = &w.factorHitsA;
  step.factorHitsB = &w.factorHitsB;
  if (run.FastArray) {
    step.lists = &w.lists;
    step.listHits = &w.listHits;
  }
  s.hits = true;  // none left for the striker
  s.recorder = nullptr;
  s.hitsA.clear();
  s.hitsB.clear();
  if (w.genAt != s.lo) w.gen->InitPrimeSieve(s.lo);
  w.genAt = s.oneMore ? 0 : s.hi;
  s.rangeLast = StrikeHitRange(step, *w.gen, s.lo, s.hi, s.oneMore, w.chunkBuffer.words(),
                               w.chunkBuffer.words() + kResidueOffset, nullptr)
                    .Last;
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
  if (!s.hits && StrikerComputesResidues(run)) return;  // the striker computes them
  if (s.hits && run.FastArray) {
    // Above the lists' largest k: the hits, struck here like every fast
    // array batch, and nothing left for the striker.
    s.recorder = nullptr;
    s.hitsA.clear();
    s.hitsB.clear();
    if (s.residues.size() < s.primes.size()) s.residues.resize(s.primes.size());
    HitStep step;
    step.shape = &shape;
    step.rows = run.Rows;
    step.baseN = ResidueBaseN(run);
    step.shared = true;
    step.lists = &w.lists;
    step.listHits = &w.listHits;
    StrikeHitBatch(step, s.primes.data(), s.primes.size(), s.residues.data());
    return;
  }
  if (s.hits) {
    s.hitsA.clear();
    s.hitsB.clear();
    // Few batches take this route (ranges follow them), so the room is
    // made here rather than for every slot up front.
    if (s.residues.size() < s.primes.size()) s.residues.resize(s.primes.size());
    FirstRowResidues(s.primes.data(), s.primes.size(), ResidueBaseN(run), s.residues.data());
    s.recorder = run.Factors != nullptr && s.primes.back() >= run.Factors->FromP() ? run.Factors : nullptr;
    if (s.recorder != nullptr) {
      s.factorHitsA.clear();
      s.factorHitsB.clear();
      CollectFactorHits(shape, s.primes.data(), s.residues.data(), s.primes.size(), run.Rows, ResidueBaseN(run),
                        s.factorHitsA, s.factorHitsB);
    } else {
      CollectStrikeHits(shape, s.primes.data(), s.residues.data(), s.primes.size(), run.Rows, s.hitsA, s.hitsB);
    }
  } else {
    ComputeBatchResidues(s.primes.data(), groups, s.table.words(), run.Rows, ResidueBaseN(run));
  }
  if (run.FastArray) {
    ArrayBlock b = w.lists;
    b.Tables = s.table.words();
    b.Primes = s.primes.data();
    b.PrimeCount = s.primes.size();
    ArrayVariant v = run.KBase / 16 > s.table.words()[0] ? ArrayVariant::Dividing : ArrayVariant::Stepping;
    ArrayKernel(b, v);
  }
}

}  // namespace

int CalcThrd(WorkerBlock* w) {
  SetX87ExtendedPrecision();
  PostStatusF("CalcThrd %d: started", w->index);
  const SieveRun& run = *w->run;
  // What the hit kernel needs to know of the bitmap; it touches no row.
  StrikeContext shape;
  shape.KMax = HitKMax(run);
  shape.KBase = run.MultiMath != 0 ? 3 : run.KBase;
  shape.NCount = run.NCount;
  shape.FormMask = run.MultiMath ? form::Minus : run.FormMask;
  shape.MultiMath = run.MultiMath;
  shape.ResidueRows = run.Rows;
  if (run.FastArray) w->lists = ArrayBlockOf(run, &Job().CandidatesLeft);
  WaitGo(w->go);
  while (w->stop->load() == 0) {
    Slot& s = w->slots[w->computeSlot];
    try {
      ComputeSlot(*w, shape, s);
    } catch (const std::bad_alloc&) {
      // The slot is left for the striker with nothing to strike; the run
      // stops and writes nothing, as its bitmaps now lack these strikes.
      s.hits = true;
      s.recorder = nullptr;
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

}  // namespace parvex::pipeline
