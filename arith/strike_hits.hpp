// The kernel for primes above KMax, in two halves: a residue worker collects
// the few (row, bit) hits of a whole batch without any residue table, and the
// bitmap's one writer applies them. Above KMax a class strikes at most its
// own value v, and only when v is odd; so when KMax * 2^(m-1) < p, the
// residue x = 2^(-n) mod p of one row settles the next m rows at once: the
// minus number of row n + j is hit exactly when x = k * 2^j as integers with
// k odd, 3 <= k <= KMax, that is at j = ctz(x) when x >> j <= KMax (the plus
// number likewise with p - x). One Montgomery step by 2^(-m) moves to the
// next block. Cost per prime: about Rows / m steps of two multiplications,
// instead of Rows halvings and a compare per row and number; applying a hit
// is one random bit clear, with the next hits' words prefetched.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arith/strike_kernels.hpp"
#include "ground/config.hpp"

namespace parvex {

// One bit to clear: bitmap row index and bit j (k = KBase + 2j).
struct StrikeHit {
  std::uint64_t Row;
  std::uint64_t Bit;
};

// A hit before it meets a bitmap: residue row t, the sign of the number
// (k * 2^n + 1 when Plus) and k.
struct ResidueHit {
  std::uint64_t Row;
  std::uint64_t K;
  bool Plus;
};

// Whether a batch (or group) whose smallest prime is this goes through the
// hit kernel: above KMax and above the tiny-pattern range.
inline bool UsesStrikeHits(std::uint64_t kMax, std::uint64_t smallestPrime) {
  return smallestPrime > kMax && smallestPrime > config::TinyPrimeLimit;
}

// x(i) = 2^(-baseN) mod primes[i] for count ascending primes (a multiple of
// 6): the first residue row of each, the only one the hit kernel needs.
void FirstRowResidues(const std::uint64_t* primes, std::size_t count, std::uint64_t baseN, std::uint64_t* x);

// Appends the hits of count primes (each > KMax, first-row residues x at
// residue row 0 = n baseN, residue rows rows) on the bitmap of ctx. A
// single-form ctx puts every hit in hitsA; a Multi-Math ctx (FormMask
// ignored) puts the minus bitmap's hits in hitsA and the plus bitmap's in
// hitsB. Rows of a hit are bitmap row indices.
void CollectStrikeHits(const StrikeContext& ctx, const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                       std::uint64_t rows, std::vector<StrikeHit>& hitsA, std::vector<StrikeHit>& hitsB);

// The raw hits of count primes above kMax: every (t, sign, k) with k odd,
// 3 <= k <= kMax, t < rows and k = r(t) (minus) or p - r(t) (plus). The
// portable route, and the AVX-512 IFMA route (eight primes per register;
// primes below 2^52, needs UseVectorRoute()). CollectStrikeHits picks one.
void CollectResidueHits(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                        std::uint64_t rows, std::vector<ResidueHit>& out);
void CollectResidueHitsIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                            std::uint64_t rows, std::vector<ResidueHit>& out);
// Where the hits of each sign go: a hit in residue row t strikes bitmap row
// t - Offset of hit list List, when that row exists and k is at least the
// bitmap's KBase (bit (k - KBase) / 2). Built once per bitmap.
struct HitTarget {
  std::int64_t Offset;
  int List;
};
struct HitTargets {
  HitTarget Minus[6], Plus[6];
  int MinusCount = 0, PlusCount = 0;
  std::int64_t BitmapRows = 0;
  std::uint64_t KBase = 3;
};
HitTargets HitTargetsOf(const StrikeContext& ctx);

// Turns raw hits into strikes as the kernel finds them, so no raw list is
// written and read back.
struct TargetSink {
  const HitTargets& Targets;
  std::vector<StrikeHit>* const* Lists;
  void operator()(std::uint64_t t, bool plus, std::uint64_t k) const {
    // The collectors report every k from 3; below a window's base there is no bit.
    if (k < Targets.KBase) return;
    const HitTarget* tg = plus ? Targets.Plus : Targets.Minus;
    const int n = plus ? Targets.PlusCount : Targets.MinusCount;
    for (int i = 0; i < n; ++i) {
      const std::int64_t row = static_cast<std::int64_t>(t) - tg[i].Offset;
      if (row >= 0 && row < Targets.BitmapRows)
        Lists[tg[i].List]->push_back({static_cast<std::uint64_t>(row), (k - Targets.KBase) >> 1});
    }
  }
  void operator()(std::uint64_t t, bool plus, std::uint64_t k, std::uint64_t /*p*/) const { (*this)(t, plus, k); }
};

// A sink with at most one target per sign (a single-form bitmap, both signs
// into its one list; Multi-Math, minus and plus into their own bitmaps'), for
// the vector collectors to write each strike themselves: for every hit the
// sink looked up its sign's targets and looped over them. Usable is false for
// other sinks (more targets per sign); they take the sink.
struct DirectSettle {
  bool Usable = false;
  std::vector<StrikeHit>* List[2] = {};  // minus, plus (the same list for a single form)
  std::uint64_t KFirst = 0;              // the smallest k with a bit: max(kLow, KBase)
  std::uint64_t KBase = 0;
  std::uint64_t BitmapRows = 0;
  std::uint64_t Offset[2] = {};  // minus, plus; unsigned, so a row below 0 wraps past BitmapRows
  // The strike of value k * 2^j at residue row t (sign 0 minus, 1 plus),
  // for a hit the lane test let through (j < m, k <= kMax). Always inlined:
  // files built for different instruction sets call it, and an out-of-line
  // copy kept by the linker could carry the wrong set.
  // Split: the signs have lists of their own (Multi-Math). A single form's
  // one list is taken without the index, which measured 3 to 12 % faster
  // for the collection (the list's end stays in a register).
  template <bool Split>
  [[gnu::always_inline]] void Settle(std::uint64_t value, std::uint64_t t, unsigned sign, std::uint64_t rows) const {
    const unsigned j = static_cast<unsigned>(__builtin_ctzll(value));
    const std::uint64_t k = value >> j;
    const std::uint64_t row = t + j - Offset[sign];
    if (k >= KFirst && t + j < rows && row < BitmapRows) List[Split ? sign : 0]->push_back({row, (k - KBase) >> 1});
  }
  bool Split() const { return List[0] != List[1]; }
  // Every value a step let through: bit b of found stands for values[b], of
  // sign (b >> signBit) & 1 (the collectors' register layouts differ).
  template <bool Split, typename Found>
  [[gnu::always_inline]] void SettleFound(Found found, const std::uint64_t* values, unsigned signBit, std::uint64_t t,
                                          std::uint64_t rows) const {
    for (; found != 0; found &= found - 1) {
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(found));
      Settle<Split>(values[at], t, (at >> signBit) & 1, rows);
    }
  }
};
DirectSettle DirectSettleOf(const TargetSink& sink, std::uint64_t kLow);

// A hit that also names its prime and the number it divides, for runs that
// write factor files: P | K * 2^Exp + 1 (Plus) or - 1, K = KBase + 2 Bit. Exp is
// the number's own exponent, so a neighbour row's hit names n + 1 or n - 1.
struct FactorHit {
  std::uint64_t Row;
  std::uint64_t Bit;
  std::uint64_t P;
  std::uint64_t Exp;
  bool Plus;
};

// Like TargetSink, keeping the prime and the exponent (residue row 0 is
// n BaseN).
struct FactorTargetSink {
  const HitTargets& Targets;
  std::vector<FactorHit>* const* Lists;
  std::uint64_t BaseN;
  void operator()(std::uint64_t t, bool plus, std::uint64_t k, std::uint64_t p) const {
    if (k < Targets.KBase) return;
    const HitTarget* tg = plus ? Targets.Plus : Targets.Minus;
    const int n = plus ? Targets.PlusCount : Targets.MinusCount;
    for (int i = 0; i < n; ++i) {
      const std::int64_t row = static_cast<std::int64_t>(t) - tg[i].Offset;
      if (row >= 0 && row < Targets.BitmapRows)
        Lists[tg[i].List]->push_back({static_cast<std::uint64_t>(row), (k - Targets.KBase) >> 1, p, BaseN + t, plus});
    }
  }
};

// A hit on the per-n lists of a fast array run: list (n index) and k, kept
// whole since the lists hold any k, not bits from an odd base.
struct ListHit {
  std::uint64_t Row;
  std::uint64_t K;
};

// Like TargetSink, for lists: the rows of a hit are n indices.
struct ListTargetSink {
  const HitTargets& Targets;
  std::vector<ListHit>* List;
  void operator()(std::uint64_t t, bool plus, std::uint64_t k, std::uint64_t /*p*/) const {
    const HitTarget* tg = plus ? Targets.Plus : Targets.Minus;
    const int n = plus ? Targets.PlusCount : Targets.MinusCount;
    for (int i = 0; i < n; ++i) {
      const std::int64_t row = static_cast<std::int64_t>(t) - tg[i].Offset;
      if (row >= 0 && row < Targets.BitmapRows) List->push_back({static_cast<std::uint64_t>(row), k});
    }
  }
};

// The hits of count primes above ctx.KMax on per-n lists that hold no k
// above ctx.KMax and none below ctx.KBase (which may be 1 here: a list can
// hold k = 1, struck when p divides 2^n -+ 1). ctx is single-form; its rows
// are the n of the run. Even k are never hit, as in the table route.
void CollectListHits(const StrikeContext& ctx, const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                     std::uint64_t rows, std::vector<ListHit>& hits);

// The IFMA route straight into hit lists (the sinks of CollectStrikeHits,
// CollectFactorHits and CollectListHits); hits with k below kLow are left out.
void CollectTargetHitsIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                           std::uint64_t rows, const TargetSink& sink);
void CollectFactorHitsIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                           std::uint64_t rows, const FactorTargetSink& sink);
void CollectListHitsIfma(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count, std::uint64_t kMax,
                         std::uint64_t kLow, std::uint64_t rows, const ListTargetSink& sink);

// The AVX2 route (four primes per register; primes below 2^61 and kMax below
// 2^32, needs UseAvx2Route()): collects chunks of 32 primes from the start,
// the last one padded when at least 8 are left, and returns how many primes
// it took; the caller collects the rest.
std::size_t CollectResidueHitsAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                                   std::uint64_t kMax, std::uint64_t rows, std::vector<ResidueHit>& out);
std::size_t CollectTargetHitsAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                                  std::uint64_t kMax, std::uint64_t rows, const TargetSink& sink);
std::size_t CollectFactorHitsAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                                  std::uint64_t kMax, std::uint64_t rows, const FactorTargetSink& sink);
// Hits with k below kLow are left out (a fast array's lists may hold k = 1).
std::size_t CollectListHitsAvx2(const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                                std::uint64_t kMax, std::uint64_t kLow, std::uint64_t rows, const ListTargetSink& sink);
// For ascending primes up to largestPrime and a bitmap up to kMax.
bool UseAvx2Route(std::uint64_t largestPrime, std::uint64_t kMax);

// Rows per block for a prime p > kMax: the largest m <= 63 with
// kMax * 2^(m-1) < p.
unsigned HitBlockRows(std::uint64_t p, std::uint64_t kMax);

// Whether a chunk of primes from `smallest` up tests both signs at once, on
// the smaller of r and p - r, with blocks of m rows: where kMax * 2^m < p a
// hit of either sign is at most kMax * 2^(m-1) < p / 2, so only the smaller
// value can hold one and a lane hits in one sign at most. The largest block
// always has p <= kMax * 2^m at the smallest prime, so the fold costs a row
// per block (m is lowered by one): worth it for long blocks only
// (hit_collect_bench, twin, IFMA, ns per prime: 27 rows to 26 near 10^12,
// 10.0 against 6.5; 13 to 12, 2.9 against 2.6; 10 rows no faster, 7
// slower), never where one block covers every row, and only where the
// route allows (shorten).
inline constexpr unsigned kFoldShortenFrom = 12;
inline bool FoldBothSigns(std::uint64_t smallest, std::uint64_t kMax, std::uint64_t rows, bool shorten, unsigned& m) {
  if (((smallest - 1) >> m) >= kMax) return true;
  if (!shorten || m < kFoldShortenFrom || m >= rows) return false;
  --m;
  return true;
}

// HitBlockRows for one kMax, worked out again only when p leaves the range
// of the last answer m (kMax * 2^(m-1) < p <= kMax * 2^m; p <= 2 kMax for
// m = 1): the collectors ask for every chunk of ascending primes, and the
// answer changes only where p doubles.
class HitBlockRowsCache {
 public:
  explicit HitBlockRowsCache(std::uint64_t kMax) : kMax_(kMax) {}
  unsigned operator()(std::uint64_t p) {
    if (p <= low_ || p > high_) Refresh(p);
    return rows_;
  }

 private:
  void Refresh(std::uint64_t p);
  std::uint64_t kMax_;
  std::uint64_t low_ = ~std::uint64_t(0), high_ = 0;
  unsigned rows_ = 0;
};

// The live-word summary of ctx's bitmap as it is now, for ctx.LiveWords:
// one bit per word of the rows, set where the word holds a candidate. Above
// KMax a dense box has few candidates left and most hits find their bit
// clear, each a cache miss in a bitmap larger than the cache; the summary
// (a 64th of the bitmap, which stays in the cache) turns most of them away
// first. Words only ever lose bits, so the applies keep it exact by clearing a
// word's bit when they clear its last candidate; other strikes leave it set,
// which costs a look-up and never a removal. Throws std::bad_alloc.
std::vector<std::uint64_t> MakeLiveWords(const StrikeContext& ctx);

// ApplyStrikeHits for several threads striking one bitmap at once (no
// recount; the caller settles a stale counter first): each word is read with
// a relaxed atomic load and, only when the bit is still set, cleared with an
// atomic and, so two threads never lose each other's clears. Most hits find
// their bit already clear and cost no locked instruction.
void ApplyStrikeHitsShared(const StrikeContext& ctx, const std::vector<StrikeHit>& hits);

// Clears the hits in the bitmap of ctx and lowers ctx.Counter by the bits
// that went from 1 to 0 (for Multi-Math only those of rows 1 .. NCount; the
// neighbour rows are not counted). Recounts a stale single-form counter first.
void ApplyStrikeHits(const StrikeContext& ctx, const std::vector<StrikeHit>& hits);

// The recording route of a run that writes a factor file: the same hits as
// CollectStrikeHits with their primes and exponents (residue row 0 is n
// baseN), applied like ApplyStrikeHits (shared: like ApplyStrikeHitsShared),
// telling the sink of every hit that found its bit still set; with atomic
// clears exactly one thread sees a bit set. Costs 32 bytes per hit and a
// virtual call per removal, which are few above KMax.
class RemovalSink {
 public:
  virtual void Removed(const FactorHit& hit) = 0;

 protected:
  ~RemovalSink() = default;
};
void CollectFactorHits(const StrikeContext& ctx, const std::uint64_t* primes, const std::uint64_t* x, std::size_t count,
                       std::uint64_t rows, std::uint64_t baseN, std::vector<FactorHit>& hitsA,
                       std::vector<FactorHit>& hitsB);
void ApplyFactorHits(const StrikeContext& ctx, const std::vector<FactorHit>& hits, bool shared, RemovalSink& sink);

// For tests: once `after` more factor hits have been applied, the next one
// is moved to another candidate of its row that is still set, a wrong removal
// the sink must catch. Negative disarms it.
void InjectWrongFactorHit(std::int64_t after);

}  // namespace parvex
