// parvex-mpi under mpirun on one machine, against parvex-cli: the survivors
// of 1, 2 and 3 ranks equal parvex-cli's at the same depth for a table of
// forms (Multi-Math with every per-form file, resumes and a fast array
// resume among them); a checkpoint left
// by a job whose rank was killed holds exactly the survivors of its recorded
// depth, and a resume from it loses nothing; a signal to mpirun stops every
// rank and rank 0 writes the output at an exact depth, as an economic stop
// does; a refused job ends every rank. A factor file written over 1, 2 and 3
// ranks holds parvex-cli's lines for the same job and covers the depth the
// output records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.hpp"
#include "tests/support/cli_process.hpp"
#include "tests/support/files.hpp"

namespace {

using parvex::test::FreshTestDir;
using parvex::test::ReadWhole;
using parvex::test::RunCli;

// A hang fails its test within minutes (mpirun aborts the job) instead of
// holding the suite until its overall limit.
std::string MpiCommand(int ranks, const std::string& args) {
  return std::string("'" PARVEX_MPIEXEC "' --allow-run-as-root --oversubscribe --timeout 240 -np ") +
         std::to_string(ranks) + " '" PARVEX_MPI_PATH "' " + args;
}

parvex::test::CliRun RunMpi(int ranks, const std::string& args, const std::string& dir) {
  parvex::test::CliRun r;
  FILE* f = popen(("cd '" + dir + "' && " + MpiCommand(ranks, args) + " 2>&1").c_str(), "r");
  if (f == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The depth a header file records: the number before the first ':'.
std::uint64_t DepthOf(const std::string& file) {
  const std::string text = ReadWhole(file);
  return std::stoull(text.substr(0, text.find(':')));
}

// Every file of the folder a job wrote under base (base, base.*).
std::vector<std::string> FilesOf(const std::string& dir, const std::string& base) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == base || name.rfind(base + ".", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectSameFiles(const std::string& dirA, const std::string& baseA, const std::string& dirB,
                     const std::string& baseB) {
  const auto a = FilesOf(dirA, baseA), b = FilesOf(dirB, baseB);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i]);
    EXPECT_EQ(a[i].substr(baseA.size()), b[i].substr(baseB.size()));
    EXPECT_EQ(ReadWhole(dirA + "/" + a[i]), ReadWhole(dirB + "/" + b[i]));
  }
}

struct FormCase {
  const char* name;
  const char* job;      // options of both programs but the end p, --output out
  const char* endP;     // parvex-cli's end p; parvex-mpi goes to the depth parvex-cli reached
  const char* prepare;  // a parvex-cli job run first (the input of a resume), or ""
};

const FormCase kForms[] = {
    {"Twin", "--new --type twin --kmax 4001 --nmin 100 --nmax 159", "3e6", ""},
    {"SophieGermain", "--new --type sg --kmin 1001 --kmax 3001 --nmin 200 --nmax 230", "2e6", ""},
    {"LM", "--new --type lm --kmax 2001 --nmin 50 --nmax 99", "1e6", ""},
    {"MultiMath", "--new --type multi --kmax 2001 --nmin 100 --nmax 139 --save-forms all", "2e6", ""},
    {"PlusResumed", "--resume --input in.txt", "5e7",
     "--new --type plus --kmax 3001 --nmin 300 --nmax 399 --end-p 1e5 --output in.txt"},
    {"MultiMathResumed", "--resume --input in --save-forms all", "4e6",
     "--new --type multi --kmax 1001 --nmin 60 --nmax 99 --end-p 3e5 --output in"},
    {"FastArrayResumed", "--resume --fast-array --input in.txt", "3e7",
     "--new --type plus --kmax 4001 --nmin 100 --nmax 119 --end-p 1e6 --output in.txt"},
};

class MpiForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(MpiForms, SurvivorsOfOneTwoAndThreeRanksEqualTheCli) {
  const FormCase& c = GetParam();
  const std::string ref = FreshTestDir("mpi_ref");
  if (*c.prepare) {
    ASSERT_EQ(RunCli(std::string(c.prepare) + " --log l.log", ref).status, 0);
  }
  ASSERT_EQ(RunCli(std::string(c.job) + " --end-p " + c.endP + " --output out --threads 1 --log l.log", ref).status, 0);
  // parvex-cli ends at the first prime at or above the end p once its
  // batches are above KMax, and at the end of a batch before (and always in
  // fast array mode); parvex-mpi always at the first prime at or above it.
  std::uint64_t depth = 0;
  ASSERT_TRUE(parvex::cli::ReadRecordedDepth(ref + "/out", depth));
  for (int ranks = 1; ranks <= 3; ++ranks) {
    SCOPED_TRACE("ranks " + std::to_string(ranks));
    const std::string dir = FreshTestDir("mpi_run" + std::to_string(ranks));
    if (*c.prepare) {
      ASSERT_EQ(RunCli(std::string(c.prepare) + " --log l.log", dir).status, 0);
    }
    const auto r = RunMpi(
        ranks, std::string(c.job) + " --end-p " + std::to_string(depth) + " --output out --threads 1 --log l.log", dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Rank " + std::to_string(ranks - 1) + " on "), std::string::npos) << r.out;
    ExpectSameFiles(dir, "out", ref, "out");
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MpiForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// A factor file's lines, sorted, its headers and the last depth it covers.
struct FactorFile {
  std::vector<std::string> lines;
  int headers = 0;
  std::uint64_t sievedTo = 0;
};

FactorFile ReadFactorFile(const std::string& file) {
  FactorFile f;
  std::istringstream in(ReadWhole(file));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# sieved to ", 0) == 0)
      f.sievedTo = std::stoull(line.substr(12));
    else if (line.rfind("# factors of ", 0) == 0)
      ++f.headers;
    else
      f.lines.push_back(line);
  }
  std::sort(f.lines.begin(), f.lines.end());
  return f;
}

// The numbers the lines name ("K*2^E+1"), sorted: the removed candidates of
// a one-number form.
std::vector<std::string> NumbersOf(const FactorFile& f) {
  std::vector<std::string> out;
  for (const std::string& line : f.lines) out.push_back(line.substr(line.find("| ") + 2));
  std::sort(out.begin(), out.end());
  return out;
}

// A W5-like job (one-number form, resumed above its dense start, a few
// removals a range) with a factor file: 1, 2 and 3 ranks of one worker write
// parvex-cli's lines exactly, each candidate once with the smallest prime
// that removed it, although ranks strike candidates that another range
// already removed; the file passes --verify-factors and covers the output's
// depth. With two workers a rank (as with parvex-cli's threads) a candidate
// that two primes of one range divide may name the larger one: the
// candidates stay the same, one line each.
TEST(MpiFactors, FactorFilesOfOneTwoAndThreeRanksHoldTheCliLines) {
  const std::string box = "--type plus --kmax 2001 --nmin 1000 --nmax 1199 --log l.log";
  const std::string ref = FreshTestDir("mpi_factors_ref");
  ASSERT_EQ(RunCli("--new " + box + " --end-p 2e5 --threads 1 --output in.txt", ref).status, 0);
  ASSERT_EQ(
      RunCli("--resume --input in.txt --end-p 1e8 --threads 1 --output out --factors f.fac --log l.log", ref).status,
      0);
  std::uint64_t depth = 0;
  ASSERT_TRUE(parvex::cli::ReadRecordedDepth(ref + "/out", depth));
  const FactorFile want = ReadFactorFile(ref + "/f.fac");
  ASSERT_EQ(want.sievedTo, depth);
  ASSERT_GT(want.lines.size(), 1000u);
  const struct { int ranks, threads; } runs[] = {{1, 1}, {2, 1}, {3, 1}, {3, 2}};
  for (const auto& run : runs) {
    SCOPED_TRACE("ranks " + std::to_string(run.ranks) + ", threads " + std::to_string(run.threads));
    const std::string dir = FreshTestDir("mpi_factors" + std::to_string(run.ranks) + std::to_string(run.threads));
    std::filesystem::copy_file(ref + "/in.txt", dir + "/in.txt");
    const auto r = RunMpi(run.ranks,
                          "--resume --input in.txt --end-p " + std::to_string(depth) +
                              " --output out --factors f.fac --log l.log --threads " + std::to_string(run.threads),
                          dir);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadWhole(dir + "/out"), ReadWhole(ref + "/out"));
    const FactorFile got = ReadFactorFile(dir + "/f.fac");
    EXPECT_EQ(got.headers, 1);
    EXPECT_EQ(got.sievedTo, depth);
    const auto verify = RunCli("--verify-factors f.fac --log l.log", dir);
    EXPECT_EQ(verify.status, 0) << verify.out;
    if (run.threads == 1) {
      EXPECT_EQ(got.lines, want.lines);
    } else {
      const std::vector<std::string> numbers = NumbersOf(got);
      EXPECT_EQ(numbers, NumbersOf(want));
      EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    }
  }
}

// A job long enough to checkpoint every second (--save-every 0) for a while.
constexpr const char* kLongJob =
    "--new --type twin --kmax 20001 --nmin 1000 --nmax 1199 --save-every 0 --threads 1 --output out --log l.log";

// The pids of mpirun's child processes by MPI rank.
pid_t RankPid(pid_t mpirun, int rank) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state;
    pid_t ppid = 0;
    if (!(stat >> pid >> comm >> state >> ppid) || ppid != mpirun) continue;
    const std::string env = ReadWhole((e.path() / "environ").string());
    if (env.find(std::string("OMPI_COMM_WORLD_RANK=") + std::to_string(rank) + '\0') != std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Starts mpirun on the long job, waits until rank 0 has written a
// checkpoint deeper than minDepth, then sends sig to the given rank (-1:
// to mpirun itself). Returns mpirun's wait status.
int RunAndSignal(const std::string& dir, int ranks, int rank, int sig, std::uint64_t minDepth) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    const std::string cmd = "exec " + MpiCommand(ranks, kLongJob);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string out = dir + "/out";
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code ec;
    if (std::filesystem::exists(out, ec) && DepthOf(out) > minDepth) break;
  }
  const pid_t target = rank < 0 ? pid : RankPid(pid, rank);
  EXPECT_NE(target, 0);
  if (target != 0) kill(target, sig);
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

TEST(MpiFaults, AfterARankIsKilledTheCheckpointIsExactAndAResumeLosesNothing) {
  const std::string dir = FreshTestDir("mpi_kill");
  const int st = RunAndSignal(dir, 3, 1, SIGKILL, 20000000);
  EXPECT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  const std::uint64_t depth = DepthOf(dir + "/out");
  ASSERT_GT(depth, 20000000u);
  // The file a dead job left: exactly parvex-cli's survivors at its depth.
  const std::string ref = FreshTestDir("mpi_kill_ref");
  const std::string box = "--type twin --kmax 20001 --nmin 1000 --nmax 1199 --threads 1 --log l.log";
  ASSERT_EQ(RunCli("--new " + box + " --end-p " + std::to_string(depth) + " --output out", ref).status, 0);
  EXPECT_EQ(ReadWhole(dir + "/out"), ReadWhole(ref + "/out"));
  // Resumed with two ranks and with parvex-cli: the same survivors further on.
  const std::uint64_t end = depth + 30000000;
  const auto r = RunMpi(2, "--resume --input out --output deeper --end-p " + std::to_string(end) + " --log l.log", dir);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(RunCli("--new " + box + " --end-p " + std::to_string(end) + " --output deeper", ref).status, 0);
  EXPECT_EQ(ReadWhole(dir + "/deeper"), ReadWhole(ref + "/deeper"));
}

TEST(MpiFaults, SigintToMpirunStopsEveryRankAndWritesAnExactOutput) {
  const std::string dir = FreshTestDir("mpi_sigint");
  const int st = RunAndSignal(dir, 3, -1, SIGINT, 20000000);
  ASSERT_TRUE(WIFEXITED(st));
  const std::uint64_t depth = DepthOf(dir + "/out");
  const std::string log = ReadWhole(dir + "/l.log");
  EXPECT_NE(log.find("Stop command received"), std::string::npos) << log;
  EXPECT_NE(log.find("Rank 2 on "), std::string::npos) << log;
  EXPECT_NE(log.find("candidates written"), std::string::npos) << log;
  const std::string ref = FreshTestDir("mpi_sigint_ref");
  ASSERT_EQ(RunCli("--new --type twin --kmax 20001 --nmin 1000 --nmax 1199 --threads 1 --log l.log --end-p " +
                       std::to_string(depth) + " --output out",
                   ref)
                .status,
            0);
  EXPECT_EQ(ReadWhole(dir + "/out"), ReadWhole(ref + "/out"));
}

// A job rank 0 refuses (or a usage error every rank sees) ends every rank
// at once with parvex-cli's exit status, instead of leaving the others
// waiting for a job.
TEST(MpiFaults, ARefusedJobEndsEveryRank) {
  const std::string dir = FreshTestDir("mpi_refused");
  { std::ofstream(dir + "/taken.txt") << "x"; }
  const struct {
    const char* args;
    int status;
  } cases[] = {
      {"--new --type twin --kmax 1001 --nmin 10 --nmax 20 --end-p 1e5 --output taken.txt --log l.log", 1},
      {"--new --type twin --kmax 1001 --nmin 10 --nmax 20 --no-such-option", 2},
      {"--combine --input a --merge b --output c", 2},
      {"--new --type twin --kmax 1001 --nmin 10 --nmax 20 --end-p 1e5 --output f.txt --factors none/f.fac --log l.log",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = RunMpi(3, c.args, dir);
    EXPECT_EQ(r.status, c.status) << r.out;
  }
  EXPECT_EQ(ReadWhole(dir + "/taken.txt"), "x");
  // A factor file that cannot be written: one message, and no output.
  const std::string log = ReadWhole(dir + "/l.log");
  const std::string failure = "Unable to write factor file none/f.fac - No such file or directory";
  EXPECT_NE(log.find(failure), std::string::npos) << log;
  EXPECT_EQ(log.find(failure), log.rfind(failure)) << log;
  EXPECT_FALSE(std::filesystem::exists(dir + "/f.txt"));
}

// The economic stop ends the spread sieve with an output exact at its depth.
TEST(MpiFaults, AnEconomicStopWritesAnExactOutput) {
  const std::string dir = FreshTestDir("mpi_econ");
  const std::string box = "--type twin --kmax 20001 --nmin 1000 --nmax 1199 --threads 1 --log l.log";
  const auto r = RunMpi(2, "--new " + box + " --stop-rate 1e-9 --stop-window 1 --output out", dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Economic stop at p="), std::string::npos) << r.out;
  const std::uint64_t depth = DepthOf(dir + "/out");
  ASSERT_EQ(RunCli("--new " + box + " --end-p " + std::to_string(depth) + " --output ref", dir).status, 0);
  EXPECT_EQ(ReadWhole(dir + "/out"), ReadWhole(dir + "/ref"));
}

}  // namespace
