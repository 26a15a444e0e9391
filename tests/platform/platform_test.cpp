// Events, suspended threads, the status queue and the error text.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "ground/status_queue.hpp"
#include "platform/cpu.hpp"
#include "platform/event.hpp"
#include "platform/sys_error.hpp"
#include "platform/thread.hpp"

using namespace parvex;

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e;
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(10));  // still set: manual reset
  e.Reset();
  EXPECT_FALSE(e.Wait(20));
}

TEST(Event, WaitForAnyReturnsLowestSetIndexAndTimesOut) {
  Event a, b, c;
  Event* table[] = {&a, &b, &c};
  EXPECT_EQ(WaitForAny(table, 3, 20), -1);
  c.Set();
  b.Set();
  EXPECT_EQ(WaitForAny(table, 3, 0), 1);
  b.Reset();
  EXPECT_EQ(WaitForAny(table, 3, -1), 2);
}

TEST(Event, WaitForAnyWakesOnSetFromAnotherThread) {
  Event a, b;
  Event* table[] = {&a, &b};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    b.Set();
  });
  EXPECT_EQ(WaitForAny(table, 2, -1), 1);
  t.join();
}

TEST(Event, ManyHandOversBetweenTwoThreads) {
  // A ping-pong of go/done events, the pattern of the pipeline.
  Event go, done;
  std::atomic<int> counter{0};
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      go.Wait(-1);
      go.Reset();
      counter.fetch_add(1);
      done.Set();
    }
  });
  Event* table[] = {&done};
  for (int i = 0; i < 2000; ++i) {
    go.Set();
    ASSERT_EQ(WaitForAny(table, 1, -1), 0);
    done.Reset();
  }
  worker.join();
  EXPECT_EQ(counter.load(), 2000);
}

TEST(Thread, RunsOnlyAfterResumeAndJoins) {
  std::atomic<int> ran{0};
  Thread t;
  ASSERT_TRUE(t.Create(
      [&] {
        ran.store(1);
        return 0;
      },
      100000, THREAD_PRIORITY_LOWEST));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ran.load(), 0);
  t.Resume();
  EXPECT_TRUE(t.Join(-1));
  EXPECT_EQ(ran.load(), 1);
}

TEST(Thread, JoinTimesOutOnAThreadThatIsStillRunning) {
  Event release;
  Thread t;
  ASSERT_TRUE(t.Create(
      [&] {
        release.Wait(-1);
        return 0;
      },
      100000, THREAD_PRIORITY_NORMAL));
  t.Resume();
  EXPECT_FALSE(t.Join(30));
  release.Set();
  EXPECT_TRUE(t.Join(-1));
}

// A join that timed out must not leave the thread running on memory that its
// owner frees: destruction waits for it.
TEST(Thread, DestructionAfterATimedOutJoinWaitsForTheThread) {
  std::atomic<int> done{0};
  {
    Thread t;
    ASSERT_TRUE(t.Create(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          done.store(1);
          return 0;
        },
        100000, THREAD_PRIORITY_NORMAL));
    t.Resume();
    EXPECT_FALSE(t.Join(1));
  }
  EXPECT_EQ(done.load(), 1);
}

TEST(Thread, NeverResumedThreadIsCleanedUp) {
  std::atomic<int> ran{0};
  {
    Thread t;
    ASSERT_TRUE(t.Create(
        [&] {
          ran.store(1);
          return 0;
        },
        100000, THREAD_PRIORITY_NORMAL));
  }
  EXPECT_EQ(ran.load(), 1);  // the destructor lets it run out and joins
}

TEST(StatusQueue, KeepsOrderAcrossThreads) {
  StatusQueue q;
  std::thread a([&] {
    for (int i = 0; i < 500; ++i) q.Post("a" + std::to_string(i));
  });
  std::thread b([&] {
    for (int i = 0; i < 500; ++i) q.Post("b" + std::to_string(i));
  });
  a.join();
  b.join();
  int nextA = 0, nextB = 0;
  while (auto line = q.TryPop()) {
    int n = std::stoi(line->substr(1));
    if ((*line)[0] == 'a')
      EXPECT_EQ(n, nextA++);
    else
      EXPECT_EQ(n, nextB++);
  }
  EXPECT_EQ(nextA, 500);
  EXPECT_EQ(nextB, 500);
  EXPECT_FALSE(q.Pop(5).has_value());
}

TEST(SysError, DescribesErrnoAndFallsBack) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(0), "Unknown Win32 error.");
}

TEST(Cpu, BannerFieldsAndFloatingPointMode) {
  char vendor[14] = {};
  std::uint64_t sig = ReadCpuInfo(vendor);
  EXPECT_EQ(vendor[12], ' ');
  EXPECT_EQ(vendor[13], '\0');
  EXPECT_EQ(MissingCpuFeature(sig), nullptr);  // any x86-64 has SSE2, CMOV, FPU
  EXPECT_EQ(GetX87ControlWord() & 0x0F00, 0x0300);
  // Missing features are reported in the order SSE2, CMOV, FPU.
  std::uint64_t none = sig & ~((1ull << 58) | (1ull << 47));
  EXPECT_STREQ(MissingCpuFeature(none), "SSE2 support is missing.  Cannot continue.");
  EXPECT_STREQ(MissingCpuFeature(sig & ~(1ull << 32)), "On chip FPU support is missing.  Cannot continue.");
  EXPECT_EQ(CpuFamily(0xF00), 0xFu);
  EXPECT_EQ(CpuModel(0xA5), 0xAu);
  EXPECT_EQ(CpuStepping(0xA5), 5u);
}

TEST(Thread, DefaultStackHoldsADeepFrame) {
  // A stack size of 0 means the system default, not the 16 KiB minimum: the
  // calculation thread runs the file writers on it.
  std::atomic<int> sum{0};
  Thread t;
  ASSERT_TRUE(t.Create(
      [&] {
        volatile char big[256 * 1024];
        for (std::size_t i = 0; i < sizeof big; i += 4096) big[i] = static_cast<char>(i);
        sum.store(big[4096]);
        return 0;
      },
      0, THREAD_PRIORITY_NORMAL));
  t.Resume();
  EXPECT_TRUE(t.Join(-1));
  EXPECT_EQ(sum.load(), 0);
}
