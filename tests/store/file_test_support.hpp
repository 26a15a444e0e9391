// Shared pieces of the candidate file tests: a private temporary folder per
// test (CTest runs tests in parallel), the job record reset between tests, and
// a bitmap run built by hand the way the sieve set-up would. Whole-file reads
// and the posted status lines come from tests/support.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/sieve_job.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/safe_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/status_capture.hpp"

namespace parvex::test {

inline std::string DataPath(const std::string& name) { return std::string(PARVEX_TEST_DATA) + "/" + name; }

// Resets the parts of the job record the readers and writers use.
inline void ResetJob() {
  SieveJob& job = Job();
  job.InputFile.clear();
  job.OutputFile.clear();
  job.KMin = job.KMax = job.NMin = job.NMax = 0;
  job.KBase = 3;
  job.MathType = 0;
  job.FormMask = 0;
  job.MultiMath = 0;
  job.UseStartStop = 0;
  job.StartP = 0;
  job.CheckpointOnly.store(0);
  for (auto& f : job.SaveForms) f.store(0);
  job.CandidatesLeft.store(0);
  job.CurrentP.store(0);
  job.GeneratorP.store(0);
  job.NCounts.clear();
  SafeOutputFile::InjectFailureAfter(-1);
  ResetJobFailed();
  DrainStatus();
}

// A folder of its own for every test, removed afterwards.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestDir("pvx_files");
    ResetJob();
  }
  void TearDown() override {
    SafeOutputFile::InjectFailureAfter(-1);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Names in the folder, to find temporary files left behind.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// A bitmap run as the set-up builds it: single-form with NCount rows from
// NMin, or Multi-Math with NCount + 2 rows from NMin - 1 in both bitmaps.
struct TestRun {
  CandidateBitmap minus, plus;
  SieveRun run;

  TestRun(std::uint64_t kMax, std::uint64_t nMin, std::uint64_t nMax, int formMask, bool multiMath,
          const std::string& output, std::uint64_t kMin = 3) {
    run.KMin = kMin;
    run.KBase = 3;
    run.KMax = kMax;
    run.NMin = nMin;
    run.NMax = nMax;
    run.NCount = nMax - nMin + 1;
    run.KCount = kMax - 3 + 1;
    run.RowBytes = RowBytesFor(kMax);
    run.FormMask = formMask;
    run.MultiMath = multiMath ? 1 : 0;
    run.NBase = multiMath ? nMin - 1 : nMin;
    run.OutputName = output;
    // The save options the writers read live, as a job's run has them.
    run.CheckpointOnly = &Job().CheckpointOnly;
    run.SaveForms = &Job().SaveForms;
    const std::uint64_t rows = multiMath ? run.NCount + 2 : run.NCount;
    EXPECT_TRUE(minus.Create(rows, run.RowBytes, kMin));
    run.MinusRows = minus.RowTable();
    if (multiMath) {
      EXPECT_TRUE(plus.Create(rows, run.RowBytes, kMin));
      run.PlusRows = plus.RowTable();
    }
  }
  TestRun(const TestRun&) = delete;

  // Row index of n in this run's layout.
  std::uint64_t RowOf(std::uint64_t n) const { return run.MultiMath ? n - run.NMin + 1 : n - run.NMin; }
  std::uint64_t RowCount() const { return minus.RowCount(); }

  // Keeps (k, n) when keep(k, n) holds, for every real k of every row (the
  // spare bits past KMax stay as they are).
  template <class Keep>
  void Pattern(std::uint64_t* const* rows, Keep keep) {
    const std::uint64_t first = run.MultiMath ? run.NMin - 1 : run.NMin;
    for (std::uint64_t r = 0; r < RowCount(); ++r)
      for (std::uint64_t k = 3; k <= run.KMax; k += 2)
        if (!keep(k, first + r)) StrikeBit(rows[r], BitOfK(k));
  }
};

// A deterministic pseudo-random keep/strike decision with about 1 in `one_in`
// candidates kept.
inline std::uint64_t Mix(std::uint64_t k, std::uint64_t n, std::uint64_t salt) {
  std::uint64_t x = k * 0x9E3779B97F4A7C15ull ^ (n + salt) * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return x;
}
inline bool Keep(std::uint64_t k, std::uint64_t n, std::uint64_t salt, std::uint64_t oneIn) {
  return Mix(k, n, salt) % oneIn == 0;
}

}  // namespace parvex::test
