// The trends' value-range and colour dialogs, answered headless through the responder by template and
// control id: what they store on OK, on Cancel and when their window is closed, the range check, the
// keypads, and the colour picker's place in the open-dialog list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "hmi/base/app_settings.h"
#include "hmi/base/string_table.h"
#include "hmi/datalog/collector_link.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/historical_range_dialog.h"
#include "hmi/trends/trend_color_dialogs.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_dialogs.h"
#include "hmi/trends/trend_pen_dialogs.h"
#include "hmi/trends/trend_range_dialog.h"
#include "platform/controls/color_dialog.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/gdi_types.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

using entry_testing::Answer;
using entry_testing::EntryDialogDriver;
using entry_testing::PressKeys;
using platform::kIdCancel;
using platform::kIdOk;

// Looks the window's handle up in the list of open dialogs. It only compares handles, so it can
// also be asked about a dialog that has already ended, as the panel close test does after DoModal
// has returned.
bool Listed(platform::WindowId window) {
  const auto& list = OpenDialogList();
  return std::find(list.begin(), list.end(), window) != list.end();
}

// Shared set-up of the dialog tests. panel_ is a member, so the temporary panel exists before
// SetUp runs and loads the string table. The settings go back to their defaults because templates
// such as the numeric keypad's are asked of CAppSettings, and the drivers register their answers
// under them.
class TrendOperatorDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    CAppSettings::ResetToDefaults();
  }
  qztest::TempPanel panel_;
};

// Each case types both texts and presses one button. An OK that the dialog refuses shows one
// error, and DoModal then gives kIdCancel. The two values are stored together or not at all: in
// "high too large" the low text "0" is valid, yet low stays 1.0.
TEST_F(TrendOperatorDialogsTest, RangeDialogStoresOnlyEntriesWithinTheRange) {
  struct Case {
    const char* name;
    const char16_t* low;
    const char16_t* high;
    int button;
    intptr_t result;
    double storedLow, storedHigh;
    int32_t error;  // the entry error shown (0: none)
  };
  // The rows probe the lower edge from both sides: -2147483648 is accepted and -2147483649
  // refused. Both are exact in a double, so the stored values can be compared with EXPECT_EQ
  // without a tolerance.
  const Case cases[] = {
      {"whole range", u"-2147483647", u"2147483647", kIdOk, kIdOk, -2147483647.0, 2147483647.0, 0},
      {"lowest low", u"-2147483648", u"5.5", kIdOk, kIdOk, -2147483648.0, 5.5, 0},
      {"high too large", u"0", u"3.5e12", kIdOk, kIdCancel, 1.0, 2.0, kEntryErrorOutsideLimits},
      {"low too small", u"-2147483649", u"10", kIdOk, kIdCancel, 1.0, 2.0, kEntryErrorOutsideLimits},
      {"low no number", u"abc", u"10", kIdOk, kIdCancel, 1.0, 2.0, kEntryErrorNotANumber},
      {"high empty", u"0", u"", kIdOk, kIdCancel, 1.0, 2.0, kEntryErrorEmpty},
      {"cancel", u"5", u"6", kIdCancel, kIdCancel, 1.0, 2.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialogDriver driver;
    // The driver finds its answer by the template and a control of it. The callback's answer names
    // the texts to put into the fields and the button that follows them.
    driver.On(kTrendRangeTemplate, kTrendRangeLow, [&](platform::WindowId) {
      return Answer(c.button, {{kTrendRangeLow, c.low}, {kTrendRangeHigh, c.high}});
    });
    // No case types 1 as the low or 2 as the high, so a value stored by mistake after a refusal or
    // a Cancel cannot pass for the untouched one.
    double low = 1.0, high = 2.0;
    CTrendRangeDialog dialog(platform::kNoWindow, &low, &high);
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(low, c.storedLow);
    EXPECT_EQ(high, c.storedHigh);
    if (c.error == 0) {
      EXPECT_TRUE(driver.errors().empty());
    } else {
      // This has to be an ASSERT: with no error recorded, the next line would index an empty
      // vector.
      ASSERT_EQ(driver.errors().size(), 1u);
      EXPECT_EQ(driver.errors()[0].errorId, c.error);
    }
  }
}

// The dialog opens with the values, the high field focused; closing its window stores like OK.
TEST_F(TrendOperatorDialogsTest, RangeDialogShowsTheValuesAndCloseStoresLikeOk) {
  EntryDialogDriver driver;
  std::u16string shownLow, shownHigh;
  // The callback reads both fields before it writes to them, so shownLow and shownHigh hold what
  // the dialog itself put there: -5.0 appears as "-5" and 150.0 as "150", without decimals.
  driver.On(kTrendRangeTemplate, kTrendRangeLow, [&](platform::WindowId dialog) {
    shownLow = platform::getDlgItemText(dialog, kTrendRangeLow);
    shownHigh = platform::getDlgItemText(dialog, kTrendRangeHigh);
    EXPECT_EQ(platform::focusWindow(), platform::getDlgItem(dialog, kTrendRangeHigh));
    platform::setDlgItemText(dialog, kTrendRangeLow, u"-40");
    platform::setDlgItemText(dialog, kTrendRangeHigh, u"120.25");
    // The close message is posted, not sent, so it waits in the queue while the callback finishes.
    // The answer then asks for the dialog to be run (show) instead of naming a button, and the
    // running dialog takes the message.
    platform::postMessage(dialog, platform::kMsgClose);
    platform::DialogAnswer run;
    run.show = true;
    return std::optional<platform::DialogAnswer>(run);
  });
  double low = -5.0, high = 150.0;
  CTrendRangeDialog dialog(platform::kNoWindow, &low, &high);
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  EXPECT_EQ(shownLow, u"-5");
  EXPECT_EQ(shownHigh, u"150");
  EXPECT_EQ(low, -40.0);
  EXPECT_EQ(high, 120.25);
}

// The keypad takes any number (it has no limits): OK then refuses what lies outside the range. A keypad
// entry followed by Cancel leaves the caller's values as they were.
TEST_F(TrendOperatorDialogsTest, RangeKeypadEntryIsCheckedByOk) {
  // Both buttons end in kIdCancel, for different reasons: OK is refused because 3500000000000
  // exceeds 2147483647, while Cancel checks nothing. The number of errors, one against none, tells
  // the two apart.
  for (int button : {kIdOk, kIdCancel}) {
    SCOPED_TRACE(button);
    EntryDialogDriver driver;
    std::u16string shown;
    driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry, [](platform::WindowId keypad) {
      // Clear comes first so that the entry consists of the typed digits alone, whatever the
      // keypad opened with: 3, 5 and eleven zeros make 3500000000000.
      PressKeys(keypad, {kKeypadKeyClear, '3', '5', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'});
      return Answer(kIdOk);
    });
    driver.On(kTrendRangeTemplate, kTrendRangeLow, [&](platform::WindowId dialog) {
      // Pressing the keypad button runs the keypad inside this call, answered by the callback
      // registered above. When PressKeys returns, the high field already holds the keypad's
      // number, so it can be read on the next line.
      PressKeys(dialog, {kTrendRangeHighKeypad});
      shown = platform::getDlgItemText(dialog, kTrendRangeHigh);
      return Answer(button);
    });
    double low = 0.0, high = 100.0;
    CTrendRangeDialog dialog(platform::kNoWindow, &low, &high);
    EXPECT_EQ(dialog.DoModal(), kIdCancel);
    EXPECT_EQ(shown, u"3500000000000");
    EXPECT_EQ(low, 0.0);
    EXPECT_EQ(high, 100.0);
    ASSERT_EQ(driver.errors().size(), button == kIdOk ? 1u : 0u);
    if (button == kIdOk) {
      EXPECT_EQ(driver.errors()[0].errorId, kEntryErrorOutsideLimits);
    }
  }
}

// Separates two results of the dialog: what DoModal returns and what Color() holds. A colour
// picked with OK stays in Color() even if the dialog is then cancelled or closed, so a caller must
// look at the result before using the colour. Unlike the range dialog, closing this window counts
// as Cancel.
TEST_F(TrendOperatorDialogsTest, CursorColourDialogTakesThePickersColourOnlyOnOk) {
  struct Case {
    const char* name;
    int pickerButton;  // 0: the picker is not opened
    int dialogButton;  // 0: the dialog's window is closed
    intptr_t result;
    uint32_t color;
  };
  const Case cases[] = {
      {"picked", kIdOk, kIdOk, kIdOk, platform::rgb(0, 255, 0)},
      {"picker cancelled", kIdCancel, kIdOk, kIdOk, kTrendCursorInitialColor},
      {"untouched", 0, kIdOk, kIdOk, kTrendCursorInitialColor},
      {"dialog cancelled", kIdOk, kIdCancel, kIdCancel, platform::rgb(0, 255, 0)},
      {"window closed", kIdOk, 0, kIdCancel, platform::rgb(0, 255, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialogDriver driver;
    bool pickerListed = false;
    driver.On(platform::kColorDialogId, platform::kColorDialogRed, [&](platform::WindowId picker) {
      // Asked while the picker is open, because a picker that has ended is no longer in the list.
      pickerListed = Listed(picker);
      return Answer(c.pickerButton,
                    {{platform::kColorDialogRed, u"0"}, {platform::kColorDialogGreen, u"255"},
                     {platform::kColorDialogBlue, u"0"}});
    });
    driver.On(kTrendCursorColorTemplate, kTrendCursorColorButton,
              [&](platform::WindowId dialog) -> std::optional<platform::DialogAnswer> {
                // The picker has to be opened before the dialog gets its button. It runs nested in
                // this call, and its colour is in the dialog by the time the next line ends or
                // closes it.
                if (c.pickerButton != 0) PressKeys(dialog, {kTrendCursorColorButton});
                if (c.dialogButton != 0) return Answer(c.dialogButton);
                platform::postMessage(dialog, platform::kMsgClose);
                platform::DialogAnswer run;
                run.show = true;
                return run;
              });
    CTrendCursorColorDialog dialog(platform::kNoWindow);
    EXPECT_EQ(dialog.DoModal(), c.result);
    // The caller reads the colour after OK only; the dialog keeps what the picker gave.
    EXPECT_EQ(dialog.Color(), c.color);
    EXPECT_EQ(pickerListed, c.pickerButton != 0);
  }
  // Checked once after all five cases, so a picker or dialog left in the list by OK, by Cancel or
  // by a closed window would show here.
  EXPECT_TRUE(OpenDialogList().empty());
}

// The picker opens at the colour of what it changes: the fields show the cursor's colour now, and an OK
// without a touch keeps it (a picker that opened at black would give black).
TEST_F(TrendOperatorDialogsTest, ThePickerOfTheCursorColourOpensAtTheCursorsColour) {
  for (int pickerButton : {kIdOk, kIdCancel}) {
    SCOPED_TRACE(pickerButton);
    EntryDialogDriver driver;
    std::u16string shown;
    driver.On(platform::kColorDialogId, platform::kColorDialogRed, [&](platform::WindowId picker) {
      // Collects the fields in the order red, green, blue, with a blank after each, hence the
      // trailing blank in the expected "0 128 255 ".
      for (int field : {platform::kColorDialogRed, platform::kColorDialogGreen, platform::kColorDialogBlue})
        shown += platform::getDlgItemText(picker, field) + u" ";
      return Answer(pickerButton);
    });
    driver.On(kTrendCursorColorTemplate, kTrendCursorColorButton, [&](platform::WindowId dialog) {
      PressKeys(dialog, {kTrendCursorColorButton});
      return Answer(kIdOk);
    });
    // The three parts differ from each other, so fields filled in the wrong order would show up in
    // the text.
    uint32_t colour = platform::rgb(0, 128, 255);
    // EditCursorColour reports true in both runs, because the surrounding dialog ends with OK even
    // when the picker was cancelled. In both runs the colour must come back unchanged.
    EXPECT_TRUE(TrendDialogs().EditCursorColour(platform::kNoWindow, colour));
    EXPECT_EQ(shown, u"0 128 255 ");
    EXPECT_EQ(colour, platform::rgb(0, 128, 255));
  }
}

// Closing the panel (CloseOpenDialogs) closes an open picker: it ends as cancelled and leaves the list.
TEST_F(TrendOperatorDialogsTest, PanelCloseClosesAnOpenPicker) {
  EntryDialogDriver driver;
  // Holds the picker's handle beyond its life. That it differs from kNoWindow at the end proves
  // that the picker really opened; without that check, the test for its absence from the list
  // would say nothing.
  platform::WindowId shown = platform::kNoWindow;
  driver.On(platform::kColorDialogId, platform::kColorDialogRed,
            [&](platform::WindowId picker) -> std::optional<platform::DialogAnswer> {
              shown = picker;
              // Types a red of 7 before the panel closes. GetColor() being 0 afterwards shows that
              // a picker closed this way does not take over its fields.
              platform::setDlgItemText(picker, platform::kColorDialogRed, u"7");
              // The picker is closed from inside its own callback. The callback then answers with
              // show instead of a button, so that the close ends the dialog and not an answer of
              // the driver.
              CloseOpenDialogs();
              platform::DialogAnswer run;
              run.show = true;
              return run;
            });
  CTrendColorPicker picker;
  EXPECT_EQ(picker.DoModal(), kIdCancel);
  EXPECT_NE(shown, platform::kNoWindow);
  EXPECT_EQ(picker.GetColor(), 0u);
  EXPECT_FALSE(Listed(shown));
}

// ---- The value dialog ------------------------------------------------------------------------------------

TEST_F(TrendOperatorDialogsTest, ValueDialogKeepsToItsLimits) {
  // Both limits belong to the range: with 0.1 to 30 the texts "0.1" and "30" are stored, while
  // "0.05" and "31" are refused and leave the value at 1.0. Closing the window stores the typed
  // value as OK does.
  struct Case {
    const char* name;
    const char16_t* text;
    int button;  // 0: the window is closed
    intptr_t result;
    double stored;
    int32_t error;
  };
  const Case cases[] = {
      {"inside", u"2", kIdOk, kIdOk, 2.0, 0},
      {"lowest", u"0.1", kIdOk, kIdOk, 0.1, 0},
      {"highest", u"30", kIdOk, kIdOk, 30.0, 0},
      {"below", u"0.05", kIdOk, kIdCancel, 1.0, kEntryErrorOutsideLimits},
      {"above", u"31", kIdOk, kIdCancel, 1.0, kEntryErrorOutsideLimits},
      {"closed after typing 2", u"2", 0, kIdOk, 2.0, 0},
      {"cancel", u"2", kIdCancel, kIdCancel, 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialogDriver driver;
    std::u16string shown;
    driver.On(kTrendLimitsTemplate, kTrendLimitsValue,
              [&](platform::WindowId dialog) -> std::optional<platform::DialogAnswer> {
                // Read before any text is typed, so it shows the caller's value 1.0 as the dialog
                // presents it, "1".
                shown = platform::getDlgItemText(dialog, kTrendLimitsValue);
                if (c.button != 0) return Answer(c.button, {{kTrendLimitsValue, c.text}});
                platform::setDlgItemText(dialog, kTrendLimitsValue, c.text);
                platform::postMessage(dialog, platform::kMsgClose);
                platform::DialogAnswer run;
                run.show = true;
                return run;
              });
    double value = 1.0;
    CTrendLimitsDialog dialog(platform::kNoWindow, &value, 0.1, 30.0);
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(shown, u"1");
    EXPECT_EQ(value, c.stored);
    ASSERT_EQ(driver.errors().size(), c.error == 0 ? 0u : 1u);
    if (c.error != 0) {
      EXPECT_EQ(driver.errors()[0].errorId, c.error);
    }
  }
}

// The keypad of the value dialog keeps the limits; its entry reaches the caller only through OK.
TEST_F(TrendOperatorDialogsTest, ValueKeypadEntryReachesTheCallerOnlyThroughOk) {
  // The field shows 2.5 in both runs as soon as the keypad has ended. Only the dialog's own OK
  // copies it to the caller, so after Cancel the value is still 1.0.
  for (int button : {kIdOk, kIdCancel}) {
    SCOPED_TRACE(button);
    EntryDialogDriver driver;
    driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry, [](platform::WindowId keypad) {
      PressKeys(keypad, {kKeypadKeyClear, '2', kKeypadKeyPoint, '5'});
      return Answer(kIdOk);
    });
    driver.On(kTrendLimitsTemplate, kTrendLimitsValue, [&](platform::WindowId dialog) {
      PressKeys(dialog, {kTrendLimitsKeypad});
      EXPECT_EQ(platform::getDlgItemText(dialog, kTrendLimitsValue), u"2.5");
      return Answer(button);
    });
    double value = 1.0;
    CTrendLimitsDialog dialog(platform::kNoWindow, &value, 0.1, 30.0);
    EXPECT_EQ(dialog.DoModal(), button);
    EXPECT_EQ(value, button == kIdOk ? 2.5 : 1.0);
  }
}

// ---- The pen dialog --------------------------------------------------------------------------------------

// The window side of the pen dialog, as the trend windows do it: a reset gives a compiled pen its buffers
// (and restarts the ring), a release drops the pixel buffer.
struct PenOwner : ITrendPenOwner {
  // Points at the fixture's pens and does not own them. It is null in a new PenOwner, so it must
  // be set before the first ResetPen, also after the owner has been replaced by a fresh one.
  std::vector<std::unique_ptr<TrendDataPen>>* store = nullptr;
  // One flag per pen in place of a real pixel buffer: true while the pen would have one.
  std::array<bool, kTrendPenCount> pixels{};
  // Pen indexes and error numbers in the order of the calls. Indexes count from 0, so an entry 1
  // means the pen the dialog shows as "2".
  std::vector<int32_t> resets, releases, errors;
  int32_t layouts = 0;
  bool historical = false, replaying = false;
  int32_t source = 3;
  // Records the call even if the pen then gets nothing. A pen with a compiled text gets the pixel
  // flag and ten zero samples. For another pen only the flag is cleared; its samples are left as
  // they are, so a test that finds them gone has seen the dialog drop them.
  void ResetPen(int32_t pen) override {
    resets.push_back(pen);
    TrendDataPen& p = *(*store)[static_cast<size_t>(pen)];
    const bool compiles = p.expression.GetText() != nullptr && p.expression.IsCompiled();
    pixels[static_cast<size_t>(pen)] = compiles;
    if (compiles) p.samples.assign(10, 0.0);
  }
  // Returns whether the pen had pixels before the call, so a second release of the same pen gives
  // false.
  bool ReleasePenPixels(int32_t pen) override {
    releases.push_back(pen);
    const bool had = pixels[static_cast<size_t>(pen)];
    pixels[static_cast<size_t>(pen)] = false;
    return had;
  }
  bool IsHistorical() const override { return historical; }
  void LayoutBar() override { ++layouts; }
  int32_t DataSource() const override { return source; }
  bool IsReplaying() const override { return replaying; }
  void ShowError(int32_t error) override { errors.push_back(error); }
};

// Runs the pen dialog over ten pens kept in two parallel arrays: settings_ holds what is
// configured, store_ the compiled expression and samples under the same index. The constructor
// brings both, and the owner's pixel flag, into one state for the first pen.
class TrendPenDialogTest : public TrendOperatorDialogsTest {
 protected:
  TrendPenDialogTest() {
    tags_ = expr_testing::MakeTagTable({{u"Speed", 0.0}, {u"Level", 0.0}});
    owner_.store = &store_;
    // Pen 1 shows Speed and has its buffers; the other nine are not in use.
    for (size_t i = 0; i < kTrendPenCount; ++i) store_.push_back(std::make_unique<HistoricalTrendDataPen>());
    settings_[0].attribute = 1;
    settings_[0].expression.SetText(u"Speed");
    settings_[0].colour = platform::rgb(255, 0, 0);
    store_[0]->expression.SetText(u"Speed");
    // Compile gives a value other than 0 on success. EXPECT is used because gtest's ASSERT macros
    // contain a return that does not compile in a constructor.
    EXPECT_NE(store_[0]->expression.Compile(0, 1, tags_.get()), 0);
    store_[0]->samples.assign(10, 0.0);
    owner_.pixels[0] = true;
  }
  // Runs the dialog: `act` drives it (pen by pen, as the operator would) and answers its button.
  intptr_t Run(const std::function<int(CTrendPenDialog&, platform::WindowId)>& act, bool historical = false) {
    // The dialog works on the fixture's own settings, pens and owner, starting at pen index 0.
    // What it applies is therefore still there for the test to examine after the dialog object is
    // gone.
    CTrendPenDialog dialog(platform::kNoWindow, owner_, settings_, 0, tags_.get(), store_, historical);
    EntryDialogDriver driver;
    driver.On(kTrendPenTemplate, kTrendPenText, [&](platform::WindowId window) {
      platform::DialogAnswer answer = Answer(act(dialog, window));
      answer.show = answer.button == 0;  // 0: the act posted what ends the dialog
      return answer;
    });
    // Any colour picker opened during Run is answered with OK and blue (0, 0, 255). A test that
    // needs another answer from the picker has to set up its own driver.
    driver.On(platform::kColorDialogId, platform::kColorDialogRed, [](platform::WindowId) {
      return Answer(kIdOk, {{platform::kColorDialogRed, u"0"}, {platform::kColorDialogGreen, u"0"},
                            {platform::kColorDialogBlue, u"255"}});
    });
    return dialog.DoModal();
  }
  // Types a text as an operator who then leaves the field. Setting the text does not move the
  // focus, so the notice of the lost focus is sent by hand to let the dialog take the text over
  // for the current pen.
  static void Type(platform::WindowId dialog, const char16_t* text) {
    platform::setDlgItemText(dialog, kTrendPenText, text);
    platform::sendMessage(dialog, platform::kMsgCommand,
                          platform::makeCommand(kTrendPenText, platform::kEditNotifyKillFocus), 0);
  }
  // Tests the visible bit in the mark's own style, which does not depend on whether the dialog
  // around it is on the screen.
  static bool MarkShown(platform::WindowId dialog) {
    return (platform::windowLong(platform::getDlgItem(dialog, kTrendPenCompileError), platform::kWindowLongStyle) &
            platform::kStyleVisible) != 0;
  }
  // The tags come first so that they are destroyed last: the expressions in store_ were compiled
  // against this table. owner_ comes after store_, to which it points.
  std::unique_ptr<CTagDatabase> tags_;
  std::array<CTrendPen, kTrendPenCount> settings_;
  std::vector<std::unique_ptr<TrendDataPen>> store_;
  PenOwner owner_;
};

TEST_F(TrendPenDialogTest, PreviousAndNextStayWithinTheTenPens) {
  struct Step {
    int command;
    const char16_t* number;
  };
  // Starting at pen 1, the steps give 1, 2, 1, 1: the first and the last press of Previous find no
  // earlier pen and leave the number alone.
  const Step steps[] = {{kTrendPenPrevious, u"1"}, {kTrendPenNext, u"2"}, {kTrendPenPrevious, u"1"},
                        {kTrendPenPrevious, u"1"}};
  Run([&](CTrendPenDialog& dialog, platform::WindowId window) {
    EXPECT_EQ(platform::getDlgItemText(window, kTrendPenNumber), u"1");
    EXPECT_EQ(platform::getDlgItemText(window, kTrendPenText), u"Speed");
    for (const Step& s : steps) {
      PressKeys(window, {s.command});
      EXPECT_EQ(platform::getDlgItemText(window, kTrendPenNumber), s.number);
    }
    // Nine presses lead from pen 1 to pen 10; the other three must stay there. The field counts
    // from 1 and CurrentPen() from 0, hence "10" and 9.
    for (int k = 0; k < 12; ++k) PressKeys(window, {kTrendPenNext});
    EXPECT_EQ(platform::getDlgItemText(window, kTrendPenNumber), u"10");
    EXPECT_EQ(dialog.CurrentPen(), 9);
    return kIdCancel;
  });
  EXPECT_TRUE(owner_.resets.empty());
}

// Apply: an emptied pen loses its buffers, a text in a pen not in use restarts the trend with that pen's
// buffers, a pen that does not compile is marked and gets none; an empty pen counts as compiled. Cancel
// afterwards keeps what Apply did.
TEST_F(TrendPenDialogTest, ApplyRecompilesEveryPenAndRestartsOnlyNewOnes) {
  // One Apply handles three pens, although only the third is on display. The mark belongs to the
  // pen shown: it is visible at pen 3 and gone after stepping back to pen 2.
  const intptr_t result = Run([&](CTrendPenDialog& dialog, platform::WindowId window) {
    Type(window, u"");                     // pen 1 emptied
    PressKeys(window, {kTrendPenNext});
    Type(window, u"Level");                // pen 2 gets a tag
    PressKeys(window, {kTrendPenNext});
    Type(window, u"Speed +");              // pen 3 does not compile
    PressKeys(window, {kTrendPenApply});
    EXPECT_TRUE(MarkShown(window));
    EXPECT_FALSE(dialog.Compiled(2));
    EXPECT_TRUE(dialog.Compiled(0));       // empty
    PressKeys(window, {kTrendPenPrevious});
    EXPECT_FALSE(MarkShown(window));
    // This second Apply must add no entry to owner_.resets, which is compared as a whole after the
    // run.
    PressKeys(window, {kTrendPenApply});   // nothing changed: nothing restarts
    return kIdCancel;
  });
  EXPECT_EQ(result, kIdCancel);
  EXPECT_EQ(settings_[0].attribute, 0);
  EXPECT_FALSE(store_[0]->HasSamples());
  EXPECT_EQ(settings_[1].attribute, 1);
  EXPECT_TRUE(store_[1]->HasSamples());
  // A text that does not compile still puts the pen in use: attribute is 1, but there are no
  // samples.
  EXPECT_EQ(settings_[2].attribute, 1);
  EXPECT_FALSE(store_[2]->HasSamples());
  EXPECT_EQ(std::u16string(settings_[1].expression.GetText()), u"Level");
  // Pen 3 (index 2) is reset too, although its text does not compile. It is the owner's ResetPen
  // that then gives it no buffers. The emptied pen 1 is not reset but released, as the next line
  // checks.
  EXPECT_EQ(owner_.resets, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(owner_.releases, (std::vector<int32_t>{0}));
}

// A pen in use whose expression failed gets its buffers once an apply compiles it.
TEST_F(TrendPenDialogTest, APenThatCompilesAgainGetsItsBuffers) {
  // The failed Apply takes the samples from a pen that had them; the next one compiles "Speed + 2"
  // and has them restored through ResetPen. The OK at the end must not restart the pen again, so
  // owner_.resets holds index 0 exactly once.
  Run([&](CTrendPenDialog&, platform::WindowId window) {
    Type(window, u"Speed +");
    PressKeys(window, {kTrendPenApply});
    EXPECT_TRUE(MarkShown(window));
    EXPECT_FALSE(store_[0]->HasSamples());
    Type(window, u"Speed + 2");
    PressKeys(window, {kTrendPenApply});
    EXPECT_FALSE(MarkShown(window));
    return kIdOk;
  });
  EXPECT_TRUE(store_[0]->HasSamples());
  EXPECT_EQ(owner_.resets, (std::vector<int32_t>{0}));
  EXPECT_EQ(settings_[0].attribute, 1);
}

TEST_F(TrendPenDialogTest, ColourOfThePickerGoesToThePenOnApply) {
  Run([&](CTrendPenDialog& dialog, platform::WindowId window) {
    // The colour button acts on the pen on display, so Next has to come first. The picker answers
    // with blue, which at this point is held by the dialog alone, not by the settings.
    PressKeys(window, {kTrendPenNext, kTrendPenColour});
    EXPECT_EQ(dialog.PenColour(1), platform::rgb(0, 0, 255));
    EXPECT_EQ(settings_[1].colour, 0u);  // not before apply
    return kIdOk;
  });
  EXPECT_EQ(settings_[1].colour, platform::rgb(0, 0, 255));
  // An ASSERT, because the next line dereferences the pen. Applying the colour must also have
  // built the drawing pen in it, not just changed the number.
  ASSERT_TRUE(settings_[1].pen);
  EXPECT_EQ(settings_[1].pen->color(), platform::rgb(0, 0, 255));
  EXPECT_EQ(settings_[0].colour, platform::rgb(255, 0, 0));
}

// The picker opens at the colour of the pen it is opened for, and an OK without a touch keeps that colour.
TEST_F(TrendPenDialogTest, ThePickerOpensAtThePensColour) {
  // Gives the second pen a colour with three different parts. The test sets up its own driver
  // instead of calling Run, whose picker would answer with blue and overwrite the very colours
  // that should survive.
  settings_[1].colour = platform::rgb(10, 20, 30);
  CTrendPenDialog dialog(platform::kNoWindow, owner_, settings_, 0, tags_.get(), store_, false);
  EntryDialogDriver driver;
  std::vector<std::u16string> shown;
  driver.On(platform::kColorDialogId, platform::kColorDialogRed, [&](platform::WindowId picker) {
    std::u16string fields;
    for (int field : {platform::kColorDialogRed, platform::kColorDialogGreen, platform::kColorDialogBlue})
      fields += platform::getDlgItemText(picker, field) + u" ";
    shown.push_back(fields);
    return Answer(kIdOk);
  });
  driver.On(kTrendPenTemplate, kTrendPenText, [&](platform::WindowId window) {
    // Opens the picker for pen 1, steps to pen 2 and opens it again. `shown` gets one entry per
    // opening, in that order.
    PressKeys(window, {kTrendPenColour, kTrendPenNext, kTrendPenColour});
    return Answer(kIdOk);
  });
  EXPECT_EQ(dialog.DoModal(), kIdOk);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"255 0 0 ", u"10 20 30 "}));
  EXPECT_EQ(settings_[0].colour, platform::rgb(255, 0, 0));
  EXPECT_EQ(settings_[1].colour, platform::rgb(10, 20, 30));
}

// A scaled pen samples the raw value of the tag its text names: a new text binds the new tag's raw value,
// a tag without raw scaling none.
TEST_F(TrendPenDialogTest, AScaledPenTakesTheRawTagOfItsNewText) {
  CTag* level = tags_->FindTag(u"Level");
  // Level gets a raw scaling while Speed has none, so the two texts typed below lead to different
  // results: Level binds its tag, Speed leaves rawTag null.
  level->SetScaling(std::make_unique<CTagScaling>());
  store_[0]->scale = 1;
  // Starts from a tag that fits neither result, so both the change to Level and the later change
  // to null must come from the dialog.
  store_[0]->rawTag = tags_->FindTag(u"Speed");  // as a load of a scaled tag would have left it
  Run([&](CTrendPenDialog&, platform::WindowId window) {
    Type(window, u"Level");
    PressKeys(window, {kTrendPenApply});
    EXPECT_EQ(store_[0]->rawTag, level);
    Type(window, u"Speed");
    // The second text is applied by this OK, without a press of Apply; the null expected after the
    // run depends on it.
    return kIdOk;
  });
  EXPECT_EQ(store_[0]->rawTag, nullptr) << "Speed has no raw scaling";
}

// A historical owner: a changed current pen lays the bar out again, or, while historian data are
// replayed, shows error 5; the term picker is not offered.
TEST_F(TrendPenDialogTest, HistoricalOwnerShowsErrorFiveForAPenChangedDuringAHistorianReplay) {
  struct Case {
    int32_t source;
    bool replaying;
    int32_t layouts;
    std::vector<int32_t> errors;
  };
  // Source 4 alone does not bring the error, it takes the replay as well: {4, true} expects no
  // layout and one error, {4, false} one layout and no error. The last row repeats the second to
  // show that nothing of the replay case lingers.
  const Case cases[] = {{3, true, 1, {}}, {4, false, 1, {}}, {4, true, 0, {kTrendPenChangedDuringReplay}},
                        {4, false, 1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source * 10 + c.replaying);
    // A fresh owner clears the counters and lists of the previous case, but also the pointer to
    // the pens, which has to be set again before the dialog runs. settings_ and store_ are not
    // reset and carry their texts from case to case.
    owner_ = PenOwner{};
    owner_.store = &store_;
    owner_.historical = true;
    owner_.source = c.source;
    owner_.replaying = c.replaying;
    Run(
        [&](CTrendPenDialog&, platform::WindowId window) {
          EXPECT_FALSE(platform::isWindowEnabled(platform::getDlgItem(window, kTrendPenBuilder)));
          Type(window, c.replaying ? u"Speed * 3" : u"Speed * 4");  // a change from the last case's text
          return kIdOk;
        },
        true);
    EXPECT_EQ(owner_.layouts, c.layouts);
    EXPECT_EQ(owner_.errors, c.errors);
  }
}

// Closing the pen dialog's window closes the other listed dialogs, but not its own pickers.
TEST_F(TrendPenDialogTest, CloseClosesTheOtherListedDialogsButNotThePickers) {
  // Static because the window procedure below is a lambda without captures, which can still reach
  // a static. It outlives the test body, so it is cleared first in case the test runs again in the
  // same process.
  static std::vector<std::u16string> closed;
  closed.clear();
  // The class stays registered after the test, so a repeated run in the same process must not
  // register it a second time.
  if (!platform::isClassRegistered(u"PenDialogTestListed")) {
    platform::WindowClass wc;
    wc.name = u"PenDialogTestListed";
    wc.proc = [](platform::WindowId w, uint32_t m, platform::WParam wp, platform::LParam lp) -> platform::LResult {
      // Notes the caption and swallows the message. The default handling would destroy the window,
      // which the clean-up at the end still expects to find.
      if (m == platform::kMsgClose) {
        closed.push_back(platform::windowText(w));
        return 0;
      }
      return platform::defWindowProc(w, m, wp, lp);
    };
    platform::registerClass(wc);
  }
  std::vector<platform::WindowId> others;
  // The three windows share one class and differ in their captions, so the captions are what marks
  // two of them as the dialog's own pickers. The ordinary dialog stands between the pickers, so
  // skipping the first must not end the walk through the list.
  for (const std::u16string& caption : {DialogLibraryText(kPointPickerCaption), std::u16string(u"Alarm Filter"),
                                        DialogLibraryText(kTermPickerCaption)}) {
    platform::CreateParams params;
    params.className = u"PenDialogTestListed";
    params.title = caption;
    params.style = platform::kStylePopup;
    params.width = params.height = 10;
    others.push_back(platform::createWindow(params));
    AddOpenDialog(others.back());
  }
  const intptr_t result = Run([&](CTrendPenDialog&, platform::WindowId window) {
    platform::postMessage(window, platform::kMsgClose);
    return 0;
  });
  EXPECT_EQ(result, kIdCancel);
  EXPECT_EQ(closed, (std::vector<std::u16string>{u"Alarm Filter"}));
  for (platform::WindowId w : others) {
    // Taken off the list before it is destroyed. The list is shared by the tests of this process,
    // and the colour dialog test expects it to be empty at its end.
    RemoveOpenDialog(w, false);
    platform::destroyWindow(w);
  }
}

// ---- The historical range dialog ------------------------------------------------------------------------

platform::SystemTime TimeOfDay(int hour, int minute, int second = 0) {
  // The date is fixed to Monday, 19 December 2016 (day of the week 1, counted from Sunday as 0),
  // so results do not depend on the day the test runs.
  platform::SystemTime t;
  t.year = 2016;
  t.month = 12;
  t.day = 19;
  t.dayOfWeek = 1;
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  return t;
}

// A null time empties the control: it is sent with kDateTimeNone, after which the control holds no
// time. The dialog's "Time not set!" case is produced this way.
void SetTime(platform::WindowId dialog, int id, const platform::SystemTime* time) {
  platform::sendDlgItemMessage(dialog, id, platform::kDateTimeMsgSetSystemTime,
                               time != nullptr ? platform::kDateTimeValid : platform::kDateTimeNone,
                               reinterpret_cast<platform::LParam>(time));
}

bool Enabled(platform::WindowId dialog, int id) { return platform::isWindowEnabled(platform::getDlgItem(dialog, id)); }

class HistoricalRangeDialogTest : public TrendOperatorDialogsTest {
 protected:
  // Drops the log settings that a test may have installed, so that the next one does not open its
  // dialog with them.
  void TearDown() override { FreeLogSettings(); }
  struct Opened {
    bool start = false, end = false, use = false, name = false, queryOnly = false;
    std::u16string nameText, caption;
  };
  // Opens the dialog; `act` sees it as it opened (recorded in the result) and answers.
  intptr_t Run(CHistoricalRangeDialog& dialog, Opened* opened,
               const std::function<std::optional<platform::DialogAnswer>(platform::WindowId)>& act) {
    EntryDialogDriver driver;
    driver.On(CAppSettings::HistorianSettingsTemplate(), kHistoricalRangeUse, [&](platform::WindowId window) {
      // The states are recorded before `act` runs, because `act` may tick the box or change fields
      // and so enable or disable controls.
      opened->start = Enabled(window, kHistoricalRangeStart);
      opened->end = Enabled(window, kHistoricalRangeEnd);
      opened->use = Enabled(window, kHistoricalRangeUse);
      opened->name = Enabled(window, kHistoricalRangeName);
      opened->queryOnly = Enabled(window, kHistoricalRangeQueryOnly);
      opened->nameText = platform::getDlgItemText(window, kHistoricalRangeName);
      opened->caption = platform::windowText(window);
      return act(window);
    });
    const intptr_t result = dialog.DoModal();
    // The message boxes are collected from the whole dialog log once the dialog has ended. A test
    // that runs several dialogs therefore clears the log before each of them.
    messages_.clear();
    for (const platform::DialogLogEntry& e : platform::dialogLog())
      if (e.kind == platform::DialogKind::kMessageBox) messages_.push_back(e.text);
    return result;
  }
  std::vector<std::u16string> messages_;
};

TEST_F(HistoricalRangeDialogTest, ADataLogQueryEnablesTheRangeWithItsBox) {
  CHistoricalRangeDialog dialog(platform::kNoWindow, 3, kRangeForQuery);
  Opened opened;
  bool ticked = false;
  const platform::SystemTime start = TimeOfDay(9, 15), end = TimeOfDay(10, 45, 30), day = TimeOfDay(0, 0);
  EXPECT_EQ(Run(dialog, &opened,
                [&](platform::WindowId window) -> std::optional<platform::DialogAnswer> {
                  // Setting the tick alone does not tell the dialog. The press on the next line
                  // sends the command on which it enables the two time controls.
                  platform::checkDlgButton(window, kHistoricalRangeUse, platform::kButtonChecked);
                  PressKeys(window, {kHistoricalRangeUse});
                  ticked = Enabled(window, kHistoricalRangeStart) && Enabled(window, kHistoricalRangeEnd);
                  SetTime(window, kHistoricalRangeStart, &start);
                  SetTime(window, kHistoricalRangeEnd, &end);
                  // The day has its own control, here set to midnight. The hour 9 expected in the
                  // query can therefore only come from the start time.
                  SetTime(window, kHistoricalRangeDate, &day);
                  return Answer(kIdOk);
                }),
            kIdOk);
  EXPECT_FALSE(opened.start);
  EXPECT_FALSE(opened.end);
  EXPECT_TRUE(opened.use);
  EXPECT_FALSE(opened.name);
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(dialog.GetUseRange());
  HistoricalQuery query;
  dialog.FillQuery(&query);
  EXPECT_EQ(query.year, 2016);
  EXPECT_EQ(query.month, 12);
  EXPECT_EQ(query.day, 19);
  EXPECT_EQ(query.hour, 9);
  // Times of day become seconds since midnight: 9:15:00 gives 32400 + 900 = 33300, and 10:45:30
  // below gives 36000 + 2700 + 30 = 38730.
  EXPECT_EQ(query.startOfDay, 9 * 3600 + 15 * 60);
  EXPECT_EQ(query.endOfDay, 10 * 3600 + 45 * 60 + 30);
  EXPECT_TRUE(query.rangeEnabled);
}

// A historian query: the range is always used; with the collector as the destination the name is the
// project's historian server.
TEST_F(HistoricalRangeDialogTest, AHistorianQueryOpensWithTheRangeInUse) {
  LogSettings settings;
  settings.destination = kLogDestinationCollector;
  settings.historianServer = u"HIST-SRV";
  // Installed before the dialog is created, so that the server's name is in place whenever the
  // dialog reads it.
  SetLogSettingsForTests(settings);
  CHistoricalRangeDialog dialog(platform::kNoWindow, 4, kRangeForQuery);
  Opened opened;
  EXPECT_EQ(Run(dialog, &opened, [](platform::WindowId) { return Answer(kIdCancel); }), kIdCancel);
  EXPECT_TRUE(opened.start);
  EXPECT_TRUE(opened.end);
  EXPECT_FALSE(opened.use);
  EXPECT_FALSE(opened.queryOnly);
  EXPECT_TRUE(opened.name);
  EXPECT_EQ(opened.nameText, u"HIST-SRV");
  // True although the dialog was cancelled and its box never touched: with this source the range
  // does not depend on the box, which is why the box is disabled.
  EXPECT_TRUE(dialog.GetUseRange());
}

// OK with a time control that holds no time keeps the dialog open with "Time not set!" and takes nothing.
TEST_F(HistoricalRangeDialogTest, OkWithoutATimeKeepsTheDialogOpen) {
  for (int missing : {kHistoricalRangeStart, kHistoricalRangeEnd}) {  // the date control always holds a date
    SCOPED_TRACE(missing);
    platform::clearDialogLog();
    CHistoricalRangeDialog dialog(platform::kNoWindow, 4, kRangeForQuery);
    Opened opened;
    const platform::SystemTime time = TimeOfDay(8, 0);
    EXPECT_EQ(Run(dialog, &opened,
                  [&](platform::WindowId window) -> std::optional<platform::DialogAnswer> {
                    // Gives all three controls 8:00 except the missing one, which is emptied, so
                    // there is one reason alone for the refusal.
                    for (int id : {kHistoricalRangeStart, kHistoricalRangeEnd, kHistoricalRangeDate})
                      SetTime(window, id, id == missing ? nullptr : &time);
                    return Answer(kIdOk);
                  }),
              kIdCancel);
    EXPECT_EQ(messages_, (std::vector<std::u16string>{kTimeNotSet}));
    // The run with the missing end is the telling one: its start time was valid, yet Start() still
    // has its initial value. The dialog checks the times before it keeps one of them.
    EXPECT_EQ(dialog.Start().year, platform::SystemTime{}.year);
    EXPECT_EQ(dialog.Start().hour, 0);
  }
}

// An export shows the collector's interface name; without a name OK gives 40029 and the dialog stays.
TEST_F(HistoricalRangeDialogTest, AnExportNeedsTheInterfaceName) {
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kCollectorKey), 0);
  // Written before either dialog opens. The name field must show this value each time, whatever
  // the callback types over it later.
  ASSERT_EQ(key.setString(u"InterfaceName", u"Line_PANEL7_A_"), 0);
  const platform::SystemTime time = TimeOfDay(8, 0);
  for (const char16_t* typed : {u"", u"Line_PANEL7_A_"}) {
    SCOPED_TRACE(platform::toUtf8(typed));
    platform::clearDialogLog();
    CHistoricalRangeDialog dialog(platform::kNoWindow, 3, kRangeForExport);
    Opened opened;
    const intptr_t result = Run(dialog, &opened, [&](platform::WindowId window) {
      for (int id : {kHistoricalRangeStart, kHistoricalRangeEnd, kHistoricalRangeDate}) SetTime(window, id, &time);
      // The answer replaces the name already in the field before it presses OK. The empty text
      // therefore stands for an operator who deleted the name.
      return Answer(kIdOk, {{kHistoricalRangeName, typed}});
    });
    EXPECT_EQ(opened.nameText, u"Line_PANEL7_A_");
    EXPECT_EQ(opened.caption, DialogLibraryText(kHistoricalExportCaption));
    EXPECT_FALSE(opened.use);
    if (*typed == u'\0') {
      EXPECT_EQ(result, kIdCancel);
      ASSERT_EQ(messages_.size(), 1u) << platform::toUtf8(messages_[0]) << " / " << platform::toUtf8(messages_.back());
      EXPECT_EQ(messages_[0], DialogLibraryText(kHistoricalExportNameMissing));
    } else {
      EXPECT_EQ(result, kIdOk);
      EXPECT_TRUE(messages_.empty());
      EXPECT_EQ(dialog.Name(), u"Line_PANEL7_A_");
    }
  }
}

}  // namespace
}  // namespace hmi
