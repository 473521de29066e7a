// The alarm settings and buffer files that tools/projgen/alarm_files.py writes from the format tables, each
// with the reading it expects (QZ_ALARM_FILES_DIR).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include "hmi/alarms/alarm_list.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/base/paths.h"
#include "hmi/alarms/alarm_file_items_testing.h"
#include "hmi/base/project_file.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = QZ_ALARM_FILES_DIR;

std::string Join(const auto& values) {
  std::string out;
  for (const auto v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out;
}

// The text is compared with the .expected files character by character, so a change of its form
// needs the same change there. The seven integers take at most 11 characters each, which fits the
// buffer beside the labels. The slots come from AlarmListSlots(), not from the stored list size.
std::string Dump(const AlarmSettings& s) {
  char line[256];
  std::snprintf(line, sizeof line, "version=%d port=%d slots=%d print=%d event=%d syserr=%d keep=%d\n", s.version,
                s.printerPort, s.AlarmListSlots(), s.printAlarms, s.eventLogging, s.systemErrorLogging, s.keepDays);
  return line + ("colours=" + Join(s.colours) + "\nformats=" + Join(s.columnFormats) + "\npositions=" +
                 Join(s.columnPositions) + "\n");
}

// The text must be non-null and end in a zero character, by which the view finds its length.
std::string Narrow(const char16_t* text) { return platform::toUtf8(std::u16string_view(text)); }

// Writes one line for each record, in the order in which NextRecord gives them: true starts the
// walk, false continues it. Values show six significant digits, so smaller differences go unseen.
// The texts are appended outside the fixed buffer, which would cut long ones. A list without
// records gives "empty", not an empty text.
std::string Dump(CAlarmSlotList& list) {
  std::string out;
  int32_t tagId = -1;
  for (const CAlarmRecord* r = list.NextRecord(&tagId, nullptr, true); r != nullptr;
       r = list.NextRecord(&tagId, nullptr, false)) {
    char head[256];
    std::snprintf(head, sizeof head, "tag=%d ts=%d tick=%u ack=%d type=%d level=%d p=%d d=%d v=%.6g lm=%.6g ", tagId,
                  r->GetTimeStamp(), r->GetTickStamp(), r->IsAcknowledged() ? 1 : 0, r->GetType(), r->GetLevel(),
                  r->GetPriority(), r->GetDataType(), r->GetValue(), r->GetLimit());
    out += head + ("point=" + Narrow(r->GetPointName()) + " group=" + Narrow(r->GetGroup()) + " op=" +
                   Narrow(r->GetOperator()) + " msg=" + Narrow(r->GetMessage()) + " comment=" +
                   Narrow(r->GetComment()) + " hascomment=" + (r->HasComment() ? "1" : "0") + "\n");
  }
  return out.empty() ? "empty\n" : out;
}

class AlarmFilesTest : public ::testing::Test {
 protected:
  // Copies a fixture below the panel root; the panel path of the copy.
  std::u16string Place(const fs::path& fixture, const std::string& name) {
    // Overwriting matters where several fixtures are copied in turn to one name, as the buffer
    // test does.
    fs::copy_file(fixture, panel_.root() / name, fs::copy_options::overwrite_existing);
    return platform::fromUtf8("\\" + name);
  }
  qztest::TempPanel panel_;
};

TEST_F(AlarmFilesTest, SettingsOfEveryVersionReadAsTheGeneratorExpects) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kDir / "settings")) {
    // An .expected file is no input; it is opened through the fixture of the same stem below.
    if (entry.path().extension() == ".expected") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const std::u16string path = Place(entry.path(), entry.path().filename().string());
    CProjectFile file(path);
    ASSERT_TRUE(file.IsOpen());
    AlarmSettings settings;
    std::u16string problems;
    ReadAlarmSettings(file, settings, &problems);
    fs::path expected = entry.path();
    // Swaps the extension only: v302.txt is compared with v302.expected.
    expected.replace_extension(".expected");
    EXPECT_EQ(Dump(settings), qztest::readFile(expected));
    // Whole files say nothing; the cut one says where it ends.
    if (entry.path().stem() == "v303_cut") {
      EXPECT_EQ(platform::toUtf8(problems),
                "Alarm.txt: the file ends after line 9, before the field system-error logging; it and the fields "
                "after it read as 0 or empty");
    } else {
      EXPECT_EQ(platform::toUtf8(problems), "");
    }
  }
  // Without the count, a folder with missing fixtures would pass with fewer checks or none.
  EXPECT_EQ(files, 6);
}

// Damaged numbers of Alarm.txt (one item a line; flipped bytes among them): each is refused with the file,
// line, field and value, and its setting keeps the default. A version outside 300 to 303 leaves the file
// unread.
TEST_F(AlarmFilesTest, ANumberOutsideItsRangeIsRefusedWithFileLineFieldAndValue) {
  // Lines: 1 version, 2 port, 3-6 colours, 7 list size, 8 print alarms, 9 event logging, 10 system-error
  // logging, 11 keep days, 12-35 the column pairs (format, position).
  std::vector<std::string> good = {"303", "3", "1", "2", "3", "4", "20", "0", "1", "0", "7"};
  for (int i = 0; i < 12; ++i) {
    good.push_back(std::to_string(0x8000 | (i + 5)));
    good.push_back(std::to_string(11 - i));
  }
  const AlarmSettings defaults;
  struct Case {
    size_t line;
    const char* damaged;
    const char* says;  // the problem, after "Alarm.txt: line N, field "
    int32_t AlarmSettings::*number;  // the setting that keeps its default (or null)
  };
  // Many values sit at an edge or one bit away from the good one: "8" and "p" are "0" with a bit
  // flipped, 21 is one above the highest port, and 16777216 is one above the largest 24-bit
  // colour. The formats -32763 and 98309 both have 32773 in their low 16 bits, so they would look
  // valid if they were narrowed before the range check.
  const Case cases[] = {
      {8, "8", "print alarms, value 8: outside its range 0 to 1; the default 0 is kept", &AlarmSettings::printAlarms},
      {8, "p", "print alarms, value \"p\": not a number; the default 0 is kept", &AlarmSettings::printAlarms},
      {8, "2", "print alarms, value 2: outside its range 0 to 1", &AlarmSettings::printAlarms},
      {9, "3", "event logging, value 3: outside its range 0 to 1; the default 0 is kept",
       &AlarmSettings::eventLogging},
      {10, "4", "system-error logging, value 4: outside its range 0 to 1; the default 1 is kept",
       &AlarmSettings::systemErrorLogging},
      {2, "21", "printer port, value 21: outside its range 0 to 20; the default 1 is kept",
       &AlarmSettings::printerPort},
      {2, "-1", "printer port, value -1: outside its range 0 to 20", &AlarmSettings::printerPort},
      {7, "-20", "list size, value -20: outside its range 0 to 2147483647; the default 0 is kept",
       &AlarmSettings::listSize},
      {11, "7\xb7", "keep days, value \"7\xc2\xb7\": not a number; the default 0 is kept", &AlarmSettings::keepDays},
      {3, "16777216", "colour 1, value 16777216: outside its range 0 to 16777215; the default 255 is kept", nullptr},
      {12, "-32763", "column 1 format, value -32763: outside its range 0 to 65535; the default 0 is kept", nullptr},
      {34, "98309", "column 12 format, value 98309: outside its range 0 to 65535", nullptr},
      {1, "3O3", "version, value \"3O3\": not a number; the file is not read: every setting keeps its default",
       nullptr},
      {1, "304", "version, value 304: outside its range 300 to 303; the file is not read: every setting keeps its "
                 "default", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " " << c.damaged);
    alarm_testing::WriteDamagedLines(panel_.root() / "Alarm.txt", good, c.line, c.damaged);
    CProjectFile file(u"\\Alarm.txt");
    ASSERT_TRUE(file.IsOpen());
    AlarmSettings s;
    std::u16string problems;
    ReadAlarmSettings(file, s, &problems);
    const std::string said = platform::toUtf8(problems);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix;
    // some cases therefore leave out the end of the message.
    EXPECT_EQ(said.rfind("Alarm.txt: line " + std::to_string(c.line) + ", field " + c.says, 0), 0u) << said;
    // No line break means exactly one problem: the damaged item must not cause complaints about
    // those after it.
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    if (c.number != nullptr) { EXPECT_EQ(s.*c.number, defaults.*c.number); }
    // Array elements have no member pointer in the table, so they are checked by line: 3 is the
    // first colour, 12 the first format, 34 the last.
    if (c.line == 3) { EXPECT_EQ(s.colours[0], defaults.colours[0]); }
    if (c.line == 12) { EXPECT_EQ(s.columnFormats[0], 0); }
    if (c.line == 34) { EXPECT_EQ(s.columnFormats[11], 0); }
    // A refused version stops the reading, so the good values of the other lines must not appear
    // and the checks below do not apply.
    if (c.line == 1) {
      EXPECT_EQ(Dump(s), Dump(defaults));
      continue;
    }
    // The other items are read as written.
    EXPECT_EQ(s.version, 303);
    if (c.line != 2) { EXPECT_EQ(s.printerPort, 3); }
    if (c.line != 9) { EXPECT_EQ(s.eventLogging, 1); }
    if (c.line != 10) { EXPECT_EQ(s.systemErrorLogging, 0); }
    if (c.line != 11) { EXPECT_EQ(s.keepDays, 7); }
    EXPECT_EQ(s.columnPositions[11], 0);
    // Column 6 has the format 32768 + 10 = 32778. If a refused item had thrown the reading off by
    // one line, a position such as 6 would stand here.
    EXPECT_EQ(s.columnFormats[5], 0x8000 | 10);
  }
}

// The start-up's reading: the problems of the project's Alarm.txt are kept for its message; a flipped byte
// in the print switch does not switch the printer on.
TEST_F(AlarmFilesTest, LoadAlarmSettingsKeepsTheProblemsOfADamagedFile) {
  fs::create_directories(panel_.root() / "Proj");
  ASSERT_TRUE(ReadProjectFolder(u"\\Proj\\"));
  // There is no Alarm.txt yet; a missing file is not a problem to report.
  LoadAlarmSettings();
  EXPECT_EQ(AlarmSettingsProblems(), u"");
  // "0" with its bit 0 flipped and a "0" after it (the print switch "10").
  std::string text = "302 1 255 65535 65280 16711680 20 \x31\x30 0 7";
  for (int i = 0; i < 12; ++i) text += " 0 0";
  std::ofstream(panel_.root() / "Proj" / "Alarm.txt", std::ios::binary) << text;
  LoadAlarmSettings();
  EXPECT_FALSE(IsAlarmPrintingOn());
  EXPECT_EQ(platform::toUtf8(AlarmSettingsProblems()),
            "Alarm.txt: line 1, field print alarms, value 10: outside its range 0 to 1; the default 0 is kept");
  fs::copy_file(kDir / "settings" / "v302.txt", panel_.root() / "Proj" / "Alarm.txt",
                fs::copy_options::overwrite_existing);
  // A load of a whole file must also drop the problems kept from the load before it.
  LoadAlarmSettings();
  EXPECT_EQ(AlarmSettingsProblems(), u"");
  // An empty file (what the project check asks for) says nothing and reads as version 0, its numbers 0.
  std::ofstream(panel_.root() / "Proj" / "Alarm.txt", std::ios::binary | std::ios::trunc) << " \r\n";
  LoadAlarmSettings();
  EXPECT_EQ(AlarmSettingsProblems(), u"");
  // The port is 0 and not its default 1, because a number that meets the end of the data is set to
  // 0. The silence comes from NoteEnd, which notes nothing when the first read already finds the
  // end.
  EXPECT_EQ(GetPrinterPort(), 0);
  EXPECT_TRUE(IsSystemErrorLoggingOn());
  // The project paths and the alarm folder outlive the fixture's temporary panel root, so each
  // test that sets them frees them at its end.
  FreeAlarmFolder();
  FreePaths();
}

TEST_F(AlarmFilesTest, LoadAlarmSettingsFromTheProjectFolder) {
  fs::create_directories(panel_.root() / "Proj");
  ASSERT_TRUE(ReadProjectFolder(u"\\Proj\\"));
  LoadAlarmSettings();  // no Alarm.txt
  // Without a file the settings must equal the generator's defaults, among them event logging off
  // and system-error logging on.
  EXPECT_EQ(Dump(CurrentAlarmSettings()), qztest::readFile(kDir / "settings" / "missing_defaults.expected"));
  EXPECT_FALSE(IsEventLoggingOn());
  EXPECT_TRUE(IsSystemErrorLoggingOn());
  EXPECT_EQ(GetAlarmListSize(), 10);

  fs::copy_file(kDir / "settings" / "v302.txt", panel_.root() / "Proj" / "Alarm.txt");
  LoadAlarmSettings();
  // 6000 comes from the fixture; the load before it, without a file, gave 10.
  EXPECT_EQ(GetAlarmListSize(), 6000);
  EXPECT_EQ(GetHistoryKeepDays(), 7);
  const std::optional<std::u16string> folder = GetAlarmFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(folder->find(u"\\qzVantorRuntime\\Project\\WebRoot\\Alarms\\"), std::u16string::npos);
  EXPECT_EQ(folder->back(), u'\\');
  // Built at once for a version above 301: the folder exists.
  std::string host = platform::toUtf8(*folder);
  // The folder is a panel path with backslashes; with slashes and behind the temporary root it
  // names the host directory to look for.
  for (char& c : host) c = c == '\\' ? '/' : c;
  EXPECT_TRUE(fs::is_directory(panel_.root().string() + host)) << host;
  FreeAlarmFolder();
  FreePaths();
}

TEST_F(AlarmFilesTest, BufferFilesLoadAsTheGeneratorExpects) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kDir / "buffer")) {
    if (entry.path().extension() != ".TXT") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    // Every fixture is copied to the same name. The file object ends with each pass, before the
    // next copy replaces what it had open.
    CProjectFile file(Place(entry.path(), "ALARMBUF.TXT"));
    CAlarmSlotList list(10);
    // An empty tag check is passed, so no record is left out because of its tag.
    list.Load(file, {});
    fs::path expected = entry.path();
    expected.replace_extension(".expected");
    EXPECT_EQ(Dump(list), qztest::readFile(expected));
    // The bad_ prefix marks the fixtures whose load must leave an error text. Their records are
    // compared all the same, so what remains of a damaged file is fixed too.
    const bool damaged = entry.path().filename().string().rfind("bad_", 0) == 0;
    EXPECT_EQ(list.LoadError().empty(), !damaged) << list.LoadError();
  }
  EXPECT_EQ(files, 8);
}

TEST_F(AlarmFilesTest, SavedListIsByteForByteTheGeneratorsFile) {
  CAlarmSlotList list(10);
  {
    // The copy is called IN.TXT to keep it apart from the ALARMBUF.TXT written below, and the
    // block closes it before the writer opens.
    CProjectFile file(Place(kDir / "buffer" / "good.TXT", "IN.TXT"));
    ASSERT_TRUE(list.Load(file, {}));
  }
  CProjectFileWriter out(u"\\ALARMBUF.TXT", kOpenWrite | kOpenCreateAlways, 0);
  ASSERT_TRUE(list.Save(out));
  // Closed before the comparison, so that all of the output is in the file when it is read back.
  out.Close();
  // The result is compared with saved.TXT and not with the good.TXT it was loaded from: the
  // generator states separately what a save writes.
  EXPECT_EQ(qztest::readFile(panel_.root() / "ALARMBUF.TXT"), qztest::readFile(kDir / "buffer" / "saved.TXT"));
}

}  // namespace
}  // namespace hmi
