// --format through parvex-cli: a sieve writes the files the testers read, and
// a resume (bitmap or fast array) from an ABC or an ABCD file writes byte for
// byte what the resume from the header file writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/cli_process.hpp"
#include "tests/support/files.hpp"

namespace parvex::test {
namespace {

TEST(CliFormat, ResumesFromEveryFormatAlike) {
  const std::string dir = FreshTestDir("pvx_format_cli");
  const std::string formats[] = {"header", "abc", "abcd"};
  for (const std::string& f : formats) {
    const CliRun r = RunCli("--new --type twin --kmax 4001 --nmin 1000 --nmax 1029 --end-p 3e4 --format " + f +
                                " --output " + f + ".txt --log l.log",
                            dir);
    ASSERT_EQ(r.status, 0) << f << "\n" << r.out;
  }
  const std::string abc = ReadWhole(dir + "/abc.txt");
  const std::string abcd = ReadWhole(dir + "/abcd.txt");
  const std::string header = ReadWhole(dir + "/header.txt");
  const std::string depth = header.substr(0, header.find(':'));
  EXPECT_EQ(abc.substr(0, abc.find('\n')), "ABC $a*2^$b+1 & $a*2^$b-1 // Sieved to " + depth);
  EXPECT_EQ(abcd.substr(0, 32), "ABCD $a*2^1000+1 & $a*2^1000-1 [");
  EXPECT_EQ(abcd.substr(abcd.find(']'), abcd.find('\n') - abcd.find(']')), "] // Sieved to " + depth);
  for (const std::string& mode : {std::string(""), std::string("--fast-array ")}) {
    for (const std::string& f : formats) {
      const CliRun r = RunCli(
          "--resume " + mode + "--input " + f + ".txt --end-p 1e5 --output r_" + f + ".txt --overwrite --log l.log",
          dir);
      ASSERT_EQ(r.status, 0) << mode << f << "\n" << r.out;
    }
    const std::string expected = ReadWhole(dir + "/r_header.txt");
    EXPECT_NE(expected, header) << mode;
    EXPECT_EQ(ReadWhole(dir + "/r_abc.txt"), expected) << mode;
    EXPECT_EQ(ReadWhole(dir + "/r_abcd.txt"), expected) << mode;
  }
  EXPECT_EQ(RunCli("--new --kmax 11 --nmin 10 --nmax 12 --format abce --output x.txt --log l.log", dir).status, 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace parvex::test
