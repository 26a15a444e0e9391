// Checking factor files: counts, the first invalid lines with their reasons,
// and files that cannot be read.
#include "job/factor_verify.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A file of many megabytes is checked in chunks on several threads: the
// counts are whole and the invalid lines named are the first in file order,
// with their own line numbers, wherever the chunks split.
TEST(VerifyFactorFiles, LargeFilesReportInFileOrder) {
  const std::string dir = test::FreshDir("pvx_factor_verify_large");
  std::string text;
  const std::uint64_t lines = 400000;  // about 5 MB: several chunks
  std::vector<std::uint64_t> bad;
  for (std::uint64_t i = 1; i <= lines; ++i) {
    // 7 divides 3*2^4+1 = 49; 11 does not.
    const bool invalid = i % 97301 == 0;
    if (invalid) bad.push_back(i);
    text += invalid ? "11 | 3*2^4+1\n" : "7 | 3*2^4+1\n";
  }
  test::WriteWhole(dir + "/big.txt", text);
  const FactorCheckReport r = VerifyFactorFiles({dir + "/big.txt"}, 3);
  EXPECT_EQ(r.Lines, lines);
  EXPECT_EQ(r.Invalid, bad.size());
  EXPECT_EQ(r.Valid, lines - bad.size());
  ASSERT_EQ(r.FirstInvalid.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.FirstInvalid[i].Line, bad[i]);
    EXPECT_EQ(r.FirstInvalid[i].Text, "11 | 3*2^4+1");
  }
}

}  // namespace
}  // namespace parvex
