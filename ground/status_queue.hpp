// The queue that carries status lines from any engine thread to a front end.
// Posting takes one short lock and never waits for the reader; lines keep the
// order in which they were posted. A front end either pops lines (the CLI
// blocks in Pop) or installs a notifier that wakes its own event loop.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace parvex {

class StatusQueue {
 public:
  void Post(std::string line);
  // Next line, waiting up to timeoutMs (< 0: without limit); nullopt on time-out.
  std::optional<std::string> Pop(int timeoutMs = -1);
  std::optional<std::string> TryPop();
  // Called (on the posting thread, outside the lock) after every post.
  void SetNotifier(std::function<void()> notify);
  void Clear();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::function<void()> notify_;
};

// The process-wide queue that PostStatusText feeds.
StatusQueue& TheStatusQueue();

}  // namespace parvex
