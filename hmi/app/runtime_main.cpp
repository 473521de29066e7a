// Runtime: the HMI program of the panel.
//
//   Runtime [--panel-root DIR] [^...] [/hidegui] [/profiler] [/project <project folder>]
//
// Opens the panel's screen (never shown with /hidegui; without a display it
// is headless), starts the screen's periodic snapshots when the settings ask
// for them (QZ_SCREEN_SNAPSHOTS, see platform/window/screen.h) and runs the
// application object: one instance per panel, the main window "Vantor
// Runtime" and its message loop. The command line is checked first: --help
// prints the usage and ends with 0, an unknown flag prints it on standard
// error and ends with 2. The exit code is the message loop's (18 after the
// HMI closed); 0 when another HMI of the panel runs (it is brought forward);
// 1 when the HMI cannot start, the reason on standard error.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "hmi/app/main_frame.h"
#include "hmi/app/panel_system.h"
#include "hmi/app/runtime_app.h"
#include "hmi/app/runtime_touch_scripts.h"
#include "hmi/base/hmi_messages.h"
#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"
#include "platform/window/screen.h"

namespace {

constexpr platform::ProgramUsage kUsage{"Runtime",
    "usage: Runtime [--panel-root DIR] [^...] [/hidegui] [/profiler] [/project FOLDER]\n"
    "The HMI program of the panel. Flags begin with '/' or '-', in any letter case.\n"
    "  --panel-root DIR  the folder that stands for the panel's file system (default: the environment\n"
    "                    variable QZ_PANEL_ROOT, else the folder \"panel\" beside the program)\n"
    "  /hidegui          never show the screen\n"
    "  /profiler         write the start-up's time to _profile.log in the project folder\n"
    "  /project FOLDER   the project folder, a panel path (default: the folder that Project.txt in the\n"
    "                    program folder names)\n"
    "  ^...              no About box at the start\n"
    "Exit status: 18 after the HMI closed, 0 when another HMI of the panel runs (it is brought forward),\n"
    "1 when the HMI cannot start (the reason on standard error), 2 for a wrong command line.\n"};

// The flag an argument is, without its '/' or '-' and in lower case; empty for a plain parameter.
std::string Flag(std::string_view arg) {
  if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return {};
  std::string lower;
  for (char c : arg.substr(1)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// The first argument that is no flag of the program; empty when there is none.
std::string_view UnknownFlag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    const std::string flag = Flag(arg);
    if (!flag.empty() && flag != "hidegui" && flag != "profiler" && flag != "project") return arg;
  }
  return {};
}

bool AsksForHiddenGui(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (Flag(argv[i] != nullptr ? argv[i] : "") == "hidegui") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  if (const std::string_view unknown = UnknownFlag(argc, argv); !unknown.empty())
    return kUsage.wrong("unknown flag \"" + std::string(unknown) + "\"");
  platform::ScreenOptions screen;
  screen.show = AsksForHiddenGui(argc, argv) ? platform::ScreenOptions::Show::kHidden
                                             : platform::ScreenOptions::Show::kAuto;
  // Without its display the HMI closes, as on a close request that needs neither the confirmation nor
  // the exit right (no operator can give them any more), and ends with the close's exit code.
  platform::setScreenLostHandler([] {
    std::fprintf(stderr, "Runtime: the display connection was lost; the HMI closes\n");
    for (const platform::WindowId window : platform::topLevelWindows())
      if (platform::windowText(window) == hmi::kMainFrameTitle) platform::postMessage(window, hmi::WMR_SHUTDOWN, 0, 1);
  });
  std::string error;
  if (!platform::openScreen(screen, &error)) std::fprintf(stderr, "Runtime: screen: %s\n", error.c_str());
  // Periodic snapshots of the screen as PNG files when QZ_SCREEN_SNAPSHOTS names a folder.
  if (!platform::startScreenSnapshotsFromSettings(&error)) std::fprintf(stderr, "Runtime: %s\n", error.c_str());

  // The panels outlive the application object: the main window's panels keep their hosts here. Their
  // run-time windows (list and combo boxes) come from the program's factory.
  hmi::CProgramWindowFactory runtimeWindows;
  hmi::CPanelSystem panelSystem;
  // The panels' touch scripts compiled over the libraries the application object loads.
  hmi::RuntimeTouchScripts touchScripts;
  panelSystem.SetRuntimeWindowFactory(&runtimeWindows);
  hmi::CRuntimeApp app;
  hmi::MainFrameServices services;
  services.panelSystem = &panelSystem;
  services.requestServer = true;
  services.historianCollector = true;
  services.registerComponents = true;
  app.SetFrameServices(std::move(services));
  app.SetArguments(argc, argv);
  const int code = app.RunApplication();
  platform::stopScreenSnapshots();
  if (!app.StartFailure().empty()) {
    std::fprintf(stderr, "Runtime: cannot start: %s\n", app.StartFailure().c_str());
    return 1;
  }
  return code;
}
