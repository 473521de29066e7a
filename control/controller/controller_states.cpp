// The sixteen controller states: names, status bits, actions and events.
#include "control/controller/controller.h"
#include "control/controller/controller_state.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"

namespace control {
namespace {

// The three run-state bits lie above the low sixteen, so the clear of 0xFFFF in Starting leaves
// them alone, while Loading's clear of the whole word drops them too.
constexpr uint32_t kRunningBit = StatusBits::kRunning;        // 0x10000
constexpr uint32_t kBreakpointBit = StatusBits::kBreakpoint;  // 0x80000
constexpr uint32_t kStoppingBit = StatusBits::kStopping;      // 0x100000

// Start and Step: the start mode, 0 when the solver configuration forces a
// cold start.
void RequestStart(Controller& c, uint32_t mode, uint32_t singleScan, bool consultForceCold) {
  // The single-scan request and the start mode are stored before the state change, so Starting
  // finds both in place from its entry on.
  c.SetSingleScanRequested(singleScan);
  // The conditional covers the whole && expression. With mode 2 and ForceCold answering 1, a
  // caller passing true stores 0; a caller passing false stores 2, and ForceCold is not even
  // called.
  c.SetStartMode(consultForceCold && c.Actions().ForceCold(c) != 0 ? 0 : mode);
  c.SetState(StateId::kStarting);
}

// Reset from the states that hold a loaded program.
void RequestReload(Controller& c, uint32_t flag) {
  // A zero flag skips the header update but still reloads. The flag goes into the Loading state
  // before SetState, because that state object is reused and would otherwise keep the value of the
  // previous reload.
  if (flag != 0) c.Actions().UpdateRetentiveHeader(c, 0);
  c.Loading().reload = flag;
  c.SetState(StateId::kLoading);
}

// The idle states that hold a stopped program: the header says "not
// running" on every pass, then they wait for a command.
void IdleWithProgram(Controller& c) {
  c.Actions().UpdateRetentiveHeader(c, 0);
  c.WaitForCommand();
}

// No event is overridden, so commands do nothing here. Checkpoint answers 0 without the run-file
// check or the header update.
class InitialState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"Initial"; }
  void ApplyStatus() override {}
  void Execute() override { controller_.Actions().Initial(controller_); }
  int32_t Checkpoint(uint32_t) override { return 0; }
  StateId Id() const override { return StateId::kInitial; }
};

// ApplyStatus writes nothing, so the status word stays as the previous state left it. Unlike
// Loading, this state keeps the base Checkpoint, which does touch the run file and the retentive
// header.
class RmsLoadState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"RMS Load"; }
  void ApplyStatus() override {}
  void Execute() override { controller_.Actions().RmsLoad(controller_); }
  void Shutdown() override { controller_.SetState(StateId::kTerminate); }
  StateId Id() const override { return StateId::kRmsLoad; }
};

class LoadErrorState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"LoadError"; }
  // Sets bits 4 and 12. A Reset removes them again, because Loading clears the whole word on
  // entry.
  void ApplyStatus() override { controller_.Database().SetStatusBits(0x1010); }
  void Execute() override { controller_.WaitForCommand(); }
  // Does not go through RequestReload: the retentive header is left untouched even when the flag
  // is nonzero.
  void Reset(uint32_t flag) override {
    controller_.Loading().reload = flag;
    controller_.SetState(StateId::kLoading);
  }
  void Rms() override { controller_.SetState(StateId::kRmsLoad); }
  void Shutdown() override { controller_.SetState(StateId::kTerminate); }
  int32_t Checkpoint(uint32_t) override { return 0; }
  StateId Id() const override { return StateId::kLoadError; }
};

class ReadyState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"Ready"; }
  // Bits are only added here, never taken away, so a condition that goes away leaves its bits set
  // until Starting or Loading clears them. Example: a word of 0x2000 with bit 0 of kOCLStatus set
  // and no I/O fault becomes 0x2808, then 0x2828 through the last test.
  void ApplyStatus() override {
    VariableDatabase& db = controller_.Database();
    if ((controller_.GetSystemDInt(SystemRow::kOCLStatus) & 0x01) != 0) db.SetStatusBits(0x808);
    if (controller_.GetSystemBool(SystemRow::kIOFault)) db.SetStatusBits(0x404);
    if ((db.GetStatusWord() & 0x2000) != 0) db.SetStatusBits(0x20);
  }
  void Execute() override { controller_.WaitForCommand(); }
  void Reset(uint32_t flag) override {
    // The command variable is zeroed before the header update and the state change. The other
    // states leave this to Loading, which zeroes the same row on entry.
    controller_.SetSystemDInt(SystemRow::kCommand, 0);
    RequestReload(controller_, flag);
  }
  void Rms() override { controller_.SetState(StateId::kRmsLoad); }
  void Start(uint32_t mode) override { RequestStart(controller_, mode, 0, true); }
  void Step(uint32_t mode) override { RequestStart(controller_, mode, 1, true); }
  void Shutdown() override { controller_.SetState(StateId::kShutDown); }
  StateId Id() const override { return StateId::kReady; }
};

class StartingState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"Starting"; }
  // Wipes what an earlier fault or load left behind, so the new run begins with clean fault rows.
  // It runs again after each pass that stays in Starting. Example: a word of 0x102828 becomes
  // 0x100000, as only the low half is cleared.
  void ApplyStatus() override {
    Controller& c = controller_;
    c.Database().ClearStatusBits(0xFFFF);
    c.SetSystemDInt(SystemRow::kFaultRung, 0);
    c.SetSystemDInt(SystemRow::kFaultBlockId, 0);
    c.SetSystemDInt(SystemRow::kFaultBlockOffset, 0);
    c.SetSystemDInt(SystemRow::kFaultVarId, 0);
    c.SetSystemDInt(SystemRow::kFaultCode, 0);
    c.SetSystemBool(SystemRow::kOverFlow, false);
  }
  void Execute() override { controller_.Actions().Start(controller_); }
  void Reset(uint32_t flag) override { RequestReload(controller_, flag); }
  void Rms() override { controller_.SetState(StateId::kRmsLoad); }
  // Goes straight to Stopped; the Stopping state is used only once scanning has begun.
  void Stop() override { controller_.SetState(StateId::kStopped); }
  void Shutdown() override { controller_.SetState(StateId::kShutDown); }
  StateId Id() const override { return StateId::kStarting; }
};

class FirstScanState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"FirstScan"; }
  void ApplyStatus() override {
    controller_.Database().SetStatusBits(kRunningBit);
    controller_.Database().ClearStatusBits(kBreakpointBit);
  }
  void Execute() override { controller_.Actions().FirstScan(controller_); }
  void Pause() override { controller_.SetState(StateId::kBreakPoint); }
  // The zero asks for no stop scans; only Running passes 1.
  void Stop() override { controller_.EnterStopping(StateId::kStopped, 0); }
  void Shutdown() override { controller_.EnterStopping(StateId::kShutDown, 0); }
  // Time from the start of the pass up to this call. The override also keeps the logic-time sum
  // and #AvgLogicTime, which the base version would reset.
  int32_t ScanElapsed() override { return static_cast<int32_t>(controller_.Now() - controller_.PassStart()); }
  StateId Id() const override { return StateId::kFirstScan; }
};

class RunningState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"Running"; }
  void ApplyStatus() override {
    controller_.Database().SetStatusBits(kRunningBit);
    controller_.Database().ClearStatusBits(kBreakpointBit);
  }
  void Execute() override { controller_.Actions().Scan(controller_); }
  // Leaves at once, without passing through Stopping, so no stop scans are requested on this path.
  void Rms() override { controller_.SetState(StateId::kRmsLoad); }
  void Pause() override { controller_.SetState(StateId::kBreakPoint); }
  void Stop() override { controller_.EnterStopping(StateId::kStopped, 1); }
  void Shutdown() override { controller_.EnterStopping(StateId::kShutDown, 1); }
  // While running, a checkpoint always records the program as running.
  int32_t Checkpoint(uint32_t) override { return ControllerState::Checkpoint(1); }
  int32_t ScanElapsed() override { return static_cast<int32_t>(controller_.Now() - controller_.PassStart()); }
  StateId Id() const override { return StateId::kRunning; }
};

class BreakPointState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"BreakPoint"; }
  // The two bits swap roles against Running: 0x10000 becomes 0x80000. ScanElapsed is not
  // overridden here, so a call during a pause resets the logic-time average.
  void ApplyStatus() override {
    controller_.Database().ClearStatusBits(kRunningBit);
    controller_.Database().SetStatusBits(kBreakpointBit);
  }
  void Execute() override { controller_.Actions().BreakPoint(controller_); }
  void Continue() override { controller_.SetState(StateId::kRunning); }
  // The mode is ignored, because the program is already started: the step bypasses Starting and
  // leaves the stored start mode and single-scan request as they were.
  void Step(uint32_t) override { controller_.SetState(StateId::kSingleScan); }
  void Stop() override { controller_.EnterStopping(StateId::kStopped, 0); }
  void Shutdown() override { controller_.EnterStopping(StateId::kShutDown, 0); }
  StateId Id() const override { return StateId::kBreakPoint; }
};

class SingleScanState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"SingleScan"; }
  // The breakpoint bit is not cleared, so a step from BreakPoint shows both bits, 0x90000.
  // Starting a scan from the other states does not set it here.
  void ApplyStatus() override { controller_.Database().SetStatusBits(kRunningBit); }
  void Execute() override { controller_.Actions().SingleScan(controller_); }
  void Stop() override { controller_.EnterStopping(StateId::kStopped, 0); }
  void Shutdown() override { controller_.EnterStopping(StateId::kShutDown, 0); }
  int32_t ScanElapsed() override { return static_cast<int32_t>(controller_.Now() - controller_.PassStart()); }
  StateId Id() const override { return StateId::kSingleScan; }
};

class StoppedState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"Stopped"; }
  // This also drops the stopping bit that Stopping set, which completes the stop as seen in the
  // status word.
  void ApplyStatus() override { controller_.Database().ClearStatusBits(kRunningBit | kBreakpointBit | kStoppingBit); }
  void Execute() override { IdleWithProgram(controller_); }
  void Reset(uint32_t flag) override { RequestReload(controller_, flag); }
  void Rms() override { controller_.SetState(StateId::kRmsLoad); }
  void Start(uint32_t mode) override { RequestStart(controller_, mode, 0, true); }
  // A single scan from Stopped keeps the mode it was given.
  void Step(uint32_t mode) override { RequestStart(controller_, mode, 1, false); }
  void Shutdown() override { controller_.SetState(StateId::kShutDown); }
  StateId Id() const override { return StateId::kStopped; }
};

class MajorFaultState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"MajorFault"; }
  void ApplyStatus() override {
    // The fault bit is set before the running bit is cleared, so a client that sees the program no
    // longer running already finds the fault.
    controller_.Database().SetStatusBits(StatusBits::kMajorFault);
    controller_.Database().ClearStatusBits(kRunningBit | kBreakpointBit | kStoppingBit);
  }
  void Execute() override { IdleWithProgram(controller_); }
  // Reset and Shutdown are the only events that lead out of this state; a Start has no effect
  // until the program has been loaded again.
  void Reset(uint32_t flag) override { RequestReload(controller_, flag); }
  void Shutdown() override { controller_.SetState(StateId::kShutDown); }
  StateId Id() const override { return StateId::kMajorFault; }
};

class MinorFaultState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"MinorFault"; }
  void ApplyStatus() override {
    controller_.Database().SetStatusBits(StatusBits::kMinorFault);
    controller_.Database().ClearStatusBits(kRunningBit | kBreakpointBit | kStoppingBit);
  }
  void Execute() override { IdleWithProgram(controller_); }
  void Reset(uint32_t flag) override { RequestReload(controller_, flag); }
  void Rms() override { controller_.SetState(StateId::kRmsLoad); }
  // Unlike a major fault, a minor one allows a restart without a reload; Starting then zeroes the
  // fault rows.
  void Start(uint32_t mode) override { RequestStart(controller_, mode, 0, true); }
  void Step(uint32_t mode) override { RequestStart(controller_, mode, 1, true); }
  void Shutdown() override { controller_.SetState(StateId::kShutDown); }
  StateId Id() const override { return StateId::kMinorFault; }
};

// An end state: Execute does nothing, no event is handled, and a checkpoint leaves the retentive
// header as it is.
class TerminateState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"Terminate"; }
  void ApplyStatus() override { controller_.Database().ClearStatusBits(kRunningBit | kBreakpointBit | kStoppingBit); }
  void Execute() override {}
  int32_t Checkpoint(uint32_t) override { return 0; }
  StateId Id() const override { return StateId::kTerminate; }
};

}  // namespace

// ---- Defaults of the base ----------------------------------------------------------------------------

int32_t ControllerState::Checkpoint(uint32_t flag) {
  // The run-file check comes first and its outcome is not passed on; the caller gets only the
  // header update's answer.
  controller_.Actions().CheckRunFile(controller_);
  return controller_.Actions().UpdateRetentiveHeader(controller_, flag);
}

// Used by states that do not measure a scan. Variable and sum are reset together, so the next
// average does not include time from before the interruption.
int32_t ControllerState::ScanElapsed() {
  controller_.SetSystemDInt(SystemRow::kAvgLogicTime, 0);
  controller_.ClearLogicSum();
  return 0;
}

// ---- The states with fields ---------------------------------------------------------------------------

// The stopping bit is set before the running bit goes: a client that waits for neither bit (the program has
// stopped) must not see the word between the two.
void StoppingState::ApplyStatus() {
  // Coming from Running, the word goes 0x10000, 0x110000, 0x100000, so one of the two bits is set
  // at every step.
  controller_.Database().SetStatusBits(kStoppingBit);
  controller_.Database().ClearStatusBits(kRunningBit | kBreakpointBit);
}

void StoppingState::Execute() { controller_.Actions().Stopping(controller_); }

// Changes only the destination, so a stop already in progress carries on. Stop is not overridden
// here, so a later Stop does not turn the shutdown back into a plain stop.
void StoppingState::Shutdown() { nextState = controller_.GetState(StateId::kShutDown); }

int32_t StoppingState::ScanElapsed() { return static_cast<int32_t>(controller_.Now() - controller_.PassStart()); }

// The stopping bit is not touched, so it stays set when this state is entered through Stopping.
void ShutDownState::ApplyStatus() { controller_.Database().ClearStatusBits(kRunningBit | kBreakpointBit); }

void ShutDownState::Execute() { controller_.Actions().ShutDown(controller_); }

// Runs on entry and after each pass that stays in Loading, so values written to these rows during
// the load are zeroed again. The command row is among them, which drops a command still standing
// there.
void LoadingState::ApplyStatus() {
  Controller& c = controller_;
  VariableDatabase& db = c.Database();
  db.ClearStatusBits(0xFFFFFFFFu);
  for (int32_t row : {SystemRow::kScanCount, SystemRow::kFaultCode, SystemRow::kFaultRung, SystemRow::kFaultBlockId,
                      SystemRow::kFaultBlockOffset, SystemRow::kFaultVarId, SystemRow::kScanTime,
                      SystemRow::kAvgScanTime, SystemRow::kLogicTime, SystemRow::kAvgLogicTime,
                      SystemRow::kOCLStatus, SystemRow::kOCLScan, SystemRow::kEditCount, SystemRow::kCommand}) {
    c.SetSystemDInt(row, 0);
  }
  c.SetSystemBool(SystemRow::kFault, false);
  c.SetSystemBool(SystemRow::kOverFlow, false);
  c.SetSystemBool(SystemRow::kStopPending, false);
  {
    // The two maximum values are written directly on their variables, so the lock is taken here.
    // The block releases it before the setters below run.
    VariableLockGuard lock;
    db.LargestScanTime().SetValue(0);
    db.LargestLogicTime().SetValue(0);
  }
  // Taken from the force table instead of being zeroed, so the count matches the forces the table
  // holds at this moment.
  c.SetSystemDInt(SystemRow::kForceCount, static_cast<int32_t>(db.GetForceTable().Count()));
  c.SetSystemDInt(SystemRow::kVersion, static_cast<int32_t>(kControllerVersionWord));
}

void LoadingState::Execute() { controller_.Actions().Load(controller_); }

// The loading states and LoadError end in Terminate; states with a loaded program go through
// ShutDown instead.
void LoadingState::Shutdown() { controller_.SetState(StateId::kTerminate); }

// ---- Creation ------------------------------------------------------------------------------------------

void Controller::CreateStates() {
  // The slot comes from the state's own Id, so lookup does not depend on the order of the calls
  // below. Ids must be unique and below kCount: a second state with the same Id would destroy the
  // first. Stopping, the last, lands in slot 15 of 16.
  auto put = [this](std::unique_ptr<ControllerState> state) {
    // The index must be read before the move, which leaves the local pointer empty.
    const int32_t i = static_cast<int32_t>(state->Id());
    states_[i] = std::move(state);
  };
  // In the order of their creation on the panel.
  put(std::make_unique<InitialState>(*this));
  put(std::make_unique<LoadingState>(*this));
  put(std::make_unique<RmsLoadState>(*this));
  put(std::make_unique<LoadErrorState>(*this));
  put(std::make_unique<ReadyState>(*this));
  put(std::make_unique<StartingState>(*this));
  put(std::make_unique<FirstScanState>(*this));
  put(std::make_unique<RunningState>(*this));
  put(std::make_unique<BreakPointState>(*this));
  put(std::make_unique<SingleScanState>(*this));
  put(std::make_unique<StoppedState>(*this));
  put(std::make_unique<MajorFaultState>(*this));
  put(std::make_unique<MinorFaultState>(*this));
  put(std::make_unique<ShutDownState>(*this));
  put(std::make_unique<TerminateState>(*this));
  put(std::make_unique<StoppingState>(*this));
}

}  // namespace control
