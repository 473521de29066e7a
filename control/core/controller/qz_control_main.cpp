// qzControl: the control runtime.
//
//   qzControl [--panel-root DIR]
//
// One instance runs per panel: a second one prints "qzControl is already
// running." and ends with 0, leaving the first alone. The main thread runs the
// controller at real-time priority 98 when the host grants it (the normal
// priority otherwise). A termination request (SIGTERM, SIGINT, SIGHUP) is
// handed to the controller as its Shutdown command: the program stops, the
// drivers are unloaded and the process ends with 0.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "control/core/controller/control_app.h"
#include "control/core/runtime_support.h"
#include "platform/panel/panel_root.h"
#include "platform/process/process.h"
#include "platform/thread/thread.h"
#include "platform/time/microtick.h"

namespace {

constexpr uint8_t kMainThreadPriority = 98;

// Where termination requests go: the controller while it runs.
struct ShutdownTarget {
  std::mutex mutex;
  control::Controller* controller = nullptr;
  bool requested = false;  // a request came before the controller existed
};

ShutdownTarget& Target() {
  static ShutdownTarget target;
  return target;
}

// Queues the Shutdown command; a full queue is tried again until the command
// is in or the controller has gone.
void RequestShutdown() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(Target().mutex);
      if (Target().controller == nullptr) {
        Target().requested = true;
        return;
      }
      if (Target().controller->PostCommand(control::ControllerCommand::kShutdown, 0)) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread starts, so that a request never ends the process
  // abruptly.
  platform::watchTerminationRequests(&RequestShutdown);
  platform::takePanelRootArgument(argc, argv);

  if (control::IsFirstInstance() == 0) {
    std::fputs("qzControl is already running.\n", stderr);
    return 0;
  }
  control::ClaimInstance();
  platform::microtick::initialize();
  platform::setCurrentThreadPriority(platform::ThreadPriority::level(kMainThreadPriority));

  {
    control::ControlApp app;
    control::Controller& controller = app.GetController();
    bool early = false;
    {
      std::lock_guard<std::mutex> hold(Target().mutex);
      Target().controller = &controller;
      early = Target().requested;
    }
    if (early) RequestShutdown();
    controller.Run();
    std::lock_guard<std::mutex> hold(Target().mutex);
    Target().controller = nullptr;
  }

  platform::microtick::shutdown();
  control::ReleaseInstance();
  return 0;
}
