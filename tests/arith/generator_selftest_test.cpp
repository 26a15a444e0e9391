// The generator's self-test jobs, run on the test thread the way the
// calculation thread runs them: job record filled, small-prime table built,
// Stop flag registered; their lines are read back from the status queue.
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
#include "job/sieve_job.hpp"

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
    RegisterStopFlag(&stop_);
    Job().UseStartStop = 0;
    Job().StartP = 0;
    Job().MemoryMB = 1;
    TheGenerator().BuildPrimeTable(SmallPrimeTableBytes(20));
  }
  void TearDown() override {
    RegisterStopFlag(nullptr);
    TheGenerator().Release();
    TheStatusQueue().Clear();
  }

  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    while (auto line = TheStatusQueue().TryPop()) lines.push_back(*line);
    return lines;
  }

  std::atomic<std::int32_t> stop_{0};
};

TEST_F(GeneratorSelfTest, ControlTableHoldsTheOddPrimesByTrialDivision) {
  const std::uint32_t bytes = 1048576;
  std::vector<std::uint32_t> table(bytes / 4, 0xFFFFFFFFu);
  ASSERT_EQ(BuildControlTable(bytes, table.data()), 262143);
  std::vector<std::uint32_t> expected;
  primesieve::generate_n_primes(262143, 3, &expected);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), table.begin()));
  EXPECT_EQ(table[262142], 3681131u);
  EXPECT_EQ(table[262143], 0u);

  // Stop ends the table after the first prime it finds past the wheel primes.
  stop_.store(1);
  std::fill(table.begin(), table.end(), 0xFFFFFFFFu);
  ASSERT_EQ(BuildControlTable(bytes, table.data()), 5);
  EXPECT_EQ(table[4], 13u);
  EXPECT_EQ(table[5], 0u);
}

TEST_F(GeneratorSelfTest, GeneratorTestOutcomes) {
  struct Case {
    std::uint64_t startP;
    std::int32_t memoryMB;
    std::int32_t useStartStop;
    std::vector<std::string> lines;
    bool failed;
  };
  const std::string badMemory0 = "The generator test needs a memory size from 1 to 4095 MB, not 0.";
  const std::string badMemory4096 = "The generator test needs a memory size from 1 to 4095 MB, not 4096.";
  const Case cases[] = {
      {0, 1, 0, {kStarting, kGenerated, "Internal sieve test completed."}, false},
      // Start P counts whether or not Use Start/Stop is set; 1,000,003 is the
      // first control entry compared.
      {1000000, 1, 0, {kStarting, kGenerated, "Internal sieve test completed."}, false},
      // Beyond the control table the first comparison meets its 0 entry.
      {4000000, 1, 1, {kStarting, kGenerated, "Internal test failed, generated = 4000037, control = 0"}, true},
      {0, 0, 0, {badMemory0}, true},
      {0, 4096, 0, {badMemory4096}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startP);
    SCOPED_TRACE(c.memoryMB);
    ResetJobFailed();
    Job().StartP = c.startP;
    Job().MemoryMB = c.memoryMB;
    Job().UseStartStop = c.useStartStop;
    RunGeneratorTest();
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(JobFailed(), c.failed);
  }
}

TEST_F(GeneratorSelfTest, StopWhileBuildingTheControlTableAborts) {
  stop_.store(1);
  RunGeneratorTest();
  EXPECT_EQ(Lines(), (std::vector<std::string>{kStarting, "Aborting due to stop button hit."}));
  EXPECT_FALSE(JobFailed());
}

// Without Use Start/Stop the free-running test starts from 3 even when a
// Start P is entered; stopped before its loop, it sends only its first record.
TEST_F(GeneratorSelfTest, FreeRunStoppedAtOnceStartsFromThree) {
  Job().StartP = 1000000000;
  stop_.store(1);
  RunFreeRunGeneratorTest();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Free running the P generator, hit Stop to terminate...", "$ 0 0"}));
  EXPECT_EQ(Job().CurrentP.load(), 3u);
  EXPECT_EQ(Job().GeneratorP.load(), 3u);
}

// With Use Start/Stop the test runs from Start P, reports its progress as
// "$ 0 p" records, and ends when Stop is set (here by a watcher thread once
// the first progress record has arrived).
TEST_F(GeneratorSelfTest, FreeRunReportsProgressUntilStop) {
  Job().UseStartStop = 1;
  Job().StartP = 1000000000;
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
  RunFreeRunGeneratorTest();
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
  EXPECT_GE(Job().CurrentP.load(), p);
  EXPECT_EQ(Job().CurrentP.load(), Job().GeneratorP.load());
}

}  // namespace
}  // namespace parvex
