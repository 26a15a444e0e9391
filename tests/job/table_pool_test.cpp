// The pipeline's residue table pool: reuse before making, the cap, and the
// shutdown's forced tables beyond it.
#include "job/table_pool.hpp"

#include <gtest/gtest.h>

#include <utility>

using parvex::LargeBuffer;
using parvex::TablePool;

TEST(TablePool, MakesUpToItsCapThenRefuses) {
  TablePool pool(100, 2);
  LargeBuffer a = pool.Take(false), b = pool.Take(false);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a.data(), b.data());
  EXPECT_FALSE(pool.Take(false));  // exhausted: the worker waits for a table
  EXPECT_EQ(pool.Made(), 2u);
  a.words()[99] = 7;  // the whole table is there
}

TEST(TablePool, AGivenTableIsTakenAgainBeforeANewOneIsMade) {
  TablePool pool(64, 1);
  LargeBuffer a = pool.Take(false);
  void* first = a.data();
  pool.Give(std::move(a));
  EXPECT_EQ(pool.Free(), 1u);
  LargeBuffer again = pool.Take(false);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(pool.Made(), 1u);
  EXPECT_EQ(pool.Free(), 0u);
  EXPECT_FALSE(pool.Take(false));
}

TEST(TablePool, ForceMakesOneBeyondTheCapAndAllComeBack) {
  TablePool pool(8, 1);
  LargeBuffer a = pool.Take(false);
  LargeBuffer b = pool.Take(true);  // the shutdown's drain
  ASSERT_TRUE(b);
  EXPECT_EQ(pool.Made(), 2u);
  pool.Give(std::move(a));
  pool.Give(std::move(b));
  EXPECT_EQ(pool.Free(), 2u);
  EXPECT_TRUE(pool.Take(false));
  EXPECT_TRUE(pool.Take(false));
  EXPECT_FALSE(pool.Take(false));
}

TEST(TablePool, AnEmptyBufferGivenBackIsIgnored) {
  TablePool pool(8, 1);
  pool.Give(LargeBuffer());
  EXPECT_EQ(pool.Free(), 0u);
  EXPECT_TRUE(pool.Take(false));
  EXPECT_FALSE(pool.Take(false));
}
