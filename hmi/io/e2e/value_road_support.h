// The value road end to end, with real programs on one panel root: qzControl runs a generated ladder
// (value_road.json: Count counts the scans, Setpoint is copied to Copy, Seq to SeqEcho); Runtime runs a
// generated HMI project whose device "PLC" is that controller over the control link KDV00303 (installed
// in the program folder's "Drivers" as the HMI finds drivers); the operator's side reads and writes the
// HMI's tags through the tag requests from another process (the program value_road_peer, or
// TagRequestClient in the calling process).
//
//   ValueRoadPanel panel;
//   panel.BuildController(&error) && panel.WriteHmiProject(100, &error);
//   panel.StartController(); panel.WaitControllerServing(30s);
//   panel.StartRuntime(&error);
//   panel.Peer({"read", "Count"});
//
// Every wait has a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmidrivers/kdv00303/testing/kdv_e2e_support.h"
#include "platform/testing/test_support.h"

namespace value_road {

// One line of the peer's "read" step.
struct PeerReading {
  bool ok = false;  // the step went through and printed its line
  int found = 0;
  int type = 0;
  int quality = 0;  // 1 good
  double value = 0.0;
};

class ValueRoadPanel {
 public:
  ValueRoadPanel();
  ~ValueRoadPanel();  // ends Runtime, then the controller
  ValueRoadPanel(const ValueRoadPanel&) = delete;
  ValueRoadPanel& operator=(const ValueRoadPanel&) = delete;

  const std::filesystem::path& Root() const { return controller_.Root(); }
  kdv::e2e::KdvPanel& Controller() { return controller_; }

  // The controller's run file from value_road.json.
  bool BuildController(std::string* error);
  // The HMI project: the skeleton (security off, so the test may close it) with the value-road tags,
  // Driver.txt and Device.txt (device "PLC" on the local channel, scan rate `rateMs`); and the control
  // link with its settings library in the program folder's "Drivers".
  bool WriteHmiProject(int32_t rateMs, std::string* error);

  void StartController() { controller_.Start(); }
  bool WaitControllerServing(std::chrono::milliseconds timeout) {
    return controller_.WaitServing("local", "Count", timeout);
  }
  void KillController() { controller_.Kill(); }
  // The controller's value of `variable` through ipcq (its printed text).
  std::optional<std::string> ControllerValue(const std::string& variable) const {
    return controller_.Read("local", variable);
  }

  // Starts Runtime and waits until its main window answers; false (and why) otherwise.
  bool StartRuntime(std::string* error);
  // Closes Runtime (the close message; killed when it does not end). Its exit code.
  std::optional<int> StopRuntime();
  bool RuntimeRunning();
  // The message boxes Runtime showed, one line each.
  std::vector<std::string> MessageBoxes() const;
  // The drivers' log files (HTML) in the panel root.
  std::string DriverLog() const;

  // Runs value_road_peer with `steps`.
  qztest::ProgramRun Peer(const std::vector<std::string>& steps) const;
  // The peer's read of `tag`.
  PeerReading PeerRead(const std::string& tag) const;

 private:
  kdv::e2e::KdvPanel controller_;
  std::filesystem::path dialogLog_;
  std::unique_ptr<qztest::Child> runtime_;
};

// The latency of the value road: a writer in this process sets the controller's Seq to 1, 2, 3 ... at a
// fixed rate over the IPC client (the local channel), and a reader polls the HMI's tag Seq through the
// tag requests. A change's latency is the time from its write to the first reading that shows it or a
// later value (a value that a later one overtook inside one notify period is coalesced, not lost).
struct LatencyOptions {
  int32_t changes = 3000;
  int32_t perSecond = 1000;
  // Every `holdEvery`-th value stays `holdMs` before the next write: longer than the device's notify
  // period and the HMI's scan, so the HMI must show it (a value missing there is lost, not coalesced).
  int32_t holdEvery = 500;
  int32_t holdMs = 400;
  // After the last write: how long the reader waits for it.
  int32_t settleMs = 5000;
  // The baseline: the reader reads Seq from the controller over the IPC client instead of from the HMI.
  bool readController = false;
};

struct LatencyResult {
  std::string error;               // empty when the run went through
  int32_t written = 0;             // changes written
  double writeSeconds = 0.0;       // from the first write to the last
  std::vector<double> latencyMs;   // one per written change that reached the HMI
  double p50 = 0.0, p90 = 0.0, p99 = 0.0;
  int32_t distinctSeen = 0;        // distinct values the reader saw
  int32_t readings = 0;            // reads made
  int32_t held = 0;                // values held longer than a notify period
  int32_t heldMissing = 0;         // held values the HMI never showed: lost changes
  int32_t backwards = 0;           // readings that showed an older value than one seen before
  int32_t notArrived = 0;          // changes no reading reflected by the end
  bool lastSeen = false;           // the final value arrived
};

LatencyResult MeasureLatency(ValueRoadPanel& panel, const LatencyOptions& options);

// The value at quantile q (0..1) of `values` (nearest rank; 0 for none).
double Quantile(std::vector<double> values, double q);

}  // namespace value_road
