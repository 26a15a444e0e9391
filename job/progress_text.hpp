// The texts a front end shows for a progress record: the magnitude of p
// ("2.3e9") and the speed ("  at  15.2e6/sec"), as the dialog has always
// shown them; and for a rate record, the seconds per removal and the time to
// the end p. Shared by the dialog and parvex-cli.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace parvex {

// " mm/dd hh:mm:ss" in local time, the stamp behind every log line; "" if
// the clock cannot be read.
std::string LogTimeStamp();

// "" below 10^6, else "%0.1fe6", "%0.1fe9", "%0.1fe12" or "%0.1fe15".
std::string MagnitudeText(double p);
// "%0.1fe3/sec", "%0.1fe6/sec", "%0.1fe9/sec", or "" from 10^12 per second.
std::string SpeedText(double perSecond);

// Speed state of one job: feed it each progress record's p with a monotonic
// millisecond tick; it returns the label text (magnitude, then "  at  " and
// the speed when there is one of at least 1000 per second).
class RateTracker {
 public:
  std::string Update(double p, std::uint64_t tickMs, std::uint64_t tickAfterMs);
  void Reset() {
    rateP_ = 0;
    rateTick_ = 0;
    lastSpeed_.reset();
  }
  std::uint64_t RateTick() const { return rateTick_; }
  std::optional<double> LastSpeed() const { return lastSpeed_; }

 private:
  double rateP_ = 0;
  std::uint64_t rateTick_ = 0;
  std::optional<double> lastSpeed_;
};

// A rate record ("% removals span window eta", see PostRateRecord).
struct RateRecord {
  std::int64_t Removals = 0;
  double Span = 0;    // seconds the removals were counted over
  double Window = 0;  // the window of the economic stop
  double Eta = -1;    // seconds to the end p; negative: none
};
// line is the whole record, marker included; nullopt unless all four items
// are read.
std::optional<RateRecord> ParseRateRecord(const std::string& line);
// "12.3 s/removal", with " (first 45 s)" while the span is shorter than the
// window; "no removal in the last 600 s" when nothing was removed; "" before
// any time has passed.
std::string RemovalRateText(const RateRecord& r);
// "ETA 1h02m03s"; "" for a negative time or one of 10^9 s or more.
std::string TimeToGoText(double seconds);

// Milliseconds of a monotonic clock.
std::uint64_t MonotonicMs();

}  // namespace parvex
