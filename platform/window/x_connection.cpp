// Compiled on its own (not batched with the folder's other files): the X headers that SDL's window
// information brings define macros (None, Bool, Status, True, ...) that the other files must not see.
#include "platform/window/x_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace platform::window_detail {

namespace {

std::atomic<void (*)()> g_lost{nullptr};
std::atomic<bool> g_goesOn{false};
::Display* g_display = nullptr;  // the watched connection (its thread only)

int connectionLost(::Display*) {
  if (void (*lost)() = g_lost.load()) lost();
  if (!g_goesOn.load()) {
    std::fflush(nullptr);
    _exit(1);
  }
  return 0;
}

// The X library's exit after the loss: none.
void goOn(::Display*, void*) {}

}  // namespace

void watchXConnection(SDL_Window* window, void (*lost)()) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // The program does not link the X library: SDL loaded it.
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
  using SetExitHandler = void (*)(::Display*, XIOErrorExitHandler, void*);
  auto setHandler = reinterpret_cast<SetHandler>(dlsym(x11, "XSetIOErrorHandler"));
  auto setExitHandler = reinterpret_cast<SetExitHandler>(dlsym(x11, "XSetIOErrorExitHandler"));
  if (setHandler != nullptr) {
    g_lost.store(lost);
    if (setExitHandler != nullptr) {
      g_display = info.info.x11.display;
      setExitHandler(g_display, &goOn, nullptr);
      g_goesOn.store(true);
    }
    setHandler(&connectionLost);
  }
  dlclose(x11);  // only the reference taken here: SDL keeps the library loaded
}

}  // namespace platform::window_detail

namespace platform::window_detail {

void closeLostXConnection() {
  if (g_display == nullptr) return;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  if (auto close = reinterpret_cast<int (*)(::Display*)>(dlsym(x11, "XCloseDisplay"))) close(g_display);
  g_display = nullptr;
  dlclose(x11);
}

}  // namespace platform::window_detail
