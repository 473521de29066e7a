/*
 * Keeps the driver counts and turns them into rates over the time since Reset, which restarts the
 * clock and the totals together.
 */
#include "hmi/system_tags/profiler.h"

#include <algorithm>
#include <limits>

#include "platform/kernel/kernel.h"
#include "platform/power/power.h"

namespace hmi {

namespace {

// A driver's 64-bit count added to a 32-bit total, saturating.
uint32_t AddCount(uint32_t total, int64_t count) {
  // The sum is formed in 64 bits so that it cannot wrap: 4294967290 plus 10 stays at 4294967295.
  if (count <= 0) return total;
  const uint64_t sum = uint64_t{total} + static_cast<uint64_t>(count);
  return static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

void CProfiler::Reset() {
  sample_.Start();
  scriptTotal_ = graphicsTotal_ = driverTotal_ = serviceTotal_ = 0;
  reads_ = writes_ = 0;
}

void CProfiler::AddDriverCounts(int64_t reads, int64_t writes) {
  reads_ = AddCount(reads_, reads);
  writes_ = AddCount(writes_, writes);
}

double CProfiler::PerSecond(uint32_t count) {
  // The period is read once, so the zero test and the division see the same value; 250 reads in
  // 500 ms give 500.0.
  const uint32_t period = sample_.Elapsed();
  return period == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(period) * 1000.0;
}

double CProfiler::GetReadsPerSecond() { return PerSecond(reads_); }
double CProfiler::GetWritesPerSecond() { return PerSecond(writes_); }

double GetUsedPhysicalMemory() {
  const uint64_t total = platform::physicalMemorySize();
  const uint64_t available = platform::systemAvailablePhysicalMemory();
  // An unsigned difference would wrap to a huge figure if available exceeded total.
  return total > available ? static_cast<double>(total - available) : 0.0;
}

}  // namespace hmi
