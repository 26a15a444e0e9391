// The work routines of startup 0 (new bitmap sieve) and 1 (resume a bitmap or
// fast array sieve). Each checks the job, builds the run, monitors it once a
// second and writes the final output.
#pragma once
#include <atomic>
#include <cstdint>

#include "arith/prime_generator.hpp"

namespace parvex {

// gen: the job's generator, its table built.
void NewBitmapSieve(const std::atomic<std::int32_t>& stop, PrimeGenerator& gen);
void ResumeSieve(const std::atomic<std::int32_t>& stop, PrimeGenerator& gen);

}  // namespace parvex
