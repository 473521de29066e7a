// Test support of the owner-drawn alarm list: a plain top-level window for lists to live in (its procedure
// is the default one, so it leaves every owner-draw message to its lists), and a pump of the thread's
// messages. Header only; for the list's tests and benchmark.
#pragma once

#include <string_view>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "platform/controls/controls.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/window/window.h"

namespace hmi::testing {

// A visible white top-level window of the given size at (0, 0) whose class (registered once) leaves every
// message to the default handling; kNoWindow when it cannot be made.
inline platform::WindowId MakePlainTopWindow(std::u16string_view className, int width, int height) {
  platform::registerStandardControls();
  if (!platform::isClassRegistered(className)) {
    platform::WindowClass plain;
    plain.name = std::u16string(className);
    plain.proc = &platform::defWindowProc;
    plain.background = platform::Brush::createSolid(platform::rgb(255, 255, 255));
    platform::registerClass(plain);
  }
  platform::CreateParams p;
  p.className = className;
  p.style = platform::kStylePopup | platform::kStyleVisible;
  p.x = 0;
  p.y = 0;
  p.width = width;
  p.height = height;
  return platform::createWindow(p);
}

// Makes this the GUI thread, keeps message boxes from showing, loads the text library and makes a visible
// white top-level window of the given size at (0, 0) (kNoWindow when it cannot be made).
inline platform::WindowId MakeListParent(std::u16string_view className, int width = 640, int height = 480) {
  SetGuiThread();
  SetMessageBoxSuppression([]() -> int32_t { return 1; });
  CStringTable::Load();
  return MakePlainTopWindow(className, width, height);
}

// Handles what the thread's queue holds (painting included).
inline void PumpMessages() {
  platform::Message m;
  for (int i = 0; i < 10000 && platform::peekMessage(&m); ++i) {
    platform::translateMessage(m);
    platform::dispatchMessage(m);
  }
}

}  // namespace hmi::testing
