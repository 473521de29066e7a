#include "platform/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The result is in network byte order, ready for sin_addr. A bad literal marks the test as failed
// but does not stop it.
uint32_t addr(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ipv4FromText(text, &a)) << text;
  return a;
}

bool has(const std::vector<uint32_t>& list, uint32_t a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// Closes the sockets a test opened, however it ends.
struct Fds {
  std::vector<int> fds;
  // Passes the descriptor through, so an opening call can be wrapped directly. A negative result
  // is returned but not stored: the caller's check still sees the failure, and the destructor
  // never closes it.
  int add(int fd) {
    if (fd >= 0) fds.push_back(fd);
    return fd;
  }
  ~Fds() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(Net, AddressTexts) {
  struct Case {
    const char* text;
    bool valid;
    // Compared after ntohl, and only for valid texts.
    uint32_t hostOrder;
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0x7F000001},
      {"192.168.1.20", true, 0xC0A80114},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"256.1.1.1", false, 0},
      {"1.2.3", false, 0},
      {"", false, 0},
      {"1.2.3.4 ", false, 0},
      {"::1", false, 0},
      {"1.2.3.4.5.6.7.8.9.10.11.12", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t a = 0xDEADBEEF;
    EXPECT_EQ(ipv4FromText(c.text, &a), c.valid);
    if (c.valid) {
      EXPECT_EQ(ntohl(a), c.hostOrder);
      EXPECT_EQ(ipv4ToText(a), c.text);
    }
  }
}

TEST(Net, OwnAddressesComeFromTheInterfaces) {
  auto withLoopback = ownIpv4Addresses(true);
  auto without = ownIpv4Addresses(false);
  EXPECT_TRUE(has(withLoopback, addr("127.0.0.1")));
  for (uint32_t a : without) {
    // In host order the top byte is the first octet: 0x7F000001 >> 24 is 127.
    EXPECT_NE(ntohl(a) >> 24, 127u) << ipv4ToText(a);
    EXPECT_TRUE(has(withLoopback, a)) << ipv4ToText(a);
  }
  // Never the host name's address (Debian maps the host name to 127.0.1.1, which no interface has).
  EXPECT_FALSE(has(withLoopback, addr("127.0.1.1")));
  // Each address once.
  auto sorted = withLoopback;
  // std::unique drops only neighbouring duplicates, so the copy is sorted first. Getting end()
  // back means nothing was dropped.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

TEST(Net, ListensConnectsAndExchangesData) {
  Fds fds;
  std::string error;
  int listener = fds.add(listenTcp(addr("127.0.0.1"), 0, 8, &error));
  ASSERT_GE(listener, 0) << error;
  uint16_t port = localPort(listener);
  ASSERT_NE(port, 0);
  int client = fds.add(connectTcp(addr("127.0.0.1"), port, std::chrono::seconds(10), &error));
  ASSERT_GE(client, 0) << error;
  // One thread is enough: the kernel completes the handshake in the listener's queue, so
  // connectTcp returns before accept is called.
  int server = fds.add(::accept(listener, nullptr, nullptr));
  ASSERT_GE(server, 0);
  // The connected socket is blocking again.
  ASSERT_EQ(::send(client, "ping", 4, 0), 4);
  char buffer[8] = {};
  // TCP may deliver the four bytes in pieces; MSG_WAITALL waits for all of them.
  ASSERT_EQ(::recv(server, buffer, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  // Sockets are not handed to programs we start.
  EXPECT_TRUE(::fcntl(listener, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(client, F_GETFD) & FD_CLOEXEC);

  // A port in use is refused with a text naming it.
  int second = listenTcp(addr("127.0.0.1"), port, 8, &error);
  EXPECT_LT(second, 0);
  // errno must still hold the cause when listenTcp returns, even though it has also built an error
  // text.
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

TEST(Net, ConnectFailsFastWhenRefusedAndOnTimeWhenUnanswered) {
  Fds fds;
  std::string error;
  // Bound but not listening: the connection is refused.
  int bound = fds.add(::socket(AF_INET, SOCK_STREAM, 0));
  // The port stays zero, so bind picks a free one and localPort finds it below.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr("127.0.0.1");
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  auto start = Clock::now();
  EXPECT_LT(connectTcp(addr("127.0.0.1"), localPort(bound), std::chrono::seconds(10), &error), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  // Well under the 10 second limit passed in, so a refusal that merely waited for the time-out
  // would fail here.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(localPort(bound))), std::string::npos) << error;

  // A listener whose queue is full drops further connection requests: connecting times out.
  int listener = fds.add(listenTcp(addr("127.0.0.1"), 0, 0, &error));
  ASSERT_GE(listener, 0) << error;
  uint16_t port = localPort(listener);
  bool timedOut = false;
  // Does not assume how many connections the queue admits. Successful ones stay open in fds and
  // keep filling it, until an attempt goes unanswered; eight successes in a row fail the test.
  for (int i = 0; i < 8 && !timedOut; ++i) {
    start = Clock::now();
    int fd = fds.add(connectTcp(addr("127.0.0.1"), port, milliseconds(300), &error));
    if (fd < 0) {
      ASSERT_EQ(errno, ETIMEDOUT) << error;
      auto took = Clock::now() - start;
      // Allows the wait to end 10 ms short of the requested 300; the upper bound is loose for busy
      // machines.
      EXPECT_GE(took, milliseconds(290));
      EXPECT_LT(took, std::chrono::seconds(10));
      timedOut = true;
    }
  }
  EXPECT_TRUE(timedOut);
}

TEST(Net, WakesThreadsBlockedInAcceptAndRecv) {
  Fds fds;
  std::string error;
  int listener = fds.add(listenTcp(addr("127.0.0.1"), 0, 8, &error));
  ASSERT_GE(listener, 0) << error;
  auto accepting = std::async(std::launch::async, [&] { return ::accept(listener, nullptr, nullptr); });
  // Still waiting after 50 ms, so the return seen later is the wake's doing and not an immediate
  // failure of accept.
  ASSERT_EQ(accepting.wait_for(milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(wakeSocket(listener));
  ASSERT_EQ(accepting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(accepting.get(), 0);

  int listener2 = fds.add(listenTcp(addr("127.0.0.1"), 0, 8, &error));
  ASSERT_GE(listener2, 0) << error;
  int client = fds.add(connectTcp(addr("127.0.0.1"), localPort(listener2), std::chrono::seconds(10), &error));
  ASSERT_GE(client, 0) << error;
  int server = fds.add(::accept(listener2, nullptr, nullptr));
  ASSERT_GE(server, 0);
  auto receiving = std::async(std::launch::async, [&] {
    char c;
    return ::recv(server, &c, 1, 0);
  });
  ASSERT_EQ(receiving.wait_for(milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(wakeSocket(server));
  ASSERT_EQ(receiving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Zero is TCP's end of stream. The client is still open and has sent nothing, so it can only
  // come from the wake.
  EXPECT_EQ(receiving.get(), 0);

  // A datagram socket blocked in recv wakes too.
  int udp = fds.add(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr("127.0.0.1");
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  auto datagram = std::async(std::launch::async, [&] {
    char c;
    return ::recv(udp, &c, 1, 0);
  });
  ASSERT_EQ(datagram.wait_for(milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(wakeSocket(udp));
  ASSERT_EQ(datagram.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Nothing was sent to this socket, so either an empty result or an error is accepted as the
  // wake.
  EXPECT_LE(datagram.get(), 0);

  EXPECT_FALSE(wakeSocket(-1));
}

// Runs in a private network namespace: own addresses appear and go, fixed ports are free, and a
// listener can be opened again on its port while the last connection lingers.
QZ_CHILD_ROLE(private_network) {
  int step = 0;
  // Counts each check and reports the failed one by its ordinal, which differs from the exit code.
  // The text is taken by reference, so a call in the first argument can fill `error` before it is
  // printed.
  auto check = [&](bool ok, const std::string& what) {
    ++step;
    if (!ok) std::fprintf(stderr, "private_network step %d failed: %s\n", step, what.c_str());
    return ok;
  };
  std::string error;
  // Has to come first: the later steps add addresses and take lo down, which must not touch the
  // machine's own network.
  if (!check(qztest::enterPrivateNetwork(&error), error)) return 10;

  // Both watches start before any address is added. Each keeps its own last view, so refreshing
  // one does not use up the change for the other.
  AddressWatch all(true);
  AddressWatch external(false);
  uint32_t loopback = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  ipv4FromText("127.0.0.1", &loopback);
  ipv4FromText("10.0.0.1", &first);
  ipv4FromText("10.0.0.2", &second);
  if (!check(all.addresses() == std::vector<uint32_t>{loopback}, "only 127.0.0.1 at first")) return 11;
  if (!check(external.addresses().empty(), "no external address at first")) return 12;
  if (!check(!all.refresh().any(), "no change without a change")) return 13;

  if (!check(qztest::addLoopbackAddress("10.0.0.1/24", &error), error)) return 14;
  if (!check(qztest::addLoopbackAddress("10.0.0.2", &error), error)) return 15;
  // The two refused additions must also leave no trace: the refresh below expects exactly the two
  // good addresses.
  if (!check(!qztest::addLoopbackAddress("10.0.0.2", &error), "adding twice fails")) return 16;
  if (!check(!qztest::addLoopbackAddress("10.0.0/8", &error), "bad text fails")) return 17;
  AddressWatch::Change change = external.refresh();
  if (!check(change.added == std::vector<uint32_t>{first, second} && change.removed.empty(),
             "two addresses added, in order")) {
    return 18;
  }
  if (!check(!external.refresh().any(), "no change on the next look")) return 19;
  if (!check(all.refresh().added == std::vector<uint32_t>{first, second}, "seen with loopback too"))
    return 29;
  if (!check(ownIpv4Addresses(false) == std::vector<uint32_t>{first, second}, "own addresses")) return 20;

  // The fixed ports of the panel's servers, on one of the new addresses.
  int listener = listenTcp(first, 12396, 8, &error);
  if (!check(listener >= 0, error)) return 21;
  int client = connectTcp(first, 12396, std::chrono::seconds(10), &error);
  if (!check(client >= 0, error)) return 22;
  int server = ::accept(listener, nullptr, nullptr);
  if (!check(server >= 0, "accept")) return 23;
  // The server side closes first, so its end of the connection lingers; the listener can still be made
  // again on the same port.
  ::close(server);
  ::close(listener);
  char c;
  // Waits until the server's close has arrived before closing the client. This fixes the order, so
  // the lingering end is the one on port 12396.
  if (!check(::recv(client, &c, 1, 0) == 0, "client sees the close")) return 24;
  ::close(client);
  int again = listenTcp(first, 12396, 8, &error);
  if (!check(again >= 0, "listen again on 12396: " + error)) return 25;
  // Another address, same port: no clash.
  int other = listenTcp(second, 12396, 8, &error);
  if (!check(other >= 0, error)) return 26;
  ::close(again);
  ::close(other);

  // Taking lo down takes every address with it.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  ::ioctl(fd, SIOCGIFFLAGS, &request);
  // Clears one bit in the flags just read, leaving the interface's other flags as they are.
  request.ifr_flags &= ~IFF_UP;
  if (!check(::ioctl(fd, SIOCSIFFLAGS, &request) == 0, "lo down")) return 27;
  ::close(fd);
  // Compared with the view from the refresh after the additions, which held all three addresses.
  // Those of an interface that is down count as removed.
  change = all.refresh();
  if (!check(change.added.empty() && change.removed == std::vector<uint32_t>{loopback, first, second},
             "all addresses removed")) {
    return 28;
  }
  return 0;
}

TEST(Net, PrivateNetworkNamespace) {
  std::string why;
  // Where a private network cannot be had, the test is skipped and not failed.
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("private_network");
  ASSERT_GT(child.pid(), 0);
  auto code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  // The code tells which check failed: 18, for example, means the two new addresses were not
  // reported as expected.
  EXPECT_EQ(*code, 0) << "see the child's report above";
}

}  // namespace
}  // namespace platform
