// The operator's entry dialogs: the numeric keypad, the alphanumeric keypad and the on/off entry.
//
// Each edits one variable of its caller and writes it only when the operator confirms (DoModal answers
// 1); Cancel, Escape and the close box leave it as it was (2). The caller then writes the tag itself.
//
// The numeric keypad builds its entry text from key presses (its display only shows it), so that the
// on-screen keys and a hardware keyboard work alike. It shows and takes the value in decimal,
// hexadecimal, octal or binary (EntryRadix) and stores it only when it passes the range check of the
// entry validation; a refused entry keeps the keypad open.
//
// Everything here runs on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/dialogs/entry_validation.h"
#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

// ---------------------------------------------------------------------------------------------------
// Numeric keypad

inline constexpr int32_t kNumericKeypadTitle = 18032;
// Controls.
inline constexpr int kKeypadEntry = 1008;
inline constexpr int kKeypadMinimum = 1006;
inline constexpr int kKeypadMaximum = 1007;
inline constexpr int kKeypadMinimumLabel = 1014;
inline constexpr int kKeypadMaximumLabel = 1015;
inline constexpr int kKeypadRadixDecimal = 1010;  // + radix: 1011 hexadecimal, 1012 octal, 1013 binary
inline constexpr int kKeypadKeyZero = 48;         // '0' .. '9': 48 .. 57
inline constexpr int kKeypadKeyA = 58;            // 'A' .. 'F': 58 .. 63
inline constexpr int kKeypadKeySign = 45;
inline constexpr int kKeypadKeyPoint = 46;
inline constexpr int kKeypadKeyBackspace = 75;
inline constexpr int kKeypadKeyClear = 76;
inline constexpr int kKeypadBackspace = 1004;
inline constexpr int kKeypadBackspaceAlternate = 2001;
// The longest entry text (a leading '-' counted).
inline constexpr size_t kKeypadEntryChars = 30;

class CNumericKeypadDialog : public CRuntimeDialog {
 public:
  // `caption` (null: the template's) is translated at once. `value` is read at opening and written at
  // OK. kNoLowerLimit / kNoUpperLimit: no limit on that side.
  CNumericKeypadDialog(platform::WindowId owner, const char16_t* caption, double* value, double minimum,
                       double maximum, int32_t radix);
  ~CNumericKeypadDialog() override;

  // Before DoModal: the radix (0..3) is not offered.
  void DisableMode(int32_t radix);

  // A key: '0'..'9', 58..63 ('A'..'F'), 8 or 'K' (backspace), '+' or '-' (sign), '.', 'L' (clear);
  // lower-case letters count as upper-case. False for any other key (nothing changes).
  bool OnKey(uint32_t key);
  // Shows the value in `radix` (nothing when it is the current one, unless forced).
  void SwitchRadix(int32_t radix, bool force);

  const std::u16string& EntryText() const { return entry_; }
  int32_t Radix() const { return radix_; }
  bool IsNegative() const { return negative_; }
  int32_t IntegerMinimum() const { return integerMinimum_; }
  int32_t IntegerMaximum() const { return integerMaximum_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

 private:
  void AppendCharacter(char16_t character);
  void ShowEntry();
  void EnableRadixButtons();
  void EnableKey(int id, bool enable);

  bool firstKey_ = true;
  int32_t radix_;
  double maximum_;
  int32_t integerMaximum_;
  double minimum_;
  int32_t integerMinimum_;
  bool negative_ = false;
  double* value_;
  std::u16string entry_;
  std::optional<std::u16string> caption_;
  std::array<bool, 4> radixAllowed_{true, true, true, true};
};

// ---------------------------------------------------------------------------------------------------
// Alphanumeric keypad

inline constexpr int32_t kAlphaKeypadTitle = 18034;
inline constexpr int kAlphaKeypadEntry = 1008;
inline constexpr int kAlphaKeypadCaps = 1009;
inline constexpr int kAlphaKeypadBackspace = 1004;
inline constexpr int kAlphaKeypadBackspaceAlternate = 2001;
// Every character key's command id is its character: 32 (space) .. 96 ('`'); letters 65 .. 90.
inline constexpr int kAlphaKeypadFirstKey = 32;
inline constexpr int kAlphaKeypadLastKey = 96;

class CAlphaKeypadDialog : public CRuntimeDialog {
 public:
  // `text`: the caller's buffer of `size` characters, the terminating zero included: shown at opening,
  // overwritten at OK with at most size - 1 characters. `caption` (null: the template's) is translated.
  CAlphaKeypadDialog(platform::WindowId owner, const char16_t* caption, char16_t* text, int32_t size);
  ~CAlphaKeypadDialog() override;

  // Before DoModal: the entry shows '*' for every character.
  void SetPassword(bool password) { password_ = password; }

  // A key: inserts its character at the caret (upper-case while caps is checked, else lower-case); 8
  // deletes like Backspace; 0 only relabels the letter keys (and deletes a selection).
  void OnKey(uint32_t key);
  // The alternate backspace command: nothing while the entry has the focus (it deletes itself).
  void OnBackspaceCommand();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  void LabelLetterKeys(bool upperCase);

  char16_t* text_;
  int32_t size_;
  std::optional<std::u16string> caption_;
  bool password_ = false;
};

// ---------------------------------------------------------------------------------------------------
// On/off entry

inline constexpr int32_t kOnOffEntryTitle = 18033;
inline constexpr int kOnOffEntryOn = 1002;   // sets 1.0
inline constexpr int kOnOffEntryOff = 1003;  // sets 0.0

class CBooleanEntryDialog : public CRuntimeDialog {
 public:
  // Null or empty texts keep the template's caption and labels. `value` is read at opening and set to
  // 1.0 or 0.0 by the buttons.
  CBooleanEntryDialog(platform::WindowId owner, const char16_t* caption, const char16_t* onText,
                      const char16_t* offText, double* value);
  ~CBooleanEntryDialog() override;

 protected:
  bool OnInitDialog() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  void Choose(double value);

  std::u16string caption_;
  double* value_;
  std::u16string offText_;
  std::u16string onText_;
};

// ---------------------------------------------------------------------------------------------------
// Keypads for the fields of other dialogs (the keypad buttons beside their edit boxes).

// Opens the numeric keypad in decimal on `value` with the limits; on OK writes the whole number into
// `control` of `dialog` (decimal) and answers true. The keypad is owned by `owner`.
bool EnterIntegerWithKeypad(platform::WindowId owner, platform::WindowId dialog, int control,
                            const char16_t* caption, double value, int32_t minimum, int32_t maximum);
// Opens the numeric keypad on `value` with the limits, decimal entry only; on OK stores the entry in `value`,
// shows it in `control` of `dialog` and answers true.
bool EnterDecimalWithKeypad(platform::WindowId dialog, int control, const char16_t* caption, double& value,
                            double minimum, double maximum);
// Opens the alphanumeric keypad on the text of `control` of `dialog` (at most size - 1 characters); on
// OK writes the entry back into the control and answers true.
bool EnterTextWithKeypad(platform::WindowId owner, platform::WindowId dialog, int control,
                         const char16_t* caption, int32_t size, bool password);

}  // namespace hmi
