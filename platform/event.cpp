// Manual-reset events on a mutex and condition variable each. WaitForAny
// registers one shared waiter with every event of the table, so a Set wakes it
// without polling. Cost: one lock per Set and per Reset.
#include "platform/event.hpp"

#include <algorithm>
#include <chrono>

namespace parvex {

void Event::Set() {
  std::vector<Waiter*> toWake;
  {
    std::lock_guard lock(m_);
    set_ = true;
    toWake = waiters_;
    cv_.notify_all();
    // Wake the any-waiters while still holding our lock, so a waiter cannot
    // unregister and vanish between our copy and the notify.
    for (Waiter* w : toWake) {
      std::lock_guard wl(w->m);
      w->woken = true;
      w->cv.notify_all();
    }
  }
}

void Event::Reset() {
  std::lock_guard lock(m_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(m_);
  return set_;
}

bool Event::Wait(int timeoutMs) {
  std::unique_lock lock(m_);
  if (timeoutMs < 0) {
    cv_.wait(lock, [&] { return set_; });
    return true;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return set_; });
}

int WaitForAny(Event* const* events, std::size_t count, int timeoutMs) {
  Event::Waiter waiter;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int found = -1;
    for (std::size_t i = 0; i < count; ++i) {
      std::lock_guard lock(events[i]->m_);
      if (events[i]->set_ && found < 0) found = static_cast<int>(i);
      events[i]->waiters_.push_back(&waiter);
    }
    if (found < 0) {
      std::unique_lock wl(waiter.m);
      if (timeoutMs < 0) {
        waiter.cv.wait(wl, [&] { return waiter.woken; });
      } else {
        waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; });
      }
      waiter.woken = false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      std::lock_guard lock(events[i]->m_);
      auto& ws = events[i]->waiters_;
      ws.erase(std::find(ws.begin(), ws.end(), &waiter));
    }
    if (found >= 0) return found;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
      for (std::size_t i = 0; i < count; ++i)
        if (events[i]->IsSet()) return static_cast<int>(i);
      return -1;
    }
  }
}

}  // namespace parvex
