// What a job asks for and what one running sieve works on, as plain values.
// SieveJob is the job as the engine holds it (ranges, forms, files, options,
// copied from the front end's JobRequest by CCalcThread) and the progress the
// sieve side publishes in it; SieveRun is one running
// sieve, handed to the sieve threads and the file writers. Every layer takes
// these by reference: the one job of a process lives in job/ (Job()).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/forms.hpp"

namespace parvex {

class PrimeGenerator;  // arith/prime_generator.hpp
class FactorRecorder;  // job/factor_recorder.hpp

enum SieveStartup : std::int32_t {
  StartupNew = 0,
  StartupResume = 1,
  StartupCombine = 2,
  StartupFreeRun = 30,
  StartupGeneratorTest = 31,
  StartupConsSquare = 32,
};

// Progress values and the options a running job reads afresh at every save
// are atomics: the front end and several sieve threads touch them.
// The candidate files written for the primality testers: the sieve's own
// header line, an ABC file (one "k n" line per candidate) or an ABCD file
// (one block per n, k as differences).
enum class OutputFormat : std::int32_t { Header = 0, Abc = 1, Abcd = 2 };

struct SieveJob {
  std::string InputFile;
  std::string OutputFile;
  std::string MergeFile;
  std::int32_t Startup = 0;
  std::uint64_t KMin = 0;
  std::uint64_t KMax = 0;
  std::uint64_t NMin = 0;
  std::uint64_t NMax = 0;
  std::uint64_t KBase = 0;
  std::int32_t MathType = 0;
  std::int32_t FormMask = 0;
  std::int32_t MultiMath = 0;
  std::int32_t TripleArray = 0;
  std::int32_t UseStartStop = 0;
  std::uint64_t StartP = 0;
  std::uint64_t EndP = 0;
  std::int32_t MemoryMB = 0;
  std::int32_t Threads = 0;
  std::int32_t FastArray = 0;
  std::int64_t SaveIntervalSec = 0;
  std::atomic<std::int64_t> LastSaveTime{0};
  std::atomic<std::int32_t> CheckpointOnly{0};
  std::array<std::atomic<std::int32_t>, SaveFormCount> SaveForms{};
  std::atomic<std::int64_t> CandidatesLeft{0};
  std::atomic<std::uint64_t> CurrentP{0};
  std::atomic<std::uint64_t> GeneratorP{0};
  // Per-n candidate counts found by the range scan of a text file, one entry
  // per run of equal n in file order.
  std::vector<std::uint64_t> NCounts;
  // A campaign's options.
  std::string FactorsFile;                // a factor line for every removal from FactorsFrom on; "" for none
  std::uint64_t FactorsFrom = 0;          // 0: where the run passes k Max
  std::vector<std::string> ApplyFactors;  // factor files whose removals a resume applies first
  OutputFormat Format = OutputFormat::Header;
  double StopRate = 0;               // seconds per removed candidate that end the sieve; 0: never
  std::int64_t StopWindowSec = 600;  // the span of sieving the rate is measured over
};

// Wall clock in whole seconds, the clock of LastSaveTime and the save interval.
std::int64_t NowSeconds();

// One running sieve. Owned by the set-up that builds it; outlives every
// thread it is handed to.
struct SieveRun {
  std::uint64_t KMin = 0;  // the job's k Min, recorded in Multi-Math headers
  std::uint64_t KBase = 3;
  std::uint64_t KMax = 0;
  std::uint64_t NMin = 0;
  std::uint64_t NMax = 0;
  std::uint64_t StartP = 0;
  std::uint64_t EndP = 0;
  std::uint64_t KCount = 0;
  std::uint64_t NCount = 0;
  std::uint64_t RowBytes = 0;
  std::uint64_t Rows = 0;  // residue rows
  std::int32_t UseStartStop = 0;
  std::int32_t FormMask = 0;
  std::uint64_t* const* MinusRows = nullptr;
  std::string OutputName;  // OutputFile, whole
  // The format of the candidate files written (job's Format).
  OutputFormat Format = OutputFormat::Header;
  std::int32_t BatchQwords = 6000;
  std::int32_t ThreadIndex = 0;
  std::atomic<std::int32_t>* StopFlag = nullptr;
  std::int32_t Threads = 0;
  std::int32_t MultiMath = 0;
  std::uint64_t* const* PlusRows = nullptr;
  std::uint64_t NBase = 0;
  // The job's prime generator (its table built, positioned at GeneratorP),
  // which the run's generator thread draws from.
  PrimeGenerator* Generator = nullptr;
  // Fast array runs only.
  std::int32_t FastArray = 0;
  std::uint64_t* const* FaLists = nullptr;
  std::int32_t* const* FaIndex = nullptr;
  std::uint64_t FaShift = 0;
  // The largest k of all lists: above it the hit kernel strikes them.
  std::uint64_t FaHigh = 0;
  // The lists' presence filter (store/fast_array_index.hpp): FaFilterWords
  // words per list, a bit per 2^FaFilterShift k; null when there is none.
  const std::uint64_t* FaFilter = nullptr;
  std::uint64_t FaFilterWords = 0;
  std::uint64_t FaFilterShift = 0;
  // Depth up to which every prime has really been struck: what checkpoints and
  // the final output record. The pipeline's CurrentP runs ahead of it.
  std::atomic<std::uint64_t> StruckP{0};
  // Set when a sieve thread ran out of memory part-way: the bitmaps may then
  // lack strikes below StruckP, so the set-up writes no output.
  mutable std::atomic<std::int32_t> OutOfMemory{0};
  // The options the front end may change while the job runs, read afresh at
  // every save: the job's own atomics (none set when null).
  const std::atomic<std::int32_t>* CheckpointOnly = nullptr;
  const std::array<std::atomic<std::int32_t>, SaveFormCount>* SaveForms = nullptr;
  // The run's factor file (null when none): the hit strikes from its first p
  // on go through it, and every recorded depth is synced to it first.
  FactorRecorder* Factors = nullptr;
};

// n of residue row 0 of a single-form run: one row below NMin when the mask
// has a number of n - 1.
inline std::uint64_t SingleFormResidueBaseN(int formMask, std::uint64_t nMin) {
  return nMin - ResidueRowShift(formMask);
}

}  // namespace parvex
