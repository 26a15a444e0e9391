// The survivor estimate: the residue classes a prime strikes against a count
// over real k, the share formula against a prime-by-prime product well into
// its Mertens part, and the estimate a resume logs against the survivors a
// real run leaves at 10^9.
#include "job/survivor_estimate.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ground/config.hpp"
#include "ground/forms.hpp"
#include "ground/status.hpp"
#include "job/calc_thread.hpp"
#include "tests/support/files.hpp"
#include "tests/support/naive_reference.hpp"
#include "tests/support/status_capture.hpp"

using namespace parvex;

namespace {

std::vector<int> SievedMasks() {
  std::vector<int> masks;
  for (const MathTypeRow& r : MathTypeRows)
    if (r.MathType <= MathCC2) masks.push_back(r.FormMask);
  return masks;
}

// Whether q divides k*2^m + 1 (plus) or k*2^m - 1, by powering.
bool Divides(std::uint64_t q, std::uint64_t k, std::uint64_t m, bool plus) {
  const std::uint64_t v = naive::MulMod(k % q, naive::PowMod(2, m, q), q);
  return plus ? (v + 1) % q == 0 : v == 1 % q;
}

}  // namespace

TEST(SurvivorEstimate, ResidueClassesAreThoseOfRealCandidates) {
  // Over one period of odd k (2q of them) at a fixed n, the share of k that
  // q removes is ResidueClassesHit / q; small q is where the form's numbers
  // can share a residue (three for TwinSG at q = 3, not zero).
  const std::uint64_t n = 1000;
  for (int mask : SievedMasks()) {
    for (std::uint64_t q : {3u, 5u, 7u, 11u, 13u, 101u}) {
      int removed = 0;
      for (std::uint64_t k = 1; k < 2 * q; k += 2) {
        bool hit = false;
        for (const FormNumber& num : FormNumbers)
          if ((mask & num.Bit) != 0 &&
              Divides(q, k, static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + num.RowDelta), num.Plus))
            hit = true;
        removed += hit ? 1 : 0;
      }
      EXPECT_EQ(ResidueClassesHit(mask, q), removed) << "mask " << mask << " q " << q;
    }
  }
}

TEST(SurvivorEstimate, ShareFollowsThePrimeByPrimeProduct) {
  // A plain sieve to 10^7 reaches a decade past the point where the
  // estimate switches to Mertens' theorem; the products run from the top
  // down, so each start is read off on the way.
  const std::uint64_t top = 10000000;
  std::vector<bool> composite(top / 2 + 1);
  for (std::uint64_t i = 1; (2 * i + 1) * (2 * i + 1) <= top; ++i)
    if (!composite[i])
      for (std::uint64_t j = (2 * i + 1) * (2 * i + 1) / 2; j <= top / 2; j += 2 * i + 1) composite[j] = true;
  const std::uint64_t froms[] = {2000001, 100001, 3};  // odd, descending
  for (int mask : SievedMasks()) {
    double exact = 1;
    std::size_t next = 0;
    for (std::uint64_t q = (top - 1) | 1; q >= 3 && next < std::size(froms); q -= 2) {
      if (!composite[q / 2]) exact *= 1.0 - ResidueClassesHit(mask, q) / static_cast<double>(q);
      if (q == froms[next]) {
        EXPECT_NEAR(SurvivalShare(mask, q, top) / exact, 1.0, 2e-4) << "mask " << mask << " from " << q;
        ++next;
      }
    }
    EXPECT_EQ(next, std::size(froms));
  }
  EXPECT_EQ(SurvivalShare(3, 5000, 5000), 1.0);
  // Up to 2^20 the share is exact for every mask: the small primes where
  // classes meet (3 and 5) included, and every prime of the range (one prime
  // more or less near 2^20 moves the share by about 10^-6).
  const std::uint64_t small[] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};
  for (int mask = 1; mask < 64; ++mask) {
    double product = 1;
    for (std::uint64_t q : small) product *= 1.0 - ResidueClassesHit(mask, q) / static_cast<double>(q);
    EXPECT_NEAR(SurvivalShare(mask, 3, 50), product, 1e-12) << "mask " << mask;
  }
  for (int mask : SievedMasks()) {
    double product = 1;
    for (std::uint64_t q = 3; q <= (std::uint64_t(1) << 20); q += 2)
      if (!composite[q / 2]) product *= 1.0 - ResidueClassesHit(mask, q) / static_cast<double>(q);
    EXPECT_NEAR(SurvivalShare(mask, 3, std::uint64_t(1) << 20) / product, 1.0, 1e-9) << "mask " << mask;
  }
}

TEST(SurvivorEstimate, LoggedEstimateMatchesARealRunTo1e9) {
  // Twins, k < 2 * 10^6 and twenty n: about 86,000 candidates left at 10^6
  // and 39,000 at 10^9, so the box's own scatter is about half a percent.
  const std::string first = test::TempPathIn("pvx_estimate", "to1e6.txt");
  const std::string second = test::TempPathIn("pvx_estimate", "to1e9.txt");
  auto run = [](JobRequest spec) {
    test::DrainStatus();
    spec.KMax = 2000001;
    spec.NMin = 1000;
    spec.NMax = 1019;
    spec.Threads = 2;
    spec.UseStartStop = true;
    CCalcThread calc(spec);
    calc.InitInstance();
    calc.ExitInstance();
    return test::DrainStatus();
  };
  JobRequest toMillion;
  toMillion.OutputFile = first;
  toMillion.EndP = 1000000;
  const auto firstLines = run(toMillion);
  ASSERT_FALSE(JobFailed()) << test::Joined(firstLines);

  JobRequest deeper;
  deeper.Startup = StartupResume;
  deeper.InputFile = first;
  deeper.OutputFile = second;
  deeper.EndP = 1000000000;
  // A resume with p limits starts from its StartP: the depth the file records.
  deeper.StartP = std::strtoull(test::ReadWhole(first).c_str(), nullptr, 10);
  auto lines = run(deeper);
  ASSERT_FALSE(JobFailed()) << test::Joined(lines);
  double expected = 0;
  long long from = 0, depth = 0, written = 0;
  for (const auto& l : lines) {
    long long left = 0, to = 0;
    if (std::sscanf(l.c_str(), "Survivors expected at p=%lld: %lf of the %lld left at p=%lld", &to, &expected, &left,
                    &from) == 4) {
      EXPECT_EQ(to, 1000000000) << l;
    }
    std::sscanf(l.c_str(), "p=%lld, %lld candidates written.", &depth, &written);
  }
  EXPECT_GT(from, 1000000);
  EXPECT_GE(depth, 1000000000);
  ASSERT_GT(written, 30000);
  EXPECT_NEAR(expected / static_cast<double>(written), 1.0, 0.03) << expected << " vs " << written;
}

TEST(SurvivorEstimate, LogLineWithAndWithoutAnEndP) {
  EXPECT_EQ(SurvivorEstimateText(3, 1000, 1000000, 0).rfind("Survivors expected at p=10000000 (ten times deeper): ", 0),
            0u);
  EXPECT_EQ(SurvivorEstimateText(3, 1000, 999, 0), "") << "no decade to speak of below 1000";
  EXPECT_EQ(SurvivorEstimateText(3, 1000, 5000, 5000), "") << "the end is reached";
  EXPECT_EQ(SurvivorEstimateText(3, 0, 5000, 50000), "");
  EXPECT_EQ(JobEndP(1, 1000000), 1000000u);
  EXPECT_EQ(JobEndP(0, 1000000), 0u);
  EXPECT_EQ(JobEndP(1, config::PrimeLimit - 1), 0u) << "parvex-cli's run-until-stopped";
}
