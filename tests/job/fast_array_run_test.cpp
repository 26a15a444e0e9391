// Whole fast array runs: a sparse file resumed with per-n lists must keep
// exactly the survivors a bitmap resume of the same file keeps, for every
// single-form mask and 1, 2 and 4 workers, and both must match an independent
// reference at the depth each records. Also the set-up's refusals with their
// exact messages, the single-thread refusal that still writes the file, the
// counter (struck twice, counted once), and checkpoints taken while workers
// strike. The reference finds, for every (k, n) of a box, the smallest prime
// that divides one of its numbers, by powering 2^-n mod p for each prime; a
// box of 8 n and 50,000 odd k to p = 10^6 costs a fraction of a second.
#include <gtest/gtest.h>

#include <atomic>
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
#include "job/fast_array_setup.hpp"
#include "job/sieve_job.hpp"
#include "store/safe_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/job_request_of.hpp"
#include "tests/support/naive_reference.hpp"
#include "tests/support/status_capture.hpp"

using namespace parvex;
using parvex::test::Contains;
using parvex::test::DrainStatus;
using parvex::test::FailureLines;
using parvex::test::Joined;
using parvex::test::ReadWhole;

namespace {

using Pairs = std::set<std::pair<std::uint64_t, std::uint64_t>>;  // (n, k)

struct Params {
  int startup = 0;
  std::string input, output;
  std::uint64_t kMin = 3, kMax = 100001, nMin = 20, nMax = 27;
  int mathType = 3;
  int useStartStop = 1;
  std::uint64_t startP = 0, endP = 1000;
  int memory = 500, threads = 0;
  std::int64_t saveMinutes = 1440;
  int fastArray = 0;
};

std::vector<std::string> RunJob(const Params& p) {
  DrainStatus();
  JobRequest spec = parvex::test::JobRequestOf(p);
  CCalcThread calc(spec);
  calc.InitInstance();
  calc.ExitInstance();
  Job().FastArray = 0;
  return DrainStatus();
}

std::string TempPath(const std::string& name) { return parvex::test::TempPathIn("pvx_fast_array_run", name); }

struct CandidateFile {
  std::uint64_t p = 0;
  int mask = 0;
  std::string header;
  std::string body;
  Pairs pairs;
  std::size_t lines = 0;
};

CandidateFile ReadCandidateFile(const std::string& text) {
  CandidateFile f;
  std::size_t eol = text.find('\n');
  f.header = text.substr(0, eol);
  f.body = eol == std::string::npos ? "" : text.substr(eol + 1);
  long long p = 0;
  char letter = 0;
  int digit = 0, base = 0;
  EXPECT_EQ(std::sscanf(f.header.c_str(), "%lld:%c:%d:%d:%d", &p, &letter, &digit, &base, &f.mask), 5) << f.header;
  f.p = static_cast<std::uint64_t>(p);
  std::istringstream in(f.body);
  std::uint64_t k, n;
  while (in >> k >> n) {
    f.pairs.insert({n, k});
    ++f.lines;
  }
  return f;
}

// For every odd k of [kMin, kMax] and n of [nMin, nMax]: the smallest odd
// prime up to `depth` dividing one of the mask's numbers, or 0 when none does.
class SmallestFactors {
 public:
  static constexpr std::uint64_t kMaxRows = 64;
  SmallestFactors(std::uint64_t kMin, std::uint64_t kMax, std::uint64_t nMin, std::uint64_t nMax, int mask,
                  std::uint64_t depth)
      : kMin_(kMin | 1), kMax_(kMax), nMin_(nMin), nMax_(nMax), depth_(depth) {
    EXPECT_LE(nMax - nMin + 1, kMaxRows);
    const std::uint64_t width = (kMax_ - kMin_) / 2 + 1;
    factor_.assign((nMax - nMin + 1) * width, 0);
    for (std::uint64_t p : naive::OddPrimes(3, depth)) {
      // inv[m - (nMin - 1)] = 2^-m mod p for m = nMin - 1 .. nMax + 1.
      std::uint64_t inv[kMaxRows + 2];
      inv[0] = naive::InvPow2(nMin - 1, p);
      for (std::uint64_t i = 1; i < nMax - nMin + 3; ++i) inv[i] = naive::MulMod(inv[i - 1], (p + 1) / 2, p);
      for (std::uint64_t n = nMin; n <= nMax; ++n) {
        for (const naive::Number& num : naive::Numbers) {
          if ((mask & num.Bit) == 0) continue;
          std::uint64_t r = inv[n + 1 + num.Shift - nMin];  // k = r makes k*2^m - 1 divisible by p
          std::uint64_t v = num.Sign < 0 ? r : p - r;
          if (v % 2 == 0) v += p;
          if (v < kMin_) v += (kMin_ - v + 2 * p - 1) / (2 * p) * 2 * p;
          for (std::uint64_t k = v; k <= kMax_; k += 2 * p) {
            std::uint32_t& f = factor_[(n - nMin) * width + (k - kMin_) / 2];
            if (f == 0) f = static_cast<std::uint32_t>(p);
          }
        }
      }
    }
  }
  // The box's survivors at a depth up to the one sieved.
  Pairs At(std::uint64_t depth) const {
    EXPECT_LE(depth, depth_);
    const std::uint64_t width = (kMax_ - kMin_) / 2 + 1;
    Pairs out;
    for (std::uint64_t n = nMin_; n <= nMax_; ++n)
      for (std::uint64_t j = 0; j < width; ++j) {
        std::uint32_t f = factor_[(n - nMin_) * width + j];
        if (f == 0 || f > depth) out.insert({n, kMin_ + 2 * j});
      }
    return out;
  }

 private:
  std::uint64_t kMin_, kMax_, nMin_, nMax_, depth_;
  std::vector<std::uint32_t> factor_;
};

// The sparse input: a new bitmap sieve of the box to about p = 1000, so every
// n keeps candidates and the lists are short.
CandidateFile MakeSparseInput(const Params& box, const std::string& path) {
  Params p = box;
  p.startup = 0;
  p.output = path;
  p.threads = 0;
  p.endP = 1000;
  auto lines = RunJob(p);
  EXPECT_FALSE(JobFailed()) << Joined(lines);
  return ReadCandidateFile(ReadWhole(path));
}

const int kMasks[] = {1, 2, 3, 5, 7, 10, 11, 21, 23, 42, 43};

}  // namespace

class FastArrayRuns : public ::testing::TestWithParam<int> {};

TEST_P(FastArrayRuns, KeepExactlyTheBitmapSurvivors) {
  const int mask = GetParam();
  Params box;
  box.mathType = MathTypeOfFormMask(mask);
  ASSERT_GT(box.mathType, 0);
  // Every other mask sits far above k = 3, so the first batch's classes start
  // far below KBase and the dividing variant of the kernel runs.
  const bool high = (mask % 2) == 1;
  box.kMin = high ? 200001 : 3;
  box.kMax = box.kMin + 99998;
  const std::string tag = std::to_string(mask);
  const std::string input = TempPath("sparse_" + tag + ".txt");
  CandidateFile in = MakeSparseInput(box, input);
  // Both boxes end below the end p: the last batches, and then the workers'
  // own ranges, strike through the hit kernel.
  const std::uint64_t endP = 400000;
  SmallestFactors ref(box.kMin, box.kMax, box.nMin, box.nMax, mask, endP + 100000);
  ASSERT_EQ(in.pairs, ref.At(in.p)) << "input depth " << in.p;
  std::set<std::uint64_t> perN;
  for (auto [n, k] : in.pairs) perN.insert(n);
  ASSERT_EQ(perN.size(), box.nMax - box.nMin + 1) << "every n needs candidates";

  for (int threads : {1, 2, 4}) {
    Params r = box;
    r.startup = 1;
    r.input = input;
    r.threads = threads;
    r.startP = in.p;
    r.endP = endP;
    r.fastArray = 1;
    r.output = TempPath("fast_" + tag + ".txt");
    auto fastLines = RunJob(r);
    ASSERT_FALSE(JobFailed()) << Joined(fastLines);
    const std::int64_t left = Job().CandidatesLeft.load();
    ASSERT_TRUE(Contains(fastLines, "RstThrdArray: started")) << Joined(fastLines);
    ASSERT_TRUE(Contains(fastLines, "Loading candidates from input file " + input + "."));
    CandidateFile fast = ReadCandidateFile(ReadWhole(r.output));

    // A bitmap run ends at the first prime at or above its end p: give it the
    // depth the fast array run reached, so both files are comparable. One
    // worker, so no batch is dropped while the pipeline primes.
    r.fastArray = 0;
    r.endP = fast.p;
    r.threads = 1;
    r.output = TempPath("bitmap_" + tag + ".txt");
    auto bitmapLines = RunJob(r);
    ASSERT_FALSE(JobFailed()) << Joined(bitmapLines);
    CandidateFile bitmap = ReadCandidateFile(ReadWhole(r.output));

    SCOPED_TRACE("mask " + tag + " threads " + std::to_string(threads));
    EXPECT_EQ(fast.mask, mask);
    EXPECT_GT(fast.p, in.p);
    EXPECT_LT(fast.pairs.size(), in.pairs.size());
    // Entries struck by several primes or numbers are counted once.
    EXPECT_EQ(left, static_cast<std::int64_t>(fast.lines));
    EXPECT_EQ(fast.lines, fast.pairs.size());
    EXPECT_EQ(fast.p, bitmap.p) << "both runs stop at the same depth";
    if (fast.p == bitmap.p) {
      EXPECT_EQ(fast.pairs, bitmap.pairs);
    }
    EXPECT_EQ(fast.pairs, ref.At(fast.p)) << "fast array at " << fast.p;
    EXPECT_EQ(bitmap.pairs, ref.At(bitmap.p)) << "bitmap at " << bitmap.p;
  }
}

INSTANTIATE_TEST_SUITE_P(EverySingleForm, FastArrayRuns, ::testing::ValuesIn(kMasks));

TEST(FastArrayRefusals, MessagesAndNoOutput) {
  struct Case {
    const char* name;
    std::string body;  // after the header
    int memory;
    std::string message;
  };
  std::string gap, onePerN, many;
  for (std::uint64_t k = 3; k <= 41; k += 2) gap += std::to_string(k) + " 20\n";
  for (std::uint64_t k = 3; k <= 41; k += 2) gap += std::to_string(k) + " 22\n";
  for (std::uint64_t n = 100; n < 1100; ++n) onePerN += "5 " + std::to_string(n) + "\n";
  for (std::uint64_t n = 100; n < 110; ++n)
    for (std::uint64_t k = 3; k < 20003; k += 2) many += std::to_string(k) + " " + std::to_string(n) + "\n";
  const Case cases[] = {
      {"gap", gap, 500, "Fast Array Mode, some N values in the N range have no candidates."},
      {"one_per_n", onePerN, 500, "Fast Array number of elements 1 is too small.  The n range of 1000 is too wide"},
      // 100,000 candidates x 12 bytes = 1.14 MB against 1 MB.
      {"memory", many, 1, "100000 Candidates represent 1.14 MB is wider than allowed memory size of 1.00 MB."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params r;
    r.startup = 1;
    r.input = TempPath(std::string("refuse_in_") + c.name + ".txt");
    r.output = TempPath(std::string("refuse_out_") + c.name + ".txt");
    std::filesystem::remove(r.output);
    std::ofstream(r.input) << "1000:T:0:2:3\n" << c.body;
    r.useStartStop = 0;
    r.threads = 2;
    r.memory = c.memory;
    r.fastArray = 1;
    auto lines = RunJob(r);
    EXPECT_TRUE(JobFailed());
    EXPECT_TRUE(Contains(lines, c.message)) << Joined(lines);
    EXPECT_FALSE(std::filesystem::exists(r.output));
  }
}

TEST(FastArrayRefusals, TwoToTheThirtyOneCandidatesAreRefusedBeforeAnyAllocation) {
  // The counts of a range scan, without the file: one n short of the limit
  // reaches the memory check, the limit itself is refused on its own.
  struct Case {
    std::uint64_t second;
    std::string message;
  };
  const std::uint64_t half = std::uint64_t(1) << 30;
  const Case cases[] = {
      {half - 1, "2147483647 Candidates represent 24576.00 MB is wider than allowed memory size of 500.00 MB."},
      {half, "Fast Array Mode supports fewer than 2147483648 candidates; the file holds 2147483648."},
      {half * 3, "Fast Array Mode supports fewer than 2147483648 candidates; the file holds 4294967296."},
  };
  for (const Case& c : cases) {
    DrainStatus();
    ResetJobFailed();
    SieveJob& job = Job();
    job.NMin = 100;
    job.NMax = 101;
    job.NCounts = {half, c.second};
    job.MemoryMB = 500;
    std::atomic<std::int32_t> stop{0};
    PrimeGenerator gen;
    FastArraySieve(stop, gen);
    auto lines = DrainStatus();
    EXPECT_TRUE(JobFailed());
    EXPECT_TRUE(Contains(lines, c.message)) << Joined(lines);
  }
  Job().NCounts.clear();
}

TEST(FastArrayRefusals, SingleThreadWritesTheLoadedCandidatesUnchanged) {
  std::string in = TempPath("single_in.txt");
  std::string body;
  for (std::uint64_t n = 30; n <= 33; ++n)
    for (std::uint64_t k = 1001; k <= 1401; k += 10) body += std::to_string(k) + " " + std::to_string(n) + "\n";
  std::ofstream(in) << "777:T:0:2:3\n" << body;
  Params r;
  r.startup = 1;
  r.input = in;
  r.output = TempPath("single_out.txt");
  std::filesystem::remove(r.output);
  r.useStartStop = 1;  // the depth recorded is the start p given
  r.startP = 5000;
  r.endP = 100000;
  r.threads = 0;
  r.fastArray = 1;
  auto lines = RunJob(r);
  EXPECT_TRUE(Contains(lines, "Single thread not supported in fast array mode.")) << Joined(lines);
  EXPECT_FALSE(Contains(lines, "Starting sieve thread in single thread mode"));
  CandidateFile out = ReadCandidateFile(ReadWhole(r.output));
  EXPECT_EQ(out.header, "5000:T:0:2:3");
  EXPECT_EQ(out.body, body);
}

TEST(FastArrayRuns, CheckpointsAreExactAtTheirRecordedDepth) {
  Params box;
  box.mathType = 3;
  // Long enough (about 60 batches of 16 rows, all below the box, where the
  // workers strike from residue tables) for the watcher to see many
  // checkpoints.
  box.kMin = 5000001;
  box.kMax = 5060001;
  box.nMax = 35;
  const std::string input = TempPath("ckpt_in.txt");
  CandidateFile in = MakeSparseInput(box, input);
  const std::uint64_t endP = 5000000;
  SmallestFactors ref(box.kMin, box.kMax, box.nMin, box.nMax, 3, endP + 200000);
  ASSERT_EQ(in.pairs, ref.At(in.p));

  Params r = box;
  r.startup = 1;
  r.input = input;
  r.threads = 2;
  r.fastArray = 1;
  r.startP = in.p;
  r.endP = endP;
  r.saveMinutes = 0;
  r.output = TempPath("ckpt_out.txt");
  std::filesystem::remove(r.output);
  std::atomic<bool> running{true};
  std::map<std::uint64_t, std::vector<std::string>> versions;  // by depth
  std::thread watcher([&] {
    while (running.load()) {
      std::string s = ReadWhole(r.output);
      if (!s.empty()) {
        CandidateFile f = ReadCandidateFile(s);
        auto& seen = versions[f.p];
        if (seen.size() < 3 && (seen.empty() || seen.back() != s)) seen.push_back(s);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  auto lines = RunJob(r);
  running.store(false);
  watcher.join();
  ASSERT_FALSE(JobFailed()) << Joined(lines);
  CandidateFile last = ReadCandidateFile(ReadWhole(r.output));
  EXPECT_EQ(last.pairs, ref.At(last.p));
  EXPECT_GE(versions.size(), 3u) << "checkpoints at several depths";
  // The workers strike as they compute, out of order; a checkpoint waits
  // until no worker strikes and the batches struck form an unbroken prefix,
  // so each holds exactly the survivors at its depth.
  int checked = 0;
  for (auto& [depth, texts] : versions) {
    if (++checked > 8 && depth != last.p) continue;  // keep the run time down
    EXPECT_GE(depth, in.p);
    EXPECT_LE(depth, last.p);
    const Pairs atDepth = ref.At(depth);
    for (const std::string& text : texts) EXPECT_EQ(ReadCandidateFile(text).pairs, atDepth) << "p " << depth;
  }
}

TEST(FastArrayRuns, StopDuringPrimingWritesTheSurvivorsAtTheRecordedDepth) {
  Params box;
  box.mathType = 3;
  box.kMax = 60001;
  const std::string input = TempPath("stop_in.txt");
  CandidateFile in = MakeSparseInput(box, input);
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    DrainStatus();
    std::string out = TempPath("stop_out.txt");
    std::filesystem::remove(out);
    JobRequest spec;
    spec.InputFile = input;
    spec.OutputFile = out;
    spec.Startup = StartupResume;
    spec.KMin = 0;
    spec.UseStartStop = true;
    spec.StartP = in.p;
    spec.EndP = 4000000000ull;
    spec.Threads = threads;
    spec.FastArray = true;
    CCalcThread calc(spec);
    ASSERT_TRUE(calc.Start());
    std::vector<std::string> lines;
    for (;;) {
      // Stop pressed from the start: the monitor passes it on at once, while
      // the pipeline primes, so the depth stays low enough for the reference.
      calc.RequestStop();
      auto l = TheStatusQueue().Pop(1);
      if (!l) continue;
      lines.push_back(*l);
      if (*l == "@") break;
    }
    calc.Join();
    Job().FastArray = 0;
    EXPECT_TRUE(Contains(lines, "Stopping thread(s).")) << Joined(lines);
    EXPECT_TRUE(Contains(lines, "RstThrdArray: stopped."));
    CandidateFile f = ReadCandidateFile(ReadWhole(out));
    EXPECT_GT(f.p, in.p) << "the primed batches are struck before the stop takes effect";
    ASSERT_LT(f.p, 20000000u) << "the stop came late; the reference would take too long";
    SmallestFactors ref(box.kMin, box.kMax, box.nMin, box.nMax, 3, f.p);
    EXPECT_EQ(f.pairs, ref.At(f.p)) << "depth " << f.p;
    EXPECT_EQ(Job().CandidatesLeft.load(), static_cast<std::int64_t>(f.lines));
  }
}

namespace {

int Count(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

}  // namespace

// Fast array checkpoints on a disk that is full for a while: reported once,
// never at the resumed depth, the run completes and its output is right;
// a final output that cannot be written fails the job.
TEST(FastArrayRuns, CheckpointFailuresAreReportedOnceAndTheOutputDecides) {
  Params box;
  box.mathType = 3;
  // Batches below the box all the way, for many checkpoints.
  box.kMin = 5000001;
  box.kMax = 5060001;
  box.nMax = 35;
  const std::string input = TempPath("full_in.txt");
  CandidateFile in = MakeSparseInput(box, input);
  const std::uint64_t endP = 5000000;
  SmallestFactors ref(box.kMin, box.kMax, box.nMin, box.nMax, 3, endP + 200000);

  Params r = box;
  r.startup = 1;
  r.input = input;
  r.threads = 2;
  r.fastArray = 1;
  r.startP = in.p;
  r.endP = endP;
  r.saveMinutes = 0;
  r.output = TempPath("full_out.txt");
  const std::string failure = "Unable to write cand output file " + r.output + " - No space left on device";

  SafeOutputFile::InjectFailureAfter(0, 3);  // three saves fail, then the disk has room
  auto lines = RunJob(r);
  SafeOutputFile::InjectFailureAfter(-1);
  EXPECT_FALSE(JobFailed()) << Joined(lines);
  EXPECT_EQ(FailureLines(lines), std::vector<std::string>{failure});
  EXPECT_GT(Count(lines, "Writing array output file"), 5) << "a checkpoint saved again before the final output";
  for (const auto& l : lines) {
    unsigned long long p = 0, n = 0;
    if (std::sscanf(l.c_str(), "p=%llu, %llu candidates", &p, &n) == 2) {
      EXPECT_GT(p, in.p) << l;
    }
  }
  CandidateFile out = ReadCandidateFile(ReadWhole(r.output));
  EXPECT_EQ(out.pairs, ref.At(out.p)) << "depth " << out.p;

  // The disk stays full: at most one line for the checkpoints (none when the
  // wall clock stepped back and no checkpoint came due), one for the output.
  std::filesystem::remove(r.output);
  SafeOutputFile::InjectFailureAfter(0);
  lines = RunJob(r);
  SafeOutputFile::InjectFailureAfter(-1);
  EXPECT_TRUE(JobFailed());
  const auto failures = FailureLines(lines);
  EXPECT_GE(failures.size(), 1u);
  EXPECT_LE(failures.size(), 2u) << Joined(lines);
  for (const auto& l : failures) EXPECT_EQ(l, failure);
  EXPECT_FALSE(std::filesystem::exists(r.output));
}

// An end p inside the first batch of a resume: that batch is struck, so the
// file records a deeper depth and holds exactly its survivors there.
TEST(FastArrayRuns, EndPInsideTheFirstBatchIsSieved) {
  Params box;
  box.mathType = 3;
  box.kMax = 60001;
  const std::string input = TempPath("endp_in.txt");
  CandidateFile in = MakeSparseInput(box, input);
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Params r = box;
    r.startup = 1;
    r.input = input;
    r.threads = threads;
    r.fastArray = 1;
    r.startP = in.p;
    r.endP = in.p + 2000;
    r.output = TempPath("endp_out.txt");
    auto lines = RunJob(r);
    EXPECT_FALSE(JobFailed()) << Joined(lines);
    EXPECT_FALSE(Contains(lines, "The p stop value is too small.  No sieving will be done"));
    CandidateFile f = ReadCandidateFile(ReadWhole(r.output));
    EXPECT_GE(f.p, r.endP);
    ASSERT_LT(f.p, 2000000u);
    SmallestFactors ref(box.kMin, box.kMax, box.nMin, box.nMax, 3, f.p);
    EXPECT_EQ(f.pairs, ref.At(f.p)) << "depth " << f.p;
    EXPECT_LT(f.pairs.size(), in.pairs.size());
  }
}
