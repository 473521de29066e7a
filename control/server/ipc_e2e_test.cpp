// The IPC command server end to end: the real qzControl on a panel root of its own runs a generated
// project with variables of every type, and real clients talk to it: ipcq, and the Python peer of
// tools/ipcpeer (written from the protocol's description), which reaches the panel's local channel
// through `ipcq ... local relay` and TCP directly. TCP runs only inside a private network namespace
// that the test makes, with the server told to listen on 127.0.0.1 there; every controller started
// outside one listens on no address at all.
//
// The scenarios themselves live in tools/ipcpeer/scenario.py; each prints "PASS <name> ..." or
// "FAIL: <what>". Everything waits with a time-out, so a hung server fails a test instead of hanging it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "ipc/tools/ipcq_output.h"
#include "platform/net/net.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A panel with qzControl and the client library installed, the run files that the build generated for
// this test at hand.
class IpcPanel : public qztest::QzControlPanel {
 public:
  explicit IpcPanel(const std::u16string& listen = u"none") : QzControlPanel(Options{.listen = listen}) {}

  // A description of tools/runfile/ipc_e2e as the generator built it (at build time, ipc_e2e.cmake), in
  // `folder` (the project folder by default).
  ::testing::AssertionResult Build(const std::string& description, fs::path folder = {}) {
    return PlaceRunFile(fs::path(QZ_IPC_E2E_RUN_FILES_DIR) / description / "qzControl.run", folder);
  }

  // The generator's demo preset (as the build writes it for the demo project) in the project folder.
  ::testing::AssertionResult WriteDemo() { return PlaceRunFile(QZ_DEMO_RUN_FILE); }

  // Starts qzControl; the start-up marker makes its first load start the program at once.
  void Start(bool startUpMarker = true) {
    if (startUpMarker) PlaceStartUpMarker();
    QzControlPanel::Start();
  }

  // The arguments after "--relay" that reach this panel's local channel.
  std::vector<std::string> LocalRelay() const {
    return {"--relay", (qztest::binDir() / "ipcq").string(), "--panel-root", Root().string(), "local", "relay"};
  }
};

std::string Scenario() { return (qztest::sourceDir() / "tools" / "ipcpeer" / "scenario.py").string(); }

// Runs a scenario of the Python peer; the arguments end with the channel's.
qztest::ProgramRun RunScenario(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 120s) {
  std::vector<std::string> all = {Scenario()};
  all.insert(all.end(), args.begin(), args.end());
  return qztest::runProgram(QZ_PYTHON, all, timeout);
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

::testing::AssertionResult Passed(const qztest::ProgramRun& run, const std::string& name) {
  if (run.code == 0 && run.out.find("PASS " + name) != std::string::npos) {
    std::printf("%s", run.out.c_str());
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << name << " exit " << run.code << "\n" << run.out << run.err;
}

// ---- The local channel -------------------------------------------------------------------------------

TEST(IpcEndToEnd, EveryCommandFamilyOverTheLocalChannel) {
  IpcPanel panel;
  ASSERT_TRUE(panel.Build("every_type"));
  panel.Start();

  // ipcq on its own, once the program is loaded.
  qztest::ProgramRun run;
  ASSERT_TRUE(qztest::waitUntil([&] { return (run = panel.Ipcq("local", {"read", "Speed"})).code == 0; }, 30s))
      << run.out << run.err;
  run = panel.Ipcq("local", {"info"});
  EXPECT_NE(run.out.find("ready"), std::string::npos) << run.out;
  run = panel.Ipcq("local", {"read", "Speed", "Ratio", "Message", "Levels[2]"});
  EXPECT_EQ(run.code, 0) << run.err;
  for (const char* text : {"1500", "0.75", "hello", "30"}) EXPECT_NE(run.out.find(text), std::string::npos) << run.out;

  // The Python peer: info, browse, every type read and written, notify lists, forces, commands.
  EXPECT_TRUE(Passed(RunScenario(Join({"everything"}, panel.LocalRelay())), "everything"));

  // ipcq sees what the peer left and writes and forces itself.
  EXPECT_EQ(panel.Ipcq("local", {"write", "Speed=-42", "Message=from ipcq"}).code, 0);
  run = panel.Ipcq("local", {"read", "Speed", "Message"});
  EXPECT_NE(run.out.find("-42"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("from ipcq"), std::string::npos) << run.out;
  EXPECT_EQ(panel.Ipcq("local", {"force", "Run", "on"}).code, 0);
  EXPECT_EQ(panel.Ipcq("local", {"force", "Run", "clear"}).code, 0);

  // The harness can fail: a variable the project does not have is not found by browsing.
  run = RunScenario(Join({"everything", "--must-find", "NoSuchVariable"}, panel.LocalRelay()));
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("FAIL: browse lacks NoSuchVariable"), std::string::npos) << run.out;

  EXPECT_TRUE(panel.Running());
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

TEST(IpcEndToEnd, OwnWritesOwnershipAndTheForceLimitWithTwoClients) {
  IpcPanel panel;
  ASSERT_TRUE(panel.Build("every_type"));
  panel.Start();
  EXPECT_TRUE(Passed(RunScenario(Join({"two-clients"}, panel.LocalRelay())), "two-clients"));
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

// A peer started before the controller: its relay finds no connection point at first (and says so), and
// is started again until the controller serves its local channel, as the TCP channel's connect is tried
// again. (At the start of a full test round the controller can take seconds to come up.)
TEST(IpcEndToEnd, APeerStartedBeforeTheControllerReachesItOnceItServes) {
  IpcPanel panel;
  ASSERT_TRUE(panel.Build("every_type"));
  const fs::path output = panel.Root() / "early_peer.txt";
  std::string command = "exec '" + std::string(QZ_PYTHON) + "' '" + Scenario() + "' two-clients";
  for (const std::string& arg : panel.LocalRelay()) command += " '" + arg + "'";
  command += " >'" + output.string() + "' 2>&1";
  qztest::Child peer = qztest::spawnProgram(qztest::findProgram("sh").string(), {"-c", command});
  ASSERT_TRUE(qztest::waitUntil(
      [&] { return qztest::readFile(output).find("cannot connect") != std::string::npos; }, 30s))
      << qztest::readFile(output);
  std::this_thread::sleep_for(500ms);
  panel.Start();
  const std::optional<int> code = peer.wait(120s);
  ASSERT_TRUE(code.has_value()) << qztest::readFile(output);
  EXPECT_EQ(*code, 0) << qztest::readFile(output);
  EXPECT_NE(qztest::readFile(output).find("PASS two-clients"), std::string::npos) << qztest::readFile(output);
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

// The demo project forces Pump on, Valves[2] off (its initial value is 1) and Valves[5] on, with forces
// enabled in its solver configuration. A panel that never saved a forces switch for this run file takes
// the run file's: clients read the forced values from the first power-up on, before the program runs,
// while it runs, and in the next lifetime, which takes the switch that the scans saved.
TEST(IpcEndToEnd, TheRunFilesForcesHoldFromTheFirstPowerUpOn) {
  constexpr uint32_t kForcesEnabledBit = 0x40000;
  constexpr uint32_t kRunningBit = 0x10000;
  IpcPanel panel;
  ASSERT_TRUE(panel.WriteDemo());
  const std::vector<std::string> read = {"read", "Pump", "Valves[2]", "Valves[5]", "Run"};
  const std::map<std::string, std::string> forced = {
      {"Pump", "1"}, {"Valves[2]", "0"}, {"Valves[5]", "1"}, {"Run", "1"}};
  qztest::ProgramRun run;
  for (int lifetime = 1; lifetime <= 2; ++lifetime) {
    SCOPED_TRACE("lifetime " + std::to_string(lifetime));
    panel.Start(false);
    // Variables are found once the load has finished (the database is blocked while it runs).
    ASSERT_TRUE(qztest::waitUntil([&] { return (run = panel.Ipcq("local", read)).code == 0; }, 30s))
        << run.out << run.err << panel.Log();
    EXPECT_EQ(ipcq::ParseReadValues(run.out), forced) << run.out;
    run = panel.Ipcq("local", {"read", "#Status"});
    ASSERT_EQ(run.code, 0) << run.err;
    const uint32_t status = static_cast<uint32_t>(std::stoul(ipcq::ParseReadValues(run.out)["#Status"]));
    EXPECT_NE(status & kForcesEnabledBit, 0u) << "#Status " << status;
    EXPECT_EQ(status & kRunningBit, 0u) << "waits in Ready: #Status " << status;

    if (lifetime == 1) {
      // Running: the start gives the variables their initial values again, the forced ones excepted.
      ASSERT_EQ(panel.Ipcq("local", {"write", "#Command=2"}).code, 0);
      ASSERT_TRUE(qztest::waitUntil(
          [&] {
            run = panel.Ipcq("local", {"read", "#Status", "#ScanCount"});
            const auto values = ipcq::ParseReadValues(run.out);
            return run.code == 0 && (std::stoul(values.at("#Status")) & kRunningBit) != 0 &&
                   std::stol(values.at("#ScanCount")) >= 5;
          },
          30s))
          << run.out << run.err << panel.Log();
      run = panel.Ipcq("local", read);
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(ipcq::ParseReadValues(run.out), forced) << run.out;
      // Stopped before the end, so that the next lifetime waits in Ready.
      ASSERT_EQ(panel.Ipcq("local", {"write", "#Command=1"}).code, 0);
      ASSERT_TRUE(qztest::waitUntil(
          [&] {
            run = panel.Ipcq("local", {"read", "#Status"});
            return run.code == 0 && (std::stoul(ipcq::ParseReadValues(run.out).at("#Status")) & kRunningBit) == 0;
          },
          30s))
          << run.out << run.err << panel.Log();
    }
    EXPECT_EQ(panel.Stop(), 0);
  }
  EXPECT_TRUE(panel.CleanLog());
}

// A reset followed by further controller commands in one request: the commands after the reset are
// posted while the controller is about to load the program, and the load waits for the requests in
// progress. The connection must not hold the request lock while it waits for the controller.
TEST(IpcEndToEnd, CommandsPostedWhileTheControllerReloadsAreAnswered) {
  IpcPanel panel;
  ASSERT_TRUE(panel.Build("every_type"));
  panel.Start();
  EXPECT_TRUE(Passed(RunScenario(Join({"reset-then-command"}, panel.LocalRelay()), 90s), "reset-then-command"));
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

// Clients check notify lists, read and write without a pause while the program is reloaded again and
// again (reset by command and by #Command), the run file swapped between reloads for one that adds,
// removes and retypes variables. Every request is answered, nothing crashes (the sanitizer build
// reports a use of a freed item in the log). Reloads take tens of milliseconds: one that stalls for the
// ten seconds of the access wait (a connection that waits for the access with the request lock held,
// while the load waits for the request to end) makes the mean fail.
TEST(IpcEndToEnd, ReloadsUnderLoadLeaveNoDanglingItem) {
  IpcPanel panel;
  const fs::path a = panel.Root() / "runfile_a", b = panel.Root() / "runfile_b";
  ASSERT_TRUE(panel.Build("every_type"));
  ASSERT_TRUE(panel.Build("every_type", a));
  ASSERT_TRUE(panel.Build("changed_types", b));
  panel.Start();
  ASSERT_TRUE(qztest::waitUntil([&] { return panel.Ipcq("local", {"noop"}).code == 0; }, 30s));

  const fs::path stop = panel.Root() / "stop_load";
  std::vector<qztest::Child> loads;
  std::vector<fs::path> outputs;
  for (int i = 0; i < 3; ++i) {
    outputs.push_back(panel.Root() / ("load_" + std::to_string(i) + ".txt"));
    std::string command = "exec '" + std::string(QZ_PYTHON) + "' '" + Scenario() + "' load --seconds 60 --max-stale 64 --stop-file '" +
                          stop.string() + "'";
    for (const std::string& arg : panel.LocalRelay()) command += " '" + arg + "'";
    command += " >'" + outputs.back().string() + "' 2>&1";
    loads.push_back(qztest::spawnProgram(qztest::findProgram("sh").string(), {"-c", command}));
  }
  // The reloads begin when every client is at work.
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        for (const fs::path& out : outputs) {
          if (qztest::readFile(out).find("started") == std::string::npos) return false;
        }
        return true;
      },
      60s));
  const qztest::ProgramRun reloads = RunScenario(
      Join({"reloads", "--count", "16", "--pause", "0.05", "--max-mean-ms", "500", "--project-folder", panel.ProjectFolder().string(), "--run-files",
            (b / "qzControl.run").string(), (a / "qzControl.run").string()},
           panel.LocalRelay()),
      120s);
  std::ofstream(stop) << "";
  EXPECT_TRUE(Passed(reloads, "reloads"));
  for (size_t i = 0; i < loads.size(); ++i) {
    const std::optional<int> code = loads[i].wait(60s);
    const std::string out = qztest::readFile(outputs[i]);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("PASS load"), std::string::npos) << out;
    std::printf("%s", out.c_str());
  }
  EXPECT_TRUE(panel.Running());
  EXPECT_EQ(panel.Ipcq("local", {"noop"}).code, 0);
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

// A controller installed without the IPC library beside it runs its program, serves no client and says
// in its event log which file it could not load.
TEST(IpcEndToEnd, WithoutTheLibraryTheControllerRunsAndNamesTheMissingFile) {
  IpcPanel panel;
  fs::remove(panel.Root() / "Software" / "ipcQz.so");
  ASSERT_TRUE(panel.Build("every_type"));
  panel.Start();
  ASSERT_TRUE(qztest::waitUntil(
      [&] { return panel.Log().find("Controller has started executing logic") != std::string::npos; }, 30s))
      << panel.Log();
  const std::string log = panel.Log();
  const size_t entry = log.find("No IPC client can connect");
  ASSERT_NE(entry, std::string::npos) << log;
  const std::string line = log.substr(entry, log.find('\n', entry) - entry);
  EXPECT_NE(line.find("IpcQz.DLL"), std::string::npos) << line;
  EXPECT_NE(line.find((panel.Root() / "Software").string()), std::string::npos) << line;
  EXPECT_NE(log.find("| Controller: Internal Error | No IPC client"), std::string::npos) << log;
  EXPECT_NE(panel.Ipcq("local", {"noop"}).code, 0);
  EXPECT_TRUE(panel.Running());
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

// ---- TCP, inside a private network -------------------------------------------------------------------

// Takes this process into a private network of its own; false (said on standard error) when it cannot.
bool EnterPrivateNetwork() {
  std::string error;
  if (qztest::enterPrivateNetwork(&error)) return true;
  std::fprintf(stderr, "private network: %s\n", error.c_str());
  return false;
}

// Inside a private network: starts `panel` on the every_type project and waits until it answers a read
// over TCP on 127.0.0.1. 0, or the role's exit code for what failed (said on standard error).
int ServeOverTcp(IpcPanel& panel) {
  if (!panel.Build("every_type")) return 3;
  panel.Start();
  qztest::ProgramRun run;
  if (!qztest::waitUntil([&] { return (run = panel.Ipcq("127.0.0.1", {"read", "Speed"})).code == 0; }, 30s)) {
    std::fprintf(stderr, "ipcq read over tcp: %s%s\n", run.out.c_str(), run.err.c_str());
    return 4;
  }
  return 0;
}

QZ_CHILD_ROLE(ipc_e2e_tcp) {
  if (!EnterPrivateNetwork()) return 2;
  int failures = 0;
  {
    IpcPanel panel(u"127.0.0.1");
    if (const int failed = ServeOverTcp(panel)) return failed;
    qztest::ProgramRun run = panel.Ipcq("127.0.0.1", {"info"});
    if (run.code != 0 || run.out.find("ready") == std::string::npos) {
      std::fprintf(stderr, "ipcq info over tcp: %s%s\n", run.out.c_str(), run.err.c_str());
      ++failures;
    }
    run = panel.Ipcq("127.0.0.1", {"read", "Speed", "Message"});
    if (run.code != 0 || run.out.find("1500") == std::string::npos) {
      std::fprintf(stderr, "ipcq read over tcp: %s%s\n", run.out.c_str(), run.err.c_str());
      ++failures;
    }
    for (const char* name : {"everything", "two-clients", "reset-then-command"}) {
      run = RunScenario({name, "--tcp", "127.0.0.1:12396"});
      if (!Passed(run, name)) {
        std::fprintf(stderr, "%s over tcp: exit %d\n%s%s\n", name, run.code, run.out.c_str(), run.err.c_str());
        ++failures;
      }
    }
    // The local channel serves at the same time.
    if (!Passed(RunScenario(Join({"two-clients"}, panel.LocalRelay())), "two-clients")) ++failures;
    if (panel.Stop() != 0) ++failures;
    if (!panel.CleanLog()) ++failures;
  }
  return failures == 0 ? 0 : 10 + failures;
}

TEST(IpcEndToEnd, EveryScenarioOverTcpInAPrivateNetwork) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel outer;
  qztest::Child child = qztest::spawnRole("ipc_e2e_tcp");
  EXPECT_EQ(child.wait(300s), 0);
}

// ---- A storm of connections, inside a private network ------------------------------------------------

// The resident memory of a process in KiB (VmRSS of /proc/<pid>/status); -1 when it cannot be read.
long ResidentKiB(pid_t pid) {
  std::istringstream status(qztest::readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// 300 clients connect at once and reset their connections (SO_LINGER 0) once the server has taken them
// all. A connection that has not written takes little memory (under 300 KiB each here, threads
// included), and the controller gives the memory of those connections back, without waiting for another
// client: its resident size comes back to within 20 MB of what it was before the storm, and at most a
// quarter of what the storm took stays. It goes on serving. (In the sanitizer build the allocator keeps
// freed memory in its quarantine: there the storm runs without the memory checks.)
QZ_CHILD_ROLE(ipc_e2e_storm) {
#ifdef QZ_SANITIZED
  constexpr bool kChecksMemory = false;
#else
  constexpr bool kChecksMemory = true;
#endif
  constexpr size_t kClients = 300;
  constexpr long kPerClientKiB = 300;
  constexpr long kSlackKiB = 20 * 1024;
  if (!EnterPrivateNetwork()) return 2;
  IpcPanel panel(u"127.0.0.1");
  if (const int failed = ServeOverTcp(panel)) return failed;
  const std::string kConnected = "IPC client connected from tcp";
  const size_t connectedBefore = CountOf(panel.Log(), kConnected);
  const long before = ResidentKiB(panel.Pid());

  uint32_t loopback = 0;
  platform::ipv4FromText("127.0.0.1", &loopback);
  std::string error;
  std::vector<int> clients;
  for (size_t i = 0; i < kClients; ++i) {
    const int fd = platform::connectTcp(loopback, 12396, 10s, &error);
    if (fd < 0) {
      std::fprintf(stderr, "client %zu: %s\n", i, error.c_str());
      return 5;
    }
    clients.push_back(fd);
  }
  const auto taken = [&] { return CountOf(panel.Log(), kConnected) - connectedBefore; };
  if (!qztest::waitUntil([&] { return taken() >= kClients; }, 60s)) {
    std::fprintf(stderr, "the server took %zu of %zu clients\n", taken(), kClients);
    return 6;
  }
  const long peak = ResidentKiB(panel.Pid());
  for (int fd : clients) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  long after = -1;
  const auto givenBack = [&] {
    after = ResidentKiB(panel.Pid());
    return after >= 0 && after - before < kSlackKiB && after - before <= (peak - before) / 4;
  };
  const bool returned = !kChecksMemory || qztest::waitUntil(givenBack, 30s);
  std::printf("resident KiB: %ld before, %ld with %zu clients, %ld after\n", before, peak, kClients, after);
  int failures = 0;
  if (kChecksMemory && (before < 0 || peak - before > long(kClients) * kPerClientKiB)) {
    std::fprintf(stderr, "resident KiB: %ld before, %ld with %zu clients\n", before, peak, kClients);
    ++failures;
  }
  if (!returned) {
    std::fprintf(stderr, "resident KiB: %ld before, %ld after the storm\n", before, after);
    ++failures;
  }
  const qztest::ProgramRun run = panel.Ipcq("127.0.0.1", {"read", "Speed"});
  if (run.code != 0 || run.out.find("1500") == std::string::npos) {
    std::fprintf(stderr, "ipcq read after the storm: %s%s\n", run.out.c_str(), run.err.c_str());
    ++failures;
  }
  if (panel.Stop() != 0) ++failures;
  if (!panel.CleanLog()) ++failures;
  return failures == 0 ? 0 : 10 + failures;
}

TEST(IpcEndToEnd, AStormOfConnectionsGivesItsMemoryBack) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel outer;
  qztest::Child child = qztest::spawnRole("ipc_e2e_storm");
  EXPECT_EQ(child.wait(300s), 0);
}

}  // namespace

// ---- The SFC demo, as a new user tries it -------------------------------------------------------------------

namespace {

// Lines "NAME = VALUE" of `ipcq watch`, as (name, value) in order.
std::vector<std::pair<std::string, std::string>> WatchLines(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find(" = ");
    if (eq != std::string::npos) lines.emplace_back(line.substr(0, eq), line.substr(eq + 3));
  }
  return lines;
}

// How often a watched name took the value.
int Seen(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& name,
         const std::string& value) {
  int n = 0;
  for (const auto& [k, v] : lines) n += k == name && v == value ? 1 : 0;
  return n;
}

}  // namespace

TEST(IpcEndToEnd, TheSfcDemoStepsAndItsEnableVariableResetsAndRestartsIt) {
  IpcPanel panel;
  ASSERT_TRUE(panel.Build("sfc"));
  const fs::path generated = fs::path(QZ_IPC_E2E_RUN_FILES_DIR) / "sfc";
  for (const char* file : {"BUILD.INC", "CHART1.SFC"}) {
    fs::copy_file(generated / file, panel.ProjectFolder() / file, fs::copy_options::overwrite_existing);
  }
  panel.Start();
  ASSERT_TRUE(qztest::waitUntil([&] { return panel.Ipcq("local", {"read", "Pulses"}).code == 0; }, 30s))
      << panel.Log();
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        const auto v = ipcq::ParseReadValues(panel.Ipcq("local", {"read", "Pulses"}).out);
        return v.count("Pulses") != 0 && v.at("Pulses") != "0";
      },
      30s))
      << panel.Log();

  // The steps' X members change as the chart steps (a cycle is four scans of 20 ms).
  qztest::ProgramRun watch = panel.Ipcq("local", {"watch", "--period", "20", "--count", "60", "S1.X", "S3.X", "M.X"});
  ASSERT_EQ(watch.code, 0) << watch.err;
  auto lines = WatchLines(watch.out);
  EXPECT_GE(Seen(lines, "S3.X", "1"), 2) << watch.out;
  EXPECT_GE(Seen(lines, "S1.X", "0"), 2) << watch.out;
  EXPECT_GE(Seen(lines, "M.X", "1"), 2) << watch.out;

  // Enable 0: every step leaves, S1 is the active step again without its X; nothing moves any more.
  ASSERT_EQ(panel.Ipcq("local", {"write", "Enable=0"}).code, 0);
  std::this_thread::sleep_for(300ms);
  qztest::ProgramRun read = panel.Ipcq("local", {"read", "S1.X", "S2.X", "S3.X", "M.X", "A1.X", "A2.X", "Pulses"});
  ASSERT_EQ(read.code, 0) << read.err;
  auto stopped = ipcq::ParseReadValues(read.out);
  for (const char* step : {"S1.X", "S2.X", "S3.X", "M.X", "A1.X", "A2.X"}) EXPECT_EQ(stopped[step], "0") << read.out;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ipcq::ParseReadValues(panel.Ipcq("local", {"read", "Pulses"}).out)["Pulses"], stopped["Pulses"]);

  // Enable 1: the chart runs again from S1.
  ASSERT_EQ(panel.Ipcq("local", {"write", "Enable=1"}).code, 0);
  watch = panel.Ipcq("local", {"watch", "--period", "20", "--count", "60", "S1.X", "S3.X"});
  ASSERT_EQ(watch.code, 0) << watch.err;
  lines = WatchLines(watch.out);
  EXPECT_GE(Seen(lines, "S1.X", "1"), 1) << watch.out;
  EXPECT_GE(Seen(lines, "S3.X", "1"), 1) << watch.out;
  EXPECT_TRUE(panel.CleanLog());
}
