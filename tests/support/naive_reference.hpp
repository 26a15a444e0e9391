// The oracle of the sieve arithmetic, header-only, for every test folder: the
// residue 2^(-n) mod p by 128-bit powering, a direct test whether p divides a
// number of a candidate, trial-division primes, and a naive sieve of a whole
// box of (k, n). Nothing here shares code with the engine, so agreeing with it
// means something. Cost: a 128-bit remainder per test; the box sieve finds
// each residue class by testing k = 1, 3, 5, ... until p divides, then steps
// by 2p (or tests every k when p exceeds the box), so boxes of a few million
// k and primes up to about 10^5 take well under a second.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace parvex::naive {

inline std::uint64_t MulMod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  return std::uint64_t((unsigned __int128)a * b % m);
}

inline std::uint64_t PowMod(std::uint64_t b, std::uint64_t e, std::uint64_t m) {
  std::uint64_t result = 1 % m;
  b %= m;
  while (e != 0) {
    if (e & 1) result = MulMod(result, b, m);
    b = MulMod(b, b, m);
    e >>= 1;
  }
  return result;
}

// 2^(-n) mod p for odd p: the n-th power of 2^(-1) = (p + 1) / 2.
inline std::uint64_t InvPow2(std::uint64_t n, std::uint64_t p) { return PowMod((p + 1) / 2, n, p); }

inline bool IsPrime(std::uint64_t x) {
  if (x < 2) return false;
  if (x % 2 == 0) return x == 2;
  for (std::uint64_t d = 3; d * d <= x; d += 2)
    if (x % d == 0) return false;
  return true;
}

// Primality of any 64-bit value by Miller-Rabin with the first twelve prime
// bases, which is exact below 3.3 * 10^24; for primes far beyond trial division.
inline bool IsPrime64(std::uint64_t x) {
  if (x < 2) return false;
  static constexpr std::uint64_t bases[12] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  for (std::uint64_t b : bases)
    if (x % b == 0) return x == b;
  std::uint64_t d = x - 1;
  int s = 0;
  while ((d & 1) == 0) d >>= 1, ++s;
  for (std::uint64_t b : bases) {
    std::uint64_t y = PowMod(b, d, x);
    if (y == 1 || y == x - 1) continue;
    bool composite = true;
    for (int i = 1; i < s && composite; ++i) {
      y = MulMod(y, y, x);
      if (y == x - 1) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

// The count primes from `from` upward (Miller-Rabin), for groups far above
// the trial-division range.
inline std::vector<std::uint64_t> PrimesFrom(std::uint64_t from, std::size_t count) {
  std::vector<std::uint64_t> primes;
  for (std::uint64_t x = from < 3 ? 3 : from | 1; primes.size() < count; x += 2)
    if (IsPrime64(x)) primes.push_back(x);
  return primes;
}

// Odd primes in [from, to], by trial division.
inline std::vector<std::uint64_t> OddPrimes(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> primes;
  for (std::uint64_t x = from < 3 ? 3 : from | 1; x <= to; x += 2)
    if (IsPrime(x)) primes.push_back(x);
  return primes;
}

// The residue table of a group: rows x 6 words, entry (r, j) = 2^-(baseN + r)
// mod group[j], each entry powered on its own.
inline std::vector<std::uint64_t> ResidueTable(const std::uint64_t* group, std::uint64_t rows, std::uint64_t baseN) {
  std::vector<std::uint64_t> table(rows * 6);
  for (std::uint64_t r = 0; r < rows; ++r)
    for (int j = 0; j < 6; ++j) table[r * 6 + j] = InvPow2(baseN + r, group[j]);
  return table;
}

// The number of (k, n) that a FormMask bit names: k * 2^(n + shift) + sign.
struct Number {
  int Bit;
  int Shift;
  int Sign;
};
inline constexpr Number Numbers[6] = {
    {1, 0, +1}, {2, 0, -1}, {4, 1, +1}, {8, 1, -1}, {16, -1, +1}, {32, -1, -1},
};

// (k mod p) * (2^e mod p) + sign, reduced mod p: zero exactly when p divides k*2^e + sign.
inline std::uint64_t NumberModP(std::uint64_t k, std::uint64_t pow2e, int sign, std::uint64_t p) {
  std::uint64_t x = MulMod(k % p, pow2e, p);
  return sign > 0 ? (x + 1) % p : (x + p - 1) % p;
}

// Whether p divides the number of (k, n) named by one FormMask bit.
inline bool DividesNumber(std::uint64_t p, std::uint64_t k, std::uint64_t n, int bit) {
  for (const Number& num : Numbers)
    if (num.Bit == bit) return NumberModP(k, PowMod(2, n + num.Shift, p), num.Sign, p) == 0;
  return false;
}

// Whether p divides any number of (k, n) named by the mask.
inline bool DividesMask(std::uint64_t p, std::uint64_t k, std::uint64_t n, int mask) {
  for (const Number& num : Numbers)
    if ((mask & num.Bit) != 0 && DividesNumber(p, k, n, num.Bit)) return true;
  return false;
}

// A box of candidates: odd k in KMin .. KMax (never below 3), one row per n in
// NFirst .. NLast, sieved for the numbers of FormMask. A Multi-Math minus
// (plus) bitmap is the box with FormMask 2 (1) over NMin - 1 .. NMax + 1.
// KBase (odd, >= 3, <= KMax) is the k of bit 0 of the rows it is compared with.
struct Box {
  std::uint64_t KMin = 3;
  std::uint64_t KMax = 3;
  std::uint64_t NFirst = 0;
  std::uint64_t NLast = 0;
  int FormMask = 0;
  std::uint64_t KBase = 3;
};

inline Box MultiMathBox(std::uint64_t kMin, std::uint64_t kMax, std::uint64_t nMin, std::uint64_t nMax, bool plus) {
  return Box{kMin, kMax, nMin - 1, nMax + 1, plus ? 1 : 2};
}

// What survives a box: bit j of row r for k = KBase + 2j, n = NFirst + r, in
// the word layout of a bitmap row (bit j is bit j % 64 of word j / 64); bits
// past KMax are 0.
class Survivors {
 public:
  explicit Survivors(const Box& box) : box_(box), bits_((box.KMax - box.KBase) / 2 + 1) {
    // bit of the first odd k >= KMin
    std::uint64_t firstAlive = box.KMin > box.KBase ? (box.KMin - box.KBase + 1) / 2 : 0;
    std::vector<std::uint64_t> row((bits_ + 63) / 64, 0);
    for (std::uint64_t j = firstAlive; j < bits_; ++j) row[j / 64] |= std::uint64_t(1) << (j % 64);
    words_.assign(box.NLast - box.NFirst + 1, row);
  }
  const Box& box() const { return box_; }
  std::uint64_t Bits() const { return bits_; }
  const std::vector<std::uint64_t>& RowWords(std::uint64_t n) const { return words_[n - box_.NFirst]; }
  bool AliveBit(std::uint64_t n, std::uint64_t j) const { return (RowWords(n)[j / 64] >> (j % 64)) & 1; }
  bool Alive(std::uint64_t k, std::uint64_t n) const {
    if (k < box_.KBase || (k & 1) == 0 || k > box_.KMax || n < box_.NFirst || n > box_.NLast) return false;
    return AliveBit(n, (k - box_.KBase) / 2);
  }
  void Kill(std::uint64_t k, std::uint64_t n) {
    if (k < box_.KBase || k > box_.KMax) return;
    std::uint64_t j = (k - box_.KBase) / 2;
    words_[n - box_.NFirst][j / 64] &= ~(std::uint64_t(1) << (j % 64));
  }
  std::uint64_t Count() const {
    std::uint64_t c = 0;
    for (const auto& row : words_)
      for (std::uint64_t w : row)
        for (; w != 0; w &= w - 1) ++c;
    return c;
  }
  // Survivors as (k, n) pairs, n ascending and k ascending within an n.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Pairs() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::uint64_t n = box_.NFirst; n <= box_.NLast; ++n)
      for (std::uint64_t j = 0; j < bits_; ++j)
        if (AliveBit(n, j)) out.emplace_back(box_.KBase + 2 * j, n);
    return out;
  }

 private:
  Box box_;
  std::uint64_t bits_;
  std::vector<std::vector<std::uint64_t>> words_;
};

// Strikes from the box every (k, n) for which a prime of the list divides a
// number of the mask. The class of each (prime, n, number) is found by
// testing k = 1, 3, 5, ... directly; every odd multiple lies 2p apart, and
// the first one from KBase on is found by stepping whole periods.
inline void SieveInto(Survivors& s, const std::vector<std::uint64_t>& primes) {
  const Box& box = s.box();
  const std::uint64_t oddKs = (box.KMax - box.KBase) / 2 + 1;
  for (std::uint64_t n = box.NFirst; n <= box.NLast; ++n) {
    for (const Number& num : Numbers) {
      if ((box.FormMask & num.Bit) == 0) continue;
      for (std::uint64_t p : primes) {
        const std::uint64_t pow2e = PowMod(2, n + num.Shift, p);
        if (p <= oddKs) {
          for (std::uint64_t k0 = 1; k0 < 2 * p; k0 += 2) {
            if (NumberModP(k0, pow2e, num.Sign, p) != 0) continue;
            const std::uint64_t first = k0 >= box.KBase ? k0 : k0 + (box.KBase - k0 + 2 * p - 1) / (2 * p) * (2 * p);
            for (std::uint64_t k = first; k <= box.KMax; k += 2 * p) s.Kill(k, n);
            break;
          }
        } else {
          for (std::uint64_t k = box.KBase; k <= box.KMax; k += 2)
            if (NumberModP(k, pow2e, num.Sign, p) == 0) s.Kill(k, n);
        }
      }
    }
  }
}

inline Survivors Sieve(const Box& box, const std::vector<std::uint64_t>& primes) {
  Survivors s(box);
  SieveInto(s, primes);
  return s;
}

// Every odd prime up to depth.
inline Survivors SieveToDepth(const Box& box, std::uint64_t depth) { return Sieve(box, OddPrimes(3, depth)); }

}  // namespace parvex::naive
