// Threads as the sieve expects them: created suspended with a given stack,
// resumed later, each with a priority step relative to the process's priority
// class. Priorities map onto Linux niceness per thread (see priority.cpp).
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace parvex {

// Thread priority steps, lower numbers run less eagerly. The values are the
// niceness added to the process class's niceness.
enum ThreadPriority : int {
  THREAD_PRIORITY_NORMAL = 0,
  THREAD_PRIORITY_BELOW_NORMAL = 2,
  THREAD_PRIORITY_LOWEST = 4,
};

// Process priority classes and their niceness.
enum class PriorityClass : int { Normal = 0, BelowNormal = 5, Idle = 19 };

// Sets the class of the whole process: every registered thread is re-niced to
// class + its own step. Returns false when the system refused.
bool SetProcessPriorityClass(PriorityClass cls);
PriorityClass GetProcessPriorityClass();

// Sets the priority step of the calling thread.
void SetCurrentThreadPriority(ThreadPriority prio);

class Thread {
 public:
  using Routine = std::function<int()>;
  Thread();
  ~Thread();  // joins a started thread
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Creates the thread suspended; the routine runs only after Resume().
  // stackBytes 0 gives the system's default stack.
  bool Create(Routine routine, std::size_t stackBytes, ThreadPriority prio);
  void Resume();
  // Waits for the routine to return; timeoutMs < 0 waits without limit.
  // Returns false on time-out; the destructor still waits for the thread, so
  // a thread never runs on after the memory it uses is freed.
  bool Join(int timeoutMs = -1);
  bool Started() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace parvex
