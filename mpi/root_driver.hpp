// Rank 0's side of parvex-mpi: the run driver that the set-ups call in place
// of the monitor once rank 0 has loaded the job. It sends every rank the run
// and its bitmaps, hands out ranges of p on demand (rank 0 sieves ranges of
// its own on a thread beside it), applies each range's removals to the
// job's bitmaps in the order of p, and records the depth of the longest
// finished prefix, so every checkpoint and the output hold exactly the
// survivors of the primes up to the depth they record.
#pragma once
#include <atomic>
#include <cstdint>

#include "ground/run.hpp"
#include "job/sieve_monitor.hpp"

namespace parvex::mpi {

// The world rank 0 drives: ranks 1 .. size - 1, and the workers of each.
void SetRootWorld(int size, std::int32_t threads);

bool RootDriver(SieveRun& run, const std::atomic<std::int32_t>& stop, MonitorKind kind);

// Whether a job reached the driver; when none did (a refused job, a factor
// check), ReleaseRanks tells every other rank that there is nothing to do.
bool RootDriverRan();
void ReleaseRanks();

}  // namespace parvex::mpi
