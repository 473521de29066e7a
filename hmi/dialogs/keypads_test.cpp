// The keypads driven headless by control id, as their on-screen keys send them: one table of key
// sequences for the numeric keypad (the shown entry after each key, the answer, the stored value and
// the entry error shown), then the alphanumeric keypad and the on/off entry.
#include "hmi/dialogs/keypads.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "hmi/base/app_settings.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

using entry_testing::Answer;
using entry_testing::EntryDialogDriver;
using entry_testing::PressKeys;

// These ids serve twice: as the button command that ends a dialog and as the answer DoModal gives
// for it. That is why the tables below can compare the two directly.
constexpr int kOk = platform::kIdOk;
constexpr int kCancel = platform::kIdCancel;
// Pseudo keys of the table: not commands, but what the operator does besides pressing keys.
constexpr int kTypeIntoEntry = -1;  // the step's text is put into the display, as a keyboard would
// Both pseudo keys are negative, so they cannot collide with a control id. Key 0 is a third
// special value: it sends nothing and only lets the step check the display, as in the first row,
// which looks at 12.5 before any key.
constexpr int kKeyboard = -2;       // the step's text is typed on a hardware keyboard (key-down codes)

// One action and the display expected after it. {'1'} leaves both pointers null, so the key is
// pressed and nothing is compared. The step does not own its strings: a text built at run time
// must outlive the table.
struct Step {
  int key;
  const char16_t* shown = nullptr;  // the display after the step (null: not checked)
  const char16_t* text = nullptr;   // for kTypeIntoEntry / kKeyboard
};

// One run of the keypad. When error is 0, button ends the run. Otherwise the handler ignores
// button, presses OK itself to provoke the refusal and then cancels, so such a row must give
// kCancel as result and its starting value as stored.
struct KeypadCase {
  const char* name;
  double value;
  double minimum;
  double maximum;
  int32_t radix;
  std::vector<Step> steps;
  int button;               // OK or Cancel at the end
  intptr_t result;          // what DoModal answers
  double stored;            // the caller's value afterwards
  int32_t error = 0;        // the entry error shown at OK (0: none); the keypad must stay open after it
};

// Reads the control's own visible bit instead of asking whether it can be seen on screen, so the
// answer does not depend on the dialog itself being shown.
bool IsShown(platform::WindowId dialog, int id) {
  return (platform::windowLong(platform::getDlgItem(dialog, id), platform::kWindowLongStyle) & platform::kStyleVisible) != 0;
}

class KeypadTest : public ::testing::Test {
 protected:
  // The settings are static and would carry over from test to test, so they go back to their
  // defaults each time. A failed load of the string table ends the set-up, and the test body is
  // then not run.
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    CAppSettings::ResetToDefaults();
  }
};

TEST_F(KeypadTest, KeySequencesByControlId) {
  // Stands for no limit: rows pass -none and none as the range, and the handler compares against
  // the same constant to tell whether the limit fields should be hidden.
  const double none = DBL_MAX;
  const std::u16string thirtyOnes(30, u'1');
  // 31 presses of '1', of which only the last is checked: the display must still hold 30 ones, so
  // the last press was dropped. The step points into thirtyOnes, which therefore has to live as
  // long as the table.
  std::vector<Step> thirtyOneKeys(31, Step{'1'});
  thirtyOneKeys.back().shown = thirtyOnes.c_str();
  // The sign takes one of the 30 places: "-5" uses two and leaves room for 28 ones. The loop sends
  // 30, so the last two must be dropped.
  std::vector<Step> signedKeys{{'5'}, {kKeypadKeySign, u"-5"}};
  for (int i = 0; i < 30; ++i) signedKeys.push_back({'1'});
  const std::u16string signedShown = u"-5" + std::u16string(28, u'1');
  signedKeys.back().shown = signedShown.c_str();

  // The rows pin down the state between keys. On 12.5 a first '7' replaces the text, but a first
  // backspace leaves "12." to be extended to 12.7. Clear shows 0 and still lets the next digit
  // replace it. Limits are compared by value, not by digits: hexadecimal 65 is 101 and refused for
  // 0..100, while 64 is 100 and accepted. In the keyboard row, backspace turns 42 into 4 and 'L'
  // then clears it to 0.
  const std::vector<KeypadCase> cases = {
      {"the first key replaces", 12.5, -none, none, kRadixDecimal, {{0, u"12.5"}, {'7', u"7"}}, kOk, kOk, 7},
      {"backspace first extends", 12.5, -none, none, kRadixDecimal,
       {{kKeypadKeyBackspace, u"12."}, {'7', u"12.7"}}, kOk, kOk, 12.7},
      {"the other backspace keys", 12.5, -none, none, kRadixDecimal,
       {{kKeypadBackspace, u"12."}, {kKeypadBackspaceAlternate, u"12"}, {'3', u"123"}}, kOk, kOk, 123},
      {"a point first", 12.5, -none, none, kRadixDecimal, {{kKeypadKeyPoint, u"."}, {'5', u".5"}}, kOk, kOk, 0.5},
      {"zero and a point", 12.5, -none, none, kRadixDecimal,
       {{'0', u"0"}, {kKeypadKeyPoint, u"0."}, {'5', u"0.5"}}, kOk, kOk, 0.5},
      {"a digit replaces a lone zero", 0, -none, none, kRadixDecimal,
       {{'0', u"0"}, {'0', u"0"}, {'5', u"5"}}, kOk, kOk, 5},
      {"a second point is ignored", 0, -none, none, kRadixDecimal,
       {{'1'}, {kKeypadKeyPoint}, {kKeypadKeyPoint, u"1."}, {'5', u"1.5"}}, kOk, kOk, 1.5},
      {"a 31st character is ignored", 0, -none, none, kRadixDecimal, thirtyOneKeys, kCancel, kCancel, 0},
      {"the sign counts towards the 30", 0, -none, none, kRadixDecimal, signedKeys, kCancel, kCancel, 0},
      {"the sign key on zero does nothing", 0, -none, none, kRadixDecimal, {{kKeypadKeySign, u"0"}}, kOk, kOk, 0},
      {"backspace on -5 clears the sign", 0, -none, none, kRadixDecimal,
       {{'5'}, {kKeypadKeySign, u"-5"}, {kKeypadKeyBackspace, u"0"}, {'4', u"4"}}, kOk, kOk, 4},
      {"a negative entry", 0, -none, none, kRadixDecimal,
       {{'5'}, {kKeypadKeySign, u"-5"}, {'2', u"-52"}}, kOk, kOk, -52},
      {"clear keeps the first-key state", 12.5, -none, none, kRadixDecimal,
       {{kKeypadKeyClear, u"0"}, {'3', u"3"}}, kOk, kOk, 3},
      {"decimal -1 to hexadecimal and back", -1, -none, none, kRadixDecimal,
       {{kKeypadRadixDecimal + kRadixHexadecimal, u"FFFFFFFF"}, {kKeypadRadixDecimal, u"-1"}}, kOk, kOk, -1},
      // Binary texts are read back saturating: 32 ones are 2147483647.
      {"decimal -1 to octal and binary", -1, -none, none, kRadixDecimal,
       {{kKeypadRadixDecimal + kRadixOctal, u"37777777777"},
        {kKeypadRadixDecimal + kRadixBinary, u"11111111111111111111111111111111"}},
       kOk, kOk, 2147483647},
      {"3000000000 to hexadecimal", 3000000000.0, -none, none, kRadixDecimal,
       {{kKeypadRadixDecimal + kRadixHexadecimal, u"0"}}, kOk, kOk, 0},
      // Beyond the 32-bit range the keypad's integer saturates.
      {"3000000000 to binary", 3000000000.0, -none, none, kRadixDecimal,
       {{kKeypadRadixDecimal + kRadixBinary, u"1111111111111111111111111111111"}}, kOk, kOk, 2147483647},
      {"-3000000000 to hexadecimal", -3000000000.0, -none, none, kRadixDecimal,
       {{kKeypadRadixDecimal + kRadixHexadecimal, u"80000000"}}, kOk, kOk, -2147483648.0},
      {"-3000000000 to binary", -3000000000.0, -none, none, kRadixDecimal,
       {{kKeypadRadixDecimal + kRadixBinary, u"10000000000000000000000000000000"}}, kCancel, kCancel,
       -3000000000.0},
      {"hexadecimal keys", 0, -none, none, kRadixHexadecimal,
       {{kKeypadKeyA + 5, u"F"}, {kKeypadKeyA, u"FA"}}, kOk, kOk, 250},
      {"hexadecimal 65 outside 0..100", 0, 0, 100, kRadixHexadecimal, {{'6'}, {'5', u"65"}}, kOk, kCancel, 0,
       kEntryErrorOutsideLimits},
      {"hexadecimal 64 inside 0..100", 0, 0, 100, kRadixHexadecimal, {{'6'}, {'4', u"64"}}, kOk, kOk, 100},
      {"decimal 150 outside 0..100", 50, 0, 100, kRadixDecimal, {{'1'}, {'5'}, {'0', u"150"}}, kOk, kCancel, 50,
       kEntryErrorOutsideLimits},
      {"1e400 without limits", 1, -none, none, kRadixDecimal, {{kTypeIntoEntry, nullptr, u"1e400"}}, kOk, kCancel,
       1, kEntryErrorDoubleRange},
      {"a keyboard types digits", 12.5, -none, none, kRadixDecimal,
       {{kKeyboard, u"42", u"42"}, {kKeyboard, u"4", u"\b"}, {kKeyboard, u"0", u"L"}}, kOk, kOk, 0},
      {"cancel leaves the value", 12.5, -none, none, kRadixDecimal, {{'7', u"7"}}, kCancel, kCancel, 12.5},
  };

  // Each row gets its own driver, so the errors counted at the end belong to that row alone.
  for (const KeypadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialogDriver driver;
    // Set inside the handler and read after DoModal, when the keypad can no longer be asked.
    bool stayedOpen = false;
    // The handler has to be registered before DoModal, which does not return until the keypad has
    // been answered.
    driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry,
              [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
                EXPECT_NE(keypad, platform::kNoWindow);
                // An exact comparison is enough, since the rows copy these very constants. One
                // minimum control and one maximum control are checked as samples of the two pairs.
                const bool noLimits = c.minimum == -none && c.maximum == none;
                EXPECT_EQ(IsShown(keypad, kKeypadMinimum), !noLimits);
                EXPECT_EQ(IsShown(keypad, kKeypadMaximumLabel), !noLimits);
                for (const Step& step : c.steps) {
                  // Replaces the display text without going through the key handling. This is how
                  // 1e400 gets in: it is above the largest double (about 1.8e308), so OK must
                  // refuse it even without limits, and the caller's 1 stays.
                  if (step.key == kTypeIntoEntry) {
                    platform::setDlgItemText(keypad, kKeypadEntry, step.text);
                  } else if (step.key == kKeyboard) {
                    // Key-downs reach the control with the focus, OK.
                    for (const char16_t* k = step.text; *k; ++k)
                      platform::sendMessage(platform::focusWindow(), platform::kMsgKeyDown, *k, 1);
                  } else if (step.key != 0) {
                    PressKeys(keypad, {step.key});
                  }
                  if (step.shown) {
                    EXPECT_EQ(platform::getDlgItemText(keypad, kKeypadEntry), step.shown)
                        << "after key " << step.key;
                  }
                }
                // A row without an expected error ends here with its own button; what follows is
                // for refused entries only.
                if (c.error == 0) return Answer(c.button);
                // OK is pressed from inside the handler, not returned as the answer, so that the
                // keypad can be examined after the refusal.
                PressKeys(keypad, {kOk});
                // Refused: the keypad is still open and takes the next answer.
                stayedOpen = platform::isWindow(keypad) && platform::isWindowEnabled(keypad);
                // The refused keypad still has to be closed. Cancel does it without writing, which
                // is why these rows expect the starting value back.
                return Answer(kCancel);
              });
    // A copy, because the table is const and the keypad writes through the pointer. It has to
    // outlive the DoModal call.
    double value = c.value;
    CNumericKeypadDialog keypad(platform::kNoWindow, u"Tank level", &value, c.minimum, c.maximum, c.radix);
    EXPECT_EQ(keypad.DoModal(), c.result);
    // Compared with a tolerance of a few units in the last place, as the number has been through
    // text; 12.7, for example, has no exact binary form.
    EXPECT_DOUBLE_EQ(value, c.stored);
    // Accepted and cancelled rows must also raise no error at all, so an entry that was refused
    // first and stored later would be noticed.
    if (c.error == 0) {
      EXPECT_TRUE(driver.errors().empty());
    } else {
      // Guards the index below: with no error recorded, the test stops here instead of reading an
      // empty list.
      ASSERT_EQ(driver.errors().size(), 1u);
      EXPECT_EQ(driver.errors()[0].errorId, c.error);
      EXPECT_TRUE(stayedOpen);
    }
  }
}

// Escape and the close box end the keypad like Cancel; the keys typed before are dropped.
TEST_F(KeypadTest, EscapeAndTheCloseBoxLeaveTheValue) {
  // Both ways out run the same steps and differ only in the message posted first.
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "escape" : "close box");
    EntryDialogDriver driver;
    driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry,
              [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
                // Changes the entry, so that a wrongly confirmed keypad would store 7 and could be
                // told from one that left 12.5 alone.
                PressKeys(keypad, {'7'});
                // Queued for the keypad's own message loop: Escape (or the close), then Enter, which presses OK
                // unless the keypad has ended before (key messages keep their order among themselves).
                const platform::WindowId ok = platform::getDlgItem(keypad, kOk);
                if (escape)
                  platform::postMessage(ok, platform::kMsgKeyDown, platform::kKeyEscape, 1);
                else
                  platform::postMessage(keypad, platform::kMsgClose);
                // Also keeps the test from hanging: if the first message did not end the keypad,
                // Enter would confirm it, and both checks after DoModal would fail with answer 1
                // and value 7.
                platform::postMessage(ok, platform::kMsgKeyDown, platform::kKeyReturn, 1);
                // No button is named here, so it is the posted messages that have to end the
                // keypad.
                platform::DialogAnswer run;
                run.show = true;
                return run;
              });
    double value = 12.5;
    CNumericKeypadDialog keypad(platform::kNoWindow, nullptr, &value, -DBL_MAX, DBL_MAX, kRadixDecimal);
    EXPECT_EQ(keypad.DoModal(), kCancel);
    // Compared exactly, since the variable must not have been written at all.
    EXPECT_EQ(value, 12.5);
  }
}

TEST_F(KeypadTest, CaptionAndRadixButtons) {
  EntryDialogDriver driver;
  // Collected while the keypad exists and compared after DoModal, when its window is gone.
  std::u16string caption;
  std::vector<bool> enabled;
  std::vector<uint32_t> checked;
  driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry,
            [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
              caption = platform::windowText(keypad);
              // The radix buttons have consecutive ids in radix order, so r is both the radix and
              // the offset from the decimal button.
              for (int r = 0; r < 4; ++r) {
                enabled.push_back(platform::isWindowEnabled(platform::getDlgItem(keypad, kKeypadRadixDecimal + r)));
                checked.push_back(platform::isDlgButtonChecked(keypad, kKeypadRadixDecimal + r));
              }
              // The keys of the radix: octal has no 8 and 9, no letters, no sign and no point.
              EXPECT_FALSE(platform::isWindowEnabled(platform::getDlgItem(keypad, '8')));
              EXPECT_TRUE(platform::isWindowEnabled(platform::getDlgItem(keypad, '7')));
              EXPECT_FALSE(platform::isWindowEnabled(platform::getDlgItem(keypad, kKeypadKeyA)));
              EXPECT_FALSE(platform::isWindowEnabled(platform::getDlgItem(keypad, kKeypadKeySign)));
              return Answer(kCancel);
            });
  double value = 8;
  CNumericKeypadDialog keypad(platform::kNoWindow, u"Speed", &value, 0, 100, kRadixOctal);
  // Has to come before DoModal. With hexadecimal and binary withdrawn, only the buttons at index 0
  // (decimal) and 2 (octal) may be enabled, and only octal, the starting radix, is checked.
  keypad.DisableMode(kRadixHexadecimal);
  keypad.DisableMode(kRadixBinary);
  EXPECT_EQ(keypad.DoModal(), kCancel);
  EXPECT_EQ(caption, u"Speed");
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(checked, (std::vector<uint32_t>{0, 0, platform::kButtonChecked, 0}));
}

// ---------------------------------------------------------------------------------------------------
// Alphanumeric keypad

TEST_F(KeypadTest, AlphaKeypadTypesAtTheCaretUpToTheBuffer) {
  struct Case {
    const char* name;
    const char16_t* start;
    std::vector<std::vector<int>> keys;  // groups of key commands; 1009 toggles caps
    int button;
    const char16_t* result;  // the buffer afterwards
  };
  // A buffer of 11 keeps one place for the terminating zero, so the eleventh 'A' is dropped and
  // ten remain. In the caps row the first group gives "a1", then caps is checked and the second
  // gives "A1;": the digit and the semicolon are the same either way.
  const std::vector<Case> cases = {
      {"eleven keys into a buffer of 11", u"", {std::vector<int>(11, 'A')}, kOk, u"aaaaaaaaaa"},
      {"caps upper-cases letters only", u"", {{'A', '1'}, {kAlphaKeypadCaps}, {'A', '1', ';'}}, kOk, u"a1A1;"},
      {"backspace keys", u"abc", {{kAlphaKeypadBackspace}, {kAlphaKeypadBackspaceAlternate}}, kOk, u"ab"},
      {"cancel leaves the buffer", u"keep", {{'X', 'Y'}}, kCancel, u"keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialogDriver driver;
    std::u16string labelOfA;
    driver.On(CAppSettings::AlphaKeypadTemplate(), kAlphaKeypadCaps,
              [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
                // The caret is at the end of the caller's text.
                platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgSetSel, 100, 100);
                for (const std::vector<int>& group : c.keys) {
                  // Caps is a check box, so it gets a click, which changes its state; the other
                  // groups are sent as key commands.
                  if (group == std::vector<int>{kAlphaKeypadCaps})
                    platform::sendDlgItemMessage(keypad, kAlphaKeypadCaps, platform::kButtonMsgClick);
                  else
                    PressKeys(keypad, group);
                }
                labelOfA = platform::getDlgItemText(keypad, 'A');
                return Answer(c.button);
              });
    char16_t buffer[11] = {};
    // Copies at most 10 characters and adds no terminator itself; the zeroed buffer supplies it.
    std::u16string(c.start).copy(buffer, 10);
    CAlphaKeypadDialog keypad(platform::kNoWindow, u"Name", buffer, 11);
    EXPECT_EQ(keypad.DoModal(), c.button);
    EXPECT_EQ(std::u16string(buffer), c.result);
    EXPECT_FALSE(labelOfA.empty());
  }
}

TEST_F(KeypadTest, AlphaKeypadBackspaceWithSelectionPasswordAndLabels) {
  EntryDialogDriver driver;
  std::vector<std::u16string> seen;
  platform::LResult passwordChar = 0;
  driver.On(CAppSettings::AlphaKeypadTemplate(), kAlphaKeypadCaps,
            [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
              passwordChar = platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgGetPasswordChar);
              seen.push_back(platform::getDlgItemText(keypad, 'Q'));
              // The caret at the start: backspace deletes nothing.
              platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgSetSel, 0, 0);
              PressKeys(keypad, {kAlphaKeypadBackspace});
              seen.push_back(platform::getDlgItemText(keypad, kAlphaKeypadEntry));
              // A selection: backspace deletes it; a key replaces it.
              platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgSetSel, 1, 3);
              // The selection 1 to 3 excludes its end, so it covers "ec" of "secret" and leaves
              // "sret".
              PressKeys(keypad, {kAlphaKeypadBackspace});
              seen.push_back(platform::getDlgItemText(keypad, kAlphaKeypadEntry));
              platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgSetSel, 0, 1);
              // Toggling caps relabels the letter keys, and that path also deletes a selection.
              // With the 's' selected, "sret" becomes "ret" although no character key was pressed.
              platform::sendDlgItemMessage(keypad, kAlphaKeypadCaps, platform::kButtonMsgClick);
              seen.push_back(platform::getDlgItemText(keypad, 'Q'));
              seen.push_back(platform::getDlgItemText(keypad, kAlphaKeypadEntry));  // caps deleted the selection
              return Answer(kOk);
            });
  char16_t buffer[27] = u"secret";
  CAlphaKeypadDialog keypad(platform::kNoWindow, u"Password", buffer, 27);
  keypad.SetPassword(true);
  EXPECT_EQ(keypad.DoModal(), kOk);
  EXPECT_EQ(passwordChar, u'*');
  // In order: the label of Q before caps, the text after a backspace at the start, the text
  // without "ec", the label after caps, and the text without the selected 's'.
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"q", u"secret", u"sret", u"Q", u"ret"}));
  // The password mode changes only what is displayed; the buffer receives the real characters.
  EXPECT_EQ(std::u16string(buffer), u"ret");
}

// ---------------------------------------------------------------------------------------------------
// On/off entry

TEST_F(KeypadTest, OnOffEntryDefaultsToTheOtherState) {
  struct Case {
    double value;
    const char16_t* onText;
    const char16_t* offText;
    int button;  // 0: Enter (the default button)
    intptr_t result;
    double stored;
    int defaultButton;
    const char16_t* onLabel;
    const char16_t* offLabel;
  };
  // The default button is the opposite of the current state, so Enter alone switches: 1.0 becomes
  // 0.0 and 0.0 becomes 1.0. The -1.0 row shows that a negative value counts as off. Empty texts
  // keep the template's labels just as null ones do, and Cancel leaves 1.0 although Off is the
  // default.
  for (const Case& c : {
           Case{1.0, nullptr, nullptr, 0, kOk, 0.0, kOnOffEntryOff, u"On", u"Off"},
           Case{0.0, nullptr, nullptr, 0, kOk, 1.0, kOnOffEntryOn, u"On", u"Off"},
           Case{-1.0, u"Open", u"Closed", 0, kOk, 1.0, kOnOffEntryOn, u"Open", u"Closed"},
           Case{0.0, u"", u"", kOnOffEntryOff, kOk, 0.0, kOnOffEntryOn, u"On", u"Off"},
           Case{1.0, nullptr, nullptr, kCancel, kCancel, 1.0, kOnOffEntryOff, u"On", u"Off"},
       }) {
    SCOPED_TRACE(c.value);
    EntryDialogDriver driver;
    int defaultButton = 0;
    std::u16string onLabel, offLabel, caption;
    driver.On(CAppSettings::OnOffEntryTemplate(), kOnOffEntryOff,
              [&](platform::WindowId dialog) -> std::optional<platform::DialogAnswer> {
                // The id is in the low word of the answer; the high word carries a flag and has to
                // be masked off before comparing.
                defaultButton = static_cast<int>(platform::sendMessage(dialog, platform::kDialogMsgGetDefId) & 0xFFFF);
                onLabel = platform::getDlgItemText(dialog, kOnOffEntryOn);
                offLabel = platform::getDlgItemText(dialog, kOnOffEntryOff);
                caption = platform::windowText(dialog);
                return Answer(c.button);
              });
    double value = c.value;
    // The caption depends on onText being non-null, not on its contents, so the row with empty
    // labels still gets "Pump". The other rows without texts expect the title from the string
    // table.
    CBooleanEntryDialog entry(platform::kNoWindow, c.onText ? u"Pump" : nullptr, c.onText, c.offText, &value);
    EXPECT_EQ(entry.DoModal(), c.result);
    EXPECT_EQ(value, c.stored);
    EXPECT_EQ(defaultButton, c.defaultButton);
    EXPECT_EQ(onLabel, c.onLabel);
    EXPECT_EQ(offLabel, c.offLabel);
    EXPECT_EQ(caption, c.onText ? u"Pump" : CStringTable::Get(kOnOffEntryTitle));
  }
}

// ---------------------------------------------------------------------------------------------------
// Keypads for the fields of other dialogs

TEST_F(KeypadTest, FieldKeypadsWriteIntoTheField) {
  platform::DialogTemplate t;
  t.caption = u"Editor";
  t.cx = 200;
  t.cy = 100;
  t.style = platform::kStylePopup | platform::kStyleCaption;
  platform::DialogItemTemplate edit;
  edit.className = std::u16string(platform::kEditClass);
  edit.id = 330;
  edit.cx = 100;
  edit.cy = 24;
  edit.style = platform::kStyleChild | platform::kStyleVisible;
  t.items.push_back(edit);
  // The list already holds a copy of the first field, so the same variable can be changed and
  // added again as the second one.
  edit.id = 325;
  edit.y = 30;
  t.items.push_back(edit);
  const platform::WindowId editor = platform::createDialogIndirect(
      t, platform::kNoWindow, [](platform::WindowId, uint32_t, platform::WParam, platform::LParam) { return platform::LResult{0}; });
  ASSERT_NE(editor, platform::kNoWindow);
  // Deliberately different from the value 1 passed to the keypad below: a start at "1" shows that
  // the keypad opens on the argument and not on the field's text.
  platform::setDlgItemText(editor, 330, u"7");
  platform::setDlgItemText(editor, 325, u"old");
  {
    EntryDialogDriver driver;
    std::u16string started;
    driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry,
              [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
                started = platform::getDlgItemText(keypad, kKeypadEntry);
                PressKeys(keypad, {'1', '0', '0', '0'});
                PressKeys(keypad, {kOk});  // 1000 is above 999: refused, still open
                // The refused text stays editable: backspace takes the last zero off 1000, and the
                // 100 left is within 1..999, so the second OK is accepted. Exactly one error must
                // therefore be recorded.
                PressKeys(keypad, {kKeypadKeyBackspace});
                return Answer(kOk);
              });
    EXPECT_TRUE(EnterIntegerWithKeypad(platform::kNoWindow, editor, 330, u"Level", 1, 1, 999));
    EXPECT_EQ(started, u"1");
    EXPECT_EQ(platform::getDlgItemText(editor, 330), u"100");
    ASSERT_EQ(driver.errors().size(), 1u);
    EXPECT_EQ(driver.errors()[0].errorId, kEntryErrorOutsideLimits);
  }
  {
    EntryDialogDriver driver;
    driver.On(CAppSettings::AlphaKeypadTemplate(), kAlphaKeypadCaps,
              [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
                // 0 to -1 selects the whole text, so 'N' replaces "old" and the other two keys
                // follow it. Caps is not checked, hence "new" in lower case.
                platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgSetSel, 0, -1);
                PressKeys(keypad, {'N', 'E', 'W'});
                return Answer(kOk);
              });
    EXPECT_TRUE(EnterTextWithKeypad(platform::kNoWindow, editor, 325, u"Password", 27, true));
    EXPECT_EQ(platform::getDlgItemText(editor, 325), u"new");
    driver.On(CAppSettings::AlphaKeypadTemplate(), kAlphaKeypadCaps,
              [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
                PressKeys(keypad, {'X'});
                return Answer(kCancel);
              });
    // The 'X' typed before Cancel must not reach the field, which keeps the text confirmed by the
    // first keypad.
    EXPECT_FALSE(EnterTextWithKeypad(platform::kNoWindow, editor, 325, u"Password", 27, true));
    EXPECT_EQ(platform::getDlgItemText(editor, 325), u"new");
  }
  // The editor is modeless and has no owner, so it would outlast the test if it were not destroyed
  // here.
  platform::destroyWindow(editor);
}

}  // namespace
}  // namespace hmi
