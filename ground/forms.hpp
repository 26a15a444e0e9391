// The forms of a sieve in one place: the six numbers of a candidate (k, n)
// and their FormMask bits, the thirteen math types with the mask, header
// letter, chain digit, combo box text and command-line name of each, and the
// nineteen Multi-Math per-form files with their SaveForms flag, caption,
// extension, command-line name and header mask. Every layer reads these
// tables instead of keeping its own copy, so a form is named once.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace parvex {

// Bits of a FormMask: which numbers of a candidate (k, n) are sieved.
namespace form {
inline constexpr int Plus = 1;        // k*2^n+1
inline constexpr int Minus = 2;       // k*2^n-1
inline constexpr int PlusUp = 4;      // k*2^(n+1)+1
inline constexpr int MinusUp = 8;     // k*2^(n+1)-1
inline constexpr int PlusDown = 16;   // k*2^(n-1)+1
inline constexpr int MinusDown = 32;  // k*2^(n-1)-1
inline constexpr int NeedsUp = PlusUp | MinusUp;
inline constexpr int NeedsDown = PlusDown | MinusDown;
}  // namespace form

// One of the six numbers: its FormMask bit, the residue row it needs relative
// to the row of n, and whether p divides it at k = p - r (plus) or at k = r
// (minus), r being 2^(-n) mod p of that row.
struct FormNumber {
  std::int32_t Bit;
  std::int32_t RowDelta;
  bool Plus;
};
inline constexpr FormNumber FormNumbers[6] = {
    {form::Plus, 0, true},     {form::Minus, 0, false},    {form::PlusUp, 1, true},
    {form::MinusUp, 1, false}, {form::PlusDown, -1, true}, {form::MinusDown, -1, false},
};
// The number of a single FormMask bit.
constexpr FormNumber NumberOfBit(int bit) {
  for (const FormNumber& n : FormNumbers)
    if (n.Bit == bit) return n;
  return {0, 0, false};
}

// Residue row of single-form bitmap row i is i + this: numbers of n - 1 need
// a residue row below the first n.
constexpr std::uint64_t ResidueRowShift(int formMask) { return (formMask & form::NeedsDown) != 0 ? 1 : 0; }
// Residue rows of a single-form run of nCount values of n: one more below for
// numbers of n - 1, one more above for numbers of n + 1.
constexpr std::uint64_t ResidueRowCount(int formMask, std::uint64_t nCount) {
  return nCount + ResidueRowShift(formMask) + ((formMask & form::NeedsUp) != 0 ? 1 : 0);
}

enum SieveMathType : std::int32_t {
  MathMinus = 1,
  MathPlus = 2,
  MathTwin = 3,
  MathSG = 4,
  MathCC = 5,
  MathTwinSG = 6,
  MathTwinCC = 7,
  MathLM = 8,
  MathLP = 9,
  MathCC1 = 10,
  MathCC2 = 11,
  MathMultiMath = 12,
  MathTripleArray = 13,
};

// One math type. FormMask is what a job of this type sieves; HeaderMask is
// the mask a candidate file header carries for it, which the reader turns
// back into the type (0: no candidate file names the type, as a Multi-Math
// set has its own header). Triple array sieves mask 2 yet is named by 27.
struct MathTypeRow {
  std::int32_t MathType;
  int FormMask;
  int HeaderMask;
  char Letter;             // header letter of HeaderMask
  char Digit;              // chain digit of HeaderMask
  const char* Text;        // combo box text, UTF-8 with the plus-minus sign
  const char* OptionName;  // parvex-cli --type name; null when not offered
};
inline constexpr int MathTypeCount = 13;
inline constexpr MathTypeRow MathTypeRows[MathTypeCount] = {
    {MathMinus, 2, 2, 'M', '0', "Minus k.2^n-1", "minus"},
    {MathPlus, 1, 1, 'P', '0', "Plus k.2^n+1", "plus"},
    {MathTwin, 3, 3, 'T', '0', "Twin k.2^n\u00b11", "twin"},
    {MathSG, 10, 10, 'S', '0', "SG k.2^n-1 and k.2^(n+1)-1", "sg"},
    {MathCC, 5, 5, 'C', '0', "CC k.2^n+1 and k.2^(n+1)+1", "cc"},
    {MathTwinSG, 11, 11, 'J', '0', "Twin/SG k.2^n\u00b11 and k.2^(n+1)-1", "twin-sg"},
    {MathTwinCC, 7, 7, 'K', '0', "Twin/CC k.2^n\u00b11 and k.2^(n+1)+1", "twin-cc"},
    {MathLM, 43, 43, 'Z', '3', "LM k.2^n\u00b11 and k.2^(n\u00b11)-1", "lm"},
    {MathLP, 23, 23, 'Y', '3', "LP k.2^n\u00b11 and k.2^(n\u00b11)+1", "lp"},
    {MathCC1, 42, 42, '1', '3', "CC1 k.2^(n, n\u00b11)-1", "cc1"},
    {MathCC2, 21, 21, '2', '3', "CC2 k.2^(n, n\u00b11)+1", "cc2"},
    {MathMultiMath, 2, 0, '?', '0', "Multi-Math Bitmap", "multi"},
    {MathTripleArray, 2, 27, 'G', '3', "", nullptr},
};

// FormMask of a math type 1..13, or -1 for any other value.
int FormMaskOfMathType(int mathType);
// Math type of a mask found in a file header, or -1 for an unknown mask.
int MathTypeOfFormMask(int mask);
// Header letter and chain digit of a mask ('?' and '0' for an unknown mask).
char FormLetter(int mask);
char ChainDigit(int mask);
// Combo box text of a math type 1..12 (UTF-8, with the plus-minus sign).
const char* MathTypeText(int mathType);

// The nineteen Multi-Math forms, in the order of the per-form files.
enum class MMForm : int {
  Minus,
  Plus,
  Twin,
  SG,
  CC,
  TSG,
  TCC,
  CC1,
  CC2,
  LM,
  LP,
  TorSG,
  TorCC,
  TSGorCC1,
  TCCorCC2,
  TSGminusLM,
  TCCminusLP,
  TSGorCC1orTSM,
  TCCorCC2orTCM,
};
inline constexpr int MMFormCount = 19;
inline constexpr int SaveFormCount = 19;

// One per-form file, in the writer's order (the order in which the files are
// opened and every candidate is tested). Flag is the 1-based SaveForms flag
// that selects it, which is the Options dialog's order; the last two rows
// swap their flags. The combined forms of the SG family carry mask 2, those of
// the CC family mask 1, so a reader takes such a file for a Minus or a Plus
// sieve.
struct SaveFormFile {
  MMForm Form;
  int Flag;
  const char* Caption;     // Options dialog check box
  const char* Extension;   // appended to the output name
  const char* OptionName;  // parvex-cli --save-forms name
  int HeaderMask;          // letter and digit follow from it
};
inline constexpr SaveFormFile SaveFormFiles[MMFormCount] = {
    {MMForm::Minus, 1, "Minus", ".Minus", "minus", 2},
    {MMForm::Plus, 2, "Plus", ".Plus", "plus", 1},
    {MMForm::Twin, 3, "Twin", ".Twin", "twin", 3},
    {MMForm::SG, 4, "SG Pair", ".SG", "sg", 10},
    {MMForm::CC, 5, "CC Pair", ".CC", "cc", 5},
    {MMForm::TSG, 6, "Twin/SG", ".TSG", "tsg", 11},
    {MMForm::TCC, 7, "Twin/CC", ".TCC", "tcc", 7},
    {MMForm::CC1, 8, "CC1", ".CC1", "cc1", 42},
    {MMForm::CC2, 9, "CC2", ".CC2", "cc2", 21},
    {MMForm::LM, 10, "LM", ".LM", "lm", 43},
    {MMForm::LP, 11, "LP", ".LP", "lp", 23},
    {MMForm::TorSG, 12, "Twin or SG", ".TOrSG", "torsg", 2},
    {MMForm::TorCC, 13, "Twin or CC", ".TOrCC", "torcc", 1},
    {MMForm::TSGorCC1, 14, "TSG or CC1", ".TSGorCC1", "tsgorcc1", 2},
    {MMForm::TCCorCC2, 15, "TCC or CC2", ".TCCorCC2", "tccorcc2", 1},
    {MMForm::TSGminusLM, 16, "TSG Minus LM", ".TSGminusLM", "tsgminuslm", 2},
    {MMForm::TCCminusLP, 17, "TCC Minus LP", ".TCCminusLP", "tccminuslp", 1},
    {MMForm::TSGorCC1orTSM, 19, "TSG or CC1 or TSM", ".TSM", "tsm", 2},
    {MMForm::TCCorCC2orTCM, 18, "TCC or CC2 or TCM", ".TCM", "tcm", 1},
};

// The writers index their per-form counts both by table row and by MMForm.
constexpr bool FormsInWriterOrder() {
  for (int i = 0; i < MMFormCount; ++i)
    if (static_cast<int>(SaveFormFiles[i].Form) != i) return false;
  return true;
}
static_assert(FormsInWriterOrder(), "row i of SaveFormFiles must be MMForm i");

// The per-form file of SaveForms[saveFormIndex] (0-based); null outside 0..18.
constexpr const SaveFormFile* SaveFormOfFlag(int saveFormIndex) {
  for (const SaveFormFile& f : SaveFormFiles)
    if (f.Flag == saveFormIndex + 1) return &f;
  return nullptr;
}

// Captions of the nineteen SaveForms flags, in flag order.
inline constexpr std::array<const char*, SaveFormCount> SaveFormCaptions = [] {
  std::array<const char*, SaveFormCount> captions{};
  for (const SaveFormFile& f : SaveFormFiles) captions[static_cast<std::size_t>(f.Flag - 1)] = f.Caption;
  return captions;
}();

// Extension of the per-form file of SaveForms[saveFormIndex] (0-based):
// ".Minus", ".TSGminusLM", ...; null outside 0..18.
const char* FormFileExtension(int saveFormIndex);

// The two reference files of a Multi-Math set: the raw minus and plus rows.
inline constexpr const char* MinusRefExtension = ".MinusRef";
inline constexpr const char* PlusRefExtension = ".PlusRef";

}  // namespace parvex
