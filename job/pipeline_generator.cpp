// The pipeline's generator thread: fills the slot the coordinator names with
// the next BatchQwords primes of the job's generator, numbers the batch, and
// stops at the end p or at 2^61. It steps aside once the run enters range
// mode (job/range_planner.hpp).
#include <new>

#include "arith/prime_generator.hpp"
#include "ground/status.hpp"
#include "job/pipeline_slots.hpp"
#include "job/sieve_job.hpp"
#include "job/sieve_steps.hpp"
#include "job/sieve_threads.hpp"

namespace parvex::pipeline {

int PGenThrd(GeneratorBlock* g) {
  PostStatusText("PGenThrd: started.");
  SieveJob& job = Job();
  const SieveRun& run = *g->run;
  WaitGo(g->go);
  while (g->stop.load() == 0) {
    Slot* s = g->target;
    s->range = false;
    bool fetched = true;
    try {
      s->primes.resize(static_cast<std::size_t>(run.BatchQwords));
      GetNextPrimes(*run.Generator, s->primes.data(), s->primes.size());
    } catch (const std::bad_alloc&) {
      SieveOutOfMemory(*g->run, "PGenThrd");
      fetched = false;
    }
    if (!fetched) {
      g->delivered = false;
      g->stop.store(1);
      g->done->Set();
      break;
    }
    std::uint64_t last = s->primes.back();
    if (PastPrimeLimit(last, "PGenThrd")) {
      g->delivered = false;
      g->stop.store(1);
      g->done->Set();
      break;
    }
    g->delivered = true;
    s->seq = g->nextSeq++;
    RaiseCurrentP(job.CurrentP, last);
    if (run.UseStartStop && job.CurrentP.load(std::memory_order_relaxed) >= run.EndP) {
      g->stop.store(1);
      g->done->Set();
      PostStatusText("PGenThrd: Terminal P value reached.");
      break;
    }
    g->done->Set();
    WaitGo(g->go);
  }
  PostStatusText("PGenThrd: stopped.");
  g->done->Set();
  return 0;
}

}  // namespace parvex::pipeline
