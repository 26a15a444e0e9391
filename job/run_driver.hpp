// Who drives a set-up's run once its bitmaps are loaded: the monitor with the
// process's own sieve threads (the default), or a front end that sieves the
// run elsewhere (parvex-mpi hands its ranges of p to other processes). The
// set-ups call DriveRun where they would call RunMonitor, so a front end
// changes the driver without reaching into them. Costs one load per job.
#pragma once
#include <atomic>
#include <cstdint>

#include "job/sieve_monitor.hpp"

namespace parvex {

struct SieveRun;

// Returns like RunMonitor: when the run has ended, its bitmaps holding what
// the output is to record at run.StruckP; false when it never started.
using RunDriverFn = bool (*)(SieveRun& run, const std::atomic<std::int32_t>& stop, MonitorKind kind);

// Set before the job starts (nullptr: the monitor again).
void SetRunDriver(RunDriverFn driver);

// The driver in place, or RunMonitor.
bool DriveRun(SieveRun& run, const std::atomic<std::int32_t>& stop, MonitorKind kind);

}  // namespace parvex
