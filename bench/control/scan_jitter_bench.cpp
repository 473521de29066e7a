// Scan jitter of the controller's main loop, next to a plain periodic loop measured in the same run.
//
// The controller (the real Controller of a ControlApp, its own main loop: passes and the sleep of the
// rest of the target scan) runs a program of scripted actions at #TargetScan 10: Initial, Loading and
// Starting move straight on, FirstScan enters Running, and every scan reads the inputs through an I/O
// stub that stamps the microsecond clock. After the scans the controller terminates. The baseline is
// the same number of periods of a plain loop that sleeps until the next 10 ms boundary and stamps.
//
// Reported per loop, at the normal priority and at real-time priority 98 (the priority qzControl asks
// for its main thread; "not permitted" where the host refuses it):
//   period     the median time between two scan starts
//   dev p50 / dev p99 / dev max   |time between two scan starts - 10 ms|, median, 99th percentile and
//              worst (the worst is shown, not judged: these machines stall at random)
//   jit p99    |time between two scan starts - the loop's own median period|, 99th percentile: the
//              spread without a steady offset from the target
//   ratio      the controller's p50 and p99 deviation over the baseline's
//
//   control_scan_jitter_bench [--scans N]     (default 2000 scans per loop, 20 s each)
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/controller/control_app.h"
#include "control/controller/controller.h"
#include "control/variables/system_variables.h"
#include "platform/thread/thread.h"
#include "platform/time/clock.h"
#include "platform/time/microtick.h"

namespace {

constexpr int32_t kTargetScanMs = 10;
constexpr double kTargetUs = kTargetScanMs * 1000.0;
constexpr uint8_t kRealTimeLevel = 98;

uint64_t NowUs() { return platform::clock().monotonicNs() / 1000u; }

// The I/O of the measured controller: every input read stamps the clock (into a buffer made before
// the loop starts).
class StampingIo final : public control::ControllerIo {
 public:
  explicit StampingIo(size_t scans) { stamps_.reserve(scans); }
  int32_t ReadInputs() override {
    if (stamps_.size() < stamps_.capacity()) stamps_.push_back(NowUs());
    return 0;
  }
  bool Full() const { return stamps_.size() == stamps_.capacity(); }
  const std::vector<uint64_t>& Stamps() const { return stamps_; }

 private:
  std::vector<uint64_t> stamps_;
};

// The program: straight to Running; each scan reads the inputs and counts; Terminate after the last.
class ScanActions final : public control::ControllerActions {
 public:
  explicit ScanActions(StampingIo& io) : io_(io) {}
  void Initial(control::Controller& c) override { c.SetState(control::StateId::kLoading); }
  void Load(control::Controller& c) override {
    c.SetSystemDInt(control::SystemRow::kTargetScan, kTargetScanMs);
    c.SetSystemDInt(control::SystemRow::kWatchdogTime, 0);
    c.SetState(control::StateId::kStarting);
  }
  void RmsLoad(control::Controller& c) override {}
  void Start(control::Controller& c) override { c.SetState(control::StateId::kFirstScan); }
  void FirstScan(control::Controller& c) override {
    c.SetSystemDInt(control::SystemRow::kScanCount, 0);
    c.SetState(control::StateId::kRunning);
  }
  void Scan(control::Controller& c) override {
    c.Io().ReadInputs();
    c.Io().WriteOutputs();
    c.SetSystemDInt(control::SystemRow::kScanCount, c.GetSystemDInt(control::SystemRow::kScanCount) + 1);
    if (io_.Full()) c.SetState(control::StateId::kTerminate);
  }
  void BreakPoint(control::Controller& c) override {}
  void SingleScan(control::Controller& c) override {}
  void Stopping(control::Controller& c) override {}
  void ShutDown(control::Controller& c) override { c.SetState(control::StateId::kTerminate); }
  int32_t CheckRunFile(control::Controller& c) override { return 1; }
  int32_t UpdateRetentiveHeader(control::Controller& c, uint32_t flag) override { return 0; }

 private:
  StampingIo& io_;
};

struct Jitter {
  double period = 0, p50 = 0, p99 = 0, max = 0, spread99 = 0;
  size_t scans = 0;
};

Jitter Measure(const std::vector<uint64_t>& stamps) {
  Jitter j;
  std::vector<double> periods, deviations;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const double period = static_cast<double>(stamps[i] - stamps[i - 1]);
    periods.push_back(period);
    deviations.push_back(std::fabs(period - kTargetUs));
  }
  if (periods.empty()) return j;
  std::sort(periods.begin(), periods.end());
  std::sort(deviations.begin(), deviations.end());
  j.scans = stamps.size();
  j.period = periods[periods.size() / 2];
  j.p50 = deviations[deviations.size() / 2];
  j.p99 = deviations[std::min(deviations.size() - 1, deviations.size() * 99 / 100)];
  j.max = deviations.back();
  std::vector<double> spread;
  for (size_t i = 1; i < stamps.size(); ++i) spread.push_back(std::fabs(static_cast<double>(stamps[i] - stamps[i - 1]) - j.period));
  std::sort(spread.begin(), spread.end());
  j.spread99 = spread[std::min(spread.size() - 1, spread.size() * 99 / 100)];
  return j;
}

Jitter RunController(size_t scans) {
  StampingIo io(scans);
  ScanActions actions(io);
  control::ControlAppOptions options;
  options.actions = &actions;
  options.io = &io;
  control::ControlApp app(options);
  app.GetController().Run();
  return Measure(io.Stamps());
}

// The baseline: a plain loop that sleeps to the next 10 ms boundary and stamps.
Jitter RunBaseline(size_t scans) {
  std::vector<uint64_t> stamps;
  stamps.reserve(scans);
  uint64_t next = NowUs();
  while (stamps.size() < scans) {
    stamps.push_back(NowUs());
    next += static_cast<uint64_t>(kTargetUs);
    const uint64_t now = NowUs();
    if (next > now) platform::clock().sleepNs((next - now) * 1000u);
  }
  return Measure(stamps);
}

// Whether the host runs the calling thread under a real-time policy now.
bool RealTimeGranted() {
  const int policy = ::sched_getscheduler(0);
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

void Print(const char* loop, const char* priority, const Jitter& j) {
  std::printf("%-12s %-10s %7zu %10.3f %10.3f %10.3f %10.3f %10.3f\n", loop, priority, j.scans, j.period / 1000.0,
              j.p50 / 1000.0, j.p99 / 1000.0, j.max / 1000.0, j.spread99 / 1000.0);
}

void Ratio(const char* priority, const Jitter& controller, const Jitter& baseline) {
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("ratio controller / baseline (%s): dev p50 %.2f, dev p99 %.2f, jit p99 %.2f\n", priority,
              ratio(controller.p50, baseline.p50), ratio(controller.p99, baseline.p99),
              ratio(controller.spread99, baseline.spread99));
}

}  // namespace

int main(int argc, char** argv) {
  size_t scans = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scans") == 0 && i + 1 < argc) {
      scans = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--scans N]\n", argv[0]);
      return 2;
    }
  }
  if (scans < 10) scans = 10;
  platform::microtick::initialize();

  std::printf("scan jitter at a target scan of %d ms, %zu scans per loop (times in ms)\n", kTargetScanMs, scans);
  std::printf("%-12s %-10s %7s %10s %10s %10s %10s %10s\n", "loop", "priority", "scans", "period", "dev p50",
              "dev p99", "dev max", "jit p99");
  const Jitter controllerNormal = RunController(scans);
  Print("controller", "normal", controllerNormal);
  const Jitter baselineNormal = RunBaseline(scans);
  Print("sleep loop", "normal", baselineNormal);

  platform::setCurrentThreadPriority(platform::ThreadPriority::level(kRealTimeLevel));
  const bool realTime = RealTimeGranted();
  if (realTime) {
    const Jitter controllerRt = RunController(scans);
    Print("controller", "real-time", controllerRt);
    const Jitter baselineRt = RunBaseline(scans);
    Print("sleep loop", "real-time", baselineRt);
    Ratio("normal", controllerNormal, baselineNormal);
    Ratio("real-time", controllerRt, baselineRt);
  } else {
    std::printf("%-12s %-10s not permitted by the host\n", "controller", "real-time");
    std::printf("%-12s %-10s not permitted by the host\n", "sleep loop", "real-time");
    Ratio("normal", controllerNormal, baselineNormal);
  }
  platform::setCurrentThreadPriority(platform::ThreadPriority::normal(platform::NormalPriority::kNormal));
  platform::microtick::shutdown();
  return 0;
}
