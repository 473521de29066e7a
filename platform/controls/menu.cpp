// Pop-up menus.
#include "platform/controls/menu.h"

#include <algorithm>
#include <mutex>

#include "platform/controls/control_internal.h"
#include "platform/window/screen.h"

namespace platform {

using namespace controls_detail;

// Copies a template tree into a new menu, one level per call. Only entries flagged kMenuItemPopup
// recurse into their nested items; the others keep a null popup. An empty list gives an empty
// menu, not null.
MenuPtr menuFromTemplate(const std::vector<MenuItemTemplate>& items) {
  auto menu = std::make_shared<Menu>();
  for (const MenuItemTemplate& t : items) {
    MenuItem item;
    item.id = t.id;
    item.text = t.text;
    item.flags = t.flags;
    if (t.flags & kMenuItemPopup) item.popup = menuFromTemplate(t.items);
    menu->items.push_back(std::move(item));
  }
  return menu;
}

MenuPtr loadMenu(const ResourceModule* module, const ResourceId& id) {
  // Keeps the current resources alive while the template found in them is read. The menu gets its
  // own copies of the items, so it does not need the template afterwards.
  ResourceModulePtr keep;
  if (!module) {
    keep = currentResources();
    module = keep.get();
  }
  const MenuTemplate* t = module->menu(id);
  return t ? menuFromTemplate(t->items) : nullptr;
}

MenuPtr subMenu(const MenuPtr& menu, int position) {
  if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return nullptr;
  // The result shares ownership, so the pop-up stays alive while the caller holds it, and changes
  // made through it show in the parent menu too.
  return menu->items[size_t(position)].popup;
}

namespace {

// Searches depth first in display order, so the first match wins when ids repeat. Pop-up entries
// and separators are not matched by their own id, but the items inside a pop-up are. The pointer
// aims into an items vector and is good only until that vector changes.
MenuItem* findItem(Menu& menu, int id) {
  for (MenuItem& item : menu.items) {
    if (!(item.flags & (kMenuItemPopup | kMenuItemSeparator)) && item.id == id) return &item;
    if (item.popup)
      if (MenuItem* inner = findItem(*item.popup, id)) return inner;
  }
  return nullptr;
}

// Lives on the stack of trackPopupMenu and is written by popupMenuProc through the window. The
// tracking loop ends once done is set; chosen stays 0 unless an item was picked, so 0 reads as no
// choice. The hot index is -1 when no row is selected.
struct MenuState {
  const Menu* menu = nullptr;
  int hot = -1;
  bool done = false;
  int chosen = 0;
  bool pressed = false;
};

std::mutex responderLock;
MenuResponder menuResponder;

constexpr int kItemHeight = 26;
constexpr int kSeparatorHeight = 8;

int itemHeight(const MenuItem& item) {
  return (item.flags & kMenuItemSeparator) ? kSeparatorHeight : kItemHeight;
}
// Mouse, keyboard and responder choices all pass this test, so a pop-up entry is not reported as a
// choice.
bool choosable(const MenuItem& item) {
  return !(item.flags & (kMenuItemSeparator | kMenuItemPopup | kMenuItemGrayed | kMenuItemDisabled));
}

// Walks the rows from the same 2-pixel margin as the painting, so the two must change together.
// With row heights 26, 8 and 26, y 2 to 27 gives 0, 28 to 35 gives 1 and 36 to 61 gives 2.
// Separators and greyed rows are returned too, so callers test choosable.
int itemAt(const MenuState& s, int y) {
  int top = 2;
  for (size_t i = 0; i < s.menu->items.size(); ++i) {
    const int h = itemHeight(s.menu->items[i]);
    if (y >= top && y < top + h) return static_cast<int>(i);
    top += h;
  }
  return -1;
}

}  // namespace

int enableMenuItem(Menu& menu, int id, bool enable) {
  MenuItem* item = findItem(menu, id);
  if (!item) return -1;
  // Only the greyed bit is reported, so an item that is merely disabled counts as 0. Enabling
  // clears both bits, while disabling sets just the greyed one.
  const int previous = (item->flags & kMenuItemGrayed) ? 1 : 0;
  item->flags = enable ? item->flags & ~(kMenuItemGrayed | kMenuItemDisabled) : item->flags | kMenuItemGrayed;
  return previous;
}

int checkMenuItem(Menu& menu, int id, bool check) {
  MenuItem* item = findItem(menu, id);
  if (!item) return -1;
  const int previous = (item->flags & kMenuItemChecked) ? 1 : 0;
  item->flags = check ? item->flags | kMenuItemChecked : item->flags & ~kMenuItemChecked;
  return previous;
}

MenuResponder setMenuResponder(MenuResponder responder) {
  std::lock_guard<std::mutex> guard(responderLock);
  // Handing back the old responder lets the caller put it back later.
  MenuResponder previous = std::move(menuResponder);
  menuResponder = std::move(responder);
  return previous;
}

namespace controls_detail {

LResult popupMenuProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  auto* s = stateOf<MenuState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  if (message == kMsgNcCreate) {
    const auto* ci = reinterpret_cast<const CreateInfo*>(lParam);
    // The creation parameter is the address of the MenuState in trackPopupMenu; from here on
    // stateOf finds it for this window.
    setWindowLong(w, kStateSlot, ci ? ci->createParam : 0);
    return defWindowProc(w, message, wParam, lParam);
  }
  if (!s) return defWindowProc(w, message, wParam, lParam);
  switch (message) {
    case kMsgNcDestroy:
      setWindowLong(w, kStateSlot, 0);  // the state belongs to trackPopupMenu
      return defWindowProc(w, message, wParam, lParam);
    case kMsgEraseBackground:
      // Reports the erase as done, because painting fills the whole client area itself.
      return 1;
    case kMsgActivate:
      // The window that opened the menu stays the foreground window.
      keepForeground(wParam, lParam);
      return 0;
    case kMsgPaint: {
      PaintScope paint(w);
      DeviceContext* dc = paint.dc();
      if (!dc) return 0;
      const Rect client = clientRect(w);
      fill(*dc, client, systemColor(kColorMenu));
      drawEdge(*dc, client, Edge::kRaised);
      const FontPtr font = defaultControlFont();
      int top = 2;
      for (size_t i = 0; i < s->menu->items.size(); ++i) {
        const MenuItem& item = s->menu->items[i];
        const Rect r{2, top, client.right - 2, top + itemHeight(item)};
        // Advances before the separator branch continues, or the next row would be drawn over the
        // separator.
        top = r.bottom;
        if (item.flags & kMenuItemSeparator) {
          drawEdge(*dc, Rect{r.left + 2, r.top + 3, r.right - 2, r.top + 5}, Edge::kEtched);
          continue;
        }
        // The hot row can be a separator or a greyed item, which must not be highlighted.
        const bool hot = static_cast<int>(i) == s->hot && choosable(item);
        if (hot) fill(*dc, r, systemColor(kColorHighlight));
        const ColorRef color = !choosable(item) && !(item.flags & kMenuItemPopup)
                                   ? systemColor(kColorGrayText)
                               : hot ? systemColor(kColorHighlightText)
                                     : systemColor(kColorMenuText);
        if (item.flags & kMenuItemChecked)
          textIn(*dc, font, u"\u2713", Rect{r.left + 4, r.top, r.left + 20, r.bottom},
                 kTextVCenter | kTextSingleLine, color);
        textIn(*dc, font, item.text, Rect{r.left + 22, r.top, r.right - 16, r.bottom},
               kTextVCenter | kTextSingleLine | kTextExpandTabs, color);
        if (item.flags & kMenuItemPopup)
          textIn(*dc, font, u"\u25B8", Rect{r.right - 16, r.top, r.right - 4, r.bottom},
                 kTextVCenter | kTextSingleLine, systemColor(kColorGrayText));
      }
      return 0;
    }
    case kMsgLButtonDown:
    case kMsgRButtonDown: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      // While the menu holds the capture, presses outside it arrive here too, with coordinates
      // that may be negative; hence the signed words.
      if (!clientRect(w).contains(p.x, p.y)) {
        s->done = true;  // a tap outside closes the menu
        return 0;
      }
      s->pressed = true;
      s->hot = itemAt(*s, p.y);
      invalidateRect(w, nullptr, false);
      return 0;
    }
    case kMsgMouseMove: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      const int hot = clientRect(w).contains(p.x, p.y) ? itemAt(*s, p.y) : -1;
      if (hot != s->hot) {
        s->hot = hot;
        invalidateRect(w, nullptr, false);
      }
      return 0;
    }
    case kMsgLButtonUp:
    case kMsgRButtonUp: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      if (!s->pressed) return 0;  // the release of the tap that opened the menu
      const int i = clientRect(w).contains(p.x, p.y) ? itemAt(*s, p.y) : -1;
      // A release on a separator, a greyed item or outside the window leaves the menu open.
      if (i >= 0 && choosable(s->menu->items[size_t(i)])) {
        s->chosen = s->menu->items[size_t(i)].id;
        s->done = true;
      }
      return 0;
    }
    case kMsgKeyDown: {
      const int n = static_cast<int>(s->menu->items.size());
      if (wParam == kKeyEscape) s->done = true;
      if (wParam == kKeyReturn && s->hot >= 0 && choosable(s->menu->items[size_t(s->hot)])) {
        s->chosen = s->menu->items[size_t(s->hot)].id;
        s->done = true;
      }
      if ((wParam == kKeyDown || wParam == kKeyUp) && n > 0) {
        const int step = wParam == kKeyDown ? 1 : -1;
        int i = s->hot;
        for (int k = 0; k < n; ++k) {
          // Adding n keeps the index from going negative: with 5 items, Down from 4 gives 5 % 5 =
          // 0, and Up from 0 gives -1, then 4. The loop tries at most n rows, so it ends even when
          // nothing can be chosen.
          i = ((i + step) % n + n) % n;
          if (choosable(s->menu->items[size_t(i)])) break;
        }
        s->hot = i;
        invalidateRect(w, nullptr, false);
      }
      return 0;
    }
    case kMsgCaptureChanged:
      // Without the capture a tap outside would no longer reach the menu, so losing it to another
      // window closes the menu.
      if (windowFromParam(static_cast<uintptr_t>(lParam)) != w) s->done = true;
      return 0;
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

}  // namespace controls_detail

int trackPopupMenu(const Menu& menu, Point at, WindowId owner, uint32_t flags) {
  registerStandardControls();
  int chosen = 0;
  if (!screenShown()) {
    MenuResponder responder;
    {
      std::lock_guard<std::mutex> guard(responderLock);
      // Copied under the lock but called after it is released, so a responder may itself call
      // setMenuResponder without deadlock.
      responder = menuResponder;
    }
    chosen = responder ? responder(menu) : 0;
    // Only an item the operator could have chosen counts.
    bool valid = false;
    // Only the top level is checked; an id that belongs to an item inside a pop-up counts as no
    // choice.
    for (const MenuItem& item : menu.items)
      valid = valid || (chosen != 0 && item.id == chosen && choosable(item));
    if (!valid) chosen = 0;
  } else {
    MenuState state;
    state.menu = &menu;
    const FontPtr font = defaultControlFont();
    // The starting height is the 2-pixel margin above and below the rows: two items and a
    // separator need 4 + 26 + 26 + 8 = 64. The 48 added to the text width covers the check mark
    // column, the arrow column and the margins.
    int width = 60, height = 4;
    for (const MenuItem& item : menu.items) {
      width = std::max(width, textWidth(font, item.text) + 48);
      height += itemHeight(item);
    }
    const Size screen = screenSize();
    CreateParams p;
    p.className = kPopupMenuClass;
    p.style = kStylePopup;
    p.exStyle = kExStyleTopmost;
    // The inner max keeps the upper bound at 0 or more when the menu is larger than the screen, as
    // std::clamp needs ordered bounds. On a screen 800 wide, a menu 200 wide asked for at 700
    // moves to 600.
    p.x = std::clamp(at.x, 0, std::max(0, screen.cx - width));
    p.y = std::clamp(at.y, 0, std::max(0, screen.cy - height));
    p.width = width;
    p.height = height;
    p.createParam = reinterpret_cast<LParam>(&state);
    const WindowId w = createWindow(p);
    if (w == kNoWindow) return 0;
    setWindowPos(w, kPlaceTopmost, p.x, p.y, p.width, p.height, kPosShowWindow | kPosNoActivate);
    setCapture(w);
    const WindowId previousFocus = focusWindow();
    const WindowId previousForeground = foregroundWindow();
    Message m;
    while (!state.done && isWindow(w)) {
      if (!getMessage(&m)) {
        // The quit message was consumed here, so it is posted again for the message loop that
        // called this function.
        if (m.message == kMsgQuit) postQuitMessage(static_cast<int>(m.wParam));
        break;
      }
      // Keys go to the menu while it is open.
      if (m.message >= kMsgFirstKey && m.message <= kMsgLastKey) m.window = w;
      // Key presses go straight to the menu and skip translateMessage, so they produce no
      // character messages; releases are dropped.
      if (m.message == kMsgKeyDown || m.message == kMsgKeyUp) {
        if (m.message == kMsgKeyDown) sendMessage(w, kMsgKeyDown, m.wParam, m.lParam);
        continue;
      }
      translateMessage(m);
      dispatchMessage(m);
    }
    chosen = state.chosen;
    if (captureWindow() == w) releaseCapture();
    // The window holds a pointer to the local state, so it must be gone before this block ends.
    destroyWindow(w);
    if (isWindow(previousForeground) && foregroundWindow() != previousForeground)
      setForegroundWindow(previousForeground);
    if (isWindow(previousFocus)) setFocus(previousFocus);
  }
  // Posted rather than sent, so the owner handles the command from its queue, after the menu
  // window has been destroyed.
  if (chosen != 0 && !(flags & kTrackReturnCommand) && owner != kNoWindow)
    postMessage(owner, kMsgCommand, makeCommand(chosen, 0), 0);
  return chosen;
}

}  // namespace platform
