// The controller: the state machine of the control program, run by the main
// thread of qzControl.
//
// Run is the main loop. Each pass:
//   #ALW_ON, #TRUE := true, #ALW_OFF, #FALSE := false, #Version written;
//   the pass start and the time since the previous pass start are taken
//   (KovMaxYieldTime follows the time the loop was away between passes, and
//   in the scanning states the logic times and KovMaxScanTime are updated);
//   #CurrentTime := local time;
//   the current state's Execute;
//   #Status bits 0x9F cleared, the (possibly new) state's ApplyStatus;
//   #Command carried out, then at most one queued service command;
//   #OCLStatus non-zero sets #Status bit 0x800, #IOFault bits 0x404;
//   every PassesPerCheck passes (five before the first) the HMI supervision
//   step (hmi_supervision.h);
//   the rest of the effective target scan is slept, to the microsecond
//   (30 us held back; 500 us or less not slept).
// The loop ends when the Terminate state is current.
//
// Service commands (PostCommandAndWait / PostCommand; result 0 unless said):
//   1 Reset (argument 0: Reset event with 1, else with 0; open files flushed
//     first)   2 Start   3 Continue   4 Pause   5 Step (Step, then Start, of
//   the state current after the Step)   6 Stop   7 Shutdown
//   8 EnableForces (#Status 0x40000)   9 DisableForces
//   10 ApplyRunModeEdit (the edit's result, 13 without one; #EditCount's low
//      16 bits count the edits)   11 Checkpoint   12 RmsRequest   13 RmsSwitch
//   any other number: result 6.
// #Command bits, the first set one carried out, then #Command := 0:
//   0x01 Stop, 0x02 Start, 0x04 Reset(1), 0x08 Step, 0x10 Continue, 0x20 Pause.
//
// What the states do beyond the state machine (loading a program, starting
// the solver, the scans, stopping, the run-mode store, the shut-down) comes
// in through ControllerActions; the I/O drivers through ControllerIo. Both
// can be replaced (tests drive the state machine with scripted actions).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/base/clock.h"
#include "control/controller/command_queue.h"
#include "control/controller/controller_state.h"

class VersionedIpstream;

namespace control {

class EventLog;
class Variable;
class VariableDatabase;
class ControlAppBase;
class HmiSupervision;
class IoDriverManager;
struct ErrorRecord;

// Service command numbers.
namespace ControllerCommand {
inline constexpr int32_t kReset = 1;
inline constexpr int32_t kStart = 2;
inline constexpr int32_t kContinue = 3;
inline constexpr int32_t kPause = 4;
inline constexpr int32_t kStep = 5;
inline constexpr int32_t kStop = 6;
inline constexpr int32_t kShutdown = 7;
inline constexpr int32_t kEnableForces = 8;
inline constexpr int32_t kDisableForces = 9;
inline constexpr int32_t kApplyRunModeEdit = 10;
inline constexpr int32_t kCheckpoint = 11;
inline constexpr int32_t kRmsRequest = 12;
inline constexpr int32_t kRmsSwitch = 13;
// The result of a number outside 1..13.
inline constexpr int32_t kUnknownResult = 6;
// The result of ApplyRunModeEdit without a pending edit.
inline constexpr int32_t kNoPendingEdit = 13;
}  // namespace ControllerCommand

// Bits of #Command.
namespace CommandBits {
inline constexpr int32_t kStop = 0x01;
inline constexpr int32_t kStart = 0x02;
inline constexpr int32_t kReset = 0x04;
inline constexpr int32_t kStep = 0x08;
inline constexpr int32_t kContinue = 0x10;
inline constexpr int32_t kPause = 0x20;
}  // namespace CommandBits

// The controller's version word, written into #Version.
inline constexpr uint32_t kControllerVersionWord = 0x083C0040u;

// The work of the states. Every operation runs on the controller's main
// thread; an action moves the controller on with SetState / EnterStopping.
class ControllerActions {
 public:
  virtual ~ControllerActions() = default;
  // Initial: starts the controller's services and enters Loading.
  virtual void Initial(Controller& controller) = 0;
  // Loading: loads the program; ends in Starting, Ready or LoadError.
  virtual void Load(Controller& controller) = 0;
  // RMS Load: builds a reloaded program beside the running one.
  virtual void RmsLoad(Controller& controller) = 0;
  // Starting: starts the solver; ends in FirstScan, LoadError or MajorFault.
  virtual void Start(Controller& controller) = 0;
  virtual void FirstScan(Controller& controller) = 0;
  // Running: one scan.
  virtual void Scan(Controller& controller) = 0;
  virtual void BreakPoint(Controller& controller) = 0;
  virtual void SingleScan(Controller& controller) = 0;
  // Stopping: one stop scan or the end of stopping.
  virtual void Stopping(Controller& controller) = 0;
  // ShutDown: releases the program and the drivers and enters Terminate.
  virtual void ShutDown(Controller& controller) = 0;
  // Reads the run file and records its signature: 1 when recorded.
  virtual int32_t CheckRunFile(Controller& controller) = 0;
  // The retentive header update: 1 when the retentive store is available.
  virtual int32_t UpdateRetentiveHeader(Controller& controller, uint32_t flag) = 0;
  // Applies the pending run-mode edit: its result, 13 without one.
  virtual int32_t ApplyRunModeEdit(Controller& controller, uint32_t solverActive) {
    return ControllerCommand::kNoPendingEdit;
  }
  // Switches to the program a run-mode store built, with the retentive store,
  // the variables and the reflective memory following it; false when the
  // variable store did not stay consistent (the switch has happened anyway).
  virtual bool SwitchToReloadedProgram(Controller& controller) { return false; }
  // The solver configuration's force-cold flag.
  virtual uint32_t ForceCold(Controller& controller) { return 0; }
  // Flushes every open file of the runtime.
  virtual void FlushFiles(Controller& controller) {}
  // After the last pass of the main loop.
  virtual void Finish(Controller& controller) {}
};

// The controller's view of the I/O driver host. Every operation answers 0
// on success and -1 when a driver failed fatally.
class ControllerIo {
 public:
  virtual ~ControllerIo() = default;
  virtual int32_t InitializeDrivers(uint32_t enable) { return 0; }
  virtual int32_t StartDrivers() { return 0; }
  virtual int32_t StopDrivers() { return 0; }
  virtual int32_t ReadInputs() { return 0; }
  virtual int32_t WriteOutputs() { return 0; }
  virtual int32_t UnloadDrivers() { return 0; }
  // Forgets the status codes published for the drivers (a cold start).
  virtual void ClearDriverStatus() {}
  virtual int32_t DriverCount() { return 0; }
  // Loads the drivers that the run file configures; false with the reason in
  // `error` when the program must not start.
  virtual bool LoadDrivers(VersionedIpstream& reader, ErrorRecord* error) { return true; }
  // The driver manager behind this view, when there is one (the loader
  // hands it the run file's driver sections).
  virtual IoDriverManager* GetIoDriverManager() { return nullptr; }
};

struct ControllerResources {
  VariableDatabase* database = nullptr;  // required
  EventLog* eventLog = nullptr;          // null: the process event log
  ControlAppBase* app = nullptr;         // null: no run-mode-store flag to keep
  ControllerActions* actions = nullptr;  // null: actions that only move between states
  ControllerIo* io = nullptr;            // null: no I/O
};

class Controller : public CommandQueue {
 public:
  explicit Controller(const ControllerResources& resources);
  ~Controller() override;

  // Sets the defaults of the loop's settings (default percent 40, the
  // supervision counters) and the queue's wiring. The constructor calls it.
  void Open();

  // The main loop: Begin, passes until Terminate is current, then the
  // actions' Finish.
  void Run();
  // The loop's start: consumes "\Flash Storage\init.ctl", creates the system
  // variables, enters Initial and applies #PercentAlloc's rule for
  // #TargetScan.
  void Begin();
  // One pass without its closing sleep. False when Terminate is current (no
  // pass ran).
  bool RunPass();
  // The closing sleep of a pass.
  void SleepRestOfPass();
  bool Terminated() const;

  // While no command is queued, applies #Command (1 when that carried one
  // out), else writes #Version, waits up to 100 ms for a command, writes
  // #CurrentTime and tries again. 1 as soon as a command is queued.
  int32_t WaitForCommand();
  // Carries out #Command; 1 when a bit was acted on.
  int32_t ApplyCommandVariable();
  // Carries out and completes the oldest queued command.
  void DispatchCommand();
  // DispatchCommand when the oldest queued command is `command`; true then.
  bool DispatchIfQueued(int32_t command);
  // The service command itself, without the queue (its result).
  int32_t ExecuteCommand(int32_t command, int32_t argument);
  // Counts a change of the program that is not a run-mode edit (a variable
  // added by an IPC client) as an edit: the 16-bit edit counter goes up by 1
  // and is stored into the low half of #EditCount. Any thread.
  void CountEdit();
  // The current state's Checkpoint event with 0.
  int32_t CheckpointState();

  // ---- States ---------------------------------------------------------------
  ControllerState* GetState(StateId id) const { return states_[static_cast<int32_t>(id)].get(); }
  ControllerState* CurrentState() const { return current_; }
  StateId CurrentStateId() const { return current_ ? current_->Id() : StateId::kInitial; }
  // The state that was current before the current one was entered (Initial before any change).
  StateId PreviousStateId() const { return previous_ ? previous_->Id() : StateId::kInitial; }
  // current := state, then its ApplyStatus. Main thread only.
  void SetState(ControllerState* state);
  void SetState(StateId id) { SetState(GetState(id)); }
  // A fatal I/O error: #FaultCode 9 and the major-fault state.
  void EnterIoFault();
  // Enters Stopping towards `next`, with or without stop scans.
  void EnterStopping(ControllerState* next, uint32_t withStopScans);
  void EnterStopping(StateId next, uint32_t withStopScans) { EnterStopping(GetState(next), withStopScans); }
  // During stopping: changes where it ends (never away from ShutDown) and
  // drops the stop scans.
  void SetStopOutcome(ControllerState* state);
  StoppingState& Stopping() { return *static_cast<StoppingState*>(GetState(StateId::kStopping)); }
  LoadingState& Loading() { return *static_cast<LoadingState*>(GetState(StateId::kLoading)); }
  ShutDownState& ShutDown() { return *static_cast<ShutDownState*>(GetState(StateId::kShutDown)); }

  // ---- Status and performance variables --------------------------------------
  // Resets the scan and logic statistics for a new start (first scan).
  void ResetScanStatistics();
  // #ScanTime, its maximum and the 64-scan average.
  void UpdateScanTimes(uint32_t ms);
  // #LogicTime, its maximum and average, the effective target scan period
  // and the clamps of #TargetScan and #PercentAlloc.
  void UpdateLogicTimes(uint32_t ms, uint32_t mode, uint32_t alternative);
  // Writes the version word into #Version.
  void BuildVersionWord();
  uint32_t EffectiveTargetScan() const { return effectiveTargetScan_; }
  void SetEffectiveTargetScan(uint32_t ms) { effectiveTargetScan_ = ms; }
  void ClearLogicSum() { logicSum_ = 0; }
  uint32_t ComputedPeriod() const { return computedPeriod_; }
  void SetComputedPeriod(uint32_t ms) { computedPeriod_ = ms; }

  // ---- Scan watchdog -----------------------------------------------------------
  // The step of the watchdog timer thread: sets the watchdog flag when
  // #ScanCount did not move since the previous step and the current pass has
  // run for longer than #WatchdogTime.
  void ScanWatchdogTimer();
  // Clears the flag and starts the watchdog thread with a period of
  // #WatchdogTime ms (none when it is 0 or less).
  void StartScanWatchdog();
  // Restarts the watchdog when its period is no longer `ms` (stops it for 0).
  void UpdateScanWatchdog(int32_t ms);
  // Stops the drivers and then the watchdog. A driver failure instead sets
  // #FaultCode 9 and enters MajorFault (the watchdog keeps running).
  void StopSolver();
  // When the watchdog has expired: reports it, sets #FaultCode 7, clears the
  // fault location and enters Stopping towards MajorFault without stop
  // scans; true then.
  bool TestScanWatchdog();
  // The same test during stop scans: the fault changes where stopping ends.
  bool TestScanWatchdogWhileStopping();
  bool WatchdogExpired() const { return ScanWatchdogFlag().load() != 0; }

  // ---- Controller globals --------------------------------------------------------
  uint32_t PassStart() const { return passStart_.load(std::memory_order_relaxed); }
  uint32_t PassPeriod() const { return passPeriod_; }
  uint32_t StartMode() const { return startMode_; }
  void SetStartMode(uint32_t mode) { startMode_ = mode; }
  uint32_t SingleScanRequested() const { return singleScanRequested_; }
  void SetSingleScanRequested(uint32_t value) { singleScanRequested_ = value; }
  uint32_t SolverActive() const { return solverActive_; }
  void SetSolverActive(uint32_t value) { solverActive_ = value; }
  uint32_t InitFileFound() const { return initFileFound_; }
  void SetInitFileFound(uint32_t value) { initFileFound_ = value; }
  uint32_t RmsStartTime() const { return rmsStartTime_; }
  uint32_t DefaultPercent() const { return defaultPercent_; }

  // ---- Services ---------------------------------------------------------------------
  VariableDatabase& Database() const { return *database_; }
  EventLog& Log() const { return *eventLog_; }
  ControllerActions& Actions() const { return *actions_; }
  ControllerIo& Io() const { return *io_; }
  void SetActions(ControllerActions* actions);
  void SetIo(ControllerIo* io);
  HighResClock& Timer() { return timer_; }
  // The HMI supervision and low-memory reboot that the loop steps.
  HmiSupervision& Supervision() { return *supervision_; }
  // Milliseconds of the controller's clock.
  uint32_t Now() { return timer_.GetMilliseconds(); }

  // System variables by row (system_variables.h): the object, null when the
  // row has none.
  Variable* SystemVariable(int32_t row) const;
  int32_t GetSystemDInt(int32_t row) const;
  void SetSystemDInt(int32_t row, int32_t value);
  bool GetSystemBool(int32_t row) const;
  void SetSystemBool(int32_t row, bool value);
  // #CurrentTime := the local time.
  void WriteCurrentTime();
  // #ForceCount := the force table's entry count, and #Status bit 0x40000 := its enabled flag.
  void ShowForceTable();
  // Runs `reset`, which gives the variables their initial values, so that the system variables that show
  // the runtime's own state come out of it as they were: #Status, #EditCount, #OCLScan, #Version,
  // #Platform and the hot-standby link's #StandbyStatus, #StandbySetup, #StandbyPrimary and
  // #StandbyActive keep their values, #ForceCount and the forces bit show the force table. One step under
  // the value lock.
  void KeepRuntimeIndicators(const std::function<void()>& reset);
  // Event-log information of the controller.
  void ReportInfo(uint32_t module, uint32_t line, std::u16string_view text);

 private:
  void CreateStates();
  void RmsRequest();
  void RmsSwitch();

  VariableDatabase* database_;
  EventLog* eventLog_;
  ControlAppBase* app_;
  ControllerActions* actions_;
  ControllerIo* io_;
  std::unique_ptr<ControllerActions> ownActions_;
  std::unique_ptr<ControllerIo> ownIo_;
  HighResClock timer_;

  std::array<std::unique_ptr<ControllerState>, kStateCount> states_;
  ControllerState* current_ = nullptr;
  ControllerState* previous_ = nullptr;

  // Settings of the loop.
  uint32_t defaultPercent_ = 40;
  uint32_t rmsStartTime_ = 0;
  uint32_t passCounter_ = 0;
  uint32_t passesPerCheck_ = 5;
  uint16_t editCounter_ = 0;
  std::unique_ptr<HmiSupervision> supervision_;

  // The pass.
  std::atomic<uint32_t> passStart_{0};
  uint32_t passPeriod_ = 0;
  uint32_t passStartUs_ = 0;
  // The scheduled start of the current period (the previous period's deadline), once a pass has slept.
  uint32_t periodStartUs_ = 0;
  bool periodScheduled_ = false;
  uint32_t previousPassEnd_ = 0;
  bool previousPassEnded_ = false;
  uint32_t previousWorkTime_ = 0;

  uint32_t startMode_ = 0;
  uint32_t singleScanRequested_ = 0;
  uint32_t solverActive_ = 0;
  uint32_t initFileFound_ = 0;

  // Timing statistics.
  uint32_t logicSum_ = 0;
  uint32_t logicCount_ = 0;
  uint32_t scanSum_ = 0;
  uint32_t scanCount_ = 0;
  int32_t lastTargetScan_ = 0;
  int32_t lastPercentAlloc_ = 0;
  uint32_t computedPeriod_ = 0;
  uint32_t effectiveTargetScan_ = 10;

  // The scan watchdog.
  std::atomic<int32_t> lastScanCount_{-1};
  uint32_t watchdogPeriodUs_ = 0;
};

// The path of the start-up marker file that asks the first load to clear the
// retained values and start at once.
inline constexpr char16_t kInitControlFile[] = u"\\Flash Storage\\init.ctl";

}  // namespace control
