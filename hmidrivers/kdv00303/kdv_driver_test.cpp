// The control-link driver object: writes are recorded in the point cache and released by their replies,
// notifications never overwrite a point whose write is in flight, and a failed or refused write is dropped
// at once without leaving its point stuck. The cycle is driven step by step on the test's thread against a
// fake controller.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_driver.h"
#include "hmidrivers/kdv00303/kdv_link_test_support.h"
#include "platform/time/ticks.h"

namespace kdv_driver_test {

using kdv_link_testing::FakeLinkController;

constexpr uint16_t kSpeedId = kdv_link_testing::LinkDriverFixture::kSpeedVariableId;

class LinkDriverTest : public kdv_link_testing::LinkDriverFixture {
 protected:
  void SetUp() override { SetUpDriver(true); }

  // What the host would receive now: (point id, value) in order.
  std::vector<std::pair<int32_t, double>> Collect() {
    hmidrv::DriverValueRecord records[64];
    int32_t texts[65];
    char16_t pool[256];
    const int32_t n = driver_->cache()->CopyOut(records, texts, 64, pool, 256);
    std::vector<std::pair<int32_t, double>> out;
    for (int32_t i = 0; i < n; ++i) out.emplace_back(records[i].pointId, records[i].Number());
    return out;
  }
  int32_t WriteCount(int32_t pointId) {
    hmidrv::TCache* cache = driver_->cache();
    for (int32_t i = 0; i < cache->SlotCount(); ++i) {
      if (cache->SlotPointId(i) == pointId) return cache->SlotWriteCount(i);
    }
    return -1;
  }
  int Write(double value) {
    return driver_->BuildWriteRequest(u"PLC", u"SPEED", &value, hmidrv::kDriverKindRegister, 0, 1);
  }
  int WritesSent() {
    return fake_.With([](FakeLinkController& c) { return static_cast<int>(c.writes.size()); });
  }

};

TEST_F(LinkDriverTest, NotifiedValuesReachTheHost) {
  Cycles(3);
  Collect();
  fake_.Change(kSpeedId, 42);
  Cycles(3);
  const auto got = Collect();
  ASSERT_FALSE(got.empty()) << Log();
  EXPECT_EQ(got.back(), std::make_pair(1, 42.0));
}

TEST_F(LinkDriverTest, AWriteHoldsItsPointUntilItsReplyAndTheEchoDoesNotFlicker) {
  Cycles(3);
  Collect();
  ASSERT_EQ(Write(77), 1);
  EXPECT_EQ(WriteCount(1), 1);
  Cycles(4);
  EXPECT_EQ(WritesSent(), 1);
  EXPECT_EQ(WriteCount(1), 0);
  EXPECT_FALSE(driver_->scheduler()->IsAnyWritePending());
  // The controller echoes the written value: nothing new for the host.
  fake_.Change(kSpeedId, 77);
  Cycles(3);
  for (const auto& [id, value] : Collect()) EXPECT_EQ(value, 77.0) << id;
  // The point is not stuck: the next change arrives.
  fake_.Change(kSpeedId, 5);
  Cycles(3);
  const auto got = Collect();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), std::make_pair(1, 5.0));
}

// The host shows an operator's write through its next update: the controller's notification of the same
// value is no change for the cache, so without this the host would keep the old value.
TEST_F(LinkDriverTest, TheHostReceivesTheWrittenValueAtItsNextUpdate) {
  Cycles(3);
  Collect();
  ASSERT_EQ(Write(77), 1);
  auto got = Collect();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(1, 77.0));
  // Once written and echoed, nothing more arrives for it.
  Cycles(4);
  fake_.Change(kSpeedId, 77);
  Cycles(3);
  for (const auto& [id, value] : Collect()) EXPECT_EQ(value, 77.0) << id;
  // A coil write arrives as 1 or 0.
  const unsigned char on = 1;
  ASSERT_EQ(driver_->BuildWriteRequest(u"PLC", u"SPEED", &on, hmidrv::kDriverKindCoil, 0, 1), 1);
  got = Collect();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), std::make_pair(1, 1.0));
}

TEST_F(LinkDriverTest, AnOldValueNotifiedWhileTheWriteIsInFlightIsIgnored) {
  Cycles(3);
  Collect();
  // A notification check that reports the old value is taken in...
  fake_.Change(kSpeedId, 10);
  uint32_t next = 0;
  now_ += 100;
  driver_->PerformSendRequest(now_, &next);
  // ... the operator writes before its reply is handled ...
  ASSERT_EQ(Write(77), 1);
  driver_->PerformGetReply();
  // ... and the point keeps the written value.
  for (const auto& [id, value] : Collect()) EXPECT_NE(value, 10.0) << id;
  Cycles(4);
  EXPECT_EQ(WritesSent(), 1);
  EXPECT_EQ(WriteCount(1), 0);
  for (const auto& [id, value] : Collect()) EXPECT_NE(value, 10.0) << id;
}

TEST_F(LinkDriverTest, AFailedWriteIsDroppedOnceAndReleasesItsPoint) {
  const int32_t codes[] = {kIpcNotFound, kIpcInvalidArgument, kIpcShortReply};
  for (const int32_t code : codes) {
    SCOPED_TRACE(code);
    Cycles(3);
    fake_.With([code](FakeLinkController& c) {
      c.writes.clear();
      c.writeCode = code;
      return 0;
    });
    ASSERT_EQ(Write(99), 1);
    Cycles(6);
    EXPECT_EQ(WritesSent(), 1);  // no second attempt
    EXPECT_EQ(WriteCount(1), 0);
    EXPECT_FALSE(driver_->scheduler()->IsAnyWritePending());
    fake_.With([](FakeLinkController& c) { return c.writeCode = 0; });
    // After a transport failure the link reconnects and rebuilds: give it time to come back.
    for (int i = 0; i < 50 && hmidrv::module().resetRequested.load() != 0; ++i) Cycles(1);
    driver_ = hmidrv::module().driver;
  }
}

TEST_F(LinkDriverTest, WriteRequestFailedCompletesTheSlotAndReleasesThePoint) {
  Cycles(3);
  ASSERT_EQ(Write(12), 1);
  hmidrv::TPacket* packet = nullptr;
  int32_t slot = -1;
  ASSERT_TRUE(driver_->scheduler()->GetNextWritePacket(packet, slot));
  EXPECT_EQ(WriteCount(1), 1);
  driver_->WriteRequestFailed(slot);
  EXPECT_EQ(WriteCount(1), 0);
  hmidrv::TWriteRequestList::SlotView view;
  driver_->scheduler()->WriteRequestList().ViewSlot(slot, view);
  EXPECT_FALSE(view.occupied);
}

TEST(LinkDriverHooks, IdentityAndCriticalErrorsGoToTheLog) {
  hmidrv::ResetModuleState();
  kdv::SetDriverIdentity();
  kdv::SetDriverNames();
  EXPECT_EQ(hmidrv::module().driverNumber, 303);
  EXPECT_EQ(hmidrv::DriverNameOrUndefined(), "qzControl");
  EXPECT_EQ(hmidrv::module().driverDescription, "qzControl Driver");
  EXPECT_EQ(kdv::GetSupportedPlatforms(), 6u);
  EXPECT_EQ(kdv::GetExtraSupport(), 0u);
  hmidrv::module().packetMode = 0;
  hmidrv::module().callerHandle = 5;
  kdv::PrepareDriverInit();
  EXPECT_EQ(hmidrv::module().packetMode, 1);
  EXPECT_EQ(hmidrv::module().callerHandle, 5u);
  EXPECT_EQ(hmidrv::module().showCriticalError, &kdv::LogCriticalError);
  hmidrv::ResetModuleState();
}

}  // namespace kdv_driver_test
