// The merge as the user meets it: two real sieves that resume one Multi-Math
// set over the two halves of a p range (the first to an end p, the second
// from that p on) merge into a set whose reference bitmaps hold exactly the
// candidates with no prime factor up to the merged header's p. Jobs run
// through CCalcThread as the front ends start them; the reference is an
// independent walk of the classes k = +-2^-m mod p. Also the same merge run
// by parvex-cli as a process, and a gap between the halves, which the merge
// cannot see and which leaves candidates unstruck. Cost: four small sieves to
// about 10^5 per case, well under a second each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "combine_fixture.hpp"
#include "job/calc_thread.hpp"
#include "job/sieve_job.hpp"
#include "store/candidate_bitmap.hpp"
#include "tests/support/naive_reference.hpp"
#include "tests/support/status_capture.hpp"

namespace parvex::test {
namespace {

constexpr std::uint64_t KMin = 11, KMax = 1999, NMin = 40, NMax = 47;

struct JobArgs {
  int startup = 0;
  std::string input, output;
  int useStartStop = 1;
  std::uint64_t startP = 0, endP = 0;
  int threads = 0;
  std::string merge;
};

// One job on this thread, as the dialog's Start builds it; the lines it posted.
std::vector<std::string> RunJob(const JobArgs& a) {
  TheStatusQueue().Clear();
  JobRequest spec;
  spec.InputFile = a.input;
  spec.OutputFile = a.output;
  spec.MergeFile = a.merge;
  spec.Startup = a.startup;
  spec.KMin = KMin;
  spec.KMax = KMax;
  spec.NMin = NMin;
  spec.NMax = NMax;
  spec.MathType = MathMultiMath;
  spec.UseStartStop = a.useStartStop != 0;
  spec.StartP = a.startP;
  spec.EndP = a.endP;
  spec.MemoryMB = 64;
  spec.Threads = a.threads;
  spec.FastArray = false;  // bitmap sieves, and the merge rather than the text combine
  CCalcThread calc(spec);
  calc.InitInstance();
  calc.ExitInstance();
  return DrainStatus();
}

struct Header {
  std::uint64_t p = 0, kMin = 0, kMax = 0, nMin = 0, nMax = 0;
};

Header ReadHeader(const std::string& text) {
  Header h;
  const std::string line3 = text.substr(text.rfind('\n') + 1);
  long long v[5] = {};
  EXPECT_EQ(std::sscanf(line3.c_str(), "%lld|%lld|%lld|%lld|%lld", &v[0], &v[1], &v[2], &v[3], &v[4]), 5) << text;
  h.p = static_cast<std::uint64_t>(v[0]);
  h.kMin = static_cast<std::uint64_t>(v[1]);
  h.kMax = static_cast<std::uint64_t>(v[2]);
  h.nMin = static_cast<std::uint64_t>(v[3]);
  h.nMax = static_cast<std::uint64_t>(v[4]);
  return h;
}

// Odd primes up to limit, by trial division once per process.
std::vector<std::uint64_t> PrimesUpTo(std::uint64_t limit) {
  static std::vector<std::uint64_t> table;
  static std::uint64_t tableLimit = 0;
  if (limit > tableLimit) {
    tableLimit = std::max<std::uint64_t>(limit, 2100000);
    table = naive::OddPrimes(3, tableLimit);
  }
  return {table.begin(), std::upper_bound(table.begin(), table.end(), limit)};
}

// The bytes a reference file must hold after the given primes: rows m =
// NMin - 1 .. NMax + 1 of RowBytesFor(KMax) bytes, bit j for k = 3 + 2j set
// when KMin <= k and no prime of the list divides k * 2^m + sign. Each prime
// strikes its class k = +-2^-m mod p (made odd, stepped by 2p); 2^-m is
// powered once per prime and halved mod p from row to row.
std::string RefAfter(const std::vector<std::uint64_t>& primes, bool plus) {
  const std::uint64_t rowBytes = RowBytesFor(KMax);
  const std::uint64_t rows = NMax - NMin + 3;
  std::vector<std::uint8_t> bits(rows * rowBytes, 0);
  auto byte = [&](std::uint64_t row, std::uint64_t k) -> std::uint8_t& { return bits[row * rowBytes + (k - 3) / 16]; };
  auto mask = [](std::uint64_t k) { return static_cast<std::uint8_t>(1u << (((k - 3) / 2) % 8)); };
  for (std::uint64_t row = 0; row < rows; ++row)
    for (std::uint64_t k = KMin | 1; k <= KMax; k += 2) byte(row, k) |= mask(k);
  for (std::uint64_t p : primes) {
    std::uint64_t r = naive::InvPow2(NMin - 1, p);  // k * 2^m == 1 (mod p) for k == r
    for (std::uint64_t row = 0; row < rows; ++row, r = (r % 2 == 0 ? r : r + p) / 2) {
      std::uint64_t k = plus ? (p - r) % p : r;
      if (k % 2 == 0) k += p;
      for (; k <= KMax; k += 2 * p)
        if (k >= 3) byte(row, k) &= static_cast<std::uint8_t>(~mask(k));
    }
  }
  return std::string(bits.begin(), bits.end());
}

// The reference at a recorded depth: every odd prime up to it (a new sieve
// records 3 before it has struck anything).
std::string ExpectedRef(std::uint64_t depth, bool plus) { return RefAfter(PrimesUpTo(depth), plus); }

// A reference file with the spare bits past KMax cleared: they are saved as
// the sieve left them (set at creation, some struck) and are no candidates.
std::string Candidates(std::string bytes) {
  const std::uint64_t rowBytes = RowBytesFor(KMax), bits = BitsFor(KMax);
  for (std::uint64_t at = 0; at < bytes.size(); ++at) {
    const std::uint64_t first = (at % rowBytes) * 8;  // bit j of the row's first bit in this byte
    for (int b = 0; b < 8; ++b)
      if (first + static_cast<std::uint64_t>(b) >= bits) bytes[at] = static_cast<char>(bytes[at] & ~(1 << b));
  }
  return bytes;
}

std::uint64_t Ones(const std::string& bytes) {
  std::uint64_t n = 0;
  for (unsigned char c : bytes) n += static_cast<std::uint64_t>(__builtin_popcount(c));
  return n;
}

// Whether every candidate of b is one of a.
bool SubsetOf(const std::string& b, const std::string& a) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((b[i] & ~a[i]) != 0) return false;
  return true;
}

class MergeProperty : public CombineFixture {
 protected:
  static bool Ran(const JobArgs& a) {
    auto lines = RunJob(a);
    if (!JobFailed()) return true;
    ADD_FAILURE() << Joined(lines);
    return false;
  }

  // S0: a new sieve to endP0; S1: S0 resumed to e1; S2: S0 resumed from
  // start2 to e2. Returns false (with a failure recorded) when a job failed.
  bool SieveHalves(int threads, std::uint64_t endP0, std::uint64_t e1, std::uint64_t start2, std::uint64_t e2) {
    JobArgs s0;
    s0.output = Path("S0");
    s0.endP = endP0;
    s0.threads = threads;
    if (!Ran(s0)) return false;
    depth0 = ReadHeader(Read("S0")).p;

    // The first half goes on from S0's own depth; the second starts at e1,
    // so it alone lacks the primes between S0's depth and e1.
    JobArgs s1{1, Path("S0"), Path("S1"), 1, depth0, e1, threads};
    if (!Ran(s1)) return false;
    JobArgs s2{1, Path("S0"), Path("S2"), 1, start2, e2, threads};
    if (!Ran(s2)) return false;
    depth1 = ReadHeader(Read("S1")).p;
    depth2 = ReadHeader(Read("S2")).p;
    return true;
  }

  // S3 = merge of S1 and S2 through the calculation thread, as "Combine
  // Sieve Results" with "Fast Array Mode" cleared runs it.
  std::vector<std::string> Merge() {
    JobArgs m{2, Path("S1"), Path("S3"), 0, 0, 0, 0, Path("S2")};
    return RunJob(m);
  }

  // The candidates of one reference file of the scratch folder.
  std::string Ref(const std::string& name) const { return Candidates(Read(name)); }

  std::uint64_t depth0 = 0, depth1 = 0, depth2 = 0;
};

TEST_F(MergeProperty, HalvesOfAPRangeMergeIntoTheSieveToTheLargerDepth) {
  // The pipeline drops a batch that reaches the end p while it is still being
  // primed, so its end values lie many batches of 6000 primes apart.
  struct Case {
    int threads;
    std::uint64_t endP0, e1, e2;
  };
  for (const Case& c : {Case{0, 2000, 30000, 90000}, Case{2, 400000, 1000000, 2000000}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads));
    const std::uint64_t e1 = c.e1;
    ASSERT_TRUE(SieveHalves(c.threads, c.endP0, e1, e1, c.e2));
    // The halves meet or overlap: the first reaches e1, the second starts there.
    EXPECT_GE(depth1, e1);
    EXPECT_GT(depth2, depth1);
    EXPECT_GE(depth0, c.endP0);
    EXPECT_LT(depth0, e1);
    // S1 is the whole sieve to its depth; S2 is not.
    EXPECT_EQ(Ref("S1.MinusRef"), ExpectedRef(depth1, false));
    EXPECT_EQ(Ref("S1.PlusRef"), ExpectedRef(depth1, true));
    EXPECT_NE(Ref("S2.MinusRef"), ExpectedRef(depth2, false)) << "S2 alone lacks the primes below e1";

    auto lines = Merge();
    ASSERT_FALSE(JobFailed()) << Joined(lines);
    EXPECT_TRUE(Contains(lines, "Merge of files completed."));
    const Header h = ReadHeader(Read("S3"));
    EXPECT_EQ(h.p, std::max(depth1, depth2));
    EXPECT_EQ(h.kMin, KMin);
    EXPECT_EQ(h.kMax, KMax);
    EXPECT_EQ(h.nMin, NMin);
    EXPECT_EQ(h.nMax, NMax);
    const std::string minus = Ref("S3.MinusRef"), plus = Ref("S3.PlusRef");
    EXPECT_EQ(Read("S3.MinusRef").size(), (NMax - NMin + 3) * RowBytesFor(KMax));
    EXPECT_EQ(minus, ExpectedRef(h.p, false));
    EXPECT_EQ(plus, ExpectedRef(h.p, true));
    EXPECT_GT(Ones(minus), 0u) << "an empty box would prove nothing";
    EXPECT_LT(Ones(minus), Ones(Ref("S1.MinusRef")));
  }
}

// The merged set resumes like any other: sieving it on to a later end p gives
// the same bitmaps as the reference at the new depth.
TEST_F(MergeProperty, TheMergedSetResumes) {
  ASSERT_TRUE(SieveHalves(0, 1000, 20000, 20000, 50000));
  auto merged = Merge();
  ASSERT_FALSE(JobFailed()) << Joined(merged);
  const std::uint64_t mergedP = ReadHeader(Read("S3")).p;
  JobArgs r{1, Path("S3"), Path("S4"), 0, 0, 0, 0};
  r.useStartStop = 1;
  r.startP = mergedP;
  r.endP = 80000;
  auto lines = RunJob(r);
  ASSERT_FALSE(JobFailed()) << Joined(lines);
  const std::uint64_t depth = ReadHeader(Read("S4")).p;
  EXPECT_GE(depth, 80000u);
  EXPECT_EQ(Ref("S4.MinusRef"), ExpectedRef(depth, false));
  EXPECT_EQ(Ref("S4.PlusRef"), ExpectedRef(depth, true));
}

// The merge trusts its inputs: when the second half starts past the first
// half's depth, the primes in between are struck by neither, and the merged
// header still claims the larger depth. The survivors are then a strict
// superset of the reference, which is what this test's property catches.
TEST_F(MergeProperty, AGapBetweenTheHalvesLeavesCandidatesUnstruck) {
  ASSERT_TRUE(SieveHalves(0, 1000, 5000, 40000, 90000));
  ASSERT_LT(depth1, 40000u);
  auto merged = Merge();
  ASSERT_FALSE(JobFailed()) << Joined(merged);
  const std::uint64_t p = ReadHeader(Read("S3")).p;
  EXPECT_EQ(p, depth2);
  const std::string minus = Ref("S3.MinusRef"), expected = ExpectedRef(p, false);
  EXPECT_TRUE(SubsetOf(expected, minus));
  EXPECT_GT(Ones(minus), Ones(expected));
  // What the merged set does hold is exactly the sieve by both ranges of primes.
  auto primes = PrimesUpTo(depth1);
  for (std::uint64_t q : PrimesUpTo(depth2))
    if (q > 40000) primes.push_back(q);
  EXPECT_EQ(minus, RefAfter(primes, false));
  EXPECT_EQ(Ref("S3.PlusRef"), RefAfter(primes, true));
}

// The same merge through parvex-cli, as a separate process: --combine without
// --fast-array merges two Multi-Math sets, byte for byte as the job does.
TEST_F(MergeProperty, CliCombineMergesTheSameSets) {
  ASSERT_TRUE(SieveHalves(0, 1000, 20000, 20000, 50000));
  auto merged = Merge();
  ASSERT_FALSE(JobFailed()) << Joined(merged);
  const std::string cmd = "'" PARVEX_CLI_PATH "' --combine --input '" + Path("S1") + "' --merge '" + Path("S2") +
                          "' --output '" + Path("C3") + "' --log '" + Path("cli.log") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(Read("C3"), Read("S3"));
  EXPECT_EQ(Read("C3.MinusRef"), Read("S3.MinusRef"));
  EXPECT_EQ(Read("C3.PlusRef"), Read("S3.PlusRef"));
  EXPECT_EQ(Ref("C3.MinusRef"), ExpectedRef(ReadHeader(Read("C3")).p, false));
}

}  // namespace
}  // namespace parvex::test
