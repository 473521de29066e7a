// Two real controllers as a hot-standby pair. The test's child takes a private network; the primary runs
// there on 10.51.0.1, the secondary in a second namespace joined by a veth pair on 10.51.0.2. Each has a
// panel root of its own (its local channel and named objects are scoped by it), listens on its own address
// and drives the recording fake line as its switch-over port COM1:. A Python peer (tools/standbypeer)
// listens to the primary's heartbeats and sends heartbeats from other addresses.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "ipc/ipc_api.h"
#include "platform/serial/serial.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;
using qztest::QzControlPanel;

constexpr char kPrimary[] = "10.51.0.1";
constexpr char kSecondary[] = "10.51.0.2";
constexpr char kThird[] = "10.51.0.3";
constexpr char16_t kLine[] = u"fake:\\Flash Storage\\switch-line.txt";

uint64_t StandbyNowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

std::filesystem::path FixtureRunFile(const char* name) {
  return std::filesystem::path(QZ_STANDBY_FIXTURES_DIR) / name / "qzControl.run";
}

int failures = 0;
#define CHECK_THAT(condition, ...)                                 \
  do {                                                             \
    if (!(condition)) {                                            \
      ++failures;                                                  \
      std::fprintf(stderr, "line %d: %s: ", __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                           \
      std::fprintf(stderr, "\n");                                  \
    }                                                              \
  } while (0)

// The namespace of the peer: a holder process sleeps there; programs enter it with nsenter.
struct PeerNamespace {
  qztest::Child holder;
  std::vector<std::string> Enter(std::vector<std::string> command) const {
    std::vector<std::string> all = {"--net=/proc/" + std::to_string(holder.pid()) + "/ns/net", "--"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }
  qztest::ProgramRun Run(std::vector<std::string> command, std::chrono::milliseconds timeout) const {
    return qztest::runProgram(qztest::findProgram("nsenter").string(), Enter(std::move(command)), timeout);
  }
  qztest::Child Spawn(std::vector<std::string> command) const {
    return qztest::spawnProgram(qztest::findProgram("nsenter").string(), Enter(std::move(command)));
  }
};

// The secondary's controller, started in the peer's namespace.
struct Secondary {
  QzControlPanel& panel;
  const PeerNamespace& peer;
  qztest::Child process;
  void Start() {
    const std::string command = "exec '" + panel.Program().string() + "' --panel-root '" + panel.Root().string() +
                                "' 2>>'" + panel.LogFile().string() + "'";
    process = peer.Spawn({"sh", "-c", command});
  }
  void Stop() {
    if (process.pid() <= 0) return;
    process.kill(SIGTERM);
    if (!process.wait(20s)) {
      process.kill(SIGKILL);
      process.wait(5s);
    }
    process = qztest::Child();
  }
};

struct StandbyVars {
  std::string status, active, setup, primary;
  bool operator==(const StandbyVars&) const = default;
};

StandbyVars ReadVars(const QzControlPanel& panel) {
  StandbyVars v;
  v.status = panel.Read("local", "#StandbyStatus").value_or("?");
  v.active = panel.Read("local", "#StandbyActive").value_or("?");
  v.setup = panel.Read("local", "#StandbySetup").value_or("?");
  v.primary = panel.Read("local", "#StandbyPrimary").value_or("?");
  return v;
}

std::string Text(const StandbyVars& v) {
  return "status " + v.status + ", active " + v.active + ", setup " + v.setup + ", primary " + v.primary;
}

bool WaitVars(const QzControlPanel& panel, const StandbyVars& want, std::chrono::milliseconds timeout,
              StandbyVars* last) {
  return qztest::waitUntil([&] { return (*last = ReadVars(panel)) == want; }, timeout);
}

long ScanCount(const QzControlPanel& panel) {
  const auto text = panel.Read("local", "#ScanCount");
  return text ? std::atol(text->c_str()) : -1;
}

std::vector<double> Numbers(const std::string& json, const std::string& key) {
  std::vector<double> out;
  const size_t at = json.find("\"" + key + "\": [");
  if (at == std::string::npos) return out;
  const size_t end = json.find(']', at);
  std::string list = json.substr(at + key.size() + 5, end - at - key.size() - 5);
  for (char& c : list)
    if (c == ',') c = ' ';
  std::istringstream in(list);
  double x;
  while (in >> x) out.push_back(x);
  return out;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5));
  return v[i];
}

std::vector<std::string> Peer(std::vector<std::string> args) {
  std::vector<std::string> all = {QZ_PYTHON, "-B", QZ_STANDBY_PEER};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

qztest::ProgramRun RunPeerHere(std::vector<std::string> args) {
  std::vector<std::string> all = {"-B", QZ_STANDBY_PEER};
  all.insert(all.end(), args.begin(), args.end());
  return qztest::runProgram(QZ_PYTHON, all, 30s);
}

// The changes of the secondary's line since `fromUs`.
std::vector<platform::SerialLineChange> LineChanges(const QzControlPanel& panel, uint64_t fromUs) {
  std::vector<platform::SerialLineChange> out;
  for (const auto& c : platform::parseSerialRecord(qztest::readFile(panel.Root() / "Flash Storage" / "switch-line.txt")))
    if (c.timeUs >= fromUs) out.push_back(c);
  return out;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The private network, the peer's namespace with its holder, the third address, and both panels with
// their run files; the secondary's COM1: is `secondaryLine`. 0, or the role's exit code of what failed.
struct Pair {
  PeerNamespace peer;
  std::optional<QzControlPanel> primary, secondaryPanel;
};

int SetUpPair(Pair& pair, const char16_t* secondaryLine) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) {
    std::fprintf(stderr, "private network: %s\n", error.c_str());
    return 2;
  }
  if (!qztest::startInPeerNamespace("sb", std::string(kPrimary) + "/24", std::string(kSecondary) + "/24",
                                    {"sleep", "100000"}, &pair.peer.holder, &error)) {
    std::fprintf(stderr, "peer namespace: %s\n", error.c_str());
    return 3;
  }
  if (!qztest::addLoopbackAddress(std::string(kThird) + "/32", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 4;
  }
  // Each panel writes its settings into its own registry while it is the current one.
  pair.primary.emplace(QzControlPanel::Options{.listen = u"10.51.0.1"});
  platform::writeSerialPortSetting(u"COM1:", kLine);
  pair.secondaryPanel.emplace(QzControlPanel::Options{.listen = u"10.51.0.2"});
  platform::writeSerialPortSetting(u"COM1:", secondaryLine);
  std::filesystem::create_directories(pair.secondaryPanel->Root() / "Flash Storage");
  if (!pair.primary->PlaceRunFile(FixtureRunFile("primary_pair")) ||
      !pair.secondaryPanel->PlaceRunFile(FixtureRunFile("secondary_pair")))
    return 5;
  return 0;
}

// The role's exit code: 0 when nothing failed and both logs are clean. A log that is not clean is printed,
// so that a rare report of a sanitizer can be read.
int PairResult(const QzControlPanel& primary, const QzControlPanel& secondary) {
  for (const QzControlPanel* panel : {&primary, &secondary}) {
    const ::testing::AssertionResult clean = panel->CleanLog();
    if (!clean) std::fprintf(stderr, "%s\n", clean.message());
  }
  CHECK_THAT(primary.CleanLog() && secondary.CleanLog(), "a log is not clean");
  return failures == 0 ? 0 : 10 + std::min(failures, 100);
}

// The primary starts its logic at once and serves.
bool StartPrimary(QzControlPanel& primary) {
  primary.PlaceStartUpMarker();
  primary.Start();
  return primary.WaitServing("local", "#ScanCount", 30s);
}

// The secondary started and waited for until it stands by: the monitor has resumed (its log line), the heartbeat
// thread publishes, and its line rests (RTS off, DTR on). Counts a failure when it does not.
bool StandBy(Secondary& secondary, int trial) {
  QzControlPanel& panel = secondary.panel;
  const size_t resumes = CountOf(panel.Log(), "the secondary stands by");
  const uint64_t started = StandbyNowUs();
  secondary.Start();
  StandbyVars last;
  if (!qztest::waitUntil([&] { return CountOf(panel.Log(), "the secondary stands by") > resumes; }, 30s) ||
      !WaitVars(panel, {"0", "0", "2", "0"}, 30s, &last)) {
    std::fprintf(stderr, "trial %d: not standing by: %s\n%s\n", trial, Text(last).c_str(), panel.Log().c_str());
    ++failures;
    return false;
  }
  qztest::waitUntil([&] { return LineChanges(panel, started).size() >= 2; }, 5s);
  return true;
}

// Reads #StandbyActive and #StandbyStatus of a controller over TCP every 20 ms, each read in one request,
// until stopped. A read that fails is recorded as such and the connection is made again.
class StandbySampler {
 public:
  struct Sample {
    uint64_t startUs = 0;  // when the read was sent
    bool read = false;
    int32_t active = -1, status = -1;
  };
  explicit StandbySampler(const char* address) : thread_([this, host = platform::fromUtf8(address)] { Run(host); }) {}
  ~StandbySampler() { Stop(); }
  std::vector<Sample> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

 private:
  void Run(const std::u16string& host) {
    IpcClientConnection* connection = nullptr;
    IpcTransaction* list = nullptr;
    int32_t cells[2] = {};
    auto drop = [&] {
      if (list != nullptr) _IpcDeleteList(list);
      if (connection != nullptr) _IpcDisconnect(connection);
      list = nullptr;
      connection = nullptr;
    };
    auto connect = [&] {
      if (_IpcConnect(host.c_str(), &connection) != 0) {
        connection = nullptr;
        return false;
      }
      _IpcSetTransactionTimeout(connection, 1000);
      list = _IpcCreateList();
      const char16_t* names[2] = {u"#StandbyActive", u"#StandbyStatus"};
      for (int i = 0; i < 2; ++i) {
        uint16_t id = 0, type = 0, count = 0;
        if (_IpcGetVarDetail(connection, names[i], &id, &type, &count) != 0 ||
            _IpcAddReadItem(list, id, type, 0, &cells[i]) != 0) {
          drop();
          return false;
        }
      }
      return true;
    };
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      next += 20ms;
      Sample sample;
      sample.startUs = StandbyNowUs();
      if (connection != nullptr || connect()) {
        sample.read = _IpcReadList(connection, list) == 0;
        if (sample.read) {
          sample.active = cells[0];
          sample.status = cells[1];
        } else {
          drop();
        }
      }
      samples_.push_back(sample);
      std::this_thread::sleep_until(next);
      if (std::chrono::steady_clock::now() > next + 1s) next = std::chrono::steady_clock::now();
    }
    drop();
  }

  std::atomic<bool> stop_{false};
  std::vector<Sample> samples_;
  std::thread thread_;  // last: it starts once the rest is there
};

QZ_CHILD_ROLE(standby_pair) {
  Pair pair;
  if (const int failed = SetUpPair(pair, kLine)) return failed;
  const PeerNamespace& peer = pair.peer;
  QzControlPanel& primary = *pair.primary;
  QzControlPanel& secondaryPanel = *pair.secondaryPanel;
  Secondary secondary{secondaryPanel, peer, {}};

  // 1. The primary alone: its heartbeats reach the secondary's address about every 180 ms.
  primary.PlaceStartUpMarker();
  primary.Start();
  if (!primary.WaitServing("local", "#ScanCount", 30s)) {
    std::fprintf(stderr, "primary does not serve:\n%s\n", primary.Log().c_str());
    return 6;
  }
  {
    const qztest::ProgramRun heard = peer.Run(Peer({"listen", "3"}), 30s);
    const std::vector<double> intervals = Numbers(heard.out, "intervals_ms");
    const double median = Percentile(intervals, 0.5);
    std::fprintf(stderr, "heartbeats: %s\n", heard.out.c_str());
    CHECK_THAT(heard.code == 0, "listener: %s", heard.err.c_str());
    CHECK_THAT(intervals.size() >= 10, "only %zu intervals", intervals.size());
    CHECK_THAT(median >= 170 && median <= 230, "median interval %.1f ms", median);
    CHECK_THAT(heard.out.find("\"senders\": [\"10.51.0.1\"]") != std::string::npos, "%s", heard.out.c_str());
    CHECK_THAT(heard.out.find("\"Idle   \"") == std::string::npos, "%s", heard.out.c_str());
    const std::vector<double> sizes = Numbers(heard.out, "sizes");
    CHECK_THAT(!sizes.empty() && sizes.front() == 260, "sizes %s", heard.out.c_str());
  }
  StandbyVars last;
  CHECK_THAT(WaitVars(primary, {"0", "1", "2", "1"}, 10s, &last), "primary: %s", Text(last).c_str());
  // A stop command: "Idle   " for about a second (five or six datagrams), then nothing until it runs again.
  {
    // The stop once the listener (a Python program started in the namespace, late on a loaded machine) has
    // heard the first heartbeat ("Running"); its 6 s then hold the second of "Idle   " after the stop.
    const std::filesystem::path live = primary.Root() / "listener-hears";
    std::filesystem::remove(live);
    qztest::ProgramRun heard;
    std::thread listener([&] { heard = peer.Run(Peer({"listen", "6", "--heard", live.string()}), 30s); });
    CHECK_THAT(qztest::waitUntil([&] { return std::filesystem::exists(live); }, 20s), "the listener hears nothing");
    CHECK_THAT(primary.Ipcq("local", {"write", "#Command=1"}).code == 0, "stop command");
    listener.join();
    std::fprintf(stderr, "heartbeats around a stop: %s\n", heard.out.c_str());
    // The texts in their order, each run with its length: "Running" until the stop, then only "Idle   ".
    // The heartbeat's period was measured above.
    std::smatch runs;
    const bool found = std::regex_search(
        heard.out, runs, std::regex("\"runs\": \\[\\[\"Running\", ([0-9]+)\\], \\[\"Idle   \", ([0-9]+)\\]\\]"));
    const int idles = found ? std::atoi(runs[2].str().c_str()) : 0;
    CHECK_THAT(found && std::atoi(runs[1].str().c_str()) >= 1, "running, then idle: %s", heard.out.c_str());
    CHECK_THAT(idles >= 4 && idles <= 7, "%d idle heartbeats", idles);
    CHECK_THAT(WaitVars(primary, {"0", "1", "2", "1"}, 5s, &last), "stopped primary: %s", Text(last).c_str());
    CHECK_THAT(primary.Ipcq("local", {"write", "#Command=2"}).code == 0, "start command");
  }

  // 2. The secondary attaches, resumes and stands by; its line rests with RTS off and DTR on.
  const uint64_t firstStart = StandbyNowUs();
  secondary.Start();
  if (!secondaryPanel.WaitServing("local", "#StandbyStatus", 30s)) {
    std::fprintf(stderr, "secondary does not serve:\n%s\n", secondaryPanel.Log().c_str());
    return 7;
  }
  CHECK_THAT(WaitVars(secondaryPanel, {"0", "0", "2", "0"}, 20s, &last), "standing by: %s\n%s", Text(last).c_str(),
             secondaryPanel.Log().c_str());
  {
    std::vector<platform::SerialLineChange> rest;
    qztest::waitUntil([&] { return (rest = LineChanges(secondaryPanel, firstStart)).size() >= 2; }, 5s);
    CHECK_THAT(rest.size() >= 2 && rest[rest.size() - 2].line == "RTS" && !rest[rest.size() - 2].on &&
                   rest.back().line == "DTR" && rest.back().on,
               "%zu line changes at rest", rest.size());
  }
  CHECK_THAT(ScanCount(secondaryPanel) == 0, "the secondary scans while standing by");

  // 3. Heartbeats of others: "Idle   " from a third address and "Running " with a trailing blank from the
  // primary's own address change nothing; the secondary neither pauses nor takes over.
  {
    const size_t pausesBefore = CountOf(secondaryPanel.Log(), "the secondary pauses");
    qztest::Child idle = qztest::spawnProgram(QZ_PYTHON, {"-B", QZ_STANDBY_PEER, "send", "--to", kSecondary, "--text",
                                                          "Idle   ", "--source", kThird, "--count", "30",
                                                          "--period", "100"});
    const qztest::ProgramRun blank = RunPeerHere(
        {"send", "--to", kSecondary, "--text", "Running ", "--source", kPrimary, "--count", "30", "--period", "100"});
    CHECK_THAT(idle.wait(30s) == 0 && blank.code == 0, "sender: %s", blank.err.c_str());
    std::this_thread::sleep_for(2500ms);
    CHECK_THAT(CountOf(secondaryPanel.Log(), "the secondary pauses") == pausesBefore, "paused by another host:\n%s",
               secondaryPanel.Log().c_str());
    CHECK_THAT(ReadVars(secondaryPanel) == (StandbyVars{"0", "0", "2", "0"}), "%s", Text(ReadVars(secondaryPanel)).c_str());
  }

  // 4. A stop command on the primary: the secondary pauses without taking over (837: the primary does not
  // run), and stands by again when the primary runs.
  {
    const size_t pausesBefore = CountOf(secondaryPanel.Log(), "the secondary pauses");
    const size_t resumesBefore = CountOf(secondaryPanel.Log(), "the secondary stands by");
    CHECK_THAT(primary.Ipcq("local", {"write", "#Command=1"}).code == 0, "stop command");
    CHECK_THAT(WaitVars(secondaryPanel, {"837", "0", "2", "0"}, 15s, &last), "paused: %s", Text(last).c_str());
    CHECK_THAT(CountOf(secondaryPanel.Log(), "the secondary pauses") > pausesBefore, "no pause in the log");
    CHECK_THAT(ScanCount(secondaryPanel) == 0, "the secondary took over at a stop command");
    CHECK_THAT(primary.Ipcq("local", {"write", "#Command=2"}).code == 0, "start command");
    CHECK_THAT(WaitVars(secondaryPanel, {"0", "0", "2", "0"}, 15s, &last), "standing by again: %s", Text(last).c_str());
    CHECK_THAT(CountOf(secondaryPanel.Log(), "the secondary stands by") > resumesBefore, "no resume in the log");
    CHECK_THAT(ScanCount(secondaryPanel) == 0, "the secondary scans after the primary's restart");
  }

  // 5. The primary's power goes, while another host keeps sending "Running": the secondary takes over
  // within about 2 s, pulses its line and runs its logic. Repeated for the take-over time's spread.
  std::vector<double> takeOverMs;
  const int trials = 5;
  for (int trial = 0; trial < trials; ++trial) {
    if (trial > 0) {
      secondary.Stop();
      if (!StartPrimary(primary)) return 8;
      if (!StandBy(secondary, trial)) continue;
    }
    qztest::Child spoof = qztest::spawnProgram(QZ_PYTHON, {"-B", QZ_STANDBY_PEER, "send", "--to", kSecondary,
                                                           "--text", "Running", "--source", kThird, "--count", "40",
                                                           "--period", "100"});
    std::this_thread::sleep_for(300ms);
    const uint64_t killedUs = StandbyNowUs();
    primary.Kill();
    long scans = 0;
    const bool took = qztest::waitUntil([&] { return (scans = ScanCount(secondaryPanel)) > 0; }, 10s);
    const double ms = (StandbyNowUs() - killedUs) / 1000.0;
    // The other host has sent "Running" all through the take-over; it stops now, as it would at the end of
    // its 4 s, and the checks below look at the secondary after it.
    spoof.kill(SIGTERM);
    spoof.wait(10s);
    CHECK_THAT(took, "trial %d: no take-over: %s\n%s", trial, Text(ReadVars(secondaryPanel)).c_str(),
               secondaryPanel.Log().c_str());
    if (!took) continue;
    takeOverMs.push_back(ms);
    CHECK_THAT(WaitVars(secondaryPanel, {"850", "1", "2", "0"}, 5s, &last), "taken over: %s", Text(last).c_str());
    const auto pulse = LineChanges(secondaryPanel, killedUs);
    uint64_t rtsOn = 0, dtrOff = 0, rtsOff = 0, dtrOn = 0;
    for (const auto& c : pulse) {
      if (c.line == "RTS" && c.on && !rtsOn) rtsOn = c.timeUs;
      if (c.line == "DTR" && !c.on && !dtrOff) dtrOff = c.timeUs;
      if (c.line == "RTS" && !c.on && rtsOn && !rtsOff) rtsOff = c.timeUs;
      if (c.line == "DTR" && c.on && dtrOff && !dtrOn) dtrOn = c.timeUs;
    }
    CHECK_THAT(pulse.size() == 4, "trial %d: %zu line changes at the take-over", trial, pulse.size());
    CHECK_THAT(rtsOn && dtrOff && rtsOff > dtrOff && dtrOn > dtrOff, "trial %d: no pulse", trial);
    CHECK_THAT(rtsOff - rtsOn >= 20000 && dtrOn - dtrOff >= 20000, "trial %d: RTS on %.1f ms, DTR off %.1f ms",
               trial, (rtsOff - rtsOn) / 1000.0, (dtrOn - dtrOff) / 1000.0);
    CHECK_THAT(rtsOn - killedUs < 2500000, "trial %d: pulse %.0f ms after the kill", trial, (rtsOn - killedUs) / 1000.0);
    // Its logic runs on.
    CHECK_THAT(qztest::waitUntil([&] { return ScanCount(secondaryPanel) > scans; }, 5s), "trial %d: no scans", trial);
  }
  const double p50 = Percentile(takeOverMs, 0.5), p99 = Percentile(takeOverMs, 0.99);
  std::fprintf(stderr, "take-over (SIGKILL of the primary to the secondary's first scan), %zu trials: p50 %.0f ms, "
               "p99 %.0f ms\n", takeOverMs.size(), p50, p99);
  CHECK_THAT(takeOverMs.size() == size_t(trials), "%zu of %d trials took over", takeOverMs.size(), trials);
  CHECK_THAT(p50 <= 2300, "median take-over %.0f ms", p50);

  secondary.Stop();
  return PairResult(primary, secondaryPanel);
}

// The secondary starts first: it hears no heartbeat and does not attach (836). Its switch-over port
// does not exist: it stands by reporting 845, and when the primary's power goes its take-over fails on
// every pass: it stays inactive and its logic does not start.
QZ_CHILD_ROLE(standby_no_line) {
  Pair pair;
  if (const int failed = SetUpPair(pair, u"/nonexistent/ttyQZ0")) return failed;
  QzControlPanel& primary = *pair.primary;
  QzControlPanel& secondaryPanel = *pair.secondaryPanel;
  Secondary secondary{secondaryPanel, pair.peer, {}};
  StandbyVars last;
  secondary.Start();
  if (!secondaryPanel.WaitServing("local", "#StandbyStatus", 30s)) return 6;
  CHECK_THAT(WaitVars(secondaryPanel, {"836", "0", "2", "0"}, 15s, &last), "no primary: %s", Text(last).c_str());
  primary.PlaceStartUpMarker();
  primary.Start();
  CHECK_THAT(WaitVars(secondaryPanel, {"845", "0", "2", "0"}, 30s, &last), "no line: %s\n%s", Text(last).c_str(),
             secondaryPanel.Log().c_str());
  primary.Kill();
  std::this_thread::sleep_for(4s);
  CHECK_THAT(WaitVars(secondaryPanel, {"845", "0", "2", "0"}, 5s, &last), "after the kill: %s", Text(last).c_str());
  CHECK_THAT(ScanCount(secondaryPanel) == 0, "the secondary runs without its line");
  CHECK_THAT(qztest::readFile(secondaryPanel.Root() / "Flash Storage" / "switch-line.txt").empty(), "line moved");
  secondary.Stop();
  if (const ::testing::AssertionResult clean = secondaryPanel.CleanLog(); !clean) std::fprintf(stderr, "%s\n", clean.message());
  CHECK_THAT(secondaryPanel.CleanLog(), "the secondary's log is not clean");
  return failures == 0 ? 0 : 10 + std::min(failures, 100);
}

// From the take-over on, the secondary reports itself the active controller at every sample (20 ms apart,
// for 3 s): #StandbyActive 1 and #StandbyStatus 850, through the start of its logic and whatever its
// threads were doing when the primary went, also when it was itself stopped (SIGSTOP) at the kill and
// goes on a second later, or paused because the primary's logic had been stopped. The take-over is the end
// of the line's pulse; the link says so right after it.
QZ_CHILD_ROLE(standby_take_over_holds) {
  Pair pair;
  if (const int failed = SetUpPair(pair, kLine)) return failed;
  QzControlPanel& primary = *pair.primary;
  QzControlPanel& secondaryPanel = *pair.secondaryPanel;
  Secondary secondary{secondaryPanel, pair.peer, {}};
  // The secondary at the kill: standing by; its process stopped (it goes on 1 s later); paused because the
  // primary's logic was stopped by a command (it takes over when the lost primary cannot be attached again).
  enum class At { kStandingBy, kStopped, kPaused };
  struct Case {
    const char* what;
    At at;
  };
  const Case cases[] = {{"standing by", At::kStandingBy}, {"stopped at the kill", At::kStopped},
                        {"paused", At::kPaused},          {"standing by", At::kStandingBy},
                        {"stopped at the kill", At::kStopped}, {"paused", At::kPaused},
                        {"stopped at the kill", At::kStopped}, {"paused", At::kPaused}};
  struct Times {
    std::vector<double> pulseMs, reportMs;
  } standingBy, afterStop, paused;
  int trial = 0;
  for (const Case& c : cases) {
    ++trial;
    secondary.Stop();
    if (!StartPrimary(primary)) return 6;
    if (!StandBy(secondary, trial)) continue;
    if (c.at == At::kPaused) {
      StandbyVars last;
      CHECK_THAT(primary.Ipcq("local", {"write", "#Command=1"}).code == 0, "stop command");
      if (!WaitVars(secondaryPanel, {"837", "0", "2", "0"}, 15s, &last)) {
        CHECK_THAT(false, "trial %d: not paused: %s", trial, Text(last).c_str());
        continue;
      }
    }
    StandbySampler sampler(kSecondary);
    std::this_thread::sleep_for(300ms);
    const bool stopped = c.at == At::kStopped;
    if (stopped) secondary.process.kill(SIGSTOP);
    const uint64_t killedUs = StandbyNowUs();
    primary.Kill();
    if (stopped) {
      std::this_thread::sleep_for(1s);
      secondary.process.kill(SIGCONT);
    }
    const uint64_t goesOnUs = StandbyNowUs();
    // The take-over: the end of the pulse (DTR on again after it went off).
    uint64_t rtsOn = 0, pulseEnd = 0;
    qztest::waitUntil(
        [&] {
          bool dtrOff = false;
          for (const auto& change : LineChanges(secondaryPanel, killedUs)) {
            if (change.line == "RTS" && change.on && !rtsOn) rtsOn = change.timeUs;
            if (change.line == "DTR" && !change.on) dtrOff = true;
            if (change.line == "DTR" && change.on && dtrOff && !pulseEnd) pulseEnd = change.timeUs;
          }
          return pulseEnd != 0;
        },
        15s);
    CHECK_THAT(pulseEnd != 0, "%s, trial %d: no take-over: %s\n%s", c.what, trial,
               Text(ReadVars(secondaryPanel)).c_str(), secondaryPanel.Log().c_str());
    if (pulseEnd == 0) continue;
    while (StandbyNowUs() < pulseEnd + 3300000) std::this_thread::sleep_for(50ms);
    const std::vector<StandbySampler::Sample> samples = sampler.Stop();
    // The first sample that shows the take-over, soon after the pulse; every one after it for 3 s shows it.
    size_t first = samples.size();
    auto reportsTakeOver = [](const StandbySampler::Sample& s) { return s.read && s.active == 1 && s.status == 850; };
    for (size_t i = 0; i < samples.size() && first == samples.size(); ++i) {
      if (samples[i].startUs >= pulseEnd && reportsTakeOver(samples[i])) first = i;
    }
    CHECK_THAT(first < samples.size(), "%s, trial %d: no sample shows the take-over", c.what, trial);
    if (first == samples.size()) continue;
    const uint64_t reportedUs = samples[first].startUs;
    CHECK_THAT(reportedUs - pulseEnd < 250000, "%s, trial %d: the take-over shows %.0f ms after the pulse", c.what,
               trial, (reportedUs - pulseEnd) / 1000.0);
    size_t held = 0, wrong = 0;
    std::string firstWrong;
    for (size_t i = first; i < samples.size() && samples[i].startUs < reportedUs + 3000000; ++i) {
      const StandbySampler::Sample& sample = samples[i];
      if (reportsTakeOver(sample)) {
        ++held;
        continue;
      }
      if (wrong++ == 0) {
        firstWrong = std::to_string((sample.startUs - reportedUs) / 1000) + " ms: " +
                     (sample.read ? "active " + std::to_string(sample.active) + ", status " +
                                        std::to_string(sample.status)
                                  : std::string("no reply"));
      }
    }
    CHECK_THAT(wrong == 0, "%s, trial %d: %zu of %zu samples after the take-over differ, the first at %s\n%s",
               c.what, trial, wrong, held + wrong, firstWrong.c_str(),
               wrong == 0 ? "" : secondaryPanel.Log().c_str());
    // 150 samples at 20 ms; a loaded machine may delay some.
    CHECK_THAT(held + wrong >= 75, "%s, trial %d: only %zu samples in 3 s", c.what, trial, held + wrong);
    CHECK_THAT(ScanCount(secondaryPanel) > 0, "%s, trial %d: the secondary's logic does not run", c.what, trial);
    Times& times = stopped ? afterStop : c.at == At::kPaused ? paused : standingBy;
    times.pulseMs.push_back((double(rtsOn) - double(goesOnUs)) / 1000.0);
    times.reportMs.push_back((double(reportedUs) - double(goesOnUs)) / 1000.0);
  }
  for (const Times* times : {&standingBy, &afterStop, &paused}) {
    std::fprintf(stderr, "take-over %s: %zu trials; pulse %.0f-%.0f ms, reported (1 and 850) %.0f-%.0f ms\n",
                 times == &standingBy ? "after the kill of the primary"
                 : times == &paused   ? "of a paused secondary after the kill of the primary"
                                      : "after the stopped secondary goes on (1 s after the kill)",
                 times->pulseMs.size(), Percentile(times->pulseMs, 0), Percentile(times->pulseMs, 1),
                 Percentile(times->reportMs, 0), Percentile(times->reportMs, 1));
  }
  secondary.Stop();
  return PairResult(primary, secondaryPanel);
}

TEST(StandbyPair, ASecondaryWithoutItsSwitchLineDoesNotTakeOver) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel outer;
  qztest::Child child = qztest::spawnRole("standby_no_line");
  EXPECT_EQ(child.wait(300s), 0);
}

TEST(StandbyPair, TwoControllersInTwoNamespaces) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel outer;
  qztest::Child child = qztest::spawnRole("standby_pair");
  EXPECT_EQ(child.wait(500s), 0);
}

TEST(StandbyPair, TheNewActiveControllerReportsItselfActiveFromTheTakeOverOn) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel outer;
  qztest::Child child = qztest::spawnRole("standby_take_over_holds");
  EXPECT_EQ(child.wait(500s), 0);
}

}  // namespace
