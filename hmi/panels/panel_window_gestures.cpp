// The panel window's gesture message, wheel and capture loss, and the main window's key calls that the
// view answers (the arrow-key search and the slider nudge).
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window.h"
#include "hmi/panels/panel_window_input.h"

namespace hmi {

void CPanelWnd::RegisterGestureHandlers() {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  platform::framework::MessageMap& map = Messages();
  map.Add(platform::kMsgGesture, [this](WParam, LParam l) -> LResult { return view_->OnGesture(l); });
  map.Add(platform::kMsgMouseWheel, [this](WParam w, LParam l) -> LResult {
    // The platform hands the wheel to the window under the pointer, its delta in the high word. The main
    // window takes wheel turns (one a second) and sends them back here as an amount without a delta, which
    // is the direction code.
    if (platform::highWordSigned(static_cast<intptr_t>(w)) != 0) {
      const platform::WindowId main = host_.MainWindowHandle();
      if (main != platform::kNoWindow) platform::sendMessage(main, platform::kMsgMouseWheel, w, l);
      return 1;
    }
    return view_->OnMouseWheel(static_cast<uint32_t>(w & 0xFFFF));
  });
  map.Add(platform::kMsgCaptureChanged, [this](WParam, LParam) -> LResult {
    input_->OnCaptureChanged();
    return 0;
  });
}

bool CPanelWnd::GesturesEnabled() const { return host_.AreGesturesEnabled(); }

void CPanelWnd::FindNeighbourObject(int32_t x, int32_t y, int32_t& bestDistance, int32_t& pointX, int32_t& pointY,
                                    platform::Rect& rect, int32_t key, bool useBoundObjects, bool requireOverlap) {
  view_->FindNeighbourObject(x, y, bestDistance, pointX, pointY, rect, key, useBoundObjects, requireOverlap);
}

bool CPanelWnd::NudgeSlider(int32_t x, int32_t y, int32_t& outX, int32_t& outY, int32_t key) {
  return view_->NudgeSlider(x, y, outX, outY, key);
}

}  // namespace hmi
