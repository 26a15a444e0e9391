// The single-thread sieve loop: batches of 6000 primes, residues and strikes
// six primes at a time, checkpoints between groups. Cost per group: one
// residue table (Rows x 6 words) and one StrikeGroup per bitmap. A batch
// above KMax is one step of the hit kernel instead (no tables; about Rows / m
// block steps per prime), with the checks after the whole batch.
#include <algorithm>
#include <cinttypes>
#include <vector>

#include "arith/prime_generator.hpp"
#include "arith/residues.hpp"
#include "arith/strike_hits.hpp"
#include "arith/strike_kernels.hpp"
#include "arith/strike_rows.hpp"
#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_steps.hpp"
#include "job/sieve_threads.hpp"
#include "job/survivor_estimate.hpp"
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

void Recount(const SieveRun& run) {
  std::uint64_t first = run.MultiMath ? 1 : 0;
  Job().CandidatesLeft.store(CountCandidates(run.MinusRows + first, run.NCount, BitsFor(run.KMax, run.KBase)));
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
  // Batches above KMax go through the hit kernel: first-row residues of the
  // batch, then the hits of a few hundred primes at a time collected (the
  // vector route takes 32 primes per step) and applied together (their
  // cache misses overlap, and the list stays in the cache even where the
  // hits are dense). Such a batch is cut after the group that reaches EndP, so the
  // end depth is the same as group by group; a Stop takes effect after it.
  std::vector<std::uint64_t> firstRow(static_cast<std::size_t>(batchSize));
  std::vector<StrikeHit> hitsA, hitsB;
  std::vector<FactorHit> factorHitsA, factorHitsB;
  std::atomic<std::int64_t> plusCounter{0};
  std::atomic<bool> counterStale{false};  // CandidatesLeft after tiny patterns
  StrikeContext ctxA = MakeStrikeContext(run, run.MultiMath ? form::Minus : run.FormMask, run.MinusRows,
                                         &job.CandidatesLeft, &counterStale);
  ctxA.CountLater = CountRowStrikesLater(run, job);
  StaleCountRefresh refresh;
  StrikeContext ctxB = MakeStrikeContext(run, form::Plus, run.PlusRows, &plusCounter, nullptr);
  const std::uint64_t baseN = ResidueBaseN(run);
  HitStep hitStep;
  hitStep.shape = &ctxA;
  hitStep.a = &ctxA;
  hitStep.b = &ctxB;
  hitStep.rows = run.Rows;
  hitStep.baseN = baseN;
  hitStep.multiMath = run.MultiMath != 0;
  hitStep.currentP = &job.CurrentP;
  hitStep.hitsA = &hitsA;
  hitStep.hitsB = &hitsB;
  hitStep.factors = run.Factors;
  hitStep.factorsFrom = run.Factors != nullptr ? run.Factors->FromP() : 0;
  hitStep.factorHitsA = &factorHitsA;
  hitStep.factorHitsB = &factorHitsB;
  if (run.MultiMath)
    PostStatusText(run.KBase < 100 ? "Running in Multi-Math Mode, startup delay..." : "Running in Multi-Math Mode");

  // A checkpoint before anything has been struck would only copy the input
  // (for a new sieve the whole box): the first one waits for a deeper depth.
  const std::uint64_t startDepth = run.StruckP.load();
  CheckpointReports reports;
  // After the primes up to top have been struck: publish the depth, stop at
  // EndP, take a checkpoint when due. True when the loop must end.
  auto struck = [&](std::uint64_t top) {
    RaiseCurrentP(job.CurrentP, top);
    run.StruckP.store(job.CurrentP.load(std::memory_order_relaxed));
    if (run.UseStartStop && top >= run.EndP) {
      PostStatusF("Thrd %d: Termination P value reached.", run.ThreadIndex);
      run.StopFlag->store(1);
      return true;
    }
    std::int64_t now = NowSeconds();
    if (now - job.LastSaveTime.load() >= job.SaveIntervalSec && run.StruckP.load() > startDepth) {
      RecountIfStale(ctxA);
      // The factor file must cover the depth first; when it cannot, the run
      // has been stopped and the last checkpoint stays.
      if (run.Factors == nullptr || run.Factors->CoverDepth(run.StruckP.load())) {
        reports.Run([&] { return SaveCheckpoint(run, run.StruckP.load()); });
        PostSurvivorEstimate(run, job.CandidatesLeft.load(), run.StruckP.load());
      }
      job.LastSaveTime.store(now);
    }
    return run.StopFlag->load() != 0;
  };

  std::vector<std::uint64_t> liveA, liveB;
  bool liveTried = false;
  bool done = false;
  while (!done && run.StopFlag->load() == 0) {
    GetNextPrimes(*run.Generator, batch.data(), static_cast<std::size_t>(batchSize));
    if (UsesStrikeHits(run.KMax, batch[0]) && batch.back() < config::PrimeLimit) {
      if (!liveTried) {
        liveTried = true;
        AttachLiveWords(ctxA, liveA);
        if (run.MultiMath) AttachLiveWords(ctxB, liveB);
      }
      std::size_t count = batch.size();
      if (run.UseStartStop)
        for (std::size_t g = 0; g < batch.size(); g += config::GroupSize)
          if (batch[g + config::GroupSize - 1] >= run.EndP) {
            count = g + config::GroupSize;
            break;
          }
      const std::uint64_t top = batch[count - 1];
      StrikeHitBatch(hitStep, batch.data(), count, firstRow.data());
      done = struck(top);
      continue;
    }
    for (int g = 0; g < batchSize; g += config::GroupSize) {
      const std::uint64_t* group = batch.data() + g;
      std::uint64_t top = group[config::GroupSize - 1];
      if (PastPrimeLimit(top, "Thrd 0")) {
        run.StopFlag->store(1);
        done = true;
        break;
      }
      RaiseCurrentP(job.CurrentP, top);
      if (run.Factors != nullptr && top >= run.Factors->FromP() && UsesStrikeHits(run.KMax, group[0])) {
        // A group from the factor file's first p on (only in the batch that
        // meets 2^61) still gets its lines.
        StrikeHitBatch(hitStep, group, config::GroupSize, firstRow.data());
      } else {
        ComputeResidues(group, table.data(), scratch, run.Rows, baseN);
        StrikeGroup(ctxA, group, table.data());
        if (run.MultiMath) StrikeGroup(ctxB, group, table.data());
        refresh.Tick(ctxA);
      }
      if (struck(top)) {
        done = true;
        break;
      }
    }
  }
  if (job.CurrentP.load() <= 70 || counterStale.load()) {
    counterStale.store(false);
    Recount(run);
  }
  PostStatusF("Thrd %d: stopped.", run.ThreadIndex);
  return 0;
}

}  // namespace parvex
