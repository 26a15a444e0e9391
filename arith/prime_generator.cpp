// The prime generator: a trial-division table of small primes, handed out
// first, and the segmented sieve (segment_sieve.hpp) that takes over at the
// table's top. Cost: building the largest table takes a few milliseconds of
// trial division; positioning costs one 64-bit division per table prime as it
// first enters the sieve; after that, 0.2 ns (up to 10^9) to 0.45 ns (near
// 10^12) per integer of the range on a current core, about 1.5 (up to 10^9)
// to 1.7 (near 10^12) times primesieve's iterator
// (bench/prime_generator_bench). Memory: the table (256-448 KiB) and the
// sieve's ~170 KiB, allocated once per job.
#include "arith/prime_generator.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "arith/segment_sieve.hpp"

namespace parvex {

std::size_t SmallPrimeTableBytes(std::uint64_t w) {
  if (w < 10) return 0x40000;
  if (w < 20) return 0x60000;
  return 0x70000;
}

struct PrimeGenerator::Impl {
  // The small-prime table with its terminator, as built.
  std::unique_ptr<SmallPrimeEntry[]> table;
  std::int32_t count = 0;
  std::uint64_t TableTop = 0;
  std::size_t TableCursor = 0;  // next table prime to hand out
  std::uint64_t generatorP = 0;
  SegmentSieve sieve;
  bool positioned = false;
};

PrimeGenerator::PrimeGenerator() : impl_(new Impl) {}
PrimeGenerator::~PrimeGenerator() { delete impl_; }

std::int32_t PrimeGenerator::BuildPrimeTable(std::size_t bytes) {
  Impl& g = *impl_;
  std::size_t entries = bytes / 8;
  g.table.reset(new SmallPrimeEntry[entries]());
  g.positioned = false;
  SmallPrimeEntry* t = g.table.get();
  std::size_t n = 0;
  // The odd primes in order, from a sieve of Eratosthenes over the odd
  // numbers (trial division gives the same table but costs a serial 20 ms at
  // the start of every job). The bound is a little above the n-th prime,
  // n (ln n + ln ln n), and doubles in the unlikely case it falls short.
  const std::size_t want = bytes >= 8 ? (bytes + 7) / 8 - 1 : 0;
  const double w = static_cast<double>(std::max<std::size_t>(want, 16));
  for (auto limit = static_cast<std::uint64_t>(w * (std::log(w) + std::log(std::log(w))) * 1.05) + 1024; n < want;
       limit *= 2) {
    n = 0;
    std::vector<bool> composite(limit / 2, false);  // bit i: 2i + 1
    for (std::uint64_t i = 1; i < limit / 2 && n < want; ++i) {
      if (composite[i]) continue;
      const std::uint64_t p = 2 * i + 1;
      t[n++] = {static_cast<std::uint32_t>(p), NotPositioned};
      for (std::uint64_t j = (p * p) / 2; j < limit / 2; j += p) composite[j] = true;
    }
  }
  if (n < entries) t[n] = {0, 0};
  g.count = static_cast<std::int32_t>(n);
  g.TableTop = n ? t[n - 1].Prime : 0;
  g.TableCursor = 0;
  g.sieve.Attach(t, n);
  return g.count;
}

void PrimeGenerator::Release() {
  Impl& g = *impl_;
  g.sieve.Release();
  g.table.reset();
  g.count = 0;
  g.TableTop = 0;
  g.TableCursor = 0;
  g.positioned = false;
}

std::int32_t PrimeGenerator::PrimeCount() const { return impl_->count; }
std::uint64_t PrimeGenerator::TableTop() const { return impl_->TableTop; }
const SmallPrimeEntry* PrimeGenerator::Table() const { return impl_->table.get(); }

std::int32_t PrimeGenerator::InitPrimeSieve(std::uint64_t generatorP) {
  Impl& g = *impl_;
  // Without a table past the wheel primes the segments would hand out
  // composites: refuse rather than deliver them.
  if (g.count <= static_cast<std::int32_t>(segment_sieve::FirstCrossingIndex)) return 1;
  // The offsets belong to one positioning: a second start on the same table
  // must not inherit the previous run's positions.
  SmallPrimeEntry* t = g.table.get();
  for (std::int32_t i = 0; i < g.count; ++i) t[i].NextOffset = NotPositioned;
  g.generatorP = generatorP;
  std::uint64_t base = generatorP;
  if (generatorP < g.TableTop) {
    g.TableCursor = static_cast<std::size_t>(
        std::lower_bound(t, t + g.count, generatorP,
                         [](const SmallPrimeEntry& e, std::uint64_t v) { return e.Prime < v; }) -
        t);
    base = g.TableTop;
  }
  g.sieve.StartSegment(base);
  g.sieve.CrossSegment();
  g.positioned = true;
  return 0;
}

void PrimeGenerator::GetNextPrimes(std::uint64_t* batch, std::size_t count) {
  Impl& g = *impl_;
  if (count == 0 || !g.positioned) return;
  std::size_t m = 0;
  if (g.generatorP < g.TableTop) {
    // TableTop itself is not copied: it is bit 0 of the first segment.
    std::size_t left = static_cast<std::size_t>(g.count) - g.TableCursor - 1;
    m = std::min(count, left);
    const SmallPrimeEntry* t = g.table.get() + g.TableCursor;
    for (std::size_t i = 0; i < m; ++i) batch[i] = t[i].Prime;
    g.TableCursor += m;
  }
  if (m < count) g.sieve.ExtractPrimes(batch + m, count - m);
  g.generatorP = batch[count - 1];
}

std::uint64_t PrimeGenerator::GeneratorP() const { return impl_->generatorP; }

void PrimeGenerator::CopyTableFrom(const PrimeGenerator& other) {
  Impl& g = *impl_;
  const Impl& o = *other.impl_;
  const std::size_t entries = static_cast<std::size_t>(o.count) + 1;
  g.table.reset(new SmallPrimeEntry[entries]());
  for (std::size_t i = 0; i < static_cast<std::size_t>(o.count); ++i) g.table[i] = {o.table[i].Prime, NotPositioned};
  g.count = o.count;
  g.TableTop = o.TableTop;
  g.TableCursor = 0;
  g.positioned = false;
  g.sieve.Attach(g.table.get(), static_cast<std::size_t>(g.count));
}

std::size_t PrimeGenerator::GetPrimesBelow(std::uint64_t hi, bool oneMore, std::uint64_t* out) {
  Impl& g = *impl_;
  if (!g.positioned) return 0;
  std::size_t n = 0;
  bool inTable = g.generatorP < g.TableTop;
  if (inTable) {
    // As in GetNextPrimes, TableTop itself comes from the first segment.
    const SmallPrimeEntry* t = g.table.get();
    const std::size_t end = static_cast<std::size_t>(g.count) - 1;
    while (g.TableCursor < end && t[g.TableCursor].Prime < hi) out[n++] = t[g.TableCursor++].Prime;
    inTable = g.TableCursor < end;
  }
  if (!inTable) n += g.sieve.ExtractBelow(hi, out + n);
  if (oneMore) GetNextPrimes(out + n++, 1);
  if (n > 0) g.generatorP = out[n - 1];
  return n;
}

}  // namespace parvex
