// The survivor estimate: exact shares for the primes up to 2^20, Mertens'
// theorem beyond, and the log line of the start and the checkpoints.
#include "job/survivor_estimate.hpp"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <vector>

#include "ground/config.hpp"
#include "ground/forms.hpp"
#include "ground/run.hpp"
#include "ground/status.hpp"

namespace parvex {

namespace {

// Below this the shares are multiplied prime by prime; above it the error of
// Mertens' approximation is far below the scatter of a real box.
constexpr std::uint64_t ExactLimit = std::uint64_t(1) << 20;

std::uint64_t InverseOf2(std::uint64_t q) { return (q + 1) / 2; }

// The odd primes up to ExactLimit, sieved once per process (82,024 of them,
// 330 KB); a function-local static, so the first estimate builds it once
// whichever thread asks first. The odd numbers are sieved in windows that
// stay in the first-level cache (a byte per number over the whole range, or
// a bit, cost several milliseconds of the start, beside the sieve's threads).
const std::vector<std::uint32_t>& SmallOddPrimes() {
  static const std::vector<std::uint32_t> primes = [] {
    constexpr std::uint64_t kWindow = 32768;        // odd numbers per window
    constexpr std::uint64_t kEnd = ExactLimit / 2;  // index i stands for 2i + 1
    std::vector<std::uint32_t> out, sievers;
    std::vector<std::uint64_t> next;  // each siever's next odd multiple, as an index
    out.reserve(82024);
    std::vector<unsigned char> composite(kWindow);
    for (std::uint64_t lo = 0; lo < kEnd; lo += kWindow) {
      const std::uint64_t hi = std::min(lo + kWindow, kEnd);
      std::fill(composite.begin(), composite.end(), 0);
      for (std::size_t s = 0; s < sievers.size(); ++s) {
        std::uint64_t j = next[s];
        for (; j < hi; j += sievers[s]) composite[j - lo] = 1;
        next[s] = j;
      }
      for (std::uint64_t i = lo == 0 ? 1 : lo; i < hi; ++i) {
        if (composite[i - lo]) continue;
        const std::uint64_t q = 2 * i + 1;
        out.push_back(static_cast<std::uint32_t>(q));
        if (q * q > ExactLimit) continue;
        // A new siever: its multiples from q^2 on, in this window and after.
        std::uint64_t j = q * q / 2;
        for (; j < hi; j += q) composite[j - lo] = 1;
        sievers.push_back(static_cast<std::uint32_t>(q));
        next.push_back(j);
      }
    }
    return out;
  }();
  return primes;
}

// prod over the primes of [from, to], to at most ExactLimit. From 7 on the
// six classes 1, 2, 2^-1 and their negatives are distinct (two of them meet
// only where q divides 3 or 5), so every such prime hits as many classes as
// 7 does, and the start-up's estimate needs no class count per prime.
double ExactShare(int formMask, std::uint64_t from, std::uint64_t to) {
  const std::vector<std::uint32_t>& primes = SmallOddPrimes();
  const double fromSeven = static_cast<double>(ResidueClassesHit(formMask, 7));
  double share = 1.0;
  for (auto it = std::lower_bound(primes.begin(), primes.end(), from); it != primes.end() && *it <= to; ++it) {
    const double classes = *it >= 7 ? fromSeven : static_cast<double>(ResidueClassesHit(formMask, *it));
    share *= 1.0 - classes / static_cast<double>(*it);
  }
  return share;
}

// prod over the primes of (a, b] of (1 - c/q), ExactLimit <= a < b.
double MertensShare(int c, double a, double b) {
  const double la = std::log(a), lb = std::log(b);
  // ln(1 - c/q) - c ln(1 - 1/q) = -c(c - 1) / (2 q^2) + ..., and the sum of
  // 1/q^2 over the primes beyond x is about 1 / (x ln x).
  const double second = -0.5 * c * (c - 1) * (1.0 / (a * la) - 1.0 / (b * lb));
  return std::pow(la / lb, c) * std::exp(second);
}

}  // namespace

int ResidueClassesHit(int formMask, std::uint64_t q) {
  // q divides k*2^(n+d) + 1 when x = -2^(-d) and k*2^(n+d) - 1 when x = 2^(-d).
  const std::uint64_t half = InverseOf2(q);
  std::uint64_t hit[6];
  int count = 0;
  for (const FormNumber& num : FormNumbers) {
    if ((formMask & num.Bit) == 0) continue;
    std::uint64_t x = num.RowDelta == 0 ? 1 % q : num.RowDelta > 0 ? half % q : 2 % q;
    if (num.Plus) x = (q - x) % q;
    if (std::find(hit, hit + count, x) == hit + count) hit[count++] = x;
  }
  return count;
}

double SurvivalShare(int formMask, std::uint64_t from, std::uint64_t to) {
  if (to <= from) return 1.0;
  double share = from > ExactLimit ? 1.0 : ExactShare(formMask, from, std::min(to, ExactLimit));
  const std::uint64_t a = std::max(from, ExactLimit);
  if (to > a)
    share *= MertensShare(std::popcount(static_cast<unsigned>(formMask & 63)), static_cast<double>(a),
                          static_cast<double>(to));
  return share;
}

std::uint64_t JobEndP(std::int32_t useStartStop, std::uint64_t endP) {
  return useStartStop != 0 && endP < config::PrimeLimit - 1 ? endP : 0;
}

std::string SurvivorEstimateText(int formMask, std::int64_t left, std::uint64_t p, std::uint64_t endP) {
  if (left <= 0) return "";
  std::uint64_t to = endP;
  const char* which = "";
  if (to == 0) {
    if (p < 1000) return "";
    to = std::min(p * 10, config::PrimeLimit);
    which = " (ten times deeper)";
  }
  if (to <= p) return "";
  const double expected = static_cast<double>(left) * SurvivalShare(formMask, p, to);
  return Format("Survivors expected at p=%" PRIu64 "%s: %.0f of the %" PRId64 " left at p=%" PRIu64
                " (%.1f%% removed).",
                to, which, expected, left, p, 100.0 * (1.0 - expected / static_cast<double>(left)));
}

void PostSurvivorEstimate(const SieveRun& run, std::int64_t left, std::uint64_t p) {
  std::string text = SurvivorEstimateText(run.FormMask, left, p, JobEndP(run.UseStartStop, run.EndP));
  if (!text.empty()) PostStatusText(text);
}

}  // namespace parvex
