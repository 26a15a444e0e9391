// parvex-cli --resume --fast-array as a process: the survivors of a sparse
// file sieved deeper in fast array mode are byte for byte those of the bitmap
// resume of the same file, and the single-thread refusal exits 1 but keeps
// the candidates. A few seconds: 20 n, 200,000 odd k, p up to 10^6.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/support/cli_process.hpp"
#include "tests/support/files.hpp"

namespace {

using parvex::test::FreshDir;
using parvex::test::ReadWhole;
using parvex::test::RunCli;

std::size_t LineCount(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

TEST(CliFastArray, ResumeGivesTheSurvivorsOfTheBitmapResume) {
  auto dir = FreshDir("pvx_cli_fa");
  auto made = RunCli(
      "--new --type twin --kmax 400001 --nmin 1000 --nmax 1019 --end-p 3000 --threads 0 "
      "--output sparse.txt --log l.log",
      dir);
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string sparse = ReadWhole(dir + "/sparse.txt");

  auto fast =
      RunCli("--resume --fast-array --input sparse.txt --output deeper.txt --end-p 1e6 --threads 2 --log l.log", dir);
  ASSERT_EQ(fast.status, 0) << fast.out;
  EXPECT_NE(fast.out.find("Fast Array mode, allocated "), std::string::npos) << fast.out;
  EXPECT_NE(fast.out.find("RstThrdArray: started"), std::string::npos);
  const std::string deeper = ReadWhole(dir + "/deeper.txt");
  long long depth = 0, startDepth = 0;
  ASSERT_EQ(std::sscanf(deeper.c_str(), "%lld:T:0:2:3", &depth), 1) << deeper.substr(0, 40);
  // A bitmap run stops at the first prime at or above its end p, the fast
  // array run after its last batch: resume the bitmap to the same depth.
  auto bitmap = RunCli(
      "--resume --input sparse.txt --output bitmap.txt --end-p " + std::to_string(depth) + " --threads 2 --log l.log",
      dir);
  ASSERT_EQ(bitmap.status, 0) << bitmap.out;
  EXPECT_EQ(bitmap.out.find("Fast Array"), std::string::npos);

  ASSERT_EQ(std::sscanf(sparse.c_str(), "%lld:", &startDepth), 1);
  EXPECT_GE(depth, 1000000);
  EXPECT_LT(LineCount(deeper), LineCount(sparse));
  EXPECT_TRUE(deeper == ReadWhole(dir + "/bitmap.txt")) << "fast array and bitmap resumes differ";
  // The count the run reports is the number of lines it wrote.
  EXPECT_NE(fast.out.find("p=" + std::to_string(depth) + ", " + std::to_string(LineCount(deeper) - 1) +
                          " candidates written."),
            std::string::npos)
      << fast.out;
}

TEST(CliFastArray, SingleThreadIsRefusedButTheCandidatesAreKept) {
  auto dir = FreshDir("pvx_cli_fa1");
  std::string body;
  for (int n = 100; n <= 103; ++n)
    for (int k = 101; k <= 199; k += 6) body += std::to_string(k) + " " + std::to_string(n) + "\n";
  std::ofstream(dir + "/in.txt") << "4000:M:0:2:2\n" << body;
  auto p = RunCli("--resume --fast-array --input in.txt --output out.txt --threads 0 --log l.log", dir);
  EXPECT_EQ(p.status, 1) << p.out;
  EXPECT_NE(p.out.find("Single thread not supported in fast array mode."), std::string::npos) << p.out;
  EXPECT_EQ(ReadWhole(dir + "/out.txt"), "4000:M:0:2:2\n" + body);
}
