// End-to-end support for the control-link plug-in: a panel that runs the real qzControl on a generated
// project, and a stand-in for the HMI's driver host that loads KDV00303 by its file name and calls its
// exports the way the host's window thread does (set-up, initialisation, cache build, an update call every
// 100 ms, writes, shutdown), keeping what each point received and when.
//
//   KdvPanel panel(u"none");                 // the controller serves the local channel only
//   panel.Build("kdv_e2e.json");
//   panel.Start();
//   KdvHost host;
//   host.Load(&error) && host.Setup(panel) && host.Init() && host.BuildCache(devices, points);
//   host.RunUntil([&] { return host.Point(1).seen; }, 10s);
//
// Every wait has a time-out; nothing here sleeps longer than one update step.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "hmidrivers/framework/driver_records.h"
#include "hmidrivers/framework/testing/host_tables.h"
#include "hmidrivers/kdv00303/kdv_exports.h"
#include "platform/module/module.h"
#include "platform/testing/test_support.h"

namespace kdv::e2e {

// ---------------------------------------------------------------------------------------------------------
// The panel with its controller.

// The real qzControl on a panel root of its own (see control/controller/testing/qzcontrol_panel.h), with
// the run files that the build generated from the test data at hand.
class KdvPanel : public qztest::QzControlPanel {
 public:
  // `listen`: the controller's TCP listen addresses ("none": the local channel only). Makes a panel root of
  // its own current for this process, installs qzControl and its IPC library in "<root>/Software".
  explicit KdvPanel(const std::u16string& listen = u"none");

  // The controller's standard error.
  std::string ControllerLog() const { return Log(); }
  // The project description `name` of the test data folder, as the generator built it, in the project
  // folder.
  bool Build(const std::string& name, std::string* error);
  // Starts qzControl (the start-up marker makes it start the program at once).
  void Start();
};

// ---------------------------------------------------------------------------------------------------------
// The host stand-in.

using HostDevice = hmidrv::testing::TestDeviceSpec;
using HostPoint = hmidrv::testing::TestPointSpec;

// One record the host received for a point.
struct HostRecord {
  uint32_t tick = 0;  // the host's tick of the update call that brought it
  bool bad = false;
  double number = 0.0;
  std::u16string text;
};

// What the host knows of one point.
struct HostPointState {
  bool seen = false;  // a good value arrived
  bool bad = false;   // the last record reported it bad
  double number = 0.0;
  std::u16string text;
  int values = 0;
  int badReports = 0;
  std::vector<HostRecord> history;
};

class KdvHost {
 public:
  // Record capacity and text pool characters of one update call.
  explicit KdvHost(int32_t capacity = 4096, int32_t poolChars = 65536);
  // Shuts the driver down when it still runs, then frees the library.
  ~KdvHost();
  KdvHost(const KdvHost&) = delete;
  KdvHost& operator=(const KdvHost&) = delete;

  // Loads "KDV00303.dll" from the build's plug-in folder and binds the exports by name.
  bool Load(std::string* error);
  // DDKSetup32 with a settings file written under the panel root (logging off), caller flag 0 (the HMI);
  // the driver's log goes to "<root>/DriverLog".
  bool Setup(const std::filesystem::path& panelRoot);
  bool Init(const char16_t* parameters = u"");
  bool BuildCache(std::vector<HostDevice> devices, std::vector<HostPoint> points);
  // One update call with the clock's tick; applies the records. The count, or -1 when the call faulted.
  int32_t Update();
  // Update calls every `stepMs` until `done` holds (checked after each call); false after `timeout`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, uint32_t stepMs = 100);
  // Update calls every `stepMs` for `duration`.
  void RunFor(std::chrono::milliseconds duration, uint32_t stepMs = 100);

  // Writes as the host does when the operator enters a value; the host shows the value at once.
  void WriteNumber(int32_t pointId, double value);
  void WriteCoil(int32_t pointId, bool on);
  void WriteText(int32_t pointId, const std::u16string& text);
  bool Shutdown();

  HostPointState Point(int32_t pointId) const;
  const std::vector<HostPoint>& Points() const { return tables_.pointSpecs(); }
  // Good values received in total, and update calls made.
  uint64_t TotalValues() const { return totalValues_; }
  uint64_t UpdateCalls() const { return updateCalls_; }
  // Faults caught in the guard around plug-in calls (code and text), in order.
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  template <class F>
  bool Guarded(const char* what, F&& call);
  void Apply(int32_t count, uint32_t tick);
  const HostPoint* Find(int32_t pointId) const;

  int32_t capacity_;
  std::vector<hmidrv::DriverValueRecord> records_;
  std::vector<int32_t> textIndexes_;
  std::vector<char16_t> pool_;
  platform::Module module_;
  // Exports.
  DDKSetup32Fn setup_ = nullptr;
  DriverSetLoggingLocationFn loggingLocation_ = nullptr;
  DriverInit32Fn init_ = nullptr;
  DriverBuildCache32Fn build_ = nullptr;
  DriverUpdate32Fn update_ = nullptr;
  DriverWriteNewData32Fn write_ = nullptr;
  DriverShutdown32Fn shutdown_ = nullptr;
  // The records the driver reads while it lives.
  hmidrv::testing::HostTables tables_;
  std::map<int32_t, HostPointState> state_;
  uint64_t totalValues_ = 0;
  uint64_t updateCalls_ = 0;
  bool running_ = false;
  std::vector<std::string> faults_;
};

// The median of `values` (0 for none).
double Median(std::vector<double> values);

}  // namespace kdv::e2e
