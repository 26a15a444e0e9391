// Option table and parser of parvex-cli.
#include "cli/cli_options.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace parvex::cli {

namespace {

const char* const kFormNames[19] = {
    "minus", "plus", "twin", "sg", "cc", "tsg", "tcc", "cc1", "cc2", "lm", "lp",
    "torsg", "torcc", "tsgorcc1", "tccorcc2", "tsgminuslm", "tccminuslp", "tcm", "tsm",
};

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses "123", "1e9", "2.5e6": mantissa digits with an optional fraction and
// a decimal exponent, exact in integers (no floating rounding).
std::optional<std::pair<bool, std::uint64_t>> ParseWhole(const std::string& text) {
  std::size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  std::string digits;
  int fracDigits = 0;
  bool seenDot = false, any = false;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      if (seenDot) return std::nullopt;
      seenDot = true;
      continue;
    }
    any = true;
    digits += text[i];
    if (seenDot) ++fracDigits;
  }
  if (!any) return std::nullopt;
  long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return std::nullopt;
    for (; i < text.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    exp = std::strtol(text.c_str() + start, nullptr, 10);
    if (exp > 40 || exp < -40) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  long shift = exp - fracDigits;
  while (shift < 0) {
    if (digits.empty() || digits.back() != '0') return std::nullopt;  // not whole
    digits.pop_back();
    ++shift;
  }
  unsigned __int128 v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > UINT64_MAX) return std::nullopt;
  }
  for (long s = 0; s < shift; ++s) {
    v *= 10;
    if (v > UINT64_MAX) return std::nullopt;
  }
  return std::make_pair(neg, static_cast<std::uint64_t>(v));
}

}  // namespace

std::optional<std::uint64_t> ParseUnsigned(const std::string& text) {
  auto r = ParseWhole(text);
  if (!r || (r->first && r->second != 0)) return std::nullopt;
  return r->second;
}

std::optional<std::int64_t> ParseSigned(const std::string& text) {
  auto r = ParseWhole(text);
  if (!r) return std::nullopt;
  if (r->first) {
    if (r->second > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - r->second);
  }
  if (r->second > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(r->second);
}

std::optional<std::int32_t> ParseMathType(const std::string& text) {
  static const std::pair<const char*, int> names[] = {
      {"minus", 1}, {"plus", 2},   {"twin", 3},  {"sg", 4},  {"cc", 5},   {"twin-sg", 6},
      {"twin-cc", 7}, {"lm", 8},   {"lp", 9},    {"cc1", 10}, {"cc2", 11}, {"multi", 12},
  };
  std::string t = Lower(text);
  for (auto& [name, v] : names)
    if (t == name) return v;
  auto n = ParseSigned(text);
  if (n && *n >= 0 && *n <= 13) return static_cast<std::int32_t>(*n);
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

Files:
  --input FILE           file to resume; first input of a combine
  --merge FILE           second input of a combine
  --output FILE          output and checkpoint file (required for sieves and combines)
  --overwrite            replace an existing output file (never before the input is read)
  --log FILE             log file (default: parvex.log beside the program)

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
  --priority P           normal | below-normal | idle (default below-normal)

  --help, --version

SIGINT or SIGTERM stops the job the way the Stop button does: the sieve
drains and its output is written. Exit status: 0 when the job ended without a
failure message, 1 when it ended on one, 2 for a usage error.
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
      auto n = ParseUnsigned(v);
      if (!n) return a + ": not a whole non-negative number: '" + v + "'";
      dst = *n;
      return std::nullopt;
    };
    auto int32Opt = [&](std::int32_t& dst) -> std::optional<std::string> {
      if (!need(v)) return a + " needs a value";
      auto n = ParseSigned(v);
      if (!n || *n < INT32_MIN || *n > INT32_MAX) return a + ": not a whole number: '" + v + "'";
      dst = static_cast<std::int32_t>(*n);
      return std::nullopt;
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
      err = int32Opt(o.MemoryMB);
    } else if (a == "--threads") {
      err = int32Opt(o.Threads);
    } else if (a == "--fast-array") {
      o.FastArray = true;
    } else if (a == "--save-every") {
      if (!need(v)) return fail("--save-every needs minutes");
      auto n = ParseSigned(v);
      if (!n || *n < INT32_MIN || *n > INT32_MAX) return fail("--save-every: not a whole number: '" + v + "'");
      o.SaveMinutes = *n;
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
        for (int f = 0; f < 19; ++f)
          if (item == kFormNames[f]) {
            o.SaveForms[f] = true;
            found = true;
          }
        if (!found) return fail("--save-forms: unknown form '" + item + "'");
      }
    } else if (a == "--checkpoint-only") {
      o.CheckpointOnly = true;
    } else if (a == "--priority") {
      if (!need(v)) return fail("--priority needs normal, below-normal or idle");
      if (v == "normal") o.Prio = Priority::Normal;
      else if (v == "below-normal") o.Prio = Priority::BelowNormal;
      else if (v == "idle") o.Prio = Priority::Idle;
      else return fail("--priority takes normal, below-normal or idle, not '" + v + "'");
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
  result.options = o;
  return result;
}

}  // namespace parvex::cli
