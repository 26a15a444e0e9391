// parvex-mpi: one sieve over many processes, started as
// `mpirun -np N parvex-mpi --new ... --output F`. Every rank parses the same
// options; rank 0 runs the job as parvex-cli does (files, log, status line,
// signals) with its run driven by root_driver.cpp, the others sieve the
// ranges it hands them (rank_worker.cpp).
#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.hpp"
#include "cli/cli_runner.hpp"
#include "ground/run.hpp"
#include "job/run_driver.hpp"
#include "mpi/rank_worker.hpp"
#include "mpi/root_driver.hpp"

namespace {

std::atomic<int> gSignalled{0};

extern "C" void OnRankSignal(int) { gSignalled.store(1); }

int Finish(int code) {
  MPI_Finalize();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Rank 0 calls MPI from the calculation thread while its main thread only
  // shows lines, and each rank's sieve workers never call MPI: serialized.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (provided < MPI_THREAD_SERIALIZED) {
    if (rank == 0) std::fprintf(stderr, "parvex-mpi: this MPI library cannot serve calls from a second thread.\n");
    return Finish(1);
  }
  auto parsed = parvex::cli::ParseArgs(args);
  if (!parsed.options) {
    if (rank == 0) std::fprintf(stderr, "parvex-mpi: %s\n", parsed.error.c_str());
    return Finish(2);
  }
  const parvex::cli::CliOptions& o = *parsed.options;
  if (o.Help || o.Version) {
    if (rank == 0) std::fputs(o.Help ? parvex::cli::HelpText() : "parvex-mpi 2.2.5 B1\n", stdout);
    return Finish(0);
  }
  const bool sieve = o.Startup == parvex::StartupNew || o.Startup == parvex::StartupResume;
  if (!sieve && o.VerifyFactors.empty()) {
    if (rank == 0)
      std::fprintf(stderr, "parvex-mpi: runs new and resumed sieves (--new, --resume); use parvex-cli for the rest.\n");
    return Finish(2);
  }
  if (rank == 0) {
    parvex::mpi::SetRootWorld(size, o.Threads);
    parvex::SetRunDriver(&parvex::mpi::RootDriver);
    const int code = parvex::cli::RunCli(o);
    if (!parvex::mpi::RootDriverRan()) parvex::mpi::ReleaseRanks();
    return Finish(code);
  }
  parvex::cli::InstallStopSignals(OnRankSignal);
  parvex::cli::ApplyPriority(o.Prio);
  return Finish(parvex::mpi::RunRankWorker(rank, std::max(o.Threads, 1), gSignalled));
}
