// Showing, reading and checking the values that an operator types into the controls of a dialog.
//
// A numeric entry is either a double in decimal notation or a 32-bit integer in one of four radixes
// (EntryRadix). The Set functions write a value as text into a control; the plain Get functions read it
// back leniently (what cannot be converted counts as 0); the Checked functions test the text against
// its radix and its limits. A refused entry is never corrected silently: the checked reader shows the
// entry error dialog (template 270) naming the entry, the allowed range and the reason, puts the focus
// back into the control and answers false, so that the calling dialog stays open. After a true answer
// the caller reads the value itself with the plain reader.
//
// Everything here runs on the GUI thread.
#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/dialogs/runtime_dialog.h"
#include "platform/window/window.h"

namespace hmi {

// The radix of a numeric entry.
enum EntryRadix : int32_t {
  kRadixDecimal = 0,
  kRadixHexadecimal = 1,
  kRadixOctal = 2,
  kRadixBinary = 3,
};

// Double limits at these values mean "no limit on that side".
inline constexpr double kNoLowerLimit = -DBL_MAX;
inline constexpr double kNoUpperLimit = DBL_MAX;

// Error texts of a refused entry.
inline constexpr int32_t kEntryErrorEmpty = 20000;
inline constexpr int32_t kEntryErrorCharacter = 20001;  // not a digit of the radix, or too many digits
inline constexpr int32_t kEntryErrorOutsideLimits = 20003;
inline constexpr int32_t kEntryErrorNotANumber = 20005;
inline constexpr int32_t kEntryErrorDoubleRange = 20006;
inline constexpr int32_t kEntryErrorTooLong = 20010;
inline constexpr int32_t kEntryErrorNotATagName = 20011;
// Format texts of the allowed range.
inline constexpr int32_t kEntryLimitsLength = 20012;       // %d: the longest text
inline constexpr int32_t kEntryLimitsDouble = 20030;       // minimum, maximum (doubles)
inline constexpr int32_t kEntryLimitsDecimal = 20031;      // minimum, maximum (integers)
inline constexpr int32_t kEntryLimitsHexadecimal = 20032;  // minimum, maximum (integers)
inline constexpr int32_t kEntryLimitsOctal = 20033;        // minimum, maximum (integers)
inline constexpr int32_t kEntryLimitsBinary = 20034;       // minimum, maximum (binary digit texts)
inline constexpr int32_t kEntryLimitsNone = 20040;

// The entry error dialog and its controls.
inline constexpr int32_t kEntryErrorTemplate = 270;
inline constexpr int32_t kEntryErrorEnteredControl = 1000;
inline constexpr int32_t kEntryErrorLimitsControl = 1001;
inline constexpr int32_t kEntryErrorTextControl = 1002;
inline constexpr int32_t kEntryErrorExtraControl = 1003;

// ---- Texts of numbers.

// The binary digits of `value` from its highest set bit down to bit 0 ("0" for 0, 32 digits for a
// negative value), zero-terminated into `buffer`, which holds at least 33 characters. Returns `buffer`.
inline constexpr size_t kBinaryBufferChars = 33;
char16_t* FormatBinary(int32_t value, char16_t* buffer);
std::u16string FormatBinary(int32_t value);
// "%.15g" of the value; "NaN" for a value that is not finite (infinities too).
std::u16string FormatEntryDouble(double value);
// Radix 0 "%ld", 1 "%lX", 2 "%lo", 3 FormatBinary; the empty text for any other radix.
std::u16string FormatEntryInteger(int32_t value, int32_t radix);

// False when the text has more than 8 characters. Otherwise value * 16 + digit for each character, in
// 32 bits: a decimal digit counts its value, any other character its upper-case code minus 55 (so 'A'..'F'
// and 'a'..'f' give 10..15; other characters are not refused here).
bool ParseHex(std::u16string_view text, int32_t* out);
// False when the text has more than 11 characters or a character outside '0'..'7'; otherwise value * 8 +
// digit for each character, in 32 bits ("37777777777" is -1).
bool ParseOctal(std::u16string_view text, int32_t* out);
// Radix 0: decimal up to the first character that is no digit (saturating); 1: ParseHex; 2: ParseOctal (a
// refused text gives 0); 3: base 2, saturating at 2147483647 and -2147483648; any other radix 0.
int32_t ParseInteger(std::u16string_view text, int32_t radix);
// Whether the character may stand in an entry of the radix: decimal digits; hexadecimal digits of either
// case; '0'..'7'; '0' and '1'. False for any other radix.
bool IsEntryCharacter(char16_t character, int32_t radix);

// ---- Showing values in a control.
void SetDlgItemDouble(platform::WindowId dialog, int control, double value);
void SetDlgItemInteger(platform::WindowId dialog, int control, int32_t value, int32_t radix);

// ---- Reading values leniently.
// At most 100 characters, converted as a C-locale double; what follows the number is ignored and a text
// without a number gives 0.
double GetDlgItemDouble(platform::WindowId dialog, int control);
// At most 40 characters through ParseInteger.
int32_t GetDlgItemInteger(platform::WindowId dialog, int control, int32_t radix);

// ---- Checked reads. True when the entry is valid; false after the entry error dialog was shown and the
// focus was put back into the control. `extraTextId` (-1: none) names a text shown below the error.

// Without limits the range is that of the finite doubles. Refused: an empty text (20000), a text that is
// no number or has characters after the number (20005; "nan" too), a value outside the limits (20003), or,
// without limits or beyond the finite doubles, a value out of the range of doubles (20006).
bool GetDlgItemDoubleChecked(platform::WindowId dialog, int control, double minimum, double maximum,
                             bool limitsOn, int32_t extraTextId);
// For the radixes 1 to 3. The text is checked character by character from the left: a character that the
// radix does not allow, or a text that its radix cannot convert (more than 8 hexadecimal or 11 octal
// digits), is refused with 20001; after each allowed character the whole text's value is compared with
// the limits (signed) and refused with 20003 when outside.
bool GetDlgItemIntegerChecked(platform::WindowId dialog, int control, int32_t minimum, int32_t maximum,
                              bool limitsOn, int32_t extraTextId, int32_t radix);
// `size` counts the terminating zero: the longest accepted text has size - 1 characters. Refused: an empty
// text unless allowed (20000), a text of size characters or more (20010), and with `nameCheck` a text that
// is not a valid tag name (20011).
bool GetDlgItemTextChecked(platform::WindowId dialog, int control, int32_t size, bool emptyAllowed,
                           bool nameCheck, int32_t extraTextId);

// The entry error dialog: always centred, no remembered place, no notice to the main window. The texts
// are borrowed from the caller.
class CEntryErrorDialog : public CRuntimeDialogBase {
 public:
  CEntryErrorDialog(platform::WindowId owner, std::u16string_view entered, std::u16string_view limits,
                    int32_t errorId, int32_t extraTextId);
  ~CEntryErrorDialog() override;

 protected:
  bool OnInitDialog() override;

 private:
  int32_t extraTextId_;
  int32_t errorId_;
  std::u16string_view entered_;
  std::u16string_view limits_;
};

// The entry error dialog, modal over `owner`: the entered text, the limits text, the text of `errorId`
// and of `extraTextId` (each shown when 0 or above). Then the focus goes to `control` of `owner`.
void ShowEntryError(platform::WindowId owner, int control, std::u16string_view entered,
                    std::u16string_view limits, int32_t errorId, int32_t extraTextId);

}  // namespace hmi
