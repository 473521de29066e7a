// Dialog.txt: reading, the look-up rules, saving and rewriting.
#include "hmi/dialogs/dialog_positions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/paths.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary panel with its own project folder. The list, the loaded flag and the
// version are process-wide, so they are reset both before and after a test; otherwise places would
// leak from one test into the next.
class DialogPositionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(panel_.root() / "Project");
    ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
    ResetDialogPositionsForTesting();
  }
  void TearDown() override { ResetDialogPositionsForTesting(); }
  fs::path File() const { return panel_.root() / "Project" / "Dialog.txt"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next load. Binary mode keeps each "\r\n" exactly as written.
  void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  qztest::TempPanel panel_;
};

// FindDialogPosition walks the whole list and keeps the last match, so 30, 40 hides 10, 20 without
// removing it.
TEST_F(DialogPositionsTest, ReadsTheFileAndTheLaterOfTwoEqualKeysWins) {
  Write("250\r\n\"Tag status\" 10 20\r\n\"Keypad\" 5 6\r\n\"Tag status\" 30 40\r\n");
  LoadDialogPositions();
  EXPECT_TRUE(DialogPositionsLoaded());
  EXPECT_EQ(DialogPositionFileVersion(), 250u);
  int32_t x = 0;
  int32_t y = 0;
  ASSERT_TRUE(GetDialogPosition(u"Tag status", &x, &y));
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
  EXPECT_FALSE(GetDialogPosition(u"tag status", &x, &y));  // keys are case-sensitive

  // The later record is the one updated; the file keeps its version and its order.
  SaveDialogPosition(u"Tag status", 7, 8);
  EXPECT_EQ(Read(), "250\r\n\"Tag status\" 10 20\r\n\"Keypad\" 5 6\r\n\"Tag status\" 7 8\r\n");
}

TEST_F(DialogPositionsTest, LookUpRefusesWhatWouldNotShowTheDialog) {
  // The limits come from the real screen size, so the cases hold on any display: x equal to the
  // width is refused, while width - 1 with height - 1 is accepted. At the low end a place fails
  // only when both values are 0 or less, hence 0, 0 is refused but 0, 9 is found.
  const platform::Size screen = platform::screenSize();
  Write("300\r\n\"origin\" 0 0\r\n\"left edge\" 0 9\r\n\"top edge\" 9 0\r\n\"wide\" " + std::to_string(screen.cx) +
        " 9\r\n\"tall\" 9 " + std::to_string(screen.cy) + "\r\n\"inside\" " + std::to_string(screen.cx - 1) + " " +
        std::to_string(screen.cy - 1) + "\r\n");
  LoadDialogPositions();
  struct Case {
    const char16_t* name;
    bool found;
  };
  const Case cases[] = {{u"origin", false}, {u"left edge", true}, {u"top edge", true}, {u"wide", false},
                        {u"tall", false},   {u"inside", true},    {u"", false},         {u"unknown", false}};
  for (const Case& c : cases) {
    int32_t x = -1;
    int32_t y = -1;
    EXPECT_EQ(GetDialogPosition(c.name, &x, &y), c.found) << platform::toUtf8(c.name);
  }
}

TEST_F(DialogPositionsTest, NewPlacesGoFirstWithVersion300AndNegativeValuesBecomeZero) {
  Write("250\r\n\"Keypad\" 5 6\r\n");
  LoadDialogPositions();
  // An unknown key gets a new record at the head of the list, which also raises the version from
  // 250 to 300. The -5 is stored as 0, and the place can still be found because y is above 0.
  SaveDialogPosition(u"Tag \"status\"", -5, 20);
  SaveDialogPosition(u"", 1, 1);  // nothing happens
  EXPECT_EQ(DialogPositionFileVersion(), 300u);
  EXPECT_EQ(Read(), "300\r\n\"Tag \\\"status\\\"\" 0 20\r\n\"Keypad\" 5 6\r\n");
  // And the file reads back the same.
  LoadDialogPositions();
  int32_t x = 0;
  int32_t y = 0;
  ASSERT_TRUE(GetDialogPosition(u"Tag \"status\"", &x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 20);
}

TEST_F(DialogPositionsTest, WithoutTheFileThePlacesLastOnlyWhileTheProgramRuns) {
  // A failed open returns before the loaded flag is set, so look-ups are refused until the first
  // save sets it.
  LoadDialogPositions();
  EXPECT_FALSE(DialogPositionsLoaded());
  int32_t x = 0;
  int32_t y = 0;
  EXPECT_FALSE(GetDialogPosition(u"Keypad", &x, &y));
  SaveDialogPosition(u"Keypad", 11, 12);
  EXPECT_TRUE(DialogPositionsLoaded());
  // The writer opens with truncate-existing, which fails when there is no file, so saving changes
  // only the list in memory.
  EXPECT_FALSE(fs::exists(File()));  // never created
  ASSERT_TRUE(GetDialogPosition(u"Keypad", &x, &y));
  EXPECT_EQ(x, 11);
  // A restart forgets it.
  FreeDialogPositions();
  LoadDialogPositions();
  // The record itself is looked up here because freeing the list leaves the loaded flag set.
  EXPECT_EQ(FindDialogPosition(u"Keypad"), nullptr);
}

// Reading stops at the first incomplete record: with "x" in place of a number, "B" is dropped and
// the intact "C" behind it is never reached, leaving 1 record. Only the last number of a record
// may end at the end of the file, so "1 2" without a line end still counts.
TEST_F(DialogPositionsTest, DamagedFilesKeepTheRecordsBeforeTheDamage) {
  struct Case {
    const char* name;
    std::string text;
    int records;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"version only", "300", 0},
      {"no trailing line end", "300\r\n\"A\" 1 2", 1},
      {"letters for a number", "300\r\n\"A\" 1 2\r\n\"B\" x 2\r\n\"C\" 3 4\r\n", 1},
      {"cut after the key", "300\r\n\"A\" 1 2\r\n\"B\"", 1},
      {"unclosed quote", "300\r\n\"A\" 1 2\r\n\"B 3 4\r\n", 1},
      {"no version", "\"A\" 1 2\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    // Each load empties the list first, so the count below covers this case alone.
    LoadDialogPositions();
    int n = 0;
    for (const CDialogPosition* p = FirstDialogPosition(); p != nullptr; p = p->next) ++n;
    EXPECT_EQ(n, c.records);
    // A file that opens counts as loaded even when its version cannot be read and it yields no
    // records.
    EXPECT_TRUE(DialogPositionsLoaded());
  }
}

}  // namespace
}  // namespace hmi
