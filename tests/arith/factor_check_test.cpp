// The factor check against arithmetic written the slow, obvious way, and
// against Fermat's little theorem for exponents far beyond any loop.
#include "arith/factor_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace parvex {
namespace {

using u128 = unsigned __int128;

// k * 2^e mod p by e doublings.
std::uint64_t SlowMulPow2Mod(std::uint64_t k, std::uint64_t e, std::uint64_t p) {
  u128 x = k % p;
  for (std::uint64_t i = 0; i < e; ++i) x = (x * 2) % p;
  return static_cast<std::uint64_t>(x);
}

TEST(FactorCheck, MatchesRepeatedDoublingForEveryModulusSize) {
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < 3000; ++i) {
    const int bits = 2 + i % 63;  // moduli from 2 bits to 64: odd, even, above 2^63
    std::uint64_t p = rng() >> (64 - bits);
    if (p < 2) p = 2;
    const std::uint64_t k = rng();
    const std::uint64_t e = rng() % 700;
    ASSERT_EQ(MulPow2Mod(k, e, p), SlowMulPow2Mod(k, e, p)) << "k=" << k << " e=" << e << " p=" << p;
  }
}

TEST(FactorCheck, HugeExponentsFollowFermat) {
  // For a prime p, 2^(p-1) = 1 mod p, so p divides (p+1)*2^(p-1) - 1 and
  // (p-1)*2^(p-1) + 1, and no neighbour of either.
  for (std::uint64_t p : {1000003ull, 2305843009213693951ull, 9223372036854775783ull, 18446744073709551557ull}) {
    EXPECT_TRUE(FactorHolds({p, p + 1, p - 1, -1})) << p;
    EXPECT_TRUE(FactorHolds({p, p - 1, p - 1, +1})) << p;
    EXPECT_FALSE(FactorHolds({p, p - 2, p - 1, +1})) << p;
    EXPECT_FALSE(FactorHolds({p, p - 1, p - 1, -1})) << p;
    EXPECT_FALSE(FactorHolds({p, p - 1, p - 2, +1})) << p;
  }
}

TEST(FactorCheck, OnlyProperFactorsHold) {
  struct Case {
    Factor f;
    bool holds;
    const char* what;
  };
  const Case cases[] = {
      {{7, 3, 4, +1}, true, "3*2^4+1 = 49 = 7*7"},
      {{49, 3, 4, +1}, false, "the number itself is no factor"},
      {{97, 3, 5, +1}, false, "3*2^5+1 = 97 is prime"},
      {{3, 5, 3, -1}, true, "5*2^3-1 = 39 = 3*13"},
      {{13, 5, 3, -1}, true, "the other prime"},
      {{39, 5, 3, -1}, false, "39 is the number"},
      {{5, 5, 3, -1}, false, "5 does not divide 39"},
      {{1, 5, 3, -1}, false, "1 divides everything"},
      {{0, 5, 3, -1}, false, "no modulus"},
      {{2, 5, 3, -1}, false, "the numbers are odd"},
      {{3, 0, 3, -1}, false, "k = 0"},
      {{3, 5, 3, 0}, false, "no sign"},
      {{5, 1, 2, +1}, false, "1*2^2+1 = 5 is prime"},
      {{3, 1, 0, +1}, false, "1*2^0+1 = 2: 3 is larger"},
      {{1000003, 1000003, 200, +1}, false, "k divisible by p leaves +1"},
  };
  for (const Case& c : cases) EXPECT_EQ(FactorHolds(c.f), c.holds) << c.what;
}

}  // namespace
}  // namespace parvex
