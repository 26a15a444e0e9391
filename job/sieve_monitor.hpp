// The monitor that a set-up runs on the calculation thread while its sieve
// thread works: progress records once a second, the user's Stop turned into
// the run's StopFlag, and the final count record after the thread has ended.
#pragma once
#include <atomic>
#include <cstdint>

namespace parvex {

struct SieveRun;

enum class MonitorKind { Bitmap, FastArray };

// Starts the single-thread loop (Threads = 0, bitmap runs only) or the
// pipeline coordinator, monitors it and returns when it has ended. False when
// the sieve thread could not be started.
bool RunMonitor(SieveRun& run, const std::atomic<std::int32_t>& stop, MonitorKind kind);

// Memory sizes as the messages show them: bytes / 2^20 in single precision.
double MegaBytes(std::uint64_t bytes);

}  // namespace parvex
