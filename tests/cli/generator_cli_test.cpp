// parvex-cli's two generator self-tests as a user runs them: the generator
// test to its verdict and exit status, the free-running test until SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using parvex::test::ReadWhole;

class GeneratorCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("parvex_gen_cli_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts parvex-cli with args, stdout and stderr going to files in dir_.
  pid_t Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), PARVEX_CLI_PATH);
    args.push_back("--log");
    args.push_back((dir_ / "parvex.log").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    return pid;
  }

  static int ExitCode(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path dir_;
};

TEST_F(GeneratorCli, GeneratorTestComparesTheControlPrimes) {
  for (const char* start : {"0", "1000000"}) {
    SCOPED_TRACE(start);
    pid_t pid = Spawn({"--test", "generator", "--memory", "1", "--start-p", start});
    EXPECT_EQ(ExitCode(pid), 0);
    std::string out = ReadWhole(dir_ / "out");
    EXPECT_NE(out.find("Generated 262143 internal primes, max prime is 3681131, initializing sieve..."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Internal sieve test completed."), std::string::npos) << out;
    EXPECT_NE(out.find("All threads terminated."), std::string::npos) << out;
  }
}

TEST_F(GeneratorCli, GeneratorTestRefusesAnUnusableMemorySize) {
  pid_t pid = Spawn({"--test", "generator", "--memory", "4096"});
  EXPECT_NE(ExitCode(pid), 0);
  std::string out = ReadWhole(dir_ / "out");
  EXPECT_NE(out.find("The generator test needs a memory size from 1 to 4095 MB, not 4096."), std::string::npos) << out;
}

TEST_F(GeneratorCli, FreeRunStopsCleanlyOnSigint) {
  pid_t pid = Spawn({"--test", "free-run"});
  // Wait for the generator to be running, then stop it like Ctrl-C.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadWhole(dir_ / "out").find("Free running the P generator") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(ExitCode(pid), 0);
  std::string out = ReadWhole(dir_ / "out");
  EXPECT_NE(out.find("Free running the P generator, hit Stop to terminate..."), std::string::npos) << out;
  EXPECT_NE(out.find("All threads terminated."), std::string::npos) << out;
  EXPECT_NE(ReadWhole(dir_ / "err").find("k's left: 0   p: 0"), std::string::npos);
}

}  // namespace
