// Report list views: columns under a header control, rows of items and
// sub-items, selection and focus, scrolling and owner-drawn rows.
#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>

#include "platform/controls/control_internal.h"

namespace platform::controls_detail {
namespace {

// Runs the report list view and its header control, two windows that talk through messages. The
// list view owns the columns and rows and mirrors each column into a header item at the same
// index; the header sends user resizing and clicks back as notifications, which listViewProc
// forwards to the parent. Changes to rows, columns, font or size lead to layout, which sets the
// scroll bars and header position that the rectangle helpers then read. Selection and focus are
// bits in each row, changed through changeState so that the parent can refuse. The header must
// exist before column messages can reach it, which kMsgCreate sees to.
constexpr uint32_t kMsgHeaderSetOffset = kMsgUser + 0x310;  // wParam: pixels scrolled off to the left
// Horizontal space kept free on both sides of a text.
constexpr int kCellMargin = 4;
// Pixels on either side of a divider in which a press starts resizing.
constexpr int kDividerGrip = 5;

// max counts the terminator: with max 5, "Column" is cut to "Colu" and a zero. A null buffer or a
// max below 1 writes nothing, and max 1 gives an empty string.
void copyText(const std::u16string& text, char16_t* out, int max) {
  if (!out || max <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(max - 1));
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

// ---------------------------------------------------------------------------
// Header.

struct HeaderRec {
  std::u16string text;
  int width = 0;
  int format = kHeaderFormatLeft;
  LParam param = 0;
};

// The drag fields hold a resize in progress and pressed holds a button press; -1 in dragging or
// pressed means there is none.
struct HeaderState {
  FontSlot font;
  std::vector<HeaderRec> items;
  // Pixels scrolled off to the left, set by the list view so that the header lines up with the
  // cells.
  int offset = 0;
  int dragging = -1;
  int dragStartX = 0;
  int dragStartWidth = 0;
  int pressed = -1;
};

// Sums the widths before the item: with offset 30 and widths 100 and 80, item 1 spans 70 to 150.
// The index must be valid, as its width is read.
Rect headerItemRect(WindowId w, const HeaderState& s, int index) {
  int x = -s.offset;
  for (int i = 0; i < index; ++i) x += s.items[size_t(i)].width;
  return {x, 0, x + s.items[size_t(index)].width, clientRect(w).height()};
}

// Returns the parent's answer; for kHeaderNotifyItemChanging, callers take a nonzero answer as a
// refusal. The info pointer refers to the caller's local and serves for the length of the call.
LResult headerNotify(WindowId w, int32_t code, int item, const HeaderItem* info) {
  HeaderNotify n;
  n.item = item;
  n.itemInfo = info;
  return sendNotify(w, &n.header, code);
}

void paintHeader(WindowId w, HeaderState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  fill(*dc, client, systemColor(kColorButtonFace));
  int x = -s.offset;
  for (size_t i = 0; i < s.items.size(); ++i) {
    const HeaderRec& item = s.items[i];
    const Rect r{x, 0, x + item.width, client.height()};
    x += item.width;
    // x has already moved on, so skipping a hidden or zero-width item does not shift those after
    // it.
    if (r.right <= 0 || r.left >= client.right || r.isEmpty()) continue;
    drawEdge(*dc, r, static_cast<int>(i) == s.pressed ? Edge::kPushed : Edge::kRaised);
    const uint32_t align = item.format == kHeaderFormatRight    ? kTextRight
                           : item.format == kHeaderFormatCenter ? kTextCenter
                                                                : kTextLeft;
    textIn(*dc, s.font.get(), item.text, r.inflatedBy(-kCellMargin, -1),
           align | kTextVCenter | kTextSingleLine | kTextEndEllipsis, systemColor(kColorButtonText));
  }
  // Fills the space after the last item with a raised blank. The 2 extra pixels push its right
  // edge out of sight, so it does not look like another column.
  if (x < client.right) drawEdge(*dc, Rect{x, 0, client.right + 2, client.height()}, Edge::kRaised);
}

}  // namespace

// Answers the messages of the header. Items changed by message send no notification; just the
// mouse handlers do, so the list view can update the header without hearing its own changes back.
LResult headerProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  HeaderState* s = stateOf<HeaderState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  LResult result = 0;
  if (s && s->font.handle(w, message, wParam, lParam, &result)) return result;
  switch (message) {
    case kMsgNcCreate:
      attachState<HeaderState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgNcDestroy:
      detachState<HeaderState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgPaint:
      paintHeader(w, *s);
      return 0;
    case kMsgEraseBackground:
      // paintHeader covers the whole client area, so there is nothing to erase.
      return 1;
    case kMsgHeaderSetOffset:
      s->offset = static_cast<int>(wParam);
      invalidateRect(w, nullptr, false);
      return 0;
    case kHeaderMsgGetItemCount:
      return static_cast<LResult>(s->items.size());
    case kHeaderMsgInsertItem: {
      const auto* in = reinterpret_cast<const HeaderItem*>(lParam);
      if (!in) return -1;
      HeaderRec rec;
      if ((in->mask & kHeaderItemText) && in->text) rec.text = in->text;
      if (in->mask & kHeaderItemWidth) rec.width = std::max(0, in->width);
      if (in->mask & kHeaderItemFormat) rec.format = in->format;
      if (in->mask & kHeaderItemParam) rec.param = in->param;
      // An index past the end appends, and so does -1, which is huge as an unsigned value. The
      // return value is the real position.
      const size_t at = std::min(static_cast<size_t>(wParam), s->items.size());
      s->items.insert(s->items.begin() + static_cast<ptrdiff_t>(at), std::move(rec));
      invalidateRect(w, nullptr, false);
      return static_cast<LResult>(at);
    }
    case kHeaderMsgDeleteItem:
      if (wParam >= s->items.size()) return 0;
      s->items.erase(s->items.begin() + static_cast<ptrdiff_t>(wParam));
      invalidateRect(w, nullptr, false);
      return 1;
    case kHeaderMsgGetItem: {
      auto* out = reinterpret_cast<HeaderItem*>(lParam);
      if (!out || wParam >= s->items.size()) return 0;
      const HeaderRec& rec = s->items[wParam];
      // The mask says which fields the caller wants; for text the caller also supplies the buffer
      // and its size.
      if (out->mask & kHeaderItemText) copyText(rec.text, out->text, out->textMax);
      if (out->mask & kHeaderItemWidth) out->width = rec.width;
      if (out->mask & kHeaderItemFormat) out->format = rec.format;
      if (out->mask & kHeaderItemParam) out->param = rec.param;
      return 1;
    }
    case kHeaderMsgSetItem: {
      const auto* in = reinterpret_cast<const HeaderItem*>(lParam);
      if (!in || wParam >= s->items.size()) return 0;
      HeaderRec& rec = s->items[wParam];
      // Fields outside the mask keep their values, and a null text leaves the old one. The width
      // is never stored below 0.
      if ((in->mask & kHeaderItemText) && in->text) rec.text = in->text;
      if (in->mask & kHeaderItemWidth) rec.width = std::max(0, in->width);
      if (in->mask & kHeaderItemFormat) rec.format = in->format;
      if (in->mask & kHeaderItemParam) rec.param = in->param;
      invalidateRect(w, nullptr, false);
      return 1;
    }
    case kHeaderMsgGetItemRect:
      if (!lParam || wParam >= s->items.size()) return 0;
      *reinterpret_cast<Rect*>(lParam) = headerItemRect(w, *s, static_cast<int>(wParam));
      return 1;
    case kMsgLButtonDown: {
      const int x = lowWordSigned(lParam);
      // Dividers are tried before buttons, as the grip zone overlaps both neighbours: a divider at
      // 100 catches presses from 95 to 105. Where two are in reach, the leftmost wins.
      int edge = -s->offset;
      for (size_t i = 0; i < s->items.size(); ++i) {
        edge += s->items[i].width;
        if (std::abs(x - edge) <= kDividerGrip) {
          HeaderItem info;
          info.mask = kHeaderItemWidth;
          info.width = s->items[i].width;
          // The parent is asked with the current width before the drag begins; a nonzero answer
          // keeps the column fixed and ends the press here.
          if (headerNotify(w, kHeaderNotifyItemChanging, static_cast<int>(i), &info) != 0) return 0;
          s->dragging = static_cast<int>(i);
          // The start position and width are kept so that each move is computed from the beginning
          // of the drag, without adding up rounding or clamping.
          s->dragStartX = x;
          s->dragStartWidth = s->items[i].width;
          setCapture(w);
          return 0;
        }
      }
      for (size_t i = 0; i < s->items.size(); ++i) {
        if (headerItemRect(w, *s, static_cast<int>(i)).contains(x, highWordSigned(lParam))) {
          // Without the button style a press on an item has no effect, and no click is reported
          // later.
          if (styleOf(w) & kHeaderStyleButtons) {
            s->pressed = static_cast<int>(i);
            invalidateRect(w, nullptr, false);
            setCapture(w);
          }
          break;
        }
      }
      return 0;
    }
    case kMsgMouseMove:
      if (s->dragging >= 0) {
        // Starting at x 98 with width 100, a move to 128 gives 130. Dragging far left stops at 0
        // instead of going negative.
        const int width = std::max(0, s->dragStartWidth + lowWordSigned(lParam) - s->dragStartX);
        HeaderRec& rec = s->items[size_t(s->dragging)];
        if (width != rec.width) {
          HeaderItem info;
          info.mask = kHeaderItemWidth;
          info.width = width;
          // Each new width can be refused on its own. When accepted it is stored first and then
          // announced, so the parent sees the header already changed.
          if (headerNotify(w, kHeaderNotifyItemChanging, s->dragging, &info) == 0) {
            rec.width = width;
            invalidateRect(w, nullptr, false);
            headerNotify(w, kHeaderNotifyItemChanged, s->dragging, &info);
          }
        }
      }
      return 0;
    case kMsgLButtonUp: {
      // Copied before the reset, because the click is reported after pressed is cleared and the
      // capture is gone.
      const int pressed = s->pressed;
      s->dragging = -1;
      s->pressed = -1;
      if (captureWindow() == w) releaseCapture();
      if (pressed >= 0) {
        invalidateRect(w, nullptr, false);
        // It counts as a click when the button goes up over the same item; sliding off cancels it.
        if (headerItemRect(w, *s, pressed).contains(lowWordSigned(lParam), highWordSigned(lParam)))
          headerNotify(w, kHeaderNotifyItemClick, pressed, nullptr);
      }
      return 0;
    }
    case kMsgCaptureChanged:
      // A drag or press cannot finish without the capture, so both are dropped; a width reached by
      // dragging stays.
      s->dragging = -1;
      if (s->pressed >= 0) s->pressed = -1, invalidateRect(w, nullptr, false);
      return 0;
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

// ---------------------------------------------------------------------------
// List view.

namespace {

struct Column {
  std::u16string text;
  int width = 0;
  int format = kListViewColumnLeft;
  // Which entry of Row::texts this column shows. It is independent of the column's position, so
  // inserting a column does not disturb the texts.
  int subItem = 0;
};

// texts may be shorter than the number of columns; missing entries read as empty. The param value
// belongs to the application and is sent along in notifications.
struct Row {
  std::vector<std::u16string> texts;  // by sub-item
  LParam param = 0;
  uint32_t state = 0;
  int image = 0;
};

// The rows, each in a block of its own: inserting or deleting near the top of a long list moves a block
// of pointers, not the rows.
class RowList {
 public:
  RowList() = default;
  // Copying would leave two lists deleting the same rows.
  RowList(const RowList&) = delete;
  RowList& operator=(const RowList&) = delete;
  ~RowList() { clear(); }
  Row& operator[](size_t i) { return *rows_[i]; }
  const Row& operator[](size_t i) const { return *rows_[i]; }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  void clear() {
    for (Row* row : rows_) delete row;
    rows_.clear();
  }
  // at may equal size(), which appends.
  void insert(size_t at, Row&& row) {
    // The unique_ptr holds the row until the vector has its pointer. If growing the vector throws,
    // the row is freed; releasing earlier would leak it.
    auto owned = std::make_unique<Row>(std::move(row));
    rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(at), owned.get());
    owned.release();
  }
  void erase(size_t at) {
    // The row is freed through its pointer before that pointer leaves the vector. References to
    // other rows stay valid.
    delete rows_[at];
    rows_.erase(rows_.begin() + static_cast<ptrdiff_t>(at));
  }

 private:
  std::vector<Row*> rows_;  // owned
};

// The position of vbar is the index of the top row, and that of hbar is a pixel offset. There is
// no separate copy of either, so the drawing and hit-test helpers read them straight from the
// bars.
struct ListViewState {
  FontSlot font;
  WindowId header = kNoWindow;
  std::vector<Column> columns;
  RowList rows;
  int rowHeight = 0;
  // 0 when the style hides the header, so that rows begin at the top.
  int headerHeight = 0;
  ColorRef background = 0;
  uint32_t exStyle = 0;
  ScrollBar vbar;  // rows
  ScrollBar hbar;  // pixels
  bool focused = false;
};

bool ownerDrawn(WindowId w) { return styleOf(w) & kListViewStyleOwnerDrawFixed; }
bool singleSel(WindowId w) { return styleOf(w) & kListViewStyleSingleSel; }
int rowCount(const ListViewState& s) { return static_cast<int>(s.rows.size()); }
// Read as signed, so -1 is refused and not taken for a huge index.
bool validRow(const ListViewState& s, WParam i) {
  return static_cast<intptr_t>(i) >= 0 && static_cast<intptr_t>(i) < rowCount(s);
}
int totalWidth(const ListViewState& s) {
  return std::accumulate(s.columns.begin(), s.columns.end(), 0,
                         [](int a, const Column& c) { return a + c.width; });
}

// The part of the client area that shows rows, less the header and any visible bars. It reads the
// bar rectangles, so it is right once layout has set them.
Rect rowArea(WindowId w, const ListViewState& s) {
  Rect r = clientRect(w);
  r.top += s.headerHeight;
  if (s.vbar.shown()) r.right = s.vbar.rect.left;
  if (s.hbar.shown()) r.bottom = s.hbar.rect.top;
  return r;
}

// Counts whole rows, so 100 pixels of 18-pixel rows give 5. The lower limits avoid a division by
// zero and a page of 0.
int perPage(WindowId w, const ListViewState& s) {
  return std::max(1, rowArea(w, s).height() / std::max(1, s.rowHeight));
}

// Must run after a change to rows, columns, font or window size. The order matters: bar rectangles
// come first, then the page sizes that depend on them, then the positions.
void layout(WindowId w, ListViewState& s) {
  const Rect c = clientRect(w);
  const bool noHeader = styleOf(w) & kListViewStyleNoColumnHeader;
  s.headerHeight = noHeader ? 0 : metricsOf(s.font.get()).height + 6;
  const int bar = scrollBarSize();
  const int areaHeight = c.height() - s.headerHeight;
  bool needV = rowCount(s) * s.rowHeight > areaHeight;
  bool needH = totalWidth(s) > c.width() - (needV ? bar : 0);
  // A horizontal bar takes height, which can bring in the vertical one: 5 rows of 20 just fit 100
  // pixels, but not the 84 left beside a 16-pixel bar. needH is already true here, so one more
  // check settles both.
  if (needH && !needV) needV = rowCount(s) * s.rowHeight > areaHeight - bar;
  s.vbar.rect =
      needV ? Rect{c.right - bar, c.top + s.headerHeight, c.right, c.bottom - (needH ? bar : 0)} : Rect{};
  s.hbar.vertical = false;
  s.hbar.rect = needH ? Rect{c.left, c.bottom - bar, c.right - (needV ? bar : 0), c.bottom} : Rect{};
  s.vbar.total = rowCount(s);
  s.vbar.page = perPage(w, s);
  // Sets the position to its own value again, now against the new total and page, as rows may have
  // gone since. A bar that is not needed goes back to 0, so no row stays scrolled out of reach.
  s.vbar.setPos(s.vbar.pos);
  if (!needV) s.vbar.pos = 0;
  s.hbar.total = totalWidth(s);
  s.hbar.page = std::max(1, rowArea(w, s).width());
  s.hbar.setPos(s.hbar.pos);
  if (!needH) s.hbar.pos = 0;
  // The header covers the columns but not the vertical bar. It is hidden, not destroyed, when the
  // style excludes it, and is told the offset each time because the horizontal position may just
  // have changed.
  if (s.header != kNoWindow) {
    setWindowPos(s.header, kNoWindow, 0, 0, c.width() - (needV ? bar : 0), s.headerHeight,
                 kPosNoZOrder | kPosNoActivate | (noHeader ? kPosHideWindow : kPosShowWindow));
    sendMessage(s.header, kMsgHeaderSetOffset, static_cast<WParam>(s.hbar.pos));
  }
}

// Finds the row height anew, then lays out, since the bars depend on it. Owner-drawn lists are
// offered the natural height and may answer with their own.
void measure(WindowId w, ListViewState& s) {
  const int natural = metricsOf(s.font.get()).height + 4;
  s.rowHeight = ownerDrawn(w) ? measureItem(w, kOwnerDrawListView, 0, 0, natural) : natural;
  layout(w, s);
  invalidateRect(w, nullptr, false);
}

// Works for rows scrolled out of view too. With the area starting at 24, top row 10 and rows of
// 20, row 12 starts at 64. The width is that of the columns together, which can be more or less
// than the window.
Rect rowRect(WindowId w, const ListViewState& s, int index) {
  const Rect area = rowArea(w, s);
  const int y = area.top + (index - s.vbar.pos) * s.rowHeight;
  return {area.left - s.hbar.pos, y, area.left - s.hbar.pos + totalWidth(s), y + s.rowHeight};
}

// A column past the last one gives a zero-width rectangle at the end of the row.
Rect cellRect(WindowId w, const ListViewState& s, int index, int column) {
  Rect r = rowRect(w, s, index);
  int x = r.left;
  for (int i = 0; i < column && i < static_cast<int>(s.columns.size()); ++i) x += s.columns[size_t(i)].width;
  const int width = column < static_cast<int>(s.columns.size()) ? s.columns[size_t(column)].width : 0;
  return {x, r.top, x + width, r.bottom};
}

// The result is the parent's answer, which matters for kListViewNotifyItemChanging, where nonzero
// refuses the change.
LResult notifyItem(WindowId w, int32_t code, int item, uint32_t newState, uint32_t oldState, uint32_t changed,
                   LParam param) {
  ListViewNotify n;
  n.item = item;
  n.newState = newState;
  n.oldState = oldState;
  n.changed = changed;
  n.param = param;
  return sendNotify(w, &n.header, code);
}

// Widened to the client width, because the row rectangle can be shifted by scrolling or end short
// of the window.
void invalidateRow(WindowId w, const ListViewState& s, int index) {
  Rect r = rowRect(w, s, index);
  r.left = 0;
  r.right = clientRect(w).right;
  invalidateRect(w, &r, false);
}

// Changes one row's state with the changing / changed notifications.
bool changeState(WindowId w, ListViewState& s, int index, uint32_t state, uint32_t mask) {
  Row& row = s.rows[size_t(index)];
  const uint32_t old = row.state;
  // Bits outside mask are kept. With old 01 and state 10, mask 11 gives 10, while mask 10 gives
  // 11.
  const uint32_t now = (old & ~mask) | (state & mask);
  // No change means no notifications, so callers may apply the same state to many rows freely.
  if (now == old) return false;
  if (notifyItem(w, kListViewNotifyItemChanging, index, now, old, kListViewItemState, row.param) != 0)
    return false;
  // The row is looked up again by index: the parent has just run its handler, and the earlier
  // reference should not be relied on across that.
  s.rows[size_t(index)].state = now;
  invalidateRow(w, s, index);
  notifyItem(w, kListViewNotifyItemChanged, index, now, old, kListViewItemState, s.rows[size_t(index)].param);
  return true;
}

// Applies the state to one row, or to the whole list for a negative index. That branch returns
// early and does not enforce the one-row limits.
void setState(WindowId w, ListViewState& s, int index, uint32_t state, uint32_t mask) {
  if (index < 0) {
    for (int i = 0; i < rowCount(s); ++i) changeState(w, s, i, state, mask);
    return;
  }
  // Only one row holds the focus, and in single selection only one is selected.
  if ((mask & kListViewStateFocused) && (state & kListViewStateFocused)) {
    for (int i = 0; i < rowCount(s); ++i)
      if (i != index && (s.rows[size_t(i)].state & kListViewStateFocused))
        changeState(w, s, i, 0, kListViewStateFocused);
  }
  // Other rows give up the bit before the new row gets it, each with its own notifications. In a
  // multiple-selection list, clearing the others is left to the mouse and key handlers.
  if (singleSel(w) && (mask & kListViewStateSelected) && (state & kListViewStateSelected)) {
    for (int i = 0; i < rowCount(s); ++i)
      if (i != index && (s.rows[size_t(i)].state & kListViewStateSelected))
        changeState(w, s, i, 0, kListViewStateSelected);
  }
  changeState(w, s, index, state, mask);
}

// Moves the least distance: with a page of 5 and top 0, row 7 makes row 3 the top one. A row
// already in view changes nothing.
void ensureVisible(WindowId w, ListViewState& s, int index) {
  if (!validRow(s, static_cast<WParam>(index))) return;
  const int page = perPage(w, s);
  int top = s.vbar.pos;
  if (index < top) top = index;
  if (index >= top + page) top = index - page + 1;
  if (s.vbar.setPos(top)) invalidateRect(w, nullptr, false);
}

void scrollTo(WindowId w, ListViewState& s, int top, int left) {
  // Both calls are made before either result is tested; joined by || in one expression, the second
  // bar would not move whenever the first did.
  const bool a = s.vbar.setPos(top);
  const bool b = s.hbar.setPos(left);
  if (b && s.header != kNoWindow) sendMessage(s.header, kMsgHeaderSetOffset, static_cast<WParam>(s.hbar.pos));
  if (a || b) invalidateRect(w, nullptr, false);
}

// Looks for the next row with the wanted bits set, and returns -1 if there is none. With no state
// flags, want is 0 and the very next row matches.
int findNext(const ListViewState& s, int start, uint32_t flags) {
  const uint32_t want = (flags & kListViewNextSelected ? kListViewStateSelected : 0) |
                        (flags & kListViewNextFocused ? kListViewStateFocused : 0);
  int step = 1;
  if (flags & kListViewNextAbove) step = -1;
  // A negative start includes the first row (or the last when going up), while a real index is
  // excluded: start 3 begins at 4, or at 2 going up.
  int i = start < 0 ? (step > 0 ? 0 : rowCount(s) - 1) : start + step;
  for (; i >= 0 && i < rowCount(s); i += step)
    if ((s.rows[size_t(i)].state & want) == want) return i;
  return -1;
}

// Brings the header item at the same index up to date. The column must already be in the vector,
// since its data is read from there.
void syncHeaderColumn(ListViewState& s, int index, bool insert) {
  if (s.header == kNoWindow) return;
  const Column& c = s.columns[size_t(index)];
  HeaderItem h;
  h.mask = kHeaderItemText | kHeaderItemWidth | kHeaderItemFormat;
  // HeaderItem also serves for reading texts back, so its pointer is not const. For insert and set
  // the header just copies from it.
  h.text = const_cast<char16_t*>(c.text.c_str());
  h.width = c.width;
  h.format = c.format;
  sendMessage(s.header, insert ? kHeaderMsgInsertItem : kHeaderMsgSetItem, static_cast<WParam>(index),
              reinterpret_cast<LParam>(&h));
}

// Paints the list into `given` (client coordinates), or into the window when it is null.
void paintListView(WindowId w, ListViewState& s, DeviceContext* given) {
  // Created when painting into the window, and kept alive to the end of the function. With a given
  // context no paint cycle is begun.
  std::optional<PaintScope> paint;
  DeviceContext* dc = given;
  if (!dc) {
    paint.emplace(w);
    dc = paint->dc();
  }
  if (!dc) return;
  const Rect client = clientRect(w);
  const Rect area = rowArea(w, s);
  const bool enabled = isWindowEnabled(w);
  if (ownerDrawn(w)) {
    // Owner-drawn rows are painted entirely by their owner (which may leave a row as it is): the
    // background goes only right of and below them.
    const int shown = std::max(0, rowCount(s) - s.vbar.pos);
    // Computed in 64 bits, as many rows times their height could overflow an int before the
    // comparison with the bottom edge.
    const int rowsBottom =
        static_cast<int>(std::min<int64_t>(area.bottom, area.top + int64_t{shown} * s.rowHeight));
    // The end of the columns after scrolling, but never left of the area.
    const int rowsRight = std::max(area.left, area.left - s.hbar.pos + totalWidth(s));
    if (rowsBottom < area.bottom) fill(*dc, Rect{area.left, rowsBottom, area.right, area.bottom}, s.background);
    if (rowsRight < area.right && area.top < rowsBottom)
      fill(*dc, Rect{rowsRight, area.top, area.right, rowsBottom}, s.background);
  } else {
    fill(*dc, area, s.background);
  }
  // The square where the two bars meet belongs to neither of them, so it is filled here.
  if (s.vbar.shown() && s.hbar.shown())
    fill(*dc, Rect{s.vbar.rect.left, s.hbar.rect.top, client.right, client.bottom},
         systemColor(kColorButtonFace));
  dc->save();
  dc->intersectClipRect(area.left, area.top, area.right, area.bottom);
  dc->selectFont(s.font.get());
  dc->setBkMode(BkMode::Transparent);
  const TextMetrics tm = metricsOf(s.font.get());
  // Without the focus, the selection is hidden unless the style asks to keep it.
  const bool showSelection = s.focused || (styleOf(w) & kListViewStyleShowSelAlways);
  for (int i = s.vbar.pos; i < rowCount(s); ++i) {
    const Rect r = rowRect(w, s, i);
    if (r.top >= area.bottom) break;
    const Row& row = s.rows[size_t(i)];
    if (ownerDrawn(w)) {
      DrawItemInfo di;
      di.controlType = kOwnerDrawListView;
      di.controlId = static_cast<uint32_t>(idOf(w));
      di.itemId = static_cast<uint32_t>(i);
      di.action = kDrawEntire;
      // The owner gets the real selection even when showSelection is false; the focus flag is
      // passed on while the window has the focus.
      di.state = ((row.state & kListViewStateSelected) ? kItemSelected : 0) |
                 ((row.state & kListViewStateFocused) && s.focused ? kItemFocus : 0) |
                 (enabled ? 0 : kItemDisabled);
      di.window = w;
      di.dc = dc;
      di.rect = r;
      di.itemData = static_cast<uintptr_t>(row.param);
      // Settings changed by the owner are rolled back before the next row.
      const int level = dc->save();
      sendDrawItem(parentOf(w), w, di);
      dc->restore(level);
      continue;
    }
    // A drop target is highlighted even when the list does not have the focus.
    const bool selected = (row.state & (kListViewStateSelected | kListViewStateDropHilited)) &&
                          (showSelection || (row.state & kListViewStateDropHilited));
    const bool fullRow = s.exStyle & kListViewExStyleFullRowSelect;
    for (size_t c = 0; c < s.columns.size(); ++c) {
      const Rect cell = cellRect(w, s, i, static_cast<int>(c));
      if (cell.right <= area.left || cell.left >= area.right) continue;
      const int sub = s.columns[c].subItem;
      // A sub-item without text gives an empty string; a negative one turns huge in the cast and
      // does the same. The expression yields a temporary, which the reference keeps alive for the
      // loop body.
      const std::u16string& text = static_cast<size_t>(sub) < row.texts.size() ? row.texts[size_t(sub)] : u"";
      ColorRef color = enabled ? systemColor(kColorWindowText) : systemColor(kColorGrayText);
      if (selected && (c == 0 || fullRow)) {
        Rect hl = cell;
        // Without full-row selection just the first column is marked, as wide as its text plus
        // margins: a text of 40 pixels gives 48, cut at the cell's edge.
        if (c == 0 && !fullRow)
          hl.right = std::min(cell.right, cell.left + 2 * kCellMargin + textWidth(s.font.get(), text));
        // The grey highlight shows that the selection is there but the keyboard is elsewhere; the
        // text then keeps its normal colour.
        fill(*dc, hl, s.focused ? systemColor(kColorHighlight) : systemColor(kColorButtonFace));
        if (s.focused) color = systemColor(kColorHighlightText);
      }
      const uint32_t align = s.columns[c].format == kListViewColumnRight    ? kTextRight
                             : s.columns[c].format == kListViewColumnCenter ? kTextCenter
                                                                            : kTextLeft;
      Rect tr = cell.inflatedBy(-kCellMargin, 0);
      // A rectangle exactly one text line high, centred in the row.
      tr.top = r.top + (r.height() - tm.height) / 2;
      tr.bottom = tr.top + tm.height;
      textIn(*dc, s.font.get(), text, tr, align | kTextSingleLine | kTextEndEllipsis, color);
      if (s.exStyle & kListViewExStyleGridLines) {
        line(*dc, cell.right - 1, cell.top, cell.right - 1, cell.bottom, systemColor(kColorButtonFace));
      }
    }
    if (s.exStyle & kListViewExStyleGridLines)
      line(*dc, r.left, r.bottom - 1, r.right, r.bottom - 1, systemColor(kColorButtonFace));
    if (s.focused && (row.state & kListViewStateFocused)) drawFocusRect(*dc, r);
  }
  // Drops the clip first, as the bars lie outside the row area.
  dc->restore(-1);
  s.vbar.paint(*dc, enabled);
  s.hbar.paint(*dc, enabled);
}

// Returns the row under a point or -1, with flags telling why. The value put in subItem is the
// column's position, not its Column::subItem.
int hitRow(WindowId w, const ListViewState& s, Point p, int* subItem, uint32_t* flags) {
  const Rect area = rowArea(w, s);
  *subItem = -1;
  // Tested before the division below, which rounds towards zero and would place a point just above
  // the area in the top row.
  if (p.y < area.top) {
    *flags = kListViewHitAbove;
    return -1;
  }
  if (p.y >= area.bottom) {
    *flags = kListViewHitBelow;
    return -1;
  }
  const int index = s.vbar.pos + (p.y - area.top) / std::max(1, s.rowHeight);
  const Rect r = rowRect(w, s, index);
  // The space below the last row and right of the last column belongs to no row.
  if (index >= rowCount(s) || p.x < r.left || p.x >= r.right) {
    *flags = kListViewHitNowhere;
    return -1;
  }
  int x = r.left;
  for (size_t c = 0; c < s.columns.size(); ++c) {
    // Walks the right edges until one lies beyond the point; zero-width columns are passed over.
    x += s.columns[c].width;
    if (p.x < x) {
      *subItem = static_cast<int>(c);
      break;
    }
  }
  *flags = kListViewHitOnItem;
  return index;
}

// Moves focus and selection together to a single row. The starting point is the focused row, or -1
// if there is none, and the clamp handles both ends of the list.
void moveFocus(WindowId w, ListViewState& s, int key) {
  if (rowCount(s) == 0) return;
  const int focus = findNext(s, -1, kListViewNextFocused);
  const int page = perPage(w, s);
  int to = focus;
  switch (key) {
    case kKeyUp:
      to = focus < 0 ? 0 : focus - 1;
      break;
    case kKeyDown:
      to = focus + 1;
      break;
    case kKeyPageUp:
      to = focus - page;
      break;
    case kKeyPageDown:
      // Without a focus, Page Down goes to the last row of the first page. Otherwise it moves by a
      // full page: from row 2 with a page of 5 to row 7.
      to = focus < 0 ? page - 1 : focus + page;
      break;
    case kKeyHome:
      to = 0;
      break;
    case kKeyEnd:
      to = rowCount(s) - 1;
      break;
    default:
      return;
  }
  to = std::clamp(to, 0, rowCount(s) - 1);
  // setState clears the others itself in single selection, so this loop is for multiple selection.
  // The target is skipped to spare it a needless off and on.
  if (!singleSel(w))
    for (int i = 0; i < rowCount(s); ++i)
      if (i != to) changeState(w, s, i, 0, kListViewStateSelected);
  setState(w, s, to, kListViewStateSelected | kListViewStateFocused,
           kListViewStateSelected | kListViewStateFocused);
  ensureVisible(w, s, to);
}

LResult deleteRow(WindowId w, ListViewState& s, int index) {
  // Sent while the row still exists, so the parent can release what param refers to.
  notifyItem(w, kListViewNotifyDeleteItem, index, 0, 0, 0, s.rows[size_t(index)].param);
  s.rows.erase(static_cast<size_t>(index));
  layout(w, s);
  invalidateRect(w, nullptr, false);
  return 1;
}

}  // namespace

// Answers the messages of the list view. Most changes end with layout, when sizes or counts are
// affected, and a request to repaint.
LResult listViewProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  ListViewState* s = stateOf<ListViewState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  LResult result = 0;
  if (s && s->font.handle(w, message, wParam, lParam, &result)) {
    // Messages taken by the font slot are passed on to the header too, so both windows use the
    // same font. Measuring follows, since both heights come from it.
    if (s->header != kNoWindow) sendMessage(s->header, message, wParam, lParam);
    if (message == kMsgSetFont) measure(w, *s);
    return result;
  }
  switch (message) {
    case kMsgNcCreate: {
      // s was fetched before the state existed and is null here, hence the separate pointer.
      ListViewState* n = attachState<ListViewState>(w);
      n->background = systemColor(kColorWindow);
      return defWindowProc(w, message, wParam, lParam);
    }
    case kMsgCreate: {
      // The header is a child with id 0. Its size here is provisional, as measure lays everything
      // out as soon as the handle is stored.
      CreateParams p;
      p.className = kHeaderClass;
      p.style = kStyleChild | kStyleVisible | kHeaderStyleFullDrag |
                ((styleOf(w) & kListViewStyleNoSortHeader) ? 0 : kHeaderStyleButtons);
      p.x = 0;
      p.y = 0;
      p.width = clientRect(w).width();
      p.height = metricsOf(s->font.get()).height + 6;
      p.parent = w;
      p.id = 0;
      s->header = createWindow(p);
      measure(w, *s);
      return 0;
    }
    case kMsgDestroy:
      if (!s->rows.empty()) {
        NotifyHeader h;
        // One notice for the whole list; a nonzero answer spares the parent the notice per row.
        // The rows are cleared after the notices, so param can still be read.
        const bool quiet = sendNotify(w, &h, kListViewNotifyDeleteAllItems) != 0;
        if (!quiet)
          for (int i = 0; i < rowCount(*s); ++i)
            notifyItem(w, kListViewNotifyDeleteItem, i, 0, 0, 0, s->rows[size_t(i)].param);
        s->rows.clear();
      }
      return 0;
    case kMsgNcDestroy:
      detachState<ListViewState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgSize:
      layout(w, *s);
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgWindowPosChanged:
      // Measures again, not just lays out, so an owner-drawn list asks its owner for the row
      // height whenever the window is repositioned.
      measure(w, *s);
      return 0;
    case kMsgPaint:
      // wParam: a device context to paint into instead of the window (0: the window).
      paintListView(w, *s, reinterpret_cast<DeviceContext*>(wParam));
      return 0;
    case kMsgEraseBackground:
      return 1;
    case kMsgEnable:
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgGetDialogCode:
      return kDialogCodeWantArrows | kDialogCodeWantChars;
    case kMsgSetFocus: {
      s->focused = true;
      invalidateRect(w, nullptr, false);
      NotifyHeader h;
      sendNotify(w, &h, kNotifySetFocus);
      return 0;
    }
    case kMsgKillFocus: {
      s->focused = false;
      invalidateRect(w, nullptr, false);
      NotifyHeader h;
      sendNotify(w, &h, kNotifyKillFocus);
      return 0;
    }
    case kMsgNotify: {
      // From the header: column changes follow it; the list's parent hears of it too.
      auto* h = reinterpret_cast<NotifyHeader*>(lParam);
      // Notifications from windows other than the header are ignored.
      if (!h || h->from != s->header) return 0;
      const auto* hn = reinterpret_cast<const HeaderNotify*>(lParam);
      // The parent hears first, and its answer is returned to the header at the end; that is how a
      // parent refuses a resize.
      const LResult r = sendMessage(parentOf(w), kMsgNotify, static_cast<WParam>(idOf(w)), lParam);
      if (h->code == kHeaderNotifyItemChanged && hn->itemInfo && hn->item >= 0 &&
          hn->item < static_cast<int>(s->columns.size())) {
        // The header has already stored the new width, so just the column is updated here, with
        // nothing sent back.
        s->columns[size_t(hn->item)].width = hn->itemInfo->width;
        layout(w, *s);
        invalidateRect(w, nullptr, false);
      }
      // A header click also becomes a column click of the list view, with the column's position in
      // subItem.
      if (h->code == kHeaderNotifyItemClick) {
        ListViewNotify n;
        n.subItem = hn->item;
        sendNotify(w, &n.header, kListViewNotifyColumnClick);
      }
      return r;
    }
    case kMsgLButtonDown:
    case kMsgLButtonDblClk:
    case kMsgRButtonDown: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      if (focusWindow() != w) setFocus(w);
      // Bars are tried before rows. The step given to mouseDown is 1 row for the vertical bar and
      // 16 pixels for the horizontal one.
      for (ScrollBar* bar : {&s->vbar, &s->hbar}) {
        if (bar->hit(p) != ScrollBar::kNone) {
          if (message != kMsgRButtonDown && bar->mouseDown(p, bar == &s->vbar ? 1 : 16))
            scrollTo(w, *s, s->vbar.pos, s->hbar.pos);
          setCapture(w);
          invalidateRect(w, nullptr, false);
          return 0;
        }
      }
      int sub = -1;
      uint32_t flags = 0;
      const int index = hitRow(w, *s, p, &sub, &flags);
      if (index >= 0) {
        // A press leaves one row selected; single-selection lists get this from setState. A press
        // on no row keeps the selection as it is.
        if (!singleSel(w))
          for (int i = 0; i < rowCount(*s); ++i)
            if (i != index) changeState(w, *s, i, 0, kListViewStateSelected);
        setState(w, *s, index, kListViewStateSelected | kListViewStateFocused,
                 kListViewStateSelected | kListViewStateFocused);
      }
      // Sent after the selection has changed, and also when no row was hit, with item at -1.
      ListViewNotify n;
      n.item = index;
      n.subItem = sub;
      n.point = p;
      sendNotify(w, &n.header,
                 message == kMsgLButtonDblClk ? kNotifyDoubleClick
                 : message == kMsgRButtonDown ? -5
                                              : kNotifyClick);
      return 0;
    }
    case kMsgMouseMove:
      for (ScrollBar* bar : {&s->vbar, &s->hbar})
        if (bar->pressed != ScrollBar::kNone &&
            bar->mouseMove(Point{lowWordSigned(lParam), highWordSigned(lParam)}))
          scrollTo(w, *s, s->vbar.pos, s->hbar.pos);
      return 0;
    case kMsgLButtonUp:
      s->vbar.mouseUp();
      s->hbar.mouseUp();
      if (captureWindow() == w) releaseCapture();
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgCaptureChanged:
      // Ends a scroll bar drag that can no longer receive its button release.
      s->vbar.mouseUp();
      s->hbar.mouseUp();
      return 0;
    case kMsgMouseWheel:
      // A wheel notch of 120 moves 3 rows; the horizontal position is passed back unchanged.
      scrollTo(w, *s, s->vbar.pos - static_cast<int16_t>(wParam >> 16) / 40, s->hbar.pos);
      return 0;
    case kMsgVScroll:
      if (s->vbar.request(static_cast<int>(wParam & 0xFFFF), static_cast<int>(wParam >> 16)))
        invalidateRect(w, nullptr, false);
      return 0;
    case kMsgHScroll:
      if (s->hbar.request(static_cast<int>(wParam & 0xFFFF), static_cast<int>(wParam >> 16), 16))
        scrollTo(w, *s, s->vbar.pos, s->hbar.pos), invalidateRect(w, nullptr, false);
      return 0;
    case kMsgKeyDown: {
      ListViewKeyDown k;
      k.key = static_cast<uint16_t>(wParam);
      // The parent hears of each key before the focus moves, including keys that moveFocus
      // ignores.
      sendNotify(w, &k.header, kListViewNotifyKeyDown);
      moveFocus(w, *s, static_cast<int>(wParam));
      return 0;
    }

    // -- Columns.
    case kListViewMsgInsertColumn: {
      const auto* in = reinterpret_cast<const ListViewColumn*>(lParam);
      if (!in) return -1;
      Column c;
      if ((in->mask & kListViewColumnText) && in->text) c.text = in->text;
      if (in->mask & kListViewColumnWidth) c.width = std::max(0, in->width);
      if (in->mask & kListViewColumnFormat) c.format = in->format;
      // A position past the end appends, and the real one is returned.
      const size_t at = std::min(static_cast<size_t>(wParam), s->columns.size());
      // Without an explicit sub-item the column shows the one numbered by the count before
      // insertion. A third column shows sub-item 2 even when it is inserted at position 0.
      c.subItem = (in->mask & kListViewColumnSubItem) ? in->subItem : static_cast<int>(s->columns.size());
      s->columns.insert(s->columns.begin() + static_cast<ptrdiff_t>(at), std::move(c));
      // After the insertion, as the helper reads the column from the vector; this keeps header and
      // column indexes the same.
      syncHeaderColumn(*s, static_cast<int>(at), true);
      layout(w, *s);
      invalidateRect(w, nullptr, false);
      return static_cast<LResult>(at);
    }
    case kListViewMsgDeleteColumn:
      if (wParam >= s->columns.size()) return 0;
      s->columns.erase(s->columns.begin() + static_cast<ptrdiff_t>(wParam));
      // The same index is removed from the header, or later columns would pair with the wrong
      // items.
      if (s->header != kNoWindow) sendMessage(s->header, kHeaderMsgDeleteItem, wParam);
      layout(w, *s);
      invalidateRect(w, nullptr, false);
      return 1;
    case kListViewMsgGetColumn: {
      auto* out = reinterpret_cast<ListViewColumn*>(lParam);
      if (!out || wParam >= s->columns.size()) return 0;
      const Column& c = s->columns[wParam];
      if (out->mask & kListViewColumnText) copyText(c.text, out->text, out->textMax);
      if (out->mask & kListViewColumnWidth) out->width = c.width;
      if (out->mask & kListViewColumnFormat) out->format = c.format;
      if (out->mask & kListViewColumnSubItem) out->subItem = c.subItem;
      return 1;
    }
    case kListViewMsgSetColumn: {
      const auto* in = reinterpret_cast<const ListViewColumn*>(lParam);
      if (!in || wParam >= s->columns.size()) return 0;
      Column& c = s->columns[wParam];
      if ((in->mask & kListViewColumnText) && in->text) c.text = in->text;
      if (in->mask & kListViewColumnWidth) c.width = std::max(0, in->width);
      if (in->mask & kListViewColumnFormat) c.format = in->format;
      if (in->mask & kListViewColumnSubItem) c.subItem = in->subItem;
      // The whole column is sent, not just the masked fields, so the header ends up with the same
      // text, width and format.
      syncHeaderColumn(*s, static_cast<int>(wParam), false);
      layout(w, *s);
      invalidateRect(w, nullptr, false);
      return 1;
    }
    case kListViewMsgGetColumnWidth:
      return wParam < s->columns.size() ? s->columns[wParam].width : 0;
    case kListViewMsgSetColumnWidth: {
      if (wParam >= s->columns.size()) return 0;
      // The width is the signed low 16 bits of lParam, and negative values become 0.
      s->columns[wParam].width = std::max(0, static_cast<int>(static_cast<int16_t>(lParam & 0xFFFF)));
      syncHeaderColumn(*s, static_cast<int>(wParam), false);
      layout(w, *s);
      invalidateRect(w, nullptr, false);
      return 1;
    }
    case kListViewMsgGetHeader:
      return toLParam(s->header);

    // -- Items.
    case kListViewMsgGetItemCount:
      return rowCount(*s);
    case kListViewMsgInsertItem: {
      const auto* in = reinterpret_cast<const ListViewItem*>(lParam);
      // New rows are created through sub-item 0; further texts are added with kListViewMsgSetItem.
      if (!in || in->subItem != 0) return -1;
      Row row;
      row.texts.resize(1);
      if ((in->mask & kListViewItemText) && in->text) row.texts[0] = in->text;
      if (in->mask & kListViewItemParam) row.param = in->param;
      if (in->mask & kListViewItemImage) row.image = in->image;
      // Out-of-range positions go to the nearest end, and the position used is returned.
      const int at = std::clamp(in->item, 0, rowCount(*s));
      // State bits count when both the mask field and stateMask ask for them.
      const uint32_t state = (in->mask & kListViewItemState) ? in->state & in->stateMask : 0;
      s->rows.insert(static_cast<size_t>(at), std::move(row));
      layout(w, *s);
      invalidateRect(w, nullptr, false);
      // row has been moved from, so param is read from the stored one.
      notifyItem(w, kListViewNotifyInsertItem, at, 0, 0, 0, s->rows[size_t(at)].param);
      // The state is applied after insertion and not stored directly, so that the notifications go
      // out and the rules for one focus and one selection hold.
      if (state) setState(w, *s, at, state, in->stateMask);
      return at;
    }
    case kListViewMsgDeleteItem:
      if (!validRow(*s, wParam)) return 0;
      return deleteRow(w, *s, static_cast<int>(wParam));
    case kListViewMsgDeleteAllItems: {
      NotifyHeader h;
      const bool quiet = sendNotify(w, &h, kListViewNotifyDeleteAllItems) != 0;
      // The rows are still there during these notices; they go afterwards, together with the
      // scroll position.
      if (!quiet)
        for (int i = 0; i < rowCount(*s); ++i)
          notifyItem(w, kListViewNotifyDeleteItem, i, 0, 0, 0, s->rows[size_t(i)].param);
      s->rows.clear();
      s->vbar.pos = 0;
      layout(w, *s);
      invalidateRect(w, nullptr, false);
      return 1;
    }
    case kListViewMsgGetItem: {
      auto* io = reinterpret_cast<ListViewItem*>(lParam);
      if (!io || !validRow(*s, static_cast<WParam>(io->item))) return 0;
      const Row& row = s->rows[size_t(io->item)];
      if (io->mask & kListViewItemText) {
        // A negative sub-item is read as 0, and a missing one gives an empty text.
        const size_t sub = static_cast<size_t>(std::max(0, io->subItem));
        copyText(sub < row.texts.size() ? row.texts[sub] : std::u16string(), io->text, io->textMax);
      }
      if (io->mask & kListViewItemParam) io->param = row.param;
      // Just the bits the caller asks for in stateMask are returned.
      if (io->mask & kListViewItemState) io->state = row.state & io->stateMask;
      if (io->mask & kListViewItemImage) io->image = row.image;
      return 1;
    }
    case kListViewMsgSetItem: {
      const auto* in = reinterpret_cast<const ListViewItem*>(lParam);
      if (!in || !validRow(*s, static_cast<WParam>(in->item)) || in->subItem < 0 || in->subItem > 255)
        return 0;
      Row& row = s->rows[size_t(in->item)];
      if ((in->mask & kListViewItemText) && in->text) {
        // Grows the texts on demand: setting sub-item 3 on a row with one text leaves 1 and 2
        // empty. The limit of 255 above bounds this growth.
        if (row.texts.size() <= static_cast<size_t>(in->subItem)) row.texts.resize(size_t(in->subItem) + 1);
        row.texts[size_t(in->subItem)] = in->text;
      }
      // Param, image and state belong to the row as a whole, so they are accepted with sub-item 0
      // and ignored with others.
      if (in->subItem == 0 && (in->mask & kListViewItemParam)) row.param = in->param;
      if (in->subItem == 0 && (in->mask & kListViewItemImage)) row.image = in->image;
      invalidateRow(w, *s, in->item);
      if (in->subItem == 0 && (in->mask & kListViewItemState))
        setState(w, *s, in->item, in->state, in->stateMask);
      return 1;
    }
    case kListViewMsgSetItemText: {
      auto* in = reinterpret_cast<ListViewItem*>(lParam);
      if (!in) return 0;
      // Fills in the caller's own structure, so its item and mask are overwritten. The sub-item
      // and text come from the caller, and the checks are those of kListViewMsgSetItem.
      in->item = static_cast<int>(wParam);
      in->mask = kListViewItemText;
      return listViewProc(w, kListViewMsgSetItem, 0, lParam);
    }
    case kListViewMsgGetItemText: {
      auto* io = reinterpret_cast<ListViewItem*>(lParam);
      if (!io || !validRow(*s, wParam)) return 0;
      const Row& row = s->rows[wParam];
      const size_t sub = static_cast<size_t>(std::max(0, io->subItem));
      const std::u16string text = sub < row.texts.size() ? row.texts[sub] : std::u16string();
      copyText(text, io->text, io->textMax);
      // The number of characters copied without the terminator: 10 characters into a buffer of 5
      // give 4.
      return static_cast<LResult>(
          std::min<size_t>(text.size(), io->textMax > 0 ? size_t(io->textMax - 1) : 0));
    }
    case kListViewMsgSetItemState: {
      const auto* in = reinterpret_cast<const ListViewItem*>(lParam);
      if (!in) return 0;
      const auto index = static_cast<intptr_t>(wParam);
      // -1 stands for the whole list, so it is let through the range check.
      if (index != -1 && !validRow(*s, wParam)) return 0;
      setState(w, *s, static_cast<int>(index), in->state, in->stateMask);
      return 1;
    }
    case kListViewMsgGetItemState:
      if (!validRow(*s, wParam)) return 0;
      return s->rows[wParam].state & static_cast<uint32_t>(lParam);
    case kListViewMsgGetNextItem:
      // wParam is the row to start after, with -1 for a search from the beginning.
      return findNext(*s, static_cast<int>(static_cast<intptr_t>(wParam)), static_cast<uint32_t>(lParam));
    case kListViewMsgGetItemRect: {
      auto* r = reinterpret_cast<Rect*>(lParam);
      if (!r || !validRow(*s, wParam)) return 0;
      // The caller passes the kind of rectangle in the left field, so it must be read before the
      // result overwrites it. Label and icon both give the first column's cell.
      const int code = r->left;
      Rect out = rowRect(w, *s, static_cast<int>(wParam));
      if (code == kListViewRectLabel || code == kListViewRectIcon)
        out = cellRect(w, *s, static_cast<int>(wParam), 0);
      *r = out;
      return 1;
    }
    case kListViewMsgGetSubItemRect: {
      auto* r = reinterpret_cast<Rect*>(lParam);
      if (!r || !validRow(*s, wParam)) return 0;
      // Here the top field carries the column on the way in; left is not read.
      const int column = r->top;
      if (column < 0 || column >= static_cast<int>(s->columns.size())) return 0;
      *r = cellRect(w, *s, static_cast<int>(wParam), column);
      return 1;
    }
    case kListViewMsgHitTest: {
      auto* ht = reinterpret_cast<ListViewHitTest*>(lParam);
      if (!ht) return -1;
      // The point comes from the caller's structure, and the row, column and flags are written
      // back to it.
      ht->item = hitRow(w, *s, ht->point, &ht->subItem, &ht->flags);
      return ht->item;
    }
    case kListViewMsgEnsureVisible:
      if (!validRow(*s, wParam)) return 0;
      ensureVisible(w, *s, static_cast<int>(wParam));
      return 1;
    case kListViewMsgScroll: {
      // The vertical distance comes in pixels but scrolls by whole rows: 50 pixels with rows of 20
      // give 2, and less than one row gives 0. The horizontal distance stays in pixels.
      const int dy = static_cast<int>(lParam) / std::max(1, s->rowHeight);
      scrollTo(w, *s, s->vbar.pos + dy, s->hbar.pos + static_cast<int>(static_cast<intptr_t>(wParam)));
      return 1;
    }
    case kListViewMsgRedrawItems:
      // Repaints the whole list, whatever range was asked for.
      invalidateRect(w, nullptr, false);
      return 1;
    case kListViewMsgGetTopIndex:
      return s->vbar.pos;
    case kListViewMsgGetCountPerPage:
      return perPage(w, *s);
    case kListViewMsgGetBkColor:
      return static_cast<LResult>(s->background);
    case kListViewMsgSetBkColor:
      s->background = static_cast<ColorRef>(lParam);
      invalidateRect(w, nullptr, false);
      return 1;
    case kListViewMsgSetExtendedStyle: {
      // A zero mask means that all bits are replaced; otherwise bits outside it are kept. The
      // previous style is returned.
      const uint32_t mask = wParam ? static_cast<uint32_t>(wParam) : 0xFFFFFFFFu;
      const uint32_t old = s->exStyle;
      s->exStyle = (s->exStyle & ~mask) | (static_cast<uint32_t>(lParam) & mask);
      invalidateRect(w, nullptr, false);
      return old;
    }
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

}  // namespace platform::controls_detail
