/*
 * Runs the modal entry dialogs: a keypad for numbers in four radixes, one for text and a
 * two-button box for on/off values. Each is built around a pointer to the caller's value or
 * buffer, fills its controls in OnInitDialog and writes through the pointer when the entry is
 * accepted, so the target must outlive DoModal. In both keypads, button commands and hardware keys
 * meet in OnKey, which edits the entry. The numeric keypad also replaces the window procedures of
 * two of its controls through a shared table that its destructor clears. The functions at the end
 * wrap a keypad around a control of another dialog.
 */
#include "hmi/dialogs/keypads.h"

#include <map>
#include <vector>

#include "hmi/base/app_settings.h"
#include "hmi/base/numeric.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"

namespace hmi {

namespace {

// The keypad's integer of a double: saturating, so that values beyond the 32-bit range show as the
// nearest 32-bit number instead of an arbitrary one.
int32_t KeypadInteger(double value) { return SaturateToInt32(value); }

// ---- Keys of a hardware keyboard. The keypad keeps the focus on OK (and the operator may click into
// the display), so the key presses reach those controls; they hand them to the keypad first.
struct KeyForward {
  // The procedure the control had before; it still gets the messages the keypad does not take.
  platform::WindowProc previous = nullptr;
  // Not owned; ForgetKeypad removes the entry before this pointer can dangle.
  CNumericKeypadDialog* keypad = nullptr;
};
// One table for all numeric keypads, keyed by control, because a window procedure receives only
// the window and no keypad.
std::map<platform::WindowId, KeyForward>& KeyForwards() {
  static std::map<platform::WindowId, KeyForward> forwards;
  return forwards;
}

// Offers each key press to the keypad first. A key that OnKey takes ends here with 0; one it
// refuses, such as Enter (13), goes on to the control's own procedure.
platform::LResult ForwardKeysProc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                                  platform::LParam lParam) {
  auto it = KeyForwards().find(window);
  if (it == KeyForwards().end()) return platform::defWindowProc(window, message, wParam, lParam);
  // A copy, because the entry may be erased below while the previous procedure is still needed for
  // the final call.
  const KeyForward forward = it->second;
  if (message == platform::kMsgKeyDown && forward.keypad->OnKey(static_cast<uint32_t>(wParam))) return 0;
  // The last message a window gets: the old procedure is put back and the entry dropped, so that a
  // later window with the same id does not inherit it.
  if (message == platform::kMsgNcDestroy) {
    platform::setWindowLong(window, platform::kWindowLongProc, reinterpret_cast<intptr_t>(forward.previous));
    KeyForwards().erase(it);
  }
  return platform::callWindowProc(forward.previous, window, message, wParam, lParam);
}

// Puts ForwardKeysProc in front of the control's procedure. A control already in the table is left
// alone: hooking it twice would record ForwardKeysProc as its own predecessor, and the call to the
// previous procedure would never end.
void ForwardKeys(platform::WindowId control, CNumericKeypadDialog* keypad) {
  if (control == platform::kNoWindow || KeyForwards().count(control)) return;
  const auto previous =
      reinterpret_cast<platform::WindowProc>(platform::windowLong(control, platform::kWindowLongProc));
  if (!previous) return;
  // The entry goes in before the procedure is switched, so the new procedure finds it from its
  // first message on.
  KeyForwards()[control] = {previous, keypad};
  platform::setWindowLong(control, platform::kWindowLongProc, reinterpret_cast<intptr_t>(&ForwardKeysProc));
}

// Undoes ForwardKeys for one keypad. Controls that still exist get their old procedure back; for
// destroyed ones only the entry is removed. Entries of other keypads stay.
void ForgetKeypad(const CNumericKeypadDialog* keypad) {
  for (auto it = KeyForwards().begin(); it != KeyForwards().end();) {
    if (it->second.keypad == keypad && platform::isWindow(it->first)) {
      platform::setWindowLong(it->first, platform::kWindowLongProc,
                              reinterpret_cast<intptr_t>(it->second.previous));
      it = KeyForwards().erase(it);
    } else if (it->second.keypad == keypad) {
      it = KeyForwards().erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Numeric keypad

CNumericKeypadDialog::CNumericKeypadDialog(platform::WindowId owner, const char16_t* caption, double* value,
                                           double minimum, double maximum, int32_t radix)
    : CRuntimeDialog(owner, static_cast<uint32_t>(CAppSettings::NumericKeypadTemplate()), kNumericKeypadTitle),
      radix_(radix),
      maximum_(maximum),
      integerMaximum_(maximum == kNoUpperLimit ? INT32_MAX : KeypadInteger(maximum)),
      minimum_(minimum),
      integerMinimum_(minimum == kNoLowerLimit ? INT32_MIN : KeypadInteger(minimum)),
      value_(value) {
  if (caption) caption_ = TranslateText(caption);
}

CNumericKeypadDialog::~CNumericKeypadDialog() { ForgetKeypad(this); }

// Call it before DoModal: the flags are read once, when OnInitDialog disables the radix buttons.
// Values outside 0 to 3 are ignored.
void CNumericKeypadDialog::DisableMode(int32_t radix) {
  if (radix >= 0 && radix < 4) radixAllowed_[static_cast<size_t>(radix)] = false;
}

bool CNumericKeypadDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  // The limit fields are hidden only when both limits are absent; with just one limit given, all
  // four controls stay visible.
  if (minimum_ == kNoLowerLimit && maximum_ == kNoUpperLimit) {
    for (int id : {kKeypadMinimumLabel, kKeypadMinimum, kKeypadMaximumLabel, kKeypadMaximum})
      platform::showWindow(platform::getDlgItem(dialog, id), platform::kShowHide);
  }
  const double value = value_ ? *value_ : 0.0;
  if (radix_ == kRadixDecimal)
    SetDlgItemDouble(dialog, kKeypadEntry, value);
  else
    SetDlgItemInteger(dialog, kKeypadEntry, KeypadInteger(value), radix_);
  // The entry must already be written in radix_, since SwitchRadix reads it back from the control.
  // Forcing is needed because the radix does not change here, yet the limits, keys and entry_
  // still have to be set up.
  SwitchRadix(radix_, true);
  if (caption_) platform::setWindowText(dialog, *caption_);
  EnableRadixButtons();
  ForwardKeys(platform::getDlgItem(dialog, platform::kIdOk), this);
  ForwardKeys(platform::getDlgItem(dialog, kKeypadEntry), this);
  platform::setFocus(platform::getDlgItem(dialog, platform::kIdOk));
  CRuntimeDialog::OnInitDialog();
  // False tells the dialog manager that the focus has been set here and must not be moved.
  return false;
}

void CNumericKeypadDialog::EnableKey(int id, bool enable) {
  platform::enableWindow(platform::getDlgItem(GetSafeHwnd(), id), enable);
}

// Only ever disables. The four buttons have consecutive ids in radix order, and the setting turns
// all of them off, decimal included.
void CNumericKeypadDialog::EnableRadixButtons() {
  const bool modesOff = CAppSettings::GetItemV302() != 0;
  for (int32_t radix = 0; radix < 4; ++radix) {
    if (modesOff || !radixAllowed_[static_cast<size_t>(radix)]) EnableKey(kKeypadRadixDecimal + radix, false);
  }
}

// Converts the shown entry and the limits to another radix and enables the keys that fit it.
// radix_ must keep the old radix until the entry has been read, so it is assigned near the end.
void CNumericKeypadDialog::SwitchRadix(int32_t radix, bool force) {
  if (radix == radix_ && !force) return;
  if (radix < kRadixDecimal || radix > kRadixBinary) return;
  const platform::WindowId dialog = GetSafeHwnd();
  const double value = radix_ == kRadixDecimal ? GetDlgItemDouble(dialog, kKeypadEntry)
                                               : static_cast<double>(GetDlgItemInteger(dialog, kKeypadEntry, radix_));
  switch (radix) {
    case kRadixDecimal:
      SetDlgItemDouble(dialog, kKeypadMinimum, minimum_);
      SetDlgItemDouble(dialog, kKeypadMaximum, maximum_);
      SetDlgItemDouble(dialog, kKeypadEntry, value);
      break;
    case kRadixHexadecimal:
    case kRadixOctal:
      SetDlgItemInteger(dialog, kKeypadMinimum, integerMinimum_, radix);
      SetDlgItemInteger(dialog, kKeypadMaximum, integerMaximum_, radix);
      // A decimal entry above the 32-bit range becomes 0 here, while one below it saturates:
      // 3000000000 shows as 0, -3000000000 as the number -2147483648.
      SetDlgItemInteger(dialog, kKeypadEntry, value > 2147483647.0 ? 0 : KeypadInteger(value), radix);
      break;
    default:
      // Binary shows no limits, but OnOK still checks the entry against them.
      platform::setDlgItemText(dialog, kKeypadMinimum, u"");
      platform::setDlgItemText(dialog, kKeypadMaximum, u"");
      SetDlgItemInteger(dialog, kKeypadEntry, KeypadInteger(value), radix);
      break;
  }
  // entry_ and negative_ are what the keys edit, so they are reloaded from the control after each
  // conversion.
  entry_ = platform::getDlgItemText(dialog, kKeypadEntry);
  if (entry_.size() > 99) entry_.resize(99);
  negative_ = !entry_.empty() && entry_[0] == u'-';

  const bool decimal = radix == kRadixDecimal;
  const bool hexadecimal = radix == kRadixHexadecimal;
  const bool octal = radix == kRadixOctal;
  // The digit buttons' ids are their character codes. 0 and 1 exist in every radix and are not
  // touched.
  for (int key = '2'; key <= '7'; ++key) EnableKey(key, radix != kRadixBinary);
  for (int key = '8'; key <= '9'; ++key) EnableKey(key, decimal || hexadecimal);
  for (int key = kKeypadKeyA; key < kKeypadKeyA + 6; ++key) EnableKey(key, hexadecimal);
  EnableKey(kKeypadKeySign, decimal);
  EnableKey(kKeypadKeyPoint, decimal);
  (void)octal;

  radix_ = radix;
  for (int32_t r = 0; r < 4; ++r)
    platform::checkDlgButton(dialog, kKeypadRadixDecimal + r, r == radix ? platform::kButtonChecked
                                                                          : platform::kButtonUnchecked);
}

// Edits entry_ and negative_ for one key, then shows the result. It takes both button ids and
// hardware key codes; false means the key is not the keypad's and the caller passes it on.
bool CNumericKeypadDialog::OnKey(uint32_t key) {
  if (key >= 'a' && key <= 'z') key -= 32;
  if (key >= '0' && key <= '9') {
    AppendCharacter(static_cast<char16_t>(key));
  } else if (key >= 58 && key <= 63) {
    // The six codes behind '9' are the hexadecimal digits: 58 + 7 = 65 is 'A', 63 + 7 = 70 is 'F'.
    AppendCharacter(static_cast<char16_t>(key + 7));
  } else if (key == 8 || key == 'K') {
    // Removing the last digit leaves "0" instead of an empty entry or a lone minus: "-57" becomes
    // "-5", then "0".
    if (entry_.size() == 1 || (entry_.size() == 2 && entry_[0] == u'-')) {
      entry_ = u"0";
      negative_ = false;
    } else if (!entry_.empty()) {
      entry_.pop_back();
    }
    // After a Backspace the operator is editing the shown value, so the next digit is added to it
    // instead of replacing it.
    firstKey_ = false;
  } else if (key == '+' || key == '-') {
    // Only the flag changes; ShowEntry puts the minus into the text or takes it out. A plain "0"
    // gets no sign.
    if (entry_ != u"0") negative_ = !negative_;
  } else if (key == '.') {
    if (entry_.empty()) {
      entry_ = u"0";
      negative_ = false;
      firstKey_ = false;
    }
    AppendCharacter(u'.');
  } else if (key == 'L') {
    entry_ = u"0";
    negative_ = false;
  } else {
    return false;
  }
  ShowEntry();
  return true;
}

// While firstKey_ is set, the character replaces the value shown so far; later ones are added
// behind it. Characters beyond kKeypadEntryChars and a second decimal point are dropped silently.
void CNumericKeypadDialog::AppendCharacter(char16_t character) {
  if (firstKey_) {
    entry_.clear();
    negative_ = false;
    firstKey_ = false;
  }
  // No leading zero: "0" and then 7 gives "7", but "0" and then a point gives "0.".
  if (entry_ == u"0" && character != u'.') entry_.clear();
  if (entry_.size() >= kKeypadEntryChars) return;
  if (character == u'.' && entry_.find(u'.') != std::u16string::npos) return;
  entry_ += character;
}

// Brings the minus in entry_ into line with negative_ before the text is shown.
void CNumericKeypadDialog::ShowEntry() {
  const bool signShown = !entry_.empty() && entry_[0] == u'-';
  if (negative_ && !signShown) entry_.insert(entry_.begin(), u'-');
  if (!negative_ && signShown) entry_.erase(0, 1);
  const platform::WindowId dialog = GetSafeHwnd();
  platform::setDlgItemText(dialog, kKeypadEntry, entry_);
  // A clicked button has taken the focus; OK gets it back because its procedure forwards the
  // hardware keys.
  platform::setFocus(platform::getDlgItem(dialog, platform::kIdOk));
}

// Checks the entry in the current radix, against the 32-bit limits or, in decimal, the double
// ones. A refused entry leaves *value_ untouched and the dialog open, as the base OnOK is not
// reached.
void CNumericKeypadDialog::OnOK() {
  const platform::WindowId dialog = GetSafeHwnd();
  double value = 0;
  if (radix_ != kRadixDecimal) {
    if (!GetDlgItemIntegerChecked(dialog, kKeypadEntry, integerMinimum_, integerMaximum_, true, -1, radix_)) {
      platform::setFocus(platform::getDlgItem(dialog, kKeypadEntry));
      return;
    }
    value = static_cast<double>(GetDlgItemInteger(dialog, kKeypadEntry, radix_));
  } else {
    if (!GetDlgItemDoubleChecked(dialog, kKeypadEntry, minimum_, maximum_, true, -1)) {
      platform::setFocus(platform::getDlgItem(dialog, kKeypadEntry));
      return;
    }
    value = GetDlgItemDouble(dialog, kKeypadEntry);
  }
  if (value_) *value_ = value;
  CRuntimeDialog::OnOK();
}

bool CNumericKeypadDialog::OnCommand(int id, int, platform::WindowId) {
  if (id >= kKeypadRadixDecimal && id <= kKeypadRadixDecimal + 3) {
    SwitchRadix(id - kKeypadRadixDecimal, false);
    return true;
  }
  // These buttons' ids are the very codes OnKey expects, so they are passed on unchanged.
  if ((id >= kKeypadKeyZero && id <= kKeypadKeyA + 5) || id == kKeypadKeySign || id == kKeypadKeyPoint ||
      id == kKeypadKeyBackspace || id == kKeypadKeyClear) {
    OnKey(static_cast<uint32_t>(id));
    return true;
  }
  if (id == kKeypadBackspace || id == kKeypadBackspaceAlternate) {
    OnKey(8);
    return true;
  }
  return false;
}

// Takes key presses that arrive at the dialog window itself, not at one of the hooked controls.
bool CNumericKeypadDialog::OnMessage(uint32_t message, platform::WParam wParam, platform::LParam,
                                     platform::LResult* result) {
  if (message == platform::kMsgKeyDown && OnKey(static_cast<uint32_t>(wParam))) {
    *result = 0;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Alphanumeric keypad

CAlphaKeypadDialog::CAlphaKeypadDialog(platform::WindowId owner, const char16_t* caption, char16_t* text,
                                       int32_t size)
    : CRuntimeDialog(owner, static_cast<uint32_t>(CAppSettings::AlphaKeypadTemplate()), kAlphaKeypadTitle),
      text_(text),
      size_(size) {
  if (caption) caption_ = TranslateText(caption);
}

CAlphaKeypadDialog::~CAlphaKeypadDialog() = default;

bool CAlphaKeypadDialog::OnInitDialog() {
  // The panel's on-screen input switch has no counterpart here: the keypad is the input.
  const platform::WindowId dialog = GetSafeHwnd();
  if (caption_) platform::setWindowText(dialog, *caption_);
  const platform::WindowId entry = platform::getDlgItem(dialog, kAlphaKeypadEntry);
  platform::setDlgItemText(dialog, kAlphaKeypadEntry, text_ ? std::u16string_view(text_) : std::u16string_view());
  platform::setFocus(entry);
  if (password_) platform::sendMessage(entry, platform::kEditMsgSetPasswordChar, u'*');
  // Leaves room for the terminating zero: a size of 20 allows 19 characters. The limit is at least
  // 1, because an edit control takes 0 as its largest possible limit.
  platform::sendMessage(entry, platform::kEditMsgLimitText,
                        static_cast<platform::WParam>(size_ > 1 ? size_ - 1 : 1));
  // Key 0 inserts an empty string; it is sent to label the letter keys for the current Caps state.
  OnKey(0);
  CRuntimeDialog::OnInitDialog();
  return false;
}

// Changes only the labels. The buttons' ids stay the capital letters' codes in either case.
void CAlphaKeypadDialog::LabelLetterKeys(bool upperCase) {
  const platform::WindowId dialog = GetSafeHwnd();
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    const char16_t shown = upperCase ? letter : static_cast<char16_t>(letter + 32);
    platform::setDlgItemText(dialog, letter, std::u16string_view(&shown, 1));
  }
}

// Caps alone decides the case of a letter: the button 'A' (65) enters 'a' (97) while Caps is off.
// The focus returns to the entry each time, since a clicked button has taken it.
void CAlphaKeypadDialog::OnKey(uint32_t key) {
  const platform::WindowId dialog = GetSafeHwnd();
  const bool caps = platform::isDlgButtonChecked(dialog, kAlphaKeypadCaps) == platform::kButtonChecked;
  char16_t character = static_cast<char16_t>(key);
  if (caps && character >= u'a' && character <= u'z') character = static_cast<char16_t>(character - 32);
  if (!caps && character >= u'A' && character <= u'Z') character = static_cast<char16_t>(character + 32);
  LabelLetterKeys(caps);
  const platform::WindowId entry = platform::getDlgItem(dialog, kAlphaKeypadEntry);
  platform::setFocus(entry);
  if (character == 8) {
    // Sent as a typed character, so the edit control itself deletes the selection or the character
    // before the caret.
    platform::sendMessage(entry, platform::kMsgChar, 8, 1);
  } else {
    // Goes in at the caret and replaces a selection, so text can be changed in the middle too.
    const char16_t inserted[2] = {character, 0};
    platform::sendMessage(entry, platform::kEditMsgReplaceSel, 0, reinterpret_cast<platform::LParam>(inserted));
  }
}

// Does nothing while the entry has the focus; from any other control it deletes like the Backspace
// button.
void CAlphaKeypadDialog::OnBackspaceCommand() {
  if (platform::focusWindow() == platform::getDlgItem(GetSafeHwnd(), kAlphaKeypadEntry)) return;
  OnKey(8);
}

// Copies at most size_ - 1 characters and always ends them with a zero: with size 5, "abcde" is
// stored as "abcd".
void CAlphaKeypadDialog::OnOK() {
  if (text_ && size_ > 0) {
    const std::u16string entry = platform::getDlgItemText(GetSafeHwnd(), kAlphaKeypadEntry);
    const size_t n = std::min(entry.size(), static_cast<size_t>(size_ - 1));
    entry.copy(text_, n);
    text_[n] = 0;
    text_[size_ - 1] = 0;
  }
  CRuntimeDialog::OnOK();
}

bool CAlphaKeypadDialog::OnCommand(int id, int, platform::WindowId) {
  if (id >= kAlphaKeypadFirstKey && id <= kAlphaKeypadLastKey) {
    OnKey(static_cast<uint32_t>(id));
  } else if (id == kAlphaKeypadBackspace) {
    OnKey(8);
  } else if (id == kAlphaKeypadCaps) {
    // The check box has already changed, so key 0 just relabels the letters and returns the focus
    // to the entry.
    OnKey(0);
  } else if (id == kAlphaKeypadBackspaceAlternate) {
    OnBackspaceCommand();
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// On/off entry

CBooleanEntryDialog::CBooleanEntryDialog(platform::WindowId owner, const char16_t* caption, const char16_t* onText,
                                         const char16_t* offText, double* value)
    : CRuntimeDialog(owner, static_cast<uint32_t>(CAppSettings::OnOffEntryTemplate()), kOnOffEntryTitle),
      caption_(caption ? caption : u""),
      value_(value),
      offText_(offText ? offText : u""),
      onText_(onText ? onText : u"") {}

CBooleanEntryDialog::~CBooleanEntryDialog() = default;

bool CBooleanEntryDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  // An empty text keeps the label that the template gives the button.
  if (!offText_.empty()) platform::setDlgItemText(dialog, kOnOffEntryOff, offText_);
  if (!onText_.empty()) platform::setDlgItemText(dialog, kOnOffEntryOn, onText_);
  if (!caption_.empty()) platform::setWindowText(dialog, caption_);
  CRuntimeDialog::OnInitDialog();
  // The button of the other state is the default: Enter toggles the value.
  const int other = (value_ && *value_ > 0.0) ? kOnOffEntryOff : kOnOffEntryOn;
  platform::sendMessage(dialog, platform::kDialogMsgSetDefId, static_cast<platform::WParam>(other));
  platform::setFocus(platform::getDlgItem(dialog, other));
  return false;
}

// Stores exactly 0 or 1, although OnInitDialog counts any value above 0 as on.
void CBooleanEntryDialog::Choose(double value) {
  if (value_) *value_ = value;
  // Ends at once, without the OK steps: the place is not remembered, but the window leaves the list
  // of open dialogs.
  RemoveOpenDialog(GetSafeHwnd(), false);
  EndDialog(platform::kIdOk);
}

bool CBooleanEntryDialog::OnCommand(int id, int, platform::WindowId) {
  if (id == kOnOffEntryOn) {
    Choose(1.0);
    return true;
  }
  if (id == kOnOffEntryOff) {
    Choose(0.0);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Keypads for the fields of other dialogs

bool EnterIntegerWithKeypad(platform::WindowId owner, platform::WindowId dialog, int control,
                            const char16_t* caption, double value, int32_t minimum, int32_t maximum) {
  // The keypad works on the parameter's own copy, so the control's text is the only result. The
  // other radixes stay available, but the accepted number is written in decimal.
  CNumericKeypadDialog keypad(owner, caption, &value, minimum, maximum, kRadixDecimal);
  if (keypad.DoModal() != platform::kIdOk) return false;
  SetDlgItemInteger(dialog, control, KeypadInteger(value), kRadixDecimal);
  return true;
}

bool EnterDecimalWithKeypad(platform::WindowId dialog, int control, const char16_t* caption, double& value,
                            double minimum, double maximum) {
  double entry = value;
  CNumericKeypadDialog keypad(dialog, caption, &entry, minimum, maximum, kRadixDecimal);
  // The other radixes hold 32-bit integers, so switching to one would lose the fraction of an
  // entry such as 12.5.
  for (int32_t radix : {kRadixHexadecimal, kRadixOctal, kRadixBinary}) keypad.DisableMode(radix);
  if (keypad.DoModal() != platform::kIdOk) return false;
  value = entry;
  platform::setDlgItemText(dialog, control, FormatEntryDouble(entry));
  return true;
}

// `size` counts the terminating zero. The control's text is cut to size - 1 characters for the
// keypad and is replaced only after OK.
bool EnterTextWithKeypad(platform::WindowId owner, platform::WindowId dialog, int control,
                         const char16_t* caption, int32_t size, bool password) {
  // Without this check a size of 0 would make buffer.size() - 1 below wrap around to a huge count.
  if (size <= 0) return false;
  // Zero-filled, so the text copied in without a terminator still ends with one.
  std::vector<char16_t> buffer(static_cast<size_t>(size), 0);
  const std::u16string current = platform::getDlgItemText(dialog, control);
  current.copy(buffer.data(), std::min(current.size(), buffer.size() - 1));
  CAlphaKeypadDialog keypad(owner, caption, buffer.data(), size);
  keypad.SetPassword(password);
  if (keypad.DoModal() != platform::kIdOk) return false;
  platform::setDlgItemText(dialog, control, buffer.data());
  return true;
}

}  // namespace hmi
