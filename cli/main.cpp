// parvex-cli: the command-line front end. Parses the options, then runs one
// job exactly as the dialog's Start would.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.hpp"
#include "cli/cli_runner.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parvex::cli::ParseArgs(args);
  if (!parsed.options) {
    std::fprintf(stderr, "parvex-cli: %s\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options->Help) {
    std::fputs(parvex::cli::HelpText(), stdout);
    return 0;
  }
  if (parsed.options->Version) {
    std::puts("parvex-cli 2.2.5 B1");
    return 0;
  }
  return parvex::cli::RunCli(*parsed.options);
}
