// The alarm manager's share of the tick on a simulated clock, with the real alarm module and history
// writer: the minute's check reports a missing history folder through the history failure message, and the
// first tick of a new day starts that day's history file. And the shut-down: the alarm list goes first (its
// history lines and buffer file written), then the groups, then the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace main_frame_alarms_tick_test {

using namespace hmi;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class AlarmTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    SetTickPacer(&pacer_);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::ReadSampleTagProject(panel_.root()));
    LoadAlarmSettings();
    FreeAlarmFolder();

    MainFrameServices services;
    services.runTime = &runTime_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
    auto logging = std::make_unique<CTag>(u"#AlarmLogging");
    logging->SetDataType(kTagTypeDigital);
    frame_->TagDatabase()->InsertTag(std::move(logging));
    frame_->TagDatabase()->BindGroups(nullptr);
    frame_->changeQueue = CTagChangeQueue::ForTags(frame_->TagDatabase()->GetCount());
    Logging().SetValue(1.0);
    platform::setDialogResponder([this](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      boxes_.push_back(q.text);
      return platform::DialogAnswer{};
    });
  }
  void TearDown() override {
    platform::setDialogResponder({});
    pacer_.ThawAll();
    StopTickThread();
    frame_.reset();
    SetTickPacer(nullptr);
    CStringTable::Free();
    FreeAlarmFolder();
    FreePaths();
    platform::setClock(nullptr);
  }
  CTag& Logging() { return *frame_->TagDatabase()->FindTag(u"#AlarmLogging"); }
  void Pass() { main_frame_testing::TickPass(*frame_, pacer_); }
  void Advance(std::chrono::milliseconds step) {
    clock_.advance(step);
    Pass();
  }
  fs::path HistoryFolder() const { return platform::resolvePanelPath(GetAlarmFolder().value_or(u"\\none\\")); }
  std::vector<std::string> HistoryFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(HistoryFolder(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Document_", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::SimClock clock_;
  main_frame_testing::StepPacer pacer_;
  qztest::TempPanel panel_;
  IRunTimeServices runTime_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::u16string> boxes_;
};

TEST_F(AlarmTickTest, MinuteCheckReportsAMissingFolderAndTheNewDayStartsItsFile) {
  platform::SystemTime evening;
  evening.year = 2026;
  evening.month = 12;
  evening.day = 17;
  evening.hour = 23;
  evening.minute = 57;
  evening.second = 58;
  ASSERT_TRUE(clock_.setWallClock(evening));
  ASSERT_TRUE(GetAlarmFolder().has_value());
  ASSERT_TRUE(frame_->m_alarms.CreateHistoryWriter());
  const std::vector<std::string> first = HistoryFiles();
  ASSERT_EQ(first.size(), 1u);
  main_frame_testing::StartRunTime(*frame_, pacer_);
  Pass();             // the first reading: nothing is new
  Advance(1000ms);    // 23:57:59
  Advance(1000ms);    // 23:58:00, a new minute: the folder is there
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Logging().GetValue(), 1.0);

  // The folder goes away: the next minute's check reports it once, alarm logging goes off.
  const fs::path folder = HistoryFolder();
  fs::remove_all(folder);
  Advance(59000ms);  // 23:58:59
  EXPECT_TRUE(boxes_.empty());
  Advance(1000ms);  // 23:59:00
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], CStringTable::Get(kTextHistoryFailed));
  EXPECT_EQ(Logging().GetValue(), 0.0);

  // Back and logging on again: the new day starts its own file at its first tick.
  fs::create_directories(folder);
  Logging().SetValue(1.0);
  Advance(1000ms);  // 23:59:01, the pause the box asked for
  Advance(58000ms);  // 23:59:59
  EXPECT_EQ(boxes_.size(), 1u);
  const std::vector<std::string> before = HistoryFiles();
  Advance(1000ms);  // 00:00:00 of a new day
  const std::vector<std::string> after = HistoryFiles();
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(after, first);
  EXPECT_EQ(boxes_.size(), 1u);
}

// A group whose deletion tells what was on disk then.
class WatchedGroup : public CAlarmGroup {
 public:
  WatchedGroup(std::function<void()> onDelete) : CAlarmGroup(u"Tank", 0, std::nullopt), onDelete_(std::move(onDelete)) {}
  ~WatchedGroup() override { onDelete_(); }

 private:
  std::function<void()> onDelete_;
};

class WatchedPrinter : public IAlarmPrinter {
 public:
  explicit WatchedPrinter(std::function<void()> onDelete) : onDelete_(std::move(onDelete)) {}
  ~WatchedPrinter() override { onDelete_(); }
  int32_t PrintRecord(const CAlarmRecord&, const CTag&) override { return 1; }

 private:
  std::function<void()> onDelete_;
};

TEST_F(AlarmTickTest, ShutdownWritesTheHistoryAndTheBufferThenFreesTheGroupsThenThePrinter) {
  // A writer with a list file (the module's keeps one beside the retentive store).
  AlarmHistoryConfig config;
  config.slotCount = 10;
  config.keepDays = 7;
  config.folder = GetAlarmFolder();
  config.bufferPath = u"\\Flash Storage\\Retain\\ALARMBUF.TXT";
  const fs::path buffer = platform::resolvePanelPath(config.bufferPath);
  fs::create_directories(buffer.parent_path());
  frame_->m_alarms.historyWriter = std::make_unique<CAlarmHistoryWriter>(std::move(config));
  CAlarmHistoryWriter& writer = *frame_->m_alarms.historyWriter;
  ASSERT_TRUE(writer.StartHistoryFile());
  std::vector<std::string> order;
  const auto historyText = [&] {
    std::string text;
    for (const std::string& name : HistoryFiles()) {
      std::ifstream in(HistoryFolder() / name, std::ios::binary);
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  };
  frame_->m_alarmGroups.groups.Insert(new WatchedGroup([&] {
    order.push_back("groups");
    // The history lines and the list file were written before.
    EXPECT_NE(historyText().find("Boiler_7"), std::string::npos);
    EXPECT_TRUE(fs::exists(buffer));
  }));
  frame_->m_alarms.printer = std::make_unique<WatchedPrinter>([&] {
    order.push_back("printer");
    EXPECT_EQ(frame_->m_alarmGroups.groups.GetCount(), 0);
  });
  auto record = std::make_unique<CAlarmRecord>(u"Boiler_7", 1, 61.0, 50.0, 1, 0, 0, u"Tank", u"", u"", 0, u"");
  writer.AppendRecord(*record);
  writer.AddRecord(std::move(record), 0, nullptr);
  EXPECT_EQ(historyText().find("Boiler_7"), std::string::npos);  // pending until the flush
  EXPECT_FALSE(fs::exists(buffer));
  frame_->m_alarms.ShutdownAlarmObjects(*frame_);
  EXPECT_EQ(order, (std::vector<std::string>{"groups", "printer"}));
  EXPECT_EQ(frame_->m_alarms.historyWriter, nullptr);
  EXPECT_EQ(frame_->m_alarms.printer, nullptr);
  EXPECT_NE(historyText().find("Boiler_7"), std::string::npos);
}

}  // namespace main_frame_alarms_tick_test
