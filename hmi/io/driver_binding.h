// The HMI's object for one driver plug-in: loads the file, binds the HMI driver interface by export name,
// owns the buffers that the driver fills on every scan and turns each operation into one guarded call of
// the driver.
//
// The records that cross the interface (device, point and value records) are declared once, by the driver
// framework (hmidrivers/framework/driver_records.h); the host fills them. Host-side use of the fields that
// the framework calls "the host's own":
//   DriverDeviceRecord::hostData1  the device's second name (a const char16_t*), filled only for a device
//                                  of the integrated OPC driver's server identity; otherwise 0
//   DriverDeviceRecord::pointId    reserved, 0
//   DriverDeviceRecord::hostData2  the device's option word
//   DriverPointRecord::hostData    the device's second name (the same text as the device record's)
//
// Every call into the plug-in runs inside platform's guard. A call that faults disables the driver (it is
// no longer updated or written) and is reported with the file, the export and the fault.
//
// All calls happen on the HMI's GUI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "hmidrivers/framework/driver_records.h"
#include "platform/module/guard.h"
#include "platform/module/module.h"
#include "platform/text/format.h"

namespace hmi::io {

using hmidrv::DriverDeviceRecord;
using hmidrv::DriverPointRecord;
using hmidrv::DriverValueRecord;

// Second name and option word of a device record (see above).
inline const char16_t* DeviceSecondName(const DriverDeviceRecord& r) {
  return reinterpret_cast<const char16_t*>(r.hostData1);
}
inline void SetDeviceSecondName(DriverDeviceRecord& r, const char16_t* name) {
  r.hostData1 = reinterpret_cast<uintptr_t>(name);
}
inline int16_t DeviceOptionWord(const DriverDeviceRecord& r) { return static_cast<int16_t>(r.hostData2); }
inline void SetDeviceOptionWord(DriverDeviceRecord& r, int16_t option) {
  r.hostData2 = static_cast<uint16_t>(option);
}

// Driver ids with a meaning of their own.
inline constexpr int32_t kControlLinkDriverId = 303;
inline constexpr int32_t kIntegratedOpcDriverId = 410;

// Capacities of a driver's scan buffers.
inline constexpr int32_t kDriverValueCapacity = 4031;
inline constexpr int32_t kDriverMaxPoolChars = 64511;
// The longest text handed to DriverWriteNewData32.
inline constexpr size_t kDriverMaxWriteChars = 511;

// Text ids of the driver host's messages.
inline constexpr uint32_t kTextDriverFileMissing = 11750;     // %s name, %s path
inline constexpr uint32_t kTextDriverCaption = 11751;
inline constexpr uint32_t kTextDriverLoadFailed = 11752;      // %s name, %s file and reason
inline constexpr uint32_t kTextDriverExportMissing = 11753;   // %s name, %s file, %s export
inline constexpr uint32_t kTextDriverSetupFailed = 11754;     // %s name
inline constexpr uint32_t kTextDriverInitCaption = 11755;
inline constexpr uint32_t kTextDriverFault = 11756;           // %s name, %s file, %s export, %s fault
inline constexpr uint32_t kTextDriverUnsupported = 11757;     // %s name
inline constexpr uint32_t kTextDriverNotFound = 11758;        // %s display name, %s path
inline constexpr uint32_t kTextNoDrivers = 11759;
inline constexpr uint32_t kTextDeviceWithoutDriver = 11760;   // %s device name
inline constexpr uint32_t kTextDriverCountClamped = 11761;    // %s name, %d answered, %d capacity
inline constexpr uint32_t kTextDriverListFaulty = 11762;      // %s what is wrong (file, entry, field, value)

// One message of the driver host: the text id, the caption id and the formatted text. `show` is false for
// what only goes to the event log.
struct DriverMessage {
  uint32_t textId = 0;
  uint32_t captionId = 0;
  std::u16string text;
  bool show = true;
};
// Where the driver host's messages go. The default shows a stop-icon message box over the main window,
// logged as a system error (only logged when `show` is false). Tests install their own; null restores the
// default. Returns the previous sink.
using DriverMessageSink = std::function<void(const DriverMessage&)>;
DriverMessageSink SetDriverMessageSink(DriverMessageSink sink);
// The main window that the default sink brings to the front and owns its message boxes (set by the
// manager's Start).
void SetDriverMessageOwner(uintptr_t window);
// The text of a driver-host message id: the catalogue's text, or the built-in English one when the text
// library is not loaded.
std::u16string DriverText(uint32_t textId);
// Hands a message to the sink.
void PostDriverMessage(DriverMessage message);
// Formats text `textId` with `args` (platform::formatText) and hands it to the sink.
template <class... A>
void PostDriverMessage(uint32_t textId, uint32_t captionId, bool show, const A&... args) {
  PostDriverMessage(DriverMessage{textId, captionId, platform::formatText(DriverText(textId), args...), show});
}

// The results of one driver's update: the count of value records and the driver's value buffer.
struct DriverUpdateResult {
  uint16_t count = 0;
  const DriverValueRecord* records = nullptr;
};

// The string-pool size for the device text totals of the tag database: each device text tag's maximum
// length plus one, at most kDriverMaxPoolChars.
int32_t DriverPoolChars(int64_t deviceTextChars, int32_t deviceTextTags);

// The HMI driver interface as the host binds it.
struct DriverEntryPoints {
  uint32_t (*support)() = nullptr;                                         // DriverSupport32
  int32_t (*setup)(const char16_t*, int32_t) = nullptr;                    // DDKSetup32
  void (*setCallerHandle)(uintptr_t) = nullptr;                            // DriverSetCallerHandle
  void (*setLoggingLocation)(const char16_t*) = nullptr;                   // DriverSetLoggingLocation
  int32_t (*init)(const char16_t*) = nullptr;                              // DriverInit32
  int32_t (*buildCache)(int32_t, const DriverDeviceRecord*, int32_t, const DriverPointRecord*) = nullptr;
  int32_t (*update)(uint32_t, DriverValueRecord*, int32_t*, int32_t, char16_t*, int32_t) = nullptr;
  void (*writeNewData)(const char16_t*, const char16_t*, const void*, int32_t, int32_t, int32_t) = nullptr;
  int32_t (*setScan)(const char16_t*) = nullptr;                           // DriverSetScan32
  int32_t (*resetScan)(const char16_t*) = nullptr;                         // DriverResetScan32
  int32_t (*shutdown)() = nullptr;                                         // DriverShutdown32
  int32_t (*ioReset)() = nullptr;                                          // DriverIOReset32 (never called)
  void (*getLogSettings)(int32_t*, int32_t*, int32_t*) = nullptr;          // DriverGetLogSettings
  void (*setLogSettings)(int32_t, int32_t, int32_t) = nullptr;             // DriverSetLogSettings
  int32_t (*changeDeviceParams)(const char16_t*, const char16_t*, const char16_t*) = nullptr;
  int32_t (*readMetrics)() = nullptr;                                      // DriverGetReadMetrics
  int32_t (*writeMetrics)() = nullptr;                                     // DriverGetWriteMetrics
};

class CDriver {
 public:
  // Binds the driver file `path` (a panel path, "\Flash Storage\...\Drivers\KDV00303.dll"). Comes out
  // enabled when the file loaded, every required export is bound and DriverSupport32 sets bit 0; otherwise
  // disabled, with the message (11750, 11752, 11753, 11757) already posted. `poolChars` overrides the pool
  // size taken from the tag database's totals (tests).
  CDriver(int32_t driverId, std::u16string_view name, std::u16string_view path, int32_t poolChars = -1);
  // A built-in driver: no file, no entry points, no buffers; enabled at once.
  CDriver(int32_t driverId, std::u16string_view name);
  virtual ~CDriver();
  CDriver(const CDriver&) = delete;
  CDriver& operator=(const CDriver&) = delete;

  bool IsEnabled() const { return enabled_ != 0; }
  int32_t DriverId() const { return driverId_; }
  const std::u16string& Name() const { return name_; }
  // The file that was loaded (host path; empty for a built-in driver or when nothing loaded).
  const std::filesystem::path& File() const { return module_.file(); }
  const DriverEntryPoints& EntryPoints() const { return entry_; }
  int32_t PoolChars() const { return poolChars_; }
  int32_t LastCount() const { return lastCount_; }

  void SetDevices(DriverDeviceRecord* records, int32_t count);
  void SetPoints(DriverPointRecord* records, int32_t count);
  int32_t DeviceCount() const { return deviceCount_; }
  int32_t PointCount() const { return pointCount_; }
  const DriverDeviceRecord* Devices() const { return devices_; }
  const DriverPointRecord* Points() const { return points_; }

  // The set-up sequence: DDKSetup32 (project folder + setup sub-path, 0), DriverSetCallerHandle,
  // DriverSetLoggingLocation ("\"), DriverInit32 (init string), DriverBuildCache32. The driver list gives
  // the init string and the setup sub-path of this driver's id. Leaves the driver disabled on failure.
  virtual void Init(uintptr_t callerWindow);
  virtual int32_t ResetScan(const char16_t* deviceName);
  virtual int32_t SetScan(const char16_t* deviceName);
  virtual int32_t ChangeDeviceParams(const char16_t* deviceName, const char16_t* parameters);
  virtual int32_t Shutdown();
  // Asks the driver for new values. A count above the value capacity is clamped to it and logged once per
  // driver. The records and the pool stay valid until the next Update of this driver.
  virtual bool Update(uint32_t milliseconds, DriverUpdateResult* result);
  // Hands a write to the driver. For function 2 `value` points at the text pointer; a text of more than 511
  // characters goes to the driver as a copy of its first 511 (the caller's text is never changed).
  virtual int32_t WriteNewData(const char16_t* deviceName, const char16_t* address, const void* value,
                               int32_t function, int32_t stringLength, int32_t pointId);

  int32_t GetLogSettings(int32_t* a, int32_t* b, int32_t* c);
  int32_t SetLogSettings(int32_t a, int32_t b, int32_t c);
  bool HasReadMetrics() const { return entry_.readMetrics != nullptr; }
  bool HasWriteMetrics() const { return entry_.writeMetrics != nullptr; }
  int32_t GetReadMetrics();
  int32_t GetWriteMetrics();

 protected:
  // Runs `call` in the guard; on a fault disables the driver, posts 11756 naming the export and answers
  // false.
  template <class F>
  bool Guarded(const char* exportName, F&& call);
  void Fault(const char* exportName, uint32_t code, const std::string& text);

  int32_t enabled_ = 0;
  int32_t driverId_ = 0;
  platform::Module module_;
  int32_t deviceCount_ = 0;
  int32_t pointCount_ = 0;
  DriverDeviceRecord* devices_ = nullptr;
  DriverPointRecord* points_ = nullptr;
  DriverEntryPoints entry_;
  std::u16string name_;
  std::u16string path_;
  int32_t poolChars_ = 0;
  std::vector<DriverValueRecord> values_;
  std::vector<int32_t> textIndexes_;
  std::vector<char16_t> pool_;
  int32_t valueCapacity_ = 0;
  int32_t lastCount_ = 0;
  bool clampLogged_ = false;
  std::u16string writeCopy_;  // the cut copy of a long text write
};

template <class F>
bool CDriver::Guarded(const char* exportName, F&& call) {
  const platform::GuardResult g = platform::guarded(call);
  if (g.ok) return true;
  Fault(exportName, g.code, g.text);
  return false;
}

}  // namespace hmi::io
