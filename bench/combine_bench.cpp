// The text combine against the disk: two sorted candidate files of 1 and 10
// million lines each (one in ten candidates in both) are combined, and the
// same bytes are copied without parsing (line by line, and in 1 MB blocks,
// both through the same temporary-file-fsync-rename output) as the disk-speed
// reference in the same run. max_rss_kb is the process's peak resident size
// after the run: it must not grow from 1 to 10 million lines, since the
// combine holds one line of each file. Inputs live in a scratch folder under
// /tmp, removed when the run ends (about 280 MB for the 10-million-line pair).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "combine/text_combine.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/sieve_job.hpp"
#include "store/safe_file.hpp"
#include "store/text_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace parvex;

fs::path ScratchDir() {
  static const fs::path dir = fs::temp_directory_path() / ("parvex_combine_bench_" + std::to_string(::getpid()));
  return dir;
}

struct InputPair {
  std::string in, merge, out;
  std::uint64_t bytes = 0;  // both inputs together
};

// Candidate i of a file: n = 100000 + i / 1000 and, within one n, an
// increasing k; the input takes k = 6j + 3, the merge k = 6j + 5 except every
// tenth j, where both hold 6j + 3.
const InputPair& Inputs(std::int64_t lines) {
  static std::map<std::int64_t, InputPair> made;
  auto it = made.find(lines);
  if (it != made.end()) return it->second;
  fs::create_directories(ScratchDir());
  InputPair p;
  p.in = (ScratchDir() / ("in" + std::to_string(lines))).string();
  p.merge = (ScratchDir() / ("merge" + std::to_string(lines))).string();
  p.out = (ScratchDir() / "out").string();
  std::FILE* a = std::fopen(p.in.c_str(), "w");
  std::FILE* b = std::fopen(p.merge.c_str(), "w");
  std::fputs("1000000000:T:0:2:3\n", a);
  std::fputs("2000000000:T:0:2:3\n", b);
  for (std::int64_t i = 0; i < lines; ++i) {
    std::int64_t n = 100000 + i / 1000;
    std::int64_t j = i % 1000;
    std::fprintf(a, "%lld %lld\n", static_cast<long long>(6 * j + 3), static_cast<long long>(n));
    std::fprintf(b, "%lld %lld\n", static_cast<long long>(j % 10 == 0 ? 6 * j + 3 : 6 * j + 5),
                 static_cast<long long>(n));
  }
  std::fclose(a);
  std::fclose(b);
  p.bytes = fs::file_size(p.in) + fs::file_size(p.merge);
  return made.emplace(lines, p).first->second;
}

void Report(benchmark::State& state, const InputPair& p) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(p.bytes));
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["max_rss_kb"] = static_cast<double>(ru.ru_maxrss);
  state.counters["lines_per_file"] = static_cast<double>(state.range(0));
}

void BM_CombineTextFiles(benchmark::State& state) {
  const InputPair& p = Inputs(state.range(0));
  SieveJob& job = Job();
  job.InputFile = p.in;
  job.MergeFile = p.merge;
  job.OutputFile = p.out;
  for (auto _ : state) {
    bool ok = CombineTextFiles(Job());
    TheStatusQueue().Clear();
    if (!ok) state.SkipWithError("combine failed");
  }
  Report(state, p);
}

// Reference: the same lines read with the same line reader and written
// unchanged, with no parsing and no comparison.
void BM_CopyLines(benchmark::State& state) {
  const InputPair& p = Inputs(state.range(0));
  for (auto _ : state) {
    SafeOutputFile out;
    out.Open(p.out);
    std::string line;
    for (const std::string& name : {p.in, p.merge}) {
      TextFileC f;
      f.SetName(name);
      f.OpenRead();
      while (f.ReadLine(line) != LineRead::End) std::fwrite(line.data(), 1, line.size(), out.Stream());
    }
    if (!out.Commit()) state.SkipWithError("copy failed");
  }
  Report(state, p);
}

// Reference: the raw disk, both files in 1 MB blocks.
void BM_CopyBlocks(benchmark::State& state) {
  const InputPair& p = Inputs(state.range(0));
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    SafeOutputFile out;
    out.Open(p.out);
    for (const std::string& name : {p.in, p.merge}) {
      int fd = ::open(name.c_str(), O_RDONLY);
      for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) std::fwrite(buf.data(), 1, n, out.Stream());
      ::close(fd);
    }
    if (!out.Commit()) state.SkipWithError("copy failed");
  }
  Report(state, p);
}

BENCHMARK(BM_CombineTextFiles)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CopyLines)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyBlocks)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(ScratchDir(), ec);
  return 0;
}
