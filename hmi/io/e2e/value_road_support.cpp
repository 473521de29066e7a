// The value road end to end (see value_road_support.h).
#include "hmi/io/e2e/value_road_support.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "hmi/base/hmi_messages.h"
#include "hmi/io/e2e/tag_request_client.h"
#include "ipc/ipc_api.h"
#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/thread/thread.h"
#include "platform/time/clock.h"
#include "platform/window/window.h"

namespace value_road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace value_road_support_cpp {

// Sets up a controller and an HMI Runtime on one panel root, drives both as child processes, and
// measures how long a change of the controller's Seq takes to become visible. The run file and the
// HMI project have to be in place before the programs start, and both depend on the panel root
// that the controller object owns. Runtime is reached through its window for ping and close,
// through a separate peer process for tag reads and writes, and through its log files for message
// boxes and driver output. The latency run writes from the calling thread while a second thread
// polls, and evaluates the recorded observations afterwards.
constexpr auto kRuntimeStartTimeout = 30s;
constexpr uint32_t kPingMessage = hmi::WMR_PING;  // answers 1
constexpr uint32_t kCloseMessage = platform::kMsgClose;

// A file that cannot be opened gives an empty string, so callers see a log that was never written
// as an empty one.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The clock is monotonic, so differences stay valid when the wall time is set; the write times and
// the reader's times both come from here and can be subtracted.
double NowMs() { return static_cast<double>(platform::clock().monotonicNs()) / 1e6; }

// Returns at once when the deadline has passed, which lets a late writer catch up. At 10.0 with a
// deadline of 12.5 it sleeps 2,500,000 ns.
void SleepUntilMs(double deadline) {
  const double now = NowMs();
  if (deadline > now) platform::clock().sleepNs(static_cast<uint64_t>((deadline - now) * 1e6));
}

}  // namespace value_road_support_cpp

namespace vrs = value_road_support_cpp;

// Sorts its own copy, so the caller's order stays. The rank is ceil(q * n), counted from 1: for
// four values q = 0.5 gives rank 2 and index 1, q = 0.9 gives ceil(3.6) = 4 and index 3. A q of 0
// gives rank 0, which is taken as the smallest value.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(q * static_cast<double>(values.size()));
  const size_t index = rank < 1 ? 0 : std::min(values.size() - 1, static_cast<size_t>(rank) - 1);
  return values[index];
}

// ---------------------------------------------------------------------------------------------------------
// The panel

ValueRoadPanel::ValueRoadPanel() : dialogLog_(controller_.Root() / "dialogs.log") {}

// Runtime ends while the controller it reads from is still there. Both waits in StopRuntime
// together can take up to 25 s; with no Runtime started it returns at once.
ValueRoadPanel::~ValueRoadPanel() {
  StopRuntime();
  controller_.Stop();
}

bool ValueRoadPanel::BuildController(std::string* error) {
  // value_road.json as the generator built it at build time (value_road.cmake).
  std::error_code failed;
  // A failure here is not tested on its own: the copy below sets the same error code again and
  // fails when the folder is missing.
  fs::create_directories(controller_.ProjectFolder(), failed);
  fs::copy_file(fs::path(QZ_VALUE_ROAD_RUN_FILE_DIR) / "qzControl.run", controller_.ProjectFolder() / "qzControl.run",
                fs::copy_options::overwrite_existing, failed);
  if (failed) {
    if (error != nullptr) *error = "cannot place the controller's run file: " + failed.message();
    return false;
  }
  // The control link on the same panel reads the variable directory from the controller's run file in
  // its place on the panel ("\Flash Storage\qzControl\Project").
  const fs::path local = Root() / "Flash Storage" / "qzControl" / "Project";
  fs::create_directories(local, failed);
  fs::copy_file(controller_.ProjectFolder() / "qzControl.run", local / "qzControl.run",
                fs::copy_options::overwrite_existing, failed);
  if (failed && error != nullptr) *error = "cannot place the run file: " + failed.message();
  return !failed;
}

bool ValueRoadPanel::WriteHmiProject(int32_t rateMs, std::string* error) {
  // Runs one generator command and puts its output into the error text when the exit code is not
  // 0. Python's -B keeps it from writing bytecode files beside the generator.
  auto generate = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-B", QZ_PROJECT_GENERATOR};
    all.insert(all.end(), args.begin(), args.end());
    const qztest::ProgramRun run = qztest::runProgram(QZ_PYTHON, all, 60s);
    if (run.code != 0 && error != nullptr) *error = "project generator: " + run.out + run.err;
    return run.code == 0;
  };
  const fs::path project = Root() / "Flash Storage" / "QzProject";
  // The skeleton is laid out from the panel root, the value-road step works on the project folder
  // below it, so the skeleton comes first.
  if (!generate({"skeleton", Root().string(), "--app", "security_off=1"})) return false;
  if (!generate({"value-road", project.string(), "--rate", std::to_string(rateMs)})) return false;
  // Runtime runs from the build's folder, outside the panel: its program folder is the installed one.
  const fs::path drivers = Root() / "Flash Storage" / "qzVantorRuntime" / "Software" / "Drivers";
  std::error_code failed;
  fs::create_directories(drivers, failed);
  for (const char* file : {"KDV00303.so", "DrvdiagCE.so"}) {
    fs::copy_file(fs::path(QZ_PLUGIN_DIR) / file, drivers / file, fs::copy_options::overwrite_existing, failed);
    if (failed) {
      if (error != nullptr) *error = std::string("cannot install ") + file + ": " + failed.message();
      return false;
    }
  }
  // The main script-function library in its folder.
  const fs::path scriptFunctions = drivers.parent_path() / "ScriptFunctions";
  fs::create_directories(scriptFunctions, failed);
  // The library is built as a .so but installed under the extension .xjs.
  fs::copy_file(fs::path(QZ_PLUGIN_DIR) / "Morvane.so", scriptFunctions / "Morvane.xjs",
                fs::copy_options::overwrite_existing, failed);
  if (failed) {
    if (error != nullptr) *error = "cannot install Morvane: " + failed.message();
    return false;
  }
  return true;
}

// Success means that the window answered the ping with 1, not merely that the process exists. A
// Runtime that is already running counts as started and is not pinged again. After a time-out the
// child stays in runtime_, so StopRuntime can still end it.
bool ValueRoadPanel::StartRuntime(std::string* error) {
  if (RuntimeRunning()) return true;
  // The dialog log named here is the file that MessageBoxes reads back.
  runtime_ = std::make_unique<qztest::Child>(
      qztest::spawnProgram((qztest::binDir() / "Runtime").string(), {"--panel-root", Root().string(), "/hidegui"},
                           {"QZ_DIALOG_LOG=" + dialogLog_.string(), "QZ_START_HIDDEN=1"}));
  platform::WindowId window = platform::kNoWindow;
  std::optional<int> ended;
  const bool up = qztest::waitUntil(
      [&] {
        window = platform::findWindow(u"", u"Vantor Runtime");
        if (window != platform::kNoWindow) {
          const platform::SendResult ping = platform::trySendMessage(window, vrs::kPingMessage);
          if (ping.ok() && ping.result == 1) return true;
        }
        // An early exit also ends the wait, so a Runtime that fails at start is reported with its
        // exit code at once instead of after 30 s. That is why a true result of the wait still has
        // to be checked against `ended`.
        ended = runtime_->wait(0ms);
        return ended.has_value();
      },
      vrs::kRuntimeStartTimeout);
  if (up && !ended) return true;
  if (error != nullptr) {
    *error = ended ? "Runtime ended with " + std::to_string(*ended) : std::string("Runtime's window does not answer");
  }
  return false;
}

bool ValueRoadPanel::RuntimeRunning() { return runtime_ && runtime_->pid() > 0 && !runtime_->wait(0ms).has_value(); }

// Empty when no Runtime was started and also when it had to be killed, because the code is taken
// before the kill. A Runtime that had already ended gives its own exit code without a message
// being posted.
std::optional<int> ValueRoadPanel::StopRuntime() {
  if (!runtime_ || runtime_->pid() <= 0) return std::nullopt;
  if (!RuntimeRunning()) return runtime_->wait(0ms);
  const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
  if (window != platform::kNoWindow) platform::postMessage(window, vrs::kCloseMessage);
  std::optional<int> code = runtime_->wait(20s);
  if (!code) {
    runtime_->kill(SIGKILL);
    runtime_->wait(5s);
  }
  return code;
}

std::vector<std::string> ValueRoadPanel::MessageBoxes() const {
  std::vector<std::string> boxes;
  std::istringstream in(vrs::ReadAll(dialogLog_));
  for (std::string line; std::getline(in, line);) {
    // Only lines that begin with "message" count; other entries of the dialog log are passed over.
    if (line.rfind("message", 0) == 0) boxes.push_back(line);
  }
  return boxes;
}

std::string ValueRoadPanel::DriverLog() const {
  std::string log;
  // Looks at the panel root itself, not at its subfolders. The order of the entries is
  // unspecified, so the joined text need not be chronological.
  for (const auto& entry : fs::directory_iterator(Root())) {
    if (entry.path().extension() == ".html") log += vrs::ReadAll(entry.path());
  }
  return log;
}

qztest::ProgramRun ValueRoadPanel::Peer(const std::vector<std::string>& steps) const {
  std::vector<std::string> args = {"--panel-root", Root().string()};
  args.insert(args.end(), steps.begin(), steps.end());
  return qztest::runProgram(QZ_VALUE_ROAD_PEER, args, 30s);
}

// `ok` needs exit code 0 and all five conversions. "read Count 1 3 1 42" gives found 1, type 3,
// quality 1 and value 42. A tag that is not found still gives ok with found 0, since the peer
// treats that as an answer.
PeerReading ValueRoadPanel::PeerRead(const std::string& tag) const {
  PeerReading r;
  const qztest::ProgramRun run = Peer({"read", tag});
  if (run.code != 0) return r;
  char name[128] = {};
  unsigned quality = 0;
  r.ok = std::sscanf(run.out.c_str(), "read %127s %d %d %u %lf", name, &r.found, &r.type, &quality, &r.value) == 5;
  r.quality = static_cast<int>(quality);
  return r;
}

// ---------------------------------------------------------------------------------------------------------
// The latency

namespace value_road_support_cpp {

// The controller's Seq over the IPC client's local channel.
class SeqWriter {
 public:
  // Also covers a Connect that got a handle but did not find Seq.
  ~SeqWriter() {
    if (handle_ != nullptr) _IpcDisconnect(handle_);
  }
  // Has to succeed before Read or Write, which use the handle and the variable's description
  // stored here. `error` must not be null.
  bool Connect(std::string* error) {
    IpcConnectionSettings settings{};
    settings.words[0] = 2;
    const int32_t status = _IpcConnectEx(nullptr, &handle_, uint32_t(kIpcKindLocal), settings);
    if (status != 0 || handle_ == nullptr) {
      *error = "cannot connect to the controller (status " + std::to_string(status) + ")";
      return false;
    }
    info_.size = sizeof(IpcVarInfo);
    const int32_t found = _IpcGetVarInfo(handle_, u"Seq", &info_);
    if (found != 0) {
      *error = "the controller has no Seq (status " + std::to_string(found) + ")";
      return false;
    }
    return true;
  }
  // The value arrives in a 16-byte buffer, of which the first four bytes are taken as the integer.
  bool Read(int32_t* value) {
    uint8_t buffer[16] = {};
    if (_IpcReadVariable(handle_, info_.elementType, info_.variableId, info_.index1, buffer) != 0) return false;
    std::memcpy(value, buffer, 4);
    return true;
  }
  bool Write(int32_t value) {
    return _IpcSetVarData(handle_, info_.elementType, info_.variableId, info_.index1, info_.resolutionKind,
                          info_.resolutionIndex, &value) == 0;
  }

 private:
  IpcClientConnection* handle_ = nullptr;
  IpcVarInfo info_{};
};

// One change as the reader saw it; repeated readings of the same value add none.
struct Observation {
  double atMs;
  int32_t value;
};

}  // namespace value_road_support_cpp

LatencyResult MeasureLatency(ValueRoadPanel& panel, const LatencyOptions& options) {
  LatencyResult result;
  vrs::SeqWriter writer;
  if (!writer.Connect(&result.error)) return result;
  TagRequestClient reader;
  if (!reader.Open(&result.error)) return result;
  // A start value the HMI shows before the run: 0.
  if (!writer.Write(0)) {
    result.error = "the first write of Seq failed";
    return result;
  }
  // Without this wait a value left from an earlier run, say 3000, could be the first observation
  // and would count as showing every change up to 3000.
  if (!qztest::waitUntil([&] { const TagReading r = reader.Read(u"Seq");
        return r.value == 0 && r.quality == 1; }, 20s)) {
    result.error = "the HMI does not show Seq = 0 with good status";
    return result;
  }

  // The reader: every change of the tag's value, with its time.
  std::vector<vrs::Observation> seen;
  seen.reserve(static_cast<size_t>(options.changes) + 16);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> readings{0};
  std::atomic<int32_t> lastValue{0};
  platform::Thread thread;
  thread.start([&]() -> uint32_t {
    TagRequestClient client;
    vrs::SeqWriter direct;
    std::string why;
    // When the connection fails the thread ends without a reading; the settle wait then runs out
    // and the written changes count as not arrived.
    if (options.readController ? !direct.Connect(&why) : !client.Open(&why)) return 1;
    int32_t last = 0;
    while (!stop.load()) {
      int32_t value = 0;
      bool got = false;
      if (options.readController) {
        got = direct.Read(&value);
      } else {
        const TagReading r = client.Read(u"Seq");
        got = r.answered && r.found != 0;
        value = static_cast<int32_t>(r.value);
      }
      // Taken after the read returns, so the latency includes the time of the read itself.
      const double at = vrs::NowMs();
      readings.fetch_add(1);
      if (!got) continue;
      if (value != last) {
        seen.push_back({at, value});
        last = value;
        lastValue.store(value);
      }
    }
    return 0;
  });

  // The writer: 1, 2, 3 ... at the rate, with the holds.
  std::vector<double> writtenAt(static_cast<size_t>(options.changes) + 1, 0.0);
  std::vector<bool> heldValue(static_cast<size_t>(options.changes) + 1, false);
  const double period = 1000.0 / std::max(options.perSecond, 1);
  const double start = vrs::NowMs();
  double next = start;
  for (int32_t k = 1; k <= options.changes; ++k) {
    vrs::SleepUntilMs(next);
    // Taken before the write, so the latency includes the write call. If the write fails,
    // `written` stays at k - 1 and this entry is not evaluated.
    writtenAt[static_cast<size_t>(k)] = vrs::NowMs();
    if (!writer.Write(k)) {
      result.error = "the write of Seq = " + std::to_string(k) + " failed";
      break;
    }
    result.written = k;
    // The schedule advances from the planned time, not from now, so one late write does not shift
    // all later ones.
    next += period;
    // With the defaults 500, 1000, 1500, 2000 and 2500 are held; 3000 is left out because no write
    // follows it and the settle wait covers it.
    if (options.holdEvery > 0 && k % options.holdEvery == 0 && k < options.changes) {
      heldValue[static_cast<size_t>(k)] = true;
      ++result.held;
      next += options.holdMs;
    }
  }
  result.writeSeconds = (vrs::NowMs() - start) / 1000.0;
  const int32_t last = result.written;
  qztest::waitUntil([&] { return lastValue.load() == last; }, std::chrono::milliseconds(options.settleMs));
  stop.store(true);
  thread.join(10000);
  result.readings = readings.load();
  result.distinctSeen = static_cast<int32_t>(seen.size());

  // A change k is reflected by the first reading at or after its write that shows k or a later value.
  int32_t highest = 0;
  std::vector<bool> shown(static_cast<size_t>(last) + 1, false);
  for (const vrs::Observation& o : seen) {
    if (o.value < highest) ++result.backwards;
    highest = std::max(highest, o.value);
    if (o.value >= 0 && o.value <= last) shown[static_cast<size_t>(o.value)] = true;
  }
  // Both sequences are walked once. For observations 2, 4 and six writes, changes 1 and 2 take the
  // time of the first observation, 3 and 4 that of the second, and 5 finds none, so notArrived is
  // 6 - 5 + 1 = 2.
  size_t cursor = 0;
  int32_t best = 0;  // highest value seen up to the cursor
  for (int32_t k = 1; k <= last; ++k) {
    while (cursor < seen.size() && best < k) best = std::max(best, seen[cursor++].value);
    if (best < k) {
      result.notArrived = last - k + 1;
      break;
    }
    // `best` starts below the first k, so at least one observation has been consumed here and
    // cursor - 1 is valid.
    const double latency = seen[cursor - 1].atMs - writtenAt[static_cast<size_t>(k)];
    result.latencyMs.push_back(std::max(latency, 0.0));
  }
  // A held value must itself have been seen; a later value does not stand in for it, unlike in the
  // latency count.
  for (int32_t k = 1; k <= last; ++k) {
    if (heldValue[static_cast<size_t>(k)] && !shown[static_cast<size_t>(k)]) ++result.heldMissing;
  }
  result.lastSeen = last > 0 && shown[static_cast<size_t>(last)];
  result.p50 = Quantile(result.latencyMs, 0.50);
  result.p90 = Quantile(result.latencyMs, 0.90);
  result.p99 = Quantile(result.latencyMs, 0.99);
  return result;
}

}  // namespace value_road
