#include "job/factor_apply.hpp"

#include <algorithm>
#include <cinttypes>

#include "arith/factor_check.hpp"
#include "ground/status.hpp"
#include "platform/sys_error.hpp"
#include "store/block_reader.hpp"
#include "store/candidate_bitmap.hpp"
#include "store/candidate_line.hpp"
#include "store/factor_file.hpp"

namespace parvex {

namespace {

constexpr int kReportedPerFile = 10;

std::int64_t I64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// A file's stretch of p counts only when it sieved every number of every
// candidate the job holds: the same form over a box holding the job's. A
// Multi-Math set keeps numbers no single-form file covers in full.
bool HoldsBox(const FactorFileHeader& h, const SieveJob& job) {
  return job.MultiMath == 0 && h.FormMask == job.FormMask && h.KMin <= job.KMin && h.KMax >= job.KMax &&
         h.NMin <= job.NMin && h.NMax >= job.NMax;
}

// The reader of one factor file with its reports.
class FileLines {
 public:
  explicit FileLines(const std::string& name) : name_(name) { open_ = reader_.Open(name); }
  bool Open() const { return open_; }
  bool Next(std::string_view& line) {
    if (!reader_.Next(line)) return false;
    ++number_;
    return true;
  }
  bool ReadFailed() const { return reader_.Error() != 0; }
  void ReportUnreadable() const {
    PostFailureF("Unable to read factor file %s - %s", name_.c_str(), SystemErrorText(reader_.Error()).c_str());
  }
  // One line per fault up to a limit, then their number at the end.
  void Invalid(std::string_view line, const char* why) {
    if (++invalid_ <= kReportedPerFile)
      PostFailureF("Factor file %s line %" PRIu64 ": %s (%s), not applied.", name_.c_str(), number_,
                   PrintableLine(line).c_str(), why);
  }
  void ReportRest() const {
    if (invalid_ > kReportedPerFile)
      PostFailureF("Factor file %s: %" PRIu64 " more invalid lines, not applied.", name_.c_str(),
                   invalid_ - kReportedPerFile);
  }
  std::uint64_t InvalidCount() const { return invalid_; }

 private:
  std::string name_;
  BlockLineReader reader_;
  bool open_ = false;
  std::uint64_t number_ = 0;
  std::uint64_t invalid_ = 0;
};

}  // namespace

std::uint64_t FactorCoverageDepth(const std::vector<std::string>& files, const SieveJob& job, std::uint64_t depth) {
  struct Stretch {
    std::uint64_t from, to;
    const std::string* file;
  };
  std::vector<Stretch> stretches;
  for (const std::string& name : files) {
    BlockLineReader reader;
    if (!reader.Open(name)) continue;  // said when the lines are applied
    std::string_view line;
    bool counted = false;  // the current header's box holds the job's
    std::uint64_t from = 0, to = 0;
    auto close = [&] {
      if (counted && to > from) stretches.push_back({from, to, &name});
      counted = false;
    };
    while (reader.Next(line)) {
      if (line.empty() || line[0] != '#') continue;
      FactorFileHeader h;
      std::uint64_t p = 0;
      if (ParseFactorHeader(line, h)) {
        close();
        counted = HoldsBox(h, job);
        from = to = h.FromP;
      } else if (ParseSievedTo(line, p) && counted) {
        to = std::max(to, p);
      }
    }
    close();
  }
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.from < b.from; });
  const std::uint64_t start = depth;
  for (const Stretch& s : stretches) {
    if (s.to <= depth) continue;
    if (s.from > depth + 1) {  // a file starts at the first p above the depth it resumed
      PostStatusF("Factor files leave p from %" PRId64 " to %" PRId64
                  " unsieved (%s starts there): the depth stays %" PRId64 ".",
                  I64(depth), I64(s.from), s.file->c_str(), I64(depth));
      break;
    }
    depth = s.to;
  }
  if (depth > start) PostStatusF("Factor files cover p from %" PRId64 " to %" PRId64 ".", I64(start), I64(depth));
  return depth;
}

bool ApplyFactorFiles(const std::vector<std::string>& files, const SieveRun& run, const SieveJob& job,
                      FactorApplyCounts& counts) {
  bool ok = true;
  // Multi-Math rows start at k = 3; a single-form row at the run's KBase, and
  // a factor of a k below it names a candidate this bitmap never held.
  const std::uint64_t kBase = run.MultiMath ? 3 : run.KBase;
  const std::uint64_t bits = BitsFor(run.KMax, kBase);
  for (const std::string& name : files) {
    FileLines lines(name);
    if (!lines.Open()) {
      lines.ReportUnreadable();
      ok = false;
      continue;
    }
    std::string_view line;
    bool boxed = false;  // under a header: its box decides what is outside
    FactorFileHeader box;
    while (lines.Next(line)) {
      Factor f;
      const FactorLineKind kind = ParseFactorLine(line, f);
      if (kind == FactorLineKind::Comment) {
        FactorFileHeader h;
        if (ParseFactorHeader(line, h)) {
          boxed = true;
          box = h;
        }
        continue;
      }
      if (kind == FactorLineKind::Blank) continue;
      if (kind == FactorLineKind::Malformed) {
        lines.Invalid(line, "not a factor line");
        continue;
      }
      if (!FactorHolds(f)) {
        lines.Invalid(line, "P is not a proper factor of the number");
        continue;
      }
      // The candidates with this number among theirs.
      bool ofForm = false, inBox = false;
      std::uint64_t removed = 0;
      const std::uint64_t kLo = boxed ? box.KMin : job.KMin, kHi = boxed ? box.KMax : job.KMax;
      const std::uint64_t nLo = boxed ? box.NMin : job.NMin, nHi = boxed ? box.NMax : job.NMax;
      if (run.MultiMath) {
        // A Multi-Math set keeps one bit per number: rows NMin - 1 .. NMax + 1.
        ofForm = true;
        if (f.K >= std::max<std::uint64_t>(kLo, 3) && f.K <= kHi && (f.K & 1) && f.E + 1 >= nLo && f.E <= nHi + 1) {
          inBox = true;
          if (f.K <= run.KMax && f.E + 1 >= run.NMin && f.E <= run.NMax + 1) {
            std::uint64_t* const* rows = f.Sign > 0 ? run.PlusRows : run.MinusRows;
            removed += static_cast<std::uint64_t>(StrikeBit(rows[f.E + 1 - run.NMin], BitOfK(f.K)));
          }
        }
      } else {
        for (const FormNumber& number : FormNumbers) {
          if ((job.FormMask & number.Bit) == 0 || number.Plus != (f.Sign > 0)) continue;
          ofForm = true;
          const std::uint64_t n = f.E - static_cast<std::uint64_t>(static_cast<std::int64_t>(number.RowDelta));
          if ((number.RowDelta > 0 && f.E == 0) || f.K < kLo || f.K > kHi || (f.K & 1) == 0 || n < nLo || n > nHi)
            continue;
          inBox = true;
          if (f.K >= kBase && BitOfK(f.K, kBase) < bits && n >= run.NMin && n <= run.NMax)
            removed += static_cast<std::uint64_t>(StrikeBit(run.MinusRows[n - run.NMin], BitOfK(f.K, kBase)));
        }
      }
      if (!ofForm) {
        lines.Invalid(line, "not a number of this sieve's form");
      } else if (!inBox) {
        lines.Invalid(line, "outside the box");
      } else if (removed != 0) {
        counts.Removed += removed;
      } else {
        ++counts.Gone;
      }
    }
    if (lines.ReadFailed()) {
      lines.ReportUnreadable();
      ok = false;
    }
    lines.ReportRest();
    counts.Invalid += lines.InvalidCount();
  }
  return ok && counts.Invalid == 0;
}

}  // namespace parvex
