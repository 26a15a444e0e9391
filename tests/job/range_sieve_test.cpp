// RangeSieve and range removals: ranges of p struck by two "ranks" into
// copies of their own, their removals applied in order of p to a third copy,
// which after every range equals the naive oracle's survivors at that
// range's last prime (so no removal runs ahead of the recorded depth), also
// after a rank has learnt the others' removals; the
// hit kernel's split over workers agrees with one worker; an abandoned range
// says so; a message that does not fit the rows is refused. A range that
// keeps its factor hits names each of its removals once, and the hits sent
// with a range are recorded once per candidate still held.
#include "job/range_sieve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "arith/factor_check.hpp"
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

// What a sink is told, in order.
struct ToldHits final : RemovalSink {
  std::vector<FactorHit> hits;
  void Removed(const FactorHit& hit) override { hits.push_back(hit); }
};

// A bit of RowsOfRun's rows: its row index there and its bit.
using RowBit = std::pair<std::uint64_t, std::uint64_t>;

// From the first kept prime on, with one worker and with three striking at
// once: one hit per bit the range removed, each a factor of the number it
// names; a range before that keeps nothing.
TEST(RangeSieve, KeptHitsNameEachRemovalOfTheRangeOnce) {
  PrimeGenerator table;
  table.BuildPrimeTable(SmallPrimeTableBytes(100));
  for (bool multiMath : {false, true}) {
    for (int workers : {1, 3}) {
      SCOPED_TRACE(std::string(multiMath ? "Multi-Math, " : "twin, ") + std::to_string(workers) + " workers");
      TestRun t(form::Plus | form::Minus, multiMath, 2001, 100, 199);
      const BitmapRows rows = RowsOfRun(t.run);
      const std::uint64_t perBitmap = multiMath ? rows.Rows.size() / 2 : rows.Rows.size();
      RangeSieve sieve(t.run, table, workers);
      sieve.KeepHitsFrom(30011);
      ASSERT_TRUE(sieve.Sieve(3, 3000, false, nullptr).Done);
      ASSERT_TRUE(sieve.Sieve(3000, 30011, false, nullptr).Done);
      std::vector<FactorHit> hits;
      sieve.TakeHits(hits);
      EXPECT_TRUE(hits.empty());
      RemovalSnapshot snapshot;
      snapshot.Take(rows);
      const RangeOutcome out = sieve.Sieve(30011, 3000000, true, nullptr);
      ASSERT_TRUE(out.Done);
      std::vector<std::uint64_t> message;
      snapshot.Diff(rows, message);
      // The removals as bit positions, whichever encoding carried them.
      std::vector<std::uint64_t> positions(message.begin() + 2, message.end());
      if (message[0] == static_cast<std::uint64_t>(RemovalEncoding::Words)) {
        positions.clear();
        for (std::size_t w = 2; w < message.size(); ++w)
          for (int b = 0; b < 64; ++b)
            if ((message[w] >> b & 1) != 0) positions.push_back((w - 2) * 64 + static_cast<std::uint64_t>(b));
      }
      std::vector<RowBit> removed;
      for (const std::uint64_t pos : positions) removed.push_back({pos / (rows.Words * 64), pos % (rows.Words * 64)});
      sieve.TakeHits(hits);
      std::vector<RowBit> named;
      for (const FactorHit& h : hits) {
        named.push_back({multiMath && h.Plus ? perBitmap + h.Row : h.Row, h.Bit});
        EXPECT_GE(h.P, 30011u);
        EXPECT_LE(h.P, out.Last);
        EXPECT_TRUE(FactorHolds(Factor{h.P, 3 + 2 * h.Bit, h.Exp, h.Plus ? 1 : -1}))
            << h.P << " | " << 3 + 2 * h.Bit << "*2^" << h.Exp << (h.Plus ? "+1" : "-1");
      }
      std::sort(named.begin(), named.end());
      ASSERT_FALSE(removed.empty());
      EXPECT_EQ(named, removed);  // both sorted; equal also means no bit twice
    }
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

// A range's hits as rank 0 records them before applying its removals: only
// candidates it still holds, one line per candidate (the smallest p), a
// Multi-Math plus hit against the plus rows; the rows are only read, and
// hits that do not fit are refused with nothing recorded.
TEST(RangeRemovals, FactorHitsAreRecordedOncePerCandidateStillHeld) {
  TestRun t(form::Plus | form::Minus, true, 1001, 100, 109);
  const BitmapRows rows = RowsOfRun(t.run);
  StrikeBit(t.run.MinusRows[2], 5);  // removed by an earlier range
  const std::vector<FactorHit> hits = {
      {2, 5, 1009, 101, false},                            // gone already
      {2, 5, 1013, 101, true},                             // the same k and n on the plus side, held
      {3, 7, 1031, 102, false}, {3, 7, 1019, 102, false},  // the same candidate by a smaller p
      {11, 0, 1021, 110, true},                            // the neighbour row above NMax
  };
  std::vector<std::uint64_t> words = {99};  // the removals come first
  AppendFactorHits(hits, words);
  ASSERT_EQ(words.size(), 1 + hits.size() * kFactorHitWords);
  const std::vector<std::uint64_t> before(rows.Rows[2], rows.Rows[2] + rows.Words);
  ToldHits told;
  ASSERT_TRUE(RecordFactorHits(rows, true, words.data() + 1, words.size() - 1, told));
  const auto key = [](const FactorHit& h) { return std::tuple(h.Row, h.Bit, h.P, h.Exp, h.Plus); };
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, bool>> got;
  for (const FactorHit& h : told.hits) got.push_back(key(h));
  std::sort(got.begin(), got.end());
  const decltype(got) want = {key(hits[1]), key(hits[3]), key(hits[4])};
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::vector<std::uint64_t>(rows.Rows[2], rows.Rows[2] + rows.Words), before);

  const std::vector<std::vector<std::uint64_t>> bad = {
      {2, 5, 1013},                     // not a whole hit
      {12, 0, 1013, 202},               // a row beyond the bitmap's
      {2, rows.Words * 64, 1013, 202},  // a bit beyond the row
  };
  for (const auto& b : bad) {
    ToldHits none;
    EXPECT_FALSE(RecordFactorHits(rows, true, b.data(), b.size(), none));
    EXPECT_TRUE(none.hits.empty());
  }
}

}  // namespace
