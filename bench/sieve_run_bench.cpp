// Whole sieve jobs, timed in-process from the calculation thread's
// InitInstance to its ExitInstance (set-up, sieve, final output), against
// primesieve iterating the same range of p in the same run, so the ratio
// holds on a shared machine. Eight workloads (and W5F, W5 writing a factor
// file), each with Threads 0 (the single-thread loop), 1 and 2 (the pipeline
// with one and two residue workers); the table shows wall seconds, the ratio to primesieve beside its
// target, the two-worker speed-up over one worker, and the ratio of CPU
// seconds (all threads), which a loaded machine does not distort. A round
// runs primesieve and the job once for each thread count; every ratio
// (to primesieve, two workers over one) is taken within a round, where the
// machine ran at one speed, and the table shows the medians over
// PARVEX_BENCH_REPS rounds (5 by default), the times too. W7 is W5 resumed
// at 2^55, beyond the 52-bit vector route; W8 resumes a sparse twin file
// (bench_inputs.hpp, made once, about 20 s) in fast array mode.
//
//   build/bench/sieve_run_bench                       # p spans of 10^9
//   PARVEX_BENCH_SCALE=1e8 build/bench/sieve_run_bench  # a quick run
//   PARVEX_BENCH_ONLY=W1,W5 PARVEX_BENCH_THREADS=0,2 ... # a subset
//   PARVEX_BENCH_REPS=1 ...                             # one round
//
// Output files go to the temporary directory. Cost: the jobs themselves,
// a few minutes at the full scale on two cores.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <primesieve.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "bench_table.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/calc_thread.hpp"
#include "job/sieve_job.hpp"

namespace {

using namespace parvex;

struct Workload {
  const char* name;
  const char* what;
  int mathType;
  std::uint64_t kMax, nMin, nMax;
  std::uint64_t resumeP;  // 0: a new sieve from 3; else a resume from this p
  double target;          // ratio to primesieve to stay within
  bool factors = false;   // writes a factor file (W5F: its cost beside W5)
  bool sparse = false;    // resumes the sparse twin file in fast array mode
};

constexpr std::uint64_t kResumeP = 1000000000000ull;
constexpr std::uint64_t kBeyond52 = 1ull << 55;

const Workload kWorkloads[] = {
    {"W1", "Twin k<=1000001 n=1000", MathTwin, 1000001, 1000, 1000, 0, 8},
    {"W2", "Plus k<=100001 n=1000..1099", MathPlus, 100001, 1000, 1099, 0, 8},
    {"W3", "Twin k<=1000001 n=1000..1099", MathTwin, 1000001, 1000, 1099, 0, 20},
    {"W4", "CC1 k<=1000001 n=1000", MathCC1, 1000001, 1000, 1000, 0, 10},
    {"W5", "Plus k<=10001 n=1000..1999 from 1e12", MathPlus, 10001, 1000, 1999, kResumeP, 10},
    {"W6", "MultiMath k<=100001 n=1000..1099", MathMultiMath, 100001, 1000, 1099, 0, 30},
    {"W5F", "W5 writing a factor file", MathPlus, 10001, 1000, 1999, kResumeP, 10, true},
    // W7 and W8 carry the targets of the whole-process benchmark (process_bench).
    {"W7", "Plus k<=10001 n=1000..1999 from 2^55", MathPlus, 10001, 1000, 1999, kBeyond52, 3},
    {"W8", "sparse Twin fast array from 1e12", MathTwin, 1000000000, 1000, 1099, kResumeP, 4, false, true},
};
constexpr double kSpeedupTarget = 1.7;

// Process CPU time (every thread of the job): on a loaded machine the wall
// time also counts the waits for a core, this does not.
double Cpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void Drain() {
  while (TheStatusQueue().TryPop()) {
  }
}

std::string TempPath(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / "pvx_sieve_bench";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Runs one job on this thread; returns wall seconds, or a negative value when
// the job failed; cpu receives the CPU seconds of all threads.
double RunJob(int startup, const std::string& in, const std::string& out, const Workload& w, std::uint64_t startP,
              std::uint64_t endP, int threads, double* cpu = nullptr) {
  Drain();
  std::filesystem::remove(out);
  JobRequest spec;
  spec.InputFile = in;
  spec.OutputFile = out;
  spec.Startup = startup;
  spec.KMax = w.kMax;
  spec.NMin = w.nMin;
  spec.NMax = w.nMax;
  spec.MathType = w.mathType;
  spec.UseStartStop = true;
  spec.StartP = startP;
  spec.EndP = endP;
  // Fast array mode sizes its per-n lists from the allowance: W8 takes
  // parvex-cli's default, as in the whole-process benchmark.
  spec.MemoryMB = w.sparse ? 500 : 4000;
  spec.Threads = threads;
  spec.FastArray = w.sparse;
  if (w.factors) {
    spec.FactorsFile = out + ".factors";
    std::filesystem::remove(spec.FactorsFile);
  }
  double t0 = Now(), c0 = Cpu();
  {
    CCalcThread calc(spec);
    calc.InitInstance();
    calc.ExitInstance();
  }
  double t = Now() - t0;
  if (cpu) *cpu = Cpu() - c0;
  std::string lastLine;
  while (auto l = TheStatusQueue().TryPop()) lastLine = *l;
  return JobFailed() ? -1.0 : t;
}

// The resume input of W5 and W7: a sieve of the box to a small depth, its
// header then moved to the workload's start (the survivors are those of a
// real sieve, just with fewer primes removed than the header claims; the
// work per prime is the same). W8's: the sparse twin file.
bool MakeResumeInput(const Workload& w, const std::string& path) {
  if (w.sparse) {
    std::uint64_t count = 0;
    return bench::WriteSparseTwinFile(path, bench::SparseTwinSpec{}, count);
  }
  const std::string tmp = path + ".raw";
  if (RunJob(StartupNew, "", tmp, w, 0, 1000, 0) < 0) return false;
  return bench::MoveRecordedDepth(tmp, path, w.resumeP);
}

// Fast array mode has no single-thread loop: its set-up refuses Threads 0.
bool Runs(const Workload& w, int threads) { return !(w.sparse && threads == 0); }

double PrimesieveSeconds(std::uint64_t lo, std::uint64_t hi, std::uint64_t& count, double& cpu) {
  double t0 = Now(), c0 = Cpu();
  primesieve::iterator it(lo, hi);
  count = 0;
  for (std::uint64_t p = it.next_prime(); p <= hi; p = it.next_prime()) ++count;
  cpu = Cpu() - c0;
  return Now() - t0;
}

using parvex::bench::Median;
using parvex::bench::Wanted;

}  // namespace

int main() {
  double scale = 1e9;
  if (const char* s = std::getenv("PARVEX_BENCH_SCALE")) scale = std::strtod(s, nullptr);
  const auto span = static_cast<std::uint64_t>(scale);
  const char* only = std::getenv("PARVEX_BENCH_ONLY");
  int reps = 5;
  if (const char* r = std::getenv("PARVEX_BENCH_REPS")) reps = std::max(1, std::atoi(r));
  std::vector<int> threadCounts;
  for (int t : {0, 1, 2})
    if (Wanted(std::getenv("PARVEX_BENCH_THREADS"), std::to_string(t))) threadCounts.push_back(t);

  std::printf("p span %.3g; medians of %d rounds; wall seconds; ratio = job / primesieve iterating the same p range\n",
              scale, reps);
  std::printf("%-3s %-38s %4s %9s %9s %8s %7s %9s %9s\n", "", "workload", "thr", "job_s", "psieve_s", "ratio", "target",
              "2w/1w", "cpu_ratio");
  for (const Workload& w : kWorkloads) {
    if (!Wanted(only, w.name)) continue;
    std::uint64_t lo = 3, hi = span;
    std::string input;
    int startup = StartupNew;
    if (w.resumeP != 0) {
      lo = w.resumeP;
      hi = w.resumeP + span;
      input = TempPath(std::string(w.name) + "_in.txt");
      startup = StartupResume;
      if (!MakeResumeInput(w, input)) {
        std::printf("%-3s could not write the resume input\n", w.name);
        continue;
      }
    }
    struct Samples {
      std::vector<double> job, ps, ratio, cpuRatio;
    };
    std::vector<Samples> samples(threadCounts.size());
    bool failed = false;
    for (int rep = 0; rep < reps && !failed; ++rep) {
      for (std::size_t i = 0; i < threadCounts.size(); ++i) {
        const int t = threadCounts[i];
        if (!Runs(w, t)) continue;
        std::uint64_t count = 0;
        double psCpu = 0, jobCpu = 0;
        const double ps = PrimesieveSeconds(lo, hi, count, psCpu);
        const std::string out = TempPath(std::string(w.name) + "_t" + std::to_string(t) + ".txt");
        const double s = RunJob(startup, input, out, w, w.resumeP != 0 ? lo : 0, hi, t, &jobCpu);
        if (s < 0) {
          std::printf("%-3s %-38s %4d   job failed\n", w.name, w.what, t);
          failed = true;
          break;
        }
        samples[i].job.push_back(s);
        samples[i].ps.push_back(ps);
        samples[i].ratio.push_back(s / ps);
        samples[i].cpuRatio.push_back(jobCpu / psCpu);
      }
    }
    if (failed) continue;
    const std::vector<double>* oneWorker = nullptr;
    for (std::size_t i = 0; i < threadCounts.size(); ++i) {
      const int t = threadCounts[i];
      if (!Runs(w, t)) {
        std::printf("%-3s %-38s %4d   n/a: fast array mode needs Threads 1 or more\n", w.name, w.what, t);
        continue;
      }
      const double s = Median(samples[i].job), ps = Median(samples[i].ps);
      const double ratio = Median(samples[i].ratio);
      char speedup[32] = "";
      if (t == 1) oneWorker = &samples[i].job;
      if (t == 2 && oneWorker != nullptr) {
        std::vector<double> perRound;
        for (std::size_t r = 0; r < samples[i].job.size(); ++r) perRound.push_back((*oneWorker)[r] / samples[i].job[r]);
        const double up = Median(perRound);
        std::snprintf(speedup, sizeof speedup, "%.2f%s", up, up >= kSpeedupTarget ? "" : "!");
      }
      std::printf("%-3s %-38s %4d %9.3f %9.3f %7.2f%s %6s%.0f %9s %9.2f\n", w.name, w.what, t, s, ps, ratio,
                  ratio <= w.target ? " " : "!", "<=", w.target, speedup, Median(samples[i].cpuRatio));
      std::fflush(stdout);
    }
  }
  std::printf("'!' marks a ratio above its target or a 2-worker speed-up below %.1f\n", kSpeedupTarget);
  std::printf("cpu_ratio: CPU seconds of all the job's threads / primesieve's, immune to waits for a core\n");
  return 0;
}
