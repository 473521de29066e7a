// The scan watchdog on the simulated clock: a pass that stalls trips it at
// the right tick of its timer, a scan that completes between two ticks does
// not, and a tripped watchdog faults the running program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "control/controller/tests/controller_harness.h"
#include "control/variables/system_variables.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace control::testing {
namespace {

using namespace std::chrono_literals;
using S = StateId;

class ScanWatchdogTest : public ::testing::Test {
 protected:
  ScanWatchdogTest() {
    platform::setClock(&sim_);
    sim_.setHighResolutionTick(0);
    ResetClockState();
    h_ = std::make_unique<ControllerHarness>();
    // The scan of the test: the watchdog test of a real scan, then the
    // optional stall, then the scan counts.
    h_->Actions().Set(S::kRunning, [this](Controller& c) {
      if (c.TestScanWatchdog()) return;
      if (stall_) stall_(c);
      stall_ = nullptr;
      c.SetSystemDInt(SystemRow::kScanCount, c.GetSystemDInt(SystemRow::kScanCount) + 1);
    });
    h_->Enter(S::kRunning);
  }
  ~ScanWatchdogTest() override {
    h_->OnController([](Controller& c) { c.Timer().StopPeriodicTimer(); });
    h_.reset();
    SetPeriodicTimerStep(nullptr);
    platform::setClock(nullptr);
    ResetClockState();
  }

  void StartWatchdog(int32_t ms) {
    h_->OnController([ms](Controller& c) {
      c.SetSystemDInt(SystemRow::kWatchdogTime, ms);
      c.StartScanWatchdog();
    });
  }
  // Moves simulated time on to `ms` after the start, waiting for the timer's
  // steps that fall due.
  void AdvanceTo(uint64_t ms) {
    while (nowMs_ < ms) {
      const uint64_t nextTick = (nowMs_ / period_ + 1) * period_;
      const uint64_t to = std::min(ms, nextTick);
      sim_.advance(std::chrono::milliseconds(to - nowMs_));
      nowMs_ = to;
      if (to == nextTick) {
        const uint64_t ticks = nowMs_ / period_;
        ASSERT_TRUE(qztest::waitUntil([&] { return PeriodicTimerTicks() >= ticks; }, 5s)) << "tick " << ticks;
      }
    }
  }
  // Passes every 100 ms up to `ms`.
  void ScanUntil(uint64_t ms) {
    while (nowMs_ < ms) {
      h_->Pass();
      AdvanceTo(nowMs_ + 100);
    }
  }

  platform::SimClock sim_;
  std::unique_ptr<ControllerHarness> h_;
  std::function<void(Controller&)> stall_;
  uint64_t nowMs_ = 0;
  uint64_t period_ = 500;
};

TEST_F(ScanWatchdogTest, AStalledPassTripsTheWatchdogAtTheFirstTickWithoutAScanLongerThanItsTime) {
  StartWatchdog(500);
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));
  ScanUntil(400);
  EXPECT_FALSE(h_->Ctl().WatchdogExpired());
  // The pass that starts at 400 ms stalls for 700 ms.
  bool tripAt1000 = false, clearBefore = false;
  stall_ = [&](Controller& c) {
    AdvanceTo(999);
    clearBefore = !c.WatchdogExpired();  // the tick at 500 ms saw a scan completed since the start
    AdvanceTo(1000);
    tripAt1000 = qztest::waitUntil([&] { return c.WatchdogExpired(); }, 5s);
    AdvanceTo(1100);
  };
  h_->Pass();
  EXPECT_TRUE(clearBefore);
  EXPECT_TRUE(tripAt1000) << "600 ms into the pass at the second tick";

  // The next scan finds the flag: the program stops towards a major fault.
  h_->Pass();
  EXPECT_EQ(h_->State(), S::kStopping);
  EXPECT_EQ(h_->GetDInt(SystemRow::kFaultCode), 7);
  EXPECT_NE(h_->LogText().find(u"Scan time has exceeded watchdog time"), std::u16string::npos);
  h_->OnController([](Controller& c) {
    EXPECT_EQ(c.Stopping().nextState, c.GetState(S::kMajorFault));
    EXPECT_EQ(c.Stopping().withStopScans, 0u);
    c.StopSolver();
    EXPECT_FALSE(PeriodicTimerRunning()) << "stopping the solver ends the watchdog";
    c.SetState(c.Stopping().nextState);
  });
  EXPECT_EQ(h_->Status() & 0x101u, 0x101u);
}

TEST_F(ScanWatchdogTest, AScanThatCompletesBetweenTwoTicksLeavesTheFlagClear) {
  StartWatchdog(500);
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));
  ScanUntil(400);
  // 590 ms, across the tick at 500 ms, but completed before the tick at 1000 ms.
  stall_ = [&](Controller&) { AdvanceTo(990); };
  h_->Pass();
  ScanUntil(2100);
  EXPECT_FALSE(h_->Ctl().WatchdogExpired());
  EXPECT_GE(PeriodicTimerTicks(), 4u);
}

TEST_F(ScanWatchdogTest, AChangedWatchdogTimeRestartsTheTimerAndZeroStopsIt) {
  StartWatchdog(500);
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));
  h_->OnController([](Controller& c) {
    c.UpdateScanWatchdog(500);
    EXPECT_EQ(GetPeriodicTimerPeriodUs(), 500000u);
    c.UpdateScanWatchdog(200);
    EXPECT_EQ(GetPeriodicTimerPeriodUs(), 200000u);
  });
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));
  h_->OnController([](Controller& c) {
    c.UpdateScanWatchdog(0);
    EXPECT_FALSE(PeriodicTimerRunning());
    EXPECT_EQ(GetPeriodicTimerPeriodUs(), 0u);
    c.UpdateScanWatchdog(-5);
    EXPECT_FALSE(PeriodicTimerRunning()) << "a negative time runs no watchdog";
  });
}

TEST_F(ScanWatchdogTest, AWatchdogTimeOfZeroRunsNoWatchdog) {
  period_ = 1000000;  // no timer: no ticks to wait for
  ScanWatchdogFlag().store(1);
  StartWatchdog(0);
  EXPECT_FALSE(PeriodicTimerRunning());
  EXPECT_FALSE(h_->Ctl().WatchdogExpired()) << "starting clears the flag";
  ScanUntil(3000);
  EXPECT_FALSE(h_->Ctl().WatchdogExpired());
  EXPECT_EQ(h_->State(), S::kRunning);
}

TEST_F(ScanWatchdogTest, DriversThatCannotStopFaultTheControllerAndKeepTheWatchdog) {
  struct FailingStop : ControllerIo {
    int32_t StopDrivers() override { return -1; }
  } io;
  StartWatchdog(500);
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));
  h_->OnController([&](Controller& c) {
    c.SetIo(&io);
    c.StopSolver();
    EXPECT_EQ(c.CurrentStateId(), S::kMajorFault);
    EXPECT_EQ(c.GetSystemDInt(SystemRow::kFaultCode), 9);
    EXPECT_TRUE(PeriodicTimerRunning());
    c.SetIo(nullptr);
  });
}

}  // namespace
}  // namespace control::testing
