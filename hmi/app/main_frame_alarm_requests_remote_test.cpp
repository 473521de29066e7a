// The number of alarm definitions asked by another process (a real second process): WMR_ALARMCOUNT carries
// only integers, so the main window answers it across the process boundary; the copy of the definitions
// (WMR_ALARMCOPY) and the export (WMR_ALARMQUERY), which carry addresses, are refused there.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_definitions.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"

namespace main_frame_alarm_requests_remote_test {

using namespace hmi;
using namespace std::chrono_literals;

// args: a message. Sends it to the main window of the panel. Exit code: the answer (0 .. 98; 99 above), or
// 100 + the send status when it was not handled (101 no window, 103 refused).
QZ_CHILD_ROLE(askMainWindow) { return main_frame_testing::SendToMainFrame(std::stoul(args.at(0)), 8, 0); }

class RemoteDefinitionsTest : public main_frame_testing::RemoteMainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    frame_ = std::make_unique<CMainFrame>(true, false, false, MainFrameServices{});
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    auto database = std::make_unique<CTagDatabase>();
    auto level = std::make_unique<CTag>(u"Tank_Level");
    level->SetDataType(kTagTypeAnalog);
    level->SetAlarmFlags(kAlarmFlagHi | kAlarmFlagMinorPercent | kAlarmFlagRateOfChange);
    level->EnsureAlarmRecords();
    database->InsertTag(std::move(level));
    database->BindGroups(nullptr);
    frame_->m_tags.tagDatabase = std::move(database);
  }
  void TearDown() override {
    RemoteMainFrameTest::TearDown();
    FreeAlarmHistoryObjects();
  }
  int Ask(uint32_t message) { return AskFromRole("askMainWindow", {std::to_string(message)}); }
};

TEST_F(RemoteDefinitionsTest, AnotherProcessGetsTheNumberOfDefinitionsAndNoAddressMessages) {
  EXPECT_EQ(Ask(WMR_ALARMCOUNT), 0);  // not built yet
  frame_->m_alarmRequests.BuildAlarmDefinitions(*frame_);
  EXPECT_EQ(Ask(WMR_ALARMCOUNT), 3);  // level, percent deviation, rate of change
  EXPECT_EQ(Ask(WMR_ALARMCOPY), 103);
  EXPECT_EQ(Ask(WMR_ALARMQUERY), 103);
  EXPECT_EQ(Ask(WMR_ALARMACKREC), 103);
}

}  // namespace main_frame_alarm_requests_remote_test
