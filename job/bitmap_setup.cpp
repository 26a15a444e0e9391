// PLACEHOLDER until the sieve set-ups land.
#include "job/bitmap_setup.hpp"

#include "job/status.hpp"

namespace parvex {

void NewBitmapSieve(const std::atomic<std::int32_t>&) { PostFailure("New sieves are not available in this build."); }
void ResumeSieve(const std::atomic<std::int32_t>&) { PostFailure("Resumed sieves are not available in this build."); }

}  // namespace parvex
