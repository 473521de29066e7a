// The real Runtime feeding the historian collector: a project of tools/projgen whose Log.txt sends to the
// historian (server "."), with the Collector files beside it, run in a private network with the host name
// PANEL7 and the address 10.0.0.5. The stand-in collector tools/collectorpeer, installed as OTXCollector in
// Runtime's program folder, records the registry values it finds at its start and what became of it at
// the close: it ends when Runtime sets the stop event, and one that ignores the event is terminated after
// the bounded wait, which Runtime logs. Without the program Runtime shows message 11088.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/requests/request_server_testing.h"  // CHECK_OR
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace collector_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// Runtime on the panel root in this (private) network until its window is closed: its standard error, the
// collector's record and how long the close took. Arguments: root, "ignore" or "obey".
QZ_CHILD_ROLE(runtime_with_collector) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.0.0.5/24", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // A host name of its own: the interface name is made from it.
  CHECK_OR(::unshare(CLONE_NEWUTS) == 0 && ::sethostname("PANEL7", 6) == 0, 3);
  const fs::path root = args.at(0);
  const fs::path record = root / "collector.seen";
  std::optional<qztest::ProgramRun> run;
  std::thread runtime([&] {
    run = qztest::runProgram((qztest::binDir() / "Runtime").string(), {"--panel-root", root.string(), "/hidegui"}, 90s,
                             {"QZ_DIALOG_LOG=" + (root / "dialogs.log").string(), "QZ_START_HIDDEN=1",
                              "QZ_COLLECTORPEER_RECORD=" + record.string(),
                              std::string("QZ_COLLECTORPEER_IGNORE_STOP=") + (args.at(1) == "ignore" ? "1" : "0")});
  });
  platform::WindowId window = platform::kNoWindow;
  const bool up = qztest::waitUntil(
      [&] {
        window = platform::findWindow(u"", hmi::kMainFrameTitle);
        return window != platform::kNoWindow;
      },
      30s);
  // The start-up has run its last steps once the collector waits (or the message box of a missing one).
  const bool installed = fs::exists(root / "Flash Storage" / "qzVantorRuntime" / "Software" / "OTXCollector");
  if (up) {
    qztest::waitUntil([&] { return Has(ReadFile(installed ? record : root / "dialogs.log"), installed ? "waiting" : "historian collector"); },
                      20s);
  }
  const auto start = std::chrono::steady_clock::now();
  if (up) platform::postMessage(window, platform::kMsgClose);
  runtime.join();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::ofstream(root / "runtime.err") << run->err;
  std::ofstream(root / "close.ms") << ms.count();
  CHECK_OR(up, 4);
  CHECK_OR(run->code == hmi::kCloseExitCode, 5 + 0 * std::fprintf(stderr, "Runtime ended with %d\n%s", run->code, run->err.c_str()));
  return 0;
}

struct Case {
  const char* what;
  const char* timeout;  // the time-out file's text
  const char* mode;     // "obey", "ignore" the stop event, or "missing" (no program installed)
  const char* written;  // the record's line of SocketReceiveTimeOut; null: no such value
};

class CollectorRuntimeTest : public ::testing::TestWithParam<Case> {};

TEST_P(CollectorRuntimeTest, CollectorSeesTheKeyAndEndsAtTheClose) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  const Case& c = GetParam();
  qztest::TempPanel panel;
  const fs::path root = panel.root();
  const std::string generator = (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string();
  const std::string python = qztest::findProgram("python3").string();
  const std::vector<std::string> env = {"PYTHONDONTWRITEBYTECODE=1"};
  ASSERT_EQ(qztest::runProgram(python, {generator, "datalog-project", root.string(), "--server", "."}, 60s, env).code, 0);
  ASSERT_EQ(qztest::runProgram(python, {generator, "collector-files", root.string(), "--name", "Line %computername% A?\r\nmore",
                                        "--timeout", c.timeout, "--throttling", "-5"},
                               60s, env)
                .code,
            0);
  const fs::path software = root / "Flash Storage" / "qzVantorRuntime" / "Software";
  if (std::string(c.mode) != "missing") fs::copy_file(qztest::binDir() / "collectorpeer", software / "OTXCollector");
  // What an earlier start left in the key.
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine),
                       u"SOFTWARE\\Ambrell, Inc.\\Chronarch\\Services\\Tessel Suite Collector"),
            0u);
  ASSERT_EQ(key.setNumber(u"SocketReceiveTimeOut", 600), 0u);

  auto child = qztest::spawnRole("runtime_with_collector", {root.string(), c.mode});
  ASSERT_EQ(child.wait(150s), 0);
  const std::string seen = ReadFile(root / "collector.seen");
  const std::string err = ReadFile(root / "runtime.err");
  const long closeMs = std::stol(ReadFile(root / "close.ms"));

  if (std::string(c.mode) == "missing") {
    EXPECT_TRUE(Has(ReadFile(root / "dialogs.log"), "The historian collector cannot be started")) << ReadFile(root / "dialogs.log");
    EXPECT_TRUE(Has(err, "OTXCollector")) << err;
    return;
  }
  // Started hidden, without arguments, and found the values of the table.
  EXPECT_TRUE(Has(seen, " arguments=0 hidden=1\n")) << seen;
  for (const char* line : {"value HistorianNodeName string 16 10.0.0.5\n", "value InterfaceName string 28 Line_PANEL7_A_\n",
                           "value DefaultTagPrefix string 30 Line_PANEL7_A_.\n", "value BufferFlushMultiplier number 0\n",
                           "value MaximumMemoryBufferSize number 1\n", "value DEBUGMODE number 0\n",
                           "value ShouldAdjustTime number 0\n", "value DefaultTimeStampType number 2\n",
                           "value BUFFERPATH string ", "stop-event\n"}) {
    EXPECT_TRUE(Has(seen, line)) << line << " in\n" << seen;
  }
  if (c.written) {
    EXPECT_TRUE(Has(seen, c.written)) << seen;
  } else {
    EXPECT_FALSE(Has(seen, "SocketReceiveTimeOut")) << seen;
  }
  const bool ignores = std::string(c.mode) == "ignore";
  EXPECT_EQ(Has(seen, "\nend\n"), !ignores) << seen;
  EXPECT_EQ(Has(err, "did not end within 4000 ms of its stop event: terminated"), ignores) << err;
  if (ignores) {
    // The bounded wait ran out, and the collector is gone.
    EXPECT_GE(closeMs, 3500);
    const size_t at = seen.find("start pid=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_FALSE(platform::processRunning(std::stoi(seen.substr(at + 10))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectorRuntimeTest,
    ::testing::Values(Case{"short time-out raised, collector ends", "45", "obey", "value SocketReceiveTimeOut number 90\n"},
                      Case{"long time-out cut, collector terminated", "7200", "ignore",
                           "value SocketReceiveTimeOut number 3600\n"},
                      Case{"refused time-out deletes the value", "12a", "obey", nullptr},
                      Case{"no program", "45", "missing", nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace collector_runtime_e2e_test
