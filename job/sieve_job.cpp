// The process-wide job record and the copy of it each run starts from.
#include "job/sieve_job.hpp"

#include "ground/config.hpp"

namespace parvex {

SieveJob& Job() {
  static SieveJob job;
  return job;
}

void FillRunFromJob(SieveRun& run, std::uint64_t nCount, std::atomic<std::int32_t>* stopFlag) {
  const SieveJob& job = Job();
  run.KMin = job.KMin;
  run.KBase = job.KBase;
  run.KMax = job.KMax;
  run.NMin = job.NMin;
  run.NMax = job.NMax;
  run.StartP = job.StartP;
  run.EndP = job.EndP;
  run.NCount = nCount;
  run.Rows = ResidueRowCount(job.FormMask, nCount);
  run.UseStartStop = job.UseStartStop;
  run.FormMask = job.FormMask;
  // The whole name: a shortened one would write some other file. A name the
  // system cannot take fails when the writer opens it, with its reason.
  run.OutputName = job.OutputFile;
  run.Format = job.Format;
  run.BatchQwords = config::BatchQwords;
  run.ThreadIndex = 0;
  run.StopFlag = stopFlag;
  run.Threads = job.Threads;
  run.MultiMath = 0;
  run.NBase = job.NMin;
  run.CheckpointOnly = &job.CheckpointOnly;
  run.SaveForms = &job.SaveForms;
}

}  // namespace parvex
