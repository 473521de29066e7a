// The main window's panel keys: a key down or up that is a panel key (F1-F12, the digits and the keypad's
// digits, the letters, the keypad's operators, with the Shift, Ctrl and Alt bits) goes to the open panel
// window that takes it, in panel-list order; the key up goes to the window that took the key down.
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_modules.h"

namespace hmi {

bool KeyboardModule::TranslatePanelKey(int virtualKey, int32_t* code) {
  if (code == nullptr) return false;
  int32_t number = -1;
  if (virtualKey >= 0x70 && virtualKey <= 0x7B) {
    number = virtualKey - 0x70;
  } else if (virtualKey >= 0x30 && virtualKey <= 0x39) {
    number = 12 + virtualKey - 0x30;
  } else if (virtualKey >= 0x60 && virtualKey <= 0x69) {
    number = 12 + virtualKey - 0x60;
  } else if (virtualKey >= 0x41 && virtualKey <= 0x5A) {
    number = 22 + virtualKey - 0x41;
  } else {
    switch (virtualKey) {
      case 0x6D: number = 48; break;
      case 0x6E: number = 49; break;
      case 0x6B: number = 50; break;
      case 0x6A: number = 51; break;
      case 0x6F: number = 52; break;
      default: break;
    }
  }
  if (number < 0) return false;
  const auto down = [](int key) { return (platform::keyState(key) & 0x8000) != 0; };
  *code = number | (down(platform::kKeyShift) ? 0x10000 : 0) | (down(platform::kKeyControl) ? 0x20000 : 0) |
          (down(platform::kKeyAlt) ? 0x40000 : 0);
  return true;
}

bool KeyboardModule::HandlePanelKey(CMainFrame& frame, int virtualKey, bool up) {
  int32_t code = 0;
  if (!TranslatePanelKey(virtualKey, &code)) return false;
  PanelModule& panels = frame.m_panels;
  if (keyTarget != platform::kNoWindow) {
    for (int32_t i = 0; i < panels.PanelCount(); ++i) {
      IPanel* panel = panels.PanelAt(i);
      if (panel && panel->window && panel->window->Handle() == keyTarget) {
        panel->window->OnPanelKey(code, up);
        break;
      }
    }
  } else {
    for (int32_t i = 0; i < panels.PanelCount(); ++i) {
      IPanel* panel = panels.PanelAt(i);
      if (panel && panel->open != 0 && panel->window && panel->window->OnPanelKey(code, up)) {
        keyTarget = panel->window->Handle();
        break;
      }
    }
  }
  return keyTarget != platform::kNoWindow;
}

void KeyboardModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  CMainFrame* f = &frame;
  auto down = [this, f](WParam w, LParam) -> LResult {
    lastKey = static_cast<int32_t>(w & 0xFFFF);
    keyTarget = platform::kNoWindow;
    HandlePanelKey(*f, static_cast<int>(w), false);
    return 0;
  };
  map.Add(platform::kMsgKeyDown, down);
  map.Add(platform::kMsgSysKeyDown, down);
  map.Add(platform::kMsgKeyUp, [this, f](WParam w, LParam) -> LResult {
    if (HandlePanelKey(*f, static_cast<int>(w), true)) keyTarget = platform::kNoWindow;
    return 0;
  });
}

}  // namespace hmi
