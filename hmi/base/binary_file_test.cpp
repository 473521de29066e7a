// The binary file on a scratch panel root and the simulated clock: the reopen after a call the system
// refuses and the one error box per clock minute per file, reads at the end of a file, the counted
// 8-bit text, the free-space test on an injected figure, and the dated file names with the deletion of
// older dated files across the century.
#include "hmi/base/binary_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hmi/base/dated_files.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace binary_file_tests {

namespace fs = std::filesystem;

class BinaryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    SetDate(2024, 3, 15, 10, 20);
    platform::setDialogResponder([this](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
      if (query.kind == platform::DialogKind::kMessageBox) boxes_.push_back(query);
      return platform::DialogAnswer{};
    });
    CFileAccess::SetErrorOwner(platform::WindowId{7});
    fs::create_directories(panel_.root() / "Data");
  }
  void TearDown() override {
    CFileAccess::SetErrorOwner(platform::kNoWindow);
    platform::setDialogResponder({});
    CBinaryFile::SetFreeSpaceSource({});
    platform::setClock(nullptr);
  }
  void SetDate(int year, int month, int day, int hour = 12, int minute = 0) {
    platform::SystemTime utc;
    utc.year = static_cast<uint16_t>(year);
    utc.month = static_cast<uint16_t>(month);
    utc.day = static_cast<uint16_t>(day);
    utc.hour = static_cast<uint16_t>(hour);
    utc.minute = static_cast<uint16_t>(minute);
    clock_.setWallClock(utc);
  }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Makes the system refuse writes on the file's descriptor: a read-only handle takes its place.
  static void BreakWrites(const CBinaryFile& file) {
    const int readOnly = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    ASSERT_GE(::dup2(readOnly, file.Descriptor()), 0);
    ::close(readOnly);
  }

  platform::SimClock clock_;
  qztest::TempPanel panel_;
  std::vector<platform::DialogQuery> boxes_;
};

TEST_F(BinaryFileTest, ARefusedCallReopensTheFileAndShowsOneBoxPerMinute) {
  CBinaryFile file;
  ASSERT_TRUE(file.Open(u"\\Data\\a.bin", false));
  ASSERT_TRUE(file.Write("abc", 3));

  BreakWrites(file);
  EXPECT_FALSE(file.Write("def", 3));
  // Reopened by name: the next write lands (at the start, the pointer of a fresh handle).
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Name(), u"\\Data\\a.bin");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, u"\\Data\\a.bin");
  EXPECT_EQ(boxes_[0].text, u"The handle is invalid.");  // EBADF of a write on a read-only handle
  EXPECT_EQ(boxes_[0].type & platform::kMessageBoxIconMask, platform::kMessageBoxIconHand);
  ASSERT_TRUE(file.SeekFromEnd(0));
  EXPECT_TRUE(file.Write("def", 3));
  EXPECT_EQ(Read(panel_.root() / "Data" / "a.bin"), "abcdef");

  // A second failure within the same clock minute shows nothing; one in the next minute shows a box.
  BreakWrites(file);
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_EQ(boxes_.size(), 1u);
  clock_.advance(60'000'000'000ull);
  BreakWrites(file);
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_EQ(boxes_.size(), 2u);

  // Another file object has its own stamp.
  CBinaryFile other;
  ASSERT_TRUE(other.Open(u"\\Data\\b.bin", false));
  BreakWrites(other);
  EXPECT_FALSE(other.Write("x", 1));
  EXPECT_EQ(boxes_.size(), 3u);
}

TEST_F(BinaryFileTest, AFileThatWentAwayIsCreatedAgainByTheRecovery) {
  CBinaryFile file;
  ASSERT_TRUE(file.Open(u"\\Data\\gone.bin", false));
  fs::remove(panel_.root() / "Data" / "gone.bin");
  BreakWrites(file);
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_TRUE(fs::exists(panel_.root() / "Data" / "gone.bin"));
  EXPECT_TRUE(file.Write("y", 1));
  EXPECT_EQ(Read(panel_.root() / "Data" / "gone.bin"), "y");
}

TEST_F(BinaryFileTest, ReadsAtTheEndFailWithoutRecoveryAndUnopenedFilesAreReported) {
  CBinaryFile file;
  char buffer[4];
  // Never opened: false, and the reopen of the empty name fails and is reported.
  EXPECT_FALSE(file.Read(buffer, 4));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(file.IsEmpty());

  CBinaryFile data;
  ASSERT_TRUE(data.Open(u"\\Data\\c.bin", false));
  const int descriptor = data.Descriptor();
  EXPECT_FALSE(data.Read(buffer, 4));  // empty file: the end, no failure of the system
  EXPECT_EQ(data.Descriptor(), descriptor);
  EXPECT_TRUE(data.IsEmpty());

  // Existing-only opens are silent.
  CBinaryFile missing;
  EXPECT_FALSE(missing.Open(u"\\Data\\none.bin", true));
  EXPECT_EQ(missing.Name(), u"\\Data\\none.bin");
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(BinaryFileTest, WithoutAnOwnerNothingIsShown) {
  CFileAccess::SetErrorOwner(platform::kNoWindow);
  CBinaryFile file;
  char buffer[1];
  EXPECT_FALSE(file.Read(buffer, 1));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(BinaryFileTest, CountedTextAndPositionsRoundTrip) {
  CBinaryFile file;
  ASSERT_TRUE(file.Open(u"\\Data\\t.bin", false));
  ASSERT_TRUE(file.Write("zz", 2));
  uint32_t position = 99;
  ASSERT_TRUE(file.WriteText(u"abc", &position));
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(Read(panel_.root() / "Data" / "t.bin"), std::string("zz\x04\0\0\0abc\0", 10));
  uint32_t length = 0;
  ASSERT_TRUE(file.GetLength(&length));
  EXPECT_EQ(length, 10u);

  int32_t count = 0;
  ASSERT_TRUE(file.ReadInt32At(&count, 2));
  EXPECT_EQ(count, 4);
  char16_t text[5] = {u'x', u'x', u'x', u'x', u'x'};
  ASSERT_TRUE(file.ReadText(text, 4));
  EXPECT_EQ(std::u16string(text), u"abc");

  ASSERT_TRUE(file.SetLength(3));
  ASSERT_TRUE(file.GetLength(&length));
  EXPECT_EQ(length, 3u);
  ASSERT_TRUE(file.GetPosition(&position));
  EXPECT_EQ(position, 3u);
}

TEST_F(BinaryFileTest, DiskFullComparesTheVolumesFreeBytes) {
  std::u16string asked;
  uint64_t figure = 0;
  bool answers = true;
  CBinaryFile::SetFreeSpaceSource([&](std::u16string_view folder, uint64_t* free) {
    asked = folder;
    *free = figure;
    return answers;
  });
  struct Case {
    uint64_t free;
    uint32_t needed;
    bool full;
  };
  const Case cases[] = {{999'999, 1'000'000, true}, {1'000'000, 1'000'000, false}, {0, 0, false}, {5, 6, true}};
  CBinaryFile file;
  for (const Case& c : cases) {
    figure = c.free;
    EXPECT_EQ(file.IsDiskFull(u"\\Data\\RETAIN.DAT", c.needed), c.full) << c.free << " " << c.needed;
  }
  EXPECT_EQ(asked, u"\\Data\\");
  EXPECT_FALSE(file.IsDiskFull(u"\\Data\\", 1));
  EXPECT_EQ(asked, u"\\Data\\");
  EXPECT_TRUE(boxes_.empty());

  // A failed query is reported with the path as caption and answers false.
  answers = false;
  EXPECT_FALSE(file.IsDiskFull(u"\\Data\\RETAIN.DAT", 1));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, u"\\Data\\RETAIN.DAT");

  // The volume's own figure: a scratch folder has more than one byte and less than 2^32 - 1 is no bound.
  CBinaryFile::SetFreeSpaceSource({});
  EXPECT_FALSE(file.IsDiskFull(u"\\Data\\x", 1));
}

TEST_F(BinaryFileTest, DatedNamesInBothForms) {
  struct Case {
    int year, month, day;
    int32_t days;
    bool shortForm, forward;
    const char16_t* prefix;
    const char16_t* expected;
  };
  const Case cases[] = {
      {2024, 3, 15, 30, false, false, u"Document_", u"\\Storage\\Hist\\Document_20240214_000000.ALM"},
      {2009, 1, 5, 0, true, false, u"", u"\\Storage\\Hist\\09010500.ALM"},
      {1999, 12, 31, 1, true, true, u"", u"\\Storage\\Hist\\00010100.ALM"},
      {2000, 1, 1, 1, true, false, u"", u"\\Storage\\Hist\\99123100.ALM"},
      {2024, 2, 28, 1, false, true, u"", u"\\Storage\\Hist\\20240229_000000.ALM"},
  };
  for (const Case& c : cases) {
    SetDate(c.year, c.month, c.day);
    EXPECT_EQ(MakeDatedFileName(u"\\Storage\\Hist\\", u"ALM", c.days, c.prefix, c.shortForm, c.forward),
              c.expected);
  }
  // Into a buffer: the name and its zero fit exactly, one character less gives 0 and an empty text.
  SetDate(2009, 1, 5);
  const std::u16string name = u"\\L\\09010500.LOG";
  char16_t buffer[32];
  EXPECT_EQ(MakeDatedFileName(buffer, name.size() + 1, u"\\L\\", u"LOG", 0, u"", true, false), 1);
  EXPECT_EQ(std::u16string(buffer), name);
  EXPECT_EQ(MakeDatedFileName(buffer, name.size(), u"\\L\\", u"LOG", 0, u"", true, false), 0);
  EXPECT_EQ(std::u16string(buffer), u"");
}

TEST_F(BinaryFileTest, OlderDatedFilesGoAcrossTheCentury) {
  fs::create_directories(panel_.root() / "Logs");
  const auto make = [&](const char* name) { std::ofstream(panel_.root() / "Logs" / name) << "x"; };
  const auto exists = [&](const char* name) { return fs::exists(panel_.root() / "Logs" / name); };
  for (const char* name : {"99123100.LOG", "00120100.LOG", "00123100.LOG", "01010100.LOG", "99123100.TXT"}) make(name);
  EXPECT_EQ(CBinaryFile::DeleteOlderFiles(u"\\Logs\\00123100.LOG"), 3);
  EXPECT_FALSE(exists("99123100.LOG"));
  EXPECT_FALSE(exists("00120100.LOG"));
  EXPECT_FALSE(exists("00123100.LOG"));
  EXPECT_TRUE(exists("01010100.LOG"));
  EXPECT_TRUE(exists("99123100.TXT"));

  for (const char* name : {"00010100.LOG", "98010100.LOG", "99123100.LOG"}) make(name);
  EXPECT_EQ(CBinaryFile::DeleteOlderFiles(u"\\Logs\\99123100.LOG"), 2);
  EXPECT_TRUE(exists("00010100.LOG"));
  EXPECT_TRUE(exists("01010100.LOG"));
  EXPECT_FALSE(exists("98010100.LOG"));
}

}  // namespace binary_file_tests
}  // namespace hmi
