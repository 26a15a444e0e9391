// Sieve monitor: one sieve thread, a progress record every second.
#include "job/sieve_monitor.hpp"

#include <cinttypes>
#include <new>

#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_threads.hpp"
#include "platform/event.hpp"
#include "platform/thread.hpp"

namespace parvex {

double MegaBytes(std::uint64_t bytes) { return static_cast<double>(static_cast<float>(bytes) / 1048576.0f); }

void SieveOutOfMemory(const SieveRun& run, const char* who) {
  PostFailureF("%s: out of memory, the sieve stops; its output is not written.", who);
  run.OutOfMemory.store(1);
  run.StopFlag->store(1);
}

bool RunMonitor(SieveRun& run, const std::atomic<std::int32_t>& stop, MonitorKind kind) {
  SieveJob& job = Job();
  PostStartupRecord();
  if (kind == MonitorKind::FastArray && run.Threads < 1) {
    PostFailure("Single thread not supported in fast array mode.");
    return false;
  }
  Event ended;
  Thread sieve;
  bool started;
  if (run.Threads > 0) {
    PostStatusText("Starting sieve thread in multiple thread mode");
    started = sieve.Create(
        [&run, &ended] {
          try {
            PipelineCoordinator(&run);
          } catch (const std::bad_alloc&) {
            SieveOutOfMemory(run, "Sieve thread");
          }
          ended.Set();
          return 0;
        },
        config::SieveThreadStack, THREAD_PRIORITY_NORMAL);
  } else {
    PostStatusText("Starting sieve thread in single thread mode");
    started = sieve.Create(
        [&run, &ended] {
          try {
            SingleThreadSieve(&run);
          } catch (const std::bad_alloc&) {
            SieveOutOfMemory(run, "Thrd 0");
          }
          ended.Set();
          return 0;
        },
        config::SieveThreadStack, THREAD_PRIORITY_LOWEST);
  }
  if (!started) {
    PostFailure("Sieve thread failed to create.");
    return false;
  }
  sieve.Resume();
  if (kind == MonitorKind::FastArray) {
    PostStatusF("  kMin=%" PRId64 ", kMax=%" PRId64 ", nMin=%" PRId64 ", nMax=%" PRId64 ", p=%" PRId64
                ", kCnt=%" PRId64,
                static_cast<std::int64_t>(job.KMin), static_cast<std::int64_t>(job.KMax),
                static_cast<std::int64_t>(job.NMin), static_cast<std::int64_t>(job.NMax),
                static_cast<std::int64_t>(job.GeneratorP.load()), job.CandidatesLeft.load());
  } else {
    PostStatusF("  kMin=%" PRId64 ", kMax=%" PRId64 ", nMin=%" PRId64 ", nMax=%" PRId64 ", p=%" PRId64,
                static_cast<std::int64_t>(job.KMin), static_cast<std::int64_t>(job.KMax),
                static_cast<std::int64_t>(job.NMin), static_cast<std::int64_t>(job.NMax),
                static_cast<std::int64_t>(job.GeneratorP.load()));
  }
  PostStatusF("  Save Chkonly=%d, SaveMins=%" PRId64, job.CheckpointOnly.load(), job.SaveIntervalSec / 60);
  bool startupDelay = kind == MonitorKind::Bitmap && run.MultiMath && run.KBase < 100;
  while (stop.load() == 0 && run.StopFlag->load() == 0) {
    // Wakes early when the sieve thread ends on its own (end p reached).
    ended.Wait(config::MonitorIntervalMs);
    std::uint64_t p = job.CurrentP.load(std::memory_order_relaxed);
    if (startupDelay && p > 1000000) {
      PostStatusText("Running in Multi-Math Mode, startup delay completed.");
      startupDelay = false;
    }
    PostProgressRecord(job.CandidatesLeft.load(std::memory_order_relaxed), p);
  }
  run.StopFlag->store(1);
  PostStatusText("Stopping thread(s).");
  sieve.Join(-1);
  PostCountRecord(job.CandidatesLeft.load(), job.CurrentP.load());
  return true;
}

}  // namespace parvex
