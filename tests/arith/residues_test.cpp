// Residue tables against a plain 128-bit oracle: every route the tree keeps,
// the default entry points with AVX-512, with AVX2 only and scalar, the cases
// whose values are known by hand, and the bounds of each route (2^52 for the
// IFMA route, 2^32 for AVX2, 2^50 for its FMA route, 2^61 for the
// reciprocal, any odd modulus for the others).
#include "arith/residues.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/cpu.hpp"

namespace parvex {
namespace {

using u128 = unsigned __int128;

std::uint64_t MulMod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  return static_cast<std::uint64_t>(static_cast<u128>(a) * b % p);
}

// 2^(-n) mod p for n = baseN .. baseN + rows - 1, by square-and-multiply of
// (p + 1) / 2 and then a multiplication per row: no halving, no reciprocal.
std::vector<std::uint64_t> Reference(const std::uint64_t* group, std::uint64_t rows, std::uint64_t baseN) {
  std::vector<std::uint64_t> t(rows * 6);
  for (int j = 0; j < 6; ++j) {
    const std::uint64_t p = group[j], half = p / 2 + 1;  // (p + 1) / 2 without overflow
    std::uint64_t x = 1 % p, b = half;
    for (std::uint64_t e = baseN; e != 0; e >>= 1, b = MulMod(b, b, p))
      if (e & 1) x = MulMod(x, b, p);
    for (std::uint64_t r = 0; r < rows; ++r, x = MulMod(x, half, p)) t[r * 6 + j] = x;
  }
  return t;
}

constexpr std::uint64_t kSentinel = 0xDEADBEEFCAFEF00Dull;

// Tables of all groups through the route, plus one sentinel row past the end
// that must survive.
std::vector<std::uint64_t> RunRoute(ResidueRoute route, const std::vector<std::uint64_t>& primes, std::uint64_t rows,
                                    std::uint64_t baseN) {
  const std::size_t groups = primes.size() / 6;
  std::vector<std::uint64_t> t(groups * rows * 6 + 6, kSentinel);
  ComputeResiduesVia(route, primes.data(), groups, t.data(), rows, baseN);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(t[groups * rows * 6 + j], kSentinel) << "written past the last table";
  t.resize(groups * rows * 6);
  return t;
}

std::vector<std::uint64_t> ReferenceTables(const std::vector<std::uint64_t>& primes, std::uint64_t rows,
                                           std::uint64_t baseN) {
  std::vector<std::uint64_t> all;
  for (std::size_t g = 0; g < primes.size() / 6; ++g) {
    auto t = Reference(primes.data() + g * 6, rows, baseN);
    all.insert(all.end(), t.begin(), t.end());
  }
  return all;
}

struct RouteInfo {
  ResidueRoute route;
  const char* name;
  int maxBits;  // largest modulus bit length the route accepts
};
const RouteInfo kRoutes[] = {
    {ResidueRoute::Recip, "Recip", 61},
    {ResidueRoute::Mul128, "Mul128", 64},
    {ResidueRoute::Montgomery, "Montgomery", 64},
    {ResidueRoute::Ifma, "Ifma", 52},
    {ResidueRoute::Avx2, "Avx2", 32},
    {ResidueRoute::Avx2Fma, "Avx2Fma", 50},
};

class ResiduesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetX87ExtendedPrecision();
    ForcePortable(false);
  }
  void TearDown() override { ForcePortable(false); }
  // 0: every kernel the processor has; 1: no AVX-512; 2: scalar only.
  static void ForceLevel(int level) {
    ForcePortable(false);
    if (level == 1) ForcePortable(true);
    if (level == 2) ForceScalar(true);
  }
  // The vector route runs only where the processor has it.
  static bool Runs(const RouteInfo& r, const std::vector<std::uint64_t>& primes) {
    return ResidueRouteUsable(r.route, primes.data(), primes.size() / 6);
  }
};

// Random odd moduli of every bit length up to the route's bound (the largest
// moduli taken at the very top of the range), random n from tiny to 2^40.
TEST_F(ResiduesTest, EveryRouteMatchesTheOracleOnRandomModuli) {
  std::mt19937_64 rng(20261215);
  for (const RouteInfo& r : kRoutes) {
    for (int trial = 0; trial < 300; ++trial) {
      const int groups = 1 + static_cast<int>(rng() % 11);
      std::vector<std::uint64_t> primes(groups * 6);
      for (auto& p : primes) {
        const int bits = 2 + static_cast<int>(rng() % (r.maxBits - 1));
        const std::uint64_t top = bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
        p = (trial % 7 == 0) ? top - 2 * (rng() % 8) : ((rng() & top) | (std::uint64_t(1) << (bits - 1)) | 1);
        if (p < 3 || p > top) p = top;
      }
      const std::uint64_t rows = 1 + rng() % 40;
      // Base n below 2 never comes from a set-up, but every route copes.
      const std::uint64_t baseNs[] = {2 + rng() % 70, 2 + rng() % 5000, 2 + (rng() >> 24), std::uint64_t(trial % 2)};
      const std::uint64_t baseN = baseNs[trial % 4];
      if (!Runs(r, primes)) continue;
      ASSERT_EQ(RunRoute(r.route, primes, rows, baseN), ReferenceTables(primes, rows, baseN))
          << r.name << " trial " << trial << " rows " << rows << " n " << baseN;
    }
  }
}

// The edges of the exponent plan and of the vector lanes, through every
// route: the smallest primes and the largest below 2^30, 2^32 or 2^50 side by side
// (the scalar plan follows the smallest, the products the largest), n from 0
// to 2^62 - 1 around the widths 32, 52 and 64 and the vector routes'
// one-step starts (below 33 and 53), and group counts that leave the last
// register or chunk partly empty.
TEST_F(ResiduesTest, EveryRouteAtThePlanAndLaneEdges) {
  const std::uint64_t below32[] = {4294967291, 4294967279, 4294967231, 4294967197, 2147483647, 2147483629};
  // Either side of 2^30, where the AVX2 route's squarings stop leaving
  // their values in (0, 2p).
  const std::uint64_t m30 = (std::uint64_t(1) << 30) - 1;
  const std::uint64_t below30[] = {m30, m30 - 2, m30 - 4, m30 - 34, m30 - 40, (m30 >> 1) + 2};
  const std::uint64_t above30[] = {m30 + 2, m30 + 4, m30 + 36, 2 * m30 - 1, 2 * m30 - 3, 2 * m30 - 5};
  // Odd moduli at the top of the FMA route, where its quotient errs the most.
  const std::uint64_t m50 = (std::uint64_t(1) << 50) - 1;
  const std::uint64_t below50[] = {m50, m50 - 2, m50 - 26, m50 - 1000, (m50 >> 1) - 4, m50 >> 1};
  const std::uint64_t tiny[] = {3, 5, 7, 11, 13, 17};
  const std::uint64_t top = (std::uint64_t(1) << 62) - 1;
  const std::uint64_t ns[] = {0, 1, 2, 31, 32, 33, 34, 51, 52, 53, 64, 65, 66, 104, 105, 106, 127, 1000, top - 1, top};
  for (const RouteInfo& r : kRoutes) {
    for (const std::uint64_t* large : {below30, above30, below32, below50}) {
      for (std::size_t groups : {1, 2, 3, 5, 9}) {
        std::vector<std::uint64_t> primes;
        for (std::size_t g = 0; g < groups; ++g)
          for (int j = 0; j < 6; ++j) primes.push_back(g % 2 == 0 ? large[(j + g) % 6] : tiny[(j + g) % 6]);
        if (!Runs(r, primes)) continue;
        for (std::uint64_t n : ns)
          for (std::uint64_t rows : {1, 3})
            ASSERT_EQ(RunRoute(r.route, primes, rows, n), ReferenceTables(primes, rows, n))
                << r.name << " groups " << groups << " rows " << rows << " n " << n << " top " << large[0];
      }
    }
  }
}

// The cases known by hand, through every route. The row of n = 61 for
// p = 2^61 - 1 holds 1 because 2^61 = 1 there.
TEST_F(ResiduesTest, KnownValues) {
  const std::uint64_t m61 = (std::uint64_t(1) << 61) - 1;
  struct Case {
    std::uint64_t p, baseN, rows, row, value;
  } const cases[] = {
      {1000003, 7, 3, 0, 164063},
      {1000003, 7, 3, 1, 582033},
      {1000003, 7, 3, 2, 791018},
      {m61, 8, 60, 0, std::uint64_t(1) << 53},
      {m61, 8, 60, 1, std::uint64_t(1) << 52},
      {m61, 8, 60, 61 - 8, 1},
      {m61, 8, 60, 59, std::uint64_t(1) << 55},  // n = 67: 2^-67 = 2^-6 = 2^55
  };
  for (const RouteInfo& r : kRoutes) {
    for (const Case& c : cases) {
      std::vector<std::uint64_t> primes(6, c.p);
      if (!Runs(r, primes)) continue;
      auto t = RunRoute(r.route, primes, c.rows, c.baseN);
      for (int j = 0; j < 6; ++j) EXPECT_EQ(t[c.row * 6 + j], c.value) << r.name << " p " << c.p << " row " << c.row;
    }
    // No rows: nothing is written, not even row 0.
    if (Runs(r, std::vector<std::uint64_t>(6, 1000003)))
      RunRoute(r.route, std::vector<std::uint64_t>(6, 1000003), 0, 9);
    // p = 3: 2^(-n) is 1 for even n and 2 for odd n.
    std::vector<std::uint64_t> threes(6, 3);
    if (!Runs(r, threes)) continue;
    auto t = RunRoute(r.route, threes, 9, 7);
    for (std::uint64_t row = 0; row < 9; ++row)
      EXPECT_EQ(t[row * 6], (7 + row) % 2 == 0 ? 1u : 2u) << r.name << " row " << row;
  }
}

// The default entry points write only `Rows` rows and agree with the oracle
// with AVX-512, with AVX2 only and scalar; a batch that crosses 2^52 or 2^32
// switches route in the middle and stays exact.
TEST_F(ResiduesTest, DefaultEntryPointsOnEveryPath) {
  std::mt19937_64 rng(7);
  const std::uint64_t base = (std::uint64_t(1) << 52) - 6 * 60;
  std::vector<std::uint64_t> crossing(13 * 6);  // ascending, crossing 2^52 in group 10
  for (std::size_t i = 0; i < crossing.size(); ++i) crossing[i] = base + 2 * i * 3 + 1;
  std::vector<std::uint64_t> small(17 * 6);
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = 1000000000 + 2 * i * 7 + 1;
  std::vector<std::uint64_t> crossing32(13 * 6);  // ascending, crossing 2^32 in group 10
  for (std::size_t i = 0; i < crossing32.size(); ++i) crossing32[i] = (std::uint64_t(1) << 32) - 6 * 60 + 2 * i * 3 + 1;
  std::vector<std::uint64_t> crossing50(13 * 6);  // ascending, crossing 2^50 in group 10
  for (std::size_t i = 0; i < crossing50.size(); ++i) crossing50[i] = (std::uint64_t(1) << 50) - 6 * 60 + 2 * i * 3 + 1;

  for (int level : {0, 1, 2}) {
    ForceLevel(level);
    for (std::uint64_t rows : {1, 5, 100}) {
      for (std::uint64_t baseN : {2, 1000, 1000000, 123456789}) {
        for (const auto* primes : {&crossing, &small, &crossing32, &crossing50}) {
          const std::size_t groups = primes->size() / 6;
          std::vector<std::uint64_t> batch(groups * rows * 6 + 6, kSentinel);
          ComputeBatchResidues(primes->data(), groups, batch.data(), rows, baseN);
          EXPECT_EQ(batch[groups * rows * 6], kSentinel);
          batch.resize(groups * rows * 6);
          ASSERT_EQ(batch, ReferenceTables(*primes, rows, baseN)) << "level " << level << " n " << baseN;

          std::vector<std::uint64_t> one(rows * 6 + 6, kSentinel), scratch(6);
          ComputeResidues(primes->data() + 6 * 10, one.data(), scratch.data(), rows, baseN);
          EXPECT_EQ(one[rows * 6], kSentinel);
          one.resize(rows * 6);
          EXPECT_EQ(one, Reference(primes->data() + 6 * 10, rows, baseN));
        }
        std::vector<std::uint64_t> g(6), one(rows * 6), scratch(6);
        for (auto& p : g) p = (rng() >> 3) | 1;  // up to 2^61
        ComputeResidues(g.data(), one.data(), scratch.data(), rows, baseN);
        EXPECT_EQ(one, Reference(g.data(), rows, baseN));
      }
    }
  }
}

TEST_F(ResiduesTest, DefaultRouteFollowsTheSwitchAndTheBound) {
  std::vector<std::uint64_t> small(6, 1000003), big(6, (std::uint64_t(1) << 52) + 1);
  std::vector<std::uint64_t> below32(6, 4294967291), at32(6, std::uint64_t(1) << 32 | 1);
  std::vector<std::uint64_t> at50(6, std::uint64_t(1) << 50 | 1);
  below32[5] = 3;  // the largest prime decides, wherever it sits
  at32[0] = 3;
  ForceScalar(true);
  EXPECT_EQ(DefaultResidueRoute(small.data(), 1), ResidueRoute::Montgomery);
  EXPECT_FALSE(ResidueRouteUsable(ResidueRoute::Ifma, small.data(), 1));
  EXPECT_FALSE(ResidueRouteUsable(ResidueRoute::Avx2, small.data(), 1));
  EXPECT_FALSE(ResidueRouteUsable(ResidueRoute::Avx2Fma, small.data(), 1));
  ForcePortable(true);
  EXPECT_FALSE(ResidueRouteUsable(ResidueRoute::Ifma, small.data(), 1));
  const ResidueRoute noIfma = UseAvx2() ? ResidueRoute::Avx2 : ResidueRoute::Montgomery;
  EXPECT_EQ(DefaultResidueRoute(small.data(), 1), noIfma);
  EXPECT_EQ(DefaultResidueRoute(below32.data(), 1), noIfma);
  EXPECT_EQ(DefaultResidueRoute(at32.data(), 1), UseAvx2() ? ResidueRoute::Avx2Fma : ResidueRoute::Montgomery);
  EXPECT_FALSE(ResidueRouteUsable(ResidueRoute::Avx2, at32.data(), 1));
  EXPECT_EQ(DefaultResidueRoute(at50.data(), 1), ResidueRoute::Montgomery);
  EXPECT_FALSE(ResidueRouteUsable(ResidueRoute::Avx2Fma, at50.data(), 1));
  ForcePortable(false);
  EXPECT_EQ(DefaultResidueRoute(big.data(), 1), ResidueRoute::Montgomery);
  EXPECT_EQ(DefaultResidueRoute(small.data(), 1), UseAvx512Ifma() ? ResidueRoute::Ifma : noIfma);
  std::vector<std::uint64_t> over(6, std::uint64_t(1) << 61 | 1);
  EXPECT_FALSE(ResidueRouteUsable(ResidueRoute::Recip, over.data(), 1));
}

// The squaring by reciprocal on its own, at the top of its range where the
// 64-bit significand has the least room.
TEST_F(ResiduesTest, MulModRecipIsExactBelow2e61) {
  std::mt19937_64 rng(61);
  const std::uint64_t m61 = (std::uint64_t(1) << 61) - 1;
  for (int i = 0; i < 200000; ++i) {
    const int bits = 2 + static_cast<int>(rng() % 60);
    std::uint64_t p = i % 4 == 0 ? m61 - 2 * (rng() % 1000) : ((rng() >> (64 - bits)) | 1);
    if (p < 3) p = 3;
    const std::uint64_t x = i % 5 == 0 ? p - 1 - rng() % 3 % p : rng() % p;
    const long double recip = 1.0L / static_cast<long double>(p);
    ASSERT_EQ(MulModRecip(x, p, recip), MulMod(x, x, p)) << "x " << x << " p " << p;
  }
}

TEST_F(ResiduesTest, HalfModHalvesModuloP) {
  for (std::uint64_t p : {std::uint64_t(3), std::uint64_t(1000003), (std::uint64_t(1) << 61) - 1, ~std::uint64_t(0)})
    for (std::uint64_t x : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(2), p / 2, p / 2 + 1, p - 2, p - 1}) {
      const std::uint64_t h = HalfMod(x, p);
      EXPECT_LT(h, p);
      EXPECT_EQ(MulMod(h, 2, p), x % p) << "x " << x << " p " << p;
    }
}

}  // namespace
}  // namespace parvex
