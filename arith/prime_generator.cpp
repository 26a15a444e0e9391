// The prime generator: a trial-division table of small primes and a segmented
// sieve of Eratosthenes over odd numbers that takes over at the table's top.
// One segment is 63,488 bytes (507,904 odd numbers); the multiples of 3, 5, 7
// and 11 arrive by copying a 1,155-word wheel pattern, every other table prime
// up to the square root of the segment's end is struck bit by bit, and each
// keeps the position of its next multiple (NextOffset) for the next segment.
// Cost: one 64-bit division per table prime when it first enters the sieve,
// then about n * 1.6 / 2 bit clears and one bit scan per number handed out
// for a stretch of n integers. Memory: the table (256-448 KiB), the segment
// and the pattern, all allocated once per job.
#include "arith/prime_generator.hpp"

#include "arith/segment_cross.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "job/sieve_job.hpp"
#include "platform/config.hpp"

namespace parvex {

namespace {

constexpr std::uint32_t kSegmentBytes = config::SegmentBytes;
constexpr std::uint32_t kSegmentWords = kSegmentBytes / 8;
constexpr std::uint32_t kSegmentBits = kSegmentBytes * 8;
constexpr std::uint64_t kSpan = std::uint64_t(kSegmentBytes) * 16;
constexpr std::uint32_t kPatternWords = config::WheelWords;
constexpr std::uint32_t kPatternBits = kPatternWords * 64;
constexpr std::uint32_t kWheelPrimes[4] = {3, 5, 7, 11};
// Table index of 13, the first prime struck one multiple at a time.
constexpr std::size_t kFirstCrossingIndex = 4;
// Primes with at most this many multiples in a segment are struck by a
// fixed number of branch-free steps; a loop whose trip count varies between
// 0 and 8 would mispredict its exit for nearly every such prime.
constexpr unsigned kFewMax = 8;
// Primes below this strike the segment in two halves, each small enough for
// the first-level data cache (48 KiB on current cores; the segment is 62 KiB).
constexpr std::uint32_t kHalvedBelow = 8192;

// The next table primes after the wheel, 13 ... 61, have so many multiples in
// a segment that ANDing in a small pattern of q words per prime (64 q bits
// are whole periods of q) costs less than striking their multiples one by
// one. They clear the same bits the striking would: every multiple of q in
// the segment is above q itself. Their NextOffsets are still kept.
constexpr std::uint32_t kPresievePrimes[] = {13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61};
constexpr std::size_t kPresieveCount = std::size(kPresievePrimes);
// Segments are filled in chunks of this many words; every pattern is stored
// with a chunk's worth of words beyond its period so a chunk never wraps.
constexpr std::uint32_t kChunkWords = 64;

static_assert(kSegmentWords % kChunkWords == 0, "segments are filled in whole chunks");
static_assert(kSegmentBytes % 8 == 0, "segments are scanned in 64-bit words");
static_assert(kPatternBits % (3 * 5 * 7 * 11) == 0, "the pattern must be whole wheel periods");

// Index of the first odd multiple of q at or above the odd number base, in
// bits (one bit per odd number).
std::uint32_t FirstIndex(std::uint64_t base, std::uint32_t q) {
  std::uint32_t r = static_cast<std::uint32_t>(base % q);
  if (r == 0) return 0;
  std::uint32_t d = q - r;
  return (d & 1) == 0 ? d / 2 : (d + q) / 2;
}

std::uint64_t RoundedSqrt(std::uint64_t x) {
  return static_cast<std::uint64_t>(std::llround(std::sqrt(static_cast<double>(x))));
}

}  // namespace

std::size_t SmallPrimeTableBytes(std::uint64_t w) {
  if (w < 10) return 0x40000;
  if (w < 20) return 0x60000;
  return 0x70000;
}

struct PrimeGenerator::Impl {
  // The small-prime table with its terminator, as built.
  std::unique_ptr<SmallPrimeEntry[]> table;
  std::size_t tableBytes = 0;
  std::int32_t count = 0;
  std::uint64_t tableTop = 0;
  std::size_t tableCursor = 0;
  std::uint64_t generatorP = 0;

  // The SegmentSieve.
  std::unique_ptr<std::uint64_t[]> segment;
  std::unique_ptr<std::uint64_t[]> pattern;
  std::uint64_t base = 0;
  std::uint32_t cursor = 0;        // word index where extraction resumes
  std::uint32_t patternPhase = 0;  // word index of the next segment's copy
  // Number of table primes (from index 0) that CrossSegment strikes: every
  // prime up to the rounded square root of the segment's end. It never falls.
  std::size_t crossingEnd = kFirstCrossingIndex;
  bool positioned = false;

  // The presieve patterns (kPresievePrimes), each q + kChunkWords words, and
  // the word phase of the next segment in each; presieved primes occupy
  // table indices kFirstCrossingIndex .. presieveEnd - 1.
  std::unique_ptr<std::uint64_t[]> presieve;
  std::uint32_t presieveAt[kPresieveCount] = {};
  std::uint32_t presievePhase[kPresieveCount] = {};
  std::size_t presieveEnd = kFirstCrossingIndex;

  // fewFrom[c]: index of the first table prime with at most c multiples in
  // a segment (c * p >= segment bits), for c = 1 .. kFewMax.
  std::size_t fewFrom[kFewMax + 1] = {};
  // Index of the first table prime at or above kHalvedBelow.
  std::size_t halvedFrom = 0;

  void StartSegment(std::uint64_t firstBase);
  template <unsigned C>
  void CrossRegime(std::size_t from, std::size_t to);
  void CrossSegment();
  void NextSegment();
  void ExtractPrimes(std::uint64_t* out, std::size_t n);
  void FillSegment();
};

// The wheel pattern from the stored phase, ANDed with the presieve patterns.
void PrimeGenerator::Impl::FillSegment() {
  std::uint64_t* seg = segment.get();
  const std::uint64_t* wheel = pattern.get();
  const std::uint64_t* pre = presieve.get();
  const std::size_t streams = presieveEnd - kFirstCrossingIndex;
  for (std::uint32_t done = 0; done < kSegmentWords; done += kChunkWords) {
    std::uint64_t* __restrict out = seg + done;
    const std::uint64_t* __restrict w = wheel + patternPhase;
    for (std::uint32_t j = 0; j < kChunkWords; ++j) out[j] = w[j];
    patternPhase += kChunkWords;
    if (patternPhase >= kPatternWords) patternPhase -= kPatternWords;
    for (std::size_t s = 0; s < streams; ++s) {
      const std::uint64_t* __restrict m = pre + presieveAt[s] + presievePhase[s];
      for (std::uint32_t j = 0; j < kChunkWords; ++j) out[j] &= m[j];
      presievePhase[s] = (presievePhase[s] + kChunkWords) % kPresievePrimes[s];
    }
  }
}

void PrimeGenerator::Impl::StartSegment(std::uint64_t firstBase) {
  base = firstBase | 1;
  cursor = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(pattern.get());
  std::memset(bytes, 0xFF, kPatternWords * sizeof(std::uint64_t));
  for (std::uint32_t q : kWheelPrimes)
    for (std::uint32_t i = FirstIndex(base, q); i < kPatternBits; i += q) bytes[i >> 3] &= ~(1u << (i & 7));
  std::memcpy(pattern.get() + kPatternWords, pattern.get(), kChunkWords * sizeof(std::uint64_t));
  patternPhase = 0;
  for (std::size_t s = 0; s + kFirstCrossingIndex < presieveEnd; ++s) {
    std::uint32_t q = kPresievePrimes[s];
    std::uint64_t* m = presieve.get() + presieveAt[s];
    auto* mb = reinterpret_cast<unsigned char*>(m);
    std::memset(mb, 0xFF, q * sizeof(std::uint64_t));
    for (std::uint32_t i = FirstIndex(base, q); i < q * 64; i += q) mb[i >> 3] &= ~(1u << (i & 7));
    for (std::uint32_t j = q; j < q + kChunkWords; ++j) m[j] = m[j - q];
    presievePhase[s] = 0;
  }
  FillSegment();
}

template <unsigned C>
void PrimeGenerator::Impl::CrossRegime(std::size_t from, std::size_t to) {
  SmallPrimeEntry* t = table.get();
  auto* bytes = reinterpret_cast<unsigned char*>(segment.get());
  for (std::size_t k = from; k < to; ++k) {
    std::uint32_t p = t[k].Prime;
    std::uint32_t i = t[k].NextOffset;
    if (i == NotPositioned) i = FirstIndex(base, p);
    if constexpr (C == 0)
      i = segment_cross::CrossFast(bytes, kSegmentBytes, i, p);
    else
      i = segment_cross::CrossFew<C>(bytes, kSegmentBits, i, p);
    t[k].NextOffset = i - kSegmentBits;
  }
}

void PrimeGenerator::Impl::CrossSegment() {
  std::uint64_t limit = RoundedSqrt(base + kSpan);
  SmallPrimeEntry* t = table.get();
  while (t[crossingEnd].Prime != 0 && t[crossingEnd].Prime <= limit) ++crossingEnd;
  // The presieved primes' multiples are gone already: move their offsets on.
  for (std::size_t k = kFirstCrossingIndex; k < presieveEnd; ++k) {
    std::uint32_t p = t[k].Prime;
    std::uint32_t i = t[k].NextOffset;
    if (i == NotPositioned) i = FirstIndex(base, p);
    if (i < kSegmentBits) i += (kSegmentBits - i + p - 1) / p * p;
    t[k].NextOffset = i - kSegmentBits;
  }
  // Ascending primes: first those with many multiples per segment, then those
  // with at most 8, 7, ..., 1.
  auto upTo = [&](std::size_t k) { return std::min(k, crossingEnd); };
  // The primes with the most multiples cross the segment in halves that fit
  // the first-level cache; the first half leaves the absolute index of the
  // next multiple in NextOffset.
  const std::size_t halvedEnd = upTo(halvedFrom);
  auto* bytes = reinterpret_cast<unsigned char*>(segment.get());
  for (std::size_t k = presieveEnd; k < halvedEnd; ++k) {
    std::uint32_t i = t[k].NextOffset;
    if (i == NotPositioned) i = FirstIndex(base, t[k].Prime);
    t[k].NextOffset = segment_cross::CrossFast(bytes, kSegmentBytes / 2, i, t[k].Prime);
  }
  for (std::size_t k = presieveEnd; k < halvedEnd; ++k)
    t[k].NextOffset = segment_cross::CrossFast(bytes, kSegmentBytes, t[k].NextOffset, t[k].Prime) - kSegmentBits;
  CrossRegime<0>(std::max(presieveEnd, halvedEnd), upTo(fewFrom[kFewMax]));
  CrossRegime<8>(upTo(fewFrom[8]), upTo(fewFrom[7]));
  CrossRegime<7>(upTo(fewFrom[7]), upTo(fewFrom[6]));
  CrossRegime<6>(upTo(fewFrom[6]), upTo(fewFrom[5]));
  CrossRegime<5>(upTo(fewFrom[5]), upTo(fewFrom[4]));
  CrossRegime<4>(upTo(fewFrom[4]), upTo(fewFrom[3]));
  CrossRegime<3>(upTo(fewFrom[3]), upTo(fewFrom[2]));
  CrossRegime<2>(upTo(fewFrom[2]), upTo(fewFrom[1]));
  CrossRegime<1>(upTo(fewFrom[1]), crossingEnd);
}

void PrimeGenerator::Impl::NextSegment() {
  base += kSpan;
  cursor = 0;
  FillSegment();
  CrossSegment();
}

void PrimeGenerator::Impl::ExtractPrimes(std::uint64_t* out, std::size_t n) {
  std::uint64_t* seg = segment.get();
  std::size_t got = 0;
  // While a whole word fits, hand out its bits without checking the count.
  while (n - got >= 64) {
    std::uint64_t w = seg[cursor];
    seg[cursor] = 0;
    std::uint64_t wordBase = base + 128 * std::uint64_t(cursor);
    std::uint64_t* o = out + got;
    for (; w != 0; w &= w - 1) *o++ = wordBase + 2 * static_cast<std::uint64_t>(std::countr_zero(w));
    got = static_cast<std::size_t>(o - out);
    if (++cursor == kSegmentWords) NextSegment();
  }
  // The last primes of the batch one at a time; a word left half handed out
  // keeps its remaining bits for the next call.
  for (;;) {
    std::uint64_t w = seg[cursor];
    std::uint64_t wordBase = base + 128 * std::uint64_t(cursor);
    while (w != 0) {
      if (got == n) {
        seg[cursor] = w;
        return;
      }
      out[got++] = wordBase + 2 * static_cast<std::uint64_t>(std::countr_zero(w));
      w &= w - 1;
    }
    seg[cursor] = 0;
    if (got == n) return;
    if (++cursor == kSegmentWords) NextSegment();
  }
}

PrimeGenerator::PrimeGenerator() : impl_(new Impl) {}
PrimeGenerator::~PrimeGenerator() { delete impl_; }

std::int32_t PrimeGenerator::BuildPrimeTable(std::size_t bytes) {
  Impl& g = *impl_;
  std::size_t entries = bytes / 8;
  g.table.reset(new SmallPrimeEntry[entries]());
  g.tableBytes = bytes;
  // One spare word: the branch-free strikes of large primes land there.
  g.segment.reset(new std::uint64_t[kSegmentWords + 1]());
  g.pattern.reset(new std::uint64_t[kPatternWords + kChunkWords]());
  g.positioned = false;
  SmallPrimeEntry* t = g.table.get();
  std::size_t n = 0;
  for (std::uint32_t p : kWheelPrimes)
    if ((n + 1) * 8 < bytes) t[n++] = {p, NotPositioned};
  for (std::uint32_t m = 13; n >= 4; m += 2) {
    if ((n + 1) * 8 >= bytes) break;
    auto s = static_cast<std::uint32_t>(RoundedSqrt(m));
    bool prime = true;
    for (std::size_t i = 0; i < n && t[i].Prime <= s; ++i)
      if (m % t[i].Prime == 0) {
        prime = false;
        break;
      }
    if (prime) t[n++] = {m, NotPositioned};
  }
  if (n < entries) t[n] = {0, 0};
  g.count = static_cast<std::int32_t>(n);
  g.tableTop = n ? t[n - 1].Prime : 0;
  g.halvedFrom = static_cast<std::size_t>(
      std::find_if(t, t + n, [](const SmallPrimeEntry& e) { return e.Prime >= kHalvedBelow; }) - t);
  std::uint32_t presieveWords = 0;
  g.presieveEnd = kFirstCrossingIndex;
  for (std::size_t s = 0; s < kPresieveCount && kFirstCrossingIndex + s < n; ++s) {
    g.presieveAt[s] = presieveWords;
    presieveWords += kPresievePrimes[s] + kChunkWords;
    ++g.presieveEnd;
  }
  g.presieve.reset(new std::uint64_t[presieveWords + 1]());
  for (unsigned c = 1; c <= kFewMax; ++c)
    g.fewFrom[c] = static_cast<std::size_t>(
        std::find_if(t, t + n, [c](const SmallPrimeEntry& e) { return std::uint64_t(c) * e.Prime >= kSegmentBits; }) - t);
  g.tableCursor = 0;
  return g.count;
}

void PrimeGenerator::Release() {
  Impl& g = *impl_;
  g.table.reset();
  g.segment.reset();
  g.pattern.reset();
  g.presieve.reset();
  g.tableBytes = 0;
  g.count = 0;
  g.tableTop = 0;
  g.tableCursor = 0;
  g.positioned = false;
}

std::int32_t PrimeGenerator::PrimeCount() const { return impl_->count; }
std::uint64_t PrimeGenerator::TableTop() const { return impl_->tableTop; }
const SmallPrimeEntry* PrimeGenerator::Table() const { return impl_->table.get(); }

std::int32_t PrimeGenerator::InitPrimeSieve(std::uint64_t generatorP) {
  Impl& g = *impl_;
  // Without a table past the wheel primes the segments would hand out
  // composites: refuse rather than deliver them.
  if (g.count <= static_cast<std::int32_t>(kFirstCrossingIndex)) return 1;
  // The offsets belong to one positioning: a second start on the same table
  // must not inherit the previous run's positions.
  SmallPrimeEntry* t = g.table.get();
  for (std::int32_t i = 0; i < g.count; ++i) t[i].NextOffset = NotPositioned;
  g.crossingEnd = kFirstCrossingIndex;
  g.generatorP = generatorP;
  std::uint64_t base = generatorP;
  if (generatorP < g.tableTop) {
    SmallPrimeEntry* end = t + g.count;
    g.tableCursor = static_cast<std::size_t>(
        std::lower_bound(t, end, generatorP, [](const SmallPrimeEntry& e, std::uint64_t v) { return e.Prime < v; }) - t);
    base = g.tableTop;
  }
  g.StartSegment(base);
  g.CrossSegment();
  g.positioned = true;
  return 0;
}

void PrimeGenerator::GetNextPrimes(std::uint64_t* batch, std::size_t count) {
  Impl& g = *impl_;
  if (count == 0 || !g.positioned) return;
  std::size_t m = 0;
  if (g.generatorP < g.tableTop) {
    // TableTop itself is not copied: it is bit 0 of the first segment.
    std::size_t left = static_cast<std::size_t>(g.count) - g.tableCursor - 1;
    m = std::min(count, left);
    const SmallPrimeEntry* t = g.table.get() + g.tableCursor;
    for (std::size_t i = 0; i < m; ++i) batch[i] = t[i].Prime;
    g.tableCursor += m;
  }
  if (m < count) g.ExtractPrimes(batch + m, count - m);
  g.generatorP = batch[count - 1];
}

std::uint64_t PrimeGenerator::GeneratorP() const { return impl_->generatorP; }

PrimeGenerator& TheGenerator() {
  static PrimeGenerator gen;
  return gen;
}

std::int32_t InitPrimeSieve() { return TheGenerator().InitPrimeSieve(Job().GeneratorP.load()); }

void GetNextPrimes(std::uint64_t* batch, std::size_t count) {
  TheGenerator().GetNextPrimes(batch, count);
  Job().GeneratorP.store(TheGenerator().GeneratorP());
}

namespace {
std::atomic<const std::atomic<std::int32_t>*> gStop{nullptr};
}
void RegisterStopFlag(const std::atomic<std::int32_t>* stop) { gStop.store(stop); }
const std::atomic<std::int32_t>* RegisteredStopFlag() { return gStop.load(); }

}  // namespace parvex
