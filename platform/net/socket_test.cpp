/*
 * Runs the datagram socket layer against the host's real network: the mapping of errno to Winsock
 * numbers, sending and receiving, the select sets and the listing of interfaces. Several tests
 * build on BoundSocket, whose recorded local endpoint serves both as the address to send to and as
 * the sender to expect. Waits that must be ended from outside run in a std::async thread while the
 * test thread wakes them or moves a simulated clock. The interface test works in a child process
 * with its own network namespace, and the parent learns the outcome from the exit code.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace platform {
namespace socket_test {
namespace {

using namespace std::chrono_literals;

// The result is in network byte order, as Ipv4Endpoint wants it. A bad text is reported with the
// text itself, but the calling test goes on.
uint32_t addr(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ipv4FromText(text, &a)) << text;
  return a;
}

// A datagram socket bound to a free port of 127.0.0.1, closed at the end of the test.
struct BoundSocket {
  SocketHandle handle = kInvalidSocket;
  Ipv4Endpoint local;
  BoundSocket() {
    handle = openDatagramSocket();
    EXPECT_NE(handle, kInvalidSocket);
    // Port 0 lets the kernel choose a free port, so tests running side by side don't collide. The
    // address is in network byte order.
    EXPECT_EQ(bindIpv4(handle, Ipv4Endpoint{htonl(INADDR_LOOPBACK), 0}), 0);
    // Has to follow the bind: only then is the chosen port known.
    EXPECT_TRUE(localEndpoint(handle, &local));
  }
  ~BoundSocket() {
    if (handle != kInvalidSocket) closeSocket(handle);
  }
};

TEST(Socket, HostErrorsBecomeWinsockNumbers) {
  struct Case {
    int err;
    int wsa;
  };
  // Several errno values may share one Winsock number, as EBADF and ENOTSOCK do with 10038. On
  // Linux EAGAIN and EWOULDBLOCK are the same value, so these two rows must agree.
  const Case cases[] = {
      {0, 0},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EBADF, 10038},
      {ENOTSOCK, 10038},
      {EMSGSIZE, 10040},
      {ECONNRESET, 10054},
      {ECONNREFUSED, 10054},  // a datagram refused by an ICMP "port unreachable"
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETUNREACH, 10051},
      {EHOSTUNREACH, 10065},
      {ENOBUFS, 10055},
      {ENOMEM, 10055},
      {EINVAL, 10022},
      {EACCES, 10013},
      {EPERM, 10013},
      {EMFILE, 10024},
      {ENOTCONN, 10057},
      {EPIPE, 10058},
      {ETIMEDOUT, 10060},
      {EINPROGRESS, 10036},
      {EALREADY, 10037},
      {EISCONN, 10056},
      {ENOPROTOOPT, 10042},
      {EAFNOSUPPORT, 10047},
      {EDOM, 10107},  // no counterpart
  };
  for (const Case& c : cases) EXPECT_EQ(winsockErrorOfErrno(c.err), c.wsa) << "errno " << c.err;
  // The same errno means something else when it comes from a connect: ECONNREFUSED is 10061 here
  // but 10054 in the table above. A time-out keeps its number in both.
  EXPECT_EQ(winsockErrorOfConnectErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(winsockErrorOfConnectErrno(ETIMEDOUT), 10060);
}

TEST(Socket, DatagramsGoBothWaysAndALongOneIsCutWithMessageSize) {
  BoundSocket a, b;
  // Starts at -1 so that the check for 0 proves that a successful call writes the error too.
  int error = -1;
  const std::string hello = "hello";
  EXPECT_EQ(sendDatagram(a.handle, hello.data(), hello.size(), b.local, &error), 5);
  EXPECT_EQ(error, 0);
  char buffer[16] = {};
  ReceivedDatagram r = receiveDatagram(b.handle, buffer, sizeof buffer);
  EXPECT_EQ(r.bytes, 5);
  EXPECT_EQ(r.fullLength, 5u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.from, a.local);
  EXPECT_EQ(std::string(buffer, 5), hello);

  std::vector<uint8_t> big(2000);
  // The pattern repeats after 256 bytes, so a copy starting at a wrong offset would not match in
  // the comparison below.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
  ASSERT_EQ(sendDatagram(b.handle, big.data(), big.size(), a.local, &error), 2000);
  // Smaller than the 2000 bytes sent: 1432 arrive, the other 568 are dropped with the datagram,
  // and fullLength still tells the size that was sent.
  std::vector<uint8_t> into(1432);
  r = receiveDatagram(a.handle, into.data(), into.size());
  EXPECT_TRUE(r.truncated());
  EXPECT_EQ(r.error, 10040);
  EXPECT_EQ(r.bytes, 1432);
  EXPECT_EQ(r.fullLength, 2000u);
  EXPECT_EQ(r.from, b.local);
  EXPECT_TRUE(std::equal(into.begin(), into.end(), big.begin()));
}

TEST(Socket, ErrorsOfClosedAndNonBlockingSocketsAreWinsockNumbers) {
  BoundSocket a, b;
  // Without this the receive on the empty socket below would block instead of answering 10035.
  ASSERT_EQ(setNonBlocking(a.handle, true), 0);
  char buffer[8];
  EXPECT_EQ(receiveDatagram(a.handle, buffer, sizeof buffer).error, 10035);
  ASSERT_EQ(setNonBlocking(a.handle, false), 0);

  // The port of b is taken: a second bind to it fails as in use.
  const SocketHandle third = openDatagramSocket();
  ASSERT_NE(third, kInvalidSocket);
  EXPECT_EQ(bindIpv4(third, b.local), 10048);
  // A non-local address cannot be bound.
  EXPECT_EQ(bindIpv4(third, Ipv4Endpoint{addr("192.0.2.1"), 0}), 10049);
  // After this, third keeps the number of a closed descriptor. The checks below rely on no new
  // descriptor being opened meanwhile, since the kernel could hand out the same number again.
  EXPECT_EQ(closeSocket(third), 0);

  EXPECT_EQ(closeSocket(third), 10038);
  EXPECT_EQ(closeSocket(kInvalidSocket), 10038);
  ReceivedDatagram r = receiveDatagram(third, buffer, sizeof buffer);
  EXPECT_EQ(r.bytes, -1);
  EXPECT_EQ(r.error, 10038);
  int error = 0;
  // The destination is a live socket, so the error can only come from the closed handle.
  EXPECT_EQ(sendDatagram(third, buffer, 1, b.local, &error), -1);
  EXPECT_EQ(error, 10038);
  SocketSet set;
  set.add(third);
  // On failure the set keeps its content, unlike after a successful call, which leaves just the
  // ready sockets in it.
  EXPECT_EQ(selectSockets(&set, nullptr, 0, &error), -1);
  EXPECT_EQ(error, 10038);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(setBroadcast(third, true), 10038);

  // The options the drivers set are accepted on a datagram socket.
  EXPECT_EQ(setBroadcast(a.handle, true), 0);
  EXPECT_EQ(setReuseAddress(a.handle, true), 0);
  EXPECT_EQ(setReceiveBufferSize(a.handle, 8192), 0);
  EXPECT_EQ(setMulticastTtl(a.handle, 32), 0);
}

TEST(Socket, SelectKeepsTheReadySocketsAndAWakeupEndsTheWait) {
  BoundSocket a, b, c;
  SocketSet read, write;
  ASSERT_TRUE(read.add(a.handle));
  ASSERT_TRUE(read.add(b.handle));
  ASSERT_TRUE(read.add(a.handle));  // once only
  EXPECT_EQ(read.size(), 2u);
  int error = -1;
  // A time of 0 only looks. Nothing has been sent yet, so neither socket is readable and the set
  // comes back empty.
  EXPECT_EQ(selectSockets(&read, nullptr, 0, &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(read.empty());

  ASSERT_EQ(sendDatagram(c.handle, "x", 1, b.local, &error), 1);
  // The previous select emptied the set, so both sockets have to be added again.
  read.add(a.handle);
  read.add(b.handle);
  write.add(c.handle);
  // The result counts over both sets: b is readable and c is writable, which makes 2. The two
  // seconds are only an upper limit.
  EXPECT_EQ(selectSockets(&read, &write, 2'000'000, &error), 2);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], b.handle);
  EXPECT_EQ(write.size(), 1u);

  SocketSet full;
  // The set holds 64 handles. These numbers need not be open sockets, because they are only added
  // and never selected on.
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(full.add(1000 + i));
  EXPECT_FALSE(full.add(2000));

  // A wait that would last a minute ends when another thread wakes it.
  SocketWakeup wakeup;
  ASSERT_TRUE(wakeup.valid());
  // b is still in the set from the select above and still has its unread datagram, which would end
  // the wait at once.
  read.clear();
  read.add(a.handle);
  // The thread works on read and wakeup by reference, so this thread leaves the set alone until
  // get() has returned.
  auto waited = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    int e = -1;
    const int r = selectSockets(&read, nullptr, 60'000'000, &e, &wakeup);
    return std::make_pair(r, std::chrono::steady_clock::now() - start);
  });
  // Gives the thread time to enter its wait, so that the wake meets a select that is already
  // running.
  std::this_thread::sleep_for(20ms);
  wakeup.wake();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  auto [result, took] = waited.get();
  // A wake returns 0 just as a time-out does. Only the elapsed time, far below the minute asked
  // for, tells them apart.
  EXPECT_EQ(result, 0);
  EXPECT_LT(took, 10s);
  // The wake was used up: the next look times out at once.
  read.add(a.handle);
  EXPECT_EQ(selectSockets(&read, nullptr, 0, &error, &wakeup), 0);
}

TEST(Socket, SelectTimesOutOnTheSimulatedClock) {
  BoundSocket a;
  SimClock sim;
  // The clock is set for the whole process, so the select in the other thread measures its
  // time-out on it.
  setClock(&sim);
  auto waited = std::async(std::launch::async, [&] {
    SocketSet read;
    read.add(a.handle);
    int e = -1;
    return selectSockets(&read, nullptr, 5'000'000, &e);  // 5 s of simulated time
  });
  // Real time alone does not end it.
  EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
  // Four of the five seconds have passed, so the select must still be waiting.
  sim.advance(std::chrono::seconds(4));
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  // 4 s + 1 s reaches the 5 s time-out. The real wait that follows just gives the thread time to
  // notice.
  sim.advance(std::chrono::seconds(1));
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), 0);
  // Must come before sim goes out of scope, and after the waiting thread has finished with it.
  setClock(nullptr);
}

std::string interfaceLines() {
  std::string lines;
  for (const Ipv4Interface& i : ipv4Interfaces()) {
    lines += i.name + " " + ipv4ToText(i.address) + " " + ipv4ToText(i.mask) + (i.loopback ? " loopback" : "") +
             "\n";
  }
  return lines;
}

// In a private network namespace: a loopback-only host has its table, added addresses come with their
// masks, and the best local address follows the routes.
QZ_CHILD_ROLE(socket_interfaces) {
  // Each check returns its own code from 10 to 18, so the exit code names the step that failed
  // even without the printed text.
  auto fail = [](int code, const std::string& what) {
    std::fprintf(stderr, "socket_interfaces: %s\n", what.c_str());
    return code;
  };
  std::string error;
  // Has to come first: until then the process sees the host's own interfaces and routes.
  if (!qztest::enterPrivateNetwork(&error)) return fail(10, error);
  std::string lines = interfaceLines();
  if (lines != "lo 127.0.0.1 255.0.0.0 loopback\n") return fail(11, "loopback only:\n" + lines);
  uint32_t local = bestLocalAddressFor(htonl(0x7F000005));
  if (local != htonl(INADDR_LOOPBACK)) return fail(12, "best for 127.0.0.5: " + ipv4ToText(local));
  int err = 0;
  local = bestLocalAddressFor(htonl(0x0A000063), &err);  // 10.0.0.99: no route yet
  if (local != 0 || err != 10051) return fail(13, "no route: " + ipv4ToText(local) + " " + std::to_string(err));

  if (!qztest::addLoopbackAddress("10.0.0.1/24", &error)) return fail(14, error);
  if (!qztest::addLoopbackAddress("172.16.5.9/16", &error)) return fail(15, error);
  lines = interfaceLines();
  if (lines != "lo 127.0.0.1 255.0.0.0 loopback\nlo 10.0.0.1 255.255.255.0 loopback\n"
               "lo 172.16.5.9 255.255.0.0 loopback\n") {
    return fail(16, "with two more:\n" + lines);
  }
  local = bestLocalAddressFor(htonl(0x0A000063), &err);
  // err still held 10051 from the failed lookup, so a 0 here shows that success clears it.
  if (local != htonl(0x0A000001) || err != 0) return fail(17, "best for 10.0.0.99: " + ipv4ToText(local));
  local = bestLocalAddressFor(htonl(0xAC10FF01), &err);  // 172.16.255.1
  if (local != htonl(0xAC100509)) return fail(18, "best for 172.16.255.1: " + ipv4ToText(local));
  return 0;
}

TEST(Socket, InterfacesWithMasksAndTheBestLocalAddressInAPrivateNetwork) {
  std::string why;
  // Not every host lets a process create a network namespace, and there the test is skipped
  // instead of failing.
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("socket_interfaces");
  ASSERT_GT(child.pid(), 0);
  auto code = child.wait(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << "see the child's report above";
}

TEST(Socket, TheHostsInterfacesIncludeLoopback) {
  bool loopback = false;
  for (const Ipv4Interface& i : ipv4Interfaces()) {
    if (i.loopback && i.address == htonl(INADDR_LOOPBACK)) loopback = i.mask == htonl(0xFF000000);
  }
  EXPECT_TRUE(loopback) << interfaceLines();
}

}  // namespace
}  // namespace socket_test
}  // namespace platform
