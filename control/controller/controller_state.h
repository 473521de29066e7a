// The sixteen states of the controller.
//
// Each state is one object of a class derived from ControllerState, owned by
// the controller and never deleted. The main loop calls the current state's
// Execute once per pass and its ApplyStatus after it; service commands and the
// command variable #Command reach the current state as events. A state
// changes the current state only by entering another one (Controller::SetState
// or Controller::EnterStopping); there is no exit operation.
//
// Reaction of each state to each event (a dash: ignored). Stopping(X) is
// EnterStopping with next state X and no stop scans, Stopping(X, scans) with
// stop scans.
//
//   state       Reset   Rms      Start     Pause   Continue Step      Stop                Shutdown
//   ShutDown    -       -        -         -       -        -         -                   -
//   Stopping    -       -        -         -       -        -         -                   next := ShutDown
//   Initial     -       -        -         -       -        -         -                   -
//   Loading     -       -        -         -       -        -         -                   Terminate
//   RMS Load    -       -        -         -       -        -         -                   Terminate
//   LoadError   Loading RMS Load -         -       -        -         -                   Terminate
//   Ready       Loading RMS Load Starting  -       -        Starting  -                   ShutDown
//   Starting    Loading RMS Load -         -       -        -         Stopped             ShutDown
//   FirstScan   -       -        -         BreakPt -        -         Stopping(Stopped)   Stopping(ShutDown)
//   Running     -       RMS Load -         BreakPt -        -         Stopping(Stopped,s) Stopping(ShutDown,s)
//   BreakPoint  -       -        -         -       Running  SingleSc  Stopping(Stopped)   Stopping(ShutDown)
//   SingleScan  -       -        -         -       -        -         Stopping(Stopped)   Stopping(ShutDown)
//   Stopped     Loading RMS Load Starting  -       -        Starting  -                   ShutDown
//   MajorFault  Loading -        -         -       -        -         -                   ShutDown
//   MinorFault  Loading RMS Load Starting  -       -        Starting  -                   ShutDown
//   Terminate   -       -        -         -       -        -         -                   -
//
// Start and Step set the start mode (0 when the solver configuration forces a
// cold start, except for Step from Stopped) and whether a single scan was
// asked for; Reset hands its flag to the loading state, and from Ready,
// Starting, Stopped and the fault states with a true flag first marks the
// retentive header as not running.
#pragma once

#include <cstdint>

namespace control {

class Controller;

enum class StateId : int32_t {
  kInitial,
  kLoading,
  kRmsLoad,
  kLoadError,
  kReady,
  kStarting,
  kFirstScan,
  kRunning,
  kBreakPoint,
  kSingleScan,
  kStopped,
  kMajorFault,
  kMinorFault,
  kShutDown,
  kTerminate,
  kStopping,
  kCount
};
inline constexpr int32_t kStateCount = static_cast<int32_t>(StateId::kCount);

class ControllerState {
 public:
  explicit ControllerState(Controller& controller) : controller_(controller) {}
  virtual ~ControllerState() = default;
  ControllerState(const ControllerState&) = delete;
  ControllerState& operator=(const ControllerState&) = delete;

  // The state's name ("Running", "RMS Load", ...).
  virtual const char16_t* GetName() const = 0;
  // Writes the state's condition into #Status and other system variables; on
  // entry and after every Execute.
  virtual void ApplyStatus() = 0;
  // The state's action for one pass.
  virtual void Execute() = 0;
  // Events; the base ignores them.
  virtual void Reset(uint32_t flag) {}
  virtual void Rms() {}
  virtual void Start(uint32_t mode) {}
  virtual void Pause() {}
  virtual void Continue() {}
  virtual void Step(uint32_t mode) {}
  virtual void Stop() {}
  virtual void Shutdown() {}
  // Default: the run-file check, then the retentive-header update with the
  // flag. Answers 0 for the states that ignore it, else the update's answer.
  virtual int32_t Checkpoint(uint32_t flag);
  // Default: clears the logic-time sum and #AvgLogicTime, answers 0.
  virtual int32_t ScanElapsed();

  virtual StateId Id() const = 0;

  // A pending next state and a following word, kept for the logic engine's
  // run-mode edits.
  // A pending ShutDown is never replaced; the following word is cleared.
  void SetNext(ControllerState* next) {
    if (pendingNext_ == nullptr || pendingNext_->Id() != StateId::kShutDown) pendingNext_ = next;
    following_ = 0;
  }
  ControllerState* GetPendingNext() const { return pendingNext_; }
  uint32_t GetFollowing() const { return following_; }

 protected:
  Controller& controller_;

 private:
  ControllerState* pendingNext_ = nullptr;
  uint32_t following_ = 0;
};

// The state whose fields other parts of the controller use.
class StoppingState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"Stopping"; }
  void ApplyStatus() override;
  void Execute() override;
  void Shutdown() override;
  int32_t ScanElapsed() override;
  StateId Id() const override { return StateId::kStopping; }

  int32_t savedStopScans = 0;
  ControllerState* nextState = nullptr;
  uint32_t stopStartTime = 0;
  uint32_t withStopScans = 0;
};

class ShutDownState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"ShutDown"; }
  void ApplyStatus() override;
  void Execute() override;
  int32_t Checkpoint(uint32_t flag) override { return 0; }
  StateId Id() const override { return StateId::kShutDown; }

  uint32_t fromRunning = 0;
};

class LoadingState final : public ControllerState {
 public:
  using ControllerState::ControllerState;
  const char16_t* GetName() const override { return u"Loading"; }
  void ApplyStatus() override;
  void Execute() override;
  void Shutdown() override;
  int32_t Checkpoint(uint32_t flag) override { return 0; }
  StateId Id() const override { return StateId::kLoading; }

  uint32_t reload = 0;
  uint32_t loadWord = 0;
};

}  // namespace control
