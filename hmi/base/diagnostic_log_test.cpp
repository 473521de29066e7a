// The diagnostic log on a scratch panel root and the simulated clock: the level filter, the two line
// forms, the notice for a line that would be too long, the rotation to ".old", the folder and name
// settings, a file that cannot be opened, and lines written from several threads at once.
#include "hmi/base/diagnostic_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace diagnostic_log_tests {

namespace fs = std::filesystem;

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    platform::SystemTime utc;
    utc.year = 2024;
    utc.month = 3;
    utc.day = 5;
    utc.hour = 7;
    utc.minute = 8;
    utc.second = 9;
    clock_.setWallClock(utc);
    clock_.setUtcOffsetMinutes(120);  // local time 09:08:09
    fs::create_directories(panel_.root() / "Logs");
  }
  void TearDown() override { platform::setClock(nullptr); }

  // The log in \Logs with the level, on.
  void Open(CDiagnosticLog& log, uint8_t level) {
    log.SetFolder(u"\\Logs");
    log.SetLevel(level);
    log.SetEnabled(true);
    ASSERT_TRUE(log.IsOpen());
  }
  std::string Read(const std::string& name) {
    std::ifstream in(panel_.root() / "Logs" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  platform::SimClock clock_;
  qztest::TempPanel panel_;
};

constexpr char kStamp[] = "2024/03/05 09:08:09";

TEST_F(DiagnosticLogTest, MessagesUpToTheLogsLevelAreWrittenInTheirLineForm) {
  struct Row {
    uint8_t logLevel, messageLevel;
    const char* line;  // null: not written
  };
  const Row rows[] = {
      {3, 3, "2024/03/05 09:08:09 ---> value 42 of pump\n"},
      {3, 4, nullptr},
      {0, 0, "2024/03/05 09:08:09 ---> value 42 of pump\n"},
      {0, 1, nullptr},
      {255, 255, "2024/03/05 09:08:09   OPC  --->  value 42 of pump\n"},  // bit 7: three columns
      {130, 5, "2024/03/05 09:08:09   OPC  --->  value 42 of pump\n"},
      {130, 131, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.logLevel) + " " + std::to_string(row.messageLevel));
    fs::remove(panel_.root() / "Logs" / "LogFile.txt");
    CDiagnosticLog log;
    Open(log, row.logLevel);
    const bool used = log.Print(u"OPC", row.messageLevel, u"value %d of %s", 42, u"pump");
    log.SetEnabled(false);
    EXPECT_EQ(used, row.line != nullptr);
    EXPECT_EQ(Read("LogFile.txt"), row.line ? row.line : "");
  }
  // Off: nothing at all, not even a file.
  fs::remove(panel_.root() / "Logs" / "LogFile.txt");
  CDiagnosticLog off;
  off.SetFolder(u"\\Logs");
  off.SetLevel(255);
  EXPECT_FALSE(off.Print(u"OPC", 0, u"x"));
  EXPECT_FALSE(fs::exists(panel_.root() / "Logs" / "LogFile.txt"));
}

// The notice replaces a message whose line would reach 1024 characters: source + message + stamp + 13,
// in both line forms.
TEST_F(DiagnosticLogTest, ALineThatWouldReach1024CharactersCarriesTheNotice) {
  const size_t fits = 1024 - 13 - (sizeof kStamp - 1) - 3 - 1;  // source "OPC": 988 characters
  for (uint8_t level : {uint8_t{5}, uint8_t{133}}) {
    SCOPED_TRACE(level);
    fs::remove(panel_.root() / "Logs" / "LogFile.txt");
    CDiagnosticLog log;
    log.SetSizeLimit(1u << 20);
    Open(log, level);
    const std::u16string longest(fits, u'a'), tooLong(fits + 1, u'b');
    EXPECT_TRUE(log.Print(u"OPC", 1, u"%s", longest));
    EXPECT_FALSE(log.Print(u"OPC", 1, u"%s", tooLong));
    // A format that expands past the line: the same notice.
    EXPECT_FALSE(log.Print(u"OPC", 1, u"%2000d", 7));
    log.SetEnabled(false);
    const std::string head = level & 0x80 ? std::string(kStamp) + "   OPC  --->  " : std::string(kStamp) + " ---> ";
    const std::string notice = head + "String to be displayed is too long - Data not displayed\n";
    EXPECT_EQ(Read("LogFile.txt"), head + std::string(fits, 'a') + "\n" + notice + notice);
  }
}

// Lines go out in code page 1252, one byte per character; a character outside the basic plane (two UTF-16
// units) is one '?'.
TEST_F(DiagnosticLogTest, LinesAreWrittenInTheCodePage) {
  CDiagnosticLog log;
  Open(log, 1);
  log.Print(u"", 1, u"Temperatur \u00fcber 80 \u20ac \U0001F600 \u4e2d!");
  const std::string expected = std::string(kStamp) + " ---> Temperatur \xfc" "ber 80 \x80 ? ?!\n";
  EXPECT_EQ(log.BytesWritten(), expected.size());
  log.SetEnabled(false);
  EXPECT_EQ(Read("LogFile.txt"), expected);
}

// The line that takes the bytes written past the limit still goes to the file, which then becomes
// LogFile.txt.old (replacing the older one), and a new, empty LogFile.txt follows.
TEST_F(DiagnosticLogTest, TheFileMovesToOldPastItsSizeLimit) {
  std::ofstream(panel_.root() / "Logs" / "LogFile.txt.old") << "the backup before\n";
  std::ofstream(panel_.root() / "Logs" / "LogFile.txt") << "kept\n";  // opening appends
  CDiagnosticLog log;
  Open(log, 1);
  const std::u16string message(74, u'm');  // 19 + 6 + 74 + 1 = 100 bytes a line
  std::string expected = "kept\n";
  for (int i = 0; i < 10; ++i) {
    log.Print(u"", 0, u"%s", message);
    expected += std::string(kStamp) + " ---> " + std::string(74, 'm') + "\n";
  }
  EXPECT_EQ(log.BytesWritten(), 1000u);  // opening did not count what the file held
  EXPECT_EQ(Read("LogFile.txt.old"), "the backup before\n");
  log.Print(u"", 0, u"%s", message);  // 1100 > 1024
  expected += std::string(kStamp) + " ---> " + std::string(74, 'm') + "\n";
  EXPECT_EQ(log.BytesWritten(), 0u);
  EXPECT_EQ(Read("LogFile.txt.old"), expected);
  EXPECT_EQ(Read("LogFile.txt"), "");
  EXPECT_TRUE(log.IsOpen());
  EXPECT_TRUE(log.enabled());
  log.Print(u"", 0, u"after");
  log.SetEnabled(false);
  EXPECT_EQ(Read("LogFile.txt"), std::string(kStamp) + " ---> after\n");
  // A smaller limit on the next rotation: the old backup is replaced.
  log.SetSizeLimit(10);
  log.SetEnabled(true);
  log.Print(u"", 0, u"third");
  EXPECT_EQ(Read("LogFile.txt.old"), std::string(kStamp) + " ---> after\n" + kStamp + " ---> third\n");
  EXPECT_EQ(Read("LogFile.txt"), "");
}

TEST_F(DiagnosticLogTest, FolderAndNameSettings) {
  CDiagnosticLog log;
  EXPECT_EQ(log.Path(), u"c:\\LogFile.txt");
  log.SetFolder(u"\\Storage Card");
  EXPECT_EQ(log.Path(), u"\\Storage Card/LogFile.txt");
  log.SetFolder(u"\\Logs\\");
  log.SetFileName(u"Opc.txt");
  EXPECT_EQ(log.Path(), u"\\Logs\\Opc.txt");
  // Too long: ignored (259 characters and the "/" it would get; a name of 260).
  log.SetFolder(std::u16string(259, u'f'));
  log.SetFileName(std::u16string(260, u'n').c_str());
  log.SetFileName(nullptr);
  EXPECT_EQ(log.Path(), u"\\Logs\\Opc.txt");
  // A path that would pass 260 characters: both back to their defaults.
  log.SetFileName(u"Opc10.text");
  log.SetFolder(std::u16string(255, u'f'));
  EXPECT_EQ(log.Folder(), u"c:\\");
  EXPECT_EQ(log.FileName(), u"LogFile.txt");
  // A new folder takes effect at the next opening.
  log.SetFolder(u"\\Logs");
  log.SetLevel(1);
  log.SetEnabled(true);
  log.SetFolder(u"\\Elsewhere");
  log.Print(u"", 0, u"here");
  log.SetEnabled(false);
  EXPECT_EQ(Read("LogFile.txt"), std::string(kStamp) + " ---> here\n");
}

// The default folder "c:\" is no panel folder: the log stays on without a file and drops its messages.
TEST_F(DiagnosticLogTest, AFileThatCannotBeOpenedDropsTheMessages) {
  CDiagnosticLog log;
  log.SetLevel(9);
  log.SetEnabled(true);
  EXPECT_TRUE(log.enabled());
  EXPECT_FALSE(log.IsOpen());
  EXPECT_TRUE(log.Print(u"OPC", 1, u"dropped"));
  EXPECT_EQ(log.BytesWritten(), 0u);
}

// Print from several threads: every line whole, none lost, across rotations.
TEST_F(DiagnosticLogTest, LinesFromSeveralThreadsStayWhole) {
  CDiagnosticLog log;
  log.SetSizeLimit(1u << 30);
  Open(log, 7);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.Print(u"T", 7, u"thread %d line %04d %s", t, i, u"................");
    });
  }
  for (std::thread& th : threads) th.join();
  log.SetEnabled(false);
  const std::string text = Read("LogFile.txt");
  std::vector<int> next(kThreads, 0);
  size_t at = 0, lines = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "2024/03/05 09:08:09 ---> thread %d line %d ................", &t, &i), 2) << line;
    ASSERT_EQ(line.size(), sizeof kStamp - 1 + 6 + 35);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, size_t{kThreads} * kLines);
}

}  // namespace diagnostic_log_tests
}  // namespace hmi
