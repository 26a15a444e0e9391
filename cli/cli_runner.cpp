// parvex-cli's run loop: status lines from the engine's queue to stdout and
// the log file, progress records to a status line on stderr.
#include "cli/cli_runner.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "ground/config.hpp"
#include "ground/status.hpp"
#include "ground/status_queue.hpp"
#include "job/calc_thread.hpp"
#include "job/factor_verify.hpp"
#include "job/progress_text.hpp"
#include "platform/thread.hpp"
#include "store/candidate_format.hpp"
#include "store/candidate_line.hpp"
#include "store/job_files.hpp"
#include "store/multimath_files.hpp"
#include "store/text_file.hpp"

namespace parvex::cli {

namespace {

std::atomic<int> gSignals{0};

extern "C" void OnSignal(int) { gSignals.fetch_add(1); }

}  // namespace

// SIGHUP (the terminal went away) stops the job like SIGINT and SIGTERM, so
// its output is written. A closed stdout or stderr (parvex-cli ... | head)
// must not end the job either: SIGPIPE is ignored, and a failed write to
// either stream is simply dropped (the log file still gets every line).
void InstallStopSignals(void (*onSignal)(int)) {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void ApplyPriority(Priority priority) {
  switch (priority) {
    case Priority::Normal:
      SetProcessPriorityClass(PriorityClass::Normal);
      break;
    case Priority::BelowNormal:
      SetProcessPriorityClass(PriorityClass::BelowNormal);
      break;
    case Priority::Idle:
      SetProcessPriorityClass(PriorityClass::Idle);
      break;
  }
}

namespace {

class StatusLine {
 public:
  StatusLine() : tty_(::isatty(STDERR_FILENO) == 1) {}

  // A rate record: its removal rate and time to the end p are shown with the
  // progress records that follow it.
  void Rate(const std::string& line) { rateRecord_ = ParseRateRecord(line); }

  void Record(const std::string& rest) {
    auto blank = rest.find(' ');
    if (rest.empty() || blank == std::string::npos || blank == 0) return;
    std::string left = rest.substr(0, blank);
    std::string pText = rest.substr(blank + 1);
    double p = std::atof(pText.c_str());
    std::uint64_t tick = MonotonicMs();
    std::string label = rate_.Update(p, tick, MonotonicMs());
    std::string line = "k's left: " + left + "   p: " + pText;
    if (!label.empty()) line += "   " + label;
    if (rateRecord_) {
      // Over the stop's window, in primes: steadier than the last second's speed.
      if (std::string removal = RemovalRateText(*rateRecord_); !removal.empty()) line += "   " + removal;
      if (std::string eta = TimeToGoText(rateRecord_->Eta); !eta.empty()) line += "   " + eta;
    }
    if (tty_) {
      std::fprintf(stderr, "\r\033[K%s", line.c_str());
      shown_ = true;
    } else if (tick >= lastPrint_ + 5000 || lastPrint_ == 0) {
      std::fprintf(stderr, "%s\n", line.c_str());
      lastPrint_ = tick;
    }
    std::fflush(stderr);
  }

  // Before a log line is printed on a terminal, clear the status line.
  void ClearForLog() {
    if (tty_ && shown_) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
      shown_ = false;
    }
  }

 private:
  bool tty_;
  bool shown_ = false;
  std::uint64_t lastPrint_ = 0;
  RateTracker rate_;
  std::optional<RateRecord> rateRecord_;
};

void LogLine(const std::string& logPath, const std::string& line, StatusLine& status) {
  std::string stamped = line + LogTimeStamp();
  status.ClearForLog();
  std::fprintf(stdout, "%s\n", stamped.c_str());
  std::fflush(stdout);
  if (!line.empty() && line[0] == '-') return;
  if (std::FILE* f = std::fopen(logPath.c_str(), "a")) {
    std::fprintf(f, "%s\n", stamped.c_str());
    std::fclose(f);
  }
}

// A combine that failed on the kind of its input: point at --fast-array, the
// flag that chooses between the text combine and the Multi-Math merge.
void PrintCombineHint(const CliOptions& o) {
  TextFileC f;
  f.SetName(o.InputFile);
  if (!f.OpenRead()) return;
  std::string first;
  f.ReadLine(first);
  const bool multiMath = IsMultiMathHeader(first);
  if (o.FastArray && multiMath)
    std::fprintf(stderr, "Hint: --input is a Multi-Math set; remove --fast-array to merge two Multi-Math sets.\n");
  else if (!o.FastArray && !multiMath)
    std::fprintf(stderr,
                 "Hint: --input is a candidate text file; add --fast-array to combine two candidate text files.\n");
}

}  // namespace

std::string DefaultLogPath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "parvex.log";
  return (exe.parent_path() / "parvex.log").string();
}

bool ReadRecordedDepth(const std::string& file, std::uint64_t& p) {
  TextFileC f;
  f.SetName(file);
  if (!f.OpenRead()) return false;
  // Through the readers' own parsers, so a damaged depth is refused here as
  // a resume would refuse it, instead of wrapping around.
  std::string line;
  if (f.ReadLine(line) != LineRead::Line) return false;
  if (IsMultiMathHeader(line)) {
    MultiMathParams params;
    if (!ReadMultiMathParams(f, params)) return false;
    p = params.p;
    return true;
  }
  CandidateDecoder decoder;
  if (decoder.Start(line) != CandidateDecoder::Head::Ok) return false;
  p = decoder.Header().p;
  return true;
}

JobRequest JobRequestOf(const CliOptions& o) {
  JobRequest spec;
  spec.InputFile = o.InputFile;
  spec.OutputFile = o.OutputFile;
  spec.MergeFile = o.MergeFile;
  spec.Startup = o.Startup;
  spec.KMin = o.KMin;
  spec.KMax = o.KMax;
  spec.NMin = o.NMin;
  spec.NMax = o.NMax;
  spec.MathType = o.MathType;
  spec.UseStartStop = o.HasStartP || o.HasEndP;
  spec.StartP = o.StartP;
  // Without --end-p the run goes on until stopped (or until the exact-arithmetic
  // limit just below 2^61).
  spec.EndP = o.HasEndP ? o.EndP : config::PrimeLimit - 1;
  // A resume with only an end p goes on from the depth the file records.
  if (o.Startup == StartupResume && o.HasEndP && !o.HasStartP) {
    std::uint64_t recorded = 0;
    if (ReadRecordedDepth(o.InputFile, recorded)) spec.StartP = recorded;
  }
  spec.MemoryMB = o.MemoryMB;
  spec.Threads = o.Threads;
  spec.SaveMinutes = o.SaveMinutes;
  spec.FastArray = o.FastArray;
  spec.Save.Forms = o.SaveForms;
  spec.Save.CheckpointOnly = o.CheckpointOnly;
  spec.ApplyFactors = o.ApplyFactors;
  spec.FactorsFile = o.FactorsFile;
  spec.FactorsFrom = o.FactorsFrom;
  spec.Format = o.Format;
  spec.StopRate = o.StopRate;
  spec.StopWindowSec = o.StopWindowSec;
  return spec;
}

std::string MissingFileError(const CliOptions& o) {
  const bool needsOutput = o.Startup == StartupNew || o.Startup == StartupResume || o.Startup == StartupCombine;
  const bool needsInput = o.Startup == StartupResume || o.Startup == StartupCombine;
  if (needsOutput && o.OutputFile.empty()) return "An output file name is required (--output).";
  if (needsInput && o.InputFile.empty()) return "An input file name is required (--input).";
  if (o.Startup == StartupCombine && o.MergeFile.empty()) return "A merge file name is required (--merge).";
  return "";
}

int VerifyFactorsCommand(const std::vector<std::string>& files, std::FILE* out) {
  const FactorCheckReport r = VerifyFactorFiles(files);
  std::fprintf(out, "Factor lines: %" PRIu64 "; valid: %" PRIu64 "; invalid: %" PRIu64 ".\n", r.Lines, r.Valid,
               r.Invalid);
  for (const auto& bad : r.FirstInvalid)
    std::fprintf(out, "Invalid: %s line %" PRIu64 ": %s (%s)\n", bad.File.c_str(), bad.Line, bad.Text.c_str(),
                 bad.Reason.c_str());
  if (r.Invalid > r.FirstInvalid.size())
    std::fprintf(out, "... and %" PRIu64 " more invalid lines.\n", r.Invalid - r.FirstInvalid.size());
  for (const auto& u : r.Unreadable) std::fprintf(out, "Unable to read factor file %s\n", u.c_str());
  return r.Passed() ? 0 : 1;
}

int RunCli(const CliOptions& o) {
  // Before anything else: the signals, so that no write to a closed stdout
  // kills the program, and the job's missing file names (usage errors).
  InstallStopSignals(OnSignal);
  if (!o.VerifyFactors.empty()) return VerifyFactorsCommand(o.VerifyFactors, stdout);
  if (std::string missing = MissingFileError(o); !missing.empty()) {
    std::fprintf(stderr, "parvex-cli: %s\n", missing.c_str());
    return 2;
  }
  const JobFilesQuery files = JobFilesOf(JobRequestOf(o));
  for (const std::string& in : JobInputFiles(files)) {
    if (std::string problem = InputFileProblem(in); !problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 1;
    }
  }
  const std::vector<std::string> outputs = JobOutputFiles(files);
  for (const std::string& out : outputs) {
    if (std::string problem = OutputNameProblem(out); !problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 1;
    }
  }
  // Every file the job would replace, not only the output name: a Multi-Math
  // set also writes its reference and per-form files.
  if (!o.Overwrite) {
    std::vector<std::string> existing = ExistingFiles(outputs);
    if (!existing.empty()) {
      for (const std::string& name : existing)
        std::fprintf(stderr, "Output File %s already exists; add --overwrite to replace it.\n", name.c_str());
      return 1;
    }
  }

  std::string logPath = o.LogFile.empty() ? DefaultLogPath() : o.LogFile;
  ApplyPriority(o.Prio);

  const JobRequest spec = JobRequestOf(o);
  StatusLine status;
  LogLine(logPath, Banner, status);

  TheStatusQueue().Clear();
  auto calc = std::make_unique<CCalcThread>(spec);
  if (!calc->Start()) {
    std::fprintf(stderr, "Sieve thread failed to create.\n");
    return 1;
  }

  int handledSignals = 0;
  for (;;) {
    int sig = gSignals.load();
    if (sig != handledSignals) {
      handledSignals = sig;
      calc->RequestStop();
      PostStatusText("Stop command received, shutting down.");
    }
    auto line = TheStatusQueue().Pop(200);
    if (!line) continue;
    const std::string& l = *line;
    if (!l.empty() && l[0] == '$') {
      status.Record(l.size() > 2 ? l.substr(2) : std::string());
    } else if (!l.empty() && l[0] == '%') {
      status.Rate(l);
    } else if (!l.empty() && l[0] == '&') {
      continue;
    } else if (!l.empty() && l[0] == '@') {
      break;
    } else {
      LogLine(logPath, l, status);
    }
  }
  calc->Join();
  status.ClearForLog();
  if (JobFailed() && o.Startup == StartupCombine) PrintCombineHint(o);
  return JobFailed() ? 1 : 0;
}

}  // namespace parvex::cli
