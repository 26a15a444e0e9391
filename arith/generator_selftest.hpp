// The two generator jobs: the free-running generator (startup 30) and the
// comparison against a trial-division control table (startup 31). Each takes
// the generator (its table built) and the values it needs, posts its own
// lines, and returns where it got; the job's caller (job/generator_jobs.cpp)
// passes the job record's fields and stores the result back.
#pragma once
#include <atomic>
#include <cstdint>

#include "arith/prime_generator.hpp"

namespace parvex {

struct FreeRunResult {
  std::uint64_t Batches = 0;    // batches handed out
  std::uint64_t LastPrime = 0;  // the last prime of the last batch (0: none)
};

// Startup 30: hands out batches of 6000 primes from startP until stop is set,
// posting a progress record every two seconds. Fails (posts why) without a
// stop flag or a positioned generator.
FreeRunResult RunFreeRunGeneratorTest(PrimeGenerator& gen, std::uint64_t startP, const std::atomic<std::int32_t>* stop);

struct GeneratorTestResult {
  bool Passed = false;
  // Where the generator stands at the end (the last prime handed out, or the
  // start when it was positioned but handed out none); 0 when the test ended
  // before positioning it.
  std::uint64_t GeneratorP = 0;
};

// Startup 31: builds a control table of memoryMB megabytes by trial division
// and compares the generator's primes from startP (at least 3) with it; stop
// aborts the table's construction.
GeneratorTestResult RunGeneratorTest(PrimeGenerator& gen, std::int32_t memoryMB, std::uint64_t startP,
                                     const std::atomic<std::int32_t>* stop);

// Fills table (bytes / 4 entries) with the odd primes 3, 5, 7, ... by trial
// division and a 0 terminator; stops early, after the prime it just found, when
// stop is set. Returns the number of primes.
std::int32_t BuildControlTable(std::uint32_t bytes, std::uint32_t* table,
                               const std::atomic<std::int32_t>* stop = nullptr);

}  // namespace parvex
