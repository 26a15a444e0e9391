// Candidate bitmap rows, counting and the Multi-Math form formulas. The form
// formulas work on whole words, so counting all 17 forms reads each of the six
// words once per 64 candidates.
#include "store/candidate_bitmap.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "ground/run.hpp"
#include "ground/status.hpp"

#if defined(PARVEX_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace parvex {

namespace {

#if defined(PARVEX_ASAN)
constexpr std::uint64_t kRowGap = 64;
void PoisonGap(char* at, std::uint64_t bytes) { ASAN_POISON_MEMORY_REGION(at, bytes); }
#else
constexpr std::uint64_t kRowGap = 0;
void PoisonGap(char*, std::uint64_t) {}
#endif

}  // namespace

CandidateBitmap::~CandidateBitmap() { Free(); }

bool CandidateBitmap::Create(std::uint64_t rows, std::uint64_t rowBytes, std::uint64_t kMin, std::uint64_t kBase) {
  Free();
  rowBytes_ = rowBytes;
  try {
    // A width that would wrap when rounded up to the cache line could never be
    // had: refuse it here instead of filling past a tiny allocation.
    if (rowBytes > SIZE_MAX - 127) throw std::bad_alloc();
    // All rows in one block, each starting on its own cache line. Under
    // AddressSanitizer a poisoned line separates neighbouring rows, so a
    // strike past the end of a row is still caught.
    const std::uint64_t stride = (rowBytes + 63) / 64 * 64 + kRowGap;
    if (rows != 0 && stride > SIZE_MAX / rows) throw std::bad_alloc();
    block_ = LargeBuffer(rows * stride);
    rows_.assign(rows, nullptr);
    std::uint64_t clearBits = kMin > kBase ? (kMin - kBase) >> 1 : 0;
    for (std::uint64_t i = 0; i < rows; ++i) {
      rows_[i] = block_.words() + i * (stride / 8);
      std::memset(rows_[i], 0xFF, rowBytes);
      std::uint64_t full = std::min<std::uint64_t>(clearBits, rowBytes * 8) / 64;
      std::memset(rows_[i], 0, full * 8);
      std::uint64_t rest = std::min<std::uint64_t>(clearBits, rowBytes * 8) % 64;
      if (rest != 0) rows_[i][full] &= ~((std::uint64_t(1) << rest) - 1);
      PoisonGap(reinterpret_cast<char*>(rows_[i]) + rowBytes, stride - rowBytes);
    }
  } catch (const std::bad_alloc&) {
    PostFailure("Insufficent memory to allocate bitmap k ranges.");
    Free();
    return false;
  } catch (const std::length_error&) {
    // A row table longer than the address space is memory exhaustion too.
    PostFailure("Insufficent memory to allocate bitmap k ranges.");
    Free();
    return false;
  } catch (...) {
    PostFailure("Unknown error in allocating bitmap k ranges.");
    Free();
    return false;
  }
  return true;
}

void CandidateBitmap::Free() {
  // The allocator resets the poisoned gaps when it takes the block back.
  rows_.clear();
  block_.Release();
}

void CandidateBitmap::Clear() {
  for (auto* r : rows_) std::memset(r, 0, rowBytes_);
}

std::int64_t CountCandidates(std::uint64_t* const* rows, std::uint64_t nRows, std::uint64_t bits) {
  std::int64_t total = 0;
  std::uint64_t words = bits / 64;
  std::uint64_t tail = bits % 64;
  for (std::uint64_t r = 0; r < nRows; ++r) {
    const std::uint64_t* row = rows[r];
    for (std::uint64_t w = 0; w < words; ++w) total += std::popcount(row[w]);
    if (tail != 0) total += std::popcount(row[words] & ((std::uint64_t(1) << tail) - 1));
  }
  return total;
}

std::uint64_t FormWord(MMForm form, const FormWords& w) {
  const std::uint64_t M = w.m, P = w.p, Md = w.mDown, Mu = w.mUp, Pd = w.pDown, Pu = w.pUp;
  switch (form) {
    case MMForm::Minus:
      return M;
    case MMForm::Plus:
      return P;
    case MMForm::Twin:
      return M & P;
    case MMForm::SG:
      return M & Mu;
    case MMForm::CC:
      return P & Pu;
    case MMForm::TSG:
      return M & P & Mu;
    case MMForm::TCC:
      return M & P & Pu;
    case MMForm::CC1:
      return Md & M & Mu;
    case MMForm::CC2:
      return Pd & P & Pu;
    case MMForm::LM:
      return M & P & Md & Mu;
    case MMForm::LP:
      return M & P & Pd & Pu;
    case MMForm::TorSG:
      return M & (P | Mu);
    case MMForm::TorCC:
      return P & (M | Pu);
    case MMForm::TSGorCC1:
      return M & Mu & (P | Md);
    case MMForm::TCCorCC2:
      return P & Pu & (M | Pd);
    case MMForm::TSGminusLM:
      return M & P & Mu & ~Md;
    case MMForm::TCCminusLP:
      return M & P & Pu & ~Pd;
    // "at least two of a, b, c" is the majority function.
    case MMForm::TSGorCC1orTSM:
      return M & ((P & Md) | (P & Mu) | (Md & Mu));
    case MMForm::TCCorCC2orTCM:
      return P & ((M & Pd) | (M & Pu) | (Pd & Pu));
  }
  return 0;
}

bool FormTest(MMForm form, std::uint64_t* const* minus, std::uint64_t* const* plus, std::uint64_t nMin, std::uint64_t k,
              std::uint64_t n) {
  std::uint64_t i = n - nMin + 1;  // row of n; row 0 is nMin - 1
  std::uint64_t j = BitOfK(k);
  std::uint64_t wi = j >> 6;
  FormWords w{minus[i - 1][wi], minus[i][wi], minus[i + 1][wi], plus[i - 1][wi], plus[i][wi], plus[i + 1][wi]};
  return (FormWord(form, w) >> (j & 63)) & 1;
}

FormCounts CountForms(const SieveRun& run) {
  FormCounts c{};
  const std::uint64_t bits = BitsFor(run.KMax);
  const std::uint64_t words = (bits + 63) / 64;
  const std::uint64_t tailMask = bits % 64 == 0 ? ~std::uint64_t(0) : (std::uint64_t(1) << (bits % 64)) - 1;
  static constexpr MMForm kCounted[FcCount] = {
      MMForm::Minus,
      MMForm::Plus,
      MMForm::Twin,
      MMForm::SG,
      MMForm::CC,
      MMForm::TSG,
      MMForm::TCC,
      MMForm::TorSG,
      MMForm::TorCC,
      MMForm::LM,
      MMForm::LP,
      MMForm::CC1,
      MMForm::CC2,
      MMForm::TSGorCC1,
      MMForm::TCCorCC2,
      MMForm::TSGorCC1orTSM,
      MMForm::TCCorCC2orTCM,
  };
  for (std::uint64_t i = 0; i < run.NCount; ++i) {
    const std::uint64_t *m0 = run.MinusRows[i], *m1 = run.MinusRows[i + 1], *m2 = run.MinusRows[i + 2];
    const std::uint64_t *p0 = run.PlusRows[i], *p1 = run.PlusRows[i + 1], *p2 = run.PlusRows[i + 2];
    for (std::uint64_t wi = 0; wi < words; ++wi) {
      std::uint64_t mask = wi + 1 == words ? tailMask : ~std::uint64_t(0);
      FormWords w{m0[wi], m1[wi] & mask, m2[wi], p0[wi], p1[wi] & mask, p2[wi]};
      for (int f = 0; f < FcCount; ++f) c[f] += std::popcount(FormWord(kCounted[f], w));
    }
  }
  return c;
}

}  // namespace parvex
