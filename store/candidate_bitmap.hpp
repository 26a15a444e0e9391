// The candidate bitmap: one row of bits per n, bit j of a row for k = KBase +
// 2j (KBase odd: the smallest odd k >= max(KMin, 3) for a single-form sieve,
// so its memory follows KMax - KMin; always 3 for Multi-Math), little-endian
// 64-bit words. A single-form sieve keeps one bitmap; a
// Multi-Math sieve a minus and a plus bitmap with a neighbour row below NMin
// and above NMax, from which the nineteen forms are derived word by word.
// Memory: RowBytes per row rounded up to a cache line, all rows in one block.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "ground/forms.hpp"
#include "platform/large_buffer.hpp"

namespace parvex {

struct SieveRun;

// Row width in bytes for a k range 3..kMax: a whole number of words with room
// for bit (kMax - 3) / 2.
constexpr std::uint64_t RowBytesFor(std::uint64_t kMax) {
  std::uint64_t s = kMax - 3 + 1;
  return (((s >> 4) + 1) & ~std::uint64_t(7)) + 8;
}

// Bits of a row that hold real candidates (k = 3 .. kMax).
constexpr std::uint64_t BitsFor(std::uint64_t kMax) { return (kMax - 3) / 2 + 1; }

// The same for a row whose bit 0 is k = kBase (odd, kBase <= kMax).
constexpr std::uint64_t RowBytesFor(std::uint64_t kMax, std::uint64_t kBase) { return RowBytesFor(kMax - (kBase - 3)); }
constexpr std::uint64_t BitsFor(std::uint64_t kMax, std::uint64_t kBase) { return (kMax - kBase) / 2 + 1; }

// k of bit 0 of a single-form bitmap: the smallest odd k >= max(kMin, 3).
constexpr std::uint64_t SingleFormKBase(std::uint64_t kMin) { return kMin <= 3 ? 3 : kMin | 1; }

class CandidateBitmap {
 public:
  CandidateBitmap() = default;
  ~CandidateBitmap();
  CandidateBitmap(const CandidateBitmap&) = delete;
  CandidateBitmap& operator=(const CandidateBitmap&) = delete;

  // Allocates rows of rowBytes bytes, all ones, then clears k = kBase .. kMin - 2.
  // On failure posts "Insufficent memory to allocate bitmap k ranges." (or the
  // unknown-error message), frees what it allocated and returns false.
  bool Create(std::uint64_t rows, std::uint64_t rowBytes, std::uint64_t kMin, std::uint64_t kBase = 3);
  void Free();
  // Every byte of every row to 0, spare bits included.
  void Clear();

  std::uint64_t* const* RowTable() const { return rows_.data(); }
  std::uint64_t* Row(std::uint64_t i) const { return rows_[i]; }
  std::uint64_t RowCount() const { return rows_.size(); }
  std::uint64_t RowBytes() const { return rowBytes_; }

 private:
  LargeBuffer block_;
  std::vector<std::uint64_t*> rows_;
  std::uint64_t rowBytes_ = 0;
};

inline std::uint64_t BitOfK(std::uint64_t k) { return (k - 3) >> 1; }
inline std::uint64_t BitOfK(std::uint64_t k, std::uint64_t kBase) { return (k - kBase) >> 1; }
inline void SetBit(std::uint64_t* row, std::uint64_t j) { row[j >> 6] |= std::uint64_t(1) << (j & 63); }
inline bool TestBit(const std::uint64_t* row, std::uint64_t j) { return (row[j >> 6] >> (j & 63)) & 1; }
// Clears bit j; returns 1 when it was set.
inline int StrikeBit(std::uint64_t* row, std::uint64_t j) {
  std::uint64_t m = std::uint64_t(1) << (j & 63);
  std::uint64_t w = row[j >> 6];
  row[j >> 6] = w & ~m;
  return (w & m) != 0;
}

// Set bits among bits 0 .. bits-1 of each of nRows consecutive rows.
std::int64_t CountCandidates(std::uint64_t* const* rows, std::uint64_t nRows, std::uint64_t bits);

// The six words a form reads: minus and plus of n-1, n, n+1 for 64 k at once.
struct FormWords {
  std::uint64_t mDown, m, mUp, pDown, p, pUp;
};

// Bits of the 64 k for which the form's formula holds.
std::uint64_t FormWord(MMForm form, const FormWords& w);

// The formula for one candidate; minus/plus are the row tables of a
// Multi-Math run (row 0 is NMin - 1), n must lie in NMin .. NMax.
bool FormTest(MMForm form, std::uint64_t* const* minus, std::uint64_t* const* plus, std::uint64_t nMin, std::uint64_t k,
              std::uint64_t n);

// The 17 counters, in this order.
enum FormCounter : int {
  FcMinus,
  FcPlus,
  FcTwin,
  FcSG,
  FcCC,
  FcTSG,
  FcTCC,
  FcTorSG,
  FcTorCC,
  FcLM,
  FcLP,
  FcCC1,
  FcCC2,
  FcTSGorCC1,
  FcTCCorCC2,
  FcTSGorCC1orTSM,
  FcTCCorCC2orTCM,
  FcCount,
};
using FormCounts = std::array<std::uint64_t, FcCount>;

// Counts every form but TSGminusLM and TCCminusLP over n = NMin .. NMax and
// k = 3 .. KMax of a Multi-Math run.
FormCounts CountForms(const SieveRun& run);

}  // namespace parvex
