// Residues r(n) = 2^(-n) mod p for the six primes of a group over every
// residue row of a run: k*2^n-1 is divisible by p exactly when k = r(n), and
// k*2^n+1 exactly when k = p - r(n) (mod p). Exact for every odd p < 2^61.
// Cost: a few squarings per prime for row 0 (about log2(n / 52) on the vector
// route), then one halving per row. The halvings dominate unless n is huge and
// the rows few, and they form a chain per prime, so the vector route runs many
// chains at once: eight groups side by side in a batch, or eight chains that
// step by 2^-8 for a lone group. A batch table is then written about as fast
// as memory takes the stores.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ground/config.hpp"
#include "platform/cpu.hpp"

namespace parvex {

struct ResiduePlan;

// x^2 mod p through the extended-precision reciprocal recip = 1/p (the
// calling thread must run the x87 unit at 64-bit precision). 0 <= x < p < 2^61.
std::uint64_t MulModRecip(std::uint64_t x, std::uint64_t p, long double recip);

// x * 2^(-1) mod p for odd p and 0 <= x < p.
inline std::uint64_t HalfMod(std::uint64_t x, std::uint64_t p) { return (x & 1) ? (x >> 1) + (p >> 1) + 1 : x >> 1; }

// Fills table (rows x 6 words, row after row) for the six primes of group:
// the run's residue rows, row 0 at n = baseN. scratch: six words the caller
// owns; no route needs them any more, they stay for the callers' sake.
void ComputeResidues(const std::uint64_t* group, std::uint64_t* table, std::uint64_t* scratch, std::uint64_t rows,
                     std::uint64_t baseN);

// Tables of `groups` consecutive groups of primes: group g's table at
// tables + g * rows * 6. The fastest exact route for the machine.
void ComputeBatchResidues(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                          std::uint64_t baseN);

// The one choice between the vector kernels and the portable ones: true when
// primes up to largestPrime fit the vector route and this processor runs it.
// Every residue and hit route asks here, so the limit and the CPU check live
// in one place.
inline bool UseVectorRoute(std::uint64_t largestPrime) {
  return largestPrime < config::VectorPrimeLimit && UseAvx512Ifma();
}

// The routes to a table, each exact for every odd modulus it accepts:
// Recip: squarings through MulModRecip (x87 extended precision), p < 2^61.
// Mul128: squarings as a 128-bit product and its remainder, any odd p < 2^64.
// Montgomery: 64-bit Montgomery squarings whose factor 2^-64 folds into the
//   exponent (no conversions), any odd p < 2^64. The portable default.
// Ifma: AVX-512 IFMA 52-bit Montgomery squarings and eight-lane halvings over
//   several groups at once, p < 2^52; needs UseVectorRoute().
// Avx2: AVX2 32-bit Montgomery squarings, four primes per register, for
//   processors without IFMA; p < 2^32, needs UseAvx2ResidueRoute().
// Avx2Fma: AVX2 squarings in doubles with FMA, four primes per register, for
//   processors without IFMA; p < 2^50, needs UseAvx2FmaResidueRoute() (the
//   default above 2^32 only: below, Avx2 is faster).
enum class ResidueRoute { Recip, Mul128, Montgomery, Ifma, Avx2, Avx2Fma };

// The AVX2 route's check, beside UseVectorRoute: primes up to largestPrime
// fit its 32-bit products and the processor has AVX2.
inline bool UseAvx2ResidueRoute(std::uint64_t largestPrime) {
  return largestPrime < config::Avx2ResiduePrimeLimit && UseAvx2();
}

// The FMA route's check: primes up to largestPrime fit its doubles and the
// processor has AVX2 (UseAvx2 includes FMA).
inline bool UseAvx2FmaResidueRoute(std::uint64_t largestPrime) {
  return largestPrime < config::Avx2FmaResiduePrimeLimit && UseAvx2();
}

// The route ComputeResidues and ComputeBatchResidues take for these groups,
// and for primes up to largestPrime (the one order of the routes).
ResidueRoute DefaultResidueRoute(const std::uint64_t* primes, std::size_t groups);
ResidueRoute ResidueRouteFor(std::uint64_t largestPrime);
// True when the route can run here for these groups (CPU and prime bounds).
bool ResidueRouteUsable(ResidueRoute route, const std::uint64_t* primes, std::size_t groups);
// Tables of `groups` consecutive groups through one route, with explicit rows
// (>= 1) and base n (< 2^62). The route must be usable.
void ComputeResiduesVia(ResidueRoute route, const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables,
                        std::uint64_t rows, std::uint64_t baseN);
// The vector route itself (residues_avx512.cpp); only call it when usable.
void ComputeResiduesIfma(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                         std::uint64_t baseN);
// The AVX2 route itself (residues_avx2.cpp), with the exponent plan for width
// 32, whose start exponents below 33 the route makes in one step, made by
// the caller, so that no inline helper is compiled with AVX2 flags
// for the portable code to pick up; only call it when usable.
void ComputeResiduesAvx2(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                         const ResiduePlan& plan);
// The FMA route itself (residues_avx2.cpp), with the plan of plain squarings
// (width 0) whose start exponents below 33 the route makes in one step.
void ComputeResiduesAvx2Fma(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                            const ResiduePlan& plan);

}  // namespace parvex
