// The factor file of a running sieve; why and what it costs:
// factor_recorder.hpp.
#include "job/factor_recorder.hpp"

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "arith/factor_check.hpp"
#include "ground/config.hpp"
#include "ground/status.hpp"

namespace parvex {

std::uint64_t LargePrimeRegimeStart(const PrimeGenerator& gen, std::uint64_t kMax, int batchQwords) {
  PrimeGenerator copy;
  copy.CopyTableFrom(gen);
  copy.InitPrimeSieve(std::max<std::uint64_t>(kMax, config::TinyPrimeLimit));
  // One more than a batch, in case the generator hands out its start itself.
  std::vector<std::uint64_t> primes(static_cast<std::size_t>(batchQwords) + 1);
  copy.GetNextPrimes(primes.data(), primes.size());
  return primes.back();
}

bool FactorRecorder::Open(const SieveJob& job, const PrimeGenerator& gen) {
  const std::uint64_t regime = LargePrimeRegimeStart(gen, run_.KMax, run_.BatchQwords);
  if (job.FactorsFrom != 0 && job.FactorsFrom < regime) {
    PostFailureF("Factors from p=%" PRIu64 " are not recorded: below p=%" PRIu64
                 " table batches strike whole classes of k without a factor for each; choose a p of at least %" PRIu64
                 " or leave it out.",
                 job.FactorsFrom, regime, regime);
    return false;
  }
  from_ = std::max(job.FactorsFrom != 0 ? job.FactorsFrom : regime, run_.StruckP.load() + 1);
  FactorFileHeader header;
  header.FormMask = run_.MultiMath != 0 ? form::Minus | form::Plus : run_.FormMask;
  header.KMin = job.KMin;
  header.KMax = job.KMax;
  header.NMin = job.NMin;
  header.NMax = job.NMax;
  header.FromP = from_;
  if (!writer_.Open(job.FactorsFile, header)) {
    PostFailure(writer_.FailureText());
    return false;
  }
  PostStatusF("Writing factors from p=%" PRIu64 " to %s", from_, job.FactorsFile.c_str());
  return true;
}

void FactorRecorder::Removed(const FactorHit& hit) {
  if (hit.P < from_) return;
  const Factor f{hit.P, run_.KBase + 2 * hit.Bit, hit.Exp, hit.Plus ? 1 : -1};
  if (FactorHolds(f)) {
    writer_.Add(f);
    return;
  }
  // A number equal to p itself is struck by its own prime: a true removal
  // with no proper factor to write.
  if (hit.Exp < 64 && (static_cast<unsigned __int128>(f.K) << hit.Exp) + f.Sign == f.P) return;
  if (!faulted_.exchange(true)) {
    const std::uint64_t n = run_.MultiMath != 0 ? run_.NMin - 1 + hit.Row : run_.NMin + hit.Row;
    PostFailureF("Factor check failed: p=%" PRIu64 " does not divide %" PRIu64 "*2^%" PRIu64 "%c1 (k=%" PRIu64
                 ", n=%" PRIu64 "); a strike kernel is at fault. The sieve stops and writes no output.",
                 f.P, f.K, f.E, hit.Plus ? '+' : '-', f.K, n);
  }
  run_.StopFlag->store(1);
}

bool FactorRecorder::CoverDepth(std::uint64_t depth) {
  if (Faulted()) return false;
  if (writer_.SyncTo(depth)) return true;
  failed_.store(true);
  PostFailure(writer_.FailureText() + "; the sieve stops, its last checkpoint is kept.");
  run_.StopFlag->store(1);
  return false;
}

}  // namespace parvex
