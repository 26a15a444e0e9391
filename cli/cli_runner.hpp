// Runs one job for parvex-cli: builds the job's JobRequest from the options,
// hands it to the calculation thread as the dialog's Start does, shows its
// lines and progress, turns SIGINT/SIGTERM/SIGHUP into Stop, and returns the
// exit status.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.hpp"
#include "job/job_request.hpp"

namespace parvex::cli {

inline constexpr const char* Banner = "Parvex Startup - Version 2.2.5 B1 - ";

// " %m/%d %H:%M:%S" of the local time now ("" if formatting fails).

// Log file beside the program: <program folder>/parvex.log.
std::string DefaultLogPath();

// Depth p recorded in a candidate file header or a Multi-Math header file.
bool ReadRecordedDepth(const std::string& file, std::uint64_t& p);

// The job the options ask for. Without --end-p the sieve runs until stopped;
// a resume given only --end-p starts from the depth its input file records,
// which this reads from the file.
JobRequest JobRequestOf(const CliOptions& options);

// The usage error of a job started without a file it needs ("" if none).
std::string MissingFileError(const CliOptions& options);

// --verify-factors: checks the files and prints the counts and the first
// invalid lines to out; 0 when every line holds and every file was read.
int VerifyFactorsCommand(const std::vector<std::string>& files, std::FILE* out);

// SIGINT, SIGTERM and SIGHUP call onSignal (SA_RESTART); SIGPIPE is
// ignored, so a closed stdout or stderr never ends a job.
void InstallStopSignals(void (*onSignal)(int));

// The process priority --priority asks for.
void ApplyPriority(Priority priority);

int RunCli(const CliOptions& options);

}  // namespace parvex::cli
