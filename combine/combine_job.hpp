// Startup 2: the text combine of two candidate files (FastArray set) or the
// merge of two Multi-Math sets (FastArray clear).
#pragma once

namespace parvex {

struct SieveJob;

void RunCombineJob(SieveJob& job);

}  // namespace parvex
