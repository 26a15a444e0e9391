// The calculation thread: preparation, dispatch and the end of every job.
#include "job/calc_thread.hpp"

#include <cinttypes>
#include <new>

#include "combine/combine_job.hpp"
#include "ground/config.hpp"
#include "ground/status.hpp"
#include "job/bitmap_setup.hpp"
#include "job/generator_jobs.hpp"
#include "job/sieve_job.hpp"
#include "store/job_files.hpp"
#include "store/safe_file.hpp"

namespace parvex {

namespace {
// A save killed part-way left temporary files beside the outputs this job
// is about to write; they would stay for good.
void RemoveLeftovers(const SieveJob& job) {
  JobFilesQuery q;
  q.Startup = job.Startup;
  q.MathType = job.MathType;
  q.FastArray = job.FastArray != 0;
  q.InputFile = job.InputFile;
  q.MergeFile = job.MergeFile;
  q.OutputFile = job.OutputFile;
  for (int f = 0; f < SaveFormCount; ++f) q.SaveForms[f] = job.SaveForms[f].load() != 0;
  for (const std::string& name : JobOutputFiles(q)) {
    if (const int removed = RemoveLeftoverTemps(name); removed > 0)
      PostStatusF("Removed %d temporary file%s left by an interrupted save of %s.", removed, removed == 1 ? "" : "s",
                  name.c_str());
  }
}
}  // namespace

CCalcThread::CCalcThread(const JobRequest& spec) {
  // Taken here, before the job's threads and tables claim the memory.
  failureReserve_.reset(new (std::nothrow) char[config::FailureReserveBytes]);
  SieveJob& job = Job();
  job.InputFile = spec.InputFile;
  job.OutputFile = spec.OutputFile;
  job.MergeFile = spec.MergeFile;
  job.Startup = spec.Startup;
  job.KMin = spec.KMin;
  job.KBase = 3;
  job.KMax = spec.KMax;
  job.NMin = spec.NMin;
  job.NMax = spec.NMax;
  job.MathType = spec.MathType;
  job.UseStartStop = spec.UseStartStop ? 1 : 0;
  job.StartP = spec.StartP;
  job.EndP = spec.EndP;
  job.MemoryMB = spec.MemoryMB;
  job.Threads = spec.Threads;
  job.FastArray = spec.FastArray ? 1 : 0;
  job.SaveIntervalSec = spec.SaveMinutes * 60;
  SetSaveOptions(spec.Save);
  job.FactorsFile = spec.FactorsFile;
  job.FactorsFrom = spec.FactorsFrom;
  job.ApplyFactors = spec.ApplyFactors;
  job.Format = spec.Format;
  job.StopRate = spec.StopRate;
  job.StopWindowSec = spec.StopWindowSec;
  Stop.store(0);
  job.MultiMath = 0;
  job.NCounts.clear();
  job.LastSaveTime.store(NowSeconds());
  ResetJobFailed();
}

CCalcThread::~CCalcThread() { Join(); }

bool CCalcThread::Start() {
  const bool created = thread_.Create(
      [this] {
        InitInstance();
        return ExitInstance();
      },
      0, THREAD_PRIORITY_NORMAL);
  if (created) thread_.Resume();
  return created;
}

void CCalcThread::RequestStop() { Stop.store(1); }

bool CCalcThread::Join(int timeoutMs) { return thread_.Join(timeoutMs); }

void CCalcThread::SetSaveOptions(const SaveOptions& save) {
  SieveJob& job = Job();
  for (std::size_t f = 0; f < save.Forms.size(); ++f) job.SaveForms[f].store(save.Forms[f] ? 1 : 0);
  job.CheckpointOnly.store(save.CheckpointOnly ? 1 : 0);
}

int CCalcThread::InitInstance() {
  SieveJob& job = Job();
  // Stop was cleared by the constructor; clearing it again here would lose a
  // Stop pressed between the start of the thread and this point.
  job.TripleArray = 0;
  std::size_t tableBytes = SmallPrimeTableBytes(job.NMax - job.NMin + 1);
  if (job.Threads > config::MaxThreads) job.Threads = config::MaxThreads;
  PostStatusText("Initializing...");
  // Every allocation of a job (tables, bitmaps, lists, buffers) fails here
  // with a message and a clean end; the sieve threads catch their own.
  try {
    generator_.BuildPrimeTable(tableBytes);
    RunJob();
  } catch (const std::bad_alloc&) {
    // Posting the message allocates too: with no memory left it would throw
    // out of the thread and abort the program.
    failureReserve_.reset();
    try {
      PostFailure("Out of memory: the job ends here.");
    } catch (const std::bad_alloc&) {
    }
  }
  return 0;
}

void CCalcThread::RunJob() {
  SieveJob& job = Job();
  if (static_cast<std::uint32_t>(job.Threads) > static_cast<std::uint32_t>(config::MaxThreads)) {
    PostFailureF("Threads must be from 0 to %d.", config::MaxThreads);
    return;
  }
  int mask = FormMaskOfMathType(job.MathType);
  if (mask < 0) {
    PostFailureF("Unknown sieve math type variable %d", job.MathType);
    return;
  }
  job.FormMask = mask;
  if (job.MathType == MathMultiMath) job.MultiMath = 1;
  if (job.MathType == MathTripleArray) job.TripleArray = 1;
  RemoveLeftovers(job);
  switch (job.Startup) {
    case StartupNew:
      NewBitmapSieve(Stop, generator_);
      break;
    case StartupResume:
      ResumeSieve(Stop, generator_);
      break;
    case StartupCombine:
      RunCombineJob(job);
      break;
    case StartupFreeRun:
      FreeRunGeneratorJob(generator_, Stop);
      break;
    case StartupGeneratorTest:
      GeneratorTestJob(generator_, Stop);
      break;
    default:
      PostFailureF("Unknown sieve startup variable %d", job.Startup);
      break;
  }
}

int CCalcThread::ExitInstance() {
  generator_.Release();
  PostStatusText("All threads terminated.");
  PostEndRecord();
  return 0;
}

}  // namespace parvex
