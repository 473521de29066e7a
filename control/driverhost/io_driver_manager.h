// The I/O driver manager: the one object through which the controller drives its field I/O.
//
// It holds up to nine loaded driver plug-ins (IoDriver, one per slot; the registry's driver number n
// lives in slot n - 1), loads them and their configuration from the run file (sections 100 and 101+),
// initialises and starts them when the logic solver starts, reads inputs before and writes outputs after
// every scan, stops and unloads them, and turns every driver result into the I/O status variables
// (#IOFault, #IOStatus[slot + 1], #IOStatusText[slot + 1]) and, for failures, into event-log entries.
//
// The controller's use, all on its main thread:
//
//   control::DriverHostContext context;
//   context.database = &app.Database();            // status variables, variable ids of the configuration
//   context.eventLog = &app.EventLog();            // null: the process event log
//   context.driversFolder = programFolder / "drivers";
//   control::IoDriverManager io(context);
//
//   io.LoadDrivers(reader);                        // loading state; then test io.GetErrorRecord().IsSet()
//   io.InitializeDrivers(startMode != 0);          // solver start
//   if (io.StartDrivers() != 0) fail start;
//   each scan: io.ReadInputs(); logic; io.WriteOutputs();
//   io.StopDrivers();                              // when stopping ends
//   io.UnloadDrivers();                            // before the next load, and at shut-down
//
// Every call into a driver runs inside the platform's plug-in guard: an exception or a hardware fault in
// a driver is written to the event log ("S/W exception occurred in ioRead function: 0xC0000005." and its
// kin) and the operation returns -1 without calling the remaining drivers in that pass. A driver's own
// error results are not errors of the controller: they become the status variables, and the controller's
// states decide from #IOFault what to do.
//
// The scan path (ReadInputs, WriteOutputs) allocates nothing and fetches a driver's error text only when
// a status code changes (and, for an unchanged failing write, on every 22nd pass).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "control/base/error_record.h"

class VersionedIpstream;

namespace control {

class EventLog;
class IoDriver;
class Variable;
class VariableDatabase;

// What the driver host takes from the application object.
struct DriverHostContext {
  // The controller's variable table: the I/O status variables are its system-variable slots, the
  // configuration's variable ids are looked up in it, and its host answers whether a run-mode store
  // switch is in progress (the variable look-ups of the callback table). Required.
  VariableDatabase* database = nullptr;
  // Where failures and plug-in faults are reported; null: the process event log.
  EventLog* eventLog = nullptr;
  // The folder the driver libraries are loaded from; empty: "drivers" beside the running program.
  std::filesystem::path driversFolder;
};

class IoDriverManager {
 public:
  static constexpr int32_t kSlotCount = 9;
  // Entries of the remembered status (entry 0 is only cleared).
  static constexpr int32_t kStatusCount = 10;
  // A failing write whose code does not change refreshes its text after this many unchanged passes.
  static constexpr int32_t kTextRefreshPasses = 20;

  explicit IoDriverManager(const DriverHostContext& context);
  // Unloads the drivers (no export is called).
  virtual ~IoDriverManager();
  IoDriverManager(const IoDriverManager&) = delete;
  IoDriverManager& operator=(const IoDriverManager&) = delete;

  // Reports a driver's status code: an event-log entry (a warning for 550-599 and 900-999, else an
  // error) with the driver's name and its text for the code, and the slot's #IOStatusText. Does not
  // write #IOStatus. 0; -1 when fetching the driver's texts faulted.
  virtual int32_t ReportDriverFailure(int32_t slot, int32_t code);
  // Reads the driver registry (section 100), creates and loads each configured driver with its data
  // section (101, 102, ... in slot order) and leaves the result in GetErrorRecord(): set means the load
  // failed and the program must not start. Clears #IOFault, #IOStatus and #IOStatusText first. 0.
  virtual int32_t LoadDrivers(VersionedIpstream& reader);
  // Destroys every driver (frees its library) and empties the slots; the driver count becomes 0. 0.
  virtual int32_t UnloadDrivers();
  // Enables (non-zero) or disables the I/O. When enabling, calls each driver's Initialize (once per
  // load); a failure is reported and published in #IOFault / #IOStatus. 0; -1 when a guard fired.
  virtual int32_t InitializeDrivers(uint32_t enable);
  // Initialises as above, then StartScan(0) on every driver. 0; -1 when a guard fired or a status text
  // could not be fetched. Nothing while the I/O is disabled.
  virtual int32_t StartDrivers();
  // StopScan on every driver; #IOStatus shows each result. 0; -1 when a guard fired.
  virtual int32_t StopDrivers();
  // ReadIO on every driver; the result is kept with the driver and published by the next WriteOutputs.
  // 0; -1 when a guard fired.
  virtual int32_t ReadInputs();
  // WriteIO on every driver, then each slot's status: the write result when the write failed, else the
  // last read result. 0; -1 when a guard fired.
  virtual int32_t WriteOutputs();

  // The highest occupied slot + 1 after a load, 0 after an unload.
  int32_t GetDriverCount() const { return driverCount_; }
  // The driver in a slot (0-8), or null.
  IoDriver* GetDriver(int32_t slot) const;
  // The result of the last LoadDrivers.
  ErrorRecord& GetErrorRecord() { return errorRecord_; }
  const ErrorRecord& GetErrorRecord() const { return errorRecord_; }
  uint32_t IsIoEnabled() const { return ioEnabled_; }
  // The status code last published for a slot (0-8).
  int32_t GetLastStatus(int32_t slot) const;
  // Clears the remembered status codes (a cold start's reset of the scan statistics).
  void ClearLastStatus();

  // The folder the next LoadDrivers loads from (the run-file loader sets it).
  void SetDriversFolder(const std::filesystem::path& folder);
  const std::filesystem::path& GetDriversFolder() const { return driversFolder_; }

  // The text shown wherever a driver supplies none for a code.
  static const char16_t* SubstituteText();

 private:
  void ClearStatusVariables(int32_t from, int32_t to);
  // The slot's #IOStatusText, or null.
  Variable* StatusTextVariable(int32_t slot) const;
  void SetIoFault(bool fault);
  void SetIoStatus(int32_t slot, int32_t code);
  int32_t GetIoStatus(int32_t slot) const;
  void SetStatusText(int32_t slot, const char16_t* text);
  // Calls Initialize on each driver (once per load) and publishes failures; -1 when a guard fired.
  int32_t InitializePresent();
  // The status published after a write (see WriteOutputs); -1 when a guard fired.
  int32_t UpdateScanStatus(int32_t slot, int32_t writeResult);
  // The status text of start and stop; -1 when a guard fired.
  int32_t UpdateStatusText(int32_t slot, int32_t code);
  // Reads the registry entries and creates the drivers; false when the load ends there.
  bool ReadRegistry(VersionedIpstream& reader);
  void SetLoadError(uint32_t line, const char16_t* text);
  EventLog& Log() const;

  IoDriver* drivers_[kSlotCount] = {};
  int32_t driverCount_ = 0;
  uint32_t ioEnabled_ = 0;
  ErrorRecord errorRecord_;
  int32_t lastStatus_[kStatusCount] = {};
  // Unchanged failing writes since the last text refresh.
  int32_t repeatCount_ = 0;

  VariableDatabase* database_;
  EventLog* eventLog_;
  std::filesystem::path driversFolder_;
  // The text buffer of the scan path (no allocation while scanning).
  char16_t text_[256] = {};
};

}  // namespace control
