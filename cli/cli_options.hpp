// parvex-cli's options: one table, parsed into CliOptions without side
// effects, so the parser is tested apart from running a job.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  std::array<bool, 19> SaveForms{};
  bool CheckpointOnly = false;
  Priority Prio = Priority::BelowNormal;
  bool Overwrite = false;
  bool Help = false, Version = false;
};

struct ParseResult {
  std::optional<CliOptions> options;  // empty on a usage error
  std::string error;                  // the usage error
};

ParseResult ParseArgs(const std::vector<std::string>& args);

// Whole numbers in plain decimal or as 1e9 / 2.5e6 (the value must be whole).
std::optional<std::uint64_t> ParseUnsigned(const std::string& text);
std::optional<std::int64_t> ParseSigned(const std::string& text);

// Math type from 1..13 or a name (minus, plus, twin, sg, cc, twin-sg, twin-cc,
// lm, lp, cc1, cc2, multi).
std::optional<std::int32_t> ParseMathType(const std::string& text);

const char* HelpText();

}  // namespace parvex::cli
