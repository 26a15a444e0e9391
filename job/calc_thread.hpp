// CCalcThread runs one job: its constructor copies the front end's JobRequest
// into the job record, Start creates the thread and lets it run, InitInstance
// builds the small-prime table, checks the thread count, sets the form mask
// and dispatches on the startup kind; ExitInstance always follows and ends
// with "All threads terminated." and the end record '@'. One job runs at a
// time. The front ends talk to the job only through this class and the
// status lines: Start, RequestStop, SetSaveOptions, Join.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "arith/prime_generator.hpp"
#include "job/job_request.hpp"
#include "platform/thread.hpp"

namespace parvex {

class CCalcThread {
 public:
  // Fills the job record from spec and clears what the last job left in
  // it (failure mark, Multi-Math flag, per-n counts, save clock).
  explicit CCalcThread(const JobRequest& spec);
  ~CCalcThread();
  CCalcThread(const CCalcThread&) = delete;
  CCalcThread& operator=(const CCalcThread&) = delete;

  // Creates the thread and lets it run the job; false when the thread cannot
  // be created (nothing of the job has run).
  bool Start();
  // Asks the job to stop: the sieve writes its output and the job ends as
  // every job does, with "All threads terminated." and '@'.
  void RequestStop();
  bool StopRequested() const { return Stop.load() != 0; }
  // Waits for the thread to end (timeoutMs < 0: without limit).
  bool Join(int timeoutMs = -1);
  // New save options for this job; the sieve reads them at its next save.
  void SetSaveOptions(const SaveOptions& save);

  // The job, then ExitInstance: what the thread runs. Public so tests can run
  // a job on their own thread.
  int InitInstance();
  int ExitInstance();

 private:
  // Set to 1 by RequestStop; the sieve watches it.
  std::atomic<std::int32_t> Stop{0};

  // InitInstance after the prime table: checks and dispatch.
  void RunJob();

  PrimeGenerator generator_;  // the job's, its table built by InitInstance
  // Held while the job runs and given back when an allocation fails, so that
  // the failure can still be posted.
  std::unique_ptr<char[]> failureReserve_;
  Thread thread_;
};

}  // namespace parvex
