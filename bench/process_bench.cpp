// The ratio a user sees: each workload runs as a whole parvex-cli process,
// from exec to exit (start-up, set-up, sieve, output file), against
// primesieve iterating the same range of p in this process just before it,
// so each ratio is taken while the machine ran at one speed. For R rounds it
// runs every workload with --threads 0 (sieving on the job thread), 1 and 2;
// with PARVEX_PORTABLE=1 (no AVX-512 routes, AVX2 kept) at the first of those thread
// counts; and the prime generator alone against primesieve. It prints one
// table of ratios with their medians beside the targets, then the 2-worker
// speed-up, the portable/AVX-512 ratio and the generator rows.
//
//   build-release/bench/process_bench                 # p spans of 10^9, 3 rounds
//   PARVEX_BENCH_SCALE=1e7 .../process_bench          # a quick run (seconds)
//   PARVEX_BENCH_ONLY=W1,W8,GEN PARVEX_BENCH_THREADS=0,2 PARVEX_BENCH_REPS=2 ...
//   PARVEX_BENCH_PORTABLE=0 ...                       # no portable runs
//   PARVEX_BENCH_PIN=0 ...                            # no pinning to one core a round
//   PARVEX_CLI=/path/to/parvex-cli ...                # another parvex-cli
//
// parvex-cli is found beside this build (../cli/parvex-cli from this
// program) unless PARVEX_CLI names one. The children run with --priority
// normal, so that on a shared machine the scheduler weighs them as it weighs
// primesieve here. A child that exits non-zero or leaves no output file is
// reported with its last lines and makes the exit status 1; it gives no
// figure. Inputs (the W5/W7 resume files, W8's sparse twin file, some 6 s)
// are made once in a temporary directory that is removed at the end.
// Cost: a full run (3 rounds) took 7.5 min on the 2-core development
// machine under a load of 3 to 5; W8 (about 45 s a round) and W7 (about 30 s)
// take the most. docs/process-bench.md describes the output.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <primesieve.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "arith/prime_generator.hpp"
#include "bench_inputs.hpp"
#include "bench_table.hpp"
#include "cli_process.hpp"

namespace {

namespace fs = std::filesystem;
using parvex::bench::ChildRun;
using parvex::bench::FindCli;
using parvex::bench::RunCli;

constexpr std::uint64_t kResumeP = 1000000000000ull;
constexpr std::uint64_t kBeyond52 = 1ull << 55;  // beyond the 52-bit vector route
constexpr double kSpeedupTarget = 1.85;
constexpr double kPortableTarget = 1.5;
constexpr double kGeneratorTarget = 1.4;

struct Workload {
  const char* name;
  const char* what;
  const char* type;  // parvex-cli's --type
  std::uint64_t kMax, nMin, nMax;
  std::uint64_t resumeP;  // 0: a new sieve from 3; else a resume from this p
  bool sparse;            // a fast array resume of the sparse twin file
  double target;          // ratio to primesieve to stay within
};

const Workload kWorkloads[] = {
    {"W1", "Twin k<=1000001 n=1000", "twin", 1000001, 1000, 1000, 0, false, 2.5},
    {"W2", "Plus k<=100001 n=1000..1099", "plus", 100001, 1000, 1099, 0, false, 3},
    {"W3", "Twin k<=1000001 n=1000..1099", "twin", 1000001, 1000, 1099, 0, false, 7},
    {"W4", "CC1 k<=1000001 n=1000", "cc1", 1000001, 1000, 1000, 0, false, 2.5},
    {"W5", "Plus k<=10001 n=1000..1999 from 1e12", "plus", 10001, 1000, 1999, kResumeP, false, 3},
    {"W6", "MultiMath k<=100001 n=1000..1099", "multi", 100001, 1000, 1099, 0, false, 4},
    {"W7", "Plus k<=10001 n=1000..1999 from 2^55", "plus", 10001, 1000, 1999, kBeyond52, false, 3},
    {"W8", "sparse Twin fast array from 1e12", "twin", 1000000000, 1000, 1099, kResumeP, true, 4},
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

using parvex::bench::Median;
using parvex::bench::Wanted;

std::string Rounds(const std::vector<double>& v) {
  std::string s;
  char buf[32];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, "%s%.2f", s.empty() ? "" : " ", x);
    s += buf;
  }
  return s;
}

// The sums of the primes go here, so that no iteration is optimised away.
volatile std::uint64_t gSink;

struct Timing {
  double wall = 0, cpu = 0;
};

// primesieve iterating [lo, hi], the primes summed so nothing is left out.
Timing Primesieve(std::uint64_t lo, std::uint64_t hi, std::uint64_t& count) {
  const double t0 = Now(), c0 = ProcessCpu();
  primesieve::iterator it(lo, hi);
  std::uint64_t sum = 0;
  count = 0;
  for (std::uint64_t p = it.next_prime(); p <= hi; p = it.next_prime()) {
    sum += p;
    ++count;
  }
  Timing t{Now() - t0, ProcessCpu() - c0};
  gSink = sum;
  return t;
}

// The project's generator over [lo, hi] in the sieve's batches of 6000, with
// the 57,343-prime table of every job whose n range is 20 or wider. Above
// the square of the table's top it also hands out odd composites with no
// factor in the table, so its count may exceed primesieve's there.
Timing Generator(parvex::PrimeGenerator& gen, std::uint64_t lo, std::uint64_t hi, std::uint64_t& count) {
  std::vector<std::uint64_t> batch(6000);
  const double t0 = Now(), c0 = ProcessCpu();
  std::uint64_t sum = 0;
  count = 0;
  gen.InitPrimeSieve(lo);
  for (bool more = true; more;) {
    gen.GetNextPrimes(batch.data(), batch.size());
    for (std::uint64_t p : batch) {
      if (p > hi) {
        more = false;
        break;
      }
      sum += p;
      ++count;
    }
  }
  Timing t{Now() - t0, ProcessCpu() - c0};
  gSink = sum;
  return t;
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

// The cores of a virtual machine need not run at one speed: on the 2-core
// development machine the second core ran a plain loop 15-25 % slower than
// the first, alone or with the other busy, so a ratio whose two sides landed
// on different cores moved by that much from round to round. Each round
// therefore runs on one core of its own, the rounds taking the cores in
// turn: primesieve, the generator and every single-threaded child (threads
// 0, which inherits this thread's affinity) run on it; children with
// workers of their own run unpinned, against primesieve on the round's core.
class Pinning {
 public:
  explicit Pinning(bool on) {
    if (!on || ::sched_getaffinity(0, sizeof all_, &all_) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all_)) cpus_.push_back(c);
  }
  // Pins this thread (and the children it starts) to the round's core.
  void Round(int round) const {
    if (cpus_.size() < 2) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus_[static_cast<std::size_t>(round) % cpus_.size()], &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  // Every core again, for children that run threads of their own.
  void Release() const {
    if (cpus_.size() >= 2) ::sched_setaffinity(0, sizeof all_, &all_);
  }

 private:
  cpu_set_t all_{};
  std::vector<int> cpus_;
};

// The arguments of one workload's job; its output is dir/out.txt.
std::vector<std::string> JobArgs(const Workload& w, const std::string& input, std::uint64_t lo, std::uint64_t hi,
                                 int threads, const fs::path& dir) {
  std::vector<std::string> a;
  if (w.resumeP == 0) {
    a = {"--new", "--type", w.type, "--kmin", "3", "--kmax", Num(w.kMax), "--nmin", Num(w.nMin), "--nmax", Num(w.nMax)};
  } else {
    a = {"--resume", "--input", input, "--start-p", Num(lo)};
    if (w.sparse) a.push_back("--fast-array");
  }
  const std::vector<std::string> common = {"--end-p",    Num(hi),
                                           "--threads",  std::to_string(threads),
                                           "--output",   (dir / "out.txt").string(),
                                           "--log",      (dir / "parvex.log").string(),
                                           "--priority", "normal"};
  a.insert(a.end(), common.begin(), common.end());
  return a;
}

// Fast array mode has no single-thread loop: parvex-cli refuses --threads 0.
bool Runs(const Workload& w, int threads) { return !(w.sparse && threads == 0); }

// The portable runs use the first selected thread count the workload runs
// with (threads 0 unless PARVEX_BENCH_THREADS leaves it out); -1: none.
int PortableThreads(const Workload& w, const std::vector<int>& threadCounts) {
  for (int t : threadCounts)
    if (Runs(w, t)) return t;
  return -1;
}

struct Settings {
  double scale = 1e9;
  std::uint64_t span = 1000000000;
  int reps = 3;
  std::vector<int> threadCounts;
  bool portable = true;
  bool generator = true;
  bool pin = true;
  std::vector<const Workload*> workloads;
  std::string cli;
  fs::path dir;  // the temporary directory
};

// One workload's figures over the rounds.
struct Series {
  // Per thread count (Settings::threadCounts): ratio to primesieve, seconds
  // of parvex-cli and of primesieve, ratio of CPU seconds.
  struct Row {
    std::vector<double> ratio, cliSeconds, psSeconds, cpuRatio;
  };
  std::vector<Row> rows;
  std::vector<double> portable;  // portable / AVX-512 wall time
  std::string input;             // its resume input, if any
  bool failed = false;
};

struct GeneratorSeries {
  std::uint64_t lo = 0, hi = 0;
  std::vector<double> ratio, cpuRatio;
  std::uint64_t count = 0, primes = 0;
};

std::uint64_t LowP(const Workload& w) { return w.resumeP == 0 ? 3 : w.resumeP; }
std::uint64_t HighP(const Workload& w, std::uint64_t span) { return w.resumeP == 0 ? span : w.resumeP + span; }

// The inputs, once. W5 and W7 (the same box): a plus sieve of the box to p
// 1000 by this parvex-cli, its recorded depth then moved to the workload's
// start. W8: the sparse twin file.
bool MakeInputs(const Settings& s, std::vector<Series>& series) {
  std::optional<std::string> raw;
  for (std::size_t wi = 0; wi < s.workloads.size(); ++wi) {
    const Workload& w = *s.workloads[wi];
    std::string& input = series[wi].input;
    input = (s.dir / (std::string(w.name) + "_in.txt")).string();
    if (w.sparse) {
      std::uint64_t count = 0;
      const double t0 = Now();
      if (!parvex::bench::WriteSparseTwinFile(input, parvex::bench::SparseTwinSpec{}, count)) {
        std::fprintf(stderr, "could not write the sparse twin file %s\n", input.c_str());
        return false;
      }
      std::printf("%s input: sparse twin file, %" PRIu64 " candidates, made in %.1f s\n", w.name, count, Now() - t0);
    } else if (w.resumeP != 0) {
      if (!raw) {
        const fs::path dir = s.dir / "raw";
        Workload box = w;
        box.resumeP = 0;
        ChildRun made = RunCli(s.cli, JobArgs(box, "", 3, 1000, 0, dir), dir, (dir / "out.txt").string(), false);
        if (!made.ok) {
          std::fprintf(stderr, "%s: making the resume input failed: %s\n", w.name, made.failure.c_str());
          return false;
        }
        raw = (s.dir / "raw.txt").string();
        fs::rename(dir / "out.txt", *raw);
      }
      if (!parvex::bench::MoveRecordedDepth(*raw, input, w.resumeP)) {
        std::fprintf(stderr, "could not write the resume input %s\n", input.c_str());
        return false;
      }
    }
  }
  return true;
}

// One round of one workload: primesieve then parvex-cli for each thread
// count, then the portable run. A failed run is reported and ends the
// workload's rounds.
void RunWorkload(const Settings& s, const Workload& w, Series& series, const Pinning& pin, int round) {
  const std::uint64_t lo = LowP(w), hi = HighP(w, s.span);
  const fs::path dir = s.dir / w.name;
  const std::string output = (dir / "out.txt").string();
  const int portableThreads = PortableThreads(w, s.threadCounts);
  auto run = [&](int threads, bool portable, Timing& job) {
    ChildRun c = RunCli(s.cli, JobArgs(w, series.input, lo, hi, threads, dir), dir, output, portable);
    if (!c.ok) {
      std::printf("%-3s threads %d%s FAILED: %s\n", w.name, threads, portable ? " portable" : "", c.failure.c_str());
      std::fflush(stdout);
      series.failed = true;
    }
    job = Timing{c.wall, c.cpu};
    return c.ok;
  };
  double avxSeconds = 0;
  for (std::size_t ti = 0; ti < s.threadCounts.size(); ++ti) {
    if (!Runs(w, s.threadCounts[ti])) continue;
    std::uint64_t count = 0;
    Timing job;
    pin.Round(round);
    const Timing ps = Primesieve(lo, hi, count);
    if (s.threadCounts[ti] != 0) pin.Release();
    const bool ok = run(s.threadCounts[ti], false, job);
    pin.Release();
    if (!ok) return;
    Series::Row& row = series.rows[ti];
    row.ratio.push_back(job.wall / ps.wall);
    row.cliSeconds.push_back(job.wall);
    row.psSeconds.push_back(ps.wall);
    row.cpuRatio.push_back(job.cpu / ps.cpu);
    if (s.threadCounts[ti] == portableThreads) avxSeconds = job.wall;
  }
  Timing job;
  if (portableThreads == 0) pin.Round(round);
  if (s.portable && portableThreads >= 0 && run(portableThreads, true, job))
    series.portable.push_back(job.wall / avxSeconds);
  pin.Release();
}

void PrintRatios(const Settings& s, const std::vector<Series>& series) {
  std::printf("\nWhole parvex-cli processes (exec to exit, output written) against primesieve iterating the same\n");
  std::printf("p range in this process just before each run; p span %.3g, %d rounds; ratio = wall time parvex-cli /\n",
              s.scale, s.reps);
  std::printf("primesieve, each round's, then the median. cli_s, ps_s: median seconds; cpu: median ratio of CPU\n");
  std::printf("seconds (all the child's threads / primesieve's), which waits for a core do not distort.\n");
  std::printf("%s\n\n",
              s.pin
                  ? "Each round on one core, the cores in turn: primesieve and threads 0 pinned to it, threads 1+ free."
                  : "Unpinned (PARVEX_BENCH_PIN=0): each side where the scheduler put it.");
  std::printf("%-3s %-38s %3s  %-24s %6s %7s %-8s %7s %6s %5s\n", "", "workload", "thr", "ratio per round", "median",
              "target", "", "cli_s", "ps_s", "cpu");
  for (std::size_t wi = 0; wi < s.workloads.size(); ++wi) {
    const Workload& w = *s.workloads[wi];
    for (std::size_t ti = 0; ti < s.threadCounts.size(); ++ti) {
      const Series::Row& row = series[wi].rows[ti];
      if (!Runs(w, s.threadCounts[ti])) {
        std::printf("%-3s %-38s %3d  n/a: fast array mode needs --threads 1 or more\n", w.name, w.what,
                    s.threadCounts[ti]);
        continue;
      }
      if (row.ratio.empty()) continue;
      const double m = Median(row.ratio);
      std::printf("%-3s %-38s %3d  %-24s %6.2f  <=%-4.3g %-8s %7.2f %6.2f %5.2f\n", w.name, w.what, s.threadCounts[ti],
                  Rounds(row.ratio).c_str(), m, w.target, m <= w.target ? "met" : "NOT MET", Median(row.cliSeconds),
                  Median(row.psSeconds), Median(row.cpuRatio));
    }
  }
}

// Two workers against the best single worker of the same round: the user
// picks whichever of threads 0 and 1 is faster, so that is what a second
// worker has to beat. threads 1 / threads 2 alone stands beside it.
void PrintSpeedups(const Settings& s, const std::vector<Series>& series) {
  auto index = [&](int t) -> int {
    for (std::size_t ti = 0; ti < s.threadCounts.size(); ++ti)
      if (s.threadCounts[ti] == t) return static_cast<int>(ti);
    return -1;
  };
  const int t0 = index(0), t1 = index(1), t2 = index(2);
  if (t2 < 0 || (t0 < 0 && t1 < 0)) return;
  std::printf("\n2-worker speed-up: wall time of the best 1-worker run (the faster of threads 0 and 1 in that\n");
  std::printf("round) / threads 2, each round's, then the median; beside it threads 1 / threads 2 alone\n\n");
  std::printf("%-3s %-24s %6s %7s %-8s %9s\n", "", "best(0,1)/2 per round", "median", "target", "", "1/2");
  for (std::size_t wi = 0; wi < s.workloads.size(); ++wi) {
    const auto& rows = series[wi].rows;
    const auto& two = rows[t2].cliSeconds;
    std::vector<double> best, plain;
    for (std::size_t r = 0; r < two.size(); ++r) {
      double one = 0;
      for (int t : {t0, t1})
        if (t >= 0 && r < rows[t].cliSeconds.size())
          one = one == 0 ? rows[t].cliSeconds[r] : std::min(one, rows[t].cliSeconds[r]);
      if (t1 >= 0 && r < rows[t1].cliSeconds.size()) plain.push_back(rows[t1].cliSeconds[r] / two[r]);
      if (one > 0) best.push_back(one / two[r]);
    }
    if (best.empty()) continue;
    const double m = Median(best);
    char plainText[16] = "-";
    if (!plain.empty()) std::snprintf(plainText, sizeof plainText, "%.2f", Median(plain));
    std::printf("%-3s %-24s %6.2f  >=%-4.3g %-8s %9s\n", s.workloads[wi]->name, Rounds(best).c_str(), m, kSpeedupTarget,
                m >= kSpeedupTarget ? "met" : "NOT MET", plainText);
  }
}

void PrintPortable(const Settings& s, const std::vector<Series>& series) {
  std::printf("\nPortable routes: wall time with PARVEX_PORTABLE=1 / without (AVX-512 where the CPU has it),\n");
  std::printf("at the first thread count the workload runs with, each round's, then the median\n\n");
  std::printf("%-3s %3s  %-24s %6s %7s\n", "", "thr", "ratio per round", "median", "target");
  for (std::size_t wi = 0; wi < s.workloads.size(); ++wi) {
    if (series[wi].portable.empty()) continue;
    const double m = Median(series[wi].portable);
    std::printf("%-3s %3d  %-24s %6.2f  <=%-4.3g %s\n", s.workloads[wi]->name,
                PortableThreads(*s.workloads[wi], s.threadCounts), Rounds(series[wi].portable).c_str(), m,
                kPortableTarget, m <= kPortableTarget ? "met" : "NOT MET");
  }
}

void PrintGenerator(const std::vector<GeneratorSeries>& gens) {
  std::printf("\nThe prime generator alone (in this process, batches of 6000) / primesieve's iterator, wall time\n");
  std::printf("(cpu: the same in CPU time); counts: numbers handed out, primes primesieve found\n\n");
  std::printf("%-31s %-24s %6s %7s %-8s %5s %12s %12s\n", "range", "ratio per round", "median", "target", "", "cpu",
              "generator", "primesieve");
  for (const GeneratorSeries& g : gens) {
    const double m = Median(g.ratio);
    char range[48];
    std::snprintf(range, sizeof range, "[%" PRIu64 ", %" PRIu64 "]", g.lo, g.hi);
    std::printf("%-31s %-24s %6.2f  <=%-4.3g %-8s %5.2f %12" PRIu64 " %12" PRIu64 "\n", range, Rounds(g.ratio).c_str(),
                m, kGeneratorTarget, m <= kGeneratorTarget ? "met" : "NOT MET", Median(g.cpuRatio), g.count, g.primes);
  }
}

// Reads the environment; false (with a message) when it cannot run.
bool ReadSettings(Settings& s) {
  if (const char* v = std::getenv("PARVEX_BENCH_SCALE")) s.scale = std::strtod(v, nullptr);
  if (!(s.scale >= 1e4 && s.scale < 1e15)) {
    std::fprintf(stderr, "PARVEX_BENCH_SCALE must be a p span from 1e4 to below 1e15\n");
    return false;
  }
  s.span = static_cast<std::uint64_t>(s.scale);
  if (const char* v = std::getenv("PARVEX_BENCH_REPS")) s.reps = std::max(1, std::atoi(v));
  for (int t : {0, 1, 2})
    if (Wanted(std::getenv("PARVEX_BENCH_THREADS"), std::to_string(t))) s.threadCounts.push_back(t);
  if (const char* v = std::getenv("PARVEX_BENCH_PORTABLE")) s.portable = std::strcmp(v, "0") != 0;
  if (const char* v = std::getenv("PARVEX_BENCH_PIN")) s.pin = std::strcmp(v, "0") != 0;
  const char* only = std::getenv("PARVEX_BENCH_ONLY");
  for (const Workload& w : kWorkloads)
    if (Wanted(only, w.name)) s.workloads.push_back(&w);
  s.generator = Wanted(only, "GEN");
  s.cli = FindCli();
  if (::access(s.cli.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "parvex-cli not found at %s: build it (ninja parvex-cli) or set PARVEX_CLI\n", s.cli.c_str());
    return false;
  }
  return true;
}

struct Removal {
  fs::path dir;
  ~Removal() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

}  // namespace

int main() {
  Settings s;
  if (!ReadSettings(s)) return 2;
  std::string tmpl = (fs::temp_directory_path() / "parvex_process_bench_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "could not make a temporary directory %s\n", tmpl.c_str());
    return 2;
  }
  Removal removal{tmpl};
  s.dir = tmpl;
  const double started = Now();

  std::vector<Series> series(s.workloads.size());
  for (Series& one : series) one.rows.resize(s.threadCounts.size());
  if (!MakeInputs(s, series)) return 1;

  std::vector<GeneratorSeries> gens(s.generator ? 2 : 0);
  for (std::size_t g = 0; g < gens.size(); ++g) {
    gens[g].lo = g == 0 ? 3 : kResumeP;
    gens[g].hi = g == 0 ? s.span : kResumeP + s.span;
  }
  parvex::PrimeGenerator gen;
  gen.BuildPrimeTable(parvex::SmallPrimeTableBytes(20));

  const Pinning pin(s.pin);
  for (int rep = 0; rep < s.reps; ++rep) {
    std::fflush(stdout);
    std::fprintf(stderr, "round %d of %d ...\n", rep + 1, s.reps);
    for (std::size_t wi = 0; wi < s.workloads.size(); ++wi)
      if (!series[wi].failed) RunWorkload(s, *s.workloads[wi], series[wi], pin, rep);
    pin.Round(rep);
    for (GeneratorSeries& g : gens) {
      const Timing ps = Primesieve(g.lo, g.hi, g.primes);
      const Timing ours = Generator(gen, g.lo, g.hi, g.count);
      g.ratio.push_back(ours.wall / ps.wall);
      g.cpuRatio.push_back(ours.cpu / ps.cpu);
    }
    pin.Release();
  }

  PrintRatios(s, series);
  PrintSpeedups(s, series);
  if (s.portable) PrintPortable(s, series);
  if (!gens.empty()) PrintGenerator(gens);
  const bool anyFailed = std::any_of(series.begin(), series.end(), [](const Series& x) { return x.failed; });
  std::printf("\nwhole run: %.0f s%s\n", Now() - started,
              anyFailed ? "; some runs FAILED (above), no figure for them" : "");
  return anyFailed ? 1 : 0;
}
