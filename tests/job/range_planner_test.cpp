// The ranges of the pipeline's range mode: where they begin, that they tile
// p without gaps, and how the last one ends at the end p or before 2^61.
#include "job/range_planner.hpp"

#include <gtest/gtest.h>

#include "arith/segment_sieve.hpp"
#include "ground/config.hpp"
#include "tests/support/status_capture.hpp"

using namespace parvex;
using parvex::test::Contains;
using parvex::test::DrainStatus;

namespace {

void Shape(SieveRun& run) {
  run.KMax = 10001;
  run.Rows = 32;
  run.BatchQwords = 6000;
}

}  // namespace

// A fast array run goes by the largest k its lists hold, not by KMax.
TEST(RangePlanner, WantsOnlyBatchesAboveTheLargestK) {
  SieveRun run;
  Shape(run);
  RangePlanner planner(run);
  EXPECT_FALSE(planner.Wants(10001));
  EXPECT_TRUE(planner.Wants(10003));
  run.FastArray = 1;
  run.FaHigh = 20001;
  EXPECT_FALSE(planner.Wants(10003));
  EXPECT_FALSE(planner.Wants(20001));
  EXPECT_TRUE(planner.Wants(20003));
}

TEST(RangePlanner, RangesFollowTheLastBatchWithoutGaps) {
  SieveRun run;
  Shape(run);
  RangePlanner planner(run);
  EXPECT_FALSE(planner.Active());
  planner.Begin(20011);
  EXPECT_TRUE(planner.Active());
  EXPECT_FALSE(planner.Live());
  planner.GoLive();
  EXPECT_TRUE(planner.Live());
  std::uint64_t expect = 20012;
  for (int i = 0; i < 5; ++i) {
    PlannedRange r;
    ASSERT_TRUE(planner.Next(r));
    EXPECT_EQ(r.lo, expect);
    EXPECT_EQ(r.hi, r.lo + RangeWidth(run, r.lo));
    EXPECT_FALSE(r.oneMore);
    expect = r.hi;
  }
  EXPECT_FALSE(planner.Ended());
}

TEST(RangePlanner, WidthHoldsABatchAndGrowsToWholeSegments) {
  SieveRun run;
  Shape(run);
  // Near KMax the hit budget allows little: about BatchQwords primes.
  const std::uint64_t low = RangeWidth(run, 20000);
  EXPECT_GE(low, 6000u * 9);
  EXPECT_LT(low, segment_sieve::Span);
  // Far above, whole segments, at most RangeMaxSegments of them.
  const std::uint64_t high = RangeWidth(run, std::uint64_t(1) << 50);
  EXPECT_EQ(high % segment_sieve::Span, 0u);
  EXPECT_EQ(high, segment_sieve::Span * config::RangeMaxSegments);
}

TEST(RangePlanner, TheRangeReachingTheEndPIsTheLastAndTakesOneMore) {
  SieveRun run;
  Shape(run);
  run.UseStartStop = 1;
  run.EndP = 30000;
  DrainStatus();
  RangePlanner planner(run);
  planner.Begin(20011);
  PlannedRange r;
  ASSERT_TRUE(planner.Next(r));
  EXPECT_EQ(r.lo, 20012u);
  EXPECT_EQ(r.hi, 30000u);
  EXPECT_TRUE(r.oneMore);
  EXPECT_TRUE(planner.Ended());
  EXPECT_TRUE(Contains(DrainStatus(), "PGenThrd: Terminal P value reached."));
}

// An end p already passed by the last batch: one empty range that only takes
// the next prime, so the end depth still lies at or beyond it.
TEST(RangePlanner, AnEndPBehindTheStartGivesOneEmptyRange) {
  SieveRun run;
  Shape(run);
  run.UseStartStop = 1;
  run.EndP = 15000;
  RangePlanner planner(run);
  planner.Begin(20011);
  PlannedRange r;
  ASSERT_TRUE(planner.Next(r));
  EXPECT_EQ(r.lo, 20012u);
  EXPECT_EQ(r.hi, 20012u);
  EXPECT_TRUE(r.oneMore);
  EXPECT_TRUE(planner.Ended());
  DrainStatus();
}

TEST(RangePlanner, NoRangeReachesTwoToThe61) {
  SieveRun run;
  Shape(run);
  DrainStatus();
  RangePlanner planner(run);
  planner.Begin(config::PrimeLimit - 1000);
  PlannedRange r;
  ASSERT_TRUE(planner.Next(r));
  EXPECT_EQ(r.hi, config::PrimeLimit);
  EXPECT_FALSE(r.oneMore);
  EXPECT_FALSE(planner.Ended());
  EXPECT_FALSE(planner.Next(r));
  EXPECT_TRUE(planner.Ended());
  const auto lines = DrainStatus();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("PGenThrd: primes have reached 2^61"), std::string::npos);
}
