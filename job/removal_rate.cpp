// Removal rate over a sliding window, the time to an end p, and the prime
// count estimate that paces it.
#include "job/removal_rate.hpp"

#include <algorithm>
#include <cmath>

namespace parvex {

RemovalRate::RemovalRate(double windowSec) : window_(std::max(windowSec, 1.0)) {}

void RemovalRate::Add(double seconds, std::int64_t left, std::uint64_t p) {
  if (!samples_.empty() && seconds < samples_.back().Seconds) return;
  samples_.push_back({seconds, left, p});
  // Keep one sample at or beyond the window's far edge, so that a full window
  // is measured from a real sample rather than from an interpolation.
  const double edge = seconds - window_;
  while (samples_.size() > 2 && samples_[1].Seconds <= edge) samples_.pop_front();
}

bool RemovalRate::Full() const {
  return samples_.size() >= 2 && samples_.front().Seconds <= samples_.back().Seconds - window_;
}

double RemovalRate::Span() const {
  return samples_.size() < 2 ? 0.0 : samples_.back().Seconds - samples_.front().Seconds;
}

std::int64_t RemovalRate::Removals() const {
  if (samples_.size() < 2) return 0;
  return std::max<std::int64_t>(samples_.front().Left - samples_.back().Left, 0);
}

std::optional<double> RemovalRate::SecondsPerRemoval() const {
  const std::int64_t removed = Removals();
  if (removed == 0) return std::nullopt;
  return Span() / static_cast<double>(removed);
}

std::optional<double> RemovalRate::EtaSeconds(std::uint64_t endP) const {
  if (samples_.size() < 2) return std::nullopt;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  if (last.P >= endP) return 0.0;
  const double done = PrimeWork(static_cast<double>(last.P)) - PrimeWork(static_cast<double>(first.P));
  if (done <= 0 || Span() <= 0) return std::nullopt;
  const double toGo = PrimeWork(static_cast<double>(endP)) - PrimeWork(static_cast<double>(last.P));
  return Span() * toGo / done;
}

bool RemovalRate::Exceeds(double secondsPerRemoval) const {
  if (secondsPerRemoval <= 0 || !Full()) return false;
  // Span / removals > limit, without dividing by a count that may be 0.
  return Span() > secondsPerRemoval * static_cast<double>(Removals());
}

double PrimeWork(double x) {
  x = std::max(x, 1e4);
  // li(x) ~ x / L * sum k! / L^k, summed while the terms still shrink
  // (k < L); the remainder is about the last term, below 10^-3 of the sum
  // from 10^4 on and below 10^-5 from 10^6 on.
  const double l = std::log(x);
  double term = 1, sum = 1;
  for (int k = 1; k < l; ++k) {
    term *= k / l;
    sum += term;
  }
  return x / l * sum;
}

}  // namespace parvex
