// Registration, fonts, colours and drawing helpers shared by the controls.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/controls/control_internal.h"

namespace platform {

using namespace controls_detail;

// std::call_once makes repeated calls harmless, and a thread that arrives during registration
// waits until the whole table is done. Control types that share behaviour share a procedure: the
// combo box's dropped-down list runs listBoxProc but, with style 0, registers without
// kClassDoubleClicks.
void registerStandardControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct Entry {
      std::u16string_view name;
      WindowProc proc;
      uint32_t style;
    };
    const Entry entries[] = {
        {kStaticClass, &staticProc, kClassDoubleClicks},
        {kButtonClass, &buttonProc, kClassDoubleClicks},
        {kEditClass, &editProc, kClassDoubleClicks},
        {kListBoxClass, &listBoxProc, kClassDoubleClicks},
        {kComboListClass, &listBoxProc, 0},
        {kComboBoxClass, &comboProc, kClassDoubleClicks},
        {kHeaderClass, &headerProc, 0},
        {kListViewClass, &listViewProc, kClassDoubleClicks},
        {kProgressClass, &progressProc, 0},
        {kDateTimeClass, &dateTimeProc, 0},
        {kDialogClass, &dialogWindowProc, 0},
        {kPopupMenuClass, &popupMenuProc, 0},
    };
    for (const Entry& e : entries) {
      WindowClass c;
      c.name = std::u16string(e.name);
      c.proc = e.proc;
      c.style = e.style;
      // Every class reserves the same number of extra bytes, so a new entry in the table needs
      // only a name, a procedure and a style.
      c.extraBytes = kExtraBytes;
      registerClass(c);
    }
  });
}

// The font is built on the first call, and each later call hands out the same object. That shared
// identity lets metricsOf, which looks fonts up by address, find it again.
FontPtr defaultControlFont() {
  static FontPtr font = [] {
    LogFont lf;
    lf.height = -13;
    lf.weight = 400;
    lf.setFaceName(u"Tahoma");
    return Font::create(lf);
  }();
  return font;
}

// Measured once from the default font and then kept, so a control with its own font does not
// change these units.
Size dialogBaseUnits() {
  static Size units = [] {
    const FontPtr font = defaultControlFont();
    const std::u16string letters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const int width = textWidth(font, letters);
    // Average width of the 52 letters, rounded to the nearest pixel: dividing by 26 gives twice
    // the average, and adding 1 before halving rounds it. A width of 338 gives 13, then 14 / 2 =
    // 7, where 338 / 52 is 6.5.
    return Size{(width / 26 + 1) / 2, metricsOf(font).height};
  }();
  return units;
}

// A fixed palette that does not follow any user setting. An index without a case yields black
// rather than an error.
ColorRef systemColor(int index) {
  switch (index) {
    case kColorScrollBar:
      return rgb(212, 208, 200);
    case kColorBackground:
      return rgb(58, 110, 165);
    case kColorActiveCaption:
      return rgb(10, 36, 106);
    case kColorInactiveCaption:
      return rgb(128, 128, 128);
    case kColorMenu:
      return rgb(212, 208, 200);
    case kColorWindow:
      return rgb(255, 255, 255);
    case kColorWindowFrame:
      return rgb(0, 0, 0);
    case kColorMenuText:
      return rgb(0, 0, 0);
    case kColorWindowText:
      return rgb(0, 0, 0);
    case kColorCaptionText:
      return rgb(255, 255, 255);
    case kColorHighlight:
      return rgb(10, 36, 106);
    case kColorHighlightText:
      return rgb(255, 255, 255);
    case kColorButtonFace:
      return rgb(212, 208, 200);
    case kColorButtonShadow:
      return rgb(128, 128, 128);
    case kColorGrayText:
      return rgb(128, 128, 128);
    case kColorButtonText:
      return rgb(0, 0, 0);
    case kColorInactiveCaptionText:
      return rgb(212, 208, 200);
    case kColorButtonHighlight:
      return rgb(255, 255, 255);
    case kColorDarkShadow:
      return rgb(64, 64, 64);
    case kColorLight:
      return rgb(212, 208, 200);
    case kColorInfoText:
      return rgb(0, 0, 0);
    case kColorInfoBackground:
      return rgb(255, 255, 225);
    default:
      return rgb(0, 0, 0);
  }
}

int scrollBarSize() { return 16; }

// Inverting means that a second call with the same rectangle restores the pixels, as long as
// nothing was painted there in between. This relies on no pixel being inverted twice within one
// call.
void drawFocusRect(DeviceContext& dc, const Rect& r) {
  if (r.isEmpty()) return;
  // Every other pixel of the outline, inverted.
  auto dot = [&](int x, int y) {
    const ColorRef c = dc.getPixel(x, y);
    // Pixels that cannot be read are skipped, as there is no colour to invert.
    if (c != kInvalidColor) dc.setPixel(x, y, c ^ 0x00FFFFFF);
  };
  for (int x = r.left; x < r.right; x += 2) {
    dot(x, r.top);
    // In a rectangle one pixel high the bottom row is the top row, and inverting it again would
    // erase the dots. The width check in the second loop does the same for a single column.
    if (r.bottom - 1 > r.top) dot(x, r.bottom - 1);
  }
  // Starts two below the top and stops before the bottom row, because the loop above has already
  // handled both rows, corners included.
  for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
    dot(r.left, y);
    if (r.right - 1 > r.left) dot(r.right - 1, y);
  }
}

void drawEdge(DeviceContext& dc, const Rect& r, Edge edge) {
  if (r.width() < 2 || r.height() < 2) return;
  const ColorRef white = systemColor(kColorButtonHighlight), light = systemColor(kColorLight),
                 shadow = systemColor(kColorButtonShadow), dark = systemColor(kColorDarkShadow);
  // Since line() leaves out its end point, the top and left strokes stop one pixel short, and the
  // top-right and bottom-left corners take the bottomRight colour.
  auto box = [&](const Rect& b, ColorRef topLeft, ColorRef bottomRight) {
    line(dc, b.left, b.top, b.right - 1, b.top, topLeft);
    line(dc, b.left, b.top, b.left, b.bottom - 1, topLeft);
    line(dc, b.left, b.bottom - 1, b.right, b.bottom - 1, bottomRight);
    line(dc, b.right - 1, b.top, b.right - 1, b.bottom - 1, bottomRight);
  };
  const Rect inner = r.inflatedBy(-1, -1);
  switch (edge) {
    case Edge::kRaised:
      box(r, white, dark);
      box(inner, light, shadow);
      break;
    case Edge::kSunken:
      box(r, shadow, white);
      box(inner, dark, light);
      break;
    case Edge::kPushed:
      frame(dc, r, dark);
      frame(dc, inner, shadow);
      break;
    case Edge::kEtched:
      box(r, shadow, white);
      box(inner, white, shadow);
      break;
    case Edge::kFlat:
      frame(dc, r, shadow);
      break;
  }
}

void drawArrowBox(DeviceContext& dc, const Rect& r, Arrow arrow, bool pushed, bool enabled) {
  fill(dc, r, systemColor(kColorButtonFace));
  drawEdge(dc, r, pushed ? Edge::kPushed : Edge::kRaised);
  // A quarter of the shorter side, but at least 2: a 16 by 16 box gets an arrow of 4 strokes, 1,
  // 3, 5 and 7 pixels long from the tip.
  const int size = std::max(2, std::min(r.width(), r.height()) / 4);
  // The pushed arrow moves one pixel right and down along with the button face.
  const int shift = pushed ? 1 : 0;
  const int cx = (r.left + r.right) / 2 + shift, cy = (r.top + r.bottom) / 2 + shift;
  const ColorRef c = enabled ? systemColor(kColorButtonText) : systemColor(kColorGrayText);
  // Stroke i covers 2 * i + 1 pixels centred on the axis; the + 1 on the far end makes up for
  // line() excluding it. The tip is stroke 0, and the strokes advance towards the base.
  for (int i = 0; i < size; ++i) {
    switch (arrow) {
      case Arrow::kUp:
        line(dc, cx - i, cy - size / 2 + i, cx + i + 1, cy - size / 2 + i, c);
        break;
      case Arrow::kDown:
        line(dc, cx - i, cy + size / 2 - i, cx + i + 1, cy + size / 2 - i, c);
        break;
      case Arrow::kLeft:
        line(dc, cx - size / 2 + i, cy - i, cx - size / 2 + i, cy + i + 1, c);
        break;
      case Arrow::kRight:
        line(dc, cx + size / 2 - i, cy - i, cx + size / 2 - i, cy + i + 1, c);
        break;
    }
  }
}

// Stops are pixel distances from x, not from the window edge. A single stop repeats as an
// interval; with several, the first in list order beyond the pen is taken, so they must ascend for
// the nearest one to win. Past the last stop, or with no stops, tabs fall every 8 average
// character widths.
void tabbedTextOut(DeviceContext& dc, int x, int y, std::u16string_view text, const std::vector<int>& stops) {
  const int interval =
      stops.size() == 1 ? std::max(1, stops[0]) : std::max(1, 8 * dc.textMetrics().aveCharWidth);
  int pen = 0;
  size_t start = 0;
  // The <= lets text ending in a tab go round once more with an empty piece, which then leaves
  // through the break.
  while (start <= text.size()) {
    size_t tab = text.find(u'\t', start);
    const std::u16string_view piece =
        text.substr(start, tab == std::u16string_view::npos ? text.npos : tab - start);
    if (!piece.empty()) dc.textOut(x + pen, y, piece);
    pen += dc.textExtent(piece).cx;
    if (tab == std::u16string_view::npos) break;
    int next = -1;
    if (stops.size() > 1) {
      for (int s : stops)
        if (s > pen) {
          next = s;
          break;
        }
    }
    // Moves strictly forward: with an interval of 50, a pen at 30 goes to 50 and a pen already at
    // 50 goes to 100.
    if (next < 0) next = (pen / interval + 1) * interval;
    pen = next;
    start = tab + 1;
  }
}

namespace controls_detail {

// makeCommand keeps 16 bits of both id and code, so a negative code such as -2 reaches the parent
// as 0xFFFE.
void notifyParent(WindowId control, int code) {
  const WindowId parent = parentOf(control);
  if (parent == kNoWindow) return;
  sendMessage(parent, kMsgCommand, makeCommand(idOf(control), code), toLParam(control));
}

// Acts only when the low word of wParam is something other than kInactive. The window named by
// lParam may be gone or hidden by then, hence the checks before it is brought forward.
void keepForeground(WParam wParam, LParam lParam) {
  if ((wParam & 0xFFFF) == kInactive) return;
  const WindowId other = windowFromParam(static_cast<uintptr_t>(lParam));
  if (other != kNoWindow && isWindow(other) && isWindowVisible(other)) setForegroundWindow(other);
}

// The header must be the first member of any larger record, since the parent receives only its
// address and reads the rest from there. Its three fields are overwritten even if there is no
// parent, in which case the answer is 0.
LResult sendNotify(WindowId control, NotifyHeader* header, int32_t code) {
  header->from = control;
  header->id = static_cast<uintptr_t>(idOf(control));
  header->code = code;
  const WindowId parent = parentOf(control);
  if (parent == kNoWindow) return 0;
  return sendMessage(parent, kMsgNotify, static_cast<WParam>(idOf(control)),
                     reinterpret_cast<LParam>(header));
}

// Returns a reference to the slot's own pointer when a font is set, so a later kMsgSetFont changes
// what that reference shows.
const FontPtr& FontSlot::get() const {
  static const FontPtr fallback = defaultControlFont();
  return font ? font : fallback;
}

// Returns true if the message was consumed; otherwise *result is left untouched and the caller
// must go on handling it.
bool FontSlot::handle(WindowId w, uint32_t message, WParam wParam, LParam lParam, LResult* result) {
  if (message == kMsgSetFont) {
    const auto* f = reinterpret_cast<const Font*>(wParam);
    // Builds a separate font from the sender's description, so the control does not depend on how
    // long the sender keeps its own. As a result kMsgGetFont answers with this copy, not the
    // pointer that was sent, and with 0 while the default is in use.
    font = f ? Font::create(f->logFont()) : nullptr;
    if (lParam) invalidateRect(w, nullptr, true);
    *result = 0;
    return true;
  }
  if (message == kMsgGetFont) {
    *result = reinterpret_cast<LResult>(font.get());
    return true;
  }
  return false;
}

namespace {
// May return null, so callers check it and fall back to zero sizes.
std::unique_ptr<DeviceContext> measuringContext(const FontPtr& font) {
  auto dc = DeviceContext::createCompatible(nullptr);
  if (dc) dc->selectFont(font);
  return dc;
}
}  // namespace

TextMetrics metricsOf(const FontPtr& font) {
  static std::mutex lock;
  static std::map<const Font*, std::pair<FontPtr, TextMetrics>> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(font.get());
  if (it != cache.end()) return it->second.second;
  auto dc = measuringContext(font);
  const TextMetrics tm = dc ? dc->textMetrics() : TextMetrics{};
  // The FontPtr stored beside the metrics keeps the font alive. Without it, a new font could be
  // allocated at a freed address and pick up the old one's metrics.
  cache[font.get()] = {font, tm};
  return tm;
}

int textWidth(const FontPtr& font, std::u16string_view text) {
  if (text.empty()) return 0;
  auto dc = measuringContext(font);
  return dc ? dc->textExtent(text).cx : 0;
}

BrushPtr solidBrush(ColorRef color) {
  // One cache per thread, so brushes need no lock.
  thread_local std::map<ColorRef, BrushPtr> brushes;
  auto& b = brushes[color];
  if (!b) b = Brush::createSolid(color);
  return b;
}

void fill(DeviceContext& dc, const Rect& rect, ColorRef color) {
  if (!rect.isEmpty()) dc.fillRect(rect, *solidBrush(color));
}

void frame(DeviceContext& dc, const Rect& rect, ColorRef color) {
  if (!rect.isEmpty()) dc.frameRect(rect, *solidBrush(color));
}

// The end point is excluded in every branch: x from 3 to 7 fills pixels 3 to 6, and equal points
// draw nothing. For horizontal and vertical lines the larger coordinate is the excluded one,
// whichever order they come in.
void line(DeviceContext& dc, int x0, int y0, int x1, int y1, ColorRef color) {
  // Lines are axis-parallel or short: filled rectangles keep them exact.
  if (y0 == y1) {
    fill(dc, Rect{std::min(x0, x1), y0, std::max(x0, x1), y0 + 1}, color);
  } else if (x0 == x1) {
    fill(dc, Rect{x0, std::min(y0, y1), x0 + 1, std::max(y0, y1)}, color);
  } else {
    PenPtr pen = Pen::create(PenStyle::Solid, 1, color);
    PenPtr old = dc.selectPen(pen);
    dc.moveTo(x0, y0);
    dc.lineTo(x1, y1);
    // Puts the previous pen back before the temporary one goes out of scope.
    dc.selectPen(old);
  }
}

void textIn(DeviceContext& dc, const FontPtr& font, std::u16string_view text, Rect rect, uint32_t format,
            ColorRef color) {
  if (text.empty()) return;
  FontPtr old = dc.selectFont(font);
  const BkMode mode = dc.setBkMode(BkMode::Transparent);
  const ColorRef oldColor = dc.setTextColor(color);
  // kTextNoPrefix is forced on, so an ampersand is drawn as a character instead of underlining the
  // next one.
  dc.drawText(text, rect, format | kTextNoPrefix);
  dc.setTextColor(oldColor);
  dc.setBkMode(mode);
  dc.selectFont(old);
}

// The parent is asked first, and the control itself only if the height is still 0. Heights from 1
// to 9999 are accepted; anything else gives the fallback, including a negative number, which turns
// huge in the unsigned field.
int measureItem(WindowId control, uint32_t type, uint32_t item, uintptr_t data, int fallback) {
  MeasureItemInfo mi;
  mi.controlType = type;
  mi.controlId = static_cast<uint32_t>(idOf(control));
  mi.itemId = item;
  mi.itemData = data;
  mi.itemWidth = static_cast<uint32_t>(clientRect(control).width());
  const WindowId parent = parentOf(control);
  if (parent != kNoWindow) sendMessage(parent, kMsgMeasureItem, mi.controlId, reinterpret_cast<LParam>(&mi));
  if (mi.itemHeight == 0)
    sendMessage(control, kMsgReflect + kMsgMeasureItem, mi.controlId, reinterpret_cast<LParam>(&mi));
  return mi.itemHeight > 0 && mi.itemHeight < 10000 ? static_cast<int>(mi.itemHeight) : fallback;
}

LResult sendDrawItem(WindowId owner, WindowId control, DrawItemInfo& item) {
  const LParam lp = reinterpret_cast<LParam>(&item);
  // An answer of 0 means the owner did not draw, and the item then goes back to the control as a
  // reflected message. A nonzero answer must therefore mean it was drawn, or the item stays blank.
  const LResult answer = owner != kNoWindow ? sendMessage(owner, kMsgDrawItem, item.controlId, lp) : 0;
  if (answer != 0 || control == kNoWindow) return answer;
  return sendMessage(control, kMsgReflect + kMsgDrawItem, item.controlId, lp);
}

// ---------------------------------------------------------------------------
// Scroll bars.

bool ScrollBar::setPos(int p) {
  p = std::clamp(p, 0, maxPos());
  if (p == pos) return false;
  pos = p;
  return true;
}

// The arrow buttons are squares as thick as the bar. For a vertical bar 16 by 200 with total 100,
// page 25, pos 30 and maxPos() 75, the track is 168, the thumb 42, the room 126 and the offset 50,
// so the thumb spans 66 to 108 from the top. Empty when everything fits or the track is 4 pixels
// or less.
Rect ScrollBar::thumbRect() const {
  if (!shown() || total <= page) return {};
  const int arrow = vertical ? rect.width() : rect.height();
  const int track = (vertical ? rect.height() : rect.width()) - 2 * arrow;
  if (track <= 4) return {};
  // The 64-bit product avoids overflow with large totals. The minimum of 8 can exceed a very short
  // track, which is why length is capped with std::min wherever it is used.
  const int length = std::max(8, static_cast<int>(int64_t(track) * page / std::max(1, total)));
  const int room = track - std::min(length, track);
  const int offset = maxPos() > 0 ? static_cast<int>(int64_t(room) * pos / maxPos()) : 0;
  if (vertical)
    return {rect.left, rect.top + arrow + offset, rect.right,
            rect.top + arrow + offset + std::min(length, track)};
  return {rect.left + arrow + offset, rect.top, rect.left + arrow + offset + std::min(length, track),
          rect.bottom};
}

ScrollBar::Part ScrollBar::hit(Point p) const {
  if (!shown() || !rect.contains(p.x, p.y)) return kNone;
  const int arrow = vertical ? rect.width() : rect.height();
  const int along = vertical ? p.y - rect.top : p.x - rect.left;
  const int length = vertical ? rect.height() : rect.width();
  // Arrows are tested before the thumb and count as hit even when there is nothing to scroll.
  if (along < arrow) return kLineBack;
  if (along >= length - arrow) return kLineForward;
  const Rect thumb = thumbRect();
  if (thumb.isEmpty()) return kNone;
  if (thumb.contains(p.x, p.y)) return kThumb;
  const int thumbStart = vertical ? thumb.top - rect.top : thumb.left - rect.left;
  return along < thumbStart ? kPageBack : kPageForward;
}

void ScrollBar::paint(DeviceContext& dc, bool enabled) const {
  if (!shown()) return;
  // With nothing to scroll, the bar stays visible but shows grey arrows and no thumb.
  const bool active = enabled && total > page;
  const int arrow = vertical ? rect.width() : rect.height();
  fill(dc, rect, rgb(236, 234, 230));
  Rect back = vertical ? Rect{rect.left, rect.top, rect.right, rect.top + arrow}
                       : Rect{rect.left, rect.top, rect.left + arrow, rect.bottom};
  Rect forward = vertical ? Rect{rect.left, rect.bottom - arrow, rect.right, rect.bottom}
                          : Rect{rect.right - arrow, rect.top, rect.right, rect.bottom};
  drawArrowBox(dc, back, vertical ? Arrow::kUp : Arrow::kLeft, pressed == kLineBack, active);
  drawArrowBox(dc, forward, vertical ? Arrow::kDown : Arrow::kRight, pressed == kLineForward, active);
  const Rect thumb = active ? thumbRect() : Rect{};
  if (!thumb.isEmpty()) {
    fill(dc, thumb, systemColor(kColorButtonFace));
    drawEdge(dc, thumb, Edge::kRaised);
  }
}

// Records the pressed part, which paint() uses for the pushed look and mouseMove() to recognise a
// drag. Returns whether the position changed, so grabbing the thumb gives false.
bool ScrollBar::mouseDown(Point p, int lineStep) {
  pressed = hit(p);
  switch (pressed) {
    case kLineBack:
      return setPos(pos - lineStep);
    case kLineForward:
      return setPos(pos + lineStep);
    case kPageBack:
      return setPos(pos - std::max(1, page));
    case kPageForward:
      return setPos(pos + std::max(1, page));
    case kThumb: {
      const Rect t = thumbRect();
      // Remembers where the thumb was grabbed, so that it does not jump to the pointer on the
      // first move.
      dragOffset = vertical ? p.y - t.top : p.x - t.left;
      return false;
    }
    default:
      return false;
  }
}

bool ScrollBar::mouseMove(Point p) {
  if (pressed != kThumb) return false;
  const int arrow = vertical ? rect.width() : rect.height();
  const Rect t = thumbRect();
  const int length = vertical ? t.height() : t.width();
  const int track = (vertical ? rect.height() : rect.width()) - 2 * arrow;
  const int room = track - length;
  if (room <= 0) return false;
  const int offset = (vertical ? p.y - rect.top : p.x - rect.left) - arrow - dragOffset;
  // Inverse of the offset in thumbRect(), rounded to nearest so that a drag without movement keeps
  // the position. With room 126 and maxPos() 75, offset 50 gives (3750 + 63) / 126 = 30; plain
  // truncation would give 29.
  const int wanted = static_cast<int>((int64_t(std::clamp(offset, 0, room)) * maxPos() + room / 2) / room);
  return setPos(wanted);
}

// Takes the same steps as the mouse, with a page of at least 1 so that page requests can move. The
// thumb value is used only by the two thumb codes; kScrollEnd and unknown codes change nothing.
bool ScrollBar::request(int code, int thumb, int lineStep) {
  switch (code) {
    case kScrollLineUp:
      return setPos(pos - lineStep);
    case kScrollLineDown:
      return setPos(pos + lineStep);
    case kScrollPageUp:
      return setPos(pos - std::max(1, page));
    case kScrollPageDown:
      return setPos(pos + std::max(1, page));
    case kScrollThumbPosition:
    case kScrollThumbTrack:
      return setPos(thumb);
    case kScrollTop:
      return setPos(0);
    case kScrollBottom:
      return setPos(maxPos());
    default:
      return false;
  }
}

}  // namespace controls_detail
}  // namespace platform
