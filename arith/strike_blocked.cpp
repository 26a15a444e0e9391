// The blocked row kernel for rows wider than the second-level cache: every
// number of the mask of six small primes (below 32,768) struck one block of
// StrikeBlockBits bits (512,000 bytes) at a time, so each block is loaded
// into the cache once for all 36 chains instead of once per chain. Cost: the
// same strikes as StrikeRowAll, plus one pass of 36 chain ends per block.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "arith/strike_loop.hpp"
#include "arith/strike_rows.hpp"
#include "ground/config.hpp"

namespace parvex {

void StrikeRowBlocked(const KernelBlock& b) {
  // A bitmap from KBase > 3 moves each class value into the frame by its
  // prime's phase; one compare per chain and row.
  const std::uint64_t* phases = b.Phases;
  const std::uint64_t jMax = strike::LastBit(b.KMax);
  // The next bit of each (prime, number) chain, prime by prime and within a
  // prime in the order of the numbers.
  std::uint64_t next[36], step[36];
  int count = 0;
  for (int i = 0; i < 6; ++i) {
    const std::uint64_t p = b.Primes[i];
    for (const strike::Number& num : strike::RowOrder) {
      if ((b.FormMask & num.Bit) == 0) continue;
      const std::uint64_t r = strike::ResidueRow(b.Table, b.ResidueOffset, num)[i];
      std::uint64_t v = strike::ClassValue(r, p, num.Plus);
      if (phases != nullptr) v = strike::InFrame(v, phases[i], p);
      next[count] = strike::FirstBit(v, p);
      step[count] = p;
      ++count;
    }
  }
  std::uint64_t cleared = 0;
  std::uint64_t limit = std::min<std::uint64_t>(config::StrikeBlockBits, jMax);
  for (;;) {
    cleared += strike::StrikeChains(b.Row, next, step, count, limit);
    if (limit >= jMax) break;
    limit = std::min<std::uint64_t>(limit + config::StrikeBlockBits, jMax);
  }
  strike::Lower(b.Counter, cleared);
}

}  // namespace parvex
