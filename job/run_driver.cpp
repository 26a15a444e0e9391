// The run driver in place: an atomic, since the front end sets it on its own
// thread before the calculation thread reads it.
#include "job/run_driver.hpp"

namespace parvex {

namespace {
std::atomic<RunDriverFn> gDriver{nullptr};
}  // namespace

void SetRunDriver(RunDriverFn driver) { gDriver.store(driver); }

bool DriveRun(SieveRun& run, const std::atomic<std::int32_t>& stop, MonitorKind kind) {
  if (RunDriverFn driver = gDriver.load(); driver != nullptr) return driver(run, stop, kind);
  return RunMonitor(run, stop, kind);
}

}  // namespace parvex
