/*
 * Runs the controller's state machine: Begin creates the system variables and enters Initial, then
 * Run repeats RunPass and SleepRestOfPass until Terminate is current. A pass lets the current
 * state execute and then takes commands from two sources, the #Command variable and the command
 * queue, handing most of them to the current state as events. States change through SetState,
 * which EnterStopping also uses after filling in the stopping state. Values shown to the outside
 * go through the system variables, found by row and accessed under the variable lock, so Begin has
 * to come before the first pass.
 */
#include "control/controller/controller.h"

#include <iterator>

#include "control/base/event_log.h"
#include "control/base/locks.h"
#include "control/controller/basic_actions.h"
#include "control/controller/control_app.h"
#include "control/controller/hmi_supervision.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/performance_variables.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "platform/fs/file.h"
#include "platform/time/calendar.h"

namespace control {
namespace {

// Idle states poll #Command at this rate while they wait for a command.
constexpr uint32_t kIdlePollMs = 100;
// The part of a pass's remaining time that is not slept, and the smallest
// rest that is.
constexpr int32_t kSleepHoldBackUs = 30;
// Both limits are exclusive. With 30 us held back, 531 us left gives 501 us and is slept, while
// 530 us left gives 500 us and is not.
constexpr int32_t kSmallestSleepUs = 500;
constexpr int32_t kLargestSleepUs = 10000000;

}  // namespace

// The database must not be null, because it is dereferenced here to build the supervision. Members
// are initialized in the order of their declaration, so database_ and eventLog_ must stay declared
// before supervision_.
Controller::Controller(const ControllerResources& resources)
    : database_(resources.database),
      eventLog_(resources.eventLog ? resources.eventLog : &ProcessEventLog()),
      app_(resources.app),
      actions_(resources.actions),
      io_(resources.io),
      supervision_(std::make_unique<HmiSupervision>(*database_, *eventLog_)) {
  // Actions and I/O passed in are not owned and must outlive their use here; the controller owns
  // just the fallbacks that it creates itself.
  if (actions_ == nullptr) {
    ownActions_ = std::make_unique<BasicControllerActions>();
    actions_ = ownActions_.get();
  }
  if (io_ == nullptr) {
    ownIo_ = std::make_unique<ControllerIo>();
    io_ = ownIo_.get();
  }
  CreateStates();
  // The pointer is set directly instead of through SetState, so no status is applied before Begin
  // has created the system variables, and previous_ stays null.
  current_ = GetState(StateId::kInitial);
  Open();
}

Controller::~Controller() {
  // The watchdog's step refers to this controller: the timer thread ends
  // first.
  timer_.StopPeriodicTimer();
  SetPeriodicTimerStep(nullptr);
}

void Controller::Open() {
  defaultPercent_ = 40;
  passCounter_ = 0;
  supervision_->Reset();
  passesPerCheck_ = supervision_->PassesPerCheck();
}

// Null goes back to the controller's own actions. They are created on first need and kept while
// others are in use, so switching back finds the same object.
void Controller::SetActions(ControllerActions* actions) {
  if (actions != nullptr) {
    actions_ = actions;
  } else {
    if (!ownActions_) ownActions_ = std::make_unique<BasicControllerActions>();
    actions_ = ownActions_.get();
  }
}

void Controller::SetIo(ControllerIo* io) {
  if (io != nullptr) {
    io_ = io;
  } else {
    if (!ownIo_) ownIo_ = std::make_unique<ControllerIo>();
    io_ = ownIo_.get();
  }
}

// ---- System variables ----------------------------------------------------------------------------------

Variable* Controller::SystemVariable(int32_t row) const {
  // Two things can be missing: the slot for the row, or the variable in the slot. Both come out as
  // null, which the readers below turn into 0 and the writers into no action.
  Variable* const* slot = database_->SystemSlotAddress(row);
  return slot ? *slot : nullptr;
}

int32_t Controller::GetSystemDInt(int32_t row) const {
  Variable* v = SystemVariable(row);
  if (v == nullptr) return 0;
  VariableLockGuard lock;
  return GetDIntValue(v);
}

// Only DInt and Bool variables are written; a variable of another type keeps its value and the
// caller is not told.
void Controller::SetSystemDInt(int32_t row, int32_t value) {
  Variable* v = SystemVariable(row);
  if (v == nullptr) return;
  VariableLockGuard lock;
  if (v->GetType() == VarType::kDInt) {
    static_cast<DIntVariable*>(v)->SetValue(value);
  } else if (v->GetType() == VarType::kBool) {
    static_cast<BoolVariable*>(v)->SetValue(static_cast<uint32_t>(value));
  }
}

bool Controller::GetSystemBool(int32_t row) const { return GetSystemDInt(row) != 0; }

void Controller::SetSystemBool(int32_t row, bool value) { SetSystemDInt(row, value ? 1 : 0); }

void Controller::WriteCurrentTime() {
  Variable* v = SystemVariable(SystemRow::kCurrentTime);
  if (v == nullptr || v->GetType() != VarType::kDateTime) return;
  // The clock is read before the lock is taken, so the lock covers just the write of the seven
  // fields.
  const platform::SystemTime t = platform::localNow();
  const int32_t fields[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds};
  VariableLockGuard lock;
  static_cast<DateTimeVariable*>(v)->SetFields(fields);
}

void Controller::ShowForceTable() {
  // SetSystemDInt takes the same lock again while it is held here, so the variable lock must be
  // one that its owner can take repeatedly. Holding it throughout keeps the count and the forces
  // bit in step.
  VariableLockGuard lock;
  SetSystemDInt(SystemRow::kForceCount, database_->GetForceTable().Count());
  if (database_->AreForcesEnabled() != 0) {
    database_->SetStatusBits(StatusBits::kForcesEnabled);
  } else {
    database_->ClearStatusBits(StatusBits::kForcesEnabled);
  }
}

void Controller::KeepRuntimeIndicators(const std::function<void()>& reset) {
  // Not program values: the status word describes the controller, the change counter and the count of
  // IPC requests what happened since the load, #Version and #Platform this runtime, the four hot-standby
  // variables what the link last published (a secondary that takes over has said so before its logic
  // starts). A start must not take them back to the values that the run file records for them.
  static constexpr int32_t kKept[] = {SystemRow::kStatus,         SystemRow::kEditCount,
                                      SystemRow::kOCLScan,        SystemRow::kVersion,
                                      SystemRow::kPlatform,       SystemRow::kStandbyStatus,
                                      SystemRow::kStandbySetup,   SystemRow::kStandbyPrimary,
                                      SystemRow::kStandbyActive};
  // The lock spans saving, reset and restoring, so other threads that take it cannot see the
  // initial values in between. This means that `reset` runs with the lock held.
  VariableLockGuard lock;
  int32_t values[std::size(kKept)] = {};
  for (size_t i = 0; i < std::size(kKept); ++i) values[i] = GetSystemDInt(kKept[i]);
  reset();
  for (size_t i = 0; i < std::size(kKept); ++i) SetSystemDInt(kKept[i], values[i]);
  // This must follow the restore: the saved #Status brings back the old forces bit, which is then
  // set from the force table's present flag.
  ShowForceTable();
}

void Controller::ReportInfo(uint32_t module, uint32_t line, std::u16string_view text) {
  eventLog_->ReportInfo(module, line, text);
}

// ---- States ------------------------------------------------------------------------------------------

void Controller::EnterIoFault() {
  SetSystemDInt(SystemRow::kFaultCode, 9);
  SetState(StateId::kMajorFault);
}

void Controller::SetState(ControllerState* state) {
  if (state == nullptr) return;
  // Entering the current state again leaves previous_ alone, so it keeps naming a different state;
  // the status is still applied.
  if (state != current_) previous_ = current_;
  current_ = state;
  current_->ApplyStatus();
}

void Controller::EnterStopping(ControllerState* next, uint32_t withStopScans) {
  StoppingState& stopping = Stopping();
  // The fields are filled before SetState, so the stopping state is complete when its ApplyStatus
  // runs. savedStopScans keeps the #StopScans value found on entry.
  stopping.nextState = next;
  stopping.withStopScans = withStopScans;
  stopping.savedStopScans = GetSystemDInt(SystemRow::kStopScans);
  stopping.stopStartTime = Now();
  SetState(&stopping);
}

void Controller::SetStopOutcome(ControllerState* state) {
  StoppingState& stopping = Stopping();
  // A shut-down in progress keeps its target, but the stop scans are dropped in either case.
  if (stopping.nextState != GetState(StateId::kShutDown)) stopping.nextState = state;
  stopping.withStopScans = 0;
}

bool Controller::Terminated() const { return current_ == GetState(StateId::kTerminate); }

// ---- The main loop -------------------------------------------------------------------------------------

void Controller::Begin() {
  // The marker is deleted once seen, so that a later start does not find it again; initFileFound_
  // carries the finding on to the load.
  if (platform::fileAttributes(kInitControlFile) != platform::kInvalidFileAttributes) {
    platform::deleteFile(kInitControlFile);
    initFileFound_ = 1;
  }
  {
    IpcRequestLock::LoadGuard guard(GetIpcRequestLock());
    database_->CreateSystemVariables();
  }
  SetState(StateId::kInitial);
  current_->ApplyStatus();
  // This needs the variables created above: a missing #PercentAlloc reads as 0 and the rule would
  // not apply.
  if (GetSystemDInt(SystemRow::kPercentAlloc) != 0) SetSystemDInt(SystemRow::kTargetScan, 2);
}

void Controller::Run() {
  Begin();
  while (RunPass()) SleepRestOfPass();
  actions_->Finish(*this);
}

bool Controller::RunPass() {
  if (Terminated()) return false;
  // These constants are written again in each pass, so a value stored over one of them lasts until
  // the next pass at most.
  SetSystemBool(SystemRow::kAlwaysOn, true);
  SetSystemBool(SystemRow::kAlwaysOff, false);
  SetSystemBool(SystemRow::kTrue, true);
  SetSystemBool(SystemRow::kFalse, false);
  SetSystemDInt(SystemRow::kVersion, static_cast<int32_t>(kControllerVersionWord));

  const uint32_t now = Now();
  // Unsigned subtraction stays right when the millisecond counter wraps. In the first pass
  // passStart_ is still 0, so the period is then the clock value itself.
  passPeriod_ = now - passStart_.load(std::memory_order_relaxed);
  passStart_.store(now, std::memory_order_relaxed);
  passStartUs_ = GetClockState().microTotal;

  if (previousPassEnded_) {
    // For example, a pass that starts at 1000 ms and ends at 1004, followed by one starting at
    // 1010, gives a work time of 4, a yield time of 6 and a period of 10.
    const uint32_t yielded = now - previousPassEnd_;
    ReportYieldTime(*database_, static_cast<int32_t>(yielded));
  }
  // The state is read before Execute, which may change it. The logic time reported here is the
  // work of the previous pass, since this one has not been measured yet.
  const StateId id = CurrentStateId();
  if (id == StateId::kRunning || id == StateId::kBreakPoint || id == StateId::kSingleScan ||
      id == StateId::kStopping) {
    UpdateLogicTimes(previousWorkTime_, 0, 0);
    ReportPassTime(*database_, static_cast<int32_t>(passPeriod_));
  }
  WriteCurrentTime();

  current_->Execute();

  // The bits are cleared after Execute and before ApplyStatus, so the state that Execute left
  // current sets them afresh. Bits outside the mask survive.
  database_->ClearStatusBits(StatusBits::kPassBits);
  current_->ApplyStatus();

  ApplyCommandVariable();
  // One queued command is taken per pass; further ones wait for the next pass, unless a state
  // dispatches them itself.
  if (!QueueEmpty()) DispatchCommand();

  if (GetSystemDInt(SystemRow::kOCLStatus) != 0) database_->SetStatusBits(0x800);
  if (GetSystemBool(SystemRow::kIOFault)) database_->SetStatusBits(0x404);

  // The work time ends here, so the supervision step below counts towards the yield time of the
  // next pass.
  const uint32_t end = Now();
  previousWorkTime_ = end - now;
  previousPassEnd_ = end;
  previousPassEnded_ = true;

  ++passCounter_;
  // The test is "greater than": with passesPerCheck_ at 5, the counter reaches 6 in the sixth
  // pass, which runs the step and starts again from 0.
  if (passCounter_ > passesPerCheck_) {
    passCounter_ = 0;
    supervision_->Step(effectiveTargetScan_, Now());
    passesPerCheck_ = supervision_->PassesPerCheck();
  }
  return true;
}

void Controller::SleepRestOfPass() {
  const uint32_t nowUs = timer_.GetMicroseconds();
  // Each period ends at a deadline counted from the deadline before it, not from the moment its pass
  // started: the time a wake-up comes late is taken from the next period instead of added to it, so the
  // periods average the target scan. The first period starts with its pass; a pass that ran to or past
  // its deadline starts the next period now.
  if (!periodScheduled_) {
    periodStartUs_ = passStartUs_;
    periodScheduled_ = true;
  }
  const uint32_t deadlineUs = periodStartUs_ + effectiveTargetScan_ * 1000u;
  // The signed difference stays right across a wrap of the microsecond counter. With a 10 ms
  // target and a period start of 1000000, a pass ending at 1004000 has 6000 left, sleeps 5970 and
  // the next period starts at 1010000. Ending at 1012000 gives -2000: no sleep, and the next
  // period starts at 1012000.
  const int32_t left = static_cast<int32_t>(deadlineUs - nowUs);
  periodStartUs_ = left > 0 ? deadlineUs : nowUs;
  const int32_t remaining = left - kSleepHoldBackUs;
  // The rest is slept to the microsecond: whole milliseconds would cut up to
  // a millisecond from every pass and run the scans up to 10 % fast.
  if (remaining > kSmallestSleepUs && remaining < kLargestSleepUs) {
    timer_.SleepMicroseconds(static_cast<uint32_t>(remaining));
  }
}

// Blocks inside a pass, so it refreshes #Version and #CurrentTime itself. A queued command is only
// noticed here and left for the caller to dispatch, whereas a #Command bit has already been
// carried out on return.
int32_t Controller::WaitForCommand() {
  for (;;) {
    if (!QueueEmpty()) return 1;
    if (ApplyCommandVariable() != 0) return 1;
    SetSystemDInt(SystemRow::kVersion, static_cast<int32_t>(kControllerVersionWord));
    // Woken at once by a queued command; otherwise #Command is looked at again
    // after the idle period.
    WaitForQueuedCommand(kIdlePollMs);
    WriteCurrentTime();
  }
}

int32_t Controller::ApplyCommandVariable() {
  const int32_t bits = GetSystemDInt(SystemRow::kCommand);
  int32_t acted = 1;
  // The lowest known bit wins and the rest are dropped, because the whole word is cleared below:
  // 0x03 stops and does not start. A word with unknown bits only, such as 0x40, is cleared too but
  // returns 0.
  if (bits & CommandBits::kStop) {
    current_->Stop();
    ReportInfo(kModuleControllerCommands, __LINE__, u"Controller has been stopped");
  } else if (bits & CommandBits::kStart) {
    current_->Start(startMode_);
    ReportInfo(kModuleControllerCommands, __LINE__, u"Controller has been started");
  } else if (bits & CommandBits::kReset) {
    current_->Reset(1);
    ReportInfo(kModuleControllerCommands, __LINE__, u"Controller has been reset");
  } else if (bits & CommandBits::kStep) {
    // Sends the Step event alone, while the queued kStep sends Start after it.
    current_->Step(startMode_);
  } else if (bits & CommandBits::kContinue) {
    current_->Continue();
  } else if (bits & CommandBits::kPause) {
    current_->Pause();
  } else {
    acted = 0;
  }
  if (bits != 0) SetSystemDInt(SystemRow::kCommand, 0);
  return acted;
}

void Controller::DispatchCommand() {
  int32_t command = 0;
  int32_t argument = 0;
  if (!PeekCommand(&command, &argument)) return;
  // The command is completed after it has been carried out, so its result is that of the finished
  // work.
  CompleteCommand(ExecuteCommand(command, argument));
}

int32_t Controller::CheckpointState() { return current_->Checkpoint(0); }

int32_t Controller::ExecuteCommand(int32_t command, int32_t argument) {
  const uint32_t arg = static_cast<uint32_t>(argument);
  switch (command) {
    case ControllerCommand::kReset:
      actions_->FlushFiles(*this);
      current_->Reset(argument == 0 ? 1 : 0);
      return 0;
    case ControllerCommand::kStart:
      current_->Start(arg);
      ReportInfo(kModuleControllerCommands, __LINE__, u"Controller has been started");
      return 0;
    case ControllerCommand::kContinue:
      current_->Continue();
      ReportInfo(kModuleControllerCommands, __LINE__, u"Controller service has been Continued");
      return 0;
    case ControllerCommand::kPause:
      current_->Pause();
      ReportInfo(kModuleControllerCommands, __LINE__, u"Controller service has been Paused");
      return 0;
    case ControllerCommand::kStep:
      current_->Step(arg);
      current_->Start(arg);
      return 0;
    case ControllerCommand::kStop:
      current_->Stop();
      ReportInfo(kModuleControllerCommands, __LINE__, u"Controller has been stopped");
      return 0;
    case ControllerCommand::kShutdown:
      current_->Shutdown();
      return 0;
    case ControllerCommand::kEnableForces:
      database_->EnableForces();
      database_->SetStatusBits(StatusBits::kForcesEnabled);
      return 0;
    case ControllerCommand::kDisableForces:
      database_->DisableForces();
      database_->ClearStatusBits(StatusBits::kForcesEnabled);
      return 0;
    case ControllerCommand::kApplyRunModeEdit: {
      const int32_t result = actions_->ApplyRunModeEdit(*this, solverActive_);
      ++editCounter_;
      Variable* v = SystemVariable(SystemRow::kEditCount);
      if (v != nullptr && v->GetType() == VarType::kDInt) {
        VariableLockGuard lock;
        // The counter is 16 bits wide, so 65535 is followed by 0, and the high half of #EditCount
        // is not touched by the wrap.
        static_cast<DIntVariable*>(v)->SetWord(editCounter_, 0);
      }
      return result;
    }
    case ControllerCommand::kCheckpoint:
      current_->Checkpoint(0);
      return 0;
    case ControllerCommand::kRmsRequest:
      RmsRequest();
      return 0;
    case ControllerCommand::kRmsSwitch:
      RmsSwitch();
      return 0;
    default:
      return ControllerCommand::kUnknownResult;
  }
}

// ---- Run-mode store ----------------------------------------------------------------------------------

void Controller::RmsRequest() {
  // While a run-mode store is active a further request starts nothing and keeps the first start
  // time. Without an application there is no flag, so each request starts one.
  if (app_ == nullptr || !app_->IsRmsSwitchActive()) {
    if (app_ != nullptr) app_->SetRmsSwitchActive(1);
    rmsStartTime_ = Now();
    ReportRunModeStoreStarted(*database_);
    current_->Rms();
  }
  ReportInfo(kModuleControllerCommands, __LINE__, u"RMS has been performed on controller");
}

void Controller::RmsSwitch() {
  const uint32_t t0 = Now();
  if (actions_->SwitchToReloadedProgram(*this)) {
    actions_->FlushFiles(*this);
    const uint32_t t1 = Now();
    // Reports the length of the switch, file flush included, and the time since the request. A
    // request at 5000 and a switch from 9000 to 9040 give 40 and 4040.
    ReportRunModeStoreSwitched(*database_, static_cast<int32_t>(t1 - t0), static_cast<int32_t>(t1 - rmsStartTime_));
    Variable* v = SystemVariable(SystemRow::kEditCount);
    if (v != nullptr && v->GetType() == VarType::kDInt) {
      VariableLockGuard lock;
      static_cast<DIntVariable*>(v)->Add(1);
    }
    rmsStartTime_ = 0;
  } else {
    // Reached when the variable store did not stay consistent, and also with actions that do not
    // override the switch, whose default answers false. The controller is stopped instead of
    // scanning on.
    actions_->UpdateRetentiveHeader(*this, 1);
    eventLog_->ReportErrorId(kModuleControllerCommands, __LINE__, 189, platform::FormatArg(u""));
    database_->SetStatusBits(0x8080);
    current_->Stop();
  }
  // Cleared on success and failure alike, otherwise RmsRequest would ignore later requests.
  if (app_ != nullptr) app_->SetRmsSwitchActive(0);
}

bool Controller::DispatchIfQueued(int32_t command) {
  int32_t queued = 0;
  int32_t argument = 0;
  // Peeking leaves the command queued, and DispatchCommand peeks again, so no other thread may
  // complete commands in between.
  if (!PeekCommand(&queued, &argument) || queued != command) return false;
  DispatchCommand();
  return true;
}

void Controller::CountEdit() {
  // Counting and storing happen under one lock, so two threads calling this cannot store their
  // counts in reverse order.
  VariableLockGuard lock;
  ++editCounter_;
  Variable* v = SystemVariable(SystemRow::kEditCount);
  if (v != nullptr && v->GetType() == VarType::kDInt) static_cast<DIntVariable*>(v)->SetWord(editCounter_, 0);
}

}  // namespace control
