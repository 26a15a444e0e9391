// The strike kernels against the naive sieve: random bitmaps, masks, prime
// groups and starting bits, every kernel and every dispatch route, plus the
// hand-checked cases whose faults the random runs could hide (class start at
// an even value or at 1, a number that is itself the prime, a class beyond
// KMax, re-striking a cleared bit, the recount after the tiny groups).
#include "arith/strike_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arith/strike_rows.hpp"
#include "store/candidate_bitmap.hpp"
#include "tests/support/naive_reference.hpp"

namespace parvex {
namespace {

constexpr int SingleMasks[] = {1, 2, 3, 5, 7, 10, 11, 21, 23, 42, 43};

// The k of bit 0 the random cases draw from: from k = 3, a small odd base,
// one just below 2^32 and one near 10^12, where only a narrow window fits.
constexpr std::uint64_t Bases[] = {3, 1001, 4294967291, 1000000000001};

// A bitmap of nRows rows of RowBytesFor(kMax, kBase) bytes, bit 0 for k =
// kBase; the rows are separate allocations, as in the sieve.
struct TestBitmap {
  std::uint64_t kMax = 0;
  std::uint64_t kBase = 3;
  std::uint64_t rowBytes = 0;
  std::vector<std::vector<std::uint64_t>> rows;
  std::vector<std::uint64_t*> ptrs;

  TestBitmap(std::uint64_t nRows, std::uint64_t kMax_, std::uint64_t kBase_ = 3)
      : kMax(kMax_), kBase(kBase_), rowBytes(RowBytesFor(kMax_, kBase_)) {
    rows.assign(nRows, std::vector<std::uint64_t>(rowBytes / 8, ~std::uint64_t(0)));
    Repoint();
  }
  TestBitmap(const TestBitmap& o) : kMax(o.kMax), kBase(o.kBase), rowBytes(o.rowBytes), rows(o.rows) { Repoint(); }
  void Repoint() {
    ptrs.clear();
    for (auto& r : rows) ptrs.push_back(r.data());
  }
  void Randomize(std::mt19937_64& rng) {
    for (auto& r : rows)
      for (auto& w : r) w = rng() | rng();  // mostly ones, as a sieve's rows are
  }
  std::uint64_t Jmax() const { return (kMax - kBase) / 2; }
  // Set bits among bits 0..Jmax of rows [first, end).
  std::int64_t Count(std::uint64_t first, std::uint64_t end) const {
    return CountCandidates(ptrs.data() + first, end - first, BitsFor(kMax, kBase));
  }
};

// Compares every bit of rows [0, nRows) with before AND the naive survivors
// (row r is n = firstN + r); spare bits past KMax must be untouched unless
// spareFree. Stops at the first wrong bit, naming k and n.
void ExpectStruck(const TestBitmap& before, const TestBitmap& after, const naive::Survivors& alive,
                  std::uint64_t firstN, bool spareFree, const std::string& what) {
  const std::uint64_t bits = alive.Bits();
  for (std::uint64_t r = 0; r < before.rows.size(); ++r) {
    const std::uint64_t n = firstN + r;
    const std::vector<std::uint64_t>& aliveRow = alive.RowWords(n);
    for (std::uint64_t w = 0; w < before.rows[r].size(); ++w) {
      // Bits of this word that stand for k <= KMax.
      const std::uint64_t realBits =
          w * 64 >= bits ? 0 : (bits - w * 64 >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << (bits - w * 64)) - 1);
      const std::uint64_t aliveWord = w < aliveRow.size() ? aliveRow[w] : 0;
      const std::uint64_t expected = before.rows[r][w] & ((aliveWord & realBits) | ~realBits);
      std::uint64_t got = after.rows[r][w];
      if (spareFree) got = (got & realBits) | (expected & ~realBits);
      if (expected != got) {
        int b = std::countr_zero(expected ^ got);
        std::uint64_t j = w * 64 + b;
        ADD_FAILURE() << what << ": bit " << j << " (k = " << before.kBase + 2 * j << ", n = " << n << ") is "
                      << ((got >> b) & 1) << ", expected " << ((expected >> b) & 1);
        return;
      }
    }
  }
}

// Six consecutive primes from `from` (trial division below 2^32, else Miller-Rabin).
std::vector<std::uint64_t> GroupFrom(std::uint64_t from) {
  if (from < (std::uint64_t(1) << 32)) {
    std::vector<std::uint64_t> g;
    for (std::uint64_t x = from | 1; g.size() < 6; x += 2)
      if (naive::IsPrime(x)) g.push_back(x);
    return g;
  }
  return naive::PrimesFrom(from, 6);
}

// A random group: tiny, small, around the width of the k range (kMax - kBase
// + 3, the KMax of a bitmap from k = 3), or large (up to 2^61).
std::vector<std::uint64_t> RandomGroup(std::mt19937_64& rng, std::uint64_t kMax, std::uint64_t kBase = 3) {
  kMax -= kBase - 3;
  static const std::uint64_t tinyStarts[] = {3, 19, 43};
  switch (rng() % 5) {
    case 0:
      return GroupFrom(tinyStarts[rng() % 3]);
    case 1:
      return GroupFrom(71 + rng() % 2000);
    case 2:
      return GroupFrom(kMax / 4 + rng() % (2 * kMax));
    case 3:
      return GroupFrom(1000 + rng() % 1000000);
    default:
      return GroupFrom(std::uint64_t(1) << (20 + rng() % 41) | rng() % 1000000);
  }
}

struct Geometry {
  std::uint64_t kMax, nMin, nCount;
  int mask;  // single-form mask, or 2 / 1 for a Multi-Math minus / plus bitmap
  bool multiMath;
  std::uint64_t kBase = 3;  // k of bit 0 (3 for Multi-Math)
};

// Residue table as the run would hand it over: base n = NMin - 1 when row 0
// needs the numbers of n - 1 (and always for Multi-Math), two spare rows.
struct Residues {
  std::uint64_t baseN, rows;
  std::vector<std::uint64_t> table;
};

Residues TableFor(const Geometry& g, const std::uint64_t* group) {
  Residues r;
  r.baseN = g.multiMath ? g.nMin - 1 : g.nMin - ResidueRowShift(g.mask);
  r.rows = g.nCount + 2;
  r.table = naive::ResidueTable(group, r.rows, r.baseN);
  return r;
}

StrikeContext ContextFor(const Geometry& g, const TestBitmap& bm, const Residues& res,
                         std::atomic<std::int64_t>* counter, std::atomic<bool>* stale) {
  StrikeContext ctx;
  ctx.KMax = g.kMax;
  ctx.KBase = g.kBase;
  ctx.NCount = g.nCount;
  ctx.RowBytes = bm.rowBytes;
  ctx.FormMask = g.mask;
  ctx.Rows = bm.ptrs.data();
  ctx.MultiMath = g.multiMath ? 1 : 0;
  ctx.ResidueRows = res.rows;
  ctx.Counter = counter;
  ctx.Stale = stale;
  return ctx;
}

naive::Box BoxFor(const Geometry& g) {
  if (g.multiMath) return naive::MultiMathBox(3, g.kMax, g.nMin, g.nMin + g.nCount - 1, g.mask == 1);
  return naive::Box{g.kBase, g.kMax, g.nMin, g.nMin + g.nCount - 1, g.mask, g.kBase};
}

Geometry RandomGeometry(std::mt19937_64& rng) {
  Geometry g;
  static const std::uint64_t smallKMax[] = {3, 5, 129, 131, 133, 1025};
  g.kMax = rng() % 4 == 0 ? smallKMax[rng() % 6] : 3 + rng() % 3000;
  g.nMin = 8 + rng() % 120;
  g.nCount = 1 + rng() % 4;
  int pick = rng() % 13;
  g.multiMath = pick >= 11;
  g.mask = pick < 11 ? SingleMasks[pick] : (pick == 11 ? 2 : 1);
  // A single-form bitmap of the same width from one of the bases.
  g.kBase = g.multiMath ? 3 : Bases[rng() % 4];
  g.kMax += g.kBase - 3;
  return g;
}

class StrikeKernels : public ::testing::Test {
 protected:
  std::atomic<bool> stale_{false};  // the counter's stale mark, as a run owns it
};

TEST(NaiveReference, ResiduesAndSieveAgreeWithDirectDivision) {
  // Residues of the modular-arithmetic examples.
  EXPECT_EQ(naive::InvPow2(7, 1000003), 164063u);
  EXPECT_EQ(naive::InvPow2(8, 1000003), 582033u);
  EXPECT_EQ(naive::InvPow2(9, 1000003), 791018u);
  const std::uint64_t m61 = (std::uint64_t(1) << 61) - 1;
  EXPECT_EQ(naive::InvPow2(8, m61), std::uint64_t(1) << 53);
  EXPECT_EQ(naive::InvPow2(61, m61), 1u);
  EXPECT_TRUE(naive::IsPrime64(m61));
  EXPECT_FALSE(naive::IsPrime64(m61 - 2));
  // The box sieve against testing every number of every candidate directly.
  for (int mask : SingleMasks) {
    naive::Box box{7, 301, 9, 12, mask};
    auto primes = naive::OddPrimes(3, 400);
    auto alive = naive::Sieve(box, primes);
    for (std::uint64_t n = 9; n <= 12; ++n)
      for (std::uint64_t k = 3; k <= 301; k += 2) {
        bool expected = k >= 7;
        for (std::uint64_t p : primes) expected = expected && !naive::DividesMask(p, k, n, mask);
        ASSERT_EQ(alive.Alive(k, n), expected) << "mask " << mask << " k " << k << " n " << n;
      }
  }
}

// StrikeGroup on random bitmaps of every mask and both Multi-Math bitmaps,
// for groups of every regime: the bits must be those of the naive sieve and
// the counter must drop by the bits that went from 1 to 0 (for Multi-Math,
// the neighbour rows must not lower it). Tiny groups leave the count stale.
TEST_F(StrikeKernels, StrikeGroupMatchesNaiveSieve) {
  std::mt19937_64 rng(20261215);
  for (int iter = 0; iter < 1500; ++iter) {
    Geometry g = RandomGeometry(rng);
    auto group = RandomGroup(rng, g.kMax, g.kBase);
    SCOPED_TRACE("iter " + std::to_string(iter) + " mask " + std::to_string(g.mask) + (g.multiMath ? " MM" : "") +
                 " kBase " + std::to_string(g.kBase) + " kMax " + std::to_string(g.kMax) + " nMin " +
                 std::to_string(g.nMin) + " p0 " + std::to_string(group[0]));
    Residues res = TableFor(g, group.data());
    TestBitmap bm(g.multiMath ? g.nCount + 2 : g.nCount, g.kMax, g.kBase);
    bm.Randomize(rng);
    const TestBitmap before = bm;
    const std::int64_t start = 1000000;
    std::atomic<std::int64_t> counter{start};
    std::atomic<bool> stale{false};
    StrikeContext ctx = ContextFor(g, bm, res, &counter, &stale);
    StrikeGroup(ctx, group.data(), res.table.data());

    const bool tiny = !g.multiMath && group[5] <= 70;
    ExpectStruck(before, bm, naive::Sieve(BoxFor(g), group), BoxFor(g).NFirst, tiny, "StrikeGroup");
    EXPECT_EQ(stale.load(), tiny);
    if (tiny) {
      EXPECT_EQ(counter.load(), start);
    } else {
      const std::uint64_t first = g.multiMath ? 1 : 0;
      const std::int64_t dropped = before.Count(first, first + g.nCount) - bm.Count(first, first + g.nCount);
      EXPECT_EQ(start - counter.load(), dropped);
    }
    if (HasFailure()) return;
  }
}

// The plain and the blocked row kernels on any row and prime size (StrikeGroup
// sends primes above KMax / 4 elsewhere), and StrikeRowOne / StrikeRowsOne
// row by row.
TEST_F(StrikeKernels, RowKernelsMatchNaiveSieve) {
  std::mt19937_64 rng(4242);
  for (int iter = 0; iter < 600; ++iter) {
    Geometry g = RandomGeometry(rng);
    auto group = RandomGroup(rng, g.kMax, g.kBase);
    SCOPED_TRACE("iter " + std::to_string(iter) + " mask " + std::to_string(g.mask) + " kBase " +
                 std::to_string(g.kBase) + " kMax " + std::to_string(g.kMax) + " p0 " + std::to_string(group[0]));
    Residues res = TableFor(g, group.data());
    TestBitmap bm(g.multiMath ? g.nCount + 2 : g.nCount, g.kMax, g.kBase);
    bm.Randomize(rng);
    const TestBitmap before = bm;
    std::atomic<std::int64_t> counter{0}, neighbours{0};
    KernelBlock b;
    b.Table = res.table.data();
    b.Primes = group.data();
    b.FormMask = g.mask;
    // A bitmap from kBase is struck in the frame k - (kBase - 3), each class
    // moved by its prime's phase.
    b.KMax = g.kMax - (g.kBase - 3);
    std::uint64_t phases[6];
    for (int q = 0; q < 6; ++q) phases[q] = (g.kBase - 3) % group[q];
    if (g.kBase != 3) b.Phases = phases;
    b.Counter = &counter;
    if (g.multiMath) {
      // Rows one by one through StrikeRowOne, the middle ones through StrikeRowsOne.
      b.RowTable = bm.ptrs.data();
      b.FirstRow = 1;
      b.EndRow = g.nCount + 1;
      StrikeRowsOne(b);
      b.Counter = &neighbours;
      for (std::uint64_t i : {std::uint64_t(0), g.nCount + 1}) {
        b.Row = bm.ptrs[i];
        b.ResidueOffset = 6 * i;
        StrikeRowOne(b);
      }
    } else {
      for (std::uint64_t i = 0; i < g.nCount; ++i) {
        b.Row = bm.ptrs[i];
        b.ResidueOffset = 6 * (i + ResidueRowShift(g.mask));
        (iter & 1) != 0 ? StrikeRowBlocked(b) : StrikeRowAll(b);
      }
    }
    ExpectStruck(before, bm, naive::Sieve(BoxFor(g), group), BoxFor(g).NFirst, false,
                 g.multiMath       ? "StrikeRowOne/StrikeRowsOne"
                 : (iter & 1) != 0 ? "StrikeRowBlocked"
                                   : "StrikeRowAll");
    const std::uint64_t first = g.multiMath ? 1 : 0;
    EXPECT_EQ(-counter.load(), before.Count(first, first + g.nCount) - bm.Count(first, first + g.nCount));
    if (g.multiMath) {
      const std::uint64_t last = g.nCount + 1;
      EXPECT_EQ(-neighbours.load(),
                before.Count(0, 1) + before.Count(last, last + 1) - bm.Count(0, 1) - bm.Count(last, last + 1));
    }
    if (HasFailure()) return;
  }
}

// StrikeBatchLarge over batches of several groups above KMax / 4.
TEST_F(StrikeKernels, StrikeBatchLargeMatchesNaiveSieve) {
  std::mt19937_64 rng(777);
  for (int iter = 0; iter < 300; ++iter) {
    Geometry g = RandomGeometry(rng);
    if (g.multiMath) g = Geometry{g.kMax, g.nMin, g.nCount, SingleMasks[rng() % 11], false};
    const int groups = 1 + rng() % 4;
    // Above a quarter of the width (the frame's KMax), where the dispatch
    // sends a batch of a bitmap from any base.
    const std::uint64_t width = g.kMax - (g.kBase - 3);
    std::uint64_t from = rng() % 3 == 0 ? (std::uint64_t(1) << (30 + rng() % 31)) : width / 4 + 1 + rng() % (3 * width);
    auto primes = naive::PrimesFrom(from, 6 * groups);
    SCOPED_TRACE("iter " + std::to_string(iter) + " mask " + std::to_string(g.mask) + " kBase " +
                 std::to_string(g.kBase) + " kMax " + std::to_string(g.kMax) + " p0 " + std::to_string(primes[0]));
    Residues res;
    std::vector<std::uint64_t> tables;
    for (int q = 0; q < groups; ++q) {
      res = TableFor(g, primes.data() + 6 * q);
      tables.insert(tables.end(), res.table.begin(), res.table.end());
    }
    TestBitmap bm(g.nCount, g.kMax, g.kBase);
    bm.Randomize(rng);
    const TestBitmap before = bm;
    std::atomic<std::int64_t> counter{0};
    StrikeContext ctx = ContextFor(g, bm, res, &counter, &stale_);
    StrikeBatchLarge(ctx, primes.data(), primes.size(), tables.data());
    ExpectStruck(before, bm, naive::Sieve(BoxFor(g), primes), g.nMin, false, "StrikeBatchLarge");
    EXPECT_EQ(-counter.load(), before.Count(0, g.nCount) - bm.Count(0, g.nCount));
    if (HasFailure()) return;
  }
}

// Hand-checked strikes in one row: each kernel must strike exactly the listed
// progressions of bits (first bit, step p) and nothing else.
struct RowCase {
  const char* name;
  int mask;
  std::uint64_t n, p, kMax;
  std::vector<std::uint64_t> firstBits;  // each progression steps by p
};

TEST_F(StrikeKernels, HandCheckedRows) {
  const RowCase cases[] = {
      // r(8) = 1 mod 3: minus strikes k = 1 (mod 3), plus k = 2: only k = 3, 9, 15, ... survive.
      {"twin n=8 p=3", 3, 8, 3, 2001, {2, 1}},
      // r(8) = 2 mod 7 is even: the class starts at k = 9; 9*2^8-1 = 7*329.
      {"minus n=8 p=7", 2, 8, 7, 2001, {3}},
      // class value 5: k = 5, 19, 33, ...; 5*2^8+1 = 7*183.
      {"plus n=8 p=7", 1, 8, 7, 2001, {1}},
      // r(9) = 1 mod 73: k = 1 has no bit, the class starts at 147 = 1 + 2p.
      {"minus n=9 p=73", 2, 9, 73, 2001, {72}},
      // 769 = 3*2^8+1 is itself the prime and still strikes k = 3.
      {"plus n=8 p=769", 1, 8, 769, 5001, {0}},
      // Both class values of 1,000,003 at n = 7 (164,063 and 835,940) lie above KMax.
      {"class above KMax, minus", 2, 7, 1000003, 2001, {}},
      {"class above KMax, twin", 3, 7, 1000003, 2001, {}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> group(6, c.p);
    auto table = naive::ResidueTable(group.data(), 1, c.n);
    const TestBitmap fresh(1, c.kMax);
    std::vector<bool> struck(fresh.Jmax() + 1, false);
    for (std::uint64_t j0 : c.firstBits)
      for (std::uint64_t j = j0; j <= fresh.Jmax(); j += c.p) struck[j] = true;
    const std::int64_t expectedDrop = std::count(struck.begin(), struck.end(), true);

    auto check = [&](const TestBitmap& bm, std::int64_t drop, const char* kernel) {
      SCOPED_TRACE(kernel);
      for (std::uint64_t j = 0; j < bm.rows[0].size() * 64; ++j)
        ASSERT_EQ(TestBit(bm.ptrs[0], j), j > fresh.Jmax() || !struck[j]) << "bit " << j;
      EXPECT_EQ(drop, expectedDrop);
    };
    KernelBlock b;
    b.Table = table.data();
    b.Primes = group.data();
    b.FormMask = c.mask;
    b.KMax = c.kMax;
    using Kernel = void (*)(const KernelBlock&);
    const std::pair<const char*, Kernel> rowKernels[] = {
        {"StrikeRowAll", StrikeRowAll}, {"StrikeRowBlocked", StrikeRowBlocked}, {"StrikeRowOne", StrikeRowOne}};
    for (const auto& [name, kernel] : rowKernels) {
      if (kernel == StrikeRowOne && c.mask == 3) continue;  // one number only
      TestBitmap bm = fresh;
      std::atomic<std::int64_t> counter{0};
      b.Row = bm.ptrs[0];
      b.Counter = &counter;
      kernel(b);
      check(bm, -counter.load(), name);
      // Striking again finds every bit already 0: the counter stays.
      kernel(b);
      EXPECT_EQ(-counter.load(), expectedDrop) << name << " struck a cleared bit twice";
    }
    {
      TestBitmap bm = fresh;
      std::atomic<std::int64_t> counter{0};
      KernelBlock large = b;
      large.RowTable = bm.ptrs.data();
      large.FirstRow = 0;
      large.EndRow = 1;
      large.PrimeCount = 6;
      large.ResidueRows = 1;
      large.Counter = &counter;
      StrikeBatchLarge(large);
      check(bm, -counter.load(), "StrikeBatchLarge");
    }
    {
      // Through the dispatcher: tiny patterns for 3 and 7 (counter left
      // stale), the row kernel otherwise.
      TestBitmap bm = fresh;
      std::atomic<std::int64_t> counter{expectedDrop};
      Geometry g{c.kMax, c.n, 1, c.mask, false};
      Residues res{c.n, 1, table};
      std::atomic<bool> stale{false};
      StrikeGroup(ContextFor(g, bm, res, &counter, &stale), group.data(), table.data());
      if (c.p <= 70) {
        EXPECT_TRUE(stale.load());
        check(bm, expectedDrop, "StrikeGroup (tiny)");
      } else {
        check(bm, expectedDrop - counter.load(), "StrikeGroup");
      }
    }
  }
}

// A single-form run from p = 3: the three tiny groups leave the counter stale,
// the next group recounts it and then keeps it, and the bits are those of the
// naive sieve with every prime so far. The rows are longer than twice the
// longest pattern (4,087 words for 61 and 67), so every pattern repeats; from
// a far base the patterns must carry each prime's phase.
TEST_F(StrikeKernels, RecountAfterTinyGroups) {
  for (auto [mask, kBase] : {std::pair{3, 3ull}, std::pair{21, 3ull}, std::pair{42, 3ull},
                             std::pair{3, 1000000000001ull}, std::pair{42, 4294967291ull}}) {
    SCOPED_TRACE("mask " + std::to_string(mask) + " kBase " + std::to_string(kBase));
    Geometry g{kBase + 1100001 - 3, 30, 2, mask, false, kBase};
    TestBitmap bm(g.nCount, g.kMax, g.kBase);
    auto primes = naive::OddPrimes(3, 200);  // 45 primes: 7 groups
    std::atomic<std::int64_t> counter{std::int64_t(g.nCount * BitsFor(g.kMax, g.kBase))};
    std::vector<std::uint64_t> applied;
    for (std::size_t q = 0; q + 6 <= primes.size(); q += 6) {
      Residues res = TableFor(g, primes.data() + q);
      StrikeGroup(ContextFor(g, bm, res, &counter, &stale_), primes.data() + q, res.table.data());
      applied.insert(applied.end(), primes.begin() + q, primes.begin() + q + 6);
      EXPECT_EQ(stale_.load(), primes[q + 5] <= 70) << "after group ending " << primes[q + 5];
      if (primes[q + 5] > 70) {
        EXPECT_EQ(counter.load(), bm.Count(0, g.nCount)) << "after " << primes[q + 5];
      }
    }
    auto alive = naive::Sieve(BoxFor(g), applied);
    ExpectStruck(TestBitmap(g.nCount, g.kMax, g.kBase), bm, alive, g.nMin, true, "run from p = 3");
    EXPECT_EQ(counter.load(), std::int64_t(alive.Count()));
  }
}

// Plain rows that count later leave the counter stale and the mark set; the
// first group of the large-prime kernel recounts before it lowers the count,
// and the bits are those of the counting route.
TEST_F(StrikeKernels, RowsCountedLaterRecountExactly) {
  for (auto [mask, kBase] : {std::pair{3, 3ull}, std::pair{42, 3ull}, std::pair{3, 1000000000001ull}}) {
    SCOPED_TRACE("mask " + std::to_string(mask) + " kBase " + std::to_string(kBase));
    Geometry g{kBase + 1100001 - 3, 30, 2, mask, false, kBase};
    TestBitmap bm(g.nCount, g.kMax, g.kBase);
    std::atomic<std::int64_t> counter{std::int64_t(g.nCount * BitsFor(g.kMax, g.kBase))};
    std::vector<std::uint64_t> applied;
    std::vector<std::vector<std::uint64_t>> groups = {
        GroupFrom(3), GroupFrom(71), GroupFrom(1009), GroupFrom(60013), GroupFrom(1100001 / 4 + 1000), GroupFrom(2003)};
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const std::vector<std::uint64_t>& group = groups[i];
      Residues res = TableFor(g, group.data());
      StrikeContext ctx = ContextFor(g, bm, res, &counter, &stale_);
      ctx.CountLater = true;
      StrikeGroup(ctx, group.data(), res.table.data());
      applied.insert(applied.end(), group.begin(), group.end());
      const bool large = group[0] > LargePrimeFloor(FrameKMax(ctx));
      EXPECT_EQ(stale_.load(), !large) << "after the group from " << group[0];
      if (large) {
        EXPECT_EQ(counter.load(), bm.Count(0, g.nCount)) << "after the group from " << group[0];
      }
    }
    RecountIfStale(ContextFor(g, bm, TableFor(g, groups[0].data()), &counter, &stale_));
    EXPECT_FALSE(stale_.load());
    auto alive = naive::Sieve(BoxFor(g), applied);
    ExpectStruck(TestBitmap(g.nCount, g.kMax, g.kBase), bm, alive, g.nMin, true, "groups counted later");
    EXPECT_EQ(counter.load(), std::int64_t(alive.Count()));
  }
}

// A stale mark set by single-form tiny groups never recounts a Multi-Math
// bitmap's minus count, even when its context carries the same mark.
TEST_F(StrikeKernels, StaleFlagNeverRecountsMultiMath) {
  Geometry single{501, 20, 2, 3, false};
  TestBitmap sbm(2, single.kMax);
  auto tiny = naive::OddPrimes(3, 17);
  Residues sres = TableFor(single, tiny.data());
  std::atomic<std::int64_t> scount{0};
  StrikeGroup(ContextFor(single, sbm, sres, &scount, &stale_), tiny.data(), sres.table.data());
  ASSERT_TRUE(stale_.load());

  Geometry mm{501, 20, 2, 2, true};
  TestBitmap mbm(4, mm.kMax);
  auto group = GroupFrom(101);
  Residues mres = TableFor(mm, group.data());
  const std::int64_t start = 12345;
  std::atomic<std::int64_t> counter{start};
  StrikeGroup(ContextFor(mm, mbm, mres, &counter, &stale_), group.data(), mres.table.data());
  EXPECT_EQ(start - counter.load(), 2 * std::int64_t(BitsFor(mm.kMax)) - mbm.Count(1, 3));
}

// Rows wider than 2 MiB: the blocked kernel (smallest prime below 32,768) and
// the plain one strike the same bits, which are those of the naive sieve; and
// the Multi-Math route with its neighbour rows.
TEST_F(StrikeKernels, WideRows) {
  const std::uint64_t width = 34000001;  // rows of 2,125,008 bytes, four blocks
  ASSERT_GT(RowBytesFor(width), config::BlockedRowBytes);
  std::mt19937_64 rng(99);
  for (auto [mask, multiMath, from, kBase] :
       {std::tuple{11, false, 32749ull, 3ull}, std::tuple{21, false, 3001ull, 3ull}, std::tuple{2, true, 71ull, 3ull},
        std::tuple{1, true, 32749ull, 3ull}, std::tuple{21, false, 3001ull, 1000000000001ull}}) {
    SCOPED_TRACE("mask " + std::to_string(mask) + " from " + std::to_string(from) + " kBase " + std::to_string(kBase));
    const std::uint64_t kMax = width + kBase - 3;
    Geometry g{kMax, 1000, 1, mask, multiMath, kBase};
    auto group = GroupFrom(from);
    ASSERT_TRUE(UsesBlockedRows(RowBytesFor(kMax, kBase), group[0]));
    Residues res = TableFor(g, group.data());
    TestBitmap bm(multiMath ? 3 : 1, kMax, kBase);
    bm.Randomize(rng);
    const TestBitmap before = bm;
    std::atomic<std::int64_t> counter{0};
    StrikeGroup(ContextFor(g, bm, res, &counter, &stale_), group.data(), res.table.data());
    ExpectStruck(before, bm, naive::Sieve(BoxFor(g), group), BoxFor(g).NFirst, false, "StrikeGroup blocked");
    const std::uint64_t first = multiMath ? 1 : 0;
    EXPECT_EQ(-counter.load(), before.Count(first, first + 1) - bm.Count(first, first + 1));
    if (!multiMath) {
      TestBitmap plain = before;
      std::atomic<std::int64_t> plainCounter{0};
      KernelBlock b;
      b.Table = res.table.data();
      b.Primes = group.data();
      b.FormMask = mask;
      b.Row = plain.ptrs[0];
      b.ResidueOffset = 6 * ResidueRowShift(mask);
      b.KMax = width;
      std::uint64_t phases[6];
      for (int q = 0; q < 6; ++q) phases[q] = (kBase - 3) % group[q];
      if (kBase != 3) b.Phases = phases;
      b.Counter = &plainCounter;
      StrikeRowAll(b);
      EXPECT_TRUE(plain.rows == bm.rows) << "StrikeRowAll and StrikeRowBlocked differ";
      EXPECT_EQ(plainCounter.load(), counter.load());
    }
  }
}

}  // namespace
}  // namespace parvex
