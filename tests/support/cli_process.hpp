// Runs the built parvex-cli as a child process, the way a user or a script
// would: in a folder of the test's, with its standard output captured and its
// standard error dropped. PARVEX_CLI_PATH is defined by tests/CMakeLists.txt.
#pragma once
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace parvex::test {

struct CliRun {
  int status = -1;  // exit status, -1 when the child did not exit normally
  std::string out;
};

// `args` go through the shell unquoted: callers quote paths with spaces.
inline CliRun RunCli(const std::string& args, const std::string& dir) {
  std::string cmd = "cd '" + dir + "' && '" PARVEX_CLI_PATH "' " + args + " 2>/dev/null";
  CliRun r;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace parvex::test
