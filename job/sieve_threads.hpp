// The sieve threads a set-up starts: the single-thread loop (Threads = 0) and
// the pipeline coordinator (Threads >= 1) for bitmap and fast array runs.
// Each takes the run block and returns when the run has stopped, every batch
// it started struck, with the run's StopFlag set.
#pragma once
#include <cstdint>

namespace parvex {

struct SieveRun;

int SingleThreadSieve(SieveRun* run);
int PipelineCoordinator(SieveRun* run);

// The depth a sieve thread may never reach: the residue arithmetic is exact
// only for primes below 2^61. Returns true (after posting why) when the batch
// ending in lastPrime must not be sieved.
bool PastPrimeLimit(std::uint64_t lastPrime, const char* who);

// A sieve thread's allocation failed: posts the failure, marks the run so
// that no output is written from it, and stops the run. An exception must
// never leave a thread body (it would end the process without a word).
void SieveOutOfMemory(const SieveRun& run, const char* who);

}  // namespace parvex
