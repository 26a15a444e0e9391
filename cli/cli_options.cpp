// Option table and parser of parvex-cli.
#include "cli/cli_options.hpp"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "ground/config.hpp"
#include "ground/forms.hpp"
#include "ground/status.hpp"

namespace parvex::cli {

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses "123", "1e9", "2.5e6": mantissa digits with an optional fraction and
// a decimal exponent, exact in integers (no floating rounding). A magnitude
// beyond 2^64 - 1 is told apart from text that is no number at all, so the
// message can say which.
struct Whole {
  NumberFault fault = NumberFault::None;
  bool neg = false;
  std::uint64_t value = 0;
};

Whole ParseWhole(const std::string& text) {
  Whole w;
  auto bad = [](NumberFault f) {
    Whole r;
    r.fault = f;
    return r;
  };
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) w.neg = text[i++] == '-';
  std::string digits;
  int fracDigits = 0;
  bool seenDot = false, any = false;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      if (seenDot) return bad(NumberFault::NotNumber);
      seenDot = true;
      continue;
    }
    any = true;
    digits += text[i];
    if (seenDot) ++fracDigits;
  }
  if (!any) return bad(NumberFault::NotNumber);
  long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return bad(NumberFault::NotNumber);
    for (; i < text.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return bad(NumberFault::NotNumber);
    // Clamped: beyond +-400 the outcome (too large, or not whole) is the same.
    exp = std::strtol(text.c_str() + start, nullptr, 10);
    exp = std::clamp(exp, -400L, 400L);
  }
  if (i != text.size()) return bad(NumberFault::NotNumber);
  // Leading zeros carry no magnitude.
  std::size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return w;  // zero, whatever the exponent
  digits.erase(0, lead);
  long shift = exp - fracDigits;
  while (shift < 0) {
    if (digits.empty() || digits.back() != '0') return bad(NumberFault::NotWhole);
    digits.pop_back();
    ++shift;
  }
  if (static_cast<long>(digits.size()) + shift > 20) return bad(w.neg ? NumberFault::TooSmall : NumberFault::TooLarge);
  unsigned __int128 v = 0;
  for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
  for (long s = 0; s < shift; ++s) v *= 10;
  if (v > UINT64_MAX) return bad(w.neg ? NumberFault::TooSmall : NumberFault::TooLarge);
  w.value = static_cast<std::uint64_t>(v);
  return w;
}

// Seconds with a fraction allowed ("30", "2.5", "1e3"): digits, a point and
// a decimal exponent only, so that "inf", "nan" and hexadecimal are refused.
std::string SecondsOpt(const std::string& option, const std::string& text, double hi, double& dst) {
  const bool plain = !text.empty() && text.find_first_not_of("0123456789.eE+-") == std::string::npos;
  char* end = nullptr;
  const double v = plain ? std::strtod(text.c_str(), &end) : 0;
  if (!plain || end != text.c_str() + text.size()) return option + ": not a number of seconds: '" + text + "'";
  NumberFault fault = v < 0 ? NumberFault::Negative : v > hi ? NumberFault::TooLarge : NumberFault::None;
  if (fault != NumberFault::None) return NumberMessage(option, text, fault, "0", Format("%.0f", hi));
  dst = v;
  return "";
}

}  // namespace

NumberCheck CheckUnsigned(const std::string& text, std::uint64_t lo, std::uint64_t hi) {
  NumberCheck r;
  Whole w = ParseWhole(text);
  if (w.fault == NumberFault::TooSmall) w.fault = NumberFault::Negative;
  if (w.fault == NumberFault::None && w.neg && w.value != 0) w.fault = NumberFault::Negative;
  if (w.fault == NumberFault::None && w.value > hi) w.fault = NumberFault::TooLarge;
  if (w.fault == NumberFault::None && w.value < lo) w.fault = NumberFault::TooSmall;
  r.fault = w.fault;
  if (r.fault == NumberFault::None) r.value = static_cast<std::int64_t>(w.value);
  r.unsignedValue = w.value;
  return r;
}

NumberCheck CheckSigned(const std::string& text, std::int64_t lo, std::int64_t hi) {
  NumberCheck r;
  Whole w = ParseWhole(text);
  r.fault = w.fault;
  if (r.fault != NumberFault::None) return r;
  if (w.neg) {
    if (w.value > static_cast<std::uint64_t>(INT64_MAX) + 1 || static_cast<std::int64_t>(0 - w.value) < lo) {
      r.fault = NumberFault::TooSmall;
      return r;
    }
    r.value = static_cast<std::int64_t>(0 - w.value);
    if (r.value > hi) r.fault = NumberFault::TooLarge;
    return r;
  }
  if (w.value > static_cast<std::uint64_t>(hi)) {
    r.fault = NumberFault::TooLarge;
    return r;
  }
  r.value = static_cast<std::int64_t>(w.value);
  if (r.value < lo) r.fault = NumberFault::TooSmall;
  return r;
}

std::string NumberMessage(const std::string& option, const std::string& text, NumberFault fault, const std::string& lo,
                          const std::string& hi) {
  switch (fault) {
    case NumberFault::None:
      return "";
    case NumberFault::NotNumber:
      return option + ": not a whole number: '" + text + "'";
    case NumberFault::NotWhole:
      return option + ": not a whole number: '" + text + "' has a fraction";
    case NumberFault::Negative:
      return option + ": must not be negative: '" + text + "'";
    case NumberFault::TooLarge:
      return option + ": too large: '" + text + "' (at most " + hi + ")";
    case NumberFault::TooSmall:
      return option + ": too small: '" + text + "' (at least " + lo + ")";
  }
  return "";
}

std::optional<std::uint64_t> ParseUnsigned(const std::string& text) {
  NumberCheck r = CheckUnsigned(text, 0, UINT64_MAX);
  if (r.fault != NumberFault::None) return std::nullopt;
  return r.unsignedValue;
}

std::optional<std::int64_t> ParseSigned(const std::string& text) {
  NumberCheck r = CheckSigned(text, INT64_MIN, INT64_MAX);
  if (r.fault != NumberFault::None) return std::nullopt;
  return r.value;
}

std::optional<std::int32_t> ParseMathType(const std::string& text) {
  std::string t = Lower(text);
  for (const MathTypeRow& r : MathTypeRows)
    if (r.OptionName != nullptr && t == r.OptionName) return r.MathType;
  auto n = ParseSigned(text);
  if (n && *n >= 0 && *n <= MathTypeCount) return static_cast<std::int32_t>(*n);
  return std::nullopt;
}

const char* HelpText() {
  return R"(Usage: parvex-cli [job] [options]

Sieves the candidates (k, n) of k*2^n+-1 forms and writes the survivors.

Job (one of):
  --new                  start a new bitmap sieve (default)
  --resume               resume the sieve in --input (text file or Multi-Math set)
  --combine              combine --input and --merge into --output:
                           with --fast-array: union of two candidate text files
                           without it:        merge (intersection) of two Multi-Math sets
  --test KIND            free-run | generator | cons-square (generator self-tests)
  --verify-factors FILE...
                         check every line of factor files ("P | K*2^E+1" or -1),
                         print the counts and the first invalid lines; no job

Files:
  --input FILE           file to resume; first input of a combine
  --merge FILE           second input of a combine
  --output FILE          output and checkpoint file (required for sieves and combines)
  --overwrite            replace existing files of the job: the output, and for a
                         Multi-Math set its .MinusRef, .PlusRef and per-form files
  --log FILE             log file (default: parvex.log beside the program)
  --factors FILE         append "p | k*2^n+-1" for every candidate removed from
                         --factors-from on, each factor checked before it is written
  --factors-from P       first p of the factor file (default: where the large-prime
                         regime begins, shortly above k Max; no lower value is taken)
  --format F             candidate files: header (the sieve's "p:L:D:2:mask"),
                         abc or abcd, the files primality testers read (default header)

Range and form:
  --kmin N               smallest k (default 3)
  --kmax N               largest k
  --nmin N, --nmax N     n range
  --type T               0-13 or minus, plus, twin, sg, cc, twin-sg, twin-cc,
                         lm, lp, cc1, cc2, multi (default twin)
  --start-p P            resume (or free-run test) from p instead of the file's depth
  --end-p P              stop once the sieve reaches p
                         (numbers accept 1e9 or 2.5e6 forms)

Run:
  --memory MB            bitmap or fast array allowance (default 500; negative: no limit)
  --threads N            calculation workers, 0 = single thread (default 1, at most 16)
  --fast-array           resume a sparse candidate file into per-n lists
  --save-every MINUTES   checkpoint interval (default 1440)
  --save-forms LIST      Multi-Math per-form files: comma-separated names or all:
                         minus,plus,twin,sg,cc,tsg,tcc,cc1,cc2,lm,lp,torsg,torcc,
                         tsgorcc1,tccorcc2,tsgminuslm,tccminuslp,tcm,tsm
  --checkpoint-only      Multi-Math: only checkpoint files until the sieve ends
  --apply-factors FILE...
                         with --resume: remove every candidate a valid line of
                         the factor files divides; the depth rises over the
                         p range the files cover without a gap from the input's
  --priority P           normal | below-normal | idle (default below-normal)
  --stop-rate SECONDS    end the sieve once a removal takes more than SECONDS, the
                         time a primality test of one candidate takes (fractions
                         allowed; default 0: never); the output is written as on a stop
  --stop-window SECONDS  the span of sieving that rate is measured over (default 600)

  --help, --version

SIGINT, SIGTERM or SIGHUP stops the job the way the Stop button does: the
sieve drains and its output is written. A closed stdout does not stop it.
Exit status: 0 when the job ended without a failure message, 1 when it ended
on one, 2 for a usage error (including a missing --output, --input or --merge).
)";
}

ParseResult ParseArgs(const std::vector<std::string>& args) {
  CliOptions o;
  ParseResult result;
  bool jobSeen = false;
  auto fail = [&](std::string msg) {
    result.error = std::move(msg);
    result.options.reset();
    return result;
  };
  auto setJob = [&](int startup) -> bool {
    if (jobSeen && o.Startup != startup) return false;
    jobSeen = true;
    o.Startup = startup;
    return true;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool hasInline = false;
    if (a.rfind("--", 0) == 0) {
      auto eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        hasInline = true;
      }
    }
    auto need = [&](std::string& out) -> bool {
      if (hasInline) {
        out = value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    auto unsignedOpt = [&](std::uint64_t& dst) -> std::optional<std::string> {
      if (!need(v)) return a + " needs a value";
      NumberCheck n = CheckUnsigned(v, 0, UINT64_MAX);
      if (n.fault != NumberFault::None) return NumberMessage(a, v, n.fault, "0", std::to_string(UINT64_MAX));
      dst = n.unsignedValue;
      return std::nullopt;
    };
    // A whole number within [lo, hi]; every signed option has its range here.
    auto signedOpt = [&](std::int64_t& dst, std::int64_t lo, std::int64_t hi) -> std::optional<std::string> {
      if (!need(v)) return a + " needs a value";
      NumberCheck n = CheckSigned(v, lo, hi);
      if (n.fault != NumberFault::None) return NumberMessage(a, v, n.fault, std::to_string(lo), std::to_string(hi));
      dst = n.value;
      return std::nullopt;
    };
    auto int32Opt = [&](std::int32_t& dst, std::int32_t lo, std::int32_t hi) -> std::optional<std::string> {
      std::int64_t wide = 0;
      auto e = signedOpt(wide, lo, hi);
      if (!e) dst = static_cast<std::int32_t>(wide);
      return e;
    };
    std::optional<std::string> err;
    if (a == "--new") {
      if (!setJob(0)) return fail("choose one job: --new, --resume, --combine or --test");
    } else if (a == "--resume") {
      if (!setJob(1)) return fail("choose one job: --new, --resume, --combine or --test");
    } else if (a == "--combine") {
      if (!setJob(2)) return fail("choose one job: --new, --resume, --combine or --test");
    } else if (a == "--test") {
      if (!need(v)) return fail("--test needs free-run, generator or cons-square");
      int kind = v == "free-run" ? 30 : v == "generator" ? 31 : v == "cons-square" ? 32 : -1;
      if (kind < 0) return fail("--test takes free-run, generator or cons-square, not '" + v + "'");
      if (!setJob(kind)) return fail("choose one job: --new, --resume, --combine or --test");
    } else if (a == "--input") {
      if (!need(o.InputFile)) return fail("--input needs a file name");
    } else if (a == "--merge") {
      if (!need(o.MergeFile)) return fail("--merge needs a file name");
    } else if (a == "--output") {
      if (!need(o.OutputFile)) return fail("--output needs a file name");
    } else if (a == "--log") {
      if (!need(o.LogFile)) return fail("--log needs a file name");
    } else if (a == "--factors") {
      if (!need(o.FactorsFile) || o.FactorsFile.empty()) return fail("--factors needs a file name");
    } else if (a == "--factors-from") {
      err = unsignedOpt(o.FactorsFrom);
    } else if (a == "--kmin") {
      err = unsignedOpt(o.KMin);
    } else if (a == "--kmax") {
      err = unsignedOpt(o.KMax);
    } else if (a == "--nmin") {
      err = unsignedOpt(o.NMin);
    } else if (a == "--nmax") {
      err = unsignedOpt(o.NMax);
    } else if (a == "--start-p") {
      err = unsignedOpt(o.StartP);
      o.HasStartP = true;
    } else if (a == "--end-p") {
      err = unsignedOpt(o.EndP);
      o.HasEndP = true;
    } else if (a == "--type") {
      if (!need(v)) return fail("--type needs a value");
      auto t = ParseMathType(v);
      if (!t) return fail("--type: unknown math type '" + v + "'");
      o.MathType = *t;
    } else if (a == "--memory") {
      err = int32Opt(o.MemoryMB, INT32_MIN, INT32_MAX);
    } else if (a == "--threads") {
      err = int32Opt(o.Threads, 0, config::MaxThreads);
    } else if (a == "--fast-array") {
      o.FastArray = true;
    } else if (a == "--save-every") {
      err = signedOpt(o.SaveMinutes, INT32_MIN, INT32_MAX);
    } else if (a == "--save-forms") {
      if (!need(v)) return fail("--save-forms needs a list");
      std::stringstream ss(v);
      std::string item;
      while (std::getline(ss, item, ',')) {
        item = Lower(item);
        if (item.empty()) continue;
        if (item == "all") {
          o.SaveForms.fill(true);
          continue;
        }
        bool found = false;
        for (const SaveFormFile& f : SaveFormFiles)
          if (item == f.OptionName) {
            o.SaveForms[static_cast<std::size_t>(f.Flag - 1)] = true;
            found = true;
          }
        if (!found) return fail("--save-forms: unknown form '" + item + "'");
      }
    } else if (a == "--format") {
      if (!need(v)) return fail("--format needs header, abc or abcd");
      if (v == "header")
        o.Format = OutputFormat::Header;
      else if (v == "abc")
        o.Format = OutputFormat::Abc;
      else if (v == "abcd")
        o.Format = OutputFormat::Abcd;
      else
        return fail("--format takes header, abc or abcd, not '" + v + "'");
    } else if (a == "--checkpoint-only") {
      o.CheckpointOnly = true;
    } else if (a == "--priority") {
      if (!need(v)) return fail("--priority needs normal, below-normal or idle");
      if (v == "normal")
        o.Prio = Priority::Normal;
      else if (v == "below-normal")
        o.Prio = Priority::BelowNormal;
      else if (v == "idle")
        o.Prio = Priority::Idle;
      else
        return fail("--priority takes normal, below-normal or idle, not '" + v + "'");
    } else if (a == "--verify-factors" || a == "--apply-factors") {
      // Every following argument up to the next option is a file.
      auto& files = a == "--verify-factors" ? o.VerifyFactors : o.ApplyFactors;
      if (hasInline) files.push_back(value);
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) files.push_back(args[++i]);
      if (files.empty()) return fail(a + " needs one or more factor files");
    } else if (a == "--stop-rate") {
      if (!need(v)) return fail("--stop-rate needs a value");
      if (std::string e = SecondsOpt(a, v, config::MaxStopRateSec, o.StopRate); !e.empty()) return fail(e);
    } else if (a == "--stop-window") {
      err = signedOpt(o.StopWindowSec, 1, config::MaxStopWindowSec);
    } else if (a == "--overwrite") {
      o.Overwrite = true;
    } else if (a == "--help" || a == "-h") {
      o.Help = true;
    } else if (a == "--version") {
      o.Version = true;
    } else {
      return fail("unknown option '" + args[i] + "' (see --help)");
    }
    if (err) return fail(*err);
  }
  if (!o.VerifyFactors.empty() && jobSeen) return fail("--verify-factors runs on its own, without a job");
  if (!o.ApplyFactors.empty() && o.Startup != 1) return fail("--apply-factors needs --resume");
  result.options = o;
  return result;
}

}  // namespace parvex::cli
