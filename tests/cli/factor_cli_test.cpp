// parvex-cli's factor file commands as a user runs them: --verify-factors
// with its counts, its first invalid lines and its exit status, and the
// usage errors of both factor options.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/cli_process.hpp"
#include "tests/support/files.hpp"

namespace {

using parvex::test::RunCli;
using parvex::test::WriteWhole;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FactorCli, VerifyCountsTheLinesAndFailsOnAnInvalidOne) {
  const std::string dir = parvex::test::FreshDir("pvx_factor_cli");
  WriteWhole(dir + "/good.txt", "# sieved to 100\n7 | 3*2^4+1\n13 | 5*2^3-1\n");
  WriteWhole(dir + "/bad.txt", "3 | 5*2^3-1\n5 | 5*2^3-1\n");
  auto ok = RunCli("--verify-factors good.txt", dir);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_TRUE(Has(ok.out, "Factor lines: 2; valid: 2; invalid: 0.")) << ok.out;

  auto bad = RunCli("--verify-factors good.txt bad.txt", dir);
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_TRUE(Has(bad.out, "Factor lines: 4; valid: 3; invalid: 1.")) << bad.out;
  EXPECT_TRUE(Has(bad.out, "Invalid: bad.txt line 2: 5 | 5*2^3-1 (P does not divide the number)")) << bad.out;

  auto missing = RunCli("--verify-factors good.txt none.txt", dir);
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_TRUE(Has(missing.out, "Unable to read factor file none.txt - No such file or directory")) << missing.out;
}

// Two machines sieve p slices of one file with --factors; applied to the
// file, their factor files bring it to the depth of one run over the whole
// range, byte for byte, and every line they wrote verifies.
TEST(FactorCli, SlicesSievedApartAndAppliedEqualOneRunOverTheWholeRange) {
  const std::string dir = parvex::test::FreshDir("pvx_factor_cli_slices");
  const std::string box = "--type twin --kmax 20001 --nmin 1000 --nmax 1009 --log l ";
  ASSERT_EQ(RunCli("--new " + box + "--end-p 1e6 --output base.txt", dir).status, 0);
  ASSERT_EQ(RunCli("--resume --input base.txt " + box + "--end-p 5e6 --factors f1.txt --output s1.txt", dir).status, 0);
  ASSERT_EQ(
      RunCli("--resume --input base.txt " + box + "--start-p 5e6 --end-p 2e7 --factors f2.txt --output s2.txt", dir)
          .status,
      0);
  ASSERT_EQ(RunCli("--resume --input base.txt " + box + "--end-p 2e7 --output whole.txt", dir).status, 0);
  auto applied = RunCli(
      "--resume --input base.txt " + box + "--end-p 2e7 --apply-factors f2.txt f1.txt --output applied.txt", dir);
  EXPECT_EQ(applied.status, 0) << applied.out;
  EXPECT_EQ(parvex::test::ReadWhole(dir + "/applied.txt"), parvex::test::ReadWhole(dir + "/whole.txt"));
  auto verified = RunCli("--verify-factors f1.txt f2.txt", dir);
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_TRUE(Has(verified.out, "invalid: 0.")) << verified.out;
}

TEST(FactorCli, FactorOptionsOutsideTheirJobAreUsageErrors) {
  const std::string dir = parvex::test::FreshDir("pvx_factor_cli_usage");
  for (const char* args : {"--verify-factors", "--verify-factors f.txt --new --output o.txt",
                           "--apply-factors f.txt --new --output o.txt", "--apply-factors --resume"})
    EXPECT_EQ(RunCli(args, dir).status, 2) << args;
}

}  // namespace
