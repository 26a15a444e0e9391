// Checks a factor claim with arithmetic of its own: K*2^E mod P by
// square-and-multiply in Montgomery form (a 128-bit remainder for an even P
// or one of 2^63 and above). It shares nothing with the strike kernels, so a
// removal a kernel got wrong does not pass it.
#pragma once
#include <cstdint>

#include "ground/factor.hpp"

namespace parvex {

// K*2^E mod P, for P >= 2.
std::uint64_t MulPow2Mod(std::uint64_t k, std::uint64_t e, std::uint64_t p);

// True when 1 < P < K*2^E + Sign and P divides it: a proof that the number
// is composite (P need not be prime for that).
bool FactorHolds(const Factor& f);

}  // namespace parvex
