// The address monitor in a private network made by the test: one listener per own address and
// 127.0.0.1 on the real port, address changes, the event "CheckNewAddresses" set by another process, the
// stop during blocking accepts and the ListenAddresses setting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "hmi/requests/request_server.h"
#include "hmi/requests/request_server_testing.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/kernel/kernel.h"
#include "platform/net/net.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace {

using namespace std::chrono_literals;


std::vector<uint32_t> Served(const AddressMonitor& monitor) {
  std::vector<uint32_t> out;
  for (const auto& s : monitor.ServedAddresses()) {
    if (s.port == kIpcPortHmi) out.push_back(s.address);
  }
  return out;
}

// A connected client socket (or -1).
int Connect(uint32_t address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(kIpcPortHmi);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

QZ_CHILD_ROLE(set_check_event) {
  platform::Event event = platform::Event::open(std::u16string(kCheckNewAddressesEvent));
  return event.valid() && event.set() ? 0 : 1;
}

QZ_CHILD_ROLE(monitor_in_namespace) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.0.1.1/24", &error) ||
      !qztest::addLoopbackAddress("10.0.2.1/24", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  RecordingHost host;
  RequestServerOptions options;
  options.monitorWaitMs = 60000;  // only the event makes it look again
  auto monitor = std::make_unique<AddressMonitor>(host, options);
  const std::vector<uint32_t> both = {Ip("10.0.1.1"), Ip("10.0.2.1"), kLoopbackAddress};
  CHECK_OR(qztest::waitUntil([&] { return Served(*monitor) == both; }, 5s), 3);
  CHECK_OR(host.Copy(host.changes) == std::vector<uint32_t>{Ip("10.0.1.1")}, 4);

  // A client of the first address; the address goes, another comes (in its own subnet: a primary address
  // takes the secondaries of its subnet with it), and another process sets the event.
  int client = Connect(Ip("10.0.1.1"));
  CHECK_OR(client >= 0, 5);
  CHECK_OR(std::system("ip addr del 10.0.1.1/24 dev lo && ip addr add 10.0.3.1/24 dev lo") == 0, 6);
  auto signaller = qztest::spawnRole("set_check_event");
  CHECK_OR(signaller.wait(10s) == 0, 7);
  const std::vector<uint32_t> changed = {Ip("10.0.3.1"), Ip("10.0.2.1"), kLoopbackAddress};
  CHECK_OR(qztest::waitUntil(
               [&] {
                 auto s = Served(*monitor);
                 std::sort(s.begin(), s.end());
                 auto c = changed;
                 std::sort(c.begin(), c.end());
                 return s == c;
               },
               5s),
           8);
  // The old address's session ended with its listener (the client cannot hear of it: its peer address is
  // gone).
  CHECK_OR(qztest::waitUntil([&] { return host.Copy(host.closed).size() == 1; }, 5s), 10);
  ::close(client);
  CHECK_OR(host.Copy(host.changes).size() == 2 && host.Copy(host.changes)[1] == Ip("10.0.2.1"), 11);
  int fresh = Connect(Ip("10.0.3.1"));
  CHECK_OR(fresh >= 0, 12);
  ::close(fresh);

  // Stopping during blocking accepts ends every listener within about 5 s.
  const auto start = std::chrono::steady_clock::now();
  monitor.reset();
  CHECK_OR(std::chrono::steady_clock::now() - start < 5s, 13);
  CHECK_OR(Connect(Ip("10.0.2.1")) < 0 && Connect(kLoopbackAddress) < 0, 14);

  // The setting: none gives no listener, a one-address list exactly that one.
  struct Case {
    std::u16string setting;
    std::vector<uint32_t> served;
  };
  for (const Case& c : {Case{u"none", {}}, Case{u"10.0.2.1", {Ip("10.0.2.1")}},
                        Case{u"127.0.0.1", {kLoopbackAddress}}}) {
    CHECK_OR(WriteListenAddresses(c.setting), 15);
    RecordingHost narrowed;
    AddressMonitor m(narrowed, options);
    CHECK_OR(qztest::waitUntil([&] { return m.Passes() > 0; }, 5s), 16);
    CHECK_OR(qztest::waitUntil([&] { return Served(m) == c.served; }, 5s), 17);
    for (uint32_t a : {Ip("10.0.2.1"), Ip("10.0.3.1"), kLoopbackAddress}) {
      const bool expected = std::find(c.served.begin(), c.served.end(), a) != c.served.end();
      int fd = Connect(a);
      if (fd >= 0) ::close(fd);
      CHECK_OR((fd >= 0) == expected, 18);
    }
  }
  return 0;
}

TEST(RequestServerNetnsTest, ListenersFollowTheAddressesAndTheSetting) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  auto child = qztest::spawnRole("monitor_in_namespace");
  EXPECT_EQ(child.wait(60s), 0);
}

}  // namespace
}  // namespace hmi
