// Collects the lines a job posted to the process-wide status queue.
#pragma once
#include <string>
#include <vector>

#include "platform/status_queue.hpp"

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

}  // namespace parvex::test
