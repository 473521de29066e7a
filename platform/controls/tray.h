// Icons in the notification area. Programs add, change and delete their
// icons; the icons are drawn in a strip at the bottom right of the screen,
// above every other window, and a tap on an icon reaches its owner window as
// the icon's callback message (wParam: the icon id; lParam: the mouse
// message: kMsgLButtonDown, kMsgLButtonUp, kMsgLButtonDblClk, ...).
//
// The strip window belongs to the thread that added the first icon, whose
// message loop runs it; it goes away with the last icon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/resource/resource.h"
#include "platform/window/window.h"

namespace platform {

enum class NotifyAction { kAdd = 0, kModify = 1, kDelete = 2 };

inline constexpr uint32_t kNotifyIconMessage = 0x0001;  // callbackMessage is valid
inline constexpr uint32_t kNotifyIconIcon = 0x0002;     // icon is valid
inline constexpr uint32_t kNotifyIconTip = 0x0004;      // tip is valid

struct NotifyIconData {
  WindowId window = kNoWindow;  // the owner; with id, names the icon
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t callbackMessage = 0;
  IconPtr icon;
  std::u16string tip;  // at most 63 characters are kept
};

// Adds, changes or deletes an icon. Adding an icon that exists, or changing
// or deleting one that does not, fails; so does adding for a window that
// does not exist.
bool notifyIcon(NotifyAction action, const NotifyIconData& data);

// The icons, in the order they were added.
std::vector<NotifyIconData> notifyIcons();
// The strip window (kNoWindow without icons) and where an icon is drawn
// (screen pixels; empty when it is not shown).
WindowId notifyStripWindow();
Rect notifyIconRect(WindowId window, uint32_t id);

}  // namespace platform
