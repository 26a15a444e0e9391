// Magnitude and speed texts of the progress display, and the time stamp of
// a log line.
#include "job/progress_text.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>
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

std::optional<RateRecord> ParseRateRecord(const std::string& line) {
  RateRecord r;
  char marker = 0;
  if (std::sscanf(line.c_str(), "%c %" SCNd64 " %lf %lf %lf", &marker, &r.Removals, &r.Span, &r.Window, &r.Eta) != 5)
    return std::nullopt;
  return r;
}

std::string RemovalRateText(const RateRecord& r) {
  if (r.Span <= 0) return "";
  if (r.Removals <= 0) return Format("no removal in the last %.0f s", r.Span);
  const double perRemoval = r.Span / static_cast<double>(r.Removals);
  std::string text = perRemoval < 1000 ? Format("%.3g s/removal", perRemoval) : Format("%.0f s/removal", perRemoval);
  // The economic stop looks only at whole windows; say when this is less.
  if (r.Span < r.Window) text += Format(" (first %.0f s)", r.Span);
  return text;
}

std::string TimeToGoText(double seconds) {
  if (!(seconds >= 0 && seconds < 1e9)) return "";
  auto s = static_cast<long long>(seconds);
  return Format("ETA %lldh%02lldm%02llds", s / 3600, (s / 60) % 60, s % 60);
}

std::uint64_t MonotonicMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace parvex
