// Sieve monitor: one sieve thread, a progress record and a rate record every
// second, and the economic stop.
#include "job/sieve_monitor.hpp"

#include <cinttypes>
#include <new>
#include <optional>
#include <string>

#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/progress_text.hpp"
#include "job/removal_rate.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_threads.hpp"
#include "job/survivor_estimate.hpp"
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
  PostSurvivorEstimate(run, job.CandidatesLeft.load(), run.StruckP.load());
  if (job.StopRate > 0)
    PostStatusF("Economic stop when a removal takes more than %g s, measured over the last %" PRId64 " s.",
                job.StopRate, job.StopWindowSec);
  bool startupDelay = kind == MonitorKind::Bitmap && run.MultiMath && run.KBase < 100;
  // Sampled here, once a second, so the sieve threads do no extra work for it.
  RemovalRate removals(static_cast<double>(job.StopWindowSec));
  const std::uint64_t endP = JobEndP(job.UseStartStop, job.EndP);
  removals.Add(static_cast<double>(MonotonicMs()) / 1000.0, job.CandidatesLeft.load(), run.StruckP.load());
  bool economicStop = false;
  while (stop.load() == 0 && run.StopFlag->load() == 0) {
    // Wakes early when the sieve thread ends on its own (end p reached).
    ended.Wait(config::MonitorIntervalMs);
    std::uint64_t p = job.CurrentP.load(std::memory_order_relaxed);
    if (startupDelay && p > 1000000) {
      PostStatusText("Running in Multi-Math Mode, startup delay completed.");
      startupDelay = false;
    }
    const std::int64_t left = job.CandidatesLeft.load(std::memory_order_relaxed);
    PostProgressRecord(left, p);
    removals.Add(static_cast<double>(MonotonicMs()) / 1000.0, left, p);
    PostRateRecord(removals.Removals(), removals.Span(), removals.WindowSeconds(),
                   endP != 0 ? removals.EtaSeconds(endP).value_or(-1) : -1);
    // A sieve that ended on its own in this second keeps its own reason.
    if (removals.Exceeds(job.StopRate) && run.StopFlag->load() == 0) {
      economicStop = true;
      break;
    }
  }
  run.StopFlag->store(1);
  PostStatusText("Stopping thread(s).");
  sieve.Join(-1);
  if (economicStop) {
    // The depth the output records: the sieve has drained by now.
    const std::optional<double> perRemoval = removals.SecondsPerRemoval();
    const std::string rate = perRemoval ? Format("a removal took %.3g s", *perRemoval) : std::string("no removal");
    PostStatusF("Economic stop at p=%" PRIu64 ": %s over the last %.0f s; the stop rate is %g s.", run.StruckP.load(),
                rate.c_str(), removals.Span(), job.StopRate);
  }
  PostCountRecord(job.CandidatesLeft.load(), job.CurrentP.load());
  return true;
}

}  // namespace parvex
