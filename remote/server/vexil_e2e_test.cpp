// The real VexilServer in a private network of its own, on a scratch panel root, driven by the Python peer
// tools/vexilpeer (written from the protocol's description), and its web listener switched by the registry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "remote/server/vexil_server.h"

namespace remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The result doubles as the role's exit code, so a role can print its reason and leave with
// "return Fail(...)"; RunRole accepts only 0.
int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// The listening TCP ports as `ss -ltn` shows them.
std::string ListeningPorts() { return qztest::runProgram("/usr/bin/env", {"ss", "-ltn"}, 10s).out; }

// The colon and the trailing space pin the whole number: ":80 " is not found in ":8080 ". If ss
// gives no output, every port counts as closed.
bool Listens(uint16_t port) { return ListeningPorts().find(":" + std::to_string(port) + " ") != std::string::npos; }

// Waits up to `limit` for the port to (stop to) listen; the time it took, or nothing.
std::optional<std::chrono::milliseconds> WaitListening(uint16_t port, bool wanted, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  // The limit is tested only between polls, so a slow ss run can carry the wait past it. The time
  // returned includes the ss runs. Callers test the optional for a value, so an answer after 0 ms
  // still counts as success.
  while (std::chrono::steady_clock::now() - start < limit) {
    if (Listens(port) == wanted)
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// A running VexilServer; stopped through its exit event.
struct Server {
  // The program starts as soon as a Server is constructed. Registry values it should find at its
  // start must therefore be written before the variable is declared.
  qztest::Child child = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  // True only if the event could be opened and set and the process then ended with code 0 within
  // 10 s. A crash on the way out therefore fails the test as well.
  bool Stop() {
    platform::Event exit = platform::Event::open(std::string_view(kVexilExitEvent));
    if (!exit.valid() || !exit.set()) return false;
    const auto code = child.wait(10s);
    return code.has_value() && *code == 0;
  }
};

// Runs one scenario of the Python peer, named by args[0], against a fresh server. The private
// network must be entered before the server is spawned, so that the server is born into it and its
// fixed ports cannot clash with those of the machine.
QZ_CHILD_ROLE(vexil_peer_scenario) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.77.0.1/24", &error) ||
      !qztest::addLoopbackAddress("10.77.0.2/24", &error))
    return Fail(error);
  qztest::TempPanel panel;
  // A sibling of the root whose name begins with the root's full name: for a root "/tmp/p" it is
  // "/tmp/p-outside". A check by bare string prefix would take it for a path inside the root. It
  // is not under the panel's folder, so it is removed separately below.
  const fs::path outside = panel.root().string() + "-outside";
  fs::create_directories(outside);
  Server server;
  if (!WaitListening(kVexilPort, true, 10s)) return Fail("VexilServer does not listen");
  std::vector<std::string> peer = {(qztest::sourceDir() / "tools" / "vexilpeer" / "vexilpeer.py").string(), args[0],
                                   "--root", panel.root().string(), "--outside", outside.string(),
                                   "--server-pid", std::to_string(server.child.pid())};
  if (args[0] == "refused") {
    peer.insert(peer.end(), {"--host", "10.77.0.1", "--source", "10.77.0.2"});
  }
  const qztest::ProgramRun run = qztest::runProgram(QZ_PYTHON, peer, 120s);
  std::printf("%s%s", run.out.c_str(), run.err.c_str());
  // Stop comes before the peer's result is judged, so the server is also asked to exit after a
  // failed scenario.
  const bool stopped = server.Stop();
  fs::remove_all(outside);
  // Exit code 0 alone is not enough: the peer must also print "PASS " with the scenario's name,
  // which shows that it ran the one asked for.
  if (run.code != 0 || run.out.find("PASS " + args[0]) == std::string::npos) return Fail("the peer failed");
  return stopped ? 0 : Fail("VexilServer did not stop on its exit event");
}

// "WebServerEnabled" opens and closes the web port while the server runs; a port given as a number value
// leaves it at 80.
QZ_CHILD_ROLE(vexil_web_port) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  qztest::TempPanel panel;
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey) != 0) return Fail("registry");
  // Stored as a number on purpose; the check on 8080 further down shows that it was not used.
  key.setNumber(u"WebServerPort", 8080);
  Server server;
  if (!WaitListening(kVexilPort, true, 10s)) return Fail("VexilServer does not listen");
  if (Listens(80)) return Fail("the web port listens without the setting");
  // Written while the server is already running, so the port can open only if the server reads its
  // settings again.
  key.setString(u"WebServerEnabled", u"true");
  // The wait is longer than the 11.5 s allowed below, which tells a late port from one that never
  // opens: at 12 s it passes here, has its time printed and then fails the next check.
  const auto opened = WaitListening(80, true, 15s);
  if (!opened) return Fail("the web port did not open");
  std::printf("web port open after %lld ms\n", static_cast<long long>(opened->count()));
  if (*opened > 11500ms) return Fail("the web port took longer than a refresh");
  if (Listens(8080)) return Fail("a number value was taken as the port");
  key.deleteValue(u"WebServerEnabled");
  if (!WaitListening(80, false, 15s)) return Fail("the web port did not close");
  // Closing the web listener must leave the main one alone.
  if (!Listens(kVexilPort)) return Fail("57176 closed with the web port");
  return server.Stop() ? 0 : Fail("VexilServer did not stop");
}

// The web server on 8080 driven by curl and socat (testdata/web_requests.sh): static files and the test
// extensions of testing/echo_extension.cpp; then the Python peer's packets carried in "VEXIL" requests.
QZ_CHILD_ROLE(vexil_web_requests) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.77.0.1/24", &error) ||
      !qztest::addLoopbackAddress("10.77.0.2/24", &error))
    return Fail(error);
  qztest::TempPanel panel;
  const fs::path outside = panel.root().string() + "-outside";
  fs::create_directories(outside);
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey) != 0) return Fail("registry");
  // All settings are in place before the server starts, and the port is a string here, so 8080 is
  // used where the number value in vexil_web_port was not.
  key.setString(u"WebServerEnabled", u"true");
  key.setString(u"WebServerPort", u"8080");
  key.setString(u"MaximumPostBytes", u"1000");
  platform::RegKey panelSys;
  if (panelSys.create(platform::RegKey(platform::RegRoot::LocalMachine), platform::kPanelSysKey) != 0 ||
      panelSys.setString(platform::folderNameValue(platform::kStorageFolderId), u"\\Storage Card") != 0)
    return Fail("registry");
  const fs::path extensions = panel.root() / "Windows" / "QXG";
  fs::create_directories(extensions);
  // The extension built in both ways, so that unloading after a request and staying loaded are
  // both exercised.
  for (const char* extension : {"QXGEchoTest.so", "QXGEchoKeep.so"})
    fs::copy_file(qztest::binDir() / extension, extensions / extension);
  Server server;
  if (!WaitListening(8080, true, 10s)) return Fail("VexilServer does not listen on 8080");
  const qztest::ProgramRun run = qztest::runProgram(
      "/bin/bash",
      {(qztest::sourceDir() / "remote" / "server" / "testdata" / "web_requests.sh").string(), "127.0.0.1", "8080",
       panel.root().string(), outside.string(), "10.77.0.2"},
      120s);
  std::printf("%s%s", run.out.c_str(), run.err.c_str());
  // The tunnel runs against the same server after the script, even if the script failed; both
  // results are judged only after the server has been stopped.
  const qztest::ProgramRun peer = qztest::runProgram(
      QZ_PYTHON, {(qztest::sourceDir() / "tools" / "vexilpeer" / "vexilpeer.py").string(), "tunnel", "--root",
                  panel.root().string(), "--port", "8080"},
      60s);
  std::printf("%s%s", peer.out.c_str(), peer.err.c_str());
  const bool stopped = server.Stop();
  fs::remove_all(outside);
  if (run.code != 0) return Fail("a web request failed");
  if (peer.code != 0 || peer.out.find("PASS tunnel") == std::string::npos) return Fail("the tunnel failed");
  return stopped ? 0 : Fail("VexilServer did not stop on its exit event");
}

// Each role gets a child process of its own, because entering a private network changes the
// process that does it. The skip and the ASSERT return from this function only, so a test should
// have nothing after its call.
void RunRole(const char* role, const std::vector<std::string>& args = {}) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole(role, args);
  const auto code = child.wait(180s);
  // No value means that the time ran out, which is told apart from a role that ended with a
  // failure code.
  ASSERT_TRUE(code.has_value()) << role << " still running";
  EXPECT_EQ(*code, 0) << role;
}

// The string in braces becomes args[0]: it selects the peer's scenario and is also the name
// expected after "PASS ".
TEST(VexilPeer, VersionKeepAlivesAndCodesNotServed) { RunRole("vexil_peer_scenario", {"basics"}); }
TEST(VexilPeer, TheTableOfFileCases) { RunRole("vexil_peer_scenario", {"files"}); }
TEST(VexilPeer, PathsThatEscapeTheRootAreRefused) { RunRole("vexil_peer_scenario", {"escapes"}); }
TEST(VexilPeer, TheSecurityFileRefusesCommandSevenButNotTheVersion) { RunRole("vexil_peer_scenario", {"security"}); }
TEST(VexilPeer, APeerOfAnotherAddressIsRefusedWithoutASecurityFile) { RunRole("vexil_peer_scenario", {"refused"}); }
TEST(VexilPeer, TheWebPortFollowsItsSetting) { RunRole("vexil_web_port"); }
TEST(VexilWeb, StaticFilesAndTunnelledPacketsThroughCurlAndThePeer) { RunRole("vexil_web_requests"); }

}  // namespace
}  // namespace remote
