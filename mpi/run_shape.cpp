// Packing the run's shape and building a rank's bitmaps from it.
#include "mpi/run_shape.hpp"

#include "ground/config.hpp"
#include "job/factor_recorder.hpp"

namespace parvex::mpi {

// The order here is the message format: FromWords reads the same fields back by index, so a field
// added or moved must change in both.
std::vector<std::uint64_t> RunShape::Words() const {
  return {KMin, KBase,    KMax,      NMin,  NMax,       NCount,      KCount,      RowBytes,
          Rows, FormMask, MultiMath, NBase, StartDepth, FactorsFrom, PayloadWords};
}

bool RunShape::FromWords(const std::vector<std::uint64_t>& w, RunShape& s) {
  // Must equal the number of words that Words packs; any other length, empty included, is refused
  // before s is touched.
  if (w.size() != 15) return false;
  s.KMin = w[0], s.KBase = w[1], s.KMax = w[2], s.NMin = w[3], s.NMax = w[4], s.NCount = w[5], s.KCount = w[6];
  s.RowBytes = w[7], s.Rows = w[8], s.FormMask = w[9], s.MultiMath = w[10], s.NBase = w[11], s.StartDepth = w[12];
  s.FactorsFrom = w[13], s.PayloadWords = w[14];
  // Row sizes are turned into 64-bit words by dividing by 8, so a row must be whole words. On this
  // failure s is already filled.
  return s.NCount != 0 && s.RowBytes % 8 == 0;
}

RunShape ShapeOfRun(const SieveRun& run, std::uint64_t startDepth) {
  RunShape s;
  s.KMin = run.KMin, s.KBase = run.KBase, s.KMax = run.KMax, s.NMin = run.NMin, s.NMax = run.NMax;
  s.NCount = run.NCount, s.KCount = run.KCount, s.RowBytes = run.RowBytes, s.Rows = run.Rows;
  s.FormMask = static_cast<std::uint64_t>(run.FormMask), s.MultiMath = static_cast<std::uint64_t>(run.MultiMath);
  s.NBase = run.NBase;
  s.StartDepth = startDepth;
  s.FactorsFrom = run.Factors != nullptr ? run.Factors->FromP() : 0;
  // MultiMath has two bitmaps, each with two rows beyond NCount. With NCount 100 and RowBytes 64,
  // that gives 2 * 102 * 8 = 1632 words, against 800 without it.
  const std::uint64_t rows = run.MultiMath ? 2 * (run.NCount + 2) : run.NCount;
  s.PayloadWords = rows * (run.RowBytes / 8);
  return s;
}

bool RankBitmaps::Create(const RunShape& s, std::int32_t threads) {
  shape_ = s;
  // Rows of one bitmap; the count must agree with ShapeOfRun, which counts both.
  const std::uint64_t rows = s.MultiMath ? s.NCount + 2 : s.NCount;
  if (!minus_.Create(rows, s.RowBytes, s.KMin)) return false;
  if (s.MultiMath && !plus_.Create(rows, s.RowBytes, s.KMin)) return false;
  run_.KMin = s.KMin, run_.KBase = s.KBase, run_.KMax = s.KMax, run_.NMin = s.NMin, run_.NMax = s.NMax;
  run_.NCount = s.NCount, run_.KCount = s.KCount, run_.RowBytes = s.RowBytes, run_.Rows = s.Rows;
  run_.FormMask = static_cast<std::int32_t>(s.FormMask), run_.MultiMath = static_cast<std::int32_t>(s.MultiMath);
  run_.NBase = s.NBase;
  // The run borrows these row tables from minus_ and plus_, so it must not outlive this object.
  run_.MinusRows = minus_.RowTable();
  run_.PlusRows = s.MultiMath ? plus_.RowTable() : nullptr;
  run_.BatchQwords = config::BatchQwords;
  run_.Threads = threads;
  run_.StruckP.store(s.StartDepth);
  return true;
}

}  // namespace parvex::mpi
