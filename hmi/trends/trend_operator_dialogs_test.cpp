// The trends' value-range and colour dialogs, answered headless through the responder by template and
// control id: what they store on OK, on Cancel and when their window is closed, the range check, the
// keypads, and the colour picker's place in the open-dialog list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "hmi/base/app_settings.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/trends/trend_color_dialogs.h"
#include "hmi/trends/trend_range_dialog.h"
#include "platform/controls/color_dialog.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/gdi/gdi_types.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace {

using entry_testing::Answer;
using entry_testing::EntryDialogDriver;
using entry_testing::PressKeys;
using platform::kIdCancel;
using platform::kIdOk;

bool Listed(platform::WindowId window) {
  const auto& list = OpenDialogList();
  return std::find(list.begin(), list.end(), window) != list.end();
}

class TrendOperatorDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    CAppSettings::ResetToDefaults();
  }
  qztest::TempPanel panel_;
};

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
    driver.On(kTrendRangeTemplate, kTrendRangeLow, [&](platform::WindowId) {
      return Answer(c.button, {{kTrendRangeLow, c.low}, {kTrendRangeHigh, c.high}});
    });
    double low = 1.0, high = 2.0;
    CTrendRangeDialog dialog(platform::kNoWindow, &low, &high);
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(low, c.storedLow);
    EXPECT_EQ(high, c.storedHigh);
    if (c.error == 0) {
      EXPECT_TRUE(driver.errors().empty());
    } else {
      ASSERT_EQ(driver.errors().size(), 1u);
      EXPECT_EQ(driver.errors()[0].errorId, c.error);
    }
  }
}

// The dialog opens with the values, the high field focused; closing its window stores like OK.
TEST_F(TrendOperatorDialogsTest, RangeDialogShowsTheValuesAndCloseStoresLikeOk) {
  EntryDialogDriver driver;
  std::u16string shownLow, shownHigh;
  driver.On(kTrendRangeTemplate, kTrendRangeLow, [&](platform::WindowId dialog) {
    shownLow = platform::getDlgItemText(dialog, kTrendRangeLow);
    shownHigh = platform::getDlgItemText(dialog, kTrendRangeHigh);
    EXPECT_EQ(platform::focusWindow(), platform::getDlgItem(dialog, kTrendRangeHigh));
    platform::setDlgItemText(dialog, kTrendRangeLow, u"-40");
    platform::setDlgItemText(dialog, kTrendRangeHigh, u"120.25");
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
  for (int button : {kIdOk, kIdCancel}) {
    SCOPED_TRACE(button);
    EntryDialogDriver driver;
    std::u16string shown;
    driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry, [](platform::WindowId keypad) {
      PressKeys(keypad, {kKeypadKeyClear, '3', '5', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'});
      return Answer(kIdOk);
    });
    driver.On(kTrendRangeTemplate, kTrendRangeLow, [&](platform::WindowId dialog) {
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
      pickerListed = Listed(picker);
      return Answer(c.pickerButton,
                    {{platform::kColorDialogRed, u"0"}, {platform::kColorDialogGreen, u"255"},
                     {platform::kColorDialogBlue, u"0"}});
    });
    driver.On(kTrendCursorColorTemplate, kTrendCursorColorButton,
              [&](platform::WindowId dialog) -> std::optional<platform::DialogAnswer> {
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
  EXPECT_TRUE(OpenDialogList().empty());
}

// Closing the panel (CloseOpenDialogs) closes an open picker: it ends as cancelled and leaves the list.
TEST_F(TrendOperatorDialogsTest, PanelCloseClosesAnOpenPicker) {
  EntryDialogDriver driver;
  platform::WindowId shown = platform::kNoWindow;
  driver.On(platform::kColorDialogId, platform::kColorDialogRed,
            [&](platform::WindowId picker) -> std::optional<platform::DialogAnswer> {
              shown = picker;
              platform::setDlgItemText(picker, platform::kColorDialogRed, u"7");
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

}  // namespace
}  // namespace hmi
