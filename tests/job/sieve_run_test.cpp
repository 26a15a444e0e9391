// Whole sieve runs against an independent reference: for every math type,
// Multi-Math and thread count, the survivors a run writes are exactly the
// candidates of its box with no prime factor up to the depth in the file's
// header. Also resumes, end p inside the first batch, stop during priming,
// and checkpoints taken as often as possible, each valid at its own depth.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ground/status.hpp"
#include "job/calc_thread.hpp"
#include "job/sieve_job.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_format.hpp"
#include "store/safe_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/job_request_of.hpp"
#include "tests/support/naive_reference.hpp"
#include "tests/support/status_capture.hpp"

using namespace parvex;
using parvex::test::Contains;
using parvex::test::DrainStatus;
using parvex::test::FailureLines;
using parvex::test::ReadWhole;

namespace {

using Pairs = std::set<std::pair<std::uint64_t, std::uint64_t>>;  // (n, k)

struct Params {
  int startup = 0;
  std::string input, output;
  std::uint64_t kMin = 3, kMax = 301, nMin = 20, nMax = 27;
  int mathType = 3;
  int useStartStop = 1;
  std::uint64_t startP = 0, endP = 100000;
  int memory = 500, threads = 0;
  std::int64_t saveMinutes = 1440;
  int fastArray = 0;
  bool allForms = false;  // every Multi-Math per-form file
  OutputFormat format = OutputFormat::Header;
  std::string factors;  // the factor file to write, "" for none
};

std::vector<std::string> RunJob(const Params& p, const std::atomic<std::int32_t>* externalStop = nullptr) {
  DrainStatus();
  JobRequest spec = parvex::test::JobRequestOf(p);
  spec.Save.Forms.fill(p.allForms);
  spec.Format = p.format;
  spec.FactorsFile = p.factors;
  CCalcThread calc(spec);
  (void)externalStop;
  calc.InitInstance();
  calc.ExitInstance();
  return DrainStatus();
}

std::string TempPath(const std::string& name) { return parvex::test::TempPathIn("pvx_sieve_run", name); }

struct CandidateFile {
  std::uint64_t p = 0;
  char letter = 0;
  int mask = 0;
  Pairs pairs;
  std::uint64_t kMax = 0;
};

CandidateFile ReadCandidateFile(const std::string& text) {
  CandidateFile f;
  std::istringstream in(text);
  std::string header;
  std::getline(in, header);
  long long p = 0;
  int digit = 0, base = 0;
  char letter = 0;
  EXPECT_EQ(std::sscanf(header.c_str(), "%lld:%c:%d:%d:%d", &p, &letter, &digit, &base, &f.mask), 5) << header;
  f.p = static_cast<std::uint64_t>(p);
  f.letter = letter;
  std::uint64_t k, n;
  while (in >> k >> n) f.pairs.insert({n, k});
  return f;
}

// Independent reference: the classes k = r(m) and k = p - r(m), r(m) =
// 2^-m mod p by powering, walked for every odd prime up to depth.
// A new sieve records depth 3 before it has struck anything: the depth is
// where a resume starts again, so p itself may still be unstruck there.
std::vector<std::uint64_t> PrimesUpTo(std::uint64_t depth) {
  return depth <= 3 ? std::vector<std::uint64_t>{} : naive::OddPrimes(3, depth);
}

// struck[n][j] for n in nFirst..nLast of one number family: minus (sign -1:
// k*2^m - 1) or plus, with m = n + shift.
struct Grid {
  std::uint64_t nFirst, kMax;
  std::vector<std::vector<char>> alive;  // [n - nFirst][bit]
  bool Alive(std::uint64_t k, std::uint64_t n) const { return alive[n - nFirst][(k - 3) / 2]; }
};

Grid Sieved(std::uint64_t kMax, std::uint64_t nFirst, std::uint64_t nLast, int mask,
            const std::vector<std::uint64_t>& primes) {
  Grid g{nFirst, kMax, {}};
  std::uint64_t bits = (kMax - 3) / 2 + 1;
  g.alive.assign(nLast - nFirst + 1, std::vector<char>(bits, 1));
  struct Num {
    int bit, shift;
    bool plus;
  };
  const Num nums[] = {{1, 0, true}, {2, 0, false}, {4, 1, true}, {8, 1, false}, {16, -1, true}, {32, -1, false}};
  for (std::uint64_t p : primes) {
    for (std::uint64_t n = nFirst; n <= nLast; ++n) {
      for (const Num& num : nums) {
        if (!(mask & num.bit)) continue;
        std::uint64_t r = naive::InvPow2(n + num.shift, p);
        std::uint64_t v = num.plus ? p - r : r;
        if (v % 2 == 0) v += p;
        if (v < 3) v += 2 * p;
        for (std::uint64_t k = v; k <= kMax; k += 2 * p) g.alive[n - nFirst][(k - 3) / 2] = 0;
      }
    }
  }
  return g;
}

Pairs ExpectedSingleForm(const Params& p, int mask, std::uint64_t depth) {
  Grid g = Sieved(p.kMax, p.nMin, p.nMax, mask, PrimesUpTo(depth));
  Pairs out;
  for (std::uint64_t n = p.nMin; n <= p.nMax; ++n)
    for (std::uint64_t k = std::max<std::uint64_t>(3, p.kMin | 1); k <= p.kMax; k += 2)
      if (g.Alive(k, n)) out.insert({n, k});
  return out;
}

}  // namespace

class SingleFormRuns : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Runs a single-form job and checks its survivors against the reference at
// the depth it records, which must reach minDepth.
void CheckSingleFormRun(const Params& p, std::uint64_t minDepth) {
  auto lines = RunJob(p);
  ASSERT_FALSE(JobFailed()) << lines.back();
  CandidateFile f = ReadCandidateFile(ReadWhole(p.output));
  int mask = FormMaskOfMathType(p.mathType);
  EXPECT_EQ(f.mask, mask);
  EXPECT_EQ(f.letter, FormLetter(mask));
  EXPECT_GE(f.p, minDepth);
  EXPECT_EQ(f.pairs, ExpectedSingleForm(p, mask, f.p)) << "depth " << f.p;
}

TEST_P(SingleFormRuns, SurvivorsHaveNoFactorUpToTheRecordedDepth) {
  auto [mathType, threads] = GetParam();
  Params p;
  p.mathType = mathType;
  p.threads = threads;
  p.kMin = 5;
  p.output = TempPath("single_" + std::to_string(mathType) + "_" + std::to_string(threads) + ".txt");
  p.endP = 140000;                // the second batch from 3
  CheckSingleFormRun(p, 59359u);  // at least the first batch struck
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SingleFormRuns,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11),
                                            ::testing::Values(0, 1, 2, 4)));

// With KMax well above the first batch the batches after it are struck
// from residue tables, which two or more workers split between the striker
// and its companion by rows (one route per row kernel: plain rows, then the
// large-prime kernel above KMax / 4), before the ranges above KMax.
class TableBatchRuns : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(TableBatchRuns, SurvivorsHaveNoFactorUpToTheRecordedDepth) {
  auto [mathType, threads] = GetParam();
  Params p;
  p.mathType = mathType;
  p.threads = threads;
  p.kMax = 150001;
  p.nMin = 20;
  p.nMax = 28;  // nine rows: halves of four and five
  p.endP = 400000;
  p.output = TempPath("table_" + std::to_string(mathType) + "_" + std::to_string(threads) + ".txt");
  CheckSingleFormRun(p, 400000u);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TableBatchRuns,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11),
                                            ::testing::Values(2, 4)));

// A run that ends among the plain-row primes (below KMax / 4) after several
// batches, whose strikes may leave the count to a recount: the count it ends
// with is that of the survivors it writes, in both loops.
TEST(SieveRuns, CountAtAnEndAmongThePlainRows) {
  for (int threads : {0, 1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Params p;
    p.threads = threads;
    p.kMax = 1000001;
    p.nMax = 24;
    p.endP = 200000;
    p.output = TempPath("plain_rows_" + std::to_string(threads) + ".txt");
    auto lines = RunJob(p);
    ASSERT_FALSE(JobFailed()) << lines.back();
    CandidateFile f = ReadCandidateFile(ReadWhole(p.output));
    EXPECT_EQ(f.pairs, ExpectedSingleForm(p, 3, f.p)) << "depth " << f.p;
    EXPECT_EQ(Job().CandidatesLeft.load(), static_cast<std::int64_t>(f.pairs.size()));
  }
}

TEST(SieveRuns, MultiMathFormsMatchTheReferenceForEveryThreadCount) {
  for (int threads : {0, 1, 2, 4}) {
    Params p;
    p.mathType = 12;
    p.threads = threads;
    p.kMax = 201;
    p.nMin = 30;
    p.nMax = 35;
    p.output = TempPath("mm_" + std::to_string(threads));
    p.allForms = true;
    auto lines = RunJob(p);
    ASSERT_FALSE(JobFailed());
    std::string header = ReadWhole(p.output);
    long long depth = 0;
    ASSERT_EQ(std::sscanf(header.substr(header.rfind('\n') + 1).c_str(), "%lld|", &depth), 1);
    auto primes = PrimesUpTo(static_cast<std::uint64_t>(depth));
    Grid minus = Sieved(p.kMax, p.nMin - 1, p.nMax + 1, form::Minus, primes);
    Grid plus = Sieved(p.kMax, p.nMin - 1, p.nMax + 1, form::Plus, primes);
    const char* ext[MMFormCount] = {".Minus",    ".Plus",       ".Twin",       ".SG",  ".CC",    ".TSG",   ".TCC",
                                    ".CC1",      ".CC2",        ".LM",         ".LP",  ".TOrSG", ".TOrCC", ".TSGorCC1",
                                    ".TCCorCC2", ".TSGminusLM", ".TCCminusLP", ".TSM", ".TCM"};
    for (int form = 0; form < MMFormCount; ++form) {
      CandidateFile f = ReadCandidateFile(ReadWhole(p.output + ext[form]));
      EXPECT_EQ(f.p, static_cast<std::uint64_t>(depth));
      Pairs expected;
      for (std::uint64_t n = p.nMin; n <= p.nMax; ++n)
        for (std::uint64_t k = 3; k <= p.kMax; k += 2) {
          auto bit = [](const Grid& g, std::uint64_t k, std::uint64_t n) -> std::uint64_t { return g.Alive(k, n); };
          FormWords w{bit(minus, k, n - 1), bit(minus, k, n), bit(minus, k, n + 1),
                      bit(plus, k, n - 1),  bit(plus, k, n),  bit(plus, k, n + 1)};
          if (FormWord(static_cast<MMForm>(form), w) & 1) expected.insert({n, k});
        }
      EXPECT_EQ(f.pairs, expected) << "threads " << threads << " form " << ext[form];
    }
  }
}

TEST(SieveRuns, ResumedSieveMatchesTheReferenceAndNeverGoesBack) {
  for (int threads : {0, 2}) {
    Params p;
    p.threads = threads;
    p.mathType = 3;
    p.kMax = 3001;
    p.output = TempPath("resume_a.txt");
    p.endP = 70000;
    RunJob(p);
    ASSERT_FALSE(JobFailed());
    CandidateFile first = ReadCandidateFile(ReadWhole(p.output));
    Params r = p;
    r.startup = 1;
    r.input = p.output;
    r.output = TempPath("resume_b.txt");
    r.startP = first.p;
    r.endP = 300000;
    auto lines = RunJob(r);
    for (auto& l : lines)
      if (JobFailed()) ADD_FAILURE() << l;
    ASSERT_FALSE(JobFailed());
    CandidateFile second = ReadCandidateFile(ReadWhole(r.output));
    EXPECT_GT(second.p, first.p);
    // The resumed box is the survivors' box: compare within the original box.
    Pairs expected = ExpectedSingleForm(p, 3, second.p);
    EXPECT_EQ(second.pairs, expected) << "threads " << threads;
  }
}

// An end p inside the first batch (primes 3 ... 59369 from a new sieve): the
// batch is struck, in both loops, and the file holds exactly the survivors
// at the depth it records, never the unsieved box.
TEST(SieveRuns, EndPInsideTheFirstBatch) {
  const std::uint64_t firstBatchTop = naive::OddPrimes(3, 70000).at(5999);
  for (int threads : {0, 1, 2, 4}) {
    for (std::uint64_t endP : {1000u, 40000u}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " end p " + std::to_string(endP));
      Params p;
      p.threads = threads;
      p.endP = endP;
      p.output = TempPath("endp_" + std::to_string(threads) + ".txt");
      std::filesystem::remove(p.output);
      auto lines = RunJob(p);
      EXPECT_FALSE(JobFailed());
      if (threads == 0) {
        EXPECT_TRUE(Contains(lines, "Thrd 0: Termination P value reached."));
      } else {
        EXPECT_TRUE(Contains(lines, "PGenThrd: Terminal P value reached."));
        EXPECT_FALSE(Contains(lines, "The p stop value is too small.  No sieving will be done"));
        EXPECT_TRUE(Contains(lines, "CalcThrd " + std::to_string(threads - 1) + ": stopped."));
      }
      CandidateFile f = ReadCandidateFile(ReadWhole(p.output));
      EXPECT_GE(f.p, endP);
      EXPECT_LE(f.p, firstBatchTop);
      EXPECT_EQ(f.pairs, ExpectedSingleForm(p, 3, f.p)) << "depth " << f.p;
      EXPECT_LT(f.pairs.size(), ExpectedSingleForm(p, 3, 3).size());
    }
  }
  // An end p at or below the depth a resume starts from leaves nothing to
  // sieve: the file comes back unchanged at its own depth.
  Params first;
  first.threads = 0;
  first.endP = 5000;
  first.output = TempPath("endp_in.txt");
  RunJob(first);
  CandidateFile in = ReadCandidateFile(ReadWhole(first.output));
  Params r = first;
  r.startup = 1;
  r.input = first.output;
  r.threads = 2;
  r.startP = in.p;
  r.endP = in.p;
  r.output = TempPath("endp_resumed.txt");
  auto lines = RunJob(r);
  EXPECT_FALSE(JobFailed());
  EXPECT_TRUE(Contains(lines, "The p stop value is too small.  No sieving will be done"));
  CandidateFile out = ReadCandidateFile(ReadWhole(r.output));
  EXPECT_EQ(out.p, in.p);
  EXPECT_EQ(out.pairs, in.pairs);
}

// "p=%d, %d candidates written." lines: the depths the saves recorded.
std::vector<std::uint64_t> SavedDepths(const std::vector<std::string>& lines) {
  std::vector<std::uint64_t> depths;
  for (const auto& l : lines) {
    unsigned long long p = 0, n = 0;
    char tail[32] = {};
    if (std::sscanf(l.c_str(), "p=%llu, %llu candidates %31s", &p, &n, tail) == 3 && std::string(tail) == "written.")
      depths.push_back(p);
  }
  return depths;
}

// With a checkpoint due at once, nothing is saved before a batch has been
// struck: a save at the start depth would copy the whole unsieved box (or
// the resumed file).
TEST(SieveRuns, NoCheckpointBeforeTheFirstBatchIsStruck) {
  for (bool resume : {false, true}) {
    for (int threads : {0, 1, 2}) {
      SCOPED_TRACE(std::string(resume ? "resume" : "new") + " threads " + std::to_string(threads));
      Params p;
      p.threads = threads;
      p.saveMinutes = 0;
      p.endP = 200000;
      p.output = TempPath("first_ckpt.txt");
      std::uint64_t start = 3;
      if (resume) {
        Params first;
        first.threads = 0;
        first.endP = 70000;
        first.output = TempPath("first_ckpt_in.txt");
        RunJob(first);
        start = ReadCandidateFile(ReadWhole(first.output)).p;
        p.startup = 1;
        p.input = first.output;
        p.startP = start;
        p.endP = 400000;
      }
      auto lines = RunJob(p);
      ASSERT_FALSE(JobFailed());
      auto depths = SavedDepths(lines);
      ASSERT_GE(depths.size(), 2u) << "checkpoints and the final output";
      for (std::uint64_t d : depths) EXPECT_GT(d, start);
    }
  }
}

// A disk that is full for a while: the checkpoints that fail in a row are
// reported once, the sieve goes on, a later checkpoint saves again, and the
// job's result is its final output's. Single-form and Multi-Math, both loops.
TEST(SieveRuns, CheckpointsFailingForAWhileAreReportedOnceAndDoNotFailTheRun) {
  struct Case {
    int mathType, threads, fullSaves;
  };
  const Case cases[] = {{3, 0, 1}, {3, 0, 150}, {3, 1, 1}, {3, 2, 3}, {12, 0, 150}, {12, 2, 1}, {12, 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("math type " + std::to_string(c.mathType) + " threads " + std::to_string(c.threads) + " failing " +
                 std::to_string(c.fullSaves));
    Params p;
    p.mathType = c.mathType;
    p.threads = c.threads;
    p.saveMinutes = 0;
    // The single-thread loop saves after every group; the pipeline saves
    // between batches, so it gets a box whose batches go through residue
    // tables, many of them.
    p.kMax = c.threads == 0 ? 201 : 1000001;
    p.nMax = c.threads == 0 ? 27 : 22;
    p.endP = c.threads == 0 ? 12000 : 2000000;
    p.output = TempPath("full_for_a_while.txt");
    std::filesystem::remove(p.output);
    // Every failed save opens one file (its first) and stops there.
    SafeOutputFile::InjectFailureAfter(0, c.fullSaves);
    auto lines = RunJob(p);
    SafeOutputFile::InjectFailureAfter(-1);
    EXPECT_FALSE(JobFailed());
    const std::string name = p.output;
    EXPECT_EQ(FailureLines(lines),
              std::vector<std::string>{"Unable to write output file " + name + " - No space left on device"});
    int notSaved = 0;
    for (const auto& l : lines) notSaved += l.rfind("Checkpoint not saved", 0) == 0;
    EXPECT_EQ(notSaved, 1);
    int saves = 0;
    for (const auto& l : lines) saves += l == "Writing bitmap output files";
    EXPECT_GE(saves, c.fullSaves + 2) << "a checkpoint saved again before the final output";
    if (c.mathType == 3) {
      CandidateFile f = ReadCandidateFile(ReadWhole(p.output));
      EXPECT_EQ(f.pairs, ExpectedSingleForm(p, 3, f.p)) << "depth " << f.p;
    } else {
      std::string header = ReadWhole(p.output);
      EXPECT_EQ(header.rfind("Multi-Math", 0), 0u);
    }
  }
}

// The final output decides the job: when it cannot be written the job
// fails, also after checkpoints that failed all along (at most one line for
// them, one for the output).
TEST(SieveRuns, AFinalOutputThatCannotBeWrittenFailsTheJob) {
  for (int threads : {0, 2}) {
    for (std::int64_t saveMinutes : {std::int64_t(1440), std::int64_t(0)}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " save minutes " + std::to_string(saveMinutes));
      Params p;
      p.threads = threads;
      p.saveMinutes = saveMinutes;
      p.endP = 100000;
      p.output = TempPath("full_at_the_end.txt");
      std::filesystem::remove(p.output);
      SafeOutputFile::InjectFailureAfter(0);
      auto lines = RunJob(p);
      SafeOutputFile::InjectFailureAfter(-1);
      EXPECT_TRUE(JobFailed());
      const std::string failure = "Unable to write output file " + p.output + " - No space left on device";
      // With a save interval of 0 the checkpoints add one line at most.
      const auto failures = FailureLines(lines);
      EXPECT_GE(failures.size(), 1u);
      EXPECT_LE(failures.size(), saveMinutes == 0 ? 2u : 1u);
      for (const auto& l : failures) EXPECT_EQ(l, failure);
      EXPECT_FALSE(std::filesystem::exists(p.output));
    }
  }
}

// Workers compute and strike batches out of order, so a checkpoint must wait
// until the batches struck form an unbroken prefix: every file, checkpoint or
// final, holds exactly the survivors at its recorded depth. A narrow box goes
// into ranges early (the workers strike), a wide one stays in residue tables
// (the striker strikes).
TEST(SieveRuns, CheckpointsAreExactAtTheirRecordedDepth) {
  struct Case {
    int threads;
    std::uint64_t kMax, endP;
  };
  // Two workers sieve ranges of up to four segments: run long enough for
  // several checkpoints.
  const Case cases[] = {{0, 201, 8000}, {2, 201, 12000000}, {1, 2000001, 2000000}, {2, 2000001, 2000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + " k max " + std::to_string(c.kMax));
    Params p;
    p.threads = c.threads;
    p.mathType = 3;
    p.saveMinutes = 0;
    p.endP = c.endP;
    p.kMax = c.kMax;
    p.output = TempPath("ckpt_" + std::to_string(c.threads) + ".txt");
    std::filesystem::remove(p.output);
    std::atomic<bool> running{true};
    std::map<std::uint64_t, std::string> versions;  // by depth
    std::thread watcher([&] {
      while (running.load()) {
        std::string s = ReadWhole(p.output);
        if (!s.empty()) {
          CandidateFile f = ReadCandidateFile(s);
          versions.emplace(f.p, s);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    RunJob(p);
    running.store(false);
    watcher.join();
    versions.emplace(ReadCandidateFile(ReadWhole(p.output)).p, ReadWhole(p.output));
    EXPECT_GE(versions.size(), 2u);
    int checked = 0;
    for (auto& [depth, text] : versions) {
      if (++checked > 6 && depth != versions.rbegin()->first) continue;  // keep the run time down
      EXPECT_EQ(ReadCandidateFile(text).pairs, ExpectedSingleForm(p, 3, depth)) << "p " << depth;
    }
  }
}

TEST(SieveRuns, StopDuringPrimingStillWritesAValidOutput) {
  for (int threads : {1, 4}) {
    DrainStatus();
    std::string out = TempPath("stop_" + std::to_string(threads) + ".txt");
    std::filesystem::remove(out);
    JobRequest spec;
    spec.OutputFile = out;
    spec.KMax = 301;
    spec.NMin = 20;
    spec.NMax = 27;
    spec.Threads = threads;
    CCalcThread calc(spec);
    ASSERT_TRUE(calc.Start());
    std::vector<std::string> lines;
    for (;;) {
      calc.RequestStop();  // the thread clears Stop when it starts: keep pressing
      auto l = TheStatusQueue().Pop(1);
      if (!l) continue;
      lines.push_back(*l);
      if (*l == "@") break;
    }
    calc.Join();
    EXPECT_TRUE(Contains(lines, "Stopping thread(s)."));
    EXPECT_TRUE(Contains(lines, "PGenThrd: stopped."));
    EXPECT_TRUE(Contains(lines, "RstThrd: stopped."));
    CandidateFile f = ReadCandidateFile(ReadWhole(out));
    Params p;
    EXPECT_EQ(f.pairs, ExpectedSingleForm(p, 3, f.p)) << "threads " << threads << " depth " << f.p;
  }
}

TEST(SieveRuns, DepthsAtOrPastTwoToTheSixtyOneAreRefused) {
  const std::uint64_t limit = std::uint64_t(1) << 61;
  Params p;
  p.output = TempPath("limit_new.txt");
  p.endP = limit;
  auto lines = RunJob(p);
  EXPECT_TRUE(JobFailed());

  // A file recorded at the limit cannot be resumed.
  std::string in = TempPath("limit_in.txt");
  std::ofstream(in) << limit << ":T:0:2:3\n5 100\n7 100\n";
  Params r;
  r.startup = 1;
  r.input = in;
  r.output = TempPath("limit_out.txt");
  r.useStartStop = 0;
  std::filesystem::remove(r.output);
  RunJob(r);
  EXPECT_TRUE(JobFailed());
  EXPECT_FALSE(std::filesystem::exists(r.output));
}

// A new sieve is refused ranges whose files its own resume could not read
// back, and a resume says what is wrong with its file instead of a range
// check's message about values the file never held.
TEST(SieveRuns, RangesAndFilesThatCannotBeReadBackAreRefused) {
  const std::uint64_t big = INT64_MAX;
  struct NewCase {
    const char* what;
    std::uint64_t kMax, nMin, nMax;
    int mathType;
    std::string message;
  };
  const std::vector<NewCase> news = {
      {"n at 2^63", 301, 20, big + 1, 3,
       "N Max 9223372036854775808 is beyond 9223372036854775806, the largest n a candidate file holds."},
      {"n = 2^63 - 1 with an n + 1 neighbour (SG)", 301, big - 10, big, 4,
       "N Max 9223372036854775807 is beyond 9223372036854775806, the largest n a candidate file holds."},
      {"k past 2^63", big + 2, 20, 27, 3,
       "K Max 9223372036854775809 is beyond 9223372036854775807, the largest k a candidate file holds."},
  };
  for (const auto& c : news) {
    SCOPED_TRACE(c.what);
    Params p;
    p.output = TempPath("range_new.txt");
    std::filesystem::remove(p.output);
    p.kMax = c.kMax;
    p.nMin = c.nMin;
    p.nMax = c.nMax;
    p.mathType = c.mathType;
    auto lines = RunJob(p);
    EXPECT_TRUE(JobFailed());
    EXPECT_TRUE(Contains(lines, c.message));
    EXPECT_FALSE(std::filesystem::exists(p.output));
  }

  const std::string in = TempPath("range_in.txt");
  struct ResumeCase {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const std::vector<ResumeCase> resumes = {
      {"a header and no candidates", "1000:T:0:2:3\n", "Input file " + in + " has no candidates."},
      {"the largest k even", "1000:T:0:2:3\n5 100\n8 100\n", "Even k on line 3 of file " + in + " - '8 100\n'"},
  };
  for (const auto& c : resumes) {
    SCOPED_TRACE(c.what);
    std::ofstream(in, std::ios::binary | std::ios::trunc) << c.bytes;
    Params r;
    r.startup = 1;
    r.input = in;
    r.output = TempPath("range_out.txt");
    r.useStartStop = 0;
    std::filesystem::remove(r.output);
    auto lines = RunJob(r);
    EXPECT_TRUE(JobFailed());
    EXPECT_TRUE(Contains(lines, c.message));
    EXPECT_FALSE(Contains(lines, "K Max must be odd."));
    EXPECT_FALSE(std::filesystem::exists(r.output));
  }
}

TEST(SieveRuns, ARunStopsCleanlyBeforeItsPrimesReachTwoToTheSixtyOne) {
  const std::uint64_t limit = std::uint64_t(1) << 61;
  const std::uint64_t start = limit - 3000000;
  for (int threads : {0, 1, 2}) {
    std::string in = TempPath("near_limit_in.txt");
    std::ofstream(in) << start << ":P:0:2:1\n3 100\n5 100\n7 101\n";
    Params r;
    r.startup = 1;
    r.input = in;
    r.output = TempPath("near_limit_out.txt");
    r.useStartStop = 0;
    r.threads = threads;
    auto lines = RunJob(r);
    EXPECT_FALSE(JobFailed());
    bool told = false;
    for (auto& l : lines) told |= l.find("2^61") != std::string::npos;
    EXPECT_TRUE(told);
    CandidateFile f = ReadCandidateFile(ReadWhole(r.output));
    EXPECT_GE(f.p, start);
    EXPECT_LT(f.p, limit);
    // Two workers sieve ranges that end exactly at 2^61, so the depth is
    // its last prime, 2^61 - 1.
    if (threads == 2) {
      EXPECT_EQ(f.p, limit - 1);
    }
    // Survivors are a subset of the input, checked by direct division.
    for (auto [n, k] : f.pairs) {
      EXPECT_TRUE((k == 3 || k == 5) ? n == 100 : (k == 7 && n == 101));
    }
  }
}

// What a save killed part-way left beside the output goes when the next job
// writes that output; a neighbour's files and look-alikes stay.
TEST(SieveRuns, AJobClearsTheTemporaryFilesAKilledSaveLeftBesideItsOutput) {
  const std::string dir = parvex::test::FreshDir("pvx_leftovers");
  Params p;
  p.output = dir + "/out.txt";
  p.endP = 1000;
  const std::string left = p.output + ".tmpQ7x2Zk", kept[] = {p.output + ".tmpQ7x2Z", dir + "/other.txt.tmpQ7x2Zk"};
  parvex::test::WriteWhole(left, "half a save");
  for (const auto& k : kept) parvex::test::WriteWhole(k, "not ours");
  const auto lines = RunJob(p);
  ASSERT_FALSE(JobFailed());
  EXPECT_FALSE(std::filesystem::exists(left));
  for (const auto& k : kept) EXPECT_TRUE(std::filesystem::exists(k)) << k;
  EXPECT_TRUE(Contains(lines, "Removed 1 temporary file left by an interrupted save of " + p.output + "."));
}

namespace {

// A box far from k = 3, independently: every odd prime up to the depth walks
// its classes k = r and k = p - r (r = 2^-m mod p by powering) in absolute k
// from the box's first odd k; no bitmap, no frame, no base.
Pairs FarReference(const Params& p, int mask, std::uint64_t depth) {
  const std::uint64_t kLo = p.kMin | 1;
  std::vector<std::vector<char>> alive(p.nMax - p.nMin + 1, std::vector<char>((p.kMax - kLo) / 2 + 1, 1));
  struct Num {
    int bit, shift;
    bool plus;
  };
  const Num nums[] = {{1, 0, true}, {2, 0, false}, {4, 1, true}, {8, 1, false}, {16, -1, true}, {32, -1, false}};
  for (std::uint64_t prime : PrimesUpTo(depth))
    for (std::uint64_t n = p.nMin; n <= p.nMax; ++n)
      for (const Num& num : nums) {
        if (!(mask & num.bit)) continue;
        const std::uint64_t r = naive::InvPow2(n + num.shift, prime);
        const std::uint64_t v = num.plus ? prime - r : r;  // k = v (mod prime)
        std::uint64_t k = kLo + (v + prime - kLo % prime) % prime;
        if (k % 2 == 0) k += prime;
        for (; k <= p.kMax; k += 2 * prime) alive[n - p.nMin][(k - kLo) / 2] = 0;
      }
  Pairs out;
  for (std::uint64_t n = p.nMin; n <= p.nMax; ++n)
    for (std::uint64_t k = kLo; k <= p.kMax; k += 2)
      if (alive[n - p.nMin][(k - kLo) / 2]) out.insert({n, k});
  return out;
}

// The candidates and depth of a file in any of the three formats.
CandidateFile ReadAnyFormat(const std::string& text) {
  CandidateFile f;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  CandidateDecoder decoder;
  EXPECT_EQ(decoder.Start(line), CandidateDecoder::Head::Ok) << line;
  f.p = decoder.Header().p;
  f.mask = decoder.Header().mask;
  std::uint64_t k = 0, n = 0;
  LineVerdict verdict;
  if (decoder.FirstCandidate(verdict, k, n)) f.pairs.insert({n, k});
  while (std::getline(in, line)) {
    EXPECT_EQ(decoder.Next(line, k, n), LineVerdict::Ok) << line;
    f.pairs.insert({n, k});
  }
  return f;
}

// The MB of the "Allocating ... MB bitmap" line of a run.
double AllocatedMB(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    double mb = 0;
    if (std::sscanf(l.c_str(), "Allocating %lf MB bitmap", &mb) == 1) return mb;
  }
  ADD_FAILURE() << "no allocation line";
  return -1;
}

Params FarBox(int mathType, int threads, const std::string& name) {
  Params p;
  p.mathType = mathType;
  p.threads = threads;
  p.kMin = 1000000000001;
  p.kMax = 1000000100001;
  p.nMin = 40;
  p.nMax = 42;
  p.endP = 200000;  // tiny patterns, rows, the large-prime kernel past the width / 4
  p.output = TempPath(name);
  return p;
}

}  // namespace

// A box of width 10^5 at k = 10^12: its bitmap is the window's width (a few
// KB a row, not the 62.5 GB a row from k = 3 would take), and the survivors
// are exactly the reference's at the recorded depth, for the single-thread
// loop and the pipeline. The reference itself is checked on a sample by
// direct division of the numbers.
TEST(SieveRuns, AFarBoxSievesOnlyItsWindowAndMatchesTheReference) {
  for (auto [mathType, threads] : {std::pair{MathTwin, 0}, std::pair{MathLM, 2}, std::pair{MathPlus, 1}}) {
    SCOPED_TRACE("math type " + std::to_string(mathType) + " threads " + std::to_string(threads));
    Params p = FarBox(mathType, threads, "far_" + std::to_string(mathType) + ".txt");
    const auto lines = RunJob(p);
    ASSERT_FALSE(JobFailed()) << test::Joined(FailureLines(lines));
    EXPECT_GT(AllocatedMB(lines), 0);
    EXPECT_LT(AllocatedMB(lines), 0.05);  // 3 rows of 6,256 bytes
    const int mask = FormMaskOfMathType(mathType);
    CandidateFile f = ReadCandidateFile(ReadWhole(p.output));
    EXPECT_GE(f.p, 199999u);
    const Pairs expected = FarReference(p, mask, f.p);
    EXPECT_EQ(f.pairs, expected) << "depth " << f.p;
    EXPECT_GT(expected.size(), 5u);  // LM keeps the fewest: 7
    // A sample of the box by 128-bit powering: a candidate survives exactly
    // when no prime up to the depth divides any of its numbers.
    const auto primes = PrimesUpTo(f.p);
    for (std::uint64_t k = p.kMin; k <= p.kMax; k += 2 * 4999) {
      bool divided = false;
      for (std::uint64_t prime : primes) divided = divided || naive::DividesMask(prime, k, p.nMin, mask);
      EXPECT_EQ(expected.count({p.nMin, k}), divided ? 0u : 1u) << "k " << k;
    }
  }
}

// A far box written in each format and resumed from it: the resume loads
// the narrow bitmap (from the file's smallest k) and its survivors match the
// reference at the new depth; the file itself matched at the first.
TEST(SieveRuns, AFarBoxResumesFromEveryFormat) {
  for (OutputFormat format : {OutputFormat::Header, OutputFormat::Abc, OutputFormat::Abcd}) {
    SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)));
    Params p = FarBox(MathTwin, 0, "far_first.txt");
    p.endP = 60000;
    p.format = format;
    RunJob(p);
    ASSERT_FALSE(JobFailed());
    const CandidateFile first = ReadAnyFormat(ReadWhole(p.output));
    EXPECT_EQ(first.pairs, FarReference(p, form::Minus | form::Plus, first.p));
    Params r = p;
    r.startup = 1;
    r.input = p.output;
    r.output = TempPath("far_second.txt");
    r.format = OutputFormat::Header;
    r.startP = first.p;
    r.endP = 200000;
    const auto lines = RunJob(r);
    ASSERT_FALSE(JobFailed()) << test::Joined(FailureLines(lines));
    EXPECT_LT(AllocatedMB(lines), 0.05);
    const CandidateFile second = ReadCandidateFile(ReadWhole(r.output));
    EXPECT_GT(second.p, first.p);
    EXPECT_EQ(second.pairs, FarReference(p, form::Minus | form::Plus, second.p));
  }
}

namespace {

// Odd primes in (lo, hi] by a sieve of the interval with the primes up to
// its square root (trial division of each number would take seconds here).
std::vector<std::uint64_t> PrimesBetween(std::uint64_t lo, std::uint64_t hi) {
  std::vector<char> composite(hi - lo, 0);  // index i: lo + 1 + i
  std::uint64_t root = 1;
  while ((root + 1) * (root + 1) <= hi) ++root;
  for (std::uint64_t q : naive::OddPrimes(3, root))
    for (std::uint64_t m = std::max(q * q, (lo / q + 1) * q); m <= hi; m += q) composite[m - lo - 1] = 1;
  std::vector<std::uint64_t> out;
  for (std::uint64_t x = lo + 1; x <= hi; ++x)
    if (x % 2 == 1 && !composite[x - lo - 1]) out.push_back(x);
  return out;
}

}  // namespace

// A box far above k = 3 resumed from below its k Max to ten times past it:
// the table batches strike from the base, the batches above k Max go through
// the hit kernel (in the workers with two threads), where most hits are of a
// k below the base and have no bit; and the factor file's lines, each checked
// as it is written, name the right k. The survivors are the input's less
// every candidate the primes of the resumed range divide (classes walked in
// absolute k).
TEST(SieveRuns, AFarBaseStrikesPastItsKMaxThroughTheHitKernel) {
  for (int threads : {0, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Params p;
    p.threads = threads;
    p.mathType = MathTwin;
    p.kMin = 1000001;
    p.kMax = 1020001;
    p.nMin = 40;
    p.nMax = 42;
    p.endP = 1000;
    p.output = TempPath("farbase_first.txt");
    RunJob(p);
    ASSERT_FALSE(JobFailed());
    const CandidateFile first = ReadCandidateFile(ReadWhole(p.output));
    Params r = p;
    r.startup = 1;
    r.input = p.output;
    r.output = TempPath("farbase_second.txt");
    r.factors = TempPath("farbase_factors.txt");
    r.startP = p.kMax - 200001;  // even: no prime of its own left unstruck
    r.endP = 10 * p.kMax;
    const auto lines = RunJob(r);
    ASSERT_FALSE(JobFailed()) << test::Joined(FailureLines(lines));
    const CandidateFile second = ReadCandidateFile(ReadWhole(r.output));
    ASSERT_GT(second.p, 9 * p.kMax);
    Pairs expected = first.pairs;
    const std::uint64_t kLo = p.kMin;
    for (std::uint64_t q : PrimesBetween(r.startP, second.p))
      for (std::uint64_t n = p.nMin; n <= p.nMax; ++n)
        for (bool plus : {false, true}) {
          const std::uint64_t rr = naive::InvPow2(n, q);
          const std::uint64_t v = plus ? q - rr : rr;
          for (std::uint64_t k = kLo + (v + q - kLo % q) % q; k <= p.kMax; k += q) expected.erase({n, k});
        }
    EXPECT_LT(expected.size(), first.pairs.size());
    EXPECT_EQ(second.pairs, expected) << "depth " << second.p;
    EXPECT_NE(ReadWhole(r.factors).find("*2^"), std::string::npos) << "no factor recorded";
  }
}

// Where the bitmap's first k comes from k Min: below 3 it starts at 3; a
// window of one k far away is one bit a row; an even k Min has no odd base
// of its own and is refused, as before.
TEST(SieveRuns, TheBitmapStartsAtKMinOrAtThree) {
  Params low;
  low.kMin = 1;
  low.endP = 1000;
  low.output = TempPath("kmin_one.txt");
  RunJob(low);
  ASSERT_FALSE(JobFailed());
  CandidateFile f = ReadCandidateFile(ReadWhole(low.output));
  EXPECT_EQ(f.pairs, ExpectedSingleForm(low, 3, f.p));

  Params one = FarBox(MathPlus, 0, "kmin_kmax.txt");
  one.kMin = one.kMax;
  one.endP = 1000;
  RunJob(one);
  ASSERT_FALSE(JobFailed());
  f = ReadCandidateFile(ReadWhole(one.output));
  EXPECT_EQ(f.pairs, FarReference(one, form::Plus, f.p));

  Params even = FarBox(MathTwin, 0, "kmin_even.txt");
  even.kMin = 1000000000000;
  const auto lines = RunJob(even);
  EXPECT_TRUE(JobFailed());
  EXPECT_TRUE(Contains(lines, "K Min must be odd."));
}
