// Runs one job for parvex-cli: fills the job record as the dialog's Start
// would, starts the calculation thread, shows its lines and progress, turns
// SIGINT/SIGTERM into Stop, and returns the exit status.
#pragma once
#include <string>

#include "cli/cli_options.hpp"

namespace parvex::cli {

inline constexpr const char* Banner = "Parvex Startup - Version 2.2.5 B1 - ";

// " %m/%d %H:%M:%S" of the local time now ("" if formatting fails).
std::string TimeStamp();

// Log file beside the program: <program folder>/parvex.log.
std::string DefaultLogPath();

// Depth p recorded in a candidate file header or a Multi-Math header file.
bool ReadRecordedDepth(const std::string& file, std::uint64_t& p);

// The usage error of a job started without a file it needs ("" if none).
std::string MissingFileError(const CliOptions& options);

int RunCli(const CliOptions& options);

}  // namespace parvex::cli
