// Scan and logic statistics, the effective target scan and the main loop's
// sleep, on the simulated clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "control/controller/tests/controller_harness.h"
#include "control/variables/array_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace control::testing {
namespace {

using namespace std::chrono_literals;
using S = StateId;

class TimingTest : public ::testing::Test {
 protected:
  TimingTest() {
    platform::setClock(&sim_);
    ResetClockState();
    h_ = std::make_unique<ControllerHarness>();
    h_->OnController([](Controller& c) {
      c.SetSystemDInt(SystemRow::kTargetScan, 10);
      c.ResetScanStatistics();
    });
  }
  ~TimingTest() override {
    h_.reset();
    platform::setClock(nullptr);
    ResetClockState();
  }
  platform::SimClock sim_;
  std::unique_ptr<ControllerHarness> h_;
};

TEST_F(TimingTest, TargetScanAndPercentAllocAreClamped) {
  ControllerHarness& h = *h_;
  struct Case {
    int32_t row;
    int32_t written;
    int32_t reads;
  } cases[] = {
      {SystemRow::kTargetScan, 1, 2},      {SystemRow::kTargetScan, 0, 2},       {SystemRow::kTargetScan, 9000, 5000},
      {SystemRow::kTargetScan, 10, 10},    {SystemRow::kPercentAlloc, 80, 50},   {SystemRow::kPercentAlloc, -3, 0},
      {SystemRow::kPercentAlloc, 25, 25},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.row << " := " << k.written);
    h.OnController([&](Controller& c) {
      c.SetSystemDInt(SystemRow::kPercentAlloc, 0);
      c.UpdateLogicTimes(1, 0, 0);
      c.SetSystemDInt(k.row, k.written);
      c.UpdateLogicTimes(1, 0, 0);
      EXPECT_EQ(c.GetSystemDInt(k.row), k.reads);
    });
  }
}

TEST_F(TimingTest, SlowLogicStretchesTheEffectiveTargetScan) {
  h_->OnController([](Controller& c) {
    c.SetSystemDInt(SystemRow::kStatus, 0);
    for (int i = 0; i < 64; ++i) c.UpdateLogicTimes(6, 0, 0);
    EXPECT_EQ(c.GetSystemDInt(SystemRow::kAvgLogicTime), 6);
    EXPECT_EQ(c.ComputedPeriod(), 15u) << "6 ms is 40 % of 15 ms";
    EXPECT_EQ(c.EffectiveTargetScan(), 15u);
    EXPECT_EQ(c.Database().GetStatusWord() & 0x4040u, 0x4040u);
    // Fast logic again: the period falls back to #TargetScan and bit 0x40 goes.
    for (int i = 0; i < 64; ++i) c.UpdateLogicTimes(1, 0, 0);
    EXPECT_EQ(c.ComputedPeriod(), 2u) << "clamped to 2";
    EXPECT_EQ(c.EffectiveTargetScan(), 10u);
    EXPECT_EQ(c.Database().GetStatusWord() & 0x4040u, 0x4000u) << "the latched bit stays";
  });
}

TEST_F(TimingTest, WithPercentAllocThePeriodFollowsTheLogicAlone) {
  h_->OnController([](Controller& c) {
    c.SetSystemDInt(SystemRow::kPercentAlloc, 20);
    for (int i = 0; i < 64; ++i) c.UpdateLogicTimes(1, 0, 0);
    EXPECT_EQ(c.EffectiveTargetScan(), 5u) << "1 ms is 20 % of 5 ms, whatever #TargetScan says";
  });
}

TEST_F(TimingTest, AveragesRoundHalfUpOverSixtyFourScans) {
  h_->OnController([](Controller& c) {
    for (int i = 0; i < 63; ++i) c.UpdateScanTimes(1);
    c.UpdateScanTimes(33);  // sum 96: 1 remainder 32
    EXPECT_EQ(c.GetSystemDInt(SystemRow::kAvgScanTime), 2);
    EXPECT_EQ(c.GetSystemDInt(SystemRow::kScanTime), 33);
    EXPECT_EQ(c.Database().LargestScanTime().GetValue(), 33);
    for (int i = 0; i < 63; ++i) c.UpdateScanTimes(1);
    c.UpdateScanTimes(32);  // sum 95
    EXPECT_EQ(c.GetSystemDInt(SystemRow::kAvgScanTime), 1);
    EXPECT_EQ(c.Database().LargestScanTime().GetValue(), 33) << "the maximum is never lowered";
  });
}

TEST_F(TimingTest, ColdStartClearsTheIoStatus) {
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    h_->OnController([&](Controller& c) {
      c.SetSystemBool(SystemRow::kIOFault, true);
      auto* status = c.SystemVariable(SystemRow::kIOStatus);
      ASSERT_NE(status, nullptr);
      SetDIntValue(static_cast<DIntVariable*>(status->GetElement(3)), 42);
      auto* text = static_cast<StringVariable*>(c.SystemVariable(SystemRow::kIOStatusText0 - 3));
      ASSERT_NE(text, nullptr);
      text->Assign(15, u"driver 3 failed", 0);
      c.SetStartMode(mode);
      c.SetSystemDInt(SystemRow::kTargetScan, 1);
      c.ResetScanStatistics();
      EXPECT_EQ(c.GetSystemDInt(SystemRow::kTargetScan), 2);
      EXPECT_EQ(c.EffectiveTargetScan(), 2u);
      EXPECT_EQ(c.GetSystemBool(SystemRow::kIOFault), mode != 0);
      EXPECT_EQ(GetDIntValue(status->GetElement(3)), mode == 0 ? 0 : 42);
      EXPECT_EQ(text->Length() == 0, mode == 0);
    });
  }
}

TEST_F(TimingTest, APassSleepsTheRestOfTheTargetScanToTheMicrosecond) {
  ControllerHarness& h = *h_;
  h.Actions().Set(S::kRunning, [&](Controller&) { sim_.advance(3ms); });
  h.Enter(S::kRunning);
  h.OnController([](Controller& c) { c.SetEffectiveTargetScan(10); });
  h.Pass();
  // 10 ms - 3 ms - 30 us: 6970 us of sleep (whole milliseconds would give 6 ms and a fast scan).
  auto sleep = std::async(std::launch::async, [&] { h.OnController([](Controller& c) { c.SleepRestOfPass(); }); });
  ASSERT_TRUE(sim_.waitForSleepers(1, 5s));
  sim_.advance(6969us);
  EXPECT_EQ(sleep.wait_for(50ms), std::future_status::timeout);
  sim_.advance(1us);
  EXPECT_EQ(sleep.wait_for(5s), std::future_status::ready);
}

// A wake-up that comes late shortens the next sleep by as much: the periods keep the target on average
// instead of running late by every wake-up's lateness.
TEST_F(TimingTest, TheNextPeriodEndsAtTheDeadlineAfterALateWakeUp) {
  ControllerHarness& h = *h_;
  h.Actions().Set(S::kRunning, [&](Controller&) { sim_.advance(3ms); });
  h.Enter(S::kRunning);
  h.OnController([](Controller& c) { c.SetEffectiveTargetScan(10); });
  const auto sleepRest = [&] {
    return std::async(std::launch::async, [&] { h.OnController([](Controller& c) { c.SleepRestOfPass(); }); });
  };
  // Whether the sleep has ended; a sleep that has not is ended on the clock, so that the test goes on.
  const auto woke = [&](std::future<void>& sleep) {
    if (sleep.wait_for(5s) == std::future_status::ready) return true;
    sim_.advance(1s);
    sleep.wait();
    return false;
  };
  h.Pass();
  auto first = sleepRest();
  ASSERT_TRUE(sim_.waitForSleepers(1, 5s));
  sim_.advance(6970us + 200us);  // woken 200 us late: 10.17 ms after the first pass started
  ASSERT_TRUE(woke(first));
  h.Pass();  // 3 ms of work: 13.17 ms
  // The second period ends 20 ms after the first began: 20 ms - 13.17 ms - 30 us = 6800 us of sleep.
  auto second = sleepRest();
  ASSERT_TRUE(sim_.waitForSleepers(1, 5s));
  sim_.advance(6799us);
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  sim_.advance(1us);
  EXPECT_TRUE(woke(second)) << "the second sleep did not end at the deadline";

  // A pass that overruns its period starts the next one when it ends.
  h.Actions().Set(S::kRunning, [&](Controller&) { sim_.advance(12ms); });
  h.Pass();
  auto overrun = sleepRest();
  EXPECT_TRUE(woke(overrun)) << "an overrun pass slept";
  EXPECT_EQ(sim_.sleepers(), 0u);
  h.Actions().Set(S::kRunning, [&](Controller&) { sim_.advance(3ms); });
  h.Pass();
  // 10 ms from the end of the overrun pass: 10 ms - 3 ms - 30 us.
  auto after = sleepRest();
  ASSERT_TRUE(sim_.waitForSleepers(1, 5s));
  sim_.advance(6969us);
  EXPECT_EQ(after.wait_for(50ms), std::future_status::timeout);
  sim_.advance(1us);
  EXPECT_TRUE(woke(after));
}

TEST_F(TimingTest, APassThatOverranOrNearlyFilledTheScanDoesNotSleep) {
  ControllerHarness& h = *h_;
  for (auto work : {20ms, 10ms, std::chrono::milliseconds(9)}) {
    SCOPED_TRACE(work.count());
    // 9.5 ms of work leaves 470 us: too little to sleep.
    const auto step = work == std::chrono::milliseconds(9) ? std::chrono::microseconds(9500)
                                                            : std::chrono::microseconds(work);
    h.Actions().Set(S::kRunning, [&, step](Controller&) { sim_.advance(step); });
    h.Enter(S::kRunning);
    h.OnController([](Controller& c) { c.SetEffectiveTargetScan(10); });
    h.Pass();
    auto sleep = std::async(std::launch::async, [&] { h.OnController([](Controller& c) { c.SleepRestOfPass(); }); });
    EXPECT_EQ(sleep.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(sim_.sleepers(), 0u);
  }
}

TEST_F(TimingTest, ThePassRecordsItsPeriodAndKeepsTheConstantBools) {
  ControllerHarness& h = *h_;
  h.Enter(S::kRunning);
  h.OnController([](Controller& c) {
    c.SetSystemBool(SystemRow::kAlwaysOn, false);
    c.SetSystemBool(SystemRow::kFalse, true);
  });
  h.Pass();
  sim_.advance(12ms);
  h.Pass();
  h.OnController([](Controller& c) {
    EXPECT_EQ(c.PassPeriod(), 12u);
    EXPECT_TRUE(c.GetSystemBool(SystemRow::kAlwaysOn));
    EXPECT_TRUE(c.GetSystemBool(SystemRow::kTrue));
    EXPECT_FALSE(c.GetSystemBool(SystemRow::kFalse));
    EXPECT_FALSE(c.GetSystemBool(SystemRow::kAlwaysOff));
    EXPECT_EQ(static_cast<uint32_t>(c.GetSystemDInt(SystemRow::kVersion)), 0x083C0040u);
  });
}

}  // namespace
}  // namespace control::testing
