/*
 * Converts numbers to the text of an operator's entry and back, in four radixes, and checks what
 * stands in a dialog control. A checked reader settles on one error id, 0 meaning accepted; on a
 * refusal it hands the entry, the allowed range and the reason to ShowEntryError, which runs a
 * modal box and then focuses the control again. It returns a verdict and no value, so the plain
 * readers fetch the control's text a second time. The integer functions share the radix codes 0 to
 * 3, and an unknown code gives an empty text, 0 or false.
 */
#include "hmi/dialogs/entry_validation.h"

#include <cmath>

#include "hmi/base/string_table.h"
#include "hmi/base/text_helpers.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

// The characters a plain or checked reader takes from a control (the terminating zero not counted).
constexpr size_t kDoubleReadChars = 99;
constexpr size_t kIntegerReadChars = 39;
constexpr size_t kCheckedReadChars = 199;

// The text is fetched whole and then cut, so a longer entry loses its tail without notice to the
// caller.
std::u16string ReadControl(platform::WindowId dialog, int control, size_t maxChars) {
  std::u16string text = platform::getDlgItemText(dialog, control);
  if (text.size() > maxChars) text.resize(maxChars);
  return text;
}

// A negative id means "no text". The test comes before the cast, which would turn -1 into the
// table index 4294967295.
std::u16string TextOf(int32_t id) { return id >= 0 ? std::u16string(CStringTable::Get(static_cast<uint32_t>(id))) : u""; }

}  // namespace

// ---- Texts of numbers.

char16_t* FormatBinary(int32_t value, char16_t* buffer) {
  // The unsigned copy lets bit 31 be tested like the others: -1 becomes 32 set bits.
  const uint32_t bits = static_cast<uint32_t>(value);
  // The search stops at bit 0 even when no bit is set, so 0 still yields one digit. For 5, top
  // falls from 31 to 2 and the loop below writes 1, 0, 1.
  int top = 31;
  while (top > 0 && !(bits & (1u << top))) --top;
  size_t n = 0;
  for (int bit = top; bit >= 0; --bit) buffer[n++] = (bits & (1u << bit)) ? u'1' : u'0';
  buffer[n] = 0;
  return buffer;
}

std::u16string FormatBinary(int32_t value) {
  char16_t buffer[kBinaryBufferChars];
  // The digits are copied into the returned string before the local buffer goes out of scope.
  return FormatBinary(value, buffer);
}

std::u16string FormatEntryDouble(double value) {
  if (!std::isfinite(value)) return u"NaN";
  // Fifteen significant digits show 0.1 as "0.1" and not as 0.10000000000000001. The price is that
  // a shown value may read back as a slightly different double: 1/3 becomes 0.333333333333333.
  return platform::formatText(u"%.15g", value);
}

std::u16string FormatEntryInteger(int32_t value, int32_t radix) {
  switch (radix) {
    case kRadixDecimal:
      return platform::formatText(u"%ld", value);
    // Hexadecimal and octal print the bit pattern without a sign, so -1 shows as FFFFFFFF.
    case kRadixHexadecimal:
      return platform::formatText(u"%lX", value);
    case kRadixOctal:
      return platform::formatText(u"%lo", value);
    case kRadixBinary:
      return FormatBinary(value);
    default:
      return u"";
  }
}

bool ParseHex(std::u16string_view text, int32_t* out) {
  // Eight digits fill the 32 bits; a ninth would push the first one out at the top. An empty text
  // passes and gives 0.
  if (text.size() > 8) return false;
  uint32_t value = 0;
  for (char16_t c : text) {
    uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else {
      // Upper and lower case letters lie 32 codes apart. 'A' is 65, so taking 55 off gives 10:
      // "7f" is 7, then 7 * 16 + 15 = 127.
      const char16_t upper = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
      digit = static_cast<uint32_t>(upper) - 55u;
    }
    value = value * 16u + digit;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

bool ParseOctal(std::u16string_view text, int32_t* out) {
  if (text.size() > 11) return false;
  uint32_t value = 0;
  for (char16_t c : text) {
    // The result is stored after the loop, so a refused text leaves *out untouched.
    if (c < u'0' || c > u'7') return false;
    value = value * 8u + static_cast<uint32_t>(c - u'0');
  }
  *out = static_cast<int32_t>(value);
  return true;
}

int32_t ParseInteger(std::u16string_view text, int32_t radix) {
  int32_t value = 0;
  switch (radix) {
    case kRadixDecimal:
      // How many characters were converted is not looked at here: "12abc" counts as 12.
      return platform::parseInt32(text, 10).value;
    case kRadixHexadecimal:
      // A refused text and an entered 0 give the same result, which is why
      // GetDlgItemIntegerChecked calls ParseHex and ParseOctal itself.
      return ParseHex(text, &value) ? value : 0;
    case kRadixOctal:
      return ParseOctal(text, &value) ? value : 0;
    case kRadixBinary:
      return platform::parseInt32(text, 2).value;
    default:
      return 0;
  }
}

// No radix admits a sign. In a checked entry a negative hexadecimal or octal number is therefore
// typed as its bit pattern, FFFFFFFF for -1.
bool IsEntryCharacter(char16_t c, int32_t radix) {
  switch (radix) {
    case kRadixDecimal:
      return c >= u'0' && c <= u'9';
    case kRadixHexadecimal:
      return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    case kRadixOctal:
      return c >= u'0' && c <= u'7';
    case kRadixBinary:
      return c == u'0' || c == u'1';
    default:
      return false;
  }
}

// ---- Showing and reading values.

void SetDlgItemDouble(platform::WindowId dialog, int control, double value) {
  platform::setDlgItemText(dialog, control, FormatEntryDouble(value));
}

void SetDlgItemInteger(platform::WindowId dialog, int control, int32_t value, int32_t radix) {
  platform::setDlgItemText(dialog, control, FormatEntryInteger(value, radix));
}

double GetDlgItemDouble(platform::WindowId dialog, int control) {
  return platform::parseDouble(ReadControl(dialog, control, kDoubleReadChars)).value;
}

int32_t GetDlgItemInteger(platform::WindowId dialog, int control, int32_t radix) {
  return ParseInteger(ReadControl(dialog, control, kIntegerReadChars), radix);
}

// ---- Checked reads.

bool GetDlgItemDoubleChecked(platform::WindowId dialog, int control, double minimum, double maximum,
                             bool limitsOn, int32_t extraTextId) {
  // With limits off the caller's bounds are replaced, so that the range text names the bounds that
  // really apply.
  if (!limitsOn) {
    minimum = kNoLowerLimit;
    maximum = kNoUpperLimit;
  }
  const std::u16string limits = platform::formatText(TextOf(kEntryLimitsDouble), minimum, maximum);
  const std::u16string text = ReadControl(dialog, control, kCheckedReadChars);
  int32_t error = 0;
  if (text.empty()) {
    error = kEntryErrorEmpty;
  } else {
    const platform::Parsed<double> parsed = platform::parseDouble(text);
    // For "12abc" two of five characters are converted, so the lengths differ. NaN has to be
    // caught here, because its comparisons with the limits are false and it would pass as valid.
    if (parsed.length != text.size() || std::isnan(parsed.value)) {
      // Nothing or not all converted; "nan" names no number the operator could mean.
      error = kEntryErrorNotANumber;
    } else if (std::isinf(parsed.value)) {
      // Overflowing entries ("1e400") and "inf" lie beyond every double, limits or not.
      error = kEntryErrorDoubleRange;
    } else if (parsed.value < minimum || parsed.value > maximum) {
      error = limitsOn ? kEntryErrorOutsideLimits : kEntryErrorDoubleRange;
    }
  }
  if (error == 0) return true;
  ShowEntryError(dialog, control, text, limits, error, extraTextId);
  return false;
}

bool GetDlgItemIntegerChecked(platform::WindowId dialog, int control, int32_t minimum, int32_t maximum,
                              bool limitsOn, int32_t extraTextId, int32_t radix) {
  std::u16string limits;
  if (!limitsOn) {
    limits = TextOf(kEntryLimitsNone);
  } else if (radix == kRadixBinary) {
    // The binary format text takes ready digit strings, so both bounds are converted first: 0 and
    // 7 appear as 0 and 111.
    limits = platform::formatText(TextOf(kEntryLimitsBinary), FormatBinary(minimum), FormatBinary(maximum));
  } else {
    const int32_t format = radix == kRadixHexadecimal ? kEntryLimitsHexadecimal
                           : radix == kRadixOctal     ? kEntryLimitsOctal
                                                      : kEntryLimitsDecimal;
    limits = platform::formatText(TextOf(format), minimum, maximum);
  }
  const std::u16string text = ReadControl(dialog, control, kCheckedReadChars);
  int32_t error = 0;
  if (text.empty()) error = kEntryErrorEmpty;
  // The first error from the left wins, but the value compared is that of the whole text. With
  // hexadecimal limits of 0 to 100, "65" (101) is refused while i still stands on the 6.
  for (size_t i = 0; error == 0 && i < text.size(); ++i) {
    if (!IsEntryCharacter(text[i], radix)) {
      error = kEntryErrorCharacter;
      break;
    }
    int32_t converted = 0;
    // Only the verdict is used. ParseInteger would turn the refusal into 0, which could lie within
    // the limits.
    if ((radix == kRadixHexadecimal && !ParseHex(text, &converted)) ||
        (radix == kRadixOctal && !ParseOctal(text, &converted))) {
      error = kEntryErrorCharacter;
      break;  // the whole text is converted each time: a refusal stays a refusal
    }
    const int32_t value = ParseInteger(text, radix);
    // The comparison is signed: hexadecimal 80000000 is -2147483648 and falls below a minimum of
    // 0.
    if (limitsOn && (value < minimum || value > maximum)) {
      error = kEntryErrorOutsideLimits;
      break;
    }
  }
  if (error == 0) return true;
  ShowEntryError(dialog, control, text, limits, error, extraTextId);
  return false;
}

bool GetDlgItemTextChecked(platform::WindowId dialog, int control, int32_t size, bool emptyAllowed,
                           bool nameCheck, int32_t extraTextId) {
  const std::u16string full = platform::getDlgItemText(dialog, control);
  const std::u16string text = full.substr(0, std::min(full.size(), kCheckedReadChars));
  // The length is that of the full text, while the name check and the error dialog get the text
  // cut to 199 characters.
  const int64_t length = static_cast<int64_t>(full.size());
  int32_t error = 0;
  if (length == 0 && !emptyAllowed) {
    error = kEntryErrorEmpty;
  } else if (length >= size) {
    // An empty text that is allowed still goes through the name check when nameCheck is set.
    error = kEntryErrorTooLong;
  } else if (nameCheck && !IsValidTagName(text.c_str())) {
    error = kEntryErrorNotATagName;
  }
  if (error == 0) return true;
  const std::u16string limits = platform::formatText(TextOf(kEntryLimitsLength), size - 1);
  // A password box's refused text is shown as the box shows it.
  const platform::WindowId box = platform::getDlgItem(dialog, control);
  // Either the password style or a mask character reported by the control counts. The dialog then
  // gets one star for each character of the cut text.
  const bool masked = (platform::windowLong(box, platform::kWindowLongStyle) & platform::kEditStylePassword) != 0 ||
                      platform::sendMessage(box, platform::kEditMsgGetPasswordChar) != 0;
  ShowEntryError(dialog, control, masked ? std::u16string(text.size(), u'*') : text, limits, error, extraTextId);
  return false;
}

// ---- The entry error dialog.

CEntryErrorDialog::CEntryErrorDialog(platform::WindowId owner, std::u16string_view entered,
                                     std::u16string_view limits, int32_t errorId, int32_t extraTextId)
    : CRuntimeDialogBase(owner, kEntryErrorTemplate, kNoDialogTitle),
      extraTextId_(extraTextId),
      errorId_(errorId),
      entered_(entered),
      limits_(limits) {}

CEntryErrorDialog::~CEntryErrorDialog() = default;

bool CEntryErrorDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  platform::setDlgItemText(dialog, kEntryErrorEnteredControl, entered_);
  platform::setDlgItemText(dialog, kEntryErrorLimitsControl, limits_);
  // A negative id leaves its control as it was.
  if (errorId_ >= 0) platform::setDlgItemText(dialog, kEntryErrorTextControl, TextOf(errorId_));
  if (extraTextId_ >= 0) platform::setDlgItemText(dialog, kEntryErrorExtraControl, TextOf(extraTextId_));
  return CRuntimeDialogBase::OnInitDialog();
}

void ShowEntryError(platform::WindowId owner, int control, std::u16string_view entered,
                    std::u16string_view limits, int32_t errorId, int32_t extraTextId) {
  {
    // The inner scope destroys the box before the focus is set. The box holds views of the texts,
    // not copies, so the caller's strings must last until DoModal returns.
    CEntryErrorDialog box(owner, entered, limits, errorId, extraTextId);
    box.DoModal();
  }
  platform::setFocus(platform::getDlgItem(owner, control));
}

}  // namespace hmi
