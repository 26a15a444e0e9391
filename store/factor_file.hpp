// The factor file of a run: a comment line naming the form, the box and the
// p where the run's factors start, then one "P | K*2^E+1" line per removal,
// and a comment "# sieved to P" written and synced before any checkpoint
// records that depth, so the file always covers what a checkpoint claims.
// A resumed run appends a new header line and goes on; repeated lines are
// harmless to every reader.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ground/factor.hpp"

namespace parvex {

struct FactorFileHeader {
  int FormMask = 0;  // the numbers of a candidate that were sieved
  std::uint64_t KMin = 0, KMax = 0, NMin = 0, NMax = 0;
  std::uint64_t FromP = 0;  // the first prime whose factors the file holds
  bool operator==(const FactorFileHeader&) const = default;
};

// "# factors of k*2^n+-1, mask 3, k 3 to 10001, n 1000 to 1200, from p 1000000"
std::string FormatFactorHeader(const FactorFileHeader& h);
bool ParseFactorHeader(std::string_view line, FactorFileHeader& h);

// One stretch of p that a factor file covers: from a header's p to the last
// "# sieved to" after it.
struct FactorCoverage {
  FactorFileHeader Header;
  std::uint64_t SievedTo = 0;  // 0: no depth recorded after the header
};

class FactorFileWriter {
 public:
  FactorFileWriter() = default;
  ~FactorFileWriter();
  FactorFileWriter(const FactorFileWriter&) = delete;
  FactorFileWriter& operator=(const FactorFileWriter&) = delete;

  // Opens name for appending (creating it) and writes the header line,
  // synced. False with FailureText() set.
  bool Open(const std::string& name, const FactorFileHeader& header);
  bool IsOpen() const { return out_ != nullptr; }
  // Adds a line; any thread may call it. Lines reach the disk at Sync.
  void Add(const Factor& f);
  // Writes the lines added so far and "# sieved to p", and syncs. False with
  // FailureText() set: no checkpoint may then record p.
  bool SyncTo(std::uint64_t p);
  void Close();
  std::uint64_t LinesWritten() const;
  std::string FailureText() const;
  // Test hook: after syncs more successful SyncTo calls (of any writer) the
  // next ones fail as on a full disk; negative: off.
  static void InjectSyncFailureAfter(int syncs);

 private:
  mutable std::mutex mutex_;
  std::string name_;
  std::FILE* out_ = nullptr;
  std::vector<char> pending_;
  std::uint64_t lines_ = 0;
  int error_ = 0;
};

}  // namespace parvex
