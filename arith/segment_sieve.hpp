// The segmented sieve behind the prime generator's table: one 63,488-byte
// segment of odd numbers (bit i is base + 2i), filled from the 1,155-word
// WheelPattern (3, 5, 7, 11) and small patterns of the next primes, then struck
// by every table prime up to the square root of the segment's end, each
// carrying the position of its next multiple (NextOffset) from segment to
// segment. Cost per segment: a pass over the patterns, one strike per multiple
// of the struck primes (branch-free steps for those with at most eight
// multiples), one bit scan per number handed out; memory about 195 KiB (the
// segment has 54 KiB of room after it for the strikes that run past its
// end), plus 5 bytes per prime with many multiples (32 KiB with the largest
// table).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arith/prime_generator.hpp"
#include "ground/config.hpp"

namespace parvex {

namespace segment_sieve {
inline constexpr std::uint32_t SegmentBytes = config::SegmentBytes;
inline constexpr std::uint32_t SegmentWords = SegmentBytes / 8;
inline constexpr std::uint32_t SegmentBits = SegmentBytes * 8;
inline constexpr std::uint64_t Span = std::uint64_t(SegmentBytes) * 16;
// Table index of 13, the first prime not in the wheel.
inline constexpr std::size_t FirstCrossingIndex = 4;
// The primes after the wheel that are removed by pattern (see the .cpp).
inline constexpr std::uint32_t PresievePrimes[] = {13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61};
inline constexpr std::size_t PresieveCount = sizeof(PresievePrimes) / sizeof(PresievePrimes[0]);
inline constexpr unsigned FewMax = 8;
// Room after the segment for the last round of an unrolled crossing, which
// runs while it starts inside the segment: seven multiples of a prime below
// SegmentBits / FewMax (the primes with more than FewMax multiples), each
// p / 8 bytes on, plus their carries.
inline constexpr std::uint32_t OvershootBytes = 7 * (SegmentBits / FewMax / 8) + 8;
// Segments are filled in chunks of this many words; every pattern is stored
// with a chunk's worth of words beyond its period so a chunk never wraps.
inline constexpr std::uint32_t ChunkWords = 64;
}  // namespace segment_sieve

class SegmentSieve {
 public:
  // Allocates the segment and the patterns for a table of `count` primes
  // (ascending from 3, zero-terminated) that the caller owns and keeps.
  void Attach(SmallPrimeEntry* table, std::size_t count);
  void Release();

  // Positions the first segment at base (made odd) and fills it from the
  // patterns; the table's offsets must all be NotPositioned.
  void StartSegment(std::uint64_t base);
  // Strikes the table primes up to the rounded square root of the segment's
  // end, positioning those that enter for the first time.
  void CrossSegment();
  // Moves on by one span: refill from the patterns, then CrossSegment.
  void NextSegment();
  // Hands out the next n numbers left in the segments, ascending, clearing
  // them; moves on to the next segment as needed.
  void ExtractPrimes(std::uint64_t* out, std::size_t n);
  // Writes every number left below hi to out, ascending, clearing them, and
  // returns how many; sieves a further segment only when it starts below hi,
  // so a range that ends on a segment boundary costs no segment beyond it.
  // out needs room for every odd number of the rest of the range.
  std::size_t ExtractBelow(std::uint64_t hi, std::uint64_t* out);

 private:
  void FillSegment();
  // Hands out words [cursor_, cursor_ + words) through the vector route;
  // out needs room for 64 numbers per word.
  std::size_t ExtractWords(std::uint32_t words, std::uint64_t* out);
  template <unsigned C>
  void CrossRegime(std::size_t from, std::size_t to);

  SmallPrimeEntry* table_ = nullptr;
  std::unique_ptr<std::uint64_t[]> segment_;
  // 1,155 words plus a chunk's worth repeated, so a chunk never wraps.
  std::unique_ptr<std::uint64_t[]> WheelPattern_;
  std::uint64_t base_ = 0;
  unsigned baseMod3_ = 0;  // base_ mod 3, for the strikes that skip multiples of 3
  // How whole words are handed out: the scalar bit scan, AVX-512 or AVX2.
  enum class Extraction { Scalar, Avx512, Avx2 };
  Extraction extraction_ = Extraction::Scalar;
  bool fillAvx2_ = false;           // chunks filled through AVX2
  std::uint32_t cursor_ = 0;        // word index where extraction resumes
  std::uint32_t patternPhase_ = 0;  // word index of the next segment's copy
  // Number of table entries (from index 0) that CrossSegment visits: every
  // prime up to the rounded square root of the segment's end. It never falls.
  std::size_t crossingEnd_ = segment_sieve::FirstCrossingIndex;

  // The presieve patterns, each q + one chunk words, and the word phase of
  // the next segment in each; presieved primes occupy table indices
  // FirstCrossingIndex .. presieveEnd_ - 1.
  std::unique_ptr<std::uint64_t[]> presieve_;
  std::uint32_t presieveAt_[segment_sieve::PresieveCount] = {};
  std::uint32_t presievePhase_[segment_sieve::PresieveCount] = {};
  std::size_t presieveEnd_ = segment_sieve::FirstCrossingIndex;

  // fewFrom_[c]: index of the first table prime with at most c multiples in
  // a segment (c * p >= segment bits), for c = 1 .. FewMax.
  std::size_t fewFrom_[segment_sieve::FewMax + 1] = {};
  // The loop variant of each prime with many multiples, and those primes'
  // table indices grouped by variant (CrossRegime<0>).
  std::unique_ptr<unsigned char[]> variant_;
  std::unique_ptr<std::uint32_t[]> order_;
  // Index of the first table prime struck in two cache-sized halves no more.
  std::size_t halvedFrom_ = 0;
};

}  // namespace parvex
