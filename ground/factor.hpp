// A factor claim: the prime (or any proper divisor) P of the number
// K*2^E + Sign, Sign being +1 or -1. Factor files hold one per line as
// "P | K*2^E+1" or "P | K*2^E-1", the form other sieves write too.
#pragma once
#include <cstdint>

namespace parvex {

struct Factor {
  std::uint64_t P = 0;
  std::uint64_t K = 0;
  std::uint64_t E = 0;
  int Sign = 1;
  bool operator==(const Factor&) const = default;
};

}  // namespace parvex
