// Two web extensions on two connections of the web server at once, in a private network of the test's own:
// the server's code in this process (its listener on 8080, a thread per connection, the extension host),
// the extensions QXGPointsOne and QXGPointsTwo (testing/points_extension.cpp) loaded from their files in
// the extension folder, and the HMI's window played by testing/fake_hmi_window.h in a child process. Each
// extension writes and reads back its own point over and over through the point services; the first goes
// on until the second's last value shows, so that their rounds overlap. A read of the other's value, or a
// map message that came while no reader held the exchange's mutex, shows that they met in the map. Under
// ThreadSanitizer (.ci/test-all) the server's and the extensions' own state on the two threads is checked too.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/panel/panel_root.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"
#include "remote/server/vexil_server.h"
#include "remote/server/vexil_settings.h"
#include "web/common/testing/fake_hmi_window.h"

namespace web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FakeHmiWindow;

constexpr uint16_t kWebPort = 8080;

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// The HMI's window: the points One and Two (analog, 0) until the test posts the quit message; then 0 when
// every map message came under the mutex and the writes of the two points overlapped.
QZ_CHILD_ROLE(web_fake_hmi) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
  platform::setPanelRoot(args.at(0));
  FakeHmiWindow hmi;
  hmi.Add(u"One", {1});
  hmi.Add(u"Two", {1});
  if (!hmi.Start()) return Fail("no window");
  hmi.WaitForQuit();
  const std::vector<std::u16string>& w = hmi.written;
  const auto first = [&](const char16_t* name) { return std::find(w.begin(), w.end(), name) - w.begin(); };
  const auto last = [&](const char16_t* name) { return w.rend() - std::find(w.rbegin(), w.rend(), name) - 1; };
  std::fprintf(stderr, "fake HMI: %zu reads, %zu writes, One written %td-%td, Two %td-%td, %d without the mutex\n",
               hmi.reads.size(), w.size(), first(u"One"), last(u"One"), first(u"Two"), last(u"Two"),
               hmi.unlocked.load());
  if (hmi.unlocked != 0) return 3;
  if (!(first(u"Two") < last(u"One") && first(u"One") < last(u"Two"))) return 4;
  return 0;
}

// A GET on 127.0.0.1:8080 and the whole answer, up to the server's close.
std::string Get(const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kWebPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

QZ_CHILD_ROLE(web_two_extensions) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  qztest::TempPanel panel;
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), remote::kVexilSettingsKey) != 0 ||
      key.setString(u"WebServerEnabled", u"true") != 0 || key.setString(u"WebServerPort", u"8080") != 0)
    return Fail("registry");
  const fs::path extensions = panel.root() / "Windows" / "QXG";
  fs::create_directories(extensions);
  for (const char* extension : {"QXGPointsOne.so", "QXGPointsTwo.so"})
    fs::copy_file(qztest::binDir() / extension, extensions / extension);

  qztest::Child hmi = qztest::spawnRole("web_fake_hmi", {panel.root().string()});
  platform::WindowId window = platform::kNoWindow;
  if (!qztest::waitUntil([&] { return (window = platform::findWindow(u"", u"Vantor Runtime")) != platform::kNoWindow; },
                         10s))
    return Fail("the HMI's window did not come");
  remote::VexilServer server;
  server.Refresh();
  const auto listening = [&] {
    const auto listeners = server.Listeners();
    return std::any_of(listeners.begin(), listeners.end(), [](const auto& l) { return l.second == kWebPort; });
  };
  if (!qztest::waitUntil(listening, 10s)) return Fail("the web port does not listen");

  std::string one, two;
  std::thread first([&] { one = Get("/qxg/QXGPointsOne.dll?point=One&base=1000&rounds=200&until=Two&value=2200"); });
  std::thread second([&] { two = Get("/qxg/QXGPointsTwo.dll?point=Two&base=2000&rounds=200"); });
  first.join();
  second.join();
  std::printf("%s\n%s\n", one.c_str(), two.c_str());
  server.CloseAll();

  int code = 0;
  const auto body = [](const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
  };
  if (one.rfind("HTTP/1.1 200", 0) != 0 || two.rfind("HTTP/1.1 200", 0) != 0) code = Fail("an answer is not 200");
  if (body(one).find("point=One rounds=") != 0 || body(one).find(" wrong=0 until=seen") == std::string::npos)
    code = Fail("the first extension: " + body(one));
  if (body(two) != "point=Two rounds=200 wrong=0") code = Fail("the second extension: " + body(two));
  platform::postMessage(window, FakeHmiWindow::kMsgQuit);
  const auto hmiCode = hmi.wait(20s);
  if (!hmiCode || *hmiCode != 0) code = Fail("the HMI's checks: " + std::to_string(hmiCode.value_or(-1)));
  return code;
}

TEST(WebExtensionsExchange, TwoExtensionsOnTwoConnectionsNeverMeetInTheMap) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("web_two_extensions");
  const auto code = child.wait(120s);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace web
