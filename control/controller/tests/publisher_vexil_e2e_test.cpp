// The publisher count beside the remote-target server: the real qzControl on the demo project (which
// publishes) and the real VexilServer on one panel root, in a private network of the test's own. The
// count that the controller raised reads 1 before the server starts, while it serves and after it has
// stopped; the server neither takes nor adds a count.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "control/controller/publisher.h"
#include "control/controller/testing/qzcontrol_panel.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kServerPort = 57176;

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// The count as another process of the panel reads it (every count taken, then given back); -1 without
// a semaphore.
int PublisherCount() {
  platform::Semaphore s = platform::Semaphore::open(control::GetPublisherSemaphoreName());
  if (!s.valid()) return -1;
  int count = 0;
  while (count < 300 && s.wait(0).acquired()) ++count;
  if (count != 0 && !s.release(count)) return -2;
  return count;
}

// The server's version (command 27) over 127.0.0.1, or -1 when it does not answer.
int64_t ServerVersion() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kServerPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int64_t version = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    uint8_t packet[840] = {};
    packet[0] = 840 & 0xFF;
    packet[1] = 840 >> 8;
    packet[20] = 27;
    size_t got = 0;
    if (::send(fd, packet, sizeof packet, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof packet)) {
      while (got < sizeof packet) {
        const ssize_t n = ::recv(fd, packet + got, sizeof packet - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
    if (got == sizeof packet) {
      uint32_t result = 0;
      std::memcpy(&result, packet + 28, 4);
      version = result;
    }
  }
  ::close(fd);
  return version;
}

QZ_CHILD_ROLE(publisher_beside_vexil_server) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  qztest::QzControlPanel panel;
  if (!panel.PlaceRunFile(QZ_DEMO_RUN_FILE)) return Fail("no demo run file");
  if (PublisherCount() != -1) return Fail("a count before the controller started");
  panel.Start();
  // The load of the publishing project raises the count.
  if (!qztest::waitUntil([] { return PublisherCount() == 1; }, 30s))
    return Fail("the controller did not publish: count " + std::to_string(PublisherCount()) + "\n" + panel.Log());

  qztest::Child server = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  if (!qztest::waitUntil([] { return ServerVersion() == 310; }, 15s)) return Fail("VexilServer does not answer");
  for (int i = 0; i < 5; ++i) {
    if (PublisherCount() != 1) return Fail("count " + std::to_string(PublisherCount()) + " while the server runs");
    if (ServerVersion() != 310) return Fail("VexilServer stopped answering");
    std::this_thread::sleep_for(200ms);
  }
  platform::Event exit = platform::Event::open(std::string_view("VEXILSERVER_EXIT"));
  if (!exit.valid() || !exit.set()) return Fail("no exit event");
  const auto code = server.wait(15s);
  if (!code || *code != 0) return Fail("VexilServer did not end on its exit event");
  if (PublisherCount() != 1) return Fail("count " + std::to_string(PublisherCount()) + " after the server ended");

  // The count was the controller's: its shut-down gives it back.
  if (panel.Stop() != 0) return Fail("qzControl did not stop\n" + panel.Log());
  const int after = PublisherCount();
  if (after != -1 && after != 0) return Fail("count " + std::to_string(after) + " after the controller ended");
  return panel.CleanLog() ? 0 : Fail(panel.Log());
}

TEST(PublisherBesideVexilServer, TheCountStaysOneBeforeDuringAndAfterTheServer) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::Child child = qztest::spawnRole("publisher_beside_vexil_server");
  const auto code = child.wait(180s);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
}

}  // namespace
