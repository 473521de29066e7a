// The control-link driver object and the hooks through which the framework makes its objects.
#include "hmidrivers/kdv00303/kdv_driver.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/framework/write_requests.h"
#include "hmidrivers/kdv00303/kdv_io.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"
#include "platform/window/window.h"

namespace kdv {

namespace kdv_driver_cpp {
constexpr std::u16string_view kCtxReply = u"LSDriver::PerformGetReply";
}  // namespace kdv_driver_cpp

// ---------------------------------------------------------------------------------------------------------
// Hooks

void SetDriverIdentity() {
  hmidrv::SetLogFileName(kLogFileName);
  hmidrv::module().driverNumber = kDriverNumber;
}

void SetDriverNames() {
  hmidrv::module().driverName = kDriverName;
  hmidrv::module().driverDescription = kDriverDescription;
}

void PrepareDriverInit() {
  hmidrv::ModuleState& m = hmidrv::module();
  m.packetMode = 1;
  m.showCriticalError = LogCriticalError;
  if (m.callerHandle == 0) {
    const platform::WindowId window = platform::findWindow(kCallerWindowClass, std::u16string_view());
    if (window != platform::kNoWindow) m.callerHandle = static_cast<uintptr_t>(window);
  }
}

hmidrv::TCache* CreateCache() { return new (std::nothrow) hmidrv::TCache(); }
hmidrv::TIO* CreateIO() { return new (std::nothrow) LSIO(); }
hmidrv::TScheduler* CreateScheduler() { return new (std::nothrow) LSScheduler(); }

int CreateDriverObjects() {
  hmidrv::SetDriverHooks(hmidrv::DriverHooks{CreateCache, CreateIO, CreateScheduler});
  hmidrv::TCache* cache = CreateCache();
  hmidrv::TIO* io = cache != nullptr ? CreateIO() : nullptr;
  hmidrv::TScheduler* scheduler = io != nullptr ? CreateScheduler() : nullptr;
  LSDriver* driver = scheduler != nullptr ? new (std::nothrow) LSDriver(cache, scheduler, io) : nullptr;
  if (driver == nullptr) {
    delete scheduler;
    delete io;
    delete cache;
    hmidrv::TraceOutOfMemory(u"CreateDriverObjects()");
    return 0;
  }
  hmidrv::ModuleState& m = hmidrv::module();
  if (m.driver != nullptr) {
    hmidrv::TDriver* previous = m.driver;
    m.driver = nullptr;
    previous->Shutdown();
    delete previous;
  }
  m.driver = driver;
  return 1;
}

uint32_t GetSupportedPlatforms() { return kSupportedPlatforms; }
uint32_t GetExtraSupport() { return kExtraSupport; }

void LogCriticalError(const char16_t* title, const char16_t* text) {
  HMIDRV_TRACE_ERROR(u"CriticalError()", u"%s: %s", title != nullptr ? title : u"", text != nullptr ? text : u"");
}

// ---------------------------------------------------------------------------------------------------------
// LSDriver

LSDriver::LSDriver(hmidrv::TCache* cache, hmidrv::TScheduler* scheduler, hmidrv::TIO* io)
    : hmidrv::TDriver(cache, scheduler, io) {}

LSDriver::~LSDriver() = default;

int LSDriver::BuildWriteRequest(const char16_t* device, const char16_t* address, const void* value, int32_t kind,
                                int32_t length, int32_t pointId) {
  // One step under the driver lock: the reply handling releases the write under the same lock, so it can
  // never lower the point's write counter before it was raised here.
  std::lock_guard<std::recursive_mutex> hold(driverLock());
  const int result = hmidrv::TDriver::BuildWriteRequest(device, address, value, kind, length, pointId);
  if (result != 0 && cache() != nullptr) {
    cache()->RecordWrite(pointId, value, kind);
    // The host shows the written value through its next update: the cache now holds it, so the controller's
    // notification of the same value is no change and would never bring it to the host.
    if (value != nullptr) {
      switch (hmidrv::IoTypeOf(kind)) {
        case hmidrv::kIoTypeCoil:
          cache()->AddPending(pointId, hmidrv::DriverValue::Number(*static_cast<const unsigned char*>(value) != 0 ? 1.0 : 0.0),
                              hmidrv::kValueNumber);
          break;
        case hmidrv::kIoTypeRegister: {
          double number;
          std::memcpy(&number, value, sizeof number);
          cache()->AddPending(pointId, hmidrv::DriverValue::Number(number), hmidrv::kValueNumber);
          break;
        }
        case hmidrv::kIoTypeString: {
          const char16_t* text;
          std::memcpy(&text, value, sizeof text);
          if (text != nullptr) cache()->AddPending(pointId, hmidrv::DriverValue::Text(text), hmidrv::kValueText);
          break;
        }
        default:
          break;
      }
    }
  }
  return result;
}

namespace kdv_driver_cpp {

// Ends the write of ring slot `index`: the point's write counter comes down, then the slot is freed. A write
// that is given up without its counter coming down would keep the point on the written value for good.
void FinishWrite(hmidrv::TScheduler* scheduler, hmidrv::TCache* cache, int32_t index) {
  if (scheduler == nullptr) return;
  hmidrv::TWriteRequestList& writes = scheduler->WriteRequestList();
  int32_t pointId = 0;
  hmidrv::DriverValue value;
  int32_t ioType = 0;
  int32_t stringLength = 0;
  if (cache != nullptr && writes.GetValueToWrite(index, pointId, value, ioType, stringLength)) {
    cache->ReleaseWrite(pointId);
  }
  writes.Complete(index);
}

}  // namespace kdv_driver_cpp

void LSDriver::PerformGetReply() {
  using kdv_driver_cpp::kCtxReply;
  LSIO* lsio = static_cast<LSIO*>(io());

  // Writes that failed to go out this cycle (bad handles below 0) end here, under the driver lock, before the
  // framework would drop them without it.
  {
    std::vector<int32_t>& bad = lsio->badHandles();
    if (std::any_of(bad.begin(), bad.end(), [](int32_t h) { return h < 0; })) {
      std::lock_guard<std::recursive_mutex> hold(driverLock());
      for (const int32_t handle : bad) {
        if (handle < 0) kdv_driver_cpp::FinishWrite(scheduler(), cache(), -1 - handle);
      }
      bad.erase(std::remove_if(bad.begin(), bad.end(), [](int32_t h) { return h < 0; }), bad.end());
    }
  }

  if (!lsio->IsOkayToGetReply()) {
    HMIDRV_TRACE(kCtxReply, 132, u"IsOkayToGetReply() -> NO");
    return;
  }
  HMIDRV_TRACE(kCtxReply, 131, u"IsOkayToGetReply() -> YES");
  HMIDRV_TRACE(kCtxReply, 132, u"Issuing IO::GetData() command");
  const uint32_t changed = lsio->changedCount();

  HMIDRV_TRACE(kCtxReply, 4, u"Reading Data");
  int32_t handle = 0;
  if (!lsio->GetReply(&handle)) {
    HMIDRV_TRACE(kCtxReply, 132, u"GetReply returned FALSE - Data will not be parsed");
    return;
  }
  HMIDRV_TRACE(kCtxReply, 4, u"Validating Data");
  const int valid = lsio->IsReplyValid(handle);
  if (valid == 0) HMIDRV_TRACE(kCtxReply, 132, u"Data is not valid - Data will not be parsed");

  if (handle < 0) {
    // The reply to a write, accepted or refused: the write is done either way.
    std::lock_guard<std::recursive_mutex> hold(driverLock());
    kdv_driver_cpp::FinishWrite(scheduler(), cache(), -1 - handle);
    return;
  }
  if (valid != 1) return;

  std::lock_guard<std::recursive_mutex> hold(driverLock());
  if (scheduler() == nullptr || cache() == nullptr) return;
  scheduler()->ClearOutstanding(handle);
  for (uint32_t i = 0; i < changed; ++i) {
    LSIpcNotifyItem* item = lsio->changedItem(i);
    if (item != nullptr) item->UpdateCache(*cache());
  }
}

void LSDriver::WriteRequestFailed(int32_t writeIndex) {
  // Dropped at once (no second attempt): the controller refused it, or the connection is gone and the link
  // resets when it comes back.
  kdv_driver_cpp::FinishWrite(scheduler(), cache(), writeIndex);
}

}  // namespace kdv
