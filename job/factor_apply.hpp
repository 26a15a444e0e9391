// Bringing removals found elsewhere (another machine's p slice, another
// program) into a resumed sieve: every line of the factor files is checked
// on its own before it removes anything, and the depth rises over the p
// range the files cover without a gap from the input's depth.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ground/run.hpp"

namespace parvex {

// The depth after the factor files: from depth, each stretch a file covers
// (a header's first p up to its last "# sieved to") that starts at or below
// the first p above the depth so far raises it. Only files of the job's form whose box holds
// the job's box count. A stretch that starts above the depth reached is a
// gap, named in the log; so is an unreadable file.
std::uint64_t FactorCoverageDepth(const std::vector<std::string>& files, const SieveJob& job, std::uint64_t depth);

struct FactorApplyCounts {
  std::uint64_t Removed = 0;  // candidates the lines removed
  std::uint64_t Gone = 0;     // valid lines whose candidates were already gone
  std::uint64_t Invalid = 0;  // lines reported and not applied
};

// Clears the candidates of the run's bitmaps that valid lines divide; every
// invalid line (malformed, not a proper factor, not a number of the job's
// form, or outside the box of its file or of the job) is reported with its
// file and line. False when a file could not be read or a line was invalid:
// the job then fails after writing its output.
bool ApplyFactorFiles(const std::vector<std::string>& files, const SieveRun& run, const SieveJob& job,
                      FactorApplyCounts& counts);

}  // namespace parvex
