// parvex-cli: option parsing, and the program end to end as a process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cli/cli_options.hpp"
#include "cli/cli_runner.hpp"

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

  r = ParseArgs({"--resume", "--input", "a.txt", "--output=b.txt", "--end-p", "1e10", "--type", "cc1",
                 "--save-forms", "twin,tsm", "--threads", "-1", "--fast-array"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->Startup, 1);
  EXPECT_EQ(r.options->OutputFile, "b.txt");
  EXPECT_TRUE(r.options->HasEndP);
  EXPECT_EQ(r.options->EndP, 10000000000u);
  EXPECT_EQ(r.options->MathType, 10);
  EXPECT_TRUE(r.options->SaveForms[2]);
  EXPECT_TRUE(r.options->SaveForms[18]);
  EXPECT_FALSE(r.options->SaveForms[17]);
  EXPECT_EQ(r.options->Threads, -1);
  EXPECT_TRUE(r.options->FastArray);

  EXPECT_EQ(ParseArgs({"--test", "cons-square"}).options->Startup, 32);
  for (auto bad : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--kmax"}, {"--kmax", "x"}, {"--new", "--resume"}, {"--test", "fast"},
           {"--save-forms", "quad"}, {"--priority", "high"}, {"--memory", "99999999999"}}) {
    EXPECT_FALSE(ParseArgs(bad).options) << bad[0];
  }
}

namespace {
struct Proc {
  int status = -1;
  std::string out;
};

Proc RunCliProcess(const std::string& args, const std::string& dir) {
  std::string cmd = "cd '" + dir + "' && '" PARVEX_CLI_PATH "' " + args + " 2>/dev/null";
  Proc p;
  FILE* f = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) p.out.append(buf.data(), n);
  int st = pclose(f);
  p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return p;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream ss(s);
  std::string l;
  while (std::getline(ss, l)) v.push_back(l);
  return v;
}

std::string TempDir(const char* name) {
  auto d = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}
}  // namespace

TEST(CliProcess, ConsSquareTestEndsWithUnknownStartupAndExitsOne) {
  auto dir = TempDir("pvx_cli1");
  auto p = RunCliProcess("--test cons-square --log cli.log", dir);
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
  auto dir = TempDir("pvx_cli2");
  auto p = RunCliProcess("--threads -1 --kmax 101 --nmin 100 --nmax 110 --output x.txt --log l.log", dir);
  EXPECT_EQ(p.status, 1);
  EXPECT_NE(p.out.find("Threads must be from 0 to 16."), std::string::npos);
  EXPECT_EQ(RunCliProcess("--no-such-option", dir).status, 2);
  EXPECT_EQ(RunCliProcess("--kmax 101 --nmin 100 --nmax 110 --log l.log", dir).status, 1);  // no output
  std::ofstream(dir + "/exists.txt") << "keep\n";
  EXPECT_EQ(RunCliProcess("--kmax 101 --nmin 100 --nmax 110 --output exists.txt --log l.log", dir).status, 1);
  std::ifstream kept(dir + "/exists.txt");
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "keep");
  EXPECT_EQ(RunCliProcess("--help", dir).status, 0);
}

TEST(CliRunner, RecordedDepthOfBothFileKinds) {
  auto dir = TempDir("pvx_cli3");
  std::ofstream(dir + "/t.txt") << "123456789:T:0:2:3\n5 100\n";
  std::ofstream(dir + "/m.txt") << "Multi-Math, see individual files.\nThe MinusRef\n987654321|3|101|100|110";
  std::uint64_t p = 0;
  EXPECT_TRUE(ReadRecordedDepth(dir + "/t.txt", p));
  EXPECT_EQ(p, 123456789u);
  EXPECT_TRUE(ReadRecordedDepth(dir + "/m.txt", p));
  EXPECT_EQ(p, 987654321u);
  EXPECT_FALSE(ReadRecordedDepth(dir + "/missing.txt", p));
}
