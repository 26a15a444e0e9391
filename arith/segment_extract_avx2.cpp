// The AVX2 extraction of the generator's segment words (see
// segment_extract.hpp), for processors without AVX-512 VBMI2. AVX2 has no
// byte compress, so a table does it a byte at a time: each byte of a word
// has its set bits' doubled positions packed into eight bytes, and the
// positions of a stretch of words are written one after the other into a
// small buffer, each store advanced by its byte's popcount. A second pass
// widens each word's positions sixteen at a time into numbers. The two
// passes keep the widening loads away from the byte stores they read, which
// a load spanning two stores would otherwise wait for.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "arith/segment_extract.hpp"

namespace parvex {

namespace {

struct ByteTable {
  // Twice the position of each set bit, ascending, in the low bytes; the
  // bytes past the count are zero.
  std::array<std::uint64_t, 256> doubled{};
  std::array<unsigned char, 256> count{};
};

constexpr ByteTable MakeByteTable() {
  ByteTable t;
  for (unsigned b = 0; b < 256; ++b) {
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (b >> i & 1) t.doubled[b] |= std::uint64_t(2 * i) << (8 * n++);
    t.count[b] = static_cast<unsigned char>(n);
  }
  return t;
}

constexpr ByteTable kBytes = MakeByteTable();

// Words per pass: their positions (at most 4 KiB) stay in the first-level
// cache between the passes.
constexpr std::size_t kStretch = 64;

// Byte k of a word starts at bit 8k, number 16k above the word's base: added
// to every packed position at once (126 at most, so no byte carries).
constexpr std::uint64_t kByteStep = 0x1010101010101010ull;

inline __m256i Widen4(const unsigned char* p, __m256i base) {
  std::int32_t four;
  std::memcpy(&four, p, 4);
  return _mm256_add_epi64(base, _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four)));
}

}  // namespace

std::size_t ExtractWordsAvx2(std::uint64_t* words, std::size_t count, std::uint64_t base, std::uint64_t* out) {
  // Room for a whole stretch plus the sixteen bytes the widening may read
  // past the last word's positions.
  alignas(32) unsigned char pos[kStretch * 64 + 16];
  std::uint32_t start[kStretch + 1];
  std::uint64_t* o = out;
  for (std::size_t from = 0; from < count; from += kStretch) {
    const std::size_t m = std::min(kStretch, count - from);
    std::uint32_t at = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const std::uint64_t w = words[from + j];
      words[from + j] = 0;
      start[j] = at;
      for (unsigned k = 0; k < 8; ++k) {
        const unsigned b = static_cast<unsigned>(w >> (8 * k)) & 0xFF;
        const std::uint64_t e = kBytes.doubled[b] + k * kByteStep;
        std::memcpy(pos + at, &e, 8);
        at += kBytes.count[b];
      }
    }
    start[m] = at;
    std::memset(pos + at, 0, 16);
    for (std::size_t j = 0; j < m; ++j, base += 128) {
      const __m256i b = _mm256_set1_epi64x(static_cast<long long>(base));
      const unsigned char* p = pos + start[j];
      const std::uint32_t n = start[j + 1] - start[j];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), Widen4(p, b));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4), Widen4(p + 4, b));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 8), Widen4(p + 8, b));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 12), Widen4(p + 12, b));
      if (n > 16) [[unlikely]] {
        for (std::uint32_t i = 16; i < n; i += 4)
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), Widen4(p + i, b));
      }
      o += n;
    }
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace parvex
