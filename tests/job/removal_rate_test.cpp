// The removal rate and the economic stop: the window's edges on synthetic
// sample feeds (a sieve whose removals slow down at a known moment, one that
// removes nothing, one too young for a window), the time to an end p against
// the known prime counts, the rate record's texts, and a real run that the
// stop ends with its output written at the depth the log names.
#include "job/removal_rate.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "ground/status.hpp"
#include "job/calc_thread.hpp"
#include "job/progress_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/status_capture.hpp"

using namespace parvex;

namespace {

// Ten removals a second until t = 1000, then one every four seconds.
std::int64_t SlowingLeft(int t) { return 100000 - (t <= 1000 ? 10 * t : 10000 + (t - 1000) / 4); }

}  // namespace

TEST(RemovalRate, StopsAtTheFirstFullWindowThatCostsMoreThanTheLimit) {
  // Window 600 s, limit 2 s per removal: the window ending at t holds
  // 10 * (1600 - t) + (t - 1000) / 4 removals from t = 1000 on, which falls
  // below 300 first at t = 1585 (150 + 146).
  RemovalRate rate(600);
  int firedAt = -1;
  for (int t = 0; t <= 2000 && firedAt < 0; ++t) {
    rate.Add(t, SlowingLeft(t), 1000000 + static_cast<std::uint64_t>(t));
    if (rate.Exceeds(2.0)) firedAt = t;
  }
  EXPECT_EQ(firedAt, 1585);
  EXPECT_EQ(rate.Removals(), 296);
  EXPECT_DOUBLE_EQ(rate.Span(), 600);
  EXPECT_DOUBLE_EQ(*rate.SecondsPerRemoval(), 600.0 / 296);
  EXPECT_FALSE(rate.Exceeds(0)) << "a limit of 0 is no stop";
}

TEST(RemovalRate, NeverStopsBeforeAWholeWindowHasPassed) {
  // Nothing removed at all: the stop waits for the window, then holds for
  // any limit; until then the figures describe the time so far.
  RemovalRate rate(600);
  EXPECT_FALSE(rate.SecondsPerRemoval());
  rate.Add(50, 1000, 100);
  EXPECT_FALSE(rate.Full()) << "one sample is no span";
  EXPECT_DOUBLE_EQ(rate.Span(), 0);
  for (int t = 51; t < 650; ++t) {
    rate.Add(t, 1000, 100 + static_cast<std::uint64_t>(t));
    ASSERT_FALSE(rate.Exceeds(1e-9)) << "t=" << t;
  }
  EXPECT_DOUBLE_EQ(rate.Span(), 599);
  EXPECT_EQ(rate.Removals(), 0);
  EXPECT_FALSE(rate.SecondsPerRemoval());
  rate.Add(650, 1000, 750);
  EXPECT_TRUE(rate.Full());
  EXPECT_TRUE(rate.Exceeds(1e9));

  // Samples more than a second apart (a loaded machine): the window reaches
  // back to the newest sample at least a window old, never short of it.
  RemovalRate sparse(600);
  sparse.Add(0, 1000, 100);
  sparse.Add(590, 900, 200);
  sparse.Add(1180, 800, 300);
  EXPECT_DOUBLE_EQ(sparse.Span(), 1180 - 0);
  EXPECT_EQ(sparse.Removals(), 200);
  sparse.Add(1195, 790, 310);
  EXPECT_DOUBLE_EQ(sparse.Span(), 1195 - 590);
  EXPECT_EQ(sparse.Removals(), 110);
  // A sample from the past is dropped; a count that rose (a recount) is no
  // negative removal.
  sparse.Add(10, 0, 0);
  EXPECT_EQ(sparse.Removals(), 110);
  sparse.Add(1200, 950, 320);
  EXPECT_EQ(sparse.Removals(), 0);
}

TEST(RemovalRate, TimeToTheEndPIsPacedInPrimes) {
  // pi(10^9) = 50847534, pi(2*10^9) = 98222287, pi(3*10^9) = 144449537: the
  // third 10^9 holds 0.9758 times the primes of the second.
  RemovalRate rate(600);
  rate.Add(0, 100, 1000000000);
  EXPECT_FALSE(rate.EtaSeconds(3000000000)) << "no pace yet";
  rate.Add(100, 90, 2000000000);
  ASSERT_TRUE(rate.EtaSeconds(3000000000));
  EXPECT_NEAR(*rate.EtaSeconds(3000000000), 100.0 * (144449537 - 98222287) / (98222287 - 50847534), 0.2);
  EXPECT_EQ(*rate.EtaSeconds(2000000000), 0) << "already there";
}

TEST(RateRecord, PostedParsedAndShown) {
  test::DrainStatus();
  PostRateRecord(6000, 600.4, 600, 3725.2);
  PostRateRecord(45, 30, 600, -1);
  PostRateRecord(0, 600, 600, 1e300);
  auto lines = test::DrainStatus();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "% 6000 600.4 600 3725");
  struct Case {
    std::string line;
    std::string rate, eta;
  };
  const Case cases[] = {
      {lines[0], "0.1 s/removal", "ETA 1h02m05s"},
      {lines[1], "0.667 s/removal (first 30 s)", ""},
      {lines[2], "no removal in the last 600 s", ""},
      {"% 3 4000 600 -1", "1333 s/removal", ""},
  };
  for (const Case& c : cases) {
    auto r = ParseRateRecord(c.line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(RemovalRateText(*r), c.rate) << c.line;
    EXPECT_EQ(TimeToGoText(r->Eta), c.eta) << c.line;
  }
  EXPECT_FALSE(ParseRateRecord("% 12 3.0"));
  EXPECT_FALSE(ParseRateRecord("%"));
}

TEST(EconomicStop, EndsARunLikeAStopWithItsOutputAtTheStruckDepth) {
  // No end p, a one-second window and a limit no sieve can meet: the stop
  // strikes after the first whole window, whatever the machine's speed.
  test::DrainStatus();
  JobRequest spec;
  spec.OutputFile = test::TempPathIn("pvx_econ_stop", "twin.txt");
  spec.KMax = 30001;
  spec.NMin = 100;
  spec.NMax = 107;
  spec.Threads = 2;
  spec.StopRate = 1e-9;
  spec.StopWindowSec = 1;
  CCalcThread calc(spec);
  calc.InitInstance();
  calc.ExitInstance();
  auto lines = test::DrainStatus();
  EXPECT_FALSE(JobFailed()) << test::Joined(lines);
  std::uint64_t stopP = 0;
  for (const auto& l : lines) std::sscanf(l.c_str(), "Economic stop at p=%" SCNu64 ":", &stopP);
  ASSERT_NE(stopP, 0u) << test::Joined(lines);
  // The final output is written at that depth, as after a user's stop.
  EXPECT_NE(test::Joined(lines).find(Format("\np=%" PRIu64 ", ", stopP)), std::string::npos) << test::Joined(lines);
  std::string header = test::ReadWhole(spec.OutputFile).substr(0, 40);
  EXPECT_EQ(header.rfind(Format("%" PRIu64 ":T:", stopP), 0), 0u) << header;
}
