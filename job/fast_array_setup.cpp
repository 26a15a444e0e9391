// PLACEHOLDER until fast array mode lands.
#include "job/fast_array_setup.hpp"

#include "job/status.hpp"

namespace parvex {

void FastArraySieve(const std::atomic<std::int32_t>&) { PostFailure("Fast array mode is not available in this build."); }

}  // namespace parvex
