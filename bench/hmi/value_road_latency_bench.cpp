// The latency of the value road: from a change of a controller variable (qzControl) to the change of the
// HMI tag that shows it (Runtime, over the control link KDV00303), read from this process through the
// HMI's tag requests. Prints p50/p90/p99 over the changes, what was coalesced and whether a change was
// lost, and the same measurement with the reader polling the controller itself as the baseline.
//
//   value_road_latency_bench [--changes N] [--rate PER_SECOND] [--scan-rate MS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hmi/io/e2e/value_road_support.h"

namespace value_road_latency_bench {

void Print(const char* what, const value_road::LatencyResult& r) {
  std::printf("%-22s written %5d in %6.2f s  seen %5d distinct in %7d reads  p50 %7.2f ms  p90 %7.2f ms  "
              "p99 %7.2f ms  held %d missing %d  backwards %d  not arrived %d  last %s\n",
              what, r.written, r.writeSeconds, r.distinctSeen, r.readings, r.p50, r.p90, r.p99, r.held,
              r.heldMissing, r.backwards, r.notArrived, r.lastSeen ? "seen" : "MISSING");
}

int Run(int argc, char** argv) {
  value_road::LatencyOptions options;
  int32_t scanRate = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--changes") {
      options.changes = value;
    } else if (option == "--rate") {
      options.perSecond = value;
    } else if (option == "--scan-rate") {
      scanRate = value;
    } else {
      std::fprintf(stderr, "usage: value_road_latency_bench [--changes N] [--rate PER_SECOND] [--scan-rate MS]\n");
      return 1;
    }
  }
  value_road::ValueRoadPanel panel;
  std::string error;
  if (!panel.BuildController(&error) || !panel.WriteHmiProject(scanRate, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  panel.StartController();
  if (!panel.WaitControllerServing(std::chrono::seconds(30))) {
    std::fprintf(stderr, "the controller does not serve\n%s", panel.Controller().ControllerLog().c_str());
    return 2;
  }
  if (!panel.StartRuntime(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("value road: %d changes at %d/s, device scan rate %d ms\n", options.changes, options.perSecond,
              scanRate);
  const value_road::LatencyResult hmi = value_road::MeasureLatency(panel, options);
  if (!hmi.error.empty()) {
    std::fprintf(stderr, "HMI run: %s\n", hmi.error.c_str());
    return 3;
  }
  Print("controller -> HMI tag", hmi);
  value_road::LatencyOptions direct = options;
  direct.readController = true;
  const value_road::LatencyResult baseline = value_road::MeasureLatency(panel, direct);
  if (!baseline.error.empty()) {
    std::fprintf(stderr, "baseline run: %s\n", baseline.error.c_str());
    return 3;
  }
  Print("controller read-back", baseline);
  std::printf("ratio p50 %.1f  p99 %.1f (HMI tag / direct read of the controller)\n",
              baseline.p50 > 0 ? hmi.p50 / baseline.p50 : 0.0, baseline.p99 > 0 ? hmi.p99 / baseline.p99 : 0.0);
  const bool lost = hmi.heldMissing != 0 || hmi.backwards != 0 || hmi.notArrived != 0 || !hmi.lastSeen;
  std::printf("changes lost beyond coalescing: %s\n", lost ? "YES" : "none");
  return lost ? 4 : 0;
}

}  // namespace value_road_latency_bench

int main(int argc, char** argv) { return value_road_latency_bench::Run(argc, argv); }
