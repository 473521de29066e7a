/*
 * Checks the control clock and its periodic timer on a simulated clock, so that elapsed time is
 * exact and under the tests' control. The fixture installs that clock with its counter at 0 and
 * clears the shared clock state, which would otherwise carry over between tests. The clock tests
 * then move the counter and compare readings or state snapshots with totals worked out by hand.
 * The timer tests advance simulated time and wait in real time for the timer thread to catch up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "control/base/clock.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace control {
namespace {

using namespace std::chrono_literals;

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&sim_);
    sim_.setHighResolutionTick(0);
    ResetClockState();
  }
  void TearDown() override {
    // The timer is stopped while the simulated clock is still installed, since its thread waits on
    // that clock.
    HighResClock().StopPeriodicTimer();
    SetPeriodicTimerStep(nullptr);
    platform::setClock(nullptr);
    ResetClockState();
  }
  platform::SimClock sim_;
};

TEST_F(ClockTest, CounterWrapCountsTheElapsedMicroseconds) {
  // The counter stands 296 below 2^32, so moving on to 500 makes 296 + 500 = 796 microseconds.
  sim_.setHighResolutionTick(4294967000u);
  UpdateClock();
  const ClockState before = GetClockState();
  EXPECT_EQ(before.lastTick, 4294967000u);
  EXPECT_EQ(before.microTotal, 4294967000u) << "the first update counts the whole counter";
  sim_.setHighResolutionTick(500);
  UpdateClock();
  const ClockState after = GetClockState();
  EXPECT_EQ(after.microTotal - before.microTotal, 796u);
  EXPECT_EQ(after.lastTick, 500u);
  // Compares full totals in 64 bits: 4294967 ms with remainder 0 becomes 4294967 ms with remainder
  // 796.
  EXPECT_EQ(static_cast<uint64_t>(after.milliseconds) * 1000 + after.microRemainder,
            static_cast<uint64_t>(before.milliseconds) * 1000 + before.microRemainder + 796);
}

TEST_F(ClockTest, MillisecondsRoundHalfUp) {
  // Values on both sides of the half: 10499 gives 10 + 999 / 1000 = 10, and 10500 gives 10 + 1000
  // / 1000 = 11.
  const std::pair<uint32_t, uint32_t> cases[] = {{10499, 10}, {10500, 11}, {999, 1}, {499, 0}, {0, 0}};
  for (const auto& [micro, ms] : cases) {
    sim_.setHighResolutionTick(0);
    ResetClockState();
    sim_.setHighResolutionTick(micro);
    HighResClock clock;
    EXPECT_EQ(clock.GetMilliseconds(), ms) << micro;
  }
  // An elapsed time near 2^32 with a remainder does not overflow.
  sim_.setHighResolutionTick(0);
  ResetClockState();
  sim_.setHighResolutionTick(999);
  UpdateClock();
  // The remainder is already 999, so the sum is 4294968294, which must give 4294968 ms and
  // remainder 294; a 32-bit sum would wrap to 998.
  sim_.setHighResolutionTick(998);  // 2^32 - 1 microseconds later
  UpdateClock();
  const ClockState s = GetClockState();
  EXPECT_EQ(static_cast<uint64_t>(s.milliseconds) * 1000 + s.microRemainder, 999ull + 4294967295ull);
}

TEST_F(ClockTest, ConcurrentReadersNeverCountAnIntervalTwiceOrLoseOne) {
  HighResClock clock;
  UpdateClock();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      HighResClock mine;
      while (!stop.load()) {
        if (t % 2) {
          mine.GetMilliseconds();
        } else {
          UpdateClock();
        }
      }
    });
  }
  uint64_t advanced = 0;
  for (int i = 0; i < 20000; ++i) {
    // Steps of 1 to 1500 microseconds are mostly not whole milliseconds, so remainders have to
    // carry correctly between updates made by different threads.
    const uint64_t step = 1 + (i * 37) % 1500;  // microseconds
    sim_.advance(step * 1000);
    advanced += step;
  }
  stop.store(true);
  for (auto& r : readers) r.join();
  // Read after the joins, this last update picks up whatever the readers had not yet counted. The
  // total is at most 30000000 microseconds, so the cast cuts nothing.
  EXPECT_EQ(clock.GetMicroseconds(), static_cast<uint32_t>(advanced));
  const ClockState s = GetClockState();
  EXPECT_EQ(static_cast<uint64_t>(s.milliseconds) * 1000 + s.microRemainder, advanced);
}

TEST_F(ClockTest, PeriodZeroStartsNoTimer) {
  // Preset to 1 so that a start which wrongly cleared the flag would show.
  ScanWatchdogFlag().store(1);
  HighResClock clock;
  clock.StartPeriodicTimer(0);
  EXPECT_EQ(GetPeriodicTimerPeriodUs(), 0u);
  EXPECT_EQ(ScanWatchdogFlag().load(), 1u) << "the flag stays as it was";
  EXPECT_FALSE(PeriodicTimerRunning());
}

TEST_F(ClockTest, PeriodicTimerRunsItsStepOncePerPeriodUntilStopped) {
  std::atomic<int> steps{0};
  SetPeriodicTimerStep([&] {
    if (steps.fetch_add(1) + 1 == 3) ScanWatchdogFlag().store(1);
  });
  ScanWatchdogFlag().store(1);
  HighResClock clock;
  clock.StartPeriodicTimer(10);
  EXPECT_EQ(GetPeriodicTimerPeriodUs(), 10000u);
  EXPECT_EQ(ScanWatchdogFlag().load(), 0u) << "starting clears the watchdog flag";
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));
  EXPECT_EQ(steps.load(), 0) << "no step before the first period has passed";
  // Advances one period at a time and waits for its step, because periods that pass unserved merge
  // into one.
  for (int i = 1; i <= 5; ++i) {
    sim_.advance(10'000'000);
    ASSERT_TRUE(qztest::waitUntil([&] { return steps.load() == i; }, 5s)) << i;
  }
  EXPECT_EQ(ScanWatchdogFlag().load(), 1u);
  EXPECT_EQ(PeriodicTimerTicks(), 5u);
  // Missed periods coalesce into one step.
  sim_.advance(35'000'000);
  // 35 ms covers three whole periods of 10 ms, yet the count rises only from 5 to 6.
  ASSERT_TRUE(qztest::waitUntil([&] { return steps.load() == 6; }, 5s));
  clock.StopPeriodicTimer();
  EXPECT_FALSE(PeriodicTimerRunning());
  sim_.advance(50'000'000);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(steps.load(), 6);
  // It can be started again with another period.
  clock.StartPeriodicTimer(2);
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));
  sim_.advance(2'000'000);
  // The count goes on to 7 because the step stays set across a stop and a new start.
  ASSERT_TRUE(qztest::waitUntil([&] { return steps.load() == 7; }, 5s));
}

}  // namespace
}  // namespace control
