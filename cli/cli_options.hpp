// parvex-cli's options: one table, parsed into CliOptions without side
// effects, so the parser is tested apart from running a job.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ground/forms.hpp"
#include "ground/run.hpp"

namespace parvex::cli {

enum class Priority { Normal, BelowNormal, Idle };

struct CliOptions {
  std::int32_t Startup = 0;  // 0 new, 1 resume, 2 combine, 30/31/32 tests
  std::string InputFile, MergeFile, OutputFile, LogFile;
  std::uint64_t KMin = 3, KMax = 0, NMin = 0, NMax = 0;
  std::int32_t MathType = 3;
  bool HasStartP = false, HasEndP = false;
  std::uint64_t StartP = 0, EndP = 0;
  std::int32_t MemoryMB = 500;
  std::int32_t Threads = 1;
  bool FastArray = false;
  std::int64_t SaveMinutes = 1440;
  std::array<bool, SaveFormCount> SaveForms{};
  bool CheckpointOnly = false;
  OutputFormat Format = OutputFormat::Header;
  Priority Prio = Priority::BelowNormal;
  double StopRate = 0;               // seconds per removal that end the sieve; 0: never
  std::int64_t StopWindowSec = 600;  // the span of sieving the rate is measured over
  bool Overwrite = false;
  std::string FactorsFile;        // --factors: "" for none
  std::uint64_t FactorsFrom = 0;  // --factors-from: 0 for the run's default
  bool Help = false, Version = false;
  // Factor files: checked on their own (no job), or applied by a resume.
  std::vector<std::string> VerifyFactors, ApplyFactors;
};

struct ParseResult {
  std::optional<CliOptions> options;  // empty on a usage error
  std::string error;                  // the usage error
};

ParseResult ParseArgs(const std::vector<std::string>& args);

// Whole numbers in plain decimal or as 1e9 / 2.5e6 (the value must be whole).
std::optional<std::uint64_t> ParseUnsigned(const std::string& text);
std::optional<std::int64_t> ParseSigned(const std::string& text);

// What is wrong with an option's number, so the usage message can say it.
enum class NumberFault { None, NotNumber, NotWhole, Negative, TooLarge, TooSmall };

struct NumberCheck {
  NumberFault fault = NumberFault::None;
  std::int64_t value = 0;           // CheckSigned's value
  std::uint64_t unsignedValue = 0;  // CheckUnsigned's value
};

// The number of text within [lo, hi], or the fault that keeps it out.
NumberCheck CheckUnsigned(const std::string& text, std::uint64_t lo, std::uint64_t hi);
NumberCheck CheckSigned(const std::string& text, std::int64_t lo, std::int64_t hi);

// "--threads: too large: '17' (at most 16)" and the like; "" for None.
std::string NumberMessage(const std::string& option, const std::string& text, NumberFault fault, const std::string& lo,
                          const std::string& hi);

// Math type from 1..13 or a name (minus, plus, twin, sg, cc, twin-sg, twin-cc,
// lm, lp, cc1, cc2, multi).
std::optional<std::int32_t> ParseMathType(const std::string& text);

const char* HelpText();

}  // namespace parvex::cli
