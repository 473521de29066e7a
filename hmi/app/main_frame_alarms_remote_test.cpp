// Acknowledgements that another process posts to the main window (qzwin, a real second process): the tag
// and the tag-and-type messages are taken, checked and recorded with that origin as the operator; messages
// that carry addresses (the acknowledgement block of WMR_ACKCLASS, group names) are refused at the process
// boundary.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_outputs_testing.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"

namespace main_frame_alarms_remote_test {

using namespace hmi;
using namespace std::chrono_literals;

class RemoteAckTest : public main_frame_testing::RemoteMainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    outputs_ = recording_.Outputs();
    MainFrameServices services;
    services.alarmOutputs = &outputs_;
    frame_ = std::make_unique<CMainFrame>(true, false, false, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    auto database = std::make_unique<CTagDatabase>();
    auto level = std::make_unique<CTag>(u"Tank_Level");
    level->SetDataType(kTagTypeAnalog);
    level->SetAlarmFlags(kAlarmFlagHi | kAlarmFlagHiHi);
    level->EnsureAlarmRecords();
    level->SetAlarmLimitValue(kFieldHiLmt, 80.0);
    level->SetAlarmLimitValue(kFieldHiHiLmt, 95.0);
    database->InsertTag(std::move(level));
    database->BindGroups(nullptr);
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(1);
    frame_->m_alarms.eventLogging = 0;
  }
  CTag& Level() { return *frame_->TagDatabase()->GetTag(0); }
  void Store(double value) {
    TagWriteValue v{};
    v.analog = value;
    frame_->StoreTagValue(Level(), kFieldValue, v, kStoreFromDriver, kTagStatusGood);
  }
  int Post(const std::vector<std::string>& numbers) { return main_frame_testing::PostFromOtherProcess(numbers); }
  std::vector<std::u16string> AckOperators() const {
    std::vector<std::u16string> out;
    for (const auto& a : recording_.list.added) {
      if (a.record->IsAcknowledged()) out.emplace_back(a.record->GetOperator());
    }
    return out;
  }

  alarm_testing::RecordingOutputs recording_;
  AlarmOutputs outputs_;
};

TEST_F(RemoteAckTest, AnotherProcessAcknowledgesByTagIdAndItsOriginIsTheOperator) {
  Store(85.0);
  ASSERT_TRUE(Level().GetAlarmRecord(0)->IsUnacknowledged());
  // Addresses do not cross: the acknowledgement block and the group messages are refused.
  EXPECT_EQ(Post({"0x7F6", "0", "4096"}), 1);
  EXPECT_EQ(Post({"0x7F7", "1", "4096"}), 1);
  EXPECT_EQ(Post({"0x809", "3", "4096"}), 1);
  // Taken but checked: unknown tag ids, a type outside 0..5, a type without an alarm.
  EXPECT_EQ(Post({"0x81B", "4096"}), 0);
  EXPECT_EQ(Post({"0x815", "0", "6"}), 0);
  EXPECT_EQ(Post({"0x815", "0", "-1"}), 0);
  EXPECT_EQ(Post({"0x815", "-1", "0"}), 0);
  EXPECT_EQ(Post({"0x815", "0", "1"}), 0);
  EXPECT_TRUE(AckOperators().empty());
  EXPECT_TRUE(Level().GetAlarmRecord(0)->IsUnacknowledged());
  // The tag's id: acknowledged, the origin named.
  EXPECT_EQ(Post({"0x81B", "0"}), 0);
  EXPECT_EQ(AckOperators(), std::vector<std::u16string>{std::u16string(kRemoteProcessOrigin)});
  EXPECT_FALSE(Level().GetAlarmRecord(0)->IsUnacknowledged());
  // By type, after a rise to HiHi.
  Store(99.0);
  EXPECT_EQ(Post({"0x815", "0", "0"}), 0);
  EXPECT_EQ(AckOperators(), (std::vector<std::u16string>{std::u16string(kRemoteProcessOrigin),
                                                         std::u16string(kRemoteProcessOrigin)}));
  // The same message from this process names the user (none logged in here).
  Store(50.0);
  Store(85.0);
  frame_->SendMessage(WMR_ACKTAG, 0, 0);
  ASSERT_EQ(AckOperators().size(), 3u);
  EXPECT_EQ(AckOperators()[2], frame_->Session().CurrentUserName());
}

}  // namespace main_frame_alarms_remote_test
