// The exponent plan of the residue routes. A Montgomery squaring of a
// residue v = 2^(-e) mod p returns v^2 * 2^(-W) = 2^(-(2e + W)) mod p, W = 32
// or 52 (vector) or 64 (scalar), so the Montgomery factor is itself a power
// of two and carries W bits of the exponent for free: there is no conversion
// into or out of Montgomery form, and about log2(n / W) squarings reach
// 2^(-n), each followed by at most one halving (W = 0: plain squarings). The
// scalar chain starts from a plain power of two 2^s < p (s <= floor(log2 of
// the smallest prime)) and a few halvings; the vector routes make a start
// 2^(-e) of up to 32 or 52 bits in one step. Cost: O(log n) to build, once
// per batch.
#pragma once
#include <cstdint>

namespace parvex {

struct ResiduePlan {
  unsigned StartShift = 0;          // start value 2^StartShift, below every prime
  std::uint64_t StartHalvings = 0;  // halvings of the start value before the first squaring
  unsigned Squarings = 0;
  unsigned char HalveAfter[64] = {};  // halvings (0 or 1) after squaring i, in forward order
};

// Plan for 2^(-n) mod p with Montgomery width w, for primes whose smallest is
// pMin (odd, >= 3). n must stay below 2^62. w = 0 plans plain squarings.
// A route that makes its start 2^(-e) in one go for every e < startBelow
// (rather than by e halvings) passes that bound, and the plan then leaves
// StartHalvings = e for it.
inline ResiduePlan MakeResiduePlan(std::uint64_t n, unsigned w, std::uint64_t pMin, std::int64_t startBelow = 0) {
  const std::int64_t jMax = 63 - __builtin_clzll(pMin);  // 2^jMax < pMin for odd pMin
  const std::int64_t width = w;
  // Below this a squaring cannot reach e from a start 2^s < p, or a few
  // halvings are cheaper than a squaring.
  std::int64_t direct = width - 2 * jMax > 4 ? width - 2 * jMax : 4;
  if (startBelow > direct) direct = startBelow;
  ResiduePlan plan;
  unsigned char reversed[64];
  std::int64_t e = static_cast<std::int64_t>(n);
  for (;;) {
    if (e <= 0) {  // only after a squaring; e >= -jMax by the choice of `direct`
      plan.StartShift = static_cast<unsigned>(-e);
      break;
    }
    if (e < direct) {
      plan.StartHalvings = static_cast<std::uint64_t>(e);
      break;
    }
    const std::int64_t h = (e - width) & 1;
    reversed[plan.Squarings++] = static_cast<unsigned char>(h);
    e = (e - h - width) / 2;
  }
  for (unsigned i = 0; i < plan.Squarings; ++i) plan.HalveAfter[i] = reversed[plan.Squarings - 1 - i];
  return plan;
}

// Walks a plan from its start value: the StartHalvings halvings (skipped by a
// route that made its start 2^(-e) in one go), then each squaring and the
// halving after it. Each route passes its steps over all of its lanes.
// Always inlined: files built for different instruction sets use it.
template <typename Square, typename Halve>
[[gnu::always_inline]] inline void WalkResiduePlan(const ResiduePlan& plan, bool startHalvings, Square square,
                                                   Halve halve) {
  if (startHalvings)
    for (std::uint64_t h = 0; h < plan.StartHalvings; ++h) halve();
  for (unsigned s = 0; s < plan.Squarings; ++s) {
    square();
    if (plan.HalveAfter[s]) halve();
  }
}

// p^(-1) mod 2^64 for odd p by Newton's iteration: (3 p) xor 2 is p^-1 mod
// 2^5 for every odd p, and every step doubles the correct bits.
inline std::uint64_t InverseMod2e64(std::uint64_t p) {
  std::uint64_t inv = (3 * p) ^ 2;
  for (int i = 0; i < 4; ++i) inv *= 2 - p * inv;
  return inv;
}

}  // namespace parvex
