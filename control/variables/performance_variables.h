// Performance and supervision variables: variables of the control program with
// reserved names beginning with "Kov". The controller writes its scan timings
// into the first kind and reads the settings of its low-memory reboot and of
// the HMI supervision from the second. The runtime does not create them: a
// program that declares one gets it filled or read, one that does not loses
// nothing.
//
// After every load, BindPerformanceVariables looks each name up and keeps the
// variable in the database's performance slot of that name:
//   - a timing variable (KovReadTime, ...) must be a DInt; it is set to 0. Of
//     another type it stays untouched and unbound, without a report;
//   - a supervision variable (KovVantorRestartEnabled, ...) must have its
//     table type; its value is kept (KovVantorRestartProcessId is emptied). Of
//     another type it stays unbound and an error is reported to the event log.
// A variable added later over IPC is bound by the next load.
//
// The writers below test every slot first, so the controller can call them
// whatever the program declared.
#pragma once

#include <cstdint>
#include <string_view>

namespace control {

class BoolVariable;
class DateTimeVariable;
class DIntVariable;
class StringVariable;
class Variable;
class VariableDatabase;

// Slots, in the order the names are bound.
enum PerformanceSlot : int32_t {
  kKovMaxLogicTime,
  kKovScanTime,
  kKovMaxScanTime,
  kKovReadTime,
  kKovMaxReadTime,
  kKovSolveTime,
  kKovMaxSolveTime,
  kKovWriteTime,
  kKovMaxWriteTime,
  kKovSfcTime,
  kKovMaxSfcTime,
  kKovMaxYieldTime,
  kKovRMSSwitchLogicTime,
  kKovRMSTotalTime,
  kKovHOTFirstTime,
  kKovHOTSecondTime,
  kKovLowMemoryRebootThreshold,
  kKovLowMemoryRebootEnabled,
  kKovLowMemoryRebootCount,
  kKovLowMemoryRebootLast,
  kKovVantorRestartWatchdog,
  kKovVantorRestartEnabled,
  kKovVantorRestartInterval,
  kKovVantorRestartProcessId,
  kKovVantorRestartCount,
  kKovVantorRestartLast,
  kKovSRAMWriteTime,
  kPerformanceSlotCount
};

struct PerformanceVariableRow {
  std::u16string_view name;
  uint32_t type;  // VarType
  bool timing;    // set to 0 at binding; a wrong type is not reported
};

// The row of a slot (0 .. kPerformanceSlotCount - 1).
const PerformanceVariableRow& GetPerformanceVariableRow(int32_t slot);

// Binds every name of the table; called by the loading state once per load,
// after the retentive values were restored. Reports go to the database's
// event log (module 5001).
void BindPerformanceVariables(VariableDatabase& database);

// The bound variable of a slot, typed; null when the slot is empty or the
// slot's type is another.
DIntVariable* GetPerformanceDInt(const VariableDatabase& database, PerformanceSlot slot);
BoolVariable* GetPerformanceBool(const VariableDatabase& database, PerformanceSlot slot);
DateTimeVariable* GetPerformanceDateTime(const VariableDatabase& database, PerformanceSlot slot);
StringVariable* GetPerformanceString(const VariableDatabase& database, PerformanceSlot slot);

// The part times of one scan, in milliseconds of the system's millisecond tick
// (differences are wrap-safe). The scan calls the marks in this order with
// the value lock held; each part runs from the previous mark:
//   Start           after the value lock is taken
//   InputsRead      KovReadTime, KovMaxReadTime raised to it
//   LogicSolved     KovSolveTime, KovMaxSolveTime
//   ChartsRun       KovSfcTime, KovMaxSfcTime
//   OutputsWritten  KovWriteTime, KovMaxWriteTime
//   RetentiveSaved  KovSRAMWriteTime (no maximum)
// The maximums are compared with their own values and never lowered.
class ScanTimings {
 public:
  explicit ScanTimings(const VariableDatabase& database) : database_(database) {}
  void Start(uint32_t tickMs) { mark_ = tickMs; }
  void InputsRead(uint32_t tickMs) { Measure(tickMs, kKovReadTime, kKovMaxReadTime); }
  void LogicSolved(uint32_t tickMs) { Measure(tickMs, kKovSolveTime, kKovMaxSolveTime); }
  void ChartsRun(uint32_t tickMs) { Measure(tickMs, kKovSfcTime, kKovMaxSfcTime); }
  void OutputsWritten(uint32_t tickMs) { Measure(tickMs, kKovWriteTime, kKovMaxWriteTime); }
  void RetentiveSaved(uint32_t tickMs) { Measure(tickMs, kKovSRAMWriteTime, kPerformanceSlotCount); }

 private:
  void Measure(uint32_t tickMs, PerformanceSlot time, PerformanceSlot maximum);

  const VariableDatabase& database_;
  uint32_t mark_ = 0;
};

// Writers outside the scan's parts; each takes the value lock itself.
// A logic time above the database's largest-logic-time cell raises the cell
// and becomes KovMaxLogicTime (the controller resets the cell to 0 with its
// other statistics, so KovMaxLogicTime then follows the new largest time).
void ReportLogicTime(VariableDatabase& database, int32_t ms);
// The time between two passes of the controller's main loop: raises
// KovMaxScanTime.
void ReportPassTime(VariableDatabase& database, int32_t ms);
// The time the main loop yielded between two passes: raises KovMaxYieldTime.
void ReportYieldTime(VariableDatabase& database, int32_t ms);
// A run-mode store starts: both of its times become 0.
void ReportRunModeStoreStarted(VariableDatabase& database);
// The switch to the stored program ended: its duration and the time since the
// run-mode store started.
void ReportRunModeStoreSwitched(VariableDatabase& database, int32_t switchMs, int32_t totalMs);

}  // namespace control
