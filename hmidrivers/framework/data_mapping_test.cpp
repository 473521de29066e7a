// Tests of the data mapping: the decoding table (bytes written by Python's struct module, values worked out
// by testdata/gen_decode_table.py), the decode steps around the format decoder, the mapping list, the
// format names, the BCD and code-page helpers and the trace lines of the decoder.
#include "hmidrivers/framework/data_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hmidrivers/framework/trace_log.h"
#include "platform/testing/test_support.h"

namespace hmidrv_data_mapping_test {

using namespace hmidrv;

// One row of the decoding table. Format and extra go to the decoder as they stand, and reply is
// hex text that FromHex turns into bytes. The expected type, number and text count only when
// result is kDecodeValue.
struct TableCase {
  int32_t format;
  int32_t extra;
  const char* reply;
  int result;
  uint32_t valueType;
  // The expected double as its bit pattern, so that the comparison is exact to the last bit.
  uint64_t numberBits;
  const char16_t* text;
  // Hex of the reply as the decode must leave it. An empty string means unchanged; it must not be
  // null, because its first character is read in every row.
  const char* replyAfter;
};

// A row's position becomes part of its test name, so a row inserted in the middle renames the
// cases after it.
const TableCase kTable[] = {
#include "hmidrivers/framework/testdata/decode_cases.inc"
};

// Turns each pair of hex digits into one byte: "1A34" gives 0x1A, 0x34. A single digit left at the
// end is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> out;
  // The first character of a pair is tested before the second, so at the end of the string the
  // character after the terminating NUL is not read.
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

// Copies the representation of the double. Comparing bits tells 0.0 from -0.0, which == treats as
// equal, and lets a NaN match itself.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// For failure messages only: each UTF-16 unit from 0x80 up becomes '?', so different texts can
// print alike. A null pointer gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    out += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return out;
}

// Checks one decode against a table row.
void ExpectDecoded(const TableCase& c, int result, const DriverValue& value, uint32_t type) {
  // A failing ASSERT leaves this helper but not the test that called it, which goes on with its
  // next checks.
  ASSERT_EQ(result, c.result);
  // For the other results the value and type are not looked at, so such rows need no meaningful
  // expectations there.
  if (c.result != kDecodeValue) return;
  ASSERT_EQ(type, c.valueType);
  if (type == kValueNumber) {
    EXPECT_EQ(Bits(value.AsNumber()), c.numberBits) << "decoded " << value.AsNumber();
  } else {
    EXPECT_EQ(std::u16string(value.AsText()), std::u16string(c.text)) << Narrow(value.AsText());
  }
}

// The parameter is an index into kTable, not the row itself; the test body and the name generator
// both look the row up by it.
class DecodeTable : public ::testing::TestWithParam<size_t> {};

// The format decoder on the bytes alone, and the same bytes decoded through a mapping at offset 3 of a
// longer reply (the decode must read only the value's own bytes).
TEST_P(DecodeTable, MatchesPythonStruct) {
  const TableCase& c = kTable[GetParam()];
  std::vector<uint8_t> bytes = FromHex(c.reply);
  {
    DriverValue value;
    uint32_t type = 0;
    // Decodes a copy, since format 606 exchanges bytes in place and the second half of the test
    // needs the original bytes.
    std::vector<uint8_t> reply = bytes;
    const int result = DecodeDataFormat(c.format, reply.data(), static_cast<int32_t>(reply.size()), c.extra,
                                        &value, &type);
    ExpectDecoded(c, result, value, type);
    const std::vector<uint8_t> after = c.replyAfter[0] != 0 ? FromHex(c.replyAfter) : bytes;
    // The whole reply is compared, so a write to any of its bytes shows up, also for formats that
    // should only read.
    EXPECT_EQ(reply, after);
  }
  // Without bytes, offset 3 would equal the length of the padded reply, and Decode reports that as
  // bad whatever the row expects.
  if (bytes.empty()) return;
  // Three filler bytes push the value to offset 3: bytes 01 02 become EE EE EE 01 02, so a decode
  // that ignored the offset would start on the filler.
  std::vector<uint8_t> reply = {0xEE, 0xEE, 0xEE};
  reply.insert(reply.end(), bytes.begin(), bytes.end());
  TMapping mapping;
  mapping.mappingFormat = kMappingDataFormat;
  mapping.dataFormat = c.format;
  mapping.offset = 3;
  // The mapping is filled in by hand, so the kind has to follow the format here: text for 600-699,
  // number otherwise. Left at zero, it would make Decode answer bad.
  mapping.valueKind = c.format >= 600 && c.format <= 699 ? kKindText : kKindNumber;
  // The row's extra goes to the field that belongs to its format range; for formats outside both
  // ranges it is not passed on.
  if (c.format >= 100 && c.format <= 199) mapping.bitPosition = c.extra;
  if (c.format >= 600 && c.format <= 699) mapping.stringLength = c.extra;
  DriverValue value;
  uint32_t type = 0;
  const int result = mapping.Decode(reply.data(), static_cast<int32_t>(reply.size()), &value, &type);
  ExpectDecoded(c, result, value, type);
}

// Range excludes its upper end, so the indexes run from 0 to the last row.
INSTANTIATE_TEST_SUITE_P(Formats, DecodeTable, ::testing::Range<size_t>(0, std::size(kTable)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // Several rows can share a format, so the row index keeps the names
                           // unique: format 302 in row 7 becomes F302_7.
                           return "F" + std::to_string(kTable[info.param].format) + "_" +
                                  std::to_string(info.param);
                         });

// The decoder decodes the formats of the table and no others: every format code without cases of its own,
// the custom range included, is refused as bad (it neither decodes a value nor leaves the point as it was),
// so whatever the decoder takes is checked by the table.
TEST(DecodeTableCoverage, EveryFormatCodeWithoutCasesIsRefused) {
  std::set<int32_t> tabled;
  for (const TableCase& c : kTable) tabled.insert(c.format);
  // A lower bound on the formats covered, so that a table that lost many of its rows does not pass
  // unnoticed.
  EXPECT_GE(tabled.size(), 45u);
  int refused = 0;
  // Runs from -2 to 10002, two codes beyond either end of the numbered range, which makes 10005
  // codes in all.
  for (int32_t code = -2; code <= edfUnknownLast + 2; ++code) {
    if (tabled.count(code) != 0) continue;
    // Eight digit characters: a reply most formats decode to a value.
    uint8_t reply[8] = {'1', '1', '1', '1', '1', '1', '1', '1'};
    DriverValue value;
    uint32_t type = 0;
    // Format 401 answers kDecodeNothing, as the DecoderTrace tests show, so it would fail here if
    // it had no row in the table.
    EXPECT_EQ(DecodeDataFormat(code, reply, 8, 1, &value, &type), kDecodeBad) << "format " << code;
    ++refused;
  }
  // Shows that the loop really tested codes: with 10005 visited, this holds as long as fewer than
  // 1005 of them are in the table.
  EXPECT_GT(refused, 9000);
}

// ---------------------------------------------------------------------------------------------------------
// The decode steps around the format decoder.

TMapping* NumberMapping(int32_t format, int32_t offset) {
  // The caller owns the result. Mapping format and value kind must be set because their zero
  // defaults are refused by Decode; bit position and string length stay 0.
  auto* m = new TMapping;
  m->mappingFormat = kMappingDataFormat;
  m->dataFormat = format;
  m->offset = offset;
  m->valueKind = kKindNumber;
  return m;
}

// Checks both sides of the boundary in a four-byte reply: offset 4 is the first one outside,
// offset 3 reads the last byte and gives 4.0.
TEST(MappingDecode, OffsetAtOrBeyondTheReplyIsBad) {
  std::unique_ptr<TMapping> m(NumberMapping(edfByte, 4));
  uint8_t reply[4] = {1, 2, 3, 4};
  DriverValue value;
  uint32_t type = 0;
  EXPECT_EQ(m->Decode(reply, 4, &value, &type), kDecodeBad);
  m->offset = 3;
  EXPECT_EQ(m->Decode(reply, 4, &value, &type), kDecodeValue);
  EXPECT_EQ(value.AsNumber(), 4.0);
  m->offset = -1;
  EXPECT_EQ(m->Decode(reply, 4, &value, &type), kDecodeBad);
  EXPECT_EQ(m->Decode(nullptr, 4, &value, &type), kDecodeBad);
}

// Each refused row differs from the accepted last row in one field, with the same byte and format,
// so the refusal can be put down to that field.
TEST(MappingDecode, MappingFormatsAndValueKindsOtherThanDataFormatAreBad) {
  uint8_t reply[2] = {7, 0};
  DriverValue value;
  uint32_t type = 0;
  struct Row {
    int32_t mappingFormat;
    int32_t valueKind;
    int result;
  } rows[] = {{kMappingUndefined, kKindNumber, kDecodeBad},
              {kMappingAddressDetail, kKindNumber, kDecodeBad},
              {5, kKindNumber, kDecodeBad},
              {kMappingDataFormat, kKindUndefined, kDecodeBad},
              {kMappingDataFormat, 9, kDecodeBad},
              {kMappingDataFormat, kKindNumber, kDecodeValue}};
  for (const Row& row : rows) {
    std::unique_ptr<TMapping> m(NumberMapping(edfByte, 0));
    m->mappingFormat = row.mappingFormat;
    m->valueKind = row.valueKind;
    EXPECT_EQ(m->Decode(reply, 2, &value, &type), row.result) << row.mappingFormat << "/" << row.valueKind;
  }
}

// A derived mapping supplies the decoding of the custom range.
class CustomMapping : public TMapping {
 public:
  // The tests preset what each of the two decodes answers, which steers the path Decode takes.
  int customResult = kDecodeNothing;
  int valueResult = kDecodeNothing;
  // Counts calls of both overrides together, so a test can tell whether the second one was
  // reached.
  int calls = 0;
  // Static, so it can still be read after the mappings are gone. It is shared between tests, so a
  // test has to reset it before counting.
  static inline int destroyed = 0;
  ~CustomMapping() override { ++destroyed; }
  int DecodeCustom(uint8_t* reply, int32_t length, DriverValue* value, uint32_t* valueType) override {
    ++calls;
    *value = DriverValue::Number(static_cast<double>(length));
    return customResult;
  }
  // Yields the first reply byte where DecodeCustom yields the reply length, so the value reveals
  // which decode supplied it. The reply must hold at least one byte.
  int DecodeCustomValue(uint8_t* reply, int32_t length, DriverValue* value) override {
    ++calls;
    *value = DriverValue::Number(reply[0]);
    return valueResult;
  }
};

TEST(MappingDecode, CustomFormatsUseTheDerivedDecodes) {
  uint8_t reply[3] = {42, 0, 0};
  DriverValue value;
  uint32_t type = 0;
  TMappingList list;
  auto* custom = new CustomMapping;
  // The list owns the mapping from here on, even if the call fails; the raw pointer stays usable
  // while the list lives.
  ASSERT_TRUE(list.AddMapping(5, 2, custom));
  EXPECT_EQ(custom->dataFormat, edfCustom);
  EXPECT_EQ(custom->mappingFormat, kMappingDataFormat);
  EXPECT_EQ(custom->pointId, 5);
  EXPECT_EQ(custom->cacheIndex, 2);

  // A non-zero answer from DecodeCustom ends the decode: one call, and the value is the reply
  // length, 3.
  custom->customResult = kDecodePassOn;
  EXPECT_EQ(custom->Decode(reply, 3, &value, &type), kDecodePassOn);
  EXPECT_EQ(value.AsNumber(), 3.0);
  EXPECT_EQ(custom->calls, 1);

  // With 0 from DecodeCustom, Decode goes on to DecodeCustomValue, which gives the first byte, 42.
  // Two more calls bring the count from 1 to 3.
  custom->customResult = kDecodeNothing;
  custom->valueResult = kDecodeValue;
  EXPECT_EQ(custom->Decode(reply, 3, &value, &type), kDecodeValue);
  EXPECT_EQ(value.AsNumber(), 42.0);
  EXPECT_EQ(custom->calls, 3);

  // The base answers nothing.
  TMapping plain;
  plain.mappingFormat = kMappingDataFormat;
  // Any code from 9000 to 9999 takes the custom path. The value kind is still undefined here, yet
  // the answer is kDecodeNothing and not kDecodeBad.
  plain.dataFormat = 9500;
  EXPECT_EQ(plain.Decode(reply, 3, &value, &type), kDecodeNothing);
}

TEST(MappingDecode, TextKindHandsOutTheDecodeBuffer) {
  uint8_t reply[] = {'x', '4', '1', '4', '2'};
  TMappingList list;
  // The string length counts characters, not bytes: from offset 1, the four digits 41 42 make the
  // two characters A and B.
  ASSERT_TRUE(list.AddMapping(1, 0, 1, edfAsciiString, 2));
  DriverValue value;
  uint32_t type = 0;
  ASSERT_EQ(list.Item(0)->Decode(reply, 5, &value, &type), kDecodeValue);
  ASSERT_EQ(type, kValueText);
  EXPECT_EQ(std::u16string(value.AsText()), u"AB");
}

TEST(MappingDecode, LongestStringLengthStaysInTheBuffer) {
  std::vector<uint8_t> reply(2 * kMaxStringLength, '4');
  DriverValue value;
  uint32_t type = 0;
  // A length of 5000 is cut to 1023 characters, which leaves room for the NUL in the
  // 1024-character buffer. The reply holds the digits for just that many: 2046 bytes, each pair 44
  // being a D.
  ASSERT_EQ(DecodeDataFormat(edfAsciiString, reply.data(), static_cast<int32_t>(reply.size()), 5000, &value,
                             &type),
            kDecodeValue);
  EXPECT_EQ(std::u16string(value.AsText()), std::u16string(kMaxStringLength, u'D'));
  std::vector<uint8_t> text(3000, 'z');
  ASSERT_EQ(DecodeDataFormat(edfReverseString, text.data(), 3000, kMaxStringLength, &value, &type),
            kDecodeValue);
  EXPECT_EQ(std::u16string(value.AsText()).size(), static_cast<size_t>(kMaxStringLength));
  // An 8-bit text without NUL that ends with the reply ends there.
  uint8_t shortText[] = {'a', 'b', 'c'};
  ASSERT_EQ(DecodeDataFormat(edfString, shortText, 3, 50, &value, &type), kDecodeValue);
  EXPECT_EQ(std::u16string(value.AsText()), u"abc");
}

// ---------------------------------------------------------------------------------------------------------
// The mapping list.

TEST(MappingList, SetCountOnlyOnce) {
  TMappingList list;
  EXPECT_TRUE(list.SetCount(4));
  EXPECT_EQ(list.Capacity(), 4);
  // Slots are not mappings: four are allocated, but the last index stays -1 until something is
  // added.
  EXPECT_EQ(list.LastIndex(), -1);
  EXPECT_FALSE(list.SetCount(8));
  TMappingList empty;
  EXPECT_TRUE(empty.SetCount(0));
  EXPECT_EQ(empty.Capacity(), 0);
}

TEST(MappingList, AddFormsRefuseWhatTheyCannotDescribe) {
  TMappingList list;
  // The plain form: formats that need a bit position or a string length are refused.
  for (int32_t format : {100, 101, 102, 601}) EXPECT_FALSE(list.AddMapping(1, 0, 0, format)) << format;
  EXPECT_TRUE(list.AddMapping(1, 0, 0, 103));
  EXPECT_TRUE(list.AddMapping(1, 0, 0, 600));  // a string length of 0
  // The form with an extra argument: only bit and text formats, and string lengths that fit the buffer.
  EXPECT_FALSE(list.AddMapping(2, 1, 0, 300, 4));
  // 1024 is the first length refused; 1023, accepted below, is the longest that fits with its NUL.
  EXPECT_FALSE(list.AddMapping(2, 1, 0, 601, kDecodeTextChars));
  EXPECT_FALSE(list.AddMapping(2, 1, 0, 601, -1));
  EXPECT_TRUE(list.AddMapping(2, 1, 4, 601, kMaxStringLength));
  EXPECT_TRUE(list.AddMapping(3, 2, 8, 100, 5));
  // Refused calls leave no entry behind, so the four accepted ones sit at 0 to 3 in order of
  // adding: formats 103, 600, 601 and 100.
  ASSERT_EQ(list.Count(), 4);
  const TMapping* text = list.Item(2);
  EXPECT_EQ(text->valueKind, kKindText);
  EXPECT_EQ(text->stringLength, kMaxStringLength);
  EXPECT_EQ(text->offset, 4);
  const TMapping* bit = list.Item(3);
  EXPECT_EQ(bit->valueKind, kKindNumber);
  EXPECT_EQ(bit->bitPosition, 5);
  EXPECT_EQ(bit->pointId, 3);
  EXPECT_EQ(bit->cacheIndex, 2);
  EXPECT_EQ(bit->mappingFormat, kMappingDataFormat);
  EXPECT_EQ(list.Item(4), nullptr);
  EXPECT_EQ(list.Item(-1), nullptr);
}

TEST(MappingList, GrowsByTenCompressesAndOwnsItsMappings) {
  // The counter is static and another test also destroys a CustomMapping, so it starts from zero
  // here.
  CustomMapping::destroyed = 0;
  {
    TMappingList list;
    ASSERT_TRUE(list.SetCount(0));
    // The tenth mapping fills the first ten slots and the eleventh makes the array grow by ten
    // more, hence a capacity of 20.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(list.AddMapping(i, i, 0, edfByte));
    EXPECT_EQ(list.Capacity(), 20);
    ASSERT_TRUE(list.AddMapping(11, 11, new CustomMapping));
    ASSERT_TRUE(list.Compress());
    EXPECT_EQ(list.Capacity(), 12);
    // The first and last entries are read again after Compress to see that the mappings kept their
    // places in the smaller array.
    EXPECT_EQ(list.Item(11)->pointId, 11);
    EXPECT_EQ(list.Item(0)->pointId, 0);
    list.Dump();
  }
  // The list's destructor ran at the end of the inner block. The count of 1 shows that it deleted
  // the derived mapping through the virtual destructor, and just once.
  EXPECT_EQ(CustomMapping::destroyed, 1);
  TMappingList none;
  ASSERT_TRUE(none.SetCount(3));
  // With no mapping in use, all three slots are given up.
  ASSERT_TRUE(none.Compress());
  EXPECT_EQ(none.Capacity(), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Helpers.

TEST(DataFormatNames, NamesByCode) {
  // Codes 412 and 506 have enumerators but no display name, so they get the same text as codes
  // that do not exist, such as 700 and -3.
  struct Row {
    int32_t code;
    const char16_t* name;
  } rows[] = {{0, u"Unknown"},
              {10000, u"Unknown"},
              {9000, u"Custom"},
              {9999, u"Custom"},
              {100, u"Bit"},
              {302, u"Unsigned Word H/L"},
              {307, u"Motorola Format Unsigned Word"},
              {412, u"Unknown Data Format"},
              {503, u"IEEE Long Real (Loss of precision may result)"},
              {506, u"Unknown Data Format"},
              {606, u"Pascal Word-reversed String: Word length"},
              {700, u"Unknown Data Format"},
              {-3, u"Unknown Data Format"}};
  for (const Row& row : rows) EXPECT_EQ(std::u16string(GetDataFormatName(row.code)), row.name) << row.code;
}

// 0x47 gives 4 x 10 + 7 = 47. The bad digit is tried in the low nibble (0x1A) and in the high one
// (0xA1); -1 cannot be mistaken for a value, as valid bytes give 0 to 99.
TEST(ByteToBcd, DigitsAndErrors) {
  EXPECT_EQ(TMapping::ByteToBCD(0x00), 0);
  EXPECT_EQ(TMapping::ByteToBCD(0x99), 99);
  EXPECT_EQ(TMapping::ByteToBCD(0x47), 47);
  EXPECT_EQ(TMapping::ByteToBCD(0x1A), -1);
  EXPECT_EQ(TMapping::ByteToBCD(0xA1), -1);
}

TEST(AnsiToText, ConvertsTheCodePageUpToTheLimit) {
  char16_t out[8];
  // The filler shows which characters the conversion wrote and which it left alone.
  std::fill(std::begin(out), std::end(out), u'#');
  // Byte 0x80 is the euro sign in code page 1252 but a control character in Latin-1, so simply
  // widening the bytes would fail here.
  ASSERT_TRUE(AnsiToText(out, "caf\xe9\x80", 8));
  EXPECT_EQ(std::u16string(out), u"caf\u00e9\u20ac");
  std::fill(std::begin(out), std::end(out), u'#');
  ASSERT_TRUE(AnsiToText(out, "abcdef", 3));
  EXPECT_EQ(std::u16string(out, 4), u"abc#");  // no NUL within the limit: none added
  // The buffer still begins with 'a' from the call before, so the NUL checked next must have been
  // written by the failing call.
  EXPECT_FALSE(AnsiToText(out, nullptr, 3));
  EXPECT_EQ(out[0], 0);
}

// ---------------------------------------------------------------------------------------------------------
// Trace lines of the decoder, read back from the driver's text log.

class DecoderTrace : public ::testing::Test {
 protected:
  // The log goes to the root directory of the test panel, where LogText looks for it. The panel is
  // a member, so it exists before SetUp and outlasts TearDown, which destroys the log.
  void SetUp() override {
    CreateTraceLog(LogForm::kText);
    SetLoggingLocation(u"\\");
    SetLogFileName(u"decoder.log");
    SetTraceFilter(255);
  }
  void TearDown() override { DestroyTraceLog(); }

  // Gives the whole log so far; a file that cannot be opened gives an empty string, so the
  // searches for expected lines then fail.
  std::string LogText() {
    std::ifstream in(panel_.root() / "decoder.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  qztest::TempPanel panel_;
};

TEST_F(DecoderTrace, UnsupportedFormatWritesItsErrorLineAlsoWithLoggingOff) {
  uint8_t reply[4] = {1, 2, 3, 4};
  DriverValue value;
  uint32_t type = 0;
  // The result is kDecodeNothing, not bad: the point keeps its last value. File logging is not
  // switched on in this test, yet the error line must be written.
  EXPECT_EQ(DecodeDataFormat(401, reply, 4, -1, &value, &type), kDecodeNothing);
  const std::string log = LogText();
  EXPECT_NE(log.find("Untested under CE.  Not yet supported.  Request that this type be added."), std::string::npos)
      << log;
  EXPECT_EQ(log.find("edfDblWord_HL_HH_L_H_Unsigned"), std::string::npos) << "name line only while logging";
}

TEST_F(DecoderTrace, FloatAndRangeAndBcdErrorsAreTraced) {
  SetFileLogging(1);
  DriverValue value;
  uint32_t type = 0;
  // Read with the low byte first this is 0x7F800000, positive infinity, which the decoder traces
  // under its 'Not a Number' cause.
  uint8_t inf[4] = {0x00, 0x00, 0x80, 0x7F};
  EXPECT_EQ(DecodeDataFormat(500, inf, 4, -1, &value, &type), kDecodeBad);
  // A finite number, refused for its size, so it reaches the out-of-range message instead. The
  // memcpy lays its bytes out in the host's order.
  double big = 2e10;
  uint8_t range[8];
  std::memcpy(range, &big, 8);
  EXPECT_EQ(DecodeDataFormat(503, range, 8, -1, &value, &type), kDecodeBad);
  // The low nibble of 0x1A is 10, so ByteToBCD answers -1 and the whole word is bad, although 0x34
  // on its own is valid.
  uint8_t bcd[2] = {0x1A, 0x34};
  EXPECT_EQ(DecodeDataFormat(310, bcd, 2, -1, &value, &type), kDecodeBad);
  SetFileLogging(0);
  const std::string log = LogText();
  // The log is read once for all three decodes, and each text is searched for on its own, so
  // neither the order of the lines nor their number is checked.
  for (const char* line : {"Decoding Format edfIEEE_ShortReal/edfIEEE_ShortReal_Intel",
                           "Floating Point error detected.  Value will be ignored",
                           "CAUSE: The floating point value read was 'Not a Number'",
                           "        as a float on your PLC.", "CAUSE: The floating point value is out of range",
                           "BCD conversion error detected.  Value will be ignored",
                           "CAUSE: The BCD value read was not a valid BCD number", "        as BCD on your PLC.",
                           "TMapping::Decode()", "TMapping::ByteToBCD()"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(DecoderTrace, MappingDumpNamesItsFields) {
  SetFileLogging(1);
  TMappingList list;
  ASSERT_TRUE(list.AddMapping(17, 3, 2, edfIEEE_ShortReal_Motorola));
  list.Dump();
  SetFileLogging(0);
  const std::string log = LogText();
  // The index shown is the cache index, 3, while the position in the list appears in "Dumping
  // (0)". Value kind number is written as Float, and the format by its display name.
  for (const char* line : {"Dumping Mapping List", "Dumping (0)", "Mapping Format: (Data Format)",
                           "      Point ID: (17)", "         Index: (3)", "     Bobo Type: (Float)",
                           "        Offset: (2)", "   Data Format: (Motorola Format IEEE Short Real)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace hmidrv_data_mapping_test
