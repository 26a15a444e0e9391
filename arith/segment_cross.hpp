// Striking one prime's odd multiples out of a generator segment (one bit per
// odd number). Eight consecutive multiples of an odd p fall on eight distinct
// bit positions and advance by exactly p bytes, so for a prime with many
// multiples in a segment the eight (byte offset, mask) pairs are fixed by
// p mod 8 and the first bit mod 8: one of 32 unrolled loops clears eight bits
// per round with constant masks, about one instruction per multiple; the last
// round may run past the segment into room kept after it. Primes with the
// most multiples leave out those of 3 (cleared by the wheel). Primes with at
// most eight multiples strike all but the last with no test and the last in a
// branch-free step. Internal to the generator.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace parvex::segment_cross {

template <unsigned R, unsigned S, unsigned K>
struct Step {
  static constexpr unsigned Carry = (R + K * S) >> 3;
  static constexpr unsigned char Mask = static_cast<unsigned char>(~(1u << ((R + K * S) & 7)));
};

// The first multiple at or above bits, from the bit index x + bits of a
// multiple, x < 2^Halvings * p: halving steps of a conditional subtraction,
// branch-free (the outcome changes from prime to prime).
template <unsigned Halvings>
inline std::uint32_t NextAtOrAbove(std::uint32_t bits, std::uint32_t x, std::uint32_t p) {
  for (unsigned h = Halvings; h-- > 0;) {
    const std::uint32_t d = p << h;
    std::uint32_t take = x >= d ? d : 0;
    __asm__("" : "+r"(take));
    x -= take;
  }
  return bits + x;
}

// Bits i + k*p for k = 0..7 lie at byte (i >> 3) + k*(p >> 3) + Carry(k) with
// bit (R + k*S) & 7, where R = i & 7 and S = p & 7. Rounds run while they
// start inside the segment, so the last may strike up to seven multiples in
// the OvershootBytes past `bytes`: either more of the same segment (a halved
// crossing) or the spare room after it, which nothing reads. A tail of
// masked steps for exactly the last multiples cost more than those strikes.
template <unsigned R, unsigned S>
std::uint32_t CrossUnrolled(unsigned char* seg, std::uint32_t bytes, std::uint32_t i, std::uint32_t p) {
  // 64-bit offsets let every strike be one AND with a base + index address.
  const std::size_t q = p >> 3;
  const std::size_t q3 = 3 * q, q5 = 5 * q, q6 = 6 * q, q7 = 7 * q;
  std::size_t pos = i >> 3;
#define PARVEX_CROSS(k, kq) b[(kq) + Step<R, S, k>::Carry] &= Step<R, S, k>::Mask
  while (pos < bytes) {
    unsigned char* b = seg + pos;
    PARVEX_CROSS(0, 0);
    PARVEX_CROSS(1, q);
    PARVEX_CROSS(2, 2 * q);
    PARVEX_CROSS(3, q3);
    PARVEX_CROSS(4, 4 * q);
    PARVEX_CROSS(5, q5);
    PARVEX_CROSS(6, q6);
    PARVEX_CROSS(7, q7);
    pos += p;
  }
#undef PARVEX_CROSS
  // pos * 8 + R is the multiple after the last struck, below bytes * 8 + 8 p.
  const std::uint32_t bits = bytes * 8;
  return NextAtOrAbove<3>(bits, static_cast<std::uint32_t>(pos * 8 + R) - bits, p);
}

// The odd multiples that are also multiples of 3 are cleared by the wheel
// pattern already, so only two of every three are struck. From a start whose
// multiples run strike, strike, skip (t = 0, 1, 2 mod 3), 24 multiples span
// exactly 3p bytes and keep R = i & 7: one round is 16 strikes at byte
// (i >> 3) + t*(p >> 3) + Carry(t) with constant masks, t = 0 1 3 4 ... 21 22.
// As in CrossUnrolled the last round may strike past `bytes`, here up to
// 22 q + 3 bytes. Returns the index of the first multiple at or above
// bytes * 8.
template <unsigned R, unsigned S>
std::uint32_t CrossWheel(unsigned char* seg, std::uint32_t bytes, std::uint32_t i, std::uint32_t p) {
  // 64-bit offsets let every strike be one AND with a base + index address.
  const std::size_t q = p >> 3;
  std::size_t pos = i >> 3;
  const std::size_t round = 3 * std::size_t{p};
#define PARVEX_CROSS(k) b[(k)*q + Step<R, S, k>::Carry] &= Step<R, S, k>::Mask
  while (pos < bytes) {
    unsigned char* b = seg + pos;
    PARVEX_CROSS(0);
    PARVEX_CROSS(1);
    PARVEX_CROSS(3);
    PARVEX_CROSS(4);
    PARVEX_CROSS(6);
    PARVEX_CROSS(7);
    PARVEX_CROSS(9);
    PARVEX_CROSS(10);
    PARVEX_CROSS(12);
    PARVEX_CROSS(13);
    PARVEX_CROSS(15);
    PARVEX_CROSS(16);
    PARVEX_CROSS(18);
    PARVEX_CROSS(19);
    PARVEX_CROSS(21);
    PARVEX_CROSS(22);
    pos += round;
  }
#undef PARVEX_CROSS
  // pos * 8 + R is the multiple after the last round, below bytes * 8 + 24 p.
  const std::uint32_t bits = bytes * 8;
  return NextAtOrAbove<5>(bits, static_cast<std::uint32_t>(pos * 8 + R) - bits, p);
}

// Moves i (bit index of an odd multiple of p, bit 0 standing for an odd
// number congruent to baseMod3 mod 3) to a start whose multiples run strike,
// strike, skip, striking the one multiple passed over that is not a multiple
// of 3. The number base + 2i + 2tp is a multiple of 3 at t = (base + 2i) p
// mod 3; needs i < bits. No branch on t: it changes from prime to prime.
inline std::uint32_t WheelStart(unsigned char* seg, std::uint32_t i, std::uint32_t p, unsigned baseMod3) {
  const unsigned t = (baseMod3 + 2 * (i % 3)) * (p % 3) % 3;
  unsigned mask = t == 1 ? ~(1u << (i & 7)) : 0xFFu;
  __asm__("" : "+r"(mask));
  seg[i >> 3] &= static_cast<unsigned char>(mask);
  return i + (t == 2 ? 0 : t == 0 ? p : 2 * p);
}

using CrossFn = std::uint32_t (*)(unsigned char*, std::uint32_t, std::uint32_t, std::uint32_t);

template <std::size_t... Ix>
constexpr std::array<CrossFn, 32> MakeWheelTable(std::index_sequence<Ix...>) {
  // Index: (i & 7) * 4 + (p & 7) / 2, for odd p.
  return {&CrossWheel<Ix / 4, 2 * (Ix % 4) + 1>...};
}
inline constexpr std::array<CrossFn, 32> kWheelTable = MakeWheelTable(std::make_index_sequence<32>{});

// Clears the multiples of the odd p (not 3) from i on below bytes * 8,
// leaving out those of 3 (cleared by the wheel), and returns the index of
// the first multiple at or above bytes * 8: for primes with so many
// multiples that the set-up pays. i < bytes * 8.
inline std::uint32_t CrossWheelFast(unsigned char* seg, std::uint32_t bytes, std::uint32_t i, std::uint32_t p,
                                    unsigned baseMod3) {
  i = WheelStart(seg, i, p, baseMod3);
  return kWheelTable[(i & 7) * 4 + ((p & 7) >> 1)](seg, bytes, i, p);
}

}  // namespace parvex::segment_cross

namespace parvex::segment_cross {

// For primes with at most C multiples in a segment ((C - 1) p < bits <= C p)
// from a start i < p: the first C - 1 multiples lie inside, below (C - 1) p,
// and are struck with no test; only the last may lie past the segment, and
// then clears a bit of the spare byte at index bits / 8 instead, without a
// branch on the data. Returns the first index not cleared.
template <unsigned C>
inline std::uint32_t CrossFew(unsigned char* seg, std::uint32_t bits, std::uint32_t i, std::uint32_t p) {
  for (unsigned k = 0; k + 1 < C; ++k, i += p) seg[i >> 3] &= static_cast<unsigned char>(~(1u << (i & 7)));
  const bool inside = i < bits;
  const std::uint32_t at = inside ? i : bits;
  seg[at >> 3] &= static_cast<unsigned char>(~(1u << (at & 7)));
  std::uint32_t step = p & (0u - static_cast<std::uint32_t>(inside));
  // Keep the step opaque: otherwise the compiler may turn it into a branch
  // on the data, which mispredicts.
  __asm__("" : "+r"(step));
  return i + step;
}

}  // namespace parvex::segment_cross
