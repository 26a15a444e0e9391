// PLACEHOLDER until the segmented generator lands: the table is built by
// trial division; the segments are not implemented yet.
#include "arith/prime_generator.hpp"

#include <cmath>
#include <cstdlib>

#include "job/sieve_job.hpp"

namespace parvex {

struct PrimeGenerator::Impl {
  std::vector<SmallPrimeEntry> table;
  std::int32_t count = 0;
  std::uint64_t generatorP = 0;
};

std::size_t SmallPrimeTableBytes(std::uint64_t w) {
  if (w < 10) return 0x40000;
  if (w < 20) return 0x60000;
  return 0x70000;
}

PrimeGenerator::PrimeGenerator() : impl_(new Impl) {}
PrimeGenerator::~PrimeGenerator() { delete impl_; }

std::int32_t PrimeGenerator::BuildPrimeTable(std::size_t bytes) {
  auto& t = impl_->table;
  t.assign(bytes / 8, SmallPrimeEntry{0, 0});
  std::size_t n = 0;
  for (std::uint32_t p : {3u, 5u, 7u, 11u}) t[n++] = {p, NotPositioned};
  for (std::uint32_t m = 13;; m += 2) {
    if ((n + 1) * 8 >= bytes) break;
    auto s = static_cast<std::uint32_t>(std::llround(std::sqrt(static_cast<double>(m))));
    bool prime = true;
    for (std::size_t i = 0; i < n && t[i].Prime <= s; ++i)
      if (m % t[i].Prime == 0) {
        prime = false;
        break;
      }
    if (prime) t[n++] = {m, NotPositioned};
  }
  t[n] = {0, 0};
  impl_->count = static_cast<std::int32_t>(n);
  return impl_->count;
}

void PrimeGenerator::Release() {
  impl_->table.clear();
  impl_->table.shrink_to_fit();
  impl_->count = 0;
}

std::int32_t PrimeGenerator::PrimeCount() const { return impl_->count; }
std::uint64_t PrimeGenerator::TableTop() const { return impl_->count ? impl_->table[impl_->count - 1].Prime : 0; }
const SmallPrimeEntry* PrimeGenerator::Table() const { return impl_->table.data(); }
std::int32_t PrimeGenerator::InitPrimeSieve(std::uint64_t generatorP) {
  impl_->generatorP = generatorP;
  return 0;
}
void PrimeGenerator::GetNextPrimes(std::uint64_t*, std::size_t) { std::abort(); }
std::uint64_t PrimeGenerator::GeneratorP() const { return impl_->generatorP; }

PrimeGenerator& TheGenerator() {
  static PrimeGenerator gen;
  return gen;
}

std::int32_t InitPrimeSieve() { return TheGenerator().InitPrimeSieve(Job().GeneratorP.load()); }
void GetNextPrimes(std::uint64_t* batch, std::size_t count) {
  TheGenerator().GetNextPrimes(batch, count);
  Job().GeneratorP.store(TheGenerator().GeneratorP());
}

namespace {
std::atomic<const std::atomic<std::int32_t>*> gStop{nullptr};
}
void RegisterStopFlag(const std::atomic<std::int32_t>* stop) { gStop.store(stop); }
const std::atomic<std::int32_t>* RegisteredStopFlag() { return gStop.load(); }

}  // namespace parvex
