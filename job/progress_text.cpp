// Magnitude and speed texts of the progress display, and the time stamp of
// a log line.
#include "job/progress_text.hpp"

#include <chrono>
#include <ctime>

#include "ground/status.hpp"

namespace parvex {

std::string LogTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return "";
  char buf[64];
  if (std::strftime(buf, sizeof buf, " %m/%d %H:%M:%S", &tm) == 0) return "";
  return buf;
}

std::string MagnitudeText(double p) {
  if (p < 1e6) return "";
  if (p < 1e9) return Format("%0.1fe6", p / 1e6);
  if (p < 1e12) return Format("%0.1fe9", p / 1e9);
  if (p < 1e15) return Format("%0.1fe12", p / 1e12);
  return Format("%0.1fe15", p / 1e15);
}

std::string SpeedText(double s) {
  if (s < 1e6) return Format("%0.1fe3/sec", s / 1e3);
  if (s < 1e9) return Format("%0.1fe6/sec", s / 1e6);
  if (s < 1e12) return Format("%0.1fe9/sec", s / 1e9);
  return "";
}

std::string RateTracker::Update(double p, std::uint64_t tickMs, std::uint64_t tickAfterMs) {
  std::string m = MagnitudeText(p);
  if (rateP_ <= 1.0) {
    rateP_ = p;
    rateTick_ = tickMs;
    lastSpeed_.reset();
    return m;
  }
  std::optional<double> speed;
  if (tickMs > rateTick_) speed = (p - rateP_) * 1000.0 / static_cast<double>(tickMs - rateTick_);
  rateP_ = p;
  rateTick_ = tickAfterMs;
  lastSpeed_ = speed;
  if (speed && *speed >= 1000.0) m += "  at  " + SpeedText(*speed);
  return m;
}

std::uint64_t MonotonicMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace parvex
