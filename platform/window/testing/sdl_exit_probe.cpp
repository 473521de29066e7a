// Shows the screen in a host window (a top-level window on it) and ends the process at once: returns from
// main, or calls std::exit from another thread, while the SDL thread still shows the framebuffer. The
// process ends with 0 when the screen was shown, 1 when it could not be, 2 on a wrong command line.
//   sdl_exit_probe [--thread] [--paint-ms N]
// --thread: std::exit from a thread of its own; --paint-ms: the window repaints for N ms before the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/cli/program_usage.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace {

constexpr platform::ProgramUsage kUsage{"sdl_exit_probe",
    "usage: sdl_exit_probe [--thread] [--paint-ms N]\n"
    "Shows the screen in a host window and ends at once: returns from main, or with --thread calls exit from\n"
    "a thread of its own; --paint-ms N repaints a window for N milliseconds first. Exit code 0 when the\n"
    "screen was shown, 1 when it could not be.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  bool fromThread = false;
  int paintMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--thread") {
      fromThread = true;
    } else if (arg == "--paint-ms" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 60000) return kUsage.wrong("--paint-ms: " + std::string(argv[i]));
      paintMs = static_cast<int>(value);
    } else {
      return kUsage.unknown(arg);
    }
  }
  std::string error;
  platform::ScreenOptions options;
  options.show = platform::ScreenOptions::Show::kShown;
  if (!platform::openScreen(options, &error)) {
    std::fprintf(stderr, "sdl_exit_probe: %s\n", error.c_str());
    return 1;
  }
  platform::WindowClass windowClass;
  windowClass.name = u"SdlExitProbe";
  windowClass.proc = platform::defWindowProc;
  windowClass.background = platform::Brush::createSolid(0x0000FF);
  platform::registerClass(windowClass);
  platform::CreateParams params;
  params.className = windowClass.name;
  params.style = platform::kStylePopup | platform::kStyleVisible;
  params.x = 10;
  params.y = 10;
  params.width = 200;
  params.height = 100;
  const platform::WindowId window = platform::createWindow(params);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(paintMs);
  while (std::chrono::steady_clock::now() < until) {
    platform::invalidateRect(window, nullptr, true);
    platform::updateWindow(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (fromThread) {
    std::thread([] { std::exit(0); }).join();
  }
  return 0;
}
