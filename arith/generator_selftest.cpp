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
#include "ground/status.hpp"
#include "job/sieve_job.hpp"
#include "platform/thread.hpp"

namespace parvex {

namespace {

bool StopSet() {
  const std::atomic<std::int32_t>* stop = RegisteredStopFlag();
  return stop != nullptr && stop->load() != 0;
}

// The control table's size is a 32-bit byte count; 0 MB leaves no room for a
// single prime and 4,096 MB and more do not fit.
constexpr std::int32_t kMaxControlMB = 4095;

}  // namespace

std::int32_t BuildControlTable(std::uint32_t bytes, std::uint32_t* table) {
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
      if (StopSet()) break;
    }
  }
  if (std::uint64_t(n) * 4 + 4 <= bytes) table[n] = 0;
  return static_cast<std::int32_t>(n);
}

void RunFreeRunGeneratorTest() {
  SetCurrentThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
  SieveJob& job = Job();
  job.CurrentP.store(3);
  job.GeneratorP.store(job.UseStartStop ? job.StartP : 3);
  const std::atomic<std::int32_t>* stop = RegisteredStopFlag();
  if (stop == nullptr) {
    PostFailure("Free running the P generator needs a Stop flag.");
    return;
  }
  PostStatusText("Free running the P generator, hit Stop to terminate...");
  if (std::int32_t code = InitPrimeSieve(); code != 0) {
    PostFailureF("InitPrimeSieve Failed with code %d", code);
    return;
  }
  PostStatusF("%c 0 0", '$');
  std::int64_t nextReport = NowSeconds() + config::FreeRunReportSec;
  std::vector<std::uint64_t> batch(config::BatchQwords);
  while (stop->load() == 0) {
    std::int64_t now = NowSeconds();
    if (now >= nextReport) {
      PostStatusF("%c %u %" PRId64, '$', 0u, static_cast<std::int64_t>(job.CurrentP.load()));
      nextReport = now + config::FreeRunReportSec;
    }
    GetNextPrimes(batch.data(), batch.size());
    job.CurrentP.store(batch.back());
  }
}

void RunGeneratorTest() {
  SetCurrentThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
  SieveJob& job = Job();
  if (job.MemoryMB < 1 || job.MemoryMB > kMaxControlMB) {
    PostFailureF("The generator test needs a memory size from 1 to %d MB, not %d.", kMaxControlMB, job.MemoryMB);
    return;
  }
  std::uint32_t bytes = static_cast<std::uint32_t>(job.MemoryMB) * 1048576u;
  PostStatusText("Special sieve test starting,  generating internal primes...");
  std::unique_ptr<std::uint32_t[]> control(new (std::nothrow) std::uint32_t[bytes / 4]);
  if (!control) {
    PostFailureF("Cannot allocate %u bytes for the control table.", bytes);
    return;
  }
  std::int32_t count = BuildControlTable(bytes, control.get());
  if (StopSet()) {
    PostStatusText("Aborting due to stop button hit.");
    return;
  }
  PostStatusF("Generated %d internal primes, max prime is %u, initializing sieve...", count,
              count > 0 ? control[count - 1] : 0u);
  job.GeneratorP.store(std::max<std::uint64_t>(job.StartP, 3));
  if (std::int32_t code = InitPrimeSieve(); code != 0) {
    PostFailureF("InitPrimeSieve Failed with code %d", code);
    return;
  }
  std::vector<std::uint64_t> batch(config::BatchQwords);
  GetNextPrimes(batch.data(), batch.size());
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
        return;
      }
      if (++i == count) {
        PostStatusText("Internal sieve test completed.");
        return;
      }
    }
    GetNextPrimes(batch.data(), batch.size());
  }
}

}  // namespace parvex
