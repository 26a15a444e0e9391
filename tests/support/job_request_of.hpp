// The JobRequest of a test's parameter block: the job suites describe their
// runs with a small struct of their own defaults (startup, files, box, form,
// p limits, memory, threads, save interval, fast array) and start them the
// way the front ends do.
#pragma once
#include "job/job_request.hpp"

namespace parvex::test {

template <class Params>
JobRequest JobRequestOf(const Params& p) {
  JobRequest r;
  r.InputFile = p.input;
  r.OutputFile = p.output;
  r.Startup = p.startup;
  r.KMin = p.kMin;
  r.KMax = p.kMax;
  r.NMin = p.nMin;
  r.NMax = p.nMax;
  r.MathType = p.mathType;
  r.UseStartStop = p.useStartStop != 0;
  r.StartP = p.startP;
  r.EndP = p.endP;
  r.MemoryMB = p.memory;
  r.Threads = p.threads;
  r.SaveMinutes = p.saveMinutes;
  r.FastArray = p.fastArray != 0;
  return r;
}

}  // namespace parvex::test
