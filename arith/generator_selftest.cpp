// PLACEHOLDER until the generator tests land.
#include "arith/generator_selftest.hpp"

#include "job/status.hpp"

namespace parvex {

void RunFreeRunGeneratorTest() { PostFailure("Free running generator test is not available in this build."); }
void RunGeneratorTest() { PostFailure("Generator test is not available in this build."); }

}  // namespace parvex
