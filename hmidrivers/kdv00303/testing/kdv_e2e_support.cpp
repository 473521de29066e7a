// End-to-end support for the control-link plug-in (see kdv_e2e_support.h).
#include "hmidrivers/kdv00303/testing/kdv_e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/module/guard.h"
#include "platform/time/ticks.h"

namespace kdv::e2e {

namespace fs = std::filesystem;

// Runs the real controller on a prepared project and calls the plug-in's exports as a host would,
// recording what comes back. The calls have an order: Load binds the exports, Setup and Init
// prepare the driver, BuildCache hands over the tables, and then updates and writes may follow
// until Shutdown. Each call into a bound export goes through Guarded, which turns a fault into a
// text in the fault list and a failed result. Update passes the received records to Apply, which
// keeps state and history per point; writes change the same state directly.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---------------------------------------------------------------------------------------------------------
// KdvPanel

KdvPanel::KdvPanel(const std::u16string& listen)
    : QzControlPanel(Options{.listen = listen, .logName = "controller.log"}) {}

// The folder is the description's name without its extension: "kdv_e2e.json" takes
// "kdv_e2e/qzControl.run". `error` may be null and is written on failure only.
bool KdvPanel::Build(const std::string& name, std::string* error) {
  // The generator built every description of the test data folder at build time (io.cmake).
  const ::testing::AssertionResult placed =
      PlaceRunFile(fs::path(QZ_KDV_E2E_PROJECTS_DIR) / fs::path(name).stem() / "qzControl.run");
  if (!placed && error != nullptr) *error = placed.message();
  return static_cast<bool>(placed);
}

// The marker has to be in place before the process runs, as it is what makes the controller start
// the program at once.
void KdvPanel::Start() {
  PlaceStartUpMarker();
  QzControlPanel::Start();
}

// ---------------------------------------------------------------------------------------------------------
// KdvHost

KdvHost::KdvHost(int32_t capacity, int32_t poolChars)
    : capacity_(capacity),
      records_(static_cast<size_t>(capacity)),
      textIndexes_(static_cast<size_t>(capacity) + 1),
      pool_(static_cast<size_t>(poolChars)) {}

// The driver is shut down while its code is still loaded; after the free the bound pointers lead
// nowhere. The tables and buffers are members, so they outlive both steps.
KdvHost::~KdvHost() {
  if (running_) Shutdown();
  module_.free();
}

// True means that the call came back, not that it succeeded: the export's own result travels
// through the variable the lambda captures.
template <class F>
bool KdvHost::Guarded(const char* what, F&& call) {
  const platform::GuardResult result = platform::guarded(std::forward<F>(call));
  if (result.ok) return true;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", result.code);
  faults_.push_back(std::string(what) + ": " + code + " " + result.text);
  return false;
}

bool KdvHost::Load(std::string* error) {
  module_ = platform::Module::load(std::u16string_view(kPluginFileName), fs::path(QZ_KDV_PLUGIN_DIR), error);
  if (!module_) return false;
  setup_ = module_.find<DDKSetup32Fn>("DDKSetup32", error);
  loggingLocation_ = module_.find<DriverSetLoggingLocationFn>("DriverSetLoggingLocation", error);
  init_ = module_.find<DriverInit32Fn>("DriverInit32", error);
  build_ = module_.find<DriverBuildCache32Fn>("DriverBuildCache32", error);
  update_ = module_.find<DriverUpdate32Fn>("DriverUpdate32", error);
  write_ = module_.find<DriverWriteNewData32Fn>("DriverWriteNewData32", error);
  shutdown_ = module_.find<DriverShutdown32Fn>("DriverShutdown32", error);
  // One missing export makes the load fail, so the other methods can call the pointers without
  // checking them.
  return setup_ && loggingLocation_ && init_ && build_ && update_ && write_ && shutdown_;
}

bool KdvHost::Setup(const fs::path& panelRoot) {
  // Settings of the driver's logging: off, errors only to the file.
  std::ofstream(panelRoot / "Drvdiag.ini", std::ios::binary)
      << "[DDM00303]\r\nInit Log Enabled=False\r\nInit Log Filter=0\r\nRuntime Log Enabled=False\r\n"
         "Runtime Log Filter=0\r\n";
  fs::create_directories(panelRoot / "DriverLog");
  int32_t ok = 0;
  if (!Guarded("DDKSetup32", [&] { ok = setup_(u"\\Drvdiag.ini", 0); })) return false;
  if (!Guarded("DriverSetLoggingLocation", [&] { loggingLocation_(u"\\DriverLog"); })) return false;
  return ok != 0;
}

bool KdvHost::Init(const char16_t* parameters) {
  int32_t ok = 0;
  if (!Guarded("DriverInit32", [&] { ok = init_(parameters); })) return false;
  return ok != 0;
}

bool KdvHost::BuildCache(std::vector<HostDevice> devices, std::vector<HostPoint> points) {
  // The tables move into the member first because the driver goes on reading the records after the
  // call returns.
  tables_.Assign(std::move(devices), std::move(points));
  // The listed points start afresh; the totals and the states of points from an earlier build are
  // kept.
  for (const HostPoint& p : tables_.pointSpecs()) state_[p.pointId] = HostPointState{};
  int32_t ok = 0;
  if (!Guarded("DriverBuildCache32", [&] {
        ok = build_(tables_.deviceCount(), tables_.devices(), tables_.pointCount(), tables_.points());
      })) {
    return false;
  }
  running_ = ok != 0;
  return running_;
}

int32_t KdvHost::Update() {
  const uint32_t tick = platform::tickCount();
  int32_t count = 0;
  if (!Guarded("DriverUpdate32", [&] {
        count = update_(tick, records_.data(), textIndexes_.data(), capacity_, pool_.data(),
                        static_cast<int32_t>(pool_.size()));
      })) {
    return -1;
  }
  // Counts calls that returned; a faulted one has left above with -1.
  ++updateCalls_;
  Apply(count, tick);
  return count;
}

void KdvHost::Apply(int32_t count, uint32_t tick) {
  if (count <= 0) return;
  std::vector<bool> isText(static_cast<size_t>(count), false);
  // A negative entry ends the index list. The buffer has one entry more than the record capacity,
  // so the end mark fits even when all records are texts.
  for (size_t i = 0; i < textIndexes_.size() && textIndexes_[i] >= 0; ++i) {
    if (textIndexes_[i] < count) isText[static_cast<size_t>(textIndexes_[i])] = true;
  }
  for (int32_t i = 0; i < count; ++i) {
    const hmidrv::DriverValueRecord& r = records_[static_cast<size_t>(i)];
    if (r.pointId == hmidrv::kSkippedPointId) continue;
    HostRecord record;
    record.tick = tick;
    // The sign carries the quality: -7 reports point 7 as bad. Such a record leaves the last good
    // value and `seen` as they were.
    const int32_t id = r.pointId < 0 ? -r.pointId : r.pointId;
    HostPointState& state = state_[id];
    if (r.pointId < 0) {
      record.bad = true;
      state.bad = true;
      ++state.badReports;
    } else if (isText[static_cast<size_t>(i)]) {
      const char16_t* text = r.Text();
      record.text = text != nullptr ? std::u16string(text) : std::u16string();
      state.text = record.text;
      state.bad = false;
      state.seen = true;
      ++state.values;
      ++totalValues_;
    } else {
      record.number = r.Number();
      state.number = record.number;
      state.bad = false;
      state.seen = true;
      ++state.values;
      ++totalValues_;
    }
    state.history.push_back(std::move(record));
  }
}

// Updates and checks at least once, even with a time-out of 0, and the condition is looked at
// before the clock.
bool KdvHost::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, uint32_t stepMs) {
  const uint32_t start = platform::tickCount();
  const auto limit = static_cast<uint32_t>(timeout.count());
  while (true) {
    const uint32_t callAt = platform::tickCount();
    Update();
    if (done()) return true;
    if (platform::ticksSince(start) >= limit) return false;
    const uint32_t spent = platform::ticksSince(callAt);
    // The step counts from the start of the call: with 100 ms and a call of 30 ms it sleeps 70,
    // and after a longer call not at all.
    if (spent < stepMs) platform::sleepMs(stepMs - spent);
  }
}

void KdvHost::RunFor(std::chrono::milliseconds duration, uint32_t stepMs) {
  RunUntil([] { return false; }, duration, stepMs);
}

const HostPoint* KdvHost::Find(int32_t pointId) const {
  for (const HostPoint& p : tables_.pointSpecs()) {
    if (p.pointId == pointId) return &p;
  }
  return nullptr;
}

// An unknown point is ignored. The value is shown even when the call faulted, but `seen`, the
// counters and the history stay untouched, so a test can tell a written value from a received one.
void KdvHost::WriteNumber(int32_t pointId, double value) {
  const HostPoint* p = Find(pointId);
  if (p == nullptr) return;
  Guarded("DriverWriteNewData32", [&] {
    write_(p->device.c_str(), p->address.c_str(), &value, hmidrv::XJ_REGISTER_WRITE, 0, pointId);
  });
  state_[pointId].number = value;
}

void KdvHost::WriteCoil(int32_t pointId, bool on) {
  const HostPoint* p = Find(pointId);
  if (p == nullptr) return;
  const unsigned char byte = on ? 1 : 0;
  Guarded("DriverWriteNewData32", [&] {
    write_(p->device.c_str(), p->address.c_str(), &byte, hmidrv::XJ_COIL_WRITE, 0, pointId);
  });
  state_[pointId].number = on ? 1 : 0;
}

void KdvHost::WriteText(int32_t pointId, const std::u16string& text) {
  const HostPoint* p = Find(pointId);
  if (p == nullptr) return;
  const char16_t* chars = text.c_str();
  Guarded("DriverWriteNewData32", [&] {
    // The export gets the address of the text pointer, and the length in characters as an extra
    // argument that is 0 for numbers and coils.
    write_(p->device.c_str(), p->address.c_str(), &chars, hmidrv::XJ_STRING_WRITE,
           static_cast<int32_t>(text.size()), pointId);
  });
  state_[pointId].text = text;
}

bool KdvHost::Shutdown() {
  if (!running_) return true;
  int32_t ok = 0;
  const bool returned = Guarded("DriverShutdown32", [&] { ok = shutdown_(); });
  // Cleared even after a fault, so neither a second call nor the destructor enters the driver's
  // shutdown again.
  running_ = false;
  return returned && ok != 0;
}

HostPointState KdvHost::Point(int32_t pointId) const {
  // Looked up with find, so that asking for an unknown point gives an empty state without adding
  // an entry.
  auto it = state_.find(pointId);
  return it == state_.end() ? HostPointState{} : it->second;
}

}  // namespace kdv::e2e
