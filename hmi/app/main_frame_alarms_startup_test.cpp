// The alarm manager's share of the start-up on a generated project: its steps in their order, the logging
// switches (on until Alarm.txt's are copied in), the digital tags' alarm defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/base/string_table.h"
#include "platform/controls/responder.h"
#include "platform/text/format.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"

namespace main_frame_alarms_startup_test {

using namespace hmi;
using namespace hmi::startup_testing;

class AlarmStartupTest : public FrameFixture {};

TEST_F(AlarmStartupTest, AlarmStepsRunInTheirOrderWithTheSwitchesOnUntilAlarmTxtIsCopiedIn) {
  WriteProject({});
  startup_.alarmPrinter = true;
  std::vector<int32_t> switchesAtSettings, switchesAfter;
  startup_.onStep = [&](StartupStep step) {
    if (step == StartupStep::kReadAlarmSettings) {
      switchesAtSettings = {frame_->m_alarms.eventLogging, frame_->m_alarms.systemErrorLogging};
    } else if (step == StartupStep::kLoadLoggingSwitches) {
      switchesAfter = {frame_->m_alarms.eventLogging, frame_->m_alarms.systemErrorLogging};
    }
  };
  MakeFrame();
  EXPECT_EQ(frame_->m_alarms.eventLogging, 1);
  EXPECT_EQ(frame_->m_alarms.systemErrorLogging, 1);
  ASSERT_TRUE(frame_->RunStartup());
  // The alarm manager's status texts, in the order they were shown.
  const std::vector<uint32_t> alarmSteps = {11602, 11605, 11607, 11611, 11614, 11645, 11621, 11622, 11625, 11647, 11639};
  std::vector<uint32_t> shown;
  for (uint32_t id : Shown()) {
    if (std::find(alarmSteps.begin(), alarmSteps.end(), id) != alarmSteps.end()) shown.push_back(id);
  }
  EXPECT_EQ(shown, alarmSteps);
  EXPECT_EQ(Count(StartupStep::kInitDigitalAlarmDefaults), 1u);
  EXPECT_EQ(Count(StartupStep::kCreateAlarmPrinter), 1u);
  // 1 before step 11602; Alarm.txt's (the project's is empty: both off) from it on.
  EXPECT_EQ(switchesAtSettings, (std::vector<int32_t>{1, 1}));
  const std::vector<int32_t> fromFile = {hmi::IsEventLoggingOn() ? 1 : 0, hmi::IsSystemErrorLoggingOn() ? 1 : 0};
  EXPECT_EQ(switchesAfter, fromFile);
  EXPECT_NE(fromFile, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(frame_->m_alarms.IsEventLoggingOn(), fromFile[0] != 0);
}

// A damaged Alarm.txt and AlmGroup.txt: each is shown in a logged message naming the file, line, field and
// value; the damaged values are not taken (a flipped byte in the print switch leaves the printer off) and
// the start-up goes on.
TEST_F(AlarmStartupTest, DamagedAlarmFilesAreShownInLoggedMessagesAndTheStartupGoesOn) {
  WriteProject({"--alarm-groups", "frame", "--data-lists", "frame"});
  std::string settings = "303\r\n1\r\n255 65535 65280 16711680\r\n20\r\n8\r\n0\r\n1\r\n7\r\n";
  for (int i = 0; i < 12; ++i) settings += "0 0\r\n";
  std::ofstream(project_ / "Alarm.txt", std::ios::binary | std::ios::trunc) << settings;
  std::string groups = "303\r\n1\r\n303\r\n7\r\n\"Boilers\"\r\n\"RootAlarmGroup\"\r\n";
  for (int i = 0; i < 17; ++i) groups += "\"W\"\r\n";
  groups += "0\r\n0\r\n";
  std::ofstream(project_ / "AlmGroup.txt", std::ios::binary | std::ios::trunc) << groups;
  std::vector<std::u16string> boxes;
  platform::setDialogResponder([&boxes](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    boxes.push_back(q.text);
    return platform::DialogAnswer{};
  });
  startup_.alarmPrinter = false;
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  const std::u16string settingsBox =
      platform::formatText(CStringTable::Get(kTextAlarmSettingsDamaged),
                           u"Alarm.txt: line 5, field print alarms, value 8: outside its range 0 to 1; the default 0 "
                           u"is kept");
  const std::u16string groupsBox =
      platform::formatText(CStringTable::Get(kTextAlarmGroupsDamaged),
                           u"AlmGroup.txt: line 4 (record 1 of 1), field pass-to-parent flag, value 7: outside its "
                           u"range 0 to 1; the default 0 is kept");
  EXPECT_EQ(boxes, (std::vector<std::u16string>{settingsBox, groupsBox}));
  EXPECT_NE(std::find(runTime_.systemErrors.begin(), runTime_.systemErrors.end(), settingsBox),
            runTime_.systemErrors.end());
  EXPECT_NE(std::find(runTime_.systemErrors.begin(), runTime_.systemErrors.end(), groupsBox),
            runTime_.systemErrors.end());
  EXPECT_FALSE(hmi::IsAlarmPrintingOn());
  EXPECT_EQ(hmi::GetHistoryKeepDays(), 7);
  const CAlarmGroup* boilers = frame_->m_alarmGroups.groups.FindAlarmGroup(u"Boilers");
  ASSERT_NE(boilers, nullptr);
  EXPECT_EQ(boilers->PassToParent(), 0);
}

TEST_F(AlarmStartupTest, DigitalTagsGetTheirAlarmDefaultsFromTheEnableWord) {
  WriteProject({});
  struct Case {
    uint32_t flags;
    int32_t kind;
    double value;
    uint32_t expectedFlags;
    double expectedValue;
  };
  // Enable words as the tag file left them: condition 1 (Hi), 3 (Lo), 5 (none), 2 on a device tag (Lo, and
  // the value 1 so that no Lo alarm comes before the first scan), 1 on a device tag (value 0).
  const std::vector<Case> cases = {
      {0x0201, kTagKindMemory, 0.0, 0x0204, 0.0}, {0x10003, kTagKindMemory, 0.0, 0x0002, 0.0},
      {0x0005, kTagKindMemory, 0.0, 0x0000, 0.0}, {0x0002, kTagKindDevice, 0.0, 0x0002, 1.0},
      {0xA501, kTagKindDevice, 1.0, 0xA504, 0.0},
  };
  std::vector<CTag*> digital;
  CTag* analog = nullptr;
  // After the tag database is loaded and before the defaults: the tags of the cases made digital.
  startup_.onStep = [&](StartupStep step) {
    if (step != StartupStep::kCreateAlarmHistoryWriter) return;
    CTagDatabase* database = frame_->TagDatabase();
    ASSERT_GE(database->GetCount(), static_cast<int32_t>(cases.size()) + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
      CTag* tag = database->GetTag(static_cast<int32_t>(i));
      tag->SetDataType(kTagTypeDigital);
      tag->SetKind(cases[i].kind);
      tag->SetAlarmFlags(cases[i].flags);
      tag->EnsureAlarmRecords();
      tag->SetValue(cases[i].value);
      digital.push_back(tag);
    }
    analog = database->GetTag(static_cast<int32_t>(cases.size()));
    analog->SetDataType(kTagTypeAnalog);
    analog->SetAlarmFlags(0x0201);
    analog->EnsureAlarmRecords();
    analog->SetAlarmLimitValue(kFieldHiLmt, 70.0);
  };
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  ASSERT_EQ(digital.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    CTag& tag = *digital[i];
    EXPECT_EQ(tag.GetAlarmFlags(), cases[i].expectedFlags);
    EXPECT_EQ(tag.GetValue(), cases[i].expectedValue);
    EXPECT_EQ(tag.GetAlarmLimitValue(kFieldHiLmt), 0.6);
    EXPECT_EQ(tag.GetAlarmLimitValue(kFieldLoLmt), 0.4);
    ASSERT_NE(tag.GetAlarmRecord(kAlarmClassLevel), nullptr);
    EXPECT_EQ(tag.GetAlarmRecord(kAlarmClassLevel)->GetDeadband(), 0.1);
  }
  // Other tags are not touched.
  EXPECT_EQ(analog->GetAlarmFlags(), 0x0201u);
  EXPECT_EQ(analog->GetAlarmLimitValue(kFieldHiLmt), 70.0);
}

}  // namespace main_frame_alarms_startup_test
