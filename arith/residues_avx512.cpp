// The residue tables through AVX-512 IFMA, for primes below 2^52. Row 0 is
// powered eight primes per register (52-bit Montgomery squarings, four IFMA
// products each, the factor 2^-52 folded into the exponent plan). The rows
// after it are a chain of halvings, which is what the time goes to when n is
// small or the rows many: each group's six residues sit in one register and
// eight groups run side by side, so the chain's latency hides behind the
// other groups and every row of a group is one masked 48-byte store.
// Cost per prime: about log2(n / 52) squarings, then under a cycle per row.
// GCC 12 warns about the deliberately undefined source operand inside its own
// AVX-512 intrinsic headers; the warning says nothing about this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "arith/ifma_inverse.hpp"
#include "arith/residue_plan.hpp"
#include "arith/residues.hpp"

namespace parvex {

namespace {
constexpr int kGroup = 6;
constexpr int kChunkGroups = 8;                      // groups powered and halved together
constexpr int kChunkPrimes = kChunkGroups * kGroup;  // 48 primes, six registers
constexpr __mmask8 kSixLanes = 0x3F;
constexpr std::int64_t kStartBelow = 53;  // starts 2^-e, e <= 52, in one step

inline __m512i HalveLanes(__m512i x, __m512i hp1) {
  const __mmask8 odd = _mm512_test_epi64_mask(x, _mm512_set1_epi64(1));
  return _mm512_mask_add_epi64(_mm512_srli_epi64(x, 1), odd, _mm512_srli_epi64(x, 1), hp1);
}

// x^2 * 2^-52 mod p with pInv = p^-1 mod 2^52: the low 52 bits of x^2 and of
// m*p agree, so the result is the difference of their high parts, in (-p, p).
inline __m512i MontSquare52(__m512i x, __m512i p, __m512i pInv) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lo = _mm512_madd52lo_epu64(zero, x, x);
  const __m512i hi = _mm512_madd52hi_epu64(zero, x, x);
  const __m512i m = _mm512_madd52lo_epu64(zero, lo, pInv);
  const __m512i mh = _mm512_madd52hi_epu64(zero, m, p);
  const __mmask8 borrow = _mm512_cmplt_epu64_mask(hi, mh);
  const __m512i r = _mm512_sub_epi64(hi, mh);
  return _mm512_mask_add_epi64(r, borrow, r, p);
}

// Row 0 of `count` primes (at most 8 * R) into out, eight per register.
// The plan leaves a start 2^-e with e <= 52 (kStartBelow), made in one step
// from p^-1 mod 2^52, which the squarings need anyway: with m = -p^-1 mod
// 2^e, 1 + m p is a multiple of 2^e below 2^e p, and IFMA gives it as
// lo + hi 2^52 (lo = 1 + the low product, at most 2^52), so 2^-e =
// lo / 2^e + hi 2^(52 - e), below p. That is two products where a chain
// from a plain power of two took a squaring (four) or up to 19 halvings.
template <int R>
void PowerRowZero(const std::uint64_t* primes, int count, const ResiduePlan& plan, std::uint64_t* out) {
  const unsigned e = static_cast<unsigned>(plan.StartHalvings);
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
  const __m512i startMask = _mm512_set1_epi64(static_cast<std::int64_t>((std::uint64_t(1) << e) - 1));
  const __m128i down = _mm_cvtsi32_si128(static_cast<int>(e)), up = _mm_cvtsi32_si128(static_cast<int>(52 - e));
  __m512i p[R], pInv[R], hp1[R], x[R];
  for (int v = 0; v < R; ++v) {
    const int left = count - 8 * v;
    const __mmask8 m = left >= 8 ? 0xFF : left <= 0 ? 0 : static_cast<__mmask8>((1u << left) - 1);
    // Empty lanes get p = 3 so every lane stays a valid odd modulus.
    p[v] = _mm512_mask_loadu_epi64(_mm512_set1_epi64(3), m, primes + 8 * v);
    pInv[v] = InverseMod2e52(p[v]);
    hp1[v] = _mm512_add_epi64(_mm512_srli_epi64(p[v], 1), one);
    const __m512i mStart = _mm512_and_si512(_mm512_sub_epi64(zero, pInv[v]), startMask);
    const __m512i lo = _mm512_madd52lo_epu64(one, mStart, p[v]);
    const __m512i hi = _mm512_madd52hi_epu64(zero, mStart, p[v]);
    x[v] = _mm512_add_epi64(_mm512_srl_epi64(lo, down), _mm512_sll_epi64(hi, up));  // 1 where e = 0
  }
  WalkResiduePlan(
      plan, false,
      [&] {
        for (int v = 0; v < R; ++v) x[v] = MontSquare52(x[v], p[v], pInv[v]);
      },
      [&] {
        for (int v = 0; v < R; ++v) x[v] = HalveLanes(x[v], hp1[v]);
      });
  for (int v = 0; v < R; ++v) _mm512_storeu_si512(out + 8 * v, x[v]);
}

// x * 2^-8 mod p in one step, pNegInv = -p^-1 mod 2^52: m = -x/p mod 2^8
// makes x + m*p a multiple of 2^8 below 2^8 * p; IFMA gives that sum as
// lo + hi * 2^52, and lo carries the same low zero bits.
inline __m512i DivideBy256(__m512i x, __m512i p, __m512i pNegInv) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i m = _mm512_and_si512(_mm512_madd52lo_epu64(zero, x, pNegInv), _mm512_set1_epi64(255));
  const __m512i lo = _mm512_madd52lo_epu64(x, m, p);
  const __m512i hi = _mm512_madd52hi_epu64(zero, m, p);
  return _mm512_add_epi64(_mm512_srli_epi64(lo, 8), _mm512_slli_epi64(hi, 52 - 8));
}

// One group alone: its halving chain would run at the latency of a halving
// per row, so rows 0..7 start eight chains that each step by 2^-8.
void SingleGroupRows(const std::uint64_t* primes, const std::uint64_t* rowZero, std::uint64_t* table,
                     std::uint64_t rows) {
  constexpr int kChains = 8;
  const __m512i p = _mm512_mask_loadu_epi64(_mm512_set1_epi64(3), kSixLanes, primes);
  const __m512i hp1 = _mm512_add_epi64(_mm512_srli_epi64(p, 1), _mm512_set1_epi64(1));
  const __m512i pNegInv = _mm512_and_si512(_mm512_sub_epi64(_mm512_setzero_si512(), InverseMod2e52(p)),
                                           _mm512_set1_epi64((std::int64_t(1) << 52) - 1));
  __m512i x[kChains];
  x[0] = _mm512_maskz_loadu_epi64(kSixLanes, rowZero);
  for (int c = 1; c < kChains; ++c) x[c] = HalveLanes(x[c - 1], hp1);
  std::uint64_t r = 0;
  for (; r + kChains <= rows; r += kChains)
    for (int c = 0; c < kChains; ++c) {
      _mm512_mask_storeu_epi64(table + (r + c) * kGroup, kSixLanes, x[c]);
      x[c] = DivideBy256(x[c], p, pNegInv);
    }
  for (int c = 0; r + c < rows; ++c) _mm512_mask_storeu_epi64(table + (r + c) * kGroup, kSixLanes, x[c]);
}

// The halving chains of G groups side by side, from their row 0 in rowZero.
template <int G>
void HalvingRows(const std::uint64_t* primes, const std::uint64_t* rowZero, std::uint64_t* tables, std::uint64_t rows) {
  __m512i x[G], hp1[G];
  std::uint64_t* t[G];
  for (int g = 0; g < G; ++g) {
    const __m512i p = _mm512_maskz_loadu_epi64(kSixLanes, primes + g * kGroup);
    hp1[g] = _mm512_add_epi64(_mm512_srli_epi64(p, 1), _mm512_set1_epi64(1));
    x[g] = _mm512_maskz_loadu_epi64(kSixLanes, rowZero + g * kGroup);
    t[g] = tables + g * rows * kGroup;
  }
  for (std::uint64_t r = 0;;) {
    for (int g = 0; g < G; ++g) _mm512_mask_storeu_epi64(t[g] + r * kGroup, kSixLanes, x[g]);
    if (++r == rows) break;
    for (int g = 0; g < G; ++g) x[g] = HalveLanes(x[g], hp1[g]);
  }
}
}  // namespace

void ComputeResiduesIfma(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                         std::uint64_t baseN) {
  if (rows == 0 || groups == 0) return;
  // The one-step start makes the plan the same for every prime.
  const ResiduePlan plan = MakeResiduePlan(baseN, 52, 3, kStartBelow);
  alignas(64) std::uint64_t rowZero[kChunkPrimes];
  for (std::size_t g = 0; g < groups; g += kChunkGroups) {
    const std::size_t n = groups - g < kChunkGroups ? groups - g : kChunkGroups;
    const std::uint64_t* p = primes + g * kGroup;
    std::uint64_t* t = tables + g * rows * kGroup;
    if (n == 1) {
      PowerRowZero<1>(p, kGroup, plan, rowZero);
      SingleGroupRows(p, rowZero, t, rows);
      continue;
    }
    PowerRowZero<kChunkPrimes / 8>(p, static_cast<int>(n * kGroup), plan, rowZero);
    switch (n) {
      case 2:
        HalvingRows<2>(p, rowZero, t, rows);
        break;
      case 3:
        HalvingRows<3>(p, rowZero, t, rows);
        break;
      case 4:
        HalvingRows<4>(p, rowZero, t, rows);
        break;
      case 5:
        HalvingRows<5>(p, rowZero, t, rows);
        break;
      case 6:
        HalvingRows<6>(p, rowZero, t, rows);
        break;
      case 7:
        HalvingRows<7>(p, rowZero, t, rows);
        break;
      default:
        HalvingRows<kChunkGroups>(p, rowZero, t, rows);
        break;
    }
  }
}

}  // namespace parvex
