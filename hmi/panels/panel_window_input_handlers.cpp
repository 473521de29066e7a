// The panel window's input messages, handed to its CPanelInput: the left button (down, double click, up),
// the pointer moves, the keys (the main window gets the focus and the same key message: its key handling
// hands the panel keys back through OnPanelKey) and WMR_NEXTENTRYFIELD (the navigation between entry
// fields; the result is 0 or the panel's tab-out text).
#include "hmi/base/hmi_messages.h"
#include "hmi/panels/panel_window.h"
#include "hmi/panels/panel_window_input.h"

namespace hmi {

void CPanelWnd::RegisterInputHandlers() {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  platform::framework::MessageMap& map = Messages();
  auto press = [this](WParam w, LParam l) -> LResult {
    input_->OnLButtonDown(static_cast<uint32_t>(w), platform::lowWordSigned(l), platform::highWordSigned(l));
    return 0;
  };
  map.Add(platform::kMsgLButtonDown, press);
  map.Add(platform::kMsgLButtonDblClk, press);
  map.Add(platform::kMsgLButtonUp, [this](WParam w, LParam l) -> LResult {
    input_->OnLButtonUp(static_cast<uint32_t>(w), platform::lowWordSigned(l), platform::highWordSigned(l));
    return 0;
  });
  map.Add(platform::kMsgMouseMove, [this](WParam w, LParam l) -> LResult {
    platform::Message next;
    const bool more = platform::peekMessage(&next, GetSafeHwnd(), platform::kMsgFirstMouse,
                                            platform::kMsgLastMouse, platform::kPeekNoRemove);
    input_->OnMouseMove(static_cast<uint32_t>(w), platform::lowWordSigned(l), platform::highWordSigned(l), more);
    return 0;
  });
  for (uint32_t message : {platform::kMsgKeyDown, platform::kMsgKeyUp, platform::kMsgSysKeyDown}) {
    map.Add(message, [this, message](WParam w, LParam l) -> LResult {
      const platform::WindowId main = host_.MainWindowHandle();
      if (main == platform::kNoWindow) return 0;
      platform::setFocus(main);
      return platform::sendMessage(main, message, w, l);
    });
  }
  map.Add(WMR_NEXTENTRYFIELD, [this](WParam w, LParam l) -> LResult {
    const platform::Point point{platform::lowWordSigned(l), platform::highWordSigned(l)};
    return reinterpret_cast<LResult>(input_->OnNextEntryField(static_cast<int32_t>(w), point));
  });
}

bool CPanelWnd::OnPanelKey(int32_t keyCode, bool isUp) { return input_->OnPanelKey(keyCode, isUp); }

bool CPanelWnd::SelectObject(std::u16string_view objectName) { return input_->SelectObjectByName(objectName); }

}  // namespace hmi
