// The prime generator: the small-prime table built by trial division when a
// job starts, then a segmented sieve of Eratosthenes over odd numbers with a
// 3*5*7*11 wheel pattern, handing out primes in ascending batches. Above the
// square of the first prime past the table's top the segments also hand out
// odd composites whose factors all exceed the table's top; the sieve accepts
// them (they strike nothing their factors do not). A job owns its generator
// (the calculation thread's) and hands it to the run; nothing here is
// process-wide.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace parvex {

inline constexpr std::uint32_t NotPositioned = 0x80000000u;

struct SmallPrimeEntry {
  std::uint32_t Prime;
  std::uint32_t NextOffset;
};

// Table bytes for an n range of width w = NMax - NMin + 1 (unsigned).
std::size_t SmallPrimeTableBytes(std::uint64_t w);

class PrimeGenerator {
 public:
  PrimeGenerator();
  ~PrimeGenerator();
  PrimeGenerator(const PrimeGenerator&) = delete;
  PrimeGenerator& operator=(const PrimeGenerator&) = delete;

  // Allocates the segment, the wheel pattern and a zero-filled table of
  // `bytes` bytes and fills it by trial division: (bytes / 8) - 1 primes from
  // 3 upward and a zero terminator. Returns the number of primes.
  std::int32_t BuildPrimeTable(std::size_t bytes);
  void Release();

  std::int32_t PrimeCount() const;
  std::uint64_t TableTop() const;
  const SmallPrimeEntry* Table() const;

  // Positions the generator at generatorP. Returns 0, or 1 when no table has
  // been built. Every call starts afresh (all offsets back to NotPositioned),
  // so one table serves any number of runs.
  std::int32_t InitPrimeSieve(std::uint64_t generatorP);
  // Fills batch with the next count primes; GeneratorP() becomes the last.
  // Does nothing before a successful InitPrimeSieve.
  void GetNextPrimes(std::uint64_t* batch, std::size_t count);
  std::uint64_t GeneratorP() const;

  // A second generator over the same table (the primes, not the positions),
  // for a thread that sieves ranges of its own.
  void CopyTableFrom(const PrimeGenerator& other);
  // After InitPrimeSieve(lo): writes every number the sequence holds in
  // [lo, hi), and with oneMore also the first one at or above hi, and returns
  // how many. out needs room for (hi - lo) / 2 + 2 numbers. Segments are
  // sieved only as far as the range needs.
  std::size_t GetPrimesBelow(std::uint64_t hi, bool oneMore, std::uint64_t* out);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace parvex
