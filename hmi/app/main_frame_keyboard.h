// The main window's keyboard: an operator panel often has a hardware keypad or an external keyboard in place
// of a mouse, and the main window owns it.
//
// A key down is published in "#KeyPressed" (the virtual key with 0x10000 for Shift, 0x20000 for Ctrl and
// 0x40000 for Alt) and, when it is a panel key, goes to the first open panel window (list order) that takes
// it; its key up goes to the same window. Enter (and Space, when App.txt lets it) clicks at the pointer, the
// arrow keys move the pointer to the nearest object in their direction, the keypad's plus and minus move the
// slider under the pointer, Tab goes to the panel under the pointer. While a panel button is held by a key,
// other keys are ignored until that key is released. Ctrl+Shift with a letter sends the main window's
// command of that letter. In kiosk mode Alt+Tab, Alt+Esc and Ctrl+Esc do nothing.
//
// Panel key code: the key number 0-86 in bits 0-15 (F1-F12 0-11, the digits and the keypad's digits 12-21,
// the letters 22-47, the keypad's operators 48-52, the punctuation keys 53-64 by scan code, F13-F24 65-76,
// the OEM keys 77-86), Shift 0x10000, Ctrl 0x20000, Alt 0x40000. The flags word of a key message is the high
// word of its lParam: the scan code in bits 0-7, the repeat bit 14.
#pragma once

#include <cstdint>
#include <string_view>

#include "hmi/app/main_frame_module.h"
#include "platform/window/window.h"

namespace hmi {

class CTag;
class IPanelWindow;

class KeyboardModule : public FrameModule {
 public:
  // The command keys: Ctrl+Shift with the letter sends the command.
  struct CommandKey {
    int key;
    uint32_t command;
  };
  static constexpr CommandKey kCommandKeys[] = {{'B', 102}, {'D', 111},  {'E', 171}, {'G', 139}, {'I', 108},
                                                {'L', 114}, {'O', 1075}, {'U', 115}, {'Z', 95}};
  static constexpr int32_t kModifierMask = 0x70000;
  static constexpr uint32_t kRepeatFlag = 0x4000;

  std::string_view ModuleName() const override { return "keyboard"; }
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // ---- Handlers (public for the tests). `flags` is the flags word.
  platform::LResult OnKeyDown(CMainFrame& frame, int key, uint32_t repeat, uint32_t flags);
  platform::LResult OnKeyUp(CMainFrame& frame, int key, uint32_t flags);
  platform::LResult OnSysKeyUp(CMainFrame& frame, int key, uint32_t flags);
  // WMR_SIMULATEKEY: the panel key code as a key down.
  platform::LResult OnPanelKeyMessage(CMainFrame& frame, int32_t code);

  // The panel key code of a virtual key (its scan code in the low byte of `flags`) with the modifier keys'
  // state; false when the key is no panel key or `code` is null.
  static bool TranslatePanelKey(int key, uint32_t flags, int32_t* code);
  // The first open panel window (list order) that takes the code, or null.
  IPanelWindow* FindPanelForKey(CMainFrame& frame, int32_t code, bool up);
  // Hands a panel key to the key target window or the first open panel window that takes it; true when a
  // key target window is set afterwards.
  bool HandlePanelKey(CMainFrame& frame, int key, bool up, uint32_t flags);
  void RouteTab(CMainFrame& frame);
  void AdjustSliderKey(CMainFrame& frame, int key);

  int32_t lastKey = 0;
  int32_t keyConsumed = 0;
  // The start-up's look-up: "#KeyPressed" when App.txt enables it, else none. The tag is kept, not its id:
  // the ids are given when the tags are bound to their groups, after this step.
  void FindKeyPressedTag(CMainFrame& frame);
  CTag* keyPressedTag = nullptr;
  platform::WindowId keyTarget = platform::kNoWindow;
  // Key messages left to the window system's default handling, and the last command a command key sent
  // (diagnostics and tests).
  int32_t defaultHandled = 0;
  uint32_t lastCommand = 0;

 private:
  platform::LResult DefaultKeyHandling(CMainFrame& frame);
  bool SendCommandKey(CMainFrame& frame, int key);
  void MoveToNeighbour(CMainFrame& frame, int key);
};

}  // namespace hmi
