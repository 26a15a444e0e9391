// The part of a run every rank needs to strike ranges into its own copy of
// the bitmaps, as the words of rank 0's Job message, and the bitmaps a rank
// builds from it. Fast array runs are spread as their per-n lists instead
// (FaListWords per list). Cost: the message is a few dozen words; the
// bitmaps are the run's own size on every rank.
#pragma once
#include <cstdint>
#include <vector>

#include "ground/run.hpp"
#include "store/candidate_bitmap.hpp"

namespace parvex::mpi {

struct RunShape {
  std::uint64_t KMin = 0, KBase = 3, KMax = 0, NMin = 0, NMax = 0, NCount = 0, KCount = 0, RowBytes = 0, Rows = 0;
  std::uint64_t FormMask = 0, MultiMath = 0, NBase = 0;
  std::uint64_t StartDepth = 0;   // where the first range begins
  std::uint64_t FactorsFrom = 0;  // a factor file's first p: ranges send their hits from it on; 0: none
  std::uint64_t PayloadWords = 0;

  std::vector<std::uint64_t> Words() const;
  static bool FromWords(const std::vector<std::uint64_t>& w, RunShape& out);
};

RunShape ShapeOfRun(const SieveRun& run, std::uint64_t startDepth);

// A rank's own bitmaps and the run over them; the rows' contents come from
// rank 0 (or from the run rank 0 itself loaded).
class RankBitmaps {
 public:
  bool Create(const RunShape& shape, std::int32_t threads);
  SieveRun& Run() { return run_; }
  const RunShape& Shape() const { return shape_; }

 private:
  RunShape shape_;
  CandidateBitmap minus_, plus_;
  SieveRun run_;
};

}  // namespace parvex::mpi
