// The job record's tables, the hand-over of a JobRequest into the record, the
// calculation thread's preparation and dispatch, and the end of every job.
#include "job/calc_thread.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "arith/prime_generator.hpp"
#include "ground/status.hpp"
#include "job/progress_text.hpp"
#include "job/sieve_job.hpp"
#include "tests/support/files.hpp"
#include "tests/support/status_capture.hpp"

using namespace parvex;
using parvex::test::Contains;
using parvex::test::DrainStatus;

TEST(JobTables, MathTypesMasksLettersRoundTrip) {
  struct Row {
    int mathType, mask;
    char letter, digit;
  };
  const Row rows[] = {{1, 2, 'M', '0'},  {2, 1, 'P', '0'},   {3, 3, 'T', '0'},  {4, 10, 'S', '0'},
                      {5, 5, 'C', '0'},  {6, 11, 'J', '0'},  {7, 7, 'K', '0'},  {8, 43, 'Z', '3'},
                      {9, 23, 'Y', '3'}, {10, 42, '1', '3'}, {11, 21, '2', '3'}};
  for (const auto& r : rows) {
    EXPECT_EQ(FormMaskOfMathType(r.mathType), r.mask) << r.mathType;
    EXPECT_EQ(MathTypeOfFormMask(r.mask), r.mathType) << r.mask;
    EXPECT_EQ(FormLetter(r.mask), r.letter) << r.mask;
    EXPECT_EQ(ChainDigit(r.mask), r.digit) << r.mask;
  }
  EXPECT_EQ(FormMaskOfMathType(12), 2);
  EXPECT_EQ(FormMaskOfMathType(13), 2);
  EXPECT_EQ(MathTypeOfFormMask(27), 13);
  EXPECT_EQ(FormLetter(27), 'G');
  for (int bad : {0, 14, -1}) EXPECT_EQ(FormMaskOfMathType(bad), -1);
  for (int bad : {0, 4, 6, 9, 63}) {
    EXPECT_EQ(MathTypeOfFormMask(bad), -1);
    EXPECT_EQ(FormLetter(bad), '?');
    EXPECT_EQ(ChainDigit(bad), '0');
  }
  EXPECT_STREQ(MathTypeText(3), "Twin k.2^n\u00b11");
  EXPECT_STREQ(SaveFormCaptions[18], "TSG or CC1 or TSM");
}

namespace {
JobRequest SmallJob(std::int32_t startup, std::int32_t mathType, std::int32_t threads) {
  JobRequest spec;
  spec.Startup = startup;
  spec.KMax = 101;
  spec.NMin = 100;
  spec.NMax = 110;
  spec.MathType = mathType;
  spec.Threads = threads;
  return spec;
}

std::vector<std::string> RunJob(std::int32_t startup, std::int32_t mathType, std::int32_t threads) {
  DrainStatus();
  CCalcThread calc(SmallJob(startup, mathType, threads));
  calc.InitInstance();
  calc.ExitInstance();
  return DrainStatus();
}
}  // namespace

// Every field of the request reaches the record, and nothing of the last job
// stays in it: its save options, merge file and fast array flag included.
TEST(CalcThread, SpecFillsTheRecordAndReplacesTheLastJob) {
  SieveJob& j = Job();
  j.MergeFile = "old-merge";
  j.FastArray = 1;
  j.MultiMath = 1;
  j.NCounts = {1, 2};
  j.SaveForms[4].store(1);
  j.CheckpointOnly.store(1);
  PostFailure("the last job failed");
  DrainStatus();

  JobRequest spec;
  spec.InputFile = "in.txt";
  spec.OutputFile = "out.txt";
  spec.MergeFile = "merge.txt";
  spec.Startup = StartupCombine;
  spec.KMin = 5;
  spec.KMax = 1001;
  spec.NMin = 100;
  spec.NMax = 200;
  spec.MathType = 4;
  spec.UseStartStop = true;
  spec.StartP = 7;
  spec.EndP = 9;
  spec.MemoryMB = 321;
  spec.Threads = 2;
  spec.SaveMinutes = 15;
  spec.Save.Forms[7] = true;
  for (bool fastArray : {true, false}) {
    spec.FastArray = fastArray;
    CCalcThread calc(spec);
    EXPECT_EQ(j.InputFile, "in.txt");
    EXPECT_EQ(j.OutputFile, "out.txt");
    EXPECT_EQ(j.MergeFile, "merge.txt");
    EXPECT_EQ(j.Startup, StartupCombine);
    EXPECT_EQ(j.KMin, 5u);
    EXPECT_EQ(j.KBase, 3u);
    EXPECT_EQ(j.KMax, 1001u);
    EXPECT_EQ(j.NMin, 100u);
    EXPECT_EQ(j.NMax, 200u);
    EXPECT_EQ(j.MathType, 4);
    EXPECT_EQ(j.UseStartStop, 1);
    EXPECT_EQ(j.StartP, 7u);
    EXPECT_EQ(j.EndP, 9u);
    EXPECT_EQ(j.MemoryMB, 321);
    EXPECT_EQ(j.Threads, 2);
    EXPECT_EQ(j.SaveIntervalSec, 900);
    EXPECT_EQ(j.FastArray, fastArray ? 1 : 0);
    for (int f = 0; f < SaveFormCount; ++f) EXPECT_EQ(j.SaveForms[f].load(), f == 7 ? 1 : 0) << f;
    EXPECT_EQ(j.CheckpointOnly.load(), 0);
    EXPECT_EQ(j.MultiMath, 0);
    EXPECT_TRUE(j.NCounts.empty());
    EXPECT_FALSE(JobFailed());
    EXPECT_NEAR(static_cast<double>(j.LastSaveTime.load()), static_cast<double>(NowSeconds()), 2.0);
  }
  // Later tests of this binary read the record without building a job.
  j.SaveForms[7].store(0);
}

TEST(CalcThread, FailuresEndWithTerminatedAndEndRecord) {
  struct Case {
    std::int32_t startup, mathType, threads;
    const char* message;
  };
  const Case cases[] = {
      {32, 3, 1, "Unknown sieve startup variable 32"}, {7, 3, 1, "Unknown sieve startup variable 7"},
      {0, 0, 1, "Unknown sieve math type variable 0"}, {0, 14, 1, "Unknown sieve math type variable 14"},
      {0, 3, -1, "Threads must be from 0 to 16."},
  };
  for (const auto& c : cases) {
    auto lines = RunJob(c.startup, c.mathType, c.threads);
    ASSERT_EQ(lines.size(), 4u) << c.message;
    EXPECT_EQ(lines[0], "Initializing...");
    EXPECT_EQ(lines[1], c.message);
    EXPECT_EQ(lines[2], "All threads terminated.");
    EXPECT_EQ(lines[3], "@");
    EXPECT_TRUE(JobFailed());
  }
}

TEST(CalcThread, ThreadCountAboveSixteenIsLoweredSilently) {
  RunJob(32, 3, 20);
  EXPECT_EQ(Job().Threads, 16);
}

TEST(CalcThread, MathTypesSetMaskAndFlags) {
  RunJob(32, 12, 1);
  EXPECT_EQ(Job().FormMask, 2);
  EXPECT_EQ(Job().MultiMath, 1);
  RunJob(32, 13, 1);
  EXPECT_EQ(Job().FormMask, 2);
  EXPECT_EQ(Job().TripleArray, 1);
  RunJob(32, 8, 1);
  EXPECT_EQ(Job().FormMask, 43);
  EXPECT_EQ(Job().TripleArray, 0);
}

// Lines up to and including the end record; fails the test on a silence.
std::vector<std::string> LinesToTheEnd() {
  std::vector<std::string> lines;
  for (;;) {
    auto l = TheStatusQueue().Pop(30000);
    if (!l) {
      ADD_FAILURE() << "no end record";
      return lines;
    }
    lines.push_back(*l);
    if (*l == "@") return lines;
  }
}

TEST(CalcThread, RunsOnItsOwnThread) {
  DrainStatus();
  CCalcThread calc(SmallJob(32, 3, 1));
  ASSERT_TRUE(calc.Start());
  std::vector<std::string> lines = LinesToTheEnd();
  EXPECT_TRUE(calc.Join(10000));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "All threads terminated.");
}

// The dialog changes the save options while a job runs; the sieve reads them
// when it writes, so a Multi-Math job stopped after the change writes the
// per-form files chosen last, not those it started with.
TEST(CalcThread, SaveOptionsChangedWhileTheJobRunsDecideItsPerFormFiles) {
  const std::string out = parvex::test::TempPathIn("pvx_calc_thread", "live");
  JobRequest spec = SmallJob(StartupNew, MathMultiMath, 0);
  spec.KMax = 201;
  spec.NMin = 30;
  spec.NMax = 35;
  spec.OutputFile = out;
  spec.Save.Forms[0] = true;  // Minus
  DrainStatus();
  CCalcThread calc(spec);
  ASSERT_TRUE(calc.Start());
  // The first progress record: the sieve runs (without an end p, until stopped).
  for (;;) {
    auto l = TheStatusQueue().Pop(30000);
    ASSERT_TRUE(l.has_value());
    ASSERT_NE(*l, "@") << "the job ended before it was stopped";
    if (!l->empty() && l->front() == '$') break;
  }
  SaveOptions later;
  later.Forms[1] = true;  // Plus
  calc.SetSaveOptions(later);
  calc.RequestStop();
  std::vector<std::string> lines = LinesToTheEnd();
  calc.Join();
  EXPECT_FALSE(JobFailed()) << parvex::test::Joined(lines);
  EXPECT_TRUE(Contains(lines, "Stopping thread(s).")) << parvex::test::Joined(lines);
  EXPECT_TRUE(std::filesystem::exists(out + ".Plus"));
  EXPECT_FALSE(std::filesystem::exists(out + ".Minus"));
}

TEST(SmallPrimeTable, SizeFollowsTheWidthOfTheNRange) {
  struct Case {
    std::uint64_t nMin, nMax;
    std::int32_t primes;
    std::uint64_t top;
  };
  const Case cases[] = {
      {100, 108, 32767, 386093}, {100, 109, 49151, 600701}, {100, 118, 49151, 600701},
      {100, 119, 57343, 710527}, {200, 100, 57343, 710527},  // NMax < NMin: huge width
  };
  for (const auto& c : cases) {
    PrimeGenerator gen;
    EXPECT_EQ(gen.BuildPrimeTable(SmallPrimeTableBytes(c.nMax - c.nMin + 1)), c.primes);
    EXPECT_EQ(gen.TableTop(), c.top);
    EXPECT_EQ(gen.Table()[c.primes].Prime, 0u);
    EXPECT_EQ(gen.Table()[0].Prime, 3u);
    EXPECT_EQ(gen.Table()[0].NextOffset, NotPositioned);
    gen.Release();
  }
}

TEST(ProgressText, MagnitudesAndSpeeds) {
  EXPECT_EQ(MagnitudeText(999999), "");
  EXPECT_EQ(MagnitudeText(2345678901.0), "2.3e9");
  EXPECT_EQ(MagnitudeText(1e15), "1.0e15");
  RateTracker r;
  EXPECT_EQ(r.Update(2300000000.0, 1000, 1000), "2.3e9");  // first record: no speed
  EXPECT_EQ(r.Update(2345678901.0, 4000, 4000), "2.3e9  at  15.2e6/sec");
  EXPECT_EQ(r.Update(2400000000.0, 4000, 4000), "2.4e9");  // same millisecond: no speed
  RateTracker fast;
  fast.Update(2e15, 1, 1);
  EXPECT_EQ(fast.Update(4e15, 2, 2), "4.0e15  at  ");  // 2e18 per second: no speed text
  RateTracker startup;
  EXPECT_EQ(startup.Update(0, 77, 77), "");
  EXPECT_EQ(startup.RateTick(), 77u);
}
