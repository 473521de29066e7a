// For the trend tests: a window of the calling thread that records the messages it gets (the timer
// messages with their numbers, the event-log texts) and runs a hook on each timer message; the
// message boxes that the trends show, heard while boxes are suppressed; the simulated clock installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"

namespace hmi::trend_testing {

struct Received {
  uint32_t message = 0;
  platform::WParam wParam = 0;
  std::u16string text;  // of WMR_LOGEVENT
};

struct ReceiverState {
  std::vector<Received> received;
  std::function<void(uint32_t message, platform::WParam number)> onTimerMessage;
};

inline ReceiverState& Receiver() {
  static ReceiverState state;
  return state;
}

inline std::vector<std::u16string>& ShownBoxes() {
  static std::vector<std::u16string> boxes;
  return boxes;
}

inline platform::LResult ReceiverProc(platform::WindowId window, uint32_t message, platform::WParam w,
                                      platform::LParam l) {
  if (message == WMR_TRENDSTORE || message == WMR_HISTTRENDSTORE) {
    Receiver().received.push_back({message, w, {}});
    if (Receiver().onTimerMessage) Receiver().onTimerMessage(message, w);
    return 0;
  }
  if (message == WMR_LOGEVENT) {
    Receiver().received.push_back({message, w, reinterpret_cast<const char16_t*>(l)});
    return 0;
  }
  return platform::defWindowProc(window, message, w, l);
}

// A window of the class `name` (registered with `proc` at first use).
inline platform::WindowId MakeTestWindow(const char16_t* name, platform::WindowProc proc, uint32_t style, int width,
                                         int height) {
  if (!platform::isClassRegistered(name)) {
    platform::WindowClass wc;
    wc.name = name;
    wc.proc = proc;
    platform::registerClass(wc);
  }
  platform::CreateParams params;
  params.className = name;
  params.style = style;
  params.width = width;
  params.height = height;
  return platform::createWindow(params);
}

// The receiver window, the simulated clock and the suppressed boxes for one test.
class TrendTestEnvironment {
 public:
  TrendTestEnvironment() {
    CStringTable::Load();
    platform::setClock(&clock);
    Receiver() = {};
    ShownBoxes().clear();
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
    SetSuppressedMessageSink([](std::u16string_view text) { ShownBoxes().emplace_back(text); });
    window = MakeTestWindow(u"TrendTestReceiver", &ReceiverProc, platform::kStylePopup, 10, 10);
  }
  ~TrendTestEnvironment() {
    platform::destroyWindow(window);
    SetSuppressedMessageSink(nullptr);
    SetMessageBoxSuppression(nullptr);
    platform::setClock(nullptr);
  }
  // The timer messages received, by their numbers.
  std::vector<platform::WParam> TimerNumbers() const {
    std::vector<platform::WParam> out;
    for (const Received& r : Receiver().received) {
      if (r.message == WMR_TRENDSTORE || r.message == WMR_HISTTRENDSTORE) out.push_back(r.wParam);
    }
    return out;
  }
  std::vector<std::u16string> LoggedTexts() const {
    std::vector<std::u16string> out;
    for (const Received& r : Receiver().received) {
      if (r.message == WMR_LOGEVENT && r.wParam == 999) out.push_back(r.text);
    }
    return out;
  }
  // Advances the clock by `ms` and handles what became due on this thread.
  void Run(uint32_t ms) {
    clock.advance(uint64_t(ms) * 1000000u);
    platform::Message m;
    while (platform::peekMessage(&m, platform::kNoWindow, 0, 0, platform::kPeekRemove)) {
      platform::dispatchMessage(m);
    }
  }

  platform::SimClock clock;
  platform::WindowId window = platform::kNoWindow;
};

}  // namespace hmi::trend_testing
