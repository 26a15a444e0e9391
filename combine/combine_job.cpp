// PLACEHOLDER until the combine and merge land.
#include "combine/combine_job.hpp"

#include "job/status.hpp"

namespace parvex {

void RunCombineJob() { PostFailure("Combine is not available in this build."); }

}  // namespace parvex
