// The large-prime kernel (see strike_large.cpp) with its chains made eight
// lanes at a time: a group's six primes in one register, per row and number
// one class value each, its first and second bit, and a compress of the
// chains that reach the row. The scalar kernel spent about half of its time
// on those per-value steps; the strikes, their words fetched ahead, are the
// same. For bitmaps from k = 3 and primes above KMax / 4, where a chain
// strikes at most twice.
// GCC 12 warns about the deliberately undefined source operand inside its own
// AVX-512 intrinsic headers; the warning says nothing about this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "arith/strike_loop.hpp"
#include "arith/strike_rows.hpp"

namespace parvex {

namespace {

// Chains kept before they are struck (and room for one store of eight
// past the last), and how far ahead the strikes fetch their words.
constexpr int kStrikes = 1024;
constexpr int kAhead = 16;
constexpr __mmask8 kSix = 0x3F;

}  // namespace

void StrikeBatchLargeAvx512(const KernelBlock& b) {
  const std::uint64_t jMax = strike::LastBit(b.KMax);
  strike::Number nums[6];
  int numCount = 0;
  for (const strike::Number& num : strike::LargeOrder)
    if ((b.FormMask & num.Bit) != 0) nums[numCount++] = num;

  alignas(64) std::uint64_t first[kStrikes + 8], second[kStrikes + 8];
  alignas(64) std::uint64_t* rowOf[kStrikes + 8];
  int count = 0;
  std::uint64_t cleared = 0;
  auto strikeKept = [&] {
    for (int i = 0; i < count; ++i) {
      if (i + kAhead < count) {
        __builtin_prefetch(rowOf[i + kAhead] + (first[i + kAhead] >> 6), 1, 0);
        __builtin_prefetch(rowOf[i + kAhead] + (second[i + kAhead] >> 6), 1, 0);
      }
      strike::ClearInto(rowOf[i], first[i], cleared);
      strike::ClearInto(rowOf[i], second[i], cleared);
    }
    count = 0;
  };
  const __m512i one = _mm512_set1_epi64(1), three = _mm512_set1_epi64(3);
  const __m512i last = _mm512_set1_epi64(static_cast<long long>(jMax));
  const std::size_t groups = b.PrimeCount / 6;
  for (std::size_t g = 0; g < groups; ++g) {
    const __m512i p = _mm512_maskz_loadu_epi64(kSix, b.Primes + 6 * g);
    const __m512i twoP = _mm512_add_epi64(p, p);
    const std::uint64_t* table = b.Table + g * b.ResidueRows * 6;
    std::uint64_t offset = b.ResidueOffset;
    for (std::uint64_t i = b.FirstRow; i < b.EndRow; ++i, offset += 6) {
      std::uint64_t* row = b.RowTable[i];
      const __m512i rowV = _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(row)));
      for (int n = 0; n < numCount; ++n) {
        const strike::Number& num = nums[n];
        const __m512i r = _mm512_maskz_loadu_epi64(kSix, strike::ResidueRow(table, offset, num));
        // The class value, then its first odd k >= 3 (FirstBit): an even
        // value moves up by p, and 1 (k = 1 has no bit) by a further 2p.
        __m512i v = num.Plus ? _mm512_sub_epi64(p, r) : r;
        v = _mm512_mask_add_epi64(v, _mm512_testn_epi64_mask(v, one), v, p);
        v = _mm512_mask_add_epi64(v, _mm512_cmplt_epu64_mask(v, three), v, twoP);
        const __m512i j = _mm512_srli_epi64(_mm512_sub_epi64(v, three), 1);
        const __m512i next = _mm512_add_epi64(j, p);
        const __mmask8 keep = _mm512_cmple_epu64_mask(j, last) & kSix;
        // The second bit, or the first again where it lies past the row.
        const __m512i then = _mm512_mask_mov_epi64(j, _mm512_cmple_epu64_mask(next, last), next);
        _mm512_storeu_si512(first + count, _mm512_maskz_compress_epi64(keep, j));
        _mm512_storeu_si512(second + count, _mm512_maskz_compress_epi64(keep, then));
        _mm512_storeu_si512(rowOf + count, rowV);
        count += __builtin_popcount(keep);
      }
      if (count > kStrikes - 36) strikeKept();  // room for a row's 6 numbers x 6 primes
    }
  }
  if (count != 0) strikeKept();
  strike::Lower(b.Counter, cleared);
}

}  // namespace parvex
