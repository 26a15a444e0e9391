// The generator self-test jobs (startups 30 and 31) as the calculation thread
// runs them: the job record's fields passed to arith/generator_selftest.hpp,
// and its results stored back in the record (CurrentP, GeneratorP).
#pragma once
#include <atomic>
#include <cstdint>

#include "arith/prime_generator.hpp"

namespace parvex {

void FreeRunGeneratorJob(PrimeGenerator& gen, const std::atomic<std::int32_t>& stop);
void GeneratorTestJob(PrimeGenerator& gen, const std::atomic<std::int32_t>& stop);

}  // namespace parvex
