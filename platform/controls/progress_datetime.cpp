// Progress bars, and date and time pickers (a field per date or time part,
// changed with the spin buttons, the arrow keys or typed digits).
#include <algorithm>

#include "platform/controls/control_internal.h"
#include "platform/text/ustring.h"
#include "platform/time/calendar.h"

namespace platform::controls_detail {
namespace {

// ---------------------------------------------------------------------------
// Progress bar.

struct ProgressState {
  // The range may be reversed, with low above high; pos is kept between the two by clampPos. A bar
  // colour of 0 selects the system highlight colour when painting.
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
  ColorRef bar = 0;
};

// Takes a 64-bit position so that callers can add a delta without int overflow before the result
// is limited. The min and max allow for a reversed range, which std::clamp would not accept as it
// stands.
int clampPos(const ProgressState& s, int64_t p) {
  return static_cast<int>(std::clamp<int64_t>(p, std::min(s.low, s.high), std::max(s.low, s.high)));
}

// Returns the old position, which the messages pass back to their sender, and repaints only when
// the limited value really changed.
LResult setPos(WindowId w, ProgressState& s, int64_t p) {
  const int old = s.pos;
  s.pos = clampPos(s, p);
  if (s.pos != old) invalidateRect(w, nullptr, false);
  return old;
}

void paintProgress(WindowId w, const ProgressState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  fill(*dc, client, systemColor(kColorButtonFace));
  drawEdge(*dc, client, Edge::kSunken);
  const Rect inner = client.inflatedBy(-2, -2);
  // An empty range would make the division below divide by zero, so only the frame is drawn.
  if (inner.isEmpty() || s.high == s.low) return;
  const bool vertical = styleOf(w) & kProgressStyleVertical;
  const int64_t span = static_cast<int64_t>(s.high) - s.low;
  const int length = vertical ? inner.height() : inner.width();
  // For a 200-pixel bar with range 0 to 100 and position 25 this gives 200 * 25 / 100 = 50. In a
  // reversed range both differences are negative and the result is still positive: from 100 to 0,
  // position 75 fills -25 / -100, a quarter.
  const int filled = static_cast<int>(int64_t(length) * (s.pos - s.low) / span);
  const ColorRef color = s.bar ? s.bar : systemColor(kColorHighlight);
  if (styleOf(w) & kProgressStyleSmooth) {
    // A vertical bar grows upwards from the bottom edge, a horizontal one from the left.
    fill(*dc,
         vertical ? Rect{inner.left, inner.bottom - filled, inner.right, inner.bottom}
                  : Rect{inner.left, inner.top, inner.left + filled, inner.bottom},
         color);
    return;
  }
  // Blocks two thirds of the bar's thickness wide, with a gap of two pixels.
  const int block = std::max(2, (vertical ? inner.width() : inner.height()) * 2 / 3);
  // With an inner thickness of 18, blocks are 12 wide and start at 0, 14, 28 and 42; a filled
  // length of 50 cuts the last one to 8 pixels.
  for (int at = 0; at < filled; at += block + 2) {
    const int end = std::min(filled, at + block);
    fill(*dc,
         vertical ? Rect{inner.left, inner.bottom - end, inner.right, inner.bottom - at}
                  : Rect{inner.left + at, inner.top, inner.left + end, inner.bottom},
         color);
  }
}

}  // namespace

LResult progressProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  ProgressState* s = stateOf<ProgressState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  switch (message) {
    case kMsgNcCreate:
      attachState<ProgressState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgNcDestroy:
      detachState<ProgressState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgPaint:
      paintProgress(w, *s);
      return 0;
    case kMsgEraseBackground:
      // Painting fills the whole client area, so no separate erase is needed.
      return 1;
    case kProgressMsgSetRange:
    case kProgressMsgSetRange32: {
      // Packs the old low limit into the low word and the old high limit into the high word: 0 to
      // 100 gives 6553600. Only 16 bits of each limit fit, even when the range was set with the
      // 32-bit message.
      const LResult old = (s->low & 0xFFFF) | ((s->high & 0xFFFF) << 16);
      if (message == kProgressMsgSetRange) {
        // The cast to int16_t restores the sign, so a word of 0xFFF6 becomes -10.
        s->low = static_cast<int16_t>(lParam & 0xFFFF);
        s->high = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
      } else {
        s->low = static_cast<int>(static_cast<intptr_t>(wParam));
        s->high = static_cast<int>(lParam);
      }
      // The old position may lie outside the new range and has to be limited again before
      // painting.
      s->pos = clampPos(*s, s->pos);
      invalidateRect(w, nullptr, false);
      return old;
    }
    case kProgressMsgSetPos:
      return setPos(w, *s, static_cast<int>(static_cast<intptr_t>(wParam)));
    case kProgressMsgDeltaPos:
      return setPos(w, *s, int64_t(s->pos) + static_cast<int>(static_cast<intptr_t>(wParam)));
    case kProgressMsgSetStep: {
      const int old = s->step;
      s->step = static_cast<int>(static_cast<intptr_t>(wParam));
      return old;
    }
    case kProgressMsgStepIt: {
      // Stepping past the end starts again from the beginning.
      int64_t next = int64_t(s->pos) + s->step;
      if (next > std::max(s->low, s->high))
        next = std::min(s->low, s->high) + (next - std::max(s->low, s->high));
      return setPos(w, *s, next);
    }
    case kProgressMsgGetRange:
      // A non-zero wParam asks for the low limit, zero for the high one.
      return wParam ? s->low : s->high;
    case kProgressMsgGetPos:
      return s->pos;
    case kProgressMsgSetBarColor: {
      const ColorRef old = s->bar;
      s->bar = static_cast<ColorRef>(lParam);
      invalidateRect(w, nullptr, false);
      return old;
    }
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

// ---------------------------------------------------------------------------
// Date and time picker.

namespace {

// One value per kind of format field. The variants of a field differ in how they are written, such
// as padded or as a name, while stepped and withTyped treat most of them alike.
enum class Part {
  kLiteral,
  kYear2,
  kYear4,
  kMonth,
  kMonth2,
  kMonthShort,
  kMonthLong,
  kDay,
  kDay2,
  kDayShort,
  kDayLong,
  kHour12,
  kHour12Pad,
  kHour24,
  kHour24Pad,
  kMinute,
  kMinute2,
  kSecond,
  kSecond2,
  kAmPm1,
  kAmPm2
};

// The literal text is used only by kLiteral fields. The rectangle is in client coordinates and is
// filled in by layoutFields, so it is empty after parsing.
struct Field {
  Part part = Part::kLiteral;
  std::u16string literal;
  Rect rect;
};

constexpr const char16_t* kMonthNames[] = {u"January",   u"February", u"March",    u"April",
                                           u"May",       u"June",     u"July",     u"August",
                                           u"September", u"October",  u"November", u"December"};
// Starts with Sunday because SystemTime counts the days of the week from 0 for Sunday.
constexpr const char16_t* kDayNames[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};

// The fields and their rectangles are derived from the format, the value and the font, so a change
// to one of these needs layoutFields. When valid is false the picker stands for no date, but the
// value is kept and comes back when the box is ticked again.
struct DateTimeState {
  FontSlot font;
  SystemTime value;
  bool valid = true;
  bool hasMin = false, hasMax = false;
  SystemTime minimum, maximum;
  std::u16string format;  // empty: the style's
  std::vector<Field> fields;
  int selected = -1;  // field index
  int typed = 0;      // digits typed into the selected field so far
  int typedValue = 0;
  bool focused = false;
  int spinPressed = 0;  // 1 up, -1 down
};

std::u16string styleFormat(uint32_t style) {
  switch (style & kDateTimeStyleFormatMask) {
    case kDateTimeStyleLongDate:
      return u"dddd, MMMM d, yyyy";
    case kDateTimeStyleTime:
      return u"h:mm:ss tt";
    default:
      return u"M/d/yyyy";
  }
}

// Splits a format into runs of one repeated letter, whose length picks the variant: "M/d/yyyy"
// gives month, "/", day, "/" and four-digit year. Letters with no meaning here become literal
// text.
std::vector<Field> parseFormat(std::u16string_view f) {
  std::vector<Field> out;
  auto literal = [&](std::u16string_view text) {
    if (text.empty()) return;
    // Joins neighbouring literal pieces into one field, so quoted text and plain punctuation side
    // by side are laid out together.
    if (!out.empty() && out.back().part == Part::kLiteral)
      out.back().literal += text;
    else
      out.push_back({Part::kLiteral, std::u16string(text), {}});
  };
  size_t i = 0;
  while (i < f.size()) {
    const char16_t c = f[i];
    if (c == u'\'') {
      const size_t end = f.find(u'\'', i + 1);
      // Quoted text is taken as it stands, so letters such as d or M inside it are not read as
      // fields. A missing closing quote takes the rest of the format.
      literal(f.substr(i + 1, (end == f.npos ? f.size() : end) - i - 1));
      i = end == f.npos ? f.size() : end + 1;
      continue;
    }
    size_t n = 1;
    while (i + n < f.size() && f[i + n] == c) ++n;
    Part p = Part::kLiteral;
    switch (c) {
      case u'y':
        p = n >= 3 ? Part::kYear4 : Part::kYear2;
        break;
      case u'M':
        p = n == 1 ? Part::kMonth : n == 2 ? Part::kMonth2 : n == 3 ? Part::kMonthShort : Part::kMonthLong;
        break;
      case u'd':
        p = n == 1 ? Part::kDay : n == 2 ? Part::kDay2 : n == 3 ? Part::kDayShort : Part::kDayLong;
        break;
      case u'h':
        p = n == 1 ? Part::kHour12 : Part::kHour12Pad;
        break;
      case u'H':
        p = n == 1 ? Part::kHour24 : Part::kHour24Pad;
        break;
      case u'm':
        p = n == 1 ? Part::kMinute : Part::kMinute2;
        break;
      case u's':
        p = n == 1 ? Part::kSecond : Part::kSecond2;
        break;
      case u't':
        p = n == 1 ? Part::kAmPm1 : Part::kAmPm2;
        break;
      default:
        break;
    }
    if (p == Part::kLiteral)
      literal(f.substr(i, n));
    else
      out.push_back({p, u"", {}});
    i += n;
  }
  return out;
}

std::u16string pad2(int v) { return (v < 10 ? u"0" : u"") + toText(v); }

std::u16string fieldText(const Field& f, const SystemTime& t) {
  // The 12-hour clock has no hour 0: 0 and 12 both give 12, and 13 gives 1.
  const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  switch (f.part) {
    case Part::kLiteral:
      return f.literal;
    case Part::kYear2:
      return pad2(t.year % 100);
    case Part::kYear4:
      return toText(int(t.year));
    case Part::kMonth:
      return toText(int(t.month));
    case Part::kMonth2:
      return pad2(t.month);
    case Part::kMonthShort:
      // Maps month 1 to index 0 and 12 to index 11, and the remainder keeps the index inside the
      // table for other values.
      return std::u16string(kMonthNames[(t.month + 11) % 12]).substr(0, 3);
    case Part::kMonthLong:
      return kMonthNames[(t.month + 11) % 12];
    case Part::kDay:
      return toText(int(t.day));
    case Part::kDay2:
      return pad2(t.day);
    case Part::kDayShort:
      return std::u16string(kDayNames[t.dayOfWeek % 7]).substr(0, 3);
    case Part::kDayLong:
      return kDayNames[t.dayOfWeek % 7];
    case Part::kHour12:
      return toText(h12);
    case Part::kHour12Pad:
      return pad2(h12);
    case Part::kHour24:
      return toText(int(t.hour));
    case Part::kHour24Pad:
      return pad2(t.hour);
    case Part::kMinute:
      return toText(int(t.minute));
    case Part::kMinute2:
      return pad2(t.minute);
    case Part::kSecond:
      return toText(int(t.second));
    case Part::kSecond2:
      return pad2(t.second);
    case Part::kAmPm1:
      return t.hour < 12 ? u"A" : u"P";
    case Part::kAmPm2:
      return t.hour < 12 ? u"AM" : u"PM";
  }
  return u"";
}

// The weekday follows from the date, so it is shown but cannot be selected or changed.
bool editable(Part p) { return p != Part::kLiteral && p != Part::kDayShort && p != Part::kDayLong; }

int daysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A century is a leap year only when 400 divides it: 2000 and 2024 have 29 days in February,
  // 1900 has 28.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[(month + 11) % 12];
}

// Fills in the day of the week.
SystemTime normalized(SystemTime t) {
  // Takes only the weekday from the round trip through file time; a date that cannot be converted
  // comes back unchanged.
  if (auto ft = systemTimeToFileTime(t))
    if (auto back = fileTimeToSystemTime(*ft)) t.dayOfWeek = back->dayOfWeek;
  return t;
}

// Compares date and time of day together. If either side cannot be converted the answer is false,
// so clampToRange then leaves the value where it is.
bool before(const SystemTime& a, const SystemTime& b) {
  const auto fa = systemTimeToFileTime(a), fb = systemTimeToFileTime(b);
  return fa && fb && *fa < *fb;
}

SystemTime clampToRange(const DateTimeState& s, SystemTime t) {
  // The maximum is tested last and wins if the limits are crossed. A value outside the range takes
  // over the whole limit, time of day included.
  if (s.hasMin && before(t, s.minimum)) t = s.minimum;
  if (s.hasMax && before(s.maximum, t)) t = s.maximum;
  return normalized(t);
}

SystemTime stepped(SystemTime t, Part p, int delta) {
  auto wrap = [](int v, int lo, int hi) {
    // Brings a value into lo to hi, also from below: month 1 stepped down is 0, (0 - 1) % 12 is
    // -1, adding 12 gives 11, and 1 + 11 is December. Nothing carries over, so minute 59 steps to
    // 0 with the hour unchanged.
    return lo + ((v - lo) % (hi - lo + 1) + (hi - lo + 1)) % (hi - lo + 1);
  };
  switch (p) {
    case Part::kYear2:
    case Part::kYear4:
      // Years stop at the ends instead of wrapping; 1601 is where file time begins.
      t.year = static_cast<uint16_t>(std::clamp(int(t.year) + delta, 1601, 9999));
      break;
    case Part::kMonth:
    case Part::kMonth2:
    case Part::kMonthShort:
    case Part::kMonthLong:
      t.month = static_cast<uint16_t>(wrap(t.month + delta, 1, 12));
      break;
    case Part::kDay:
    case Part::kDay2:
      t.day = static_cast<uint16_t>(wrap(t.day + delta, 1, daysIn(t.year, t.month)));
      break;
    case Part::kHour12:
    case Part::kHour12Pad:
    case Part::kHour24:
    case Part::kHour24Pad:
      t.hour = static_cast<uint16_t>(wrap(t.hour + delta, 0, 23));
      break;
    case Part::kMinute:
    case Part::kMinute2:
      t.minute = static_cast<uint16_t>(wrap(t.minute + delta, 0, 59));
      break;
    case Part::kSecond:
    case Part::kSecond2:
      t.second = static_cast<uint16_t>(wrap(t.second + delta, 0, 59));
      break;
    case Part::kAmPm1:
    case Part::kAmPm2:
      // Either direction swaps the half of the day, so the size and sign of delta do not matter.
      t.hour = static_cast<uint16_t>((t.hour + 12) % 24);
      break;
    default:
      break;
  }
  // A change of month or year can leave the day too high: 31 January stepped to February becomes
  // the 28th or 29th.
  t.day = static_cast<uint16_t>(std::min<int>(t.day, daysIn(t.year, t.month)));
  return t;
}

// A typed number for a field; false when it is out of the field's range.
bool withTyped(SystemTime& t, Part p, int v) {
  switch (p) {
    case Part::kYear2:
      t.year = static_cast<uint16_t>(2000 + v % 100);
      return true;
    case Part::kYear4:
      // The first three digits of a year fall below 1601 and are refused, so the value changes
      // only with the fourth.
      if (v < 1601 || v > 9999) return false;
      t.year = static_cast<uint16_t>(v);
      return true;
    case Part::kMonth:
    case Part::kMonth2:
    case Part::kMonthShort:
    case Part::kMonthLong:
      if (v < 1 || v > 12) return false;
      t.month = static_cast<uint16_t>(v);
      break;
    case Part::kDay:
    case Part::kDay2:
      if (v < 1 || v > daysIn(t.year, t.month)) return false;
      t.day = static_cast<uint16_t>(v);
      break;
    case Part::kHour12:
    case Part::kHour12Pad:
      if (v < 1 || v > 12) return false;
      // Keeps the current half of the day: typing 3 at 20:00 gives 15, typing 12 in the morning
      // gives 0 and in the afternoon 12.
      t.hour = static_cast<uint16_t>(v % 12 + (t.hour >= 12 ? 12 : 0));
      break;
    case Part::kHour24:
    case Part::kHour24Pad:
      if (v > 23) return false;
      t.hour = static_cast<uint16_t>(v);
      break;
    case Part::kMinute:
    case Part::kMinute2:
      if (v > 59) return false;
      t.minute = static_cast<uint16_t>(v);
      break;
    case Part::kSecond:
    case Part::kSecond2:
      if (v > 59) return false;
      t.second = static_cast<uint16_t>(v);
      break;
    default:
      return false;
  }
  // Typing month 2 on the 31st brings the day down to the end of February.
  t.day = static_cast<uint16_t>(std::min<int>(t.day, daysIn(t.year, t.month)));
  return true;
}

int checkSize(WindowId w) { return (styleOf(w) & kDateTimeStyleShowNone) ? 13 : 0; }
Rect spinRect(WindowId w) {
  const Rect c = clientRect(w);
  // The spin area is a scroll bar's width plus 2 pixels, which the painting leaves free at the
  // right edge.
  return {c.right - scrollBarSize() - 2, c.top, c.right, c.bottom};
}
Rect checkRect(WindowId w) {
  const Rect c = clientRect(w);
  const int y = (c.top + c.bottom - 13) / 2;
  return {c.left + 3, y, c.left + 16, y + 13};
}

// Rebuilds the fields and places them side by side by the width of their current text. Since "May"
// and "September" differ in width, it must run again whenever the value changes, or clicks would
// hit old rectangles.
void layoutFields(WindowId w, DateTimeState& s) {
  s.fields = parseFormat(s.format.empty() ? styleFormat(styleOf(w)) : s.format);
  const Rect c = clientRect(w);
  // With a check box the text starts at 4 + 13 + 6 = 23 pixels, clear of the box, which ends at
  // 16.
  int x = c.left + 4 + (checkSize(w) ? checkSize(w) + 6 : 0);
  for (Field& f : s.fields) {
    const int width = textWidth(s.font.get(), fieldText(f, s.value));
    f.rect = {x, c.top + 2, x + width, c.bottom - 2};
    x += width;
  }
  // A selection that no longer points at an editable field is dropped, so the code that indexes
  // fields by it stays in bounds.
  if (s.selected >= static_cast<int>(s.fields.size()) ||
      (s.selected >= 0 && !editable(s.fields[size_t(s.selected)].part)))
    s.selected = -1;
}

void changed(WindowId w, DateTimeState& s) {
  // The value is limited and laid out before the notification goes out, so the receiver is told
  // the final date and not the one typed or stepped to.
  s.value = clampToRange(s, s.value);
  layoutFields(w, s);
  invalidateRect(w, nullptr, false);
  DateTimeChange n;
  n.flags = static_cast<uint32_t>(s.valid ? kDateTimeValid : kDateTimeNone);
  n.time = s.value;
  sendNotify(w, &n.header, kDateTimeNotifyChange);
}

// Walks from the given index, itself included, in the direction of step, which must be 1 or -1. A
// start outside the list gives -1 at once, which the arrow keys rely on at either end.
int firstEditable(const DateTimeState& s, int from, int step) {
  for (int i = from; i >= 0 && i < static_cast<int>(s.fields.size()); i += step)
    if (editable(s.fields[size_t(i)].part)) return i;
  return -1;
}

void paintDateTime(WindowId w, DateTimeState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  const bool enabled = isWindowEnabled(w);
  fill(*dc, client, enabled ? systemColor(kColorWindow) : systemColor(kColorButtonFace));
  drawEdge(*dc, client, Edge::kSunken);
  // The layout is renewed for each paint because some messages, such as the one that sets the
  // range, change the value without doing it themselves.
  layoutFields(w, s);
  if (checkSize(w)) {
    const Rect box = checkRect(w);
    fill(*dc, box, rgb(255, 255, 255));
    drawEdge(*dc, box, Edge::kSunken);
    if (s.valid)
      for (int i = 0; i < 3; ++i) {
        // Three copies of the tick, each one pixel lower, make it thick enough to see.
        line(*dc, box.left + 3, box.top + 5 + i, box.left + 5, box.top + 7 + i, rgb(0, 0, 0));
        line(*dc, box.left + 5, box.top + 7 + i, box.left + 10, box.top + 2 + i, rgb(0, 0, 0));
      }
  }
  const ColorRef textColor = enabled && s.valid ? systemColor(kColorWindowText) : systemColor(kColorGrayText);
  const int level = dc->save();
  // Clips long text before the spin buttons; the state is restored below so that the buttons
  // themselves can be drawn.
  dc->intersectClipRect(client.left + 2, client.top + 2, spinRect(w).left, client.bottom - 2);
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const Field& f = s.fields[i];
    ColorRef color = textColor;
    if (s.focused && s.valid && static_cast<int>(i) == s.selected) {
      fill(*dc, f.rect, systemColor(kColorHighlight));
      color = systemColor(kColorHighlightText);
    }
    textIn(*dc, s.font.get(), fieldText(f, s.value), f.rect, kTextLeft | kTextVCenter | kTextSingleLine,
           color);
  }
  dc->restore(level);
  const Rect spin = spinRect(w).inflatedBy(0, -2);
  const int mid = (spin.top + spin.bottom) / 2;
  drawArrowBox(*dc, Rect{spin.left, spin.top, spin.right - 2, mid}, Arrow::kUp, s.spinPressed == 1,
               enabled && s.valid);
  drawArrowBox(*dc, Rect{spin.left, mid, spin.right - 2, spin.bottom}, Arrow::kDown, s.spinPressed == -1,
               enabled && s.valid);
}

void step(WindowId w, DateTimeState& s, int delta) {
  if (!s.valid) return;
  // Lets the spin buttons and arrow keys work before a field was picked. If the format has no
  // editable field, nothing happens.
  if (s.selected < 0) s.selected = firstEditable(s, 0, 1);
  if (s.selected < 0) return;
  s.value = stepped(s.value, s.fields[size_t(s.selected)].part, delta);
  // Stepping ends a half-typed number, so the next digit starts a new one.
  s.typed = 0;
  changed(w, s);
}

}  // namespace

LResult dateTimeProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  DateTimeState* s = stateOf<DateTimeState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  LResult result = 0;
  // The font slot sees each message first and may answer it in full, in which case the result it
  // set is returned.
  if (s && s->font.handle(w, message, wParam, lParam, &result)) return result;
  switch (message) {
    case kMsgNcCreate: {
      DateTimeState* n = attachState<DateTimeState>(w);
      // The new state is used through n, because s was looked up before it was attached and is
      // null here.
      n->value = normalized(localNow());
      n->value.milliseconds = 0;
      return defWindowProc(w, message, wParam, lParam);
    }
    case kMsgCreate:
      layoutFields(w, *s);
      return 0;
    case kMsgNcDestroy:
      detachState<DateTimeState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgPaint:
      paintDateTime(w, *s);
      return 0;
    case kMsgEraseBackground:
      return 1;
    case kMsgEnable:
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgGetDialogCode:
      // Asks the dialog to pass on arrow keys and characters, which it would otherwise use for
      // moving between controls.
      return kDialogCodeWantArrows | kDialogCodeWantChars;
    case kMsgSetFocus:
      s->focused = true;
      if (s->selected < 0) s->selected = firstEditable(*s, 0, 1);
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgKillFocus:
      s->focused = false;
      // Digits typed before the focus left must not join those typed after it returns.
      s->typed = 0;
      invalidateRect(w, nullptr, false);
      return 0;
    case kDateTimeMsgGetSystemTime: {
      auto* out = reinterpret_cast<SystemTime*>(lParam);
      if (!out) return kDateTimeError;
      // In the empty state the caller's structure is left untouched and only the return value
      // tells.
      if (!s->valid) return kDateTimeNone;
      *out = s->value;
      return kDateTimeValid;
    }
    case kDateTimeMsgSetSystemTime: {
      if (static_cast<LResult>(wParam) == kDateTimeNone) {
        // Without the check box the operator could not bring a date back, so the empty state is
        // refused.
        if (!(styleOf(w) & kDateTimeStyleShowNone)) return 0;
        s->valid = false;
        invalidateRect(w, nullptr, false);
        return 1;
      }
      const auto* in = reinterpret_cast<const SystemTime*>(lParam);
      if (!in || !isValidSystemTime(*in)) return 0;
      // Set by the program, so the value is limited and laid out here directly instead of through
      // changed, which would send a notification.
      s->value = clampToRange(*s, *in);
      s->valid = true;
      layoutFields(w, *s);
      invalidateRect(w, nullptr, false);
      return 1;
    }
    case kDateTimeMsgGetRange: {
      auto* out = reinterpret_cast<SystemTime*>(lParam);
      if (!out) return 0;
      // Writes only the limits that are set, the minimum to the first element and the maximum to
      // the second. The result has bit 1 for a minimum and bit 2 for a maximum, so 3 means both.
      if (s->hasMin) out[0] = s->minimum;
      if (s->hasMax) out[1] = s->maximum;
      return (s->hasMin ? 1 : 0) | (s->hasMax ? 2 : 0);
    }
    case kDateTimeMsgSetRange: {
      const auto* in = reinterpret_cast<const SystemTime*>(lParam);
      // A limit whose bit is missing or whose time is invalid is removed, not kept from before.
      s->hasMin = (wParam & 1) && in && isValidSystemTime(in[0]);
      s->hasMax = (wParam & 2) && in && isValidSystemTime(in[1]);
      if (s->hasMin) s->minimum = in[0];
      if (s->hasMax) s->maximum = in[1];
      s->value = clampToRange(*s, s->value);
      invalidateRect(w, nullptr, false);
      return 1;
    }
    case kDateTimeMsgSetFormat: {
      const auto* f = reinterpret_cast<const char16_t*>(lParam);
      s->format = f ? f : u"";
      // The index belonged to the old format's fields and would point at an unrelated one.
      s->selected = -1;
      layoutFields(w, *s);
      invalidateRect(w, nullptr, false);
      return 1;
    }
    case kMsgLButtonDown:
    case kMsgLButtonDblClk: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      // Taking the focus can select the first field, so it comes before the hit tests, which then
      // choose the field under the pointer.
      if (focusWindow() != w) setFocus(w);
      // The box reacts 3 pixels beyond its edge on each side, which makes it easier to hit.
      if (checkSize(w) && checkRect(w).inflatedBy(3, 3).contains(p.x, p.y)) {
        s->valid = !s->valid;
        changed(w, *s);
        return 0;
      }
      const Rect spin = spinRect(w);
      if (spin.contains(p.x, p.y)) {
        // The same 1 or -1 serves as the step and as the mark for which button is painted pressed.
        s->spinPressed = p.y < (spin.top + spin.bottom) / 2 ? 1 : -1;
        step(w, *s, s->spinPressed);
        // The capture brings the release here even when the pointer has left the window, so the
        // button does not stay pressed.
        setCapture(w);
        return 0;
      }
      for (size_t i = 0; i < s->fields.size(); ++i) {
        // Fields are widened by 2 pixels at each side and may overlap; the first one hit wins.
        if (editable(s->fields[i].part) && s->fields[i].rect.inflatedBy(2, 0).contains(p.x, p.y)) {
          s->selected = static_cast<int>(i);
          s->typed = 0;
          invalidateRect(w, nullptr, false);
          break;
        }
      }
      return 0;
    }
    case kMsgLButtonUp:
      if (s->spinPressed) {
        s->spinPressed = 0;
        invalidateRect(w, nullptr, false);
      }
      if (captureWindow() == w) releaseCapture();
      return 0;
    case kMsgKeyDown:
      switch (static_cast<int>(wParam)) {
        case kKeyUp:
          step(w, *s, 1);
          break;
        case kKeyDown:
          step(w, *s, -1);
          break;
        case kKeyLeft:
        case kKeyRight: {
          const int dir = wParam == kKeyLeft ? -1 : 1;
          // With nothing selected, Right starts at field 0 and Left at -2, which finds nothing.
          // When no field lies that way the selection stays.
          const int next = firstEditable(*s, s->selected + dir, dir);
          if (next >= 0) s->selected = next;
          s->typed = 0;
          invalidateRect(w, nullptr, false);
          break;
        }
        case kKeySpace:
          if (checkSize(w)) {
            s->valid = !s->valid;
            changed(w, *s);
          }
          break;
        default:
          break;
      }
      return 0;
    case kMsgChar: {
      const auto c = static_cast<char16_t>(wParam);
      if (!s->valid || s->selected < 0) return 0;
      const Part p = s->fields[size_t(s->selected)].part;
      // In the AM/PM field, A and P choose the half of the day.
      if (p == Part::kAmPm1 || p == Part::kAmPm2) {
        const char16_t letter = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        if (letter != u'A' && letter != u'P') return 0;
        SystemTime t = s->value;
        // At 15:00, A gives 15 % 12 = 3 and P gives 15 again; the test below then sends no
        // notification.
        t.hour = static_cast<uint16_t>(t.hour % 12 + (letter == u'P' ? 12 : 0));
        if (t.hour != s->value.hour) {
          s->value = t;
          changed(w, *s);
        }
        return 0;
      }
      if (c < u'0' || c > u'9') return 0;
      const int digits = (p == Part::kYear4) ? 4 : 2;
      // The first digit starts a new number and later ones extend it: 1 then 2 in a month field
      // gives 1, then 12.
      s->typedValue = (s->typed > 0 ? s->typedValue * 10 : 0) + (c - u'0');
      ++s->typed;
      SystemTime t = s->value;
      // Each acceptable digit takes effect at once. A refused one still counts, so a day typed as
      // 05 fails at 0 and succeeds at 5.
      if (withTyped(t, p, s->typedValue)) {
        s->value = t;
        changed(w, *s);
      }
      // A full field starts afresh with the next digit, whether or not the number was accepted:
      // after 4 and 5 in a month field, April stays and the count is 0 again.
      if (s->typed >= digits) s->typed = 0;
      return 0;
    }
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

}  // namespace platform::controls_detail
