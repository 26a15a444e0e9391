// The hit kernel for primes above KMax: collect (row, bit) hits from one
// residue per prime and block of rows, then apply them with the bitmap words
// prefetched. Why it is exact, and its cost: strike_hits.hpp.
#include "arith/strike_hits.hpp"

#include "arith/residue_plan.hpp"
#include "arith/residues.hpp"
#include "arith/strike_loop.hpp"
#include "arith/strike_rows.hpp"
#include "platform/cpu.hpp"

namespace parvex {

namespace {

using u128 = unsigned __int128;

}  // namespace

HitTargets HitTargetsOf(const StrikeContext& ctx) {
  HitTargets t;
  t.BitmapRows = static_cast<std::int64_t>(ctx.MultiMath != 0 ? ctx.NCount + 2 : ctx.NCount);
  t.KBase = ctx.KBase;
  if (ctx.MultiMath != 0) {
    t.Minus[t.MinusCount++] = {0, 0};
    t.Plus[t.PlusCount++] = {0, 1};
    return t;
  }
  const std::int64_t shift = static_cast<std::int64_t>(ResidueRowShift(ctx.FormMask));
  for (const strike::Number& num : strike::RowOrder) {
    if ((ctx.FormMask & num.Bit) == 0) continue;
    if (num.Plus)
      t.Plus[t.PlusCount++] = {shift + num.RowDelta, 0};
    else
      t.Minus[t.MinusCount++] = {shift + num.RowDelta, 0};
  }
  return t;
}

unsigned HitBlockRows(std::uint64_t p, std::uint64_t kMax) {
  const int a = 64 - __builtin_clzll(kMax);  // kMax < 2^a
  const int b = 64 - __builtin_clzll(p);     // p >= 2^(b-1)
  int e = b - 1 - a;                         // kMax * 2^e < 2^(b-1) <= p
  if (e < 0) e = 0;                          // p > kMax
  if ((static_cast<u128>(kMax) << (e + 1)) < p) ++e;
  return e + 1 > 63 ? 63u : static_cast<unsigned>(e + 1);
}

void HitBlockRowsCache::Refresh(std::uint64_t p) {
  rows_ = HitBlockRows(p, kMax_);
  const u128 most = ~std::uint64_t(0);
  const u128 low = rows_ == 1 ? 0 : static_cast<u128>(kMax_) << (rows_ - 1);
  const u128 high = rows_ == 63 ? most : static_cast<u128>(kMax_) << rows_;
  low_ = static_cast<std::uint64_t>(low < most ? low : most);
  high_ = static_cast<std::uint64_t>(high < most ? high : most);
}

void FirstRowResidues(const std::uint64_t* primes, std::size_t count, std::uint64_t baseN, std::uint64_t* x) {
  if (count == 0) return;
  const std::size_t groups = count / config::GroupSize;
  // Ascending primes: the last one decides the route, no scan of the batch.
  const std::uint64_t top = primes[count - 1];
  ComputeResiduesVia(ResidueRouteFor(top), primes, groups, x, 1, baseN);
}

namespace {

// Lanes primes side by side, all stepping by the smallest block of the
// lanes (a smaller block is always exact): the step is a chain of two
// multiplications, so independent lanes keep the multiplier busy. Hits with
// k below kLow (3 for bitmaps) are left out.
template <int Lanes, typename Record>
void CollectLanes(const std::uint64_t* primes, const std::uint64_t* x, std::uint64_t kMax, std::uint64_t kLow,
                  std::uint64_t rows, const Record& record) {
  std::uint64_t p[Lanes], pInv[Lanes] = {}, r[Lanes];
  unsigned m = 63;
  for (int l = 0; l < Lanes; ++l) {
    p[l] = primes[l];
    r[l] = x[l];  // 2^(-n) mod p of residue row t, in [1, p)
    const unsigned b = HitBlockRows(p[l], kMax);
    m = b < m ? b : m;
  }
  // A block longer than the rows only lets through values k * 2^j whose
  // row t + j lies past the last, which the scalar check then turns away.
  if (rows != 0 && rows < m) m = static_cast<unsigned>(rows);
  // One block covers every row (a single n, or few): no step, no inverse.
  if (rows > m)
    for (int l = 0; l < Lanes; ++l) pInv[l] = InverseMod2e64(p[l]);
  const std::uint64_t mask = (std::uint64_t(1) << m) - 1;
  for (std::uint64_t t = 0;;) {
    // A hit at row t + j needs j = ctz < m and an odd part in [kLow, kMax]; the
    // lanes are tested without a branch, a hit being rare.
    bool any = false;
    for (int l = 0; l < Lanes; ++l) {
      const std::uint64_t y = p[l] - r[l];
      const unsigned jm = static_cast<unsigned>(__builtin_ctzll(r[l]));
      const unsigned jp = static_cast<unsigned>(__builtin_ctzll(y));
      const std::uint64_t km = r[l] >> jm, kp = y >> jp;
      any |= ((jm < m) & (km <= kMax) & (km >= kLow)) | ((jp < m) & (kp <= kMax) & (kp >= kLow));
    }
    if (any) {
      for (int l = 0; l < Lanes; ++l) {
        const std::uint64_t y = p[l] - r[l];
        const unsigned jm = static_cast<unsigned>(__builtin_ctzll(r[l]));
        const unsigned jp = static_cast<unsigned>(__builtin_ctzll(y));
        const std::uint64_t km = r[l] >> jm, kp = y >> jp;
        if (jm < m && km <= kMax && km >= kLow && t + jm < rows) record(t + jm, false, km, p[l]);
        if (jp < m && kp <= kMax && kp >= kLow && t + jp < rows) record(t + jp, true, kp, p[l]);
      }
    }
    t += m;
    if (t >= rows) break;
    // r * 2^(-m) mod p: add the multiple of p that clears the low m bits and
    // shift them out; (r + q p) / 2^m < p, so no correction.
    for (int l = 0; l < Lanes; ++l) {
      const std::uint64_t q = (0 - r[l] * pInv[l]) & mask;
      r[l] = static_cast<std::uint64_t>((static_cast<u128>(q) * p[l] + r[l]) >> m);
    }
  }
}

}  // namespace

bool UseAvx2Route(std::uint64_t largestPrime, std::uint64_t kMax) {
  return largestPrime < config::PrimeLimit && kMax < (std::uint64_t(1) << 32) && UseAvx2();
}

namespace {

// The routes for count ascending primes (the last one decides): IFMA, where
// the caller has it and the vector route holds; else AVX2 for whole chunks,
// where it holds; then six scalar lanes at a time for the rest.
template <typename Sink, typename Ifma, typename Avx2>
void CollectOnRoutes(bool hasIfma, const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                     std::uint64_t kMax, std::uint64_t kLow, std::uint64_t rows, const Sink& sink, const Ifma& ifma,
                     const Avx2& avx2) {
  if (count == 0) return;
  if (hasIfma && UseVectorRoute(primes[count - 1])) {
    ifma();
    return;
  }
  constexpr int kLanes = config::GroupSize;
  std::size_t i = UseAvx2Route(primes[count - 1], kMax) ? avx2() : 0;
  for (; i + kLanes <= count; i += kLanes) CollectLanes<kLanes>(primes + i, x + i, kMax, kLow, rows, sink);
  for (; i < count; ++i) CollectLanes<1>(primes + i, x + i, kMax, kLow, rows, sink);
}

}  // namespace

void CollectResidueHits(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                        std::uint64_t rows, std::vector<ResidueHit>& out) {
  auto record = [&](std::uint64_t t, bool plus, std::uint64_t k, std::uint64_t) { out.push_back({t, k, plus}); };
  CollectOnRoutes(
      false, primes, x, count, kMax, 3, rows, record, [] {},
      [&] { return CollectResidueHitsAvx2(primes, x, count, kMax, rows, out); });
}

void CollectStrikeHits(const StrikeContext& ctx, const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                       std::uint64_t rows, std::vector<StrikeHit>& hitsA, std::vector<StrikeHit>& hitsB) {
  const HitTargets targets = HitTargetsOf(ctx);
  std::vector<StrikeHit>* lists[2] = {&hitsA, &hitsB};
  const TargetSink sink{targets, lists};
  CollectOnRoutes(
      true, primes, x, count, ctx.KMax, 3, rows, sink,
      [&] { CollectTargetHitsIfma(primes, x, count, ctx.KMax, rows, sink); },
      [&] { return CollectTargetHitsAvx2(primes, x, count, ctx.KMax, rows, sink); });
}

void CollectFactorHits(const StrikeContext& ctx, const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                       std::uint64_t rows, std::uint64_t baseN, std::vector<FactorHit>& hitsA,
                       std::vector<FactorHit>& hitsB) {
  const HitTargets targets = HitTargetsOf(ctx);
  std::vector<FactorHit>* lists[2] = {&hitsA, &hitsB};
  const FactorTargetSink sink{targets, lists, baseN};
  CollectOnRoutes(
      true, primes, x, count, ctx.KMax, 3, rows, sink,
      [&] { CollectFactorHitsIfma(primes, x, count, ctx.KMax, rows, sink); },
      [&] { return CollectFactorHitsAvx2(primes, x, count, ctx.KMax, rows, sink); });
}

void CollectListHits(const StrikeContext& ctx, const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                     std::uint64_t rows, std::vector<ListHit>& hits) {
  const HitTargets targets = HitTargetsOf(ctx);
  const ListTargetSink sink{targets, &hits};
  const std::uint64_t kLow = ctx.KBase < 1 ? 1 : ctx.KBase;
  CollectOnRoutes(
      true, primes, x, count, ctx.KMax, kLow, rows, sink,
      [&] { CollectListHitsIfma(primes, x, count, ctx.KMax, kLow, rows, sink); },
      [&] { return CollectListHitsAvx2(primes, x, count, ctx.KMax, kLow, rows, sink); });
}

namespace {

std::atomic<std::int64_t> wrongHitAfter{-1};

// Shared: several threads strike the bitmap at once, so a bit still set is
// cleared with an atomic and (after a plain-cost relaxed load, since most
// hits find their bit clear already). removed(hit) is told of every bit that
// went from 1 to 0.
// The summary word and bit of a hit's bitmap word.
inline std::uint64_t LiveIndex(const StrikeContext& ctx, std::uint64_t row, std::uint64_t bit) {
  return row * (ctx.RowBytes / 8) + (bit >> 6);
}

// The hits whose word the summary still holds, in their order, into a
// buffer of the calling thread (valid until its next call); returns their
// number.
template <bool Shared, typename Hit>
std::size_t LiveHits(const StrikeContext& ctx, const std::vector<Hit>& hits, const Hit*& out) {
  thread_local std::vector<Hit> kept;
  if (kept.size() < hits.size()) kept.resize(hits.size());
  Hit* k = kept.data();
  std::size_t count = 0;
  for (const Hit& h : hits) {
    const std::uint64_t at = LiveIndex(ctx, h.Row, h.Bit);
    std::uint64_t word;
    if constexpr (Shared)
      word = std::atomic_ref<std::uint64_t>(ctx.LiveWords[at >> 6]).load(std::memory_order_relaxed);
    else
      word = ctx.LiveWords[at >> 6];
    k[count] = h;  // written always, kept only when live: no branch
    count += (word >> (at & 63)) & 1;
  }
  out = k;
  return count;
}

// The hit's word has just lost its last candidate.
template <bool Shared>
void WordEmptied(const StrikeContext& ctx, std::uint64_t row, std::uint64_t bit) {
  const std::uint64_t at = LiveIndex(ctx, row, bit);
  const std::uint64_t mask = ~(std::uint64_t(1) << (at & 63));
  if constexpr (Shared)
    std::atomic_ref<std::uint64_t>(ctx.LiveWords[at >> 6]).fetch_and(mask, std::memory_order_relaxed);
  else
    ctx.LiveWords[at >> 6] &= mask;
}

template <bool Shared, typename Hit, typename Removed>
void ApplyHits(const StrikeContext& ctx, const std::vector<Hit>& all, const Removed& removed) {
  // How far ahead a hit's bitmap word is fetched. A dense box's bitmap is
  // larger than the cache; 16 hits ahead still left a third of the apply's
  // time on that load (twin k <= 10^6, n 1000..1099 to 10^9: 64 ahead took
  // about 2 % off the whole run).
  constexpr std::size_t kAhead = 64;
  const Hit* h = all.data();
  const std::size_t n = ctx.LiveWords != nullptr ? LiveHits<Shared>(ctx, all, h) : all.size();
  std::uint64_t* const* rows = ctx.Rows;
  std::uint64_t cleared = 0;
  const std::uint64_t lastCounted = ctx.MultiMath != 0 ? ctx.NCount : ~std::uint64_t(0);
  const std::uint64_t firstCounted = ctx.MultiMath != 0 ? 1 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(rows[h[i + kAhead].Row] + (h[i + kAhead].Bit >> 6), 1, 0);
    std::uint64_t* const word = rows[h[i].Row] + (h[i].Bit >> 6);
    const std::uint64_t bit = std::uint64_t(1) << (h[i].Bit & 63);
    std::uint64_t old;
    if constexpr (Shared) {
      std::atomic_ref<std::uint64_t> ref(*word);
      if ((ref.load(std::memory_order_relaxed) & bit) == 0) continue;
      old = ref.fetch_and(~bit, std::memory_order_relaxed);
    } else {
      old = *word;
      *word = old & ~bit;
    }
    const std::uint64_t c = (old & bit) != 0 ? 1 : 0;
    // This clear took the word's last candidate.
    if (old == bit && ctx.LiveWords != nullptr) WordEmptied<Shared>(ctx, h[i].Row, h[i].Bit);
    if (c != 0) removed(h[i]);
    cleared += (h[i].Row >= firstCounted && h[i].Row <= lastCounted) ? c : 0;
  }
  strike::Lower(ctx.Counter, cleared);
}

constexpr auto kNoSink = [](const StrikeHit&) {};

// The planted fault: the hit moves to the next candidate of its row that is
// still set (any other k of the row is a wrong removal, as k < p).
void PlantWrongHit(const StrikeContext& ctx, std::vector<FactorHit>& hits) {
  const std::uint64_t bits = (ctx.KMax - ctx.KBase) / 2 + 1;
  for (FactorHit& h : hits) {
    std::int64_t left = wrongHitAfter.load();
    if (left < 0) return;
    if (!wrongHitAfter.compare_exchange_strong(left, left - 1) || left != 0) continue;
    for (std::uint64_t step = 1; step < bits; ++step) {
      const std::uint64_t bit = (h.Bit + step) % bits;
      std::atomic_ref<std::uint64_t> word(ctx.Rows[h.Row][bit >> 6]);
      if ((word.load(std::memory_order_relaxed) >> (bit & 63)) & 1) {
        h.Bit = bit;
        break;
      }
    }
  }
}

}  // namespace

DirectSettle DirectSettleOf(const TargetSink& sink, std::uint64_t kLow) {
  const HitTargets& tg = sink.Targets;
  DirectSettle d;
  if (tg.MinusCount > 1 || tg.PlusCount > 1 || tg.MinusCount + tg.PlusCount == 0) return d;
  d.Usable = true;
  // A sign with no target is never let through by its collector.
  d.List[0] = sink.Lists[tg.MinusCount == 1 ? tg.Minus[0].List : tg.Plus[0].List];
  d.List[1] = sink.Lists[tg.PlusCount == 1 ? tg.Plus[0].List : tg.Minus[0].List];
  d.KFirst = kLow > tg.KBase ? kLow : tg.KBase;
  d.KBase = tg.KBase;
  d.BitmapRows = static_cast<std::uint64_t>(tg.BitmapRows);
  d.Offset[0] = static_cast<std::uint64_t>(tg.MinusCount == 1 ? tg.Minus[0].Offset : 0);
  d.Offset[1] = static_cast<std::uint64_t>(tg.PlusCount == 1 ? tg.Plus[0].Offset : 0);
  return d;
}

std::vector<std::uint64_t> MakeLiveWords(const StrikeContext& ctx) {
  const std::uint64_t rows = ctx.MultiMath != 0 ? ctx.NCount + 2 : ctx.NCount;
  const std::uint64_t rowWords = ctx.RowBytes / 8;
  std::vector<std::uint64_t> live((rows * rowWords + 63) / 64, 0);
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t w = 0; w < rowWords; ++w)
      if (ctx.Rows[r][w] != 0) {
        const std::uint64_t at = r * rowWords + w;
        live[at >> 6] |= std::uint64_t(1) << (at & 63);
      }
  return live;
}

void ApplyStrikeHitsShared(const StrikeContext& ctx, const std::vector<StrikeHit>& hits) {
  ApplyHits<true>(ctx, hits, kNoSink);
}

void ApplyStrikeHits(const StrikeContext& ctx, const std::vector<StrikeHit>& hits) {
  RecountIfStale(ctx);
  ApplyHits<false>(ctx, hits, kNoSink);
}

void ApplyFactorHits(const StrikeContext& ctx, const std::vector<FactorHit>& hits, bool shared, RemovalSink& sink) {
  const auto removed = [&sink](const FactorHit& h) { sink.Removed(h); };
  std::vector<FactorHit> planted;
  const std::vector<FactorHit>* list = &hits;
  if (wrongHitAfter.load(std::memory_order_relaxed) >= 0) {
    planted = hits;
    PlantWrongHit(ctx, planted);
    list = &planted;
  }
  if (shared) {
    ApplyHits<true>(ctx, *list, removed);
  } else {
    RecountIfStale(ctx);
    ApplyHits<false>(ctx, *list, removed);
  }
}

void InjectWrongFactorHit(std::int64_t after) { wrongHitAfter.store(after); }

}  // namespace parvex
