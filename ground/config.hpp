// Tuning constants of the whole engine, each with its reason. Nothing else in
// the tree hard-codes a size that somebody might want to tune.
#pragma once
#include <cstddef>
#include <cstdint>

namespace parvex::config {

// Every sieve thread gets this stack; the threads keep their big buffers on the
// heap, so a small stack is plenty. Sanitizer builds need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t SieveThreadStack = 8u << 20;
#else
inline constexpr std::size_t SieveThreadStack = 100000;
#endif

// Memory a job holds back from its start and gives up when an allocation
// fails, enough for the failure's message to be posted and logged; below
// malloc's mmap threshold, so it goes back to the heap the message draws on.
inline constexpr std::size_t FailureReserveBytes = std::size_t(64) << 10;

// Primes per batch and per group: a batch is what the generator hands to a
// worker (6000 primes = 48,000 bytes), a group is six primes whose residue
// chains run side by side.
inline constexpr int BatchQwords = 6000;
inline constexpr int GroupSize = 6;

// Slots in a worker's ring: the generator may run seven batches ahead.
inline constexpr int RingSlots = 8;

// Above KMax the workers sieve and strike their own ranges of p (so the
// generating and striking spread over the cores and a batch costs one
// hand-off). A range holds at least BatchQwords primes; more while its
// expected hits stay within RangeHitBudget (which keeps ranges short where
// the hits are dense, so two workers share the work evenly), up to
// RangeMaxSegments of the generator's segments. Ranges queued per worker
// beyond the one it computes: RangesQueued, enough that a worker never waits
// for the coordinator.
inline constexpr double RangeHitBudget = 1048576;
inline constexpr int RangeMaxSegments = 16;
inline constexpr int RangesQueued = 1;

// Above KMax the hits of a bitmap at least this large go through a summary
// of its live words first (a 64th of its size, which stays in the cache);
// a smaller bitmap stays in the cache itself, and there the look-up only
// costs time.
inline constexpr std::uint64_t LiveWordsMinBitmapBytes = std::uint64_t(2) << 20;

// Least time between two recounts of a counter the row strikes leave stale.
inline constexpr std::uint64_t StaleCountRefreshMs = 250;

// Largest worker count a job may ask for.
inline constexpr int MaxThreads = 16;

// Every sieving prime must stay below this bound for the residue arithmetic to
// be exact; a run is stopped cleanly before its primes reach it.
inline constexpr std::uint64_t PrimeLimit = std::uint64_t(1) << 61;

// The vector kernels multiply in the 52-bit lanes of AVX-512 IFMA, so they
// take primes below this bound; larger primes go through the portable route.
inline constexpr std::uint64_t VectorPrimeLimit = std::uint64_t(1) << 52;

// The AVX2 residue route squares in the 32 x 32-bit products AVX2 has, so it
// takes primes below this bound (every run that sieves to p = 4 * 10^9).
inline constexpr std::uint64_t Avx2ResiduePrimeLimit = std::uint64_t(1) << 32;

// Above that, the AVX2 route squares in doubles with FMA: x^2 splits exactly
// into a rounded product and its error, and the quotient's error stays below
// one for primes below this bound.
inline constexpr std::uint64_t Avx2FmaResiduePrimeLimit = std::uint64_t(1) << 50;

// Segment of the prime generator: 62 KiB fits the first-level data cache with
// the 9 KiB wheel pattern beside it.
inline constexpr std::uint32_t SegmentBytes = 0xF800;
inline constexpr std::uint32_t WheelWords = 1155;

// Status lines: the monitor posts once a second; the free-running generator
// test every two seconds.
inline constexpr int MonitorIntervalMs = 1000;
inline constexpr int FreeRunReportSec = 2;

// Limits of the economic stop's settings: the seconds a removal may cost (a
// test of one candidate; 10^9 s is over 30 years), and the window the rate is
// measured over, from the monitor's one-second step to about four months.
inline constexpr double MaxStopRateSec = 1e9;
inline constexpr std::int64_t MaxStopWindowSec = 10000000;

// Strike kernels. Groups whose largest prime is at most TinyPrimeLimit are
// applied as repeating patterns (one AND per word instead of a strike per few
// bits); the sieve loops recount the candidates while the depth is still in
// that range, because the patterns do not keep the count. Primes up to
// TinyTripleLimit are combined three to a pattern, larger ones two, which
// keeps every pattern below 32 KiB.
inline constexpr std::uint64_t TinyPrimeLimit = 70;
inline constexpr std::uint64_t TinyTripleLimit = 17;
// Rows wider than BlockedRowBytes no longer fit the second-level cache, so
// primes below BlockedPrimeLimit (which hit a block many times) are struck
// block by block, StrikeBlockBits bits (512,000 bytes) at a time.
inline constexpr std::uint64_t BlockedRowBytes = 0x200000;
inline constexpr std::uint64_t BlockedPrimeLimit = 0x8000;
inline constexpr std::uint64_t StrikeBlockBits = 4096000;

// parvex-mpi: a rank's range above KMax is the pipeline's range width times
// RankRangeScale, since each range also costs a pass over the bitmaps (its
// removals) and a message to rank 0. Ranks wait for messages by probing every
// RankPollMicros (Open MPI's blocking waits would spin a core that the sieve
// needs); rank 0 looks every RootPollMs, which costs no rank any time as
// each holds RankRangesQueued ranges beyond the one it sieves.
inline constexpr std::uint64_t RankRangeScale = 4;
inline constexpr int RankPollMicros = 500;
inline constexpr int RootPollMs = 5;
inline constexpr int RankRangesQueued = 1;

}  // namespace parvex::config
