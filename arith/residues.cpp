// The residue tables through the scalar routes, and the dispatch to the vector
// routes. Every route powers 1/2 up to 2^(-n) of row 0 and then halves once
// per row; they differ only in the squaring. Cost per prime: about log2(n)
// squarings (Recip, Mul128) or log2(n / 64) (Montgomery), then one halving
// per row, six primes side by side.
#include "arith/residues.hpp"

#include "arith/residue_plan.hpp"
#include "platform/cpu.hpp"

namespace parvex {

namespace {
constexpr int kGroup = 6;
using u128 = unsigned __int128;

// Rows 1 .. rows-1 from row 0 by halving; the branch-free form lets the
// compiler keep the six chains in vector registers.
void FillRowsByHalving(const std::uint64_t* p, std::uint64_t* table, std::uint64_t rows) {
  std::uint64_t hp1[kGroup], x[kGroup];
  for (int j = 0; j < kGroup; ++j) {
    hp1[j] = (p[j] >> 1) + 1;
    x[j] = table[j];
  }
  for (std::uint64_t r = 1; r < rows; ++r) {
    std::uint64_t* row = table + r * kGroup;
    for (int j = 0; j < kGroup; ++j) {
      x[j] = (x[j] >> 1) + (hp1[j] & (0 - (x[j] & 1)));
      row[j] = x[j];
    }
  }
}

std::uint64_t SquareMod128(std::uint64_t x, std::uint64_t p) {
  return static_cast<std::uint64_t>(static_cast<u128>(x) * x % p);
}

// Left-to-right binary powering of 1/2 with a plain squaring.
template <typename Square>
void GroupByPowering(const std::uint64_t* p, std::uint64_t* table, std::uint64_t rows, std::uint64_t baseN,
                     Square square) {
  std::uint64_t x[kGroup];
  for (int j = 0; j < kGroup; ++j) x[j] = baseN == 0 ? 1 : p[j] / 2 + 1;  // (p + 1) / 2, 2^-1 mod p
  const int top = baseN == 0 ? 0 : 63 - __builtin_clzll(baseN);
  for (int b = top - 1; b >= 0; --b) {
    for (int j = 0; j < kGroup; ++j) x[j] = square(j, x[j]);
    if ((baseN >> b) & 1)
      for (int j = 0; j < kGroup; ++j) x[j] = HalfMod(x[j], p[j]);
  }
  for (int j = 0; j < kGroup; ++j) table[j] = x[j];
  FillRowsByHalving(p, table, rows);
}

void GroupRecip(const std::uint64_t* p, std::uint64_t* table, std::uint64_t rows, std::uint64_t baseN) {
  long double recip[kGroup];
  for (int j = 0; j < kGroup; ++j) recip[j] = 1.0L / static_cast<long double>(p[j]);
  GroupByPowering(p, table, rows, baseN, [&](int j, std::uint64_t x) { return MulModRecip(x, p[j], recip[j]); });
}

void GroupMul128(const std::uint64_t* p, std::uint64_t* table, std::uint64_t rows, std::uint64_t baseN) {
  GroupByPowering(p, table, rows, baseN, [&](int j, std::uint64_t x) { return SquareMod128(x, p[j]); });
}

// x^2 * 2^-64 mod p (Montgomery reduction, pInv = p^-1 mod 2^64). The low
// words of x^2 and m*p agree, so the result is the difference of the high
// words, in (-p, p).
inline std::uint64_t MontSquare(std::uint64_t x, std::uint64_t p, std::uint64_t pInv) {
  const u128 t = static_cast<u128>(x) * x;
  const std::uint64_t m = static_cast<std::uint64_t>(t) * pInv;
  const std::uint64_t hi = static_cast<std::uint64_t>(t >> 64);
  const std::uint64_t mh = static_cast<std::uint64_t>((static_cast<u128>(m) * p) >> 64);
  const std::uint64_t r = hi - mh;
  return hi < mh ? r + p : r;
}

void GroupMontgomery(const std::uint64_t* p, std::uint64_t* table, std::uint64_t rows, const ResiduePlan& plan) {
  std::uint64_t x[kGroup], pInv[kGroup];
  for (int j = 0; j < kGroup; ++j) {
    pInv[j] = InverseMod2e64(p[j]);
    x[j] = std::uint64_t(1) << plan.StartShift;
  }
  WalkResiduePlan(
      plan, true,
      [&] {
        for (int j = 0; j < kGroup; ++j) x[j] = MontSquare(x[j], p[j], pInv[j]);
      },
      [&] {
        for (int j = 0; j < kGroup; ++j) x[j] = HalfMod(x[j], p[j]);
      });
  for (int j = 0; j < kGroup; ++j) table[j] = x[j];
  FillRowsByHalving(p, table, rows);
}

// Four running minima: a single compare-and-move chain would cost more than
// a vector route spends on the prime itself.
std::uint64_t SmallestPrime(const std::uint64_t* primes, std::size_t count) {
  std::uint64_t m[4] = {~std::uint64_t(0), ~std::uint64_t(0), ~std::uint64_t(0), ~std::uint64_t(0)};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4)
    for (int l = 0; l < 4; ++l) m[l] = primes[i + l] < m[l] ? primes[i + l] : m[l];
  for (; i < count; ++i) m[0] = primes[i] < m[0] ? primes[i] : m[0];
  const std::uint64_t a = m[0] < m[1] ? m[0] : m[1], b = m[2] < m[3] ? m[2] : m[3];
  return a < b ? a : b;
}

std::uint64_t LargestPrime(const std::uint64_t* primes, std::size_t count) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < count; ++i) m = primes[i] > m ? primes[i] : m;
  return m;
}

constexpr std::uint64_t kRecipLimit = std::uint64_t(1) << 61;
// Both AVX2 routes make their start 2^-e, e <= 32, in one step from p^-1 mod
// 2^32, so their plans (whatever the smallest prime) stop at e below this.
constexpr std::int64_t kAvx2StartBelow = 33;
}  // namespace

std::uint64_t MulModRecip(std::uint64_t x, std::uint64_t p, long double recip) {
  // x < 2^61, so the signed load is exact and avoids the unsigned fix-up.
  const long double xf = static_cast<long double>(static_cast<std::int64_t>(x));
  const long double t = (xf * xf) * recip;
  // fistp rounds by the control word: to nearest, as the bound below assumes.
  long long qs;
  __asm__("fistpll %0" : "=m"(qs) : "t"(t) : "st");
  const std::uint64_t q = static_cast<std::uint64_t>(qs);
  const std::uint64_t r = x * x - q * p;
  return static_cast<std::int64_t>(r) < 0 ? r + p : r;
}

bool ResidueRouteUsable(ResidueRoute route, const std::uint64_t* primes, std::size_t groups) {
  const std::uint64_t top = LargestPrime(primes, groups * kGroup);
  switch (route) {
    case ResidueRoute::Recip:
      return top < kRecipLimit;
    case ResidueRoute::Mul128:
    case ResidueRoute::Montgomery:
      return true;
    case ResidueRoute::Ifma:
      return UseVectorRoute(top);
    case ResidueRoute::Avx2:
      return UseAvx2ResidueRoute(top);
    case ResidueRoute::Avx2Fma:
      return UseAvx2FmaResidueRoute(top);
  }
  return false;
}

ResidueRoute ResidueRouteFor(std::uint64_t largestPrime) {
  if (UseVectorRoute(largestPrime)) return ResidueRoute::Ifma;
  // Below 2^32 IFMA is faster where it runs; above 2^52 no vector route fits.
  if (UseAvx2ResidueRoute(largestPrime)) return ResidueRoute::Avx2;
  if (UseAvx2FmaResidueRoute(largestPrime)) return ResidueRoute::Avx2Fma;
  return ResidueRoute::Montgomery;
}

ResidueRoute DefaultResidueRoute(const std::uint64_t* primes, std::size_t groups) {
  return ResidueRouteFor(LargestPrime(primes, groups * kGroup));
}

void ComputeResiduesVia(ResidueRoute route, const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables,
                        std::uint64_t rows, std::uint64_t baseN) {
  if (rows == 0) return;  // no table to fill, not even row 0
  if (route == ResidueRoute::Ifma) {
    ComputeResiduesIfma(primes, groups, tables, rows, baseN);
    return;
  }
  if (route == ResidueRoute::Avx2) {
    if (groups > 0) ComputeResiduesAvx2(primes, groups, tables, rows, MakeResiduePlan(baseN, 32, 3, kAvx2StartBelow));
    return;
  }
  if (route == ResidueRoute::Avx2Fma) {
    if (groups > 0) ComputeResiduesAvx2Fma(primes, groups, tables, rows, MakeResiduePlan(baseN, 0, 3, kAvx2StartBelow));
    return;
  }
  ResiduePlan plan;
  if (route == ResidueRoute::Montgomery) plan = MakeResiduePlan(baseN, 64, SmallestPrime(primes, groups * kGroup));
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint64_t* p = primes + g * kGroup;
    std::uint64_t* table = tables + g * rows * kGroup;
    switch (route) {
      case ResidueRoute::Recip:
        GroupRecip(p, table, rows, baseN);
        break;
      case ResidueRoute::Mul128:
        GroupMul128(p, table, rows, baseN);
        break;
      case ResidueRoute::Montgomery:
        GroupMontgomery(p, table, rows, plan);
        break;
      case ResidueRoute::Ifma:
      case ResidueRoute::Avx2:
      case ResidueRoute::Avx2Fma:
        break;
    }
  }
}

void ComputeResidues(const std::uint64_t* group, std::uint64_t* table, std::uint64_t* scratch, std::uint64_t rows,
                     std::uint64_t baseN) {
  (void)scratch;
  ComputeResiduesVia(DefaultResidueRoute(group, 1), group, 1, table, rows, baseN);
}

void ComputeBatchResidues(const std::uint64_t* primes, std::size_t groups, std::uint64_t* tables, std::uint64_t rows,
                          std::uint64_t baseN) {
  if (rows == 0) return;
  // Primes come ascending, so each route takes one stretch of the batch:
  // IFMA below 2^52 where the processor has it; else AVX2 below 2^32, its
  // FMA route below 2^50; Montgomery for the rest.
  std::size_t done = 0;
  auto stretch = [&](ResidueRoute route) {
    std::size_t end = done;
    while (end < groups && ResidueRouteUsable(route, primes + end * kGroup, 1)) ++end;
    if (end > done)
      ComputeResiduesVia(route, primes + done * kGroup, end - done, tables + done * rows * kGroup, rows, baseN);
    done = end;
  };
  if (UseAvx512Ifma()) {
    stretch(ResidueRoute::Ifma);
  } else {
    stretch(ResidueRoute::Avx2);
    stretch(ResidueRoute::Avx2Fma);
  }
  if (done < groups)
    ComputeResiduesVia(ResidueRoute::Montgomery, primes + done * kGroup, groups - done, tables + done * rows * kGroup,
                       rows, baseN);
}

}  // namespace parvex
