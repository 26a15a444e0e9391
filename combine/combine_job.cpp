// Startup 2, "Combine Sieve Results": with FastArray set (the preset of that
// choice) the union of two candidate text files, with it clear the
// intersection of two Multi-Math sets.
#include "combine/combine_job.hpp"

#include "combine/bitmap_merge.hpp"
#include "combine/text_combine.hpp"
#include "job/sieve_job.hpp"

namespace parvex {

void RunCombineJob() {
  if (Job().FastArray != 0) {
    CombineTextFiles();
    return;
  }
  MergeMultiMathSets();
}

}  // namespace parvex
