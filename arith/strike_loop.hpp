// The inner loops every strike kernel shares: where a residue class starts in
// a row, and striking every p-th bit from there, one chain at a time. Internal
// to the kernels. Cost: one load, one store and an add per struck bit.
#pragma once
#include <atomic>
#include <cstdint>

#include "ground/forms.hpp"

namespace parvex::strike {

// A number of a candidate: which FormMask bit, which residue row relative to
// the row of n, and whether k is struck at p - r (plus) or at r (minus).
using Number = FormNumber;

// The order in which the row kernels and the tiny patterns take the numbers.
inline constexpr Number RowOrder[6] = {
    NumberOfBit(form::Minus),     NumberOfBit(form::Plus),   NumberOfBit(form::MinusUp),
    NumberOfBit(form::MinusDown), NumberOfBit(form::PlusUp), NumberOfBit(form::PlusDown),
};
// The order of the large-prime batch kernel.
inline constexpr Number LargeOrder[6] = {
    NumberOfBit(form::Minus),  NumberOfBit(form::Plus),      NumberOfBit(form::MinusUp),
    NumberOfBit(form::PlusUp), NumberOfBit(form::MinusDown), NumberOfBit(form::PlusDown),
};

// Residue row of the number relative to the residue offset of n.
inline const std::uint64_t* ResidueRow(const std::uint64_t* table, std::uint64_t offset, const Number& num) {
  return table + offset + std::int64_t(6) * num.RowDelta;
}

inline std::uint64_t ClassValue(std::uint64_t r, std::uint64_t p, bool plus) { return plus ? p - r : r; }

// A bitmap whose bit 0 is k = KBase is struck in the frame k' = k - (KBase -
// 3), where it looks like a bitmap from k = 3: KBase is odd, so the shift
// keeps k odd, and a class k = v (mod p) becomes k' = v - s with the phase
// s = (KBase - 3) mod p. One division per prime and call.
inline std::uint64_t Phase(std::uint64_t kShift, std::uint64_t p) { return kShift % p; }

// The class value v (1 <= v < p) in the frame of phase s (0 <= s < p), in
// 0 .. p - 1. A 0 is k' = p, which FirstBit handles like any even value.
inline std::uint64_t InFrame(std::uint64_t v, std::uint64_t s, std::uint64_t p) { return v >= s ? v - s : v + p - s; }

// Bit of the first candidate k >= 3 with k = v (mod p), k odd, for a class
// value 0 <= v < p: an even v moves up by p, and v = 1 (k = 1 has no bit) by
// a further 2p. Two conditional adds, no division.
inline std::uint64_t FirstBit(std::uint64_t v, std::uint64_t p) {
  v += (v & 1) ? 0 : p;
  v += (v < 3) ? 2 * p : 0;
  return (v - 3) >> 1;
}

inline std::uint64_t LastBit(std::uint64_t kMax) { return (kMax - 3) >> 1; }

// Clears bit j and adds 1 to cleared when it was set. The bit test and
// reset leaves the old bit in the carry, which the add takes in: two
// instructions where the mask, its complement, the and, the shift back and
// the masked add took five; GCC makes neither from C++ (strike_kernels_bench,
// twin rows, strikes per second near 10^3: 0.9-1.2G -> 1.6G, near 10^5:
// 0.71-0.77G -> 0.94-0.98G).
// Count false: the bit is cleared and not counted.
template <bool Count = true>
inline void ClearInto(std::uint64_t* row, std::uint64_t j, std::uint64_t& cleared) {
  if constexpr (!Count) {
    row[j >> 6] &= ~(std::uint64_t(1) << (j & 63));
    return;
  }
  std::uint64_t* word = row + (j >> 6);
  std::uint64_t w = *word;
#if defined(__x86_64__)
  asm("btrq %2, %0\n\tadcq $0, %1" : "+r"(w), "+r"(cleared) : "r"(j) : "cc");
#else
  cleared += (w >> (j & 63)) & 1;
  w &= ~(std::uint64_t(1) << (j & 63));
#endif
  *word = w;
}

// Strikes j, j + p, ... while j <= limit; leaves j at the first bit not struck.
// Returns the bits cleared (0 when Count is false).
template <bool Count = true>
inline std::uint64_t StrikeRun(std::uint64_t* row, std::uint64_t& j, std::uint64_t p, std::uint64_t limit) {
  std::uint64_t cleared = 0;
  if (limit >= 3 * p) {
    const std::uint64_t fourEnd = limit - 3 * p;
    while (j <= fourEnd) {
      ClearInto<Count>(row, j, cleared);
      ClearInto<Count>(row, j + p, cleared);
      ClearInto<Count>(row, j + 2 * p, cleared);
      ClearInto<Count>(row, j + 3 * p, cleared);
      j += 4 * p;
    }
  }
  for (; j <= limit; j += p) ClearInto<Count>(row, j, cleared);
  return cleared;
}

// Appends the chain (j, p) when it reaches the row at all, without a branch:
// far above the row most chains start past its end and cost only this.
inline void AddChain(std::uint64_t* j, std::uint64_t* p, int& count, std::uint64_t first, std::uint64_t prime,
                     std::uint64_t jMax) {
  j[count] = first;
  p[count] = prime;
  count += first <= jMax ? 1 : 0;
}

// Strikes up to 36 chains (start bits j[], steps p[]) to limit, one after
// the other; each j[] is left at its first bit past limit. Two chains side by
// side were slower, most likely because now and then both strike one word
// and the processor then holds the loads behind the stores before them
// (strike_kernels_bench, strikes per second near 10^3 and 10^5: 773M and
// 465M side by side, 960M and 640M one at a time; a twin run to 10^6 with
// k <= 10^6 and 100 n, 12 % less CPU). Chains of 16 strikes or more take the
// unrolled run, shorter ones a plain loop.
template <bool Count = true>
inline std::uint64_t StrikeChains(std::uint64_t* row, std::uint64_t* j, const std::uint64_t* p, int count,
                                  std::uint64_t limit) {
  std::uint64_t cleared = 0;
  for (int c = 0; c < count; ++c) {
    if (j[c] <= limit && p[c] <= (limit - j[c]) / 16) {
      cleared += StrikeRun<Count>(row, j[c], p[c], limit);
      continue;
    }
    std::uint64_t at = j[c];
    for (; at <= limit; at += p[c]) ClearInto<Count>(row, at, cleared);
    j[c] = at;
  }
  return cleared;
}

// Lowers the counter once at the end of a kernel. A locked subtraction costs
// more than a whole call of a prime far above KMax, so none is made for 0.
inline void Lower(std::atomic<std::int64_t>* counter, std::uint64_t cleared) {
  if (cleared != 0) counter->fetch_sub(std::int64_t(cleared), std::memory_order_relaxed);
}

}  // namespace parvex::strike
