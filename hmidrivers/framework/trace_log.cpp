// The trace routine, the module's log object, the filter and file-logging operations and the binding of
// the driver logging settings library.
#include "hmidrivers/framework/trace_log.h"

#include <array>
#include <new>

#include "hmidrivers/framework/diagnostics_output.h"
#include "iodrivers/drvdiag/drvdiag.h"
#include "platform/module/module.h"
#include "platform/panel/panel_root.h"

namespace hmidrv {

// Follows the last request made through SetFileLogging, even if there is no log. It is only a
// cheap first test; TraceArgs still asks the log itself whether a line is wanted.
std::atomic<bool> g_traceSwitch{false};

namespace {

// Owns the module's log: CreateTraceLog stores it and DestroyTraceLog deletes it. The release
// store pairs with the acquire loads, so a thread that sees the pointer also sees the finished
// object.
std::atomic<DriverLogFile*> g_traceLog{nullptr};

// The shared message and error-context buffers; used only under the log's lock.
std::u16string& traceMessageBuffer() {
  // Reserved once, on first use. Clearing the string between lines keeps its capacity, so messages
  // that fit need no new allocation.
  static std::u16string buffer = [] {
    std::u16string b;
    b.reserve(kTraceMessageChars);
    return b;
  }();
  return buffer;
}
std::u16string& traceContextBuffer() {
  static std::u16string buffer = [] {
    std::u16string b;
    b.reserve(kTraceContextChars);
    return b;
  }();
  return buffer;
}

// Holds a log's lock for a scope.
class TraceLogHold {
 public:
  // Takes the pointer the caller has already loaded, so the same object is locked, used and
  // unlocked. A null log makes the hold a no-op. The lock is recursive, so operations holding it
  // may call others that take it again.
  explicit TraceLogHold(DriverLogFile* log) : log_(log) {
    if (log_) log_->Lock();
  }
  ~TraceLogHold() {
    if (log_) log_->Unlock();
  }
  TraceLogHold(const TraceLogHold&) = delete;
  TraceLogHold& operator=(const TraceLogHold&) = delete;

 private:
  DriverLogFile* log_;
};

// ---------------------------------------------------------------------------------------------------------
// Settings binding

struct LogSettingsBinding {
  // What one phase hands to the next is the path and the driver number. The library, the function
  // pointers and both flags are valid for one load only and are reset by
  // releaseLogSettingsLibrary.
  std::u16string settingsPath;
  platform::Module library;
  DrvdiagInitializeFn initialize = nullptr;
  DrvdiagCloseFn close = nullptr;
  DrvdiagDialogBoxFn dialogBox = nullptr;
  DrvdiagGetterFn runtimeLoggingToFile = nullptr;
  DrvdiagGetterFn runtimeFilter = nullptr;
  DrvdiagGetterFn runtimeDisabled = nullptr;
  DrvdiagGetterFn initLoggingToFile = nullptr;
  DrvdiagGetterFn initFilter = nullptr;
  DrvdiagGetterFn initDisabled = nullptr;
  DrvdiagGetterFn maxLogFileSize = nullptr;
  int32_t driverNumber = 303;
  bool bound = false;
  bool opened = false;  // DrvdiagInitialize answered 1 for this load
};

// Where both locks are needed, the log's lock is taken first and this one second; the reverse
// order could deadlock. It is not recursive, so code already holding it must call
// logModuleFolderLocked, not DriverModuleFolder.
std::mutex g_logSettingsLock;  // guards g_logSettingsBinding and the module folder
std::unique_ptr<LogSettingsBinding> g_logSettingsBinding;
std::filesystem::path g_logModuleFolderOverride;

// The folder of the shared object (or program) this code is linked into, unless one was set. Called with
// g_logSettingsLock held.
std::filesystem::path logModuleFolderLocked() {
  if (!g_logModuleFolderOverride.empty()) return g_logModuleFolderOverride;
  // The function's own address identifies the module that contains this code, which need not be
  // the running program.
  const std::filesystem::path file = platform::moduleFileOf(reinterpret_cast<const void*>(&logModuleFolderLocked));
  if (file.empty()) return platform::executableFolder();
  return file.parent_path();
}

// Where the settings library may come from: the "Drivers" folder below the driver module's folder, that
// folder itself, and the program's own folder. Never a path from outside input, never the loader's search.
platform::Module loadLogSettingsLibrary() {
  const std::filesystem::path moduleFolder = logModuleFolderLocked();
  const std::string inDrivers = std::string("Drivers\\") + kDrvdiagFileName;
  if (!moduleFolder.empty()) {
    platform::Module m = platform::Module::load(inDrivers, moduleFolder);
    if (m) return m;
    m = platform::Module::load(kDrvdiagFileName, moduleFolder);
    if (m) return m;
  }
  const std::filesystem::path programFolder = platform::executableFolder();
  // When both folders are the same, the file has already been tried there.
  if (!programFolder.empty() && programFolder != moduleFolder) {
    platform::Module m = platform::Module::load(kDrvdiagFileName, programFolder);
    if (m) return m;
  }
  return {};
}

// Frees the library of a binding (closing its settings file first, so that a library that stays mapped
// holds no open file and accepts the next initialisation).
void releaseLogSettingsLibrary(LogSettingsBinding& binding) {
  // The settings file is closed only if initialize accepted it during this load, so a repeated
  // release does not call close again.
  if (binding.library && binding.bound && binding.opened && binding.close) binding.close(0);
  binding.opened = false;
  binding.bound = false;
  // These pointers lead into the library's code, so they are cleared together with it; the next
  // load has to bind them again.
  binding.initialize = nullptr;
  binding.close = nullptr;
  binding.dialogBox = nullptr;
  binding.runtimeLoggingToFile = binding.runtimeFilter = binding.runtimeDisabled = nullptr;
  binding.initLoggingToFile = binding.initFilter = binding.initDisabled = binding.maxLogFileSize = nullptr;
  binding.library.free();
}

// Loads (unless loaded), binds the ten exports in order and, with a settings path, initialises the
// library and takes the maximum file size. False when loading or binding fails; `initialised` tells
// whether DrvdiagInitialize accepted the settings file.
bool loadAndBindLogSettings(LogSettingsBinding& binding, uint32_t callerValue, bool* initialised) {
  if (initialised) *initialised = false;
  if (!binding.library) {
    binding.library = loadLogSettingsLibrary();
    if (!binding.library) return false;
    binding.bound = false;
  }
  if (!binding.bound) {
    // All ten addresses are collected before any is stored, so a missing export leaves the
    // binding's pointers untouched and bound false. The library then stays loaded, and the callers
    // free it through releaseLogSettingsLibrary. The casts below depend on the order of
    // kDrvdiagExportNames.
    void* entries[10] = {};
    for (size_t i = 0; i < 10; ++i) {
      entries[i] = binding.library.symbol(kDrvdiagExportNames[i]);
      if (!entries[i]) return false;
    }
    binding.initialize = reinterpret_cast<DrvdiagInitializeFn>(entries[0]);
    binding.close = reinterpret_cast<DrvdiagCloseFn>(entries[1]);
    binding.dialogBox = reinterpret_cast<DrvdiagDialogBoxFn>(entries[2]);
    binding.runtimeLoggingToFile = reinterpret_cast<DrvdiagGetterFn>(entries[3]);
    binding.runtimeFilter = reinterpret_cast<DrvdiagGetterFn>(entries[4]);
    binding.runtimeDisabled = reinterpret_cast<DrvdiagGetterFn>(entries[5]);
    binding.initLoggingToFile = reinterpret_cast<DrvdiagGetterFn>(entries[6]);
    binding.initFilter = reinterpret_cast<DrvdiagGetterFn>(entries[7]);
    binding.initDisabled = reinterpret_cast<DrvdiagGetterFn>(entries[8]);
    binding.maxLogFileSize = reinterpret_cast<DrvdiagGetterFn>(entries[9]);
    binding.bound = true;
  }
  // The path is empty during SetupLogSettings, which initialises the library itself after binding.
  // In the later phases the path is set, and this block reopens the settings because the library
  // was freed in between. A refused file does not make the function return false; it only leaves
  // opened false.
  if (!binding.settingsPath.empty()) {
    binding.opened = binding.initialize(callerValue, binding.settingsPath.c_str(), binding.driverNumber) != 0;
    if (binding.opened) {
      if (initialised) *initialised = true;
      if (DriverLogFile* log = TraceLog()) log->SetMaxSize(binding.maxLogFileSize());
    }
  }
  return true;
}

// Reads one phase's settings and applies them to the log. The log's lock is held throughout, so no
// other thread can write a line between the change of file logging and the change of filter. If
// the library cannot be loaded, the log keeps its settings, including a filter of -1 left by
// SetupLogSettings, and the result is still 1.
int readLogSettingsPhase(bool runtime, uintptr_t callerHandle) {
  TraceLogHold hold(TraceLog());
  std::lock_guard<std::mutex> bindingHold(g_logSettingsLock);
  if (!g_logSettingsBinding) g_logSettingsBinding = std::make_unique<LogSettingsBinding>();
  LogSettingsBinding& binding = *g_logSettingsBinding;
  if (loadAndBindLogSettings(binding, static_cast<uint32_t>(callerHandle), nullptr)) {
    // All three values are fetched before the release below, since the getters live in the
    // library.
    const int toFile = runtime ? binding.runtimeLoggingToFile() : binding.initLoggingToFile();
    const bool disabled = (runtime ? binding.runtimeDisabled() : binding.initDisabled()) != 0;
    const int filter = runtime ? binding.runtimeFilter() : binding.initFilter();
    SetFileLogging(toFile);
    // The disabled flag outranks the filter value: disabled with a filter of 3 still gives -1.
    if (disabled) {
      DisableTraceFilter();
    } else {
      SetTraceFilter(filter);
    }
  }
  releaseLogSettingsLibrary(binding);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Trace routine

void TraceArgs(bool error, std::u16string_view context, int level, std::u16string_view format,
               std::span<const platform::FormatArg> args) {
  DriverLogFile* log = g_traceLog.load(std::memory_order_acquire);
  if (!log) return;
  if (error) level = kTraceLevelError;
  // Tested before locking and formatting, so a line the filter drops costs neither.
  if (!log->IsLevelEnabled(level)) return;

  // Taken before the shared buffers are touched, since all threads format into the same two
  // strings. It sits outside the try block, so the lock is still held if an allocation fails and
  // is released on every way out.
  TraceLogHold hold(log);
  try {
    std::u16string& message = traceMessageBuffer();
    message.clear();
    platform::appendFormat(message, format, args);
    // Leaves room for a terminator within the 1024 characters. The text is formatted in full first
    // and cut afterwards.
    if (message.size() > kTraceMessageChars - 1) message.resize(kTraceMessageChars - 1);
    if (!error) {
      log->WriteLog(level, context, message);
      return;
    }
    std::u16string& errorContext = traceContextBuffer();
    // The leading '!' is what WriteLog recognises as an error line. With it, at most 510
    // characters of context fit: 511 in all, plus a terminator, make 512.
    errorContext.assign(u"!");
    errorContext.append(context.substr(0, kTraceContextChars - 2));
    log->WriteLog(kTraceLevelError, errorContext, message);
  } catch (const std::bad_alloc&) {
    // No memory for the line: it is dropped; tracing never fails its caller.
  }
}

void TraceOutOfMemory(std::u16string_view context) { TraceError(context, u"Out of memory error!"); }

// ---------------------------------------------------------------------------------------------------------
// The log object

DriverLogFile* TraceLog() noexcept { return g_traceLog.load(std::memory_order_acquire); }

// The old log is destroyed first, so if creating the new one throws, the module is left without a
// log. The returned pointer does not pass ownership; it is valid until the next CreateTraceLog or
// DestroyTraceLog.
DriverLogFile* CreateTraceLog(LogForm form, const DriverLogIdentity& identity) {
  DestroyTraceLog();
  std::unique_ptr<DriverLogFile> log;
  if (form == LogForm::kHtml) {
    log = std::make_unique<DriverHtmlLog>();
  } else {
    log = std::make_unique<DriverTextLog>();
  }
  // Set while the log is still private to this function, so no other thread can see it without its
  // identity.
  log->SetIdentity(identity);
  DriverLogFile* raw = log.release();
  g_traceLog.store(raw, std::memory_order_release);
  return raw;
}

void DestroyTraceLog() {
  // The switch goes off and the pointer becomes null before the log is touched, so calls that
  // start later find nothing to write to.
  g_traceSwitch.store(false, std::memory_order_relaxed);
  DriverLogFile* log = g_traceLog.exchange(nullptr, std::memory_order_acq_rel);
  if (!log) return;
  {
    // The inner scope releases the lock before the delete. The mutex is a member of the log, so
    // unlocking afterwards would touch freed memory.
    TraceLogHold hold(log);
    log->SetLogging(false);
  }
  delete log;
}

// ---------------------------------------------------------------------------------------------------------
// Filter and file-logging operations

int GetTraceFilter() {
  DriverLogFile* log = TraceLog();
  // The same value as a filter that is switched off, so callers need no separate case for a
  // missing log.
  if (!log) return -1;
  TraceLogHold hold(log);
  return log->GetFilter();
}

void SetTraceFilter(int filter) {
  DriverLogFile* log = TraceLog();
  if (!log) return;
  TraceLogHold hold(log);
  log->SetFilter(filter);
}

void DisableTraceFilter() { SetTraceFilter(-1); }

int GetFileLogging() {
  DriverLogFile* log = TraceLog();
  if (!log) return 0;
  TraceLogHold hold(log);
  return log->IsLogging() ? 1 : 0;
}

void SetFileLogging(int on) {
  // Stored before the null test so that it takes effect without a log too. A log created later
  // does not inherit it, because CreateTraceLog goes through DestroyTraceLog, which clears the
  // switch.
  g_traceSwitch.store(on != 0, std::memory_order_relaxed);
  DriverLogFile* log = TraceLog();
  if (!log) return;
  TraceLogHold hold(log);
  log->SetLogging(on != 0);
}

void SetMaxLogFileSize(int bytes) {
  DriverLogFile* log = TraceLog();
  if (!log) return;
  TraceLogHold hold(log);
  log->SetMaxSize(bytes);
}

void SetLoggingLocation(std::u16string_view folder) {
  DriverLogFile* log = TraceLog();
  if (!log) return;
  TraceLogHold hold(log);
  log->SetDirectory(folder);
}

void SetLogFileName(std::u16string_view name) {
  DriverLogFile* log = TraceLog();
  if (!log) return;
  TraceLogHold hold(log);
  log->SetFileName(name);
}

bool IsErrorLogPending() {
  DriverLogFile* log = TraceLog();
  if (!log) return false;
  TraceLogHold hold(log);
  return log->IsErrorPending();
}

int ShowErrorLog() {
  DriverLogFile* log = TraceLog();
  if (!log) return 0;
  // The lock is held until the errors have been shown, so trace lines from other threads that pass
  // the filter wait for that long.
  TraceLogHold hold(log);
  return log->ShowInitializationError();
}

void GetLogSettings(int* level, int* detail, int* fileLogging) {
  DriverLogFile* log = TraceLog();
  TraceLogHold hold(log);
  // A filter of 131 splits into level 3 and detail 128; detail is the bit's value, not 1. Without
  // a log, or with the filter off, -1 splits into level 127 and detail 128.
  const int filter = log ? log->GetFilter() : -1;
  if (level) *level = filter & 0x7F;
  if (detail) *detail = filter & 0x80;
  if (fileLogging) *fileLogging = (log && log->IsLogging()) ? 1 : 0;
}

void SetLogSettings(int level, int detail, int fileLogging) {
  DriverLogFile* log = TraceLog();
  TraceLogHold hold(log);
  // Any nonzero detail sets the bit, so the 128 from GetLogSettings can be passed back: level 3
  // with detail 128 gives 131.
  if (log) log->SetFilter(detail != 0 ? (level | kTraceDetailBit) : level);
  SetFileLogging(fileLogging);
}

void MonitorDriver(int level, uintptr_t diagnosticsWindow, int fileLogging) {
  DriverLogFile* log = TraceLog();
  if (!log) {
    SetFileLogging(fileLogging);
    return;
  }
  TraceLogHold hold(log);
  if (log->Identity().callerKind == 2) return;
  // Keeps the detail choice already in force and replaces only the level: with level 2, a filter
  // of 131 becomes 130, while 3 or -1 becomes 2. The filter is set before the window is attached
  // because AttachDiagnosticsWindow treats a filter of 0 as a request to detach.
  log->SetFilter(log->GetFilter() >= kTraceDetailBit ? (level | kTraceDetailBit) : level);
  log->AttachDiagnosticsWindow(diagnosticsWindow);
  SetFileLogging(fileLogging);
}

// ---------------------------------------------------------------------------------------------------------
// Settings binding

void SetDriverModuleFolder(const std::filesystem::path& folder) {
  // Takes effect at the next load of the settings library, since the folder is looked up afresh
  // each time.
  std::lock_guard<std::mutex> hold(g_logSettingsLock);
  g_logModuleFolderOverride = folder;
}

std::filesystem::path DriverModuleFolder() {
  std::lock_guard<std::mutex> hold(g_logSettingsLock);
  return logModuleFolderLocked();
}

bool SetupLogSettings(std::u16string_view settingsPath, int driverNumber, uintptr_t callerHandle) {
  TraceLogHold hold(TraceLog());
  std::lock_guard<std::mutex> bindingHold(g_logSettingsLock);
  if (g_logSettingsBinding) return true;
  auto binding = std::make_unique<LogSettingsBinding>();
  // The new binding has no path yet, so this call only loads and binds; the settings file is
  // opened below, where a refusal can be turned into a failure.
  if (!loadAndBindLogSettings(*binding, static_cast<uint32_t>(callerHandle), nullptr)) {
    releaseLogSettingsLibrary(*binding);
    return false;
  }
  // A longer path is cut to 259 characters, not refused, and the later phases open the same cut
  // text.
  binding->settingsPath.assign(settingsPath.substr(0, 259));
  binding->driverNumber = driverNumber;
  binding->opened = binding->initialize(static_cast<uint32_t>(callerHandle), binding->settingsPath.c_str(),
                                        driverNumber) != 0;
  if (!binding->opened) {
    releaseLogSettingsLibrary(*binding);
    return false;
  }
  if (DriverLogFile* log = TraceLog()) {
    // Has to be read before the release below, which clears the getter.
    log->SetMaxSize(binding->maxLogFileSize());
    log->DisableOutput();
  }
  releaseLogSettingsLibrary(*binding);
  // Stored only after every step has succeeded, so a failed set-up leaves no binding and can be
  // tried again.
  g_logSettingsBinding = std::move(binding);
  return true;
}

bool HasLogSettingsBinding() {
  std::lock_guard<std::mutex> hold(g_logSettingsLock);
  return g_logSettingsBinding != nullptr;
}

void DeleteLogSettingsBinding() {
  std::lock_guard<std::mutex> hold(g_logSettingsLock);
  // Usually the library has already been freed by the set-up or the last phase, and only the
  // stored path and number go. After this, SetupLogSettings does its full work again.
  if (g_logSettingsBinding) releaseLogSettingsLibrary(*g_logSettingsBinding);
  g_logSettingsBinding.reset();
}

int ReadInitializationLogSettings(uintptr_t callerHandle) { return readLogSettingsPhase(false, callerHandle); }
int ReadRuntimeLogSettings(uintptr_t callerHandle) { return readLogSettingsPhase(true, callerHandle); }

}  // namespace hmidrv
