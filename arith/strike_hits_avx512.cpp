// The hit kernel's collection through AVX-512 IFMA, for primes below 2^52:
// eight primes per register, four registers side by side so that the chain
// of each block step (two 52-bit products) hides behind the others. Per
// block and register: a test of both signs without a trailing-zero count
// that lets every hit through (r = k * 2^j with k <= KMax means j < m and
// r <= KMax * 2^j, 2^j = r & -r, a product exact below 2^52; 2^j masked to 0
// where j >= m, which 0 < r turns away), then r * 2^(-m) mod p as
// (r + q p) / 2^m. The lanes it lets
// through are settled in scalar code (eight at a time in chunks dense with
// hits), which also turns away the rare k below the lowest k wanted (1 from
// a bitmap's 3, but a fast array list may hold it).
// Cost: about three vector instructions per prime and block of m rows.
// GCC 12 warns about the deliberately undefined source operand inside its own
// AVX-512 intrinsic headers; the warning says nothing about this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <vector>

#include "arith/ifma_inverse.hpp"
#include "arith/strike_hits.hpp"

namespace parvex {

namespace {

constexpr int kRegs = 4;
constexpr int kChunk = 8 * kRegs;

// Lanes of v (0 < v < p) that may hold a hit v = k * 2^j, j < m,
// 3 <= k <= kMax: every such lane, and the rare ones with k = 1. Masking 2^j
// to 0 where j >= m, instead of a separate test of v against the block mask,
// measured 16 to 19 % faster for the whole collection (hit_collect_bench).
inline __mmask8 MaybeHitLanes(__m512i v, __m512i blockMask, __m512i kMax) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_and_si512(_mm512_and_si512(v, _mm512_sub_epi64(zero, v)), blockMask);  // 2^j or 0
  // With j < m, kMax * 2^j < p < 2^52, so the low 52 bits are the product.
  const __m512i top = _mm512_madd52lo_epu64(zero, kMax, low);
  return _mm512_cmple_epu64_mask(v, top);
}

// A bitmap sieve's hits settled eight lanes at a time, for the chunk and
// steps that hold many (small primes of a dense box hold dozens a step, and
// the scalar settling of each, with its loop exit and list push, was most of
// the collection's time there). It needs one target per sign (DirectSettle);
// within each list the hits go out in the scalar order (register, minus
// before plus, lane).
struct VectorSettle {
  DirectSettle Direct;  // whether it applies, the list, and the scalar settling of sparser chunks
  __m512i KFirst = _mm512_setzero_si512(), Rows = KFirst, BitmapRows = KFirst, MinusOffset = KFirst,
          PlusOffset = KFirst, KBase = KFirst;
};

template <typename Sink>
VectorSettle MakeVectorSettle(const Sink&, std::uint64_t, std::uint64_t) {
  return VectorSettle();
}

VectorSettle MakeVectorSettle(const TargetSink& sink, std::uint64_t kLow, std::uint64_t rows) {
  const HitTargets& tg = sink.Targets;
  VectorSettle v;
  v.Direct = DirectSettleOf(sink, kLow);
  if (!v.Direct.Usable) return v;
  v.KFirst = _mm512_set1_epi64(static_cast<long long>(v.Direct.KFirst));
  v.Rows = _mm512_set1_epi64(static_cast<long long>(rows));
  v.BitmapRows = _mm512_set1_epi64(tg.BitmapRows);
  v.MinusOffset = _mm512_set1_epi64(tg.MinusCount == 1 ? tg.Minus[0].Offset : 0);
  v.PlusOffset = _mm512_set1_epi64(tg.PlusCount == 1 ? tg.Plus[0].Offset : 0);
  v.KBase = _mm512_set1_epi64(static_cast<long long>(tg.KBase));
  return v;
}

// Chunks with at least this many hits expected per step go through the
// vector settling. hit_collect_bench, twin, ns per prime: near 10^7 (k <=
// 10^6, 100 rows, about 13 a step) 58 scalar against 23; near 10^8 (about 2
// a step) 6.4 scalar against 12 with a bound of 2, which 4 leaves scalar.
constexpr std::uint64_t kDenseHits = 4;

// The lanes `found` of the values v (each k * 2^j, j < m, k <= kMax, by the
// lane test) at residue row t as strikes into out; returns how many.
inline unsigned SettleLanes(__m512i v, __mmask8 found, __m512i t, __m512i offset, const VectorSettle& s,
                            StrikeHit* out) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_and_si512(v, _mm512_sub_epi64(zero, v));  // 2^j, exact as a double
  const __m512i j =
      _mm512_sub_epi64(_mm512_srli_epi64(_mm512_castpd_si512(_mm512_cvtepu64_pd(low)), 52), _mm512_set1_epi64(1023));
  const __m512i k = _mm512_srlv_epi64(v, j);
  const __m512i tj = _mm512_add_epi64(t, j);
  const __m512i row = _mm512_sub_epi64(tj, offset);
  const __mmask8 ok = found & _mm512_cmpge_epu64_mask(k, s.KFirst) & _mm512_cmplt_epu64_mask(tj, s.Rows) &
                      _mm512_cmplt_epu64_mask(row, s.BitmapRows);
  const __m512i bit = _mm512_srli_epi64(_mm512_sub_epi64(k, s.KBase), 1);
  const __m512i rows = _mm512_maskz_compress_epi64(ok, row);
  const __m512i bits = _mm512_maskz_compress_epi64(ok, bit);
  // StrikeHit is {Row, Bit}: interleave the two.
  const __m512i first = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
  const __m512i second = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
  _mm512_storeu_si512(out, _mm512_permutex2var_epi64(rows, first, bits));
  _mm512_storeu_si512(out + 4, _mm512_permutex2var_epi64(rows, second, bits));
  return static_cast<unsigned>(__builtin_popcount(ok));
}

// Minus, Plus: which signs to test (a form of one sign has no use for the
// other's test, a quarter of the work of a step).
template <bool Minus, bool Plus, typename Sink>
void CollectIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                 std::uint64_t kLow, std::uint64_t rows, const Sink& out) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i kMaxV = _mm512_set1_epi64(static_cast<long long>(kMax));
  constexpr bool PlusOnly = Plus && !Minus;
  const VectorSettle settle = MakeVectorSettle(out, kLow, rows);
  const bool split = settle.Direct.Usable && settle.Direct.Split();
  HitBlockRowsCache blockRows(kMax);
  for (std::size_t base = 0; base < count; base += kChunk) {
    __m512i p[kRegs], pInv[kRegs] = {}, r[kRegs];
    __mmask8 lanes[kRegs];
    unsigned m = 52;
    __m512i least = _mm512_set1_epi64(-1);
    for (int v = 0; v < kRegs; ++v) {
      const std::size_t first = base + 8 * static_cast<std::size_t>(v);
      const std::size_t left = first < count ? count - first : 0;
      lanes[v] = left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1);
      // Empty lanes get p = 3 and r = 1 so every lane stays a valid modulus.
      p[v] = _mm512_mask_loadu_epi64(_mm512_set1_epi64(3), lanes[v], primes + (left ? first : 0));
      r[v] = _mm512_mask_loadu_epi64(_mm512_set1_epi64(1), lanes[v], x + (left ? first : 0));
      // A plus-only run steps p - r itself: the step is a multiplication by
      // 2^(-m) mod p, which commutes with the negation, and saves a subtraction.
      if constexpr (PlusOnly) r[v] = _mm512_sub_epi64(p[v], r[v]);
      least = _mm512_mask_min_epu64(least, lanes[v], least, p[v]);
    }
    // The block grows with p, so the smallest prime's block suits every lane
    // (one reduction per chunk: a scalar scan of its 32 primes cost as much as
    // the whole test of a single-block run). A single row needs no block.
    const std::uint64_t smallest =
        rows > 1 || settle.Direct.Usable || (Minus && Plus) ? _mm512_reduce_min_epu64(least) : 0;
    if (rows > 1) {
      // Where the smallest prime is above kMax * 2^(rows-1) the block holds
      // every row (the common case of few rows), with no count of its bits.
      const unsigned blockOfSmallest =
          rows < 52 && (smallest >> (rows - 1)) > kMax ? static_cast<unsigned>(rows) : blockRows(smallest);
      m = blockOfSmallest < m ? blockOfSmallest : m;
    }
    // A block longer than the rows only lets through values k * 2^j whose
    // row t + j lies past the last, which the scalar check then turns away.
    if (rows != 0 && rows < m) m = static_cast<unsigned>(rows);
    // Both signs in one test where the block allows it (FoldBothSigns).
    bool fold = false;
    if constexpr (Minus && Plus) fold = FoldBothSigns(smallest, kMax, rows, true, m);
    // One block covers every row (a single n, or few): no step, no inverse.
    // The step's inverse is -p^-1 * 2^(52-m) mod 2^52 (see the step), which
    // needs p^-1 mod 2^m only (twin, k <= 10^6, 100 rows near 7 * 10^8, ten
    // rows a block: one Newton step where four made 52 bits).
    const __m128i shiftDown = _mm_cvtsi32_si128(static_cast<int>(m));
    const __m128i shiftUp = _mm_cvtsi32_si128(static_cast<int>(52 - m));
    if (rows > m) {
      InverseLowBits<kRegs>(p, pInv, m);
      for (int v = 0; v < kRegs; ++v) pInv[v] = _mm512_sll_epi64(_mm512_sub_epi64(zero, pInv[v]), shiftUp);
    }
    const __m512i blockMask = _mm512_set1_epi64((std::int64_t(1) << m) - 1);
    // A chunk whose steps hold many hits (about 16 m kMax / p per sign at
    // its smallest prime) settles them eight lanes at a time. Chosen per
    // chunk, not per step: the count of a step's hits does not predict.
    const bool dense = settle.Direct.Usable && (Minus + Plus) * 16 * std::uint64_t{m} * kMax >= kDenseHits * smallest;
    for (std::uint64_t t = 0;;) {
      // One branch per chunk and step: a branch per register mispredicted
      // for nearly every register that held a hit. Bit 16 v + i stands for
      // lane i's minus value, bit 16 v + 8 + i for its plus value, the order
      // in which the hits went out before.
      __m512i y[kRegs];
      std::uint64_t found = 0;
      if (fold) {
        __mmask8 either[kRegs];
        for (int v = 0; v < kRegs; ++v) {
          y[v] = _mm512_sub_epi64(p[v], r[v]);
          either[v] = MaybeHitLanes(_mm512_min_epu64(r[v], y[v]), blockMask, kMaxV) & lanes[v];
          found |= std::uint64_t{either[v]} << (16 * v);
        }
        if (found != 0) {
          found = 0;
          for (int v = 0; v < kRegs; ++v) {
            const __mmask8 minus = either[v] & _mm512_cmplt_epu64_mask(r[v], y[v]);
            const __mmask8 plus = either[v] & static_cast<__mmask8>(~minus);
            found |= (std::uint64_t{minus} | std::uint64_t{plus} << 8) << (16 * v);
          }
        }
      } else {
        for (int v = 0; v < kRegs; ++v) {
          y[v] = PlusOnly ? r[v] : _mm512_sub_epi64(p[v], r[v]);
          const __mmask8 minus = Minus ? MaybeHitLanes(r[v], blockMask, kMaxV) & lanes[v] : 0;
          const __mmask8 plus = Plus ? MaybeHitLanes(y[v], blockMask, kMaxV) & lanes[v] : 0;
          found |= (std::uint64_t{minus} | std::uint64_t{plus} << 8) << (16 * v);
        }
      }
      if (dense && found != 0 && !split) {
        // Room for a step's 64 hits and the last store's spare entries.
        StrikeHit settled[2 * kChunk + 8];
        unsigned n = 0;
        const __m512i tV = _mm512_set1_epi64(static_cast<long long>(t));
        for (int v = 0; v < kRegs; ++v) {
          if (Minus)
            n += SettleLanes(r[v], static_cast<__mmask8>(found >> (16 * v)), tV, settle.MinusOffset, settle,
                             settled + n);
          if (Plus)
            n += SettleLanes(y[v], static_cast<__mmask8>(found >> (16 * v + 8)), tV, settle.PlusOffset, settle,
                             settled + n);
        }
        settle.Direct.List[0]->insert(settle.Direct.List[0]->end(), settled, settled + n);
      } else if (dense && found != 0) {
        // Multi-Math: each sign into its own bitmap's list.
        StrikeHit settled[2][kChunk + 8];
        unsigned n[2] = {};
        const __m512i tV = _mm512_set1_epi64(static_cast<long long>(t));
        for (int v = 0; v < kRegs; ++v) {
          if (Minus)
            n[0] += SettleLanes(r[v], static_cast<__mmask8>(found >> (16 * v)), tV, settle.MinusOffset, settle,
                                settled[0] + n[0]);
          if (Plus)
            n[1] += SettleLanes(y[v], static_cast<__mmask8>(found >> (16 * v + 8)), tV, settle.PlusOffset, settle,
                                settled[1] + n[1]);
        }
        for (int sign = 0; sign < 2; ++sign)
          settle.Direct.List[sign]->insert(settle.Direct.List[sign]->end(), settled[sign], settled[sign] + n[sign]);
      } else if (!dense && found != 0) {
        alignas(64) std::uint64_t values[2 * kChunk];
        for (int v = 0; v < kRegs; ++v) {
          _mm512_store_si512(values + 16 * v, r[v]);
          _mm512_store_si512(values + 16 * v + 8, y[v]);
        }
        if (settle.Direct.Usable && !split) {
          settle.Direct.SettleFound<false>(found, values, 3, t, rows);
        } else if (settle.Direct.Usable) {
          settle.Direct.SettleFound<true>(found, values, 3, t, rows);
        } else {
          for (std::uint64_t bits = found; bits != 0; bits &= bits - 1) {
            const unsigned at = static_cast<unsigned>(__builtin_ctzll(bits));
            const std::uint64_t value = values[at];
            const unsigned j = static_cast<unsigned>(__builtin_ctzll(value));
            const std::uint64_t k = value >> j;
            if (j < m && k >= kLow && k <= kMax && t + j < rows)
              out(t + j, (at & 8) != 0, k, primes[base + 8 * (at >> 4) + (at & 7)]);
          }
        }
      }
      t += m;
      if (t >= rows) break;
      for (int v = 0; v < kRegs; ++v) {
        // r * 2^(-m) mod p = (r + q p) / 2^m with q = -r / p mod 2^m (m <=
        // 52), below p. The low 52 bits of r * (-p^-1 * 2^(52-m)) are
        // q' = q * 2^(52-m), with no mask; the high part of q' p is then
        // floor(q p / 2^m), and the low m bits of q p, which make r a
        // multiple of 2^m, carry ceil(r / 2^m) into it. Four instructions
        // instead of seven.
        const __m512i qShifted = _mm512_madd52lo_epu64(zero, r[v], pInv[v]);
        const __m512i carry = _mm512_srl_epi64(_mm512_add_epi64(r[v], blockMask), shiftDown);
        r[v] = _mm512_madd52hi_epu64(carry, qShifted, p[v]);
      }
    }
  }
}

}  // namespace

void CollectResidueHitsIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                            std::uint64_t rows, std::vector<ResidueHit>& out) {
  auto raw = [&out](std::uint64_t t, bool plus, std::uint64_t k, std::uint64_t) { out.push_back({t, k, plus}); };
  CollectIfma<true, true>(primes, x, count, kMax, 3, rows, raw);
}

void CollectTargetHitsIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                           std::uint64_t rows, const TargetSink& sink) {
  if (sink.Targets.MinusCount == 0)
    CollectIfma<false, true>(primes, x, count, kMax, 3, rows, sink);
  else if (sink.Targets.PlusCount == 0)
    CollectIfma<true, false>(primes, x, count, kMax, 3, rows, sink);
  else
    CollectIfma<true, true>(primes, x, count, kMax, 3, rows, sink);
}

void CollectFactorHitsIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                           std::uint64_t rows, const FactorTargetSink& sink) {
  if (sink.Targets.MinusCount == 0)
    CollectIfma<false, true>(primes, x, count, kMax, 3, rows, sink);
  else if (sink.Targets.PlusCount == 0)
    CollectIfma<true, false>(primes, x, count, kMax, 3, rows, sink);
  else
    CollectIfma<true, true>(primes, x, count, kMax, 3, rows, sink);
}

void CollectListHitsIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                         std::uint64_t kLow, std::uint64_t rows, const ListTargetSink& sink) {
  if (sink.Targets.MinusCount == 0)
    CollectIfma<false, true>(primes, x, count, kMax, kLow, rows, sink);
  else if (sink.Targets.PlusCount == 0)
    CollectIfma<true, false>(primes, x, count, kMax, kLow, rows, sink);
  else
    CollectIfma<true, true>(primes, x, count, kMax, kLow, rows, sink);
}

}  // namespace parvex
