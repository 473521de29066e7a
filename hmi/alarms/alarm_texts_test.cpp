/*
 * Pins the exact words that the alarm formatters produce: dates and times by code, the cells of a
 * row, the printed line, the row's state class and the mail body. The fixture installs a simulated
 * clock and loads the string table before a test formats anything, because the expected strings
 * depend on both. Each test then builds tags and records by hand, passes them through the free
 * functions and compares whole strings or fragments. The alarm group in the fixture supplies the
 * state words and is reached through the tag, or passed directly for the mail.
 */
#include "hmi/alarms/alarm_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/base/alarm_text_lists.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace {

constexpr int64_t kMarch5 = 1709596800;  // 2024-03-05 00:00:00 UTC (the simulated clock's zone is UTC)

class AlarmTextsTest : public ::testing::Test {
 protected:
  // A failed table load is fatal here: gtest then skips the test body but still runs TearDown.
  void SetUp() override {
    platform::setClock(&clock_);
    ASSERT_TRUE(CStringTable::Load());
    group_.SetStateWord(0, u"ALM");
  }
  // The clock was handed over by address and is a member of the fixture, so it must be unset
  // before the fixture dies.
  void TearDown() override {
    CStringTable::Free();
    platform::setClock(nullptr);
  }
  // The text starts as "x", so a code that yields nothing passes only if the old content is
  // cleared. The added hour keeps the day at March 5.
  static std::string Date(int32_t code) {
    std::u16string out = u"x";
    FormatAlarmDate(&out, kMarch5 + 3600, code);
    return platform::toUtf8(out);
  }
  static std::string Time(int64_t secondsOfDay, int32_t code) {
    std::u16string out = u"x";
    FormatAlarmTime(out, kMarch5 + secondsOfDay, code);
    return platform::toUtf8(out);
  }
  // A column needs both the shown bit and a width other than 0; 30 is wide enough for the texts
  // used here.
  AlarmColumnWords AllShown() {
    AlarmColumnWords formats;
    formats.fill(kAlarmColumnShown | 30);
    return formats;
  }

  platform::SimClock clock_;
  qztest::TempPanel panel_;
  CAlarmGroup group_{u"Tanks", 0, std::nullopt};
};

TEST_F(AlarmTextsTest, DateAndTimeFormsInOneTable) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // Month 3 and day 5 differ and have one digit each, so a swapped order or a lost leading zero
  // shows up. Codes 10 and -1 lie just outside the known range on either side.
  for (const Case c : {Case{0, "03/05/2024"}, Case{1, "05/03/2024"}, Case{2, "2024/03/05"}, Case{3, "2024/05/03"},
                       Case{4, "03-05-2024"}, Case{5, "05-03-2024"}, Case{6, "2024-03-05"}, Case{7, "2024-05-03"},
                       Case{8, "05-March-2024"}, Case{9, "3/5/2024"}, Case{10, ""}, Case{-1, ""}}) {
    EXPECT_EQ(Date(c.code), c.text) << c.code;
  }
  FormatAlarmDate(nullptr, kMarch5, 0);  // ignored
  struct TimeCase {
    int64_t at;
    int32_t code;
    const char* text;
  };
  // These are 930, 44130 and 65730 seconds after midnight. In the 12-hour forms midnight stays
  // hour 0, noon stays 12 and turns to PM, and 18 becomes 6.
  const int64_t quarterPastMidnight = 15 * 60 + 30, quarterPastNoon = 12 * 3600 + 15 * 60 + 30,
                evening = 18 * 3600 + 15 * 60 + 30;
  for (const TimeCase c : {TimeCase{quarterPastMidnight, 0, "0:15:30 AM"}, TimeCase{quarterPastNoon, 0, "12:15:30 PM"},
                           TimeCase{evening, 0, "6:15:30 PM"}, TimeCase{quarterPastMidnight, 1, "0:15 AM"},
                           TimeCase{quarterPastNoon, 1, "12:15 PM"}, TimeCase{evening, 1, "6:15 PM"},
                           TimeCase{evening, 2, "18:15:30"}, TimeCase{evening, 3, "18:15"},
                           TimeCase{evening, 4, "6:15:30 PM"}, TimeCase{evening, 5, ""}}) {
    EXPECT_EQ(Time(c.at, c.code), c.text) << c.at << " code " << c.code;
  }
  // Month 12 is text 20134 + 12 = 20146. The number after it, 20147, is the mail body, so month 13
  // has to be stopped by a range check and not by a missing text.
  EXPECT_EQ(GetMonthText(12), u"December");
  EXPECT_EQ(GetMonthText(13), u"");
}

TEST_F(AlarmTextsTest, CellsAndPrintedColumnsByPointKind) {
  CTag digital(u"Valve");
  digital.SetDataType(kAlarmDataDigital);
  digital.SetAlarmGroup(&group_);
  CTag integer(u"Count");
  integer.SetDataType(kAlarmDataAnalog);
  integer.SetInteger(true);
  integer.SetAlarmOption(7);
  CTag analog(u"Pump");
  analog.SetDataType(kAlarmDataAnalog);
  analog.SetDescription(u"Feed pump");
  // The third argument is the value. The pair 0.06 and 0.05 brackets the switching point of a
  // digital tag: 0.06 reads ON, while 0.05 itself still reads OFF.
  CAlarmRecord on(u"Valve", 0, 0.06, 0, 1, 0, 1, u"G", u"op", u"", 0, u"");
  CAlarmRecord off(u"Valve", 0, 0.05, 0, 1, 0, 1, u"G", u"op", u"", 0, u"");
  CAlarmRecord seven(u"Count", 3, 7.9, 5, 1, 0, 7, u"G", u"op", u"", 0, u"");
  CAlarmRecord bit(u"Pump.x[2]", 1, 4, 0, 3, 5, 1, u"Bit Alarm", u"", u"bit two", 0, u"");
  CBitTextItem entry{u"Pump", 2, 1, u"bit two", u"", 0, 0};
  AlarmRowCells cells;
  int32_t stateClass = -1;
  const AlarmColumnWords formats = AllShown();
  // With all keys 0 the columns are produced in column order. Cells are indexed by column number,
  // so the keys do not move a text to another cell.
  AlarmColumnWords order{};
  FormatAlarmRowTexts(2, 2, formats, kMarch5, order, digital, on, false, nullptr, &stateClass, cells);
  EXPECT_EQ(cells[9], u"ON");
  EXPECT_EQ(cells[10], u"");  // digital: no limit
  EXPECT_EQ(cells[0], u"2024/03/05");
  FormatAlarmRowTexts(2, 2, formats, kMarch5, order, digital, off, false, nullptr, &stateClass, cells);
  EXPECT_EQ(cells[9], u"OFF");
  FormatAlarmRowTexts(2, 2, formats, kMarch5, order, integer, seven, false, nullptr, &stateClass, cells);
  // 7.9 becomes 7: the value of an integer tag is truncated, as rounding would give 8.
  EXPECT_EQ(cells[9], u"7");
  EXPECT_EQ(cells[5], u"007");
  EXPECT_EQ(cells[10], u"5");
  FormatAlarmRowTexts(2, 2, formats, kMarch5, order, analog, bit, false, &entry, &stateClass, cells);
  // The point cell takes the record's name with its bit suffix, not the tag's name "Pump".
  EXPECT_EQ(cells[7], u"Pump.x[2]");
  EXPECT_EQ(cells[10], u"");  // bit alarm: no limit
  EXPECT_EQ(cells[6], u"bit two");
  // Only produced columns are written: width 0 or no shown bit leaves the cell.
  AlarmColumnWords some{};
  some[7] = kAlarmColumnShown | 10;
  some[9] = 10;  // not shown
  // The marker tells a cell that was left alone from one that was written empty.
  cells.fill(u"old");
  FormatAlarmRowTexts(2, 2, some, kMarch5, order, integer, seven, false, nullptr, &stateClass, cells);
  EXPECT_EQ(cells[7], u"Count");
  EXPECT_EQ(cells[9], u"old");
  // The print line: columns by position key, cut to width, blanks for empty texts, tabs.
  AlarmColumnWords print{};
  print[7] = kAlarmColumnShown | 3;   // point, cut to 3
  print[10] = kAlarmColumnShown | 8;  // limit: empty for digital
  print[0] = kAlarmColumnShown | 8;   // date
  // Columns that keep key 0 sort ahead of these three, but their format words are 0, so they add
  // neither text nor tab.
  AlarmColumnWords positions{};
  positions[7] = 1;
  positions[10] = 2;
  positions[0] = 3;
  std::u16string line;
  FormatAlarmPrintLine(line, print, kMarch5, positions, digital, on, false, true, nullptr);
  // "Valve" is cut to 3, and the empty limit becomes one blank rather than eight. The printed date
  // has a two-digit year and fills its width of 8 exactly; a four-digit year would have been cut
  // to "03/05/20". The last column gets its tab too.
  EXPECT_EQ(line, u"Val\t \t03/05/24\t");
}

TEST_F(AlarmTextsTest, RowClassIsTheFirstMatchingStateWord) {
  CTag tag(u"Pump");
  tag.SetAlarmGroup(&group_);
  group_.SetDefaultTexts();
  // The fifth argument separates active (1), returned (0) and event (-3); the eleventh, 1, marks
  // the acknowledged record.
  CAlarmRecord active(u"Pump", 1, 4, 0, 1, 0, 1, u"G", u"", u"", 0, u"");
  CAlarmRecord acked(u"Pump", 1, 4, 0, 1, 0, 1, u"G", u"", u"", 1, u"");
  CAlarmRecord back(u"Pump", 1, 4, 0, 0, 0, 1, u"G", u"", u"", 0, u"");
  // The words come from the group of the tag passed in, so the event is classified with Pump's
  // group although the record names another point.
  CAlarmRecord event(u"#EventTag", 1, 4, 0, -3, 0, 1, u"G", u"", u"", 0, u"");
  EXPECT_EQ(GetRowStateClass(tag, active), 0);
  EXPECT_EQ(GetRowStateClass(tag, acked), 1);
  EXPECT_EQ(GetRowStateClass(tag, back), 2);
  EXPECT_EQ(GetRowStateClass(tag, event), 3);
  // With equal words the first comparison wins, so even the acknowledged and the event record fall
  // back to class 0.
  for (int32_t i = 0; i < 16; ++i) group_.SetStateWord(i, u"SAME");
  EXPECT_EQ(GetRowStateClass(tag, acked), 0);
  EXPECT_EQ(GetRowStateClass(tag, event), 0);
}

// The e-mail body from our catalogue: project texts that look like formats stay texts.
TEST_F(AlarmTextsTest, MailBodyFillsTheCatalogueFormsWithFixedArguments) {
  group_.SetDefaultTexts();
  CTag tag(u"Tank %s%n");
  tag.SetDataType(kAlarmDataAnalog);
  // Point, group, operator, message and description each carry a percent sequence. Used as a
  // format, any of them would ask for an argument that was never passed; the body must show them
  // letter for letter.
  CAlarmRecord raised(u"Tank %s%n", 1, 81.5, 80, 1, 0, 5, u"Tanks %d", u"op %x", u"msg %s", 0, u"desc %p");
  raised.SetTimeStamp(static_cast<int32_t>(kMarch5 + 3600));
  const std::u16string body = FormatAlarmMailText(raised, group_, tag);
  const std::string text = platform::toUtf8(body);
  EXPECT_NE(text.find("Tag: Tank %s%n\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Value: 81.5\r\n"), std::string::npos);
  // Searching for neighbouring lines as one string checks their order as well as their content.
  EXPECT_NE(text.find("Message: msg %s\r\nGroup: Tanks %d\r\n"), std::string::npos);
  EXPECT_NE(text.find("Limit: 80\r\nOperator: op %x\r\nPriority: 5\r\nTime: 05 March 2024 01:00:00\r\n"
                      "Description: desc %p\r\n"),
            std::string::npos)
      << text;
  // State 0 makes this a returned alarm. It still carries limit 80, yet its body must have no
  // limit line.
  CAlarmRecord returned(u"Tank", 1, 70, 80, 0, 0, 5, u"Tanks", u"op", u"", 0, u"");
  const std::string plain = platform::toUtf8(FormatAlarmMailText(returned, group_, tag));
  EXPECT_EQ(plain.find("Limit:"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Kind: "), std::string::npos);
  EXPECT_NE(plain.find("Operator: op\r\nPriority: 5\r\n"), std::string::npos) << plain;
}

}  // namespace
}  // namespace hmi
