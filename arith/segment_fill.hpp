// Filling a chunk of a generator segment from its patterns (see
// segment_sieve.cpp): the wheel words ANDed with every presieve pattern's,
// each word loaded once per pattern and stored once. The AVX2 route does four
// words per instruction where the portable loop does two. Internal to the
// generator; only called when UseAvx2() holds.
#pragma once
#include <cstdint>

#include "arith/segment_sieve.hpp"

namespace parvex {

// out[j] = wheel[j] & patterns[0][j] & ... for j < segment_sieve::ChunkWords,
// over all segment_sieve::PresieveCount patterns.
void AndPatternsAvx2(std::uint64_t* out, const std::uint64_t* wheel, const std::uint64_t* const* patterns);

}  // namespace parvex
