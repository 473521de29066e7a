// Shared pieces of the controls (private to the controls folder).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/controls/controls.h"
#include "platform/gdi/device_context.h"
#include "platform/window/window.h"

namespace platform::controls_detail {

// Per-window state lives behind a pointer in the class's extra bytes.
inline constexpr int kStateSlot = 0;
inline constexpr int kExtraBytes = static_cast<int>(sizeof(intptr_t));

template <class T>
T* stateOf(WindowId w) {
  return reinterpret_cast<T*>(windowLong(w, kStateSlot));
}
template <class T>
T* attachState(WindowId w) {
  auto* s = new T();
  setWindowLong(w, kStateSlot, reinterpret_cast<intptr_t>(s));
  return s;
}
template <class T>
void detachState(WindowId w) {
  delete stateOf<T>(w);
  setWindowLong(w, kStateSlot, 0);
}

inline uint32_t styleOf(WindowId w) { return static_cast<uint32_t>(windowLong(w, kWindowLongStyle)); }
inline int idOf(WindowId w) { return static_cast<int>(windowLong(w, kWindowLongId)); }

// kMsgCommand with a notification code to the control's parent.
void notifyParent(WindowId control, int code);
// kMsgNotify to the parent; fills the header's sender fields.
LResult sendNotify(WindowId control, NotifyHeader* header, int32_t code);
// kMsgActivate of a window that never keeps the activation (a drop-down list, a pop-up menu, the
// tray strip): when it is activated, the window that was active (lParam) stays the foreground window.
void keepForeground(WParam wParam, LParam lParam);

// The font a control draws with: its own, else the default.
struct FontSlot {
  FontPtr font;
  const FontPtr& get() const;
  // kMsgSetFont / kMsgGetFont; true when the message was one of them.
  bool handle(WindowId w, uint32_t message, WParam wParam, LParam lParam, LResult* result);
};

TextMetrics metricsOf(const FontPtr& font);
int textWidth(const FontPtr& font, std::u16string_view text);

BrushPtr solidBrush(ColorRef color);
void fill(DeviceContext& dc, const Rect& rect, ColorRef color);
void frame(DeviceContext& dc, const Rect& rect, ColorRef color);
void line(DeviceContext& dc, int x0, int y0, int x1, int y1, ColorRef color);
// Single-line text, clipped to the rectangle, in the given colour.
void textIn(DeviceContext& dc, const FontPtr& font, std::u16string_view text, Rect rect, uint32_t format,
            ColorRef color);

// A scroll bar drawn inside a control's client area.
struct ScrollBar {
  enum Part { kNone, kLineBack, kLineForward, kPageBack, kPageForward, kThumb };

  bool vertical = true;
  Rect rect;      // client coordinates; empty: not shown
  int total = 0;  // units in all
  int page = 1;   // units in view
  int pos = 0;    // first unit in view
  Part pressed = kNone;
  int dragOffset = 0;

  bool shown() const { return !rect.isEmpty(); }
  int maxPos() const { return total > page ? total - page : 0; }
  bool setPos(int p);  // clamped; true when it changed
  Rect thumbRect() const;
  Part hit(Point p) const;
  void paint(DeviceContext& dc, bool enabled) const;
  // Pointer handling; true when pos changed. `line` is units per arrow step.
  bool mouseDown(Point p, int lineStep = 1);
  bool mouseMove(Point p);
  void mouseUp() { pressed = kNone; }
  // kScroll* requests from kMsgVScroll / kMsgHScroll.
  bool request(int code, int thumb, int lineStep = 1);
};

// Sends kMsgMeasureItem to the parent and returns the height; when the parent
// leaves it 0 the control itself is asked (kMsgReflect + kMsgMeasureItem), and
// when that leaves it 0 too, the fallback.
int measureItem(WindowId control, uint32_t type, uint32_t item, uintptr_t data, int fallback);
// Sends kMsgDrawItem to the owner; when the owner answers 0 the control gets it
// (kMsgReflect + kMsgDrawItem). The owner's answer, else the control's.
LResult sendDrawItem(WindowId owner, WindowId control, DrawItemInfo& item);

// Between a combo box and its drop-down list.
inline constexpr uint32_t kMsgComboListAttach = kMsgUser + 0x300;  // to the list: wParam the combo
inline constexpr uint32_t kMsgComboListChosen =
    kMsgUser + 0x301;  // to the combo: wParam the index, -1 cancelled
inline constexpr uint32_t kMsgComboListHighlight = kMsgUser + 0x302;  // to the list: wParam a key to move by

// The list box window procedure: combo boxes run their drop-down list on it.
LResult listBoxProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
// The combo box that a drop-down list belongs to (kNoWindow for list boxes).
WindowId comboOfList(WindowId list);

LResult staticProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult buttonProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult editProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult comboProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult headerProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult listViewProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult progressProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult dateTimeProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult dialogWindowProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);
LResult popupMenuProc(WindowId w, uint32_t message, WParam wParam, LParam lParam);

// Message box icons (kMessageBoxIcon* of dialog.h) drawn into a 32 x 32 box.
void drawMessageIcon(DeviceContext& dc, int x, int y, uint32_t iconFlags);

}  // namespace platform::controls_detail
