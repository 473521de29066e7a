// The registry, process, window and system commands of the real VexilServer, in a private network on a
// scratch panel root, driven by the Python peer's scenarios (tools/vexilpeer/vexil_system_scenarios.py).
// The programs that command 1 starts are copies of this binary placed at "\Flash Storage\Tools\x"; the
// window that command 2 reaches belongs to another process of this binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"
#include "remote/server/vexil_server.h"

namespace remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char16_t kWindowTitle[] = u"Vexil Test Window";
constexpr uint32_t kWindowMessage = platform::kMsgUser + 7;

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// A program that command 1 starts: args[0] "obedient" (SIGTERM ends it) or "stubborn" (it ignores SIGTERM).
// Beside itself it writes "started-<mode>.txt": its current folder, "hidden=1" when it was started hidden
// (else "hidden=0"), its further arguments, a line ".".
QZ_CHILD_ROLE(vexil_started_program) {
  if (args.empty()) return 2;
  if (args[0] == "stubborn") std::signal(SIGTERM, SIG_IGN);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path report = self.parent_path() / ("started-" + args[0] + ".txt");
  {
    std::ofstream out(report.string() + ".part");
    out << fs::current_path().string() << "\n";
    out << "hidden=" << (platform::startedHidden() ? 1 : 0) << "\n";
    for (size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
    out << ".\n";
  }
  fs::rename(report.string() + ".part", report);
  std::this_thread::sleep_for(60s);
  return 0;
}

platform::LResult TestWindowProc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                                 platform::LParam lParam) {
  if (message == platform::kMsgCreate) {
    platform::acceptFromOtherProcesses(window, {{kWindowMessage, kWindowMessage}});
    return 0;
  }
  if (message == kWindowMessage) {
    return 3 * static_cast<platform::LResult>(wParam) + lParam + (platform::messageFromOtherProcess() ? 1000 : 0);
  }
  return platform::defWindowProc(window, message, wParam, lParam);
}

// The window that command 2 reaches: it answers 3 x wParam + lParam (+ 1000 from another process).
QZ_CHILD_ROLE(vexil_test_window) {
  platform::WindowClass c;
  c.name = u"VexilTestWindow";
  c.proc = TestWindowProc;
  if (!platform::registerClass(c)) return 10;
  platform::CreateParams p;
  p.className = c.name;
  p.title = kWindowTitle;
  if (platform::createWindow(p) == platform::kNoWindow) return 11;
  return platform::runMessageLoop();
}

// A running VexilServer; stopped through its exit event.
struct Server {
  qztest::Child child = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  bool Stop() {
    platform::Event exit = platform::Event::open(std::string_view(kVexilExitEvent));
    if (!exit.valid() || !exit.set()) return false;
    const auto code = child.wait(10s);
    return code.has_value() && *code == 0;
  }
};

bool Listens(uint16_t port) {
  const std::string out = qztest::runProgram("/usr/bin/env", {"ss", "-ltn"}, 10s).out;
  return out.find(":" + std::to_string(port) + " ") != std::string::npos;
}

// args[0]: the peer's scenario.
QZ_CHILD_ROLE(vexil_system_scenario) {
  const std::string scenario = args.at(0);
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.77.0.1/24", &error) ||
      !qztest::addLoopbackAddress("10.77.0.2/24", &error))
    return Fail(error);
  qztest::TempPanel panel;
  const fs::path tools = panel.root() / "Flash Storage" / "Tools";
  fs::create_directories(tools);
  fs::create_directories(panel.root() / "Windows");
  fs::copy_file(fs::read_symlink("/proc/self/exe"), tools / "x");
  qztest::Child window;
  if (scenario == "window") {
    window = qztest::spawnRole("vexil_test_window");
    if (!qztest::waitUntil([] { return platform::findWindow(u"", kWindowTitle) != platform::kNoWindow; }, 30s))
      return Fail("the test window did not appear");
  }
  Server server;
  if (!qztest::waitUntil([] { return Listens(kVexilPort); }, 10s)) return Fail("VexilServer does not listen");
  std::vector<std::string> peer = {(qztest::sourceDir() / "tools" / "vexilpeer" / "vexilpeer.py").string(), scenario,
                                   "--root", panel.root().string()};
  if (scenario == "access") peer.insert(peer.end(), {"--host", "10.77.0.1", "--source", "10.77.0.2"});
  const qztest::ProgramRun run = qztest::runProgram(QZ_PYTHON, peer, 120s);
  std::printf("%s%s", run.out.c_str(), run.err.c_str());
  const bool stopped = server.Stop();
  if (run.code != 0 || run.out.find("PASS " + scenario) == std::string::npos) return Fail("the peer failed");
  return stopped ? 0 : Fail("VexilServer did not stop on its exit event");
}

void RunScenario(const char* scenario) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("vexil_system_scenario", {scenario});
  const auto code = child.wait(180s);
  ASSERT_TRUE(code.has_value()) << scenario << " still running";
  EXPECT_EQ(*code, 0) << scenario;
}

TEST(VexilSystemPeer, TheTableOfRegistryCases) { RunScenario("registry"); }
TEST(VexilSystemPeer, ProgramsStartedSeenAndEnded) { RunScenario("processes"); }
TEST(VexilSystemPeer, AMessageToAWindowOfAnotherProcess) { RunScenario("window"); }
TEST(VexilSystemPeer, PlatformSystemFolderAndVersion) { RunScenario("system"); }
TEST(VexilSystemPeer, AnotherAddressIsRefusedTheseCommandsWithoutASecurityFile) { RunScenario("access"); }

}  // namespace
}  // namespace remote
