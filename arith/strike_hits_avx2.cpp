// The hit kernel's collection through AVX2: for processors without AVX-512
// IFMA (most desktops) below 2^52, and for every processor from 2^52 up to
// 2^61, beyond the IFMA route. Four primes per register, eight registers side
// by side. AVX2 multiplies only 32 x 32 bits; q = -r / p mod 2^m comes from
// the low 32 bits of r and p^-1. Most chunks take the scaled step (see the
// block loop): the residue kept times 2^(32-m), which spares the mask of q
// and of the hit test, and allows blocks of up to 31 rows (portable Plus,
// k <= 10^4, 1000 rows near 10^12: 13.8 to 12.0 ns per prime; k <= 10^5,
// 100 rows near 5 * 10^8: 3.0 to 2.4). Chunks with primes from 2^(31+m) on
// split p into 26-bit pieces p0 + p1 2^26 + p2 2^52 (p2 below 2^9), with
// blocks of at most 26 rows: r + q p0 is a multiple of 2^m below 2^62, and
// (r + q p) / 2^m = (r + q p0) / 2^m + q p1 2^(26-m) + q p2 2^(52-m),
// every product below 2^52 and the sum below p. The hit test is the IFMA
// route's (kMax * 2^j, with kMax below 2^32), and the scalar code settles
// the lanes it lets through.
#include <immintrin.h>

#include "arith/avx2_inverse.hpp"
#include "arith/strike_hits.hpp"

namespace parvex {

namespace {

// Eight registers side by side, so that the chains of the block steps (two
// products, an addition, a shift and an addition after another) overlap:
// with four, portable Plus near 10^12 took 11.2 ns per prime, with eight 9.3.
constexpr int kRegs = 8;
// A step's lanes that may hold a hit, eight bits per register.
using Found = std::uint64_t;
constexpr std::size_t kChunk = 4 * kRegs;
// The shortest tail collected as a padded chunk rather than by the scalar lanes.
constexpr std::size_t kLeastTail = 8;
constexpr unsigned kSplit = 26;
// The scaled step's longest block: q' = 2^(32-m) q must keep a bit to spare.
constexpr unsigned kScaledMax = 31;

// Lanes of v (0 < v < p) that may hold a hit v = k * 2^j, j < m,
// 3 <= k <= kMax, as four bits: every such lane, and the rare ones with
// k = 1. The block mask clears 2^j where j >= m, and then v > 0 = kMax * 2^j
// turns the lane away: one test instead of a second compare and an or. The
// scaled step's values need no mask (Masked false): there 2^j past the block
// is 2^32 or more, which the 32-bit product turns to 0 as well.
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

// How a chunk steps its residues from block to block.
enum class Step { ScaledNarrow, Scaled, Pieces };

// Wide: primes from 2^52 on (the third piece of p).
template <bool Minus, bool Plus, bool Wide, typename Sink>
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
  for (; base < count && count - base >= kLeastTail; base += kChunk) {
    // A tail of at least kLeastTail primes is padded with the last one's
    // prime and residue, and the padding's hits dropped (live): the scalar
    // lanes would cost more than the whole chunk.
    const std::uint64_t* cp = primes + base;
    const std::uint64_t* cx = x + base;
    Found live = ~Found{0};
    alignas(32) std::uint64_t tailP[kChunk], tailX[kChunk];
    if (count - base < kChunk) {
      const std::size_t real = count - base;
      for (std::size_t i = 0; i < kChunk; ++i) {
        tailP[i] = cp[i < real ? i : real - 1];
        tailX[i] = cx[i < real ? i : real - 1];
      }
      cp = tailP;
      cx = tailX;
      live = 0;
      for (std::size_t i = 0; i < real; ++i) live |= Found{0x11} << (8 * (i / 4) + i % 4);
    }
    __m256i p[kRegs], pInv[kRegs] = {}, r[kRegs];
    for (int v = 0; v < kRegs; ++v) {
      p[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cp + 4 * v));
      r[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cx + 4 * v));
      // A plus-only run steps p - r itself: the step is a multiplication by
      // 2^(-m) mod p, which commutes with the negation, and saves a subtraction.
      if constexpr (PlusOnly) r[v] = _mm256_sub_epi64(p[v], r[v]);
    }
    // The block grows with p, so the smallest prime's block suits every lane.
    // Primes are below 2^63, so the signed compare orders them: one vector
    // min per chunk instead of a scalar scan of its 32 primes. A single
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
    // The scaled step (below) where the chunk allows it, else the pieces.
    const unsigned block = rows > 1 ? blockRows(smallest) : kScaledMax;
    bool fold = false;
    auto plan = [&](unsigned cap) {
      unsigned rowsPerBlock = block < cap ? block : cap;
      // A block longer than the rows only lets through values k * 2^j whose
      // row t + j lies past the last, which the scalar check then turns away.
      if (rows != 0 && rows < rowsPerBlock) rowsPerBlock = static_cast<unsigned>(rows);
      // Both signs in one test where the block allows it (FoldBothSigns). A
      // block at the route's cap keeps its cheaper step rather than give up a row.
      fold = false;
      if constexpr (Minus && Plus) fold = FoldBothSigns(smallest, kMax, rows, rowsPerBlock < cap, rowsPerBlock);
      return rowsPerBlock;
    };
    const std::uint64_t largest = cp[kChunk - 1];
    unsigned m = plan(kScaledMax);
    Step step = largest < (std::uint64_t(1) << 32) ? Step::ScaledNarrow
                : (largest >> (31 + m)) == 0       ? Step::Scaled
                                                   : Step::Pieces;
    if (step == Step::Pieces) m = plan(kSplit);
    // One block covers every row (a single n, or few): no step, no inverse.
    // The inverse is kept negated, -p^-1 mod 2^32, which saves the step a
    // subtraction; only its low m bits count.
    if (rows > m) {
      InverseLowBits<kRegs>(p, pInv, m);
      for (int v = 0; v < kRegs; ++v) pInv[v] = _mm256_sub_epi64(zero, pInv[v]);
    }
    const __m256i blockMask = _mm256_set1_epi64x((std::int64_t(1) << m) - 1);
    const __m128i shiftDown = _mm_cvtsi32_si128(static_cast<int>(m));
    const __m128i shiftUp = _mm_cvtsi32_si128(static_cast<int>(kSplit - m));
    const __m128i shiftTop = _mm_cvtsi32_si128(static_cast<int>(2 * kSplit - m));
    const __m128i shiftScale = _mm_cvtsi32_si128(static_cast<int>(32 - m));
    auto blocks = [&]<bool Fold, Step S>() {
      constexpr bool Scaled = S != Step::Pieces;
      // The scaled step keeps R = 2^(32-m) r. The low 32 bits of R (-p^-1)
      // are then 2^(32-m) q, q = -r / p mod 2^m, with nothing above them
      // that a 32-bit product would see: no mask for q. R + q' p (q' the
      // scaled q) is 2^(32-m) (r + q p), a multiple of 2^32, and shifting it
      // down by m leaves the next scaled residue. Below 2^32 that sum fits
      // 64 bits (r + q p < 2^m p): four instructions per step. Below
      // 2^(31+m) p splits at bit m, p = p0 + p1 2^m with p1 below 2^31, and
      // R' = (R + q' p0) / 2^m + q' p1, with R + q' p0 below
      // 2^(32-m) p + 2^(32+m) < 2^64: six instructions, where the pieces
      // take seven to ten. The hit test needs no block mask either: the low
      // bit of a scaled value k 2^j is 2^(32-m+j), below 2^32 exactly for
      // the block's j < m, and from 2^32 on it is 0 in the 32-bit product,
      // which turns the lane away. Every value and kMax 2^(32-m+j) stays
      // below 2^(32-m) p < 2^63 (kMax 2^(m-1) < p), so the compares may be
      // signed.
      __m256i pSub[kRegs], pLow[kRegs], pHigh[kRegs], pTop[kRegs];
      for (int v = 0; v < kRegs; ++v) {
        pSub[v] = Scaled ? _mm256_sll_epi64(p[v], shiftScale) : p[v];
        if constexpr (Scaled) r[v] = _mm256_sll_epi64(r[v], shiftScale);
        if constexpr (S == Step::Scaled) {
          pLow[v] = _mm256_and_si256(p[v], blockMask);
          pHigh[v] = _mm256_srl_epi64(p[v], shiftDown);
        } else if constexpr (S == Step::Pieces) {
          pLow[v] = _mm256_and_si256(p[v], low26);
          pHigh[v] = _mm256_srli_epi64(p[v], kSplit);
          if constexpr (Wide) pHigh[v] = _mm256_and_si256(pHigh[v], low26);
          pTop[v] = _mm256_srli_epi64(p[v], 2 * kSplit);
        }
      }
      for (std::uint64_t t = 0;;) {
        // One branch per chunk and step (a branch per register mispredicted
        // for nearly every register that held a hit). Bit 8 v + i stands for
        // lane i's minus value, bit 8 v + 4 + i for its plus value.
        __m256i y[kRegs];
        Found found = 0;
        if constexpr (Fold) {
          // Values below 2^62: the signed compare orders them.
          for (int v = 0; v < kRegs; ++v) {
            y[v] = _mm256_sub_epi64(pSub[v], r[v]);
            const __m256i smaller = _mm256_blendv_epi8(r[v], y[v], _mm256_cmpgt_epi64(r[v], y[v]));
            found |= Found{MaybeHitLanes<!Scaled>(smaller, blockMask, kMaxV)} << (8 * v);
          }
          if (found != 0) {
            Found signs = 0;
            for (int v = 0; v < kRegs; ++v) {
              const unsigned either = (found >> (8 * v)) & 0xFu;
              const unsigned plus =
                  either &
                  static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(r[v], y[v]))));
              signs |= Found{(either & ~plus) | plus << 4} << (8 * v);
            }
            found = signs;
          }
        } else {
          for (int v = 0; v < kRegs; ++v) {
            y[v] = PlusOnly ? r[v] : _mm256_sub_epi64(pSub[v], r[v]);
            const unsigned minus = Minus ? MaybeHitLanes<!Scaled>(r[v], blockMask, kMaxV) : 0;
            const unsigned plus = Plus ? MaybeHitLanes<!Scaled>(y[v], blockMask, kMaxV) : 0;
            found |= Found{minus | plus << 4} << (8 * v);
          }
        }
        if (found != 0) {
          found &= live;
          alignas(32) std::uint64_t values[2 * kChunk];
          for (int v = 0; v < kRegs; ++v) {
            const __m256i minusValue = Scaled ? _mm256_srl_epi64(r[v], shiftScale) : r[v];
            const __m256i plusValue = Scaled ? _mm256_srl_epi64(y[v], shiftScale) : y[v];
            _mm256_store_si256(reinterpret_cast<__m256i*>(values + 8 * v), minusValue);
            _mm256_store_si256(reinterpret_cast<__m256i*>(values + 8 * v + 4), plusValue);
          }
          if (settle.Usable && !split) {
            settle.SettleFound<false>(found, values, 2, t, rows);
          } else if (settle.Usable) {
            settle.SettleFound<true>(found, values, 2, t, rows);
          } else {
            for (Found bits = found; bits != 0; bits &= bits - 1) {
              const unsigned at = static_cast<unsigned>(__builtin_ctzll(bits));
              const std::uint64_t value = values[at];
              const unsigned j = static_cast<unsigned>(__builtin_ctzll(value));
              const std::uint64_t k = value >> j;
              if (j < m && k >= kLow && k <= kMax && t + j < rows)
                out(t + j, (at & 4) != 0, k, cp[4 * (at >> 3) + (at & 3)]);
            }
          }
        }
        t += m;
        if (t >= rows) break;
        for (int v = 0; v < kRegs; ++v) {
          const __m256i product = _mm256_mul_epu32(r[v], pInv[v]);
          if constexpr (S == Step::ScaledNarrow) {
            r[v] = _mm256_srl_epi64(_mm256_add_epi64(r[v], _mm256_mul_epu32(product, p[v])), shiftDown);
          } else if constexpr (S == Step::Scaled) {
            const __m256i lo = _mm256_add_epi64(r[v], _mm256_mul_epu32(product, pLow[v]));
            r[v] = _mm256_add_epi64(_mm256_srl_epi64(lo, shiftDown), _mm256_mul_epu32(product, pHigh[v]));
          } else {
            // q < 2^m <= 2^26 in pieces of 26 bits: every product below 2^52.
            const __m256i q = _mm256_and_si256(product, blockMask);
            const __m256i lo = _mm256_add_epi64(r[v], _mm256_mul_epu32(q, pLow[v]));
            const __m256i hi = _mm256_mul_epu32(q, pHigh[v]);
            r[v] = _mm256_add_epi64(_mm256_srl_epi64(lo, shiftDown), _mm256_sll_epi64(hi, shiftUp));
            if constexpr (Wide) r[v] = _mm256_add_epi64(r[v], _mm256_sll_epi64(_mm256_mul_epu32(q, pTop[v]), shiftTop));
          }
        }
      }
    };
    // The pieces, for few chunks, test each sign on its own.
    constexpr bool Both = Minus && Plus;
    switch (step) {
      case Step::ScaledNarrow:
        if (Both && fold)
          blocks.template operator()<Both, Step::ScaledNarrow>();
        else
          blocks.template operator()<false, Step::ScaledNarrow>();
        break;
      case Step::Scaled:
        if (Both && fold)
          blocks.template operator()<Both, Step::Scaled>();
        else
          blocks.template operator()<false, Step::Scaled>();
        break;
      case Step::Pieces:
        blocks.template operator()<false, Step::Pieces>();
        break;
    }
  }
  return base < count ? base : count;
}

// Ascending primes: the last one says whether the batch needs the third piece.
template <bool Minus, bool Plus, typename Sink>
std::size_t Collect(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                    std::uint64_t kLow, std::uint64_t rows, const Sink& out) {
  if (count != 0 && primes[count - 1] >= (std::uint64_t(1) << (2 * kSplit)))
    return CollectAvx2<Minus, Plus, true>(primes, x, count, kMax, kLow, rows, out);
  return CollectAvx2<Minus, Plus, false>(primes, x, count, kMax, kLow, rows, out);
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
