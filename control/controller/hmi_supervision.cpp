/*
 * Watches a running HMI program through a heartbeat variable, and the panel's free memory, and
 * answers trouble with a restart or a reboot. Step first clamps the project's settings into member
 * values, which the later checks of the same pass use. When the heartbeat stalls, a separate
 * thread ends the old process, waits and starts the program again, so that the calling loop is not
 * held up. Both sides share the variable database under the value lock, an atomic running flag and
 * a stop event.
 */
#include "control/controller/hmi_supervision.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "control/base/error_record.h"
#include "control/base/event_log.h"
#include "control/base/locks.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/performance_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "platform/power/power.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"

namespace control {
namespace {

// Limits in the units of the variables, KB and minutes. The lower ones equal the values in force
// before the first step: 128 KB is 131072 bytes, 10 minutes are 600000 ms.
constexpr uint32_t kThresholdHighKb = 1024;
constexpr uint32_t kThresholdLowKb = 128;
constexpr uint32_t kIntervalHighMinutes = 1440;
constexpr uint32_t kIntervalLowMinutes = 10;

std::u16string WithNumber(std::u16string_view format, uint32_t value) {
  std::u16string text(format);
  const size_t at = text.find(u"%d");
  if (at != std::u16string::npos) text.replace(at, 2, platform::fromUtf8(std::to_string(value)));
  return text;
}

// Clamps a DInt setting, compared unsigned, with the information text of the side it left.
uint32_t Clamp(DIntVariable* v, uint32_t low, uint32_t high, std::u16string_view tooHigh,
               std::u16string_view tooLow, EventLog& log, uint32_t line) {
  uint32_t value = 0;
  {
    VariableLockGuard lock;
    // The cast sends negative settings to the upper limit: -1 becomes 4294967295, so a threshold
    // of -1 KB ends as 1024, not 128.
    value = static_cast<uint32_t>(v->GetValue());
  }
  uint32_t clamped = value;
  if (value > high) {
    clamped = high;
    log.ReportInfo(kModuleHmiSupervision, line, WithNumber(tooHigh, high));
  } else if (value < low) {
    clamped = low;
    log.ReportInfo(kModuleHmiSupervision, line, WithNumber(tooLow, low));
  }
  if (clamped != value) {
    VariableLockGuard lock;
    v->SetValue(static_cast<int32_t>(clamped));
  }
  return clamped;
}

// A variable the project does not define counts as false, so a feature stays off unless it is both
// defined and set. Takes the value lock itself.
bool IsTrue(BoolVariable* v) {
  if (v == nullptr) return false;
  VariableLockGuard lock;
  return GetDIntValue(v) != 0;
}

void SetLocalTime(DateTimeVariable* v) {
  if (v == nullptr) return;
  const platform::SystemTime t = platform::localNow();
  const int32_t fields[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds};
  VariableLockGuard lock;
  v->SetFields(fields);
}

// Compares the files themselves, not the spelling of the paths. An empty path or a failed lookup
// counts as different, which keeps EndNamedProcess from ending the process.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

}  // namespace

HmiSupervision::HmiSupervision(VariableDatabase& database, EventLog& log)
    : database_(database), log_(log), stop_(platform::Event::create(true, false)) {}

// The event must be set before the join: it cuts short the restart thread's waits, which could
// otherwise last more than 30 minutes. Holding threadMutex_ here cannot deadlock, because the
// restart thread does not take it.
HmiSupervision::~HmiSupervision() {
  stop_.set();
  std::lock_guard<std::mutex> hold(threadMutex_);
  if (restart_.valid()) restart_.join();
}

// A last change of 0 marks that no heartbeat has been seen, so the next check takes the current
// value as its starting point. A restart already running is not touched.
void HmiSupervision::Reset() {
  passesPerCheck_ = kFirstPassesPerCheck;
  restartIntervalMs_ = kFirstRestartIntervalMs;
  lowMemoryThreshold_ = kFirstLowMemoryThreshold;
  lastWatchdogValue_ = 0;
  lastWatchdogChange_ = 0;
}

void HmiSupervision::Step(uint32_t effectiveTargetScan, uint32_t nowMs) {
  CheckWatchdogSettings();
  ComputeCheckPeriod(effectiveTargetScan);
  CheckLowMemory();
  CheckHmiWatchdog(nowMs);
}

void HmiSupervision::CheckWatchdogSettings() {
  if (IsTrue(GetPerformanceBool(database_, kKovLowMemoryRebootEnabled))) {
    if (DIntVariable* threshold = GetPerformanceDInt(database_, kKovLowMemoryRebootThreshold)) {
      const uint32_t kb = Clamp(
          threshold, kThresholdLowKb, kThresholdHighKb,
          u" Variable KovLowMemoryRebootThreshold is set too high.  Setting to upper limit of %d KB.",
          u" Variable KovLowMemoryRebootThreshold is set too low.  Setting to lower limit of %d KB.", log_,
          __LINE__);
      lowMemoryThreshold_ = kb * 1024;
    }
  }
  if (GetPerformanceBool(database_, kKovVantorRestartEnabled) == nullptr) return;
  if (DIntVariable* interval = GetPerformanceDInt(database_, kKovVantorRestartInterval)) {
    const uint32_t minutes = Clamp(
        interval, kIntervalLowMinutes, kIntervalHighMinutes,
        u" Variable KovVantorRestartInterval is set too high. Setting to upper limit of %d minutes.",
        u" Variable KovVantorRestartInterval is set too low. Setting to lower limit of %d minutes.", log_,
        __LINE__);
    restartIntervalMs_ = minutes * 60000;
  }
  const bool noProcessId = GetPerformanceString(database_, kKovVantorRestartProcessId) == nullptr;
  const bool noWatchdog = GetPerformanceDInt(database_, kKovVantorRestartWatchdog) == nullptr;
  // Restarting needs both variables. Taking the enabling variable out of its slot makes later
  // passes return above, so the errors are not reported again on each check.
  if (!noProcessId && !noWatchdog) return;
  {
    // The IPC command threads look at this slot under their request guard.
    IpcRequestLock::LoadGuard guard(GetIpcRequestLock());
    VariableLockGuard lock;
    database_.SetPerformanceSlot(kKovVantorRestartEnabled, nullptr);
  }
  if (noProcessId) {
    log_.Report(kModuleHmiSupervision, __LINE__, EventLog::kTypeError, EventLog::kEventLog,
                u" No KovVantorRestartProcessId variable defined.  Disabling auto Vantor Runtime watchdog "
                u"feature.");
  }
  if (noWatchdog) {
    log_.Report(kModuleHmiSupervision, __LINE__, EventLog::kTypeError, EventLog::kEventLog,
                u" No KovVantorRestartWatchdog variable defined, Disabling auto Vantor Runtime watchdog "
                u"feature.");
  }
}

// Gives three checks per restart interval, counted in scan passes: 600000 ms / 3 / 100 ms is 2000
// passes. A scan of 0 is taken as 100 ms to avoid dividing by zero.
void HmiSupervision::ComputeCheckPeriod(uint32_t effectiveTargetScan) {
  const uint32_t scan = effectiveTargetScan == 0 ? 100 : effectiveTargetScan;
  passesPerCheck_ = (restartIntervalMs_ / 3) / scan;
}

void HmiSupervision::CheckLowMemory() {
  if (!IsTrue(GetPerformanceBool(database_, kKovLowMemoryRebootEnabled))) return;
  if (platform::availablePhysicalMemory() >= lowMemoryThreshold_) return;
  CountAndStamp(kKovLowMemoryRebootCount, kKovLowMemoryRebootLast);
  RequestReboot("low memory");
}

void HmiSupervision::CheckHmiWatchdog(uint32_t nowMs) {
  if (!IsTrue(GetPerformanceBool(database_, kKovVantorRestartEnabled))) return;
  DIntVariable* watchdog = GetPerformanceDInt(database_, kKovVantorRestartWatchdog);
  if (watchdog == nullptr) return;
  int32_t w = 0;
  {
    VariableLockGuard lock;
    w = watchdog->GetValue();
  }
  // Any change counts as a heartbeat, a step down included. The first look after Reset only sets
  // the starting point.
  if (w != lastWatchdogValue_ || lastWatchdogChange_ == 0) {
    lastWatchdogChange_ = nowMs;
    lastWatchdogValue_ = w;
    return;
  }
  // Unsigned subtraction stays right when the millisecond clock wraps: a change at 4294967000 and
  // a now of 500 give 796 ms.
  if (nowMs - lastWatchdogChange_ <= restartIntervalMs_) return;
  if (ProcessIdValue() == 0) {
    // The HMI has not reported since the last restart.
    lastWatchdogChange_ = nowMs;
    return;
  }
  lastWatchdogChange_ = nowMs;
  {
    std::lock_guard<std::mutex> hold(threadMutex_);
    // One restart at a time: a restart whose HMI wrote its id but whose thread has not yet seen it is
    // left to end by itself.
    if (restartRunning_.load()) return;
    if (restart_.valid()) {
      // The last restart's thread has ended: joined and let go, so that the object starts the next one.
      restart_.join();
      restart_ = platform::Thread();
    }
    // The kept value and the variable are zeroed together, so that the next check does not take
    // this reset for a heartbeat.
    lastWatchdogValue_ = 0;
    {
      VariableLockGuard lock;
      watchdog->SetValue(0);
    }
    // Set before the start: a thread that ended at once could otherwise clear the flag first and
    // leave it true for good.
    restartRunning_.store(true);
    if (restart_.start([this] {
          RestartHmiThread();
          restartRunning_.store(false);
          return 0u;
        }, platform::ThreadOptions{"HMI restart", {}, 0})) {
      ++restartsStarted_;
    } else {
      // No thread will clear the flag, and left true it would block later restarts.
      restartRunning_.store(false);
    }
  }
}

// Reads the leading decimal number of the text: " 123abc" gives 123. An empty text, a sign or a
// number above INT32_MAX gives 0, which callers take as no process id.
int32_t HmiSupervision::ProcessIdValue() const {
  StringVariable* v = GetPerformanceString(database_, kKovVantorRestartProcessId);
  if (v == nullptr) return 0;
  VariableLockGuard lock;
  const char16_t* text = v->Data();
  const uint32_t length = v->Length();
  uint32_t i = 0;
  while (i < length && (text[i] == u' ' || text[i] == u'\t')) ++i;
  int64_t value = 0;
  for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(value);
}

// Any text counts, even one that ProcessIdValue reads as 0.
bool HmiSupervision::ProcessIdWritten() const {
  StringVariable* v = GetPerformanceString(database_, kKovVantorRestartProcessId);
  if (v == nullptr) return false;
  VariableLockGuard lock;
  return v->Length() != 0;
}

// A variable that is not defined is skipped. The lock ends with the inner block, before
// SetLocalTime takes it again.
void HmiSupervision::CountAndStamp(int32_t countSlot, int32_t lastSlot) {
  if (DIntVariable* count = GetPerformanceDInt(database_, static_cast<PerformanceSlot>(countSlot))) {
    VariableLockGuard lock;
    count->SetValue(count->GetValue() + 1);
  }
  SetLocalTime(GetPerformanceDateTime(database_, static_cast<PerformanceSlot>(lastSlot)));
}

void HmiSupervision::RequestReboot(const char* reason) {
  std::string error;
  if (!platform::requestReboot(reason, &error)) {
    log_.Report(kModuleHmiSupervision, __LINE__, EventLog::kTypeError, EventLog::kEventLog,
                u" Panel reboot failed: " + platform::fromUtf8(error));
  }
}

bool HmiSupervision::Wait(uint32_t ms) { return !stop_.wait(ms).acquired(); }

void HmiSupervision::EndNamedProcess() {
  const int32_t pid = ProcessIdValue();
  if (pid <= 0) return;
  std::filesystem::path executable;
  bool found = false;
  for (const platform::ProcessInfo& p : platform::listProcesses()) {
    if (p.pid == pid) {
      executable = p.path;
      found = true;
      break;
    }
  }
  if (!found) return;  // gone already: nothing to end
  const std::u16string program = HmiProgram();
  const std::filesystem::path hmi = platform::resolveProgram(platform::toUtf8(program));
  if (!SameFile(executable, hmi)) {
    log_.Report(kModuleHmiSupervision, __LINE__, EventLog::kTypeError, EventLog::kEventLog,
                u" Process " + platform::fromUtf8(std::to_string(pid)) +
                    u" named by KovVantorRestartProcessId is not the HMI program " + program +
                    u"; it is not ended.");
    return;
  }
  platform::endProcess(pid, std::chrono::milliseconds(2000));
}

// After a 10 s pause come up to three starts 10 minutes apart, with a last look at the id 30
// minutes after the first. The program is started even when EndNamedProcess ended nothing.
void HmiSupervision::RestartHmiThread() {
  EndNamedProcess();
  // Cleared after EndNamedProcess has read it; from here on, a text in the variable is taken to
  // mean that the new HMI has reported.
  if (StringVariable* v = GetPerformanceString(database_, kKovVantorRestartProcessId)) {
    VariableLockGuard lock;
    v->Assign(0, u"", 0);
  }
  if (!Wait(kRestartDelayMs)) return;
  const std::u16string program = HmiProgram();
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (ProcessIdWritten()) return;
    std::string error;
    if (platform::startProcess(program, u"", {}, &error) == 0) {
      log_.Report(kModuleHmiSupervision, __LINE__, EventLog::kTypeError, EventLog::kEventLog,
                  u" " + platform::fromUtf8(error));
    }
    // Each attempt is counted and followed by the full wait, including one whose start failed.
    CountAndStamp(kKovVantorRestartCount, kKovVantorRestartLast);
    if (!Wait(kStartAttemptMs)) return;
  }
  if (ProcessIdWritten()) return;
  log_.Report(kModuleHmiSupervision, __LINE__, EventLog::kTypeError, EventLog::kEventLog,
              u" Unable to start Vantor after 3 tries.");
  if (IsTrue(GetPerformanceBool(database_, kKovLowMemoryRebootEnabled))) {
    CountAndStamp(kKovLowMemoryRebootCount, kKovLowMemoryRebootLast);
    RequestReboot("HMI program could not be started");
  }
}

// The registry is read on each call, so a changed setting applies from the next call on. A missing
// key, an unreadable value or an empty one gives the default.
std::u16string HmiSupervision::HmiProgram() {
  platform::RegKey key;
  std::u16string value;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kSupervisionSettingKey) == 0 &&
      key.getString(kHmiProgramSettingValue, &value) == 0 && !value.empty()) {
    return value;
  }
  return kDefaultHmiProgram;
}

bool HmiSupervision::WriteHmiProgramSetting(std::u16string_view program) {
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kSupervisionSettingKey) != 0) return false;
  return key.setString(kHmiProgramSettingValue, program) == 0;
}

}  // namespace control
