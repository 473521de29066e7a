// The pieces every driver builds in: the record reader at the record's edges, the message table in each
// driver's variant, and texts by id from a resource file beside a driver's library.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "iodrivers/common/driver_texts.h"
#include "iodrivers/common/message_table.h"
#include "iodrivers/common/record_reader.h"
#include "platform/testing/test_support.h"

namespace {

// ---- RecordReader ------------------------------------------------------------------------------------------

TEST(RecordReader, ReadsLittleEndianFieldsAndZeroesWhatLiesOutside) {
  const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF, '1', '0', 0, 'x', 'y'};
  iodrv::RecordReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.U32(0), 0x04030201u);
  EXPECT_EQ(r.U16(2), 0x0403u);
  EXPECT_EQ(r.I8(4), -1);
  EXPECT_EQ(r.Text(5, 5), "10");
  EXPECT_EQ(r.Text(8, 2), "xy");  // a field without terminator is taken whole
  EXPECT_TRUE(r.ok());

  // Each read that reaches past the end gives 0 and marks the reader; the first overrun is kept.
  struct Case {
    const char* what;
    uint32_t value;
  };
  const Case outside[] = {{"u32 across the end", r.U32(7)}, {"u16 at the end", r.U16(10)},
                          {"u8 past the end", r.U8(10)}, {"huge offset", r.U32(~size_t{0} - 1)}};
  for (const Case& c : outside) EXPECT_EQ(c.value, 0u) << c.what;
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.overrunOffset(), 7u);
  EXPECT_EQ(r.Text(8, 3), "");
  unsigned char out[4] = {9, 9, 9, 9};
  r.Bytes(8, out, 4);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 4), std::vector<unsigned char>(4, 0));
}

TEST(RecordReader, NullRecordReadsNothing) {
  iodrv::RecordReader r(nullptr, 376);
  EXPECT_EQ(r.size(), 0u);
  EXPECT_FALSE(r.present());
  EXPECT_EQ(r.U32(0), 0u);
  EXPECT_FALSE(r.ok());
}

// ---- MessageTable ------------------------------------------------------------------------------------------

const iodrv::MessageEntry kEntries[] = {
    {829, u"Duplicate Node Number %d found."},
    {803, u"Duplicate IP Address [%s] on Node %d encountered."},
    {900, u"A 100%% done %s"},
    {829, u"second entry of the same code"},
};

std::u16string ErrorStr(const iodrv::MessageTable& table, int32_t code, uint32_t capacity, int32_t* answer) {
  std::vector<char16_t> buffer(capacity + 2, u'#');
  *answer = table.GetErrorStr(code, buffer.data() + 1, capacity);
  EXPECT_EQ(buffer.front(), u'#') << "written before the buffer";
  EXPECT_EQ(buffer.back(), u'#') << "written after the buffer";
  return std::u16string(buffer.data() + 1, capacity + 1 > 1 ? capacity : 0);
}

TEST(MessageTable, RaiseFillsThePatternOfTheFirstEntry) {
  iodrv::MessageTable table(kEntries);
  EXPECT_EQ(table.LastCode(), 0);
  EXPECT_EQ(std::u16string(table.LastText()), u"");
  EXPECT_EQ(table.Raise(829, 7), 829);
  EXPECT_EQ(std::u16string(table.LastText()), u"[829] Duplicate Node Number 7 found.");
  table.Raise(803, "10.0.0.1", 4);
  EXPECT_EQ(std::u16string(table.LastText()), u"[803] Duplicate IP Address [10.0.0.1] on Node 4 encountered.");
  EXPECT_EQ(table.LastCode(), 803);
  // A missing argument prints nothing, an extra one is ignored, a number for %s prints as a number.
  table.Raise(803);
  EXPECT_EQ(std::u16string(table.LastText()), u"[803] Duplicate IP Address [] on Node  encountered.");
  table.Raise(829, 1, 2, "extra");
  EXPECT_EQ(std::u16string(table.LastText()), u"[829] Duplicate Node Number 1 found.");
  table.Raise(900, 12);
  EXPECT_EQ(std::u16string(table.LastText()), u"[900] A 100% done 12");
  // A code without text.
  EXPECT_EQ(table.Raise(999, 5), 999);
  EXPECT_EQ(std::u16string(table.LastText()), u"[999] Undefined Error.");
  EXPECT_EQ(table.LastCode(), 999);
}

TEST(MessageTable, LastTextKeeps255Characters) {
  const std::u16string longText(400, u'a');
  const iodrv::MessageEntry entries[] = {{1, longText.c_str()}};
  iodrv::MessageTable table(entries);
  table.Raise(1);
  EXPECT_EQ(std::u16string(table.LastText()).size(), 255u);
  EXPECT_EQ(std::u16string(table.LastText()).substr(0, 6), u"[1] aa");
}

TEST(MessageTable, GetErrorStrWritesATerminatedTextWithinTheCapacity) {
  iodrv::MessageTable table(kEntries);
  int32_t answer = 0;
  // Right after load: code 0 gives the empty text, any other code 1 with the buffer untouched.
  EXPECT_EQ(ErrorStr(table, 0, 8, &answer).front(), u'\0');
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(ErrorStr(table, 5, 8, &answer), u"########");
  EXPECT_EQ(answer, 1);

  table.Raise(829, 7);  // "[829] Duplicate Node Number 7 found." (36 characters)
  struct Case {
    uint32_t capacity;
    int32_t answer;
    std::u16string text;  // the buffer's contents up to its terminator
  };
  const Case cases[] = {
      {256, 0, u"[829] Duplicate Node Number 7 found."},
      {37, 0, u"[829] Duplicate Node Number 7 found."},
      {36, 0, u"[829] Duplicate Node Number 7 found"},
      {6, 0, u"[829]"},
      {1, 0, u""},
      {0, 1, u""},  // no room even for the terminator: nothing written
  };
  for (const Case& c : cases) {
    const std::u16string got = ErrorStr(table, 829, c.capacity, &answer);
    EXPECT_EQ(answer, c.answer) << c.capacity;
    if (c.capacity > 0) {
      EXPECT_EQ(std::u16string(got.c_str()), c.text) << c.capacity;
    }
  }
  EXPECT_EQ(table.GetErrorStr(829, nullptr, 10), 1);
}

TEST(MessageTable, VariantsOfTheDrivers) {
  // Without the code prefix, with an empty text for unknown codes, -1 for other codes and "..." cuts.
  iodrv::MessageStyle plain;
  plain.codePrefix = false;
  plain.undefinedPattern = nullptr;
  plain.otherCodeAnswer = -1;
  plain.ellipsis = true;
  iodrv::MessageTable table(kEntries, plain);
  table.Raise(829, 7);
  EXPECT_EQ(std::u16string(table.LastText()), u"Duplicate Node Number 7 found.");
  int32_t answer = 0;
  EXPECT_EQ(std::u16string(ErrorStr(table, 829, 10, &answer).c_str()), u"Duplic...");
  EXPECT_EQ(std::u16string(ErrorStr(table, 829, 3, &answer).c_str()), u"..");
  EXPECT_EQ(std::u16string(ErrorStr(table, 829, 31, &answer).c_str()), u"Duplicate Node Number 7 found.");
  ErrorStr(table, 803, 10, &answer);
  EXPECT_EQ(answer, -1);
  table.Raise(42);
  EXPECT_EQ(std::u16string(table.LastText()), u"");

  // A code without text changes only the code.
  iodrv::MessageStyle keep;
  keep.undefinedKeepsText = true;
  iodrv::MessageTable kept(kEntries, keep);
  kept.Raise(829, 3);
  kept.Raise(42);
  EXPECT_EQ(kept.LastCode(), 42);
  EXPECT_EQ(std::u16string(kept.LastText()), u"[829] Duplicate Node Number 3 found.");
}

// ---- DriverTexts -------------------------------------------------------------------------------------------

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(DriverTexts, ReadsTheResourceFileBesideTheLibrary) {
  qztest::TempPanel temp;
  const std::filesystem::path drivers = temp.root() / "drivers";
  std::filesystem::create_directories(drivers);
  WriteFile(drivers / "Serlink_vezev.RES.TXT", "[texts]\n100 = \"Serial Port Driver\"\n900 = \"Own text %s\"\n");

  std::string error;
  const iodrv::DriverTexts texts = iodrv::DriverTexts::Beside(drivers / "Serlink_VEZEV.so", &error);
  ASSERT_FALSE(texts.empty()) << error;
  EXPECT_EQ(std::u16string(texts.Text(100)), u"Serial Port Driver");
  EXPECT_EQ(texts.Text(101), nullptr);

  // A resource text takes precedence over the table where the driver asks for it.
  iodrv::MessageTable table(kEntries);
  table.SetTexts(&texts);
  table.Raise(900, "x");
  EXPECT_EQ(std::u16string(table.LastText()), u"[900] Own text x");
  table.Raise(829, 1);
  EXPECT_EQ(std::u16string(table.LastText()), u"[829] Duplicate Node Number 1 found.");

  // No file: no texts, no error. A faulty file: no texts, the file and line named.
  error.clear();
  EXPECT_TRUE(iodrv::DriverTexts::Beside(drivers / "Other_VEZEV.so", &error).empty());
  EXPECT_EQ(error, "");
  WriteFile(drivers / "Broken_VEZEV.res.txt", "[texts]\n100 = unquoted\n");
  EXPECT_TRUE(iodrv::DriverTexts::Beside(drivers / "Broken_VEZEV.so", &error).empty());
  EXPECT_NE(error.find("Broken_VEZEV.res.txt:2"), std::string::npos) << error;
}

}  // namespace
