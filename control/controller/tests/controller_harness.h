// A controller on a thread of the test's own, driven one pass at a time.
//
// The harness's thread plays the controller's main thread: it runs the jobs
// the test hands it (OnController) and single passes of the main loop (Pass),
// nothing else, so every step of a test happens at a known point of a pass.
// The controller belongs to a ControlApp whose state actions are scripted:
// by default every action leaves the state as it is, so a test can stand the
// controller in any state and send it one event.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/control_app.h"
#include "control/controller/controller.h"

namespace control::testing {

// Actions that do what the test says; by default nothing.
class ScriptedActions : public ControllerActions {
 public:
  using Action = std::function<void(Controller&)>;

  void Initial(Controller& c) override { Do(StateId::kInitial, c); }
  void Load(Controller& c) override { Do(StateId::kLoading, c); }
  void RmsLoad(Controller& c) override { Do(StateId::kRmsLoad, c); }
  void Start(Controller& c) override { Do(StateId::kStarting, c); }
  void FirstScan(Controller& c) override { Do(StateId::kFirstScan, c); }
  void Scan(Controller& c) override { Do(StateId::kRunning, c); }
  void BreakPoint(Controller& c) override { Do(StateId::kBreakPoint, c); }
  void SingleScan(Controller& c) override { Do(StateId::kSingleScan, c); }
  void Stopping(Controller& c) override { Do(StateId::kStopping, c); }
  void ShutDown(Controller& c) override { Do(StateId::kShutDown, c); }
  int32_t CheckRunFile(Controller&) override {
    ++runFileChecks;
    return 1;
  }
  int32_t UpdateRetentiveHeader(Controller&, uint32_t flag) override {
    retentiveFlags.push_back(flag);
    return 1;
  }
  int32_t ApplyRunModeEdit(Controller&, uint32_t solverActive) override {
    return editResult ? editResult() : ControllerCommand::kNoPendingEdit;
  }
  bool SwitchToReloadedProgram(Controller&) override { return switchResult; }
  uint32_t ForceCold(Controller&) override { return forceCold; }
  void FlushFiles(Controller&) override { ++flushes; }

  void Set(StateId state, Action action) { actions[static_cast<int32_t>(state)] = std::move(action); }

  std::array<Action, kStateCount> actions;
  std::vector<uint32_t> retentiveFlags;  // written on the controller's thread only
  int runFileChecks = 0;
  int flushes = 0;
  uint32_t forceCold = 0;
  bool switchResult = true;
  std::function<int32_t()> editResult;

 private:
  void Do(StateId state, Controller& c) {
    const Action& a = actions[static_cast<int32_t>(state)];
    if (a) a(c);
  }
};

class ControllerHarness {
 public:
  // With `begin`, the controller's Begin runs first (system variables,
  // Initial).
  explicit ControllerHarness(bool begin = true);
  ~ControllerHarness();

  ControlApp& App() { return *app_; }
  Controller& Ctl() { return app_->GetController(); }
  ScriptedActions& Actions() { return actions_; }

  // Runs `job` on the controller's thread and waits for it.
  void OnController(std::function<void(Controller&)> job);
  // One pass of the main loop on the controller's thread (without its
  // closing sleep). In Terminate, where the loop has ended, the queued
  // commands are still served so that no waiter hangs.
  void Pass();

  // PostCommandAndWait from a thread of its own: the post is queued, one pass
  // serves it, and its result comes back.
  int32_t Command(int32_t command, int32_t argument);

  // Helpers on the controller's thread.
  void Enter(StateId state);
  StateId State();
  uint32_t Status();
  int32_t GetDInt(int32_t row);
  void SetDInt(int32_t row, int32_t value);
  std::u16string LogText();

 private:
  void Loop();

  ScriptedActions actions_;
  std::unique_ptr<ControlApp> app_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace control::testing
