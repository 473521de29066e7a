// The notification area: the icon model and the strip that shows it.
#include "platform/controls/tray.h"

#include <algorithm>
#include <mutex>

#include "platform/controls/control_internal.h"
#include "platform/module/unload.h"
#include "platform/window/screen.h"

namespace platform {

using namespace controls_detail;

namespace {

constexpr std::u16string_view kStripClass = u"NotifyIconStrip";
// Tells the strip to read the icon list again. Moving or destroying the strip is left to its own
// procedure, and so to the thread that owns the window.
constexpr uint32_t kMsgStripUpdate = kMsgUser + 1;
constexpr int kCell = 24;
constexpr int kStripHeight = 26;
constexpr size_t kMaxTip = 63;

// The lock guards both the list and the strip's id. It is not recursive and stripProc takes it
// too, so it has to be released before the strip is created, destroyed or sent a message.
struct Tray {
  std::mutex lock;
  std::vector<NotifyIconData> icons;
  WindowId strip = kNoWindow;
};

Tray& tray() {
  static Tray* t = keepUntilUnload(new Tray());
  return *t;
}

// The window and the id together identify an icon: two windows may use the same id for different
// icons.
bool sameIcon(const NotifyIconData& a, const NotifyIconData& b) {
  return a.window == b.window && a.id == b.id;
}

// The 6 is a margin of 3 pixels at either end, which painting, hit testing and notifyIconRect()
// also use. Three icons on an 800 x 600 screen give a width of 78 and the rectangle 722, 574, 800,
// 600.
Rect stripRect(size_t count) {
  const Size screen = screenSize();
  const int width = static_cast<int>(count) * kCell + 6;
  return {screen.cx - width, screen.cy - kStripHeight, screen.cx, screen.cy};
}

LResult stripProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  switch (message) {
    case kMsgStripUpdate: {
      size_t count = 0;
      {
        Tray& t = tray();
        std::lock_guard<std::mutex> guard(t.lock);
        count = t.icons.size();
        // Forgotten under the same lock that saw the empty list: an icon added from here on finds
        // no strip and makes a new one instead of using the one about to be destroyed.
        if (count == 0 && t.strip == w) t.strip = kNoWindow;
      }
      if (count == 0) {
        destroyWindow(w);
        return 0;
      }
      const Rect r = stripRect(count);
      setWindowPos(w, kPlaceTopmost, r.left, r.top, r.width(), r.height(), kPosShowWindow | kPosNoActivate);
      invalidateRect(w, nullptr, true);
      return 0;
    }
    case kMsgPaint: {
      // Works on a copy, so the lock is not held while drawing, and the shared pointers keep the
      // pictures alive if an icon is deleted meanwhile.
      std::vector<NotifyIconData> icons = notifyIcons();
      PaintScope paint(w);
      DeviceContext* dc = paint.dc();
      if (!dc) return 0;
      const Rect client = clientRect(w);
      fill(*dc, client, systemColor(kColorButtonFace));
      drawEdge(*dc, client, Edge::kSunken);
      for (size_t i = 0; i < icons.size(); ++i) {
        const Rect cell{3 + static_cast<int>(i) * kCell, 1, 3 + static_cast<int>(i + 1) * kCell,
                        client.bottom - 1};
        if (icons[i].icon) {
          // Larger icons are shrunk to 20 pixels, smaller ones keep their size. In the second
          // cell, 27 to 51, a 32 x 32 icon is drawn 20 wide from x = 29.
          const int iw = std::min(20, icons[i].icon->width()), ih = std::min(20, icons[i].icon->height());
          drawIcon(*dc, cell.left + (cell.width() - iw) / 2, cell.top + (cell.height() - ih) / 2,
                   *icons[i].icon, iw, ih);
        } else {
          // An entry without a picture still takes up its cell, marked by a small frame, and can
          // be tapped.
          frame(*dc, cell.inflatedBy(-6, -6), systemColor(kColorButtonShadow));
        }
      }
      return 0;
    }
    case kMsgEraseBackground:
      // Painting fills the whole client area, so erasing first would only add flicker.
      return 1;
    case kMsgActivate:
      // A tap on the strip leaves the foreground window where it was.
      keepForeground(wParam, lParam);
      return 0;
    case kMsgLButtonDown:
    case kMsgLButtonUp:
    case kMsgLButtonDblClk:
    case kMsgRButtonDown:
    case kMsgRButtonUp:
    case kMsgRButtonDblClk: {
      const int x = lowWordSigned(lParam) - 3;
      // Tested before the division, which rounds towards zero: -2 / 24 is 0 and would hit the
      // first icon. A tap at x = 30 gives 27 / 24 = 1, the second icon.
      if (x < 0) return 0;
      const size_t index = static_cast<size_t>(x / kCell);
      NotifyIconData icon;
      {
        Tray& t = tray();
        std::lock_guard<std::mutex> guard(t.lock);
        if (index >= t.icons.size()) return 0;
        icon = t.icons[index];
      }
      // Posted and not sent, so a busy owner window does not hold up the strip.
      if (icon.flags & kNotifyIconMessage) postMessage(icon.window, icon.callbackMessage, icon.id, message);
      return 0;
    }
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

void registerStrip() {
  static std::once_flag once;
  std::call_once(once, [] {
    WindowClass c;
    c.name = std::u16string(kStripClass);
    c.proc = &stripProc;
    // Without this style the window gets no double click messages.
    c.style = kClassDoubleClicks;
    registerClass(c);
  });
}

// Makes the strip on this thread when there is none, else has it update.
void refreshStrip() {
  Tray& t = tray();
  WindowId strip = kNoWindow;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    strip = t.strip;
    count = t.icons.size();
  }
  if (strip != kNoWindow && isWindow(strip)) {
    // On the strip's own thread the update is finished when notifyIcon() returns. For another
    // thread it is posted, so the caller does not wait for that thread's loop.
    if (windowThread(strip) == currentThreadId())
      sendMessage(strip, kMsgStripUpdate);
    else
      postMessage(strip, kMsgStripUpdate);
    return;
  }
  if (count == 0) return;
  registerStrip();
  const Rect r = stripRect(count);
  CreateParams p;
  p.className = kStripClass;
  p.style = kStylePopup;  // shown below without taking the foreground
  p.exStyle = kExStyleTopmost;
  p.x = r.left;
  p.y = r.top;
  p.width = r.width();
  p.height = r.height();
  const WindowId made = createWindow(p);
  if (made == kNoWindow) return;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    t.strip = made;
  }
  setWindowPos(made, kPlaceTopmost, r.left, r.top, r.width(), r.height(), kPosShowWindow | kPosNoActivate);
}

}  // namespace

bool notifyIcon(NotifyAction action, const NotifyIconData& data) {
  Tray& t = tray();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = std::find_if(t.icons.begin(), t.icons.end(),
                           [&](const NotifyIconData& i) { return sameIcon(i, data); });
    switch (action) {
      case NotifyAction::kAdd: {
        if (it != t.icons.end() || !isWindow(data.window)) return false;
        NotifyIconData copy = data;
        // Fields whose flag is not set are cleared, so that stray values from the caller are not
        // stored.
        if (!(copy.flags & kNotifyIconIcon)) copy.icon.reset();
        if (!(copy.flags & kNotifyIconTip)) copy.tip.clear();
        if (!(copy.flags & kNotifyIconMessage)) copy.callbackMessage = 0;
        if (copy.tip.size() > kMaxTip) copy.tip.resize(kMaxTip);
        t.icons.push_back(std::move(copy));
        break;
      }
      case NotifyAction::kModify: {
        if (it == t.icons.end()) return false;
        if (data.flags & kNotifyIconIcon) it->icon = data.icon;
        if (data.flags & kNotifyIconTip) it->tip = data.tip.substr(0, kMaxTip);
        if (data.flags & kNotifyIconMessage) it->callbackMessage = data.callbackMessage;
        // Flags are only added here: an icon added without a callback message starts to report
        // taps once a change supplies one.
        it->flags |= data.flags & (kNotifyIconIcon | kNotifyIconTip | kNotifyIconMessage);
        break;
      }
      case NotifyAction::kDelete:
        if (it == t.icons.end()) return false;
        t.icons.erase(it);
        break;
    }
  }
  refreshStrip();
  return true;
}

std::vector<NotifyIconData> notifyIcons() {
  Tray& t = tray();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.icons;
}

WindowId notifyStripWindow() {
  Tray& t = tray();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.strip;
}

// Repeats the cell arithmetic of the painting code in screen coordinates, so the two have to be
// changed together. With three icons on an 800 x 600 screen the first is at 725, 575, 749, 599.
Rect notifyIconRect(WindowId window, uint32_t id) {
  Tray& t = tray();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.strip == kNoWindow) return {};
  for (size_t i = 0; i < t.icons.size(); ++i) {
    if (t.icons[i].window != window || t.icons[i].id != id) continue;
    const Rect strip = stripRect(t.icons.size());
    return {strip.left + 3 + static_cast<int>(i) * kCell, strip.top + 1,
            strip.left + 3 + static_cast<int>(i + 1) * kCell, strip.bottom - 1};
  }
  return {};
}

}  // namespace platform
