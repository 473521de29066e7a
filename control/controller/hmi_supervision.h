// Supervision of the HMI program and the low-memory reboot.
//
// The project switches both on through its supervision variables (performance_variables.h): the HMI
// increments KovVantorRestartWatchdog and writes its process id into KovVantorRestartProcessId; when the
// heartbeat stays still for longer than KovVantorRestartInterval minutes (10..1440), the HMI is ended and
// started again (at most 3 starts, 10 minutes apart, until it writes its id again; then, when
// KovLowMemoryRebootEnabled is true, a reboot). Independently, while KovLowMemoryRebootEnabled is true, the
// panel is rebooted when the free physical memory falls below KovLowMemoryRebootThreshold KB (128..1024).
//
// The controller's main loop runs Step every PassesPerCheck() passes (about three times per restart
// interval; five passes before the first step): the settings are checked and clamped, the check period
// computed, the memory and the heartbeat looked at. A restart runs on a thread of its own.
//
// The HMI program is a panel path, "\Flash Storage\qzVantorRuntime\Software\Runtime.exe" (the panel's
// Runtime) unless the registry value HKEY_LOCAL_MACHINE\Software\qzControl\Supervision, "HmiProgram"
// names another. The process that KovVantorRestartProcessId names is ended only when its executable is
// that program: any IPC client can write the variable, and another process is reported, never ended.
//
// Times: the controller's millisecond clock for the heartbeat, and the restart thread's waits, both on the
// clock in force. Reboots go through platform::requestReboot (recorded unless the panel enables real ones).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/thread/thread.h"

namespace control {

class EventLog;
class VariableDatabase;

inline constexpr char16_t kDefaultHmiProgram[] = u"\\Flash Storage\\qzVantorRuntime\\Software\\Runtime.exe";
inline constexpr char16_t kSupervisionSettingKey[] = u"Software\\qzControl\\Supervision";
inline constexpr char16_t kHmiProgramSettingValue[] = u"HmiProgram";

class HmiSupervision {
 public:
  static constexpr uint32_t kFirstPassesPerCheck = 5;
  static constexpr uint32_t kFirstRestartIntervalMs = 600000;
  static constexpr uint32_t kFirstLowMemoryThreshold = 131072;
  static constexpr uint32_t kRestartDelayMs = 10000;
  static constexpr uint32_t kStartAttemptMs = 600000;
  static constexpr int kStartAttempts = 3;

  HmiSupervision(VariableDatabase& database, EventLog& log);
  // Ends a restart in progress (its waits are cut short) and waits for its thread.
  ~HmiSupervision();
  HmiSupervision(const HmiSupervision&) = delete;
  HmiSupervision& operator=(const HmiSupervision&) = delete;

  // Back to the first settings (a new controller loop).
  void Reset();

  // The supervision step: the four checks below in order. `effectiveTargetScan` in ms, `nowMs` the
  // controller's clock.
  void Step(uint32_t effectiveTargetScan, uint32_t nowMs);
  void CheckWatchdogSettings();
  void ComputeCheckPeriod(uint32_t effectiveTargetScan);
  void CheckLowMemory();
  void CheckHmiWatchdog(uint32_t nowMs);

  uint32_t PassesPerCheck() const { return passesPerCheck_; }
  uint32_t RestartIntervalMs() const { return restartIntervalMs_; }
  uint32_t LowMemoryThreshold() const { return lowMemoryThreshold_; }

  // True while a restart thread runs.
  bool RestartInProgress() const { return restartRunning_.load(); }
  // Restart threads started so far.
  uint32_t RestartsStarted() const { return restartsStarted_.load(); }

  // The HMI program: the setting, else the default.
  static std::u16string HmiProgram();
  // Stores the setting (tests and tools that prepare a panel); false when the registry refused it.
  static bool WriteHmiProgramSetting(std::u16string_view program);

 private:
  void RestartHmiThread();
  void EndNamedProcess();
  // Waits on the clock in force; false when the supervision is ending.
  bool Wait(uint32_t ms);
  bool ProcessIdWritten() const;
  int32_t ProcessIdValue() const;
  void CountAndStamp(int32_t countSlot, int32_t lastSlot);
  void RequestReboot(const char* reason);

  VariableDatabase& database_;
  EventLog& log_;

  uint32_t passesPerCheck_ = kFirstPassesPerCheck;
  uint32_t restartIntervalMs_ = kFirstRestartIntervalMs;
  uint32_t lowMemoryThreshold_ = kFirstLowMemoryThreshold;
  int32_t lastWatchdogValue_ = 0;
  uint32_t lastWatchdogChange_ = 0;

  std::mutex threadMutex_;
  platform::Thread restart_;
  platform::Event stop_;
  std::atomic<bool> restartRunning_{false};
  std::atomic<uint32_t> restartsStarted_{0};
};

}  // namespace control
