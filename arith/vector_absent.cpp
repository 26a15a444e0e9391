// Stands in for the vector kernels when the compiler cannot build them (the
// configure probe failed). UseAvx512Ifma is then false, so no route reaches
// these; they exist so that the callers and the tests link. Cost: none.
#include <cstdlib>

#include "arith/residues.hpp"
#include "arith/segment_extract.hpp"
#include "arith/strike_hits.hpp"
#include "arith/strike_rows.hpp"

namespace parvex {

void ComputeResiduesIfma(const std::uint64_t*, std::size_t, std::uint64_t*, std::uint64_t, std::uint64_t) {
  std::abort();
}

void CollectResidueHitsIfma(const std::uint64_t*, const std::uint64_t*, std::size_t, std::uint64_t, std::uint64_t,
                            std::vector<ResidueHit>&) {
  std::abort();
}

void CollectTargetHitsIfma(const std::uint64_t*, const std::uint64_t*, std::size_t, std::uint64_t, std::uint64_t,
                           const TargetSink&) {
  std::abort();
}

void CollectFactorHitsIfma(const std::uint64_t*, const std::uint64_t*, std::size_t, std::uint64_t, std::uint64_t,
                           const FactorTargetSink&) {
  std::abort();
}

std::size_t ExtractWordsAvx512(std::uint64_t*, std::size_t, std::uint64_t, std::uint64_t*) { std::abort(); }

void CollectListHitsIfma(const std::uint64_t*, const std::uint64_t*, std::size_t, std::uint64_t, std::uint64_t,
                         std::uint64_t, const ListTargetSink&) {
  std::abort();
}

void StrikeBatchLargeAvx512(const KernelBlock&) { std::abort(); }

}  // namespace parvex
