// The plug-in KDV00303: the HMI driver interface's exports. Each export checks the module state, writes its
// trace lines and hands the work to the driver object, the trace log and settings binding, or the control
// link's hooks.
#include <cstdint>
#include <string>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/driver_records.h"
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_driver.h"
#include "hmidrivers/kdv00303/kdv_exports.h"
#include "platform/window/window.h"

namespace {

// The module's life. Loading makes the trace log. Unloading (or the end of the process) switches file
// logging off and deletes the settings binding, the driver object, the connections and the log.
//
// The teardown is a function-local object made by the first export the host calls: its destructor is then
// registered after every static object of this module, so it runs before any of them is destroyed (a global
// object here would be constructed first and so destroyed last, after the framework's own statics).
struct KdvModuleLife {
  KdvModuleLife() {
    hmidrv::module().moduleHandle = reinterpret_cast<uintptr_t>(&hmidrv::module());
    hmidrv::module().showCriticalError = kdv::LogCriticalError;
    hmidrv::CreateTraceLog(hmidrv::LogForm::kHtml);
  }
};
struct KdvModuleUnload {
  ~KdvModuleUnload() {
    hmidrv::SetFileLogging(0);
    hmidrv::DeleteLogSettingsBinding();
    hmidrv::ResetModuleState();
    kdv::FreeConnectionLists();
    hmidrv::DestroyTraceLog();
  }
};
void ArmUnload() {
  static KdvModuleUnload unload;
  if (hmidrv::TraceLog() == nullptr) hmidrv::CreateTraceLog(hmidrv::LogForm::kHtml);
}
KdvModuleLife g_kdvModuleLife;

constexpr std::u16string_view kCtxInit = u"DriverInit32()";
constexpr std::u16string_view kCtxBuild = u"DriverBuildCache32()";
constexpr std::u16string_view kCtxWrite = u"DriverWriteNewData32()";
constexpr std::u16string_view kCtxShutdown = u"DriverShutdown32()";

// The trace log's identity from the module state.
void UpdateLogIdentity() {
  const hmidrv::ModuleState& m = hmidrv::module();
  hmidrv::LogLockGuard hold;
  hmidrv::DriverLogFile* log = hmidrv::TraceLog();
  if (log == nullptr) return;
  hmidrv::DriverLogIdentity identity = log->Identity();
  identity.shortName = hmidrv::DriverNameOrUndefined();
  identity.driverId = m.driverNumber;
  identity.description = m.driverDescription.empty() ? std::string("Undefined") : m.driverDescription;
  identity.callerKind = m.callerKind;
  identity.callerName = m.callerName;
  identity.callerWindow = platform::windowFromParam(m.callerHandle);
  log->SetIdentity(identity);
}

}  // namespace

extern "C" {

uint32_t DriverSupport32() {
  ArmUnload();
  // The platform set of the driver: this host stands for the NT-like and the panel platform (bits 1 and 2);
  // the extra support mask would add bit 16.
  uint32_t result = (kdv::GetSupportedPlatforms() & 6u) != 0 ? 1u : 0u;
  if (result != 0 && kdv::GetExtraSupport() != 0) result |= 0x10000u;
  return result;
}

int32_t DDKSetup32(const char16_t* settingsPath, int32_t callerFlag) {
  ArmUnload();
  hmidrv::ModuleState& m = hmidrv::module();
  hmidrv::SetCaller(callerFlag);
  if (hmidrv::HasLogSettingsBinding()) {
    UpdateLogIdentity();
    return 1;
  }
  kdv::SetDriverIdentity();
  kdv::SetDriverNames();
  UpdateLogIdentity();
  const std::u16string_view path = settingsPath != nullptr ? std::u16string_view(settingsPath) : std::u16string_view();
  if (!hmidrv::SetupLogSettings(path, m.driverNumber, m.callerHandle)) return 0;
  return 1;
}

void DriverSetCallerHandle(uintptr_t window) {
  hmidrv::module().callerHandle = window;
  UpdateLogIdentity();
}

void DriverSetLoggingLocation(const char16_t* folder) {
  hmidrv::SetLoggingLocation(folder != nullptr ? std::u16string_view(folder) : std::u16string_view(u"\\"));
}

int32_t DriverInit32(const char16_t* parameters) {
  ArmUnload();
  hmidrv::ModuleState& m = hmidrv::module();
  const char16_t* params = parameters != nullptr ? parameters : u"";
  // The settings are read on every call, also one that then fails; but only through the binding that a
  // successful set-up made: reading without one would make an empty binding, and the check below would then
  // take the driver for set up.
  const bool setUp = hmidrv::HasLogSettingsBinding();
  if (setUp) hmidrv::ReadInitializationLogSettings(m.callerHandle);

  const std::string name = hmidrv::DriverNameOrUndefined();
  const std::string description = m.driverDescription.empty() ? std::string("Undefined") : m.driverDescription;
  HMIDRV_TRACE(kCtxInit, 0, u"%hs %hs", "Starting Driver", name);
  HMIDRV_TRACE(kCtxInit, 1, u"Description: %hs", description);
  HMIDRV_TRACE(kCtxInit, 1, u"This driver uses %hs Version: %d.%02d.%01d.%03d", kdv::kFrameworkName,
               kdv::kFrameworkVersion[0], kdv::kFrameworkVersion[1], kdv::kFrameworkVersion[2],
               kdv::kFrameworkVersion[3]);
  HMIDRV_TRACE(kCtxInit, 1, u"Driver Parameters: (%s)", params);

  if (m.driver != nullptr) {
    HMIDRV_TRACE_ERROR(kCtxInit, u"Error:Initialization already completed.");
    HMIDRV_TRACE_ERROR(kCtxInit, u"Hint: If %s was not shutdown properly you may have to restart Windows",
                       hmidrv::CallerName());
    hmidrv::ShowErrorLog();
    return 0;
  }
  if (!setUp) {
    HMIDRV_TRACE_ERROR(kCtxInit, u"Error: DDK Initialization incomplete.");
    hmidrv::ShowErrorLog();
    return 0;
  }
  kdv::PrepareDriverInit();
  UpdateLogIdentity();
  if (kdv::CreateDriverObjects() == 0 || m.driver == nullptr) {
    hmidrv::ShowErrorLog();
    return 0;
  }
  if (m.driver->Initialize(m.packetMode, params) == 0) {
    hmidrv::TDriver* driver = m.driver;
    m.driver = nullptr;
    delete driver;
    hmidrv::ShowErrorLog();
    return 0;
  }
  return 1;
}

int32_t DriverBuildCache32(int32_t deviceCount, const hmidrv::DriverDeviceRecord* devices, int32_t pointCount,
                           const hmidrv::DriverPointRecord* points) {
  hmidrv::ModuleState& m = hmidrv::module();
  HMIDRV_TRACE(kCtxBuild, 129, u"Device Count: (%d), Point Count (%d)", deviceCount, pointCount);
  if (m.driver == nullptr) {
    HMIDRV_TRACE_ERROR(kCtxBuild, u"Error: Cache not built because Driver Initialization failed.");
    hmidrv::ShowErrorLog();
    return 0;
  }
  if (!hmidrv::HasLogSettingsBinding()) {
    HMIDRV_TRACE_ERROR(kCtxBuild, u"Error: DDK Initialization incomplete.");
    hmidrv::ShowErrorLog();
    return 0;
  }
  if (m.driver->Build(deviceCount, devices, pointCount, points) == 0) {
    HMIDRV_TRACE(kCtxBuild, 1, u"Cache not built!");
    hmidrv::ShowErrorLog();
    return 0;
  }
  if (hmidrv::IsErrorLogPending()) hmidrv::ShowErrorLog();
  hmidrv::ReadRuntimeLogSettings(m.callerHandle);
  return 1;
}

int32_t DriverUpdate32(uint32_t now, hmidrv::DriverValueRecord* records, int32_t* textIndexList, int32_t capacity,
                       char16_t* pool, int32_t poolCapacity) {
  return hmidrv::DriverUpdateCall(now, records, textIndexList, capacity, pool, poolCapacity);
}

void DriverWriteNewData32(const char16_t* device, const char16_t* address, const void* value, int32_t function,
                          int32_t length, int32_t pointId) {
  hmidrv::TDriver* driver = hmidrv::module().driver;
  if (driver == nullptr) return;
  const int32_t kind = hmidrv::DriverKindFromWriteFunction(function);
  if (kind < 0) {
    HMIDRV_TRACE_ERROR(kCtxWrite,
                       u"Function other then XJ_COIL_WRITE, XJ_REGISTER_WRITE or XJ_STRING_WRITE was send to "
                       u"DriverWriteNewData()");
    HMIDRV_TRACE_ERROR(kCtxWrite, u"Function number received is: (%d)", function);
    HMIDRV_TRACE_ERROR(kCtxWrite, u"Hint: Please report this error to the manufacturer of this driver.");
    HMIDRV_TRACE_ERROR(kCtxWrite, u"Request cancelled.");
    return;
  }
  // Every function passes its value by pointer (a string through a pointer to the text): without one there
  // is nothing to write.
  if (value == nullptr || (function == hmidrv::XJ_STRING_WRITE && *static_cast<const char16_t* const*>(value) == nullptr)) {
    HMIDRV_TRACE_ERROR(kCtxWrite, u"No value was given for point (%d) of device (%s). Request cancelled.", pointId,
                       device);
    return;
  }
  if (hmidrv::TraceSwitch()) {
    HMIDRV_TRACE(kCtxWrite, 4, u"Request received to write to a point");
    HMIDRV_TRACE(kCtxWrite, 4, u"    Device: (%s)", device);
    HMIDRV_TRACE(kCtxWrite, 4, u"   Address: (%s)", address);
    HMIDRV_TRACE(kCtxWrite, 4, u"  Point ID: (%d)", pointId);
    switch (function) {
      case hmidrv::XJ_COIL_WRITE:
        HMIDRV_TRACE(kCtxWrite, 4, u"     Value: (%d)", static_cast<int32_t>(*static_cast<const int8_t*>(value)));
        break;
      case hmidrv::XJ_REGISTER_WRITE: {
        const double number = *static_cast<const double*>(value);
        if (number >= -2147483648.0 && number <= 2147483647.0) {
          HMIDRV_TRACE(kCtxWrite, 4, u"     Value (as long): (%ld)", static_cast<int32_t>(number));
        } else {
          HMIDRV_TRACE(kCtxWrite, 4, u"     Value (as long): (Out Of Range)");
        }
        break;
      }
      default: {
        const char16_t* text = *static_cast<const char16_t* const*>(value);
        HMIDRV_TRACE(kCtxWrite, 4, u"     Value: (%s)", text);
        HMIDRV_TRACE(kCtxWrite, 4, u"   Address: (%p)", static_cast<const void*>(text));
        HMIDRV_TRACE(kCtxWrite, 4, u"    Length: (%d)", length);
        break;
      }
    }
  }
  if (driver->BuildWriteRequest(device, address, value, kind, length, pointId) == 0) {
    HMIDRV_TRACE(kCtxWrite, 1, u"BuildWriteRequest failed!");
  }
}

int32_t DriverSetScan32(const char16_t* device) {
  HMIDRV_TRACE(u"DriverSetScan32()", 1, u"Enabling reading points on device (%s)", device);
  hmidrv::TDriver* driver = hmidrv::module().driver;
  if (driver == nullptr) return 0;
  return driver->EnableDeviceScanning(device, 1);
}

int32_t DriverResetScan32(const char16_t* device) {
  HMIDRV_TRACE(u"DriverResetScan32()", 1, u"Disabling reading points on device (%s)", device);
  hmidrv::TDriver* driver = hmidrv::module().driver;
  if (driver == nullptr) return 0;
  return driver->EnableDeviceScanning(device, 0);
}

void DriverGetLogSettings(int32_t* level, int32_t* detail, int32_t* fileLogging) {
  int l = 0;
  int d = 0;
  int f = 0;
  hmidrv::GetLogSettings(&l, &d, &f);
  if (level != nullptr) *level = l;
  if (detail != nullptr) *detail = d;
  if (fileLogging != nullptr) *fileLogging = f;
}

void DriverSetLogSettings(int32_t level, int32_t detail, int32_t fileLogging) {
  hmidrv::SetLogSettings(level, detail, fileLogging);
}

int32_t DriverShutdown32() {
  hmidrv::ModuleState& m = hmidrv::module();
  if (m.driver == nullptr) return 1;
  // The settings library is loaded only while settings are read; nothing of it is loaded here.
  if (m.driver->Shutdown() == 0) {
    hmidrv::ReportResetLine(kCtxShutdown, u"Unable to shutdown driver.");
    return 0;
  }
  if (m.callerKind == 1) {
    HMIDRV_TRACE(kCtxShutdown, 1, u"Driver shutdown completed.");
  } else {
    HMIDRV_TRACE(kCtxShutdown, 0, u"Driver shutdown completed.");
  }
  hmidrv::TDriver* driver = m.driver;
  m.driver = nullptr;
  delete driver;
  return 1;
}

int32_t DriverIOReset32() { return 0; }

void DriverMonitorDriver32(int32_t level, int32_t diagnosticsWindow, int32_t fileLogging) {
  hmidrv::MonitorDriver(level, static_cast<uintptr_t>(static_cast<uint32_t>(diagnosticsWindow)), fileLogging);
}

void DriverSetPointScan32(uint32_t, uint32_t) {}
void DriverResetPointScan32(uint32_t, uint32_t) {}

}  // extern "C"
