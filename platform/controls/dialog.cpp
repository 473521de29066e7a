// Dialogs from templates, the dialog manager and message boxes.
#include "platform/controls/dialog.h"

#include <algorithm>

#include "platform/controls/control_internal.h"
#include "platform/controls/responder_internal.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"

namespace platform {

using namespace controls_detail;

namespace {

// Text of the last failure on this thread. makeDialog clears it at its start and sets it when a
// window or control cannot be made; findTemplate sets it when the template is missing. Read it
// before the next dialog is made on the same thread.
thread_local std::string dialogError;

// One per dialog window. makeDialog allocates it and passes it as the create parameter,
// dialogWindowProc stores it in kStateSlot at kMsgNcCreate and deletes it at kMsgNcDestroy. A
// pointer to it can therefore go stale across a call that sends messages, so it is fetched again
// after such calls.
struct DialogState {
  DialogProc proc;
  LParam initParam = 0;
  bool modal = false;
  // Set by endDialog; the loop in runModal polls it. An ended modal dialog still exists until
  // runModal has read the result and destroyed it.
  bool ended = false;
  intptr_t result = 0;
  // What dialogWindowProc returns for a message that the procedure handled. It is reset to 0
  // before each call of the procedure, also for nested messages to the same dialog, so
  // setDialogResult belongs just before the procedure returns.
  LResult msgResult = 0;
  int defId = kIdOk;
  // The control that gets the focus back when the dialog is activated again. The control may have
  // been destroyed meanwhile, so it is checked with isWindow and isChild before use.
  WindowId lastFocus = kNoWindow;
  FontPtr font;
  int captionHeight = 0;
  bool closeBox = false;
  bool dragging = false;
  // Where the drag began, in screen coordinates; dragRect is the window's rectangle at that
  // moment. Both stay fixed during the drag.
  Point dragFrom;
  Rect dragRect;
  WindowId owner = kNoWindow;
};

// The class is checked before the slot is read, since the slot of a window of another class need
// not hold a DialogState. Null means that the window is gone, is no dialog or has no state now.
DialogState* dialogState(WindowId w) {
  if (!isWindow(w) || !equalsNoCase(windowClassName(w), kDialogClass)) return nullptr;
  return stateOf<DialogState>(w);
}

// All bits of kStyleCaption must be set; a style with only some of them counts as having no
// caption.
bool hasCaption(uint32_t style) { return (style & kStyleCaption) == kStyleCaption; }

// Climbs to the outermost parent, so an owner given as a control leads to the window that holds
// it. kNoWindow comes back as kNoWindow.
WindowId topLevelOf(WindowId w) {
  while (w != kNoWindow && parentOf(w) != kNoWindow) w = parentOf(w);
  return w;
}

// Children in creation order.
std::vector<WindowId> controlsOf(WindowId dialog) {
  std::vector<WindowId> c = childrenOf(dialog);
  // Tab order, group order and the logged texts all follow this order, so the order of a
  // template's items decides how the keyboard moves through the dialog.
  std::reverse(c.begin(), c.end());
  return c;
}

// With a message the control also learns the key and the message itself, so its answer can depend
// on them; without one it gets zeros and tells only its general kind.
uint32_t dialogCode(WindowId control, const Message* m = nullptr) {
  return static_cast<uint32_t>(
      sendMessage(control, kMsgGetDialogCode, m ? m->wParam : 0, reinterpret_cast<LParam>(m)));
}

// Whether a control takes the focus by Tab; the dialog itself may not be shown yet.
bool takesFocus(WindowId c) {
  const uint32_t style = styleOf(c);
  return (style & kStyleVisible) && !(style & kStyleDisabled) && (style & kStyleTabStop);
}

void focusControl(WindowId dialog, WindowId control) {
  if (control == kNoWindow) return;
  setFocus(control);
  // The state is looked up after setFocus, because the focus messages run other code that may have
  // destroyed the dialog.
  if (DialogState* s = dialogState(dialog)) s->lastFocus = control;
  // The range 0 to -1 selects the whole text, so typing after a Tab into an edit replaces its
  // contents.
  if (dialogCode(control) & kDialogCodeHasSetSel) sendMessage(control, kEditMsgSetSel, 0, -1);
}

WindowId firstTabStop(WindowId dialog) {
  for (WindowId c : controlsOf(dialog))
    if (takesFocus(c)) return c;
  return kNoWindow;
}

// The controls of the group that holds `control`.
std::vector<WindowId> groupOf(WindowId dialog, WindowId control) {
  std::vector<WindowId> all = controlsOf(dialog);
  auto self = std::find(all.begin(), all.end(), control);
  // A control that is no direct child of the dialog has no group here; isDialogMessage then
  // consumes the arrow key without moving.
  if (self == all.end()) return {};
  // Walks back to the nearest control with kStyleGroup, or to the first child, then forward up to
  // the next one with that style. With A(group), B, C, D(group), asking for C gives A, B, C.
  auto first = self;
  while (first != all.begin() && !(styleOf(*first) & kStyleGroup)) --first;
  std::vector<WindowId> group;
  for (auto it = first; it != all.end(); ++it) {
    if (it != first && (styleOf(*it) & kStyleGroup)) break;
    group.push_back(*it);
  }
  return group;
}

// Enter presses the focused push button if there is one, and otherwise the dialog's default
// button.
void pressDefault(WindowId dialog, WindowId focus) {
  if (focus != kNoWindow && isChild(dialog, focus) &&
      (dialogCode(focus) & (kDialogCodeDefPushButton | kDialogCodeUndefPushButton))) {
    sendMessage(focus, kButtonMsgClick);
    return;
  }
  // The reply carries the id in the low word and kDialogHasDefId in the high word as proof that
  // there is one. Without that mark, as with a reply of 0, OK is taken.
  const LResult def = sendMessage(dialog, kDialogMsgGetDefId);
  const int id = ((def >> 16) & 0xFFFF) == kDialogHasDefId ? static_cast<int>(def & 0xFFFF) : kIdOk;
  const WindowId button = getDlgItem(dialog, id);
  // A disabled default button makes Enter do nothing. If no control has the id, the command is
  // still sent, so a dialog without an OK button can react to Enter.
  if (button != kNoWindow && !isWindowEnabled(button)) return;
  sendMessage(dialog, kMsgCommand, makeCommand(id, kButtonNotifyClicked), toLParam(button));
}

// The caption is painted inside the client area. That is why makeDialog adds captionHeight to the
// window height and to each item's y, and why the mouse handling of the caption lies in
// dialogWindowProc.
void paintDialog(WindowId w, DialogState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  fill(*dc, client, systemColor(kColorButtonFace));
  if (s.captionHeight <= 0) return;
  const Rect bar{client.left, client.top, client.right, client.top + s.captionHeight};
  const bool active = foregroundWindow() == w || isChild(w, focusWindow());
  fill(*dc, bar, active ? systemColor(kColorActiveCaption) : systemColor(kColorInactiveCaption));
  // The title starts 6 pixels in, and with a close box it ends 4 pixels before the box, so a long
  // title gets an ellipsis instead of running under it.
  Rect title = bar.inflatedBy(-6, 0);
  if (s.closeBox) {
    const int size = s.captionHeight - 4;
    // The same geometry as in closeBoxRect, which does the hit test; change both together or
    // clicks miss the drawn box.
    const Rect box{bar.right - size - 2, bar.top + 2, bar.right - 2, bar.top + 2 + size};
    title.right = box.left - 4;
    fill(*dc, box, systemColor(kColorButtonFace));
    drawEdge(*dc, box, Edge::kRaised);
    const int m = size / 4;
    PenPtr pen = Pen::create(PenStyle::Solid, 2, systemColor(kColorButtonText));
    PenPtr old = dc->selectPen(pen);
    dc->moveTo(box.left + m, box.top + m);
    dc->lineTo(box.right - m - 1, box.bottom - m - 1);
    dc->moveTo(box.right - m - 1, box.top + m);
    dc->lineTo(box.left + m, box.bottom - m - 1);
    dc->selectPen(old);
  }
  LogFont lf = s.font->logFont();
  lf.weight = 700;
  textIn(*dc, Font::create(lf), windowText(w), title,
         kTextLeft | kTextVCenter | kTextSingleLine | kTextEndEllipsis, systemColor(kColorCaptionText));
}

// A square 4 pixels smaller than the caption, 2 pixels from its top and right edges. With a
// caption height of 24 and a client right edge of 300 it spans x 278 to 298 and y 2 to 22.
Rect closeBoxRect(WindowId w, const DialogState& s) {
  const Rect client = clientRect(w);
  const int size = s.captionHeight - 4;
  return {client.right - size - 2, client.top + 2, client.right - 2, client.top + 2 + size};
}

}  // namespace

namespace controls_detail {

// Gives the dialog's procedure the first say on a message; what it leaves unhandled by returning 0
// gets the default behaviour in the switch. The procedure sees neither kMsgNcCreate nor
// kMsgNcDestroy, as both are dealt with before it is called.
LResult dialogWindowProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  if (message == kMsgNcCreate) {
    const auto* ci = reinterpret_cast<const CreateInfo*>(lParam);
    setWindowLong(w, kStateSlot, ci ? ci->createParam : 0);
    return defWindowProc(w, message, wParam, lParam);
  }
  DialogState* s = stateOf<DialogState>(w);
  // Messages that arrive before the state is stored or after it is deleted get the plain window
  // behaviour.
  if (!s) return defWindowProc(w, message, wParam, lParam);
  if (message == kMsgNcDestroy) {
    delete s;
    // The cleared slot makes dialogState return null from here on, which is how runModal and
    // drainQueue notice that the dialog is gone.
    setWindowLong(w, kStateSlot, 0);
    return defWindowProc(w, message, wParam, lParam);
  }
  if (s->proc) {
    DialogProc proc = s->proc;  // the procedure may end or destroy the dialog
    s->msgResult = 0;
    const LResult handled = proc(w, message, wParam, lParam);
    // Fetched again because the call above may have destroyed the window and with it the state; s
    // stays null in that case.
    s = stateOf<DialogState>(w);
    if (handled) {
      // For this message the procedure's own return value counts, not msgResult: makeDialog reads
      // it to decide whether to set the first focus.
      if (message == kMsgInitDialog) return handled;
      return s ? s->msgResult : 0;
    }
    if (!s) return defWindowProc(w, message, wParam, lParam);
  }
  switch (message) {
    case kMsgPaint:
      paintDialog(w, *s);
      return 0;
    case kMsgEraseBackground:
      return 1;
    case kMsgInitDialog:
      return 1;
    case kMsgClose: {
      // Closing is turned into a Cancel command, so the procedure has one place to handle both. A
      // disabled Cancel button blocks closing, while a missing one does not.
      const WindowId cancel = getDlgItem(w, kIdCancel);
      if (cancel == kNoWindow || isWindowEnabled(cancel))
        sendMessage(w, kMsgCommand, makeCommand(kIdCancel, kButtonNotifyClicked), toLParam(cancel));
      return 0;
    }
    case kMsgCommand:
      // Reached only if the procedure did not handle the command. Returning nonzero for OK is thus
      // how a procedure keeps the dialog open, for instance when a check of the input fails.
      if (commandCode(wParam) == kButtonNotifyClicked &&
          (commandId(wParam) == kIdOk || commandId(wParam) == kIdCancel))
        endDialog(w, commandId(wParam));
      return 0;
    case kDialogMsgGetDefId:
      // An id of 0 or below is reported as no default, and the callers in this code then fall back
      // to OK.
      return s->defId > 0 ? (s->defId | (static_cast<LResult>(kDialogHasDefId) << 16)) : 0;
    case kDialogMsgSetDefId: {
      const int old = s->defId;
      s->defId = static_cast<int>(wParam);
      // The old default loses the default look first, then the new one gets it. If both ids are
      // equal, both passes set the default style, so the button keeps it.
      for (int id : {old, s->defId}) {
        const WindowId b = getDlgItem(w, id);
        if (b == kNoWindow || !equalsNoCase(windowClassName(b), kButtonClass)) continue;
        const uint32_t type = styleOf(b) & kButtonStyleTypeMask;
        // Only the two push button types are switched; a check box or radio button with this id
        // would otherwise lose its type.
        if (type != kButtonStylePushButton && type != kButtonStyleDefPushButton) continue;
        sendMessage(b, kButtonMsgSetStyle,
                    id == s->defId ? kButtonStyleDefPushButton : kButtonStylePushButton, 1);
      }
      return 1;
    }
    case kMsgNextDialogControl: {
      // With lParam set, wParam is the window to focus. Otherwise wParam is a direction: nonzero
      // goes to the previous tab stop, zero to the next.
      WindowId to = lParam ? windowFromParam(wParam) : nextDlgTabItem(w, focusWindow(), wParam != 0);
      focusControl(w, to);
      return 0;
    }
    case kMsgActivate:
      if ((wParam & 0xFFFF) == kInactive) {
        // On deactivation the focused control is remembered, so that activation can return to it
        // rather than to the first tab stop.
        const WindowId f = focusWindow();
        if (isChild(w, f)) s->lastFocus = f;
      } else {
        WindowId to = isWindow(s->lastFocus) && isChild(w, s->lastFocus) ? s->lastFocus : firstTabStop(w);
        if (to != kNoWindow) setFocus(to);
      }
      // The caption colour depends on whether the dialog is active, so both directions need a
      // repaint.
      invalidateRect(w, nullptr, false);
      return 0;
    // The dialog hands the focus on to a control, since keys are of use there. It keeps the focus
    // itself only when no control can take it.
    case kMsgSetFocus: {
      WindowId to = isWindow(s->lastFocus) && isChild(w, s->lastFocus) ? s->lastFocus : firstTabStop(w);
      if (to != kNoWindow) setFocus(to);
      return 0;
    }
    case kMsgSetFont:
      // Makes an own font from the sender's description, so the dialog does not depend on the
      // lifetime of the sender's object. The controls are not told; they get their font in
      // makeDialog.
      s->font =
          wParam ? Font::create(reinterpret_cast<const Font*>(wParam)->logFont()) : defaultControlFont();
      return 0;
    case kMsgGetFont:
      return reinterpret_cast<LResult>(s->font.get());
    case kMsgSetText: {
      // The default handling runs first, because the repaint reads the new caption through
      // windowText.
      const LResult r = defWindowProc(w, message, wParam, lParam);
      invalidateRect(w, nullptr, false);
      return r;
    }
    case kMsgLButtonDown: {
      const Point p{lowWordSigned(lParam), highWordSigned(lParam)};
      if (s->captionHeight <= 0 || p.y >= s->captionHeight) return 0;
      if (s->closeBox && closeBoxRect(w, *s).contains(p.x, p.y)) {
        // Return at once after this: the close may have destroyed the dialog and deleted s.
        sendMessage(w, kMsgClose);
        return 0;
      }
      s->dragging = true;
      // Screen coordinates are needed because client coordinates shift along with the window while
      // it is dragged.
      s->dragFrom = clientToScreen(w, p);
      s->dragRect = windowRect(w);
      setCapture(w);
      return 0;
    }
    case kMsgMouseMove:
      if (s->dragging) {
        const Point now = clientToScreen(w, Point{lowWordSigned(lParam), highWordSigned(lParam)});
        // The position is worked out from the start of the drag, so rounding or lost moves do not
        // add up. A window at left 100, grabbed at screen x 150 with the mouse now at 170, goes to
        // 100 + 170 - 150 = 120.
        setWindowPos(w, kNoWindow, s->dragRect.left + now.x - s->dragFrom.x,
                     s->dragRect.top + now.y - s->dragFrom.y, 0, 0,
                     kPosNoSize | kPosNoZOrder | kPosNoActivate);
      }
      return 0;
    case kMsgLButtonUp:
    case kMsgCaptureChanged:
      if (s->dragging) {
        // Cleared before the capture is released, so a kMsgCaptureChanged that follows from the
        // release finds nothing left to do. If another window took the capture, there is nothing
        // to release.
        s->dragging = false;
        if (message == kMsgLButtonUp && captureWindow() == w) releaseCapture();
      }
      return 0;
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

}  // namespace controls_detail

// ---------------------------------------------------------------------------
// Making dialogs.

namespace {

// Builds the hidden window, then its controls in template order, then sends kMsgInitDialog.
// Returns kNoWindow with dialogError set on failure. The procedure may end or destroy the dialog
// during the initialization, so callers must not assume that the returned window still exists.
WindowId makeDialog(const DialogTemplate& t, WindowId owner, DialogProc proc, LParam initParam, bool modal) {
  registerStandardControls();
  dialogError.clear();
  auto* s = new DialogState();
  s->proc = std::move(proc);
  s->initParam = initParam;
  s->modal = modal;
  s->owner = owner;
  // Face and height are independent: what the template leaves out comes from the default control
  // font. The height is negated because a negative LogFont height means character height rather
  // than cell height.
  if (!t.fontFace.empty() || t.fontHeight > 0) {
    LogFont lf = defaultControlFont()->logFont();
    if (!t.fontFace.empty()) lf.setFaceName(t.fontFace);
    if (t.fontHeight > 0) lf.height = -t.fontHeight;
    s->font = Font::create(lf);
  } else {
    s->font = defaultControlFont();
  }
  // The window is made hidden whatever the template says, so that it does not appear half filled;
  // runModal or createDialogIndirect shows it later.
  uint32_t style = (t.style & ~(kStyleChild | kStyleVisible)) | kStylePopup;
  if (hasCaption(style) || (style & kDialogStyleModalFrame)) style |= kStyleBorder;
  if (hasCaption(style)) {
    // The caption grows with the font. A font height of 15 gives 25, so a template of 200 by 100
    // with a border becomes a window of 202 by 127.
    s->captionHeight = metricsOf(s->font).height + 10;
    s->closeBox = style & kStyleSysMenu;
  }
  const int border = (style & kStyleBorder) ? 1 : 0;
  const int width = t.cx + 2 * border;
  const int height = t.cy + s->captionHeight + 2 * border;
  const Size screen = screenSize();
  const WindowId ownerTop = topLevelOf(owner);
  int x = t.x, y = t.y;
  if (style & kDialogStyleCenter) {
    // A hidden owner is no useful place to centre on, so the screen is used then. Over an owner at
    // left 100 with width 400, a dialog 200 wide lands at x 200.
    const Rect over = ownerTop != kNoWindow && isWindowVisible(ownerTop) ? windowRect(ownerTop)
                                                                         : Rect{0, 0, screen.cx, screen.cy};
    x = over.left + (over.width() - width) / 2;
    y = over.top + (over.height() - height) / 2;
  } else if (ownerTop != kNoWindow) {
    // Without centring, the template position counts from the owner's client area, or from the
    // screen if there is no owner.
    const Point origin = clientToScreen(ownerTop, Point{0, 0});
    x += origin.x;
    y += origin.y;
  }
  // Keeps the dialog on the screen. The inner max is needed because std::clamp requires an upper
  // bound not below the lower one; a dialog larger than the screen starts at 0.
  x = std::clamp(x, 0, std::max(0, screen.cx - width));
  y = std::clamp(y, 0, std::max(0, screen.cy - height));

  CreateParams p;
  p.className = kDialogClass;
  p.title = t.caption;
  p.style = style;
  p.exStyle = t.exStyle;
  // A dialog over a topmost owner must be topmost too, or it could lie hidden beneath the window
  // it has disabled.
  if (ownerTop != kNoWindow && (windowLong(ownerTop, kWindowLongExStyle) & kExStyleTopmost))
    p.exStyle |= kExStyleTopmost;
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  p.createParam = reinterpret_cast<LParam>(s);
  const WindowId dialog = createWindow(p);
  if (dialog == kNoWindow) {
    dialogError = "the dialog window cannot be made: " + lastWindowError();
    delete s;
    return kNoWindow;
  }
  for (size_t i = 0; i < t.items.size(); ++i) {
    const DialogItemTemplate& item = t.items[i];
    CreateParams c;
    c.className = item.className;
    c.title = item.text;
    c.style = item.style | kStyleChild;
    c.exStyle = item.exStyle;
    c.x = item.x;
    // Item positions count from below the caption: y 10 with a caption of 25 becomes 35 in the
    // client area.
    c.y = item.y + s->captionHeight;
    c.width = item.cx;
    c.height = item.cy;
    c.parent = dialog;
    c.id = item.id;
    const WindowId control = createWindow(c);
    if (control == kNoWindow) {
      // One failing control fails the whole dialog. The text is put together before destroyWindow,
      // which might change lastWindowError, and it counts the controls from 1.
      dialogError = "control " + std::to_string(i + 1) + " (id " + std::to_string(item.id) + ", class " +
                    toUtf8(item.className) + ") of dialog " + t.id.toString() +
                    " cannot be made: " + lastWindowError();
      destroyWindow(dialog);
      return kNoWindow;
    }
    sendMessage(control, kMsgSetFont, reinterpret_cast<WParam>(s->font.get()), 0);
    if (item.className == kButtonClass && (item.style & kButtonStyleTypeMask) == kButtonStyleDefPushButton)
      s->defId = item.id;
  }
  // The first tab stop goes to the procedure in wParam. A nonzero result asks for the focus to be
  // set there; 0 means that the procedure has chosen the focus itself.
  const WindowId first = firstTabStop(dialog);
  if (sendMessage(dialog, kMsgInitDialog, toWParam(first), initParam) && isWindow(dialog)) {
    if (first != kNoWindow) focusControl(dialog, first);
  }
  return dialog;
}

// Sets the answer's values into the dialog's controls; texts for the log.
std::u16string applyFields(WindowId dialog, const std::vector<FieldValue>& fields) {
  // Fields are applied in the given order, each as close to a user's action as its class allows.
  // The result reads like "5=abc; 6=(no such control)"; a missing control is noted and does not
  // stop the rest.
  std::u16string logged;
  for (const FieldValue& f : fields) {
    const WindowId c = getDlgItem(dialog, f.id);
    std::u16string shown = f.text;
    if (c == kNoWindow) {
      shown = u"(no such control)";
    } else {
      const std::u16string cls = windowClassName(c);
      if (equalsNoCase(cls, kButtonClass)) {
        // "checked" in either case or "1" checks the button; other texts uncheck it.
        const bool check = equalsNoCase(f.text, u"checked") || f.text == u"1";
        const uint32_t type = styleOf(c) & kButtonStyleTypeMask;
        // A radio button is clicked so that its group and the dialog react as to a user. Other
        // buttons change only if their state differs: an auto check box by a click, which toggles
        // it, the rest by setting the state directly.
        if (type == kButtonStyleAutoRadioButton && check)
          sendMessage(c, kButtonMsgClick);
        else if ((check ? kButtonChecked : kButtonUnchecked) !=
                 static_cast<uint32_t>(sendMessage(c, kButtonMsgGetCheck)))
          type == kButtonStyleAutoCheckBox
              ? (void)sendMessage(c, kButtonMsgClick)
              : (void)sendMessage(c, kButtonMsgSetCheck, check ? kButtonChecked : 0);
      } else if (equalsNoCase(cls, kListBoxClass)) {
        // The start index -1 searches the list from its beginning for an entry that equals the
        // text.
        LResult i = sendMessage(c, kListBoxMsgFindStringExact, static_cast<WParam>(-1),
                                reinterpret_cast<LParam>(f.text.c_str()));
        if (i < 0) shown += u" (not in the list)";
        // A negative index from a failed search is passed on, which clears the selection instead
        // of leaving an old one.
        sendMessage(c, kListBoxMsgSetCurSel, static_cast<WParam>(i));
        // Setting the selection by message does not notify the parent, so the notification is sent
        // by hand; without it the dialog would not update what depends on the choice.
        sendMessage(dialog, kMsgCommand, makeCommand(f.id, kListBoxNotifySelChange), toLParam(c));
      } else if (equalsNoCase(cls, kComboBoxClass)) {
        LResult i = sendMessage(c, kComboMsgFindStringExact, static_cast<WParam>(-1),
                                reinterpret_cast<LParam>(f.text.c_str()));
        if (i < 0) shown += u" (not in the list)";
        sendMessage(c, kComboMsgSetCurSel, static_cast<WParam>(i));
        sendMessage(dialog, kMsgCommand, makeCommand(f.id, kComboNotifySelChange), toLParam(c));
      } else {
        setWindowText(c, f.text);
        // The real text is already in the control; only the logged form is masked, for edits with
        // the password style or with a password character set at run time.
        if (equalsNoCase(cls, kEditClass) &&
            ((styleOf(c) & kEditStylePassword) || sendMessage(c, kEditMsgGetPasswordChar) != 0))
          shown = u"***";
      }
    }
    if (!logged.empty()) logged += u"; ";
    logged += toText(f.id) + u"=" + shown;
  }
  return logged;
}

// Dispatches what is queued for this thread (posted commands of the answer).
void drainQueue(WindowId dialog, DialogState* (*state)(WindowId)) {
  Message m;
  // The limit of 10000 messages keeps a dialog that posts to itself again and again from holding
  // the caller here.
  for (int i = 0; i < 10000 && peekMessage(&m, kNoWindow, 0, 0, kPeekRemove); ++i) {
    if (m.message == kMsgQuit) {
      // The quit message has been taken off the queue, so it is posted again for the outer message
      // loop.
      postQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    translateMessage(m);
    dispatchMessage(m);
    DialogState* s = state(dialog);
    if (!s || s->ended) break;
  }
}

// Lists the push buttons and owner-drawn buttons; check boxes, radio buttons and group boxes share
// the class but are no ways to answer the dialog.
std::u16string buttonTexts(WindowId dialog) {
  std::u16string out;
  for (WindowId c : controlsOf(dialog)) {
    if (!equalsNoCase(windowClassName(c), kButtonClass)) continue;
    const uint32_t type = styleOf(c) & kButtonStyleTypeMask;
    if (type != kButtonStylePushButton && type != kButtonStyleDefPushButton && type != kButtonStyleOwnerDraw)
      continue;
    if (!out.empty()) out += u", ";
    out += windowText(c);
  }
  return out;
}

// The texts of the dialog's static controls that have one, "id=text; ...".
std::u16string staticTexts(WindowId dialog) {
  std::u16string out;
  for (WindowId c : controlsOf(dialog)) {
    if (!equalsNoCase(windowClassName(c), kStaticClass)) continue;
    const std::u16string text = windowText(c);
    if (text.empty()) continue;
    if (!out.empty()) out += u"; ";
    out += toText(getDlgCtrlId(c)) + u"=" + text;
  }
  return out;
}

// Disables the owner, gets a result from an answer or from the operator, enables the owner and
// destroys the dialog. logEntry must point to an entry; it is filled here, and the caller writes
// it to the log.
intptr_t runModal(WindowId dialog, WindowId owner, bool consultResponder, const ResourceId& templateId,
                  DialogLogEntry* logEntry) {
  DialogState* s = dialogState(dialog);
  const WindowId ownerTop = topLevelOf(owner);
  // Remembered so that only a window disabled here is enabled again. With a second modal dialog
  // over the same owner, the inner one leaves the owner disabled for the outer one.
  const bool ownerWasEnabled = ownerTop != kNoWindow && isWindowEnabled(ownerTop);
  if (ownerWasEnabled) enableWindow(ownerTop, false);

  // Caption and buttons are read now, because the dialog may be gone by the time the entry is
  // logged.
  logEntry->kind = DialogKind::kDialog;
  logEntry->caption = windowText(dialog);
  logEntry->buttons = buttonTexts(dialog);
  if (!templateId.isNone())
    logEntry->text = templateId.isNumber() ? u"#" + toText(templateId.number()) : u"#" + templateId.name();

  std::optional<DialogAnswer> answer;
  if (consultResponder) {
    DialogQuery q;
    q.kind = DialogKind::kDialog;
    q.caption = logEntry->caption;
    q.templateId = templateId;
    q.defaultButton = s ? s->defId : kIdOk;
    answer = findAnswer(q);
  }
  // Three cases: an answer that does not ask to be shown is carried out, no answer without a
  // display cancels, and the rest goes to the operator. An answer with show set goes to the
  // operator as well, and its fields and button are not used.
  if (consultResponder && ((answer && !answer->show) || (!answer && !screenShown()))) {
    // Answered without an operator: values, then the button, as if pressed.
    if (answer) {
      logEntry->how = u"responder";
      logEntry->shown = staticTexts(dialog);
      logEntry->fields = applyFields(dialog, answer->fields);
    } else {
      logEntry->how = u"cancelled (no display)";
    }
    int button = answer ? answer->button : kIdCancel;
    // Button 0 in an answer stands for the dialog's default button, asked for only after the
    // fields are applied, as they may have changed it.
    if (button == 0) {
      const LResult def = sendMessage(dialog, kDialogMsgGetDefId);
      button = ((def >> 16) & 0xFFFF) == kDialogHasDefId ? static_cast<int>(def & 0xFFFF) : kIdOk;
    }
    // Applying the fields sends notifications, and their handlers may already have ended or
    // destroyed the dialog.
    s = dialogState(dialog);
    if (s && !s->ended) {
      const WindowId control = getDlgItem(dialog, button);
      // A real button is clicked so that its own behaviour takes part; an id without a button is
      // sent as a plain command.
      if (control != kNoWindow && equalsNoCase(windowClassName(control), kButtonClass))
        sendMessage(control, kButtonMsgClick);
      else
        sendMessage(dialog, kMsgCommand, makeCommand(button, kButtonNotifyClicked), toLParam(control));
      // The handler may have posted further commands that end the dialog, so the queue is worked
      // off before the answer is judged as refused.
      drainQueue(dialog, &dialogState);
    }
    s = dialogState(dialog);
    if (s && !s->ended) {
      // The dialog refused the answer (a check failed): cancel rather than hang.
      logEntry->how += u"; the answer did not close the dialog, cancelled";
      sendMessage(dialog, kMsgCommand, makeCommand(kIdCancel, kButtonNotifyClicked), 0);
      s = dialogState(dialog);
      // The Cancel command gives the procedure a chance to clean up; if it ignores that too, the
      // dialog is ended directly.
      if (s && !s->ended) endDialog(dialog, kIdCancel);
    }
  } else {
    logEntry->how = u"operator";
    showWindow(dialog, kShowNormal);
    setForegroundWindow(dialog);
    updateWindow(dialog);
    Message m;
    // The state is looked up in each round, since the last dispatched message may have destroyed
    // the dialog.
    while ((s = dialogState(dialog)) && !s->ended) {
      if (!getMessage(&m)) {
        if (m.message == kMsgQuit) {
          // Posted again so that the loops outside this one also see the quit; the dialog itself
          // counts as cancelled.
          postQuitMessage(static_cast<int>(m.wParam));
          endDialog(dialog, kIdCancel);
        }
        break;
      }
      // Must come before the dispatch: keys such as Tab, Enter and Escape are used up here and
      // would otherwise go to the focused control.
      if (!isDialogMessage(dialog, m)) {
        translateMessage(m);
        dispatchMessage(m);
      }
    }
  }
  s = dialogState(dialog);
  // Copied out before destroyWindow deletes the state. A dialog destroyed or left without
  // endDialog counts as cancelled.
  const intptr_t result = s ? (s->ended ? s->result : kIdCancel) : kIdCancel;
  // The owner is enabled before the dialog is destroyed; a disabled owner could not be activated,
  // and another window might come to the front.
  if (ownerWasEnabled) enableWindow(ownerTop, true);
  if (isWindow(dialog)) destroyWindow(dialog);
  if (ownerTop != kNoWindow && isWindow(ownerTop) && isWindowVisible(ownerTop)) setForegroundWindow(ownerTop);
  logEntry->answer = static_cast<int>(result);
  return result;
}

// A null module means the current resources, and keep then holds them so that the returned pointer
// stays valid while the caller keeps it. With a module given, keep stays empty and the caller must
// keep that module alive.
const DialogTemplate* findTemplate(const ResourceModule* module, const ResourceId& id,
                                   ResourceModulePtr* keep) {
  if (!module) {
    *keep = currentResources();
    module = keep->get();
  }
  const DialogTemplate* t = module->dialog(id);
  if (!t) dialogError = module->file().string() + ": dialog " + id.toString() + " not found";
  return t;
}

}  // namespace

// Appends to the template; the order of the calls becomes the tab order. The position counts from
// below the caption, and the child and visible styles are added to the given ones.
void addDialogItem(DialogTemplate& dialogTemplate, std::u16string_view className, int id, std::u16string text, int x,
                   int y, int cx, int cy, uint32_t style) {
  DialogItemTemplate i;
  i.className = std::u16string(className);
  i.id = id;
  i.text = std::move(text);
  i.x = x;
  i.y = y;
  i.cx = cx;
  i.cy = cy;
  i.style = kStyleChild | kStyleVisible | style;
  dialogTemplate.items.push_back(std::move(i));
}

// Returns -1 if the dialog cannot be made, and logs nothing then; lastDialogError has the reason.
// Otherwise the result is the value given to endDialog, or kIdCancel if the dialog went away
// without one.
intptr_t dialogBoxIndirect(const DialogTemplate& t, WindowId owner, DialogProc proc, LParam initParam) {
  const WindowId dialog = makeDialog(t, owner, std::move(proc), initParam, true);
  if (dialog == kNoWindow) return -1;
  DialogLogEntry entry;
  const intptr_t result = runModal(dialog, owner, true, t.id, &entry);
  logDialog(entry);
  return result;
}

intptr_t dialogBox(const ResourceModule* module, const ResourceId& templateId, WindowId owner,
                   DialogProc proc, LParam initParam) {
  // Lives until the modal loop is over, because the template is still read after the window has
  // been made.
  ResourceModulePtr keep;
  const DialogTemplate* t = findTemplate(module, templateId, &keep);
  if (!t) return -1;
  return dialogBoxIndirect(*t, owner, std::move(proc), initParam);
}

// Returns at once without a message loop; the caller's loop has to pass messages to
// isDialogMessage for the dialog keys to work. The visible style, held back by makeDialog, takes
// effect here once the controls exist.
WindowId createDialogIndirect(const DialogTemplate& t, WindowId owner, DialogProc proc, LParam initParam) {
  const WindowId dialog = makeDialog(t, owner, std::move(proc), initParam, false);
  if (dialog != kNoWindow && (t.style & kStyleVisible)) showWindow(dialog, kShowNormal);
  return dialog;
}

WindowId createDialog(const ResourceModule* module, const ResourceId& templateId, WindowId owner,
                      DialogProc proc, LParam initParam) {
  ResourceModulePtr keep;
  const DialogTemplate* t = findTemplate(module, templateId, &keep);
  if (!t) return kNoWindow;
  return createDialogIndirect(*t, owner, std::move(proc), initParam);
}

// Only marks the dialog, so a procedure can call it while handling a message. A later call before
// the loop looks replaces the result. A modeless dialog is just hidden, and destroying it is left
// to the caller.
bool endDialog(WindowId dialog, intptr_t result) {
  DialogState* s = dialogState(dialog);
  if (!s) return false;
  s->ended = true;
  s->result = result;
  if (s->modal)
    postMessage(dialog, kMsgNull);
  else
    showWindow(dialog, kShowHide);
  return true;
}

std::string lastDialogError() { return dialogError; }

void setDialogResult(WindowId dialog, LResult result) {
  if (DialogState* s = dialogState(dialog)) s->msgResult = result;
}

int dialogCaptionHeight(WindowId dialog) {
  DialogState* s = dialogState(dialog);
  return s ? s->captionHeight : 0;
}

// Returns true if the key has been used up and must not be dispatched. Handles only key-down and
// character messages for the dialog or a window inside it, and asks the receiving control first
// which keys it wants for itself.
bool isDialogMessage(WindowId dialog, const Message& m) {
  if (!dialogState(dialog) || (m.window != dialog && !isChild(dialog, m.window))) return false;
  if (m.message != kMsgKeyDown && m.message != kMsgChar) return false;
  const int key = static_cast<int>(m.wParam);
  const uint32_t code = dialogCode(m.window, &m);
  if (code & kDialogCodeWantAllKeys) return false;
  if (m.message == kMsgChar) {
    // The characters of the keys handled below never reach the controls.
    return key == u'\t' ? !(code & kDialogCodeWantTab) : (key == u'\r' || key == 27);
  }
  switch (key) {
    case kKeyTab: {
      if (code & kDialogCodeWantTab) return false;
      // The high bit of the key state tells that Shift is held down now.
      const bool back = keyState(kKeyShift) & 0x8000;
      // If the dialog itself has the key, the search starts from no control and so finds the first
      // tab stop, or the last one with Shift.
      focusControl(dialog, nextDlgTabItem(dialog, m.window == dialog ? kNoWindow : m.window, back));
      return true;
    }
    case kKeyReturn:
      pressDefault(dialog, focusWindow());
      return true;
    case kKeyEscape: {
      const WindowId cancel = getDlgItem(dialog, kIdCancel);
      // With Cancel disabled, Escape is used up without effect, the same rule as for closing the
      // window.
      if (cancel != kNoWindow && !isWindowEnabled(cancel)) return true;
      sendMessage(dialog, kMsgCommand, makeCommand(kIdCancel, kButtonNotifyClicked), toLParam(cancel));
      return true;
    }
    case kKeyLeft:
    case kKeyUp:
    case kKeyRight:
    case kKeyDown: {
      if ((code & kDialogCodeWantArrows) || m.window == dialog) return false;
      std::vector<WindowId> group = groupOf(dialog, m.window);
      auto self = std::find(group.begin(), group.end(), m.window);
      // With no other control to move to, the key is still used up.
      if (self == group.end() || group.size() < 2) return true;
      const bool back = key == kKeyLeft || key == kKeyUp;
      const size_t n = group.size();
      size_t at = static_cast<size_t>(self - group.begin());
      for (size_t k = 1; k < n; ++k) {
        // Steps around the group with wrap-around; adding n - k steps back without going below
        // zero. In a group of 4 at index 1, back gives (1 + 3) % 4 = 0 and forward gives 2;
        // forward from 3 wraps to 0.
        const WindowId c = group[(at + (back ? n - k : k)) % n];
        if (!(styleOf(c) & kStyleVisible) || (styleOf(c) & kStyleDisabled) ||
            (dialogCode(c) & kDialogCodeStatic))
          continue;
        focusControl(dialog, c);
        // Radio buttons are clicked as the focus reaches them, so the choice follows the arrows.
        // The type bits can mean something else in other classes, hence the second test through
        // the dialog code.
        if ((styleOf(c) & kButtonStyleTypeMask) == kButtonStyleAutoRadioButton &&
            (dialogCode(c) & kDialogCodeRadioButton))
          sendMessage(c, kButtonMsgClick);
        break;
      }
      return true;
    }
    default:
      return false;
  }
}

WindowId getDlgItem(WindowId dialog, int id) { return childWithId(dialog, id); }
int getDlgCtrlId(WindowId control) { return idOf(control); }

// A missing control gives 0, which cannot be told apart from a control that answers 0.
LResult sendDlgItemMessage(WindowId dialog, int id, uint32_t message, WParam wParam, LParam lParam) {
  const WindowId c = getDlgItem(dialog, id);
  return c == kNoWindow ? 0 : sendMessage(c, message, wParam, lParam);
}

bool setDlgItemText(WindowId dialog, int id, std::u16string_view text) {
  const WindowId c = getDlgItem(dialog, id);
  return c != kNoWindow && setWindowText(c, text);
}

std::u16string getDlgItemText(WindowId dialog, int id) {
  const WindowId c = getDlgItem(dialog, id);
  return c == kNoWindow ? std::u16string() : windowText(c);
}

std::u16string getListItemText(WindowId control, LResult index, bool combo) {
  const uint32_t lengthMessage = combo ? kComboMsgGetLBTextLen : kListBoxMsgGetTextLen;
  const uint32_t textMessage = combo ? kComboMsgGetLBText : kListBoxMsgGetText;
  const LResult length = sendMessage(control, lengthMessage, static_cast<WParam>(index));
  if (length < 0) return {};
  // One more character than the length, for the terminator that the control writes; it is cut off
  // afterwards. For a text of 5 characters the buffer has 6 and the result 5.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  sendMessage(control, textMessage, static_cast<WParam>(index), reinterpret_cast<LParam>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// Unsigned output keeps the low 32 bits, so -1 is written as 4294967295; signed output writes the
// value as it is.
bool setDlgItemInt(WindowId dialog, int id, int64_t value, bool isSigned) {
  return setDlgItemText(dialog, id,
                        isSigned ? toText(value) : toText(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}

// The whole trimmed text must be one number in the 32-bit range: " 42 " gives 42, while "42a"
// fails because the parsed length 2 is not 3. On failure the result is 0, so only ok separates
// that from a real 0.
int64_t getDlgItemInt(WindowId dialog, int id, bool* ok, bool isSigned) {
  const std::u16string text = getDlgItemText(dialog, id);
  const std::u16string_view t = trim(text);
  bool good = false;
  int64_t value = 0;
  if (isSigned) {
    auto p = parseInt32(t);
    good = p.found() && p.length == t.size() && !p.outOfRange;
    value = p.value;
  } else {
    auto p = parseUInt32(t);
    // A leading minus is refused here explicitly, whatever the parser makes of it.
    good = p.found() && p.length == t.size() && !p.outOfRange && (t.empty() || t[0] != u'-');
    value = p.value;
  }
  if (ok) *ok = good;
  return good ? value : 0;
}

bool checkDlgButton(WindowId dialog, int id, uint32_t state) {
  const WindowId c = getDlgItem(dialog, id);
  if (c == kNoWindow) return false;
  sendMessage(c, kButtonMsgSetCheck, state);
  return true;
}

uint32_t isDlgButtonChecked(WindowId dialog, int id) {
  return static_cast<uint32_t>(sendDlgItemMessage(dialog, id, kButtonMsgGetCheck));
}

// Checks one id and unchecks the others from first to last, skipping ids without a control.
// Returns false if the wanted id is outside the range or has no control; the rest are unchecked
// all the same.
bool checkRadioButton(WindowId dialog, int first, int last, int check) {
  bool found = false;
  for (int id = first; id <= last; ++id) {
    const WindowId c = getDlgItem(dialog, id);
    if (c == kNoWindow) continue;
    sendMessage(c, kButtonMsgSetCheck, id == check ? kButtonChecked : kButtonUnchecked);
    found = found || id == check;
  }
  return found;
}

WindowId nextDlgTabItem(WindowId dialog, WindowId from, bool previous) {
  std::vector<WindowId> all = controlsOf(dialog);
  if (all.empty()) return kNoWindow;
  // A control inside another control (the edit of a combo box) counts as its parent.
  while (from != kNoWindow && parentOf(from) != dialog && parentOf(from) != kNoWindow) from = parentOf(from);
  auto self = std::find(all.begin(), all.end(), from);
  const size_t n = all.size();
  // An unknown start is placed so that the first step lands on an end: with 3 controls, forward
  // starts at 2 and tries 0, back starts at 0 and tries 2.
  const size_t at = self == all.end() ? (previous ? 0 : n - 1) : static_cast<size_t>(self - all.begin());
  // Going up to n brings the search back to the start, so a lone tab stop returns itself. If no
  // control takes the focus, the starting window is returned.
  for (size_t k = 1; k <= n; ++k) {
    const WindowId c = all[(at + (previous ? n - k : k)) % n];
    if (takesFocus(c)) return c;
  }
  return from;
}

bool centerWindow(WindowId window, WindowId over) {
  if (!isWindow(window)) return false;
  const Size screen = screenSize();
  const Rect area = over != kNoWindow && isWindow(over) ? windowRect(over) : Rect{0, 0, screen.cx, screen.cy};
  const Rect r = windowRect(window);
  int x = area.left + (area.width() - r.width()) / 2;
  int y = area.top + (area.height() - r.height()) / 2;
  // Clamped while still in screen coordinates; the conversion below must come after it, because a
  // child window is placed relative to its parent.
  x = std::clamp(x, 0, std::max(0, screen.cx - r.width()));
  y = std::clamp(y, 0, std::max(0, screen.cy - r.height()));
  const WindowId parent = parentOf(window);
  if (parent != kNoWindow) {
    const Point p = screenToClient(parent, Point{x, y});
    x = p.x;
    y = p.y;
  }
  return setWindowPos(window, kNoWindow, x, y, 0, 0, kPosNoSize | kPosNoZOrder | kPosNoActivate);
}

// ---------------------------------------------------------------------------
// Message boxes.

std::vector<int> messageBoxButtons(uint32_t type) {
  // The order matters: it is the order from left to right on the box and the one by which
  // messageBoxDefaultButton counts. An unknown type gets OK alone.
  switch (type & kMessageBoxTypeMask) {
    case kMessageBoxOkCancel:
      return {kIdOk, kIdCancel};
    case kMessageBoxAbortRetryIgnore:
      return {kIdAbort, kIdRetry, kIdIgnore};
    case kMessageBoxYesNoCancel:
      return {kIdYes, kIdNo, kIdCancel};
    case kMessageBoxYesNo:
      return {kIdYes, kIdNo};
    case kMessageBoxRetryCancel:
      return {kIdRetry, kIdCancel};
    default:
      return {kIdOk};
  }
}

int messageBoxDefaultButton(uint32_t type) {
  const std::vector<int> buttons = messageBoxButtons(type);
  // The default bits hold a zero-based position above the low 8 bits. 0x100 gives 1, which is No
  // in a box with Yes and No; a position past the last button falls back to the first.
  const size_t n = (type & kMessageBoxDefMask) >> 8;
  return buttons[n < buttons.size() ? n : 0];
}

std::u16string_view buttonName(int id) {
  switch (id) {
    case kIdOk:
      return u"OK";
    case kIdCancel:
      return u"Cancel";
    case kIdAbort:
      return u"Abort";
    case kIdRetry:
      return u"Retry";
    case kIdIgnore:
      return u"Ignore";
    case kIdYes:
      return u"Yes";
    case kIdNo:
      return u"No";
    default:
      return u"";
  }
}

namespace controls_detail {

// Draws a 32 by 32 icon with its corner at x, y. Without icon bits nothing is drawn; an icon that
// is neither exclamation, hand nor question gets the "i". The previous pen and brush are put back
// at the end.
void drawMessageIcon(DeviceContext& dc, int x, int y, uint32_t iconFlags) {
  const uint32_t icon = iconFlags & kMessageBoxIconMask;
  if (!icon) return;
  BrushPtr oldBrush;
  PenPtr oldPen = dc.selectPen(Pen::create(PenStyle::Solid, 1, rgb(0, 0, 0)));
  LogFont lf = defaultControlFont()->logFont();
  lf.height = -22;
  lf.weight = 700;
  FontPtr font = Font::create(lf);
  if (icon == kMessageBoxIconExclamation) {
    oldBrush = dc.selectBrush(solidBrush(rgb(255, 220, 0)));
    const Point tri[3] = {{x + 16, y + 1}, {x + 31, y + 30}, {x + 1, y + 30}};
    dc.polygon(tri);
    textIn(dc, font, u"!", Rect{x, y + 6, x + 32, y + 30}, kTextCenter | kTextVCenter | kTextSingleLine,
           rgb(0, 0, 0));
  } else {
    const ColorRef back = icon == kMessageBoxIconHand ? rgb(208, 0, 0) : rgb(0, 64, 192);
    oldBrush = dc.selectBrush(solidBrush(back));
    dc.ellipse(x, y, x + 32, y + 32);
    const char16_t* mark = icon == kMessageBoxIconHand ? u"X" : icon == kMessageBoxIconQuestion ? u"?" : u"i";
    textIn(dc, font, mark, Rect{x, y, x + 32, y + 32}, kTextCenter | kTextVCenter | kTextSingleLine,
           rgb(255, 255, 255));
  }
  dc.selectBrush(oldBrush);
  dc.selectPen(oldPen);
}

}  // namespace controls_detail

// Returns the id of a button. The answer comes from the responder, from the default button if
// there is no display, or from a dialog built here and run by runModal; each way writes one log
// entry.
int messageBox(WindowId owner, std::u16string_view text, std::u16string_view caption, uint32_t type) {
  registerStandardControls();
  const std::vector<int> buttons = messageBoxButtons(type);
  const int def = messageBoxDefaultButton(type);
  DialogLogEntry entry;
  entry.kind = DialogKind::kMessageBox;
  entry.caption = caption;
  entry.text = text;
  for (int b : buttons)
    entry.buttons += (entry.buttons.empty() ? u"" : u", ") + std::u16string(buttonName(b));

  DialogQuery q;
  q.kind = DialogKind::kMessageBox;
  q.caption = caption;
  q.text = text;
  q.buttons = buttons;
  q.defaultButton = def;
  q.type = type;
  const std::optional<DialogAnswer> answer = findAnswer(q);
  if (answer && !answer->show) {
    int b = answer->button == 0 ? def : answer->button;
    entry.how = u"responder";
    // An answer that names a button the box lacks is replaced by the default and noted in the log,
    // so the caller does not get an id it did not ask for.
    if (std::find(buttons.begin(), buttons.end(), b) == buttons.end()) {
      entry.how = u"responder answered " + toText(b) + u", which the box does not have; default button";
      b = def;
    }
    entry.answer = b;
    logDialog(entry);
    return b;
  }
  // Without a display a message box takes its default button, whereas a template dialog is
  // cancelled in runModal.
  if (!answer && !screenShown()) {
    entry.how = u"default (no display)";
    entry.answer = def;
    logDialog(entry);
    return def;
  }

  // Shown: icon, text and buttons laid out for the text.
  const FontPtr font = defaultControlFont();
  const Size screen = screenSize();
  // The text wraps at 480 pixels, or earlier on a small screen, but not below 200: a screen 400
  // wide gives 280, one 300 wide gives 200.
  const int maxText = std::max(200, std::min(480, screen.cx - 120));
  auto measure = DeviceContext::createCompatible(nullptr);
  measure->selectFont(font);
  Rect textRect{0, 0, maxText, 0};
  // An empty text is measured as one space, so the box still has the height of a line.
  measure->drawText(text.empty() ? u" " : text, textRect,
                    kTextWordBreak | kTextCalcRect | kTextExpandTabs | kTextNoPrefix);
  const bool hasIcon = (type & kMessageBoxIconMask) != 0;
  const int buttonWidth = 80, buttonHeight = 28, gap = 8, margin = 14;
  const int iconSpace = hasIcon ? 32 + margin : 0;
  const int contentHeight = std::max(hasIcon ? 32 : 0, textRect.height());
  // Three buttons take 3 * 88 - 8 = 256 pixels, as there is no gap after the last, so such a box
  // is at least 256 + 28 = 284 wide.
  const int buttonsWidth = static_cast<int>(buttons.size()) * (buttonWidth + gap) - gap;
  const int width = std::max(margin * 2 + iconSpace + textRect.width(), buttonsWidth + 2 * margin);
  // With an icon and one line of text the content is 32 high, which makes 14 + 32 + 14 + 28 + 14 =
  // 102.
  const int height = margin + contentHeight + margin + buttonHeight + margin;

  DialogTemplate t;
  t.caption = caption;
  // The 2 pixels left over are for the border that makeDialog adds on both sides.
  t.cx = std::min(width, screen.cx - 2);
  t.cy = height;
  t.style = kStylePopup | kStyleCaption | kDialogStyleCenter | kDialogStyleModalFrame;
  // A close box is offered only where closing has a clear meaning: there is a Cancel button or
  // just one button. A box with Yes and No has to be answered.
  const bool canCancel =
      std::find(buttons.begin(), buttons.end(), kIdCancel) != buttons.end() || buttons.size() == 1;
  if (canCancel) t.style |= kStyleSysMenu;
  if (type & (kMessageBoxTopmost | kMessageBoxSystemModal)) t.exStyle |= kExStyleTopmost;
  // The procedure below recognizes the icon by the id 20 when it is asked to draw it.
  if (hasIcon)
    t.items.push_back({std::u16string(kStaticClass), 20, u"", margin, margin, 32, 32,
                       kStyleChild | kStyleVisible | kStaticStyleOwnerDraw, 0});
  t.items.push_back(
      {std::u16string(kStaticClass), 21, std::u16string(text), margin + iconSpace,
       margin + (contentHeight - textRect.height()) / 2, textRect.width() + 2, textRect.height(),
       kStyleChild | kStyleVisible | ((type & kMessageBoxRight) ? kStaticStyleRight : kStaticStyleLeft) |
           kStaticStyleNoPrefix,
       0});
  int x = (t.cx - buttonsWidth) / 2;
  for (int b : buttons) {
    t.items.push_back({std::u16string(kButtonClass), b, std::u16string(buttonName(b)), x,
                       height - margin - buttonHeight, buttonWidth, buttonHeight,
                       kStyleChild | kStyleVisible | kStyleTabStop |
                           (b == def ? kButtonStyleDefPushButton : kButtonStylePushButton),
                       0});
    x += buttonWidth + gap;
  }
  // Captures by value, as makeDialog keeps a copy of the procedure in the dialog's state.
  auto proc = [buttons, def, type](WindowId box, uint32_t message, WParam wParam, LParam lParam) -> LResult {
    switch (message) {
      case kMsgInitDialog:
        sendMessage(box, kDialogMsgSetDefId, static_cast<WParam>(def));
        focusControl(box, getDlgItem(box, def));
        // 0 tells makeDialog that the focus is already set; otherwise it would move it from the
        // default button to the first tab stop.
        return 0;
      case kMsgDrawItem: {
        const auto* di = reinterpret_cast<const DrawItemInfo*>(lParam);
        if (di && di->controlId == 20) {
          fill(*di->dc, di->rect, systemColor(kColorButtonFace));
          drawMessageIcon(*di->dc, di->rect.left, di->rect.top, type);
          return 1;
        }
        return 0;
      }
      case kMsgCommand: {
        int id = commandId(wParam);
        // Commands are reported as handled even when ignored. Returning 0 would let
        // dialogWindowProc end the box on OK or Cancel, also in a box that has no such button.
        if (commandCode(wParam) != kButtonNotifyClicked) return 1;
        if (std::find(buttons.begin(), buttons.end(), id) == buttons.end()) {
          // Escape and the close box: Cancel, or OK in a box with OK alone.
          if (id != kIdCancel || buttons.size() != 1) return 1;
          id = buttons[0];
        }
        endDialog(box, id);
        return 1;
      }
      default:
        return 0;
    }
  };
  const WindowId box = makeDialog(t, owner, proc, 0, true);
  // The caller expects a button id, so a box that cannot be made answers with its default, and the
  // reason goes to the log.
  if (box == kNoWindow) {
    entry.how = u"default (the box cannot be shown: " + fromUtf8(dialogError) + u")";
    entry.answer = def;
    logDialog(entry);
    return def;
  }
  // Filled by runModal but not logged, since entry already describes the message box. The
  // responder was asked above, so runModal is told not to ask again.
  DialogLogEntry modal;
  const int result = static_cast<int>(runModal(box, owner, false, ResourceId(), &modal));
  entry.how = u"operator";
  entry.answer = result;
  logDialog(entry);
  return result;
}

}  // namespace platform
