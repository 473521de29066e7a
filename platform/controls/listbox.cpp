// List boxes, and the list that drops down under a combo box.
#include <algorithm>
#include <cstring>

#include "platform/controls/control_internal.h"
#include "platform/text/ustring.h"

namespace platform::controls_detail {
namespace {

// Runs list box windows, both stand-alone ones and the list dropped down by a combo box.
// listBoxProc finds the window's ListState for each message and hands it to small helpers: some
// turn heights into rectangles and indexes, others change the items or selection, then refresh the
// scroll bar and request a repaint. The first visible item lives in both the state and the scroll
// bar; updateScrollBar brings the two into line. A set combo field silences parent notifications,
// and mouse choices go to the combo box instead. State is attached at kMsgNcCreate, completed at
// kMsgCreate, emptied at kMsgDestroy and detached at kMsgNcDestroy.
constexpr int kTextMargin = 2;

// A list with strings fills text at insertion and leaves data for a value set later; a list
// without strings stores the caller's value in data and keeps text empty. The selected flag counts
// in multiple-selection lists, while single selection is ListState::cur.
struct Item {
  std::u16string text;
  uintptr_t data = 0;
  bool selected = false;
  int height = 0;  // variable owner-drawn lists
};

struct ListState {
  FontSlot font;
  std::vector<Item> items;
  int cur = -1;  // the selection, or the caret of a multiple-selection list
  // Index of the first visible item. updateScrollBar clamps it and copies it to vbar.pos, so
  // change it through setTop or call updateScrollBar afterwards.
  int top = 0;
  // Pixels per item; in variable lists it is the fallback for items that have no height of their
  // own.
  int itemHeight = 0;
  std::vector<int> tabStops;  // pixels
  int horizontalExtent = 0;
  bool focused = false;
  // Set by a press on an item and cleared when the button goes up, so that moves and releases that
  // began elsewhere are ignored. A stand-alone list also clears it on losing the capture.
  bool tracking = false;
  ScrollBar vbar;
  // Filled from the creation parameter for windows of kComboListClass; kNoWindow marks a
  // stand-alone list.
  WindowId combo = kNoWindow;
};

uint32_t listStyle(WindowId w) { return styleOf(w); }
bool ownerDraw(WindowId w) {
  return listStyle(w) & (kListBoxStyleOwnerDrawFixed | kListBoxStyleOwnerDrawVariable);
}
// Lists the control draws itself must have text, so the style bit matters just for owner-drawn
// ones.
bool hasStrings(WindowId w) { return !ownerDraw(w) || (listStyle(w) & kListBoxStyleHasStrings); }
bool multiple(WindowId w) { return listStyle(w) & kListBoxStyleMultipleSel; }
bool variable(WindowId w) { return listStyle(w) & kListBoxStyleOwnerDrawVariable; }

int count(const ListState& s) { return static_cast<int>(s.items.size()); }
// The parameter is unsigned, so it is read as signed first: a caller's -1 is rejected as negative
// instead of becoming a huge index.
bool valid(const ListState& s, WParam index) {
  return static_cast<int64_t>(static_cast<intptr_t>(index)) >= 0 && static_cast<int64_t>(index) < count(s);
}

// Who hears of the list: its parent, or for a drop-down list the combo's parent.
WindowId ownerOf(WindowId w, const ListState& s) {
  return s.combo != kNoWindow ? parentOf(s.combo) : parentOf(w);
}
uint32_t ownerTypeOf(const ListState& s) {
  return s.combo != kNoWindow ? kOwnerDrawComboBox : kOwnerDrawListBox;
}
uint32_t ownerIdOf(WindowId w, const ListState& s) {
  return static_cast<uint32_t>(s.combo != kNoWindow ? idOf(s.combo) : idOf(w));
}

// kListBoxNotifyErrorSpace gets through even without the notify style; other codes need it.
void notify(WindowId w, const ListState& s, int code) {
  if (s.combo != kNoWindow) return;  // the combo box reports for its list
  if (code != kListBoxNotifyErrorSpace && !(listStyle(w) & kListBoxStyleNotify)) return;
  notifyParent(w, code);
}

// Zero means that no height was set. The index must be in range, as it is not checked here.
int heightOf(const ListState& s, int index) {
  const Item& it = s.items[size_t(index)];
  return it.height > 0 ? it.height : s.itemHeight;
}

// Client area less the scroll bar. Its height does not depend on the bar, which lets
// updateScrollBar count fitting items before it has decided whether to show one.
Rect listArea(WindowId w, const ListState& s) {
  Rect r = clientRect(w);
  if (s.vbar.shown()) r.right = s.vbar.rect.left;
  return r;
}

// Items that fit from `from` down.
int fitting(WindowId w, const ListState& s, int from) {
  // With a height of 50 and items of 20, the sum runs 20, 40, 60 and the third item breaks the
  // loop, giving 2. The n > 0 test counts a first item even when it is taller than the list, and
  // the final max keeps the result at 1 for an empty range, so paging always advances.
  const int h = listArea(w, s).height();
  int used = 0, n = 0;
  for (int i = std::max(0, from); i < count(s); ++i) {
    used += heightOf(s, i);
    if (used > h && n > 0) break;
    ++n;
    if (used >= h) break;
  }
  return std::max(1, n);
}

// Whole items of the common height; both max calls matter, one against dividing by zero and one so
// that a tiny window still has a page of 1.
int pageSize(WindowId w, const ListState& s) {
  return std::max(1, listArea(w, s).height() / std::max(1, s.itemHeight));
}

// Must run after a change to the items, their heights or the window size. It decides whether the
// bar is needed, then clamps the top item and passes it to the bar.
void updateScrollBar(WindowId w, ListState& s) {
  const Rect c = clientRect(w);
  // Without the vertical scroll style there is no bar at all. With it, the bar appears when items
  // overflow, or permanently under kListBoxStyleDisableNoScroll. Variable lists also test real
  // heights, as the common height can underestimate them.
  const bool want = (listStyle(w) & kStyleVScroll) &&
                    ((listStyle(w) & kListBoxStyleDisableNoScroll) || count(s) * s.itemHeight > c.height() ||
                     (variable(w) && count(s) > 0 && fitting(w, s, 0) < count(s)));
  s.vbar.rect = want ? Rect{c.right - scrollBarSize(), c.top, c.right, c.bottom} : Rect{};
  s.vbar.total = count(s);
  s.vbar.page = variable(w) ? fitting(w, s, s.top) : pageSize(w, s);
  // Variable lists may scroll until the last item is on top, since the number that fits differs
  // from place to place. Fixed ones stop at a full last page: 10 items with a page of 4 give a
  // largest top of 6.
  s.top = std::clamp(s.top, 0, std::max(0, count(s) - (variable(w) ? 1 : s.vbar.page)));
  if (!variable(w)) s.top = std::min(s.top, std::max(0, count(s) - s.vbar.page));
  s.vbar.pos = s.top;
}

// Accepts out-of-range values, as updateScrollBar clamps them. The comparison comes after the
// clamp, so scrolling past either end causes no repaint.
void setTop(WindowId w, ListState& s, int top) {
  const int old = s.top;
  s.top = top;
  updateScrollBar(w, s);
  if (s.top != old) invalidateRect(w, nullptr, false);
}

// Scrolls no further than needed: an item above the view becomes the top one, an item below it
// ends up last.
void ensureVisible(WindowId w, ListState& s, int index) {
  if (index < 0 || index >= count(s)) return;
  if (index < s.top) {
    setTop(w, s, index);
  } else {
    // Steps one item at a time because heights may differ. With room for 3 items, top 0 and index
    // 5, it tries 1 and 2 and stops at 3, where items 3 to 5 fit.
    int top = s.top;
    while (top < index && index >= top + fitting(w, s, top)) ++top;
    setTop(w, s, top);
  }
}

// Adds up heights from the top item, in either direction. An item above the view gets a rectangle
// above the area, and one far below gets a rectangle past its bottom, so the result need not be
// visible.
Rect itemRect(WindowId w, const ListState& s, int index) {
  const Rect area = listArea(w, s);
  int y = area.top;
  if (index >= s.top) {
    for (int i = s.top; i < index; ++i) y += heightOf(s, i);
  } else {
    for (int i = index; i < s.top; ++i) y -= heightOf(s, i);
  }
  return {area.left, y, area.right, y + heightOf(s, index)};
}

// Returns the nearest sensible item even for points off the list, and reports separately whether
// the point missed. A drag uses the index to go on scrolling, while clicks test the flag.
int itemAt(WindowId w, const ListState& s, Point p, bool* outside) {
  const Rect area = listArea(w, s);
  *outside = !area.contains(p.x, p.y);
  // -1 comes back for an empty list and in no other case.
  if (count(s) == 0) return -1;
  int y = area.top;
  // The item just above the view, so that dragging upwards scrolls by one item per mouse move.
  if (p.y < area.top) return std::max(0, s.top - 1);
  // The walk does not stop at the bottom of the area, so a point below the window finds the hidden
  // item that would be there.
  for (int i = s.top; i < count(s); ++i) {
    const int h = heightOf(s, i);
    if (p.y < y + h) return i;
    y += h;
  }
  *outside = true;
  return count(s) - 1;
}

// Tells the owner that an item's data is going away. Call it while the item is still in the
// vector, because its data is read here.
void sendDeleteItem(WindowId w, const ListState& s, int index) {
  if (!ownerDraw(w)) return;
  DeleteItemInfo di;
  di.controlType = ownerTypeOf(s);
  di.controlId = ownerIdOf(w, s);
  di.itemId = static_cast<uint32_t>(index);
  di.window = w;
  di.itemData = s.items[size_t(index)].data;
  const WindowId owner = ownerOf(w, s);
  const LParam lp = reinterpret_cast<LParam>(&di);
  // A zero answer, or no owner, passes the same notice to the control itself (the combo box for a
  // drop-down list) as a reflected message.
  const LResult answer = owner != kNoWindow ? sendMessage(owner, kMsgDeleteItem, di.controlId, lp) : 0;
  if (answer == 0) sendMessage(s.combo != kNoWindow ? s.combo : w, kMsgReflect + kMsgDeleteItem, di.controlId, lp);
}

// Returns the index where the item landed. An index of -1, like other negative ones, appends,
// while one beyond the count is an error.
LResult insertItem(WindowId w, ListState& s, int index, LParam lParam, bool sorted) {
  Item item;
  // lParam is a text pointer or a plain value depending on the style; a null text becomes an empty
  // string.
  if (hasStrings(w)) {
    const auto* text = reinterpret_cast<const char16_t*>(lParam);
    item.text = text ? std::u16string(text) : std::u16string();
  } else {
    item.data = static_cast<uintptr_t>(lParam);
  }
  if (sorted && hasStrings(w)) {
    // upper_bound puts an equal text after those already there: "b" goes into "a", "B", "c" at
    // index 2. The search relies on the items being in order, which items placed by
    // kListBoxMsgInsertString can upset.
    auto at =
        std::upper_bound(s.items.begin(), s.items.end(), item.text,
                         [](const std::u16string& t, const Item& i) { return compareNoCase(t, i.text) < 0; });
    index = static_cast<int>(at - s.items.begin());
  } else if (index < 0 || index > count(s)) {
    if (index != -1 && index > count(s)) return kListBoxError;
    index = count(s);
  }
  if (variable(w))
    item.height = measureItem(w, ownerTypeOf(s), static_cast<uint32_t>(index), item.data, s.itemHeight);
  // The height has been measured already, since item is moved from here and must not be read
  // afterwards.
  s.items.insert(s.items.begin() + index, std::move(item));
  // Keeps the selection on the same item when one is put at or before it. With cur at -1 the test
  // fails, as index is never negative here.
  if (s.cur >= index) ++s.cur;
  updateScrollBar(w, s);
  invalidateRect(w, nullptr, false);
  return index;
}

// Returns the number of items left, or kListBoxError for a bad index.
LResult deleteItem(WindowId w, ListState& s, WParam index) {
  if (!valid(s, index)) return kListBoxError;
  const int i = static_cast<int>(index);
  // Before the erase, so the owner still gets the item's data.
  sendDeleteItem(w, s, i);
  s.items.erase(s.items.begin() + i);
  // Deleting the current item clears a single selection. A multiple-selection caret stays at its
  // place or falls back to the new last item: with 3 items and the caret on 2, it moves to 1, and
  // deleting the last remaining item gives -1.
  if (s.cur == i)
    s.cur = multiple(w) ? std::min(i, count(s) - 1) : -1;
  else if (s.cur > i)
    --s.cur;
  updateScrollBar(w, s);
  invalidateRect(w, nullptr, false);
  return count(s);
}

void resetContent(WindowId w, ListState& s) {
  // The notices go out while the whole list still exists, and the items are dropped afterwards in
  // one step.
  for (int i = 0; i < count(s); ++i) sendDeleteItem(w, s, i);
  s.items.clear();
  s.cur = -1;
  s.top = 0;
  updateScrollBar(w, s);
  invalidateRect(w, nullptr, false);
}

// Looks for an equal text or a prefix, ignoring case, beginning after start and wrapping round.
LResult find(const ListState& s, WParam start, const char16_t* text, bool exact) {
  if (!text || count(s) == 0) return kListBoxError;
  const std::u16string_view wanted(text);
  int from = static_cast<int>(static_cast<intptr_t>(start));
  // -1 means from the beginning, and an unusable start is treated the same way.
  if (from < -1 || from >= count(s)) from = -1;
  // With 3 items and start 1 the order is 2, 0, 1: the start item is tried last, so it is found if
  // nothing else matches.
  for (int k = 1; k <= count(s); ++k) {
    const int i = (from + k) % count(s);
    const std::u16string& t = s.items[size_t(i)].text;
    if (exact ? equalsNoCase(t, wanted) : startsWithNoCase(t, wanted)) return i;
  }
  return kListBoxError;
}

// Selects an item (single selection); returns whether it changed.
bool select(WindowId w, ListState& s, int index) {
  // An out-of-range index clears the selection instead of failing. No notification is sent here;
  // callers do that when the result is true, which keeps changes made by messages silent.
  if (index < -1 || index >= count(s)) index = -1;
  if (s.cur == index) return false;
  s.cur = index;
  if (index >= 0) ensureVisible(w, s, index);
  invalidateRect(w, nullptr, false);
  return true;
}

void paintList(WindowId w, ListState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  // A drop-down list also looks disabled when its combo box is.
  const bool enabled = isWindowEnabled(w) && (s.combo == kNoWindow || isWindowEnabled(s.combo));
  const Rect area = listArea(w, s);
  fill(*dc, area, systemColor(kColorWindow));
  const bool owner = ownerDraw(w);
  const WindowId ownerWindow = ownerOf(w, s);
  // The clip keeps the last, partly visible item and owner drawing off the scroll bar. The
  // matching restore comes before the bar is painted.
  dc->save();
  dc->intersectClipRect(area.left, area.top, area.right, area.bottom);
  dc->selectFont(s.font.get());
  dc->setBkMode(BkMode::Transparent);
  const TextMetrics tm = metricsOf(s.font.get());
  for (int i = s.top; i < count(s); ++i) {
    const Rect r = itemRect(w, s, i);
    if (r.top >= area.bottom) break;
    const Item& item = s.items[size_t(i)];
    const bool selected = multiple(w) ? item.selected : i == s.cur;
    // In effect a stand-alone list with the focus; a drop-down list shows no focus mark.
    const bool focus = (s.focused || s.combo != kNoWindow) && i == s.cur && s.combo == kNoWindow;
    if (owner) {
      DrawItemInfo di;
      di.controlType = ownerTypeOf(s);
      di.controlId = ownerIdOf(w, s);
      di.itemId = static_cast<uint32_t>(i);
      di.action = kDrawEntire;
      di.state = (selected ? kItemSelected : 0) | (focus ? kItemFocus : 0) | (enabled ? 0 : kItemDisabled);
      di.window = w;
      di.dc = dc;
      di.rect = r;
      di.itemData = item.data;
      // Whatever the owner does to the context's settings is undone, so it cannot leak into the
      // next item.
      const int level = dc->save();
      sendDrawItem(ownerWindow, s.combo != kNoWindow ? s.combo : w, di);
      dc->restore(level);
      continue;
    }
    ColorRef textColor = enabled ? systemColor(kColorWindowText) : systemColor(kColorGrayText);
    if (selected) {
      fill(*dc, r, systemColor(kColorHighlight));
      textColor = systemColor(kColorHighlightText);
    }
    dc->setTextColor(textColor);
    // Centres the line of text in the item's height.
    const int y = r.top + (r.height() - tm.height) / 2;
    if (listStyle(w) & kListBoxStyleUseTabStops)
      tabbedTextOut(*dc, r.left + kTextMargin, y, item.text, s.tabStops);
    else
      dc->textOut(r.left + kTextMargin, y, item.text);
    if (focus && s.focused) drawFocusRect(*dc, r);
  }
  dc->restore(-1);
  s.vbar.paint(*dc, enabled);
  (void)client;
}

// Keyboard movement of the selection; true when it moved.
bool moveBy(WindowId w, ListState& s, int key) {
  if (count(s) == 0) return false;
  int to = s.cur;
  // One less than what fits, so one item stays in view as a link between pages: with 8 visible,
  // Page Down moves by 7.
  const int page = std::max(1, fitting(w, s, s.top) - 1);
  switch (key) {
    case kKeyUp:
      // With nothing selected, Up starts at the first item; Down gets there by itself, as -1 + 1
      // is 0.
      to = s.cur < 0 ? 0 : s.cur - 1;
      break;
    case kKeyDown:
      to = s.cur + 1;
      break;
    case kKeyPageUp:
      to = s.cur - page;
      break;
    case kKeyPageDown:
      to = s.cur < 0 ? page : s.cur + page;
      break;
    case kKeyHome:
      to = 0;
      break;
    case kKeyEnd:
      to = count(s) - 1;
      break;
    default:
      return false;
  }
  to = std::clamp(to, 0, count(s) - 1);
  // In a multiple-selection list the keys move the caret and leave the selected flags as they are,
  // hence false and no selection notification.
  if (multiple(w)) {
    s.cur = to;
    ensureVisible(w, s, to);
    invalidateRect(w, nullptr, false);
    return false;
  }
  return select(w, s, to);
}

}  // namespace

// Gives kNoWindow both for a stand-alone list and for a window without list state.
WindowId comboOfList(WindowId list) {
  ListState* s = stateOf<ListState>(list);
  return s ? s->combo : kNoWindow;
}

// Answers the messages of a list box. The font slot sees each message first; what it does not
// handle goes through the switch, and unknown messages go to defWindowProc.
LResult listBoxProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  ListState* s = stateOf<ListState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  LResult result = 0;
  if (s && s->font.handle(w, message, wParam, lParam, &result)) {
    // The text height sets the item height, so the page size must be worked out again. Owner-drawn
    // lists keep the height their owner gave them.
    if (message == kMsgSetFont && !ownerDraw(w)) {
      s->itemHeight = metricsOf(s->font.get()).height + 2;
      updateScrollBar(w, *s);
    }
    return result;
  }
  switch (message) {
    case kMsgNcCreate:
      attachState<ListState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgCreate: {
      const auto* ci = reinterpret_cast<const CreateInfo*>(lParam);
      if (windowClassName(w) == kComboListClass && ci)
        s->combo = windowFromParam(static_cast<uintptr_t>(ci->createParam));
      // The combo link is set before this, because measuring asks on behalf of the combo box's
      // type and id. Fixed owner-drawn lists are measured once here, variable ones per item at
      // insertion.
      s->itemHeight = metricsOf(s->font.get()).height + 2;
      if (listStyle(w) & kListBoxStyleOwnerDrawFixed)
        s->itemHeight = measureItem(w, ownerTypeOf(*s), 0, 0, s->itemHeight);
      updateScrollBar(w, *s);
      return 0;
    }
    case kMsgDestroy:
      // Owners hear of the remaining items here, while the state still exists; it is detached at
      // kMsgNcDestroy.
      for (int i = 0; i < count(*s); ++i) sendDeleteItem(w, *s, i);
      s->items.clear();
      return 0;
    case kMsgNcDestroy:
      detachState<ListState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgSize:
      updateScrollBar(w, *s);
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgActivate:
      // A dropped-down list takes neither the focus nor the foreground from its combo box's window.
      if (s->combo == kNoWindow) return defWindowProc(w, message, wParam, lParam);
      keepForeground(wParam, lParam);
      return 0;
    case kMsgPaint:
      paintList(w, *s);
      return 0;
    case kMsgEraseBackground:
      // Claims the background as erased, because paintList fills the area itself and erasing first
      // would flicker.
      return 1;
    case kMsgEnable:
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgGetDialogCode:
      return kDialogCodeWantArrows | kDialogCodeWantChars;
    case kMsgSetFocus:
      s->focused = true;
      invalidateRect(w, nullptr, false);
      notify(w, *s, kListBoxNotifySetFocus);
      return 0;
    case kMsgKillFocus:
      s->focused = false;
      invalidateRect(w, nullptr, false);
      notify(w, *s, kListBoxNotifyKillFocus);
      return 0;

    // -- Pointer.
    case kMsgLButtonDown:
    case kMsgLButtonDblClk: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      // A press off a drop-down list is reported to its combo box as a choice of -1, that is, no
      // item.
      if (s->combo != kNoWindow && !clientRect(w).contains(p.x, p.y)) {
        sendMessage(s->combo, kMsgComboListChosen, static_cast<WParam>(-1), 0);
        return 0;
      }
      // A drop-down list takes neither focus nor capture on a press; the combo checks in the
      // button handlers keep to that.
      if (s->combo == kNoWindow && focusWindow() != w) setFocus(w);
      // The bar is tested before the items, and a press on it never starts tracking.
      if (s->vbar.hit(p) != ScrollBar::kNone) {
        if (s->vbar.mouseDown(p)) setTop(w, *s, s->vbar.pos);
        if (s->combo == kNoWindow) setCapture(w);
        invalidateRect(w, nullptr, false);
        return 0;
      }
      bool outside = false;
      const int i = itemAt(w, *s, p, &outside);
      if (outside || i < 0) return 0;
      // The second press of a double click must not toggle or select again in a stand-alone list.
      // A drop-down list treats it as an ordinary press.
      if (message == kMsgLButtonDblClk && s->combo == kNoWindow) {
        notify(w, *s, kListBoxNotifyDoubleClick);
        return 0;
      }
      s->tracking = true;
      if (s->combo == kNoWindow) setCapture(w);
      if (multiple(w)) {
        // A click toggles this item and leaves the others as they are, and also moves the caret to
        // it.
        s->items[size_t(i)].selected = !s->items[size_t(i)].selected;
        s->cur = i;
        invalidateRect(w, nullptr, false);
        notify(w, *s, kListBoxNotifySelChange);
      } else if (select(w, *s, i)) {
        notify(w, *s, kListBoxNotifySelChange);
      }
      return 0;
    }
    case kMsgMouseMove: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      if (s->vbar.pressed != ScrollBar::kNone) {
        if (s->vbar.mouseMove(p)) setTop(w, *s, s->vbar.pos);
        return 0;
      }
      // Dragging moves a single selection while the left button is held; in a multiple-selection
      // list it does nothing.
      if (!s->tracking || multiple(w) || !(wParam & kMouseLeft)) return 0;
      bool outside = false;
      const int i = itemAt(w, *s, p, &outside);
      // A stand-alone list follows the pointer outside its area, and select scrolls the item into
      // view. A drop-down list waits until the pointer is back inside.
      if (i >= 0 && (!outside || s->combo == kNoWindow) && select(w, *s, i))
        notify(w, *s, kListBoxNotifySelChange);
      return 0;
    }
    case kMsgLButtonUp: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      // Kept in a local, since the flag is cleared before the combo box is told.
      const bool wasTracking = s->tracking;
      s->tracking = false;
      if (s->vbar.pressed != ScrollBar::kNone) {
        s->vbar.mouseUp();
        invalidateRect(w, nullptr, false);
      } else if (s->combo != kNoWindow && wasTracking) {
        bool outside = false;
        const int i = itemAt(w, *s, p, &outside);
        // The choice is made on release, and needs a press that began on an item and a release
        // over one. Releasing elsewhere chooses nothing.
        if (!outside && i >= 0) sendMessage(s->combo, kMsgComboListChosen, static_cast<WParam>(i), 0);
      }
      if (s->combo == kNoWindow && captureWindow() == w) releaseCapture();
      return 0;
    }
    case kMsgCaptureChanged:
      // The capture was taken away, so an unfinished drag ends here without a choice.
      if (s->combo == kNoWindow) {
        s->tracking = false;
        s->vbar.mouseUp();
      }
      return 0;
    case kMsgMouseWheel: {
      // The wheel distance is the signed upper half of the low 32 bits. A notch of 120 gives 3
      // items; turning away from the user is positive and lowers the top index.
      const int delta = static_cast<int16_t>(wParam >> 16);
      setTop(w, *s, s->top - delta / 40);
      return 0;
    }
    case kMsgVScroll:
      if (s->vbar.request(static_cast<int>(wParam & 0xFFFF), static_cast<int>(wParam >> 16)))
        setTop(w, *s, s->vbar.pos);
      return 0;

    // -- Keys.
    case kMsgKeyDown:
    // The combo box drives its list with this message, passing a key code in wParam. It shares the
    // movement code with real key presses, but the space bar toggle below is kept to kMsgKeyDown.
    case kMsgComboListHighlight:
      if (moveBy(w, *s, static_cast<int>(wParam))) notify(w, *s, kListBoxNotifySelChange);
      if (message == kMsgKeyDown && wParam == kKeySpace && multiple(w) && s->cur >= 0) {
        s->items[size_t(s->cur)].selected = !s->items[size_t(s->cur)].selected;
        invalidateRect(w, nullptr, false);
        notify(w, *s, kListBoxNotifySelChange);
      }
      return 0;
    case kMsgChar: {
      // A letter jumps to the next item that starts with it.
      const char16_t c[2] = {static_cast<char16_t>(wParam), 0};
      // Control characters are skipped, as are lists without text to compare.
      if (c[0] < 0x20 || !hasStrings(w)) return 0;
      // Starts after the current item, so repeating a letter walks through its matches. If the
      // current item is the one match, select reports no change and nothing is sent.
      const LResult i = find(*s, static_cast<WParam>(s->cur), c, false);
      if (i >= 0 && !multiple(w) && select(w, *s, static_cast<int>(i)))
        notify(w, *s, kListBoxNotifySelChange);
      return 0;
    }

    // -- List messages.
    case kListBoxMsgAddString:
      return insertItem(w, *s, -1, lParam, listStyle(w) & kListBoxStyleSort);
    case kListBoxMsgInsertString:
      // An explicit position wins over the sort style.
      return insertItem(w, *s, static_cast<int>(static_cast<intptr_t>(wParam)), lParam, false);
    case kListBoxMsgDeleteString:
      return deleteItem(w, *s, wParam);
    case kListBoxMsgResetContent:
      resetContent(w, *s);
      return 0;
    case kListBoxMsgGetCount:
      return count(*s);
    case kListBoxMsgGetCurSel:
      if (multiple(w)) return s->cur;
      return s->cur;
    case kListBoxMsgSetCurSel: {
      if (multiple(w)) return kListBoxError;
      const auto index = static_cast<intptr_t>(wParam);
      // An invalid index, -1 included, clears the selection and returns kListBoxError, so that
      // result does not mean nothing happened.
      select(w, *s, valid(*s, wParam) ? static_cast<int>(index) : -1);
      return valid(*s, wParam) ? index : kListBoxError;
    }
    case kListBoxMsgGetSel:
      if (!valid(*s, wParam)) return kListBoxError;
      return multiple(w) ? (s->items[wParam].selected ? 1 : 0) : (static_cast<int>(wParam) == s->cur ? 1 : 0);
    case kListBoxMsgSetSel: {
      if (!multiple(w)) return kListBoxError;
      const auto index = static_cast<intptr_t>(lParam);
      // Here the index is in lParam and the new flag in wParam; -1 applies the flag to the whole
      // list.
      if (index == -1) {
        for (Item& it : s->items) it.selected = wParam != 0;
      } else if (valid(*s, static_cast<WParam>(index))) {
        s->items[size_t(index)].selected = wParam != 0;
      } else {
        return kListBoxError;
      }
      invalidateRect(w, nullptr, false);
      return 0;
    }
    case kListBoxMsgGetSelCount:
      if (!multiple(w)) return kListBoxError;
      return std::count_if(s->items.begin(), s->items.end(), [](const Item& i) { return i.selected; });
    case kListBoxMsgGetText: {
      if (!valid(*s, wParam) || !lParam) return kListBoxError;
      const Item& it = s->items[wParam];
      // A list without strings hands out the item's value as raw bytes. memcpy does not require
      // the caller's buffer to be aligned.
      if (!hasStrings(w)) {
        std::memcpy(reinterpret_cast<void*>(lParam), &it.data, sizeof(it.data));
        return sizeof(it.data);
      }
      auto* out = reinterpret_cast<char16_t*>(lParam);
      // No buffer size is passed in, so the caller must provide room for the length from
      // kListBoxMsgGetTextLen plus one terminator.
      std::copy(it.text.begin(), it.text.end(), out);
      out[it.text.size()] = 0;
      return static_cast<LResult>(it.text.size());
    }
    case kListBoxMsgGetTextLen:
      if (!valid(*s, wParam)) return kListBoxError;
      return hasStrings(w) ? static_cast<LResult>(s->items[wParam].text.size())
                           : static_cast<LResult>(sizeof(uintptr_t));
    case kListBoxMsgGetItemData:
      if (!valid(*s, wParam)) return kListBoxError;
      return static_cast<LResult>(s->items[wParam].data);
    case kListBoxMsgSetItemData:
      if (!valid(*s, wParam)) return kListBoxError;
      s->items[wParam].data = static_cast<uintptr_t>(lParam);
      return 0;
    case kListBoxMsgFindString:
      return find(*s, wParam, reinterpret_cast<const char16_t*>(lParam), false);
    case kListBoxMsgFindStringExact:
      return find(*s, wParam, reinterpret_cast<const char16_t*>(lParam), true);
    case kListBoxMsgSelectString: {
      if (multiple(w)) return kListBoxError;
      const LResult i = find(*s, wParam, reinterpret_cast<const char16_t*>(lParam), false);
      // Selects without a notification and returns the match, or the search error with the
      // selection unchanged.
      if (i >= 0) select(w, *s, static_cast<int>(i));
      return i;
    }
    case kListBoxMsgGetTopIndex:
      return s->top;
    case kListBoxMsgSetTopIndex:
      // Index 0 is accepted for an empty list, although it names no item.
      if (!valid(*s, wParam) && !(wParam == 0 && count(*s) == 0)) return kListBoxError;
      setTop(w, *s, static_cast<int>(wParam));
      return 0;
    case kListBoxMsgSetTabStops: {
      const auto n = static_cast<int>(wParam);
      const auto* stops = reinterpret_cast<const int32_t*>(lParam);
      // Stops arrive in dialog units, a quarter of the base width each.
      const int unit = dialogBaseUnits().cx;
      s->tabStops.clear();
      if (n == 0 || !stops) {
        s->tabStops.push_back(32 * unit / 4);  // every 32 dialog units
      } else {
        // Multiplying before dividing keeps the fraction: 5 units at a base width of 6 give 7
        // pixels, not 5. At most 1024 stops are taken.
        for (int i = 0; i < n && i < 1024; ++i) s->tabStops.push_back(stops[i] * unit / 4);
      }
      invalidateRect(w, nullptr, false);
      return 1;
    }
    case kListBoxMsgSetHorizontalExtent:
      s->horizontalExtent = static_cast<int>(wParam);
      return 0;
    case kListBoxMsgGetItemRect: {
      if (!valid(*s, wParam) || !lParam) return kListBoxError;
      *reinterpret_cast<Rect*>(lParam) = itemRect(w, *s, static_cast<int>(wParam));
      return 1;
    }
    case kListBoxMsgItemFromPoint: {
      bool outside = false;
      const int i = itemAt(w, *s, Point{lowWordSigned(lParam), highWordSigned(lParam)}, &outside);
      // Packs two answers into one value: the index in the low 16 bits (0xFFFF for an empty list)
      // and bit 16 for a point outside. Item 3 missed by the pointer gives 0x10003.
      return (i < 0 ? 0xFFFF : i) | (outside ? 0x10000 : 0);
    }
    case kListBoxMsgSetCaretIndex:
      if (!valid(*s, wParam)) return kListBoxError;
      // Caret and single selection share this field, so in a single-selection list this selects
      // the item.
      s->cur = static_cast<int>(wParam);
      ensureVisible(w, *s, s->cur);
      invalidateRect(w, nullptr, false);
      return 0;
    case kListBoxMsgGetCaretIndex:
      // Without a current item the caret is reported at 0, unlike kListBoxMsgGetCurSel, which
      // gives -1.
      return s->cur < 0 ? 0 : s->cur;
    case kListBoxMsgSetItemHeight: {
      const int h = static_cast<int>(lParam & 0xFFFF);
      if (h <= 0 || h > 255) return kListBoxError;
      // In a variable list a valid index changes that one item; otherwise the common height
      // changes. Heights from 1 to 255 are accepted.
      if (variable(w) && valid(*s, wParam))
        s->items[wParam].height = h;
      else
        s->itemHeight = h;
      updateScrollBar(w, *s);
      invalidateRect(w, nullptr, false);
      return 0;
    }
    case kListBoxMsgGetItemHeight:
      if (variable(w) && valid(*s, wParam)) return heightOf(*s, static_cast<int>(wParam));
      return s->itemHeight;
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

}  // namespace platform::controls_detail
