// The generator self-test jobs on the job record.
#include "job/generator_jobs.hpp"

#include "arith/generator_selftest.hpp"
#include "job/sieve_job.hpp"

namespace parvex {

// Without Use Start/Stop the free run starts from 3 whatever Start P says.
void FreeRunGeneratorJob(PrimeGenerator& gen, const std::atomic<std::int32_t>& stop) {
  SieveJob& job = Job();
  const std::uint64_t start = job.UseStartStop ? job.StartP : 3;
  job.CurrentP.store(3);
  job.GeneratorP.store(start);
  const FreeRunResult r = RunFreeRunGeneratorTest(gen, start, &stop);
  if (r.Batches != 0) {
    job.CurrentP.store(r.LastPrime);
    job.GeneratorP.store(r.LastPrime);
  }
}

void GeneratorTestJob(PrimeGenerator& gen, const std::atomic<std::int32_t>& stop) {
  SieveJob& job = Job();
  const GeneratorTestResult r = RunGeneratorTest(gen, job.MemoryMB, job.StartP, &stop);
  if (r.GeneratorP != 0) job.GeneratorP.store(r.GeneratorP);
}

}  // namespace parvex
