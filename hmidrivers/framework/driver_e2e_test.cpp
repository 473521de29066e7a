// End-to-end tests of the driver framework: a driver object with its update thread on the simulated
// clock, a simulated device behind the test I/O layer, and a stand-in host calling the update the way the
// HMI's window thread does.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/testing/driver_fixture.h"
#include "platform/time/ticks.h"

namespace hmidrv_driver_e2e_test {

using hmidrv::module;
using hmidrv::testing::ReadOutcome;
using hmidrv::testing::SimDevice;
using hmidrv_driver_testing::CountOf;
using namespace std::chrono_literals;

class HmiDriverEndToEnd : public hmidrv_driver_testing::DriverFixture {
 protected:
  // Host calls every `stepMs` until the device has seen `reads` read requests in all. Steps of 1 ms stop
  // the clock at every deadline of the update thread, so each tick it reads is exact.
  bool CallUntilReads(int reads, uint32_t stepMs = 1) {
    return host_->CallUntil([&] { return device_.stats().reads >= reads; }, stepMs, 5000);
  }
};

// A read request that fails three times in a row reports its points bad once; a fourth and fifth failure
// report nothing more; one good reply starts the count again.
TEST_F(HmiDriverEndToEnd, ThreeFailedReadsReportThePointsBadOnce) {
  device_.SetDefaultReadOutcome(ReadOutcome::kFail);
  auto& host = Start({Device(u"PLC1")}, Points(3));
  ASSERT_EQ(host.Call(), 0);  // the first call starts the update thread and delivers nothing
  ASSERT_EQ(module().threadMode.load(), static_cast<int32_t>(hmidrv::ThreadMode::kMultiThreaded));

  // Each host call sees the driver quiet, so what the host has collected matches the failures so far.
  for (int failures = 1; failures <= 5; ++failures) {
    ASSERT_TRUE(host.CallUntil([&] { return device_.stats().failedReads >= failures; })) << failures;
    host.Call();
    ASSERT_EQ(device_.stats().failedReads, failures);
    for (int id = 1; id <= 3; ++id) {
      EXPECT_EQ(host.Point(id).badReports, failures >= 3 ? 1 : 0) << "point " << id << " after " << failures;
    }
  }

  // A good reply clears the count: the values arrive, and three more failures report the points bad once.
  device_.SetReplyBytes(0, Words({11, 22, 33}));
  device_.SetDefaultReadOutcome(ReadOutcome::kReply);
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(3).values >= 1; }));
  EXPECT_EQ(host.Point(1).number, 11.0);
  EXPECT_EQ(host.Point(2).number, 22.0);
  EXPECT_EQ(host.Point(3).number, 33.0);
  EXPECT_FALSE(host.Point(2).bad);

  device_.SetDefaultReadOutcome(ReadOutcome::kFail);
  const int failedBefore = device_.stats().failedReads;
  ASSERT_TRUE(host.CallUntil([&] { return device_.stats().failedReads >= failedBefore + 4; }));
  host.Call();
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(host.Point(id).badReports, 2) << id;
    EXPECT_TRUE(host.Point(id).bad) << id;
  }
}

// Requests are asked at the multiples of their period on the simulated clock; the thread idles between.
TEST_F(HmiDriverEndToEnd, ReadsFollowThePeriodOnTheSimulatedClock) {
  auto& host = Start({Device(u"PLC1", 250)}, Points(2));
  host.Call();
  ASSERT_TRUE(CallUntilReads(6));
  const auto reads = device_.stats().sentReads;
  ASSERT_GE(reads.size(), 6u);
  // A request is due once its time lies before now: each goes out one tick after its multiple.
  for (size_t i = 1; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].tick % 250, 1u) << i;
    if (i >= 2) {
      EXPECT_EQ(reads[i].tick - reads[i - 1].tick, 250u) << i;
    }
  }
}

// The host stops calling for 12 s: one stall block with 10000 in it, no request goes out until the host
// has called twice, then scanning resumes and the block's end reports how long it was stopped.
TEST_F(HmiDriverEndToEnd, HostStallOfTwelveSecondsStopsScanningUntilTwoCalls) {
  device_.SetReplyBytes(0, Words({5, 6}));
  auto& host = Start({Device(u"PLC1")}, Points(2));
  host.Call();
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(2).values >= 1; }));
  host.Pump(500);
  host.Call();
  const uint32_t lastCall = platform::tickCount();

  host.Pump(12000);
  const auto stalled = device_.stats();
  uint32_t lastRead = 0;
  for (const auto& read : stalled.sentReads) lastRead = read.tick;
  // Reads went on while the host was quiet for up to 10 s (and one idle step), none after.
  EXPECT_GT(lastRead, lastCall + 9000);
  // (A tick read after a wake-up may already show the end of the pump step: allow one step more.)
  EXPECT_LE(lastRead, lastCall + hmidrv::TDriver::kStallMs + 2 * hmidrv::TDriver::kMaxSleepMs);
  std::string log = Log();
  EXPECT_EQ(CountOf(log, "WARNING: qzVantor has not called the driver in 10000 ms"), 1u) << log;
  EXPECT_EQ(CountOf(log, "The driver will stop scanning devices until qzVantor calls again."), 1u);
  EXPECT_EQ(CountOf(log, "restart scanning devices"), 0u);

  // The first call collects what is pending; still no traffic.
  host.Call();
  host.Pump(1000);
  EXPECT_EQ(device_.stats().reads, stalled.reads);
  log = Log();
  EXPECT_EQ(CountOf(log, "WARNING: qzVantor called to retrieve the points with new values"), 1u);

  // The second call restarts scanning.
  host.Call();
  const uint32_t secondCall = platform::tickCount();
  ASSERT_TRUE(host.CallUntil([&] { return device_.stats().reads > stalled.reads; }));
  log = Log();
  EXPECT_EQ(CountOf(log, "WARNING: The driver will now restart scanning devices"), 1u);
  EXPECT_EQ(CountOf(log, "has not called the driver in"), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, std::regex("Scanning was stopped for ([0-9]+) ms")));
  const uint32_t stoppedFor = static_cast<uint32_t>(std::stoul(match[1].str()));
  // Noted one idle step after 10 s without a call, ended within one wait step of the second call.
  const uint32_t noted = lastCall + hmidrv::TDriver::kStallMs;
  EXPECT_GE(stoppedFor, secondCall - noted - 2 * hmidrv::TDriver::kMaxSleepMs);
  EXPECT_LE(stoppedFor, secondCall - noted + 2 * hmidrv::TDriver::kMaxSleepMs);
}

// A stop request while the thread waits in a stall ends it within one wait step.
TEST_F(HmiDriverEndToEnd, ShutdownDuringAStallEndsTheThreadWithinOneStep) {
  auto& host = Start({Device(u"PLC1")}, Points(1));
  host.Call();
  host.Pump(11000);
  ASSERT_EQ(CountOf(Log(), "has not called the driver in 10000 ms"), 1u);
  ASSERT_TRUE(module().thread.running());

  module().driver->SetThreadState(hmidrv::ThreadState::kStopRequested);
  ASSERT_TRUE(clock_.waitForSleepers(1, 5s));
  clock_.advance(std::chrono::milliseconds(hmidrv::TDriver::kMaxSleepMs));
  EXPECT_TRUE(module().thread.join(0xFFFFFFFFu));
  EXPECT_EQ(module().driver->GetThreadState(), hmidrv::ThreadState::kStopped);
  EXPECT_EQ(CountOf(Log(), "restart scanning devices"), 0u);
  EXPECT_EQ(host.Shutdown(), 1);
}

// In multi-threaded mode a reset first reports every point bad and waits until the host has collected the
// reports; only then are the I/O object, cache and scheduler torn down and made again.
TEST_F(HmiDriverEndToEnd, ResetWaitsForTheHostToCollectTheBadReports) {
  hmidrv::testing::TestScheduler::SetRunLength(2);
  device_.SetReplyBytes(0, Words({1, 2}));
  device_.SetReplyBytes(1, Words({3, 4}));
  auto& host = Start({Device(u"PLC1")}, Points(4));
  host.Call();
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(4).values >= 1 && host.Point(1).values >= 1; }));

  const int readsAtRequest = device_.stats().reads;
  module().resetRequested.store(1);
  host.Pump(3000);  // the host is quiet (below the stall limit): the reset must not go on
  auto stats = device_.stats();
  // The cycle that saw the request was the last one: no traffic while the reset waits.
  EXPECT_LE(stats.reads, readsAtRequest + 1);
  EXPECT_EQ(stats.ioObjects, 1);
  EXPECT_EQ(stats.shutdowns, 0);
  EXPECT_EQ(module().resetRequested.load(), 1);
  EXPECT_EQ(module().driver->cache()->PendingCount(), 4);

  // One call collects the four bad reports; the reset then completes on the update thread.
  EXPECT_EQ(host.Call(), 4);
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(host.Point(id).badReports, 1) << id;
  host.Pump(100);  // the drain wait looks again after its step on the simulated clock
  stats = device_.stats();
  EXPECT_EQ(stats.ioObjects, 2);
  EXPECT_EQ(stats.shutdowns, 1);
  EXPECT_EQ(stats.deviceDetailsRemoved, 1);
  EXPECT_EQ(stats.initializes, 2);
  EXPECT_EQ(module().resetRequested.load(), 0);
  EXPECT_EQ(module().driver->resetInProgress(), 0);

  // Scanning resumes on the new objects and every point gets its value again.
  ASSERT_TRUE(host.CallUntil([&] {
    for (int id = 1; id <= 4; ++id) {
      if (host.Point(id).bad) return false;
    }
    return true;
  }));
  EXPECT_EQ(host.Point(3).number, 3.0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "The driver will now reset itself"), 1u);
  EXPECT_EQ(CountOf(log, "Driver reset is now complete"), 1u);
}

// A reset that is still waiting for the host when the driver shuts down is cancelled.
TEST_F(HmiDriverEndToEnd, ResetWaitingForTheHostIsCancelledByShutdown) {
  auto& host = Start({Device(u"PLC1")}, Points(2));
  host.Call();
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(2).values >= 1; }));
  module().resetRequested.store(1);
  host.Pump(500);
  ASSERT_EQ(device_.stats().shutdowns, 0);

  EXPECT_EQ(host.Shutdown(), 1);
  const auto stats = device_.stats();
  EXPECT_EQ(stats.ioObjects, 1);   // nothing was made again
  EXPECT_EQ(stats.shutdowns, 1);   // only the driver's own shutdown
  EXPECT_EQ(module().resetRequested.load(), 0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "Driver reset cancelled because qzVantor is shutting down"), 1u);
  EXPECT_EQ(CountOf(log, "Driver reset is now complete"), 0u);
}

// Single-threaded mode: the call after the reset request delivers the bad reports, the next one resets
// and delivers nothing, and the calls after it read again.
TEST_F(HmiDriverEndToEnd, SingleThreadedResetReportsBadForOneCallThenRebuilds) {
  device_.SetReplyBytes(0, Words({7, 8}));
  auto& host = Start({Device(u"PLC1")}, Points(2), /*threads=*/false);
  ASSERT_TRUE(host.CallUntil([&] { return host.Point(2).values >= 1; }));
  EXPECT_EQ(host.Point(1).number, 7.0);

  module().resetRequested.store(1);
  host.Pump(100);
  EXPECT_EQ(host.Call(), 2);
  EXPECT_TRUE(host.Point(1).bad);
  EXPECT_TRUE(host.Point(2).bad);
  EXPECT_EQ(device_.stats().ioObjects, 1);

  host.Pump(100);
  EXPECT_EQ(host.Call(), 0);
  EXPECT_EQ(device_.stats().ioObjects, 2);
  EXPECT_EQ(module().resetRequested.load(), 0);
  EXPECT_EQ(module().resetPhase.load(), 0);

  ASSERT_TRUE(host.CallUntil([&] { return !host.Point(1).bad && !host.Point(2).bad; }));
  EXPECT_EQ(host.Point(2).number, 8.0);
}

}  // namespace hmidrv_driver_e2e_test
