// The candidate bitmap: row geometry, creation with the k below KMin cleared,
// bit addressing, counting that never sees the spare bits past KMax, the
// nineteen Multi-Math forms and their 17 counters against a naive evaluation
// of what each form means, and the allocation failure message.
#include "store/candidate_bitmap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/sieve_job.hpp"
#include "tests/support/status_capture.hpp"

// The allocation failure test asks for absurd sizes; under a sanitizer let the
// allocator say no instead of aborting the run. Weak, so another test file of
// this executable may define the same hook without a clash.
#ifdef __SANITIZE_ADDRESS__
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
#ifdef __SANITIZE_THREAD__
extern "C" __attribute__((weak)) const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace parvex {
namespace {

using test::DrainStatus;

class CandidateBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheStatusQueue().Clear();
    ResetJobFailed();
  }
  void TearDown() override {
    TheStatusQueue().Clear();
    ResetJobFailed();
  }
};

TEST_F(CandidateBitmapTest, RowBytesExamples) {
  struct {
    std::uint64_t kMax, bytes, bits;
  } const cases[] = {{3, 8, 1}, {5, 8, 2}, {129, 16, 64}, {131, 16, 65}, {1025, 72, 512}, {1000001, 62504, 500000}};
  for (const auto& c : cases) {
    EXPECT_EQ(RowBytesFor(c.kMax), c.bytes) << "KMax " << c.kMax;
    EXPECT_EQ(BitsFor(c.kMax), c.bits) << "KMax " << c.kMax;
  }
  // Every width is whole words and holds the bit of KMax.
  for (std::uint64_t kMax = 3; kMax < 5000; kMax += 2) {
    const std::uint64_t w = RowBytesFor(kMax);
    ASSERT_EQ(w % 8, 0u);
    ASSERT_GT(w * 8, BitOfK(kMax)) << "KMax " << kMax;
  }
}

// After creation every row is all ones but for the bits of k = 3 .. KMin - 2.
TEST_F(CandidateBitmapTest, CreateSetsEveryRowAndClearsBelowKMin) {
  struct {
    std::uint64_t kMin, kMax, rows;
  } const cases[] = {
      {1, 3, 2},        // KMax = 3: one word, nothing cleared
      {3, 1025, 3},     // nothing cleared
      {5, 1025, 4},     // k = 3 only
      {131, 1025, 2},   // all of word 0, none of word 1
      {133, 1025, 2},   // word 0 and bit 0 of word 1
      {301, 1025, 3},   // part of word 2
      {1025, 1025, 1},  // everything below KMax
  };
  for (const auto& c : cases) {
    CandidateBitmap bm;
    const std::uint64_t w = RowBytesFor(c.kMax);
    ASSERT_TRUE(bm.Create(c.rows, w, c.kMin));
    ASSERT_EQ(bm.RowCount(), c.rows);
    ASSERT_EQ(bm.RowBytes(), w);
    const std::uint64_t cleared = c.kMin > 3 ? (c.kMin - 3) / 2 : 0;
    for (std::uint64_t r = 0; r < c.rows; ++r)
      for (std::uint64_t j = 0; j < w * 8; ++j)
        ASSERT_EQ(TestBit(bm.Row(r), j), j >= cleared) << "KMin " << c.kMin << " row " << r << " bit " << j;
    if (c.kMin == 5) {
      EXPECT_FALSE(TestBit(bm.Row(0), BitOfK(3)));
      EXPECT_TRUE(TestBit(bm.Row(0), BitOfK(5)));
    }
    if (c.kMin == 131) {
      EXPECT_EQ(bm.Row(1)[0], 0u);
      EXPECT_EQ(bm.Row(1)[1], ~std::uint64_t(0));
    }
    EXPECT_TRUE(DrainStatus().empty());

    bm.Clear();
    for (std::uint64_t r = 0; r < c.rows; ++r)
      for (std::uint64_t i = 0; i < w / 8; ++i) ASSERT_EQ(bm.Row(r)[i], 0u);
  }
}

// Rows share one block: filling each row whole must leave every other row
// as it was, also when the block is large enough for huge pages.
TEST_F(CandidateBitmapTest, RowsOfOneBlockDoNotOverlap) {
  for (std::uint64_t kMax : {std::uint64_t(1025), std::uint64_t(1000001), std::uint64_t(4000001)}) {
    SCOPED_TRACE(kMax);
    CandidateBitmap bm;
    const std::uint64_t w = RowBytesFor(kMax), rows = 7;
    ASSERT_TRUE(bm.Create(rows, w, 3));
    for (std::uint64_t r = 0; r < rows; ++r) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bm.Row(r)) % 64, 0u);
      std::memset(bm.Row(r), static_cast<int>(r + 1), w);
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
      const auto* c = reinterpret_cast<const unsigned char*>(bm.Row(r));
      std::uint64_t wrong = 0;
      for (std::uint64_t i = 0; i < w; ++i) wrong += c[i] != r + 1;
      EXPECT_EQ(wrong, 0u) << "row " << r;
    }
  }
}

#if defined(PARVEX_ASAN)
// The rows share one block, but a write one byte past a row still stops
// the program under AddressSanitizer.
TEST_F(CandidateBitmapTest, AWritePastARowIsCaughtUnderAddressSanitizer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CandidateBitmap bm;
  const std::uint64_t w = RowBytesFor(1025);
  ASSERT_TRUE(bm.Create(3, w, 3));
  volatile unsigned char* past = reinterpret_cast<unsigned char*>(bm.Row(1)) + w;
  EXPECT_DEATH(*past = 0, "AddressSanitizer");
}
#endif

// k = 3 is the lowest bit of word 0, k = 129 its highest, k = 131 the lowest
// of word 1; in memory bit j is bit j % 8 of byte j / 8.
TEST_F(CandidateBitmapTest, BitAddressing) {
  CandidateBitmap bm;
  ASSERT_TRUE(bm.Create(1, RowBytesFor(1025), 3));
  std::uint64_t* row = bm.Row(0);
  std::memset(row, 0, bm.RowBytes());
  SetBit(row, BitOfK(3));
  SetBit(row, BitOfK(129));
  SetBit(row, BitOfK(131));
  SetBit(row, BitOfK(147));  // bit 72: byte 9, bit 0
  EXPECT_EQ(row[0], 0x8000000000000001ull);
  EXPECT_EQ(row[1], 0x0000000000000101ull);
  unsigned char bytes[16];
  std::memcpy(bytes, row, 16);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[7], 0x80);
  EXPECT_EQ(bytes[8], 0x01);
  EXPECT_EQ(bytes[9], 0x01);
  EXPECT_EQ(StrikeBit(row, BitOfK(129)), 1);
  EXPECT_EQ(StrikeBit(row, BitOfK(129)), 0);
  EXPECT_FALSE(TestBit(row, BitOfK(129)));
  EXPECT_TRUE(TestBit(row, BitOfK(131)));
}

std::int64_t NaiveCount(const CandidateBitmap& bm, std::uint64_t kMax) {
  std::int64_t n = 0;
  for (std::uint64_t r = 0; r < bm.RowCount(); ++r)
    for (std::uint64_t k = 3; k <= kMax; k += 2) n += TestBit(bm.Row(r), BitOfK(k));
  return n;
}

// Fresh rows have their spare bits set; counting must stop at KMax, also when
// KMax ends exactly on a word (129) or just past one (131).
TEST_F(CandidateBitmapTest, CountCandidatesIgnoresSpareBits) {
  std::mt19937_64 rng(3);
  for (std::uint64_t kMax : {3, 5, 127, 129, 131, 1023, 1025, 4097}) {
    for (std::uint64_t kMin : {1, 5, 131}) {
      CandidateBitmap bm;
      ASSERT_TRUE(bm.Create(3, RowBytesFor(kMax), kMin));
      const std::int64_t bits = static_cast<std::int64_t>(BitsFor(kMax));
      const std::int64_t cleared = kMin > 3 ? std::min<std::int64_t>(bits, (kMin - 3) / 2) : 0;
      EXPECT_EQ(CountCandidates(bm.RowTable(), 3, BitsFor(kMax)), 3 * (bits - cleared)) << "KMax " << kMax;
      // Random strikes, spare bits left as they are.
      for (std::uint64_t r = 0; r < 3; ++r)
        for (std::uint64_t i = 0; i < bm.RowBytes() / 8; ++i) bm.Row(r)[i] &= rng() | rng();
      EXPECT_EQ(CountCandidates(bm.RowTable(), 3, BitsFor(kMax)), NaiveCount(bm, kMax)) << "KMax " << kMax;
      EXPECT_EQ(CountCandidates(bm.RowTable() + 1, 1, BitsFor(kMax)),
                CountCandidates(bm.RowTable(), 2, BitsFor(kMax)) - CountCandidates(bm.RowTable(), 1, BitsFor(kMax)));
    }
  }
}

// What each form means, read bit by bit: the numbers that must all be free,
// and the unions and differences as the forms' names say.
struct Bits {
  bool Md, M, Mu, Pd, P, Pu;
};

bool NaiveForm(MMForm f, const Bits& b) {
  const bool twin = b.M && b.P;
  const bool sg = b.M && b.Mu;
  const bool cc = b.P && b.Pu;
  const bool tsg = twin && b.Mu;
  const bool tcc = twin && b.Pu;
  const bool cc1 = b.Md && b.M && b.Mu;
  const bool cc2 = b.Pd && b.P && b.Pu;
  const bool lm = twin && b.Md && b.Mu;
  const bool lp = twin && b.Pd && b.Pu;
  const bool tsm = b.Md && b.M && b.P;  // k*2^(n-1)-1, k*2^n-1, k*2^n+1
  const bool tcm = b.Pd && b.P && b.M;  // k*2^(n-1)+1, k*2^n+1, k*2^n-1
  switch (f) {
    case MMForm::Minus:
      return b.M;
    case MMForm::Plus:
      return b.P;
    case MMForm::Twin:
      return twin;
    case MMForm::SG:
      return sg;
    case MMForm::CC:
      return cc;
    case MMForm::TSG:
      return tsg;
    case MMForm::TCC:
      return tcc;
    case MMForm::CC1:
      return cc1;
    case MMForm::CC2:
      return cc2;
    case MMForm::LM:
      return lm;
    case MMForm::LP:
      return lp;
    case MMForm::TorSG:
      return twin || sg;
    case MMForm::TorCC:
      return twin || cc;
    case MMForm::TSGorCC1:
      return tsg || cc1;
    case MMForm::TCCorCC2:
      return tcc || cc2;
    case MMForm::TSGminusLM:
      return tsg && !lm;
    case MMForm::TCCminusLP:
      return tcc && !lp;
    case MMForm::TSGorCC1orTSM:
      return tsg || cc1 || tsm;
    case MMForm::TCCorCC2orTCM:
      return tcc || cc2 || tcm;
  }
  return false;
}

// A Multi-Math pair of bitmaps over NMin - 1 .. NMax + 1 with random rows of
// the given density; the spare bits stay all ones as after creation.
struct MultiMathPair {
  CandidateBitmap minus, plus;
  SieveRun run;

  MultiMathPair(std::uint64_t kMax, std::uint64_t nMin, std::uint64_t nMax, std::mt19937_64& rng, int density) {
    const std::uint64_t rows = nMax - nMin + 3, w = RowBytesFor(kMax);
    EXPECT_TRUE(minus.Create(rows, w, 3));
    EXPECT_TRUE(plus.Create(rows, w, 3));
    for (CandidateBitmap* bm : {&minus, &plus})
      for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t k = 3; k <= kMax; k += 2)
          if (static_cast<int>(rng() % 100) >= density) StrikeBit(bm->Row(r), BitOfK(k));
    run.KMax = kMax;
    run.NMin = nMin;
    run.NMax = nMax;
    run.NCount = nMax - nMin + 1;
    run.RowBytes = w;
    run.MultiMath = 1;
    run.MinusRows = minus.RowTable();
    run.PlusRows = plus.RowTable();
  }

  Bits At(std::uint64_t k, std::uint64_t n) const {
    const std::uint64_t i = n - run.NMin + 1, j = BitOfK(k);
    return {TestBit(minus.Row(i - 1), j), TestBit(minus.Row(i), j), TestBit(minus.Row(i + 1), j),
            TestBit(plus.Row(i - 1), j),  TestBit(plus.Row(i), j),  TestBit(plus.Row(i + 1), j)};
  }
};

struct Geometry {
  std::uint64_t kMax, nMin, nMax;
  int density;
};
const Geometry kGeometries[] = {
    {3, 10, 14, 60},    // one bit per row
    {129, 20, 20, 70},  // NMin = NMax: three rows, the form reads both neighbours
    {131, 8, 12, 50},  {1025, 100, 107, 80}, {3001, 50, 53, 90},  // a partial last word
};

TEST_F(CandidateBitmapTest, FormTestMatchesWhatEachFormMeans) {
  std::mt19937_64 rng(19);
  for (const Geometry& g : kGeometries) {
    MultiMathPair mm(g.kMax, g.nMin, g.nMax, rng, g.density);
    for (std::uint64_t n = g.nMin; n <= g.nMax; ++n)
      for (std::uint64_t k = 3; k <= g.kMax; k += 2) {
        const Bits b = mm.At(k, n);
        for (int f = 0; f < MMFormCount; ++f) {
          const MMForm form = static_cast<MMForm>(f);
          ASSERT_EQ(FormTest(form, mm.run.MinusRows, mm.run.PlusRows, g.nMin, k, n), NaiveForm(form, b))
              << "form " << f << " k " << k << " n " << n;
        }
        // TSG and TCC split into the L quadruples and the rest, disjointly.
        EXPECT_EQ(NaiveForm(MMForm::TSG, b), NaiveForm(MMForm::LM, b) || NaiveForm(MMForm::TSGminusLM, b));
        EXPECT_FALSE(NaiveForm(MMForm::LM, b) && NaiveForm(MMForm::TSGminusLM, b));
        EXPECT_EQ(NaiveForm(MMForm::TCC, b), NaiveForm(MMForm::LP, b) || NaiveForm(MMForm::TCCminusLP, b));
        EXPECT_FALSE(NaiveForm(MMForm::LP, b) && NaiveForm(MMForm::TCCminusLP, b));
      }
  }
}

// The partition checked on the word formulas themselves over every one of the
// 64 combinations of the six bits.
TEST_F(CandidateBitmapTest, LAndRemainderPartitionTsgAndTcc) {
  for (unsigned c = 0; c < 64; ++c) {
    const auto word = [&](int bit) { return (c >> bit) & 1 ? ~std::uint64_t(0) : 0; };
    const FormWords w{word(0), word(1), word(2), word(3), word(4), word(5)};
    EXPECT_EQ(FormWord(MMForm::TSG, w), FormWord(MMForm::LM, w) | FormWord(MMForm::TSGminusLM, w)) << c;
    EXPECT_EQ(FormWord(MMForm::LM, w) & FormWord(MMForm::TSGminusLM, w), 0u) << c;
    EXPECT_EQ(FormWord(MMForm::TCC, w), FormWord(MMForm::LP, w) | FormWord(MMForm::TCCminusLP, w)) << c;
    EXPECT_EQ(FormWord(MMForm::LP, w) & FormWord(MMForm::TCCminusLP, w), 0u) << c;
    const Bits b{w.mDown != 0, w.m != 0, w.mUp != 0, w.pDown != 0, w.p != 0, w.pUp != 0};
    for (int f = 0; f < MMFormCount; ++f)
      EXPECT_EQ(FormWord(static_cast<MMForm>(f), w) != 0, NaiveForm(static_cast<MMForm>(f), b)) << f << " " << c;
  }
}

TEST_F(CandidateBitmapTest, CountFormsMatchesNaiveCounting) {
  static constexpr MMForm kCounterForm[FcCount] = {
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
  std::mt19937_64 rng(17);
  for (const Geometry& g : kGeometries) {
    MultiMathPair mm(g.kMax, g.nMin, g.nMax, rng, g.density);
    FormCounts naive{};
    for (std::uint64_t n = g.nMin; n <= g.nMax; ++n)
      for (std::uint64_t k = 3; k <= g.kMax; k += 2)
        for (int c = 0; c < FcCount; ++c) naive[c] += NaiveForm(kCounterForm[c], mm.At(k, n));
    const FormCounts counted = CountForms(mm.run);
    for (int c = 0; c < FcCount; ++c) EXPECT_EQ(counted[c], naive[c]) << "counter " << c << " KMax " << g.kMax;
    // The minus count is the candidate count of rows NMin .. NMax.
    EXPECT_EQ(static_cast<std::int64_t>(counted[FcMinus]),
              CountCandidates(mm.run.MinusRows + 1, mm.run.NCount, BitsFor(g.kMax)));
  }
  // Untouched bitmaps: every k of every n counts once in every counter,
  // however many spare bits are set.
  MultiMathPair full(1025, 30, 31, rng, 100);
  for (std::uint64_t v : CountForms(full.run)) EXPECT_EQ(v, 2 * BitsFor(1025));
}

TEST_F(CandidateBitmapTest, AllocationFailureIsReportedAndLeavesNothing) {
  struct {
    std::uint64_t rows, rowBytes;
  } const cases[] = {
      {2, std::uint64_t(1) << 50},  // a row that cannot be had
      {std::uint64_t(1) << 61, 8},  // a row table too large to exist
      {1, ~std::uint64_t(0) - 7},   // a width that would wrap when rounded up
  };
  for (const auto& c : cases) {
    CandidateBitmap bm;
    EXPECT_FALSE(bm.Create(c.rows, c.rowBytes, 3));
    EXPECT_EQ(bm.RowCount(), 0u);
    EXPECT_TRUE(JobFailed());
    EXPECT_EQ(DrainStatus(), std::vector<std::string>{"Insufficent memory to allocate bitmap k ranges."});
    ResetJobFailed();
    // The object stays usable.
    ASSERT_TRUE(bm.Create(2, 16, 5));
    EXPECT_EQ(CountCandidates(bm.RowTable(), 2, BitsFor(129)), 2 * 63);
  }
}

}  // namespace
}  // namespace parvex
