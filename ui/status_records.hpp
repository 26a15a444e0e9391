// The receiving end of the status records, as plain functions: splitting a
// progress record ('$') into the "k's Left" and "Current P" texts, reading a
// parameter record ('&'), the log line time stamp, and the output name of a
// job of an automatic n series. The dialog applies the results to its
// widgets. Cost: one scan of the line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace parvex::ui {

struct ProgressFields {
  std::string Left;      // shown in "k's Left"
  std::string CurrentP;  // shown in "Current P" and read as p
  double P = 0;          // the second field as a number (0 when it is none)
};

// line is the whole record, marker included. nullopt when the part after the
// marker and its blank is empty, has no blank, or begins with one: such a
// record is dropped.
std::optional<ProgressFields> ParseProgressRecord(const std::string& line);

struct ParameterFields {
  std::uint64_t KMin = 0, KMax = 0, NMin = 0, NMax = 0;
  std::int32_t MathType = 0;
};

// "& kmin kmax nmin nmax mathtype"; nullopt unless all six items are read.
std::optional<ParameterFields> ParseParameterRecord(const std::string& line);

// "<base>.<n>.txt": the output file of the job of a series that starts at n.
std::string SeriesOutputName(const std::string& base, std::uint64_t nMin);

}  // namespace parvex::ui
