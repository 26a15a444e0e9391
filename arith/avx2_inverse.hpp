// p^-1 mod 2^32 for the AVX2 kernels; include only from files built with
// the AVX2 flags.
#pragma once
#include <immintrin.h>

namespace parvex {

// p^-1 correct in its low `bits` bits (bits <= 32) for R registers of
// primes, lane by lane, from the same seed with only the steps those bits
// need (one for up to 10, two for up to 20): the hit kernel's block step of
// m rows uses p^-1 mod 2^m alone. The registers are stepped side by side,
// so that they stay in registers.
template <int R>
inline void InverseLowBits(const __m256i* p, __m256i* inv, unsigned bits) {
  const __m256i two = _mm256_set1_epi64x(2);
  for (int v = 0; v < R; ++v) inv[v] = _mm256_xor_si256(_mm256_add_epi64(p[v], _mm256_add_epi64(p[v], p[v])), two);
  for (unsigned good = 5; good < bits; good *= 2)
    for (int v = 0; v < R; ++v)
      inv[v] = _mm256_mul_epu32(inv[v], _mm256_sub_epi64(two, _mm256_mul_epu32(p[v], inv[v])));
}

// Lane by lane, in the low half of each 64-bit lane, by Newton's iteration
// from (3 p) xor 2, which is p^-1 mod 2^5 for every odd p: three steps give 40
// correct bits.
inline __m256i InverseMod2e32(__m256i p) {
  __m256i inv;
  InverseLowBits<1>(&p, &inv, 32);
  return inv;
}

}  // namespace parvex
