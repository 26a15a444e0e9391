/*
 * Runs the command-line program as a child process and reports its wall time, CPU time and
 * success. Arguments and environment are prepared before the fork, the child's console output goes
 * to a file in the run directory, and the parent waits and then classifies the result. On failure
 * the end of that console file is added to the message.
 */
#include "cli_process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace parvex::bench {

namespace fs = std::filesystem;

namespace {

// The last lines of a child's output, for the failure report.
std::string Tail(const std::string& path, std::size_t lines) {
  std::ifstream in(path);
  std::vector<std::string> all;
  for (std::string l; std::getline(in, l);) all.push_back(l);
  std::string s;
  // The size test keeps the unsigned subtraction from wrapping: 20 lines with 8 wanted start at
  // index 12, 3 lines start at 0.
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) s += "    " + all[i] + "\n";
  return s;
}

}  // namespace

ChildRun RunCli(const std::string& cli, const std::vector<std::string>& args, const fs::path& dir,
                const std::string& output, bool portable) {
  ChildRun r;
  std::error_code ec;
  // Wiping the directory keeps results of an earlier run in it from passing the output check
  // below.
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const std::string console = (dir / "stdout.txt").string();

  std::vector<std::string> argStore{cli};
  argStore.insert(argStore.end(), args.begin(), args.end());
  // These pointers refer into argStore's strings, so argStore must not change or go out of scope
  // before execve.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Any inherited PARVEX_PORTABLE is dropped, so the parameter alone decides whether the child
  // sees it.
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "PARVEX_PORTABLE=", 16) != 0) envStore.emplace_back(*e);
  if (portable) envStore.emplace_back("PARVEX_PORTABLE=1");
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    r.failure = std::string("fork failed: ") + std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  pid_t got;
  do {
    // wait4 returns the usage of this one child, so earlier runs do not add to the CPU time; a
    // wait interrupted by a signal is repeated.
    got = ::wait4(pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto secondsOf = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  r.cpu = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);

  std::string command = cli;
  for (const auto& a : args) command += " " + a;
  // The order matters: WEXITSTATUS has a meaning only once death by signal is excluded, and 127 is
  // also what the child returns when execve fails.
  if (got != pid) {
    r.failure = "wait4 failed: " + std::string(std::strerror(errno));
  } else if (WIFSIGNALED(status)) {
    r.failure = "killed by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) == 127) {
    r.failure = "exit status 127 (could not run " + cli + "?)";
  } else if (WEXITSTATUS(status) != 0) {
    r.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (!fs::exists(output, ec) || fs::file_size(output, ec) == 0) {
    r.failure = "exit status 0 but no output file " + output;
  } else {
    r.ok = true;
    return r;
  }
  r.failure +=
      "\n  command: " + command + (portable ? " (PARVEX_PORTABLE=1)" : "") + "\n  last lines:\n" + Tail(console, 8);
  return r;
}

std::string FindCli() {
  if (const char* env = std::getenv("PARVEX_CLI"); env != nullptr && *env != 0) return env;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "parvex-cli";
  // Two parent steps lead from the benchmark's binary to the build root: /b/bench/x becomes
  // /b/cli/parvex-cli.
  return (self.parent_path().parent_path() / "cli" / "parvex-cli").string();
}

}  // namespace parvex::bench
