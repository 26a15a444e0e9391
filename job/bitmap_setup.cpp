// New and resumed bitmap sieves: the range checks in their fixed order, the
// memory sizing, the bitmaps, the load of a resumed file, the monitor and the
// final output. A resume in fast array mode continues in fast_array_setup.cpp.
#include "job/bitmap_setup.hpp"

#include <cinttypes>
#include <memory>

#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/factor_apply.hpp"
#include "job/factor_recorder.hpp"
#include "job/fast_array_setup.hpp"
#include "job/run_driver.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_monitor.hpp"
#include "job/sieve_steps.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_file.hpp"
#include "store/candidate_line.hpp"

namespace parvex {

namespace {

// The same checks for new and resumed sieves: a new sieve must not be given
// ranges whose files its own resume would refuse.
bool RangeChecks() {
  const SieveJob& job = Job();
  const std::string fault = SieveRangeFault(job.KMin, job.KMax, job.KBase, job.NMin, job.NMax);
  if (!fault.empty()) {
    PostFailure(fault);
    return false;
  }
  return true;
}

std::uint64_t MemoryLimit() {
  // A negative allowance, widened as a signed number and compared unsigned,
  // sets no limit.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(Job().MemoryMB) * 1048576);
}

}  // namespace

bool CheckPrimeLimit() {
  SieveJob& job = Job();
  if (job.GeneratorP.load() >= config::PrimeLimit) {
    PostFailureF("Sieve depth p=%" PRId64 " is at or beyond 2^61, the limit of exact arithmetic.",
                 static_cast<std::int64_t>(job.GeneratorP.load()));
    return false;
  }
  if (job.UseStartStop && job.EndP >= config::PrimeLimit) {
    PostFailureF("End P %" PRIu64 " is at or beyond 2^61 (2305843009213693952), the limit of exact arithmetic.",
                 job.EndP);
    return false;
  }
  return true;
}

// The removals of the job's factor files, before the sieve goes on. An
// invalid line fails the job, but only after the output is written: the
// valid lines' removals are proven and worth keeping.
void ApplyFactors(const SieveRun& run, SieveJob& job) {
  FactorApplyCounts counts;
  ApplyFactorFiles(job.ApplyFactors, run, job, counts);
  const std::uint64_t bits = BitsFor(run.KMax, run.KBase);
  const std::int64_t left = run.MultiMath ? CountCandidates(run.MinusRows + 1, run.NCount, bits)
                                          : CountCandidates(run.MinusRows, run.NCount, bits);
  job.CandidatesLeft.store(left);
  PostStatusF("Factor files applied: %" PRIu64 " candidates removed, %" PRIu64
              " lines for candidates already gone, %" PRIu64 " invalid lines; %" PRId64 " candidates left.",
              counts.Removed, counts.Gone, counts.Invalid, left);
}

// kept: the candidates the range scan kept for a resume's load (null for a new
// sieve, or to read the file).
void BitmapRun(std::uint64_t kCount, std::uint64_t nCount, std::uint64_t rowBytes, bool resuming, KeptCandidates* kept,
               const std::atomic<std::int32_t>& stop, PrimeGenerator& gen) {
  SieveJob& job = Job();
  const bool mm = job.MultiMath != 0;
  const std::uint64_t rows = mm ? nCount + 2 : nCount;
  CandidateBitmap minus, plus;
  if (!minus.Create(rows, rowBytes, job.KMin, job.KBase)) return;
  if (mm && !plus.Create(rows, rowBytes, job.KMin, job.KBase)) return;

  std::atomic<std::int32_t> stopFlag{0};
  SieveRun run;
  FillRunFromJob(run, nCount, &stopFlag);
  run.KCount = kCount;
  run.RowBytes = rowBytes;
  run.MinusRows = minus.RowTable();
  run.Generator = &gen;
  if (mm) {
    run.MultiMath = 1;
    run.PlusRows = plus.RowTable();
    run.Rows = nCount + 2;
    run.NBase = job.NMin - 1;
  }
  run.StruckP.store(job.CurrentP.load());
  if (resuming && !LoadBitmap(run, job, kept)) return;
  if (resuming && !job.ApplyFactors.empty()) {
    ApplyFactors(run, job);
    // Factor files that reach the end p leave nothing to sieve; a sieve
    // started there would go on to the next prime and record a depth that
    // no one asked for.
    if (job.UseStartStop && job.EndP <= run.StruckP.load()) {
      PostStatusF("The factor files reach the end p: the output is written at p = %" PRIu64 ".", run.StruckP.load());
      OutputWriter(run, run.StruckP.load());
      return;
    }
  }
  std::unique_ptr<FactorRecorder> factors;
  if (!job.FactorsFile.empty()) {
    factors = std::make_unique<FactorRecorder>(run);
    if (!factors->Open(job, gen)) return;
    run.Factors = factors.get();
  }
  DriveRun(run, stop, MonitorKind::Bitmap);
  if (run.OutOfMemory.load() != 0) return;
  if (run.Factors != nullptr && !run.Factors->CoverDepth(run.StruckP.load())) return;
  OutputWriter(run, run.StruckP.load());
}

void NewBitmapSieve(const std::atomic<std::int32_t>& stop, PrimeGenerator& gen) {
  SieveJob& job = Job();
  job.GeneratorP.store(3);
  job.CurrentP.store(3);
  if (int code = InitPrimeSieve(gen); code != 0) {
    PostFailureF("InitPrimeSieve Failed with code %d", code);
    return;
  }
  // A single-form bitmap starts at k Min, so a box far from k = 3 costs only
  // its own width; Multi-Math sets keep their stored layout from k = 3.
  job.KBase = job.MultiMath ? 3 : SingleFormKBase(job.KMin);
  if (!RangeChecks()) return;
  if (job.OutputFile.empty()) {
    PostFailure("Output file name is required.");
    return;
  }
  if (job.TripleArray) {
    PostFailure("Triple Array Mode is not currently supported");
    return;
  }
  if (job.FastArray) {
    PostFailure("Fast Array Mode is not currently supported for new sieves");
    return;
  }
  if (!CheckPrimeLimit()) return;
  const std::uint64_t kCount = job.KMax - job.KBase + 1;
  const std::uint64_t nCount = job.NMax - job.NMin + 1;
  const std::uint64_t rowBytes = RowBytesFor(job.KMax, job.KBase);
  const std::uint64_t limit = MemoryLimit();
  const std::uint64_t single = rowBytes * nCount;
  const std::uint64_t multi = (nCount + 2) * rowBytes * 2;
  if (limit < rowBytes) {
    PostFailureF("K range of %.2f MB wider than allowed memory size, feature not implemented yet", MegaBytes(single));
    return;
  }
  std::uint64_t need = job.MultiMath ? multi : single;
  if (limit < need) {
    PostFailureF("Combined K and N range of %.2f MB wider than allowed memory size, feature not implemented yet",
                 MegaBytes(need));
    return;
  }
  PostStatusF("Allocating %0.2f MB bitmap, starting new bitmap sieve.", MegaBytes(need));
  job.CandidatesLeft.store(static_cast<std::int64_t>(BitsFor(job.KMax, job.KBase) * nCount));
  BitmapRun(kCount, nCount, rowBytes, false, nullptr, stop, gen);
}

void ResumeSieve(const std::atomic<std::int32_t>& stop, PrimeGenerator& gen) {
  SieveJob& job = Job();
  if (job.InputFile.empty()) {
    PostFailure("Input file name is required.");
    return;
  }
  if (job.OutputFile.empty()) {
    PostFailure("Output file name is required.");
    return;
  }
  // The scan keeps the candidates for the bitmap load, which then need not
  // read the file again; a fast array resume reads its lists from the file.
  KeptCandidates kept;
  if (!RangeScan(job, job.FastArray ? nullptr : &kept)) return;
  if (!job.ApplyFactors.empty()) {
    if (job.FastArray) {
      PostFailure("Factor files cannot be applied to a fast array resume.");
      return;
    }
    // The sieve goes on from where the files' unbroken coverage ends.
    const std::uint64_t depth = FactorCoverageDepth(job.ApplyFactors, job, job.CurrentP.load());
    if (depth > job.CurrentP.load()) {
      job.GeneratorP.store(depth);
      job.CurrentP.store(depth);
      if (job.UseStartStop) job.StartP = depth;
    }
  }
  if (int code = InitPrimeSieve(gen); code != 0) {
    PostFailureF("InitPrimeSieve Failed with code %d", code);
    return;
  }
  if (!RangeChecks()) return;
  if (!CheckPrimeLimit()) return;
  const std::uint64_t kCount = job.KMax - job.KBase + 1;
  const std::uint64_t nCount = job.NMax - job.NMin + 1;
  // KBase: 3 for Multi-Math, the file's smallest k for a single form (the
  // range scan), the fast array's own.
  const std::uint64_t rowBytes = RowBytesFor(job.KMax, job.KBase);
  const std::uint64_t limit = MemoryLimit();
  if (job.MultiMath) {
    const std::uint64_t multi = (nCount + 2) * rowBytes * 2;
    if (limit < multi) {
      PostFailureF("Combined K and N range of %.2f MB is wider than allowed memory size, feature not implemented yet",
                   MegaBytes(2 * rowBytes * nCount));
      return;
    }
    PostStatusF("Allocating %0.2f MB bitmap, resuming bitmap sieve.", MegaBytes(multi));
    BitmapRun(kCount, nCount, rowBytes, true, &kept, stop, gen);
    return;
  }
  if (job.FastArray) {
    if (!job.FactorsFile.empty()) {
      PostFailure("Factor files are not written in fast array mode: its workers strike list entries, not hits.");
      return;
    }
    FastArraySieve(stop, gen);
    return;
  }
  if (MathTypeOfFormMask(job.FormMask) == MathTripleArray) {
    PostFailure("Triple Array Mode is not currently supported");
    return;
  }
  const std::uint64_t single = rowBytes * nCount;
  if (limit < single) {
    PostFailureF("%0.2f MB required bitmap is wider than allowed memory size, feature not implemented yet",
                 MegaBytes(single));
    return;
  }
  // The kept candidates live beside the bitmap until it is loaded: when both
  // do not fit the allowance, the load reads the file again instead.
  if (limit - single < kept.Bytes()) kept.Release();
  PostStatusF("Allocating %0.2f MB bitmap, resuming bitmap sieve.", MegaBytes(single));
  BitmapRun(kCount, nCount, rowBytes, true, &kept, stop, gen);
}

}  // namespace parvex
