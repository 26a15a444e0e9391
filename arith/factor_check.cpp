#include "arith/factor_check.hpp"

namespace parvex {

namespace {

using u128 = unsigned __int128;

// Montgomery arithmetic modulo an odd p < 2^63, R = 2^64: sums of two
// products stay below 2^128.
struct Montgomery {
  std::uint64_t p;
  std::uint64_t negInv;  // -p^-1 mod 2^64
  explicit Montgomery(std::uint64_t mod) : p(mod) {
    std::uint64_t inv = mod;  // correct to 3 bits for odd mod; each step doubles them
    for (int i = 0; i < 5; ++i) inv *= 2 - mod * inv;
    negInv = 0 - inv;
  }
  // t * R^-1 mod p, for t < p * 2^64.
  std::uint64_t Reduce(u128 t) const {
    const std::uint64_t m = static_cast<std::uint64_t>(t) * negInv;
    const std::uint64_t r = static_cast<std::uint64_t>((t + static_cast<u128>(m) * p) >> 64);
    return r >= p ? r - p : r;
  }
};

std::uint64_t MulPow2ModWide(std::uint64_t k, std::uint64_t e, std::uint64_t p) {
  std::uint64_t x = 1 % p;
  for (int bit = 63; bit >= 0; --bit) {
    x = static_cast<std::uint64_t>(static_cast<u128>(x) * x % p);
    if ((e >> bit) & 1) x = static_cast<std::uint64_t>((static_cast<u128>(x) << 1) % p);
  }
  return static_cast<std::uint64_t>(static_cast<u128>(x) * (k % p) % p);
}

}  // namespace

std::uint64_t MulPow2Mod(std::uint64_t k, std::uint64_t e, std::uint64_t p) {
  if ((p & 1) == 0 || p >= (std::uint64_t(1) << 63)) return MulPow2ModWide(k, e, p);
  const Montgomery m(p);
  // x holds 2^(bits of e seen so far) * R mod p; R mod p stands for 1.
  std::uint64_t x = (0 - p) % p;
  for (int bit = 63 - __builtin_clzll(e | 1); bit >= 0; --bit) {
    x = m.Reduce(static_cast<u128>(x) * x);
    if ((e >> bit) & 1) {
      x <<= 1;  // below 2^64 since x < p < 2^63
      if (x >= p) x -= p;
    }
  }
  // Multiplying by k (not in Montgomery form) drops the factor R.
  return m.Reduce(static_cast<u128>(x) * (k % p));
}

bool FactorHolds(const Factor& f) {
  if (f.P < 2 || f.K == 0 || (f.Sign != 1 && f.Sign != -1)) return false;
  // The number itself is no proof: P must be smaller than it. Past 2^64 it
  // always is.
  if (f.E < 64) {
    const u128 n = (static_cast<u128>(f.K) << f.E) + f.Sign;
    if (static_cast<u128>(f.P) >= n) return false;
  }
  const std::uint64_t r = MulPow2Mod(f.K, f.E, f.P);
  return f.Sign > 0 ? r == f.P - 1 : r == 1 % f.P;
}

}  // namespace parvex
