/*
 * Small entry boxes in which an operator types a text or a number, placed around a given centre
 * point. OnInitDialog takes over the edit control's window procedure, sizes control and box from
 * the template and fills in the starting text. Enter arrives through OnOK and Tab as a command
 * from the edit control; both lead to Accept. There a checked read either keeps the box open with
 * its text selected, or the result and the ending key go to the caller's variables and the box
 * closes. These are held as pointers, so they must outlive the box; null pointers are skipped.
 */
#include "hmi/dialogs/in_place_entry.h"

#include <algorithm>
#include <cstring>

#include "hmi/base/numeric.h"
#include "hmi/base/services/dialog_services.h"
#include "hmi/dialogs/entry_validation.h"
#include "platform/controls/control_constants.h"

namespace hmi {

namespace {

// The width and height of a thin window border.
constexpr int32_t kBorder = 1;

// The window procedure that the edit controls had before TakeTab replaced it; InPlaceEditProc
// passes on to it what it does not handle itself. One variable serves both kinds of box, which
// relies on their edit controls having the same original procedure.
platform::WindowProc g_editProc = nullptr;

// The box's edit control takes Tab itself and reports it to the box as command 2002.
platform::LResult InPlaceEditProc(platform::WindowId edit, uint32_t message, platform::WParam wParam,
                                  platform::LParam lParam) {
  switch (message) {
    case platform::kMsgGetDialogCode:
      // The flag is added to the control's own answer. Without it the dialog manager would use Tab
      // to move the focus, and the key would not reach this procedure.
      return platform::callWindowProc(g_editProc, edit, message, wParam, lParam) | platform::kDialogCodeWantTab;
    case platform::kMsgKeyDown:
      if (static_cast<int>(wParam) == platform::kKeyTab) {
        // The command is sent, not posted: when the call returns, Accept has run and may have
        // ended the box. The key is therefore not passed on to the control afterwards.
        platform::sendMessage(platform::parentOf(edit), platform::kMsgCommand, kInPlaceTabCommand,
                              platform::toLParam(edit));
        return 0;
      }
      break;
    case platform::kMsgChar:
      // The same key press also produces a character message. It is swallowed so that no tab gets
      // into a text that was refused and stays open for correction.
      if (wParam == u'\t') return 0;
      break;
    default:
      break;
  }
  return platform::callWindowProc(g_editProc, edit, message, wParam, lParam);
}

void TakeTab(platform::WindowId edit) {
  if (edit == platform::kNoWindow) return;
  const auto previous = reinterpret_cast<platform::WindowProc>(
      platform::setWindowLong(edit, platform::kWindowLongProc, reinterpret_cast<intptr_t>(&InPlaceEditProc)));
  // If the control was taken over before, previous is InPlaceEditProc itself; storing that would
  // make the procedure call itself without end.
  if (previous != &InPlaceEditProc) g_editProc = previous;
}

void SelectAll(platform::WindowId dialog) {
  // To an edit control, a selection from 0 to -1 means the whole text.
  platform::sendDlgItemMessage(dialog, kInPlaceEditControl, platform::kEditMsgSetSel, 0,
                               static_cast<platform::LParam>(-1));
}

void CaretToEnd(platform::WindowId dialog) {
  const auto n = static_cast<platform::WParam>(platform::getDlgItemText(dialog, kInPlaceEditControl).size());
  // Equal start and end select nothing and set the caret there; n is the text's length, so it
  // stands behind the last character.
  platform::sendDlgItemMessage(dialog, kInPlaceEditControl, platform::kEditMsgSetSel, n,
                               static_cast<platform::LParam>(n));
}

// The edit control's size as the template made it.
platform::Size TemplateEditSize(platform::WindowId dialog) {
  // The rectangle is in screen coordinates, which does not matter for its width and height. It has
  // to be read before LayOut changes the control.
  const platform::Rect r = platform::windowRect(platform::getDlgItem(dialog, kInPlaceEditControl));
  return {r.width(), r.height()};
}

// Sizes the edit control (not moved) and moves and sizes the box; then repaints it.
void LayOut(platform::WindowId dialog, int32_t x, int32_t y, int32_t editWidth, int32_t editHeight,
            int32_t boxWidth) {
  // kPosNoMove leaves the control where it is, so the two zeros are not used as a position.
  platform::setWindowPos(platform::getDlgItem(dialog, kInPlaceEditControl), platform::kPlaceTop, 0, 0, editWidth,
                         editHeight, platform::kPosNoMove | platform::kPosNoZOrder);
  // The box is 6 higher than the control: two borders of 1 plus 4. The callers add the same amount
  // to the width.
  platform::setWindowPos(dialog, platform::kPlaceTop, x, y, boxWidth, editHeight + 2 * kBorder + 4,
                         platform::kPosNoZOrder);
  platform::invalidateRect(dialog, nullptr, true);
  platform::updateWindow(dialog);
}

// The box refused the entry: the operator corrects the whole text.
void Refused(platform::WindowId dialog) {
  platform::setFocus(platform::getDlgItem(dialog, kInPlaceEditControl));
  // With the whole text selected, the next character typed replaces the refused entry.
  SelectAll(dialog);
}

// Puts the initial text (or, without one, what `show` writes) into the edit control, focuses it and sets
// the selection; the answer of OnInitDialog.
bool StartEntry(platform::WindowId dialog, const char16_t* initialText, int32_t selectAll,
                void (*show)(platform::WindowId, const void*), const void* context) {
  const platform::WindowId edit = platform::getDlgItem(dialog, kInPlaceEditControl);
  if (initialText != nullptr) {
    platform::setDlgItemText(dialog, kInPlaceEditControl, initialText);
  } else {
    // A plain function pointer carries no state, so each box passes a lambda without captures and
    // hands over what it needs through context.
    show(dialog, context);
  }
  platform::setFocus(edit);
  // Set after the text, because writing a new text into an edit control resets its selection.
  if (selectAll != 0) {
    SelectAll(dialog);
  } else {
    CaretToEnd(dialog);
    // The dialog manager selects the whole text when it gives the control the focus after this: the
    // caret goes behind the text once the box runs.
    platform::postMessage(dialog, kInPlaceSelectMessage, 0, static_cast<platform::LParam>(256) << 16);
  }
  return false;  // the focus is set
}

}  // namespace

// ---- CInPlaceTextEntry ---------------------------------------------------------------------------------

CInPlaceTextEntry::CInPlaceTextEntry(platform::WindowId owner, char16_t* buffer, int32_t size, int32_t centreX,
                                     int32_t centreY, const char16_t* initialText, int32_t* terminatingKey)
    : CRuntimeDialog(owner, kInPlaceTemplate, kNoDialogTitle),
      initialText_(initialText),
      buffer_(buffer),
      terminatingKey_(terminatingKey),
      centreX_(centreX),
      size_(std::max<int32_t>(size, 1)),
      centreY_(centreY) {}

CInPlaceTextEntry::~CInPlaceTextEntry() = default;

// Works in a fixed order: the template's size is read first, the box is centred, then fitted into
// the frames, and only then laid out and filled.
bool CInPlaceTextEntry::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  TakeTab(platform::getDlgItem(dialog, kInPlaceEditControl));
  const platform::Size edit = TemplateEditSize(dialog);
  const int32_t c = edit.cx / kInPlaceTemplateCharacters;
  // size_ counts the terminating zero, so before any narrowing the control has room for one
  // character more than the longest text.
  int32_t editWidth = c * size_;
  // A centre near the screen edge would give a negative position: with a width of 100 and a centre
  // of 30, 30 - 50 - 1 = -21 becomes 0.
  int32_t x = std::max(0, centreX_ - editWidth / 2 - 1);
  const int32_t y = std::max(0, centreY_ - edit.cy / 2 - 1);
  int32_t boxWidth = editWidth + 2 * kBorder + 4;

  // Kept inside the owner and the main window: pulled left so that the template's width fits, then
  // narrowed where it still sticks out.
  std::vector<platform::Rect> frames;
  // The owner and the main window are both optional. Without either there is no frame, and the box
  // keeps its centred place.
  if (platform::isWindow(Owner())) frames.push_back(platform::windowRect(Owner()));
  if (IDialogMainWindow* main = GetMainWindow()) {
    const platform::WindowId handle = main->MainWindowHandle();
    if (platform::isWindow(handle)) frames.push_back(platform::windowRect(handle));
  }
  const int32_t f = c * kInPlaceTemplateCharacters;
  for (const platform::Rect& r : frames) x = std::min(x, r.right - f);
  // Applied after the pull to the left, so that the left edge wins in a narrow frame: with a frame
  // from 0 to 200 and f = 240, x first becomes -40 and then 0.
  for (const platform::Rect& r : frames) x = std::max(x, r.left);
  for (const platform::Rect& r : frames) {
    if (x + boxWidth > r.right) {
      // With x = 50, a box width of 206 and a right edge of 200, the box shrinks to 150 and the
      // control from 200 to 150. A second frame can only narrow them further.
      boxWidth = r.right - x;
      editWidth = std::min(editWidth, r.right - x);
    }
  }
  LayOut(dialog, x, y, editWidth, edit.cy, boxWidth);
  const char16_t* current = buffer_;
  return StartEntry(
      dialog, initialText_, selectAll_,
      [](platform::WindowId d, const void* text) {
        // Without a buffer the box starts empty.
        platform::setDlgItemText(d, kInPlaceEditControl, text ? static_cast<const char16_t*>(text) : u"");
      },
      current);
}

void CInPlaceTextEntry::Accept(int32_t key) {
  const platform::WindowId dialog = GetSafeHwnd();
  // An empty text is accepted, no tag name is required and no extra text is shown.
  if (!GetDlgItemTextChecked(dialog, kInPlaceEditControl, size_, true, false, -1)) {
    Refused(dialog);
    return;
  }
  // The checked read gives only a verdict, so the text is fetched again.
  const std::u16string text = platform::getDlgItemText(dialog, kInPlaceEditControl);
  if (buffer_ != nullptr) {
    // Bounds the copy by the buffer's size independently of the check above and leaves room for
    // the zero. For a size of 1, n is 0 and just the zero is written.
    const size_t n = std::min(text.size(), static_cast<size_t>(size_ - 1));
    std::memcpy(buffer_, text.data(), n * sizeof(char16_t));
    buffer_[n] = 0;
  }
  if (terminatingKey_ != nullptr) *terminatingKey_ = key;
  if (key == kInPlaceKeyEnter) {
    // The qualified call matters: a plain OnOK() would come back to Accept and never end. Tab
    // closes the box with EndDialog instead.
    CRuntimeDialog::OnOK();
  } else {
    EndDialog(platform::kIdOk);
  }
}

void CInPlaceTextEntry::OnOK() { Accept(kInPlaceKeyEnter); }

bool CInPlaceTextEntry::OnCommand(int id, int, platform::WindowId) {
  // Returning false reports the command as not handled here.
  if (id != kInPlaceTabCommand) return false;
  Accept(kInPlaceKeyTab);
  return true;
}

bool CInPlaceTextEntry::OnMessage(uint32_t message, platform::WParam, platform::LParam lParam,
                                  platform::LResult*) {
  if (message != kInPlaceSelectMessage) return false;
  // Shifting right by 16 recovers the 256 that StartEntry put into the high word. With another
  // value there, the message counts as handled but the caret stays where it is.
  if (((static_cast<uint64_t>(lParam) >> 16) & 0xFFFF) == 256) CaretToEnd(GetSafeHwnd());
  return true;
}

// ---- CInPlaceNumberEntry -------------------------------------------------------------------------------

CInPlaceNumberEntry::CInPlaceNumberEntry(platform::WindowId owner, double* value, double minimum, double maximum,
                                         int32_t characters, int32_t centreX, int32_t centreY, int32_t radix,
                                         const char16_t* initialText, int32_t* terminatingKey)
    : CRuntimeDialog(owner, kInPlaceTemplate, kNoDialogTitle),
      initialText_(initialText),
      terminatingKey_(terminatingKey),
      radix_(radix),
      maximum_(maximum),
      centreX_(centreX),
      minimum_(minimum),
      characters_(std::max<int32_t>(characters, 1)),
      value_(value),
      centreY_(centreY) {}

CInPlaceNumberEntry::~CInPlaceNumberEntry() = default;

bool CInPlaceNumberEntry::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  TakeTab(platform::getDlgItem(dialog, kInPlaceEditControl));
  const platform::Size edit = TemplateEditSize(dialog);
  // Multiplying before dividing loses less to rounding than a width per character would. If the
  // template held 16 characters in a width of 100, 10 characters would get 62 instead of 60.
  const int32_t editWidth = edit.cx * characters_ / kInPlaceTemplateCharacters;
  // Not kept inside the owner: the box stays over its object.
  const int32_t x = std::max(0, centreX_ - editWidth / 2 - 1);
  const int32_t y = std::max(0, centreY_ - edit.cy / 2 - 1);
  LayOut(dialog, x, y, editWidth, edit.cy, editWidth + 2 * kBorder + 4);
  return StartEntry(
      dialog, initialText_, selectAll_,
      [](platform::WindowId d, const void* self) {
        const auto* box = static_cast<const CInPlaceNumberEntry*>(self);
        // Without a variable to start from, the box shows 0.
        const double value = box->value_ != nullptr ? *box->value_ : 0.0;
        if (box->radix_ == kRadixDecimal) {
          SetDlgItemDouble(d, kInPlaceEditControl, value);
        } else {
          // SetDlgItemInteger takes a 32-bit integer, so the double is converted first;
          // hexadecimal, octal and binary then show its bits.
          SetDlgItemInteger(d, kInPlaceEditControl, SaturateToInt32(value), box->radix_);
        }
      },
      this);
}

void CInPlaceNumberEntry::Accept(int32_t key) {
  const platform::WindowId dialog = GetSafeHwnd();
  double value = 0;
  if (radix_ != kRadixDecimal) {
    // The limits are always on here. They are kept as doubles for both kinds of number and
    // converted to 32-bit integers for this signed comparison.
    if (!GetDlgItemIntegerChecked(dialog, kInPlaceEditControl, SaturateToInt32(minimum_), SaturateToInt32(maximum_),
                                  true, -1, radix_)) {
      Refused(dialog);
      return;
    }
    // A double holds each 32-bit integer exactly, so the entered value loses nothing here.
    value = GetDlgItemInteger(dialog, kInPlaceEditControl, radix_);
  } else {
    if (!GetDlgItemDoubleChecked(dialog, kInPlaceEditControl, minimum_, maximum_, true, -1)) {
      Refused(dialog);
      return;
    }
    value = GetDlgItemDouble(dialog, kInPlaceEditControl);
  }
  // Reached only after an accepted entry: a refusal returns earlier and leaves the caller's value
  // and key as they were.
  if (value_ != nullptr) *value_ = value;
  if (terminatingKey_ != nullptr) *terminatingKey_ = key;
  if (key == kInPlaceKeyEnter) {
    CRuntimeDialog::OnOK();
  } else {
    EndDialog(platform::kIdOk);
  }
}

void CInPlaceNumberEntry::OnOK() { Accept(kInPlaceKeyEnter); }

bool CInPlaceNumberEntry::OnCommand(int id, int, platform::WindowId) {
  if (id != kInPlaceTabCommand) return false;
  // Tab goes through the same check as Enter; the caller can tell the two apart by the terminating
  // key.
  Accept(kInPlaceKeyTab);
  return true;
}

bool CInPlaceNumberEntry::OnMessage(uint32_t message, platform::WParam, platform::LParam lParam,
                                    platform::LResult*) {
  if (message != kInPlaceSelectMessage) return false;
  // The caret moves only when the box was started with an initial text. A box that shows the
  // current value keeps the selection it has at this point.
  if (((static_cast<uint64_t>(lParam) >> 16) & 0xFFFF) == 256 && initialText_ != nullptr) CaretToEnd(GetSafeHwnd());
  return true;
}

}  // namespace hmi
