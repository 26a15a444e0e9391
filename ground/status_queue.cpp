// Status line queue: a deque under one mutex. This is the one lock the engine
// takes on its reporting path; posting never blocks on the reader.
#include "ground/status_queue.hpp"

#include <chrono>

namespace parvex {

void StatusQueue::Post(std::string line) {
  std::function<void()> notify;
  {
    std::lock_guard lock(m_);
    lines_.push_back(std::move(line));
    notify = notify_;
  }
  cv_.notify_one();
  if (notify) notify();
}

std::optional<std::string> StatusQueue::Pop(int timeoutMs) {
  std::unique_lock lock(m_);
  auto ready = [&] { return !lines_.empty(); };
  if (timeoutMs < 0) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return std::nullopt;
  }
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::optional<std::string> StatusQueue::TryPop() { return Pop(0); }

void StatusQueue::SetNotifier(std::function<void()> notify) {
  std::lock_guard lock(m_);
  notify_ = std::move(notify);
}

void StatusQueue::Clear() {
  std::lock_guard lock(m_);
  lines_.clear();
}

StatusQueue& TheStatusQueue() {
  static StatusQueue queue;
  return queue;
}

}  // namespace parvex
