// Test support of the list windows and the alarm browser: a top-level window on the hidden screen that stands
// for a dialog or a display window (its class leaves every message, the owner-draw ones included, to the
// default handling), with children made on it, and the screen pixels of a window's client points.
//
// Header only: include it in a test of a *.cmake fragment that links hmi_objects.
#pragma once

#include <string_view>

#include "hmi/objects/owner_draw_list_testing.h"
#include "platform/controls/controls.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace hmi::testing {

class TestTopWindow {
 public:
  // A white window of `width` x `height` at the screen's top-left corner.
  explicit TestTopWindow(int width = 400, int height = 300) {
    platform::openScreen({.show = platform::ScreenOptions::Show::kHidden});
    window = MakePlainTopWindow(kClass, width, height);
  }
  ~TestTopWindow() {
    if (platform::isWindow(window)) platform::destroyWindow(window);
  }
  TestTopWindow(const TestTopWindow&) = delete;
  TestTopWindow& operator=(const TestTopWindow&) = delete;

  // A visible child control at (10, 10), `width` x `height`.
  platform::WindowId AddChild(std::u16string_view className, uint32_t style, int id, std::u16string_view text = u"",
                              int width = 200, int height = 120) const {
    platform::CreateParams p;
    p.className = className;
    p.title = text;
    p.style = platform::kStyleChild | platform::kStyleVisible | style;
    p.x = 10;
    p.y = 10;
    p.width = width;
    p.height = height;
    p.parent = window;
    p.id = id;
    return platform::createWindow(p);
  }

  platform::WindowId window = platform::kNoWindow;

 private:
  static constexpr std::u16string_view kClass = u"QzListTestWindow";
};

// The screen pixel of a client point of `window`.
inline platform::ColorRef ScreenAt(platform::WindowId window, int x, int y) {
  const platform::Point p = platform::clientToScreen(window, platform::Point{x, y});
  return platform::screenPixel(p.x, p.y);
}

}  // namespace hmi::testing
