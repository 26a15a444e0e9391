// Fast array set-up: per-n counts checked, 12 bytes per candidate against the
// allowance, lists loaded and indexed, the pipeline run with workers that
// strike, and the lists written back whatever the run's end.
#include "job/fast_array_setup.hpp"

#include <cinttypes>

#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/run_driver.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_monitor.hpp"
#include "store/fast_array_file.hpp"
#include "store/fast_array_index.hpp"

namespace parvex {

void FastArraySieve(const std::atomic<std::int32_t>& stop, PrimeGenerator& gen) {
  SieveJob& job = Job();
  const std::uint64_t nCount = job.NMax - job.NMin + 1;
  if (job.NCounts.size() != nCount) {
    PostFailure("Fast Array Mode, some N values in the N range have no candidates.");
    return;
  }
  std::uint64_t total = 0;
  for (std::uint64_t c : job.NCounts) total += c;
  // The average per n and the index positions are 32-bit quantities; larger
  // files are refused rather than computed wrongly.
  if (total >= (std::uint64_t(1) << 31)) {
    PostFailureF("Fast Array Mode supports fewer than 2147483648 candidates; the file holds %" PRId64 ".",
                 static_cast<std::int64_t>(total));
    return;
  }
  const std::uint64_t bytes = 12 * total;
  const std::uint64_t limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(job.MemoryMB) * 1048576);
  if (bytes > limit) {
    PostFailureF("%" PRId64 " Candidates represent %0.2f MB is wider than allowed memory size of %0.2f MB.",
                 static_cast<std::int64_t>(total), MegaBytes(bytes), MegaBytes(limit));
    return;
  }
  FastArrayLists lists;
  if (!lists.Allocate(job.NCounts)) {
    PostFailure("Insufficent memory to allocate fast array lists.");
    return;
  }
  PostStatusF("Fast Array mode, allocated %0.2f MB for %" PRId64 " candidates and fast index.", MegaBytes(bytes),
              static_cast<std::int64_t>(total));
  if (!LoadFastArray(job, lists.Lists(), lists.Count())) return;

  FastArrayIndex index;
  FastIndexResult built = index.Build(lists.Lists(), lists.Count(), job.KBase);
  std::string message = FastIndexMessage(built, nCount);
  if (built.Status != FastIndexStatus::Ok) {
    PostFailure(message);
    return;
  }
  PostStatusText(message);

  std::atomic<std::int32_t> stopFlag{0};
  SieveRun run;
  FillRunFromJob(run, nCount, &stopFlag);
  run.KCount = 0;
  run.RowBytes = 0;
  run.FastArray = 1;
  run.FaLists = lists.Lists();
  run.FaIndex = index.Tables();
  run.FaShift = static_cast<std::uint64_t>(built.Shift);
  run.FaHigh = built.High;
  run.FaFilter = index.Filter().Bits;
  run.FaFilterWords = index.Filter().Words;
  run.FaFilterShift = index.Filter().Shift;
  run.Generator = &gen;
  run.StruckP.store(job.CurrentP.load());
  DriveRun(run, stop, MonitorKind::FastArray);
  if (run.OutOfMemory.load() != 0) return;
  WriteFastArray(run, run.StruckP.load());
}

}  // namespace parvex
