// The two generator jobs: the free-running generator (startup 30) and the
// comparison against a trial-division control table (startup 31).
#pragma once

namespace parvex {

void RunFreeRunGeneratorTest();
void RunGeneratorTest();

}  // namespace parvex
