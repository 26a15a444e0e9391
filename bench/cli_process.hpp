// parvex-cli run whole as a child process (fork, exec, wait4), for the
// benchmarks that time what a user sees: start-up, job and output, with the
// child's own CPU time. Costs a fork and an exec beside the job itself.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace parvex::bench {

struct ChildRun {
  bool ok = false;
  double wall = 0;      // seconds from fork to the child's exit
  double cpu = 0;       // user + system seconds of all the child's threads
  std::string failure;  // why it failed, with the command and its last lines
};

// Runs parvex-cli (`cli`) with args, its stdout and stderr going to
// dir/stdout.txt (dir is made empty first), with PARVEX_PORTABLE=1 in its
// environment when `portable` is set and removed from it otherwise. It
// succeeds when the process exits with status 0 and leaves the file
// `output`, not empty: a job that ended on a failure gives no time.
ChildRun RunCli(const std::string& cli, const std::vector<std::string>& args, const std::filesystem::path& dir,
                const std::string& output, bool portable);

// PARVEX_CLI, or the parvex-cli of this build: ../cli/parvex-cli from the
// directory of the running benchmark.
std::string FindCli();

}  // namespace parvex::bench
