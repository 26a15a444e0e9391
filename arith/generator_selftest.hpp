// The two generator jobs: the free-running generator (startup 30) and the
// comparison against a trial-division control table (startup 31).
#pragma once
#include <cstdint>

namespace parvex {

// Startup 30: hands out batches of 6000 primes until the calculation thread's
// Stop is set, posting a progress record every two seconds.
void RunFreeRunGeneratorTest();
// Startup 31: builds a control table of MemoryMB megabytes by trial division
// and compares the generator's primes from StartP with it.
void RunGeneratorTest();

// Fills table (bytes / 4 entries) with the odd primes 3, 5, 7, ... by trial
// division and a 0 terminator; stops early, after the prime it just found, when
// the registered Stop flag is set. Returns the number of primes.
std::int32_t BuildControlTable(std::uint32_t bytes, std::uint32_t* table);

}  // namespace parvex
