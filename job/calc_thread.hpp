// CCalcThread runs one job: its constructor fills the job record, the thread
// is created suspended and resumed, InitInstance builds the small-prime table,
// checks the thread count, sets the form mask and dispatches on the startup
// kind; ExitInstance always follows and ends with "All threads terminated."
// and the end record '@'. One job runs at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "arith/prime_generator.hpp"
#include "platform/thread.hpp"

namespace parvex {

class CCalcThread {
 public:
  // Parameter order as the dialog's Start passes it. statusWindow is the
  // front end's handle (unused by the engine; kept for the record).
  CCalcThread(const std::string& inputFile, const std::string& outputFile, std::int32_t startup, std::uint64_t kMin,
              std::uint64_t kMax, std::uint64_t nMin, std::uint64_t nMax, std::int32_t mathType,
              std::int32_t useStartStop, std::uint64_t startP, std::uint64_t endP, std::int32_t memoryMB,
              std::int32_t threads, void* statusWindow, std::int64_t saveMinutes);
  ~CCalcThread();

  // Creates the thread suspended with the default stack; false on failure.
  bool CreateThread();
  void ResumeThread();
  // Waits for the thread to end (timeoutMs < 0: without limit).
  bool Join(int timeoutMs = -1);

  // The job, then ExitInstance: what the thread runs. Public so tests can run
  // a job on their own thread.
  int InitInstance();
  int ExitInstance();

  // Set to 1 by the front end's Stop.
  std::atomic<std::int32_t> Stop{0};

 private:
  // InitInstance after the prime table: checks and dispatch.
  void RunJob();

  PrimeGenerator generator_;  // the job's, its table built by InitInstance
  Thread thread_;
};

}  // namespace parvex
