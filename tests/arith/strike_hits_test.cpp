// The hit kernel for primes above KMax against the row-by-row route
// (StrikeGroup on full residue tables): random boxes, masks, Multi-Math
// bitmaps, base n and moduli from just above KMax to just below 2^61, on
// random bitmaps; every bit and the counter must agree. Moduli of the form
// k * 2^n -+ 1 plant a hit in a known row, so the large moduli strike too.
#include "arith/strike_hits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "arith/residues.hpp"
#include "arith/strike_kernels.hpp"
#include "platform/cpu.hpp"
#include "store/candidate_bitmap.hpp"
#include "tests/support/kernel_routes.hpp"

namespace parvex {
namespace {

struct Bitmap {
  std::vector<std::vector<std::uint64_t>> rows;
  std::vector<std::uint64_t*> ptrs;
  // sparse: about two candidates a word and many empty words, as above KMax,
  // where the hits empty words and the live-word summary must follow.
  Bitmap(std::uint64_t nRows, std::uint64_t kMax, std::uint64_t kBase, std::mt19937_64& rng, bool sparse = false) {
    rows.assign(nRows, std::vector<std::uint64_t>(RowBytesFor(kMax, kBase) / 8));
    for (auto& r : rows)
      for (auto& w : r) w = sparse ? rng() & rng() & rng() & rng() & rng() : rng() | rng();
    Repoint();
  }
  Bitmap(const Bitmap& o) : rows(o.rows) { Repoint(); }
  void Repoint() {
    ptrs.clear();
    for (auto& r : rows) ptrs.push_back(r.data());
  }
};

// Odd moduli above kMax, ascending, a multiple of 6: a mix of random ones in
// a range and planted ones k * 2^n -+ 1 with kBase <= k <= kMax and n in the
// residue rows.
std::vector<std::uint64_t> Moduli(std::mt19937_64& rng, std::uint64_t kBase, std::uint64_t kMax, std::uint64_t baseN,
                                  std::uint64_t rows, int scale) {
  std::vector<std::uint64_t> m;
  const std::uint64_t limit = std::uint64_t(1) << 61;
  auto random = [&](std::uint64_t lo, std::uint64_t hi) { return (lo + rng() % (hi - lo)) | 1; };
  for (int i = 0; i < 40; ++i) {
    std::uint64_t v;
    switch (scale) {
      case 0:
        v = random(kMax + 1, 4 * kMax + 8);
        break;
      case 1:
        v = random(kMax << 6, kMax << 20);
        break;
      case 2: {
        // Just below 2^52, the top of the vector routes, with blocks longer
        // than the AVX2 route's 26 rows.
        const std::uint64_t top = std::uint64_t(1) << 52;
        v = random(top - (std::uint64_t(1) << 40), top - 1);
        break;
      }
      default:
        v = random(limit - (std::uint64_t(1) << 40), limit - 1);
        break;
    }
    if (i % 3 == 0) {  // plant k * 2^n -+ 1, when it fits below 2^61
      const std::uint64_t k = (kBase + rng() % (kMax - kBase + 1)) | 1;
      const std::uint64_t n = baseN + rng() % rows;
      if (n < 61 && (k << n) < limit - 2 && (k << n) > kMax + 2) v = (k << n) + ((rng() & 1) ? 1 : -1);
    }
    if (v > kMax && v < limit && v > 70) m.push_back(v);
  }
  while (m.size() % 6 != 0) m.pop_back();
  std::sort(m.begin(), m.end());
  return m;
}

// Every collection route.
class StrikeHitsRoute : public test::KernelRoutes {};

TEST_P(StrikeHitsRoute, MatchRowByRowOnRandomBoxes) {
  std::mt19937_64 rng(20261215);
  const int masks[] = {1, 2, 3, 5, 7, 10, 11, 21, 23, 42, 43, 63, -1};  // -1: Multi-Math
  int struckSome = 0;
  // Single-form bitmaps from k = 3, a small odd base, just below 2^32 and
  // near 10^12 (a hit's k below the base has no bit).
  const std::uint64_t bases[] = {3, 1001, 4294967291, 1000000000001};
  for (int trial = 0; trial < 600; ++trial) {
    const int mask = masks[trial % 13];
    const bool mm = mask < 0;
    const std::uint64_t kBase = mm ? 3 : bases[(trial / 13) % 4];
    const std::uint64_t kMax = kBase - 3 + (((trial % 7 == 0) ? 3 + rng() % 20 : 5 + rng() % 3000) | 1);
    const std::uint64_t nCount = 1 + rng() % 24;
    // Small base n so that planted moduli k * 2^n +- 1 stay below 2^61.
    const std::uint64_t nMin = 8 + rng() % 40;
    const int scale = trial % 4;
    std::uint64_t rows, baseN;
    StrikeContext ctxA, ctxB;
    std::uint64_t bitmapRows;
    if (mm) {
      rows = nCount + 2;
      baseN = nMin - 1;
      bitmapRows = nCount + 2;
    } else {
      rows = nCount + ((mask & 48) ? 1 : 0) + ((mask & 12) ? 1 : 0);
      baseN = (mask & 48) ? nMin - 1 : nMin;
      bitmapRows = nCount;
    }
    const std::vector<std::uint64_t> primes = Moduli(rng, kBase, kMax, baseN, rows, scale);
    if (primes.empty()) continue;
    const std::size_t groups = primes.size() / 6;
    std::vector<std::uint64_t> tables(groups * rows * 6);
    ComputeResiduesVia(ResidueRoute::Mul128, primes.data(), groups, tables.data(), rows, baseN);

    // Every third trial: sparse bitmaps, struck through live-word summaries.
    const bool live = trial % 3 == 0;
    Bitmap refMinus(bitmapRows, kMax, kBase, rng, live), refPlus(bitmapRows, kMax, kBase, rng, live);
    Bitmap gotMinus(refMinus), gotPlus(refPlus);
    std::atomic<std::int64_t> refCountA{1000000}, refCountB{1000000}, gotCountA{1000000}, gotCountB{1000000};
    std::atomic<bool> stale{false};
    auto context = [&](int formMask, Bitmap& b, std::atomic<std::int64_t>* counter) {
      StrikeContext c;
      c.KMax = kMax;
      c.KBase = kBase;
      c.NCount = nCount;
      c.RowBytes = RowBytesFor(kMax, kBase);
      c.FormMask = formMask;
      c.Rows = b.ptrs.data();
      c.MultiMath = mm ? 1 : 0;
      c.ResidueRows = rows;
      c.Counter = counter;
      c.Stale = &stale;
      return c;
    };
    for (std::size_t g = 0; g < groups; ++g) {
      StrikeGroup(context(mm ? 2 : mask, refMinus, &refCountA), primes.data() + 6 * g, tables.data() + g * rows * 6);
      if (mm) StrikeGroup(context(1, refPlus, &refCountB), primes.data() + 6 * g, tables.data() + g * rows * 6);
    }
    std::vector<std::uint64_t> x(primes.size());
    FirstRowResidues(primes.data(), primes.size(), baseN, x.data());
    for (std::size_t i = 0; i < primes.size(); ++i) ASSERT_EQ(x[i], tables[(i / 6) * rows * 6 + i % 6]);
    std::vector<StrikeHit> hitsA, hitsB;
    StrikeContext a = context(mm ? 2 : mask, gotMinus, &gotCountA);
    StrikeContext b = context(1, gotPlus, &gotCountB);
    std::vector<std::uint64_t> liveA, liveB;
    if (live) {
      liveA = MakeLiveWords(a);
      a.LiveWords = liveA.data();
      if (mm) {
        liveB = MakeLiveWords(b);
        b.LiveWords = liveB.data();
      }
    }
    CollectStrikeHits(a, primes.data(), x.data(), primes.size(), rows, hitsA, hitsB);
    if (trial % 2 == 0) {
      ApplyStrikeHits(a, hitsA);
      if (mm) ApplyStrikeHits(b, hitsB);
    } else {
      // As the pipeline's workers strike: two threads on one bitmap, each
      // with half of the hits, atomically.
      auto half = [](const std::vector<StrikeHit>& all, int which) {
        std::vector<StrikeHit> part;
        for (std::size_t i = which; i < all.size(); i += 2) part.push_back(all[i]);
        return part;
      };
      std::vector<std::thread> strikers;
      for (int which = 0; which < 2; ++which)
        strikers.emplace_back([&, which] {
          ApplyStrikeHitsShared(a, half(hitsA, which));
          if (mm) ApplyStrikeHitsShared(b, half(hitsB, which));
        });
      for (auto& t : strikers) t.join();
    }
    if (!mm) {
      EXPECT_TRUE(hitsB.empty());
    }

    const std::string what = "trial " + std::to_string(trial) + " mask " + std::to_string(mask) + " kBase " +
                             std::to_string(kBase) + " kMax " + std::to_string(kMax) + " nMin " + std::to_string(nMin);
    EXPECT_EQ(gotMinus.rows, refMinus.rows) << what;
    EXPECT_EQ(gotPlus.rows, refPlus.rows) << what;
    EXPECT_EQ(gotCountA.load(), refCountA.load()) << what;
    EXPECT_EQ(gotCountB.load(), refCountB.load()) << what;
    // Only the applies struck the bitmaps since the summaries were made, so
    // each must now say exactly which words still hold a candidate.
    auto summaryExact = [](const Bitmap& b, const std::vector<std::uint64_t>& liveWords) {
      std::uint64_t at = 0;
      for (const auto& r : b.rows)
        for (std::uint64_t w : r) {
          if (((liveWords[at >> 6] >> (at & 63)) & 1) != (w != 0 ? 1u : 0u)) return false;
          ++at;
        }
      return true;
    };
    if (live) {
      EXPECT_TRUE(summaryExact(gotMinus, liveA)) << what;
      if (mm) {
        EXPECT_TRUE(summaryExact(gotPlus, liveB)) << what;
      }
    }
    if (gotCountA.load() != 1000000 || gotCountB.load() != 1000000) ++struckSome;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(struckSome, 100);  // the comparison saw real strikes, not just empty rows
}

INSTANTIATE_TEST_SUITE_P(Routes, StrikeHitsRoute, ::testing::Values(0, 1, 2), test::KernelRouteName);

// The vector route against the portable one on whole chunks and ragged
// tails, with planted hits in every lane position and block offset.
// The raw hits of the scalar route against the AVX2 one and the IFMA one,
// where the processor has them.
TEST(StrikeHits, VectorRoutesFindTheSameRawHits) {
  const bool ifma = UseAvx512Ifma(), avx2 = UseAvx2();
  if (!ifma && !avx2) GTEST_SKIP() << "no vector route here";
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint64_t kMax = (3 + rng() % 5000) | 1;
    // A single row (every sixth trial) has one block and no step.
    const std::uint64_t rows = trial % 6 == 2 ? 1 : 1 + rng() % 200;
    const std::uint64_t baseN = 2 + rng() % 40;
    const std::size_t count = 1 + rng() % 80;
    std::vector<std::uint64_t> primes, x;
    // Every third trial: odd moduli in a band around kMax * 2^(b-1), where
    // the block of the smallest one is b rows or one more, and residues
    // k * 2^j (j < b) of either sign, so that one lane may hit in both signs
    // at once and a hit may be the larger of r and p - r.
    if (trial % 3 == 2) {
      const unsigned b = 1 + static_cast<unsigned>(rng() % (rows == 1 ? 2 : 12));
      const std::uint64_t low = kMax << (b - 1);
      while (primes.size() < count) primes.push_back((low + 1 + rng() % (2 * low)) | 1);
      std::sort(primes.begin(), primes.end());
      for (std::uint64_t p : primes) {
        const std::uint64_t v = ((1 + rng() % kMax) | 1) << (rng() % b);
        x.push_back(v >= p ? v % p : rng() % 2 ? v : p - v);
        if (x.back() == 0) x.back() = 1;
      }
    }
    // Some trials take odd moduli just below 2^32, where the AVX2 route's
    // step for primes below 2^32 forms its largest products, or across 2^32.
    const bool near32 = trial % 5 == 1;
    const std::uint64_t top32 = std::uint64_t(1) << 32, above32 = trial % 2 ? top32 >> 4 : 0;
    while (primes.size() < count) {
      std::uint64_t v = ((kMax + 1) + rng() % ((std::uint64_t(1) << (20 + rng() % 32)) - kMax)) | 1;
      if (near32) {
        v = (top32 - (top32 >> 4) + rng() % ((top32 >> 4) + above32)) | 1;
        // Half of them k * 2^n -+ 1 in [2^31, 2^32], a hit in row n of
        // the run when baseN <= n < baseN + rows.
        const std::uint64_t k = (3 + rng() % (kMax - 2)) | 1;
        const unsigned n = 31 - static_cast<unsigned>(63 - __builtin_clzll(k));
        if (rng() % 2) v = rng() % 2 ? (k << n) + 1 : (k << n) - 1;
        if (v > kMax && v > 70) primes.push_back(v);
        continue;
      }
      if (rng() % 2) {
        const std::uint64_t k = (3 + rng() % (kMax - 2)) | 1, n = baseN + rng() % rows;
        if (n < 50 && (k << n) < (std::uint64_t(1) << 52) - 2 && (k << n) > kMax + 2) v = (k << n) + 1;
      }
      if (v > kMax && v > 70 && v < (std::uint64_t(1) << 52)) primes.push_back(v);
    }
    std::sort(primes.begin(), primes.end());
    for (std::size_t i = x.size(); i < primes.size(); ++i) {
      std::uint64_t one[6] = {primes[i], primes[i], primes[i], primes[i], primes[i], primes[i]}, table[6];
      ComputeResiduesVia(ResidueRoute::Mul128, one, 1, table, 1, baseN);
      x.push_back(table[0]);
    }
    auto key = [](const ResidueHit& h) { return std::make_tuple(h.Row, h.K, h.Plus); };
    auto less = [&](const ResidueHit& l, const ResidueHit& r) { return key(l) < key(r); };
    std::vector<ResidueHit> scalar;
    ForceScalar(true);
    CollectResidueHits(primes.data(), x.data(), primes.size(), kMax, rows, scalar);
    std::sort(scalar.begin(), scalar.end(), less);
    auto same = [&](std::vector<ResidueHit> got, const char* route) {
      std::sort(got.begin(), got.end(), less);
      ASSERT_EQ(got.size(), scalar.size()) << route << " trial " << trial;
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(key(got[i]), key(scalar[i])) << route << " trial " << trial;
    };
    if (avx2) {
      std::vector<ResidueHit> got;
      ForcePortable(true);
      CollectResidueHits(primes.data(), x.data(), primes.size(), kMax, rows, got);
      same(got, "AVX2");
    }
    ForcePortable(false);
    if (ifma) {
      std::vector<ResidueHit> got;
      CollectResidueHitsIfma(primes.data(), x.data(), primes.size(), kMax, rows, got);
      same(got, "IFMA");
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The AVX2 route where its step changes kind: a chunk takes the scaled step
// below 2^(31+m) (four instructions below 2^32) and the 26-bit pieces from
// there on, with blocks of up to 31 rows against 26. Bands of moduli on both
// sides of 2^32, 2^(31+m) for long blocks, 2^52 and just below 2^61, with
// residues k * 2^j of either sign planted in every block position, against
// the scalar route's raw hits.
TEST(StrikeHits, Avx2RouteAcrossItsStepBounds) {
  if (!UseAvx2()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(31);
  const unsigned bands[] = {32, 56, 57, 58, 59, 60, 52};  // log2 of the band's centre; 61 below
  for (int trial = 0; trial < 160; ++trial) {
    const std::uint64_t kMax = trial % 4 == 0 ? 3 + 2 * (rng() % 8) : (3 + rng() % 20000) | 1;
    const std::uint64_t rows = 1 + rng() % 120;
    const unsigned band = trial % 8 < 7 ? bands[trial % 8] : 61;
    const std::uint64_t centre = std::uint64_t(1) << band;
    const std::uint64_t width = centre >> 3;
    std::vector<std::uint64_t> primes;
    const std::size_t count = 16 * (1 + rng() % 4) + rng() % 16;
    while (primes.size() < count) {
      std::uint64_t v = band == 61 ? centre - 1 - rng() % width : centre - width + rng() % (2 * width);
      primes.push_back(v | 1);
    }
    std::sort(primes.begin(), primes.end());
    std::vector<std::uint64_t> x;
    for (std::uint64_t p : primes) {
      const unsigned b = HitBlockRows(p, kMax);
      const unsigned j = static_cast<unsigned>(rng() % (b < 40 ? b : 40));
      const std::uint64_t v = ((1 + rng() % kMax) | 1) << j;
      std::uint64_t r = rng() % 3 == 0 ? 1 + rng() % (p - 1) : v % p;
      if (rng() % 2) r = p - r;
      x.push_back(r == 0 ? 1 : r);
    }
    auto key = [](const ResidueHit& h) { return std::make_tuple(h.Row, h.K, h.Plus); };
    auto less = [&](const ResidueHit& l, const ResidueHit& r) { return key(l) < key(r); };
    std::vector<ResidueHit> scalar, avx2;
    ForceScalar(true);
    CollectResidueHits(primes.data(), x.data(), primes.size(), kMax, rows, scalar);
    ForcePortable(true);
    CollectResidueHits(primes.data(), x.data(), primes.size(), kMax, rows, avx2);
    ForcePortable(false);
    std::sort(scalar.begin(), scalar.end(), less);
    std::sort(avx2.begin(), avx2.end(), less);
    ASSERT_EQ(avx2.size(), scalar.size()) << "trial " << trial << " band 2^" << band;
    for (std::size_t i = 0; i < avx2.size(); ++i) ASSERT_EQ(key(avx2[i]), key(scalar[i])) << "trial " << trial;
  }
}

// A twin bitmap's strike list from the vector routes holds each hit once,
// row and bit as the scalar route's raw hits give them. The planted values
// k * 2^j with 26 <= j < 32 lie just past a 26-row block, where a hit test
// without the block's mask lets them through (primes near 2^40 far above
// kMax): their row lies in a later block, which must be the only one to
// strike it.
TEST(StrikeHits, StrikeListsHoldEachHitOnce) {
  const bool ifma = UseAvx512Ifma(), avx2 = UseAvx2();
  if (!ifma && !avx2) GTEST_SKIP() << "no vector route here";
  std::mt19937_64 rng(26);
  const std::uint64_t kMax = 10001, rows = 100;
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<std::uint64_t> primes(32), x(32);
    for (auto& p : primes) p = ((std::uint64_t(1) << 40) + rng() % (std::uint64_t(1) << 39)) | 1;
    std::sort(primes.begin(), primes.end());
    for (std::size_t i = 0; i < primes.size(); ++i) {
      const std::uint64_t k = (3 + rng() % 500) | 1, v = k << (26 + rng() % 6);  // below 2^40 <= p
      x[i] = (i % 3 == 0) ? v : (i % 3 == 1) ? primes[i] - v : 1 + rng() % (primes[i] - 1);
    }
    std::vector<ResidueHit> raw;
    ForceScalar(true);
    CollectResidueHits(primes.data(), x.data(), primes.size(), kMax, rows, raw);
    ForcePortable(false);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want;
    for (const ResidueHit& h : raw) want.push_back({h.Row, (h.K - 3) >> 1});
    std::sort(want.begin(), want.end());
    ASSERT_GE(want.size(), 20u) << "the planted hits are missing";
    HitTargets targets;
    targets.Minus[0] = targets.Plus[0] = {0, 0};
    targets.MinusCount = targets.PlusCount = 1;
    targets.BitmapRows = static_cast<std::int64_t>(rows);
    auto check = [&](const char* route, auto collect) {
      std::vector<StrikeHit> strikes, unused;
      std::vector<StrikeHit>* lists[2] = {&strikes, &unused};
      const TargetSink sink{targets, lists};
      collect(sink);
      std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
      for (const StrikeHit& h : strikes) got.push_back({h.Row, h.Bit});
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << route << " trial " << trial;
    };
    if (avx2)
      check("AVX2", [&](const TargetSink& sink) {
        ASSERT_EQ(CollectTargetHitsAvx2(primes.data(), x.data(), primes.size(), kMax, rows, sink), primes.size());
      });
    if (ifma)
      check("IFMA", [&](const TargetSink& sink) {
        CollectTargetHitsIfma(primes.data(), x.data(), primes.size(), kMax, rows, sink);
      });
  }
}

// The block rows against their definition (the largest m <= 63 with
// kMax * 2^(m-1) < p, 1 where p <= 2 kMax), and the cache that the
// collectors keep against the function, on ascending runs, jumps back and
// the edges kMax * 2^m and kMax * 2^m + 1 where the answer changes.
TEST(StrikeHits, BlockRowsAndTheirCache) {
  auto defined = [](std::uint64_t p, std::uint64_t kMax) {
    unsigned m = 1;
    while (m < 63 && (static_cast<unsigned __int128>(kMax) << m) < p) ++m;
    return m;
  };
  std::mt19937_64 rng(63);
  const std::uint64_t kMaxes[] = {1, 3, 10001, 1000001, 999999999, (std::uint64_t(1) << 40) + 1};
  for (const std::uint64_t kMax : kMaxes) {
    HitBlockRowsCache cached(kMax);
    std::vector<std::uint64_t> ps = {1, 2, kMax, kMax + 1, 2 * kMax, 2 * kMax + 1, ~std::uint64_t(0)};
    for (unsigned m = 1; m < 63 && (kMax >> (63 - m)) == 0; ++m) {
      ps.push_back(kMax << m);
      ps.push_back((kMax << m) + 1);
      ps.push_back((kMax << m) - 1);
    }
    for (int i = 0; i < 2000; ++i) ps.push_back(rng() >> (rng() % 64));
    std::sort(ps.begin(), ps.begin() + ps.size() / 2);  // ascending runs, then any order
    for (const std::uint64_t p : ps) {
      if (p == 0) continue;
      ASSERT_EQ(HitBlockRows(p, kMax), defined(p, kMax)) << "p " << p << " kMax " << kMax;
      ASSERT_EQ(cached(p), defined(p, kMax)) << "p " << p << " kMax " << kMax;
    }
  }
}

TEST(StrikeHits, OnlyAboveKMaxAndTheTinyRange) {
  EXPECT_FALSE(UsesStrikeHits(1001, 1001));
  EXPECT_TRUE(UsesStrikeHits(1001, 1003));
  EXPECT_FALSE(UsesStrikeHits(5, 67));  // tiny patterns keep those
  EXPECT_TRUE(UsesStrikeHits(5, 71));
}

}  // namespace
}  // namespace parvex
