// VexilServer: the panel's remote-target server.
//
//   VexilServer [--panel-root DIR]
//   VexilServer --help
//
// Serves the remote-target protocol on TCP 57176 on every own address and 127.0.0.1, with the settings of
// the registry key HKEY_LOCAL_MACHINE "software\Halden\Joinery\Configuration\Vexil" (re-read every 10 s).
// It runs until the named event "VEXILSERVER_EXIT" is set or a termination request (SIGTERM, SIGINT,
// SIGHUP) comes; it then closes its listeners and connections and ends with 0.
#include <cstring>
#include <string>

#include "platform/cli/program_usage.h"
#include "platform/kernel/kernel.h"
#include "platform/panel/panel_root.h"
#include "platform/process/process.h"
#include "remote/server/vexil_server.h"

namespace {

constexpr platform::ProgramUsage kUsage{"VexilServer",
    "Usage: VexilServer [--panel-root DIR]\n"
    "Serves the remote-target protocol of the panel on TCP port 57176 until the event \"VEXILSERVER_EXIT\"\n"
    "is set or the program is asked to terminate.\n"
    "  --panel-root DIR  the folder that stands for the panel's file system (default: the environment\n"
    "                    variable QZ_PANEL_ROOT, else the folder \"panel\" beside the program)\n"
    "  --help            print this text and end\n"};

// Empty when the command line is one to run with; else what is wrong with it.
std::string CheckCommandLine(int argc, char** argv) {
  static const char kPanelRoot[] = "--panel-root";
  constexpr size_t kLength = sizeof kPanelRoot - 1;
  bool panelRoot = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* folder = nullptr;
    if (std::strcmp(arg, kPanelRoot) == 0) {
      folder = i + 1 < argc ? argv[++i] : "";
    } else if (std::strncmp(arg, kPanelRoot, kLength) == 0 && arg[kLength] == '=') {
      folder = arg + kLength + 1;
    } else {
      return std::string(arg[0] == '-' ? "unknown option \"" : "unknown argument \"") + arg + "\"";
    }
    if (*folder == '\0') return "--panel-root needs a folder";
    if (panelRoot) return "--panel-root is given twice";
    panelRoot = true;
  }
  return {};
}

platform::Event& StopEvent() {
  static platform::Event stop = platform::Event::create(true, false);
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  if (const std::string wrong = CheckCommandLine(argc, argv); !wrong.empty()) return kUsage.wrong(wrong);
  StopEvent();
  platform::watchTerminationRequests([] { StopEvent().set(); });
  platform::takePanelRootArgument(argc, argv);
  platform::raiseOpenFileLimit();

  remote::VexilServer server;
  platform::Event exitEvent = platform::Event::create(std::string_view(remote::kVexilExitEvent), true, false);
  server.Run(&exitEvent, &StopEvent());
  return 0;
}
