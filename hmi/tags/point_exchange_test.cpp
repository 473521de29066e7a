// The point-exchange maps byte for byte: the record's fields at their offsets, the bounded texts, and the
// named map shared by two handles.
#include "hmi/tags/point_exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"

namespace point_exchange_test {

using namespace hmi;

TEST(PointExchangeLayout, RecordFieldsSitAtTheirOffsetsLittleEndian) {
  PointXchgRecord record;
  record.id = 0x01020304;
  record.fieldCode = -2;
  record.SetAnalog(1.0);  // 0x3FF0000000000000
  record.found = 1;
  record.type = 3;
  record.status = 0xBEEF;
  record.textLength = 2027;
  std::array<uint8_t, 48> bytes;
  bytes.fill(0x5A);
  EncodePointXchgRecord(bytes, record);
  const std::vector<uint8_t> expected = {
      0x04, 0x03, 0x02, 0x01,                          // id
      0xFE, 0xFF, 0xFF, 0xFF,                          // field code
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // value
      0x01, 0x00, 0x00, 0x00,                          // found
      0x00, 0x00, 0x00, 0x00,                          // (name)
      0x03, 0x00, 0x00, 0x00,                          // type
      0xEF, 0xBE,                                      // status
      0xEB, 0x07,                                      // text length
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // (description, address)
  };
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40), expected);
  EXPECT_EQ(bytes[40], 0x5A);  // the text area is not part of the record
  EXPECT_EQ(DecodePointXchgRecord(bytes), record);

  record.SetDigital(1);
  EncodePointXchgRecord(bytes, record);
  EXPECT_EQ(bytes[8], 1);
  for (size_t i = 9; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  EXPECT_EQ(DecodePointXchgRecord(bytes).DigitalValue(), 1);

  // Too few bytes: nothing written, a zero record read.
  std::array<uint8_t, 39> shortBytes;
  shortBytes.fill(9);
  EncodePointXchgRecord(shortBytes, record);
  EncodePointXchgFound(shortBytes, 1);
  EXPECT_EQ(shortBytes[0], 9);
  EXPECT_EQ(shortBytes[16], 9);
  EXPECT_EQ(DecodePointXchgRecord(shortBytes), PointXchgRecord{});
}

TEST(PointExchangeLayout, TextsAreBoundedByTheAreaTheLimitAndTheBytesGiven) {
  std::array<uint8_t, kPointXchgMapSize> map;
  map.fill(0x41);  // 'A' 'A' ... without any zero: "䅁" characters
  EXPECT_EQ(ReadPointXchgText(map).size(), kPointXchgMaxTextChars);

  WritePointXchgText(map, std::u16string(5000, u'q'));
  const std::u16string read = ReadPointXchgText(map);
  EXPECT_EQ(read, std::u16string(2027, u'q'));
  EXPECT_EQ(map[40 + 2 * 2027], 0);
  EXPECT_EQ(map[40 + 2 * 2027 + 1], 0);

  WritePointXchgText(map, u"Tank:HiLmt");
  EXPECT_EQ(ReadPointXchgText(map), u"Tank:HiLmt");
  EXPECT_EQ(map[40], 'T');
  EXPECT_EQ(map[41], 0);

  // Partial maps: the text runs to the last whole character; a write leaves room for its zero.
  std::vector<uint8_t> part(40 + 7, 0x42);
  EXPECT_EQ(ReadPointXchgText(part).size(), 3u);
  WritePointXchgText(part, u"abcdef");
  EXPECT_EQ(ReadPointXchgText(part), u"ab");
  EXPECT_EQ(part[46], 0x42);  // the odd byte stays
  std::vector<uint8_t> none(41, 0x42);
  EXPECT_EQ(ReadPointXchgText(none), u"");
  WritePointXchgText(none, u"x");
  EXPECT_EQ(none[40], 0x42);

  // Trending: up to 2047 characters from offset 0; the answer clears the request's characters first.
  std::array<uint8_t, kPointXchgTrendMapSize> trend;
  trend.fill(0x43);
  EXPECT_EQ(ReadTrendText(trend).size(), kPointXchgMaxTrendChars);
  WriteTrendAnswer(trend, 10, u"42");
  EXPECT_EQ(ReadTrendText(trend), u"42");
  for (size_t i = 6; i < 20; ++i) EXPECT_EQ(trend[i], 0) << i;
  EXPECT_EQ(trend[20], 0x43);
  WriteTrendAnswer(trend, 1u << 30, std::u16string(9000, u'9'));  // both bounded
  EXPECT_EQ(ReadTrendText(trend), std::u16string(2047, u'9'));
  EXPECT_EQ(trend[4094], 0);
}

TEST(PointExchangeMap, TheNamedMapIsSharedAndSizedByItsLayout) {
  qztest::TempPanel panel;
  CPointXchgMap map;
  ASSERT_TRUE(map.IsMapped()) << map.GetError();
  ASSERT_EQ(map.Bytes().size(), kPointXchgMapSize);

  // Another program opens it by name and writes a request; the HMI's snapshot sees it whole.
  platform::FileMapping other = platform::FileMapping::open(kPointXchgMapName);
  ASSERT_TRUE(other.valid());
  ASSERT_GE(other.size(), kPointXchgMapSize);
  auto* bytes = static_cast<uint8_t*>(other.data());
  WritePointXchgText({bytes, kPointXchgMapSize}, u"Tank");
  PointXchgSnapshot snapshot;
  ASSERT_TRUE(map.TakeSnapshot(snapshot));
  EXPECT_EQ(ReadPointXchgText(snapshot), u"Tank");

  // The trending map exists only while its requester holds it.
  EXPECT_FALSE(CTrendXchgMap().IsOpen());
  {
    platform::FileMapping requester =
        platform::FileMapping::create(kPointXchgTrendMapName, kPointXchgTrendMapSize);
    ASSERT_TRUE(requester.valid());
    const CTrendXchgMap trend;
    EXPECT_TRUE(trend.IsOpen());
    EXPECT_EQ(trend.Bytes().size(), kPointXchgTrendMapSize);
  }
  EXPECT_FALSE(CTrendXchgMap().IsOpen());
}

}  // namespace point_exchange_test
