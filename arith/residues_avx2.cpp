// The residue tables through AVX2, for processors without AVX-512 IFMA and
// primes below 2^32. AVX2 multiplies only 32 x 32 bits, so row 0 is powered
// with 32-bit Montgomery squarings (three multiplications, the factor 2^-32
// folded into the exponent plan as on the other Montgomery routes), four
// primes per register. A squaring is a chain of three multiplications, so a
// chunk of four groups (six registers) runs side by side to keep the
// multiplier busy. The rows after it are halvings of the same registers,
// stored as two-prime halves (a pair never straddles a group of six).
// Cost per prime: about log2(n / 32) squarings and six multiplications for
// p^-1 (row 0 of primes near 10^9: 2.4 ns at n = 1000, 5.3 ns at n = 10^6,
// a third of the scalar Montgomery route's), then about 0.2 ns per row.
#include <immintrin.h>

#include "arith/avx2_inverse.hpp"
#include "arith/residue_plan.hpp"
#include "arith/residues.hpp"

namespace parvex {

namespace {
constexpr int kGroup = 6;
constexpr int kChunkGroups = 4;                      // groups powered and halved together
constexpr int kChunkPrimes = kChunkGroups * kGroup;  // 24 primes
constexpr int kRegs = kChunkPrimes / 4;              // six registers
constexpr int kHalves = kChunkPrimes / 2;            // two-prime stores per row

// x^2 * 2^-32 mod p for x < p < 2^32, pInv = p^-1 mod 2^32: m = x^2 / p
// mod 2^32 makes the low words of x^2 and m*p agree, so the result is the
// difference of their high words, in (-p, p), and p is added back on a borrow.
inline __m256i MontSquare32(__m256i x, __m256i p, __m256i pInv) {
  const __m256i t = _mm256_mul_epu32(x, x);
  const __m256i m = _mm256_mul_epu32(t, pInv);  // only its low word counts
  const __m256i mp = _mm256_mul_epu32(m, p);
  const __m256i hi = _mm256_srli_epi64(t, 32);
  const __m256i mh = _mm256_srli_epi64(mp, 32);
  const __m256i borrow = _mm256_cmpgt_epi64(mh, hi);  // both below 2^32
  return _mm256_add_epi64(_mm256_sub_epi64(hi, mh), _mm256_and_si256(borrow, p));
}

// x * 2^-1 mod p: x / 2, plus (p + 1) / 2 when x is odd.
inline __m256i Halve(__m256i x, __m256i hp1) {
  const __m256i odd = _mm256_sub_epi64(_mm256_setzero_si256(), _mm256_and_si256(x, _mm256_set1_epi64x(1)));
  return _mm256_add_epi64(_mm256_srli_epi64(x, 1), _mm256_and_si256(odd, hp1));
}

// The tables of `groups` (1 .. kChunkGroups) groups from primes: row 0 by the
// plan, then a halving per row. Missing groups get p = 3 and are not stored.
void Chunk(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
           const ResiduePlan& plan) {
  alignas(32) std::uint64_t padded[kChunkPrimes];
  const std::uint64_t* src = primes;
  if (groups < kChunkGroups) {
    for (int i = 0; i < kChunkPrimes; ++i) padded[i] = i < static_cast<int>(groups) * kGroup ? primes[i] : 3;
    src = padded;
  }
  __m256i p[kRegs], pInv[kRegs], hp1[kRegs], x[kRegs];
  for (int v = 0; v < kRegs; ++v) {
    p[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * v));
    pInv[v] = InverseMod2e32(p[v]);
    hp1[v] = _mm256_add_epi64(_mm256_srli_epi64(p[v], 1), _mm256_set1_epi64x(1));
    x[v] = _mm256_set1_epi64x(std::int64_t(1) << plan.StartShift);
  }
  for (std::uint64_t h = 0; h < plan.StartHalvings; ++h)
    for (int v = 0; v < kRegs; ++v) x[v] = Halve(x[v], hp1[v]);
  for (unsigned s = 0; s < plan.Squarings; ++s) {
    for (int v = 0; v < kRegs; ++v) x[v] = MontSquare32(x[v], p[v], pInv[v]);
    if (plan.HalveAfter[s])
      for (int v = 0; v < kRegs; ++v) x[v] = Halve(x[v], hp1[v]);
  }
  // Half h holds primes 2h and 2h + 1 of the chunk, both of group 2h / 6.
  const int halves = static_cast<int>(groups) * kGroup / 2;
  std::uint64_t* dst[kHalves];
  for (int h = 0; h < kHalves; ++h) dst[h] = tables + (2 * h / kGroup) * rows * kGroup + (2 * h) % kGroup;
  for (std::uint64_t r = 0;;) {
    for (int h = 0; h < halves; ++h) {
      const __m128i pair = (h & 1) ? _mm256_extracti128_si256(x[h / 2], 1) : _mm256_castsi256_si128(x[h / 2]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[h] + r * kGroup), pair);
    }
    if (++r == rows) break;
    for (int v = 0; v < kRegs; ++v) x[v] = Halve(x[v], hp1[v]);
  }
}
}  // namespace

void ComputeResiduesAvx2(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                         const ResiduePlan& plan) {
  if (rows == 0) return;
  for (std::size_t g = 0; g < groups; g += kChunkGroups) {
    const std::size_t n = groups - g < kChunkGroups ? groups - g : kChunkGroups;
    Chunk(primes + g * kGroup, n, tables + g * rows * kGroup, rows, plan);
  }
}

}  // namespace parvex
