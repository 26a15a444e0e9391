// The prime generator against primesieve: the table sizes, the starts below,
// at and above the table's top, batches that cross from the table into the
// segments, odd batch sizes, and long stretches where every number handed out
// must be a prime or an odd composite whose factors all exceed the table's top.
// Every case runs on the three routes of handing out a segment's numbers:
// AVX-512, AVX2 and the scalar bit scan (a route the processor lacks falls
// back to the next one down); the vector routes also face words of every
// bit count against the scalar scan directly.
#include "arith/prime_generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <primesieve.hpp>
#include <random>
#include <string>
#include <vector>

#include "arith/segment_extract.hpp"
#include "platform/cpu.hpp"
#include "tests/support/kernel_routes.hpp"

namespace parvex {
namespace {

// Sanitizer builds run 5-20 times slower: they compare shorter stretches.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kLowLimit = 10000000;
constexpr std::uint64_t kWindow = 2000000;
#else
constexpr std::uint64_t kLowLimit = 100000000;
constexpr std::uint64_t kWindow = 20000000;
#endif

struct TableSize {
  std::uint64_t w;  // width of the n range
  std::int32_t primes;
  std::uint64_t top;
  std::uint64_t nextPrimeSquared;  // first number the table cannot sieve
};
constexpr TableSize kTables[] = {
    {9, 32767, 386093, 149086337689ull},
    {10, 49151, 600701, 360844094209ull},
    {20, 57343, 710527, 504854301961ull},
};

// The route is fixed when a generator attaches its table, after SetUp.
class PrimeGeneratorTest : public test::KernelRoutes {
 protected:
  void TearDown() override {
    gen_.Release();
    test::KernelRoutes::TearDown();
  }

  void Build(std::uint64_t w) { gen_.BuildPrimeTable(SmallPrimeTableBytes(w)); }

  // Every number the generator hands out from start up to hi, fetched in
  // batches of `batch`.
  std::vector<std::uint64_t> Collect(std::uint64_t start, std::uint64_t hi, std::size_t batch = 6000) {
    EXPECT_EQ(gen_.InitPrimeSieve(start), 0);
    std::vector<std::uint64_t> out, buf(batch);
    for (;;) {
      gen_.GetNextPrimes(buf.data(), batch);
      for (std::uint64_t p : buf) {
        if (p > hi) return out;
        out.push_back(p);
      }
    }
  }

  // Checks that the generator hands out, from lo to hi, exactly the odd
  // numbers without a prime factor up to the table's top (found by an
  // independent sieve), and that these include every prime primesieve finds.
  void CheckWindow(std::uint64_t lo, std::uint64_t hi) {
    std::uint64_t top = gen_.TableTop();
    ASSERT_GT(lo, top);
    std::vector<std::uint64_t> got = Collect(lo, hi);
    std::uint64_t first = lo | 1;
    std::vector<bool> hasSmallFactor((hi - first) / 2 + 1, false);
    std::vector<std::uint64_t> small;
    primesieve::generate_primes(3, top, &small);
    for (std::uint64_t q : small) {
      std::uint64_t m = (first + q - 1) / q * q;
      if (m % 2 == 0) m += q;
      for (; m <= hi; m += 2 * q) hasSmallFactor[(m - first) / 2] = true;
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < hasSmallFactor.size(); ++i)
      if (!hasSmallFactor[i]) expected.push_back(first + 2 * i);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first difference at index "
                                 << (std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
    std::vector<std::uint64_t> primes;
    primesieve::generate_primes(lo, hi, &primes);
    EXPECT_TRUE(std::includes(got.begin(), got.end(), primes.begin(), primes.end()));
  }

  PrimeGenerator gen_;
};

TEST_P(PrimeGeneratorTest, TableSizesFollowTheWidthOfTheNRange) {
  for (const TableSize& t : kTables) {
    SCOPED_TRACE(t.w);
    ASSERT_EQ(gen_.BuildPrimeTable(SmallPrimeTableBytes(t.w)), t.primes);
    EXPECT_EQ(gen_.PrimeCount(), t.primes);
    EXPECT_EQ(gen_.TableTop(), t.top);
    std::vector<std::uint64_t> expected;
    primesieve::generate_primes(3, t.top, &expected);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(t.primes));
    const SmallPrimeEntry* table = gen_.Table();
    for (std::int32_t i = 0; i < t.primes; ++i) {
      ASSERT_EQ(table[i].Prime, expected[i]) << i;
      ASSERT_EQ(table[i].NextOffset, NotPositioned) << i;
    }
    EXPECT_EQ(table[t.primes].Prime, 0u);
    EXPECT_EQ(table[t.primes].NextOffset, 0u);
  }
  // NMax below NMin wraps to a huge width and takes the largest table.
  EXPECT_EQ(SmallPrimeTableBytes(std::uint64_t(5) - 10 + 1), 0x70000u);
  EXPECT_EQ(SmallPrimeTableBytes(0), 0x40000u);
}

// From 3 up to kLowLimit the table sieves exactly: the generator must hand out
// the primes and nothing else, through the hand-over at the table's top.
TEST_P(PrimeGeneratorTest, HandsOutExactlyThePrimesFromThree) {
  Build(20);
  std::vector<std::uint64_t> got = Collect(3, kLowLimit);
  std::vector<std::uint64_t> expected;
  primesieve::generate_primes(3, kLowLimit, &expected);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(got[0], 3u);
}

// Whatever the start (below the square of the first prime past the table, where
// the table sieves exactly), the sequence is primesieve's from max(start, 3): a
// table start hands out table primes, then TableTop from the first segment; an
// odd prime start above the table is handed out itself, an even start goes on
// from the next odd number.
TEST_P(PrimeGeneratorTest, StartsBelowAtAndAboveTheTableTop) {
  struct Case {
    std::uint64_t w, start, first;
  };
  const Case cases[] = {
      {20, 0, 3},
      {20, 3, 3},
      {20, 1000, 1009},
      {9, 386092, 386093},                     // just below TableTop: the segments start at once
      {9, 386093, 386093},                     // TableTop itself, from the segments
      {9, 386094, 386117},                     // even, above TableTop
      {20, 710000, 710009},                    // table start, the batch runs into the segments
      {20, 1000003, 1000003},                  // an odd prime start is handed out again
      {20, 1000002, 1000003},                  // an even start
      {20, 1000000001, 1000000007},            // 7*11*13*19*52579: strikes from bit 0
      {10, 300000000000ull, 300000000077ull},  // below 600703^2, still exact
  };
  std::vector<std::uint64_t> buf(6000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Build(c.w);
    ASSERT_EQ(gen_.InitPrimeSieve(c.start), 0);
    gen_.GetNextPrimes(buf.data(), buf.size());
    EXPECT_EQ(buf[0], c.first);
    primesieve::iterator it(std::max<std::uint64_t>(c.start, 3));
    for (std::size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], it.next_prime()) << i;
    EXPECT_EQ(gen_.GeneratorP(), buf.back());
  }
}

// A batch that empties the table takes the rest from the segments, and later
// batches go on from the segments.
TEST_P(PrimeGeneratorTest, BatchThatEmptiesTheTableContinuesInTheSegments) {
  for (const TableSize& t : kTables) {
    SCOPED_TRACE(t.w);
    Build(t.w);
    ASSERT_EQ(gen_.InitPrimeSieve(3), 0);
    std::vector<std::uint64_t> buf(static_cast<std::size_t>(t.primes) - 4);
    gen_.GetNextPrimes(buf.data(), buf.size());  // leaves three table primes below TableTop
    std::vector<std::uint64_t> next(6000);
    gen_.GetNextPrimes(next.data(), next.size());
    primesieve::iterator it(buf.back() + 1);
    for (std::size_t i = 0; i < next.size(); ++i) ASSERT_EQ(next[i], it.next_prime()) << i;
    EXPECT_EQ(next[3], t.top);
  }
}

// Batches of any size, including single primes that stop inside a word and
// sizes that end exactly at a segment's last word, give one sequence.
TEST_P(PrimeGeneratorTest, BatchSizeDoesNotChangeTheSequence) {
  Build(20);
  const std::uint64_t start = 999999000;
  ASSERT_EQ(gen_.InitPrimeSieve(start), 0);
  primesieve::iterator it(start);
  const std::size_t sizes[] = {1, 1, 2, 7, 64, 1, 6000, 13, 25000, 3, 60000};
  std::vector<std::uint64_t> buf(60000);
  for (std::size_t n : sizes) {
    gen_.GetNextPrimes(buf.data(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], it.next_prime()) << "batch of " << n << ", prime " << i;
    ASSERT_EQ(gen_.GeneratorP(), buf[n - 1]);
  }
}

// A second start on the same table does not inherit the first run's
// positions.
TEST_P(PrimeGeneratorTest, RestartsCleanlyOnOneTable) {
  PrimeGenerator gen;
  gen.BuildPrimeTable(SmallPrimeTableBytes(20));
  std::vector<std::uint64_t> buf(6000);
  for (std::uint64_t start : {std::uint64_t(1000), std::uint64_t(5000000000ull), std::uint64_t(1000)}) {
    SCOPED_TRACE(start);
    ASSERT_EQ(gen.InitPrimeSieve(start), 0);
    for (int round = 0; round < 3; ++round) gen.GetNextPrimes(buf.data(), buf.size());
    EXPECT_EQ(gen.GeneratorP(), buf.back());
    primesieve::iterator it(buf[0]);
    for (std::size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], it.next_prime()) << i;
  }
  gen.Release();
  EXPECT_NE(gen.InitPrimeSieve(3), 0) << "a generator without a table must refuse to start";
}

// Each table prime up to the square root of the current segment's end carries
// the position of its next odd multiple into the next segment; the others are
// still unpositioned. A wrong offset would strike wrong bits only much later.
TEST_P(PrimeGeneratorTest, NextOffsetsPointAtTheNextMultiples) {
  Build(20);
  const std::uint64_t span = 63488ull * 16;
  for (std::uint64_t start : {std::uint64_t(1000000001), std::uint64_t(600000000001ull)}) {
    SCOPED_TRACE(start);
    ASSERT_EQ(gen_.InitPrimeSieve(start), 0);
    std::vector<std::uint64_t> buf(6000);
    for (int round = 0; round < 200; ++round) gen_.GetNextPrimes(buf.data(), buf.size());
    std::uint64_t segment = (gen_.GeneratorP() - start) / span;
    ASSERT_GT(segment, 2u);
    std::uint64_t nextBase = start + (segment + 1) * span;
    std::uint64_t limit = std::llround(std::sqrt(static_cast<double>(nextBase)));
    const SmallPrimeEntry* t = gen_.Table();
    for (std::int32_t i = 4; i < gen_.PrimeCount(); ++i) {
      std::uint32_t p = t[i].Prime, off = t[i].NextOffset;
      if (p > limit) {
        ASSERT_EQ(off, NotPositioned) << p;
        continue;
      }
      ASSERT_LT(off, p) << p;
      ASSERT_EQ((nextBase + 2 * std::uint64_t(off)) % p, 0u) << p;
    }
  }
}

// Above the square of the first prime past the table the segments also hand
// out composites, exactly those whose factors all exceed TableTop.
TEST_P(PrimeGeneratorTest, AboveTheTableSquareOnlyCompositesOfLargeFactorsAppear) {
  for (const TableSize& t : kTables) {
    SCOPED_TRACE(t.w);
    Build(t.w);
    std::uint64_t sq = t.nextPrimeSquared;
    std::vector<std::uint64_t> got = Collect(sq - 1000, sq + 1000);
    std::vector<std::uint64_t> primes;
    primesieve::generate_primes(sq - 1000, sq + 1000, &primes);
    std::vector<std::uint64_t> extra;
    std::set_difference(got.begin(), got.end(), primes.begin(), primes.end(), std::back_inserter(extra));
    EXPECT_EQ(extra, std::vector<std::uint64_t>{sq});
  }
}

TEST_P(PrimeGeneratorTest, WindowAboveTenToTheTwelve) {
  Build(20);
  CheckWindow(1000000000000ull, 1000000000000ull + kWindow);
}

// The sieve's top: numbers near 2^61 keep every bit of their 64-bit sums.
TEST_P(PrimeGeneratorTest, WindowBelowTheTopOfTheRange) {
  Build(20);
  const std::uint64_t top = std::uint64_t(1) << 61;
  CheckWindow(top - kWindow / 4, top);
}

TEST_P(PrimeGeneratorTest, WindowAroundTheSmallTablesLimit) {
  Build(9);
  CheckWindow(149086337689ull - kWindow / 2, 149086337689ull + kWindow / 2);
}

// Workers sieve ranges of their own, each on a generator started afresh at
// the range's start: the ranges must join into exactly the one generator's
// sequence, also when a range is taken in several calls. Widths cover a
// range inside the table, one crossing its top, whole
// segments (ending on a segment boundary), partial words, and the last range
// taking the first number at or above its end.
TEST_P(PrimeGeneratorTest, RangesOfOwnGeneratorsJoinIntoTheSequence) {
  const std::uint64_t span = 63488ull * 16;
  struct Case {
    std::uint64_t start;
    std::vector<std::uint64_t> widths;
  };
  const Case cases[] = {
      {3, {1000, 50000, 400000, 1, 2, 127, 128, 129, span, 3 * span, 77777}},
      {386000, {93, 94, 95, span - 1, span + 1, 2 * span, 500}},
      {1000000000000ull, {span, span, 1000, 64, 2 * span + 3}},
      {149086337689ull - span, {span, span, 12345}},
  };
  Build(9);
  PrimeGenerator other;
  other.CopyTableFrom(gen_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::uint64_t end = c.start;
    for (std::uint64_t w : c.widths) end += w;
    std::vector<std::uint64_t> expected = Collect(c.start, end + 5000);
    std::vector<std::uint64_t> got;
    std::uint64_t lo = c.start;
    for (std::size_t i = 0; i < c.widths.size(); ++i) {
      ASSERT_EQ(other.InitPrimeSieve(lo), 0);
      bool last = i + 1 == c.widths.size();
      // Each range in two calls, as a worker takes it a chunk at a time.
      const std::uint64_t mid = lo + c.widths[i] / 3;
      std::size_t had = got.size();
      got.resize(had + c.widths[i] / 2 + 2);
      got.resize(had + other.GetPrimesBelow(mid, false, got.data() + had));
      had = got.size();
      got.resize(had + c.widths[i] / 2 + 2);
      got.resize(had + other.GetPrimesBelow(lo + c.widths[i], last, got.data() + had));
      lo += c.widths[i];
    }
    ASSERT_FALSE(got.empty());
    EXPECT_GE(got.back(), end);
    ASSERT_LE(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()))
        << "first difference at index "
        << (std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
    EXPECT_EQ(other.GeneratorP(), got.back());
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, PrimeGeneratorTest, ::testing::Values(0, 1, 2), test::KernelRouteName);

// The vector extractions against the scalar bit scan on stretches of words:
// empty and full words, a lone bit at either end, the counts around the
// blocks the routes write whole (8, 16, 17, 20), random words, stretches
// that run past the AVX2 route's passes of 64 words, and bases up to the
// generator's top near 2^61.
TEST(SegmentExtract, VectorRoutesHandOutWhatTheScalarScanDoes) {
  struct Route {
    const char* name;
    bool present;
    std::size_t (*extract)(std::uint64_t*, std::size_t, std::uint64_t, std::uint64_t*);
  };
  const Route routes[] = {{"AVX-512", UseAvx512Ifma(), ExtractWordsAvx512}, {"AVX2", UseAvx2(), ExtractWordsAvx2}};
  std::mt19937_64 rng(2026);
  auto bits = [&](unsigned n) {  // a word with n set bits at random places
    std::uint64_t w = 0;
    while (static_cast<unsigned>(std::popcount(w)) < n) w |= std::uint64_t(1) << (rng() % 64);
    return w;
  };
  const std::uint64_t fixed[] = {0, ~std::uint64_t(0), 1, std::uint64_t(1) << 63, 0x5555555555555555ull, 0xFFull << 56};
  const std::uint64_t bases[] = {3, 710529, (std::uint64_t(1) << 61) - 128 * 200 + 1};
  const std::size_t counts[] = {1, 2, 63, 64, 65, 130, 200};
  int ran = 0;
  for (const Route& r : routes) {
    if (!r.present) continue;
    for (std::uint64_t base : bases)
      for (std::size_t count : counts) {
        SCOPED_TRACE(std::string(r.name) + " base " + std::to_string(base) + " count " + std::to_string(count));
        std::vector<std::uint64_t> words(count);
        for (std::size_t j = 0; j < count; ++j) {
          const unsigned pick = static_cast<unsigned>(rng() % 12);
          words[j] = pick < 6 ? fixed[pick] : bits(pick == 6 ? 8 : pick == 7 ? 16 : pick == 8 ? 17 : rng() % 65);
        }
        std::vector<std::uint64_t> expected;
        for (std::size_t j = 0; j < count; ++j)
          for (std::uint64_t w = words[j]; w != 0; w &= w - 1)
            expected.push_back(base + 128 * j + 2 * static_cast<std::uint64_t>(std::countr_zero(w)));
        std::vector<std::uint64_t> out(64 * count);
        const std::size_t n = r.extract(words.data(), count, base, out.data());
        ASSERT_EQ(n, expected.size());
        out.resize(n);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(std::count(words.begin(), words.end(), 0u), static_cast<std::ptrdiff_t>(count))
            << "words not cleared";
        ++ran;
      }
  }
  if (ran == 0) GTEST_SKIP() << "no vector route here";
}

}  // namespace
}  // namespace parvex
