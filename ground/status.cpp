// Progress channel over the platform's status queue. The queue's lock is the
// one lock of the reporting path; posting never waits for the front end.
#include "ground/status.hpp"

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "ground/status_queue.hpp"

namespace parvex {

namespace {
std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<std::size_t>(n));
}
}  // namespace

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  return s;
}

void PostStatusText(std::string_view text) { TheStatusQueue().Post(std::string(text)); }

void PostStatusF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  TheStatusQueue().Post(std::move(s));
}

namespace {
std::atomic<bool> gJobFailed{false};
// The checkpoint being saved on this thread, if any.
thread_local CheckpointReports* tSaving = nullptr;
}  // namespace

void PostFailure(std::string_view text) {
  if (tSaving != nullptr) {
    if (tSaving->TakeFailure()) PostStatusText(text);
    return;
  }
  gJobFailed.store(true);
  PostStatusText(text);
}

void PostFailureF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  if (tSaving != nullptr) {
    if (tSaving->TakeFailure()) TheStatusQueue().Post(std::move(s));
    return;
  }
  gJobFailed.store(true);
  TheStatusQueue().Post(std::move(s));
}

void CheckpointReports::Begin() {
  failed_ = false;
  tSaving = this;
}

bool CheckpointReports::TakeFailure() {
  failed_ = true;
  return failedInARow_ == 0;
}

bool CheckpointReports::End(bool ok) {
  tSaving = nullptr;
  ok = ok && !failed_;
  if (ok) {
    failedInARow_ = 0;
    return true;
  }
  if (failedInARow_++ == 0)
    PostStatusText("Checkpoint not saved; the sieve goes on and the next checkpoint tries again.");
  return false;
}

bool JobFailed() { return gJobFailed.load(); }
void ResetJobFailed() { gJobFailed.store(false); }

void PostStartupRecord() { PostStatusText("$ Startup Startup"); }

void PostStartupPRecord(std::uint64_t p) { PostStatusF("%c Startup %" PRId64, '$', static_cast<std::int64_t>(p)); }

void PostCountRecord(std::int64_t left, std::uint64_t p) {
  PostStatusF("%c %" PRId64 " %" PRId64, '$', left, static_cast<std::int64_t>(p));
}

void PostEndRecord() { PostStatusText("@"); }

void PostProgressRecord(std::int64_t left, std::uint64_t p) {
  if (p <= 70)
    PostStartupPRecord(p);
  else
    PostCountRecord(left, p);
}

void PostRateRecord(std::int64_t removals, double spanSec, double windowSec, double etaSec) {
  // Beyond 10^12 s (30,000 years) a time to go says nothing more than none.
  const bool noEta = !(etaSec >= 0 && etaSec < 1e12);
  PostStatusF("%% %" PRId64 " %.1f %.0f %.0f", removals, spanSec, windowSec, noEta ? -1.0 : etaSec);
}

}  // namespace parvex
