#include "ground/run.hpp"

#include <ctime>

namespace parvex {

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace parvex
