// RangeSieve and range removals: ranges of p struck by two "ranks" into
// copies of their own, their removals applied in order of p to a third copy,
// which after every range equals the naive oracle's survivors at that
// range's last prime (so no removal runs ahead of the recorded depth), also
// after a rank has learnt the others' removals; the
// hit kernel's split over workers agrees with one worker; an abandoned range
// says so; a message that does not fit the rows is refused.
#include "job/range_sieve.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "job/range_removals.hpp"
#include "store/candidate_bitmap.hpp"
#include "tests/support/naive_reference.hpp"

using namespace parvex;

namespace {

// One bitmap run of the box, its rows all candidates.
struct TestRun {
  CandidateBitmap minus, plus;
  SieveRun run;

  TestRun(int mask, bool multiMath, std::uint64_t kMax, std::uint64_t nMin, std::uint64_t nMax) {
    const std::uint64_t nCount = nMax - nMin + 1;
    run.KMin = 3, run.KBase = 3, run.KMax = kMax, run.NMin = nMin, run.NMax = nMax, run.NCount = nCount;
    run.KCount = kMax - 2;
    run.RowBytes = RowBytesFor(kMax);
    run.FormMask = mask;
    run.MultiMath = multiMath ? 1 : 0;
    run.Rows = multiMath ? nCount + 2 : ResidueRowCount(mask, nCount);
    run.NBase = multiMath ? nMin - 1 : nMin;
    const std::uint64_t rows = multiMath ? nCount + 2 : nCount;
    EXPECT_TRUE(minus.Create(rows, run.RowBytes, 3));
    run.MinusRows = minus.RowTable();
    if (multiMath) {
      EXPECT_TRUE(plus.Create(rows, run.RowBytes, 3));
      run.PlusRows = plus.RowTable();
    }
  }
};

// The bitmap's candidates against the oracle's, bit by bit.
void ExpectSurvivors(const TestRun& t, std::uint64_t depth) {
  const SieveRun& r = t.run;
  const auto check = [&](std::uint64_t* const* rows, const naive::Box& box) {
    const naive::Survivors s = naive::SieveToDepth(box, depth);
    for (std::uint64_t n = box.NFirst; n <= box.NLast; ++n)
      for (std::uint64_t j = 0; j < s.Bits(); ++j)
        ASSERT_EQ(TestBit(rows[n - box.NFirst], j), s.AliveBit(n, j)) << "k=" << 3 + 2 * j << " n=" << n;
  };
  if (r.MultiMath) {
    check(r.MinusRows, naive::MultiMathBox(3, r.KMax, r.NMin, r.NMax, false));
    check(r.PlusRows, naive::MultiMathBox(3, r.KMax, r.NMin, r.NMax, true));
  } else {
    check(r.MinusRows, naive::Box{3, r.KMax, r.NMin, r.NMax, r.FormMask});
  }
}

struct Shape {
  const char* name;
  int mask;
  bool multiMath;
};

class RangeSieves : public ::testing::TestWithParam<Shape> {};

TEST_P(RangeSieves, RangesOfTwoRanksAppliedInOrderAreExactAtEveryDepth) {
  const Shape& c = GetParam();
  const std::uint64_t kMax = 301, nMin = 40, nMax = 51;
  PrimeGenerator table;
  table.BuildPrimeTable(SmallPrimeTableBytes(nMax - nMin + 1));
  TestRun master(c.mask, c.multiMath, kMax, nMin, nMax), a(c.mask, c.multiMath, kMax, nMin, nMax),
      b(c.mask, c.multiMath, kMax, nMin, nMax);
  RangeSieve sieveA(a.run, table, 1), sieveB(b.run, table, 2);
  RemovalSnapshot snapA, snapB;
  const BitmapRows rowsA = RowsOfRun(a.run), rowsB = RowsOfRun(b.run), rowsM = RowsOfRun(master.run);
  snapA.Take(rowsA);
  snapB.Take(rowsB);
  // Tiny primes, primes below KMax through residue tables, a range across
  // KMax, the hit kernel, and a last range reaching the first prime above
  // its end.
  struct Range {
    std::uint64_t lo, hi;
    bool oneMore;
  };
  const Range ranges[] = {
      {3, 128, false}, {128, 250, false}, {250, 400, false}, {400, 7000, false}, {7000, 9000, true}};
  // The ranges in order of p, each applied to the master at once; after the
  // third, B learns the master's removals so far, as rank 0's syncs do.
  RemovalSnapshot syncSnap;
  syncSnap.Take(rowsM);
  std::vector<std::vector<std::uint64_t>> messages;
  for (std::size_t i = 0; i < std::size(ranges); ++i) {
    SCOPED_TRACE(i);
    const bool onA = i % 2 == 0;
    RangeOutcome out = (onA ? sieveA : sieveB).Sieve(ranges[i].lo, ranges[i].hi, ranges[i].oneMore, nullptr);
    ASSERT_TRUE(out.Done);
    messages.emplace_back();
    (onA ? snapA : snapB).Diff(onA ? rowsA : rowsB, messages.back());
    ASSERT_TRUE(ApplyRemovals(rowsM, messages.back().data(), messages.back().size()));
    ExpectSurvivors(master, out.Last);
    if (i + 1 == std::size(ranges)) {
      EXPECT_EQ(out.Last, 9001u);  // the first prime at or above 9000
    }
    if (i == 2) {
      std::vector<std::uint64_t> sync;
      syncSnap.Diff(rowsM, sync);
      ASSERT_TRUE(snapB.Learn(rowsB, sync.data(), sync.size()));
    }
  }
  // The dense start went as whole difference words, the deep ranges as bit
  // positions.
  EXPECT_EQ(messages.front()[0], static_cast<std::uint64_t>(RemovalEncoding::Words));
  EXPECT_EQ(messages.back()[0], static_cast<std::uint64_t>(RemovalEncoding::Positions));
}

INSTANTIATE_TEST_SUITE_P(Forms, RangeSieves,
                         ::testing::Values(Shape{"Twin", form::Plus | form::Minus, false},
                                           Shape{"SophieGermain", form::Minus | form::MinusUp, false},
                                           Shape{"MultiMath", form::Plus | form::Minus, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeSieve, HitRangesSplitOverWorkersStrikeWhatOneWorkerStrikes) {
  PrimeGenerator table;
  table.BuildPrimeTable(SmallPrimeTableBytes(100));
  for (bool multiMath : {false, true}) {
    TestRun one(form::Plus | form::Minus, multiMath, 2001, 100, 199),
        three(form::Plus | form::Minus, multiMath, 2001, 100, 199);
    RangeSieve sieveOne(one.run, table, 1), sieveThree(three.run, table, 3);
    ASSERT_TRUE(sieveOne.Sieve(3, 3000, false, nullptr).Done);
    ASSERT_TRUE(sieveThree.Sieve(3, 3000, false, nullptr).Done);
    const RangeOutcome a = sieveOne.Sieve(3000, 3000000, true, nullptr);
    const RangeOutcome b = sieveThree.Sieve(3000, 3000000, true, nullptr);
    EXPECT_EQ(a.Last, b.Last);
    const BitmapRows r1 = RowsOfRun(one.run), r3 = RowsOfRun(three.run);
    for (std::size_t i = 0; i < r1.Rows.size(); ++i)
      for (std::uint64_t w = 0; w < r1.Words; ++w) ASSERT_EQ(r1.Rows[i][w], r3.Rows[i][w]) << i << " " << w;
  }
}

TEST(RangeSieve, AnAbandonedRangeIsNotDone) {
  PrimeGenerator table;
  table.BuildPrimeTable(SmallPrimeTableBytes(10));
  TestRun t(form::Minus, false, 1001, 100, 109);
  RangeSieve sieve(t.run, table, 2);
  EXPECT_FALSE(sieve.Sieve(3, 50000000, false, [] { return true; }).Done);
  EXPECT_FALSE(sieve.Sieve(5000, 50000000, false, [] { return true; }).Done);
  EXPECT_TRUE(sieve.Sieve(5000, 60000, false, [] { return true; }).Done);  // one chunk: nothing to abandon
}

TEST(RangeRemovals, AMessageThatDoesNotFitIsRefused) {
  TestRun t(form::Minus, false, 1001, 100, 109);
  const BitmapRows rows = RowsOfRun(t.run);
  const std::uint64_t total = rows.TotalWords();
  const std::vector<std::vector<std::uint64_t>> bad = {
      {},
      {0, 2, 5},           // count says two, one follows
      {0, 1, total * 64},  // a bit beyond the rows
      {1, total - 1},      // words, one short
      {7, 0},              // no such encoding
  };
  for (const auto& m : bad) EXPECT_FALSE(ApplyRemovals(rows, m.data(), m.size()));
  const std::vector<std::uint64_t> ok = {0, 1, total * 64 - 1};
  EXPECT_TRUE(ApplyRemovals(rows, ok.data(), ok.size()));
}

}  // namespace
