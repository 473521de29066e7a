// Drop-down list combo boxes: a selection field with a button, and a list
// that drops down over the other windows. The items live in that list (a
// list box of the class kComboListClass); combo messages are handed to it.
#include <algorithm>

#include "platform/controls/control_internal.h"
#include "platform/window/screen.h"

namespace platform::controls_detail {
namespace {

// The field's side of the control. Items and selection are kept in the separate list window; here
// are only its handle, whether it is down, and the sizes. selectionBefore is valid from dropDown
// to closeUp and lets the latter restore or compare the selection.
struct ComboState {
  FontSlot font;
  WindowId list = kNoWindow;
  bool dropped = false;
  bool focused = false;
  int selectionBefore = -1;
  int fieldHeight = 0;
  // The greatest height of the open list, without the field.
  int dropHeight = 0;
};

// Asks the list each time, so there is no second copy of the selection to keep in step. A negative
// answer means nothing is selected.
int current(const ComboState& s) { return static_cast<int>(sendMessage(s.list, kListBoxMsgGetCurSel)); }

Rect buttonRect(WindowId w) {
  const Rect c = clientRect(w);
  // The button is a little wider than a scroll bar but never wider than the field is high. With a
  // scroll bar size of 16 and a client 100 by 24 it covers x from 82 to 100.
  const int size = std::min(c.height(), scrollBarSize() + 2);
  return {c.right - size, c.top, c.right, c.bottom};
}

// Opens the list under the field, or above it when there is no room below. It does nothing when
// the list is already open or does not exist.
void dropDown(WindowId w, ComboState& s) {
  if (s.dropped || s.list == kNoWindow) return;
  // Comes before the list is measured, so that a parent that fills the list in answer to it gets
  // the right height.
  notifyParent(w, kComboNotifyDropDown);
  const Rect combo = windowRect(w);
  const int itemHeight = static_cast<int>(sendMessage(s.list, kListBoxMsgGetItemHeight, 0));
  const int n = static_cast<int>(sendMessage(s.list, kListBoxMsgGetCount));
  // Fits the list to its items, with dropHeight as the limit. With items 16 high and a dropHeight
  // of 120, three items give 50 and twenty items give 120. An empty list still gets room for one
  // line.
  int height = std::min(std::max(1, n) * std::max(1, itemHeight) + 2, std::max(itemHeight + 2, s.dropHeight));
  const Size screen = screenSize();
  int y = combo.bottom;
  // Goes above only if the list fits there completely. On a screen 600 high, a combo from 556 to
  // 580 with a list of 120 opens at 436; otherwise the list stays below and the next line shortens
  // it to what is left, but not under one item.
  if (y + height > screen.cy && combo.top - height >= 0) y = combo.top - height;
  height = std::min(height, std::max(itemHeight + 2, screen.cy - y));
  // Remembered before the user can move the highlight, as cancelling goes back to it.
  s.selectionBefore = current(s);
  s.dropped = true;
  setWindowPos(s.list, kPlaceTopmost, combo.left, y, combo.width(), height, kPosShowWindow | kPosNoActivate);
  if (s.selectionBefore >= 0)
    sendMessage(s.list, kListBoxMsgSetTopIndex, static_cast<WParam>(s.selectionBefore));
  // The list takes the capture so that presses outside it reach it as well while it is open.
  setCapture(s.list);
  invalidateRect(w, nullptr, false);
}

// Closes the list and settles the selection. With accept, a chosen index of 0 or more is selected
// and -1 keeps what the list has highlighted; without it, the earlier selection comes back. The
// parent hears how it ended, then that the list closed, and last of a changed selection.
void closeUp(WindowId w, ComboState& s, bool accept, int chosen) {
  if (!s.dropped) return;
  // Cleared first, so that a call that comes back in while the list is being hidden returns at
  // once.
  s.dropped = false;
  if (captureWindow() == s.list) releaseCapture();
  showWindow(s.list, kShowHide);
  // A tap in the list made it the foreground window: give that back.
  WindowId top = w;
  while (parentOf(top) != kNoWindow) top = parentOf(top);
  if (foregroundWindow() != top && isWindowVisible(top) && isWindowEnabled(top)) setForegroundWindow(top);
  if (accept) {
    if (chosen >= 0) sendMessage(s.list, kListBoxMsgSetCurSel, static_cast<WParam>(chosen));
    notifyParent(w, kComboNotifySelEndOk);
  } else {
    sendMessage(s.list, kListBoxMsgSetCurSel, static_cast<WParam>(static_cast<intptr_t>(s.selectionBefore)));
    notifyParent(w, kComboNotifySelEndCancel);
  }
  notifyParent(w, kComboNotifyCloseUp);
  invalidateRect(w, nullptr, false);
  // One comparison with the selection from before the opening: moving the highlight back and forth
  // while the list is open reports at most one change, and cancelling reports none.
  if (accept && current(s) != s.selectionBefore) notifyParent(w, kComboNotifySelChange);
}

void paintCombo(WindowId w, ComboState& s) {
  PaintScope paint(w);
  DeviceContext* dc = paint.dc();
  if (!dc) return;
  const Rect client = clientRect(w);
  const bool enabled = isWindowEnabled(w);
  fill(*dc, client, enabled ? systemColor(kColorWindow) : systemColor(kColorButtonFace));
  drawEdge(*dc, client, Edge::kSunken);
  const Rect button = buttonRect(w).inflatedBy(-2, -2);
  drawArrowBox(*dc, button, Arrow::kDown, s.dropped, enabled);
  // What remains left of the button, inside the sunken edge; the three pixels at top and bottom
  // are why a field height set by message gets 6 added.
  Rect field{client.left + 3, client.top + 3, button.left - 1, client.bottom - 3};
  const int cur = current(s);
  const uint32_t style = styleOf(w);
  if (style & (kComboStyleOwnerDrawFixed | kComboStyleOwnerDrawVariable)) {
    DrawItemInfo di;
    di.controlType = kOwnerDrawComboBox;
    di.controlId = static_cast<uint32_t>(idOf(w));
    // With no selection this becomes the largest unsigned value, and the item data below is sent
    // as 0; the parent has to expect that.
    di.itemId = static_cast<uint32_t>(cur);
    di.action = kDrawEntire;
    di.state = kItemComboBoxEdit | (s.focused && !s.dropped ? kItemSelected | kItemFocus : 0) |
               (enabled ? 0 : kItemDisabled);
    di.window = w;
    di.dc = dc;
    di.rect = field;
    di.itemData = cur >= 0 ? static_cast<uintptr_t>(sendMessage(s.list, kListBoxMsgGetItemData, cur)) : 0;
    // Whatever the parent changes in the context while drawing is undone afterwards.
    const int level = dc->save();
    sendDrawItem(parentOf(w), w, di);
    dc->restore(level);
    return;
  }
  ColorRef textColor = enabled ? systemColor(kColorWindowText) : systemColor(kColorGrayText);
  // The highlight shows only while the field has the focus and the list is closed; an open list
  // shows its own.
  if (s.focused && !s.dropped) {
    fill(*dc, field, systemColor(kColorHighlight));
    textColor = systemColor(kColorHighlightText);
  }
  if (cur >= 0) {
    const auto len = sendMessage(s.list, kListBoxMsgGetTextLen, cur);
    // One more character than the length, for the terminator the list writes; resize then removes
    // it. For a length of 5 the buffer has 6. A negative length, the error answer, is treated as
    // 0.
    std::u16string text(static_cast<size_t>(std::max<LResult>(0, len)) + 1, u'\0');
    sendMessage(s.list, kListBoxMsgGetText, cur, reinterpret_cast<LParam>(text.data()));
    text.resize(static_cast<size_t>(std::max<LResult>(0, len)));
    textIn(*dc, s.font.get(), text, field.inflatedBy(-2, 0), kTextLeft | kTextVCenter | kTextSingleLine,
           textColor);
  }
  if (s.focused && !s.dropped) drawFocusRect(*dc, field);
}

// The combo message that a list message stands for.
uint32_t listMessageFor(uint32_t message) {
  // These messages are passed on with their parameters unchanged. The answer 0 means the message
  // is none of them, and comboProc goes on to its own switch.
  switch (message) {
    case kComboMsgAddString:
      return kListBoxMsgAddString;
    case kComboMsgDeleteString:
      return kListBoxMsgDeleteString;
    case kComboMsgGetCount:
      return kListBoxMsgGetCount;
    case kComboMsgGetCurSel:
      return kListBoxMsgGetCurSel;
    case kComboMsgGetLBText:
      return kListBoxMsgGetText;
    case kComboMsgGetLBTextLen:
      return kListBoxMsgGetTextLen;
    case kComboMsgInsertString:
      return kListBoxMsgInsertString;
    case kComboMsgResetContent:
      return kListBoxMsgResetContent;
    case kComboMsgFindString:
      return kListBoxMsgFindString;
    case kComboMsgFindStringExact:
      return kListBoxMsgFindStringExact;
    case kComboMsgSelectString:
      return kListBoxMsgSelectString;
    case kComboMsgSetCurSel:
      return kListBoxMsgSetCurSel;
    case kComboMsgGetItemData:
      return kListBoxMsgGetItemData;
    case kComboMsgSetItemData:
      return kListBoxMsgSetItemData;
    default:
      return 0;
  }
}

}  // namespace

// Ties the field to its list window: list messages are passed on, keys are sent to the list even
// while it is hidden, and opening and closing go through dropDown and closeUp alone, so the
// notifications keep their order.
LResult comboProc(WindowId w, uint32_t message, WParam wParam, LParam lParam) {
  ComboState* s = stateOf<ComboState>(w);
  // Until the state exists (or after it is gone) the window behaves as a plain one.
  if (!s && message != kMsgNcCreate) return defWindowProc(w, message, wParam, lParam);
  LResult result = 0;
  if (s && s->font.handle(w, message, wParam, lParam, &result)) {
    // The list gets the same font message, so that field and items match.
    if (s->list != kNoWindow) sendMessage(s->list, message, wParam, lParam);
    if (message == kMsgSetFont) {
      // The field's height follows the font, for example 16 + 8 = 24; the width stays.
      s->fieldHeight = metricsOf(s->font.get()).height + 8;
      setWindowPos(w, kNoWindow, 0, 0, windowRect(w).width(), s->fieldHeight,
                   kPosNoMove | kPosNoZOrder | kPosNoActivate);
    }
    return result;
  }
  if (const uint32_t lm = s ? listMessageFor(message) : 0) {
    // No notification is sent from here, so a selection made by the program does not come back to
    // the parent as a change by the user.
    LResult r = sendMessage(s->list, lm, wParam, lParam);
    // Index -1 is a request for no selection, and it answers with the error value whatever the
    // list returned.
    if (message == kComboMsgSetCurSel && static_cast<intptr_t>(wParam) == -1) r = kComboError;
    invalidateRect(w, nullptr, false);
    return r;
  }
  switch (message) {
    case kMsgNcCreate:
      attachState<ComboState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgCreate: {
      const auto* ci = reinterpret_cast<const CreateInfo*>(lParam);
      const uint32_t style = styleOf(w);
      uint32_t listStyle = kStylePopup | kStyleBorder | kStyleVScroll;
      if (style & kComboStyleSort) listStyle |= kListBoxStyleSort;
      if (style & kComboStyleOwnerDrawFixed) listStyle |= kListBoxStyleOwnerDrawFixed;
      if (style & kComboStyleOwnerDrawVariable) listStyle |= kListBoxStyleOwnerDrawVariable;
      if (style & kComboStyleHasStrings) listStyle |= kListBoxStyleHasStrings;
      s->fieldHeight = metricsOf(s->font.get()).height + 8;
      // The height given at creation includes the open list. With a field of 24, a height of 200
      // leaves 176 for the list; a height of 24 leaves 0, which is under three fields, so six
      // fields, 144, are used instead.
      s->dropHeight = std::max(0, (ci ? ci->height : 0) - s->fieldHeight);
      if (s->dropHeight < 3 * s->fieldHeight) s->dropHeight = 6 * s->fieldHeight;
      CreateParams p;
      p.className = kComboListClass;
      p.style = listStyle;
      p.exStyle = kExStyleTopmost;
      p.x = 0;
      p.y = 0;
      p.width = ci ? std::max(1, ci->width) : 100;
      p.height = s->dropHeight;
      // The list is created as a popup and learns here which combo it belongs to. The combo has to
      // destroy it itself, in kMsgDestroy.
      p.createParam = toLParam(w);
      s->list = createWindow(p);
      // A combo cannot work without its list, so -1 makes the creation fail.
      if (s->list == kNoWindow) return -1;
      // Shrinks the window from the height given at creation to the field alone.
      setWindowPos(w, kNoWindow, 0, 0, ci ? ci->width : 100, s->fieldHeight,
                   kPosNoMove | kPosNoZOrder | kPosNoActivate);
      return 0;
    }
    case kMsgDestroy:
      if (s->list != kNoWindow) destroyWindow(s->list);
      // With the handle cleared, dropDown does nothing from here on.
      s->list = kNoWindow;
      return 0;
    case kMsgNcDestroy:
      detachState<ComboState>(w);
      return defWindowProc(w, message, wParam, lParam);
    case kMsgPaint:
      paintCombo(w, *s);
      return 0;
    case kMsgEraseBackground:
      return 1;
    case kMsgEnable:
      // A disabled combo must not keep an open list; the choice is cancelled.
      if (!wParam) closeUp(w, *s, false, -1);
      invalidateRect(w, nullptr, false);
      return 0;
    case kMsgGetDialogCode:
      // While open it asks for all keys, so that a dialog does not take Enter and Escape, which
      // here close the list.
      return s->dropped ? kDialogCodeWantAllKeys | kDialogCodeWantArrows | kDialogCodeWantChars
                        : kDialogCodeWantArrows | kDialogCodeWantChars;
    case kMsgSetFocus:
      s->focused = true;
      invalidateRect(w, nullptr, false);
      notifyParent(w, kComboNotifySetFocus);
      return 0;
    case kMsgKillFocus:
      // The focus moving to the combo's own list is not a loss; closing here would end the choice
      // just as it begins.
      if (windowFromParam(wParam) == s->list) return 0;
      closeUp(w, *s, false, -1);
      s->focused = false;
      invalidateRect(w, nullptr, false);
      notifyParent(w, kComboNotifyKillFocus);
      return 0;
    case kMsgLButtonDown:
    case kMsgLButtonDblClk:
      if (focusWindow() != w) setFocus(w);
      // A press on the field of an open combo closes it and keeps the earlier selection.
      if (s->dropped)
        closeUp(w, *s, false, -1);
      else
        dropDown(w, *s);
      return 0;
    case kMsgComboListChosen: {
      const auto index = static_cast<intptr_t>(wParam);
      // A negative index means the list was left without a choice and counts as cancel.
      closeUp(w, *s, index >= 0, static_cast<int>(index));
      return 0;
    }
    case kMsgKeyDown: {
      const int key = static_cast<int>(wParam);
      if (s->dropped) {
        // Enter and F4 take the item highlighted in the list, Escape goes back to the earlier one,
        // and other keys move the highlight.
        if (key == kKeyReturn)
          closeUp(w, *s, true, -1);
        else if (key == kKeyEscape)
          closeUp(w, *s, false, -1);
        else if (key == 0x73 /* F4 */)
          closeUp(w, *s, true, -1);
        else
          sendMessage(s->list, kMsgComboListHighlight, wParam);
        return 0;
      }
      // The high bit of the key state tells that Alt is held down now.
      if (key == 0x73 /* F4 */ || (key == kKeyDown && (keyState(kKeyAlt) & 0x8000))) {
        dropDown(w, *s);
        return 0;
      }
      // With the list closed, keys still change the selection in the hidden list. Comparing before
      // and after tells whether the parent needs to know.
      const int before = current(*s);
      sendMessage(s->list, kMsgComboListHighlight, wParam);
      if (current(*s) != before) {
        invalidateRect(w, nullptr, false);
        notifyParent(w, kComboNotifySelChange);
      }
      return 0;
    }
    case kMsgChar: {
      const int before = current(*s);
      sendMessage(s->list, kMsgChar, wParam, lParam);
      // While the list is open the change is not reported here; closeUp reports it if it is
      // accepted.
      if (!s->dropped && current(*s) != before) {
        invalidateRect(w, nullptr, false);
        notifyParent(w, kComboNotifySelChange);
      }
      return 0;
    }
    case kComboMsgShowDropDown:
      if (wParam)
        dropDown(w, *s);
      else
        closeUp(w, *s, true, -1);
      return 1;
    case kComboMsgGetDroppedState:
      return s->dropped ? 1 : 0;
    case kComboMsgGetDroppedControlRect: {
      if (!lParam) return kComboError;
      // Reports the field plus the full drop height below it. The list itself may be shorter or
      // open above the field.
      const Rect r = windowRect(w);
      *reinterpret_cast<Rect*>(lParam) = {r.left, r.top, r.right, r.bottom + s->dropHeight};
      return 1;
    }
    case kComboMsgGetItemHeight:
      // Index -1 stands for the field, any other index for an item of the list.
      if (static_cast<intptr_t>(wParam) == -1) return s->fieldHeight;
      return sendMessage(s->list, kListBoxMsgGetItemHeight, wParam);
    case kComboMsgSetItemHeight:
      if (static_cast<intptr_t>(wParam) == -1) {
        const int h = static_cast<int>(lParam & 0xFFFF);
        if (h <= 0) return kComboError;
        // The 6 makes up for the three-pixel insets in paintCombo: a height of 20 gives a field of
        // 26 with 20 inside.
        s->fieldHeight = h + 6;
        setWindowPos(w, kNoWindow, 0, 0, windowRect(w).width(), s->fieldHeight,
                     kPosNoMove | kPosNoZOrder | kPosNoActivate);
        return 0;
      }
      return sendMessage(s->list, kListBoxMsgSetItemHeight, wParam, lParam);
    default:
      return defWindowProc(w, message, wParam, lParam);
  }
}

}  // namespace platform::controls_detail
