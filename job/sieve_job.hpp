// The job record of the process. CCalcThread fills it from the front end's
// JobRequest before its thread starts (no front end touches it), the input
// readers rewrite some of it, and the sieve side publishes its progress in
// it. The value types are ground/run.hpp.
#pragma once
#include <atomic>
#include <cstdint>

#include "ground/run.hpp"

namespace parvex {

// The process-wide job record.
SieveJob& Job();

// Fills what every run copies from the job: ranges, p limits, mask, output
// name, batch size, thread count, stop flag and the live save options, with
// the residue rows and NBase of a single-form run (a Multi-Math set-up
// overrides them). KCount, RowBytes and the row tables stay the caller's.
void FillRunFromJob(SieveRun& run, std::uint64_t nCount, std::atomic<std::int32_t>* stopFlag);

}  // namespace parvex
