// Residues r(n) = 2^(-n) mod p for the six primes of a group over every
// residue row of a run: k*2^n-1 is divisible by p exactly when k = r(n), and
// k*2^n+1 exactly when k = p - r(n) (mod p). Exact for every odd p < 2^61.
// Cost: about log2(n of row 0) squarings per prime, then one halving per row.
#pragma once
#include <cstddef>
#include <cstdint>

namespace parvex {

// Process-wide rows and n of row 0, set once per run before any computation.
void SetResidueRows(std::uint64_t rows, std::uint64_t firstN);
std::uint64_t ResidueRowCount();
std::uint64_t ResidueBaseN();

// x^2 mod p through the extended-precision reciprocal recip = 1/p (the
// calling thread must run the x87 unit at 64-bit precision). 0 <= x < p < 2^61.
std::uint64_t MulModRecip(std::uint64_t x, std::uint64_t p, long double recip);

// x * 2^(-1) mod p for odd p and 0 <= x < p.
inline std::uint64_t HalfMod(std::uint64_t x, std::uint64_t p) {
  return (x & 1) ? (x >> 1) + (p >> 1) + 1 : x >> 1;
}

// Fills table (rows x 6 words, row after row) for the six primes of group,
// with the process-wide rows and base n. scratch: six words.
void ComputeResidues(const std::uint64_t* group, std::uint64_t* table, std::uint64_t* scratch);
// Same with explicit rows and base n (tests, benchmarks).
void ComputeResidues(const std::uint64_t* group, std::uint64_t* table, std::uint64_t* scratch, std::uint64_t rows,
                     std::uint64_t baseN);

// Tables of `groups` consecutive groups of primes: group g's table at
// tables + g * rows * 6. The fastest exact route for the machine.
void ComputeBatchResidues(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables);

}  // namespace parvex
