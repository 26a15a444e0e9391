// parvex-cli: option parsing, and the program end to end as a process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "cli/cli_options.hpp"
#include "cli/cli_runner.hpp"
#include "ground/config.hpp"
#include "tests/support/cli_process.hpp"
#include "tests/support/files.hpp"

using namespace parvex::cli;

TEST(CliNumbers, PlainAndExponentForms) {
  EXPECT_EQ(ParseUnsigned("1000000"), 1000000u);
  EXPECT_EQ(ParseUnsigned("1e9"), 1000000000u);
  EXPECT_EQ(ParseUnsigned("2.5e6"), 2500000u);
  EXPECT_EQ(ParseUnsigned("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(ParseUnsigned("18446744073709551616"));
  EXPECT_FALSE(ParseUnsigned("1.5"));
  EXPECT_FALSE(ParseUnsigned("1e"));
  EXPECT_FALSE(ParseUnsigned("-3"));
  EXPECT_FALSE(ParseUnsigned("12abc"));
  EXPECT_EQ(ParseSigned("-1"), -1);
  EXPECT_EQ(ParseMathType("twin-sg"), 6);
  EXPECT_EQ(ParseMathType("MULTI"), 12);
  EXPECT_EQ(ParseMathType("0"), 0);
  EXPECT_FALSE(ParseMathType("14"));
}

TEST(CliParse, DefaultsAndOptions) {
  auto r = ParseArgs({});
  ASSERT_TRUE(r.options);
  EXPECT_EQ(r.options->Startup, 0);
  EXPECT_EQ(r.options->KMin, 3u);
  EXPECT_EQ(r.options->MathType, 3);
  EXPECT_EQ(r.options->MemoryMB, 500);
  EXPECT_EQ(r.options->Threads, 1);
  EXPECT_EQ(r.options->SaveMinutes, 1440);

  r = ParseArgs({"--resume", "--input", "a.txt", "--output=b.txt", "--end-p", "1e10", "--type", "cc1", "--save-forms",
                 "twin,tsm", "--threads", "16", "--fast-array"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->Startup, 1);
  EXPECT_EQ(r.options->OutputFile, "b.txt");
  EXPECT_TRUE(r.options->HasEndP);
  EXPECT_EQ(r.options->EndP, 10000000000u);
  EXPECT_EQ(r.options->MathType, 10);
  EXPECT_TRUE(r.options->SaveForms[2]);
  EXPECT_TRUE(r.options->SaveForms[18]);
  EXPECT_FALSE(r.options->SaveForms[17]);
  EXPECT_EQ(r.options->Threads, 16);
  EXPECT_TRUE(r.options->FastArray);

  EXPECT_EQ(ParseArgs({"--test", "cons-square"}).options->Startup, 32);
  for (auto bad : std::vector<std::vector<std::string>>{{"--bogus"},
                                                        {"--kmax"},
                                                        {"--kmax", "x"},
                                                        {"--new", "--resume"},
                                                        {"--test", "fast"},
                                                        {"--save-forms", "quad"},
                                                        {"--priority", "high"},
                                                        {"--memory", "99999999999"}}) {
    EXPECT_FALSE(ParseArgs(bad).options) << bad[0];
  }
}

// Every number option is checked against its own range, and the message says
// what is wrong and where the limit is.
TEST(CliParse, NumbersOutOfRangeAreUsageErrorsThatNameTheLimit) {
  struct Case {
    std::vector<std::string> args;
    const char* message;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {{"--threads", "16"}, ""},
      {{"--threads", "0"}, ""},
      {{"--threads", "17"}, "--threads: too large: '17' (at most 16)"},
      {{"--threads", "-1"}, "--threads: too small: '-1' (at least 0)"},
      {{"--threads=1e1"}, ""},
      {{"--kmax", "18446744073709551615"}, ""},
      {{"--kmax", "18446744073709551616"}, "--kmax: too large: '18446744073709551616' (at most 18446744073709551615)"},
      {{"--end-p", "1e20"}, "--end-p: too large: '1e20' (at most 18446744073709551615)"},
      {{"--end-p", "1e400"}, "--end-p: too large: '1e400' (at most 18446744073709551615)"},
      {{"--end-p", "000000000000000000000000001"}, ""},
      {{"--start-p", "0e400"}, ""},
      {{"--nmin", "1.5"}, "--nmin: not a whole number: '1.5' has a fraction"},
      {{"--nmin", "1e-400"}, "--nmin: not a whole number: '1e-400' has a fraction"},
      {{"--nmin", "-3"}, "--nmin: must not be negative: '-3'"},
      {{"--nmin", "-0"}, ""},
      {{"--kmin", "12abc"}, "--kmin: not a whole number: '12abc'"},
      {{"--memory", "-1"}, ""},
      {{"--memory", "2147483648"}, "--memory: too large: '2147483648' (at most 2147483647)"},
      {{"--memory", "-2147483649"}, "--memory: too small: '-2147483649' (at least -2147483648)"},
      {{"--memory", "-99999999999999999999"}, "--memory: too small: '-99999999999999999999' (at least -2147483648)"},
      {{"--save-every", "3e9"}, "--save-every: too large: '3e9' (at most 2147483647)"},
      {{"--save-every", "x"}, "--save-every: not a whole number: 'x'"},
      {{"--stop-rate", "2.5"}, ""},
      {{"--stop-rate", "1e9"}, ""},
      {{"--stop-rate", "1.5e9"}, "--stop-rate: too large: '1.5e9' (at most 1000000000)"},
      {{"--stop-rate", "-1"}, "--stop-rate: must not be negative: '-1'"},
      {{"--stop-rate", "inf"}, "--stop-rate: not a number of seconds: 'inf'"},
      {{"--stop-rate", "2s"}, "--stop-rate: not a number of seconds: '2s'"},
      {{"--stop-window", "1"}, ""},
      {{"--stop-window", "0"}, "--stop-window: too small: '0' (at least 1)"},
      {{"--stop-window", "1e8"}, "--stop-window: too large: '1e8' (at most 10000000)"},
      {{"--stop-window", "90.5"}, "--stop-window: not a whole number: '90.5' has a fraction"},
  };
  for (const auto& c : cases) {
    auto r = ParseArgs(c.args);
    if (*c.message == 0) {
      EXPECT_TRUE(r.options) << c.args[0] << " " << r.error;
    } else {
      EXPECT_FALSE(r.options) << c.args[0];
      EXPECT_EQ(r.error, c.message);
    }
  }
}

namespace {
using parvex::test::CliRun;
using parvex::test::FreshDir;
using parvex::test::RunCli;

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream ss(s);
  std::string l;
  while (std::getline(ss, l)) v.push_back(l);
  return v;
}
}  // namespace

TEST(CliProcess, ConsSquareTestEndsWithUnknownStartupAndExitsOne) {
  auto dir = FreshDir("pvx_cli1");
  auto p = RunCli("--test cons-square --log cli.log", dir);
  EXPECT_EQ(p.status, 1);
  auto lines = Lines(p.out);
  ASSERT_EQ(lines.size(), 4u) << p.out;
  std::regex stamp(R"((.*) \d\d/\d\d \d\d:\d\d:\d\d)");
  const char* expected[] = {"Parvex Startup - Version 2.2.5 B1 - ", "Initializing...",
                            "Unknown sieve startup variable 32", "All threads terminated."};
  for (std::size_t i = 0; i < 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamp)) << lines[i];
    EXPECT_EQ(m[1].str(), expected[i]);
  }
  // The log file holds the same lines.
  std::ifstream log(dir + "/cli.log");
  std::stringstream ls;
  ls << log.rdbuf();
  EXPECT_EQ(ls.str(), p.out);
}

TEST(CliProcess, ExitStatusesForRefusalsAndUsageErrors) {
  auto dir = FreshDir("pvx_cli2");
  auto p = RunCli("--kmax 100 --nmin 100 --nmax 110 --output x.txt --log l.log", dir);
  EXPECT_EQ(p.status, 1);
  EXPECT_NE(p.out.find("K Max must be odd."), std::string::npos);
  EXPECT_EQ(RunCli("--no-such-option", dir).status, 2);
  EXPECT_EQ(RunCli("--threads -1 --kmax 101 --nmin 100 --nmax 110 --output x.txt --log l.log", dir).status, 2);
  EXPECT_EQ(RunCli("--kmax 101 --nmin 100 --nmax 110 --log l.log", dir).status, 2);  // no output
  std::ofstream(dir + "/exists.txt") << "keep\n";
  EXPECT_EQ(RunCli("--kmax 101 --nmin 100 --nmax 110 --output exists.txt --log l.log", dir).status, 1);
  std::ifstream kept(dir + "/exists.txt");
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "keep");
  // A factor file from a p the run cannot record is the job's refusal.
  EXPECT_EQ(
      RunCli("--kmax 101 --nmin 100 --nmax 110 --output f.txt --factors f.fac --factors-from 1000 --log l.log", dir)
          .status,
      1);
  EXPECT_EQ(RunCli("--kmax 101 --nmin 100 --nmax 110 --output f.txt --factors= --log l.log", dir).status, 2);
  EXPECT_EQ(RunCli("--help", dir).status, 0);
}

TEST(CliRunner, RecordedDepthOfBothFileKinds) {
  auto dir = FreshDir("pvx_cli3");
  std::ofstream(dir + "/t.txt") << "123456789:T:0:2:3\n5 100\n";
  std::ofstream(dir + "/m.txt") << "Multi-Math, see individual files.\nThe MinusRef\n987654321|3|101|100|110";
  std::uint64_t p = 0;
  EXPECT_TRUE(ReadRecordedDepth(dir + "/t.txt", p));
  EXPECT_EQ(p, 123456789u);
  EXPECT_TRUE(ReadRecordedDepth(dir + "/m.txt", p));
  EXPECT_EQ(p, 987654321u);
  EXPECT_FALSE(ReadRecordedDepth(dir + "/missing.txt", p));
  // A negative depth is refused, not wrapped around to a huge start p.
  std::ofstream(dir + "/neg.txt") << "-5:T:0:2:3\n5 100\n";
  std::ofstream(dir + "/negm.txt") << "Multi-Math, see individual files.\nThe MinusRef\n-5|3|101|100|110";
  EXPECT_FALSE(ReadRecordedDepth(dir + "/neg.txt", p));
  EXPECT_FALSE(ReadRecordedDepth(dir + "/negm.txt", p));
  // A FIFO without a writer is refused at once instead of blocking the open.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadRecordedDepth(dir + "/fifo", p));
}

// Every option that describes the job reaches the request the calculation
// thread gets; the p limits follow the rules the help text gives.
TEST(CliRunner, OptionsBecomeTheJobRequest) {
  using parvex::JobRequest, parvex::MathMultiMath, parvex::StartupCombine, parvex::StartupFreeRun,
      parvex::StartupResume;
  auto dir = FreshDir("pvx_cli_spec");
  const std::string depthFile = dir + "/t.txt";
  std::ofstream(depthFile) << "123456789:T:0:2:3\n5 100\n";
  const std::uint64_t untilStopped = parvex::config::PrimeLimit - 1;
  struct Case {
    std::vector<std::string> args;
    std::function<void(JobRequest&)> expect;  // changes from the defaults
  };
  const std::vector<Case> cases = {
      {{"--new", "--output", "o.txt", "--kmax", "1001", "--nmin", "100", "--nmax", "110"},
       [&](JobRequest& e) {
         e.OutputFile = "o.txt";
         e.KMax = 1001;
         e.NMin = 100;
         e.NMax = 110;
         e.EndP = untilStopped;
       }},
      {{"--combine", "--input",      "a",        "--merge",           "b",           "--output",  "c", "--type",
        "multi",     "--kmin",       "5",        "--memory",          "64",          "--threads", "4", "--save-every",
        "30",        "--save-forms", "twin,tsm", "--checkpoint-only", "--fast-array"},
       [&](JobRequest& e) {
         e.Startup = StartupCombine;
         e.InputFile = "a";
         e.MergeFile = "b";
         e.OutputFile = "c";
         e.MathType = MathMultiMath;
         e.KMin = 5;
         e.MemoryMB = 64;
         e.Threads = 4;
         e.SaveMinutes = 30;
         e.Save.Forms[2] = e.Save.Forms[18] = true;
         e.Save.CheckpointOnly = true;
         e.FastArray = true;
         e.EndP = untilStopped;
       }},
      // A resume with only an end p starts from the depth the file records.
      {{"--resume", "--input", depthFile, "--output", "r", "--end-p", "1e9"},
       [&](JobRequest& e) {
         e.Startup = StartupResume;
         e.InputFile = depthFile;
         e.OutputFile = "r";
         e.UseStartStop = true;
         e.StartP = 123456789;
         e.EndP = 1000000000;
       }},
      {{"--resume", "--input", depthFile, "--output", "r", "--start-p", "5", "--end-p", "1e9"},
       [&](JobRequest& e) {
         e.Startup = StartupResume;
         e.InputFile = depthFile;
         e.OutputFile = "r";
         e.UseStartStop = true;
         e.StartP = 5;
         e.EndP = 1000000000;
       }},
      {{"--new", "--output", "o", "--factors", "f.txt", "--factors-from", "2.5e9"},
       [&](JobRequest& e) {
         e.OutputFile = "o";
         e.FactorsFile = "f.txt";
         e.FactorsFrom = 2500000000;
         e.EndP = untilStopped;
       }},
      {{"--resume", "--input", depthFile, "--output", "r", "--stop-rate", "90.5", "--stop-window=3600"},
       [&](JobRequest& e) {
         e.Startup = StartupResume;
         e.InputFile = depthFile;
         e.OutputFile = "r";
         e.EndP = untilStopped;
         e.StopRate = 90.5;
         e.StopWindowSec = 3600;
       }},
      {{"--test", "free-run", "--start-p", "7"},
       [&](JobRequest& e) {
         e.Startup = StartupFreeRun;
         e.UseStartStop = true;
         e.StartP = 7;
         e.EndP = untilStopped;
       }},
  };
  for (const Case& c : cases) {
    auto r = ParseArgs(c.args);
    ASSERT_TRUE(r.options) << r.error;
    JobRequest expected;
    c.expect(expected);
    EXPECT_TRUE(JobRequestOf(*r.options) == expected) << c.args[0] << " " << c.args[1];
  }
}

namespace {
// Starts parvex-cli in dir, sends sig delayMs after its first line (the
// banner, printed once its signal handlers are in place: on a loaded machine
// the start alone can take longer than the delay), again after secondMs when
// given, and returns its exit status and stdout.
CliRun RunAndSignal(const std::vector<std::string>& args, const std::string& dir, int delayMs, int sig,
                    int secondMs = -1) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PARVEX_CLI_PATH));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execv(PARVEX_CLI_PATH, argv.data());
    _exit(127);
  }
  close(fds[1]);
  CliRun p;
  char buf[4096];
  ssize_t n;
  while (p.out.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
    p.out.append(buf, static_cast<std::size_t>(n));
  usleep(static_cast<useconds_t>(delayMs) * 1000);
  kill(pid, sig);
  if (secondMs >= 0) {
    usleep(static_cast<useconds_t>(secondMs) * 1000);
    kill(pid, sig);
  }
  while ((n = read(fds[0], buf, sizeof buf)) > 0) p.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return p;
}
}  // namespace

TEST(CliProcess, SigintStopsASieveAndItsOutputIsWritten) {
  auto dir = FreshDir("pvx_cli4");
  for (const char* threads : {"0", "2"}) {
    auto p = RunAndSignal({"--new", "--type", "twin", "--kmax", "200001", "--nmin", "1000", "--nmax", "1049",
                           "--threads", threads, "--output", "t.txt", "--overwrite", "--log", "l.log"},
                          dir, 1500, SIGINT, 20);
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("Stop command received, shutting down."), std::string::npos);
    EXPECT_NE(p.out.find("Stopping thread(s)."), std::string::npos);
    EXPECT_NE(p.out.find("candidates written."), std::string::npos);
    EXPECT_NE(p.out.find("All threads terminated."), std::string::npos);
    std::ifstream out(dir + "/t.txt");
    std::string header;
    std::getline(out, header);
    EXPECT_NE(header.find(":T:0:2:3"), std::string::npos) << header;
  }
}

TEST(CliProcess, TheEconomicStopEndsTheJobWithExitZero) {
  // No end p, and a rate no sieve meets: the stop strikes once the first
  // one-second window has passed, and the output records the depth it names.
  auto dir = FreshDir("pvx_cli_econ");
  auto r = RunCli(
      "--new --kmax 20001 --nmin 100 --nmax 109 --stop-rate 1e-9 --stop-window 1 --output a.txt --log l.log", dir);
  EXPECT_EQ(r.status, 0) << r.out;
  auto at = r.out.find("Economic stop at p=");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::uint64_t stopP = std::strtoull(r.out.c_str() + at + 19, nullptr, 10);
  std::uint64_t recorded = 0;
  ASSERT_TRUE(ReadRecordedDepth(dir + "/a.txt", recorded));
  EXPECT_EQ(recorded, stopP);
}

TEST(CliProcess, ResumeWithOnlyAnEndPContinuesFromTheFilesDepth) {
  auto dir = FreshDir("pvx_cli5");
  auto first = RunCli("--new --kmax 2001 --nmin 100 --nmax 109 --end-p 2e5 --output a.txt --log l.log", dir);
  ASSERT_EQ(first.status, 0) << first.out;
  auto second = RunCli("--resume --input a.txt --output a.txt --overwrite --end-p 4e5 --log l.log", dir);
  ASSERT_EQ(second.status, 0) << second.out;
  std::uint64_t p = 0;
  ASSERT_TRUE(ReadRecordedDepth(dir + "/a.txt", p));
  EXPECT_GE(p, 400000u);
  // The resume started where the first run ended, not at 3.
  EXPECT_EQ(second.out.find(", p=3 "), std::string::npos) << second.out;
}

TEST(CliProcess, AStartPWithoutAnEndPRunsUntilStopped) {
  auto dir = FreshDir("pvx_cli6");
  auto first = RunCli("--new --kmax 2001 --nmin 100 --nmax 109 --end-p 1e5 --output a.txt --log l.log", dir);
  ASSERT_EQ(first.status, 0) << first.out;
  auto p = RunAndSignal(
      {"--resume", "--input", "a.txt", "--output", "b.txt", "--start-p", "100000", "--threads", "0", "--log", "l.log"},
      dir, 1500, SIGINT);
  EXPECT_EQ(p.status, 0) << p.out;
  std::uint64_t depth = 0;
  ASSERT_TRUE(ReadRecordedDepth(dir + "/b.txt", depth));
  EXPECT_GT(depth, 100000u);
}
