// Applying factor files to a resume: two p slices sieved elsewhere bring a
// file to the depth of one run over the whole range, byte for byte; a gap
// keeps the depth where the coverage breaks; invalid lines are reported,
// not applied, and fail the job after its output is written.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "ground/status.hpp"
#include "job/calc_thread.hpp"
#include "store/factor_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/naive_reference.hpp"
#include "tests/support/status_capture.hpp"

namespace parvex {
namespace {

using test::Contains;
using test::DrainStatus;
using test::ReadWhole;
using test::WriteWhole;

constexpr std::uint64_t KMax = 301, NMin = 20, NMax = 27;

std::vector<std::string> RunJob(JobRequest spec) {
  DrainStatus();
  spec.KMax = KMax;
  spec.NMin = NMin;
  spec.NMax = NMax;
  spec.MathType = MathTwin;
  spec.Threads = 0;
  CCalcThread calc(spec);
  calc.InitInstance();
  calc.ExitInstance();
  return DrainStatus();
}

std::uint64_t DepthOf(const std::string& file) {
  unsigned long long p = 0;
  EXPECT_EQ(std::sscanf(ReadWhole(file).c_str(), "%llu:", &p), 1);
  return p;
}

// The lines a machine sieving (from, to] of the twin box would write for the
// survivors of `base`: the first prime of the slice dividing either number.
std::string SliceFile(const std::string& base, std::uint64_t from, std::uint64_t to) {
  const auto primes = naive::OddPrimes(from + 1, to);
  std::string text = FormatFactorHeader({3, 3, KMax, NMin, NMax, from}) + "\n";
  const std::string body = ReadWhole(base);
  unsigned long long k = 0, n = 0;
  for (std::size_t at = body.find('\n'); at != std::string::npos && at + 1 < body.size();
       at = body.find('\n', at + 1)) {
    if (std::sscanf(body.c_str() + at + 1, "%llu %llu", &k, &n) != 2) continue;
    for (std::uint64_t q : primes) {
      const int sign = naive::DividesNumber(q, k, n, 1) ? 1 : naive::DividesNumber(q, k, n, 2) ? -1 : 0;
      if (sign == 0) continue;
      text += std::to_string(q) + " | " + std::to_string(k) + "*2^" + std::to_string(n) + (sign > 0 ? "+1\n" : "-1\n");
      break;
    }
  }
  return text + "# sieved to " + std::to_string(to) + "\n";
}

class FactorApply : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::FreshDir("pvx_factor_apply");
    JobRequest base;
    base.OutputFile = Path("base.txt");
    base.UseStartStop = true;
    base.EndP = 1000;
    RunJob(base);
    ASSERT_FALSE(JobFailed());
    d0_ = DepthOf(Path("base.txt"));
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  JobRequest Resume(const std::string& output, std::uint64_t endP, std::vector<std::string> factors) const {
    JobRequest r;
    r.Startup = StartupResume;
    r.InputFile = Path("base.txt");
    r.OutputFile = Path(output);
    r.UseStartStop = true;
    r.StartP = d0_;
    r.EndP = endP;
    r.ApplyFactors = std::move(factors);
    return r;
  }
  std::string dir_;
  std::uint64_t d0_ = 0;
};

TEST_F(FactorApply, TwoSlicesFromElsewhereEqualOneRunOverTheWholeRange) {
  RunJob(Resume("whole.txt", 100000, {}));
  ASSERT_FALSE(JobFailed());
  const std::uint64_t end = DepthOf(Path("whole.txt"));
  ASSERT_GT(end, 20000u);
  WriteWhole(Path("slice1.txt"), SliceFile(Path("base.txt"), d0_, 20000));
  WriteWhole(Path("slice2.txt"), SliceFile(Path("base.txt"), 20000, end));

  const auto lines = RunJob(Resume("applied.txt", end, {Path("slice2.txt"), Path("slice1.txt")}));
  EXPECT_FALSE(JobFailed());
  EXPECT_TRUE(Contains(lines, "Factor files cover p from " + std::to_string(d0_) + " to " + std::to_string(end) + "."));
  EXPECT_EQ(ReadWhole(Path("applied.txt")), ReadWhole(Path("whole.txt")));
}

TEST_F(FactorApply, AGapKeepsTheDepthWhereTheCoverageBreaks) {
  WriteWhole(Path("slice2.txt"), SliceFile(Path("base.txt"), 20000, 40000));
  const auto lines = RunJob(Resume("gap.txt", d0_, {Path("slice2.txt")}));
  EXPECT_FALSE(JobFailed());
  EXPECT_TRUE(Contains(lines, "Factor files leave p from " + std::to_string(d0_) + " to 20000 unsieved (" +
                                  Path("slice2.txt") + " starts there): the depth stays " + std::to_string(d0_) + "."));
  EXPECT_EQ(DepthOf(Path("gap.txt")), d0_);
  // The removals are proven all the same: the file lost the slice's candidates.
  const std::string out = ReadWhole(Path("gap.txt")), base = ReadWhole(Path("base.txt"));
  EXPECT_LT(out.size(), base.size());
}

TEST_F(FactorApply, InvalidLinesAreReportedNotAppliedAndFailTheJobAfterItsOutput) {
  // The base's first survivor and a prime of one of its numbers.
  const std::string base = ReadWhole(Path("base.txt"));
  unsigned long long k = 0, n = 0;
  ASSERT_EQ(std::sscanf(base.c_str() + base.find('\n') + 1, "%llu %llu", &k, &n), 2);
  std::uint64_t q = 0;
  int sign = 0;
  // The base has no prime factor up to its depth, so the first divisor
  // above it is a prime.
  for (std::uint64_t p = 1001; p < 100000000 && q == 0; p += 2) {
    sign = naive::DividesNumber(p, k, n, 1) ? 1 : naive::DividesNumber(p, k, n, 2) ? -1 : 0;
    if (sign != 0) q = p;
  }
  ASSERT_NE(q, 0u) << "no factor below 10^8 for " << k << "*2^" << n << "+-1";
  const std::string good =
      std::to_string(q) + " | " + std::to_string(k) + "*2^" + std::to_string(n) + (sign > 0 ? "+1" : "-1");
  WriteWhole(Path("mixed.txt"), "garbage\n" + std::to_string(q + 2) + " | " + std::to_string(k) + "*2^" +
                                    std::to_string(n) + (sign > 0 ? "+1" : "-1") + "\n" + good + "\n7 | 3*2^4+1\n");
  const auto lines = RunJob(Resume("mixed_out.txt", d0_, {Path("mixed.txt"), Path("none.txt")}));
  EXPECT_TRUE(JobFailed());
  EXPECT_TRUE(
      Contains(lines, "Factor file " + Path("mixed.txt") + " line 1: garbage (not a factor line), not applied."));
  EXPECT_TRUE(
      Contains(lines, "Factor file " + Path("mixed.txt") + " line 4: 7 | 3*2^4+1 (outside the box), not applied."));
  bool line2 = false;
  for (const auto& l : lines) line2 = line2 || l.find(Path("mixed.txt") + " line 2: ") != std::string::npos;
  EXPECT_TRUE(line2) << "a p that does not divide is reported";
  EXPECT_TRUE(Contains(lines, "Unable to read factor file " + Path("none.txt") + " - No such file or directory"));
  // The output is written, without the candidate the valid line removed.
  const std::string out = ReadWhole(Path("mixed_out.txt"));
  const std::string removed = "\n" + std::to_string(k) + " " + std::to_string(n) + "\n";
  ASSERT_NE(base.find(removed), std::string::npos);
  std::string expected = base;
  expected.erase(base.find(removed) + 1, removed.size() - 1);
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace parvex
