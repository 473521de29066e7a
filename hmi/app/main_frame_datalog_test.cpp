// The data-logging engine in a real main window over the project of tools/projgen's datalog-project, started
// by the real start-up sequence on the simulated clock, the day files read back by a reader of their own:
//  - deadband logging of stored changes (a deadband of 0.5 logs 10.5, not 10.4), none for tags of groups
//    that scripts log, for tags not enabled and while "#DataLogging" is 0, where only the status-1 record of
//    a ":LogEnbl" switched off is written;
//  - the snapshots of the run-time start and stop, the period and the day change (two: into the old day's
//    files and into the new day's);
//  - the automatic log scripts of modes 1 and 2 as definitions and as running scripts, their _AUTOLOG_ lines
//    answered through WMR_LOGGROUPNOW, WMR_AUTOLOG's period limits, WMR_LOGSWITCH and WMR_DATALOGFAIL.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_datalog.h"
#include "hmi/app/main_frame_scripts.h"
#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/binary_file.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/historian_export.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"
#include "platform/controls/responder.h"
#include "platform/fs/panel_path.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace main_frame_datalog_test {

using namespace hmi;
using namespace hmi::startup_testing;

struct Logged {
  float value;
  int16_t status;
  bool operator==(const Logged& other) const = default;
};
std::ostream& operator<<(std::ostream& out, const Logged& l) { return out << "{" << l.value << "," << l.status << "}"; }

class DataLogFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    SetTickPacer(&pacer_);
    SetGuiThread();
    ASSERT_TRUE(CStringTable::Load());
    SetWall(2016, 12, 19, 10, 0, 0);
    platform::setDialogResponder([this](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      boxes_.push_back(q.text);
      return platform::DialogAnswer{};
    });
  }
  void TearDown() override {
    CBinaryFile::SetFreeSpaceSource({});
    pacer_.ThawAll();
    StopTickThread();
    frame_.reset();
    platform::setDialogResponder({});
    SetTickPacer(nullptr);
    CAppSettings::ResetToDefaults();
    CStringTable::Free();
    FreePaths();
    CProjectPaths::FreeAll();
    FreeLogSettings();
    platform::Message message;
    while (platform::peekMessage(&message)) {
    }
    platform::setClock(nullptr);
  }
  void SetWall(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
    platform::SystemTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    ASSERT_TRUE(clock_.setWallClock(t));
  }
  // The project made with these options, started by the start-up sequence with the own data log, scripts,
  // run-time services and alarms.
  void Start(std::vector<std::string> options = {},
             const std::function<void(const std::filesystem::path& project)>& edit = {}) {
    options.insert(options.begin(), "datalog-project");
    ASSERT_EQ(hmi::testing::CopyTestProject(options, panel_.root()), "");
    if (edit) edit(panel_.root() / "Flash Storage" / "QzProject");
    FreePaths();
    CProjectPaths::FreeAll();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    MainFrameServices services;
    services.startup = &startup_;
    services.close = &close_;
    services.devices = &devices_;
    startup_.onStep = [this](StartupStep step) {
      if (step == StartupStep::kBuildAutoLogScripts) {
        for (const CScriptDefinition* d = Log().Engine().AutoLogScripts(); d; d = d->GetNext())
          definitions_.push_back({std::u16string(d->GetName()), std::u16string(d->GetBody()), d->GetKind(),
                                  d->GetPeriod(), d->GetTriggerMode(), std::u16string(d->GetTriggerText())});
      }
    };
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    ASSERT_TRUE(frame_->RunStartup());
    ASSERT_TRUE(pacer_.Settle());
  }
  CFrameDataLog& Log() { return *frame_->m_dataLogHost; }
  std::filesystem::path History() const {
    return panel_.root() / "qzVantorRuntime" / "Project" / "WebRoot" / "History" / "Skeleton Project";
  }
  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    EXPECT_NE(tag, nullptr) << platform::toUtf8(name);
    return *tag;
  }
  void Write(std::u16string_view name, double value, int32_t field = kFieldValue) {
    CTag& tag = Tag(name);
    TagWriteRequest* request = tag.GetDataType() == kTagTypeDigital && field == kFieldValue
                                   ? NewTagWriteDiscrete(tag.GetId(), field, static_cast<int32_t>(value))
                                   : NewTagWriteAnalog(tag.GetId(), field, value);
    frame_->SendMessage(WMR_WRITETAG, 0, reinterpret_cast<platform::LParam>(request));
  }
  // The records of the tag's series in the day `daysBack` days before today, in chain order.
  std::vector<Logged> Records(std::u16string_view name, int32_t daysBack = 0) {
    std::vector<Logged> out;
    const int32_t series = Tag(name).GetLogIndex();
    CDataLogDatabase reader(platform::kNoWindow, GetHistoryFolder(), 0);
    if (series < 0 || !reader.OpenDayFiles(daysBack)) return out;
    std::string error;
    EXPECT_TRUE(reader.WalkSeries(series, [&](int32_t, const DataLogRecord& r) {
      out.push_back({r.value, r.status});
      return true;
    }, &error)) << error;
    return out;
  }
  int32_t RecordCount(int32_t daysBack = 0) {
    CDataLogDatabase reader(platform::kNoWindow, GetHistoryFolder(), 0);
    return reader.OpenDayFiles(daysBack) ? reader.RecordCount() : -1;
  }
  // The tick's seconds: the clock `seconds` further, one pass each.
  void Seconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.advance(std::chrono::seconds(1));
      ASSERT_NO_FATAL_FAILURE(main_frame_testing::TickPass(*frame_, pacer_));
      frame_->m_scripts.scripts->TickScripts(GetTicksSinceStart());
      main_frame_testing::PumpMessages();
    }
  }
  CScript* RunningScript(std::u16string_view name) {
    for (CScript* script : frame_->m_scripts.scripts->ScriptEngine()->RunningScripts())
      if (script->GetName() == name) return script;
    return nullptr;
  }

  struct Definition {
    std::u16string name, body;
    int32_t kind, period, triggerMode;
    std::u16string trigger;
  };

  platform::SimClock clock_;
  main_frame_testing::StepPacer pacer_;
  qztest::TempPanel panel_;
  FakeStartup startup_;
  FakeClose close_;
  FakeDevices devices_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::u16string> boxes_;
  std::vector<Definition> definitions_;
};

TEST_F(DataLogFrameTest, StoredChangesAreLoggedBeyondTheirDeadbandOnlyForGroupsLoggedOnChange) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(boxes_, std::vector<std::u16string>{});
  // The run-time start's snapshot: every enabled tag that takes part (Tank1 waits for its condition,
  // Skipped's group skips the day files, Quiet is not enabled).
  EXPECT_EQ(Records(u"Level"), (std::vector<Logged>{{10.0f, 0}}));
  EXPECT_EQ(Records(u"Flow"), (std::vector<Logged>{{3.0f, 0}}));
  EXPECT_EQ(Records(u"Tank1"), std::vector<Logged>{});
  EXPECT_EQ(Tag(u"Quiet").GetLogIndex(), -1);
  EXPECT_EQ(Records(u"Skipped"), std::vector<Logged>{});
  Write(u"Level", 10.4);
  EXPECT_EQ(Records(u"Level").size(), 1u);
  Write(u"Level", 10.5);
  Write(u"Level", 10.7);  // 0.2 from the last logged value
  Write(u"Level", 9.9);   // 0.6 below it
  EXPECT_EQ(Records(u"Level"), (std::vector<Logged>{{10.0f, 0}, {10.5f, 0}, {9.9f, 0}}));
  // A group logged by its script, a tag not enabled and one of a group that skips the day files: nothing.
  Write(u"Flow", 50.0);
  Write(u"Quiet", 50.0);
  Write(u"Skipped", 50.0);
  EXPECT_EQ(Records(u"Flow").size(), 1u);
  EXPECT_EQ(Records(u"Skipped"), std::vector<Logged>{});
  // Switching logging off writes the end record; on again, the next change is logged.
  Write(u"Level", 0.0, kFieldLogEnbl);
  Write(u"Level", 20.0);
  Write(u"Level", 1.0, kFieldLogEnbl);
  Write(u"Level", 30.0);
  EXPECT_EQ(Records(u"Level"),
            (std::vector<Logged>{{10.0f, 0}, {10.5f, 0}, {9.9f, 0}, {9.9f, 1}, {20.0f, 0}, {30.0f, 0}}));
}

TEST_F(DataLogFrameTest, WithTheMasterSwitchOffOnlyTheEndRecordOfADisabledTagIsLogged) {
  ASSERT_NO_FATAL_FAILURE(Start({"--logging-switch", "0"}));
  Write(u"Level", 12.0);
  ASSERT_NO_FATAL_FAILURE(Seconds(61));  // the periodic group's script and the minute work run
  Write(u"Level", 0.0, kFieldLogEnbl);
  EXPECT_EQ(RecordCount(), 1);
  EXPECT_EQ(Records(u"Level"), (std::vector<Logged>{{12.0f, 1}}));
}

TEST_F(DataLogFrameTest, TheDayChangeWritesASnapshotIntoEachDaysFiles) {
  SetWall(2016, 12, 19, 23, 58, 30);
  ASSERT_NO_FATAL_FAILURE(Start());
  Write(u"Level", 11.0);
  EXPECT_EQ(Records(u"Level"), (std::vector<Logged>{{10.0f, 0}, {11.0f, 0}}));
  // Over midnight: the tick's day change.
  ASSERT_NO_FATAL_FAILURE(Seconds(90));
  EXPECT_EQ(Records(u"Level", 1), (std::vector<Logged>{{10.0f, 0}, {11.0f, 0}, {11.0f, 0}}));
  EXPECT_EQ(Records(u"Level", 0), (std::vector<Logged>{{11.0f, 0}}));
  EXPECT_EQ(Records(u"Flow", 0).front(), (Logged{3.0f, 0}));
  EXPECT_EQ(boxes_, std::vector<std::u16string>{});
}

TEST_F(DataLogFrameTest, SnapshotsComeEveryPeriodAndTheStopEndsEveryTag) {
  ASSERT_NO_FATAL_FAILURE(Start({"--period", "5"}));
  EXPECT_EQ(Log().Engine().SnapshotPeriod(), 5);
  Write(u"Level", 10.2);  // within the deadband: the snapshot takes it
  ASSERT_NO_FATAL_FAILURE(Seconds(4 * 60));
  EXPECT_EQ(Records(u"Level").size(), 1u);
  ASSERT_NO_FATAL_FAILURE(Seconds(60));
  EXPECT_EQ(Records(u"Level"), (std::vector<Logged>{{10.0f, 0}, {10.2f, 0}}));
  // The run-time stop: status 1 for every tag that takes part.
  frame_->m_dataLog.dataLog->SwitchDataLogging(true);
  EXPECT_EQ(Records(u"Level").back(), (Logged{10.2f, 1}));
  EXPECT_EQ(Records(u"Counter").back().status, 1);
}

TEST_F(DataLogFrameTest, AutomaticLogScriptsOfModesOneAndTwoAreBuiltAndAnsweredThroughLogGroupNow) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(definitions_.size(), 2u);
  // In list order: Cond (mode 2, "1,Tank1>50,3"), then Periodic (mode 1, "4").
  EXPECT_EQ(definitions_[0].name, u"_AUTOLOG_Cond");
  EXPECT_EQ(definitions_[0].kind, kScriptOnExpression);
  EXPECT_EQ(definitions_[0].triggerMode, kTriggerWhileTrue);
  EXPECT_EQ(definitions_[0].trigger, u"Tank1>50");
  EXPECT_EQ(definitions_[0].period, 30000);
  EXPECT_EQ(definitions_[0].body, u"_AUTOLOG_ Cond,Tank1>50\r\n");
  EXPECT_EQ(definitions_[1].name, u"_AUTOLOG_Periodic");
  EXPECT_EQ(definitions_[1].kind, kScriptPeriodic);
  EXPECT_EQ(definitions_[1].period, 60000);
  EXPECT_EQ(definitions_[1].body, u"_AUTOLOG_ Periodic\r\n");
  // The temporary list is gone; the scripts run.
  EXPECT_EQ(Log().Engine().AutoLogScripts(), nullptr);
  CScript* periodic = RunningScript(u"_AUTOLOG_Periodic");
  ASSERT_NE(periodic, nullptr);
  EXPECT_EQ(periodic->GetPeriod(), 60000u);
  EXPECT_EQ(Tag(u"Tank1").GetLogMark(), 0);

  // The periodic script's line logs its group through WMR_LOGGROUPNOW.
  Write(u"Flow", 4.0);
  ASSERT_NO_FATAL_FAILURE(Seconds(61));
  EXPECT_EQ(Records(u"Flow"), (std::vector<Logged>{{3.0f, 0}, {4.0f, 0}}));
  EXPECT_EQ(Records(u"Counter"), (std::vector<Logged>{{0.0f, 0}, {0.0f, 0}}));
  // The condition's script: while Tank1 > 50 its tags are logged and take part in snapshots again.
  Write(u"Tank1", 60.0);
  ASSERT_NO_FATAL_FAILURE(Seconds(2));
  const std::vector<Logged> tank = Records(u"Tank1");
  ASSERT_FALSE(tank.empty());
  EXPECT_EQ(tank.front(), (Logged{60.0f, 0}));
  EXPECT_EQ(Tag(u"Tank1").GetLogMark(), 1);
  // The statement's answer for a condition at or below 0 is status 1, which ends the tag's logging.
  frame_->SendMessage(WMR_LOGGROUPNOW, 1, reinterpret_cast<platform::LParam>(u"cond"));
  EXPECT_EQ(Records(u"Tank1").back(), (Logged{60.0f, 1}));
  EXPECT_EQ(Tag(u"Tank1").GetLogMark(), 0);
  // An unknown group does nothing.
  const int32_t before = RecordCount();
  frame_->SendMessage(WMR_LOGGROUPNOW, 0, reinterpret_cast<platform::LParam>(u"NoSuchGroup"));
  EXPECT_EQ(RecordCount(), before);
}

TEST_F(DataLogFrameTest, AutoLogMessageSetsThePeriodWithinItsLimits) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CScript* periodic = RunningScript(u"_AUTOLOG_Periodic");
  ASSERT_NE(periodic, nullptr);
  struct Case {
    platform::WParam seconds;
    uint32_t ms;
  };
  for (const Case& c : {Case{0, 1000}, Case{7, 7000}, Case{3000000, 2000000000u}, Case{2000000, 2000000000u},
                        Case{1, 1000}}) {
    frame_->SendMessage(WMR_AUTOLOG, c.seconds, reinterpret_cast<platform::LParam>(u"PERIODIC"));
    EXPECT_EQ(periodic->GetPeriod(), c.ms) << c.seconds;
  }
  // Only periodic scripts: the condition's script keeps its period.
  CScript* cond = RunningScript(u"_AUTOLOG_Cond");
  ASSERT_NE(cond, nullptr);
  const uint32_t condPeriod = cond->GetPeriod();
  frame_->SendMessage(WMR_AUTOLOG, 9, reinterpret_cast<platform::LParam>(u"Cond"));
  EXPECT_EQ(cond->GetPeriod(), condPeriod);
}

TEST_F(DataLogFrameTest, LogSwitchAndDataLogFailWorkThroughTheTagWrites) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The root group holds every group: all tags switched off, each writes its end record.
  frame_->SendMessage(WMR_LOGSWITCH, 0, reinterpret_cast<platform::LParam>(u"RootAlarmGroup"));
  EXPECT_EQ(Tag(u"Level").GetLogEnabled(), 0);
  EXPECT_EQ(Tag(u"Flow").GetLogEnabled(), 0);
  EXPECT_EQ(Records(u"Level").back(), (Logged{10.0f, 1}));
  // On again for one group: its tag logs its value as the logging starts again.
  frame_->SendMessage(WMR_LOGSWITCH, 1, reinterpret_cast<platform::LParam>(u"onchange"));
  EXPECT_EQ(Tag(u"Level").GetLogEnabled(), 1);
  EXPECT_EQ(Tag(u"Flow").GetLogEnabled(), 0);
  const std::vector<Logged> switched = {{10.0f, 0}, {10.0f, 1}, {10.0f, 0}};
  EXPECT_EQ(Records(u"Level"), switched);
  // Data logging switched off: "#DataLogging" 0, the box shown once; a second request finds it off.
  EXPECT_EQ(frame_->SendMessage(WMR_DATALOGFAIL, 0, 0), 1);
  EXPECT_EQ(Tag(u"#DataLogging").GetValue(), 0.0);
  EXPECT_EQ(boxes_, std::vector<std::u16string>{CStringTable::Get(kTextDataLoggingStopped)});
  EXPECT_EQ(frame_->SendMessage(WMR_DATALOGFAIL, 0, 0), 1);
  EXPECT_EQ(boxes_.size(), 1u);
  Write(u"Level", 50.0);
  EXPECT_EQ(Records(u"Level"), switched);
  // The writing database, for senders in this process.
  EXPECT_EQ(frame_->SendMessage(WMR_DATALOGDB, 0, 0),
            reinterpret_cast<platform::LResult>(Log().Engine().Database()));
}

TEST_F(DataLogFrameTest, HistorianCsvExportsTheDayOnAWorkerAndFreesTheRequest) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Write(u"Level", 12.0);
  HistorianExportRequest* request = NewHistorianExportRequest(2016, 12, 19, 0, u"SRV");
  frame_->PostMessage(WMR_HISTORIANCSV, 0, reinterpret_cast<platform::LParam>(request));
  main_frame_testing::PumpMessages();
  Log().WaitForExports();
  const std::filesystem::path folder = panel_.root() / "Flash Storage" / "HistorianCSVFile";
  std::ifstream log(folder / "16121900.DAT_Historian.txt", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(line.find("File Creation:Success"), std::string::npos) << line;
  std::ifstream csv(folder / "16121900.DAT_Historian.CSV", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  std::string narrow;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) narrow += bytes[i];
  EXPECT_NE(narrow.find("SRV.Level"), std::string::npos);
  EXPECT_NE(narrow.find("12.000000"), std::string::npos);
}

TEST_F(DataLogFrameTest, DamagedLogFilesAreShownWithTheirFieldsAndTheStartupGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start({}, [](const std::filesystem::path& project) {
    std::ofstream(project / "Log.txt", std::ios::binary | std::ios::trunc) << "304\r\n5\r\nseven\r\n";
    std::ofstream(project / "LogGroup.txt", std::ios::binary | std::ios::trunc)
        << "304\r\n1\r\n304\r\n9\r\n0\r\n\"OnChange\"\r\n";
  }));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_NE(boxes_[0].find(u"Log.txt: line 3, field retention days, value \"seven\": not a number"), std::u16string::npos)
      << platform::toUtf8(boxes_[0]);
  EXPECT_NE(boxes_[1].find(u"LogGroup.txt: line 4 (record 1 of 1), field log mode, value 9"), std::u16string::npos)
      << platform::toUtf8(boxes_[1]);
  EXPECT_TRUE(frame_->IsStarted());
  // The group's refused mode is 0: its tag is logged on change.
  Write(u"Level", 20.0);
  EXPECT_EQ(Records(u"Level").back(), (Logged{20.0f, 0}));
}

TEST_F(DataLogFrameTest, ALowDiskSwitchesDataLoggingOffAtTheNextMinute) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CBinaryFile::SetFreeSpaceSource([](std::u16string_view, uint64_t* free) {
    *free = 1000;
    return true;
  });
  ASSERT_NO_FATAL_FAILURE(Seconds(61));
  EXPECT_EQ(Tag(u"#DataLogging").GetValue(), 0.0);
  EXPECT_EQ(boxes_, std::vector<std::u16string>{CStringTable::Get(kTextDataLoggingStopped)});
  Write(u"Level", 30.0);
  EXPECT_EQ(Records(u"Level"), (std::vector<Logged>{{10.0f, 0}}));
}

TEST_F(DataLogFrameTest, ANewDayWhoseFilesDoNotOpenIsShownOnceAndTriedAgainEveryMinute) {
  SetWall(2016, 12, 19, 23, 59, 30);
  ASSERT_NO_FATAL_FAILURE(Start());
  // A folder where the new day's data file belongs.
  std::filesystem::create_directories(History() / "16122000.DAT");
  // The file's own report (the system's error text) comes with each failed open; the day's message once.
  const auto dayMessages = [&] {
    return std::count(boxes_.begin(), boxes_.end(), CStringTable::Get(kTextDataLogFileNotOpened));
  };
  ASSERT_NO_FATAL_FAILURE(Seconds(60));
  EXPECT_EQ(dayMessages(), 1);
  EXPECT_EQ(frame_->m_dataLog.dataLogFileGood, 0);
  ASSERT_NO_FATAL_FAILURE(Seconds(60));
  EXPECT_EQ(dayMessages(), 1);
  EXPECT_EQ(frame_->m_dataLog.dataLogFileGood, 0);
  std::filesystem::remove(History() / "16122000.DAT");
  ASSERT_NO_FATAL_FAILURE(Seconds(60));
  EXPECT_EQ(frame_->m_dataLog.dataLogFileGood, 1);
  EXPECT_EQ(dayMessages(), 1);
  EXPECT_EQ(Records(u"Level", 0), (std::vector<Logged>{{10.0f, 0}}));
}

TEST_F(DataLogFrameTest, ACatalogueThatCannotOpenStopsDataLoggingWithItsMessageNotTheStartup) {
  // A folder where the catalogue should be: it cannot be opened as a file.
  std::filesystem::create_directories(
      platform::resolvePanelPath(u"\\qzVantorRuntime\\Project\\WebRoot\\History\\Skeleton Project\\DATABASE.LOG"));
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(frame_->IsStarted());
  EXPECT_EQ(Tag(u"#DataLogging").GetValue(), 0.0);
  EXPECT_NE(std::find(boxes_.begin(), boxes_.end(), CStringTable::Get(kTextDataLoggingStopped)), boxes_.end());
}

}  // namespace main_frame_datalog_test
