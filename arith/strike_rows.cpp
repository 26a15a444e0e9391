// Row kernels for primes above the tiny range on rows that fit the cache:
// every number of the mask in one row (single-form), or the minus or the plus
// number in one row or a run of rows (Multi-Math). The six primes are struck
// two chains at a time. Cost: one load and one store per struck bit, about
// (KMax / 2) / p of them per prime and number.
#include <atomic>
#include <cstdint>

#include "arith/strike_loop.hpp"
#include "arith/strike_rows.hpp"

namespace parvex {

namespace {

// The minus or the plus number of one row: primes whose class value lies
// above KMax cannot reach the row and are dropped before any loop.
std::uint64_t StrikeOneNumber(std::uint64_t* row, const std::uint64_t* residues, const std::uint64_t* primes,
                              bool plus, std::uint64_t kMax) {
  std::uint64_t j[6], p[6];
  int count = 0;
  for (int i = 0; i < 6; ++i) {
    std::uint64_t v = strike::ClassValue(residues[i], primes[i], plus);
    if (v > kMax) continue;
    j[count] = strike::FirstBit(v, primes[i]);
    p[count] = primes[i];
    ++count;
  }
  return strike::StrikeChains(row, j, p, count, strike::LastBit(kMax));
}

}  // namespace

void StrikeRowAll(const KernelBlock& b) {
  const std::uint64_t jMax = strike::LastBit(b.KMax);
  const std::uint64_t* p = b.Primes;
  std::uint64_t cleared = 0;
  for (const strike::Number& num : strike::RowOrder) {
    if ((b.FormMask & num.Bit) == 0) continue;
    const std::uint64_t* r = strike::ResidueRow(b.Table, b.ResidueOffset, num);
    for (int i = 0; i < 6; i += 2) {
      std::uint64_t ja = strike::FirstBit(strike::ClassValue(r[i], p[i], num.Plus), p[i]);
      std::uint64_t jb = strike::FirstBit(strike::ClassValue(r[i + 1], p[i + 1], num.Plus), p[i + 1]);
      cleared += strike::StrikePair(b.Row, ja, p[i], jb, p[i + 1], jMax);
    }
  }
  strike::Lower(b.Counter, cleared);
}

void StrikeRowOne(const KernelBlock& b) {
  std::uint64_t cleared =
      StrikeOneNumber(b.Row, b.Table + b.ResidueOffset, b.Primes, (b.FormMask & 1) != 0, b.KMax);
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
