// Look-ups in the form tables. The tables are a few dozen rows, so a linear
// search costs less than keeping an index beside them.
#include "ground/forms.hpp"

namespace parvex {

namespace {

const MathTypeRow* RowOfMathType(int mathType) {
  for (const MathTypeRow& r : MathTypeRows)
    if (r.MathType == mathType) return &r;
  return nullptr;
}

// Mask 0 names no type: a Multi-Math set is recognised by its own header.
const MathTypeRow* RowOfHeaderMask(int mask) {
  if (mask == 0) return nullptr;
  for (const MathTypeRow& r : MathTypeRows)
    if (r.HeaderMask == mask) return &r;
  return nullptr;
}

}  // namespace

int FormMaskOfMathType(int mathType) {
  const MathTypeRow* r = RowOfMathType(mathType);
  return r != nullptr ? r->FormMask : -1;
}

int MathTypeOfFormMask(int mask) {
  const MathTypeRow* r = RowOfHeaderMask(mask);
  return r != nullptr ? r->MathType : -1;
}

char FormLetter(int mask) {
  const MathTypeRow* r = RowOfHeaderMask(mask);
  return r != nullptr ? r->Letter : '?';
}

char ChainDigit(int mask) {
  const MathTypeRow* r = RowOfHeaderMask(mask);
  return r != nullptr ? r->Digit : '0';
}

const char* MathTypeText(int mathType) {
  // Type 13 is never offered in the combo box.
  if (mathType < MathMinus || mathType > MathMultiMath) return "";
  return RowOfMathType(mathType)->Text;
}

const char* FormFileExtension(int saveFormIndex) {
  const SaveFormFile* f = SaveFormOfFlag(saveFormIndex);
  return f != nullptr ? f->Extension : nullptr;
}

}  // namespace parvex
