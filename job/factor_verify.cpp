#include "job/factor_verify.hpp"

#include "arith/factor_check.hpp"
#include "platform/sys_error.hpp"
#include "store/block_reader.hpp"
#include "store/candidate_line.hpp"

namespace parvex {

namespace {

// Why a well-formed line fails, or null when it holds.
const char* FactorFault(const Factor& f) {
  if (FactorHolds(f)) return nullptr;
  if (f.P < 2 || f.K == 0) return "P or K out of range";
  using u128 = unsigned __int128;
  if (f.E < 64 && static_cast<u128>(f.P) >= (static_cast<u128>(f.K) << f.E) + static_cast<u128>(f.Sign))
    return "P is not smaller than the number";
  return "P does not divide the number";
}

}  // namespace

FactorCheckReport VerifyFactorFiles(const std::vector<std::string>& files, std::size_t keepInvalid) {
  FactorCheckReport report;
  for (const std::string& name : files) {
    BlockLineReader reader;
    if (!reader.Open(name)) {
      report.Unreadable.push_back(name + " - " + SystemErrorText(reader.Error()));
      continue;
    }
    std::string_view line;
    std::uint64_t lineNumber = 0;
    while (reader.Next(line)) {
      ++lineNumber;
      Factor f;
      const FactorLineKind kind = ParseFactorLine(line, f);
      if (kind == FactorLineKind::Comment || kind == FactorLineKind::Blank) continue;
      ++report.Lines;
      const char* fault = kind == FactorLineKind::Factor ? FactorFault(f) : "not a factor line";
      if (fault == nullptr) {
        ++report.Valid;
        continue;
      }
      ++report.Invalid;
      if (report.FirstInvalid.size() < keepInvalid)
        report.FirstInvalid.push_back({name, lineNumber, PrintableLine(line), fault});
    }
    if (reader.Error() != 0) report.Unreadable.push_back(name + " - " + SystemErrorText(reader.Error()));
  }
  return report;
}

}  // namespace parvex
