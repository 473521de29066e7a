// The number formats of the entries and the checked reads, on a real dialog with an edit control; the
// entry error dialog is answered headless and what it showed is compared with the texts of the ids.
#include "hmi/dialogs/entry_validation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

using entry_testing::EntryDialogDriver;

constexpr int kEntry = 1008;
// Takes the focus before a checked read, so that its move to kEntry can be observed.
constexpr int kOther = 1009;

// Gives each test a new dialog with two edit controls, built from a template in memory. The string
// table is loaded first, because the checked reads take their range and error texts from it.
class EntryValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without its
    // texts or its dialog.
    ASSERT_TRUE(CStringTable::Load());
    platform::DialogTemplate t;
    t.caption = u"Entry";
    t.cx = 300;
    t.cy = 120;
    t.style = platform::kStylePopup | platform::kStyleCaption;
    for (int id : {kEntry, kOther}) {
      platform::DialogItemTemplate edit;
      edit.className = std::u16string(platform::kEditClass);
      edit.id = id;
      edit.x = 8;
      // The controls are 24 high and start at 8 and 40, so they do not overlap.
      edit.y = id == kEntry ? 8 : 40;
      edit.cx = 280;
      edit.cy = 24;
      edit.style = platform::kStyleChild | platform::kStyleVisible | platform::kStyleTabStop |
                   platform::kEditStyleAutoHScroll;
      t.items.push_back(edit);
    }
    dialog_ = platform::createDialogIndirect(t, platform::kNoWindow,
                                             [](platform::WindowId, uint32_t, platform::WParam, platform::LParam) {
                                               // An answer of 0 from a dialog procedure means "not
                                               // handled" and leaves the message to the default
                                               // processing.
                                               return platform::LResult{0};
                                             });
    ASSERT_NE(dialog_, platform::kNoWindow);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when dialog_ may still be kNoWindow.
    if (platform::isWindow(dialog_)) platform::destroyWindow(dialog_);
  }

  // Sets the text in one step without key messages, so a case can hold characters of any kind and
  // any length used here.
  void Type(std::u16string_view text) { platform::setDlgItemText(dialog_, kEntry, text); }
  std::u16string Shown() { return platform::getDlgItemText(dialog_, kEntry); }

  platform::WindowId dialog_ = platform::kNoWindow;
};

// The outcome of one checked read: accepted without a dialog, or refused with exactly one entry error
// dialog showing `error`. The error shown, or null when accepted.
const entry_testing::ShownError* ExpectOutcome(const EntryDialogDriver& driver, bool accepted, int32_t error,
                                               const std::string& what) {
  // An expected error of 0 stands for "accepted", as in the case tables, so the reader's answer
  // has to agree with it.
  EXPECT_EQ(accepted, error == 0) << what;
  if (error == 0) {
    EXPECT_TRUE(driver.errors().empty()) << what;
    return nullptr;
  }
  EXPECT_EQ(driver.errors().size(), 1u) << what;
  // EXPECT_EQ carries on after a failure, so the size is tested again before element 0 is read.
  if (driver.errors().size() != 1) return nullptr;
  EXPECT_EQ(driver.errors()[0].errorId, error) << what;
  // The pointer leads into the driver's record; the callers use it within the same loop pass in
  // which the driver lives.
  return &driver.errors()[0];
}

TEST_F(EntryValidationTest, ValuesAreShownInTheirFormat) {
  struct Case {
    double value;
    const char16_t* shown;
  };
  // 0.1 keeps its short form within fifteen digits and 1/3 is cut after the fifteenth 3. 1e300
  // takes the exponent form, because %g changes over once the exponent reaches the precision, here
  // 15.
  for (const Case& c : {Case{0.1, u"0.1"}, Case{1e300, u"1e+300"}, Case{-2.5, u"-2.5"}, Case{12.5, u"12.5"},
                        Case{std::numeric_limits<double>::quiet_NaN(), u"NaN"},
                        Case{std::numeric_limits<double>::infinity(), u"NaN"},
                        Case{-std::numeric_limits<double>::infinity(), u"NaN"},
                        Case{1.0 / 3.0, u"0.333333333333333"}}) {
    SetDlgItemDouble(dialog_, kEntry, c.value);
    EXPECT_EQ(Shown(), c.shown) << c.value;
  }
  struct IntCase {
    int32_t value;
    int32_t radix;
    const char16_t* shown;
  };
  // -1 has all 32 bits set: eight F in hexadecimal, thirty-two 1 in binary, and in octal a leading
  // 3 (two bits) before ten 7 (thirty bits). The radixes 4 and -1 lie just outside the valid
  // codes; their empty text is still written and clears the control.
  for (const IntCase& c : {IntCase{-1, kRadixDecimal, u"-1"}, IntCase{-1, kRadixHexadecimal, u"FFFFFFFF"},
                           IntCase{-1, kRadixOctal, u"37777777777"},
                           IntCase{-1, kRadixBinary, u"11111111111111111111111111111111"},
                           IntCase{0, kRadixDecimal, u"0"}, IntCase{0, kRadixHexadecimal, u"0"},
                           IntCase{0, kRadixOctal, u"0"}, IntCase{0, kRadixBinary, u"0"},
                           IntCase{255, kRadixHexadecimal, u"FF"}, IntCase{5, kRadixBinary, u"101"},
                           IntCase{INT32_MIN, kRadixBinary, u"10000000000000000000000000000000"},
                           IntCase{8, kRadixOctal, u"10"}, IntCase{7, 4, u""}, IntCase{7, -1, u""}}) {
    SetDlgItemInteger(dialog_, kEntry, c.value, c.radix);
    EXPECT_EQ(Shown(), c.shown) << c.value << " radix " << c.radix;
  }
}

TEST_F(EntryValidationTest, LenientReadersConvertWhatTheyCan) {
  struct DoubleCase {
    const char16_t* text;
    double value;
  };
  // "abc" and the empty text both read as 0, so the plain reader cannot tell a missing number from
  // an entered 0.
  for (const DoubleCase& c : {DoubleCase{u"12.5", 12.5}, DoubleCase{u"12abc", 12.0}, DoubleCase{u"abc", 0.0},
                              DoubleCase{u"", 0.0}, DoubleCase{u"-1e3", -1000.0}}) {
    Type(c.text);
    EXPECT_EQ(GetDlgItemDouble(dialog_, kEntry), c.value) << platform::toUtf8(c.text);
  }
  // Only the first 99 characters count: a digit beyond them is not read.
  Type(std::u16string(98, u'0') + u"12");
  // The 98 zeros and the 1 make up the 99 characters. If the 2 were read as well, the value would
  // be 12.
  EXPECT_EQ(GetDlgItemDouble(dialog_, kEntry), 1.0);

  struct IntCase {
    const char16_t* text;
    int32_t radix;
    int32_t value;
  };
  // Hexadecimal and octal texts are read as bit patterns, so 80000000 becomes the smallest
  // integer. Decimal and binary texts are read as signed numbers that saturate: thirty-two 1 stop
  // at 2147483647, and a minus sign is accepted. Nine hexadecimal digits, an octal 8 and the
  // unknown radix 7 each give 0.
  for (const IntCase& c :
       {IntCase{u"7fffffff", kRadixHexadecimal, 2147483647}, IntCase{u"80000000", kRadixHexadecimal, INT32_MIN},
        IntCase{u"FFFFFFFF", kRadixHexadecimal, -1}, IntCase{u"123456789", kRadixHexadecimal, 0},
        IntCase{u"37777777777", kRadixOctal, -1}, IntCase{u"8", kRadixOctal, 0},
        IntCase{u"11111111111111111111111111111111", kRadixBinary, 2147483647},
        IntCase{u"-11111111111111111111111111111111", kRadixBinary, INT32_MIN}, IntCase{u"101", kRadixBinary, 5},
        IntCase{u"12abc", kRadixDecimal, 12}, IntCase{u"99999999999", kRadixDecimal, 2147483647},
        IntCase{u"-5", kRadixDecimal, -5}, IntCase{u"5", 7, 0}}) {
    Type(c.text);
    EXPECT_EQ(GetDlgItemInteger(dialog_, kEntry, c.radix), c.value)
        << platform::toUtf8(c.text) << " radix " << c.radix;
  }
  // The hexadecimal reader takes any character as a digit (its code minus 55); the checked read refuses.
  int32_t value = 0;
  // 'G' has the code 71, and 71 - 55 = 16, one more than a hexadecimal digit can be worth.
  EXPECT_TRUE(ParseHex(u"G", &value));
  EXPECT_EQ(value, 16);
  // The lower-case a is folded to 'A' and counts 10, so the text is worth 10 * 16 + 11 = 171,
  // which is 0xAB.
  EXPECT_TRUE(ParseHex(u"aB", &value));
  EXPECT_EQ(value, 0xAB);
  EXPECT_FALSE(IsEntryCharacter(u'G', kRadixHexadecimal));
  EXPECT_FALSE(IsEntryCharacter(u'8', kRadixOctal));
  EXPECT_FALSE(IsEntryCharacter(u'2', kRadixBinary));
  // The plain decimal reader converts "-5", but the character test knows no sign.
  EXPECT_FALSE(IsEntryCharacter(u'-', kRadixDecimal));
  EXPECT_FALSE(IsEntryCharacter(u'0', 4));
  EXPECT_TRUE(IsEntryCharacter(u'f', kRadixHexadecimal));
}

TEST_F(EntryValidationTest, CheckedDoubleReadsRefuseWithTheirReason) {
  struct Case {
    const char16_t* text;
    double minimum;
    double maximum;
    bool limitsOn;
    int32_t error;  // 0: accepted
  };
  // The error expected also fixes the order of the tests. In "5 " one of two characters is
  // converted, which makes it no number although 5 lies in range. 1e400 becomes infinite and is
  // reported as beyond the doubles even with limits on, because infinity is tested before the
  // limits.
  for (const Case& c : {
           Case{u"12.5", 0, 100, true, 0},
           Case{u"100", 0, 100, true, 0},  // limits are inclusive
           Case{u"0", 0, 100, true, 0},
           Case{u"", 0, 100, true, kEntryErrorEmpty},
           Case{u"12abc", kNoLowerLimit, kNoUpperLimit, false, kEntryErrorNotANumber},
           Case{u"  ", kNoLowerLimit, kNoUpperLimit, false, kEntryErrorNotANumber},
           Case{u"5 ", kNoLowerLimit, kNoUpperLimit, false, kEntryErrorNotANumber},
           Case{u"100.5", 0, 100, true, kEntryErrorOutsideLimits},
           Case{u"-0.001", 0, 100, true, kEntryErrorOutsideLimits},
           Case{u"1e400", kNoLowerLimit, kNoUpperLimit, false, kEntryErrorDoubleRange},
           Case{u"-1e400", kNoLowerLimit, kNoUpperLimit, false, kEntryErrorDoubleRange},
           // The keypads check with limits on, the open ones being the largest doubles.
           Case{u"1e400", kNoLowerLimit, kNoUpperLimit, true, kEntryErrorDoubleRange},
           Case{u"1e300", kNoLowerLimit, kNoUpperLimit, true, 0},
           Case{u"1e-400", 0, 100, true, 0},  // underflows to (almost) zero: a number in range
           // Not numbers an operator could mean: refused even without limits.
           Case{u"nan", kNoLowerLimit, kNoUpperLimit, false, kEntryErrorNotANumber},
           Case{u"NaN", 0, 100, true, kEntryErrorNotANumber},
           Case{u"inf", kNoLowerLimit, kNoUpperLimit, true, kEntryErrorDoubleRange},
       }) {
    // Made anew for each case, so that errors() holds nothing from earlier ones, and made before
    // the read, whose modal error dialog it answers.
    EntryDialogDriver driver;
    Type(c.text);
    // Were the focus already on kEntry, the focus check below would pass without anything having
    // moved it.
    platform::setFocus(platform::getDlgItem(dialog_, kOther));
    const bool accepted = GetDlgItemDoubleChecked(dialog_, kEntry, c.minimum, c.maximum, c.limitsOn, -1);
    const std::string what = platform::toUtf8(c.text);
    const entry_testing::ShownError* shown = ExpectOutcome(driver, accepted, c.error, what);
    // An accepted entry shows no dialog, so nothing is left to compare.
    if (!shown) continue;
    // The dialog repeats the entry as typed, with the trailing blank of "5 " kept.
    EXPECT_EQ(shown->entered, c.text) << what;
    // The extra text id passed above is -1, so that line stays empty.
    EXPECT_EQ(shown->extra, u"") << what;
    // The focus went back into the checked control.
    EXPECT_EQ(platform::focusWindow(), platform::getDlgItem(dialog_, kEntry)) << what;
  }
}

TEST_F(EntryValidationTest, CheckedDoubleReadNamesTheRangeAndTheExtraText) {
  EntryDialogDriver driver;
  Type(u"150");
  // 150 is refused for exceeding 100. kEntryErrorEmpty serves here only as the id of an extra text
  // that the table is known to hold.
  EXPECT_FALSE(GetDlgItemDoubleChecked(dialog_, kEntry, 0.5, 100, true, kEntryErrorEmpty));
  ASSERT_EQ(driver.errors().size(), 1u);
  // The bounds are passed as 0.5 and 100.0 because the format text takes doubles; a plain 100
  // would be an integer argument.
  EXPECT_EQ(driver.errors()[0].limits, platform::formatText(CStringTable::Get(kEntryLimitsDouble), 0.5, 100.0));
  // The comparison above would also hold for a table text without placeholders. This line makes
  // sure that the minimum really appears.
  EXPECT_NE(driver.errors()[0].limits.find(u"0.5"), std::u16string::npos);
  EXPECT_EQ(driver.errors()[0].extra, CStringTable::Get(kEntryErrorEmpty));
  // Exactly one dialog was opened, and from the entry error template.
  EXPECT_EQ(driver.templates(), std::vector<int>{kEntryErrorTemplate});
}

TEST_F(EntryValidationTest, CheckedIntegerReadsGoCharacterByCharacter) {
  struct Case {
    const char16_t* text;
    int32_t radix;
    int32_t minimum;
    int32_t maximum;
    bool limitsOn;
    int32_t error;
    const char16_t* limits;  // the limits text shown (null: not checked)
  };
  // The bounds are shown in the radix of the entry: 100 is 64 in hexadecimal and 144 in octal, 7
  // is 111 in binary. In "5Z" the Z counts 90 - 55 = 35, so the text is worth 5 * 16 + 35 = 115
  // and exceeds 10 at the first character. "102" goes the other way: its conversion stops at the 2
  // and gives binary 10, which is in range, so the loop does reach the bad character.
  for (const Case& c : {
           Case{u"7fffffff", kRadixHexadecimal, INT32_MIN, INT32_MAX, true, 0, nullptr},
           Case{u"80000000", kRadixHexadecimal, 0, INT32_MAX, true, kEntryErrorOutsideLimits, nullptr},
           Case{u"123456789", kRadixHexadecimal, INT32_MIN, INT32_MAX, true, kEntryErrorCharacter, nullptr},
           Case{u"65", kRadixHexadecimal, 0, 100, true, kEntryErrorOutsideLimits, u"From 0 to 64 (hexadecimal)"},
           Case{u"64", kRadixHexadecimal, 0, 100, true, 0, nullptr},
           Case{u"1g", kRadixHexadecimal, INT32_MIN, INT32_MAX, true, kEntryErrorCharacter, nullptr},
           Case{u"8", kRadixOctal, 0, 100, true, kEntryErrorCharacter, u"From 0 to 144 (octal)"},
           Case{u"37777777777", kRadixOctal, INT32_MIN, INT32_MAX, true, 0, nullptr},
           Case{u"377777777777", kRadixOctal, INT32_MIN, INT32_MAX, true, kEntryErrorCharacter, nullptr},
           Case{u"11111111111111111111111111111111", kRadixBinary, INT32_MIN, INT32_MAX, true, 0, nullptr},
           Case{u"102", kRadixBinary, 0, 7, true, kEntryErrorCharacter, u"From 0 to 111 (binary)"},
           Case{u"1000", kRadixBinary, 0, 7, true, kEntryErrorOutsideLimits, nullptr},
           // Without limits only the characters count.
           Case{u"FFFFFFFF", kRadixHexadecimal, 0, 10, false, 0, nullptr},
           Case{u"", kRadixOctal, 0, 10, false, kEntryErrorEmpty, u"No limits"},
           // The range is tested after each character on the whole text: "5Z" is refused for its
           // value before its bad character is reached.
           Case{u"5Z", kRadixHexadecimal, 0, 10, true, kEntryErrorOutsideLimits, nullptr},
       }) {
    EntryDialogDriver driver;
    Type(c.text);
    const bool accepted = GetDlgItemIntegerChecked(dialog_, kEntry, c.minimum, c.maximum, c.limitsOn, -1, c.radix);
    const std::string what = platform::toUtf8(c.text) + " radix " + std::to_string(c.radix);
    const entry_testing::ShownError* shown = ExpectOutcome(driver, accepted, c.error, what);
    // The range text is compared only where a case names one.
    if (shown && c.limits) {
      EXPECT_EQ(shown->limits, c.limits) << what;
    }
  }
}

TEST_F(EntryValidationTest, CheckedTextReadsCountTheTerminatingZero) {
  struct Case {
    std::u16string text;
    int32_t size;
    bool emptyAllowed;
    bool nameCheck;
    int32_t error;
  };
  // "Tank 1" appears with and without the name check, which shows that the blank is refused by
  // that check and not by the length test. The empty text likewise appears once refused and once
  // allowed.
  for (const Case& c : {
           Case{std::u16string(10, u'x'), 11, false, false, 0},  // size - 1 characters
           Case{std::u16string(11, u'x'), 11, false, false, kEntryErrorTooLong},
           Case{std::u16string(250, u'x'), 11, false, false, kEntryErrorTooLong},  // beyond the 199 read
           Case{u"", 11, false, false, kEntryErrorEmpty},
           Case{u"", 11, true, false, 0},
           Case{u"Tank_1", 26, false, true, 0},
           Case{u"123", 26, false, true, kEntryErrorNotATagName},
           Case{u"Tank 1", 26, false, true, kEntryErrorNotATagName},
           Case{u"Tank 1", 26, false, false, 0},
       }) {
    EntryDialogDriver driver;
    Type(c.text);
    const bool accepted = GetDlgItemTextChecked(dialog_, kEntry, c.size, c.emptyAllowed, c.nameCheck, -1);
    const std::string what = platform::toUtf8(c.text) + " size " + std::to_string(c.size);
    const entry_testing::ShownError* shown = ExpectOutcome(driver, accepted, c.error, what);
    if (shown) {
      // The range names the longest text and not the buffer size: for a size of 11 it says 10.
      EXPECT_EQ(shown->limits, platform::formatText(CStringTable::Get(kEntryLimitsLength), c.size - 1)) << what;
    }
  }
}

}  // namespace
}  // namespace hmi
