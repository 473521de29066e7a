// Helpers of the window tests: a GUI thread that runs a function and its
// message loop, and a window class whose procedure the test supplies.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/window.h"

namespace wintest {

using namespace std::chrono_literals;

// A procedure per window, looked up through the window's user data.
using Handler =
    std::function<platform::LResult(platform::WindowId, uint32_t, platform::WParam, platform::LParam)>;

inline platform::LResult handlerProc(platform::WindowId w, uint32_t m, platform::WParam wp,
                                     platform::LParam lp) {
  if (m == platform::kMsgNcCreate) {
    const auto* info = reinterpret_cast<const platform::CreateInfo*>(lp);
    platform::setWindowLong(w, platform::kWindowLongUserData, info->createParam);
  }
  auto* h = reinterpret_cast<Handler*>(platform::windowLong(w, platform::kWindowLongUserData));
  if (h && *h) return (*h)(w, m, wp, lp);
  return platform::defWindowProc(w, m, wp, lp);
}

// Registers the test class once per process.
inline const char16_t* testClass() {
  static bool once = [] {
    platform::WindowClass c;
    c.name = u"QzTestWindow";
    c.proc = handlerProc;
    c.style = platform::kClassDoubleClicks;
    return platform::registerClass(c);
  }();
  (void)once;
  return u"QzTestWindow";
}

inline platform::WindowId makeWindow(Handler* handler, uint32_t style = 0, platform::WindowId parent = {},
                                     platform::Rect r = {0, 0, 100, 100}, int id = 0,
                                     std::u16string_view title = u"") {
  platform::CreateParams p;
  p.className = testClass();
  p.title = title;
  p.style = style;
  p.parent = parent;
  p.x = r.left;
  p.y = r.top;
  p.width = r.width();
  p.height = r.height();
  p.id = id;
  p.createParam = reinterpret_cast<platform::LParam>(handler);
  return platform::createWindow(p);
}

// Handles every message that is there now.
inline int drain() {
  platform::Message m;
  int n = 0;
  while (platform::peekMessage(&m)) {
    platform::translateMessage(m);
    platform::dispatchMessage(m);
    ++n;
  }
  return n;
}

// A thread that runs `setup` (which makes its windows) and then a message
// loop until stop().
class GuiThread {
 public:
  static constexpr uint32_t kStopRequest = platform::kMsgApp + 0x3FF0;

  explicit GuiThread(std::function<void()> setup) {
    std::promise<platform::ThreadId> started;
    auto f = started.get_future();
    thread_ = std::thread([setup = std::move(setup), &started] {
      setup();
      started.set_value(platform::currentThreadId());
      platform::Message m;
      while (platform::getMessage(&m)) {
        if (m.window == platform::kNoWindow && m.message == kStopRequest) platform::postQuitMessage(0);
        platform::translateMessage(m);
        platform::dispatchMessage(m);
      }
    });
    id_ = f.get();
  }
  ~GuiThread() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    platform::postThreadMessage(id_, kStopRequest, 0, 0);
    thread_.join();
  }
  platform::ThreadId id() const { return id_; }

 private:
  std::thread thread_;
  platform::ThreadId id_ = 0;
};

}  // namespace wintest
