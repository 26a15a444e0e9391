// Tables of the job record: math types, masks, letters and form captions.
#include "job/sieve_job.hpp"

#include <ctime>

#include "platform/config.hpp"

namespace parvex {

namespace {
struct MathRow {
  int mathType;
  int mask;
  const char* text;
};
constexpr MathRow kMathRows[] = {
    {1, 2, "Minus k.2^n-1"},
    {2, 1, "Plus k.2^n+1"},
    {3, 3, "Twin k.2^n\u00b11"},
    {4, 10, "SG k.2^n-1 and k.2^(n+1)-1"},
    {5, 5, "CC k.2^n+1 and k.2^(n+1)+1"},
    {6, 11, "Twin/SG k.2^n\u00b11 and k.2^(n+1)-1"},
    {7, 7, "Twin/CC k.2^n\u00b11 and k.2^(n+1)+1"},
    {8, 43, "LM k.2^n\u00b11 and k.2^(n\u00b11)-1"},
    {9, 23, "LP k.2^n\u00b11 and k.2^(n\u00b11)+1"},
    {10, 42, "CC1 k.2^(n, n\u00b11)-1"},
    {11, 21, "CC2 k.2^(n, n\u00b11)+1"},
    {12, 2, "Multi-Math Bitmap"},
    {13, 2, ""},
};

struct MaskRow {
  int mask;
  int mathType;
  char letter;
  char digit;
};
constexpr MaskRow kMaskRows[] = {
    {1, 2, 'P', '0'},   {2, 1, 'M', '0'},   {3, 3, 'T', '0'},   {5, 5, 'C', '0'},
    {7, 7, 'K', '0'},   {10, 4, 'S', '0'},  {11, 6, 'J', '0'},  {21, 11, '2', '3'},
    {23, 9, 'Y', '3'},  {27, 13, 'G', '3'}, {42, 10, '1', '3'}, {43, 8, 'Z', '3'},
};
}  // namespace

const std::array<const char*, SaveFormCount> SaveFormCaptions = {
    "Minus", "Plus", "Twin", "SG Pair", "CC Pair", "Twin/SG", "Twin/CC",
    "CC1", "CC2", "LM", "LP", "Twin or SG", "Twin or CC", "TSG or CC1",
    "TCC or CC2", "TSG Minus LM", "TCC Minus LP", "TCC or CC2 or TCM", "TSG or CC1 or TSM",
};

int FormMaskOfMathType(int mathType) {
  for (const auto& r : kMathRows)
    if (r.mathType == mathType) return r.mask;
  return -1;
}

int MathTypeOfFormMask(int mask) {
  for (const auto& r : kMaskRows)
    if (r.mask == mask) return r.mathType;
  return -1;
}

char FormLetter(int mask) {
  for (const auto& r : kMaskRows)
    if (r.mask == mask) return r.letter;
  return '?';
}

char ChainDigit(int mask) {
  for (const auto& r : kMaskRows)
    if (r.mask == mask) return r.digit;
  return '0';
}

const char* MathTypeText(int mathType) {
  if (mathType < 1 || mathType > 12) return "";
  return kMathRows[mathType - 1].text;
}

SieveJob& Job() {
  static SieveJob job;
  return job;
}

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void FillRunFromJob(SieveRun& run, std::uint64_t nCount, std::atomic<std::int32_t>* stopFlag) {
  const SieveJob& job = Job();
  run.KBase = job.KBase;
  run.KMax = job.KMax;
  run.NMin = job.NMin;
  run.NMax = job.NMax;
  run.StartP = job.StartP;
  run.EndP = job.EndP;
  run.NCount = nCount;
  run.Rows = nCount + ((job.FormMask & form::NeedsDown) ? 1 : 0) + ((job.FormMask & form::NeedsUp) ? 1 : 0);
  run.UseStartStop = job.UseStartStop;
  run.FormMask = job.FormMask;
  // The whole name: a shortened one would write some other file. A name the
  // system cannot take fails when the writer opens it, with its reason.
  run.OutputName = job.OutputFile;
  run.BatchQwords = config::BatchQwords;
  run.ThreadIndex = 0;
  run.StopFlag = stopFlag;
  run.Threads = job.Threads;
  run.MultiMath = 0;
  run.NBase = job.NMin;
}

}  // namespace parvex
