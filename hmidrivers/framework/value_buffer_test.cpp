// Tests of the driver records and the value exchange buffer: record layout, the text pool and owned texts,
// growth, discarding the first records, and the copy-out into the host's buffers.
#include "hmidrivers/framework/value_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hmidrivers/framework/driver_records.h"

namespace hmidrv_value_buffer_test {

using namespace hmidrv;

// The letters wrap after 26, so Chars(60, u'a') is a..z twice and then a..h. The varying content
// makes a text that was cut or shifted by a few characters compare unequal.
std::u16string Chars(size_t n, char16_t first) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(first + i % 26));
  return s;
}

// The host's side of an update call.
struct HostBuffers {
  // textIndexes has one entry more than there are records, because the closing -1 needs room even
  // when each record is a text. The fillers 99 and '#' are values that the copy does not produce
  // in these tests, so an entry that still holds one was not written.
  explicit HostBuffers(int32_t capacity, int32_t poolChars)
      : records(static_cast<size_t>(capacity)),
        textIndexes(static_cast<size_t>(capacity) + 1, 99),
        pool(static_cast<size_t>(poolChars), u'#') {}
  // The limit and the pool size come from the vectors, so a test sets both through the constructor
  // alone.
  int32_t CopyOut(TMMIData& list) {
    return list.CopyOutTo(records.data(), textIndexes.data(), static_cast<int32_t>(records.size()), pool.data(),
                          static_cast<int32_t>(pool.size()));
  }
  // Takes the entries up to and including the first -1. If the end mark were missing, the 99
  // fillers would end up in the result and the comparison would fail.
  std::vector<int32_t> TextIndexes() const {
    std::vector<int32_t> out;
    for (int32_t i : textIndexes) {
      out.push_back(i);
      if (i == -1) break;
    }
    return out;
  }
  std::vector<DriverValueRecord> records;
  std::vector<int32_t> textIndexes;
  std::vector<char16_t> pool;
};

TEST(DriverRecords, ValueRecordValueIsReadWhateverTheAlignment) {
  // Records of an array that starts one byte past an aligned address, as a host might hand it over.
  alignas(16) unsigned char bytes[1 + 3 * sizeof(DriverValueRecord)] = {};
  for (int i = 0; i < 3; ++i) {
    DriverValueRecord record{};
    record.pointId = -17 - i;
    record.SetNumber(0.5 + i);
    // The target address is odd, so the record goes in by memcpy; storing through a
    // DriverValueRecord pointer there would be a misaligned access.
    std::memcpy(bytes + 1 + i * sizeof record, &record, sizeof record);
  }
  for (int i = 0; i < 3; ++i) {
    const unsigned char* at = bytes + 1 + i * sizeof(DriverValueRecord);
    int32_t id;
    double value;
    // The fields are read at fixed byte offsets, not through the struct, which pins the layout:
    // the id in bytes 0 to 3 and the double straight after it without padding.
    std::memcpy(&id, at, 4);
    std::memcpy(&value, at + 4, 8);  // the value sits at offset 4
    EXPECT_EQ(id, -17 - i);
    EXPECT_EQ(value, 0.5 + i);
  }
  DriverValueRecord text{};
  const char16_t* p = u"abc";
  text.SetText(p);
  // Compares addresses, not characters: the record holds the caller's pointer and makes no copy of
  // the text.
  EXPECT_EQ(text.Text(), p);
}

TEST(DriverRecords, WriteFunctionsAndKinds) {
  EXPECT_EQ(DriverKindFromWriteFunction(XJ_COIL_WRITE), 129);
  EXPECT_EQ(DriverKindFromWriteFunction(XJ_REGISTER_WRITE), 130);
  EXPECT_EQ(DriverKindFromWriteFunction(XJ_STRING_WRITE), 131);
  EXPECT_EQ(DriverKindFromWriteFunction(3), -1);
  EXPECT_EQ(DriverKindFromWriteFunction(-1), -1);
  // 131 is 128 + 3, and the type is in the low 7 bits, so the string type comes out.
  EXPECT_EQ(IoTypeOf(131), kIoTypeString);
  EXPECT_EQ(IoTypeOfDataType(kDataTypeAnalog), kIoTypeRegister);
  EXPECT_EQ(IoTypeOfDataType(7), kIoTypeNone);
}

TEST(DriverRecords, FindPointRecordUsesTheCallersCursor) {
  DriverPointRecord points[5] = {};
  for (int i = 0; i < 5; ++i) points[i].pointId = 10 + i;
  int32_t cursor = 0;
  EXPECT_EQ(FindPointRecord(points, 5, 13, &cursor), 3);
  EXPECT_EQ(cursor, 3);
  EXPECT_EQ(FindPointRecord(points, 5, 11, &cursor), 1);  // wraps to the front
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(FindPointRecord(points, 5, 99, &cursor), kNoIndex);
  EXPECT_EQ(cursor, 1);  // a miss leaves it
  // A second caller's cursor is its own.
  int32_t other = 4;
  EXPECT_EQ(FindPointRecord(points, 5, 14, &other), 4);
  EXPECT_EQ(cursor, 1);
  // A cursor outside the table, here 77 for 5 points, must not be used as an index; the search
  // still has to find the first point.
  int32_t wild = 77;
  EXPECT_EQ(FindPointRecord(points, 5, 10, &wild), 0);
  // The cursor argument can be left out, and a null table answers kNoIndex even with a count of 5.
  EXPECT_EQ(FindPointRecord(points, 5, 12), 2);
  EXPECT_EQ(FindPointRecord(nullptr, 5, 12), kNoIndex);
}

TEST(ValueBuffer, InitializeClearsAndSizes) {
  TMMIData list(false);
  ASSERT_TRUE(list.Initialize(3, 1));
  EXPECT_EQ(list.Capacity(), 3);
  EXPECT_EQ(list.LastIndex(), -1);
  EXPECT_EQ(list.PoolSize(), TMMIData::kInitialPoolChars);
  EXPECT_EQ(TMMIData::kInitialPoolChars, 64512);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.PointId(i), -1);
    EXPECT_EQ(list.ValueType(i), kValueEmpty);
    EXPECT_EQ(list.Record(i)->Number(), 0.0);
  }
  // A second Initialize replaces the first one's arrays, and with withTexts 0 the pool of the
  // earlier call must be gone too.
  ASSERT_TRUE(list.Initialize(2, 0));
  EXPECT_FALSE(list.HasPool());
  EXPECT_EQ(list.Capacity(), 2);
}

TEST(ValueBuffer, AppendGrowsByTenRecords) {
  TMMIData list(false);
  ASSERT_TRUE(list.Initialize(2, 0));
  ASSERT_TRUE(list.AddNumber(1, 1.0));
  ASSERT_TRUE(list.AddNumber(2, 2.0));
  EXPECT_EQ(list.Capacity(), 2);
  ASSERT_TRUE(list.AddNumber(3, 3.0));
  // The third append finds both records taken and adds kGrowRecords first: 2 + 10 = 12.
  EXPECT_EQ(list.Capacity(), 12);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.PointId(0), 1);
  EXPECT_EQ(list.Record(2)->Number(), 3.0);
  TMMIData empty(false);  // never initialised: the first append makes room
  ASSERT_TRUE(empty.AddNumber(5, 5.0));
  EXPECT_EQ(empty.Capacity(), 10);
}

TEST(ValueBuffer, FirstTextCreatesAPoolAndLongTextsGrowItByTheShortfall) {
  TMMIData list(false);
  ASSERT_TRUE(list.Initialize(4, 0));
  ASSERT_TRUE(list.AddText(1, u"first"));
  // "first" needs 6 characters with its NUL. That is below the growth step, so the pool gets the
  // plain 1024.
  EXPECT_EQ(list.PoolSize(), 1024);
  EXPECT_EQ(std::u16string(list.Text(0)), u"first");

  TMMIData big(false);
  ASSERT_TRUE(big.Initialize(4, 0));
  const std::u16string longText = Chars(2000, u'a');
  ASSERT_TRUE(big.AddText(1, longText.c_str()));
  // Shortfall = 2000 + 1 characters: the pool grows by 1024 + 2001.
  EXPECT_EQ(big.PoolSize(), 1024 + 2001);
  EXPECT_EQ(std::u16string(big.Text(0)), longText);
}

TEST(ValueBuffer, GrowingAFullPoolKeepsEarlierTextsInOrder) {
  TMMIData list(false);
  ASSERT_TRUE(list.Initialize(8, 1));
  // Fill the pool to 10 characters before its end.
  const std::u16string filler = Chars(TMMIData::kInitialPoolChars - 2 - 10 - 1, u'f');
  ASSERT_TRUE(list.AddText(1, u"x"));
  // The number between the two texts takes no pool characters, which is why the filler is expected
  // at offset 2 further down.
  ASSERT_TRUE(list.AddNumber(2, 2.5));
  ASSERT_TRUE(list.AddText(3, filler.c_str()));
  EXPECT_EQ(list.PoolUsed(), TMMIData::kInitialPoolChars - 10);
  const std::u16string longText = Chars(2000, u'k');
  ASSERT_TRUE(list.AddText(4, longText.c_str()));
  // In numbers: 64502 + 2000 - 64512 + 1 = 1991 characters are lacking. As that exceeds 1024, the
  // pool grows by 1024 + 1991 to 67527.
  const int32_t shortfall = (TMMIData::kInitialPoolChars - 10) + 2000 - TMMIData::kInitialPoolChars + 1;
  EXPECT_EQ(list.PoolSize(), TMMIData::kInitialPoolChars + 1024 + shortfall);
  EXPECT_EQ(std::u16string(list.Text(0)), u"x");
  EXPECT_EQ(list.Record(1)->Number(), 2.5);
  EXPECT_EQ(std::u16string(list.Text(2)), filler);
  EXPECT_EQ(std::u16string(list.Text(3)), longText);
  // The texts lie in record order from the pool start.
  EXPECT_EQ(list.Text(0), list.PoolStart());
  EXPECT_EQ(list.Text(2), list.PoolStart() + 2);
  EXPECT_EQ(list.Text(3), list.PoolStart() + 2 + filler.size() + 1);
}

TEST(ValueBuffer, OwningModeKeepsAtMost255Characters) {
  TMMIData list(true);
  ASSERT_TRUE(list.Initialize(2, 0));
  // The records are filled by index and not appended, so the last index has to be set by hand;
  // Reset only reaches records up to it.
  list.SetLastIndex(1);
  const std::u16string text = Chars(300, u'a');
  ASSERT_TRUE(list.SetValue(0, DriverValue::Text(text.c_str()), kValueText));
  // 255 characters and the NUL fill the 256 characters of an owned buffer exactly.
  EXPECT_EQ(std::u16string(list.Text(0)), text.substr(0, 255));
  // Another text reuses the buffer; a number frees it; Reset makes every record the number 0.
  ASSERT_TRUE(list.SetValue(0, DriverValue::Text(u"short"), kValueText));
  EXPECT_EQ(std::u16string(list.Text(0)), u"short");
  ASSERT_TRUE(list.SetValue(1, DriverValue::Text(u"other"), kValueText));
  list.SetNumber(0, 4.0);
  EXPECT_EQ(list.ValueType(0), kValueNumber);
  EXPECT_EQ(list.Text(0), nullptr);
  list.Reset();
  // Reset has put the last index back to -1, but the accessors take an index within the capacity,
  // so the cleared record can still be read.
  EXPECT_EQ(list.ValueType(1), kValueNumber);
  EXPECT_EQ(list.Record(1)->Number(), 0.0);
}

TEST(ValueBuffer, DiscardFirstMovesTheRestAndTheirTextsToTheFront) {
  TMMIData list(false);
  ASSERT_TRUE(list.Initialize(5, 1));
  const char16_t* texts[] = {u"one", u"two", u"three", u"four", u"five"};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(list.AddText(i + 1, texts[i]));
  list.DiscardFirst(2);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.PointId(0), 3);
  EXPECT_EQ(list.PointId(2), 5);
  EXPECT_EQ(list.Text(0), list.PoolStart());
  EXPECT_EQ(std::u16string(list.Text(0)), u"three");
  EXPECT_EQ(std::u16string(list.Text(1)), u"four");
  // "three" takes 5 + 1 characters, so "four" starts at offset 6. With "four" and "five" at 5 each
  // the cursor stands at 16, where the next text must go.
  EXPECT_EQ(list.Text(1), list.PoolStart() + 6);
  EXPECT_EQ(std::u16string(list.Text(2)), u"five");
  EXPECT_EQ(list.PoolUsed(), 6 + 5 + 5);
  ASSERT_TRUE(list.AddText(6, u"six"));
  EXPECT_EQ(list.Text(3), list.PoolStart() + 16);
  // Discarding more than the 4 records held empties the list and does not fail.
  list.DiscardFirst(10);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.PoolUsed(), 0);
}

TEST(ValueBuffer, DiscardFirstInOwningModeFreesOnlyTheDroppedTexts) {
  TMMIData list(true);
  ASSERT_TRUE(list.Initialize(3, 0));
  list.SetLastIndex(2);
  for (int i = 0; i < 3; ++i) {
    list.SetPointId(i, i);
    ASSERT_TRUE(list.SetValue(i, DriverValue::Text(i == 2 ? u"kept" : u"gone"), kValueText));
  }
  list.DiscardFirst(2);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(std::u16string(list.Text(0)), u"kept");
  // Slot 2 gave its buffer to slot 0 in the move. Were the pointer left in both slots, two records
  // would own one buffer and it would be freed twice.
  EXPECT_EQ(list.Text(2), nullptr);
}

TEST(CopyOut, HandsOutTheLimitAndKeepsTheRestInOrder) {
  TMMIData pending(false);
  ASSERT_TRUE(pending.Initialize(10, 1));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(pending.AddNumber(100 + i, i));
  HostBuffers host(10, 100);
  // 25 records at a limit of 10 give 10, 10 and 5. The fourth copy checks that an empty list
  // answers 0 and still writes the -1.
  const int32_t expected[] = {10, 10, 5, 0};
  int32_t next = 0;
  for (int32_t n : expected) {
    ASSERT_EQ(host.CopyOut(pending), n);
    EXPECT_EQ(host.TextIndexes(), std::vector<int32_t>{-1});  // no text: a lone -1
    // next runs on across the copies, so a record that was lost, repeated or out of order shows up
    // in a later round.
    for (int32_t i = 0; i < n; ++i, ++next) {
      EXPECT_EQ(host.records[i].pointId, 100 + next);
      EXPECT_EQ(host.records[i].Number(), next);
    }
  }
}

TEST(CopyOut, TextThatOverflowsTheHostPoolEndsTheCopy) {
  TMMIData pending(false);
  ASSERT_TRUE(pending.Initialize(10, 1));
  const std::u16string sixty = Chars(60, u'a');
  const std::u16string fifty = Chars(50, u'A');
  ASSERT_TRUE(pending.AddText(1, sixty.c_str()));
  ASSERT_TRUE(pending.AddNumber(2, 2.0));
  ASSERT_TRUE(pending.AddText(3, fifty.c_str()));
  ASSERT_TRUE(pending.AddNumber(4, 4.0));
  HostBuffers host(10, 100);
  ASSERT_EQ(host.CopyOut(pending), 2);  // 61 + 51 characters exceed 100
  EXPECT_EQ(host.TextIndexes(), (std::vector<int32_t>{0, -1}));
  EXPECT_EQ(std::u16string(host.records[0].Text()), sixty);
  EXPECT_EQ(host.records[0].Text(), host.pool.data());
  EXPECT_EQ(host.pool[60], 0);
  EXPECT_EQ(host.pool[61], u'#');  // nothing written past the copied text
  // Number 4 would have fitted, but the copy ends at the text before it; skipping ahead would hand
  // out writes to the host out of order.
  ASSERT_EQ(pending.Count(), 2);
  EXPECT_EQ(pending.Text(0), pending.PoolStart());

  // The same host buffers are used again from their start, so the 51 characters that did not fit
  // before now do.
  ASSERT_EQ(host.CopyOut(pending), 2);
  EXPECT_EQ(host.TextIndexes(), (std::vector<int32_t>{0, -1}));
  EXPECT_EQ(host.records[0].pointId, 3);
  EXPECT_EQ(std::u16string(host.records[0].Text()), fifty);
  EXPECT_EQ(host.records[1].pointId, 4);
  EXPECT_EQ(pending.Count(), 0);
}

TEST(CopyOut, TextPointersPointIntoTheHostPool) {
  TMMIData pending(false);
  ASSERT_TRUE(pending.Initialize(4, 1));
  ASSERT_TRUE(pending.AddText(7, u"ab"));
  ASSERT_TRUE(pending.AddNumber(8, 1.5));
  ASSERT_TRUE(pending.AddText(9, u""));
  ASSERT_TRUE(pending.AddText(10, u"xyz"));
  HostBuffers host(8, 64);
  ASSERT_EQ(host.CopyOut(pending), 4);
  EXPECT_EQ(host.TextIndexes(), (std::vector<int32_t>{0, 2, 3, -1}));
  EXPECT_EQ(host.records[0].Text(), host.pool.data());
  // "ab" takes 3 characters with its NUL. The empty text still takes 1 for its NUL, which puts
  // "xyz" at offset 4.
  EXPECT_EQ(host.records[2].Text(), host.pool.data() + 3);
  EXPECT_EQ(host.records[3].Text(), host.pool.data() + 4);
  EXPECT_EQ(std::u16string(host.records[3].Text()), u"xyz");
  EXPECT_EQ(pending.Count(), 0);
  EXPECT_EQ(pending.PoolUsed(), 0);
  // A zero capacity hands out nothing and keeps everything.
  ASSERT_TRUE(pending.AddNumber(1, 1.0));
  // With a limit of 0 no record is written, so a null record array is accepted, but textIndexList
  // must still have room for the -1.
  EXPECT_EQ(pending.CopyOutTo(nullptr, host.textIndexes.data(), 0, host.pool.data(), 64), 0);
  EXPECT_EQ(host.textIndexes[0], -1);
  EXPECT_EQ(pending.Count(), 1);
}

}  // namespace hmidrv_value_buffer_test
