// p^-1 mod 2^52 for the AVX-512 kernels; include only from files built with
// the AVX-512 flags.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace parvex {

// p^-1 correct in its low `bits` bits (bits <= 80) for R registers of
// primes, from the same seed with only the steps those bits need: one for
// up to 10, two for up to 20. The hit kernel's block step of m rows uses
// p^-1 mod 2^m alone. The registers are stepped side by side, so that they
// stay in registers.
template <int R>
inline void InverseLowBits(const __m512i* p, __m512i* inv, unsigned bits) {
  const __m512i two = _mm512_set1_epi64(2);
  for (int v = 0; v < R; ++v) inv[v] = _mm512_xor_si512(_mm512_add_epi64(p[v], _mm512_add_epi64(p[v], p[v])), two);
  for (unsigned good = 5; good < bits; good *= 2)
    for (int v = 0; v < R; ++v)
      inv[v] = _mm512_mullo_epi64(inv[v], _mm512_sub_epi64(two, _mm512_mullo_epi64(p[v], inv[v])));
}

// Lane by lane, by Newton's iteration from (3 p) xor 2, which is p^-1 mod 2^5
// for every odd p: four steps give 80 correct bits, where the plain seed p
// (3 bits) needed five.
inline __m512i InverseMod2e52(__m512i p) {
  __m512i inv;
  InverseLowBits<1>(&p, &inv, 52);
  return _mm512_and_si512(inv, _mm512_set1_epi64((std::int64_t(1) << 52) - 1));
}

}  // namespace parvex
