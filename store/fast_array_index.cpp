// Fast array storage and bucket index. Both live in single allocations so a
// run with many n does not pay one heap block per n; a failed allocation is
// caught and reported as failure instead of ending the process.
#include "store/fast_array_index.hpp"

#include <cinttypes>
#include <climits>
#include <exception>

#include "ground/status.hpp"
#include "store/fast_array_file.hpp"

namespace parvex {

bool FastArrayLists::Allocate(const std::vector<std::uint64_t>& counts) {
  Free();
  try {
    std::uint64_t words = 0;
    for (std::uint64_t c : counts) words += c + 3;
    words_.assign(words, 0);
    lists_.reserve(counts.size());
    std::uint64_t at = 0;
    for (std::uint64_t c : counts) {
      std::uint64_t* list = words_.data() + at;
      list[0] = c;
      list[c + 2] = ~std::uint64_t(0);
      lists_.push_back(list);
      at += c + 3;
    }
  } catch (const std::exception&) {  // bad_alloc, or a size beyond the address space
    Free();
    return false;
  }
  return true;
}

void FastArrayLists::Free() {
  std::vector<std::uint64_t>().swap(words_);
  std::vector<std::uint64_t*>().swap(lists_);
}

bool FindFastShift(std::uint64_t span, std::uint64_t perN, int& shift, std::uint64_t& elements) {
  for (int s = 1; s <= 64; ++s) {
    std::uint64_t t = s < 64 ? span >> s : 0;
    if (t < (std::uint64_t(1) << 31) && t < perN) {
      shift = s;
      elements = t;
      return true;
    }
  }
  shift = 65;
  elements = 0;
  return false;
}

FastIndexResult FastArrayIndex::Build(const std::uint64_t* const* lists, std::uint64_t nLists, std::uint64_t kBase) {
  Free();
  FastIndexResult r;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < nLists; ++i) {
    total += lists[i][0];
    if (lists[i][0] > 0 && lists[i][1] > r.High) r.High = lists[i][1];
  }
  r.PerN = nLists == 0 ? 0 : total / nLists;
  if (r.PerN <= 1) {
    r.Status = FastIndexStatus::TooFewPerN;
    return r;
  }
  // Every entry must lie in [kBase, H]; the loader guarantees it, and a list
  // that breaks it is caught below as an entry outside the buckets.
  std::uint64_t span = r.High >= kBase ? r.High - kBase : 0;
  std::uint64_t t = 0;
  if (!FindFastShift(span, r.PerN, r.Shift, t)) {
    r.Status = FastIndexStatus::InvalidShift;
    return r;
  }
  r.Elements = static_cast<std::int64_t>(t);
  const std::uint64_t width = t + 2;
  try {
    entries_.assign(nLists * width, -1);
    tables_.resize(nLists);
  } catch (const std::exception&) {
    Free();
    r.Status = FastIndexStatus::NoMemory;
    return r;
  }
  for (std::uint64_t i = 0; i < nLists; ++i) {
    std::int32_t* table = entries_.data() + i * width;
    tables_[i] = table;
    const std::uint64_t* list = lists[i];
    const std::uint64_t c = list[0];
    // Positions are int32 with bit 31 meaning "empty".
    if (c > static_cast<std::uint64_t>(INT32_MAX)) {
      Free();
      r.Status = FastIndexStatus::CountExceeded;
      return r;
    }
    std::uint64_t previous = ~std::uint64_t(0);
    for (std::uint64_t e = 0; e < c; ++e) {
      std::uint64_t k = list[2 + e] & FaKMask;
      std::uint64_t b = k >= kBase ? (k - kBase) >> r.Shift : ~std::uint64_t(0);
      if (b > t) {
        Free();
        r.Status = FastIndexStatus::CountExceeded;
        return r;
      }
      if (b != previous) {
        table[b] = static_cast<std::int32_t>(e);
        previous = b;
      }
    }
  }
  BuildFilter(lists, nLists, kBase, span, r.Shift);
  return r;
}

void FastArrayIndex::BuildFilter(const std::uint64_t* const* lists, std::uint64_t nLists, std::uint64_t kBase,
                                 std::uint64_t span, int shift) {
  const int fs = shift > 4 ? shift - 4 : 0;
  const std::uint64_t words = ((fs < 64 ? span >> fs : 0) >> 6) + 1;
  try {
    filterBits_.assign(nLists * words, 0);
  } catch (const std::exception&) {
    std::vector<std::uint64_t>().swap(filterBits_);
    return;
  }
  for (std::uint64_t i = 0; i < nLists; ++i) {
    std::uint64_t* bits = filterBits_.data() + i * words;
    for (std::uint64_t e = 0; e < lists[i][0]; ++e) {
      // Every entry lies in [kBase, H]: the index build has checked it.
      const std::uint64_t b = ((lists[i][2 + e] & FaKMask) - kBase) >> fs;
      bits[b >> 6] |= std::uint64_t(1) << (b & 63);
    }
  }
  filter_ = {filterBits_.data(), words, static_cast<std::uint64_t>(fs)};
}

void FastArrayIndex::Free() {
  std::vector<std::int32_t>().swap(entries_);
  std::vector<std::int32_t*>().swap(tables_);
  std::vector<std::uint64_t>().swap(filterBits_);
  filter_ = PresenceFilter{};
}

std::string FastIndexMessage(const FastIndexResult& result, std::uint64_t nCount) {
  switch (result.Status) {
    case FastIndexStatus::Ok:
      return Format("Using %d FA elements per N value, shift count %d", static_cast<int>(result.Elements),
                    result.Shift);
    case FastIndexStatus::TooFewPerN:
      return Format("Fast Array number of elements %d is too small.  The n range of %d is too wide",
                    static_cast<int>(result.PerN), static_cast<int>(nCount));
    case FastIndexStatus::InvalidShift:
      return Format("Invalid shift count %d", result.Shift);
    case FastIndexStatus::NoMemory:
      return "Unable to allocate the fast array index";
    case FastIndexStatus::CountExceeded:
      break;
  }
  return "Internal error creating fast array - internal count exceeded";
}

}  // namespace parvex
