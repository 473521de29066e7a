// Runtime: the HMI program of the panel.
//
//   Runtime [--panel-root DIR] [^...] [/hidegui] [/profiler] [/project <project folder>]
//
// Opens the panel's screen (never shown with /hidegui; without a display it
// is headless), starts the screen's periodic snapshots when the settings ask
// for them (QZ_SCREEN_SNAPSHOTS, see platform/window/screen.h) and runs the
// application object: one instance per panel, the main window "Vantor
// Runtime" and its message loop. The exit code is the message loop's (18
// after the HMI closed, 0 when it refused to start).
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "hmi/app/panel_system.h"
#include "hmi/app/runtime_app.h"
#include "hmi/app/runtime_touch_scripts.h"
#include "platform/panel/panel_root.h"
#include "platform/window/screen.h"

namespace {

bool AsksForHiddenGui(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg.size() != 8 || (arg[0] != '/' && arg[0] != '-')) continue;
    std::string lower;
    for (char c : arg.substr(1)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "hidegui") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::takePanelRootArgument(argc, argv);
  platform::ScreenOptions screen;
  screen.show = AsksForHiddenGui(argc, argv) ? platform::ScreenOptions::Show::kHidden
                                             : platform::ScreenOptions::Show::kAuto;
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
  app.SetFrameServices(std::move(services));
  app.SetArguments(argc, argv);
  const int code = app.RunApplication();
  platform::stopScreenSnapshots();
  return code;
}
