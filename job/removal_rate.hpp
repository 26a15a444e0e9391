// The removal rate of a running sieve, measured over a sliding window of wall
// clock time: how many candidates the last window removed, the seconds of
// sieving each removal cost, and how long the depth still to go will take at
// the window's pace. The once-a-second monitor feeds it and ends the sieve
// when a removal costs more than the user's primality test of one candidate
// (the economic stop). Cost: one sample a second, kept for one window (600
// samples of 24 bytes by default); nothing per prime.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>

namespace parvex {

class RemovalRate {
 public:
  // windowSec: the span of sieving the rate is measured over (at least 1).
  explicit RemovalRate(double windowSec);

  // A sample of the sieve: monotonic seconds, candidates left, depth reached.
  // Samples come in time order; one older than the last is ignored.
  void Add(double seconds, std::int64_t left, std::uint64_t p);

  // True once the samples cover a whole window. Before that the figures below
  // describe the time since the first sample, and Exceeds never holds.
  bool Full() const;
  double WindowSeconds() const { return window_; }
  // Seconds from the oldest sample kept to the newest: the window (up to one
  // sample interval more) once Full, less before.
  double Span() const;
  // Candidates removed within the span; 0 when the count rose (a recount).
  std::int64_t Removals() const;
  // Span() / Removals(); nullopt with fewer than two samples or no removal.
  std::optional<double> SecondsPerRemoval() const;
  // Seconds until the depth reaches endP at the span's pace; nullopt before
  // the depth has moved, and 0 once it is there. The pace is in primes, not
  // in p: a prime costs about the same at every depth, and the primes thin
  // out as 1 / ln p, so the seconds per unit of p fall as the sieve deepens.
  std::optional<double> EtaSeconds(std::uint64_t endP) const;

  // The economic stop: a full window in which each removal cost more than
  // secondsPerRemoval (a window without removals always does). Never holds
  // for a limit of 0 or less.
  bool Exceeds(double secondsPerRemoval) const;

 private:
  struct Sample {
    double Seconds;
    std::int64_t Left;
    std::uint64_t P;
  };
  double window_;
  // From the newest sample at least a window older than the last one (once
  // there is such a sample) to the last.
  std::deque<Sample> samples_;
};

// About the number of primes up to x (the logarithmic integral), the measure
// of sieving work up to a depth. Within 0.1% from 10^4 on; below that it
// gives the value at 10^4, since the work there is negligible.
double PrimeWork(double x);

}  // namespace parvex
