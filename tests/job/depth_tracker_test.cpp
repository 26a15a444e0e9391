// The struck depth: the last prime of the longest prefix of batches that are
// all struck, whatever order the workers finish in; and the checkpoint policy.
#include "job/depth_tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>

using parvex::CheckpointDue;
using parvex::DepthTracker;

TEST(DepthTracker, InOrderBatchesRaiseTheDepthOneByOne) {
  std::atomic<std::uint64_t> depth{3};
  DepthTracker t(depth);
  t.Struck(0, 100);
  EXPECT_EQ(depth.load(), 100u);
  t.Struck(1, 200);
  EXPECT_EQ(depth.load(), 200u);
  EXPECT_EQ(t.Waiting(), 0u);
}

TEST(DepthTracker, ABatchStruckEarlyWaitsForEveryEarlierOne) {
  std::atomic<std::uint64_t> depth{3};
  DepthTracker t(depth);
  t.Struck(2, 300);
  t.Struck(1, 200);
  EXPECT_EQ(depth.load(), 3u);  // batch 0 is still being struck
  EXPECT_EQ(t.Waiting(), 2u);
  t.Struck(0, 100);
  EXPECT_EQ(depth.load(), 300u);
  EXPECT_EQ(t.Waiting(), 0u);
  t.Struck(4, 500);
  EXPECT_EQ(depth.load(), 300u);
  t.Struck(3, 400);
  EXPECT_EQ(depth.load(), 500u);
}

// An empty range (last 0) retires its number without lowering the depth,
// and the depth never falls below where the run started.
TEST(DepthTracker, EmptyBatchesAndTheStartDepthNeverLowerIt) {
  std::atomic<std::uint64_t> depth{1000};
  DepthTracker t(depth);
  t.Struck(0, 500);  // a resume's first batch may end below the file's depth
  EXPECT_EQ(depth.load(), 1000u);
  t.Struck(1, 2000);
  t.Struck(2, 0);
  EXPECT_EQ(depth.load(), 2000u);
  t.Struck(3, 3000);
  EXPECT_EQ(depth.load(), 3000u);
}

TEST(CheckpointPolicy, DueAfterTheIntervalOnceDeeperThanTheStart) {
  EXPECT_TRUE(CheckpointDue(160, 100, 60, 501, 500));
  EXPECT_FALSE(CheckpointDue(159, 100, 60, 501, 500));  // interval not yet passed
  EXPECT_FALSE(CheckpointDue(160, 100, 60, 500, 500));  // nothing struck yet
  EXPECT_TRUE(CheckpointDue(100, 100, 0, 501, 500));    // save as often as possible
}
