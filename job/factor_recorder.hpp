// The factor file of a running sieve: every removal by a prime at or above
// the file's first p is checked by FactorHolds (arith/factor_check.hpp, which
// shares nothing with the strike kernels) and added as a line, and before a
// checkpoint or the final output records a depth the file is synced up to it.
// A factor that does not hold is a kernel fault: the run stops and writes
// nothing that holds the removal. Cost: one check (about 2 log2(E) modular
// multiplications) and one locked append per removal, and one fsync per
// checkpoint; nothing per prime.
#pragma once
#include <atomic>
#include <cstdint>

#include "arith/prime_generator.hpp"
#include "arith/strike_hits.hpp"
#include "ground/run.hpp"
#include "store/factor_file.hpp"

namespace parvex {

// The first prime from which a run strikes only through the hit kernel: the
// BatchQwords-th prime above KMax (and above the tiny-pattern range), so any
// batch that holds a prime at or above it starts above KMax wherever the
// batches were cut. Draws about BatchQwords primes from a copy of gen's table.
std::uint64_t LargePrimeRegimeStart(const PrimeGenerator& gen, std::uint64_t kMax, int batchQwords);

class FactorRecorder final : public RemovalSink {
 public:
  explicit FactorRecorder(const SieveRun& run) : run_(run) {}

  // Checks the job's FactorsFrom against where the run's large-prime regime
  // starts (0: from there), opens the job's factor file and writes its
  // header. False after posting the failure.
  bool Open(const SieveJob& job, const PrimeGenerator& gen);
  std::uint64_t FromP() const { return from_; }

  // Checks and adds the removal's line (primes below FromP are not
  // recorded); a factor that fails the check stops the run. Any thread.
  void Removed(const FactorHit& hit) override;

  // Before a depth is recorded: the lines so far and "# sieved to depth",
  // synced. False, with the run stopped, after a kernel fault or when the
  // file cannot be written (the failure is posted once): the depth must then
  // not be recorded anywhere.
  bool CoverDepth(std::uint64_t depth);
  bool Faulted() const { return faulted_.load() || failed_.load(); }

 private:
  const SieveRun& run_;
  FactorFileWriter writer_;
  std::uint64_t from_ = 0;
  std::atomic<bool> faulted_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace parvex
