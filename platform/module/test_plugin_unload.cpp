// A plug-in for the unload tests. It uses the process-lifetime state of its own copy of the platform layer
// (the level table of threads, the window table with the standard controls, the dialog responder and log,
// the display record, the guard's signal handlers) and tells the host, through a callback, what ends as it
// goes.
#include <cstdint>

#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/module/exports.h"
#include "platform/module/guard.h"
#include "platform/module/unload.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"

namespace {

using Note = void (*)(const char* event);
Note g_note = nullptr;

void note(const char* event) {
  if (g_note) g_note(event);
}

// A static object of the plug-in's own code, made as it is loaded (after the platform layer's releaser).
struct PlugInStatic {
  ~PlugInStatic() { note("plug-in static object ended"); }
};
PlugInStatic g_plugInStatic;

platform::LResult testProc(platform::WindowId w, uint32_t message, platform::WParam wParam,
                           platform::LParam lParam) {
  return platform::defWindowProc(w, message, wParam, lParam);
}

}  // namespace

// Reports to `callback`; registers two releases of its own.
QZ_EXPORT_C void WatchUnload(Note callback) {
  g_note = callback;
  platform::releaseAtUnload([](void*) { note("first release"); }, nullptr);
  platform::releaseAtUnload([](void*) { note("second release"); }, nullptr);
}

// Makes the state that this copy of the platform layer keeps for the process. True when all went as
// expected.
QZ_EXPORT_C bool UseProcessState() {
  platform::Thread thread;
  platform::ThreadOptions options;
  options.priority = platform::ThreadPriority::normal(platform::NormalPriority::kBelowNormal);
  if (!thread.start([] { return 0u; }, options) || !thread.join()) return false;

  platform::WindowClass windowClass;
  windowClass.name = u"UnloadTestWindow";
  windowClass.proc = &testProc;
  if (!platform::registerClass(windowClass)) return false;
  if (platform::findWindow(u"UnloadTestWindow", u"") != platform::kNoWindow) return false;

  // No display and no rule: the box takes its default button and is logged.
  if (platform::messageBox(platform::kNoWindow, u"text", u"caption", platform::kMessageBoxOk) !=
      platform::kIdOk) {
    return false;
  }
  if (platform::dialogLog().size() != 1) return false;

  return static_cast<bool>(platform::guarded([] {}));
}
