// The fast array kernel: for each prime of a worker's share, each n and each
// number of the form mask, walk the k of the struck residue class through the
// n's bucket index and mark matching list entries with an atomic exchange,
// lowering the shared counter once per newly struck entry.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arith/strike_hits.hpp"

namespace parvex {

struct ArrayBlock {
  const std::uint64_t* Tables = nullptr;  // group g at g * ResidueRows * 6
  const std::uint64_t* Primes = nullptr;
  std::uint64_t ResidueRows = 0;
  std::uint64_t ResidueOffset = 0;  // 6 x ResidueRowShift of the mask
  std::size_t PrimeCount = 0;       // a multiple of 6
  std::atomic<std::int64_t>* Counter = nullptr;
  std::uint64_t* const* Lists = nullptr;
  std::uint64_t EndN = 0;  // n count
  std::int32_t FormMask = 0;
  std::uint64_t FirstN = 0;
  const std::int32_t* const* Index = nullptr;
  std::uint64_t Shift = 0;
  std::uint64_t KBase = 0;
  // For the hits above the largest k: the lists' presence filter, FilterWords
  // words per list, bit (k - KBase) >> FilterShift set where the list holds a
  // k of that span (null: none, every hit is looked up).
  const std::uint64_t* Filter = nullptr;
  std::uint64_t FilterWords = 0;
  std::uint64_t FilterShift = 0;
};

enum class ArrayVariant { Stepping, Dividing };

// A worker's choice for its share: dividing when the classes start far below
// KBase (KBase / 16 above the first residue of the share, row 0 of its first
// prime), where one division per class saves the walk up to KBase.
inline ArrayVariant ChooseArrayVariant(std::uint64_t kBase, std::uint64_t firstResidue) {
  return kBase / 16 > firstResidue ? ArrayVariant::Dividing : ArrayVariant::Stepping;
}

void ArrayKernel(const ArrayBlock& block, ArrayVariant variant);

// One residue class: k, k + 2p, ... up to the list's largest k.
void FindAndMark(std::uint64_t k, std::uint64_t p, std::uint64_t* list, const std::int32_t* index, std::uint64_t shift,
                 std::uint64_t kBase, std::atomic<std::int64_t>* counter, ArrayVariant variant);

// Above the lists' largest k each row and number hits at most one k, found by
// the hit kernel (CollectListHits) from one residue per block of rows; this
// marks those hits in the lists like the walk does (block: the lists, index,
// shift, KBase, filter and counter). Hits below KBase or above their list's
// largest k, or on a k the list lacks, change nothing.
void ApplyListHits(const ArrayBlock& block, const std::vector<ListHit>& hits);

}  // namespace parvex
