// The steps the sieve loops share, and the generator jobs, on the job record:
// the generator's wrappers keep Job().GeneratorP, CurrentP only rises, the
// n of residue row 0, and the self-tests' results stored back.
#include "job/sieve_steps.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "job/generator_jobs.hpp"
#include "job/sieve_job.hpp"
#include "tests/support/status_capture.hpp"

using namespace parvex;

TEST(SieveSteps, GeneratorWrappersStartAtAndKeepGeneratorP) {
  PrimeGenerator gen;
  EXPECT_NE(InitPrimeSieve(gen), 0) << "no table built";
  gen.BuildPrimeTable(SmallPrimeTableBytes(20));
  std::vector<std::uint64_t> batch(6000);
  Job().GeneratorP.store(1000000);
  ASSERT_EQ(InitPrimeSieve(gen), 0);
  GetNextPrimes(gen, batch.data(), batch.size());
  EXPECT_EQ(batch[0], 1000003u);
  EXPECT_EQ(Job().GeneratorP.load(), batch.back());
  GetNextPrimes(gen, batch.data(), batch.size());
  EXPECT_EQ(Job().GeneratorP.load(), batch.back());
}

TEST(SieveSteps, CurrentPOnlyRises) {
  std::atomic<std::uint64_t> p{100};
  RaiseCurrentP(p, 50);
  EXPECT_EQ(p.load(), 100u);
  RaiseCurrentP(p, 150);
  EXPECT_EQ(p.load(), 150u);
}

TEST(SieveSteps, ResidueRowZeroOfTheRun) {
  SieveRun run;
  run.NMin = 1000;
  run.FormMask = 1;  // plus only: row 0 at NMin
  EXPECT_EQ(ResidueBaseN(run), 1000u);
  run.FormMask = 48;  // numbers of n - 1: one row below
  EXPECT_EQ(ResidueBaseN(run), 999u);
  run.FormMask = 2;
  run.MultiMath = 1;
  EXPECT_EQ(ResidueBaseN(run), 999u);
}

// Stopped at once, the free run leaves CurrentP at 3 and GeneratorP at its
// start, which is 3 without Use Start/Stop whatever Start P says.
TEST(GeneratorJobs, FreeRunStoppedAtOnceStartsFromThree) {
  PrimeGenerator gen;
  gen.BuildPrimeTable(SmallPrimeTableBytes(20));
  std::atomic<std::int32_t> stop{1};
  Job().UseStartStop = 0;
  Job().StartP = 1000000000;
  FreeRunGeneratorJob(gen, stop);
  EXPECT_EQ(Job().CurrentP.load(), 3u);
  EXPECT_EQ(Job().GeneratorP.load(), 3u);
  Job().UseStartStop = 1;
  FreeRunGeneratorJob(gen, stop);
  EXPECT_EQ(Job().GeneratorP.load(), 1000000000u);
  Job().UseStartStop = 0;
  Job().StartP = 0;
  test::DrainStatus();
}

TEST(GeneratorJobs, GeneratorTestStoresWhereTheGeneratorEnded) {
  PrimeGenerator gen;
  gen.BuildPrimeTable(SmallPrimeTableBytes(20));
  std::atomic<std::int32_t> stop{0};
  Job().MemoryMB = 1;
  Job().StartP = 3000000;
  Job().GeneratorP.store(0);
  GeneratorTestJob(gen, stop);
  EXPECT_GE(Job().GeneratorP.load(), 3681131u);
  EXPECT_TRUE(test::Contains(test::DrainStatus(), "Internal sieve test completed."));
  Job().StartP = 0;
}
