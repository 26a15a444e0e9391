// The segmented sieve of the prime generator (see segment_sieve.hpp). The
// output is fixed: every odd number from the first base on that has no prime
// factor in the table, so the speed-ups below must only change how the bits
// are cleared, never which. Speed-ups: the primes 13 ... 61 are ANDed in from
// small patterns (64 q bits are whole periods of q) instead of being struck;
// the primes below 2,048 strike the segment in two halves that fit the
// first-level cache, leaving out their multiples of 3 (the wheel has cleared
// those); primes with many multiples use one of 32 unrolled loops, grouped by
// loop so each is a direct call, whose last round may strike into the room
// after the segment; primes with at most eight multiples strike all but the
// last with no test and the last in a branch-free step. Extraction hands out
// whole words by vector compress (or find-lowest-set-bit).
#include "arith/segment_sieve.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "arith/segment_cross.hpp"
#include "arith/segment_extract.hpp"
#include "arith/segment_fill.hpp"
#include "platform/cpu.hpp"

namespace parvex {

namespace {

using namespace segment_sieve;

constexpr std::uint32_t kSegmentBytes = SegmentBytes;
constexpr std::uint32_t kSegmentWords = SegmentWords;
constexpr std::uint32_t kSegmentBits = SegmentBits;
constexpr std::uint64_t kSpan = Span;
constexpr std::uint32_t kPatternWords = config::WheelWords;
constexpr std::uint32_t kPatternBits = kPatternWords * 64;
constexpr std::uint32_t kWheelPrimes[4] = {3, 5, 7, 11};
constexpr std::size_t kFirstCrossingIndex = FirstCrossingIndex;
// Primes with at most this many multiples in a segment are struck by a
// fixed number of branch-free steps; a loop whose trip count varies between
// 0 and 8 would mispredict its exit for nearly every such prime.
constexpr unsigned kFewMax = FewMax;
// Primes below this strike the segment in two halves, each small enough for
// the first-level data cache (48 KiB on current cores; the segment is 62 KiB).
// Above it a prime's strikes are 256 bytes apart or more, four cache lines,
// so a half gains little from the cache and costs a second call and tail:
// 2,048 measured about 7 % faster for the generator than 8,192 (and than no
// halves at all); 512 to 4,096 about the same. The same primes leave out their
// multiples of 3, a third of the strikes: [3, 10^9] 0.187 -> 0.168 s. For the
// larger primes the longer set-up and tail cost more than the strikes saved
// (with primes to 8,192 on that route, 0.177 s; to 32,768, 0.20 s).
constexpr std::uint32_t kHalvedBelow = 2048;

// The next table primes after the wheel, 13 ... 61, have so many multiples in
// a segment that ANDing in a small pattern of q words per prime (64 q bits
// are whole periods of q) costs less than striking their multiples one by
// one. They clear the same bits the striking would: every multiple of q in
// the segment is above q itself. Their NextOffsets are still kept.
constexpr const std::uint32_t (&kPresievePrimes)[PresieveCount] = PresievePrimes;
constexpr std::size_t kPresieveCount = PresieveCount;
constexpr std::uint32_t kChunkWords = ChunkWords;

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

// One chunk: the wheel words ANDed with every presieve pattern's.
void AndPatterns(std::uint64_t* __restrict out, const std::uint64_t* __restrict w, const std::uint64_t* const* m) {
  for (std::uint32_t j = 0; j < kChunkWords; ++j) {
    std::uint64_t v = w[j];
    for (std::size_t s = 0; s < kPresieveCount; ++s) v &= m[s][j];
    out[j] = v;
  }
}

}  // namespace

void SegmentSieve::Attach(SmallPrimeEntry* table, std::size_t n) {
  table_ = table;
  fillAvx2_ = UseAvx2();
  extraction_ = UseAvx512Ifma() ? Extraction::Avx512 : UseAvx2() ? Extraction::Avx2 : Extraction::Scalar;
  // Spare room after the segment: the last round of an unrolled crossing and
  // the branch-free steps of large primes strike there; nothing reads it.
  segment_.reset(new std::uint64_t[kSegmentWords + (OvershootBytes + 7) / 8]());
  WheelPattern_.reset(new std::uint64_t[kPatternWords + kChunkWords]());
  const SmallPrimeEntry* t = table;
  halvedFrom_ = static_cast<std::size_t>(
      std::find_if(t, t + n, [](const SmallPrimeEntry& e) { return e.Prime >= kHalvedBelow; }) - t);
  for (unsigned c = 1; c <= kFewMax; ++c)
    fewFrom_[c] = static_cast<std::size_t>(
        std::find_if(t, t + n, [c](const SmallPrimeEntry& e) { return std::uint64_t(c) * e.Prime >= kSegmentBits; }) -
        t);
  variant_.reset(new unsigned char[fewFrom_[kFewMax]]);
  order_.reset(new std::uint32_t[fewFrom_[kFewMax]]);
  std::uint32_t presieveWords = 0;
  presieveEnd_ = kFirstCrossingIndex;
  for (std::size_t s = 0; s < kPresieveCount && kFirstCrossingIndex + s < n; ++s) {
    presieveAt_[s] = presieveWords;
    presieveWords += kPresievePrimes[s] + kChunkWords;
    ++presieveEnd_;
  }
  presieve_.reset(new std::uint64_t[presieveWords + 1]());
  crossingEnd_ = kFirstCrossingIndex;
}

void SegmentSieve::Release() {
  table_ = nullptr;
  segment_.reset();
  WheelPattern_.reset();
  presieve_.reset();
  variant_.reset();
  order_.reset();
}

// The wheel pattern from the stored phase, ANDed with the presieve patterns.
// With all thirteen patterns (every table but the tiniest) each word is
// loaded from every pattern and stored once, instead of being ANDed back and
// forth thirteen times.
void SegmentSieve::FillSegment() {
  std::uint64_t* seg = segment_.get();
  const std::uint64_t* wheel = WheelPattern_.get();
  const std::uint64_t* pre = presieve_.get();
  const std::size_t streams = presieveEnd_ - kFirstCrossingIndex;
  for (std::uint32_t done = 0; done < kSegmentWords; done += kChunkWords) {
    std::uint64_t* __restrict out = seg + done;
    const std::uint64_t* __restrict w = wheel + patternPhase_;
    patternPhase_ += kChunkWords;
    if (patternPhase_ >= kPatternWords) patternPhase_ -= kPatternWords;
    if (streams == kPresieveCount) {
      const std::uint64_t* m[kPresieveCount];
      for (std::size_t s = 0; s < kPresieveCount; ++s) {
        m[s] = pre + presieveAt_[s] + presievePhase_[s];
        presievePhase_[s] = (presievePhase_[s] + kChunkWords) % kPresievePrimes[s];
      }
      if (fillAvx2_)
        AndPatternsAvx2(out, w, m);
      else
        AndPatterns(out, w, m);
      continue;
    }
    for (std::uint32_t j = 0; j < kChunkWords; ++j) out[j] = w[j];
    for (std::size_t s = 0; s < streams; ++s) {
      const std::uint64_t* __restrict m = pre + presieveAt_[s] + presievePhase_[s];
      for (std::uint32_t j = 0; j < kChunkWords; ++j) out[j] &= m[j];
      presievePhase_[s] = (presievePhase_[s] + kChunkWords) % kPresievePrimes[s];
    }
  }
}

void SegmentSieve::StartSegment(std::uint64_t firstBase) {
  base_ = firstBase | 1;
  baseMod3_ = static_cast<unsigned>(base_ % 3);
  cursor_ = 0;
  crossingEnd_ = kFirstCrossingIndex;
  auto* bytes = reinterpret_cast<unsigned char*>(WheelPattern_.get());
  std::memset(bytes, 0xFF, kPatternWords * sizeof(std::uint64_t));
  for (std::uint32_t q : kWheelPrimes)
    for (std::uint32_t i = FirstIndex(base_, q); i < kPatternBits; i += q) bytes[i >> 3] &= ~(1u << (i & 7));
  std::memcpy(WheelPattern_.get() + kPatternWords, WheelPattern_.get(), kChunkWords * sizeof(std::uint64_t));
  patternPhase_ = 0;
  for (std::size_t s = 0; s + kFirstCrossingIndex < presieveEnd_; ++s) {
    std::uint32_t q = kPresievePrimes[s];
    std::uint64_t* m = presieve_.get() + presieveAt_[s];
    auto* mb = reinterpret_cast<unsigned char*>(m);
    std::memset(mb, 0xFF, q * sizeof(std::uint64_t));
    for (std::uint32_t i = FirstIndex(base_, q); i < q * 64; i += q) mb[i >> 3] &= ~(1u << (i & 7));
    for (std::uint32_t j = q; j < q + kChunkWords; ++j) m[j] = m[j - q];
    presievePhase_[s] = 0;
  }
  FillSegment();
}

namespace {

// The primes of one loop variant, struck by a direct call.
template <unsigned R, unsigned S>
void CrossList(unsigned char* bytes, SmallPrimeEntry* t, const std::uint32_t* k, const std::uint32_t* end) {
  for (; k != end; ++k)
    t[*k].NextOffset =
        segment_cross::CrossUnrolled<R, S>(bytes, kSegmentBytes, t[*k].NextOffset, t[*k].Prime) - kSegmentBits;
}

template <std::size_t... Ix>
void CrossLists(unsigned char* bytes, SmallPrimeEntry* t, const std::uint32_t* order, const std::uint32_t* starts,
                std::index_sequence<Ix...>) {
  (CrossList<Ix / 4, 2 * (Ix % 4) + 1>(bytes, t, order + starts[Ix], order + starts[Ix + 1]), ...);
}

}  // namespace

// The primes with many multiples are grouped by loop variant (start bit and
// p mod 8) before they strike: called in table order, each prime's variant
// is an indirect call that mispredicts for nearly every prime.
template <>
void SegmentSieve::CrossRegime<0>(std::size_t from, std::size_t to) {
  if (from >= to) return;
  SmallPrimeEntry* t = table_;
  unsigned char* key = variant_.get();
  std::uint32_t* order = order_.get();
  std::uint32_t starts[33] = {};
  for (std::size_t k = from; k < to; ++k) {
    std::uint32_t i = t[k].NextOffset;
    if (i == NotPositioned) t[k].NextOffset = i = FirstIndex(base_, t[k].Prime);
    const unsigned v = (i & 7) * 4 + ((t[k].Prime & 7) >> 1);
    key[k - from] = static_cast<unsigned char>(v);
    ++starts[v + 1];
  }
  for (unsigned v = 1; v <= 32; ++v) starts[v] += starts[v - 1];
  std::uint32_t at[32];
  std::copy(starts, starts + 32, at);
  for (std::size_t k = from; k < to; ++k) order[at[key[k - from]]++] = static_cast<std::uint32_t>(k);
  CrossLists(reinterpret_cast<unsigned char*>(segment_.get()), t, order, starts, std::make_index_sequence<32>{});
}

template <unsigned C>
void SegmentSieve::CrossRegime(std::size_t from, std::size_t to) {
  SmallPrimeEntry* t = table_;
  auto* bytes = reinterpret_cast<unsigned char*>(segment_.get());
  for (std::size_t k = from; k < to; ++k) {
    std::uint32_t p = t[k].Prime;
    std::uint32_t i = t[k].NextOffset;
    if (i == NotPositioned) i = FirstIndex(base_, p);
    i = segment_cross::CrossFew<C>(bytes, kSegmentBits, i, p);
    t[k].NextOffset = i - kSegmentBits;
  }
}

void SegmentSieve::CrossSegment() {
  std::uint64_t limit = RoundedSqrt(base_ + kSpan);
  SmallPrimeEntry* t = table_;
  while (t[crossingEnd_].Prime != 0 && t[crossingEnd_].Prime <= limit) ++crossingEnd_;
  // The presieved primes' multiples are gone already: move their offsets on.
  for (std::size_t k = kFirstCrossingIndex; k < presieveEnd_; ++k) {
    std::uint32_t p = t[k].Prime;
    std::uint32_t i = t[k].NextOffset;
    if (i == NotPositioned) i = FirstIndex(base_, p);
    if (i < kSegmentBits) i += (kSegmentBits - i + p - 1) / p * p;
    t[k].NextOffset = i - kSegmentBits;
  }
  // Ascending primes: first those with many multiples per segment, then those
  // with at most 8, 7, ..., 1.
  auto upTo = [&](std::size_t k) { return std::min(k, crossingEnd_); };
  // The primes with the most multiples cross the segment in halves that fit
  // the first-level cache; the first half leaves the absolute index of the
  // next multiple in NextOffset.
  const std::size_t halvedEnd = upTo(halvedFrom_);
  auto* bytes = reinterpret_cast<unsigned char*>(segment_.get());
  for (std::size_t k = presieveEnd_; k < halvedEnd; ++k) {
    std::uint32_t i = t[k].NextOffset;
    if (i == NotPositioned) i = FirstIndex(base_, t[k].Prime);
    t[k].NextOffset = segment_cross::CrossWheelFast(bytes, kSegmentBytes / 2, i, t[k].Prime, baseMod3_);
  }
  for (std::size_t k = presieveEnd_; k < halvedEnd; ++k)
    t[k].NextOffset =
        segment_cross::CrossWheelFast(bytes, kSegmentBytes, t[k].NextOffset, t[k].Prime, baseMod3_) - kSegmentBits;
  CrossRegime<0>(std::max(presieveEnd_, halvedEnd), upTo(fewFrom_[kFewMax]));
  CrossRegime<8>(upTo(fewFrom_[8]), upTo(fewFrom_[7]));
  CrossRegime<7>(upTo(fewFrom_[7]), upTo(fewFrom_[6]));
  CrossRegime<6>(upTo(fewFrom_[6]), upTo(fewFrom_[5]));
  CrossRegime<5>(upTo(fewFrom_[5]), upTo(fewFrom_[4]));
  CrossRegime<4>(upTo(fewFrom_[4]), upTo(fewFrom_[3]));
  CrossRegime<3>(upTo(fewFrom_[3]), upTo(fewFrom_[2]));
  CrossRegime<2>(upTo(fewFrom_[2]), upTo(fewFrom_[1]));
  CrossRegime<1>(upTo(fewFrom_[1]), crossingEnd_);
}

void SegmentSieve::NextSegment() {
  base_ += kSpan;
  baseMod3_ = static_cast<unsigned>(base_ % 3);
  cursor_ = 0;
  FillSegment();
  CrossSegment();
}

std::size_t SegmentSieve::ExtractWords(std::uint32_t words, std::uint64_t* out) {
  std::uint64_t* w = segment_.get() + cursor_;
  const std::uint64_t wordBase = base_ + 128 * std::uint64_t(cursor_);
  return extraction_ == Extraction::Avx512 ? ExtractWordsAvx512(w, words, wordBase, out)
                                           : ExtractWordsAvx2(w, words, wordBase, out);
}

void SegmentSieve::ExtractPrimes(std::uint64_t* out, std::size_t n) {
  // ExtractBelow may stop at the end of a segment without moving on.
  if (cursor_ == kSegmentWords) NextSegment();
  std::uint64_t* seg = segment_.get();
  std::size_t got = 0;
  // While whole words fit, hand out their bits without checking the count.
  while (n - got >= 64) {
    const std::uint64_t wordBase = base_ + 128 * std::uint64_t(cursor_);
    if (extraction_ != Extraction::Scalar) {
      const std::uint32_t words =
          static_cast<std::uint32_t>(std::min<std::size_t>((n - got) / 64, kSegmentWords - cursor_));
      got += ExtractWords(words, out + got);
      cursor_ += words;
    } else {
      std::uint64_t w = seg[cursor_];
      seg[cursor_] = 0;
      std::uint64_t* o = out + got;
      for (; w != 0; w &= w - 1) *o++ = wordBase + 2 * static_cast<std::uint64_t>(std::countr_zero(w));
      got = static_cast<std::size_t>(o - out);
      ++cursor_;
    }
    if (cursor_ == kSegmentWords) NextSegment();
  }
  // The last primes of the batch one at a time; a word left half handed out
  // keeps its remaining bits for the next call.
  for (;;) {
    std::uint64_t w = seg[cursor_];
    std::uint64_t wordBase = base_ + 128 * std::uint64_t(cursor_);
    while (w != 0) {
      if (got == n) {
        seg[cursor_] = w;
        return;
      }
      out[got++] = wordBase + 2 * static_cast<std::uint64_t>(std::countr_zero(w));
      w &= w - 1;
    }
    seg[cursor_] = 0;
    if (got == n) return;
    if (++cursor_ == kSegmentWords) NextSegment();
  }
}

std::size_t SegmentSieve::ExtractBelow(std::uint64_t hi, std::uint64_t* out) {
  std::uint64_t* seg = segment_.get();
  std::uint64_t* o = out;
  // The first word may be handed out in part already, so its numbers may
  // not fill the room a whole word has; the words after it are whole.
  bool first = true;
  for (;;) {
    if (cursor_ == kSegmentWords) {
      // Sieve the next segment only when it holds numbers below hi.
      if (base_ + kSpan >= hi) break;
      NextSegment();
    }
    const std::uint64_t wordBase = base_ + 128 * std::uint64_t(cursor_);
    if (wordBase >= hi) break;
    if (extraction_ != Extraction::Scalar && !first && hi - wordBase >= 127) {
      const std::uint32_t words =
          static_cast<std::uint32_t>(std::min<std::uint64_t>((hi - wordBase - 127) / 128 + 1, kSegmentWords - cursor_));
      o += ExtractWords(words, o);
      cursor_ += words;
      continue;
    }
    first = false;
    std::uint64_t w = seg[cursor_];
    if (hi - wordBase < 127) {
      // Bits 0 .. below-1 are the numbers under hi; the rest stay for later.
      const unsigned below = static_cast<unsigned>((hi - wordBase + 1) / 2);
      const std::uint64_t mask = (std::uint64_t(1) << below) - 1;
      seg[cursor_] = w & ~mask;
      for (w &= mask; w != 0; w &= w - 1) *o++ = wordBase + 2 * static_cast<std::uint64_t>(std::countr_zero(w));
      break;
    }
    seg[cursor_] = 0;
    for (; w != 0; w &= w - 1) *o++ = wordBase + 2 * static_cast<std::uint64_t>(std::countr_zero(w));
    ++cursor_;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace parvex
