// The residue tables through AVX2, for processors without AVX-512 IFMA.
// Row 0 is powered four primes per register in one of two ways, each from a
// start 2^-e (e <= 32) made in one step from p^-1 mod 2^32:
// - p < 2^32: 32-bit Montgomery squarings (three multiplications, the factor
//   2^-32 folded into the exponent plan as on the other Montgomery routes;
//   where a chunk's primes are all below 2^30, left in (0, 2p) until the
//   end, two instructions less each: row 0 near 10^9, 2.0 to 1.8 ns);
// - 2^32 <= p < 2^50: plain squarings in doubles with FMA.
// A squaring is a chain, so a chunk of four groups (six registers) runs side
// by side to keep the units busy. The rows after row 0 are halvings of the
// same registers, stored as two-prime halves (a pair never straddles a group
// of six). Cost per prime: about log2(n / 32) squarings and six
// multiplications for p^-1 (row 0 of primes near 10^9: 2.2 ns at n = 1000,
// 5.1 ns at n = 10^6, a third of the scalar Montgomery route's; near 10^12
// in doubles: 2.8 and 5.7 ns), then about 0.2 ns per row.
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

// The same for p < 2^30 and x < 2p, as a value in (0, 2p) without the
// correction: x^2 < 4 p^2 <= p 2^32 keeps the difference in (-p, p), so
// adding p always lands in (0, 2p), and 2p < 2^32 is again an input. Two
// instructions less a squaring.
inline __m256i MontSquare32Lazy(__m256i x, __m256i p, __m256i pInv) {
  const __m256i t = _mm256_mul_epu32(x, x);
  const __m256i m = _mm256_mul_epu32(t, pInv);
  const __m256i mp = _mm256_mul_epu32(m, p);
  return _mm256_add_epi64(_mm256_sub_epi64(_mm256_srli_epi64(t, 32), _mm256_srli_epi64(mp, 32)), p);
}

// x * 2^-1 mod p: x / 2, plus (p + 1) / 2 when x is odd (for x < 2p, a
// value below 2p).
inline __m256i Halve(__m256i x, __m256i hp1) {
  const __m256i odd = _mm256_sub_epi64(_mm256_setzero_si256(), _mm256_and_si256(x, _mm256_set1_epi64x(1)));
  return _mm256_add_epi64(_mm256_srli_epi64(x, 1), _mm256_and_si256(odd, hp1));
}

// Row 0 of the 32-bit route. The plan leaves a start 2^-e with e <= 32, made
// in one step from p^-1 mod 2^32, which the squarings need anyway: with
// m = -p^-1 mod 2^e, 1 + m p is a multiple of 2^e below 2^64, and 2^-e =
// (1 + m p) / 2^e, below p. One product where the chain from a plain power
// of two took a squaring (three).
inline void PowerMontgomery32(const __m256i* p, const __m256i* hp1, __m256i* x, const ResiduePlan& plan) {
  const __m256i startMask = _mm256_set1_epi64x(static_cast<std::int64_t>((std::uint64_t(1) << plan.StartHalvings) - 1));
  const __m128i down = _mm_cvtsi32_si128(static_cast<int>(plan.StartHalvings));
  __m256i pInv[kRegs];
  for (int v = 0; v < kRegs; ++v) {
    pInv[v] = InverseMod2e32(p[v]);
    const __m256i m = _mm256_and_si256(_mm256_sub_epi64(_mm256_setzero_si256(), pInv[v]), startMask);
    x[v] = _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(m, p[v]), _mm256_set1_epi64x(1)), down);
  }
  auto walk = [&](auto square) {
    WalkResiduePlan(
        plan, false,
        [&] {
          for (int v = 0; v < kRegs; ++v) x[v] = square(x[v], p[v], pInv[v]);
        },
        [&] {
          for (int v = 0; v < kRegs; ++v) x[v] = Halve(x[v], hp1[v]);
        });
  };
  // Every prime of the chunk below 2^30: squarings in (0, 2p), one
  // correction at the end.
  __m256i any = p[0];
  for (int v = 1; v < kRegs; ++v) any = _mm256_or_si256(any, p[v]);
  if (!_mm256_testz_si256(any, _mm256_set1_epi64x(~std::int64_t{0} << 30))) {
    walk([](__m256i y, __m256i q, __m256i qInv) { return MontSquare32(y, q, qInv); });
    return;
  }
  walk([](__m256i y, __m256i q, __m256i qInv) { return MontSquare32Lazy(y, q, qInv); });
  for (int v = 0; v < kRegs; ++v) {
    const __m256i over = _mm256_cmpgt_epi64(p[v], x[v]);  // x < p: keep
    x[v] = _mm256_sub_epi64(x[v], _mm256_andnot_si256(over, p[v]));
  }
}

// Integers below 2^52 to doubles and back, through the bits of 2^52 + x.
inline __m256d ToDouble(__m256i x) {
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(x, _mm256_castpd_si256(two52))), two52);
}
inline __m256i ToInteger(__m256d x) {
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
  return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(x, two52)), _mm256_castpd_si256(two52));
}

// x^2 mod p for integers |x| < p < 2^50 held in doubles, pInv = 1/p
// rounded, as an integer in (-p, p): the sign does not matter to the next
// squaring, so only the last result is moved into [0, p). x^2 = h + l
// exactly (h the rounded product, l its error from the FMA). q, x^2 / p
// rounded to an integer, is off by less than 0.5 + 0.375: three roundings
// of a quotient below 2^50. So r = x^2 - q p lies in (-p, p), and
// h - q p = r - l is an integer below 2^53 that the FMA forms exactly;
// adding l back is exact too.
inline __m256d SquareModFma(__m256d x, __m256d p, __m256d pInv) {
  const __m256d h = _mm256_mul_pd(x, x);
  const __m256d l = _mm256_fmsub_pd(x, x, h);
  const __m256d q = _mm256_round_pd(_mm256_mul_pd(h, pInv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_add_pd(_mm256_fnmadd_pd(q, p, h), l);
}

// x * 2^-1 mod p in doubles, for an integer |x| < p, as one in (-p, p): x / 2
// is exact; when it has a half, x was odd and (x + p) / 2 = x / 2 + p / 2
// is the integer.
inline __m256d HalveFma(__m256d x, __m256d halfP) {
  const __m256d t = _mm256_mul_pd(x, _mm256_set1_pd(0.5));
  const __m256d odd = _mm256_cmp_pd(t, _mm256_round_pd(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), _CMP_NEQ_UQ);
  return _mm256_add_pd(t, _mm256_and_pd(odd, halfP));
}

// Row 0 of the route in doubles (2^32 <= p < 2^50, or any smaller odd p).
// The plan squares plainly (width 0) and leaves e = StartHalvings <= 32 for
// the start 2^-e = (1 + m p) / 2^e, m = -p^-1 mod 2^e: an integer in [1, p).
// m p < 2^82 splits exactly into a rounded product and its error, and both
// parts scale by 2^-e exactly, so their sum is the integer itself.
inline void PowerFma(const __m256i* p, __m256i* x, const ResiduePlan& plan) {
  const unsigned e = static_cast<unsigned>(plan.StartHalvings);
  const __m256i mask = _mm256_set1_epi64x(static_cast<std::int64_t>((std::uint64_t(1) << e) - 1));
  const __m256d scale = _mm256_set1_pd(1.0 / static_cast<double>(std::uint64_t(1) << e));
  const __m256d one = _mm256_set1_pd(1.0);
  __m256d pd[kRegs], pInv[kRegs], halfP[kRegs], xd[kRegs];
  for (int v = 0; v < kRegs; ++v) {
    pd[v] = ToDouble(p[v]);
    pInv[v] = _mm256_div_pd(one, pd[v]);
    halfP[v] = _mm256_mul_pd(pd[v], _mm256_set1_pd(0.5));
    const __m256d m = ToDouble(_mm256_and_si256(_mm256_sub_epi64(_mm256_setzero_si256(), InverseMod2e32(p[v])), mask));
    const __m256d hi = _mm256_mul_pd(m, pd[v]);
    const __m256d lo = _mm256_fmsub_pd(m, pd[v], hi);
    xd[v] = _mm256_add_pd(_mm256_mul_pd(hi, scale), _mm256_mul_pd(_mm256_add_pd(lo, one), scale));
  }
  WalkResiduePlan(
      plan, false,
      [&] {
        for (int v = 0; v < kRegs; ++v) xd[v] = SquareModFma(xd[v], pd[v], pInv[v]);
      },
      [&] {
        for (int v = 0; v < kRegs; ++v) xd[v] = HalveFma(xd[v], halfP[v]);
      });
  for (int v = 0; v < kRegs; ++v) {
    const __m256d negative = _mm256_cmp_pd(xd[v], _mm256_setzero_pd(), _CMP_LT_OQ);
    x[v] = ToInteger(_mm256_add_pd(xd[v], _mm256_and_pd(negative, pd[v])));
  }
}

// The tables of `groups` (1 .. kChunkGroups) groups from primes: row 0 by the
// plan, then a halving per row. Missing groups get p = 3 and are not stored.
template <bool Fma>
void Chunk(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
           const ResiduePlan& plan) {
  alignas(32) std::uint64_t padded[kChunkPrimes];
  const std::uint64_t* src = primes;
  if (groups < kChunkGroups) {
    for (int i = 0; i < kChunkPrimes; ++i) padded[i] = i < static_cast<int>(groups) * kGroup ? primes[i] : 3;
    src = padded;
  }
  __m256i p[kRegs], hp1[kRegs], x[kRegs];
  for (int v = 0; v < kRegs; ++v) {
    p[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * v));
    hp1[v] = _mm256_add_epi64(_mm256_srli_epi64(p[v], 1), _mm256_set1_epi64x(1));
  }
  if constexpr (Fma)
    PowerFma(p, x, plan);
  else
    PowerMontgomery32(p, hp1, x, plan);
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

template <bool Fma>
void Chunks(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
            const ResiduePlan& plan) {
  if (rows == 0) return;
  for (std::size_t g = 0; g < groups; g += kChunkGroups) {
    const std::size_t n = groups - g < kChunkGroups ? groups - g : kChunkGroups;
    Chunk<Fma>(primes + g * kGroup, n, tables + g * rows * kGroup, rows, plan);
  }
}
}  // namespace

void ComputeResiduesAvx2(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                         const ResiduePlan& plan) {
  Chunks<false>(primes, groups, tables, rows, plan);
}

void ComputeResiduesAvx2Fma(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                            const ResiduePlan& plan) {
  Chunks<true>(primes, groups, tables, rows, plan);
}

}  // namespace parvex
