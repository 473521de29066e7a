// The historian CSV export of a day: a day written by the data log's writer on the simulated clock (an hour
// east of UTC), exported, converted with iconv from UTF-16LE and compared with the golden file; its result
// line; a day without files; a large day written in several chunks each ending with its NUL.
#include "hmi/datalog/historian_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/data_log_testing.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/tags/tag.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace historian_export_test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Iconv(const fs::path& path) { return testing_support::Utf16LeThroughIconv(path); }

class HistorianExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
    platform::setClock(&clock_);
    clock_.setUtcOffsetMinutes(60);
    platform::SystemTime t;
    t.year = 2016;
    t.month = 3;
    t.day = 5;
    t.hour = 13;  // 14:07:09 local
    t.minute = 7;
    t.second = 9;
    ASSERT_TRUE(clock_.setWallClock(t));
    LogSettings settings;
    settings.useDefaultFolder = 0;
    settings.folder = u"\\Hist\\";
    SetLogSettingsForTests(settings);
    fs::create_directories(panel_.root() / "Hist");
  }
  void TearDown() override {
    FreeLogSettings();
    platform::setClock(nullptr);
  }
  // Tank (12.5 at 14:07:09, 13 with status 1 at 14:07:11), Pump (3.25 at 14:07:10) and Empty without a
  // record; the job of that day.
  DayLogExportJob WriteDay() {
    CDataLogDatabase writer(platform::kNoWindow, u"\\Hist\\", 7);
    EXPECT_TRUE(writer.OpenCatalogue());
    CTag tank(u"Tank"), pump(u"Pump"), empty(u"Empty");
    for (CTag* tag : {&tank, &pump, &empty}) tag->SetLogIndex(writer.BindTag(tag));
    writer.BindTag(nullptr);
    EXPECT_TRUE(writer.OpenToday());
    EXPECT_TRUE(writer.WriteLogValue(tank.GetLogIndex(), 12.5, 0));
    clock_.advance(std::chrono::seconds(1));
    EXPECT_TRUE(writer.WriteLogValue(pump.GetLogIndex(), 3.25, 0));
    clock_.advance(std::chrono::seconds(1));
    EXPECT_TRUE(writer.WriteLogValue(tank.GetLogIndex(), 13.0, 1));
    EXPECT_TRUE(writer.Flush());
    DayLogExportJob job;
    job.year = 2016;
    job.month = 3;
    job.day = 5;
    job.prefix = u"HIST01";
    job.tags = {{u"Tank", tank.GetLogIndex()}, {u"Empty", empty.GetLogIndex()}, {u"Pump", pump.GetLogIndex()}};
    return job;
  }
  fs::path ExportFolder() const { return panel_.root() / "Flash Storage" / "HistorianCSVFile"; }

  platform::SimClock clock_;
  qztest::TempPanel panel_;
};

TEST_F(HistorianExportTest, ADayIsExportedWithEveryRecordOfEachChainAndItsResultLine) {
  const DayLogExportJob job = WriteDay();
  EXPECT_EQ(RunDayLogExport(job), kExportSuccess);
  const fs::path csv = ExportFolder() / "16030500.DAT_Historian.CSV";
  ASSERT_TRUE(fs::exists(csv));
  // No byte-order mark: the header's first character first.
  EXPECT_EQ(ReadFile(csv).substr(0, 4), std::string("T\0a\0", 4));
  EXPECT_EQ(Iconv(csv), ReadFile(fs::path(QZ_DATALOG_TESTDATA_DIR) / "historian_export.golden"));
  // The result line, and one more for a second export of the same day (the file is made afresh).
  EXPECT_EQ(RunDayLogExport(job), kExportSuccess);
  const std::string log = ReadFile(ExportFolder() / "16030500.DAT_Historian.txt");
  const std::string line =
      "File:\\Flash Storage\\HistorianCSVFile\\16030500.DAT_Historian.CSV\tTime:2016-03-05 14Hr-07Min-11Sec\t"
      "File Creation:Success\r\n\r\n";
  EXPECT_EQ(log, line + line);
  EXPECT_EQ(Iconv(csv), ReadFile(fs::path(QZ_DATALOG_TESTDATA_DIR) / "historian_export.golden"));
}

TEST_F(HistorianExportTest, ADayWithoutFilesGivesOnlyItsResultLineBesideTheDayFileName) {
  WriteDay();
  DayLogExportJob job;
  job.year = 2016;
  job.month = 3;
  job.day = 4;
  job.prefix = u"HIST01";
  EXPECT_EQ(DaysBackOf(2016, 3, 4), 1);
  EXPECT_EQ(RunDayLogExport(job), kExportNoDayFiles);
  EXPECT_FALSE(fs::exists(ExportFolder() / "16030400.DAT_Historian.CSV"));
  const std::string log = ReadFile(panel_.root() / "Hist" / "16030400.DAT_Historian.txt");
  EXPECT_NE(log.find("\tFile Creation:Failed.VantorLog File does not exist\r\n\r\n"), std::string::npos) << log;
}

TEST_F(HistorianExportTest, ALargeDayIsWrittenInChunksOfAboutOneHundredThousandBytes) {
  CDataLogDatabase writer(platform::kNoWindow, u"\\Hist\\", 7);
  ASSERT_TRUE(writer.OpenCatalogue());
  CTag tag(u"Big");
  tag.SetLogIndex(writer.BindTag(&tag));
  writer.BindTag(nullptr);
  ASSERT_TRUE(writer.OpenToday());
  constexpr int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(writer.WriteLogValue(tag.GetLogIndex(), i, 0));
  DayLogExportJob job;
  job.year = 2016;
  job.month = 3;
  job.day = 5;
  job.prefix = u"P";
  job.tags = {{u"Big", tag.GetLogIndex()}};
  EXPECT_EQ(RunDayLogExport(job), kExportSuccess);
  const std::string text = Iconv(ExportFolder() / "16030500.DAT_Historian.CSV");
  // Every row (each ends with a tab and a line feed); the chunks each end with their NUL.
  size_t rows = 0, nuls = 0;
  for (size_t at = text.find("\t\n"); at != std::string::npos; at = text.find("\t\n", at + 2)) ++rows;
  for (char c : text) nuls += c == '\0' ? 1 : 0;
  EXPECT_EQ(rows, static_cast<size_t>(kRecords) + 1);
  const size_t rowBytes = (40 + 1 + 40 + 1 + 2) * 2;  // at least, in UTF-16
  EXPECT_GE(nuls, 1 + (kRecords * rowBytes) / kExportChunkBytes);
  EXPECT_EQ(text.back(), '\0');
  EXPECT_NE(text.find("P.Big"), std::string::npos);
  EXPECT_NE(text.find("1999.000000"), std::string::npos);
}

}  // namespace historian_export_test
}  // namespace hmi
