// The fast array kernel. For every prime, n and number of the form mask the
// struck residue class of k is walked in steps of 2p (k stays odd) up to the
// list's largest k; each k is located with one read of the n's bucket index
// and a short forward scan of the sorted entries. Several workers strike the
// same lists at once, so every entry is read with an atomic load and marked
// with an atomic exchange; only the worker that turns a mark on lowers the
// shared counter, which therefore counts every candidate once. Cost per class:
// (K - first k) / 2p index reads and scans, fewer for the dividing variant
// when the class starts far below KBase. Above the lists' largest k a class
// holds at most one k, so the hit kernel finds the few there are without any
// residue table and ApplyListHits marks them with the same look-up.
#include "arith/array_kernel.hpp"

#include "ground/run.hpp"
#include "store/fast_array_file.hpp"

namespace parvex {

namespace {

// The numbers of a form mask in the order they are struck.
constexpr FormNumber FormOrder[] = {
    NumberOfBit(form::Minus),  NumberOfBit(form::Plus),      NumberOfBit(form::MinusUp),
    NumberOfBit(form::PlusUp), NumberOfBit(form::MinusDown), NumberOfBit(form::PlusDown),
};

inline std::uint64_t LoadEntry(std::uint64_t* entry) {
  return std::atomic_ref<std::uint64_t>(*entry).load(std::memory_order_relaxed);
}

// The bucket index slot of k, KBase <= k.
inline const std::int32_t* IndexSlot(const std::int32_t* index, std::uint64_t k, std::uint64_t shift,
                                     std::uint64_t kBase) {
  return index + ((k - kBase) >> shift);
}

// Marks k in the list when it is there, KBase <= k <= the list's largest k:
// one index read and a short forward scan, with no end test as the entries
// ascend and the last one is at least k. Only the worker that turns the mark
// on lowers the counter.
// From entry on (the first entry of k's bucket).
inline void MarkFrom(std::uint64_t k, std::uint64_t* entry, std::atomic<std::int64_t>* counter) {
  std::uint64_t v = LoadEntry(entry);
  while ((v & FaKMask) < k) v = LoadEntry(++entry);
  if ((v & FaKMask) != k || (v & FaStruck) != 0) return;
  const std::uint64_t old = std::atomic_ref<std::uint64_t>(*entry).exchange(k | FaStruck, std::memory_order_relaxed);
  if ((old & FaStruck) == 0) counter->fetch_sub(1, std::memory_order_relaxed);
}

inline void MarkListEntry(std::uint64_t k, std::uint64_t* entries, const std::int32_t* index, std::uint64_t shift,
                          std::uint64_t kBase, std::atomic<std::int64_t>* counter) {
  const std::int32_t e = *IndexSlot(index, k, shift, kBase);
  if (e >= 0) MarkFrom(k, entries + e, counter);
}

}  // namespace

void FindAndMark(std::uint64_t k, std::uint64_t p, std::uint64_t* list, const std::int32_t* index, std::uint64_t shift,
                 std::uint64_t kBase, std::atomic<std::int64_t>* counter, ArrayVariant variant) {
  const std::uint64_t step = 2 * p;
  // Word 1 is written before any worker starts and never again.
  const std::uint64_t top = list[1];
  if (variant == ArrayVariant::Dividing) {
    if (k <= kBase) k += (kBase - k) / step * step;
  }
  // Members below KBase have no bucket: step past them.
  while (k < kBase && k <= top) k += step;
  std::uint64_t* const entries = list + 2;
  for (; k <= top; k += step) MarkListEntry(k, entries, index, shift, kBase, counter);
}

void ArrayKernel(const ArrayBlock& block, ArrayVariant variant) {
  const std::uint64_t groupWords = block.ResidueRows * 6;
  const int mask = block.FormMask;
  for (std::size_t g = 0; g + 6 <= block.PrimeCount; g += 6) {
    const std::uint64_t* table = block.Tables + (g / 6) * groupWords;
    const std::uint64_t* primes = block.Primes + g;
    for (std::uint64_t ni = block.FirstN; ni < block.EndN; ++ni) {
      std::uint64_t* list = block.Lists[ni];
      const std::int32_t* index = block.Index[ni];
      const std::uint64_t top = list[1];
      const std::uint64_t* row = table + 6 * ni + block.ResidueOffset;
      for (int j = 0; j < 6; ++j) {
        const std::uint64_t p = primes[j];
        for (const FormNumber& f : FormOrder) {
          if ((mask & f.Bit) == 0) continue;
          const std::uint64_t r = row[6 * f.RowDelta + j];
          std::uint64_t v = f.Plus ? p - r : r;
          if ((v & 1) == 0) v += p;
          if (v <= top) FindAndMark(v, p, list, index, block.Shift, block.KBase, block.Counter, variant);
        }
      }
    }
  }
}

// The hits land at random in lists and indexes far larger than the cache,
// and nearly all of them on a k the list lacks. The presence filter, which
// fits the cache, turns those away with one bit test (its word fetched a few
// hits ahead). The few it lets through are gathered, and for all of them
// the index slots, then the list entries, are fetched before any is read, so
// their misses overlap. Without a filter the index slot of a hit a little
// ahead and the list entry it names are fetched early instead.
void ApplyListHits(const ArrayBlock& block, const std::vector<ListHit>& hits) {
  constexpr std::size_t kAhead = 8;
  const std::size_t n = hits.size();
  const ListHit* h = hits.data();
  // Only hits a list can hold are looked up.
  auto inRange = [&block](const ListHit& hit) { return hit.K >= block.KBase && hit.K <= block.Lists[hit.Row][1]; };
  auto slot = [&block](const ListHit& hit) { return IndexSlot(block.Index[hit.Row], hit.K, block.Shift, block.KBase); };
  if (block.Filter != nullptr) {
    const std::uint64_t bitCount = block.FilterWords * 64;
    auto bit = [&block](const ListHit& hit) { return (hit.K - block.KBase) >> block.FilterShift; };
    constexpr std::size_t kGather = 64;
    const ListHit* passed[kGather];
    std::int32_t first[kGather];
    std::size_t count = 0;
    auto settle = [&] {
      for (std::size_t j = 0; j < count; ++j) {
        first[j] = *slot(*passed[j]);
        if (first[j] >= 0) __builtin_prefetch(block.Lists[passed[j]->Row] + 2 + first[j], 1);
      }
      for (std::size_t j = 0; j < count; ++j)
        if (first[j] >= 0) MarkFrom(passed[j]->K, block.Lists[passed[j]->Row] + 2 + first[j], block.Counter);
      count = 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n && h[i + kAhead].K >= block.KBase) {
        const ListHit& next = h[i + kAhead];
        __builtin_prefetch(block.Filter + next.Row * block.FilterWords + (bit(next) >> 6));
      }
      if (h[i].K < block.KBase || bit(h[i]) >= bitCount) continue;
      const std::uint64_t b = bit(h[i]);
      if (((block.Filter[h[i].Row * block.FilterWords + (b >> 6)] >> (b & 63)) & 1) == 0 || !inRange(h[i])) continue;
      __builtin_prefetch(slot(h[i]));
      passed[count++] = &h[i];
      if (count == kGather) settle();
    }
    settle();
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) {
      const ListHit& far = h[i + 2 * kAhead];
      if (far.K >= block.KBase) __builtin_prefetch(slot(far));
    }
    if (i + kAhead < n && inRange(h[i + kAhead])) {
      const ListHit& near = h[i + kAhead];
      const std::int32_t e = *slot(near);
      if (e >= 0) __builtin_prefetch(block.Lists[near.Row] + 2 + e, 1);
    }
    if (inRange(h[i]))
      MarkListEntry(h[i].K, block.Lists[h[i].Row] + 2, block.Index[h[i].Row], block.Shift, block.KBase, block.Counter);
  }
}

}  // namespace parvex
