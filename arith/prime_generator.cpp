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
// Primes below this have enough multiples per segment for the unrolled loop
// to repay its set-up.
constexpr std::uint32_t kUnrolledBelow = 1u << 16;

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

  void StartSegment(std::uint64_t firstBase);
  void CrossSegment();
  void NextSegment();
  void ExtractPrimes(std::uint64_t* out, std::size_t n);
  void CopyPattern();
};

void PrimeGenerator::Impl::CopyPattern() {
  std::uint64_t* seg = segment.get();
  const std::uint64_t* pat = pattern.get();
  std::uint32_t done = 0;
  std::uint32_t phase = patternPhase;
  while (done < kSegmentWords) {
    std::uint32_t run = std::min(kPatternWords - phase, kSegmentWords - done);
    std::memcpy(seg + done, pat + phase, run * sizeof(std::uint64_t));
    done += run;
    phase += run;
    if (phase == kPatternWords) phase = 0;
  }
  patternPhase = phase;
}

void PrimeGenerator::Impl::StartSegment(std::uint64_t firstBase) {
  base = firstBase | 1;
  cursor = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(pattern.get());
  std::memset(bytes, 0xFF, kPatternWords * sizeof(std::uint64_t));
  for (std::uint32_t q : kWheelPrimes)
    for (std::uint32_t i = FirstIndex(base, q); i < kPatternBits; i += q) bytes[i >> 3] &= ~(1u << (i & 7));
  patternPhase = 0;
  CopyPattern();
}

void PrimeGenerator::Impl::CrossSegment() {
  std::uint64_t limit = RoundedSqrt(base + kSpan);
  SmallPrimeEntry* t = table.get();
  while (t[crossingEnd].Prime != 0 && t[crossingEnd].Prime <= limit) ++crossingEnd;
  auto* bytes = reinterpret_cast<unsigned char*>(segment.get());
  for (std::size_t k = kFirstCrossingIndex; k < crossingEnd; ++k) {
    std::uint32_t p = t[k].Prime;
    std::uint32_t i = t[k].NextOffset;
    if (i == NotPositioned) i = FirstIndex(base, p);
    if (p < kUnrolledBelow)
      i = segment_cross::CrossFast(bytes, kSegmentBytes, i, p);
    else
      i = segment_cross::CrossPlain(bytes, kSegmentBits, i, p);
    t[k].NextOffset = i - kSegmentBits;
  }
}

void PrimeGenerator::Impl::NextSegment() {
  base += kSpan;
  cursor = 0;
  CopyPattern();
  CrossSegment();
}

void PrimeGenerator::Impl::ExtractPrimes(std::uint64_t* out, std::size_t n) {
  std::uint64_t* seg = segment.get();
  std::size_t got = 0;
  for (;;) {
    std::uint64_t w = seg[cursor];
    std::uint64_t wordBase = base + 128 * std::uint64_t(cursor);
    while (w != 0) {
      if (got == n) {
        seg[cursor] = w;
        return;
      }
      out[got++] = wordBase + 2 * static_cast<std::uint64_t>(__builtin_ctzll(w));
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
  g.segment.reset(new std::uint64_t[kSegmentWords]());
  g.pattern.reset(new std::uint64_t[kPatternWords]());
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
  g.tableCursor = 0;
  return g.count;
}

void PrimeGenerator::Release() {
  Impl& g = *impl_;
  g.table.reset();
  g.segment.reset();
  g.pattern.reset();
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
