// qzControl: the control runtime.
//
//   qzControl [--panel-root DIR]
//   qzControl --help
//
// The command line is checked before anything starts: --help prints the
// usage to standard output and ends with 0; any other argument, a
// --panel-root without its folder or given twice, prints what is wrong and
// the usage to standard error and ends with 2.
//
// One instance runs per panel: a second one prints "qzControl is already
// running." and ends with 0, leaving the first alone. The main thread runs the
// controller at real-time priority 98 when the host grants it (the normal
// priority otherwise). A termination request (SIGTERM, SIGINT, SIGHUP) is
// handed to the controller as its Shutdown command: the program stops, the
// drivers are unloaded and the process ends with 0.
//
// Every new entry of the controller's event log is written as one line to
// standard error ("<date and time> | <kind> | <message>"). A thread of its own
// writes them, so that the thread that reports (the scan among them) never
// waits on the output.
//
// The tray window (tray_window.h) runs on a thread of its own: its icon in
// the notification area shows the controller's state; a double tap opens
// the window; closing it (after a confirmation) shuts the controller down.
// The screen is headless unless QZ_TRAY_SHOWN asks for a host window of its
// own (titled "qzControl") on a display (TrayScreenOptions).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "control/base/runtime_support.h"
#include "control/controller/control_app.h"
#include "control/controller/tray_window.h"
#include "control/server/ipc_server.h"
#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"
#include "platform/time/microtick.h"
#include "platform/time/ticks.h"
#include "platform/window/screen.h"
#include "platform/window/window_remote.h"

namespace {

constexpr uint8_t kMainThreadPriority = 98;

constexpr platform::ProgramUsage kUsage{"qzControl",
    "Usage: qzControl [--panel-root DIR]\n"
    "Runs the control runtime of the panel.\n"
    "  --panel-root DIR  the folder that stands for the panel's file system (default: the environment\n"
    "                    variable QZ_PANEL_ROOT, else the folder \"panel\" beside the program)\n"
    "  --help            print this text and end\n"};

enum class CommandLine { kRun, kHelp, kWrong };

// What the command line asks for; for a wrong one `wrong` says why.
CommandLine CheckCommandLine(int argc, char** argv, std::string& wrong) {
  static const char kPanelRoot[] = "--panel-root";
  constexpr size_t kPanelRootLength = sizeof kPanelRoot - 1;
  bool help = false;
  bool panelRoot = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* folder = nullptr;
    if (std::strcmp(arg, "--help") == 0) {
      help = true;
      continue;
    }
    if (std::strcmp(arg, kPanelRoot) == 0) {
      folder = i + 1 < argc ? argv[++i] : "";
    } else if (std::strncmp(arg, kPanelRoot, kPanelRootLength) == 0 && arg[kPanelRootLength] == '=') {
      folder = arg + kPanelRootLength + 1;
    } else {
      wrong = std::string("unknown argument \"") + arg + "\"";
      return CommandLine::kWrong;
    }
    if (*folder == '\0') {
      wrong = "--panel-root needs a folder";
      return CommandLine::kWrong;
    }
    if (panelRoot) {
      wrong = "--panel-root is given twice";
      return CommandLine::kWrong;
    }
    panelRoot = true;
  }
  return help ? CommandLine::kHelp : CommandLine::kRun;
}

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

// Writes the event log's entries to standard error, one line each, on a
// thread of its own.
class LogToStandardError {
 public:
  explicit LogToStandardError(control::EventLog& log) : log_(log) {
    writer_.start([this] { return Write(); }, platform::ThreadOptions{"event log out", {}, 0});
    log_.SetEntryObserver([this](std::u16string_view when, std::u16string_view kind, std::u16string_view message) {
      Take(when, kind, message);
    });
  }
  // Writes what is still queued.
  ~LogToStandardError() {
    log_.SetEntryObserver(nullptr);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    writer_.join();
  }
  LogToStandardError(const LogToStandardError&) = delete;
  LogToStandardError& operator=(const LogToStandardError&) = delete;

 private:
  static std::string OneLine(std::u16string_view text) {
    std::string out = platform::toUtf8(text);
    for (char& c : out) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  void Take(std::u16string_view when, std::u16string_view kind, std::u16string_view message) {
    std::string line = OneLine(when) + " | " + OneLine(kind) + " | " + OneLine(message) + "\n";
    {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back(std::move(line));
    }
    wake_.notify_one();
  }

  uint32_t Write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return closing_ || !lines_.empty(); });
      while (!lines_.empty()) {
        const std::string line = std::move(lines_.front());
        lines_.pop_front();
        lock.unlock();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        lock.lock();
      }
      if (closing_) return 0;
    }
  }

  control::EventLog& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> lines_;
  bool closing_ = false;
  platform::Thread writer_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string wrong;
  switch (CheckCommandLine(argc, argv, wrong)) {
    case CommandLine::kHelp:
      return kUsage.help();
    case CommandLine::kWrong:
      return kUsage.wrong(wrong);
    case CommandLine::kRun:
      break;
  }
  // Before any other thread starts, so that a request never ends the process
  // abruptly.
  platform::watchTerminationRequests(&RequestShutdown);
  platform::takePanelRootArgument(argc, argv);
  // Every IPC client of the local channel holds a few descriptors in this process.
  platform::raiseOpenFileLimit();

  if (control::IsFirstInstance() == 0) {
    std::fputs("qzControl is already running.\n", stderr);
    platform::stopWatchingTerminationRequests();
    return 0;
  }
  control::ClaimInstance();
  platform::microtick::initialize();
  platform::setCurrentThreadPriority(platform::ThreadPriority::level(kMainThreadPriority));

  {
    control::ControlAppOptions options;
    options.startCommunicationHost = [](control::ControlApp& a) { control::StartIpcServer(a); };
    options.communicationHostEvent = [](control::CommHostEvent event) { control::TellCommHost(event); };
    control::ControlApp app(options);
    LogToStandardError logOut(app.GetEventLog());
    control::Controller& controller = app.GetController();
    bool early = false;
    {
      std::lock_guard<std::mutex> hold(Target().mutex);
      Target().controller = &controller;
      early = Target().requested;
    }
    if (early) RequestShutdown();
    std::string screenError;
    // The tray's screen: headless unless QZ_TRAY_SHOWN asks for a window of its own.
    if (!platform::openScreen(control::TrayScreenOptions(std::getenv("QZ_TRAY_SHOWN")), &screenError))
      std::fprintf(stderr, "qzControl: %s\n", screenError.c_str());
    control::TrayThread tray(control::TraySourcesFor(app));
    control::IpcAddressMonitor::SetAddressChangeHook([&tray] { tray.RedrawAboutText(); });
    if (!tray.Start()) std::fputs("qzControl: the tray window could not start\n", stderr);
    controller.Run();
    control::IpcAddressMonitor::SetAddressChangeHook({});
    // A shut-down the tray posted while the loop ended is still served, so that the tray thread ends.
    tray.Stop();
    while (!tray.Ended() && tray.MainWindow() != platform::kNoWindow) {
      if (!controller.QueueEmpty()) controller.DispatchCommand();
      platform::sleepMs(10);
    }
    {
      std::lock_guard<std::mutex> hold(Target().mutex);
      Target().controller = nullptr;
    }
    // The server's threads use the application's variables: they end first.
    control::StopIpcServer();
  }

  platform::microtick::shutdown();
  control::ReleaseInstance();
  // No thread of the program is left running while the process ends (the leak check of a sanitized run
  // stops every thread there): the tray's windows have gone, and other processes' requests to them fail
  // from now on; a termination request waits unanswered until the process has gone.
  if (!platform::stopServingOtherProcesses())
    std::fputs("qzControl: the window server did not stop; it runs on while the program ends\n", stderr);
  platform::stopWatchingTerminationRequests();
  return 0;
}
