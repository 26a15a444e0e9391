// The AVX2 fill of a generator segment chunk (see segment_fill.hpp).
#include <immintrin.h>

#include "arith/segment_fill.hpp"

namespace parvex {

// Carries four words at a time in one register through every pattern before storing them, so
// ChunkWords must be a multiple of 4.
void AndPatternsAvx2(std::uint64_t* out, const std::uint64_t* wheel, const std::uint64_t* const* patterns) {
  using segment_sieve::ChunkWords;
  using segment_sieve::PresieveCount;
  // Unaligned load, since a pattern is entered at a phase counted in 8-byte words, which need not
  // fall on a 32-byte boundary.
  auto load = [](const std::uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  for (std::uint32_t j = 0; j < ChunkWords; j += 4) {
    __m256i v = load(wheel + j);
    for (std::size_t s = 0; s < PresieveCount; ++s) v = _mm256_and_si256(v, load(patterns[s] + j));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), v);
  }
}

}  // namespace parvex
