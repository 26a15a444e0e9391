// Storage and bucket index of a fast array run. FastArrayLists holds the
// per-n candidate lists in one allocation (c + 3 words per n); FastArrayIndex
// builds, for every n, a table that maps the bucket (k - KBase) >> shift to the
// first list entry in that bucket, so a k is found with one table read and a
// short forward scan. The shift is chosen so that a table is about as long as
// the average list: memory is about 8 bytes per candidate for the lists and 4
// for the index, built in one pass over the entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace parvex {

class FastArrayLists {
 public:
  // One list per count: word 0 the count, words 1 .. count + 1 zero, the last
  // word all ones. False when the memory cannot be had (nothing is kept).
  bool Allocate(const std::vector<std::uint64_t>& counts);
  void Free();
  std::uint64_t* const* Lists() const { return lists_.data(); }
  std::uint64_t Count() const { return lists_.size(); }

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::uint64_t*> lists_;
};

enum class FastIndexStatus {
  Ok,
  TooFewPerN,     // fewer than two candidates per n on average
  InvalidShift,   // no shift up to 64 gives a short enough table
  CountExceeded,  // an entry outside the buckets (below KBase, above t) or a list too long for int32
  NoMemory,       // the tables cannot be allocated
};

struct FastIndexResult {
  FastIndexStatus Status = FastIndexStatus::Ok;
  std::uint64_t High = 0;     // H: the largest k of all lists
  std::uint64_t PerN = 0;     // o: entries per n, integer average
  std::int64_t Elements = 0;  // t: the last bucket; every table has t + 2 entries
  int Shift = 0;              // s
};

// The shift search: the smallest s >= 1 for which span >> s is below 2^31 and
// below perN. False when s would pass 64 (shift then holds the failing s).
bool FindFastShift(std::uint64_t span, std::uint64_t perN, int& shift, std::uint64_t& elements);

// A bit per span of 2^Shift k for each list, set when the list holds a k of
// that span: bit (k - KBase) >> Shift of the list's Words words from
// Bits + list * Words. Spans are 16 times finer than the index buckets, so
// the filter costs at most 2 bytes per candidate (about 200 KB per 100,000),
// small enough to stay in the cache while the index and lists do not, and a
// k a list lacks finds its bit clear about 15 times in 16 without touching
// them. Null Bits: no filter (its memory could not be had).
struct PresenceFilter {
  const std::uint64_t* Bits = nullptr;
  std::uint64_t Words = 0;
  std::uint64_t Shift = 0;
};

class FastArrayIndex {
 public:
  // Sets H, o, t and s from the loaded lists (word 0 counts, word 1 largest k,
  // entries ascending) and, when that succeeds, builds one table per list and
  // the presence filter. Nothing is kept on failure; a filter that cannot be
  // allocated is left out.
  FastIndexResult Build(const std::uint64_t* const* lists, std::uint64_t nLists, std::uint64_t kBase);
  void Free();
  std::int32_t* const* Tables() const { return tables_.data(); }
  PresenceFilter Filter() const { return filter_; }

 private:
  void BuildFilter(const std::uint64_t* const* lists, std::uint64_t nLists, std::uint64_t kBase, std::uint64_t span,
                   int shift);

  std::vector<std::int32_t> entries_;
  std::vector<std::int32_t*> tables_;
  std::vector<std::uint64_t> filterBits_;
  PresenceFilter filter_;
};

// The log line of a build: "Using %d FA elements per N value, shift count %d"
// on success, else the refusal the set-up posts (nCount: the n count).
std::string FastIndexMessage(const FastIndexResult& result, std::uint64_t nCount);

}  // namespace parvex
