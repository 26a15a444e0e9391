// The extraction of the generator's segment words (see segment_extract.hpp)
// for processors with AVX2 but without AVX-512 VBMI2. Without a byte
// compress, the fastest form measured is scalar: twelve find-lowest-set-bit
// and clear-lowest-set-bit steps per word, written whole whether or not the
// word has that many bits, then the pointer advanced by the word's popcount;
// only a word with more than twelve numbers (rare above 10^6) loops on. The
// scalar route's loop instead ends on each word's bit count and mispredicts
// nearly every word. TZCNT, BLSR and POPCNT come with every AVX2 processor
// (UseAvx2 checks them); a zero word gives TZCNT 64, a number past the word
// that the next word overwrites. A byte table with AVX2 widening measured
// slower (arith/README.md).
#include <immintrin.h>

#include "arith/segment_extract.hpp"

namespace parvex {

namespace {

// Numbers written per word before the count is looked at: at the density
// of 10^9 (about 6 per word) a word rarely has more, and more stores per
// word cost more than the rare mispredicted loop.
constexpr unsigned kWhole = 12;

}  // namespace

std::size_t ExtractWordsAvx2(std::uint64_t* words, std::size_t count, std::uint64_t base, std::uint64_t* out) {
  std::uint64_t* o = out;
  for (std::size_t j = 0; j < count; ++j, base += 128) {
    std::uint64_t w = words[j];
    words[j] = 0;
    const auto n = static_cast<unsigned>(_mm_popcnt_u64(w));
#pragma GCC unroll 12
    for (unsigned k = 0; k < kWhole; ++k) {
      o[k] = base + 2 * _tzcnt_u64(w);
      w = _blsr_u64(w);
    }
    if (n > kWhole) [[unlikely]] {
      for (unsigned k = kWhole; k < n; ++k) {
        o[k] = base + 2 * _tzcnt_u64(w);
        w = _blsr_u64(w);
      }
    }
    o += n;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace parvex
