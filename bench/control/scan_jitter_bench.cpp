// Scan jitter of the controller's main loop, next to a plain periodic loop measured in the same run.
//
// The controller (the real Controller of a ControlApp, its own main loop: passes and the sleep of the
// rest of the target scan) runs a program of scripted actions at #TargetScan 10 and 2 (its smallest): Initial, Loading and
// Starting move straight on, FirstScan enters Running, and every scan reads the inputs through an I/O
// stub that stamps the microsecond clock. After the scans the controller terminates. The baseline is
// the same number of periods of a plain loop that sleeps until the next absolute deadline and stamps.
//
// Reported per loop and target, at the normal priority and at real-time priority 98 (the priority
// qzControl asks for its main thread; "not permitted" where the host refuses it):
//   mean       the mean time between two scan starts (first to last stamp over the periods), and its
//              offset from the target in percent: what a steady lateness of every period adds up to
//   long       periods of more than 1.5 times the target: stalls of the host (or of the loop), which the
//              controller does not make up (a missed deadline starts the next period when the pass
//              ends) while the sleep loop does (it runs the missed periods back to back)
//   period     the median time between two scan starts
//   dev p50 / dev p99 / dev max   |time between two scan starts - target|, median, 99th percentile and
//              worst (the worst is shown, not judged: these machines stall at random)
//   jit p99    |time between two scan starts - the loop's own median period|, 99th percentile: the
//              spread without a steady offset from the target
//   ratio      the controller's p50 and p99 deviation over the baseline's
//
//   control_scan_jitter_bench [--scans N]     (default 2000 scans per loop: 20 s at 10 ms, 4 s at 2 ms)
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/control/scan_periods.h"

using namespace scan_periods;
#include "control/controller/control_app.h"
#include "control/controller/controller.h"
#include "control/variables/system_variables.h"
#include "platform/thread/thread.h"
#include "platform/time/clock.h"
#include "platform/time/microtick.h"

namespace {

// 2 ms is the smallest target scan the controller takes.
constexpr int32_t kTargetsMs[] = {10, 2};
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
  ScanActions(StampingIo& io, int32_t targetMs) : io_(io), targetMs_(targetMs) {}
  void Initial(control::Controller& c) override { c.SetState(control::StateId::kLoading); }
  void Load(control::Controller& c) override {
    c.SetSystemDInt(control::SystemRow::kTargetScan, targetMs_);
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
  int32_t targetMs_;
};

Jitter RunController(size_t scans, int32_t targetMs) {
  StampingIo io(scans);
  ScanActions actions(io, targetMs);
  control::ControlAppOptions options;
  options.actions = &actions;
  options.io = &io;
  control::ControlApp app(options);
  app.GetController().Run();
  return Measure(io.Stamps(), targetMs * 1000.0);
}

// The baseline: a plain loop that sleeps to the next absolute deadline and stamps.
Jitter RunBaseline(size_t scans, int32_t targetMs) {
  const double targetUs = targetMs * 1000.0;
  std::vector<uint64_t> stamps;
  stamps.reserve(scans);
  uint64_t next = NowUs();
  while (stamps.size() < scans) {
    stamps.push_back(NowUs());
    next += static_cast<uint64_t>(targetUs);
    const uint64_t now = NowUs();
    if (next > now) platform::clock().sleepNs((next - now) * 1000u);
  }
  return Measure(stamps, targetUs);
}

// Whether the host runs the calling thread under a real-time policy now.
bool RealTimeGranted() {
  const int policy = ::sched_getscheduler(0);
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

void Print(const char* loop, const char* priority, const Jitter& j) {
  std::printf("%-12s %-10s %6.0f %7zu %10.4f %+8.3f%% %5zu %10.3f %10.3f %10.3f %10.3f %10.3f\n", loop, priority,
              j.target / 1000.0, j.scans, j.mean / 1000.0, 100.0 * (j.mean - j.target) / j.target, j.longPeriods,
              j.period / 1000.0,
              j.p50 / 1000.0, j.p99 / 1000.0, j.max / 1000.0, j.spread99 / 1000.0);
}

void Ratio(const char* priority, const Jitter& controller, const Jitter& baseline) {
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("ratio controller / baseline (%s, %.0f ms): dev p50 %.2f, dev p99 %.2f, jit p99 %.2f\n", priority,
              controller.target / 1000.0, ratio(controller.p50, baseline.p50), ratio(controller.p99, baseline.p99),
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

  std::printf("scan jitter, %zu scans per loop (times in ms)\n", scans);
  std::printf("%-12s %-10s %6s %7s %10s %9s %5s %10s %10s %10s %10s %10s\n", "loop", "priority", "target", "scans",
              "mean", "offset", "long", "period", "dev p50", "dev p99", "dev max", "jit p99");
  std::vector<std::pair<Jitter, Jitter>> normal, realTime;
  for (int32_t target : kTargetsMs) {
    normal.emplace_back(RunController(scans, target), RunBaseline(scans, target));
    Print("controller", "normal", normal.back().first);
    Print("sleep loop", "normal", normal.back().second);
  }
  platform::setCurrentThreadPriority(platform::ThreadPriority::level(kRealTimeLevel));
  if (RealTimeGranted()) {
    for (int32_t target : kTargetsMs) {
      realTime.emplace_back(RunController(scans, target), RunBaseline(scans, target));
      Print("controller", "real-time", realTime.back().first);
      Print("sleep loop", "real-time", realTime.back().second);
    }
  } else {
    std::printf("%-12s %-10s not permitted by the host\n", "controller", "real-time");
    std::printf("%-12s %-10s not permitted by the host\n", "sleep loop", "real-time");
  }
  for (const auto& [controller, baseline] : normal) Ratio("normal", controller, baseline);
  for (const auto& [controller, baseline] : realTime) Ratio("real-time", controller, baseline);
  platform::setCurrentThreadPriority(platform::ThreadPriority::normal(platform::NormalPriority::kNormal));
  platform::microtick::shutdown();
  return 0;
}
