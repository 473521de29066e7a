// The main window's keyboard (main_frame_keyboard.h).
#include <algorithm>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_keyboard.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

namespace {

// The high bit of the state word means the key is held at this moment; the other bits are masked
// out.
bool Down(int key) { return (platform::keyState(key) & 0x8000) != 0; }

// Puts y in the upper and x in the lower 16 bits. Each goes through uint16_t first, so the sign
// bits of a negative coordinate cannot spill into the other half: (-1, 2) gives 0x0002FFFF.
platform::LParam PackPoint(platform::Point p) {
  return static_cast<platform::LParam>((static_cast<uint32_t>(static_cast<uint16_t>(p.y)) << 16) |
                                       static_cast<uint16_t>(p.x));
}

bool IsClickKey(int key) {
  return key == platform::kKeyReturn || (key == platform::kKeySpace && CAppSettings::IsSpaceKeyClick() != 0);
}

// The key number of a virtual key (scan code `scan` for the punctuation keys), -1 for none.
int32_t KeyNumber(int key, uint32_t scan) {
  // The function keys F1 to F12 take 0 to 11, so F5 (0x74) gives 4.
  if (key >= 0x70 && key <= 0x7B) return key - 0x70;
  if (key >= 0x30 && key <= 0x39) return 12 + key - 0x30;
  // The digits of the numeric pad share numbers with the top row: 0x35 and 0x65 both give 17.
  if (key >= 0x60 && key <= 0x69) return 12 + key - 0x60;
  if (key >= 0x41 && key <= 0x5A) return 22 + key - 0x41;
  switch (key) {
    case 0x6D:
      return 48;
    case 0x6E:
      return 49;
    case 0x6B:
      return 50;
    case 0x6A:
      return 51;
    case 0x6F:
      return 52;
    default:
      break;
  }
  // Punctuation keys are told apart by scan code, that is by their place on the keyboard, because
  // their virtual keys change with the layout. The pad's divide key has scan code 0x35 too, but
  // the switch above has already returned 52 for it.
  switch (scan) {
    case 0x1A:
      return 53;
    case 0x1B:
      return 54;
    case 0x27:
      return 55;
    case 0x28:
      return 56;
    case 0x29:
      return 57;
    case 0x2B:
      return 58;
    case 0x33:
      return 59;
    case 0x34:
      return 60;
    case 0x0D:
      return 61;
    case 0x0C:
      return 62;
    case 0x35:
      return 64;
    default:
      break;
  }
  if (key >= 0x7C && key <= 0x87) return 65 + key - 0x7C;
  if (key == 0xE3 || key == 0xE4) return 77 + key - 0xE3;
  if (key == 0xE6) return 79;
  if (key >= 0xE9 && key <= 0xEF) return 80 + key - 0xE9;
  return -1;
}

}  // namespace

// Builds the code that panels receive: the key number in the low bits, with Shift, Control and Alt
// as bits 16, 17 and 18. Control+F5 gives 0x20004. The modifiers are read at the time of the call.
// On false, *code is left untouched.
bool KeyboardModule::TranslatePanelKey(int key, uint32_t flags, int32_t* code) {
  if (code == nullptr) return false;
  const int32_t number = KeyNumber(key, flags & 0xFF);
  if (number < 0) return false;
  *code = number | (Down(platform::kKeyShift) ? 0x10000 : 0) | (Down(platform::kKeyControl) ? 0x20000 : 0) |
          (Down(platform::kKeyAlt) ? 0x40000 : 0);
  return true;
}

// Asking a panel is also delivering the key to it: OnPanelKey runs during the search, and the
// first open panel that takes the key ends it. A caller must not send the same key again to the
// window returned.
IPanelWindow* KeyboardModule::FindPanelForKey(CMainFrame& frame, int32_t code, bool up) {
  PanelModule& panels = frame.m_panels;
  for (int32_t i = 0; i < panels.PanelCount(); ++i) {
    IPanel* panel = panels.PanelAt(i);
    if (panel && panel->open != 0 && panel->window && panel->window->OnPanelKey(code, up))
      return panel->window.get();
  }
  return nullptr;
}

// With a target set, the key goes to that window alone; otherwise the open panels are searched and
// the taker becomes the target, so that the key-up reaches the panel that had the key-down. The
// result says whether there is a target, not whether it accepted this key.
bool KeyboardModule::HandlePanelKey(CMainFrame& frame, int key, bool up, uint32_t flags) {
  int32_t code = 0;
  if (!TranslatePanelKey(key, flags, &code)) return false;
  if (keyTarget != platform::kNoWindow) {
    // A target that no longer belongs to an open panel receives nothing.
    if (IPanelWindow* window = frame.m_panels.FindPanelWindowByHandle(keyTarget))
      window->OnPanelKey(code, up);
  } else if (IPanelWindow* window = FindPanelForKey(frame, code, up)) {
    keyTarget = window->Handle();
  }
  return keyTarget != platform::kNoWindow;
}

// Tab goes to the open panel under the pointer, or to the first open one if there is none. The
// rectangle alone is not enough where panels overlap, so the panel must also be the window found
// at that point.
void KeyboardModule::RouteTab(CMainFrame& frame) {
  const platform::Point p = platform::cursorPosition();
  PanelModule& panels = frame.m_panels;
  const platform::WindowId under = platform::windowFromPoint(p);
  IPanelWindow* target = nullptr;
  IPanelWindow* first = nullptr;
  for (int32_t i = 0; i < panels.PanelCount() && !target; ++i) {
    IPanel* panel = panels.PanelAt(i);
    if (!panel || panel->open == 0 || !panel->window) continue;
    if (!first) first = panel->window.get();
    const platform::Rect r = platform::windowRect(panel->window->Handle());
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom && panel->window->Handle() == under)
      target = panel->window.get();
  }
  if (!target) target = first;
  if (!target) return;
  // The reply is zero or the address of the name of the panel to go on with. That panel gets the
  // same message with 0xFFF6 in both halves, (-10, -10) as signed 16-bit values, in place of the
  // pointer position.
  const platform::LResult name =
      platform::sendMessage(target->Handle(), WMR_NEXTENTRYFIELD, platform::kKeyTab, PackPoint(p));
  if (name == 0) return;
  if (IPanelWindow* next = panels.FindOpenPanelWindow(reinterpret_cast<const char16_t*>(name)))
    platform::sendMessage(next->Handle(), WMR_NEXTENTRYFIELD, platform::kKeyTab,
                          static_cast<platform::LParam>(0xFFF6FFF6u));
}

void KeyboardModule::AdjustSliderKey(CMainFrame& frame, int key) {
  const platform::Point p = platform::cursorPosition();
  PanelModule& panels = frame.m_panels;
  for (int32_t i = 0; i < panels.PanelCount(); ++i) {
    IPanel* panel = panels.PanelAt(i);
    if (!panel || panel->open == 0 || !panel->window) continue;
    // Both start at the pointer position, so a panel that handles the key without changing them
    // causes no cursor move.
    int32_t x = p.x;
    int32_t y = p.y;
    if (panel->window->NudgeSlider(p.x, p.y, x, y, key)) {
      if (x != p.x || y != p.y) platform::setCursorPosition(platform::Point{x, y});
      return;
    }
  }
}

void KeyboardModule::MoveToNeighbour(CMainFrame& frame, int key) {
  const platform::Point p = platform::cursorPosition();
  // The best distance and its position are carried from panel to panel, so the candidates of all
  // open panels compete with each other. 0x7FFF stands for nothing found yet.
  int32_t best = 0x7FFF;
  int32_t cx = p.x;
  int32_t cy = p.y;
  const bool shift = Down(platform::kKeyShift);
  PanelModule& panels = frame.m_panels;
  // The second pass, with the last argument false, runs only if the first one found no position
  // other than the present one.
  for (int pass = 1; pass >= 0; --pass) {
    for (int32_t i = 0; i < panels.PanelCount(); ++i) {
      IPanel* panel = panels.PanelAt(i);
      if (!panel || panel->open == 0 || !panel->window) continue;
      platform::Rect rect{};
      panel->window->FindNeighbourObject(p.x, p.y, best, cx, cy, rect, key, shift, pass == 1);
    }
    if (best < 0x7FFF && (cx != p.x || cy != p.y)) {
      platform::setCursorPosition(platform::Point{cx, cy});
      return;
    }
  }
}

bool KeyboardModule::SendCommandKey(CMainFrame& frame, int key) {
  // Command keys need Control and Shift together without Alt; any other combination is left to the
  // normal key handling.
  if (!Down(platform::kKeyControl) || !Down(platform::kKeyShift) || Down(platform::kKeyAlt)) return false;
  for (const CommandKey& command : kCommandKeys) {
    if (command.key != key) continue;
    lastCommand = command.command;
    frame.SendMessage(platform::kMsgCommand, command.command, 0);
    return true;
  }
  return false;
}

platform::LResult KeyboardModule::DefaultKeyHandling(CMainFrame& frame) {
  ++defaultHandled;
  return frame.Default();
}

platform::LResult KeyboardModule::OnKeyDown(CMainFrame& frame, int key, uint32_t repeat, uint32_t flags) {
  // The command keys (the accelerators) come before the window's own handling.
  if ((flags & kRepeatFlag) == 0 && SendCommandKey(frame, key)) return 0;
  // While a button is held, other key downs are ignored.
  if (frame.IsTouchHoldActive()) return 0;
  // Comes after the hold check, so keys ignored during a hold do not count as activity.
  frame.Session().ReportUserActivity();
  // Auto-repeat is dropped, so a held Return does not click again. The exceptions are plus and
  // minus on the numeric pad, which go on nudging a slider if their first press was consumed.
  if ((flags & kRepeatFlag) != 0) {
    if (keyConsumed != 0 && key == lastKey && (key == 0x6B || key == 0x6D)) AdjustSliderKey(frame, key);
    return 0;
  }
  if (keyPressedTag) {
    // This is the virtual key, not the panel key number, with the same modifier bits: Shift+F5
    // gives 0x10074, or 65652.
    const int32_t value = key | (Down(platform::kKeyShift) ? 0x10000 : 0) |
                          (Down(platform::kKeyControl) ? 0x20000 : 0) |
                          (Down(platform::kKeyAlt) ? 0x40000 : 0);
    frame.SendMessage(WMR_WRITETAG, 0,
                      reinterpret_cast<platform::LParam>(
                          NewTagWriteAnalog(keyPressedTag->GetId(), 0, static_cast<double>(value))));
  }
  keyConsumed = 0;
  lastKey = key;
  if (key == platform::kKeyTab) {
    RouteTab(frame);
  } else {
    // A click key acts as the left mouse button at the pointer: the press is sent here, and
    // OnKeyUp sends the release to the window kept in keyTarget.
    if (IsClickKey(key)) {
      const platform::Point p = platform::cursorPosition();
      const platform::WindowId window = platform::windowFromPoint(p);
      if (window == platform::kNoWindow) return 0;
      const platform::Point client = platform::screenToClient(window, p);
      // The state is set before sending, because sendMessage returns only after the window has
      // handled the press.
      keyTarget = window;
      keyConsumed = 1;
      return platform::sendMessage(window, platform::kMsgLButtonDown, platform::kMouseLeft,
                                   PackPoint(client));
    }
    if (Down(platform::kKeyReturn) || (CAppSettings::IsSpaceKeyClick() != 0 && Down(platform::kKeySpace)))
      return 0;
  }
  // Without this reset, HandlePanelKey would send the key to the previous key's target instead of
  // asking the open panels.
  keyTarget = platform::kNoWindow;
  if (HandlePanelKey(frame, key, false, flags)) {
    keyConsumed = 1;
    return 0;
  }
  const bool alt = Down(platform::kKeyAlt);
  if (((key == platform::kKeyTab || key == platform::kKeyEscape) && alt) ||
      (key == platform::kKeyEscape && Down(platform::kKeyControl))) {
    // The system's task-switching keys do nothing in kiosk mode.
    if (CAppSettings::IsKioskMode() != 0) return 0;
  } else if (key >= platform::kKeyLeft && key <= platform::kKeyDown) {
    // Unlike plus and minus below, an arrow key still goes on to the default handling after the
    // move.
    MoveToNeighbour(frame, key);
    keyConsumed = 1;
  } else if (key == 0x6B || key == 0x6D) {
    AdjustSliderKey(frame, key);
    // Lets the auto-repeats of this key pass the test at the top of the method.
    keyConsumed = 1;
    return 0;
  }
  (void)repeat;
  return DefaultKeyHandling(frame);
}

platform::LResult KeyboardModule::OnKeyUp(CMainFrame& frame, int key, uint32_t flags) {
  if (frame.IsTouchHoldActive()) {
    int32_t code = 0;
    // Only the key that holds the button goes on.
    if (TranslatePanelKey(key, flags, &code) &&
        (code & ~kModifierMask) != (frame.GetTouchHoldKey() & ~kModifierMask)) {
      return 0;
    }
  }
  // After a consumed key-down, only the release of that same key is processed here; other releases
  // go to the default handling.
  if (keyConsumed == 0 || key == lastKey) {
    keyConsumed = 0;
    if (keyTarget != platform::kNoWindow) {
      if (IsClickKey(key)) {
        const platform::Point p = platform::cursorPosition();
        // A click target that is no longer a window receives no button-up.
        if (platform::isWindow(keyTarget)) {
          // The pointer may have moved since the press, so the point can lie outside the window
          // that gets the release.
          const platform::Point client = platform::screenToClient(keyTarget, p);
          platform::sendMessage(keyTarget, platform::kMsgLButtonUp, platform::kMouseLeft, PackPoint(client));
        }
        // Cleared before HandlePanelKey, which then offers the click key's release to the open
        // panels rather than looking up the clicked window.
        keyTarget = platform::kNoWindow;
      }
      const bool taken = HandlePanelKey(frame, key, true, flags);
      if (taken) keyTarget = platform::kNoWindow;
      return taken ? 1 : 0;
    }
  }
  return DefaultKeyHandling(frame);
}

platform::LResult KeyboardModule::OnSysKeyUp(CMainFrame& frame, int key, uint32_t flags) {
  // A key released while Alt is down still has to reach the window that took its press; without a
  // target the system handles it.
  if (keyTarget != platform::kNoWindow) return OnKeyUp(frame, key, flags);
  return DefaultKeyHandling(frame);
}

void KeyboardModule::FindKeyPressedTag(CMainFrame& frame) {
  CTagDatabase* database = frame.TagDatabase();
  // Stays null when the feature is off, there is no database or the tag does not exist; OnKeyDown
  // then writes nothing.
  keyPressedTag =
      CAppSettings::IsKeyPressedEnabled() != 0 && database ? database->FindTag(u"#KeyPressed") : nullptr;
}

platform::LResult KeyboardModule::OnPanelKeyMessage(CMainFrame& frame, int32_t code) {
  // The code arrives ready-made and counts as a key-down only. The result is not kept as
  // keyTarget, so no key-up is paired with it.
  FindPanelForKey(frame, code, false);
  frame.Session().ReportUserActivity();
  return 0;
}

void KeyboardModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  // The handlers keep this pointer and the module's own, so both objects must outlive the map.
  CMainFrame* f = &frame;
  // Takes the upper word of the message parameter, with the scan code in its low byte. 0x40350001
  // gives flags 0x4035, scan code 0x35 and a repeat count of 1.
  auto flagsOf = [](LParam l) { return static_cast<uint32_t>(static_cast<uint64_t>(l) >> 16) & 0xFFFF; };
  auto down = [this, f, flagsOf](WParam w, LParam l) -> LResult {
    return OnKeyDown(*f, static_cast<int>(w & 0xFFFF), static_cast<uint32_t>(l & 0xFFFF), flagsOf(l));
  };
  map.Add(platform::kMsgKeyDown, down);
  map.Add(platform::kMsgSysKeyDown, down);
  map.Add(platform::kMsgKeyUp, [this, f, flagsOf](WParam w, LParam l) -> LResult {
    return OnKeyUp(*f, static_cast<int>(w & 0xFFFF), flagsOf(l));
  });
  map.Add(platform::kMsgSysKeyUp, [this, f, flagsOf](WParam w, LParam l) -> LResult {
    return OnSysKeyUp(*f, static_cast<int>(w & 0xFFFF), flagsOf(l));
  });
  map.Add(WMR_SIMULATEKEY,
          [this, f](WParam, LParam l) -> LResult { return OnPanelKeyMessage(*f, static_cast<int32_t>(l)); });
  // The focus leaving the main window and a button-up on it reach every window inside it.
  auto toDescendants = [f](uint32_t message) {
    return [f, message](WParam, LParam) -> LResult {
      std::vector<platform::WindowId> pending = platform::childrenOf(f->GetSafeHwnd());
      while (!pending.empty()) {
        const platform::WindowId child = pending.back();
        pending.pop_back();
        platform::sendMessage(child, message, 0, 0);
        // Children are listed after the window has handled the message, so the walk follows the
        // windows as they are then.
        const std::vector<platform::WindowId> more = platform::childrenOf(child);
        pending.insert(pending.end(), more.begin(), more.end());
      }
      return 0;
    };
  };
  map.Add(platform::kMsgKillFocus, toDescendants(platform::kMsgKillFocus));
  map.Add(platform::kMsgLButtonUp, toDescendants(platform::kMsgLButtonUp));
}

}  // namespace hmi
