// Checks factor files line by line, each line on its own: lines written by
// this sieve and by other programs in the same "P | K*2^E+1" form alike.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace parvex {

struct FactorCheckReport {
  std::uint64_t Lines = 0;    // factor lines and malformed lines; comments and blank lines not counted
  std::uint64_t Valid = 0;    // lines whose P is a proper factor of the number
  std::uint64_t Invalid = 0;  // malformed lines and factors that do not hold
  struct Bad {
    std::string File;
    std::uint64_t Line = 0;
    std::string Text;    // printable
    std::string Reason;  // "not a factor line", "P does not divide the number", ...
  };
  std::vector<Bad> FirstInvalid;        // the first ones, in file order
  std::vector<std::string> Unreadable;  // "FILE - reason" for files that could not be read whole
  bool Passed() const { return Invalid == 0 && Unreadable.empty(); }
};

FactorCheckReport VerifyFactorFiles(const std::vector<std::string>& files, std::size_t keepInvalid = 10);

}  // namespace parvex
