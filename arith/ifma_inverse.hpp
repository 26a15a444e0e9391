// p^-1 mod 2^52 for the AVX-512 kernels; include only from files built with
// the AVX-512 flags.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace parvex {

// Lane by lane, by Newton's iteration from (3 p) xor 2, which is p^-1 mod 2^5
// for every odd p: four steps give 80 correct bits, where the plain seed p
// (3 bits) needed five.
inline __m512i InverseMod2e52(__m512i p) {
  const __m512i two = _mm512_set1_epi64(2);
  __m512i inv = _mm512_xor_si512(_mm512_add_epi64(p, _mm512_add_epi64(p, p)), two);
  for (int i = 0; i < 4; ++i) inv = _mm512_mullo_epi64(inv, _mm512_sub_epi64(two, _mm512_mullo_epi64(p, inv)));
  return _mm512_and_si512(inv, _mm512_set1_epi64((std::int64_t(1) << 52) - 1));
}

}  // namespace parvex
