// The driver object's reset (teardown and rebuild in place) and the switching of single devices' reading.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/io.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/request_list.h"
#include "hmidrivers/framework/scheduler.h"
#include "platform/time/ticks.h"

namespace hmidrv {
namespace driver_reset_cpp {

constexpr std::u16string_view kCtxScan = u"TDriver::EnableDeviceScanning()";
constexpr std::u16string_view kCtxDisconnect = u"TDriver::DisconnectDriver";
constexpr std::u16string_view kCtxReconnect = u"TDriver::ReconnectDriver";

}  // namespace driver_reset_cpp

// Call this with scanLock_ held, as the callers here do. With no scheduler or no detail for the
// index it answers 1, so a device that cannot be looked up counts as being read.
int32_t TDriver::ScanFlagLocked(int32_t index) {
  // The device detail's second framework word is its scan flag (1 from construction: read from the start).
  const TDeviceDetail* detail = scheduler_ != nullptr ? scheduler_->DeviceTable().Detail(index) : nullptr;
  return detail != nullptr ? detail->frameworkWord1 : 1;
}

// Walks the scheduler's request list under its lock and marks the cache entry of each mapped point
// bad. A point that belongs to no request is not reached, because the walk goes through requests
// and not through the point table.
void TDriver::MarkAllPointsBad() {
  if (scheduler_ == nullptr || cache_ == nullptr) return;
  TSchedulerRequestLock lock(*scheduler_);
  TRequestList& list = lock.list();
  for (int32_t r = 0; r < list.Count(); ++r) {
    const TRequest* request = list.Request(r);
    if (request == nullptr) continue;
    for (int32_t i = 0; i < request->MappingCount(); ++i) {
      const TMapping* mapping = request->MappingAt(i);
      if (mapping != nullptr) cache_->MarkBad(mapping->cacheIndex, mapping->pointId);
    }
  }
}

// Stores the new scan flag in the device's detail, works out deviceDisabled_ again, then switches
// the device's requests on or off. Answers 0 when the driver's objects are missing or the name is
// unknown, otherwise 1, even if no request belongs to the device.
int TDriver::EnableDeviceScanning(const char16_t* device, int32_t enable) {
  using driver_reset_cpp::kCtxScan;
  // The host's thread calls this while the update thread may be resetting the driver: the driver lock keeps
  // the cache and the scheduler from being replaced underneath (the rebuild calls it holding the lock).
  std::lock_guard<std::recursive_mutex> hold(driverLock());
  if (cache_ == nullptr || scheduler_ == nullptr) return 0;
  cache_->ResetPending();
  TSchedulerRequestLock lock(*scheduler_);
  TRequestList& list = lock.list();
  TDeviceTable& devices = scheduler_->DeviceTable();
  const int32_t index = devices.FindDevice(device);
  if (index == kNoIndex) return 0;

  {
    std::lock_guard<std::recursive_mutex> scan(scanLock_);
    TDeviceDetail* detail = devices.Detail(index);
    if (detail != nullptr) detail->frameworkWord1 = enable != 0 ? 1 : 0;
    if (enable == 0) {
      deviceDisabled_ = 1;
    } else {
      // One device coming back does not prove that all are read, so the flags are gone through
      // again. With A and B both off, enabling A still finds B's flag at 0 and deviceDisabled_
      // stays 1.
      int32_t disabled = 0;
      for (int32_t i = 0; i < devices.Count(); ++i) {
        if (ScanFlagLocked(i) == 0) disabled = 1;
      }
      deviceDisabled_ = disabled;
    }
  }

  // A request made due "at once" must be due whatever the tick counter reads: one tick before now.
  const uint32_t dueNow = platform::tickCount() - 1;
  bool first = true;
  for (int32_t r = 0; r < list.Count(); ++r) {
    TRequest* request = list.Request(r);
    if (request == nullptr || request->MappingCount() == 0) continue;
    // The first mapping's point decides which device a request belongs to. This holds as long as a
    // request does not mix points of several devices.
    const DriverPointRecord* firstPoint = PointOfMapping(request->MappingAt(0));
    if (firstPoint == nullptr || !SameNameNoCase(firstPoint->deviceName, device)) continue;
    if (first) {
      if (enable == 0) {
        HMIDRV_TRACE(kCtxScan, 1, u"Points are being removed from the scanning list.");
      } else {
        HMIDRV_TRACE(kCtxScan, 1, u"Points are being added to the scanning list.");
      }
      HMIDRV_TRACE(kCtxScan, 2, u"    The points belong to device (%s)", device);
      first = false;
    }
    // The outstanding mark, the active flag and the due time are set for both directions. A
    // request that is switched on again therefore starts afresh and does not wait for a reply from
    // before the switch.
    request->SetOutstanding(0);
    request->SetActive(enable != 0 ? 1 : 0);
    request->SetNextTimeToAsk(dueNow);
    const int32_t mappings = request->MappingCount();
    if (enable == 0) {
      for (int32_t i = 0; i < mappings; ++i) {
        const TMapping* mapping = request->MappingAt(i);
        if (mapping == nullptr) continue;
        // Keep-pending goes on before the mark, so that the bad reports stay in the cache until
        // the host has collected them.
        cache_->SetKeepPending(1);
        cache_->MarkBad(mapping->cacheIndex, mapping->pointId);
      }
    }
    if (TraceSwitch()) {
      const DriverPointRecord* lastPoint = PointOfMapping(request->MappingAt(mappings - 1));
      const char16_t* from = firstPoint->parameters;
      const char16_t* to = lastPoint != nullptr ? lastPoint->parameters : nullptr;
      if (enable == 0) {
        HMIDRV_TRACE(kCtxScan, 2, u"    Removing (%d) Points; Range (%s), (%s)", mappings, from, to);
      } else {
        HMIDRV_TRACE(kCtxScan, 2, u"    Adding (%d) Points; Range (%s), (%s)", mappings, from, to);
      }
    }
  }
  return 1;
}

// Answers 0 only if conditional scanning is on, some device is disabled and the point's own device
// has scan flag 0. An unknown point or device counts as enabled, so its values are not suppressed.
int TDriver::IsPointScanEnabled(int32_t pointId) {
  std::lock_guard<std::recursive_mutex> scan(scanLock_);
  if (conditionalScan_ == 0 || deviceDisabled_ == 0 || scheduler_ == nullptr) return 1;
  // The point table is in the host's order, not sorted by id: search it (with a cursor of this call).
  int32_t cursor = 0;
  const TPointTable& points = scheduler_->PointTable();
  const DriverPointRecord* point = points.Record(points.FindPoint(pointId, &cursor));
  if (point == nullptr) return 1;
  const int32_t device = scheduler_->DeviceTable().FindDevice(point->deviceName);
  if (device == kNoIndex) return 1;
  return ScanFlagLocked(device);
}

// Takes a copy of the device parameters and scan flags, tears the objects down, then builds new
// ones from the copies. The copies come first because the device table that holds the current
// values goes away with the scheduler.
void TDriver::ResetDriver() {
  int32_t deviceCount = hostDeviceCount_;
  std::vector<std::u16string> parameters;
  std::vector<int32_t> flags;
  if (scheduler_ != nullptr) {
    TDeviceTable& devices = scheduler_->DeviceTable();
    deviceCount = devices.Count();
    parameters.reserve(static_cast<size_t>(deviceCount));
    flags.reserve(static_cast<size_t>(deviceCount));
    std::lock_guard<std::recursive_mutex> scan(scanLock_);
    for (int32_t i = 0; i < deviceCount; ++i) {
      const char16_t* text = devices.Parameters(i);
      parameters.emplace_back(text != nullptr ? text : u"");
      flags.push_back(ScanFlagLocked(i));
    }
  } else {
    // A driver whose last reset could not make its objects rebuilds from the host's records as they are.
    for (int32_t i = 0; i < deviceCount; ++i) {
      const char16_t* text = hostDevices_[i].parameters;
      parameters.emplace_back(text != nullptr ? text : u"");
      flags.push_back(1);
    }
  }
  // These pointers lead into the strings of `parameters`, so that vector must stay alive and
  // unchanged until ReconnectDriver has returned.
  std::vector<char16_t*> parameterTexts;
  parameterTexts.reserve(parameters.size());
  for (std::u16string& text : parameters) parameterTexts.push_back(text.data());

  // A cancelled teardown leaves the old objects in place, so there is nothing to rebuild.
  if (DisconnectDriver() == 0) return;
  ReconnectDriver(deviceCount, hostPointCount_, hostDevices_, hostPoints_, parameterTexts.data(), flags.data());
}

int TDriver::DisconnectDriver() {
  using driver_reset_cpp::kCtxDisconnect;
  ModuleState& m = module();
  ReportResetLine(kCtxDisconnect, u"The driver will now reset itself");
  // With an update thread the host collects the bad reports in its own calls while this thread
  // waits. Without one, the host's call itself runs this code, and waiting here would hold up the
  // very call that has to collect them.
  if (m.threadMode.load() == static_cast<int32_t>(ThreadMode::kMultiThreaded) && cache_ != nullptr) {
    MarkAllPointsBad();
    const bool drained =
        cache_->WaitUntilDrained([this] { return GetThreadState() == ThreadState::kStopRequested; });
    if (!drained) {
      // The request is withdrawn along with the cancelled reset; otherwise it would still stand at
      // the next check.
      m.resetRequested.store(0);
      ReportResetLine(kCtxDisconnect, u"Driver reset cancelled because %s is shutting down", CallerName());
      return 0;
    }
  }
  // Set before the driver lock is taken and before the objects are deleted, so that the update
  // call already sees the reset while the teardown is still waiting for the lock.
  resetInProgress_.store(1, std::memory_order_release);
  std::lock_guard<std::recursive_mutex> hold(driverLock());
  if (scheduler_ != nullptr) scheduler_->RenotifyDeviceDetails();
  if (io_ != nullptr && io_->Shutdown() == 0) {
    ReportResetLine(kCtxDisconnect, u"Driver reset cancelled because the IO could not be shutdown");
  }
  DeleteObjects();
  return 1;
}

// Makes the three objects through the factory hooks, then initialises and builds them under the
// driver lock. Answers 1 with the driver running again, or 0 with the new objects deleted.
int TDriver::ReconnectDriver(int32_t deviceCount, int32_t pointCount, const DriverDeviceRecord* devices,
                             const DriverPointRecord* points, char16_t** deviceParameters,
                             const int32_t* scanFlags) {
  using driver_reset_cpp::kCtxReconnect;
  ModuleState& m = module();
  std::lock_guard<std::recursive_mutex> hold(driverLock());
  const DriverHooks& hooks = m.hooks;
  // The new objects stay in local owners until all three exist. If one hook is missing or returns
  // null, the others are freed on return and the members are not touched.
  std::unique_ptr<TCache> cache(hooks.createCache != nullptr ? hooks.createCache() : nullptr);
  std::unique_ptr<TIO> io(hooks.createIO != nullptr ? hooks.createIO() : nullptr);
  std::unique_ptr<TScheduler> scheduler(hooks.createScheduler != nullptr ? hooks.createScheduler() : nullptr);
  bool ok = cache && io && scheduler;
  if (ok) {
    cache_ = cache.release();
    io_ = io.release();
    scheduler_ = scheduler.release();
    // Initialize gets a copy, so that its source text does not overlap the parameters_ member of
    // the same object.
    char16_t parameters[kParameterChars];
    std::copy(parameters_, parameters_ + kParameterChars, parameters);
    ok = Initialize(m.packetMode, parameters) != 0 &&
         BuildWith(deviceCount, devices, pointCount, points, deviceParameters, scanFlags) != 0;
    // Objects that were made but could not be initialised or built are shut down and deleted, so
    // that no half-built set stays behind in the members.
    if (!ok) {
      if (io_ != nullptr) io_->Shutdown();
      DeleteObjects();
    }
  }
  // Cleared on success and on failure alike, so a failed rebuild is not tried again until someone
  // asks for a new reset.
  m.resetRequested.store(0);
  if (!ok) {
    // Without its objects the driver sends nothing; the host keeps the bad reports it collected before the
    // teardown, and the update call delivers nothing while the reset counts as in progress.
    HMIDRV_TRACE_ERROR(kCtxReconnect, u"Driver reset failed: the driver objects could not be made again.");
    HMIDRV_TRACE_ERROR(kCtxReconnect, u"No device is read until %s restarts the driver.", CallerName());
    return 0;
  }
  // Comes after the build, so that whoever sees 0 finds the new objects complete. The failure path
  // above leaves the flag at 1.
  resetInProgress_.store(0, std::memory_order_release);
  ReportResetLine(kCtxReconnect, u"Driver reset is now complete");
  return 1;
}

}  // namespace hmidrv
