// Checking factor files: counts, the first invalid lines with their reasons,
// and files that cannot be read.
#include "job/factor_verify.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.hpp"

namespace parvex {
namespace {

TEST(VerifyFactorFiles, CountsEveryLineAndNamesTheFirstInvalidOnes) {
  const std::string dir = test::FreshDir("pvx_factor_verify");
  test::WriteWhole(dir + "/a.txt",
                   "# factors of twin k*2^n+-1\n"
                   "7 | 3*2^4+1\n"
                   "13 | 5*2^3-1\n"
                   "\n"
                   "5 | 5*2^3-1\n"  // 39 = 3*13
                   "# sieved to 100\n");
  test::WriteWhole(dir + "/b.txt",
                   "3 | 5*2^3-1\r\n"
                   "97 | 3*2^5+1\n"  // the number itself
                   "3 20\n"
                   "2305843009213693951 | 2305843009213693952*2^2305843009213693950-1");
  const FactorCheckReport r = VerifyFactorFiles({dir + "/a.txt", dir + "/b.txt", dir + "/none.txt"}, 2);
  EXPECT_EQ(r.Lines, 7u);
  EXPECT_EQ(r.Valid, 4u);
  EXPECT_EQ(r.Invalid, 3u);
  ASSERT_EQ(r.FirstInvalid.size(), 2u);  // kept only as many as asked for
  EXPECT_EQ(r.FirstInvalid[0].File, dir + "/a.txt");
  EXPECT_EQ(r.FirstInvalid[0].Line, 5u);
  EXPECT_EQ(r.FirstInvalid[0].Text, "5 | 5*2^3-1");
  EXPECT_EQ(r.FirstInvalid[0].Reason, "P does not divide the number");
  EXPECT_EQ(r.FirstInvalid[1].Line, 2u);
  EXPECT_EQ(r.FirstInvalid[1].Reason, "P is not smaller than the number");
  ASSERT_EQ(r.Unreadable.size(), 1u);
  EXPECT_EQ(r.Unreadable[0], dir + "/none.txt - No such file or directory");
  EXPECT_FALSE(r.Passed());

  const FactorCheckReport good = VerifyFactorFiles({dir + "/a.txt"}, 10);
  EXPECT_EQ(good.Invalid, 1u);
  test::WriteWhole(dir + "/c.txt", "7 | 3*2^4+1\n");
  EXPECT_TRUE(VerifyFactorFiles({dir + "/c.txt"}).Passed());
}

}  // namespace
}  // namespace parvex
