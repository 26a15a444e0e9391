// parvex-cli as a process under hostile conditions: usage errors, output names
// beyond 255 characters, files a job would replace, a memory limit, signals
// and closed output streams, and inputs that are not regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PARVEX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PARVEX_TEST_SANITIZED 1
#endif
#endif

struct Outcome {
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // the signal that ended it otherwise
  bool timedOut = false;
  std::string out;  // stdout and stderr together (unless closed)
};

struct Launch {
  std::vector<std::string> args;
  std::string dir;
  std::uint64_t addressLimit = 0;  // RLIMIT_AS in bytes, 0: none
  bool closeStdout = false;        // stdout a pipe whose reader has gone
  bool closeStderr = false;
  int signal = 0;  // sent after signalAfterMs
  int signalAfterMs = 0;
  int timeoutMs = 60000;  // then SIGKILL, and timedOut
};

Outcome Start(const Launch& l) {
  int outPipe[2], deadPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(deadPipe), 0);
  close(deadPipe[0]);  // every write to deadPipe[1] fails with EPIPE
  pid_t pid = fork();
  if (pid == 0) {
    dup2(l.closeStdout ? deadPipe[1] : outPipe[1], 1);
    dup2(l.closeStderr ? deadPipe[1] : outPipe[1], 2);
    close(outPipe[0]);
    if (chdir(l.dir.c_str()) != 0) _exit(127);
    if (l.addressLimit != 0) {
      struct rlimit r {
        l.addressLimit, l.addressLimit
      };
      setrlimit(RLIMIT_AS, &r);
    }
    // The test runner may ignore SIGPIPE; the program must cope by itself.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PARVEX_CLI_PATH));
    for (auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PARVEX_CLI_PATH, argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(deadPipe[1]);
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  Outcome r;
  const auto start = std::chrono::steady_clock::now();
  bool signalled = l.signal == 0;
  int st = 0;
  for (;;) {
    char buf[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waitpid(pid, &st, WNOHANG) == pid) break;
    if (!signalled && ms >= l.signalAfterMs) {
      kill(pid, l.signal);
      signalled = true;
    }
    if (ms > l.timeoutMs) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    usleep(10000);
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(outPipe[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(outPipe[0]);
  r.exited = WIFEXITED(st);
  r.status = r.exited ? WEXITSTATUS(st) : -1;
  r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return r;
}

using parvex::test::FreshDir;
using parvex::test::ReadWhole;
using parvex::test::WriteWhole;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Args(std::initializer_list<std::string> a) { return a; }

const std::vector<std::string> kSmallTwin = {"--new",  "--type", "twin",    "--kmax", "2001",  "--nmin", "100",
                                             "--nmax", "109",    "--end-p", "1e5",    "--log", "l.log"};

std::vector<std::string> SmallTwin(std::initializer_list<std::string> more) {
  std::vector<std::string> a = kSmallTwin;
  a.insert(a.end(), more);
  return a;
}

}  // namespace

// A job without a file it needs, or with a number out of range, is a usage
// error (2) and starts nothing.
TEST(CliUsage, MissingFilesAndBadNumbersExitTwo) {
  const auto dir = FreshDir("pvx_usage");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Args({"--new", "--kmax", "101", "--nmin", "100", "--nmax", "110"}),
       "An output file name is required (--output)."},
      {Args({"--resume", "--output", "o.txt"}), "An input file name is required (--input)."},
      {Args({"--combine", "--merge", "b", "--output", "o.txt"}), "An input file name is required (--input)."},
      {Args({"--combine", "--fast-array", "--input", "a", "--output", "o.txt"}),
       "A merge file name is required (--merge)."},
      {Args({"--threads", "17", "--output", "o.txt"}), "--threads: too large: '17' (at most 16)"},
      {Args({"--kmax", "99999999999999999999", "--output", "o.txt"}),
       "--kmax: too large: '99999999999999999999' (at most 18446744073709551615)"},
  };
  for (const auto& c : cases) {
    Launch l;
    l.args = c.args;
    l.args.insert(l.args.end(), {"--log", "l.log"});
    l.dir = dir;
    Outcome r = Start(l);
    EXPECT_EQ(r.status, 2) << c.message << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/l.log")) << "a usage error starts no job";
  }
}

// The output goes to the name given, however long, or nowhere: a name cut
// short would replace some other file.
TEST(CliOutputName, LongNamesAreWrittenWholeOrRefused) {
  const auto dir = FreshDir("pvx_longname");
  // Folders of 100 characters take the path beyond 255 characters; the cut
  // at 255 falls inside the file name, where a decoy file waits.
  std::string folder = dir;
  while (folder.size() < 200) folder += "/" + std::string(60, 'd');
  std::filesystem::create_directories(folder);
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::string> extra;
    int status;
  };
  const std::string longPath = folder + "/" + std::string(120, 'o') + ".txt";
  const std::vector<Case> cases = {
      {"path beyond 255 characters", longPath, {}, 0},
      {"file name of 255 bytes", dir + "/" + std::string(NAME_MAX, 'n'), {}, 0},
      {"file name of 256 bytes", dir + "/" + std::string(NAME_MAX + 1, 'n'), {}, 1},
      {"Multi-Math set whose reference names are too long",
       dir + "/" + std::string(NAME_MAX - 4, 'm'),
       {"--type", "multi"},
       1},
  };
  ASSERT_GT(longPath.size(), 255u);
  const std::string decoy = longPath.substr(0, 255);
  for (const auto& c : cases) {
    WriteWhole(decoy, "decoy\n");
    Launch l;
    l.args = SmallTwin({"--output", c.output});
    l.args.insert(l.args.end(), c.extra.begin(), c.extra.end());
    // --type given twice: the last one counts.
    l.dir = dir;
    Outcome r = Start(l);
    EXPECT_TRUE(r.exited) << c.what << " signal " << r.signal;
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_EQ(ReadWhole(decoy), "decoy\n") << c.what;
    if (c.status == 0) {
      EXPECT_TRUE(Has(ReadWhole(c.output), ":T:0:2:3")) << c.what;
      std::filesystem::remove(c.output);
    } else {
      EXPECT_TRUE(Has(r.out, "is too long")) << c.what << "\n" << r.out;
    }
  }
  // Nothing but the decoy and the log, no temporary file, in the first folder.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (!e.is_directory()) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"l.log"}));
}

// Without --overwrite no file the job would write may exist already, whichever
// of its files it is; each refusal names the file and leaves it alone.
TEST(CliOverwrite, EveryFileOfTheJobNeedsConsent) {
  const auto dir = FreshDir("pvx_consent");
  // Two Multi-Math sets to merge.
  for (const char* set : {"a", "b"}) {
    Launch l;
    l.args = Args({"--new", "--type", "multi", "--kmax", "301", "--nmin", "100", "--nmax", "109", "--end-p", "1e4",
                   "--output", set, "--log", "l.log"});
    l.dir = dir;
    ASSERT_EQ(Start(l).status, 0);
  }
  struct Case {
    const char* existing;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"o.MinusRef", SmallTwin({"--type", "multi", "--output", "o"})},
      {"o.PlusRef", SmallTwin({"--type", "multi", "--output", "o"})},
      {"o.TSGminusLM", SmallTwin({"--type", "multi", "--output", "o", "--save-forms", "twin,tsgminuslm"})},
      {"o.MinusRef", Args({"--resume", "--input", "a", "--end-p", "2e4", "--output", "o", "--log", "l.log"})},
      {"o.PlusRef", Args({"--combine", "--input", "a", "--merge", "b", "--output", "o", "--log", "l.log"})},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.existing;
    WriteWhole(path, "keep\n");
    Launch l;
    l.args = c.args;
    l.dir = dir;
    Outcome r = Start(l);
    EXPECT_EQ(r.status, 1) << c.existing << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, std::string("Output File ") + c.existing + " already exists; add --overwrite")) << r.out;
    EXPECT_EQ(ReadWhole(path), "keep\n") << c.existing;
    EXPECT_FALSE(std::filesystem::exists(dir + "/o")) << c.existing;
    // With consent the job runs and replaces it.
    l.args.push_back("--overwrite");
    r = Start(l);
    EXPECT_EQ(r.status, 0) << c.existing << "\n" << r.out;
    EXPECT_NE(ReadWhole(path), "keep\n") << c.existing;
    for (const char* ext : {"", ".MinusRef", ".PlusRef", ".Twin", ".TSGminusLM"})
      std::filesystem::remove(dir + "/o" + ext);
  }
  // A per-form file the job does not select is not its file.
  WriteWhole(dir + "/o.Twin", "keep\n");
  Launch l;
  l.args = SmallTwin({"--type", "multi", "--output", "o"});
  l.dir = dir;
  EXPECT_EQ(Start(l).status, 0);
  EXPECT_EQ(ReadWhole(dir + "/o.Twin"), "keep\n");
}

// Under an address-space limit every allocation of a run fails with a message
// and exit status 1, never an abort, and the file the run would replace stays
// as it was. Limits from just above the program's own needs upward hit the
// allocations at different points (tables, bitmaps, lists, workers).
TEST(CliMemoryLimit, AllocationFailuresEndWithAMessage) {
#ifdef PARVEX_TEST_SANITIZED
  GTEST_SKIP() << "an address-space limit does not work with a sanitizer's shadow memory";
#else
  const auto dir = FreshDir("pvx_memlimit");
  // A box of 2.9 MB per bitmap: small enough to run in a moment, while the
  // limits below fall on its bitmaps, its residue tables, the workers'
  // buffers, the fast array lists and the merge's blocks in turn.
  const std::vector<std::string> box = {"--kmax", "400001", "--nmin", "1000", "--nmax", "1119", "--log", "l.log"};
  auto with = [&](std::vector<std::string> a, bool addBox) {
    if (addBox) a.insert(a.end(), box.begin(), box.end());
    a.insert(a.end(), {"--log", "l.log"});
    return a;
  };
  for (auto make : {with({"--new", "--type", "twin", "--end-p", "2e5", "--output", "t.txt"}, true),
                    with({"--new", "--type", "multi", "--end-p", "100", "--output", "m"}, true)}) {
    Launch l;
    l.args = make;
    l.dir = dir;
    ASSERT_EQ(Start(l).status, 0);
  }
  struct Mode {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Mode> modes = {
      {"new, single thread", with({"--new", "--type", "twin", "--threads", "0", "--end-p", "4e5"}, true)},
      {"new, two workers", with({"--new", "--type", "twin", "--threads", "2", "--end-p", "4e5"}, true)},
      {"new Multi-Math, one worker", with({"--new", "--type", "multi", "--threads", "1", "--end-p", "4e5"}, true)},
      {"new Multi-Math, single thread", with({"--new", "--type", "multi", "--threads", "0", "--end-p", "4e5"}, true)},
      {"resume of a text file", with({"--resume", "--input", "t.txt", "--threads", "2", "--end-p", "4e5"}, false)},
      {"fast array resume",
       with({"--resume", "--fast-array", "--input", "t.txt", "--threads", "2", "--end-p", "4e5"}, false)},
      {"Multi-Math resume", with({"--resume", "--input", "m", "--threads", "2", "--end-p", "4e5"}, false)},
      {"Multi-Math merge", with({"--combine", "--input", "m", "--merge", "m"}, false)},
  };
  const std::string before = "previous output\n";
  const std::uint64_t MB = 1 << 20;
  for (const auto& m : modes) {
    int failures = 0;
    for (std::uint64_t limit : {14 * MB, 16 * MB, 24 * MB, 32 * MB, 48 * MB}) {
      WriteWhole(dir + "/out", before);
      Launch l;
      l.args = m.args;
      l.args.insert(l.args.end(), {"--output", "out", "--overwrite"});
      l.dir = dir;
      l.addressLimit = limit;
      Outcome r = Start(l);
      const std::string at = std::string(m.what) + " at " + std::to_string(limit / MB) + " MB";
      ASSERT_TRUE(r.exited) << at << ": signal " << r.signal << (r.timedOut ? " (hung)" : "") << "\n" << r.out;
      ASSERT_TRUE(r.status == 0 || r.status == 1) << at << ": " << r.status << "\n" << r.out;
      if (r.status == 1) {
        ++failures;
        EXPECT_TRUE(Has(r.out, "memory") || Has(r.out, "Sieve thread failed to create.")) << at << "\n" << r.out;
        EXPECT_EQ(ReadWhole(dir + "/out"), before) << at;
      } else {
        EXPECT_NE(ReadWhole(dir + "/out"), before) << at;
      }
    }
    EXPECT_GT(failures, 0) << m.what << ": no limit was low enough to test anything";
  }
#endif
}

// SIGHUP stops the job like SIGINT and SIGTERM: the output is written and the
// exit status is the job's. A closed stdout or stderr changes nothing either.
TEST(CliSignals, HangupAndClosedStreamsStillWriteTheOutput) {
  const auto dir = FreshDir("pvx_signals");
  struct Case {
    const char* what;
    int signal;
    bool closeStdout, closeStderr;
    const char* threads;
  };
  const std::vector<Case> cases = {
      {"SIGHUP, single thread", SIGHUP, false, false, "0"},
      {"SIGHUP, two workers", SIGHUP, false, false, "2"},
      {"SIGTERM with stdout closed", SIGTERM, true, false, "2"},
      {"SIGINT with stdout and stderr closed", SIGINT, true, true, "0"},
      {"stdout closed, runs to its end", 0, true, false, "2"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir + "/t.txt");
    std::filesystem::remove(dir + "/l.log");
    Launch l;
    l.args = Args({"--new", "--type", "twin", "--kmax", "200001", "--nmin", "1000", "--nmax", "1049", "--threads",
                   c.threads, "--output", "t.txt", "--log", "l.log"});
    if (c.signal == 0) l.args.insert(l.args.end(), {"--end-p", "2e6"});
    l.dir = dir;
    l.closeStdout = c.closeStdout;
    l.closeStderr = c.closeStderr;
    l.signal = c.signal;
    l.signalAfterMs = 1500;
    Outcome r = Start(l);
    EXPECT_TRUE(r.exited) << c.what << ": signal " << r.signal;
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    EXPECT_TRUE(Has(ReadWhole(dir + "/t.txt"), ":T:0:2:3")) << c.what;
    const std::string log = ReadWhole(dir + "/l.log");
    EXPECT_TRUE(Has(log, "candidates written.")) << c.what << "\n" << log;
    EXPECT_TRUE(Has(log, "All threads terminated.")) << c.what;
    if (c.signal != 0) EXPECT_TRUE(Has(log, "Stop command received, shutting down.")) << c.what;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_FALSE(Has(e.path().filename().string(), ".tmp")) << c.what << ": " << e.path();
  }
}

// A FIFO (or a folder) as any input is refused at once with a message; no
// open of it can block the job where Stop cannot reach it.
TEST(CliInputs, InputsThatAreNotRegularFilesAreRefused) {
  const auto dir = FreshDir("pvx_fifo");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir + "/folder");
  WriteWhole(dir + "/t.txt", "1000:T:0:2:3\n5 100\n");
  {
    Launch l;
    l.args = Args({"--new", "--type", "multi", "--kmax", "101", "--nmin", "100", "--nmax", "109", "--end-p", "1e4",
                   "--output", "set", "--log", "l.log"});
    l.dir = dir;
    ASSERT_EQ(Start(l).status, 0);
  }
  std::filesystem::rename(dir + "/set.PlusRef", dir + "/set.PlusRef.real");
  ASSERT_EQ(mkfifo((dir + "/set.PlusRef").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  const std::vector<Case> cases = {
      {Args({"--resume", "--input", "fifo", "--output", "o.txt"}), "Input file fifo is not a regular file (a FIFO)."},
      {Args({"--resume", "--input", "fifo", "--end-p", "1e6", "--output", "o.txt"}),
       "Input file fifo is not a regular file (a FIFO)."},
      {Args({"--resume", "--input", "folder", "--output", "o.txt"}),
       "Input file folder is not a regular file (a folder)."},
      {Args({"--combine", "--fast-array", "--input", "t.txt", "--merge", "fifo", "--output", "o.txt"}),
       "Input file fifo is not a regular file (a FIFO)."},
      {Args({"--resume", "--input", "set", "--output", "o.txt"}),
       "Input file set.PlusRef is not a regular file (a FIFO)."},
      {Args({"--combine", "--input", "set", "--merge", "set", "--output", "o.txt"}),
       "Input file set.PlusRef is not a regular file (a FIFO)."},
  };
  for (const auto& c : cases) {
    Launch l;
    l.args = c.args;
    l.args.insert(l.args.end(), {"--log", "l.log"});
    l.dir = dir;
    l.timeoutMs = 10000;
    Outcome r = Start(l);
    EXPECT_FALSE(r.timedOut) << c.named;
    EXPECT_EQ(r.status, 1) << c.named << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, c.named)) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.txt"));
  }
}
