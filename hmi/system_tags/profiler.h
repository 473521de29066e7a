// The profiler's running totals: how much processor time the main window's periodic jobs take and how
// busy the drivers are, published every 50th tick in the statistics system tags ("#DriverReads",
// "#DriverWrites", "#Drivers", "#Graphics", "#Scripting", "#SamplePeriod", "#ServiceTagChanges",
// "#Memory") and then reset, so that each figure covers one sample period.
//
// The job totals are milliseconds of the GUI thread's user-mode processor time (CThreadTimer), added by
// the main window after each job; the sample period is wall-clock milliseconds (CStopwatch). GUI thread
// only.
#pragma once

#include <cstdint>

#include "hmi/base/system_helpers.h"

namespace hmi {

class CProfiler {
 public:
  CProfiler() = default;

  // Restarts the sample period; every total and count back to 0.
  void Reset();

  // The job totals: each call adds the milliseconds of one run of its job.
  void AccumulateScriptInterval(uint32_t ms) { scriptTotal_ += ms; }
  void AccumulateGraphicsInterval(uint32_t ms) { graphicsTotal_ += ms; }
  void AccumulateInterval(uint32_t ms) { driverTotal_ += ms; }  // the drivers' values stored into the tags
  void AccumulateServiceInterval(uint32_t ms) { serviceTotal_ += ms; }
  // The reads and writes the loaded drivers reported since the last publication.
  void AddDriverCounts(int64_t reads, int64_t writes);

  // Reads and writes per second of the sample period; 0 for a period of 0 ms.
  double GetReadsPerSecond();
  double GetWritesPerSecond();
  // Wall-clock milliseconds since the last reset.
  uint32_t SamplePeriodMs() { return sample_.Elapsed(); }

  uint32_t ScriptTotal() const { return scriptTotal_; }
  uint32_t GraphicsTotal() const { return graphicsTotal_; }
  uint32_t DriverTotal() const { return driverTotal_; }
  uint32_t ServiceTotal() const { return serviceTotal_; }
  uint32_t ReadCount() const { return reads_; }
  uint32_t WriteCount() const { return writes_; }

 private:
  double PerSecond(uint32_t count);

  CStopwatch sample_;
  uint32_t scriptTotal_ = 0;
  uint32_t graphicsTotal_ = 0;
  uint32_t driverTotal_ = 0;
  uint32_t serviceTotal_ = 0;
  uint32_t reads_ = 0;
  uint32_t writes_ = 0;
};

// A thread timer started now on the calling thread, and its milliseconds since then (0 .. 2^32 - 1): the
// measure of the jobs the profiler adds up.
inline CThreadTimer StartedThreadTimer() {
  CThreadTimer timer;
  timer.Start();
  return timer;
}
inline uint32_t ElapsedMs(CThreadTimer& timer) {
  const int64_t ms = timer.Elapsed();
  return ms <= 0 ? 0u : ms >= int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// The system's physical memory in use (total minus available), in bytes.
double GetUsedPhysicalMemory();

}  // namespace hmi
