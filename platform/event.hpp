// Manual-reset events: a flag that stays set until reset, with waits that can
// time out and a wait for the first of a table of events. The pipeline hands
// work from thread to thread with them and never sleep-polls.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace parvex {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set; timeoutMs < 0 waits without limit. True when set.
  bool Wait(int timeoutMs = -1);

 private:
  friend int WaitForAny(Event* const* events, std::size_t count, int timeoutMs);
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
  };
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
  std::vector<Waiter*> waiters_;
};

// Waits until any of the events is set; returns the lowest index of a set
// event, or -1 on time-out (timeoutMs < 0 waits without limit).
int WaitForAny(Event* const* events, std::size_t count, int timeoutMs = -1);

}  // namespace parvex
