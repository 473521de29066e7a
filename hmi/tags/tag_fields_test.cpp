/*
 * Exercises a tag through its numeric field codes: what a store changes and answers, what a later
 * read returns, and how values turn into text. Most stores and reads are tables whose rows are run
 * in a loop, on a tag made by MakeTag or, for the full set of sub-fields, by PreparedTag on top of
 * it. Further tests cover aliases and indexed tags, the alarm records that flag writes create, and
 * the code classifications. The text tests use a fixture, because the bad-quality mark comes from
 * the string table, which has to be loaded first and freed afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"

namespace tag_fields_test {

using hmi::CTag;
using hmi::CTagAlarm;

// NaN is unequal even to itself, so it can be written in a row but could not serve as an expected
// value with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// How a case prepares its tag (every tag is analog unless said).
enum class Setup {
  kPlain,       // new analog tag
  kAlarms,      // alarm flags 0x1FF: level and deviation limits, six analog alarm records
  kReadOnly,    // read-only
  kInteger,     // integer flag, signed
  kUnsigned,    // integer flag, conversion kind 6
  kRange,       // range limits 0..100
  kDigital,     // digital tag
};

// Builds a tag in a fixed order: type, then options, then the initial value, then the read-only
// flag. The options have to precede the value, because SetValue converts and range-checks it
// according to them.
std::unique_ptr<CTag> MakeTag(Setup setup, double initial) {
  auto tag = std::make_unique<CTag>(u"T1");
  tag->SetDataType(setup == Setup::kDigital ? hmi::kTagTypeDigital : hmi::kTagTypeAnalog);
  switch (setup) {
    case Setup::kAlarms:
      // Writing the flags through SetValue also creates the limits and alarm records, which
      // setting up by hand would have to do separately.
      tag->SetValue(0x1FF, hmi::kFieldFlags);
      break;
    case Setup::kInteger:
      tag->SetInteger(true);
      break;
    case Setup::kUnsigned:
      // Both settings are needed for the unsigned form: the conversion kind alone has no effect on
      // a tag without the integer flag. With both in place an initial 4294967295 is kept instead
      // of being cut to 2147483647.
      tag->SetInteger(true);
      tag->SetConversionKind(6);
      break;
    case Setup::kRange:
      // Set before the initial value, so that value has to lie within 0..100 or the case would
      // start from 0.
      tag->SetRangeLimits(0.0, 100.0);
      break;
    default:
      break;
  }
  // A new analog tag already holds 0, so storing 0 would only be answered as no change.
  if (initial != 0.0) tag->SetValue(initial, hmi::kFieldValue);
  // Comes last, since a read-only tag would refuse the initial value.
  if (setup == Setup::kReadOnly) tag->SetReadOnly();
  return tag;
}

// Gives the name used in the trace of a failing row. The switch has no default, so the final
// return is reached only by a value outside the enum.
const char* SetupName(Setup s) {
  switch (s) {
    case Setup::kPlain: return "plain";
    case Setup::kAlarms: return "alarms";
    case Setup::kReadOnly: return "read-only";
    case Setup::kInteger: return "integer";
    case Setup::kUnsigned: return "unsigned";
    case Setup::kRange: return "range 0..100";
    case Setup::kDigital: return "digital";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------------
// Stores by field code: one row per behaviour, at least one per code.

struct WriteCase {
  Setup setup;
  double initial;    // value stored before the case (0: none)
  int32_t code;      // field code written
  double write;      // value written
  bool changed;      // SetValue's answer
  // Kept apart from the written code, so a row can look at a side effect, such as writing enable
  // code 18 and reading the flags as 0x004.
  int32_t readCode;  // field code read afterwards
  double read;       // what it reads
};

// Rows are independent, so their order carries no meaning. Some results worked out: clearing bit 2
// of 0x1FF leaves 0x1FB; bit 31 added to 64 gives 0x80000040, read signed as -2147483648 + 64 =
// -2147483584; byte 0 of -1 set to 0 gives 0xFFFFFF00 = -256; word 1 set to 0xFFFF gives
// 0xFFFF0000, which is -65536 on a plain tag and 4294901760 on an unsigned one. In a refused row
// the last column shows the value that survived.
const WriteCase kWriteCases[] = {
    // The value.
    {Setup::kPlain, 0, 0, 5.5, true, 0, 5.5},
    {Setup::kPlain, 5.5, 0, 5.5, false, 0, 5.5},
    {Setup::kRange, 0, 0, 150, false, 0, 0},
    {Setup::kRange, 0, 0, 150, false, 45, 1},
    {Setup::kRange, 0, 0, 100, true, 0, 100},   // limits are inclusive
    {Setup::kRange, 0, 0, -0.1, false, 45, 1},
    {Setup::kPlain, 0, 0, kNaN, false, 45, 1},  // NaN is never within the range
    {Setup::kReadOnly, 3, 0, 7, false, 0, 3},
    {Setup::kReadOnly, 3, 3, 7, true, 3, 7},    // sub-fields of a read-only tag are still written
    {Setup::kReadOnly, 3, 12, 2, true, 12, 2},
    // Integer stores truncate and saturate, for every code.
    {Setup::kInteger, 0, 0, 3.9, true, 0, 3},
    {Setup::kInteger, 0, 0, -3.9, true, 0, -3},
    {Setup::kInteger, 0, 0, 5e9, true, 0, 2147483647},
    {Setup::kInteger, 0, 0, -5e9, true, 0, -2147483648.0},
    {Setup::kInteger, 0, 0, kNaN, false, 0, 0},
    {Setup::kInteger, 0, 0, 0.9, false, 0, 0},
    {Setup::kInteger, 0, 12, 2.7, true, 12, 2},
    {Setup::kUnsigned, 0, 0, 5e9, true, 0, 4294967295.0},
    {Setup::kUnsigned, 0, 0, 3e9, true, 0, 3e9},
    {Setup::kUnsigned, 7, 0, -5, true, 0, 0},
    // Limits 1..11: the record is created when missing.
    {Setup::kPlain, 0, 1, -20, true, 1, -20},
    {Setup::kPlain, 0, 2, -10, true, 2, -10},
    {Setup::kPlain, 0, 3, 80, true, 3, 80},
    {Setup::kPlain, 0, 4, 90, true, 4, 90},
    {Setup::kPlain, 0, 4, 0, false, 4, 0},  // created zeroed: equal, no change
    {Setup::kPlain, 0, 5, 5, true, 5, 5},
    {Setup::kPlain, 0, 6, 10, true, 6, 10},
    {Setup::kPlain, 0, 7, 50, true, 7, 50},
    {Setup::kPlain, 0, 8, 2, true, 8, 2},
    {Setup::kPlain, 0, 9, 4, true, 9, 4},
    {Setup::kPlain, 0, 10, 60, true, 10, 60},
    {Setup::kPlain, 0, 11, 3, true, 11, 3},
    {Setup::kPlain, 0, 11, 0, false, 11, 0},
    {Setup::kPlain, 0, 3, 80, true, 1, 0},  // the other limits stay 0
    {Setup::kPlain, 0, 10, 60, true, 5, 0},
    // Log deadband.
    {Setup::kPlain, 0, 12, 2.5, true, 12, 2.5},
    {Setup::kPlain, 0, 12, 0, false, 12, 0},
    // Enable bits 14..30 switch the alarm flags.
    {Setup::kPlain, 0, 14, 1, true, 32, 0x001},
    {Setup::kPlain, 0, 16, 1, true, 32, 0x002},
    {Setup::kPlain, 0, 18, 1, true, 32, 0x004},
    {Setup::kPlain, 0, 20, 1, true, 32, 0x008},
    {Setup::kPlain, 0, 22, 1, true, 32, 0x010},
    {Setup::kPlain, 0, 24, 1, true, 32, 0x020},
    {Setup::kPlain, 0, 26, 1, true, 32, 0x040},
    {Setup::kPlain, 0, 28, 1, true, 32, 0x080},
    {Setup::kPlain, 0, 30, 1, true, 32, 0x100},
    {Setup::kPlain, 0, 30, -7, true, 30, 1},
    {Setup::kPlain, 0, 30, 0.5, false, 30, 0},  // truncates to 0
    {Setup::kPlain, 0, 18, 0, false, 18, 0},
    {Setup::kPlain, 0, 18, 1e12, true, 18, 1},  // saturates, non-zero
    {Setup::kAlarms, 0, 18, 1, false, 32, 0x1FF},
    {Setup::kAlarms, 0, 18, 0, true, 32, 0x1FB},
    // Log enable.
    {Setup::kPlain, 0, 31, 1, true, 31, 1},
    {Setup::kPlain, 0, 31, 7, true, 31, 1},
    {Setup::kPlain, 0, 31, 0, false, 31, 0},
    // Alarm flags.
    {Setup::kPlain, 0, 32, 3, true, 32, 3},
    {Setup::kPlain, 0, 32, 0, false, 32, 0},
    {Setup::kPlain, 0, 32, 0x101, true, 14, 1},
    {Setup::kPlain, 0, 32, 0x101, true, 16, 0},
    {Setup::kPlain, 0, 32, 0x101, true, 30, 1},
    // The deadband of the level record, only when the record exists.
    {Setup::kPlain, 0, 41, 2, false, 41, 0},
    {Setup::kAlarms, 0, 41, 2, true, 41, 2},
    {Setup::kAlarms, 0, 41, 0, false, 41, 0},
    // Range limits: refused when they would cross; an equal store still counts as a change.
    {Setup::kPlain, 0, 43, 50, true, 43, 50},
    {Setup::kRange, 0, 43, 100, true, 43, 100},
    {Setup::kRange, 0, 43, 150, false, 43, 0},
    {Setup::kRange, 0, 43, 0, true, 43, 0},
    {Setup::kRange, 0, 44, -5, false, 44, 100},
    {Setup::kRange, 0, 44, 100, true, 44, 100},
    {Setup::kRange, 0, 44, 0, true, 44, 0},
    {Setup::kRange, 0, 43, kNaN, false, 43, 0},
    {Setup::kRange, 0, 44, kNaN, false, 44, 100},
    // Range error: stored, never a change.
    {Setup::kPlain, 0, 45, 1, false, 45, 1},
    {Setup::kPlain, 0, 45, -0.5, false, 45, 1},
    {Setup::kRange, 0, 45, 0, false, 45, 0},
    // Display-only codes and codes outside the table store nothing.
    {Setup::kAlarms, 0, 13, 1, false, 13, 0},
    {Setup::kAlarms, 0, 15, 1, false, 15, 0},
    {Setup::kAlarms, 0, 17, 1, false, 17, 0},
    {Setup::kAlarms, 0, 19, 1, false, 19, 0},
    {Setup::kAlarms, 0, 21, 1, false, 21, 0},
    {Setup::kAlarms, 0, 23, 1, false, 23, 0},
    {Setup::kAlarms, 0, 25, 1, false, 25, 0},
    {Setup::kAlarms, 0, 27, 1, false, 27, 0},
    {Setup::kAlarms, 0, 29, 1, false, 29, 0},
    {Setup::kAlarms, 0, 33, 2, false, 33, 0},
    {Setup::kAlarms, 0, 34, 2, false, 34, 0},
    {Setup::kAlarms, 0, 35, 2, false, 35, 0},
    {Setup::kAlarms, 0, 36, 1, false, 36, 0},
    {Setup::kAlarms, 0, 37, 2, false, 37, 0},
    {Setup::kAlarms, 0, 38, 2, false, 38, 0},
    {Setup::kAlarms, 0, 39, 2, false, 39, 0},
    {Setup::kAlarms, 0, 40, 1, false, 40, 0},
    {Setup::kPlain, 0, 42, 10, false, 42, 0},
    {Setup::kPlain, 4, -1, 9, false, 0, 4},
    {Setup::kPlain, 4, 84, 9, false, 0, 4},
    {Setup::kPlain, 4, 1000, 9, false, 0, 4},
    {Setup::kPlain, 4, INT32_MIN, 9, false, 0, 4},
    // Bits: a value above 0 sets, anything else clears; no range check.
    {Setup::kPlain, 0, 49, 1, true, 0, 8},
    {Setup::kPlain, 8, 49, -1, true, 0, 0},
    {Setup::kPlain, 8, 49, 0.5, false, 0, 8},
    {Setup::kPlain, 0, 49, 0.5, true, 0, 8},
    {Setup::kPlain, 8, 49, 0, true, 0, 0},
    {Setup::kPlain, 0, 46, 0, false, 0, 0},
    {Setup::kPlain, 0, 77, 1, true, 0, -2147483648.0},
    {Setup::kPlain, -1, 77, 0, true, 0, 2147483647},
    {Setup::kPlain, 3.9, 46, 1, false, 0, 3.9},  // bit already set: the fraction stays
    {Setup::kPlain, 3.9, 50, 1, true, 0, 19},    // the stored integer is the truncated value
    {Setup::kRange, 64, 48, 1, true, 0, 68},
    {Setup::kRange, 64, 77, 1, true, 0, -2147483584.0},  // outside the range: bits are not checked
    {Setup::kRange, 64, 77, 1, true, 45, 0},
    {Setup::kReadOnly, 8, 49, 0, false, 0, 8},  // bits are part of the value: refused
    {Setup::kUnsigned, 0, 77, 1, true, 0, 2147483648.0},
    {Setup::kUnsigned, 4294967295.0, 46, 0, true, 0, 4294967294.0},
    {Setup::kPlain, 3e9, 46, 1, true, 0, 3000000001.0},  // above the signed range: unsigned reading kept
    // Bytes and words.
    {Setup::kPlain, 255, 79, 18, true, 0, 4863},
    {Setup::kPlain, 4863, 79, 18, false, 0, 4863},
    {Setup::kPlain, 0, 78, 0x1FF, true, 0, 255},  // only the byte's 8 bits
    {Setup::kPlain, 0x12345678, 80, 0xAB, true, 0, 0x12AB5678},
    {Setup::kPlain, 0, 81, 0x80, true, 0, -2147483648.0},
    {Setup::kPlain, -1, 78, 0, true, 0, -256},
    {Setup::kPlain, 0, 82, 0x12345, true, 0, 0x2345},
    {Setup::kPlain, 0, 83, 0x1234, true, 0, 0x12340000},
    {Setup::kPlain, 0, 83, 0xFFFF, true, 0, -65536},
    {Setup::kPlain, 0x10000, 82, -1, true, 0, 0x1FFFF},
    {Setup::kPlain, 0, 82, 5e12, true, 0, 0xFFFF},  // the written value saturates first
    {Setup::kReadOnly, 1, 79, 1, false, 0, 1},
    {Setup::kReadOnly, 1, 83, 1, false, 0, 1},
    {Setup::kUnsigned, 0, 83, 0xFFFF, true, 0, 4294901760.0},
};

TEST(TagFieldStores, EveryFieldCodeStoresAsTabled) {
  int row = 0;
  for (const WriteCase& c : kWriteCases) {
    // The row number counts from 0 in table order and appears with each failure inside this pass,
    // which is the only way to find the row.
    SCOPED_TRACE("row " + std::to_string(row++) + ": " + SetupName(c.setup) + ", initial " +
                 std::to_string(c.initial) + ", code " + std::to_string(c.code) + " := " + std::to_string(c.write));
    // A new tag for each row keeps one store from influencing the next.
    auto tag = MakeTag(c.setup, c.initial);
    // EXPECT rather than ASSERT, so one wrong row does not hide those after it.
    EXPECT_EQ(tag->SetValue(c.write, c.code), c.changed);
    // Exact comparison works because results are whole numbers or come back as the very double
    // that was written, such as 2.5.
    EXPECT_EQ(tag->GetValue(c.readCode), c.read) << "read code " << c.readCode;
  }
}

TEST(TagFieldStores, OutOfRangeValueSetsRangeErrorAndValidValueClearsIt) {
  auto tag = MakeTag(Setup::kRange, 0);
  // 150 lies above the limit of 100: the value stays 0 and only the range error is raised.
  EXPECT_FALSE(tag->SetValue(150));
  EXPECT_EQ(tag->GetValue(hmi::kFieldRangeError), 1.0);
  // Writing the current value again changes nothing, not even the range error.
  EXPECT_FALSE(tag->SetValue(0));
  EXPECT_EQ(tag->GetValue(hmi::kFieldRangeError), 1.0);
  // A changed value within the limits is what clears the error.
  EXPECT_TRUE(tag->SetValue(50));
  EXPECT_EQ(tag->GetValue(), 50.0);
  EXPECT_EQ(tag->GetValue(hmi::kFieldRangeError), 0.0);
}

// Both limits start at their wide defaults, so the first store narrows only the upper side.
TEST(TagFieldStores, LowLimitAboveHighLimitIsIgnored) {
  auto tag = MakeTag(Setup::kPlain, 0);
  EXPECT_TRUE(tag->SetValue(10, hmi::kFieldHighLimit));
  // 11 would pass the high limit of 10, so the low limit keeps its default.
  EXPECT_FALSE(tag->SetValue(11, hmi::kFieldLowLimit));
  EXPECT_EQ(tag->GetValue(hmi::kFieldLowLimit), hmi::kTagRangeLowDefault);
  // Equal limits are accepted and leave a range of exactly one value, 10, which the last two
  // stores confirm.
  EXPECT_TRUE(tag->SetValue(10, hmi::kFieldLowLimit));
  EXPECT_FALSE(tag->SetValue(9, hmi::kFieldHighLimit));
  EXPECT_FALSE(tag->SetValue(11, hmi::kFieldValue));
  EXPECT_TRUE(tag->SetValue(10, hmi::kFieldValue));
}

TEST(TagFieldStores, EachBitCodeSetsAndClearsItsOwnBit) {
  // Each bit gets its own tag, so the expected value is that single bit.
  for (int n = 0; n < 32; ++n) {
    auto tag = MakeTag(Setup::kPlain, 0);
    ASSERT_TRUE(tag->SetValue(1, hmi::kFieldFirstBit + n)) << "bit " << n;
    // A plain tag reads its pattern as signed, so bit 31 alone is negative while the lower bits
    // give the usual powers of two.
    const double expected = n == 31 ? -2147483648.0 : static_cast<double>(1u << n);
    EXPECT_EQ(tag->GetValue(), expected) << "bit " << n;
    // Reads the other 31 bits as well, to show that the store touched none of them.
    for (int m = 0; m < 32; ++m) EXPECT_EQ(tag->GetValue(hmi::kFieldFirstBit + m), m == n ? 1.0 : 0.0) << n << "/" << m;
    // A value not above 0 clears a bit, so -1 works like 0 here.
    EXPECT_TRUE(tag->SetValue(-1, hmi::kFieldFirstBit + n));
    EXPECT_EQ(tag->GetValue(), 0.0);
  }
}

TEST(TagFieldStores, SubFieldAndBitStoresAreNotRecordedInHistory) {
  auto tag = MakeTag(Setup::kPlain, 0);
  tag->EnableHistory();
  // The key labels the entry that the next recorded value goes under, so it is set before the
  // store.
  tag->SetHistoryKey(100);
  EXPECT_TRUE(tag->SetValue(5));
  EXPECT_EQ(tag->GetHistoryCount(), 1u);
  // Moves to a new key before the sub-field stores. If one of them were recorded, the count below
  // would no longer be 1.
  tag->SetHistoryKey(101);
  EXPECT_TRUE(tag->SetValue(1, hmi::kFieldFirstBit + 3));
  // Byte 1 set to 2 adds 512. With bit 3 adding 8 to the 5, the value becomes 5 + 8 + 512 = 525.
  EXPECT_TRUE(tag->SetValue(2, hmi::kFieldFirstByte + 1));
  EXPECT_TRUE(tag->SetValue(2, hmi::kFieldLogBand));
  EXPECT_EQ(tag->GetValue(), 525.0);  // 5, bit 3, byte 1 = 2
  EXPECT_FALSE(tag->SetValue(525));  // unchanged: not recorded
  EXPECT_EQ(tag->GetHistoryCount(), 1u);
  // The first value store under key 101 that changes something, so this one is recorded.
  EXPECT_TRUE(tag->SetValue(6));
  EXPECT_EQ(tag->GetHistoryCount(), 2u);
  EXPECT_EQ(tag->GetHistoryValue(u"101"), u"6");
  // The entry under the earlier key is still there with its own value.
  EXPECT_EQ(tag->GetHistoryValue(u"100"), u"5");
}

// ---------------------------------------------------------------------------------------------------
// Reads of the value's bits, bytes and words.

struct PartCase {
  double value;
  int32_t code;
  double read;
};

// A fraction is truncated toward zero: -3.9 becomes -3, pattern 0xFFFFFFFD, so bits 0 and 2 are
// set and bit 1 is not. 5e9 lies beyond even the unsigned range and reads as 0x7FFFFFFF, hence bit
// 31 clear and bit 30 set, while -5e9 reads as 0x80000000. 4294967295 still fits as unsigned and
// keeps all its bits. Only byte 3 and word 1 can read negative, so 2147483648 gives -32768 for
// code 83.
const PartCase kPartCases[] = {
    {-1, 81, -1},          {-1, 80, 255},          {-1, 83, -1},         {-1, 82, 65535},
    {-1, 78, 255},         {-1, 46, 1},            {-1, 77, 1},          {4863, 78, 255},
    {4863, 79, 18},        {4863, 80, 0},          {4863, 81, 0},        {0x12345678, 78, 0x78},
    {0x12345678, 79, 0x56}, {0x12345678, 80, 0x34}, {0x12345678, 81, 0x12}, {0x12345678, 82, 0x5678},
    {0x12345678, 83, 0x1234}, {8, 49, 1},          {8, 48, 0},           {3.9, 46, 1},
    {3.9, 47, 1},          {3.9, 48, 0},           {-3.9, 46, 1},        {-3.9, 47, 0},
    {-3.9, 48, 1},         {5e9, 77, 0},           {5e9, 76, 1},         {-5e9, 77, 1},
    {-5e9, 46, 0},         {kNaN, 46, 0},          {kNaN, 82, 0},        {4294967295.0, 77, 1},
    {4294967295.0, 81, -1}, {4294967295.0, 82, 65535}, {2147483648.0, 77, 1}, {2147483648.0, 83, -32768},
    {-2147483648.0, 83, -32768}, {0.5, 46, 0},
};

TEST(TagFieldReads, BitsBytesAndWordsOfTheValue) {
  for (const PartCase& c : kPartCases) {
    CTag tag(u"P");
    tag.SetDataType(hmi::kTagTypeAnalog);
    // The answer is not checked, because the NaN rows are refused here: the range test rejects
    // NaN, and those rows read the bits of the untouched 0.
    tag.SetValue(c.value);
    EXPECT_EQ(tag.GetValue(c.code), c.read) << "value " << c.value << " code " << c.code;
  }
}

// ---------------------------------------------------------------------------------------------------
// Reads of sub-fields 1..45 of one prepared tag.

struct ReadCase {
  int32_t code;
  double read;
};

// Alarm flags 0x1FF; limits 1..11 set to 10 * code; log deadband 2.5; log enabled 3; level record in
// state Hi acknowledged, then HiHi unacknowledged; value-deviation record major acknowledged; percent
// record minor unacknowledged; rate record 1 unacknowledged; level deadband 1.5; status 10; range
// -50..150; range error set.
std::unique_ptr<CTag> PreparedTag() {
  // Starts from the alarm setup, because the alarm records fetched below exist only after the
  // flags have been written.
  auto tag = MakeTag(Setup::kAlarms, 42);
  // Code n gets the limit 10 * n, so a read that picks the wrong limit shows up as a different
  // number.
  for (int code = 1; code <= 11; ++code) tag->SetValue(10.0 * code, code);
  tag->SetValue(2.5, hmi::kFieldLogBand);
  // Set to 3 on purpose: code 31 still has to read 1, as it reports on or off rather than the
  // stored number.
  tag->SetLogEnabled(3);
  CTagAlarm* level = tag->GetAlarmRecord(hmi::kAlarmClassLevel);
  level->SetState(1);
  // The argument is the time of the acknowledgement, not the level; the level acknowledged is the
  // one the record is in.
  level->Acknowledge(1);
  // Moving on to a new level drops the earlier acknowledgement, so HiHi is left unacknowledged.
  level->SetState(2);
  CTagAlarm* byValue = tag->GetAlarmRecord(hmi::kAlarmClassDeviationValue);
  byValue->SetState(2);
  // Acknowledged in its major state, so code 39 reads 2 while the field for an unacknowledged
  // major deviation reads 0.
  byValue->Acknowledge(1);
  tag->GetAlarmRecord(hmi::kAlarmClassDeviationPercent)->SetState(1);
  tag->GetAlarmRecord(hmi::kAlarmClassRateOfChange)->SetState(1);
  // Works only because the level record exists; without it this store would be refused.
  tag->SetValue(1.5, hmi::kFieldAlmBand);
  tag->SetStatus(10);
  tag->SetValue(150, hmi::kFieldHighLimit);
  tag->SetValue(-50, hmi::kFieldLowLimit);
  // SetValue answers false for this field although it stores the flag, so there is no answer worth
  // checking.
  tag->SetValue(1, hmi::kFieldRangeError);
  return tag;
}

// The level state is 2, so code 33 reads 2; Hi (17) reads 0 because a state field matches one
// exact level, and HiHi (19) reads 1. Its acknowledged level (37) is 0, while the value deviation
// has state 2 (35) and acknowledged level 2 (39). Code 42 is the status, 10. The last three codes
// lie outside the table and read 0.
const ReadCase kPreparedReads[] = {
    {0, 42},   {1, 10},   {2, 20},   {3, 30},   {4, 40},   {5, 50},   {6, 60},    {7, 70},   {8, 80},
    {9, 90},   {10, 100}, {11, 110}, {12, 2.5}, {13, 0},   {14, 1},   {15, 0},    {16, 1},   {17, 0},
    {18, 1},   {19, 1},   {20, 1},   {21, 1},   {22, 1},   {23, 0},   {24, 1},    {25, 0},   {26, 1},
    {27, 0},   {28, 1},   {29, 1},   {30, 1},   {31, 1},   {32, 0x1FF}, {33, 2},  {34, 1},   {35, 2},
    {36, 1},   {37, 0},   {38, 0},   {39, 2},   {40, 0},   {41, 1.5}, {42, 10},   {43, -50}, {44, 150},
    {45, 1},   {-1, 0},   {84, 0},   {500, 0},
};

TEST(TagFieldReads, EverySubFieldOfAPreparedTag) {
  auto tag = PreparedTag();
  // Reading changes nothing in the tag, so one tag serves all the rows.
  for (const ReadCase& c : kPreparedReads) EXPECT_EQ(tag->GetValue(c.code), c.read) << "code " << c.code;
}

TEST(TagFieldReads, TagWithoutAlarmRecordsReadsZeroForEveryAlarmSubField) {
  auto tag = MakeTag(Setup::kPlain, 42);
  EXPECT_EQ(tag->GetAlarmRecord(0), nullptr);
  for (int code = 1; code <= 41; ++code) {
    // These three belong to the tag itself and need no alarm record, so they are outside what this
    // test claims.
    if (code == hmi::kFieldLogBand || code == hmi::kFieldLogEnbl || code == hmi::kFieldFlags) continue;
    EXPECT_EQ(tag->GetValue(code), 0.0) << "code " << code;
  }
  // The range limits are the exception to reading 0: an untouched tag starts with its wide
  // defaults.
  EXPECT_EQ(tag->GetValue(hmi::kFieldLowLimit), hmi::kTagRangeLowDefault);
  EXPECT_EQ(tag->GetValue(hmi::kFieldHighLimit), hmi::kTagRangeHighDefault);
}

TEST(TagFieldReads, LevelAlarmReadsFollowTheAcknowledgement) {
  auto tag = MakeTag(Setup::kAlarms, 0);
  CTagAlarm* level = tag->GetAlarmRecord(hmi::kAlarmClassLevel);
  level->SetState(1);
  EXPECT_EQ(tag->GetValue(hmi::kFieldHi), 1.0);
  // The argument 5 is a time; the acknowledged level read below is 1, the state the record was in.
  level->Acknowledge(5);
  // The field answers only for an unacknowledged alarm, so it falls to 0 while the state itself
  // stays 1.
  EXPECT_EQ(tag->GetValue(hmi::kFieldHi), 0.0);
  EXPECT_EQ(tag->GetValue(hmi::kFieldAlmVal), 1.0);
  EXPECT_EQ(tag->GetValue(hmi::kFieldAlmAck), 1.0);
  level->SetState(2);
  EXPECT_EQ(tag->GetValue(hmi::kFieldHiHi), 1.0);
  EXPECT_EQ(tag->GetValue(hmi::kFieldHi), 0.0);
  // The acknowledgement of Hi does not carry over to HiHi.
  EXPECT_EQ(tag->GetValue(hmi::kFieldAlmAck), 0.0);
  level->SetState(-2);
  EXPECT_EQ(tag->GetValue(hmi::kFieldLoLo), 1.0);
  // At LoLo the Lo field reads 0, the same exact match as on the high side.
  EXPECT_EQ(tag->GetValue(hmi::kFieldLo), 0.0);
  level->SetState(-1);
  EXPECT_EQ(tag->GetValue(hmi::kFieldLo), 1.0);
  EXPECT_EQ(tag->GetValue(hmi::kFieldAlmVal), -1.0);
}

TEST(TagFieldReads, DigitalAndTextValues) {
  CTag digital(u"D");
  digital.SetDataType(hmi::kTagTypeDigital);
  digital.SetValue(1);
  EXPECT_EQ(digital.GetValue(), 1.0);
  // Bits are read from the number of a digital tag too; 1 has only bit 0 set.
  EXPECT_EQ(digital.GetValue(hmi::kFieldFirstBit), 1.0);

  CTag text(u"S");
  text.SetDataType(hmi::kTagTypeText);
  EXPECT_EQ(text.GetValue(), 65535.0);  // no buffer yet: CRC of the empty text
  text.SetText(u"A", true, 8);
  const double a = text.GetValue();
  text.SetText(u"B");
  EXPECT_NE(text.GetValue(), a);
  // The value of a text tag is exactly this checksum, turned into a double.
  EXPECT_EQ(text.GetValue(), static_cast<double>(CTag::GetTextCrc(u"B")));
}

// ---------------------------------------------------------------------------------------------------
// Redirection.

TEST(TagFieldRedirection, AliasReadsAndWritesItsTarget) {
  CTag target(u"Target");
  target.SetDataType(hmi::kTagTypeAnalog);
  CTag alias(u"Alias");
  alias.SetDataType(hmi::kTagTypeAnalog);
  alias.SetKind(hmi::kTagKindAlias);
  // Asserted, because without the link the stores below would end up in the alias itself.
  ASSERT_TRUE(alias.LinkAlias(&target, 2, 1));
  EXPECT_TRUE(alias.SetValue(7));
  EXPECT_EQ(target.GetValue(), 7.0);
  EXPECT_TRUE(alias.SetValue(33, hmi::kFieldHiLmt));
  EXPECT_EQ(target.GetValue(hmi::kFieldHiLmt), 33.0);
  // The limits record was created on the target; the alias must not grow one of its own.
  EXPECT_EQ(alias.GetLevelLimits(), nullptr);
  target.SetStatus(10);
  // Even the status is read from the target, as redirection hands on each code.
  EXPECT_EQ(alias.GetValue(hmi::kFieldStatus), 10.0);
  // The read-only flag that counts is the target's.
  alias.SetReadOnly();
  // The store still goes through, since redirection happens before the tag's own read-only flag is
  // looked at.
  EXPECT_TRUE(alias.SetValue(8));
  // Cleared so that the refusal below can come only from the target's flag.
  alias.ClearReadOnly();
  target.SetReadOnly();
  EXPECT_FALSE(alias.SetValue(9));
  EXPECT_EQ(alias.GetValue(), 8.0);
}

TEST(TagFieldRedirection, AliasOfAnAliasAnswersForItself) {
  CTag target(u"Target");
  target.SetDataType(hmi::kTagTypeAnalog);
  CTag first(u"First");
  first.SetDataType(hmi::kTagTypeAnalog);
  first.SetKind(hmi::kTagKindAlias);
  ASSERT_TRUE(first.LinkAlias(&target, 2, 0));
  CTag second(u"Second");
  second.SetDataType(hmi::kTagTypeAnalog);
  second.SetKind(hmi::kTagKindAlias);
  ASSERT_TRUE(second.LinkAlias(&first, 3, 1));
  // With an alias as its target, the second tag is not redirected: 4 is stored in the second tag
  // itself.
  EXPECT_TRUE(second.SetValue(4));
  EXPECT_EQ(second.GetValue(), 4.0);
  // The first alias still reads its own target, which was never written, so both give 0.
  EXPECT_EQ(first.GetValue(), 0.0);
  EXPECT_EQ(target.GetValue(), 0.0);
}

TEST(TagFieldRedirection, UnboundIndexedTagReadsZeroAndStoresNothing) {
  CTag indexed(u"Level[Sel]");
  indexed.SetDataType(hmi::kTagTypeAnalog);
  indexed.SetIndexed(true);
  // One code from each kind of store: value, limit, log deadband, flags, range error, bit and
  // byte. An unbound tag has to refuse them all before any of these branches is reached.
  for (int code : {0, 3, 12, 32, 45, 49, 79}) {
    EXPECT_FALSE(indexed.SetValue(5, code)) << code;
    EXPECT_EQ(indexed.GetValue(code), 0.0) << code;
  }
}

// ---------------------------------------------------------------------------------------------------
// Alarm records behind the sub-fields.

struct EnsureCase {
  uint32_t flags;
  bool levelLimits;
  bool deviationLimits;
  // Number of analog alarm records: none, one for the level class alone, or the full set of six.
  int32_t analogCount;
};

TEST(TagAlarmRecords, FlagsCreateWhatTheyNeed) {
  // Bits 0..3 are the level enables and need just the level limits and one record. A single
  // deviation or rate bit, such as 0x010 or 0x100, brings both limit records and six alarm
  // records. Bits 9, 10 and 11 create none of these.
  const EnsureCase cases[] = {
      {0x000, false, false, 0}, {0x001, true, false, 1}, {0x003, true, false, 1}, {0x008, true, false, 1},
      {0x010, true, true, 6},   {0x100, true, true, 6},  {0x1FF, true, true, 6},  {0x400, false, false, 0},
      {0x800, false, false, 0}, {0x200, false, false, 0},
  };
  for (const EnsureCase& c : cases) {
    CTag tag(u"A");
    // The answer is not checked, because writing 0 to a new tag is no change.
    tag.SetValue(static_cast<double>(c.flags), hmi::kFieldFlags);
    EXPECT_EQ(tag.GetLevelLimits() != nullptr, c.levelLimits) << std::hex << c.flags;
    EXPECT_EQ(tag.GetDeviationLimits() != nullptr, c.deviationLimits) << std::hex << c.flags;
    EXPECT_EQ(tag.GetAnalogAlarmCount(), c.analogCount) << std::hex << c.flags;
  }
}

TEST(TagAlarmRecords, LevelOnlyTagHasOnlyTheLevelRecord) {
  CTag tag(u"A");
  // LoLo and Lo enabled, both of which share the single record of class 0.
  tag.SetValue(0x3, hmi::kFieldFlags);
  EXPECT_NE(tag.GetAlarmRecord(0), nullptr);
  for (int c = 1; c <= 5; ++c) EXPECT_EQ(tag.GetAlarmRecord(c), nullptr) << c;
  EXPECT_EQ(tag.GetAlarmRecord(-4), tag.GetAlarmRecord(0));  // the class is limited to 0..5
  // 99 is limited to class 5, which does not exist while there is only one record.
  EXPECT_EQ(tag.GetAlarmRecord(99), nullptr);
  EXPECT_EQ(tag.GetBitAlarmRecord(5, 0), nullptr);
}

TEST(TagAlarmRecords, EnablingRateOfChangeGrowsArrayAndKeepsLevelState) {
  CTag tag(u"A");
  tag.SetDataType(hmi::kTagTypeAnalog);
  // Enabling Hi alone creates one record. The later step from one to six is the point of the test,
  // so the count is asserted.
  ASSERT_TRUE(tag.SetValue(1, hmi::kFieldHiEnbl));
  ASSERT_EQ(tag.GetAnalogAlarmCount(), 1);
  tag.SetValue(70, hmi::kFieldHiLmt);
  CTagAlarm* level = tag.GetAlarmRecord(0);
  // Gives the record distinct contents, state, time, texts, deadband and mark, so that a field
  // lost in the growth can be told apart.
  level->SetState(1, int64_t{123}, u"anna");
  level->Acknowledge(77);
  level->SetText(u"looked at it");
  level->SetDeadband(0.5);
  // The one setting that is not expected to survive: the check below wants it back at 0.
  level->SetPendingMark(1);

  // A rate-of-change bit needs the full set of records, so the existing level record has to be
  // carried into the larger array.
  ASSERT_TRUE(tag.SetValue(1, hmi::kFieldRoCEnbl));
  EXPECT_EQ(tag.GetAnalogAlarmCount(), 6);
  ASSERT_NE(tag.GetDeviationLimits(), nullptr);
  EXPECT_EQ(tag.GetValue(hmi::kFieldHiLmt), 70.0);
  // Fetched again, because the earlier pointer was taken before the array grew and must not be
  // used any more.
  const CTagAlarm* grown = tag.GetAlarmRecord(0);
  EXPECT_EQ(grown->GetState(), 1);
  // The acknowledgement was made in state 1, so that is the level kept, next to its time of 77.
  EXPECT_EQ(grown->GetAckLevel(), 1);
  EXPECT_EQ(grown->GetAckTime(), 77u);
  EXPECT_EQ(grown->GetTime(), 123);
  EXPECT_EQ(std::u16string(grown->GetText()), u"looked at it");
  EXPECT_EQ(std::u16string(grown->GetAckText()), u"anna");
  EXPECT_EQ(grown->GetDeadband(), 0.5);
  EXPECT_EQ(grown->GetPendingMark(), 0u);
  EXPECT_EQ(tag.GetValue(hmi::kFieldAlmVal), 1.0);
  EXPECT_EQ(tag.GetValue(hmi::kFieldAlmAck), 1.0);
  EXPECT_EQ(tag.GetValue(hmi::kFieldAlmBand), 0.5);
  // The added classes start without an alarm and do not copy the level state.
  for (int c = 1; c <= 3; ++c) {
    ASSERT_NE(tag.GetAlarmRecord(c), nullptr) << c;
    EXPECT_EQ(tag.GetAlarmRecord(c)->GetState(), 0) << c;
  }
}

TEST(TagAlarmRecords, ClearingFlagsKeepsTheRecords) {
  CTag tag(u"A");
  tag.SetValue(0x1FF, hmi::kFieldFlags);
  // Class 2 is the percent deviation, which is why the state comes back through kFieldAlmValDP
  // below.
  tag.GetAlarmRecord(2)->SetState(2);
  tag.SetValue(30, hmi::kFieldMajLmtPercent);
  // Clearing the enable bits changes the flags but frees nothing: count, state and limit all stay.
  EXPECT_TRUE(tag.SetValue(0, hmi::kFieldFlags));
  EXPECT_EQ(tag.GetAnalogAlarmCount(), 6);
  EXPECT_EQ(tag.GetValue(hmi::kFieldAlmValDP), 2.0);
  EXPECT_EQ(tag.GetValue(hmi::kFieldMajLmtPercent), 30.0);
  // Enabling level checks again reuses them.
  EXPECT_TRUE(tag.SetValue(1, hmi::kFieldLoEnbl));
  EXPECT_EQ(tag.GetAnalogAlarmCount(), 6);
  EXPECT_EQ(tag.GetValue(hmi::kFieldAlmValDP), 2.0);
}

TEST(TagAlarmRecords, LimitValuesNeedTheirRecord) {
  CTag tag(u"A");
  // Differs from SetValue with the same code, which would create the limits record when it is
  // missing.
  tag.SetAlarmLimitValue(3, 50);  // no record: nothing
  EXPECT_EQ(tag.GetLevelLimits(), nullptr);
  EXPECT_EQ(tag.GetAlarmLimitValue(3), 0.0);
  tag.SetValue(0x1FF, hmi::kFieldFlags);
  // Distinct values 101..111 reveal two codes that share a place.
  for (int code = 1; code <= 11; ++code) tag.SetAlarmLimitValue(code, 100.0 + code);
  for (int code = 1; code <= 11; ++code) EXPECT_EQ(tag.GetAlarmLimitValue(code), 100.0 + code) << code;
  // 12 is past the last limit, so it has to be ignored; the final check shows that it did not
  // reach the log deadband, which SetValue keeps under that code.
  tag.SetAlarmLimitValue(12, 5);
  EXPECT_EQ(tag.GetAlarmLimitValue(0), 0.0);
  EXPECT_EQ(tag.GetAlarmLimitValue(12), 0.0);
  EXPECT_EQ(tag.GetValue(hmi::kFieldLogBand), 0.0);
}

TEST(TagAlarmRecords, AlarmFieldByLevelAndClass) {
  CTag tag(u"A");
  struct Row {
    int32_t level;
    int32_t alarmClass;
    double expected;
  };
  // Without limits records, even a valid pair of level and class gives 0.
  const Row missing[] = {{-2, 0, 0}, {1, 3, 0}};
  for (const Row& r : missing) EXPECT_EQ(tag.GetAlarmField(r.level, r.alarmClass), r.expected);
  tag.SetValue(0x1FF, hmi::kFieldFlags);
  // With each limit equal to its own code, an expected result below names the limit that was
  // picked.
  for (int code = 1; code <= 11; ++code) tag.SetValue(code, code);  // limit of code n is n
  // Class 0 maps levels -2, -1, 1 and 2 to limits 1 to 4, class 2 maps levels 1 and 2 to limits 5
  // and 6, class 1 to 8 and 9, and class 3 has only level 1, limit 11. Level 0, levels outside
  // these and classes without limits give 0.
  const Row rows[] = {
      {-2, 0, 1}, {-1, 0, 2}, {1, 0, 3}, {2, 0, 4}, {0, 0, 0}, {3, 0, 0}, {-3, 0, 0},
      {1, 1, 8},  {2, 1, 9},  {-1, 1, 0}, {0, 1, 0},
      {1, 2, 5},  {2, 2, 6},  {3, 2, 0},
      {1, 3, 11}, {2, 3, 0},  {-1, 3, 0},
      {1, 4, 0},  {1, 5, 0},  {1, -1, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tag.GetAlarmField(r.level, r.alarmClass), r.expected) << r.level << "," << r.alarmClass;
  }
}

// ---------------------------------------------------------------------------------------------------
// Classifications.

TEST(TagFieldClasses, BooleanAndDisplayOnlyCodes) {
  // Starts below 0 and runs past 83, the last code of the table, to cover both ends.
  for (int32_t code = -2; code <= 90; ++code) {
    // Written with plain numbers instead of the named constants, so a shifted constant is noticed.
    // Codes from 46 up count as boolean with no upper end, bytes and words included.
    const bool boolean = code >= 46 || (code >= 14 && code <= 30 && code % 2 == 0) || code == 31;
    const bool displayOnly =
        (code >= 13 && code <= 29 && code % 2 == 1) || (code >= 32 && code <= 42) || code == 45;
    EXPECT_EQ(hmi::IsBooleanField(code), boolean) << code;
    EXPECT_EQ(hmi::IsDisplayOnlyField(code), displayOnly) << code;
  }
}

// ---------------------------------------------------------------------------------------------------
// Text forms.

class TagFormatTest : public ::testing::Test {
 protected:
  // Only remembers the result; each test asserts it at its start, so a failed load stops the test
  // before any text is compared.
  void SetUp() override { loaded_ = hmi::CStringTable::Load(); }
  // Runs after a failed test as well, so the table does not stay loaded for the next one.
  void TearDown() override { hmi::CStringTable::Free(); }
  bool loaded_ = false;
};

TEST_F(TagFormatTest, ValueTextsByTypeAndCode) {
  ASSERT_TRUE(loaded_);
  CTag digital(u"Pump");
  digital.SetDataType(hmi::kTagTypeDigital);
  // A digital tag does not round its value: 0.4 is stored as it is and prints as 1 because it is
  // not zero.
  digital.SetValue(0.4);
  EXPECT_EQ(digital.FormatValue(0, false), u"1");
  EXPECT_EQ(digital.FormatValue(0, true), u"Pump: 1");
  digital.SetValue(0);
  EXPECT_EQ(digital.FormatValue(0, false), u"0");
  // A sub-field is formatted as a number, so this 0 comes from the number path and not from the
  // digital one.
  EXPECT_EQ(digital.FormatValue(hmi::kFieldLogBand, false), u"0");

  CTag analog(u"Level");
  analog.SetDataType(hmi::kTagTypeAnalog);
  analog.SetValue(0.1);
  EXPECT_EQ(analog.FormatValue(0, false), u"0.1");
  analog.SetValue(1.0 / 3.0);
  // Fifteen significant digits, so the output stops after fifteen threes.
  EXPECT_EQ(analog.FormatValue(0, false), u"0.333333333333333");
  analog.SetValue(1e20);
  EXPECT_EQ(analog.FormatValue(0, false), u"1e+20");
  // The default high limit is so large that it prints in exponent form.
  EXPECT_EQ(analog.FormatValue(hmi::kFieldHighLimit, false), u"1.79769313486232e+308");

  CTag text(u"Msg");
  text.SetDataType(hmi::kTagTypeText);
  text.SetText(u"a b,c", true, 20);
  // The literal is split on purpose: b and c are hexadecimal digits, and written in one piece the
  // escape would take them in as part of the character code.
  EXPECT_EQ(text.FormatValue(0, false), u"a\x01" u"b\x02" u"c");
  // With the name in front, the text keeps its blank and comma.
  EXPECT_EQ(text.FormatValue(0, true), u"Msg: a b,c");
  // A sub-field of a text tag is a number.
  EXPECT_EQ(text.FormatValue(hmi::kFieldStatus, false), u"0");
}

TEST_F(TagFormatTest, BadQualityMarksOnlyTheNamedText) {
  ASSERT_TRUE(loaded_);
  CTag analog(u"Level");
  analog.SetDataType(hmi::kTagTypeAnalog);
  analog.SetValue(2);
  // Status 10 is one that yields quality 0, the condition for the mark.
  analog.SetStatus(10);
  const std::u16string mark = hmi::CStringTable::Get(20194);
  // An empty mark would let the comparison below pass without showing anything.
  ASSERT_FALSE(mark.empty());
  EXPECT_EQ(analog.FormatValue(0, true), u"Level: 2" + mark);
  // The unnamed form stays a bare value even when the quality is bad.
  EXPECT_EQ(analog.FormatValue(0, false), u"2");
  analog.SetStatus(0);
  EXPECT_EQ(analog.FormatValue(0, true), u"Level: 2");
}

TEST_F(TagFormatTest, NetworkValueCarriesTypeValueAndStatus) {
  ASSERT_TRUE(loaded_);
  CTag text(u"Msg");
  text.SetDataType(hmi::kTagTypeText);
  text.SetText(u"x y", true, 10);
  text.SetStatus(3);
  // Type 2, the text with its blank replaced by character 1, then the status. The replacement
  // leaves exactly two commas, the ones that separate the three parts.
  EXPECT_EQ(text.FormatNetworkValue(0), u"2,x\x01y,3");
  // A sub-field changes the type to 1, but the status is still that of the tag.
  EXPECT_EQ(text.FormatNetworkValue(hmi::kFieldRangeError), u"1,0,3");

  CTag digital(u"D");
  digital.SetValue(1);
  // No type was set on this tag, and it goes out as type 0 with the value 1.
  EXPECT_EQ(digital.FormatNetworkValue(0), u"0,1,0");
  // The same tag asked for bit 0 reports type 1, because that is a sub-field.
  EXPECT_EQ(digital.FormatNetworkValue(hmi::kFieldFirstBit), u"1,1,0");
}

}  // namespace tag_fields_test
