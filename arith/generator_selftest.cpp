// The generator's two self-test jobs. The free-running test hands out batches
// until Stop and shows how far it got every two seconds (a speed check by eye);
// the generator test compares every prime the generator hands out with a
// control table built independently by trial division, which takes most of its
// time (a fraction of a second for the 262,143 primes of one megabyte) and MemoryMB
// megabytes of memory.
#include "arith/generator_selftest.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "arith/prime_generator.hpp"
#include "ground/config.hpp"
#include "ground/run.hpp"
#include "ground/status.hpp"
#include "platform/thread.hpp"

namespace parvex {

namespace {

bool StopSet(const std::atomic<std::int32_t>* stop) { return stop != nullptr && stop->load() != 0; }

// The control table's size is a 32-bit byte count; 0 MB leaves no room for a
// single prime and 4,096 MB and more do not fit.
constexpr std::int32_t kMaxControlMB = 4095;

}  // namespace

std::int32_t BuildControlTable(std::uint32_t bytes, std::uint32_t* table, const std::atomic<std::int32_t>* stop) {
  std::uint32_t n = 0;
  auto room = [&] { return std::uint64_t(n) * 4 + 4 < bytes; };
  for (std::uint32_t p : {3u, 5u, 7u, 11u})
    if (room()) table[n++] = p;
  if (n == 4) {
    for (std::uint64_t m = 13; m <= UINT32_MAX && room(); m += 2) {
      auto s = static_cast<std::uint32_t>(std::llround(std::sqrt(static_cast<double>(m))));
      bool prime = true;
      for (std::uint32_t i = 0; i < n && table[i] <= s; ++i)
        if (m % table[i] == 0) {
          prime = false;
          break;
        }
      if (!prime) continue;
      table[n++] = static_cast<std::uint32_t>(m);
      if (StopSet(stop)) break;
    }
  }
  if (std::uint64_t(n) * 4 + 4 <= bytes) table[n] = 0;
  return static_cast<std::int32_t>(n);
}

FreeRunResult RunFreeRunGeneratorTest(PrimeGenerator& gen, std::uint64_t startP,
                                      const std::atomic<std::int32_t>* stop) {
  SetCurrentThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
  FreeRunResult result;
  if (stop == nullptr) {
    PostFailure("Free running the P generator needs a Stop flag.");
    return result;
  }
  PostStatusText("Free running the P generator, hit Stop to terminate...");
  if (std::int32_t code = gen.InitPrimeSieve(startP); code != 0) {
    PostFailureF("InitPrimeSieve Failed with code %d", code);
    return result;
  }
  PostStatusF("%c 0 0", '$');
  std::uint64_t current = 3;  // what the progress records show: the last prime so far
  std::int64_t nextReport = NowSeconds() + config::FreeRunReportSec;
  std::vector<std::uint64_t> batch(config::BatchQwords);
  while (stop->load() == 0) {
    std::int64_t now = NowSeconds();
    if (now >= nextReport) {
      PostStatusF("%c %u %" PRId64, '$', 0u, static_cast<std::int64_t>(current));
      nextReport = now + config::FreeRunReportSec;
    }
    gen.GetNextPrimes(batch.data(), batch.size());
    current = batch.back();
    ++result.Batches;
    result.LastPrime = current;
  }
  return result;
}

GeneratorTestResult RunGeneratorTest(PrimeGenerator& gen, std::int32_t memoryMB, std::uint64_t startP,
                                     const std::atomic<std::int32_t>* stop) {
  SetCurrentThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
  GeneratorTestResult result;
  if (memoryMB < 1 || memoryMB > kMaxControlMB) {
    PostFailureF("The generator test needs a memory size from 1 to %d MB, not %d.", kMaxControlMB, memoryMB);
    return result;
  }
  std::uint32_t bytes = static_cast<std::uint32_t>(memoryMB) * 1048576u;
  PostStatusText("Special sieve test starting,  generating internal primes...");
  std::unique_ptr<std::uint32_t[]> control(new (std::nothrow) std::uint32_t[bytes / 4]);
  if (!control) {
    PostFailureF("Cannot allocate %u bytes for the control table.", bytes);
    return result;
  }
  std::int32_t count = BuildControlTable(bytes, control.get(), stop);
  if (StopSet(stop)) {
    PostStatusText("Aborting due to stop button hit.");
    return result;
  }
  PostStatusF("Generated %d internal primes, max prime is %u, initializing sieve...", count,
              count > 0 ? control[count - 1] : 0u);
  result.GeneratorP = std::max<std::uint64_t>(startP, 3);
  if (std::int32_t code = gen.InitPrimeSieve(result.GeneratorP); code != 0) {
    PostFailureF("InitPrimeSieve Failed with code %d", code);
    return result;
  }
  std::vector<std::uint64_t> batch(config::BatchQwords);
  gen.GetNextPrimes(batch.data(), batch.size());
  result.GeneratorP = gen.GeneratorP();
  const std::uint32_t* begin = control.get();
  const std::uint32_t* end = begin + count;
  const std::uint32_t* found = std::lower_bound(begin, end, batch[0]);
  auto i = static_cast<std::int32_t>(found - begin);
  if (found != end && *found != batch[0]) i = count;
  for (;;) {
    for (std::uint64_t generated : batch) {
      if (generated != control[i]) {
        PostFailureF("Internal test failed, generated = %" PRId64 ", control = %" PRId64,
                     static_cast<std::int64_t>(generated), static_cast<std::int64_t>(control[i]));
        return result;
      }
      if (++i == count) {
        PostStatusText("Internal sieve test completed.");
        result.Passed = true;
        return result;
      }
    }
    gen.GetNextPrimes(batch.data(), batch.size());
    result.GeneratorP = gen.GeneratorP();
  }
}

}  // namespace parvex
