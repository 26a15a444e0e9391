// Resuming a sparse twin file over a range of p: fast array mode against the
// same resume in bitmap mode, with primesieve iterating the same primes in the
// same run as the yardstick. Each resume runs whole (set-up, load, pipeline,
// output) in a child process, so the peak memory reported (max RSS from
// wait4) is that mode's own; the two outputs are compared byte for byte.
//
// The sparse file is made here (bench_inputs.hpp): for every n of 1000 ..
// 1099, --per-n random odd k up to --kmax with no factor below 10^5, a timing
// twin of a file sieved to --p-from, where the resumes start.
//
// Flags (after the benchmark's own): --kmax=1e9 --per-n=2000 --p-from=1e9
// --p-to=1.005e9 --threads=2 --bitmap-mb=7000 (0 skips the bitmap resume).
// Cost with the defaults: about 20 s to make the file, 1.3 s of CPU for the
// fast array resume (about 50 s more per further 2 * 10^8 of p), 34 s of CPU
// and 6.25 GB for the bitmap resume, whose strikes land at random in 100
// rows of 62.5 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <primesieve.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/calc_thread.hpp"
#include "job/sieve_job.hpp"

namespace {

struct Settings {
  std::uint64_t KMax = 1000000000;
  std::uint64_t PerN = 2000;
  std::uint64_t PFrom = 1000000000;
  std::uint64_t PTo = 1005000000;
  int Threads = 2;
  int BitmapMB = 7000;
  std::uint64_t NMin = 1000, NMax = 1099;
  std::uint64_t TrialDepth = 100000;
  std::string Dir;
};

Settings gSet;
double gPrimesieveSeconds = 0;

std::uint64_t ParseNumber(const char* text) {
  // Accepts 1e9 and 2.5e6 as well as plain integers.
  return static_cast<std::uint64_t>(std::strtold(text, nullptr));
}

// Writes the sparse file and returns its name; the number of candidates in
// `count`, or an empty name when the file could not be written.
std::string MakeSparseFile(std::uint64_t& count) {
  parvex::bench::SparseTwinSpec spec;
  spec.KMax = gSet.KMax;
  spec.PerN = gSet.PerN;
  spec.NMin = gSet.NMin;
  spec.NMax = gSet.NMax;
  spec.TrialDepth = gSet.TrialDepth;
  std::string name = gSet.Dir + "/sparse.txt";
  return parvex::bench::WriteSparseTwinFile(name, spec, count) ? name : std::string();
}

std::string gInput;
std::uint64_t gInputCount = 0;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One resume in a child process; returns false when the child failed.
bool ResumeInChild(bool fastArray, const std::string& output, double& seconds, double& cpuSeconds, double& maxRssMB) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    using namespace parvex;
    JobRequest spec;
    spec.InputFile = gInput;
    spec.OutputFile = output;
    spec.Startup = StartupResume;
    spec.KMin = 0;
    spec.MathType = MathTwin;
    spec.UseStartStop = true;
    spec.StartP = gSet.PFrom;
    spec.EndP = gSet.PTo;
    spec.MemoryMB = fastArray ? 500 : gSet.BitmapMB;
    spec.Threads = gSet.Threads;
    spec.FastArray = fastArray;
    CCalcThread calc(spec);
    calc.InitInstance();
    calc.ExitInstance();
    bool failed = JobFailed();
    while (auto line = TheStatusQueue().TryPop())
      if (failed && !line->empty() && line->front() != '$') std::fprintf(stderr, "%s\n", line->c_str());
    std::_Exit(failed ? 1 : 0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  maxRssMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PrimesieveIterate(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    primesieve::iterator it(gSet.PFrom);
    std::uint64_t count = 0, p;
    while ((p = it.next_prime()) <= gSet.PTo) ++count;
    gPrimesieveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The resumes compute 100 residues per prime: x_primesieve is their time
    // over this one pass through the same primes.
    state.SetIterationTime(gPrimesieveSeconds);
    state.counters["primes"] = static_cast<double>(count);
  }
}

void BM_Resume(benchmark::State& state) {
  const bool fast = state.range(0) == 1;
  if (!fast && gSet.BitmapMB <= 0) {
    state.SkipWithError("bitmap resume skipped (--bitmap-mb=0)");
    for (auto _ : state) {
    }
    return;
  }
  const std::string output = gSet.Dir + (fast ? "/fast.txt" : "/bitmap.txt");
  for (auto _ : state) {
    double seconds = 0, cpu = 0, rss = 0;
    if (!ResumeInChild(fast, output, seconds, cpu, rss)) {
      state.SkipWithError("the resume failed (its messages are on stderr)");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["maxrss_MB"] = rss;
    state.counters["cpu_s"] = cpu;  // all threads of the child: steadier than wall time on a busy machine
    std::string out = Slurp(output);
    state.counters["survivors"] = static_cast<double>(std::count(out.begin(), out.end(), '\n') - 1);
    state.counters["candidates_in"] = static_cast<double>(gInputCount);
    if (gPrimesieveSeconds > 0) state.counters["x_primesieve"] = seconds / gPrimesieveSeconds;
  }
  if (!fast) {
    // Above the largest k both resumes end at the first prime at or above
    // the end p (their workers sieve their own ranges there); an end below
    // it ends the fast array resume after the batch that reaches it, so the
    // headers' depths may differ by up to a batch. The candidates agree
    // unless one has a factor in between.
    std::string other = Slurp(gSet.Dir + "/fast.txt"), mine = Slurp(output);
    auto body = [](const std::string& f) { return f.substr(std::min(f.find('\n'), f.size())); };
    if (!other.empty()) state.counters["same_candidates_as_fast"] = body(other) == body(mine) ? 1 : 0;
  }
}

BENCHMARK(BM_PrimesieveIterate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Resume)->ArgName("fast_array")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto eq = a.find('=');
    std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
    if (key == "--kmax")
      gSet.KMax = ParseNumber(value.c_str()) | 1;
    else if (key == "--per-n")
      gSet.PerN = ParseNumber(value.c_str());
    else if (key == "--p-from")
      gSet.PFrom = ParseNumber(value.c_str());
    else if (key == "--p-to")
      gSet.PTo = ParseNumber(value.c_str());
    else if (key == "--threads")
      gSet.Threads = std::atoi(value.c_str());
    else if (key == "--bitmap-mb")
      gSet.BitmapMB = std::atoi(value.c_str());
    else {
      std::fprintf(stderr, "unknown flag %s\n", a.c_str());
      return 2;
    }
  }
  char pattern[] = "/tmp/parvex_fa_resume_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  gSet.Dir = pattern;
  auto t0 = std::chrono::steady_clock::now();
  gInput = MakeSparseFile(gInputCount);
  if (gInput.empty()) {
    std::fprintf(stderr, "could not write the sparse file in %s\n", gSet.Dir.c_str());
    ::rmdir(gSet.Dir.c_str());
    return 1;
  }
  std::fprintf(stderr,
               "sparse file: %" PRIu64 " candidates, k up to %" PRIu64 ", n %" PRIu64 "..%" PRIu64
               ", made in %.1f s; resume p %" PRIu64 " .. %" PRIu64 " with %d threads\n",
               gInputCount, gSet.KMax, gSet.NMin, gSet.NMax,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), gSet.PFrom, gSet.PTo,
               gSet.Threads);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* f : {"/sparse.txt", "/fast.txt", "/bitmap.txt"}) std::remove((gSet.Dir + f).c_str());
  ::rmdir(gSet.Dir.c_str());
  return 0;
}
