// The value road end to end with three real programs: qzControl runs a generated ladder that counts,
// Runtime shows the controller's variables in device tags over the control link KDV00303, and the
// program value_road_peer reads and writes those tags through the HMI's tag requests. Also: the
// controller killed turns the tags bad and its restart brings the values back; the latency from a
// variable change in the controller to the tag change in the HMI, with no change lost beyond the
// coalescing of the notify list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "hmi/io/e2e/value_road_support.h"

namespace value_road_e2e_test {

using namespace std::chrono_literals;
using value_road::PeerReading;
using value_road::ValueRoadPanel;

constexpr int32_t kScanRateMs = 100;

// A panel with the controller serving and Runtime up.
class ValueRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(panel_.BuildController(&error)) << error;
    ASSERT_TRUE(panel_.WriteHmiProject(kScanRateMs, &error)) << error;
    panel_.StartController();
    ASSERT_TRUE(panel_.WaitControllerServing(30s)) << panel_.Controller().ControllerLog();
    ASSERT_TRUE(panel_.StartRuntime(&error)) << error;
  }
  void TearDown() override {
    for (const std::string& box : panel_.MessageBoxes()) std::printf("box: %s\n", box.c_str());
    if (HasFailure()) std::printf("driver log:\n%s\n", panel_.DriverLog().c_str());
  }

  // Waits until the peer reads `tag` satisfying `done`; the last reading in `last`.
  bool WaitFor(const std::string& tag, const std::function<bool(const PeerReading&)>& done,
               std::chrono::milliseconds timeout, PeerReading* last = nullptr) {
    PeerReading r;
    const bool ok = qztest::waitUntil(
        [&] {
          r = panel_.PeerRead(tag);
          return r.ok && done(r);
        },
        timeout);
    if (last != nullptr) *last = r;
    return ok;
  }
  static bool Good(const PeerReading& r) { return r.found == 1 && r.quality == 1; }
  static bool Bad(const PeerReading& r) { return r.found == 1 && r.quality != 1; }

  ValueRoadPanel panel_;
};

TEST_F(ValueRoadTest, CountShowsWritesComeBackAndAControllerRestartIsSurvived) {
  // 1. The ladder's count reaches the tag, good, and keeps counting.
  PeerReading count;
  ASSERT_TRUE(WaitFor("Count", [](const PeerReading& r) { return Good(r) && r.value > 0; }, 20s, &count))
      << "found " << count.found << " quality " << count.quality << " value " << count.value;
  EXPECT_EQ(count.type, 3) << "a whole-number tag";
  const double first = count.value;
  EXPECT_TRUE(WaitFor("Count", [&](const PeerReading& r) { return Good(r) && r.value > first; }, 5s));
  PeerReading setpoint;
  EXPECT_TRUE(WaitFor("Setpoint", [](const PeerReading& r) { return Good(r) && r.value == 1500; }, 5s, &setpoint))
      << setpoint.value;

  // 2. An operator write from the peer reaches the controller's variable, and the ladder's copy of it
  // comes back into the HMI.
  const qztest::ProgramRun write = panel_.Peer({"write", "Setpoint", "2001"});
  ASSERT_EQ(write.code, 0) << write.out << write.err;
  EXPECT_EQ(write.out, "write Setpoint 1\n");
  EXPECT_TRUE(qztest::waitUntil([&] { return panel_.ControllerValue("Setpoint") == "2001"; }, 10s))
      << panel_.ControllerValue("Setpoint").value_or("nothing");
  EXPECT_TRUE(qztest::waitUntil([&] { return panel_.ControllerValue("Copy") == "2001"; }, 10s));
  EXPECT_TRUE(WaitFor("Copy", [](const PeerReading& r) { return Good(r) && r.value == 2001; }, 10s));
  EXPECT_TRUE(WaitFor("Setpoint", [](const PeerReading& r) { return Good(r) && r.value == 2001; }, 10s));

  // 3. The controller dies: the device tags turn bad.
  panel_.KillController();
  PeerReading dead;
  EXPECT_TRUE(WaitFor("Count", Bad, 20s, &dead)) << "quality " << dead.quality;
  EXPECT_TRUE(WaitFor("Copy", Bad, 5s));

  // 4. It comes back: good values again, from the new run (Setpoint starts at 1500 again), and counting.
  panel_.StartController();
  PeerReading again;
  EXPECT_TRUE(WaitFor("Setpoint", [](const PeerReading& r) { return Good(r) && r.value == 1500; }, 40s, &again))
      << "quality " << again.quality << " value " << again.value << "\n"
      << panel_.Controller().ControllerLog();
  ASSERT_TRUE(WaitFor("Count", Good, 10s, &again));
  const double restarted = again.value;
  EXPECT_TRUE(WaitFor("Count", [&](const PeerReading& r) { return Good(r) && r.value > restarted; }, 5s));

  // Runtime closes on request with the controller still there.
  EXPECT_TRUE(panel_.StopRuntime().has_value());
}

// The harness can fail: a tag whose variable the controller does not have never turns good, and the wait
// for it says so; a tag the HMI does not have is not found.
TEST_F(ValueRoadTest, TheHarnessReportsATagThatNeverTurnsGood) {
  ASSERT_TRUE(WaitFor("Count", Good, 20s));
  PeerReading absent;
  EXPECT_FALSE(WaitFor("Absent", Good, 2s, &absent));
  EXPECT_TRUE(absent.ok);
  EXPECT_EQ(absent.found, 1);
  EXPECT_NE(absent.quality, 1);
  const PeerReading none = panel_.PeerRead("NoSuchTag");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.found, 0);
}

// The latency at 1,000 changes per second. Bounds are loose (these machines stall at random); they
// catch a road that is broken or an order of magnitude slow, and any lost or reordered change.
TEST_F(ValueRoadTest, LatencyAtAThousandChangesPerSecondLosesNothing) {
  ASSERT_TRUE(WaitFor("Seq", Good, 20s));
  value_road::LatencyOptions options;
  options.changes = 3000;
  options.holdEvery = 1000;
  options.holdMs = 1000;
  const value_road::LatencyResult r = value_road::MeasureLatency(panel_, options);
  ASSERT_EQ(r.error, "");
  std::printf("written %d in %.2f s, seen %d distinct values in %d readings; latency ms p50 %.1f p90 %.1f p99 %.1f\n",
              r.written, r.writeSeconds, r.distinctSeen, r.readings, r.p50, r.p90, r.p99);
  EXPECT_EQ(r.written, options.changes);
  EXPECT_TRUE(r.lastSeen);
  EXPECT_EQ(r.notArrived, 0);
  EXPECT_EQ(r.backwards, 0) << "an older value came after a newer one";
  EXPECT_EQ(r.held, 2);
  EXPECT_EQ(r.heldMissing, 0) << "a value that stood longer than a notify period never reached the HMI";
  EXPECT_EQ(r.latencyMs.size(), static_cast<size_t>(options.changes));
  // One device period plus one HMI scan is the expected order; the bounds leave ten times that.
  EXPECT_LT(r.p50, 1000.0);
  EXPECT_LT(r.p99, 3000.0);
  EXPECT_GT(r.distinctSeen, 10) << "the tag followed the changes";
}

}  // namespace value_road_e2e_test
