// Factor files written by sieve runs: over a slice of p the lines name
// exactly the candidates the slice removed, each line holds, every
// checkpoint's depth is covered by the file's last "# sieved to" before it,
// a planted wrong removal stops the job without an output, and the values
// the run cannot serve are refused. Single-thread loop and pipeline alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "arith/factor_check.hpp"
#include "arith/strike_hits.hpp"
#include "ground/status.hpp"
#include "job/calc_thread.hpp"
#include "store/candidate_line.hpp"
#include "store/factor_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/status_capture.hpp"

using namespace parvex;
using parvex::test::DrainStatus;
using parvex::test::Joined;
using parvex::test::ReadWhole;

namespace {

using Pairs = std::set<std::pair<std::uint64_t, std::uint64_t>>;  // (k, n)

JobRequest Spec(int mathType, int threads, std::uint64_t endP) {
  JobRequest spec;
  spec.KMin = 3;
  spec.KMax = 2001;
  spec.NMin = 1000;
  spec.NMax = 1031;
  spec.MathType = mathType;
  spec.UseStartStop = true;
  spec.EndP = endP;
  spec.Threads = threads;
  spec.MemoryMB = 500;
  spec.SaveMinutes = 1440;
  return spec;
}

std::vector<std::string> RunJob(const JobRequest& spec) {
  DrainStatus();
  CCalcThread calc(spec);
  calc.InitInstance();
  calc.ExitInstance();
  return DrainStatus();
}

JobRequest ResumeOf(const JobRequest& first, const std::string& input, const std::string& output, std::uint64_t startP,
                    std::uint64_t endP) {
  JobRequest r = first;
  r.Startup = StartupResume;
  r.InputFile = input;
  r.OutputFile = output;
  r.StartP = startP;
  r.EndP = endP;
  return r;
}

struct Survivors {
  std::uint64_t p = 0;
  Pairs pairs;
};

Survivors ReadSurvivors(const std::string& file) {
  Survivors s;
  std::istringstream in(ReadWhole(file));
  std::string header;
  std::getline(in, header);
  s.p = std::stoull(header.substr(0, header.find(':')));
  std::uint64_t k, n;
  while (in >> k >> n) s.pairs.insert({k, n});
  return s;
}

struct FactorLines {
  std::vector<Factor> factors;
  std::vector<FactorFileHeader> headers;
  std::uint64_t lastSievedTo = 0;
};

// Whole lines only: a file read while the run appends may end in part of one.
FactorLines ReadFactors(const std::string& file) {
  FactorLines out;
  std::string text = ReadWhole(file);
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Factor f;
    FactorFileHeader h;
    std::uint64_t p = 0;
    if (ParseFactorLine(line, f) == FactorLineKind::Factor)
      out.factors.push_back(f);
    else if (ParseFactorHeader(line, h))
      out.headers.push_back(h);
    else if (ParseSievedTo(line, p))
      out.lastSievedTo = p;
    else
      ADD_FAILURE() << "unexpected line: " << line;
  }
  return out;
}

// The candidates of the box a factor of the number K*2^E+-1 removes: each
// number of the mask with that sign reads n + delta.
Pairs CandidatesOf(const Factor& f, int mask, std::uint64_t nMin, std::uint64_t nMax) {
  struct Num {
    int bit, delta, sign;
  };
  constexpr Num nums[] = {{1, 0, 1}, {2, 0, -1}, {4, 1, 1}, {8, 1, -1}, {16, -1, 1}, {32, -1, -1}};
  Pairs out;
  for (const Num& num : nums) {
    if ((mask & num.bit) == 0 || num.sign != f.Sign) continue;
    const std::uint64_t n = f.E - static_cast<std::uint64_t>(num.delta);
    if (n >= nMin && n <= nMax) out.insert({f.K, n});
  }
  return out;
}

struct SliceCase {
  int mathType;
  int threads;
};

class FactorSlices : public ::testing::TestWithParam<SliceCase> {};

// Sieve to p1, then resume to p2 with a factor file: the candidates its
// lines name are exactly those in the first survivors and not in the second.
TEST_P(FactorSlices, LinesNameExactlyTheCandidatesTheSliceRemoved) {
  const SliceCase c = GetParam();
  const std::string dir = parvex::test::FreshTestDir("pvx_factors");
  const JobRequest first = Spec(c.mathType, c.threads, 200000);
  JobRequest a = first;
  a.OutputFile = dir + "/a.txt";
  RunJob(a);
  ASSERT_FALSE(JobFailed());
  const Survivors before = ReadSurvivors(a.OutputFile);
  JobRequest b = ResumeOf(first, a.OutputFile, dir + "/b.txt", before.p, 3000000);
  b.FactorsFile = dir + "/factors.txt";
  const auto lines = RunJob(b);
  ASSERT_FALSE(JobFailed()) << Joined(lines);
  const Survivors after = ReadSurvivors(b.OutputFile);
  ASSERT_GE(after.p, 3000000u);

  const FactorLines file = ReadFactors(b.FactorsFile);
  ASSERT_EQ(file.headers.size(), 1u);
  const int mask = FormMaskOfMathType(c.mathType);
  EXPECT_EQ(file.headers[0].FormMask, mask);
  EXPECT_EQ(file.headers[0].FromP, before.p + 1);  // the run starts above the regime's start
  EXPECT_EQ(file.lastSievedTo, after.p);
  Pairs removed;
  for (const auto& kn : before.pairs)
    if (after.pairs.count(kn) == 0) removed.insert(kn);
  ASSERT_FALSE(removed.empty());
  Pairs named;
  for (const Factor& f : file.factors) {
    EXPECT_TRUE(FactorHolds(f)) << f.P << " | " << f.K << "*2^" << f.E << (f.Sign > 0 ? "+1" : "-1");
    EXPECT_GT(f.P, before.p);
    EXPECT_LE(f.P, after.p);
    const Pairs of = CandidatesOf(f, mask, first.NMin, first.NMax);
    EXPECT_FALSE(of.empty()) << "a line outside the box";
    named.insert(of.begin(), of.end());
  }
  // A line's number may also belong to a candidate an earlier prime removed.
  Pairs namedNow;
  for (const auto& kn : named)
    if (before.pairs.count(kn) != 0) namedNow.insert(kn);
  EXPECT_EQ(namedNow, removed);
}

INSTANTIATE_TEST_SUITE_P(Loops, FactorSlices,
                         ::testing::Values(SliceCase{3, 0}, SliceCase{3, 1}, SliceCase{3, 2}, SliceCase{4, 0},
                                           SliceCase{10, 2}, SliceCase{11, 1}),
                         [](const auto& info) {
                           return "type" + std::to_string(info.param.mathType) + "_threads" +
                                  std::to_string(info.param.threads);
                         });

// A checkpoint is published (renamed into place) only after the factor file
// was synced to its depth, so the file read after the checkpoint always
// covers it.
TEST(FactorRuns, EveryCheckpointDepthIsCoveredByTheFactorFile) {
  for (int threads : {0, 2}) {
    const std::string dir = parvex::test::FreshTestDir("pvx_factors_ckpt_" + std::to_string(threads));
    JobRequest spec = Spec(3, threads, 40000000);
    spec.KMax = 201;
    spec.SaveMinutes = 0;
    spec.OutputFile = dir + "/c.txt";
    spec.FactorsFile = dir + "/f.txt";
    std::atomic<bool> running{true};
    int seen = 0;
    std::thread watcher([&] {
      std::uint64_t lastDepth = 0;
      while (running.load()) {
        const std::string ckpt = ReadWhole(spec.OutputFile);
        if (!ckpt.empty()) {
          const std::uint64_t depth = std::stoull(ckpt.substr(0, ckpt.find(':')));
          if (depth != lastDepth && depth > 3) {
            EXPECT_GE(ReadFactors(spec.FactorsFile).lastSievedTo, depth) << "threads " << threads;
            lastDepth = depth;
            ++seen;
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    RunJob(spec);
    running.store(false);
    watcher.join();
    ASSERT_FALSE(JobFailed());
    EXPECT_GE(seen, 2) << "threads " << threads;
    EXPECT_EQ(ReadFactors(spec.FactorsFile).lastSievedTo, ReadSurvivors(spec.OutputFile).p);
  }
}

// A factor file that cannot be written part-way (a full disk): the job
// fails with one message, writes no final output, and the output keeps the
// last checkpoint, whose depth is the last one the file covers.
TEST(FactorRuns, AFactorFileThatFillsUpStopsTheRunAtItsLastCoveredCheckpoint) {
  for (int threads : {0, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string dir = parvex::test::FreshTestDir("pvx_factors_full_" + std::to_string(threads));
    JobRequest spec = Spec(3, threads, 40000000);
    spec.KMax = 201;
    spec.SaveMinutes = 0;
    spec.OutputFile = dir + "/c.txt";
    spec.FactorsFile = dir + "/f.txt";
    const std::string failure = "Unable to write factor file " + spec.FactorsFile +
                                " - No space left on device; the sieve stops, its last checkpoint is kept.";
    // The first checkpoint is covered, the next depth cannot be.
    FactorFileWriter::InjectSyncFailureAfter(1);
    const auto lines = RunJob(spec);
    FactorFileWriter::InjectSyncFailureAfter(-1);
    EXPECT_TRUE(JobFailed());
    int failures = 0;
    for (const auto& l : lines) failures += l == failure;
    EXPECT_EQ(failures, 1) << Joined(lines);
    const FactorLines file = ReadFactors(spec.FactorsFile);
    const Survivors kept = ReadSurvivors(spec.OutputFile);
    EXPECT_EQ(kept.p, file.lastSievedTo);
    EXPECT_LT(kept.p, 40000000u);
  }
}

// A wrong removal planted in the recording route: the check catches it, the
// job fails naming p, k and n, and the output holding the previous
// checkpoint is left as it was; a resume from it appends to the factor file.
TEST(FactorRuns, APlantedWrongRemovalFailsTheJobAndKeepsThePreviousCheckpoint) {
  for (int threads : {0, 1, 2}) {
    const std::string dir = parvex::test::FreshTestDir("pvx_factors_fault_" + std::to_string(threads));
    const JobRequest first = Spec(3, threads, 200000);
    JobRequest a = first;
    a.OutputFile = dir + "/a.txt";
    RunJob(a);
    ASSERT_FALSE(JobFailed());
    const std::string previous = ReadWhole(a.OutputFile);
    JobRequest b = ResumeOf(first, a.OutputFile, a.OutputFile, ReadSurvivors(a.OutputFile).p, 3000000);
    b.SaveMinutes = 0;
    b.FactorsFile = dir + "/factors.txt";
    InjectWrongFactorHit(20);
    const auto lines = RunJob(b);
    InjectWrongFactorHit(-1);
    EXPECT_TRUE(JobFailed()) << "threads " << threads;
    const std::string all = Joined(lines);
    EXPECT_NE(all.find("Factor check failed: p="), std::string::npos) << all;
    EXPECT_NE(all.find(", n="), std::string::npos);
    EXPECT_EQ(ReadWhole(a.OutputFile), previous) << "threads " << threads;
    // The kept checkpoint resumes, and the factor file is appended to.
    RunJob(b);
    ASSERT_FALSE(JobFailed()) << "threads " << threads;
    const FactorLines file = ReadFactors(b.FactorsFile);
    EXPECT_EQ(file.headers.size(), 2u);
    EXPECT_EQ(file.lastSievedTo, ReadSurvivors(a.OutputFile).p);
    for (const Factor& f : file.factors) EXPECT_TRUE(FactorHolds(f)) << f.P;
  }
}

// What the run cannot serve is refused with one message, before it sieves.
TEST(FactorRuns, UnservableFactorFilesAreRefused) {
  const std::string dir = parvex::test::FreshTestDir("pvx_factors_refused");
  struct Case {
    const char* what;
    std::uint64_t from;
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {"below the large-prime regime", 2003, dir + "/f.txt", "are not recorded: below p="},
      {"a folder that does not exist", 0, dir + "/none/f.txt", "Unable to write factor file"},
  };
  for (const Case& c : cases) {
    JobRequest spec = Spec(3, 1, 1000000);
    spec.OutputFile = dir + "/out.txt";
    spec.FactorsFile = c.file;
    spec.FactorsFrom = c.from;
    const auto lines = RunJob(spec);
    EXPECT_TRUE(JobFailed()) << c.what;
    EXPECT_NE(Joined(lines).find(c.message), std::string::npos) << c.what << ": " << Joined(lines);
    EXPECT_FALSE(std::filesystem::exists(spec.OutputFile)) << c.what;
  }
}

}  // namespace
