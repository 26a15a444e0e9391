// Suspended-start threads on pthreads. A new thread blocks on its own start
// gate until Resume(); the end is signalled through a manual-reset event so
// that Join can wait with a time-out. Cost: one pthread per thread, no pool.
#include "platform/thread.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/event.hpp"

namespace parvex {

namespace {

std::mutex gPrioMutex;
std::atomic<int> gClassNice{static_cast<int>(PriorityClass::Normal)};
std::map<pid_t, int> gThreadSteps;  // registered threads and their steps

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void ApplyNice(pid_t tid, int nice) { ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::clamp(nice, -20, 19)); }

}  // namespace

bool SetProcessPriorityClass(PriorityClass cls) {
  std::lock_guard lock(gPrioMutex);
  gClassNice.store(static_cast<int>(cls), std::memory_order_relaxed);
  bool ok = ::setpriority(PRIO_PROCESS, 0, static_cast<int>(cls)) == 0 || static_cast<int>(cls) > 0;
  for (auto& [tid, step] : gThreadSteps) ApplyNice(tid, static_cast<int>(cls) + step);
  return ok;
}

PriorityClass GetProcessPriorityClass() {
  return static_cast<PriorityClass>(gClassNice.load(std::memory_order_relaxed));
}

void SetCurrentThreadPriority(ThreadPriority prio) {
  std::lock_guard lock(gPrioMutex);
  pid_t tid = CurrentTid();
  gThreadSteps[tid] = prio;
  ApplyNice(tid, gClassNice.load(std::memory_order_relaxed) + prio);
}

struct Thread::State {
  Routine routine;
  ThreadPriority prio = THREAD_PRIORITY_NORMAL;
  Event gate;      // set by Resume
  Event finished;  // set when the routine has returned
  pthread_t handle{};
  bool created = false;
  bool joined = false;
};

Thread::Thread() : state_(std::make_shared<State>()) {}

Thread::~Thread() {
  if (!state_->created || state_->joined) return;
  state_->gate.Set();  // a never-resumed thread still has to run out
  pthread_join(state_->handle, nullptr);
}

bool Thread::Create(Routine routine, std::size_t stackBytes, ThreadPriority prio) {
  state_->routine = std::move(routine);
  state_->prio = prio;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Zero asks for the system's default stack (the calculation thread's).
  if (stackBytes != 0) {
    long page = ::sysconf(_SC_PAGESIZE);
    std::size_t stack = std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN);
    stack = (stack + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, stack);
  }
  // The thread holds its own reference to the state until its routine has ended.
  auto* ref = new std::shared_ptr<State>(state_);
  int rc = pthread_create(
      &state_->handle, &attr,
      [](void* arg) -> void* {
        std::shared_ptr<State> st = std::move(*static_cast<std::shared_ptr<State>*>(arg));
        delete static_cast<std::shared_ptr<State>*>(arg);
        st->gate.Wait(-1);
        {
          std::lock_guard lock(gPrioMutex);
          gThreadSteps[CurrentTid()] = st->prio;
          ApplyNice(CurrentTid(), gClassNice.load(std::memory_order_relaxed) + st->prio);
        }
        st->routine();
        {
          std::lock_guard lock(gPrioMutex);
          gThreadSteps.erase(CurrentTid());
        }
        st->finished.Set();
        return nullptr;
      },
      ref);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete ref;
    return false;
  }
  state_->created = true;
  return true;
}

void Thread::Resume() { state_->gate.Set(); }

bool Thread::Join(int timeoutMs) {
  if (!state_->created || state_->joined) return true;
  if (!state_->finished.Wait(timeoutMs)) return false;
  pthread_join(state_->handle, nullptr);
  state_->joined = true;
  return true;
}

bool Thread::Started() const { return state_->created; }

}  // namespace parvex
