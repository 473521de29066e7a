// Static controls and buttons.
#include <algorithm>

#include "platform/controls/control_internal.h"
#include "platform/resource/resource.h"

namespace platform::controls_detail {
namespace {

// Pictures named by a control's text ("#202" or a name) in the current resources.
BitmapPtr bitmapFromText(std::u16string_view text) {
  // Empty text names no picture, so the result is null and the control starts without one.
  if (text.empty()) return nullptr;
  return currentResources()->bitmap(ResourceId(text));
}
IconPtr iconFromText(std::u16string_view text) {
  // Same rule as for bitmaps: no text, no lookup.
  if (text.empty()) return nullptr;
  return currentResources()->icon(ResourceId(text));
}

// Draws a bitmap held by a shared pointer.
void blitBitmap(DeviceContext& dc, const BitmapPtr& bitmap, int x, int y) {
  // The bitmap is selected into a memory context compatible with the target, and that context is
  // the source of the copy. If either the context or the bitmap is null, nothing is drawn.
  auto mem = DeviceContext::createCompatible(&dc);
  if (!mem || !bitmap) return;
  mem->selectBitmap(bitmap);
  dc.bitBlt(x, y, bitmap->width(), bitmap->height(), mem.get(), 0, 0, kRopSrcCopy);
}

// The picture of a static control or a button (state with `icon` and `bitmap`): a copy of the
// caller's icon or bitmap (null clears it). Repaints and answers the one it replaces.
template <class State>
LResult setPicture(WindowId w, State& s, bool icon, const void* picture) {
  LResult previous = 0;
  // The two slots are independent: setting an icon leaves a bitmap in place, and the other way
  // round. What then shows is up to the paint routine; paintStatic draws both, while paintButton
  // draws at most one.
  if (icon) {
    previous = reinterpret_cast<LResult>(s.icon.get());
    const auto* i = static_cast<const Icon*>(picture);
    s.icon = i ? std::make_shared<Icon>(*i) : nullptr;
  } else {
    previous = reinterpret_cast<LResult>(s.bitmap.get());
    const auto* b = static_cast<const Bitmap*>(picture);
    s.bitmap = b ? std::make_shared<Bitmap>(*b) : nullptr;
  }
  invalidateRect(w, nullptr, true);
  return previous;
}

template <class State>
LResult pictureOf(const State& s, bool icon) {
  // Answers 0 when the slot is empty. A nonzero answer points at the control's own copy, which
  // stays owned by the control and lasts only until the picture is replaced or the state is
  // detached.
  return icon ? reinterpret_cast<LResult>(s.icon.get()) : reinterpret_cast<LResult>(s.bitmap.get());
}

// ---------------------------------------------------------------------------
// Static.

struct StaticState {
  // Sees each message before the switch in staticProc does, and supplies the font that paintStatic
  // draws text with.
  FontSlot font;
  BitmapPtr bitmap;
  IconPtr icon;
};

// Paints by the type bits of the style. Plain rectangles, frames and owner drawing finish inside
// the first switch; pictures and text share the background and the optional sunken edge below it.
// Since background erasing is turned off in staticProc, each type drawn here has to cover the
// whole client area itself.
void paintStatic(WindowId w, StaticState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  const uint32_t style = styleOf(w);
  const uint32_t type = style & kStaticStyleTypeMask;
  const ColorRef face = systemColor(kColorButtonFace);
  switch (type) {
    case kStaticStyleBlackRect:
      fill(*dc, client, rgb(0, 0, 0));
      return;
    case kStaticStyleGrayRect:
      fill(*dc, client, systemColor(kColorButtonShadow));
      return;
    case kStaticStyleWhiteRect:
      fill(*dc, client, rgb(255, 255, 255));
      return;
    case kStaticStyleBlackFrame:
      // The inside is filled with the button face first, because nothing has erased it; the frame
      // goes on top.
      fill(*dc, client, face), frame(*dc, client, rgb(0, 0, 0));
      return;
    case kStaticStyleGrayFrame:
      fill(*dc, client, face), frame(*dc, client, systemColor(kColorButtonShadow));
      return;
    case kStaticStyleWhiteFrame:
      fill(*dc, client, face), frame(*dc, client, rgb(255, 255, 255));
      return;
    case kStaticStyleEtchedFrame:
      fill(*dc, client, face), drawEdge(*dc, client, Edge::kEtched);
      return;
    // The parent does all the drawing. It gets the context and the full client rectangle, and the
    // only state passed on is whether the control is disabled.
    case kStaticStyleOwnerDraw: {
      DrawItemInfo di;
      di.controlType = kOwnerDrawStatic;
      di.controlId = static_cast<uint32_t>(idOf(w));
      di.action = kDrawEntire;
      di.state = isWindowEnabled(w) ? 0 : kItemDisabled;
      di.window = w;
      di.dc = dc;
      di.rect = client;
      sendDrawItem(parentOf(w), w, di);
      return;
    }
    default:
      break;
  }
  fill(*dc, client, face);
  Rect inner = client;
  if (style & kStaticStyleSunken) {
    drawEdge(*dc, client, Edge::kSunken);
    // Keeps pictures and text clear of the sunken edge by two pixels on each side.
    inner = client.inflatedBy(-2, -2);
  }
  if (type == kStaticStyleBitmap || type == kStaticStyleIcon) {
    // The bitmap's size decides the position when both pictures are present; with neither, the
    // size is 0 by 0 and nothing is drawn below.
    const int w0 = s.bitmap ? s.bitmap->width() : s.icon ? s.icon->width() : 0;
    const int h0 = s.bitmap ? s.bitmap->height() : s.icon ? s.icon->height() : 0;
    int x = inner.left, y = inner.top;
    // Centres the picture on the inner rectangle. With inner running from 0 to 100 and a picture
    // 32 wide, x is (0 + 100 - 32) / 2 = 34. A picture larger than the rectangle gets a start left
    // of or above it, so its middle stays visible.
    if (style & kStaticStyleCenterImage)
      x = (inner.left + inner.right - w0) / 2, y = (inner.top + inner.bottom - h0) / 2;
    if (s.bitmap) blitBitmap(*dc, s.bitmap, x, y);
    if (s.icon) drawIcon(*dc, x, y, *s.icon);
    return;
  }
  const std::u16string text = windowText(w);
  uint32_t format = kTextExpandTabs;
  switch (type) {
    case kStaticStyleCenter:
      format |= kTextCenter | kTextWordBreak;
      break;
    case kStaticStyleRight:
      format |= kTextRight | kTextWordBreak;
      break;
    // These two types stay on one line; the others wrap at words unless the centring style below
    // changes that.
    case kStaticStyleSimple:
    case kStaticStyleLeftNoWordWrap:
      format |= kTextSingleLine;
      break;
    default:
      format |= kTextWordBreak;
      break;
  }
  // Vertical centring works only for single-line text, so word wrapping has to be removed when it
  // is asked for. A centred type keeps its horizontal alignment and loses just the wrapping.
  if (style & kStaticStyleCenterImage) format = (format & ~kTextWordBreak) | kTextSingleLine | kTextVCenter;
  textIn(*dc, s.font.get(), text, inner, format,
         isWindowEnabled(w) ? systemColor(kColorWindowText) : systemColor(kColorGrayText));
}

}  // namespace

// Handles the messages of a static control. The state is attached in kMsgNcCreate and detached in
// kMsgNcDestroy; between the two, s is non-null in the switch, which is why the cases use it
// without a test.
LResult staticProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  StaticState* s = stateOf<StaticState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  LResult result = 0;
  // The font slot goes first and ends the call when it has dealt with the message, so font
  // messages never reach the switch.
  if (s && s->font.handle(w, message, wParam, lParam, &result)) return result;
  switch (message) {
    case kMsgNcCreate:
      // The local s was read before this and stays null for the rest of this call; the next
      // message picks up the new state.
      attachState<StaticState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgCreate: {
      const uint32_t type = styleOf(w) & kStaticStyleTypeMask;
      const auto* ci = reinterpret_cast<const CreateInfo*>(lParam);
      // For the picture types the creation title is the picture's name rather than text to show. A
      // later kMsgSetText changes only the text; the picture changes through the set-image and
      // set-icon messages.
      if (type == kStaticStyleBitmap && ci) s->bitmap = bitmapFromText(ci->title);
      if (type == kStaticStyleIcon && ci) s->icon = iconFromText(ci->title);
      return 0;
    }
    case kMsgNcDestroy:
      // From here on s must not be used: the state it points to has been detached.
      detachState<StaticState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgPaint:
      paintStatic(w, *s);
      return 0;
    case kMsgEraseBackground:
      // Reports the background as erased, so that no separate erase comes before the paint and
      // makes the control flicker.
      return 1;
    case kMsgSetText: {
      // The default handling stores the new text, so it has to run before the repaint is
      // requested.
      const LResult r = defWindowProc(w, message, wParam, lParam);
      invalidateRect(w, nullptr, true);
      return r;
    }
    case kMsgEnable:
      invalidateRect(w, nullptr, true);
      return 0;
    case kMsgGetDialogCode:
      return kDialogCodeStatic;
    case kStaticMsgSetImage:
    case kStaticMsgSetIcon:
      // kStaticMsgSetIcon takes the icon in wParam; kStaticMsgSetImage takes its kind there.
      if (message == kStaticMsgSetIcon) return setPicture(w, *s, true, reinterpret_cast<const void*>(wParam));
      // Any kind other than kImageIcon is treated as a bitmap.
      return setPicture(w, *s, wParam == kImageIcon, reinterpret_cast<const void*>(lParam));
    case kStaticMsgGetImage:
      return pictureOf(*s, wParam == kImageIcon);
    case kStaticMsgGetIcon:
      return pictureOf(*s, true);
    case kMsgLButtonDown:
    case kMsgLButtonDblClk:
      // The parent hears of clicks only when the notify style is set. The notification goes out on
      // the press itself; there is no tracking as there is for buttons.
      if (styleOf(w) & kStaticStyleNotify)
        notifyParent(w, message == kMsgLButtonDown ? kStaticNotifyClicked : kStaticNotifyDoubleClicked);
      return 0;
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

// ---------------------------------------------------------------------------
// Buttons.

namespace {

struct ButtonState {
  FontSlot font;
  // Unchecked, checked or indeterminate. Automatic types change it in click; for the others it
  // changes only through kButtonMsgSetCheck.
  uint32_t check = kButtonUnchecked;
  // Follows the pointer while tracking is set and the space bar while spaceDown is set;
  // kButtonMsgSetState can also set it on its own.
  bool pushed = false;    // shown pressed
  bool tracking = false;  // the pointer went down on it
  // Set between the press and the release of the space bar, so that key repeats do not start a new
  // press and a stray release does not click.
  bool spaceDown = false;
  bool focused = false;
  BitmapPtr bitmap;
  IconPtr icon;
};

// The type is a number held in the low style bits, not a set of flags, so compare it with == and
// never test it with &.
uint32_t typeOf(WindowId w) { return styleOf(w) & kButtonStyleTypeMask; }
// Owner-drawn buttons are not counted here; the callers that care for them test that type
// separately.
bool isPush(uint32_t type) { return type == kButtonStylePushButton || type == kButtonStyleDefPushButton; }
bool isCheck(uint32_t type) {
  return type == kButtonStyleCheckBox || type == kButtonStyleAutoCheckBox || type == kButtonStyle3State ||
         type == kButtonStyleAuto3State;
}
bool isRadio(uint32_t type) { return type == kButtonStyleRadioButton || type == kButtonStyleAutoRadioButton; }

// Paints in order of precedence: owner-drawn, group box, push-like, and last the check boxes and
// radio buttons with a mark beside the text. Each of the first three returns when done, so the
// code at the end can assume a mark is wanted.
void paintButton(WindowId w, ButtonState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  const uint32_t style = styleOf(w);
  const uint32_t type = style & kButtonStyleTypeMask;
  const bool enabled = isWindowEnabled(w);
  const ColorRef face = systemColor(kColorButtonFace);
  const ColorRef textColor = enabled ? systemColor(kColorButtonText) : systemColor(kColorGrayText);
  const std::u16string text = windowText(w);

  if (type == kButtonStyleOwnerDraw) {
    DrawItemInfo di;
    di.controlType = kOwnerDrawButton;
    di.controlId = static_cast<uint32_t>(idOf(w));
    di.action = kDrawEntire;
    // The parent learns from these bits how the button should look: pressed, focused and disabled
    // can be combined freely.
    di.state = (s.pushed ? kItemSelected : 0) | (s.focused ? kItemFocus : 0) | (enabled ? 0 : kItemDisabled);
    di.window = w;
    di.dc = dc;
    di.rect = client;
    sendDrawItem(parentOf(w), w, di);
    return;
  }
  fill(*dc, client, face);
  // A check box or radio button with the push-like style is drawn as a push button that stays down
  // while checked.
  const bool pushLike = isPush(type) || (style & kButtonStylePushLike);
  if (type == kButtonStyleGroupBox) {
    const TextMetrics tm = metricsOf(s.font.get());
    Rect box = client;
    // Lowers the top edge to the middle of the caption line. With a text height of 16 the edge
    // starts 8 pixels below the client top.
    box.top += tm.height / 2;
    drawEdge(*dc, box, Edge::kEtched);
    if (!text.empty()) {
      const int tw = textWidth(s.font.get(), text);
      // Covers the edge behind the caption. For text 40 wide, the label runs from left + 8 to left
      // + 52, which is 44 pixels; taking two off each side leaves exactly 40 for the text.
      Rect label{client.left + 8, client.top, client.left + 12 + tw, client.top + tm.height};
      fill(*dc, label, face);
      textIn(*dc, s.font.get(), text, label.inflatedBy(-2, 0), kTextLeft | kTextSingleLine, textColor);
    }
    return;
  }
  Rect textRect = client;
  if (pushLike) {
    // A real push button is down only while pressed. A push-like check box or radio button is also
    // down while checked; the indeterminate state alone does not press it.
    const bool down = s.pushed || (!isPush(type) && (s.check & kButtonChecked));
    Rect body = client;
    if (type == kButtonStyleDefPushButton) {
      // The default button gets a black outline, and its body shrinks by one pixel to make room
      // for it.
      frame(*dc, client, rgb(0, 0, 0));
      body = client.inflatedBy(-1, -1);
    }
    drawEdge(*dc, body, down ? Edge::kPushed : Edge::kRaised);
    textRect = body.inflatedBy(-3, -3);
    // Text and pictures move one pixel right and down while the button is down, in step with the
    // pushed edge.
    if (down) textRect = textRect.offsetBy(1, 1);
    const int x = (client.left + client.right) / 2 + (down ? 1 : 0);
    const int y = (client.top + client.bottom) / 2 + (down ? 1 : 0);
    // A picture is drawn only when both the picture and its style bit are present. In every other
    // case the text is drawn, so a bitmap set on a button without the style stays stored but
    // unseen.
    if (s.bitmap && (style & kButtonStyleBitmap)) {
      blitBitmap(*dc, s.bitmap, x - s.bitmap->width() / 2, y - s.bitmap->height() / 2);
    } else if (s.icon && (style & kButtonStyleIcon)) {
      drawIcon(*dc, x - s.icon->width() / 2, y - s.icon->height() / 2, *s.icon);
    } else {
      uint32_t format = kTextVCenter | ((style & kButtonStyleMultiLine) ? kTextWordBreak : kTextSingleLine);
      // kButtonStyleCenter serves as the mask for the horizontal alignment bits. Anything that is
      // not exactly left or right, including no alignment at all, ends up centred.
      const uint32_t h = style & kButtonStyleCenter;
      format |= h == kButtonStyleLeft ? kTextLeft : h == kButtonStyleRight ? kTextRight : kTextCenter;
      textIn(*dc, s.font.get(), text, textRect, format, textColor);
    }
    if (s.focused) drawFocusRect(*dc, body.inflatedBy(-4, -4));
    return;
  }
  // Check boxes and radio buttons: the mark, then the text.
  const int box = 13;
  const bool leftText = style & kButtonStyleLeftText;
  const int markX = leftText ? client.right - box - 1 : client.left + 1;
  // Centres the 13-pixel mark vertically: in a client 24 high it starts at (0 + 24 - 13) / 2 = 5.
  const int markY = (client.top + client.bottom - box) / 2;
  const Rect mark{markX, markY, markX + box, markY + box};
  // The mark's inside takes the button face while pressed or disabled, which is the only sign of a
  // press on these types.
  const ColorRef markFace = s.pushed || !enabled ? face : rgb(255, 255, 255);
  if (isRadio(type)) {
    BrushPtr brush = solidBrush(markFace);
    PenPtr pen = Pen::create(PenStyle::Solid, 1, systemColor(kColorButtonShadow));
    // The previous brush and pen are kept so that the context can be handed back with what it had
    // before the circle.
    BrushPtr oldBrush = dc->selectBrush(brush);
    PenPtr oldPen = dc->selectPen(pen);
    dc->ellipse(mark.left, mark.top, mark.right, mark.bottom);
    if (s.check & kButtonChecked) {
      dc->selectBrush(solidBrush(textColor));
      dc->selectPen(Pen::create(PenStyle::Solid, 1, textColor));
      // Four pixels off each side of the 13-pixel circle leave a dot 5 pixels across.
      dc->ellipse(mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4);
    }
    dc->selectBrush(oldBrush);
    dc->selectPen(oldPen);
  } else {
    fill(*dc, mark, markFace);
    drawEdge(*dc, mark, Edge::kSunken);
    if (s.check & (kButtonChecked | kButtonIndeterminate)) {
      // The indeterminate state shows the same check mark, but in the shadow colour.
      const ColorRef c = (s.check & kButtonIndeterminate) ? systemColor(kColorButtonShadow) : textColor;
      // A check mark: three pixels thick, down then up.
      for (int i = 0; i < 3; ++i) {
        line(*dc, mark.left + 3, mark.top + 5 + i, mark.left + 5, mark.top + 7 + i, c);
        line(*dc, mark.left + 5, mark.top + 7 + i, mark.left + 10, mark.top + 2 + i, c);
      }
    }
  }
  // The text takes the client area left over by the mark, with a small gap between them.
  textRect = leftText ? Rect{client.left, client.top, mark.left - 4, client.bottom}
                      : Rect{mark.right + 5, client.top, client.right, client.bottom};
  textIn(*dc, s.font.get(), text, textRect,
         kTextVCenter | ((style & kButtonStyleMultiLine) ? kTextWordBreak : kTextSingleLine) |
             (leftText ? kTextRight : kTextLeft),
         textColor);
  if (s.focused && !text.empty()) {
    // The focus rectangle hugs the text rather than the whole area. With textRect from 20 to 100
    // and text 40 wide it runs from 19 to 61; text wider than the area is cut to the area's width.
    const int tw = std::min(textRect.width(), textWidth(s.font.get(), text));
    const int th = metricsOf(s.font.get()).height;
    const int top = (textRect.top + textRect.bottom - th) / 2;
    const int left = leftText ? textRect.right - tw : textRect.left;
    drawFocusRect(*dc, Rect{left - 1, top - 1, left + tw + 1, top + th + 1});
  }
}

void setCheck(WindowId w, ButtonState& s, uint32_t state) {
  // Setting the same state again causes no repaint, so repeated messages cost nothing.
  if (s.check == state) return;
  s.check = state;
  invalidateRect(w, nullptr, false);
}

// What a click does to the button itself before the parent hears of it.
void click(WindowId w, ButtonState& s) {
  // Only the automatic types change their check state here. The others leave it alone, and the
  // parent may set it when the notification arrives.
  const uint32_t type = typeOf(w);
  if (type == kButtonStyleAutoCheckBox) {
    setCheck(w, s, (s.check & kButtonChecked) ? kButtonUnchecked : kButtonChecked);
  } else if (type == kButtonStyleAuto3State) {
    // Cycles unchecked, checked, indeterminate and back to unchecked.
    setCheck(w, s,
             s.check == kButtonUnchecked ? kButtonChecked
             : s.check == kButtonChecked ? kButtonIndeterminate
                                         : kButtonUnchecked);
  } else if (type == kButtonStyleAutoRadioButton) {
    // Check this one; uncheck the other automatic radio buttons of its group.
    const WindowId parent = parentOf(w);
    // A group starts at a child with the group style and ends before the next one. With children A
    // (group), B, C and D (group), a click on C walks back to A, clears A and B, and stops at D.
    std::vector<WindowId> siblings = childrenOf(parent);
    std::reverse(siblings.begin(), siblings.end());  // creation order
    auto self = std::find(siblings.begin(), siblings.end(), w);
    if (self != siblings.end()) {
      auto first = self;
      while (first != siblings.begin() && !(styleOf(*first) & kStyleGroup)) --first;
      for (auto it = first; it != siblings.end(); ++it) {
        if (it != first && (styleOf(*it) & kStyleGroup)) break;
        // The class is checked as well as the type bits, because the same low bits mean something
        // else in other window classes.
        if (*it != w && (styleOf(*it) & kButtonStyleTypeMask) == kButtonStyleAutoRadioButton &&
            windowClassName(*it) == kButtonClass)
          sendMessage(*it, kButtonMsgSetCheck, kButtonUnchecked, 0);
      }
    }
    setCheck(w, s, kButtonChecked);
  }
  // Sent last so that the parent already reads the new check state. The callers do nothing more
  // with the button after click either; keep it that way, since the parent can do anything in its
  // handler.
  notifyParent(w, kButtonNotifyClicked);
}

}  // namespace

// Runs the button's press logic. A press by pointer or space bar sets pushed, and only a completed
// release leads to click; losing the focus or the capture cancels it. As with static controls, the
// state lives from kMsgNcCreate to kMsgNcDestroy.
LResult buttonProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  ButtonState* s = stateOf<ButtonState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  LResult result = 0;
  if (s && s->font.handle(w, message, wParam, lParam, &result)) return result;
  switch (message) {
    case kMsgNcCreate:
      attachState<ButtonState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgCreate: {
      const auto* ci = reinterpret_cast<const CreateInfo*>(lParam);
      // A button with a picture style takes its creation title as the picture's name. paintButton
      // falls back to drawing that title as text if no picture was found.
      if (ci && (ci->style & kButtonStyleBitmap)) s->bitmap = bitmapFromText(ci->title);
      if (ci && (ci->style & kButtonStyleIcon)) s->icon = iconFromText(ci->title);
      return 0;
    }
    case kMsgNcDestroy:
      detachState<ButtonState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgPaint:
      paintButton(w, *s);
      return 0;
    case kMsgEraseBackground:
      return 1;
    case kMsgSetText:
    case kMsgEnable: {
      // The default handling comes first so that the repaint sees the new text or enabled state.
      const LResult r = defWindowProc(w, message, wParam, lParam);
      invalidateRect(w, nullptr, true);
      return r;
    }
    case kMsgGetDialogCode: {
      const uint32_t type = typeOf(w);
      // Tells the dialog code what kind of button this is, so that it can move the default-button
      // look around and treat radio buttons as such. A group box answers like a static control.
      if (type == kButtonStyleDefPushButton) return kDialogCodeButton | kDialogCodeDefPushButton;
      if (type == kButtonStylePushButton || type == kButtonStyleOwnerDraw)
        return kDialogCodeButton | kDialogCodeUndefPushButton;
      if (isRadio(type)) return kDialogCodeButton | kDialogCodeRadioButton;
      if (type == kButtonStyleGroupBox) return kDialogCodeStatic;
      return kDialogCodeButton;
    }
    case kButtonMsgGetCheck:
      return s->check & (kButtonChecked | kButtonIndeterminate);
    case kButtonMsgSetCheck:
      // A plain push button has no check state, so the message is ignored for it unless the
      // push-like style is set.
      if (isCheck(typeOf(w)) || isRadio(typeOf(w)) || (styleOf(w) & kButtonStylePushLike))
        setCheck(w, *s, static_cast<uint32_t>(wParam) & (kButtonChecked | kButtonIndeterminate));
      return 0;
    case kButtonMsgGetState:
      return (s->check & 3) | (s->pushed ? kButtonPushed : 0) | (s->focused ? kButtonFocus : 0);
    case kButtonMsgSetState:
      if (s->pushed != (wParam != 0)) {
        s->pushed = wParam != 0;
        invalidateRect(w, nullptr, false);
      }
      return 0;
    case kButtonMsgSetStyle:
      // Replaces only the low 16 bits, which hold the button styles, and keeps the general window
      // styles above them. For example 0x50010000 with wParam 0x0009 becomes 0x50010009.
      setWindowLong(w, kWindowLongStyle,
                    static_cast<intptr_t>((styleOf(w) & 0xFFFF0000u) | (wParam & 0xFFFF)));
      if (lParam) invalidateRect(w, nullptr, true);
      return 0;
    case kButtonMsgClick:
      // A click from the program runs the same path as a real one but shows no press, and does
      // nothing on a disabled button.
      if (isWindowEnabled(w)) click(w, *s);
      return 0;
    case kButtonMsgSetImage:
      return setPicture(w, *s, wParam == kImageIcon, reinterpret_cast<const void*>(lParam));
    case kButtonMsgGetImage:
      return pictureOf(*s, wParam == kImageIcon);
    case kMsgSetFocus:
      s->focused = true;
      invalidateRect(w, nullptr, false);
      if (styleOf(w) & kButtonStyleNotify) notifyParent(w, kButtonNotifySetFocus);
      return 0;
    case kMsgKillFocus:
      s->focused = false;
      // Losing the focus in mid-press cancels it without a click. The flags are cleared before the
      // capture is released, so that kMsgCaptureChanged finds nothing left to cancel.
      if (s->spaceDown || s->tracking) {
        s->spaceDown = s->tracking = s->pushed = false;
        if (captureWindow() == w) releaseCapture();
      }
      invalidateRect(w, nullptr, false);
      if (styleOf(w) & kButtonStyleNotify) notifyParent(w, kButtonNotifyKillFocus);
      return 0;
    case kMsgLButtonDown:
    case kMsgLButtonDblClk: {
      if (typeOf(w) == kButtonStyleGroupBox) return 0;
      // The second press of a double click is reported and then handled as an ordinary press, so
      // its release clicks again.
      if (message == kMsgLButtonDblClk && (styleOf(w) & kButtonStyleNotify))
        notifyParent(w, kButtonNotifyDoubleClicked);
      s->tracking = true;
      s->pushed = true;
      // With the capture, moves and the release keep coming even when the pointer has left the
      // button.
      setCapture(w);
      if (focusWindow() != w) setFocus(w);
      invalidateRect(w, nullptr, false);
      return 0;
    }
    case kMsgMouseMove:
      if (s->tracking) {
        const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
        // Dragging out of the button lifts it and dragging back presses it again; the repaint
        // happens only when that changes.
        const bool inside = clientRect(w).contains(p.x, p.y);
        if (inside != s->pushed) {
          s->pushed = inside;
          invalidateRect(w, nullptr, false);
        }
      }
      return 0;
    case kMsgLButtonUp:
      if (s->tracking) {
        const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
        const bool inside = clientRect(w).contains(p.x, p.y);
        // The press is ended before the capture is released, for the same reason as in
        // kMsgKillFocus. The click comes last and only if the release was inside.
        s->tracking = false;
        s->pushed = false;
        if (captureWindow() == w) releaseCapture();
        invalidateRect(w, nullptr, false);
        if (inside) click(w, *s);
      }
      return 0;
    case kMsgCaptureChanged:
      // Another window has taken the capture, so the release will not arrive here. The press is
      // dropped without a click.
      if (s->tracking && windowFromParam(static_cast<uintptr_t>(lParam)) != w) {
        s->tracking = false;
        s->pushed = false;
        invalidateRect(w, nullptr, false);
      }
      return 0;
    case kMsgKeyDown:
      // A held key repeats this message; spaceDown lets only the first one through.
      if (wParam == kKeySpace && !s->spaceDown) {
        s->spaceDown = true;
        s->pushed = true;
        invalidateRect(w, nullptr, false);
      }
      return 0;
    case kMsgKeyUp:
      // A release counts only if the press was seen here too, for instance not when the focus
      // arrived while the key was already down.
      if (wParam == kKeySpace && s->spaceDown) {
        s->spaceDown = false;
        s->pushed = false;
        invalidateRect(w, nullptr, false);
        click(w, *s);
      }
      return 0;
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

}  // namespace platform::controls_detail
