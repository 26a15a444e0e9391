// Collects the lines a job posted to the process-wide status queue, and picks
// out the ones the tests look for.
#pragma once
#include <string>
#include <vector>

#include "ground/status_queue.hpp"

namespace parvex::test {

inline std::vector<std::string> DrainStatus() {
  std::vector<std::string> lines;
  while (auto l = TheStatusQueue().TryPop()) lines.push_back(*l);
  return lines;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// The lines one after the other, each ended by a newline: for messages of a
// failed expectation, and for searching text across lines.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// The writers' failure reports among the posted lines.
inline std::vector<std::string> FailureLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind("Unable to ", 0) == 0 || l.find(" failed - ") != std::string::npos) out.push_back(l);
  return out;
}

}  // namespace parvex::test
