// The pipeline's shared pieces: the slot a batch or range travels in, each
// worker's ring of slots, the blocks the coordinator hands its threads, and
// the thread bodies (PGenThrd, CalcThrd, RstThrd, RstThrdMM, RstThrdArray).
// Ring indices of a worker: F the next slot to fill, K the next to compute,
// S the next to strike; S <= K <= F in ring order, and only the coordinator
// moves them. A thread touches a slot only between its go and its done.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "arith/prime_generator.hpp"
#include "arith/strike_hits.hpp"
#include "arith/strike_kernels.hpp"
#include "ground/config.hpp"
#include "ground/run.hpp"
#include "job/factor_recorder.hpp"
#include "job/sieve_steps.hpp"
#include "platform/event.hpp"
#include "platform/large_buffer.hpp"
#include "platform/thread.hpp"

namespace parvex::pipeline {

constexpr int kSlots = config::RingSlots;

// The ring position after i.
inline int NextSlot(int i) { return (i + 1) % kSlots; }

struct Slot {
  std::vector<std::uint64_t> primes;
  std::vector<std::uint64_t> residues;  // the hit kernel's first-row residues
  LargeBuffer table;                    // from the pool, while computed and struck
  std::uint64_t seq = 0;                // generation order, for the struck depth
  // A batch above KMax carries hits instead of residue tables: the worker
  // collects them, the striker (the bitmaps' one writer) applies them.
  bool hits = false;
  std::vector<StrikeHit> hitsA, hitsB;  // single-form or minus; Multi-Math plus
  // A hit batch from the factor file's first p on carries its hits with
  // their primes instead, and the recorder the striker tells of removals.
  FactorRecorder* recorder = nullptr;
  std::vector<FactorHit> factorHitsA, factorHitsB;
  // A range slot: the worker sieves the numbers of [lo, hi) and, for the
  // last range of a run, the first one at or above hi, strikes their hits and
  // keeps only the last number (0 when the range held none).
  bool range = false;
  std::uint64_t lo = 0, hi = 0;
  bool oneMore = false;
  std::uint64_t rangeLast = 0;

  // The last number of the batch, 0 for an empty one.
  std::uint64_t Last() const {
    if (range) return rangeLast;
    return primes.empty() ? 0 : primes.back();
  }
};

struct WorkerBlock {
  int index = 0;
  Slot slots[kSlots];
  int F = 0, K = 0, S = 0;
  bool idle = true;
  int computeSlot = 0;  // handed over with go
  Event* go = nullptr;
  Event* done = nullptr;
  std::atomic<std::int32_t>* stop = nullptr;
  const SieveRun* run = nullptr;
  // For range slots: the worker's generator and where it stands (0: start
  // afresh), its buffers, and the bitmaps it strikes.
  std::unique_ptr<PrimeGenerator> gen;
  std::uint64_t genAt = 0;
  LargeBuffer chunkBuffer;  // a chunk's primes, then their first-row residues
  std::vector<StrikeHit> hitsA, hitsB;
  std::vector<FactorHit> factorHitsA, factorHitsB;
  const StrikeContext* bitmapA = nullptr;
  const StrikeContext* bitmapB = nullptr;
  // A fast array run: the lists the worker strikes, and its hits on them.
  ArrayBlock lists;
  std::vector<ListHit> listHits;
  Thread thread;
};

struct GeneratorBlock {
  Slot* target = nullptr;  // handed over with go
  int worker = -1;
  bool delivered = false;  // false when the batch was dropped at the prime limit
  std::uint64_t nextSeq = 0;
  std::atomic<std::int32_t> stop{0};
  Event* go = nullptr;
  Event* done = nullptr;
  const SieveRun* run = nullptr;
  bool idle = true;
  Thread thread;
};

struct StrikerBlock {
  StrikeContext a, b;
  Slot* slot = nullptr;  // handed over with go
  int worker = -1;
  bool idle = true;
  std::atomic<std::int32_t> stop{0};
  Event* go = nullptr;
  Event* done = nullptr;
  const SieveRun* run = nullptr;
  int threads = 0;
  Thread thread;
};

// A batch above KMax (in fast array mode above the lists' largest k) goes
// through the hit kernel; every other batch needs a residue table.
inline bool BatchUsesHits(const SieveRun& run, const Slot& s) { return UsesStrikeHits(HitKMax(run), s.primes[0]); }

// With one worker the striker computes the residues of table batches group
// by group, as the single-thread loop does, and no table is made: a whole
// batch's table (6,000 primes x Rows words, 4.8 MB at 100 rows) cost more to
// write and read back from memory, and to map fresh, than its computation
// on the worker saved. With more workers the tables stay, so that the
// residues of one batch are computed while another is struck; fast array
// batches are struck by their worker from the table.
inline bool StrikerComputesResidues(const SieveRun& run) { return run.Threads == 1 && !run.FastArray; }

// Waits for the coordinator's go and takes it.
inline void WaitGo(Event* go) {
  go->Wait(-1);
  go->Reset();
}

// The thread bodies. PGenThrd: job/pipeline_generator.cpp; CalcThrd:
// job/residue_worker.cpp; the strikers: job/pipeline_strikers.cpp.
int PGenThrd(GeneratorBlock* g);
int CalcThrd(WorkerBlock* w);
int RstThrd(StrikerBlock* st);
int RstThrdMM(StrikerBlock* st);
int RstThrdArray(StrikerBlock* st);

}  // namespace parvex::pipeline
