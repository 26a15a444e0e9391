// Fast array mode: a resumed single-form file kept as sorted per-n lists with
// a bucket index, struck by the pipeline's workers.
#pragma once
#include <atomic>
#include <cstdint>

#include "arith/prime_generator.hpp"

namespace parvex {

// gen: the job's generator, positioned at GeneratorP.
void FastArraySieve(const std::atomic<std::int32_t>& stop, PrimeGenerator& gen);

// The 2^61 checks shared by the set-ups; false after posting why.
bool CheckPrimeLimit();

}  // namespace parvex
