// The control-link driver (driver number 303, "qzControl"): its identity, the hooks through which the
// framework makes its objects, and LSDriver, the driver object.
//
// LSDriver is the framework's TDriver with three changes:
//  - a queued write is recorded in the point cache at once, so the point shows the written value and keeps
//    it until the write's reply came, whatever notifications report meanwhile;
//  - replies are taken from the I/O object's notify-list check (the changed notify items of its last check)
//    instead of being decoded from a reply buffer;
//  - a write that failed is dropped at once (the control runtime refused it, or the connection was lost and
//    the link resets anyway); the framework would try it once more.
#pragma once

#include <cstdint>

#include "hmidrivers/framework/driver.h"

namespace kdv {

// ---------------------------------------------------------------------------------------------------------
// Identity

inline constexpr int32_t kDriverNumber = 303;
inline constexpr const char16_t* kLogFileName = u"qzControl.log";
inline constexpr const char* kDriverName = "qzControl";
inline constexpr const char* kDriverDescription = "qzControl Driver";
// The framework banner written at the start of the driver's initialisation: "DDK Varnoth Tree" 3.00.0.057.
inline constexpr const char* kFrameworkName = "DDK Varnoth Tree";
inline constexpr int32_t kFrameworkVersion[4] = {3, 0, 0, 57};
// The class of the HMI's main window, looked for when the host gave no caller window.
inline constexpr const char16_t* kCallerWindowClass = u"TMDIMainWin4IPC16";
// Platform masks read by the support export: bit 1 NT-like platform, bit 2 panel platform; no extra support.
inline constexpr uint32_t kSupportedPlatforms = 6;
inline constexpr uint32_t kExtraSupport = 0;

// ---------------------------------------------------------------------------------------------------------
// Hooks

// Log file name and driver number (module state and trace log).
void SetDriverIdentity();
// Short name and description (module state and trace log identity).
void SetDriverNames();
// Packet mode 1; without a caller window, the HMI's main window found by its class.
void PrepareDriverInit();
// Makes a TCache, an LSIO, an LSScheduler and an LSDriver over them, in this order, installs the factory
// hooks and the driver (a driver already installed is shut down and deleted). 1, or 0 when any could not
// be made (the ones made are deleted).
int CreateDriverObjects();
// The factory hooks of a reset; each answers a new object or null.
hmidrv::TCache* CreateCache();
hmidrv::TIO* CreateIO();
hmidrv::TScheduler* CreateScheduler();
uint32_t GetSupportedPlatforms();
uint32_t GetExtraSupport();

// The operator's critical-error hook of this driver: the driver runs on the HMI's threads and its own update
// thread, where a modal box would stall the panel, so the message goes to the driver log as an error line
// (title and text) instead.
void LogCriticalError(const char16_t* title, const char16_t* text);

// ---------------------------------------------------------------------------------------------------------

class LSDriver : public hmidrv::TDriver {
 public:
  // Takes ownership of the three objects (as TDriver does).
  LSDriver(hmidrv::TCache* cache, hmidrv::TScheduler* scheduler, hmidrv::TIO* io);
  ~LSDriver() override;

  int BuildWriteRequest(const char16_t* device, const char16_t* address, const void* value, int32_t kind,
                        int32_t length, int32_t pointId) override;
  void PerformGetReply() override;
  void WriteRequestFailed(int32_t writeIndex) override;
};

}  // namespace kdv
