/*
 * Loads one I/O driver module, binds its exported functions and carries the calls to them. The
 * order is: construct, hand over the records with SetDevices and SetPoints, run Init, then Update
 * and WriteNewData, and Shutdown before destruction. Calls into the driver go through Guarded, and
 * enabled_ is the shared switch that a failed load, set-up or fault leaves off, after which Init,
 * Update and WriteNewData no longer reach the driver. Problems are posted as messages to an
 * installed sink or, without one, to a default that shows a box or logs.
 */
#include "hmi/io/driver_binding.h"

#include <algorithm>
#include <utility>

#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/io/driver_manager.h"
#include "hmi/tags/tag.h"
#include "platform/controls/dialog.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace hmi::io {

namespace binding_detail {

// Built-in texts for when the text library is not loaded.
struct BuiltInDriverText {
  uint32_t id;
  const char16_t* text;
};
// The placeholders are filled in the order in which the posting code passes its arguments, so a
// changed text must keep their number, order and kind.
constexpr BuiltInDriverText kBuiltInDriverTexts[] = {
    {kTextDriverFileMissing, u"The driver %s cannot be found: %s"},
    {kTextDriverCaption, u"Driver Error"},
    {kTextDriverLoadFailed, u"The driver %s cannot be loaded: %s"},
    {kTextDriverExportMissing, u"The driver %s (%s) lacks the function %s."},
    {kTextDriverSetupFailed, u"The set-up of the driver %s failed."},
    {kTextDriverInitCaption, u"Driver Initialisation Error"},
    {kTextDriverFault, u"The driver %s (%s) failed in %s: %s. The driver is stopped."},
    {kTextDriverUnsupported, u"The driver %s does not support this platform."},
    {kTextDriverNotFound, u"No driver file for %s: %s"},
    {kTextNoDrivers, u"No I/O drivers are configured."},
    {kTextDeviceWithoutDriver, u"The device %s has no driver."},
    {kTextDriverCountClamped, u"The driver %s answered %d values; only %d are taken."},
    {kTextDriverListFaulty, u"The driver list cannot be read: %s"},
};

// An empty sink stands for the default behaviour. The function-local static is created on first
// use, so a message posted during start-up finds it constructed.
DriverMessageSink& Sink() {
  static DriverMessageSink sink;
  return sink;
}

uintptr_t& MessageOwner() {
  static uintptr_t owner = 0;
  return owner;
}

void DefaultSink(const DriverMessage& message) {
  const auto owner = static_cast<platform::WindowId>(static_cast<uint32_t>(MessageOwner()));
  if (!message.show) {
    // Recorded only: through the installed system-error logger, when there is one.
    SystemErrorLogger logger = SetSystemErrorLogger(nullptr);
    SetSystemErrorLogger(logger);
    if (logger) logger(message.text, nullptr, static_cast<int32_t>(message.textId), kMessageBoxLogLevel);
    return;
  }
  // Without an owner window there is nothing to bring forward, and the box is shown unowned.
  if (owner != platform::kNoWindow) platform::setForegroundWindow(owner);
  ShowMessageBox(owner, message.text, DriverText(message.captionId), platform::kMessageBoxIconHand, true);
}

// The required exports, in the order they are reported when missing.
constexpr const char* kRequiredDriverExports[] = {
    "DriverInit32",     "DriverBuildCache32", "DriverUpdate32",    "DriverWriteNewData32", "DriverIOReset32",
    "DriverShutdown32", "DriverSetScan32",    "DriverResetScan32", "DriverSupport32",      "DDKSetup32"};

}  // namespace binding_detail

void SetDriverMessageOwner(uintptr_t window) { binding_detail::MessageOwner() = window; }

// Returns the previous sink so that the caller can restore it later; passing an empty one brings
// back the default.
DriverMessageSink SetDriverMessageSink(DriverMessageSink sink) {
  return std::exchange(binding_detail::Sink(), std::move(sink));
}

// Tries the loaded string table, then the built-in texts, then a text made from the number. An
// empty table entry counts as absent, so the result is never empty.
std::u16string DriverText(uint32_t textId) {
  if (CStringTable::IsLoaded()) {
    std::u16string text = CStringTable::Get(textId);
    if (!text.empty()) return text;
  }
  for (const auto& t : binding_detail::kBuiltInDriverTexts) {
    if (t.id == textId) return t.text;
  }
  return u"Driver message " + platform::fromUtf8(std::to_string(textId));
}

void PostDriverMessage(DriverMessage message) {
  if (binding_detail::Sink()) {
    binding_detail::Sink()(message);
  } else {
    binding_detail::DefaultSink(message);
  }
}

int32_t DriverPoolChars(int64_t deviceTextChars, int32_t deviceTextTags) {
  // Adds one character per tag to the text total: 100 characters in 4 tags give 104. Negative
  // inputs count as zero, and the 64-bit sum is capped before it is narrowed.
  const int64_t total = std::max<int64_t>(0, deviceTextChars) + std::max<int32_t>(0, deviceTextTags);
  return static_cast<int32_t>(std::min<int64_t>(total, kDriverMaxPoolChars));
}

// Each early return leaves the object usable but not enabled, because enabled_ is set on the last
// line. The buffers are sized before the module is touched, so they exist even when loading fails.
CDriver::CDriver(int32_t driverId, std::u16string_view name, std::u16string_view path, int32_t poolChars)
    : driverId_(driverId), name_(name), path_(path) {
  valueCapacity_ = kDriverValueCapacity;
  // A negative size asks for one derived from the device texts of the process's tags; zero is
  // taken as given.
  if (poolChars < 0) {
    const CTagReadTotals totals = GetProcessTagReadTotals();
    poolChars = DriverPoolChars(totals.deviceTextChars, totals.deviceTextTags);
  }
  poolChars_ = std::min(poolChars, kDriverMaxPoolChars);
  values_.assign(static_cast<size_t>(valueCapacity_), DriverValueRecord{});
  textIndexes_.assign(static_cast<size_t>(valueCapacity_), -1);
  // One more character than the driver is told, so that a driver that fills the pool to the last
  // character still leaves a terminated text.
  pool_.assign(static_cast<size_t>(poolChars_) + 1, u'\0');

  const std::string pathUtf8 = platform::toUtf8(path_);
  std::string error;
  // Checking for the file first separates "cannot be found" from "cannot be loaded", which would
  // otherwise both surface as a load failure.
  if (path_.empty() || platform::resolveModuleFile(pathUtf8, {}, &error).empty()) {
    PostDriverMessage(kTextDriverFileMissing, kTextDriverCaption, true, name_, path_);
    return;
  }
  module_ = platform::Module::load(std::u16string_view(path_), {}, &error);
  if (!module_) {
    PostDriverMessage(kTextDriverLoadFailed, kTextDriverCaption, true, name_, platform::fromUtf8(error));
    return;
  }
  // Casts each symbol to the type of its slot, so the slot's declared signature must match the
  // export. A symbol that is absent leaves the slot null, which is why optional entries are tested
  // before each call.
  auto bind = [this](auto& slot, const char* exportName) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(module_.symbol(exportName));
  };
  bind(entry_.support, "DriverSupport32");
  bind(entry_.setup, "DDKSetup32");
  bind(entry_.setCallerHandle, "DriverSetCallerHandle");
  bind(entry_.setLoggingLocation, "DriverSetLoggingLocation");
  bind(entry_.init, "DriverInit32");
  bind(entry_.buildCache, "DriverBuildCache32");
  bind(entry_.update, "DriverUpdate32");
  bind(entry_.writeNewData, "DriverWriteNewData32");
  bind(entry_.setScan, "DriverSetScan32");
  bind(entry_.resetScan, "DriverResetScan32");
  bind(entry_.shutdown, "DriverShutdown32");
  bind(entry_.ioReset, "DriverIOReset32");
  bind(entry_.getLogSettings, "DriverGetLogSettings");
  bind(entry_.setLogSettings, "DriverSetLogSettings");
  bind(entry_.changeDeviceParams, "DriverIOChangeDeviceParams");
  bind(entry_.readMetrics, "DriverGetReadMetrics");
  bind(entry_.writeMetrics, "DriverGetWriteMetrics");

  // Collects the names of the missing exports, so that one message reports them together instead
  // of one per attempt.
  std::u16string missing;
  for (const char* exportName : binding_detail::kRequiredDriverExports) {
    if (module_.symbol(exportName) == nullptr) {
      if (!missing.empty()) missing += u", ";
      missing += platform::fromUtf8(exportName);
    }
  }
  if (!missing.empty()) {
    PostDriverMessage(kTextDriverExportMissing, kTextDriverCaption, true, name_,
                      platform::fromUtf8(module_.file().string()), missing);
    return;
  }
  uint32_t support = 0;
  if (!Guarded("DriverSupport32", [&] { support = entry_.support(); })) return;
  // Bit 0 of the answer is the one that counts; an answer of 2, for example, is rejected.
  if ((support & 1u) == 0) {
    PostDriverMessage(kTextDriverUnsupported, kTextDriverCaption, true, name_);
    return;
  }
  enabled_ = 1;
}

// Loads no module and binds no entry, yet counts as enabled. The methods therefore have to test
// the entry they call as well as enabled_.
CDriver::CDriver(int32_t driverId, std::u16string_view name) : enabled_(1), driverId_(driverId), name_(name) {}

CDriver::~CDriver() {
  // Unloading is not guarded (see platform/module/module.h); DriverShutdown32 is the manager's call.
  module_.free();
}

void CDriver::Fault(const char* exportName, uint32_t code, const std::string& text) {
  // Cleared before the message goes out, so a sink that calls back into Update or WriteNewData
  // already finds the driver stopped.
  enabled_ = 0;
  const std::u16string fault =
      platform::formatText(u"0x%08X %s", code, platform::fromUtf8(text));
  PostDriverMessage(kTextDriverFault, kTextDriverCaption, true, name_, platform::fromUtf8(module_.file().string()),
                    platform::fromUtf8(exportName), fault);
}

void CDriver::SetDevices(DriverDeviceRecord* records, int32_t count) {
  // Keeps the pointer without copying, so the caller's array must stay alive and in place while
  // the driver is in use. A null array forces the count to 0.
  devices_ = records;
  deviceCount_ = records ? std::max(count, 0) : 0;
}

void CDriver::SetPoints(DriverPointRecord* records, int32_t count) {
  points_ = records;
  pointCount_ = records ? std::max(count, 0) : 0;
}

// The sequence is set-up, caller handle, logging location, initialisation, cache. The first
// failure ends it, and the two middle steps are skipped when the driver lacks them. Devices and
// points must be set beforehand, since the last step passes them on.
void CDriver::Init(uintptr_t callerWindow) {
  if (!enabled_ || entry_.setup == nullptr) return;
  std::u16string setupPath = GetProjectFolder();
  std::u16string subPath;
  // The driver's own sub-path is appended to the project folder when one is configured; otherwise
  // the folder alone is passed.
  if (GetDriverSetupPath(driverId_, &subPath)) setupPath += subPath;
  int32_t ok = 0;
  if (!Guarded("DDKSetup32", [&] { ok = entry_.setup(setupPath.c_str(), 0); })) return;
  if (ok == 0) {
    // A refused set-up is reported here, whereas a zero from initialisation or the cache step just
    // disables the driver without a message.
    PostDriverMessage(kTextDriverSetupFailed, kTextDriverInitCaption, true, name_);
    enabled_ = 0;
    return;
  }
  if (entry_.setCallerHandle && !Guarded("DriverSetCallerHandle", [&] { entry_.setCallerHandle(callerWindow); })) {
    return;
  }
  if (entry_.setLoggingLocation &&
      !Guarded("DriverSetLoggingLocation", [&] { entry_.setLoggingLocation(u"\\"); })) {
    return;
  }
  // The return value is not used: if no init string is found, the driver receives whatever the
  // variable holds, which starts out empty.
  std::u16string initString;
  GetDriverInitString(driverId_, &initString);
  if (!Guarded("DriverInit32", [&] { ok = entry_.init(initString.c_str()); })) return;
  if (ok == 0) {
    enabled_ = 0;
    return;
  }
  if (!Guarded("DriverBuildCache32", [&] { ok = entry_.buildCache(deviceCount_, devices_, pointCount_, points_); })) {
    return;
  }
  if (ok == 0) enabled_ = 0;
}

// Does not look at enabled_, just at whether the entry is bound. A null name is passed as an empty
// text, and 0 is returned when the call could not be made.
int32_t CDriver::ResetScan(const char16_t* deviceName) {
  int32_t result = 0;
  if (entry_.resetScan) Guarded("DriverResetScan32", [&] { result = entry_.resetScan(deviceName ? deviceName : u""); });
  return result;
}

int32_t CDriver::SetScan(const char16_t* deviceName) {
  int32_t result = 0;
  if (entry_.setScan) Guarded("DriverSetScan32", [&] { result = entry_.setScan(deviceName ? deviceName : u""); });
  return result;
}

// An optional export: a driver without it yields 0. The third argument passed to the driver is an
// empty text.
int32_t CDriver::ChangeDeviceParams(const char16_t* deviceName, const char16_t* parameters) {
  int32_t result = 0;
  if (entry_.changeDeviceParams) {
    Guarded("DriverIOChangeDeviceParams", [&] {
      result = entry_.changeDeviceParams(deviceName ? deviceName : u"", parameters ? parameters : u"", u"");
    });
  }
  return result;
}

int32_t CDriver::Shutdown() {
  // Runs even when the driver has been disabled, so a driver stopped by a fault still gets its
  // shutdown call.
  if (entry_.shutdown) Guarded("DriverShutdown32", [&] { entry_.shutdown(); });
  return 1;
}

// Fills the object's own buffers and hands out a pointer into them, so the records are valid until
// the next Update or the object's end. Returns true when at least one record arrived.
bool CDriver::Update(uint32_t milliseconds, DriverUpdateResult* result) {
  int32_t answered = 0;
  if (entry_.update && enabled_) {
    if (!Guarded("DriverUpdate32", [&] {
          answered = entry_.update(milliseconds, values_.data(), textIndexes_.data(), valueCapacity_, pool_.data(),
                                   poolChars_);
        })) {
      answered = 0;
    }
  }
  // Only the low 16 bits of the answer count: 65537 is read as 1, and -1 as 65535, which the
  // capacity check below then limits.
  int32_t n = static_cast<uint16_t>(answered);
  if (n > valueCapacity_) {
    // The driver claims more records than the buffer holds: only the buffer's records are real.
    if (!clampLogged_) {
      clampLogged_ = true;
      PostDriverMessage(kTextDriverCountClamped, kTextDriverCaption, false, name_, n, valueCapacity_);
    }
    n = valueCapacity_;
  }
  // Renews the terminator in the extra slot behind the size the driver was told, so a text running
  // to the end of the pool still stops there.
  if (n > 0) pool_.back() = u'\0';
  lastCount_ = n;
  if (result) {
    result->count = static_cast<uint16_t>(n);
    result->records = values_.data();
  }
  return n != 0;
}

int32_t CDriver::WriteNewData(const char16_t* deviceName, const char16_t* address, const void* value,
                              int32_t function, int32_t stringLength, int32_t pointId) {
  // The result is 1 on every path, including a disabled driver, so it does not tell the caller
  // whether the value was written.
  if (!enabled_ || entry_.writeNewData == nullptr) return 1;
  const void* passed = value;
  const char16_t* cut = nullptr;
  if (function == hmidrv::XJ_STRING_WRITE && value != nullptr) {
    // For a string write, value points to a pointer to the text, not to the text itself. The
    // shortened copy has to be passed with the same double indirection, hence the address of cut.
    const char16_t* text = *static_cast<const char16_t* const*>(value);
    if (text != nullptr) {
      // Counting stops one past the limit, so a long text is not walked to its end. Exactly 511
      // characters pass unchanged; 512 or more are cut.
      size_t length = 0;
      while (length <= kDriverMaxWriteChars && text[length] != u'\0') ++length;
      if (length > kDriverMaxWriteChars) {
        // The driver gets a copy of the first 511 characters; the caller's text stays whole.
        writeCopy_.assign(text, kDriverMaxWriteChars);
        cut = writeCopy_.c_str();
        passed = &cut;
      }
    }
  }
  Guarded("DriverWriteNewData32", [&] {
    entry_.writeNewData(deviceName ? deviceName : u"", address ? address : u"", passed, function, stringLength,
                        pointId);
  });
  return 1;
}

int32_t CDriver::GetLogSettings(int32_t* a, int32_t* b, int32_t* c) {
  // Counts as supported only when the driver exports both the getter and the setter, and all three
  // output pointers must be given.
  if (entry_.getLogSettings && entry_.setLogSettings && a && b && c &&
      Guarded("DriverGetLogSettings", [&] { entry_.getLogSettings(a, b, c); })) {
    return 1;
  }
  // On failure the outputs are zeroed where present, which also wipes values a driver wrote before
  // its call failed.
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  return 0;
}

int32_t CDriver::SetLogSettings(int32_t a, int32_t b, int32_t c) {
  // The getter is required here too, so reading and writing the settings are available together or
  // not at all.
  if (entry_.getLogSettings && entry_.setLogSettings &&
      Guarded("DriverSetLogSettings", [&] { entry_.setLogSettings(a, b, c); })) {
    return 1;
  }
  return 0;
}

int32_t CDriver::GetReadMetrics() {
  // Stays 0 when the export is absent, so a caller cannot tell that from a driver that reports 0.
  int32_t result = 0;
  if (entry_.readMetrics) Guarded("DriverGetReadMetrics", [&] { result = entry_.readMetrics(); });
  return result;
}

int32_t CDriver::GetWriteMetrics() {
  int32_t result = 0;
  if (entry_.writeMetrics) Guarded("DriverGetWriteMetrics", [&] { result = entry_.writeMetrics(); });
  return result;
}

}  // namespace hmi::io
