// Startup 2, "Combine Sieve Results": with FastArray set (the preset of that
// choice) the union of two candidate text files, with it clear the
// intersection of two Multi-Math sets.
#include "combine/combine_job.hpp"

#include "combine/bitmap_merge.hpp"
#include "combine/text_combine.hpp"
#include "ground/run.hpp"

namespace parvex {

void RunCombineJob(SieveJob& job) {
  if (job.FastArray != 0) {
    CombineTextFiles(job);
    return;
  }
  MergeMultiMathSets(job);
}

}  // namespace parvex
