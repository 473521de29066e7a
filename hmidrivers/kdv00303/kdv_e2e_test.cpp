// The control-link plug-in end to end: KDV00303 is loaded from its file and driven the way the HMI's
// driver host drives it (set-up, initialisation, cache build, an update call every 100 ms, writes,
// shutdown) against the real qzControl running a generated project (testdata/kdv_e2e.json: the ladder
// counts the scans in Count and copies Speed into Copy every 10 ms scan). Once over the panel's local
// shared-memory channel and once over TCP inside a private network namespace.
//
// What each run shows:
//   - every point gets its value, the points that share a variable element each get their own part (whole
//     value, bit, byte, word), texts, reals and array elements included;
//   - a variable the ladder changes reaches the host within one device period plus one update step;
//   - a write changes the controller's variable, the ladder's copy of it comes back, and the written point
//     never shows its old value again (no flicker from the echo);
//   - killing the controller reports every point bad; starting it again reconnects, resets and resumes.
// Timing is judged on medians over several samples, never on one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "hmidrivers/kdv00303/testing/kdv_e2e_support.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/time/ticks.h"

namespace kdv_e2e_test {

using namespace std::chrono_literals;
using kdv::e2e::HostDevice;
using kdv::e2e::HostPoint;
using kdv::e2e::KdvHost;
using kdv::e2e::KdvPanel;

constexpr int32_t kPeriodMs = 100;
constexpr uint32_t kStepMs = 100;
// The bound the timing medians are held to: one device period, one host step, and room for the write's
// own trip and the controller's scan.
constexpr double kLatencyBoundMs = kPeriodMs + kStepMs + 100;

enum PointId : int32_t {
  kCount = 1,
  kCountAgain = 2,
  kSpeed = 3,
  kCopy = 4,
  kPattern = 5,
  kPatternBit3 = 6,
  kPatternByte1 = 7,
  kPatternWord1 = 8,
  kMessage = 9,
  kRatio = 10,
  kLevel2 = 11,
};

std::vector<HostPoint> Points() {
  const std::u16string d = u"PLC";
  return {
      {kCount, d, u"Count", hmidrv::kDataTypeAnalog, 0},
      {kCountAgain, d, u"count", hmidrv::kDataTypeAnalog, 0},  // the same element: one shared notify item
      {kSpeed, d, u"Speed", hmidrv::kDataTypeAnalog, 0},
      {kCopy, d, u"Copy", hmidrv::kDataTypeAnalog, 0},
      {kPattern, d, u"Pattern", hmidrv::kDataTypeAnalog, 0},
      {kPatternBit3, d, u"Pattern.X[3]", hmidrv::kDataTypeDigital, 0},
      {kPatternByte1, d, u"Pattern.B[1]", hmidrv::kDataTypeAnalog, 0},
      {kPatternWord1, d, u"Pattern.W[1]", hmidrv::kDataTypeAnalog, 0},
      {kMessage, d, u"Message", hmidrv::kDataTypeText, 32},
      {kRatio, d, u"Ratio", hmidrv::kDataTypeAnalog, 0},
      {kLevel2, d, u"Levels[2]", hmidrv::kDataTypeAnalog, 0},
  };
}

// Collects the failures of a scenario (it also runs in a child process, where gtest's assertions do not
// reach the parent).
class Findings {
 public:
  void Check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures_;
    text_ << "FAIL: " << what << "\n";
  }
  void Note(const std::string& what) { text_ << what << "\n"; }
  int failures() const { return failures_; }
  std::string text() const { return text_.str(); }

 private:
  int failures_ = 0;
  std::ostringstream text_;
};

std::string Describe(KdvHost& host, int32_t id) {
  const kdv::e2e::HostPointState s = host.Point(id);
  std::ostringstream out;
  out << "point " << id << " seen=" << s.seen << " bad=" << s.bad << " number=" << s.number
      << " values=" << s.values << " badReports=" << s.badReports;
  return out.str();
}

bool AllBad(KdvHost& host) {
  for (const HostPoint& p : host.Points()) {
    if (!host.Point(p.pointId).bad) return false;
  }
  return true;
}

// Gaps (ms) between the host's receipts of successive values of `id`, from record `from` on.
std::vector<double> Gaps(const kdv::e2e::HostPointState& s, size_t from) {
  std::vector<double> gaps;
  uint32_t last = 0;
  bool have = false;
  for (size_t i = from; i < s.history.size(); ++i) {
    if (s.history[i].bad) continue;
    if (have) gaps.push_back(static_cast<double>(s.history[i].tick - last));
    last = s.history[i].tick;
    have = true;
  }
  return gaps;
}

struct ScenarioOptions {
  std::u16string listen = u"none";   // the controller's TCP listen addresses
  std::u16string device = u".";      // the device parameter text: "." the local channel, else an address
  std::string ipcqTarget = "local";  // how ipcq reaches the same controller
  bool restart = true;               // kill and restart the controller
};

int RunScenario(const ScenarioOptions& options, std::string* report) {
  Findings f;
  KdvPanel panel(options.listen);
  std::string error;
  if (!panel.Build("kdv_e2e.json", &error)) {
    *report = error;
    return 1;
  }
  panel.Start();
  if (!panel.WaitServing(options.ipcqTarget, "Count", 30s)) {
    *report = "the controller does not serve:\n" + panel.ControllerLog();
    return 1;
  }

  KdvHost host;
  if (!host.Load(&error)) {
    *report = "load: " + error;
    return 1;
  }
  f.Check(host.Setup(panel.Root()), "DDKSetup32");
  f.Check(host.Init(), "DriverInit32");
  f.Check(host.BuildCache({HostDevice{u"PLC", options.device, kPeriodMs}}, Points()), "DriverBuildCache32");
  if (f.failures() != 0) {
    *report = f.text();
    return f.failures();
  }

  // 1. Every point gets its value, each its own part of a shared element.
  const bool allSeen = host.RunUntil(
      [&] {
        for (const HostPoint& p : host.Points()) {
          if (!host.Point(p.pointId).seen) return false;
        }
        return true;
      },
      20s, kStepMs);
  f.Check(allSeen, "every point gets a value");
  for (const HostPoint& p : host.Points()) f.Note(Describe(host, p.pointId));
  f.Check(host.Point(kSpeed).number == 1500, "Speed reads 1500");
  f.Check(host.Point(kPattern).number == 0x12345678, "Pattern whole");
  f.Check(host.Point(kPatternBit3).number == 1, "Pattern.X[3] is bit 3 of 0x78");
  f.Check(host.Point(kPatternByte1).number == 0x56, "Pattern.B[1] is 0x56");
  f.Check(host.Point(kPatternWord1).number == 0x1234, "Pattern.W[1] is 0x1234");
  f.Check(host.Point(kMessage).text == u"hello", "Message reads hello");
  f.Check(host.Point(kRatio).number == 0.75, "Ratio reads 0.75");
  f.Check(host.Point(kLevel2).number == 30, "Levels[2] reads 30");

  // 2. The ladder's count reaches the host at every step: the gaps between its values stay within one
  // device period plus one step (median), and both points of the shared element follow it.
  const size_t countFrom = host.Point(kCount).history.size();
  const size_t againFrom = host.Point(kCountAgain).history.size();
  host.RunFor(3s, kStepMs);
  const std::vector<double> gaps = Gaps(host.Point(kCount), countFrom);
  const double medianGap = kdv::e2e::Median(gaps);
  f.Note("Count: " + std::to_string(gaps.size()) + " gaps, median " + std::to_string(medianGap) + " ms");
  f.Check(gaps.size() >= 10, "Count keeps arriving");
  f.Check(medianGap <= kPeriodMs + kStepMs, "Count arrives within one period plus one step (median)");
  f.Check(host.Point(kCountAgain).history.size() - againFrom >= 10, "the second point of Count follows too");
  f.Check(std::fabs(host.Point(kCount).number - host.Point(kCountAgain).number) < 1000,
          "both points of Count show the same count");

  // 3. Writes: the controller takes the value, the ladder's copy comes back, the written point never shows
  // its old value again.
  std::vector<double> latencies;
  double previous = 1500;
  for (int i = 1; i <= 5; ++i) {
    const double value = 2000 + i;
    const size_t speedFrom = host.Point(kSpeed).history.size();
    const uint32_t writtenAt = platform::tickCount();
    host.WriteNumber(kSpeed, value);
    const bool copied = host.RunUntil([&] { return host.Point(kCopy).number == value; }, 5s, kStepMs);
    f.Check(copied, "Copy follows the write of " + std::to_string(value));
    if (copied) latencies.push_back(static_cast<double>(platform::ticksSince(writtenAt)));
    host.RunFor(500ms, kStepMs);
    const kdv::e2e::HostPointState speed = host.Point(kSpeed);
    for (size_t k = speedFrom; k < speed.history.size(); ++k) {
      f.Check(speed.history[k].bad || speed.history[k].number != previous,
              "the written point shows its old value " + std::to_string(previous) + " again");
    }
    f.Check(speed.number == value, "Speed shows the written value");
    previous = value;
  }
  const std::optional<std::string> read = panel.Read(options.ipcqTarget, "Speed");
  f.Check(read && *read == "2005", "the controller holds the written Speed (" + read.value_or("nothing") + ")");
  const double medianLatency = kdv::e2e::Median(latencies);
  f.Note("write -> ladder copy at the host: median " + std::to_string(medianLatency) + " ms");
  f.Check(medianLatency <= kLatencyBoundMs, "the ladder's copy of a write arrives in time (median)");

  if (options.restart) {
    // 4. The controller dies: every point is reported bad.
    panel.Kill();
    f.Check(host.RunUntil([&] { return AllBad(host); }, 30s, kStepMs), "every point is reported bad");
    for (const HostPoint& p : host.Points()) {
      if (!host.Point(p.pointId).bad) f.Note(Describe(host, p.pointId));
    }

    // 5. It comes back: the link reconnects, resets and resumes with the new run's values.
    panel.Start();
    const bool resumed = host.RunUntil(
        [&] {
          for (const HostPoint& p : host.Points()) {
            if (host.Point(p.pointId).bad) return false;
          }
          return host.Point(kSpeed).number == 1500;
        },
        90s, kStepMs);
    f.Check(resumed, "every point is good again after the restart, Speed back at 1500");
    const double before = host.Point(kCount).number;
    host.RunFor(1s, kStepMs);
    f.Check(host.Point(kCount).number > before, "Count moves again");
  }

  f.Check(host.Shutdown(), "DriverShutdown32");
  for (const std::string& fault : host.Faults()) f.Check(false, "fault in the plug-in: " + fault);
  const std::optional<int> code = panel.Stop();
  f.Check(!options.restart || code.has_value(), "the controller ends on request");
  *report = f.text();
  return f.failures();
}

TEST(KdvEndToEnd, LocalChannelValuesWritesAndAControllerRestart) {
  std::string report;
  const int failures = RunScenario({}, &report);
  std::printf("%s", report.c_str());
  EXPECT_EQ(failures, 0) << report;
}

QZ_CHILD_ROLE(kdv_e2e_tcp) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) {
    std::fprintf(stderr, "private network: %s\n", error.c_str());
    return 2;
  }
  ScenarioOptions options;
  options.listen = u"127.0.0.1";
  options.device = u"127.0.0.1/PLC";
  options.ipcqTarget = "127.0.0.1";
  std::string report;
  const int failures = RunScenario(options, &report);
  std::fprintf(stderr, "%s", report.c_str());
  return failures == 0 ? 0 : 10 + std::min(failures, 100);
}

TEST(KdvEndToEnd, TcpInAPrivateNetworkValuesWritesAndAControllerRestart) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel outer;
  qztest::Child child = qztest::spawnRole("kdv_e2e_tcp");
  EXPECT_EQ(child.wait(280s), 0);
}

// The harness must be able to fail: a point whose variable the controller does not have never gets a value,
// and the wait for one reports that.
TEST(KdvEndToEnd, TheHarnessReportsAValueThatNeverComes) {
  KdvPanel panel;
  std::string error;
  ASSERT_TRUE(panel.Build("kdv_e2e.json", &error)) << error;
  panel.Start();
  ASSERT_TRUE(panel.WaitServing("local", "Count", 30s)) << panel.ControllerLog();
  KdvHost host;
  ASSERT_TRUE(host.Load(&error)) << error;
  ASSERT_TRUE(host.Setup(panel.Root()));
  ASSERT_TRUE(host.Init());
  ASSERT_TRUE(host.BuildCache({HostDevice{u"PLC", u".", kPeriodMs}},
                              {{1, u"PLC", u"Count", hmidrv::kDataTypeAnalog, 0},
                               {2, u"PLC", u"NoSuchVariable", hmidrv::kDataTypeAnalog, 0}}));
  EXPECT_TRUE(host.RunUntil([&] { return host.Point(1).seen; }, 20s));
  EXPECT_FALSE(host.RunUntil([&] { return host.Point(2).seen; }, 2s));
  EXPECT_TRUE(host.Shutdown());
  EXPECT_TRUE(host.Faults().empty());
}

}  // namespace kdv_e2e_test
