// Parsing of the '$' and '&' records and the small texts around them.
#include "ui/status_records.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "ground/status.hpp"

namespace parvex::ui {

std::optional<ProgressFields> ParseProgressRecord(const std::string& line) {
  std::string rest = line.size() > 2 ? line.substr(2) : std::string();
  auto blank = rest.find(' ');
  if (rest.empty() || blank == std::string::npos || blank == 0) return std::nullopt;
  ProgressFields f;
  f.Left = rest.substr(0, blank);
  f.CurrentP = rest.substr(blank + 1);
  // atof reads a leading number and gives 0 for text such as "Startup"; the
  // process runs with the "C" numeric locale, so the decimal point is fixed.
  f.P = std::atof(f.CurrentP.c_str());
  return f;
}

std::optional<ParameterFields> ParseParameterRecord(const std::string& line) {
  char marker = 0;
  std::int64_t kMin = 0, kMax = 0, nMin = 0, nMax = 0;
  int mathType = 0;
  int items = std::sscanf(line.c_str(), "%c %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %d", &marker, &kMin, &kMax,
                          &nMin, &nMax, &mathType);
  if (items != 6) return std::nullopt;
  ParameterFields f;
  f.KMin = static_cast<std::uint64_t>(kMin);
  f.KMax = static_cast<std::uint64_t>(kMax);
  f.NMin = static_cast<std::uint64_t>(nMin);
  f.NMax = static_cast<std::uint64_t>(nMax);
  f.MathType = mathType;
  return f;
}

std::string SeriesOutputName(const std::string& base, std::uint64_t nMin) {
  return Format("%s.%" PRId64 ".txt", base.c_str(), static_cast<std::int64_t>(nMin));
}

}  // namespace parvex::ui
