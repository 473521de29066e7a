// The alarm settings and buffer files that tools/projgen/alarm_files.py writes from the format tables, each
// with the reading it expects (QZ_ALARM_FILES_DIR).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/alarms/alarm_list.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/base/paths.h"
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

std::string Dump(const AlarmSettings& s) {
  char line[256];
  std::snprintf(line, sizeof line, "version=%d port=%d slots=%d print=%d event=%d syserr=%d keep=%d\n", s.version,
                s.printerPort, s.AlarmListSlots(), s.printAlarms, s.eventLogging, s.systemErrorLogging, s.keepDays);
  return line + ("colours=" + Join(s.colours) + "\nformats=" + Join(s.columnFormats) + "\npositions=" +
                 Join(s.columnPositions) + "\n");
}

std::string Narrow(const char16_t* text) { return platform::toUtf8(std::u16string_view(text)); }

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
    fs::copy_file(fixture, panel_.root() / name, fs::copy_options::overwrite_existing);
    return platform::fromUtf8("\\" + name);
  }
  qztest::TempPanel panel_;
};

TEST_F(AlarmFilesTest, SettingsOfEveryVersionReadAsTheGeneratorExpects) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kDir / "settings")) {
    if (entry.path().extension() == ".expected") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const std::u16string path = Place(entry.path(), entry.path().filename().string());
    CProjectFile file(path);
    ASSERT_TRUE(file.IsOpen());
    AlarmSettings settings;
    ReadAlarmSettings(file, settings);
    fs::path expected = entry.path();
    expected.replace_extension(".expected");
    EXPECT_EQ(Dump(settings), qztest::readFile(expected));
  }
  EXPECT_EQ(files, 6);
}

TEST_F(AlarmFilesTest, LoadAlarmSettingsFromTheProjectFolder) {
  fs::create_directories(panel_.root() / "Proj");
  ASSERT_TRUE(ReadProjectFolder(u"\\Proj\\"));
  LoadAlarmSettings();  // no Alarm.txt
  EXPECT_EQ(Dump(CurrentAlarmSettings()), qztest::readFile(kDir / "settings" / "missing_defaults.expected"));
  EXPECT_FALSE(IsEventLoggingOn());
  EXPECT_TRUE(IsSystemErrorLoggingOn());
  EXPECT_EQ(GetAlarmListSize(), 10);

  fs::copy_file(kDir / "settings" / "v302.txt", panel_.root() / "Proj" / "Alarm.txt");
  LoadAlarmSettings();
  EXPECT_EQ(GetAlarmListSize(), 6000);
  EXPECT_EQ(GetHistoryKeepDays(), 7);
  const std::optional<std::u16string> folder = GetAlarmFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(folder->find(u"\\qzVantorRuntime\\Project\\WebRoot\\Alarms\\"), std::u16string::npos);
  EXPECT_EQ(folder->back(), u'\\');
  // Built at once for a version above 301: the folder exists.
  std::string host = platform::toUtf8(*folder);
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
    CProjectFile file(Place(entry.path(), "ALARMBUF.TXT"));
    CAlarmSlotList list(10);
    list.Load(file, {});
    fs::path expected = entry.path();
    expected.replace_extension(".expected");
    EXPECT_EQ(Dump(list), qztest::readFile(expected));
    const bool damaged = entry.path().filename().string().rfind("bad_", 0) == 0;
    EXPECT_EQ(list.LoadError().empty(), !damaged) << list.LoadError();
  }
  EXPECT_EQ(files, 8);
}

TEST_F(AlarmFilesTest, SavedListIsByteForByteTheGeneratorsFile) {
  CAlarmSlotList list(10);
  {
    CProjectFile file(Place(kDir / "buffer" / "good.TXT", "IN.TXT"));
    ASSERT_TRUE(list.Load(file, {}));
  }
  CProjectFileWriter out(u"\\ALARMBUF.TXT", kOpenWrite | kOpenCreateAlways, 0);
  ASSERT_TRUE(list.Save(out));
  out.Close();
  EXPECT_EQ(qztest::readFile(panel_.root() / "ALARMBUF.TXT"), qztest::readFile(kDir / "buffer" / "saved.TXT"));
}

}  // namespace
}  // namespace hmi
