// The single-thread sieve loop: batches of 6000 primes, residues and strikes
// six primes at a time, checkpoints between groups. Cost per group: one
// residue table (Rows x 6 words) and one StrikeGroup per bitmap.
#include <cinttypes>
#include <vector>

#include "arith/prime_generator.hpp"
#include "arith/residues.hpp"
#include "arith/strike_hits.hpp"
#include "arith/strike_kernels.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_threads.hpp"
#include "job/status.hpp"
#include "platform/config.hpp"
#include "platform/cpu.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_file.hpp"

namespace parvex {

bool PastPrimeLimit(std::uint64_t lastPrime, const char* who) {
  if (lastPrime < config::PrimeLimit) return false;
  PostStatusF("%s: primes have reached 2^61, the limit of exact arithmetic; sieving stops here.", who);
  return true;
}

namespace {

StrikeContext MakeContext(const SieveRun& run, int mask, std::uint64_t* const* rows,
                          std::atomic<std::int64_t>* counter) {
  StrikeContext c;
  c.KMax = run.KMax;
  c.NCount = run.NCount;
  c.RowBytes = run.RowBytes;
  c.FormMask = mask;
  c.Rows = rows;
  c.MultiMath = run.MultiMath;
  c.ResidueRows = run.Rows;
  c.Counter = counter;
  return c;
}

void Recount(const SieveRun& run) {
  std::uint64_t first = run.MultiMath ? 1 : 0;
  Job().CandidatesLeft.store(CountCandidates(run.MinusRows + first, run.NCount, BitsFor(run.KMax)));
}

}  // namespace

int SingleThreadSieve(SieveRun* runPtr) {
  SieveRun& run = *runPtr;
  SieveJob& job = Job();
  SetX87ExtendedPrecision();
  PostStatusF("Thrd %d: started.", run.ThreadIndex);
  const int batchSize = run.BatchQwords;
  std::vector<std::uint64_t> batch(static_cast<std::size_t>(batchSize));
  std::vector<std::uint64_t> table(run.Rows * config::GroupSize);
  std::uint64_t scratch[config::GroupSize] = {};
  // Batches above KMax: first-row residues of the whole batch, and the hits
  // of the groups struck so far but not yet applied. They are applied at the
  // end of the batch (many at once, so their cache misses overlap) and before
  // anything reads the bitmaps: a checkpoint, the end of the loop.
  std::vector<std::uint64_t> firstRow(static_cast<std::size_t>(batchSize));
  std::vector<StrikeHit> pendingA, pendingB;
  std::atomic<std::int64_t> plusCounter{0};
  StrikeContext ctxA = MakeContext(run, run.MultiMath ? form::Minus : run.FormMask, run.MinusRows, &job.CandidatesLeft);
  StrikeContext ctxB = MakeContext(run, form::Plus, run.PlusRows, &plusCounter);
  if (run.MultiMath) PostStatusText(run.KBase < 100 ? "Running in Multi-Math Mode, startup delay..." : "Running in Multi-Math Mode");
  auto applyPending = [&] {
    if (!pendingA.empty()) ApplyStrikeHits(ctxA, pendingA);
    if (!pendingB.empty()) ApplyStrikeHits(ctxB, pendingB);
    pendingA.clear();
    pendingB.clear();
  };

  bool done = false;
  while (!done && run.StopFlag->load() == 0) {
    GetNextPrimes(batch.data(), static_cast<std::size_t>(batchSize));
    const bool hitBatch = UsesStrikeHits(run.KMax, batch[0]) && batch.back() < config::PrimeLimit;
    if (hitBatch) FirstRowResidues(batch.data(), batch.size(), ResidueBaseN(), firstRow.data());
    for (int g = 0; g < batchSize; g += config::GroupSize) {
      const std::uint64_t* group = batch.data() + g;
      std::uint64_t top = group[config::GroupSize - 1];
      if (PastPrimeLimit(top, "Thrd 0")) {
        run.StopFlag->store(1);
        done = true;
        break;
      }
      if (top > job.CurrentP.load(std::memory_order_relaxed)) job.CurrentP.store(top, std::memory_order_relaxed);
      if (hitBatch) {
        CollectStrikeHits(ctxA, group, firstRow.data() + g, config::GroupSize, run.Rows, pendingA, pendingB);
      } else {
        ComputeResidues(group, table.data(), scratch);
        StrikeGroup(ctxA, group, table.data());
        if (run.MultiMath) StrikeGroup(ctxB, group, table.data());
      }
      run.StruckP.store(job.CurrentP.load(std::memory_order_relaxed));
      if (run.UseStartStop && top >= run.EndP) {
        applyPending();
        PostStatusF("Thrd %d: Termination P value reached.", run.ThreadIndex);
        run.StopFlag->store(1);
        done = true;
        break;
      }
      std::int64_t now = NowSeconds();
      if (now - job.LastSaveTime.load() >= job.SaveIntervalSec) {
        applyPending();
        if (CounterStale()) {
          ClearCounterStale();
          Recount(run);
        }
        if (job.CheckpointOnly.load())
          CheckpointWriter(run, run.StruckP.load());
        else
          OutputWriter(run, run.StruckP.load());
        job.LastSaveTime.store(now);
      }
      if (run.StopFlag->load() != 0) {
        done = true;
        break;
      }
    }
    applyPending();
  }
  if (job.CurrentP.load() <= 70 || CounterStale()) {
    ClearCounterStale();
    Recount(run);
  }
  PostStatusF("Thrd %d: stopped.", run.ThreadIndex);
  return 0;
}

}  // namespace parvex
