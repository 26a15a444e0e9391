// The small pieces the benchmarks that print tables share: the median of the
// rounds, and the selection of workloads by a comma list in the environment.
#pragma once
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace parvex::bench {

// The median of v (the mean of the middle two for an even count); 0 when empty.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// True when item is in the comma list, or the list is unset or empty.
inline bool Wanted(const char* list, const std::string& item) {
  if (list == nullptr || *list == 0) return true;
  std::stringstream ss(list);
  std::string tok;
  while (std::getline(ss, tok, ','))
    if (tok == item) return true;
  return false;
}

}  // namespace parvex::bench
