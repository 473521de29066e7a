/*
 * Hosts controls under test in a real window, logs what they report to it, and feeds them
 * simulated input. The constructor passes its own address into window creation, proc stores it in
 * the window's user data on kMsgNcCreate, and later messages find the object there. The hook sees
 * those messages first; what it does not answer goes into events or to the default procedure. The
 * input helpers inject input and then pump, so a control's reactions are recorded by the time they
 * return.
 */
#include "platform/controls/tests/control_test_util.h"

#include <gtest/gtest.h>

#include "platform/gdi/device_context.h"
#include "platform/window/screen.h"

namespace ctltest {

namespace {
const char16_t* parentClass() {
  // The initialiser of the static runs on the first call only, so every Parent of a test run
  // shares one registration.
  static bool once = [] {
    registerStandardControls();
    WindowClass c;
    c.name = u"QzControlTestParent";
    c.proc = &Parent::proc;
    c.background = Brush::createSolid(rgb(255, 255, 255));
    return registerClass(c);
  }();
  (void)once;
  return u"QzControlTestParent";
}
}  // namespace

Parent::Parent() {
  CreateParams p;
  p.className = parentClass();
  p.title = u"Control test";
  p.style = kStylePopup | kStyleVisible;
  p.x = 0;
  p.y = 0;
  p.width = 800;
  p.height = 600;
  p.createParam = reinterpret_cast<LParam>(this);
  window_ = createWindow(p);
  EXPECT_NE(window_, kNoWindow) << lastWindowError();
  setForegroundWindow(window_);
  pump();
}

Parent::~Parent() {
  // A test's hook usually refers to the test's locals, which are gone by now.
  hook = nullptr;
  // A test may have destroyed the window already.
  if (isWindow(window_)) destroyWindow(window_);
  pump();
}

WindowId Parent::add(std::u16string_view className, uint32_t style, Rect r, int id,
                     std::u16string_view text) {
  CreateParams p;
  p.className = className;
  p.title = text;
  p.style = style | kStyleChild | kStyleVisible;
  p.x = r.left;
  p.y = r.top;
  p.width = r.width();
  p.height = r.height();
  p.parent = window_;
  p.id = id;
  const WindowId w = createWindow(p);
  EXPECT_NE(w, kNoWindow) << lastWindowError();
  pump();
  return w;
}

// Codes in order of arrival. The events stay in place, so they count again in the next call unless
// the test clears them.
std::vector<int> Parent::codes(uint32_t message, int id) const {
  std::vector<int> out;
  for (const Event& e : events)
    if (e.message == message && e.id == id) out.push_back(e.code);
  return out;
}

LResult Parent::proc(WindowId w, uint32_t m, WParam wp, LParam lp) {
  if (m == kMsgNcCreate) {
    setWindowLong(w, kWindowLongUserData, reinterpret_cast<const CreateInfo*>(lp)->createParam);
    return defWindowProc(w, m, wp, lp);
  }
  auto* self = reinterpret_cast<Parent*>(windowLong(w, kWindowLongUserData));
  // Messages that arrive before kMsgNcCreate has stored the pointer get default handling.
  if (!self) return defWindowProc(w, m, wp, lp);
  if (self->hook)
    if (LResult r = self->hook(m, wp, lp)) return r;
  switch (m) {
    case kMsgCommand:
      self->events.push_back({m, commandId(wp), commandCode(wp)});
      return 0;
    case kMsgNotify: {
      const auto* h = reinterpret_cast<const NotifyHeader*>(lp);
      Event e{m, static_cast<int>(h->id), h->code};
      // Only codes -199 to -100 are read as ListViewNotify. For other codes, and for the two
      // excluded below, item stays -1 and state and data stay 0.
      if (h->code <= -100 && h->code >= -199) {
        const auto* n = reinterpret_cast<const ListViewNotify*>(lp);
        if (h->code != kListViewNotifyKeyDown && h->code != kListViewNotifyDeleteAllItems) {
          e.item = n->item;
          e.state = n->newState;
          e.data = static_cast<uintptr_t>(n->param);
        }
      }
      self->events.push_back(e);
      return 0;
    }
    case kMsgDrawItem: {
      const auto* di = reinterpret_cast<const DrawItemInfo*>(lp);
      self->events.push_back({m, static_cast<int>(di->controlId), static_cast<int>(di->controlType),
                              static_cast<int>(di->itemId), di->state, di->itemData});
      // Something visible: a dark square at the item's left.
      di->dc->fillRect(Rect{di->rect.left, di->rect.top, di->rect.left + 6, di->rect.top + 6},
                       *Brush::createSolid(rgb(0, 0, 0)));
      return 1;
    }
    case kMsgMeasureItem: {
      auto* mi = reinterpret_cast<MeasureItemInfo*>(lp);
      self->events.push_back({m, static_cast<int>(mi->controlId), static_cast<int>(mi->controlType),
                              static_cast<int>(mi->itemId), 0, mi->itemData});
      if (self->measureHeight > 0) mi->itemHeight = static_cast<uint32_t>(self->measureHeight);
      return 1;
    }
    default:
      return defWindowProc(w, m, wp, lp);
  }
}

void pump() {
  Message m;
  // The cap ends the loop even if handling messages keeps producing new ones.
  for (int i = 0; i < 100000 && peekMessage(&m); ++i) {
    translateMessage(m);
    dispatchMessage(m);
  }
}

void press(WindowId w, int x, int y) {
  injectMouse(MouseAction::kLeftDown, clientToScreen(w, Point{x, y}));
  pump();
}

void release(WindowId w, int x, int y) {
  injectMouse(MouseAction::kLeftUp, clientToScreen(w, Point{x, y}));
  pump();
}

void tap(WindowId w, int x, int y) {
  // Down and up are both injected before either is handled, unlike press(), which lets the control
  // react while the button is held.
  injectMouse(MouseAction::kLeftDown, clientToScreen(w, Point{x, y}));
  injectMouse(MouseAction::kLeftUp, clientToScreen(w, Point{x, y}));
  pump();
}

void key(int vk) {
  injectKey(vk, true);
  injectKey(vk, false);
  pump();
}

ColorRef pixelAt(WindowId w, int x, int y) {
  const Point p = clientToScreen(w, Point{x, y});
  return screenPixel(p.x, p.y);
}

}  // namespace ctltest
