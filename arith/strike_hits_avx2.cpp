// The hit kernel's collection through AVX2: for processors without AVX-512
// IFMA (most desktops) below 2^52, and for every processor from 2^52 up to
// 2^61, beyond the IFMA route. Four primes per register, four registers side
// by side. AVX2 multiplies only 32 x 32 bits, so the block is at most 26 rows
// and p is split into 26-bit pieces p0 + p1 2^26 + p2 2^52 (p2 below 2^9):
// with q = -r / p mod 2^m (m <= 26, from the low 32 bits of r and p^-1),
// r + q p0 is a multiple of 2^m below 2^62, and
// (r + q p) / 2^m = (r + q p0) / 2^m + q p1 2^(26-m) + q p2 2^(52-m),
// every product below 2^52 and the sum below p. The hit test is the IFMA
// route's (kMax * 2^j, with kMax below 2^32), and the scalar code settles
// the lanes it lets through. Below 2^32, q p is a single product and the
// step r' = (r + q p) / 2^m three instructions shorter (portable Plus, k <=
// 10^5, 100 rows near 5 * 10^8: 3.3 to 2.9 ns per prime). Cost: about five
// vector instructions per prime and block of m rows (two more from 2^52 on).
#include <immintrin.h>

#include "arith/avx2_inverse.hpp"
#include "arith/strike_hits.hpp"

namespace parvex {

namespace {

constexpr int kRegs = 4;
constexpr std::size_t kChunk = 4 * kRegs;
constexpr unsigned kSplit = 26;

// Lanes of v (0 < v < p) that may hold a hit v = k * 2^j, j < m,
// 3 <= k <= kMax, as four bits: every such lane, and the rare ones with
// k = 1. The block mask clears 2^j where j >= m, and then v > 0 = kMax * 2^j
// turns the lane away: one test instead of a second compare and an or.
// Without the mask (Masked false), lanes with m <= j < 32 may get through too.
template <bool Masked>
inline unsigned MaybeHitLanes(__m256i v, __m256i blockMask, __m256i kMax) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i low = _mm256_and_si256(v, _mm256_sub_epi64(zero, v));  // 2^j
  if constexpr (Masked) low = _mm256_and_si256(low, blockMask);  // or 0
  // 2^j (j < 32, else 0 in the product) and kMax fit 32 bits.
  const __m256i top = _mm256_mul_epu32(kMax, low);
  const __m256i above = _mm256_cmpgt_epi64(v, top);  // both below 2^63
  return ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(above))) & 0xFu;
}

// A single-form sink's strikes written here; other sinks are called.
template <typename Sink>
DirectSettle DirectSettleFor(const Sink&, std::uint64_t) {
  return DirectSettle();
}
DirectSettle DirectSettleFor(const TargetSink& sink, std::uint64_t kLow) { return DirectSettleOf(sink, kLow); }

// Wide: primes from 2^52 on (the third piece of p). Narrow: primes below
// 2^32, whose q p is one product.
template <bool Minus, bool Plus, bool Wide, bool Narrow, typename Sink>
std::size_t CollectAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                        std::uint64_t kLow, std::uint64_t rows, const Sink& out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i kMaxV = _mm256_set1_epi64x(static_cast<long long>(kMax));
  constexpr bool PlusOnly = Plus && !Minus;
  const DirectSettle settle = DirectSettleFor(out, kLow);
  const bool split = settle.Usable && settle.Split();
  const __m256i low26 = _mm256_set1_epi64x((std::int64_t(1) << kSplit) - 1);
  HitBlockRowsCache blockRows(kMax);
  std::size_t base = 0;
  for (; base + kChunk <= count; base += kChunk) {
    __m256i p[kRegs], pInv[kRegs] = {}, pLo[kRegs], pHi[kRegs], pTop[kRegs], r[kRegs];
    unsigned m = kSplit;
    for (int v = 0; v < kRegs; ++v) {
      const std::uint64_t* lp = primes + base + 4 * static_cast<std::size_t>(v);
      p[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lp));
      r[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + base + 4 * static_cast<std::size_t>(v)));
      // A plus-only run steps p - r itself: the step is a multiplication by
      // 2^(-m) mod p, which commutes with the negation, and saves a subtraction.
      if constexpr (PlusOnly) r[v] = _mm256_sub_epi64(p[v], r[v]);
      pLo[v] = _mm256_and_si256(p[v], low26);
      pHi[v] = Wide ? _mm256_and_si256(_mm256_srli_epi64(p[v], kSplit), low26) : _mm256_srli_epi64(p[v], kSplit);
      pTop[v] = _mm256_srli_epi64(p[v], 2 * kSplit);
    }
    // The block grows with p, so the smallest prime's block suits every lane.
    // Primes are below 2^63, so the signed compare orders them: one vector
    // min per chunk instead of a scalar scan of its sixteen primes. A single
    // row needs no block.
    std::uint64_t smallest = 0;
    if (rows > 1 || (Minus && Plus)) {
      __m256i least = p[0];
      for (int v = 1; v < kRegs; ++v) least = _mm256_blendv_epi8(least, p[v], _mm256_cmpgt_epi64(least, p[v]));
      alignas(32) std::uint64_t fours[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(fours), least);
      const std::uint64_t pair0 = fours[0] < fours[1] ? fours[0] : fours[1];
      const std::uint64_t pair1 = fours[2] < fours[3] ? fours[2] : fours[3];
      smallest = pair0 < pair1 ? pair0 : pair1;
    }
    if (rows > 1) {
      const unsigned block = blockRows(smallest);
      m = block < m ? block : m;
    }
    // A block longer than the rows only lets through values k * 2^j whose
    // row t + j lies past the last, which the scalar check then turns away.
    if (rows != 0 && rows < m) m = static_cast<unsigned>(rows);
    // Both signs in one test where the block allows it (FoldBothSigns). A
    // full 26-row block keeps its cheaper step rather than give up a row.
    bool fold = false;
    if constexpr (Minus && Plus) fold = FoldBothSigns(smallest, kMax, rows, m < kSplit, m);
    // One block covers every row (a single n, or few): no step, no inverse.
    // The inverse is kept negated, -p^-1 mod 2^32, which saves the step a
    // subtraction; only its low m bits count (q is masked to them).
    if (rows > m) {
      InverseLowBits<kRegs>(p, pInv, m);
      for (int v = 0; v < kRegs; ++v) pInv[v] = _mm256_sub_epi64(zero, pInv[v]);
    }
    const __m256i blockMask = _mm256_set1_epi64x((std::int64_t(1) << m) - 1);
    const __m128i shiftDown = _mm_cvtsi32_si128(static_cast<int>(m));
    const __m128i shiftUp = _mm_cvtsi32_si128(static_cast<int>(kSplit - m));
    const __m128i shiftTop = _mm_cvtsi32_si128(static_cast<int>(2 * kSplit - m));
    // Full blocks of a narrow prime (m = 26, p < 2^52: p far above kMax, as
    // in a resumed sieve at 10^12) take two instructions less per register
    // and step: the split of p falls at the block, so q p1 needs no shift,
    // and the test keeps no block mask. Without the mask a lane with
    // 26 <= j < 32 and v <= kMax 2^j gets through (2^j from 32 on is 0 in the
    // 32-bit product and fails); those are about 2^-26 of the values, and
    // the scalar check turns them away: their row lies in a later block,
    // which finds them.
    auto blocks = [&]<bool Full, bool Fold>() {
      for (std::uint64_t t = 0;;) {
        // One branch per chunk and step (a branch per register mispredicted
        // for nearly every register that held a hit). Bit 8 v + i stands for
        // lane i's minus value, bit 8 v + 4 + i for its plus value.
        __m256i y[kRegs];
        std::uint32_t found = 0;
        if constexpr (Fold) {
          // Values below 2^62: the signed compare orders them.
          for (int v = 0; v < kRegs; ++v) {
            y[v] = _mm256_sub_epi64(p[v], r[v]);
            const __m256i smaller = _mm256_blendv_epi8(r[v], y[v], _mm256_cmpgt_epi64(r[v], y[v]));
            found |= MaybeHitLanes<!Full>(smaller, blockMask, kMaxV) << (8 * v);
          }
          if (found != 0) {
            std::uint32_t signs = 0;
            for (int v = 0; v < kRegs; ++v) {
              const unsigned either = (found >> (8 * v)) & 0xFu;
              const unsigned plus =
                  either &
                  static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(r[v], y[v]))));
              signs |= ((either & ~plus) | plus << 4) << (8 * v);
            }
            found = signs;
          }
        } else {
          for (int v = 0; v < kRegs; ++v) {
            y[v] = PlusOnly ? r[v] : _mm256_sub_epi64(p[v], r[v]);
            const unsigned minus = Minus ? MaybeHitLanes<!Full>(r[v], blockMask, kMaxV) : 0;
            const unsigned plus = Plus ? MaybeHitLanes<!Full>(y[v], blockMask, kMaxV) : 0;
            found |= (minus | plus << 4) << (8 * v);
          }
        }
        if (found != 0) {
          alignas(32) std::uint64_t values[2 * kChunk];
          for (int v = 0; v < kRegs; ++v) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(values + 8 * v), r[v]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(values + 8 * v + 4), y[v]);
          }
          if constexpr (Full)
            for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
              const unsigned at = static_cast<unsigned>(__builtin_ctz(bits));
              if (static_cast<unsigned>(__builtin_ctzll(values[at])) >= m) found &= ~(std::uint32_t(1) << at);
            }
          if (settle.Usable && !split) {
            settle.SettleFound<false>(found, values, 2, t, rows);
          } else if (settle.Usable) {
            settle.SettleFound<true>(found, values, 2, t, rows);
          } else {
            for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
              const unsigned at = static_cast<unsigned>(__builtin_ctz(bits));
              const std::uint64_t value = values[at];
              const unsigned j = static_cast<unsigned>(__builtin_ctzll(value));
              const std::uint64_t k = value >> j;
              if (j < m && k >= kLow && k <= kMax && t + j < rows)
                out(t + j, (at & 4) != 0, k, primes[base + 4 * (at >> 3) + (at & 3)]);
            }
          }
        }
        t += m;
        if (t >= rows) break;
        for (int v = 0; v < kRegs; ++v) {
          const __m256i q = _mm256_and_si256(_mm256_mul_epu32(r[v], pInv[v]), blockMask);
          if constexpr (Narrow) {
            // q < 2^m and p < 2^32: r + q p < 2^59, a multiple of 2^m, and
            // (r + q p) / 2^m < p. Three instructions less than the pieces.
            r[v] = _mm256_srl_epi64(_mm256_add_epi64(r[v], _mm256_mul_epu32(q, p[v])), shiftDown);
            continue;
          }
          const __m256i lo = _mm256_add_epi64(r[v], _mm256_mul_epu32(q, pLo[v]));
          const __m256i hi = _mm256_mul_epu32(q, pHi[v]);
          if constexpr (Full) {
            r[v] = _mm256_add_epi64(_mm256_srli_epi64(lo, kSplit), hi);
          } else {
            r[v] = _mm256_add_epi64(_mm256_srl_epi64(lo, shiftDown), _mm256_sll_epi64(hi, shiftUp));
            if constexpr (Wide) r[v] = _mm256_add_epi64(r[v], _mm256_sll_epi64(_mm256_mul_epu32(q, pTop[v]), shiftTop));
          }
        }
      }
    };
    if (!Wide && m == kSplit && fold)
      blocks.template operator()<true, Minus && Plus>();
    else if (!Wide && m == kSplit)
      blocks.template operator()<true, false>();
    else if (fold)
      blocks.template operator()<false, Minus && Plus>();
    else
      blocks.template operator()<false, false>();
  }
  return base;
}

// Ascending primes: the last one says whether the batch needs the third piece.
template <bool Minus, bool Plus, typename Sink>
std::size_t Collect(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                    std::uint64_t kLow, std::uint64_t rows, const Sink& out) {
  if (count != 0 && primes[count - 1] >= (std::uint64_t(1) << (2 * kSplit)))
    return CollectAvx2<Minus, Plus, true, false>(primes, x, count, kMax, kLow, rows, out);
  if (count != 0 && primes[count - 1] < (std::uint64_t(1) << 32))
    return CollectAvx2<Minus, Plus, false, true>(primes, x, count, kMax, kLow, rows, out);
  return CollectAvx2<Minus, Plus, false, false>(primes, x, count, kMax, kLow, rows, out);
}

// The sink's signs: a form of one sign has no use for the other's test.
template <typename Sink>
std::size_t CollectSigns(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                         std::uint64_t kLow, std::uint64_t rows, const Sink& sink) {
  if (sink.Targets.MinusCount == 0) return Collect<false, true>(primes, x, count, kMax, kLow, rows, sink);
  if (sink.Targets.PlusCount == 0) return Collect<true, false>(primes, x, count, kMax, kLow, rows, sink);
  return Collect<true, true>(primes, x, count, kMax, kLow, rows, sink);
}

}  // namespace

std::size_t CollectResidueHitsAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                                   std::uint64_t kMax, std::uint64_t rows, std::vector<ResidueHit>& out) {
  auto raw = [&out](std::uint64_t t, bool plus, std::uint64_t k, std::uint64_t) { out.push_back({t, k, plus}); };
  return Collect<true, true>(primes, x, count, kMax, 3, rows, raw);
}

std::size_t CollectTargetHitsAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                                  std::uint64_t kMax, std::uint64_t rows, const TargetSink& sink) {
  return CollectSigns(primes, x, count, kMax, 3, rows, sink);
}

std::size_t CollectFactorHitsAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                                  std::uint64_t kMax, std::uint64_t rows, const FactorTargetSink& sink) {
  return CollectSigns(primes, x, count, kMax, 3, rows, sink);
}

std::size_t CollectListHitsAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                                std::uint64_t kMax, std::uint64_t kLow, std::uint64_t rows,
                                const ListTargetSink& sink) {
  return CollectSigns(primes, x, count, kMax, kLow, rows, sink);
}

}  // namespace parvex
