// The start-up's share of the alarm printer and the alarm definitions on a generated project: the printer
// step makes the printer only when Alarm.txt asks for printing, and the definition list is built at the
// step "prepare tag alarm records" (not before), over the loaded tags.
#include <gtest/gtest.h>

#include "hmi/alarms/alarm_definitions.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace main_frame_alarm_requests_startup_test {

using namespace hmi;
using namespace hmi::startup_testing;

class AlarmRequestStartupTest : public FrameFixture {
 protected:
  void TearDown() override {
    FrameFixture::TearDown();
    FreeAlarmHistoryObjects();
    SetAlarmSettingsForTests(AlarmSettings{});
  }
};

TEST_F(AlarmRequestStartupTest, TheDefinitionListIsBuiltAtItsStepAndThePrinterOnlyWhenAlarmTxtAsks) {
  WriteProject({});
  bool builtBefore = true;
  size_t builtAt = 0;
  bool printerAtItsStep = true;
  int32_t alarmTags = 0;
  startup_.onStep = [&](StartupStep step) {
    if (step == StartupStep::kReleaseAutoLogScripts) builtBefore = GetAlarmDefinitions() != nullptr;
    if (step == StartupStep::kPrepareTagAlarmRecords && GetAlarmDefinitions() != nullptr) {
      builtAt = GetAlarmDefinitions()->size();
      CTagDatabase* database = frame_->TagDatabase();
      for (int32_t id = 0; id < database->GetCount(); ++id) alarmTags += database->GetTag(id)->GetAlarmFlags() != 0;
    }
    if (step == StartupStep::kCreateAlarmPrinter) printerAtItsStep = frame_->m_alarms.printer != nullptr;
  };
  startup_.alarmPrinter = true;  // the step runs; the project's Alarm.txt asks for no printing
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  EXPECT_FALSE(builtBefore);
  EXPECT_GT(alarmTags, 0);
  EXPECT_GE(builtAt, static_cast<size_t>(alarmTags));
  EXPECT_EQ(Count(StartupStep::kCreateAlarmPrinter), 1u);
  EXPECT_FALSE(printerAtItsStep);
  EXPECT_EQ(frame_->m_alarms.printer, nullptr);
}

}  // namespace main_frame_alarm_requests_startup_test
