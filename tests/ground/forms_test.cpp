// The form tables' invariants: what the readers, writers and front ends rely
// on when each of them looks a form up by a different key. The per-form rows
// are checked against the golden Multi-Math set, which a script wrote without
// the C++ tables.
#include "ground/forms.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace parvex;

namespace {

const std::filesystem::path kGolden = std::filesystem::path(PARVEX_TEST_DATA) / "candidate_files";

struct Header {
  char letter = 0, digit = 0;
  int base = 0, mask = 0;
};

// "p:L:D:2:mask" of a candidate file's first line.
Header ReadHeader(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  Header h;
  unsigned long long p = 0;
  EXPECT_EQ(std::sscanf(line.c_str(), "%llu:%c:%c:%d:%d", &p, &h.letter, &h.digit, &h.base, &h.mask), 5)
      << file << ": " << line;
  return h;
}

}  // namespace

TEST(FormTables, SixNumbersMatchTheirBitsAndResidueRows) {
  int bits = 0;
  for (const FormNumber& n : FormNumbers) {
    SCOPED_TRACE(n.Bit);
    EXPECT_EQ(bits & n.Bit, 0);
    bits |= n.Bit;
    const FormNumber found = NumberOfBit(n.Bit);
    EXPECT_EQ(found.RowDelta, n.RowDelta);
    EXPECT_EQ(found.Plus, n.Plus);
    EXPECT_EQ(n.RowDelta == 1, (n.Bit & form::NeedsUp) != 0);
    EXPECT_EQ(n.RowDelta == -1, (n.Bit & form::NeedsDown) != 0);
  }
  EXPECT_EQ(bits, 63);
  EXPECT_EQ(form::Plus | form::PlusUp | form::PlusDown, [] {
    int plus = 0;
    for (const FormNumber& n : FormNumbers) plus |= n.Plus ? n.Bit : 0;
    return plus;
  }());
  // The residue rows of a mask are exactly those its numbers read.
  for (int mask = 1; mask < 64; ++mask) {
    bool down = false, up = false;
    for (const FormNumber& n : FormNumbers)
      if ((mask & n.Bit) != 0) {
        down = down || n.RowDelta < 0;
        up = up || n.RowDelta > 0;
      }
    EXPECT_EQ(ResidueRowShift(mask), down ? 1u : 0u) << mask;
    EXPECT_EQ(ResidueRowCount(mask, 100), 100u + down + up) << mask;
  }
}

TEST(FormTables, MathTypesRoundTripThroughTheirHeaderMask) {
  std::set<int> headerMasks;
  std::set<char> letters;
  std::set<std::string> texts, options;
  for (const MathTypeRow& r : MathTypeRows) {
    SCOPED_TRACE(r.MathType);
    EXPECT_EQ(&r - MathTypeRows + 1, r.MathType) << "rows are in math type order";
    EXPECT_EQ(FormMaskOfMathType(r.MathType), r.FormMask);
    EXPECT_GT(r.FormMask, 0);
    EXPECT_EQ(r.FormMask & ~63, 0);
    if (r.HeaderMask != 0) {
      EXPECT_TRUE(headerMasks.insert(r.HeaderMask).second);
      EXPECT_TRUE(letters.insert(r.Letter).second);
      EXPECT_EQ(MathTypeOfFormMask(r.HeaderMask), r.MathType);
      EXPECT_EQ(FormLetter(r.HeaderMask), r.Letter);
      EXPECT_EQ(ChainDigit(r.HeaderMask), r.Digit);
      // A resume reads the mask back as the job's FormMask: a header naming
      // another mask than the one sieved would resume a different form.
      if (r.MathType != MathTripleArray) {
        EXPECT_EQ(r.HeaderMask, r.FormMask);
      }
      // The chain digit marks the masks that reach n - 1.
      EXPECT_EQ(r.Digit == '3', ResidueRowShift(r.HeaderMask) == 1);
    }
    if (r.MathType <= MathMultiMath) {
      EXPECT_STREQ(MathTypeText(r.MathType), r.Text);
      EXPECT_TRUE(texts.insert(r.Text).second);
      ASSERT_NE(r.OptionName, nullptr);
      EXPECT_TRUE(options.insert(r.OptionName).second);
    }
  }
  EXPECT_STREQ(MathTypeText(MathTripleArray), "");
}

TEST(FormTables, PerFormFilesAreAPermutationOfTheFlags) {
  std::set<int> flags;
  std::set<std::string> captions, extensions, options;
  for (const SaveFormFile& f : SaveFormFiles) {
    SCOPED_TRACE(f.Extension);
    EXPECT_TRUE(flags.insert(f.Flag).second);
    EXPECT_TRUE(captions.insert(f.Caption).second);
    EXPECT_TRUE(extensions.insert(f.Extension).second);
    EXPECT_TRUE(options.insert(f.OptionName).second);
    EXPECT_EQ(SaveFormOfFlag(f.Flag - 1), &f);
    EXPECT_STREQ(SaveFormCaptions[static_cast<std::size_t>(f.Flag - 1)], f.Caption);
    EXPECT_STREQ(FormFileExtension(f.Flag - 1), f.Extension);
    // The command-line name is the extension in lower case.
    std::string lower;
    for (const char* c = f.Extension + 1; *c != '\0'; ++c)
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    EXPECT_EQ(lower, f.OptionName);
    // The reader must take every per-form file for a single-form sieve.
    EXPECT_GT(MathTypeOfFormMask(f.HeaderMask), 0);
  }
  EXPECT_EQ(*flags.begin(), 1);
  EXPECT_EQ(*flags.rbegin(), SaveFormCount);
  EXPECT_EQ(FormFileExtension(-1), nullptr);
  EXPECT_EQ(FormFileExtension(SaveFormCount), nullptr);
  EXPECT_EQ(extensions.count(MinusRefExtension) + extensions.count(PlusRefExtension), 0u);
}

TEST(FormTables, PerFormHeadersMatchTheGoldenSet) {
  std::set<std::string> known = {MinusRefExtension, PlusRefExtension};
  for (const SaveFormFile& f : SaveFormFiles) {
    SCOPED_TRACE(f.Extension);
    known.insert(f.Extension);
    const Header h = ReadHeader(kGolden / (std::string("mm") + f.Extension));
    EXPECT_EQ(h.letter, FormLetter(f.HeaderMask));
    EXPECT_EQ(h.digit, ChainDigit(f.HeaderMask));
    EXPECT_EQ(h.base, 2);
    EXPECT_EQ(h.mask, f.HeaderMask);
  }
  // Every file of the golden set is a file the table names.
  for (const auto& entry : std::filesystem::directory_iterator(kGolden)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("mm.", 0) == 0) {
      EXPECT_EQ(known.count(name.substr(2)), 1u) << name;
    }
  }
  const MathTypeRow& twin = MathTypeRows[MathTwin - 1];
  const Header h = ReadHeader(kGolden / "twin_k201_n10_13.txt");
  EXPECT_EQ(h.letter, twin.Letter);
  EXPECT_EQ(h.digit, twin.Digit);
  EXPECT_EQ(h.mask, twin.HeaderMask);
}
