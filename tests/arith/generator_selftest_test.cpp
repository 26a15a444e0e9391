// The generator's self-test jobs, run on the test thread with a generator of
// the test's own (small-prime table built) and its Stop flag; their lines are
// read back from the status queue, their results checked as returned.
#include "arith/generator_selftest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <primesieve.hpp>
#include <string>
#include <thread>
#include <vector>

#include "arith/prime_generator.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"

namespace parvex {
namespace {

const char* const kStarting = "Special sieve test starting,  generating internal primes...";
const char* const kGenerated = "Generated 262143 internal primes, max prime is 3681131, initializing sieve...";

class GeneratorSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheStatusQueue().Clear();
    ResetJobFailed();
    stop_.store(0);
    gen_.BuildPrimeTable(SmallPrimeTableBytes(20));
  }
  void TearDown() override { TheStatusQueue().Clear(); }

  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    while (auto line = TheStatusQueue().TryPop()) lines.push_back(*line);
    return lines;
  }

  std::atomic<std::int32_t> stop_{0};
  PrimeGenerator gen_;
};

TEST_F(GeneratorSelfTest, ControlTableHoldsTheOddPrimesByTrialDivision) {
  const std::uint32_t bytes = 1048576;
  std::vector<std::uint32_t> table(bytes / 4, 0xFFFFFFFFu);
  ASSERT_EQ(BuildControlTable(bytes, table.data(), &stop_), 262143);
  std::vector<std::uint32_t> expected;
  primesieve::generate_n_primes(262143, 3, &expected);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), table.begin()));
  EXPECT_EQ(table[262142], 3681131u);
  EXPECT_EQ(table[262143], 0u);

  // Stop ends the table after the first prime it finds past the wheel primes.
  stop_.store(1);
  std::fill(table.begin(), table.end(), 0xFFFFFFFFu);
  ASSERT_EQ(BuildControlTable(bytes, table.data(), &stop_), 5);
  EXPECT_EQ(table[4], 13u);
  EXPECT_EQ(table[5], 0u);
}

TEST_F(GeneratorSelfTest, GeneratorTestOutcomes) {
  struct Case {
    std::uint64_t startP;
    std::int32_t memoryMB;
    std::vector<std::string> lines;
    bool failed;
    std::uint64_t generatorP;  // where the generator ends at least; 0: never positioned
  };
  const std::string badMemory0 = "The generator test needs a memory size from 1 to 4095 MB, not 0.";
  const std::string badMemory4096 = "The generator test needs a memory size from 1 to 4095 MB, not 4096.";
  const Case cases[] = {
      // The last batch compared reaches the control table's last prime.
      {0, 1, {kStarting, kGenerated, "Internal sieve test completed."}, false, 3681131},
      // 1,000,003 is the first control entry compared.
      {1000000, 1, {kStarting, kGenerated, "Internal sieve test completed."}, false, 3681131},
      // Beyond the control table the first comparison meets its 0 entry.
      {4000000, 1, {kStarting, kGenerated, "Internal test failed, generated = 4000037, control = 0"}, true, 4000037},
      {0, 0, {badMemory0}, true, 0},
      {0, 4096, {badMemory4096}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startP);
    SCOPED_TRACE(c.memoryMB);
    ResetJobFailed();
    const GeneratorTestResult r = RunGeneratorTest(gen_, c.memoryMB, c.startP, &stop_);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(JobFailed(), c.failed);
    EXPECT_EQ(r.Passed, !c.failed);
    if (c.generatorP != 0)
      EXPECT_GE(r.GeneratorP, c.generatorP);
    else
      EXPECT_EQ(r.GeneratorP, 0u);
  }
}

TEST_F(GeneratorSelfTest, StopWhileBuildingTheControlTableAborts) {
  stop_.store(1);
  const GeneratorTestResult r = RunGeneratorTest(gen_, 1, 0, &stop_);
  EXPECT_EQ(Lines(), (std::vector<std::string>{kStarting, "Aborting due to stop button hit."}));
  EXPECT_FALSE(JobFailed());
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.GeneratorP, 0u);
}

// Stopped before its loop, the free-running test sends only its first record
// and hands out nothing.
TEST_F(GeneratorSelfTest, FreeRunStoppedAtOnceHandsOutNothing) {
  stop_.store(1);
  const FreeRunResult r = RunFreeRunGeneratorTest(gen_, 3, &stop_);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Free running the P generator, hit Stop to terminate...", "$ 0 0"}));
  EXPECT_EQ(r.Batches, 0u);
  EXPECT_EQ(r.LastPrime, 0u);
}

TEST_F(GeneratorSelfTest, FreeRunWithoutAStopFlagFails) {
  ResetJobFailed();
  const FreeRunResult r = RunFreeRunGeneratorTest(gen_, 3, nullptr);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Free running the P generator needs a Stop flag."}));
  EXPECT_TRUE(JobFailed());
  EXPECT_EQ(r.Batches, 0u);
  ResetJobFailed();
}

// The test runs from its start p, reports its progress as "$ 0 p" records,
// and ends when Stop is set (here by a watcher thread once the first progress
// record has arrived).
TEST_F(GeneratorSelfTest, FreeRunReportsProgressUntilStop) {
  std::vector<std::string> lines;
  std::thread watcher([&] {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      auto line = TheStatusQueue().Pop(100);
      if (!line) continue;
      lines.push_back(*line);
      if (lines.size() >= 3) break;
    }
    stop_.store(1);
  });
  const FreeRunResult r = RunFreeRunGeneratorTest(gen_, 1000000000, &stop_);
  watcher.join();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Free running the P generator, hit Stop to terminate...");
  EXPECT_EQ(lines[1], "$ 0 0");
  std::uint64_t p = 0;
  char marker = 0;
  unsigned zero = 1;
  ASSERT_EQ(std::sscanf(lines[2].c_str(), "%c %u %" SCNu64, &marker, &zero, &p), 3) << lines[2];
  EXPECT_EQ(marker, '$');
  EXPECT_EQ(zero, 0u);
  EXPECT_GT(p, 1000000000u);
  EXPECT_GT(r.Batches, 0u);
  EXPECT_GE(r.LastPrime, p);
  EXPECT_EQ(r.LastPrime, gen_.GeneratorP());
}

}  // namespace
}  // namespace parvex
