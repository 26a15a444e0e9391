// The ranks other than 0: each takes the run and its bitmaps from rank 0,
// then sieves the ranges rank 0 hands it into its own copy and sends back
// each range's removals, until rank 0 says stop or a signal ends it.
#pragma once
#include <atomic>
#include <cstdint>

namespace parvex::mpi {

// signalled: set by SIGINT/SIGTERM/SIGHUP. Returns the exit status.
int RunRankWorker(int rank, std::int32_t threads, const std::atomic<int>& signalled);

}  // namespace parvex::mpi
