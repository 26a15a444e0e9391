// The fast array kernel against a naive oracle (k * 2^m +- 1 mod p with
// 128-bit arithmetic) on random sparse lists, every form mask and both
// variants; the walk's edge cases; and several workers striking one batch at
// once, which must give the same marks and an exact counter.
#include "arith/array_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "arith/residues.hpp"
#include "job/sieve_job.hpp"
#include "platform/cpu.hpp"
#include "store/fast_array_file.hpp"
#include "store/fast_array_index.hpp"
#include "tests/support/kernel_routes.hpp"

namespace parvex {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

u64 PowMod(u64 b, u64 e, u64 p) {
  u64 r = 1 % p;
  b %= p;
  while (e != 0) {
    if (e & 1) r = static_cast<u64>(static_cast<u128>(r) * b % p);
    b = static_cast<u64>(static_cast<u128>(b) * b % p);
    e >>= 1;
  }
  return r;
}

bool IsPrime(u64 v) {
  if (v < 2) return false;
  for (u64 d = 2; d * d <= v; ++d)
    if (v % d == 0) return false;
  return true;
}

// Lists, index and residue tables of one fast array run, set up the way the
// set-up and the workers lay them out.
struct FastRun {
  u64 nMin = 0;
  int mask = 0;
  std::vector<std::vector<u64>> ks;
  FastArrayLists lists;
  FastArrayIndex index;
  FastIndexResult built;
  u64 kBase = 0;
  std::atomic<std::int64_t> counter{0};
  std::vector<u64> primes;
  std::vector<u64> tables;
  u64 rows = 0;
  u64 offset = 0;

  FastRun(u64 firstN, int formMask, std::vector<std::vector<u64>> lists_k) : nMin(firstN), mask(formMask) {
    ks = std::move(lists_k);
    std::vector<u64> counts;
    for (const auto& l : ks) counts.push_back(l.size());
    EXPECT_TRUE(lists.Allocate(counts));
    kBase = FaKMask;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < ks.size(); ++i) {
      std::copy(ks[i].begin(), ks[i].end(), lists.Lists()[i] + 2);
      lists.Lists()[i][1] = ks[i].back();
      kBase = std::min(kBase, ks[i].front());
      total += static_cast<std::int64_t>(ks[i].size());
    }
    counter.store(total);
    built = index.Build(lists.Lists(), lists.Count(), kBase);
    EXPECT_EQ(built.Status, FastIndexStatus::Ok);
    rows = ks.size() + ((mask & form::NeedsDown) ? 1 : 0) + ((mask & form::NeedsUp) ? 1 : 0);
    offset = (mask & form::NeedsDown) ? 6 : 0;
  }

  // Residue tables 2^(-n) mod p, row 0 for NMin - 1 when the mask needs n - 1.
  void SetPrimes(std::vector<u64> ps) {
    primes = std::move(ps);
    const u64 baseN = (mask & form::NeedsDown) ? nMin - 1 : nMin;
    tables.assign(primes.size() * rows, 0);
    for (std::size_t g = 0; g < primes.size() / 6; ++g)
      for (u64 r = 0; r < rows; ++r)
        for (int j = 0; j < 6; ++j) {
          const u64 p = primes[g * 6 + j];
          tables[(g * rows + r) * 6 + j] = PowMod((p + 1) / 2, baseN + r, p);
        }
  }

  // The block of a share: groups [firstGroup, firstGroup + groups).
  ArrayBlock Block(std::size_t firstGroup, std::size_t groups) {
    ArrayBlock b;
    b.Tables = tables.data() + firstGroup * rows * 6;
    b.Primes = primes.data() + firstGroup * 6;
    b.ResidueRows = rows;
    b.ResidueOffset = offset;
    b.PrimeCount = groups * 6;
    b.Counter = &counter;
    b.Lists = lists.Lists();
    b.EndN = ks.size();
    b.FormMask = mask;
    b.FirstN = 0;
    b.Index = index.Tables();
    b.Shift = static_cast<u64>(built.Shift);
    b.KBase = kBase;
    b.Filter = index.Filter().Bits;
    b.FilterWords = index.Filter().Words;
    b.FilterShift = index.Filter().Shift;
    return b;
  }

  std::vector<std::vector<bool>> Marks() const {
    std::vector<std::vector<bool>> m(ks.size());
    for (std::size_t i = 0; i < ks.size(); ++i) {
      const u64* list = lists.Lists()[i];
      for (std::size_t j = 0; j < ks[i].size(); ++j) {
        EXPECT_EQ(list[2 + j] & FaKMask, ks[i][j]);  // k never changes
        m[i].push_back((list[2 + j] & FaStruck) != 0);
      }
    }
    return m;
  }

  // The oracle: an odd k is struck when p divides one of its numbers.
  std::vector<std::vector<bool>> Expected() const {
    std::vector<std::vector<bool>> m(ks.size());
    for (std::size_t i = 0; i < ks.size(); ++i)
      for (u64 k : ks[i]) {
        bool hit = false;
        for (u64 p : primes) {
          const u64 n = nMin + i;
          const struct {
            int bit;
            u64 m;
            bool plus;
          } nums[] = {{form::Plus, n, true},         {form::Minus, n, false},       {form::PlusUp, n + 1, true},
                      {form::MinusUp, n + 1, false}, {form::PlusDown, n - 1, true}, {form::MinusDown, n - 1, false}};
          for (const auto& num : nums) {
            if ((mask & num.bit) == 0) continue;
            const u64 x = static_cast<u64>(static_cast<u128>(k % p) * PowMod(2, num.m, p) % p);
            hit |= num.plus ? (x + 1) % p == 0 : x == 1 % p;
          }
        }
        m[i].push_back(hit && (k & 1) == 1);
      }
    return m;
  }

  // The hit route for moduli above every k (ascending, a multiple of 6):
  // first-row residues, the hits collected and marked, through the presence
  // filter or (filter false) by the index alone.
  void StrikeHits(const std::vector<u64>& moduli, bool filter = true) {
    const u64 baseN = (mask & form::NeedsDown) ? nMin - 1 : nMin;
    std::vector<u64> x(moduli.size());
    FirstRowResidues(moduli.data(), moduli.size(), baseN, x.data());
    std::vector<ListHit> hits;
    CollectListHits(HitShape(), moduli.data(), x.data(), moduli.size(), rows, hits);
    ArrayBlock b = Block(0, 0);
    EXPECT_NE(b.Filter, nullptr);
    if (!filter) b.Filter = nullptr;
    ApplyListHits(b, hits);
  }

  StrikeContext HitShape() const {
    StrikeContext c;
    c.KMax = built.High;
    c.KBase = kBase;
    c.NCount = ks.size();
    c.FormMask = mask;
    c.ResidueRows = rows;
    return c;
  }

  std::int64_t Unmarked() const {
    std::int64_t c = 0;
    for (const auto& row : Marks())
      for (bool b : row) c += !b;
    return c;
  }
};

std::vector<std::vector<u64>> RandomLists(std::mt19937_64& rng, std::size_t nCount, u64 kLow, u64 spread) {
  std::vector<std::vector<u64>> ks(nCount);
  for (auto& l : ks) {
    std::set<u64> s;
    const std::size_t want = 20 + rng() % 150;
    while (s.size() < want) s.insert(kLow + 2 * (rng() % (spread / 2)));
    l.assign(s.begin(), s.end());
  }
  return ks;
}

std::vector<u64> RandomPrimes(std::mt19937_64& rng, std::size_t count) {
  std::vector<u64> ps;
  while (ps.size() < count) {
    // Mostly small primes (many strikes, classes far below KBase), some
    // beyond every k (a class value above the list's end costs nothing).
    const u64 range = rng() % 5 == 0 ? 20000000 : 3000;
    const u64 v = 3 + rng() % range;
    if (IsPrime(v)) ps.push_back(v);
  }
  return ps;
}

constexpr int Masks[] = {1, 2, 3, 5, 7, 10, 11, 21, 23, 42, 43};

// Random sparse lists, both variants: the marks are the oracle's and the
// counter fell by exactly the number of marks.
TEST(ArrayKernelTest, MatchesNaiveOracle) {
  std::mt19937_64 rng(2024);
  for (int mask : Masks) {
    for (int trial = 0; trial < 3; ++trial) {
      // Lists from k = 1 (classes start at KBase) or far above it.
      const u64 kLow = trial == 0 ? 1 : 1 + 2 * (rng() % 200000);
      const u64 nMin = 2 + rng() % 60;
      auto ks = RandomLists(rng, 4 + rng() % 12, kLow, 40000 + rng() % 400000);
      auto primes = RandomPrimes(rng, 36);
      std::vector<std::vector<bool>> first;
      for (ArrayVariant variant : {ArrayVariant::Stepping, ArrayVariant::Dividing}) {
        SCOPED_TRACE(testing::Message() << "mask " << mask << " trial " << trial << " variant "
                                        << (variant == ArrayVariant::Dividing ? "dividing" : "stepping"));
        FastRun run(nMin, mask, ks);
        run.SetPrimes(primes);
        ArrayKernel(run.Block(0, primes.size() / 6), variant);
        auto marks = run.Marks();
        ASSERT_EQ(marks, run.Expected());
        EXPECT_EQ(run.counter.load(), run.Unmarked());
        if (first.empty()) first = marks;
        EXPECT_EQ(marks, first);
      }
    }
  }
}

// Marks that the walk must make or skip, one small run each.
TEST(ArrayKernelTest, EdgeCases) {
  // 3 * 2^8 + 1 = 769: the candidate equals the prime and is struck anyway.
  {
    FastRun run(8, form::Plus, {{3, 5, 7, 9, 11}});
    run.SetPrimes({769, 773, 787, 797, 809, 811});
    ArrayKernel(run.Block(0, 1), ArrayVariant::Stepping);
    EXPECT_TRUE(run.Marks()[0][0]);
    EXPECT_EQ(run.Marks(), run.Expected());
  }
  // k = 1 with Minus: 5 divides 2^4 - 1.
  {
    FastRun run(4, form::Minus, {{1, 9, 13}});
    run.SetPrimes({5, 5, 5, 5, 5, 5});
    ArrayKernel(run.Block(0, 1), ArrayVariant::Dividing);
    EXPECT_TRUE(run.Marks()[0][0]);
    EXPECT_EQ(run.Marks(), run.Expected());
  }
  // 7 * 4 - 1 = 27 and 7 * 4 + 1 = 29: struck by two numbers of the mask, by
  // two primes and again by a second batch, the counter falls once.
  {
    FastRun run(2, form::Minus | form::Plus, {{7, 9}});
    run.SetPrimes({3, 29, 3, 29, 31, 41});
    ArrayKernel(run.Block(0, 1), ArrayVariant::Stepping);
    ArrayKernel(run.Block(0, 1), ArrayVariant::Dividing);
    EXPECT_EQ(run.Marks(), (std::vector<std::vector<bool>>{{true, false}}));
    EXPECT_EQ(run.counter.load(), 1);
  }
}

// The walk of one class by hand: members below KBase are never looked up (the
// index is exactly t + 2 entries, so a lookup there would read far outside
// it), and a bucket marked empty is skipped even when an entry sits there.
TEST(ArrayKernelTest, FindAndMarkWalk) {
  // k = 10001 .. 10199 step 2, shift 4: sixteen k per bucket.
  std::vector<u64> ks;
  for (u64 k = 10001; k < 10200; k += 2) ks.push_back(k);
  for (ArrayVariant variant : {ArrayVariant::Stepping, ArrayVariant::Dividing}) {
    std::vector<u64> list = {ks.size(), ks.back()};
    list.insert(list.end(), ks.begin(), ks.end());
    list.push_back(~u64(0));
    const u64 kBase = ks.front(), shift = 4;
    std::vector<std::int32_t> index(((ks.back() - kBase) >> shift) + 2, -1);
    for (std::size_t j = 0; j < ks.size(); ++j) {
      auto& slot = index[(ks[j] - kBase) >> shift];
      if (slot < 0) slot = static_cast<std::int32_t>(j);
    }
    index[5] = -1;  // k 10081 .. 10095 now unreachable
    std::atomic<std::int64_t> counter{static_cast<std::int64_t>(ks.size())};
    // Class 1 mod 14 (p = 7): 1, 15, ... reaches 10011, 10025, ...
    FindAndMark(1, 7, list.data(), index.data(), shift, kBase, &counter, variant);
    std::int64_t struck = 0;
    for (std::size_t j = 0; j < ks.size(); ++j) {
      const bool want = ks[j] % 14 == 1 && !(ks[j] >= 10081 && ks[j] <= 10095);
      EXPECT_EQ((list[2 + j] & FaStruck) != 0, want) << ks[j];
      EXPECT_EQ(list[2 + j] & FaKMask, ks[j]);
      struck += want;
    }
    EXPECT_EQ(counter.load(), static_cast<std::int64_t>(ks.size()) - struck);
    EXPECT_LT(struck, 15);
    EXPECT_GT(struck, 10);
  }
}

// Several workers, each with its own share of one batch, strike the same
// lists at once (run under ThreadSanitizer): the marks equal one worker's and
// the counter is exact.
TEST(ArrayKernelTest, WorkersShareOneBatch) {
  std::mt19937_64 rng(99);
  for (int mask : {3, 43}) {
    auto ks = RandomLists(rng, 10, 1 + 2 * (rng() % 1000), 60000);
    std::vector<u64> primes;
    for (u64 v = 1001; primes.size() < 6 * 40; v += 2)
      if (IsPrime(v)) primes.push_back(v);
    std::shuffle(primes.begin(), primes.end(), rng);

    FastRun alone(30, mask, ks);
    alone.SetPrimes(primes);
    ArrayKernel(alone.Block(0, 40), ArrayVariant::Stepping);

    FastRun shared(30, mask, ks);
    shared.SetPrimes(primes);
    std::vector<std::thread> workers;
    const std::size_t shares[] = {0, 7, 15, 26, 40};  // groups per worker differ
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&, w] {
        ArrayKernel(shared.Block(shares[w], shares[w + 1] - shares[w]),
                    w % 2 == 0 ? ArrayVariant::Stepping : ArrayVariant::Dividing);
      });
    for (auto& t : workers) t.join();
    EXPECT_EQ(shared.Marks(), alone.Marks());
    EXPECT_EQ(shared.Marks(), shared.Expected());
    EXPECT_EQ(shared.counter.load(), shared.Unmarked());
    EXPECT_EQ(shared.counter.load(), alone.counter.load());
    std::int64_t total = 0;
    for (const auto& l : ks) total += static_cast<std::int64_t>(l.size());
    EXPECT_GT(shared.counter.load(), 0);  // some survive, many are struck
    EXPECT_LT(shared.counter.load(), total * 9 / 10);
  }
}

// Odd moduli above every k of the lists, ascending, a multiple of 6: two
// thirds drawn near a window's edge (just above the largest k, 2^40, either
// side of 2^52, just below 2^61), a third planted as k * 2^e -+ 1 for a
// listed k and the exponent e of a row's number, in a wider range on the
// same side, so that every window strikes. Just above the largest k, where
// k * 2^e is far too large, class values of the moduli join the lists
// instead.
enum Window { JustAboveK, Near2e40, Below2e52, Above2e52, Below2e61 };

struct Num {
  int bit;
  int shift;
  int sign;
};
constexpr Num kNums[] = {{1, 0, +1}, {2, 0, -1}, {4, 1, +1}, {8, 1, -1}, {16, -1, +1}, {32, -1, -1}};

// The first n of the rows, low enough that planted moduli fit the window.
u64 WindowNMin(std::mt19937_64& rng, Window w) {
  switch (w) {
    case JustAboveK:
      return 2 + rng() % 40;
    case Near2e40:
      return 19 + rng() % 5;
    case Below2e61:
      return 40 + rng() % 5;
    default:
      return 31 + rng() % 5;
  }
}

// Up to count class values of the moduli (odd ones inside a list's span)
// added to the lists they fall in.
void PlantClassValues(std::mt19937_64& rng, std::vector<std::vector<u64>>& ks, const std::vector<u64>& moduli, u64 nMin,
                      int mask, int count) {
  for (int i = 0; count > 0 && i < 4000; ++i) {
    const std::size_t row = rng() % ks.size();
    const u64 p = moduli[rng() % moduli.size()];
    const Num& num = kNums[rng() % 6];
    if ((mask & num.bit) == 0) continue;
    const u64 r = PowMod((p + 1) / 2, nMin + row + static_cast<u64>(num.shift), p);
    const u64 v = num.sign < 0 ? r : p - r;
    auto& l = ks[row];
    if ((v & 1) == 0 || v < l.front() || v > l.back()) continue;
    l.insert(std::lower_bound(l.begin(), l.end(), v), v);
    l.erase(std::unique(l.begin(), l.end()), l.end());
    --count;
  }
}

std::vector<u64> HitModuli(std::mt19937_64& rng, std::vector<std::vector<u64>>& ks, u64 nMin, int mask, Window w) {
  u64 high = 0;
  for (const auto& l : ks) high = std::max(high, l.back());
  const u64 e40 = u64(1) << 40, e52 = u64(1) << 52, e61 = u64(1) << 61;
  u64 lo = 0, hi = 0, plantLo = 0, plantHi = 0;
  switch (w) {
    case JustAboveK:
      lo = plantLo = high + 1, hi = plantHi = high + 1 + (high >> 2);
      break;
    case Near2e40:
      lo = e40, hi = e40 + (e40 >> 4), plantLo = e40 >> 4, plantHi = e40 << 4;
      break;
    case Below2e52:
      lo = e52 - (e52 >> 8), hi = e52, plantLo = e52 >> 3, plantHi = e52;
      break;
    case Above2e52:
      lo = e52, hi = e52 + (e52 >> 8), plantLo = e52, plantHi = e52 << 3;
      break;
    case Below2e61:
      lo = e61 - (e61 >> 8), hi = e61, plantLo = e61 >> 3, plantHi = e61;
      break;
  }
  std::vector<u64> m;
  for (int i = 0; w != JustAboveK && m.size() < 12 && i < 4000; ++i) {
    const std::size_t row = rng() % ks.size();
    const u64 k = ks[row][rng() % ks[row].size()];
    const Num& num = kNums[rng() % 6];
    const u64 e = nMin + row + static_cast<u64>(num.shift);
    if ((mask & num.bit) == 0 || (k & 1) == 0 || e > 62) continue;
    const u128 v = (static_cast<u128>(k) << e) + static_cast<u128>(static_cast<std::int64_t>(num.sign));
    if (v > high && v >= plantLo && v < plantHi) m.push_back(static_cast<u64>(v));
  }
  while (m.size() < 36) {
    const u64 v = (lo + rng() % (hi - lo)) | 1;
    if (v > high && v < hi) m.push_back(v);
  }
  std::sort(m.begin(), m.end());
  if (w == JustAboveK) PlantClassValues(rng, ks, m, nMin, mask, 8);
  return m;
}

// Every collection route of the hit kernel.
class ListHitsRoute : public test::KernelRoutes {};

// Moduli above every k, from just above the largest to just below 2^61 and
// on both sides of 2^52 (where the vector route ends): the hit route marks
// exactly what the walk over full residue tables marks and what the oracle
// says, with the presence filter and without, and the counter falls once per
// mark. Lists from k = 1 (which Minus
// with 2^e - 1 strikes) and far above it (hits below KBase touch nothing).
TEST_P(ListHitsRoute, MatchTheWalkAndTheOracle) {
  std::mt19937_64 rng(GetParam() ? 7 : 8);
  int struck = 0, cases = 0;
  for (int mask : {1, 2, 3, 11, 42, 43}) {
    for (Window w : {JustAboveK, Near2e40, Below2e52, Above2e52, Below2e61}) {
      for (int trial = 0; trial < 2; ++trial) {
        const u64 kLow = trial == 0 ? 1 : 1 + 2 * (rng() % 200000);
        const u64 nMin = WindowNMin(rng, w);
        auto ks = RandomLists(rng, 3 + rng() % 5, kLow, 40000 + rng() % 400000);
        auto moduli = HitModuli(rng, ks, nMin, mask, w);
        if (trial == 0 && (mask & form::Minus) != 0 && w == Near2e40) {
          // k = 1 heads the first list (n = nMin) and 2^nMin - 1, above
          // every k, divides 2^nMin - 1; 48 copies fill whole groups of six and whole 16-prime vector chunks.
          ks[0].front() = 1;
          moduli.assign(48, (u64(1) << nMin) - 1);
        }
        if (moduli.empty()) continue;
        SCOPED_TRACE(testing::Message() << "mask " << mask << " window " << w << " trial " << trial);
        FastRun walk(nMin, mask, ks);
        walk.SetPrimes(moduli);
        ArrayKernel(walk.Block(0, moduli.size() / 6), ArrayVariant::Stepping);

        FastRun hits(nMin, mask, ks), unfiltered(nMin, mask, ks);
        hits.primes = moduli;
        hits.StrikeHits(moduli);
        unfiltered.StrikeHits(moduli, false);
        const auto marks = hits.Marks();
        ASSERT_EQ(marks, walk.Marks());
        ASSERT_EQ(marks, hits.Expected());
        ASSERT_EQ(unfiltered.Marks(), marks);
        EXPECT_EQ(hits.counter.load(), hits.Unmarked());
        EXPECT_EQ(unfiltered.counter.load(), hits.counter.load());
        if (moduli.front() == moduli.back()) {
          EXPECT_TRUE(marks[0][0]) << "k = 1 struck";
        }
        std::int64_t total = 0;
        for (const auto& l : ks) total += static_cast<std::int64_t>(l.size());
        struck += hits.counter.load() < total;
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 40);
  EXPECT_GT(struck, cases * 3 / 4) << "most cases strike something";
}

// Workers that sieve their own ranges strike hits on the same lists at once
// (run under ThreadSanitizer): shares that overlap, so entries are struck by
// several workers, still give one worker's marks and an exact counter.
TEST(ArrayKernelTest, WorkersStrikeListHitsAtOnce) {
  std::mt19937_64 rng(515);
  for (int mask : {3, 43}) {
    auto ks = RandomLists(rng, 8, 1 + 2 * (rng() % 1000), 60000);
    const u64 nMin = WindowNMin(rng, JustAboveK);
    std::vector<u64> moduli;
    for (int i = 0; i < 4; ++i) {
      auto more = HitModuli(rng, ks, nMin, mask, JustAboveK);
      moduli.insert(moduli.end(), more.begin(), more.end());
    }
    std::sort(moduli.begin(), moduli.end());

    FastRun alone(nMin, mask, ks);
    alone.StrikeHits(moduli);

    FastRun shared(nMin, mask, ks);
    std::vector<std::thread> workers;
    // Shares of 48 moduli starting 24 apart: every modulus in two shares.
    for (std::size_t at = 0; at < moduli.size(); at += 24)
      workers.emplace_back([&, at] {
        const std::size_t end = std::min(at + 48, moduli.size());
        shared.StrikeHits(std::vector<u64>(moduli.begin() + static_cast<std::ptrdiff_t>(at),
                                           moduli.begin() + static_cast<std::ptrdiff_t>(end)));
      });
    for (auto& t : workers) t.join();
    shared.primes = moduli;
    EXPECT_EQ(shared.Marks(), alone.Marks());
    EXPECT_EQ(shared.Marks(), shared.Expected());
    EXPECT_EQ(shared.counter.load(), shared.Unmarked());
    EXPECT_EQ(shared.counter.load(), alone.counter.load());
    std::int64_t total = 0;
    for (const auto& l : ks) total += static_cast<std::int64_t>(l.size());
    EXPECT_LT(shared.counter.load(), total - 10);  // the planted values are struck
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, ListHitsRoute, ::testing::Values(0, 1, 2), test::KernelRouteName);

TEST(ArrayKernelTest, VariantChoice) {
  EXPECT_EQ(ChooseArrayVariant(1600, 99), ArrayVariant::Dividing);
  EXPECT_EQ(ChooseArrayVariant(1600, 100), ArrayVariant::Stepping);
  EXPECT_EQ(ChooseArrayVariant(15, 0), ArrayVariant::Stepping);
}

}  // namespace
}  // namespace parvex
