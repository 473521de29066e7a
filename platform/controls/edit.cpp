// Edit controls: single-line (plain, password, numbers only) and multi-line
// (word-wrapped, read-only event texts), with a selection and a caret.
#include <algorithm>

#include "platform/controls/control_internal.h"
#include "platform/text/ustring.h"

namespace platform::controls_detail {
namespace {

// Taken off the left and right of the client area by textArea(). Multi-line controls also lose one
// pixel at the top and bottom.
constexpr int kMargin = 3;
// Counted in UTF-16 units, so a "\r\n" break uses up two.
constexpr size_t kDefaultLimit = 32767;

// A span of EditState::text. After a soft break the next line starts exactly at start + length;
// after a hard break it starts further on, past the break. paintEdit() relies on that difference.
struct Line {
  size_t start = 0;
  size_t length = 0;  // without the line break
};

// State of one control, attached at kMsgNcCreate and detached at kMsgNcDestroy. caret and anchor
// are indexes into text, from 0 to its size; when they are equal nothing is selected. Key,
// character and mouse handlers change the text through replaceSelection() and the caret through
// moveCaret(), and both end in showCaret() and a repaint. Visual lines are not kept: layoutLines()
// works them out afresh for each use.
struct EditState {
  FontSlot font;
  std::u16string text;
  size_t caret = 0;
  size_t anchor = 0;
  // Bounds typed and replaced text and the initial title; setText() does not apply it.
  size_t limit = kDefaultLimit;
  char16_t passwordChar = 0;
  bool modified = false;
  bool focused = false;
  bool selecting = false;
  int scrollX = 0;  // single line: pixels scrolled off to the left
  // pos is the first visible line. showCaret() also moves it in a multi-line control without a
  // visible bar.
  ScrollBar vbar;   // multi-line: lines
};

bool multiLine(WindowId w) { return styleOf(w) & kEditStyleMultiLine; }
bool readOnly(WindowId w) { return styleOf(w) & kEditStyleReadOnly; }
// The selection is the half-open range from selStart() to selEnd(); the caret may be at either end
// of it.
size_t selStart(const EditState& s) { return std::min(s.caret, s.anchor); }
size_t selEnd(const EditState& s) { return std::max(s.caret, s.anchor); }

// What is shown for a piece of text.
std::u16string shown(const EditState& s, std::u16string_view text) {
  // A masked text keeps its length, one mask character per UTF-16 unit, so indexes measured on the
  // shown text are also valid in the real one.
  if (!s.passwordChar) return std::u16string(text);
  return std::u16string(text.size(), s.passwordChar);
}

// At least 1, because callers divide by it.
int lineHeight(const EditState& s) { return std::max(1, metricsOf(s.font.get()).height); }

// Depends on vbar.rect, so updateScrollBar() has to run before anything that measures or wraps
// with this area.
Rect textArea(WindowId w, const EditState& s) {
  Rect r = clientRect(w);
  if (s.vbar.shown()) r.right = s.vbar.rect.left;
  return r.inflatedBy(-kMargin, multiLine(w) ? -1 : 0);
}

// Visual lines of a multi-line control: hard breaks at "\n" (a "\r" before
// it belongs to the break), soft breaks at blanks where a line gets too wide.
std::vector<Line> layoutLines(WindowId w, const EditState& s) {
  // The result has at least one line, even for an empty text, so callers may index it without
  // checking. "ab\r\ncd" gives {0, 2} and {4, 2}; a text ending in "\n" gets an empty last line.
  std::vector<Line> lines;
  const std::u16string& t = s.text;
  // With the auto-scroll style lines break at hard breaks and nowhere else.
  const bool wrap = !(styleOf(w) & kEditStyleAutoHScroll);
  const int width = std::max(1, textArea(w, s).width());
  auto dc = DeviceContext::createCompatible(nullptr);
  dc->selectFont(s.font.get());
  size_t start = 0;
  while (true) {
    size_t end = t.find(u'\n', start);
    const bool last = end == std::u16string::npos;
    if (last) end = t.size();
    size_t hardEnd = end;
    if (hardEnd > start && t[hardEnd - 1] == u'\r') --hardEnd;
    // Soft-wrap [start, hardEnd).
    size_t pos = start;
    while (true) {
      size_t len = hardEnd - pos;
      if (wrap && len > 0) {
        int fit = 0;
        dc->textExtentEx(std::u16string_view(t).substr(pos, len), width, &fit, nullptr);
        if (static_cast<size_t>(fit) < len) {
          // At least one character is taken even if none fits; otherwise pos would not advance and
          // the loop would never end.
          size_t cut = std::max<size_t>(1, static_cast<size_t>(fit));
          // Back to the last blank inside the fitting part.
          size_t blank = std::u16string_view(t).substr(pos, cut).find_last_of(u' ');
          // The blank stays at the end of the upper line. If 8 characters of "hello world" fit,
          // the last blank is at 5, cut becomes 6 and the next line starts at "world". Without a
          // usable blank the word itself is split.
          if (blank != std::u16string_view::npos && blank > 0) cut = blank + 1;
          lines.push_back({pos, cut});
          pos += cut;
          continue;
        }
      }
      // The rest fits, or wrapping is off. An empty paragraph also lands here and yields a line of
      // length 0.
      lines.push_back({pos, len});
      break;
    }
    if (last) break;
    start = end + 1;
  }
  return lines;
}

// Finds the last line that starts at or before index. An index inside a line break thus belongs to
// the line before it, and an index at a soft break to the line after it.
size_t lineOf(const std::vector<Line>& lines, size_t index) {
  for (size_t i = lines.size(); i-- > 0;)
    if (lines[i].start <= index) return i;
  return 0;
}

int widthOf(const EditState& s, std::u16string_view text) { return textWidth(s.font.get(), shown(s, text)); }

// The character index nearest to x (pixels from the text start) within a piece of text.
size_t indexAt(const EditState& s, std::u16string_view text, int x) {
  if (x <= 0 || text.empty()) return 0;
  std::vector<int> ends;
  auto dc = DeviceContext::createCompatible(nullptr);
  dc->selectFont(s.font.get());
  dc->textExtentEx(shown(s, text), 0, nullptr, &ends);
  int previous = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    // ends[i] is the right edge of character i, and the halfway point decides the side. With ends
    // 10 and 20, x = 4 gives 0, x = 5 to 14 gives 1, and 15 or more gives 2.
    if (x < (previous + ends[i] + 1) / 2) return i;
    previous = ends[i];
  }
  return text.size();
}

void updateScrollBar(WindowId w, EditState& s) {
  if (!multiLine(w) || !(styleOf(w) & kStyleVScroll)) {
    // An empty rectangle leaves the whole width to textArea().
    s.vbar.rect = {};
    return;
  }
  const Rect c = clientRect(w);
  // Must be set before layoutLines() is called below, which wraps to the width left of the bar.
  s.vbar.rect = {c.right - scrollBarSize(), c.top, c.right, c.bottom};
  s.vbar.total = static_cast<int>(layoutLines(w, s).size());
  s.vbar.page = std::max(1, (c.height() - 2) / lineHeight(s));
  s.vbar.setPos(s.vbar.pos);
}

// Scrolls so that the caret shows.
void showCaret(WindowId w, EditState& s) {
  // The bar is updated first so that the lines are wrapped to the width they will be painted with.
  if (multiLine(w)) {
    updateScrollBar(w, s);
    const std::vector<Line> lines = layoutLines(w, s);
    const int line = static_cast<int>(lineOf(lines, s.caret));
    const int page = std::max(1, (textArea(w, s).height()) / lineHeight(s));
    if (line < s.vbar.pos) s.vbar.pos = line;
    if (line >= s.vbar.pos + page) s.vbar.pos = line - page + 1;
    s.vbar.total = static_cast<int>(lines.size());
    return;
  }
  const int width = textArea(w, s).width();
  const int x = widthOf(s, std::u16string_view(s.text).substr(0, s.caret));
  // Scrolls a quarter of the width further than needed, so that typing on does not scroll at each
  // character. With width 100 and the caret at 150, scrollX becomes 76 and the caret shows at 74.
  if (x - s.scrollX > width - 1) s.scrollX = x - width + 1 + width / 4;
  if (x < s.scrollX) s.scrollX = std::max(0, x - width / 4);
  // Once the whole text fits, for instance after a deletion, no part of it stays scrolled off.
  if (widthOf(s, s.text) < width) s.scrollX = 0;
}

// Follows an edit made by replaceSelection(). The state is complete before the parent is notified,
// so a handler that reads the control finds the new text and caret.
void changed(WindowId w, EditState& s) {
  s.modified = true;
  showCaret(w, s);
  invalidateRect(w, nullptr, false);
  notifyParent(w, kEditNotifyUpdate);
  notifyParent(w, kEditNotifyChange);
}

void moveCaret(WindowId w, EditState& s, size_t to, bool extend) {
  // Callers may pass an index past the end, as Right does with caret + 1. An index between "\r"
  // and "\n" is then pushed on in the direction of travel: in "a\r\nb" Right goes from 1 to 3, and
  // Left from 3 back to 1.
  to = std::min(to, s.text.size());
  // Never inside a "\r\n" pair.
  if (to > 0 && to < s.text.size() && s.text[to - 1] == u'\r' && s.text[to] == u'\n')
    to = to < s.caret ? to - 1 : to + 1;
  s.caret = to;
  // When extending, the anchor stays behind and the range between it and the caret becomes the
  // selection.
  if (!extend) s.anchor = to;
  showCaret(w, s);
  invalidateRect(w, nullptr, false);
}

// Replaces the selection; `typed` texts obey the limit whole or not at all.
bool replaceSelection(WindowId w, EditState& s, std::u16string_view insert, bool typed) {
  const size_t a = selStart(s), b = selEnd(s);
  // The limit less the text that remains once the selection is gone: limit 10, 8 characters and 3
  // selected leave room for 5. The comparison keeps the unsigned subtraction from wrapping when
  // the text is already longer than the limit.
  const size_t room = s.limit > s.text.size() - (b - a) ? s.limit - (s.text.size() - (b - a)) : 0;
  std::u16string_view piece = insert;
  if (piece.size() > room) {
    // A refused typed text leaves the selection in place. Deletions pass an empty text, which fits
    // even when there is no room.
    if (typed) {
      notifyParent(w, kEditNotifyMaxText);
      return false;
    }
    piece = piece.substr(0, room);
    notifyParent(w, kEditNotifyMaxText);
  }
  // Nothing to remove or insert, so the modified flag stays as it is and the parent hears nothing
  // of a change.
  if (a == b && piece.empty()) return false;
  s.text.replace(a, b - a, piece);
  // Set before changed(), which scrolls to the new caret position.
  s.caret = s.anchor = a + piece.size();
  changed(w, s);
  return true;
}

void typeChar(WindowId w, EditState& s, char16_t c) {
  const uint32_t style = styleOf(w);
  // Backspace. Without a selection it first selects the character before the caret, so that one
  // path does the deleting.
  if (c == 8) {
    if (readOnly(w)) return;
    if (s.caret == s.anchor) {
      if (s.caret == 0) return;
      size_t from = s.caret - 1;
      // Takes a "\r\n" pair as one unit, so no lone "\r" is left behind.
      if (from > 0 && s.text[from] == u'\n' && s.text[from - 1] == u'\r') --from;
      s.anchor = from;
    }
    replaceSelection(w, s, u"", true);
    return;
  }
  // Handled before the read-only test, so the text of a read-only control can still be selected.
  if (c == 1) {  // Ctrl+A
    s.anchor = 0;
    moveCaret(w, s, s.text.size(), true);
    return;
  }
  if (readOnly(w)) return;
  // Either character is stored as the full "\r\n" pair; a single-line control drops it.
  if (c == u'\r' || c == u'\n') {
    if (style & kEditStyleMultiLine) replaceSelection(w, s, u"\r\n", true);
    return;
  }
  if (c < 0x20) return;
  // This filter and the case styles below act on typed characters; texts from kMsgSetText or
  // kEditMsgReplaceSel do not pass through here.
  if ((style & kEditStyleNumber) && (c < u'0' || c > u'9')) return;
  if (style & kEditStyleUpperCase) c = toUpper(c);
  if (style & kEditStyleLowerCase) c = toLower(c);
  const char16_t one[1] = {c};
  replaceSelection(w, s, std::u16string_view(one, 1), true);
}

size_t wordStart(const std::u16string& t, size_t i) {
  while (i > 0 && isSpace(t[i - 1])) --i;
  while (i > 0 && !isSpace(t[i - 1])) --i;
  // Blanks before i are skipped first, then the word before them: in "one two" index 7 gives 4,
  // and 4 gives 0.
  return i;
}
size_t wordEnd(const std::u16string& t, size_t i) {
  while (i < t.size() && !isSpace(t[i])) ++i;
  while (i < t.size() && isSpace(t[i]) && t[i] != u'\r' && t[i] != u'\n') ++i;
  // Takes the word and the blanks after it, so in "one two" index 0 gives 4. The blanks end at a
  // line break.
  return i;
}

void keyDown(WindowId w, EditState& s, int key) {
  // The bit 0x8000 of keyState() tells that the key is down.
  const bool shift = keyState(kKeyShift) & 0x8000;
  const bool control = keyState(kKeyControl) & 0x8000;
  const bool multi = multiLine(w);
  switch (key) {
    case kKeyLeft:
      // Without Shift an arrow key first collapses a selection to its edge on that side instead of
      // moving on from the caret.
      if (!shift && s.caret != s.anchor)
        moveCaret(w, s, selStart(s), false);
      else if (s.caret > 0)
        moveCaret(w, s, control ? wordStart(s.text, s.caret) : s.caret - 1, shift);
      break;
    case kKeyRight:
      if (!shift && s.caret != s.anchor)
        moveCaret(w, s, selEnd(s), false);
      else
        moveCaret(w, s, control ? wordEnd(s.text, s.caret) : s.caret + 1, shift);
      break;
    case kKeyHome:
    case kKeyEnd: {
      // A single-line control, or Ctrl, goes to the ends of the whole text; otherwise the ends of
      // the visual line are meant.
      if (!multi || control) {
        moveCaret(w, s, key == kKeyHome ? 0 : s.text.size(), shift);
        break;
      }
      const std::vector<Line> lines = layoutLines(w, s);
      const Line& l = lines[lineOf(lines, s.caret)];
      moveCaret(w, s, key == kKeyHome ? l.start : l.start + l.length, shift);
      break;
    }
    case kKeyUp:
    case kKeyDown:
    case kKeyPageUp:
    case kKeyPageDown: {
      if (!multi) break;
      const std::vector<Line> lines = layoutLines(w, s);
      const size_t li = lineOf(lines, s.caret);
      const int page = std::max(1, textArea(w, s).height() / lineHeight(s));
      const int step = key == kKeyUp ? -1 : key == kKeyDown ? 1 : key == kKeyPageUp ? -page : page;
      // A step past either end stops at the first or last line, so Page Down near the end still
      // moves.
      const int target = std::clamp(static_cast<int>(li) + step, 0, static_cast<int>(lines.size()) - 1);
      const Line& from = lines[li];
      const Line& to = lines[size_t(target)];
      // The pixel column is measured from the present caret position at each key press; no earlier
      // column is remembered across shorter lines.
      const int x = widthOf(s, std::u16string_view(s.text).substr(from.start, s.caret - from.start));
      moveCaret(w, s, to.start + indexAt(s, std::u16string_view(s.text).substr(to.start, to.length), x),
                shift);
      break;
    }
    case kKeyDelete:
      if (readOnly(w)) break;
      if (s.caret == s.anchor) {
        if (s.caret >= s.text.size()) break;
        size_t to = s.caret + 1;
        // Selects both halves of a "\r\n" pair, as Backspace does.
        if (s.text[s.caret] == u'\r' && to < s.text.size() && s.text[to] == u'\n') ++to;
        s.anchor = to;
      }
      replaceSelection(w, s, u"", true);
      break;
    default:
      break;
  }
}

size_t indexAtPoint(WindowId w, EditState& s, Point p) {
  const Rect area = textArea(w, s);
  if (!multiLine(w)) return indexAt(s, s.text, p.x - area.left + s.scrollX);
  const std::vector<Line> lines = layoutLines(w, s);
  // Points above or below the text, as in a drag outside the window, map to the first or last
  // line. With pos 4 and a line height of 16, a point 35 pixels down is in row 6.
  const int row =
      std::clamp(s.vbar.pos + (p.y - area.top) / lineHeight(s), 0, static_cast<int>(lines.size()) - 1);
  const Line& l = lines[size_t(row)];
  return l.start + indexAt(s, std::u16string_view(s.text).substr(l.start, l.length), p.x - area.left);
}

void paintEdit(WindowId w, EditState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  const bool enabled = isWindowEnabled(w);
  const ColorRef back = !enabled || readOnly(w) ? systemColor(kColorButtonFace) : systemColor(kColorWindow);
  const ColorRef fore = enabled ? systemColor(kColorWindowText) : systemColor(kColorGrayText);
  fill(*dc, client, back);
  const Rect area = textArea(w, s);
  const int lh = lineHeight(s);
  // Worked out before the loop below, which switches s.focused off for some lines; the selection
  // must not vanish with it.
  const bool showSelection = s.focused || (styleOf(w) & kEditStyleNoHideSel);
  const size_t a = selStart(s), b = selEnd(s);
  dc->save();
  // One pixel wider than the text area on both sides, so that a caret at its edge is not cut off.
  dc->intersectClipRect(area.left - 1, client.top, area.right + 1, client.bottom);
  dc->selectFont(s.font.get());
  dc->setBkMode(BkMode::Transparent);

  // One visual line at (x0, y): text, selection, caret.
  auto drawLine = [&](size_t start, size_t length, int x0, int y) {
    const std::u16string_view piece = std::u16string_view(s.text).substr(start, length);
    const std::u16string text = shown(s, piece);
    dc->setTextColor(fore);
    dc->textOut(x0, y, text);
    // Limits the selection to this line. For a line from 10 to 20 and a selection from 5 to 15 it
    // is 10 to 15; if the two do not meet, sa equals sb and nothing is highlighted.
    const size_t sa = std::clamp(a, start, start + length), sb = std::clamp(b, start, start + length);
    if (showSelection && sa < sb) {
      const int xa = x0 + widthOf(s, piece.substr(0, sa - start));
      const int xb = x0 + widthOf(s, piece.substr(0, sb - start));
      fill(*dc, Rect{xa, y, xb, y + lh}, systemColor(kColorHighlight));
      dc->setTextColor(systemColor(kColorHighlightText));
      dc->textOut(xa, y, shown(s, piece.substr(sa - start, sb - sa)));
    }
    if (s.focused && s.caret >= start && s.caret <= start + length) {
      const int xc = x0 + widthOf(s, piece.substr(0, s.caret - start));
      fill(*dc, Rect{xc, y, xc + 1, y + lh}, fore);
    }
  };

  if (multiLine(w)) {
    const std::vector<Line> lines = layoutLines(w, s);
    int y = area.top;
    for (size_t i = static_cast<size_t>(std::max(0, s.vbar.pos)); i < lines.size() && y < area.bottom;
         ++i, y += lh) {
      // A caret at the very start of the next line belongs there, not at this line's end.
      const bool nextStartsHere =
          i + 1 < lines.size() && lines[i + 1].start == lines[i].start + lines[i].length;
      const bool caretHere = !(nextStartsHere && s.caret == lines[i + 1].start);
      // drawLine() draws the caret whenever s.focused is set, so the flag is cleared for this one
      // call and put back right after it. Otherwise a caret at a soft break would appear on two
      // lines.
      const bool keep = s.focused;
      if (!caretHere) s.focused = false;
      drawLine(lines[i].start, lines[i].length, area.left, y);
      s.focused = keep;
    }
  } else {
    const uint32_t align = styleOf(w) & 0x3;
    int x0 = area.left - s.scrollX;
    const int width = widthOf(s, s.text);
    // Centring and right alignment apply while the text fits; a longer text is placed by scrollX
    // alone.
    if (align == kEditStyleCenter && width < area.width()) x0 = area.left + (area.width() - width) / 2;
    if (align == kEditStyleRight && width < area.width()) x0 = area.right - width - 1;
    drawLine(0, s.text.size(), x0, (client.top + client.bottom - lh) / 2);
  }
  // Drops the clip to the text area, which would otherwise cut off the scroll bar painted next.
  dc->restore(-1);
  s.vbar.paint(*dc, enabled);
}

// Replaces everything on behalf of the program. Unlike an edit by the user it clears the modified
// flag, yet the parent gets the same two notifications.
void setText(WindowId w, EditState& s, std::u16string_view text) {
  s.text.assign(text);
  s.caret = s.anchor = 0;
  s.scrollX = 0;
  s.vbar.pos = 0;
  s.modified = false;
  updateScrollBar(w, s);
  invalidateRect(w, nullptr, false);
  notifyParent(w, kEditNotifyUpdate);
  notifyParent(w, kEditNotifyChange);
}

}  // namespace

LResult editProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  EditState* s = stateOf<EditState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  LResult result = 0;
  // The font slot sees each message first. A new font changes widths and line height, so the
  // scroll position is worked out again.
  if (s && s->font.handle(w, message, wParam, lParam, &result)) {
    if (message == kMsgSetFont) showCaret(w, *s);
    return result;
  }
  switch (message) {
    case kMsgNcCreate: {
      EditState* n = attachState<EditState>(w);
      if (styleOf(w) & kEditStylePassword) n->passwordChar = u'*';
      return defWindowProc(w, message, wParam, lParam);
    }
    case kMsgCreate: {
      const auto* ci = reinterpret_cast<const CreateInfo*>(lParam);
      // The window title becomes the initial text, cut to the limit, without notifying the parent.
      if (ci) s->text = ci->title.substr(0, s->limit);
      updateScrollBar(w, *s);
      return 0;
    }
    case kMsgNcDestroy:
      detachState<EditState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgSize:
      // A new width changes where lines wrap, so the line count and the scroll position have to
      // follow.
      updateScrollBar(w, *s);
      showCaret(w, *s);
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgPaint:
      paintEdit(w, *s);
      return 0;
    case kMsgEraseBackground:
      // Reported as done, since paintEdit() fills the whole client area itself.
      return 1;
    case kMsgEnable:
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgSetText: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      setText(w, *s, text ? std::u16string_view(text) : std::u16string_view());
      return 1;
    }
    case kMsgGetText: {
      auto* out = reinterpret_cast<char16_t*>(lParam);
      if (!out || wParam == 0) return 0;
      // wParam counts the terminator too: a buffer of 5 gets "hell" from "hello" and 4 is
      // returned. The test for 0 above keeps wParam - 1 from wrapping.
      const size_t n = std::min<size_t>(wParam - 1, s->text.size());
      std::copy_n(s->text.data(), n, out);
      out[n] = 0;
      return static_cast<LResult>(n);
    }
    case kMsgGetTextLength:
      return static_cast<LResult>(s->text.size());
    case kMsgGetDialogCode: {
      LResult code = kDialogCodeHasSetSel | kDialogCodeWantChars | kDialogCodeWantArrows;
      // With this code Enter reaches the control and makes a line break instead of pressing the
      // dialog's default button.
      if (multiLine(w) && (styleOf(w) & kEditStyleWantReturn)) code |= kDialogCodeWantAllKeys;
      return code;
    }
    case kMsgSetFocus:
      s->focused = true;
      showCaret(w, *s);
      invalidateRect(w, nullptr, false);
      notifyParent(w, kEditNotifySetFocus);
      return 0;
    case kMsgKillFocus:
      s->focused = false;
      s->selecting = false;
      invalidateRect(w, nullptr, false);
      notifyParent(w, kEditNotifyKillFocus);
      return 0;
    case kMsgChar:
      typeChar(w, *s, static_cast<char16_t>(wParam));
      return 0;
    case kMsgKeyDown:
      keyDown(w, *s, static_cast<int>(wParam));
      return 0;
    case kMsgLButtonDown:
    case kMsgLButtonDblClk: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      if (focusWindow() != w) setFocus(w);
      // The scroll bar is tried before the text, so a click on it does not move the caret. The
      // capture keeps the drag going outside the window.
      if (s->vbar.hit(p) != ScrollBar::kNone) {
        if (s->vbar.mouseDown(p)) invalidateRect(w, nullptr, false);
        setCapture(w);
        return 0;
      }
      const size_t at = indexAtPoint(w, *s, p);
      if (message == kMsgLButtonDblClk) {
        s->anchor = wordStart(s->text, at);
        moveCaret(w, *s, wordEnd(s->text, at), true);
        return 0;
      }
      moveCaret(w, *s, at, (keyState(kKeyShift) & 0x8000) != 0);
      s->selecting = true;
      setCapture(w);
      return 0;
    }
    case kMsgMouseMove: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      if (s->vbar.pressed != ScrollBar::kNone) {
        if (s->vbar.mouseMove(p)) invalidateRect(w, nullptr, false);
      } else if (s->selecting) {
        const size_t at = indexAtPoint(w, *s, p);
        // Small moves within the same character cause no repaint.
        if (at != s->caret) moveCaret(w, *s, at, true);
      }
      return 0;
    }
    case kMsgLButtonUp:
      s->selecting = false;
      if (s->vbar.pressed != ScrollBar::kNone) {
        s->vbar.mouseUp();
        invalidateRect(w, nullptr, false);
      }
      if (captureWindow() == w) releaseCapture();
      return 0;
    // The capture can be lost without a button-up message, so both kinds of drag end here as well.
    case kMsgCaptureChanged:
      s->selecting = false;
      s->vbar.mouseUp();
      return 0;
    case kMsgVScroll:
      if (s->vbar.request(static_cast<int>(wParam & 0xFFFF), static_cast<int>(wParam >> 16)))
        invalidateRect(w, nullptr, false);
      return 0;
    case kEditMsgGetSel: {
      if (wParam) *reinterpret_cast<uint32_t*>(wParam) = static_cast<uint32_t>(selStart(*s));
      if (lParam) *reinterpret_cast<uint32_t*>(lParam) = static_cast<uint32_t>(selEnd(*s));
      // The return value has 16 bits for each end, capped at 0xFFFF: a selection from 3 to 7 gives
      // 0x00070003. The optional pointers receive 32-bit values.
      return static_cast<LResult>((std::min<size_t>(selStart(*s), 0xFFFF)) |
                                  (std::min<size_t>(selEnd(*s), 0xFFFF) << 16));
    }
    case kEditMsgSetSel: {
      // Narrowed to 32 bits first, so that -1 is seen as negative even if it was passed as an
      // unsigned 32-bit value.
      const auto start = static_cast<int32_t>(static_cast<uint32_t>(wParam));
      const auto end = static_cast<int32_t>(static_cast<uint32_t>(lParam));
      const size_t n = s->text.size();
      if (start < 0) {
        s->anchor = s->caret;  // no selection, the caret stays
      } else {
        s->anchor = std::min<size_t>(static_cast<size_t>(start), n);
        // A negative end means the end of the text, so 0 and -1 select everything. An end before
        // the start is allowed and leaves the caret at the front.
        s->caret = end < 0 ? n : std::min<size_t>(static_cast<size_t>(end), n);
      }
      showCaret(w, *s);
      invalidateRect(w, nullptr, false);
      return 0;
    }
    case kEditMsgReplaceSel: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      // Not blocked by the read-only style, so a program can still write to such a control. A text
      // that is too long is cut, and a null one deletes the selection.
      replaceSelection(w, *s, text ? std::u16string_view(text) : std::u16string_view(), false);
      return 0;
    }
    case kEditMsgLimitText: {
      // 0 stands for the largest limit. Lowering the limit does not shorten the text already
      // there.
      s->limit = wParam == 0 ? 0x7FFFFFFE : static_cast<size_t>(wParam);
      return 0;
    }
    case kEditMsgGetLimitText:
      return static_cast<LResult>(s->limit);
    case kEditMsgSetPasswordChar:
      s->passwordChar = static_cast<char16_t>(wParam);
      // Keeps the style bit in step with the mask character. The mask changes the text's width,
      // hence the new scroll position below.
      setWindowLong(
          w, kWindowLongStyle,
          static_cast<intptr_t>(wParam ? styleOf(w) | kEditStylePassword : styleOf(w) & ~kEditStylePassword));
      showCaret(w, *s);
      invalidateRect(w, nullptr, false);
      return 0;
    case kEditMsgGetPasswordChar:
      return s->passwordChar;
    case kEditMsgSetReadOnly:
      setWindowLong(
          w, kWindowLongStyle,
          static_cast<intptr_t>(wParam ? styleOf(w) | kEditStyleReadOnly : styleOf(w) & ~kEditStyleReadOnly));
      invalidateRect(w, nullptr, false);
      return 1;
    case kEditMsgGetModify:
      return s->modified ? 1 : 0;
    case kEditMsgSetModify:
      s->modified = wParam != 0;
      return 0;
    case kEditMsgScrollCaret:
      showCaret(w, *s);
      invalidateRect(w, nullptr, false);
      return 1;
    case kEditMsgGetLineCount:
      return multiLine(w) ? static_cast<LResult>(layoutLines(w, *s).size()) : 1;
    case kEditMsgGetFirstVisibleLine:
      return multiLine(w) ? s->vbar.pos : 0;
    case kEditMsgLineIndex: {
      if (!multiLine(w)) return 0;
      const std::vector<Line> lines = layoutLines(w, *s);
      const auto line = static_cast<int32_t>(static_cast<uint32_t>(wParam));
      // A negative line number asks for the line with the caret; one past the last line gives -1.
      if (line < 0) return static_cast<LResult>(lines[lineOf(lines, s->caret)].start);
      return static_cast<size_t>(line) < lines.size() ? static_cast<LResult>(lines[size_t(line)].start) : -1;
    }
    case kEditMsgLineLength: {
      if (!multiLine(w)) return static_cast<LResult>(s->text.size());
      const std::vector<Line> lines = layoutLines(w, *s);
      // This is a character index, not a line number; a negative one stands for the caret.
      const auto index = static_cast<int32_t>(static_cast<uint32_t>(wParam));
      const size_t at = index < 0 ? s->caret : std::min<size_t>(static_cast<size_t>(index), s->text.size());
      return static_cast<LResult>(lines[lineOf(lines, at)].length);
    }
    case kEditMsgGetLine: {
      // lParam: a buffer whose first character holds its size.
      auto* out = reinterpret_cast<char16_t*>(lParam);
      if (!out) return 0;
      // Read before the copy, which overwrites it.
      const size_t room = out[0];
      const std::vector<Line> lines =
          multiLine(w) ? layoutLines(w, *s) : std::vector<Line>{{0, s->text.size()}};
      if (wParam >= lines.size()) return 0;
      const Line& l = lines[wParam];
      // No terminator is added, so the caller has to go by the returned count.
      const size_t n = std::min(room, l.length);
      std::copy_n(s->text.data() + l.start, n, out);
      return static_cast<LResult>(n);
    }
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

}  // namespace platform::controls_detail
