// Helpers of the control tests: a parent window that records what its
// controls tell it, and input that is pumped through the message loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/controls/controls.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace ctltest {

using namespace platform;

struct Event {
  uint32_t message = 0;
  int id = 0;
  int code = 0;        // command code or notification code
  int item = -1;       // owner-draw item, list view item
  uint32_t state = 0;  // owner-draw state, list view new state
  uintptr_t data = 0;  // owner-draw item data, list view param
};

// A top-level window covering the screen that records kMsgCommand,
// kMsgNotify, kMsgDrawItem and kMsgMeasureItem from its children.
class Parent {
 public:
  Parent();
  ~Parent();
  WindowId window() const { return window_; }
  // A child control; fails the test when it cannot be made.
  WindowId add(std::u16string_view className, uint32_t style, Rect r, int id, std::u16string_view text = u"");
  std::vector<Event> events;
  std::vector<Event> take() {
    std::vector<Event> out;
    out.swap(events);
    return out;
  }
  std::vector<int> codes(uint32_t message, int id) const;
  int measureHeight = 0;  // answer to kMsgMeasureItem (0: leave it)
  // Called for every message first; non-zero answers it.
  std::function<LResult(uint32_t, WParam, LParam)> hook;

  static LResult proc(WindowId w, uint32_t m, WParam wp, LParam lp);

 private:
  qztest::TempPanel panel_;
  WindowId window_ = kNoWindow;
};

// Handles every queued message (painting included).
void pump();
// A tap at a point of a window's client area (down and up), then pump().
void tap(WindowId w, int x, int y);
void press(WindowId w, int x, int y);
void release(WindowId w, int x, int y);
// A key going down and up (chars through translateMessage), then pump().
void key(int vk);
// The pixel of the screen at a point of a window's client area.
ColorRef pixelAt(WindowId w, int x, int y);

}  // namespace ctltest
