// The range entry point of a sieve spread over processes.
#include "job/range_sieve.hpp"

#include <algorithm>

#include "arith/residues.hpp"
#include "arith/strike_hits.hpp"
#include "ground/config.hpp"
#include "job/sieve_steps.hpp"
#include "platform/cpu.hpp"
#include "platform/thread.hpp"

namespace parvex {

namespace {
// Below KMax the chunks are as long as the hit kernel's, and the buffer also
// holds a group's carry.
constexpr std::uint64_t kChunk = kHitChunk;
constexpr std::size_t kChunkWords = kHitChunkWords + config::GroupSize;
}  // namespace

// A worker's own list of the hits it removed from the first kept prime on.
struct KeptHits final : RemovalSink {
  std::uint64_t from = 0;
  std::vector<FactorHit> hits;
  void Removed(const FactorHit& hit) override {
    if (hit.P >= from) hits.push_back(hit);
  }
};

struct RangeSieve::Worker {
  PrimeGenerator gen;
  std::uint64_t genAt = 0;  // where the generator stands, 0 when unknown
  // A chunk's primes, then its residues (HitResidueOffset).
  std::vector<std::uint64_t> chunk = std::vector<std::uint64_t>(HitResidueOffset(kChunkWords) + kChunkWords);
  std::uint64_t* const primes = chunk.data();
  std::uint64_t* const residues = chunk.data() + HitResidueOffset(kChunkWords);
  std::vector<StrikeHit> hitsA, hitsB;
  std::vector<FactorHit> factorHitsA, factorHitsB;
  KeptHits kept;
  RangeOutcome outcome;

  // Positions the generator at lo unless the last range ended there.
  void StartAt(std::uint64_t lo, std::uint64_t hi, bool oneMore) {
    if (genAt != lo) gen.InitPrimeSieve(lo);
    genAt = oneMore ? 0 : hi;
  }
  // The next chunk's numbers after the carry: how many the buffer holds.
  std::size_t Take(std::size_t carry, std::uint64_t next, bool oneMore) {
    std::size_t n = carry + gen.GetPrimesBelow(next, oneMore, primes + carry);
    while (n > carry && primes[n - 1] >= config::PrimeLimit) --n;
    return n;
  }
};

RangeSieve::RangeSieve(const SieveRun& run, const PrimeGenerator& table, int workers) : run_(run) {
  for (int i = 0; i < std::max(workers, 1); ++i) {
    workers_.push_back(std::make_unique<Worker>());
    workers_.back()->gen.CopyTableFrom(table);
  }
  ctxA_ = MakeStrikeContext(run, run.MultiMath ? form::Minus : run.FormMask, run.MinusRows, &counterA_, &stale_);
  ctxB_ = MakeStrikeContext(run, form::Plus, run.PlusRows, &counterB_, nullptr);
  shape_ = ctxA_;
  table_.assign(run.Rows * config::GroupSize, 0);
}

RangeSieve::~RangeSieve() = default;

// Below KMax: six primes at a time through a residue table, as the
// single-thread loop does. A group is completed across chunks, and only the
// range's last one is padded with copies of its last prime (striking twice
// with one prime clears nothing more); a range that holds tiny primes also
// holds larger ones, so a padded group is never a tiny-pattern group.
RangeOutcome RangeSieve::SieveGroups(std::uint64_t lo, std::uint64_t hi, bool oneMore,
                                     const std::function<bool()>& abandon) {
  Worker& w = *workers_[0];
  RangeOutcome out;
  std::uint64_t scratch[config::GroupSize] = {};
  const std::uint64_t baseN = ResidueBaseN(run_);
  w.StartAt(lo, hi, oneMore);
  std::size_t carry = 0;
  for (std::uint64_t at = lo;;) {
    const std::uint64_t next = hi - at > kChunk ? at + kChunk : hi;
    const bool final = next == hi;
    std::uint64_t* p = w.primes;
    std::size_t n = w.Take(carry, next, final && oneMore);
    if (n != 0) out.Last = p[n - 1];
    if (final && n % config::GroupSize != 0)
      while (n % config::GroupSize != 0) p[n] = p[n - 1], ++n;
    const std::size_t whole = n - n % config::GroupSize;
    for (std::size_t g = 0; g < whole; g += config::GroupSize) {
      ComputeResidues(p + g, table_.data(), scratch, run_.Rows, baseN);
      StrikeGroup(ctxA_, p + g, table_.data());
      if (run_.MultiMath) StrikeGroup(ctxB_, p + g, table_.data());
    }
    carry = n - whole;
    std::copy(p + whole, p + n, p);
    if (final) break;
    at = next;
    if (abandon && abandon()) {
      w.genAt = 0;
      return out;
    }
  }
  out.Done = true;
  return out;
}

void RangeSieve::TakeHits(std::vector<FactorHit>& out) const {
  for (const auto& w : workers_) out.insert(out.end(), w->kept.hits.begin(), w->kept.hits.end());
}

RangeOutcome RangeSieve::Sieve(std::uint64_t lo, std::uint64_t hi, bool oneMore, const std::function<bool()>& abandon) {
  SetX87ExtendedPrecision();
  for (auto& w : workers_) w->kept.hits.clear();
  if (!UsesStrikeHits(run_.KMax, lo)) return SieveGroups(lo, hi, oneMore, abandon);
  // Above KMax: the range split evenly over the workers, each sieving its
  // part with its own generator and striking its hits itself (atomic clears
  // when there is more than one).
  const std::size_t parts = std::min<std::size_t>(workers_.size(), std::max<std::uint64_t>((hi - lo) / kChunk, 1));
  const bool shared = parts > 1;
  std::atomic<bool> abandoned{false};
  auto part = [&](std::size_t i, bool caller) {
    Worker& w = *workers_[i];
    const std::uint64_t from = lo + (hi - lo) / parts * i;
    const std::uint64_t to = i + 1 == parts ? hi : lo + (hi - lo) / parts * (i + 1);
    const bool more = oneMore && i + 1 == parts;
    HitStep step;
    step.shape = &shape_;
    step.a = &ctxA_;
    step.b = &ctxB_;
    step.rows = run_.Rows;
    step.baseN = ResidueBaseN(run_);
    step.multiMath = run_.MultiMath != 0;
    step.shared = shared;
    step.hitsA = &w.hitsA;
    step.hitsB = &w.hitsB;
    if (keepFrom_ != 0) {
      w.kept.from = keepFrom_;
      step.factors = &w.kept;
      step.factorsFrom = keepFrom_;
      step.factorHitsA = &w.factorHitsA;
      step.factorHitsB = &w.factorHitsB;
    }
    w.StartAt(from, to, more);
    const HitRangeEnd end = StrikeHitRange(step, w.gen, from, to, more, w.primes, w.residues, [&] {
      if (!abandoned.load() && !(caller && abandon && abandon())) return false;
      abandoned.store(true);
      return true;
    });
    w.outcome.Last = end.Last;
    w.outcome.Done = end.Done;
    if (!end.Done) w.genAt = 0;
  };
  {
    std::vector<Thread> helpers(parts - 1);
    for (std::size_t i = 1; i < parts; ++i) {
      helpers[i - 1].Create(
          [&part, i] {
            SetX87ExtendedPrecision();
            part(i, false);
            return 0;
          },
          config::SieveThreadStack, THREAD_PRIORITY_NORMAL);
      helpers[i - 1].Resume();
    }
    part(0, true);
    for (auto& h : helpers) h.Join(-1);
  }
  RangeOutcome out;
  out.Done = true;
  for (std::size_t i = 0; i < parts; ++i) {
    out.Done = out.Done && workers_[i]->outcome.Done;
    if (workers_[i]->outcome.Last != 0) out.Last = workers_[i]->outcome.Last;
  }
  return out;
}

}  // namespace parvex
