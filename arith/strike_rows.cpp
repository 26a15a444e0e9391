// Row kernels for primes above the tiny range on rows that fit the cache:
// every number of the mask in one row (single-form), or the minus or the plus
// number in one row or a run of rows (Multi-Math). The six primes' chains
// are struck one at a time. Cost: one load and one store per struck bit, about
// (KMax / 2) / p of them per prime and number.
#include "arith/strike_rows.hpp"

#include <atomic>
#include <cstdint>

#include "arith/strike_loop.hpp"

namespace parvex {

namespace {

// The minus or the plus number of one row. A prime whose class value lies
// above KMax starts past the row's end and is dropped before any loop.
std::uint64_t StrikeOneNumber(std::uint64_t* row, const std::uint64_t* residues, const std::uint64_t* primes, bool plus,
                              std::uint64_t kMax) {
  const std::uint64_t jMax = strike::LastBit(kMax);
  std::uint64_t j[6], p[6];
  int count = 0;
  for (int i = 0; i < 6; ++i)
    strike::AddChain(j, p, count, strike::FirstBit(strike::ClassValue(residues[i], primes[i], plus), primes[i]),
                     primes[i], jMax);
  return strike::StrikeChains(row, j, p, count, jMax);
}

}  // namespace

namespace {

// Shifted: the bitmap starts above k = 3 and every class value moves into
// the frame by its prime's phase (b.Phases); the KBase = 3 path is unchanged.
// Count false: no counter (b.Counter null), the strikes are not counted.
template <bool Shifted, bool Count>
void RowAll(const KernelBlock& b) {
  const std::uint64_t jMax = strike::LastBit(b.KMax);
  const std::uint64_t* p = b.Primes;
  // The chains that reach the row, number by number in the mask's order and
  // within a number prime by prime; struck one after the other.
  std::uint64_t j[36], step[36];
  int count = 0;
  for (const strike::Number& num : strike::RowOrder) {
    if ((b.FormMask & num.Bit) == 0) continue;
    const std::uint64_t* r = strike::ResidueRow(b.Table, b.ResidueOffset, num);
    for (int i = 0; i < 6; ++i) {
      std::uint64_t v = strike::ClassValue(r[i], p[i], num.Plus);
      if constexpr (Shifted) v = strike::InFrame(v, b.Phases[i], p[i]);
      strike::AddChain(j, step, count, strike::FirstBit(v, p[i]), p[i], jMax);
    }
  }
  if constexpr (Count)
    strike::Lower(b.Counter, strike::StrikeChains(b.Row, j, step, count, jMax));
  else
    strike::StrikeChains<false>(b.Row, j, step, count, jMax);
}

}  // namespace

void StrikeRowAll(const KernelBlock& b) {
  if (b.Counter == nullptr && b.Phases == nullptr)
    RowAll<false, false>(b);
  else if (b.Counter == nullptr)
    RowAll<true, false>(b);
  else if (b.Phases == nullptr)
    RowAll<false, true>(b);
  else
    RowAll<true, true>(b);
}

void StrikeRowOne(const KernelBlock& b) {
  std::uint64_t cleared = StrikeOneNumber(b.Row, b.Table + b.ResidueOffset, b.Primes, (b.FormMask & 1) != 0, b.KMax);
  strike::Lower(b.Counter, cleared);
}

void StrikeRowsOne(const KernelBlock& b) {
  const bool plus = (b.FormMask & 1) != 0;
  std::uint64_t cleared = 0;
  for (std::uint64_t i = b.FirstRow; i < b.EndRow; ++i)
    cleared += StrikeOneNumber(b.RowTable[i], b.Table + 6 * i, b.Primes, plus, b.KMax);
  strike::Lower(b.Counter, cleared);
}

}  // namespace parvex
