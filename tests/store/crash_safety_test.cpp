// A sieve killed while it saves: a child process saves a Multi-Math set and a
// single-form candidate file again and again, each save sieved deeper than the
// one before; the parent kills it with SIGKILL during a later save and reads
// the files back. They must hold the last complete save (the Multi-Math
// reference files may already hold the next one, never the header), whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "file_test_support.hpp"
#include "store/candidate_file.hpp"
#include "store/multimath_files.hpp"

using namespace parvex;
using namespace parvex::test;

namespace {

constexpr std::uint64_t kKMax = 50001, kNMin = 1000, kNMax = 1039;

// Save i keeps the candidates whose class is at least i: every save strikes
// more, as a deeper sieve does.
bool KeepMinus(std::uint64_t k, std::uint64_t n, std::uint64_t i) { return Mix(k, n, 1) % 64 >= i; }
bool KeepPlus(std::uint64_t k, std::uint64_t n, std::uint64_t i) { return Mix(k, n, 2) % 64 >= i; }
bool KeepSingle(std::uint64_t k, std::uint64_t n, std::uint64_t i) {
  return Mix(k, n, 3) % 64 >= i && Keep(k, n, 4, 16);
}

struct Runs {
  TestRun mm, single;
  Runs(const std::string& dir)
      : mm(kKMax, kNMin, kNMax, 2, true, dir + "/mm"), single(kKMax, kNMin, kNMax, 3, false, dir + "/twin.txt") {}
  void Strike(std::uint64_t i) {
    mm.Pattern(mm.run.MinusRows, [i](std::uint64_t k, std::uint64_t n) { return KeepMinus(k, n, i); });
    mm.Pattern(mm.run.PlusRows, [i](std::uint64_t k, std::uint64_t n) { return KeepPlus(k, n, i); });
    single.Pattern(single.run.MinusRows, [i](std::uint64_t k, std::uint64_t n) { return KeepSingle(k, n, i); });
  }
};

std::string RowsOf(const TestRun& t, std::uint64_t* const* rows) {
  std::string s;
  for (std::uint64_t r = 0; r < t.RowCount(); ++r) s.append(reinterpret_cast<const char*>(rows[r]), t.run.RowBytes);
  return s;
}

// The child: save 1, 2, 3, ... announcing each save on the pipe just before
// it starts. Never returns.
[[noreturn]] void SaveForever(const std::string& dir, int fd) {
  Runs runs(dir);
  Job().KMin = 3;
  for (std::uint32_t i = 1; i < 1000; ++i) {
    runs.Strike(i);
    if (::write(fd, &i, sizeof i) != sizeof i) ::_exit(2);
    if (!WriteMultiMathCheckpoint(runs.mm.run, i) || !WriteCandidateFile(runs.single.run, i, true)) ::_exit(3);
    DrainStatus();
  }
  ::_exit(0);
}

class CrashSafety : public FileTest {};

}  // namespace

TEST_F(CrashSafety, KilledSaveLeavesTheLastCompleteCheckpoint) {
  int midSaveKills = 0;
  const int delaysMs[] = {0, 1, 3, 7, 15};
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::uint32_t killAt = 3 + static_cast<std::uint32_t>(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      SaveForever(dir_, fds[1]);
    }
    ::close(fds[1]);
    std::uint32_t started = 0;
    while (started < killAt) {
      ASSERT_EQ(::read(fds[0], &started, sizeof started), static_cast<ssize_t>(sizeof started)) << "child died";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[round]));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The save the kill landed in or after: the last one the child announced.
    // On a fast disk it may have gone past killAt during the delay.
    for (std::uint32_t next = 0; ::read(fds[0], &next, sizeof next) == static_cast<ssize_t>(sizeof next);)
      started = next;
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
    bool leftover = false;
    for (const auto& name : Listing()) leftover = leftover || name.find(".tmp") != std::string::npos;
    midSaveKills += leftover ? 1 : 0;
    // The next job that writes these outputs clears what the killed save left.
    for (const char* name : {"twin.txt", "mm", "mm.MinusRef", "mm.PlusRef"}) RemoveLeftoverTemps(Path(name));
    for (const auto& name : Listing()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    // The single-form file: exactly save j, j = started - 1 or started.
    DrainStatus();
    Job().InputFile = Path("twin.txt");
    ASSERT_TRUE(RangeScan(Job())) << DrainStatus().back();
    const std::uint64_t j = Job().CurrentP.load();
    EXPECT_TRUE(j == started - 1 || j == started) << j << " (save " << started << " announced last)";
    {
      Runs expect(dir_ + "/expected");
      expect.Strike(j);
      expect.single.run.OutputName = Path("expected.txt");
      ASSERT_TRUE(WriteCandidateFile(expect.single.run, j, true));
      EXPECT_EQ(ReadWhole(Path("twin.txt")), ReadWhole(Path("expected.txt"))) << "round " << round;
    }

    // The Multi-Math set: the header's p is save h; each reference file holds
    // save h or the save after it, in full.
    ResetJob();
    Job().InputFile = Path("mm");
    ASSERT_TRUE(RangeScan(Job())) << DrainStatus().back();
    const std::uint64_t h = Job().CurrentP.load();
    EXPECT_TRUE(h == started - 1 || h == started) << h << " (save " << started << " announced last)";
    TestRun loaded(Job().KMax, Job().NMin, Job().NMax, 2, true, Path("unused"));
    ASSERT_TRUE(LoadBitmap(loaded.run, Job())) << DrainStatus().back();
    Runs at(dir_), after(dir_);
    at.Strike(h);
    after.Strike(h + 1);
    const std::string minus = RowsOf(loaded, loaded.run.MinusRows), plus = RowsOf(loaded, loaded.run.PlusRows);
    EXPECT_TRUE(minus == RowsOf(at.mm, at.mm.run.MinusRows) || minus == RowsOf(after.mm, after.mm.run.MinusRows))
        << "round " << round;
    EXPECT_TRUE(plus == RowsOf(at.mm, at.mm.run.PlusRows) || plus == RowsOf(after.mm, after.mm.run.PlusRows))
        << "round " << round;
    ResetJob();
  }
  // The kills are meant to land inside a save; a temporary file left behind
  // shows that at least one did.
  EXPECT_GE(midSaveKills, 1);
  std::printf("kills inside a save: %d of 5\n", midSaveKills);
}

TEST_F(CrashSafety, LeftoverTempsAreRemovedForTheirOutputOnly) {
  const std::string ours[] = {"out.txt.tmpAbC123", "out.txt.tmp000000"};
  const std::string others[] = {"out.txt",           "out.txt.tmpAbC12",   "out.txt.tmpAbC1234",
                                "out.txt.tmpAb-123", "xout.txt.tmpAbC123", "out.txt2.tmpAbC123",
                                "out.tx.tmpAbC123"};
  for (const auto& n : ours) WriteWhole(Path(n), "partial");
  for (const auto& n : others) WriteWhole(Path(n), "keep");
  std::filesystem::create_directory(Path("out.txt.tmpFOLDER"));
  EXPECT_EQ(RemoveLeftoverTemps(Path("out.txt")), 2);
  std::vector<std::string> expected(std::begin(others), std::end(others));
  expected.push_back("out.txt.tmpFOLDER");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(), expected);
  // A folder that does not exist holds nothing to remove.
  EXPECT_EQ(RemoveLeftoverTemps(Path("no/such/out.txt")), 0);
}
