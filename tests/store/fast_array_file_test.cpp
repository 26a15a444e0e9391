// Fast array lists: the loader's refusals and sorting, the writer's output
// (golden bytes, struck entries left out, crash-safe replacement, reads while
// workers strike), and the bucket index with its shift search.
#include "store/fast_array_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/sieve_job.hpp"
#include "store/fast_array_index.hpp"
#include "store/safe_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/status_capture.hpp"

namespace parvex {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::DrainStatus;
using test::ReadWhole;

class FastArrayFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/parvex_fa_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    TheStatusQueue().Clear();
    ResetJobFailed();
  }
  void TearDown() override {
    SafeOutputFile::InjectFailureAfter(-1);
    fs::remove_all(dir_);
    TheStatusQueue().Clear();
    ResetJobFailed();
  }

  std::string WriteInput(const std::string& text) {
    std::string name = (dir_ / "input.txt").string();
    std::ofstream(name, std::ios::binary) << text;
    return name;
  }

  // Loads `text` as the set-up would: lists sized from the per-n counts.
  bool Load(const std::string& text, const std::vector<std::uint64_t>& counts, std::uint64_t nMin) {
    Job().InputFile = WriteInput(text);
    Job().NMin = nMin;
    Job().KBase = 3;
    Job().CandidatesLeft.store(-1);
    if (!lists_.Allocate(counts)) return false;
    bool ok = LoadFastArray(Job(), lists_.Lists(), lists_.Count());
    lines_ = DrainStatus();
    return ok;
  }

  std::vector<std::uint64_t> Entries(std::uint64_t i) const {
    const std::uint64_t* list = lists_.Lists()[i];
    return std::vector<std::uint64_t>(list + 2, list + 2 + list[0]);
  }

  fs::path dir_;
  FastArrayLists lists_;
  std::vector<std::string> lines_;
};

// The refusals of the loader, each with the exact line it posts.
TEST_F(FastArrayFileTest, LoaderRefusesMalformedInput) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::uint64_t> counts;
    std::string message;  // "%s" stands for the input file's name
  };
  const std::string header = "1000:T:0:2:3\n";
  const std::vector<Case> cases = {
      {"k = 2^56 + 1",
       "72057594037927937 10\n",
       {1},
       "K value in line is too large for this implementation - '72057594037927937 10\n'"},
      {"negative k", "-5 10\n", {1}, "Bad line in file %s - '-5 10\n'"},
      {"k = -2^63", "-9223372036854775808 10\n", {1}, "Bad line in file %s - '-9223372036854775808 10\n'"},
      {"even k", "3 10\n6 10\n", {2}, "Even k on line 3 of file %s - '6 10\n'"},
      {"n = 11 before n = 10", "3 11\n5 11\n3 10\n5 10\n", {2, 2}, "Expected n=10, received 11, in line '3 11\n'"},
      {"more lines than counts",
       "3 10\n5 10\n7 10\n",
       {2},
       "File consistency error, all expected values were loaded with another value present"},
      {"fewer lines than counts",
       "3 10\n5 10\n",
       {2, 1},
       "File consistency error, fewer values were loaded than expected"},
      {"blank line", "3 10\n\n5 10\n", {2}, "Bad line in file %s - '\n'"},
      {"one number", "3\n", {1}, "Bad line in file %s - '3\n'"},
      {"trailing junk", "3 10 x\n", {1}, "Bad line in file %s - '3 10 x\n'"},
      {"k overflows 64 bits", "99999999999999999999 10\n", {1}, "Bad line in file %s - '99999999999999999999 10\n'"},
      {"n overflows 64 bits", "3 9223372036854775808\n", {1}, "Bad line in file %s - '3 9223372036854775808\n'"},
      {"binary bytes", std::string("3\0 10\n", 6), {1}, "Bad line in file %s - '3? 10\n'"},
      {"printf directive", "%s%n 10\n", {1}, "Bad line in file %s - '%s%n 10\n'"},
      {"line beyond one line read",
       "3 10" + std::string(390, ' ') + "\n",
       {1},
       "Bad line in file %s - '3 10" + std::string(385, ' ') + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Load(header + c.body, c.counts, 10));
    std::string expected = c.message;
    if (auto at = expected.find("%s");
        at != std::string::npos && (expected.rfind("Bad line", 0) == 0 || expected.rfind("Even k", 0) == 0))
      expected.replace(at, 2, Job().InputFile);
    EXPECT_TRUE(Contains(lines_, expected)) << (lines_.empty() ? "" : lines_.back());
    EXPECT_TRUE(JobFailed());
    ResetJobFailed();
  }
}

TEST_F(FastArrayFileTest, LoaderRefusesMissingFileAndBadHeader) {
  EXPECT_FALSE(Load("Multi-Math header\n3 10\n", {1}, 10));
  EXPECT_TRUE(Contains(lines_, "Unable to parse first line of data file."));
  EXPECT_FALSE(Load("1000:T:0:2\n3 10\n", {1}, 10));
  EXPECT_TRUE(Contains(lines_, "Unable to parse first line of data file."));
  EXPECT_FALSE(Load("", {1}, 10));
  EXPECT_TRUE(Contains(lines_, "Unable to parse first line of data file."));

  Job().InputFile = (dir_ / "missing.txt").string();
  ASSERT_TRUE(lists_.Allocate({1}));
  EXPECT_FALSE(LoadFastArray(Job(), lists_.Lists(), 1));
  EXPECT_TRUE(Contains(DrainStatus(), "Unable to open input file " + Job().InputFile + "."));
}

TEST_F(FastArrayFileTest, LoaderAcceptsLargestKAndCrLf) {
  ASSERT_TRUE(Load("1000:P:0:2:1\r\n72057594037927935 10\r\n  5\t11  \r\n7 11", {1, 2}, 10));
  EXPECT_EQ(Entries(0), std::vector<std::uint64_t>{FaKMask});
  EXPECT_EQ(Entries(1), (std::vector<std::uint64_t>{5, 7}));
  EXPECT_EQ(lists_.Lists()[0][1], FaKMask);
  EXPECT_EQ(Job().KBase, 5u);
  EXPECT_EQ(Job().CandidatesLeft.load(), 3);
  EXPECT_FALSE(JobFailed());
  EXPECT_TRUE(Contains(lines_, "Loading candidates from input file " + Job().InputFile + "."));
  EXPECT_TRUE(Contains(lines_, "File loaded, sorting array"));
}

// A list with no entries is passed over, not written past its end mark.
TEST_F(FastArrayFileTest, LoaderPassesOverEmptyList) {
  ASSERT_TRUE(Load("1000:M:0:2:2\n3 10\n5 12\n", {1, 0, 1}, 10));
  EXPECT_EQ(Entries(0), std::vector<std::uint64_t>{3});
  EXPECT_EQ(lists_.Lists()[1][0], 0u);
  EXPECT_EQ(lists_.Lists()[1][2], ~std::uint64_t(0));
  EXPECT_EQ(Entries(2), std::vector<std::uint64_t>{5});
  EXPECT_EQ(Job().CandidatesLeft.load(), 2);
}

// Out-of-order lists come back sorted; a duplicate k is kept once (the
// striker would mark only the first of two equal entries), the end mark
// follows the last entry, and the smallest k of the file, not KMin, is KBase.
TEST_F(FastArrayFileTest, LoaderSortsAndDropsDuplicates) {
  Job().KMin = 1;
  ASSERT_TRUE(Load("500:M:0:2:2\n901 20\n17 20\n33 20\n17 20\n5 21\n3 21\n", {4, 2}, 20));
  EXPECT_EQ(Entries(0), (std::vector<std::uint64_t>{17, 33, 901}));
  EXPECT_EQ(Entries(1), (std::vector<std::uint64_t>{3, 5}));
  const std::uint64_t* first = lists_.Lists()[0];
  EXPECT_EQ(first[1], 901u);
  EXPECT_EQ(first[2 + first[0]], ~std::uint64_t(0));
  EXPECT_EQ(lists_.Lists()[1][1], 5u);
  EXPECT_EQ(Job().KBase, 3u);
  EXPECT_EQ(Job().CandidatesLeft.load(), 5);
}

// Lists as a run holds them, with some entries struck.
struct RunLists {
  FastArrayLists lists;
  SieveRun run;
  std::uint64_t unmarked = 0;

  RunLists(const std::vector<std::vector<std::uint64_t>>& ks, std::uint64_t nMin, int mask, std::string out) {
    std::vector<std::uint64_t> counts;
    for (const auto& l : ks) counts.push_back(l.size());
    EXPECT_TRUE(lists.Allocate(counts));
    for (std::size_t i = 0; i < ks.size(); ++i) {
      std::uint64_t* list = lists.Lists()[i];
      for (std::size_t j = 0; j < ks[i].size(); ++j) list[2 + j] = ks[i][j];
      list[1] = ks[i].empty() ? 0 : ks[i].back() & FaKMask;
    }
    run.NMin = nMin;
    run.NMax = nMin + ks.size() - 1;
    run.NCount = ks.size();
    run.FormMask = mask;
    run.FastArray = 1;
    run.FaLists = lists.Lists();
    run.OutputName = std::move(out);
    for (const auto& l : ks)
      for (std::uint64_t v : l) unmarked += (v & FaStruck) == 0;
  }
};

TEST_F(FastArrayFileTest, WriterLeavesOutStruckEntries) {
  const std::string out = (dir_ / "out.txt").string();
  RunLists r({{3, 5 | FaStruck, 7},
              {1 | FaStruck},
              {
                  FaKMask,
              }},
             100, 43, out);
  ASSERT_TRUE(WriteFastArray(r.run, 1234567));
  EXPECT_EQ(ReadWhole(out), "1234567:Z:3:2:43\n3 100\n7 100\n72057594037927935 102\n");
  auto lines = DrainStatus();
  EXPECT_TRUE(Contains(lines, "Writing array output file"));
  EXPECT_TRUE(Contains(lines, "p=1234567, 3 candidates written."));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Written, then loaded back with the counts a range scan would give: the
// survivors come back in order, word 1 the last k of each list.
TEST_F(FastArrayFileTest, WrittenFileLoadsBack) {
  std::mt19937_64 rng(7);
  std::vector<std::vector<std::uint64_t>> ks(30);
  std::vector<std::vector<std::uint64_t>> survivors(30);
  for (std::size_t i = 0; i < ks.size(); ++i) {
    std::uint64_t k = 1 + 2 * (rng() % 50);
    // About 2 MB of text: lines straddle the loader's 1 MiB read blocks.
    for (int j = 0; j < 6000 + static_cast<int>(rng() % 400); ++j) {
      k += 2 * (1 + rng() % 1000);
      bool struck = rng() % 3 == 0;
      ks[i].push_back(k | (struck ? FaStruck : 0));
      if (!struck) survivors[i].push_back(k);
    }
    if (survivors[i].empty()) {
      ks[i].back() &= FaKMask;
      survivors[i].push_back(ks[i].back());
    }
  }
  const std::string out = (dir_ / "round.txt").string();
  RunLists r(ks, 50, 3, out);
  ASSERT_TRUE(WriteFastArray(r.run, 99991));
  EXPECT_TRUE(Contains(DrainStatus(), "p=99991, " + std::to_string(r.unmarked) + " candidates written."));

  std::vector<std::uint64_t> counts;
  std::uint64_t smallest = FaKMask;
  for (const auto& s : survivors) {
    counts.push_back(s.size());
    smallest = std::min(smallest, s.front());
  }
  ASSERT_TRUE(Load(ReadWhole(out), counts, 50));
  for (std::size_t i = 0; i < survivors.size(); ++i) {
    EXPECT_EQ(Entries(i), survivors[i]);
    EXPECT_EQ(lists_.Lists()[i][1], survivors[i].back());
  }
  EXPECT_EQ(Job().KBase, smallest);
  EXPECT_EQ(Job().CandidatesLeft.load(), static_cast<std::int64_t>(r.unmarked));
}

TEST_F(FastArrayFileTest, FailedWriteKeepsPreviousFile) {
  const std::string out = (dir_ / "keep.txt").string();
  std::vector<std::uint64_t> many;
  for (std::uint64_t k = 3; k < 200000; k += 2) many.push_back(k);
  RunLists r({many}, 1000, 2, out);
  ASSERT_TRUE(WriteFastArray(r.run, 5000));
  const std::string good = ReadWhole(out);
  DrainStatus();

  r.lists.Lists()[0][2] |= FaStruck;
  SafeOutputFile::InjectFailureAfter(4096);
  EXPECT_FALSE(WriteFastArray(r.run, 7000));
  SafeOutputFile::InjectFailureAfter(-1);
  auto lines = DrainStatus();
  EXPECT_TRUE(JobFailed());
  // The reason is the system's text for the failed write (ENOSPC on a real disk).
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Unable to write cand output file " + out + " - ", 0), 0u) << lines.back();
  EXPECT_FALSE(Contains(lines, "p=7000, 99998 candidates written."));
  EXPECT_EQ(ReadWhole(out), good);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  r.run.OutputName = (dir_ / "no" / "such" / "dir.txt").string();
  EXPECT_FALSE(WriteFastArray(r.run, 7000));
  EXPECT_TRUE(
      Contains(DrainStatus(), "Unable to open cand output file " + r.run.OutputName + " - No such file or directory"));
}

// A checkpoint is written while workers still strike: every line written is
// a real candidate, and what the writer saw never outnumbers the start.
TEST_F(FastArrayFileTest, WriterReadsWhileEntriesAreStruck) {
  std::vector<std::uint64_t> ks;
  for (std::uint64_t k = 1; k < 400000; k += 2) ks.push_back(k);
  const std::string out = (dir_ / "live.txt").string();
  RunLists r({ks}, 7, 2, out);
  std::atomic<bool> go{false};
  std::thread striker([&] {
    while (!go.load()) {
    }
    std::uint64_t* list = r.lists.Lists()[0];
    for (std::uint64_t j = 0; j < list[0]; j += 3)
      std::atomic_ref<std::uint64_t>(list[2 + j]).exchange((list[2 + j] & FaKMask) | FaStruck);
  });
  go.store(true);
  EXPECT_TRUE(WriteFastArray(r.run, 11));
  striker.join();
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "11:M:0:2:2");
  std::uint64_t k = 0, n = 0, last = 0, count = 0;
  while (in >> k >> n) {
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(k % 2, 1u);
    EXPECT_GT(k, last);
    last = k;
    ++count;
  }
  EXPECT_GE(count, ks.size() - (ks.size() + 2) / 3);
  EXPECT_LE(count, ks.size());
}

TEST(FastArrayIndexTest, ShiftSearch) {
  struct Case {
    std::uint64_t span, perN;
    bool ok;
    int shift;
    std::uint64_t elements;
  };
  const Case cases[] = {
      {1000000, 500, true, 11, 488},
      {0, 2, true, 1, 0},
      {1, 2, true, 1, 0},
      {(std::uint64_t(1) << 56) - 1, std::uint64_t(1) << 40, true, 25, (std::uint64_t(1) << 31) - 1},
      {(std::uint64_t(1) << 56) - 1, 2, true, 55, 1},
      {~std::uint64_t(0), 1, true, 64, 0},
      {5, 0, false, 65, 0},
  };
  for (const Case& c : cases) {
    int shift = 0;
    std::uint64_t elements = 99;
    EXPECT_EQ(FindFastShift(c.span, c.perN, shift, elements), c.ok) << c.span << " " << c.perN;
    EXPECT_EQ(shift, c.shift) << c.span << " " << c.perN;
    if (c.ok) {
      EXPECT_EQ(elements, c.elements) << c.span << " " << c.perN;
    }
  }
}

// Every bucket names its first entry, or -1 when it has none: checked against
// a direct search on random lists.
TEST(FastArrayIndexTest, BucketsNameTheirFirstEntry) {
  std::mt19937_64 rng(11);
  std::vector<std::vector<std::uint64_t>> ks(25);
  std::vector<std::uint64_t> counts;
  for (auto& l : ks) {
    std::uint64_t k = 1001 + 2 * (rng() % 3000);
    for (int j = 0; j < 200 + static_cast<int>(rng() % 300); ++j) {
      l.push_back(k);
      k += 2 * (1 + rng() % (rng() % 4 == 0 ? 20000 : 300));
    }
    counts.push_back(l.size());
  }
  FastArrayLists lists;
  ASSERT_TRUE(lists.Allocate(counts));
  std::uint64_t kBase = FaKMask, total = 0;
  for (std::size_t i = 0; i < ks.size(); ++i) {
    std::copy(ks[i].begin(), ks[i].end(), lists.Lists()[i] + 2);
    lists.Lists()[i][1] = ks[i].back();
    kBase = std::min(kBase, ks[i].front());
    total += ks[i].size();
  }
  FastArrayIndex index;
  FastIndexResult r = index.Build(lists.Lists(), lists.Count(), kBase);
  ASSERT_EQ(r.Status, FastIndexStatus::Ok);
  EXPECT_EQ(r.PerN, total / ks.size());
  EXPECT_LT(r.Elements, static_cast<std::int64_t>(r.PerN));
  EXPECT_GE((r.High - kBase) >> (r.Shift - 1), r.PerN);  // the smallest shift that fits
  EXPECT_EQ(FastIndexMessage(r, ks.size()),
            "Using " + std::to_string(r.Elements) + " FA elements per N value, shift count " + std::to_string(r.Shift));
  for (std::size_t i = 0; i < ks.size(); ++i) {
    for (std::int64_t b = 0; b < r.Elements + 2; ++b) {
      std::int32_t want = -1;
      for (std::size_t j = 0; j < ks[i].size(); ++j)
        if (((ks[i][j] - kBase) >> r.Shift) == static_cast<std::uint64_t>(b)) {
          want = static_cast<std::int32_t>(j);
          break;
        }
      ASSERT_EQ(index.Tables()[i][b], want) << "n " << i << " bucket " << b;
    }
  }
}

TEST(FastArrayIndexTest, Refusals) {
  // 1000 candidates over 1000 n: one per n is too few.
  std::vector<std::uint64_t> ones(1000, 1);
  FastArrayLists lists;
  ASSERT_TRUE(lists.Allocate(ones));
  for (std::uint64_t i = 0; i < 1000; ++i) lists.Lists()[i][2] = lists.Lists()[i][1] = 3 + 2 * i;
  FastArrayIndex index;
  FastIndexResult r = index.Build(lists.Lists(), lists.Count(), 3);
  EXPECT_EQ(r.Status, FastIndexStatus::TooFewPerN);
  EXPECT_EQ(FastIndexMessage(r, 1000),
            "Fast Array number of elements 1 is too small.  The n range of 1000 is too wide");

  // An entry below KBase has no bucket.
  ASSERT_TRUE(lists.Allocate({2, 2}));
  std::uint64_t* a = lists.Lists()[0];
  std::uint64_t* b = lists.Lists()[1];
  a[2] = 101, a[3] = 103, a[1] = 103;
  b[2] = 99, b[3] = 105, b[1] = 105;
  r = index.Build(lists.Lists(), lists.Count(), 101);
  EXPECT_EQ(r.Status, FastIndexStatus::CountExceeded);
  EXPECT_EQ(FastIndexMessage(r, 2), "Internal error creating fast array - internal count exceeded");

  FastIndexResult bad;
  bad.Status = FastIndexStatus::InvalidShift;
  bad.Shift = 65;
  EXPECT_EQ(FastIndexMessage(bad, 2), "Invalid shift count 65");
}

}  // namespace
}  // namespace parvex
