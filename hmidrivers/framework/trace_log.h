// The driver framework's trace routine, the driver log object and the logging settings.
//
// Every class of the framework reports through one routine: a line with a context naming the class and
// operation ("TRequestList::GetNextPacket()"), a level and a UTF-16 message formatted from a format text
// with %-placeholders. Arguments are passed tagged (platform::FormatArg), so a '%' inside an argument is
// text, never a conversion, and a conversion that does not fit its argument never reads garbage.
//
// Levels: 0 to 127 give the importance (lower is more important); bit 7 (128) marks a detail line
// (129, 131, 132). Error lines always carry level 0 and reach the log file even while file logging is off,
// unless the filter is switched off (-1).
//
// Ordinary trace calls cost one byte test while file logging is off: use HMIDRV_TRACE, which tests the
// trace switch before it evaluates its arguments. Error lines use HMIDRV_TRACE_ERROR (or TraceError).
//
//   HMIDRV_TRACE(u"TDriver::Build()", 1, u"Points are being added to the scanning list.");
//   HMIDRV_TRACE(u"TScheduler::Run()", 3, u"Sleeping for %u ms", sleepMs);
//   HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"Device %s not found", deviceName);
//   TraceOutOfMemory(u"TPointCache::Create()");   // the line "Out of memory error!"
//
// The log object (DriverLogFile, one per module) holds the filter, the file-logging flag, the file and the
// diagnostics window; it is made by CreateTraceLog and read and changed only under its recursive lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/format.h"
#include "platform/window/window.h"

namespace hmidrv {

// ---------------------------------------------------------------------------------------------------------
// Trace routine

// Sizes of the shared message buffers, in UTF-16 characters (the terminator included).
inline constexpr size_t kTraceMessageChars = 1024;
inline constexpr size_t kTraceContextChars = 512;

// Levels in common use.
inline constexpr int kTraceLevelError = 0;
inline constexpr int kTraceDetailBit = 128;

// The trace switch: true exactly while file logging is on. Read without a lock by the call sites.
extern std::atomic<bool> g_traceSwitch;
inline bool TraceSwitch() noexcept { return g_traceSwitch.load(std::memory_order_relaxed); }

// The routine: `error` false writes an ordinary line with `level`; true writes an error line (level 0,
// context "!" + context) that marks the log as holding an unshown error. Without a log object, or when the
// filter drops the line, nothing happens and nothing is formatted. The message is cut at 1023 characters.
void TraceArgs(bool error, std::u16string_view context, int level, std::u16string_view format,
               std::span<const platform::FormatArg> args);

template <class... A>
void Trace(std::u16string_view context, int level, std::u16string_view format, const A&... args) {
  const platform::FormatArg list[sizeof...(A) + 1] = {platform::FormatArg(args)..., platform::FormatArg()};
  TraceArgs(false, context, level, format, std::span<const platform::FormatArg>(list, sizeof...(A)));
}

template <class... A>
void TraceError(std::u16string_view context, std::u16string_view format, const A&... args) {
  const platform::FormatArg list[sizeof...(A) + 1] = {platform::FormatArg(args)..., platform::FormatArg()};
  TraceArgs(true, context, kTraceLevelError, format, std::span<const platform::FormatArg>(list, sizeof...(A)));
}

// The error line "Out of memory error!" in `context`.
void TraceOutOfMemory(std::u16string_view context);

// Ordinary trace line, skipped (arguments not evaluated) while the trace switch is off.
#define HMIDRV_TRACE(context, level, ...)                           \
  do {                                                              \
    if (::hmidrv::TraceSwitch()) ::hmidrv::Trace(context, level, __VA_ARGS__); \
  } while (0)
// Error line: always handed to the log (its filter still applies).
#define HMIDRV_TRACE_ERROR(context, ...) ::hmidrv::TraceError(context, __VA_ARGS__)

// ---------------------------------------------------------------------------------------------------------
// The driver log object

// What the log tells about the driver and its caller (error pages, message boxes, the diagnostics window).
struct DriverLogIdentity {
  std::string shortName = "Default";       // the driver's short name ("qzControl")
  long driverId = 0;                        // the driver number (303): "KDV%05ld"
  std::string description;                  // "qzControl Driver"
  int callerKind = 0;                       // 2: the HMI runtime; 1: the second caller kind
  std::u16string callerName;                // "qzVantor"
  platform::WindowId callerWindow = platform::kNoWindow;
};

// The file form of the log: plain text (".log", rotation ".old") or HTML (".html", rotation "_OLD.html").
enum class LogForm { kText, kHtml };

class DriverLogFile {
 public:
  virtual ~DriverLogFile();
  DriverLogFile(const DriverLogFile&) = delete;
  DriverLogFile& operator=(const DriverLogFile&) = delete;

  // Shows the errors of the driver's initialization to the operator: 1 shown, 0 not. Called under the lock.
  virtual int ShowInitializationError() = 0;

  // The recursive lock; every operation below expects it held (LogLockGuard).
  void Lock();
  void Unlock();
  int LockDepth() const noexcept { return depth_; }

  // Name and folder of the log file. SetFileName keeps the part before the last '.' and adds the form's
  // extension; SetDirectory takes a folder text (a text without any '\' gets one appended). Both rebuild
  // the full path and, while logging is on, reopen the file under a changed path.
  void SetFileName(std::u16string_view name);
  void SetDirectory(std::u16string_view directory);
  const std::u16string& FileName() const noexcept { return fileName_; }
  const std::u16string& Directory() const noexcept { return directory_; }
  const std::u16string& FullPath() const noexcept { return fullPath_; }

  // File logging: on opens the file (stays off when that fails), off closes it.
  void SetLogging(bool on);
  bool IsLogging() const noexcept { return loggingOn_.load(std::memory_order_relaxed); }

  void SetFilter(int filter) noexcept { filter_.store(filter, std::memory_order_relaxed); }
  int GetFilter() const noexcept { return filter_.load(std::memory_order_relaxed); }
  void DisableOutput() noexcept { SetFilter(-1); }
  void SetMaxSize(int bytes) noexcept;
  int MaxSize() const noexcept { return maxSize_; }

  bool IsErrorPending() const noexcept { return errorPending_.load(std::memory_order_relaxed); }
  void SetErrorPending(bool pending) noexcept { errorPending_.store(pending, std::memory_order_relaxed); }

  // Whether a line of `level` is written anywhere (file or diagnostics window).
  bool IsLevelEnabled(int level) const noexcept;

  // Writes one line "stamp ---> message" (with the filter's bit 7: "stamp   context  --->  message"):
  //  - the attached diagnostics window gets the message alone;
  //  - the file gets it while logging is on and the level passes the filter, and always for level 0 and
  //    contexts beginning with '!' (error lines), which open the file for the line when logging is off
  //    and mark an error pending;
  //  - a line that with stamp and context reaches 1024 characters is replaced by "String to be displayed
  //    is too long - Data not displayed";
  //  - below 102400 free bytes on the log's volume the line "Disk space is low.  Turning off logging" is
  //    written once and then nothing until the space returns; below 51200 bytes nothing at all;
  //  - past the maximum size the file is renamed to its rotation name (an older one is deleted) and a new
  //    file is started.
  void WriteLog(int level, std::u16string_view context, std::u16string_view message);

  // The diagnostics display program's window: open attaches (starting the program when needed), closed
  // (or filter 0) detaches and closes it. With caller kind 2 the value itself is taken as the window.
  void AttachDiagnosticsWindow(uintptr_t open);
  void SendToDiagnosticsWindow(int level, std::u16string_view text);
  platform::WindowId DiagnosticsWindow() const noexcept { return diagnosticsWindow_.load(std::memory_order_relaxed); }

  void SetIdentity(const DriverLogIdentity& identity);
  const DriverLogIdentity& Identity() const noexcept { return identity_; }

  virtual std::u16string_view GetExtension() const = 0;
  virtual std::u16string_view GetRotationSuffix() const = 0;

 protected:
  DriverLogFile();
  // Sets the default names ("Default.<extension>" in "\"); called by each derived constructor.
  void InitializeNames();

  virtual void WriteLine(int level, std::string_view text);
  virtual void CloseFile();
  virtual bool OpenFile();

  // Writes raw bytes to the open file.
  bool WriteBytes(std::string_view bytes);
  bool FileOpen() const noexcept;
  void BuildPath();

  struct FileState;

  std::recursive_mutex lock_;
  int depth_ = 0;
  std::u16string fileName_;
  std::u16string directory_;
  std::u16string fullPath_;
  std::unique_ptr<FileState> file_;
  // Read without the lock by the trace routine's level test; written under it.
  std::atomic<bool> loggingOn_{false};
  std::atomic<bool> errorPending_{false};
  bool initialised_ = false;
  std::atomic<int> filter_{0};
  int maxSize_ = 1048576;
  std::atomic<platform::WindowId> diagnosticsWindow_{platform::kNoWindow};
  bool lowDisk_ = false;
  DriverLogIdentity identity_;
};

// The module's log object (null when none exists).
DriverLogFile* TraceLog() noexcept;
// Makes the module's log object of the given form (replacing an existing one). Filter 0, file logging off,
// maximum size 1048576.
DriverLogFile* CreateTraceLog(LogForm form, const DriverLogIdentity& identity = {});
// Switches file logging off and deletes the log object.
void DestroyTraceLog();

// Holds the log's lock for its scope; does nothing when no log object exists.
class LogLockGuard {
 public:
  LogLockGuard() : log_(TraceLog()) {
    if (log_) log_->Lock();
  }
  ~LogLockGuard() {
    if (log_) log_->Unlock();
  }
  LogLockGuard(const LogLockGuard&) = delete;
  LogLockGuard& operator=(const LogLockGuard&) = delete;

 private:
  DriverLogFile* log_;
};

// ---------------------------------------------------------------------------------------------------------
// Filter and file-logging operations (each takes the log's lock)

int GetTraceFilter();                  // -1 without a log
void SetTraceFilter(int filter);
void DisableTraceFilter();             // filter -1
int GetFileLogging();                  // 0 without a log
void SetFileLogging(int on);           // sets the trace switch too, even without a log
void SetMaxLogFileSize(int bytes);
void SetLoggingLocation(std::u16string_view folder);
void SetLogFileName(std::u16string_view name);
bool IsErrorLogPending();
int ShowErrorLog();                    // ShowInitializationError under the lock; 0 without a log

// The exports' settings calls.
void GetLogSettings(int* level, int* detail, int* fileLogging);
void SetLogSettings(int level, int detail, int fileLogging);
// Does nothing for caller kind 2 (taken from the log's identity).
void MonitorDriver(int level, uintptr_t diagnosticsWindow, int fileLogging);

// ---------------------------------------------------------------------------------------------------------
// Settings binding (the diagnostics settings library "DRVDIAGCE.DLL")

// Folder of the driver module (where the settings library is looked for: its "Drivers" subfolder, then the
// folder itself). Defaults to the folder of the shared object or program this code is linked into. Tests
// and hosts may set it; an empty path restores the default.
void SetDriverModuleFolder(const std::filesystem::path& folder);
std::filesystem::path DriverModuleFolder();

// Set-up: makes the binding with `settingsPath`, loads and binds the library, initialises it for
// `driverNumber`, takes the maximum file size from it, switches the filter off (-1) until the
// initialisation phase and frees the library again (the binding stays). False, with no binding left, when
// the library cannot be loaded or bound or does not accept the settings file. A second call with a binding
// in place returns true and changes nothing.
bool SetupLogSettings(std::u16string_view settingsPath, int driverNumber = 303, uintptr_t callerHandle = 0);
bool HasLogSettingsBinding();
// Deletes the binding (at unload).
void DeleteLogSettingsBinding();

// The two phases: initialisation (start of the driver's initialisation) and runtime (after a successful
// table build). Each loads the library for the moment, reads its settings and frees it; returns 1.
int ReadInitializationLogSettings(uintptr_t callerHandle = 0);
int ReadRuntimeLogSettings(uintptr_t callerHandle = 0);

}  // namespace hmidrv
