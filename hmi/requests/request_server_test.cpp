// The request server over real sockets: the dispatcher's replies, the served addresses, sessions on
// loopback (large frames, refused lengths, idle clients, many clients) and the monitor's stop.
#include "hmi/requests/request_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hmi/requests/request_dispatcher.h"
#include "hmi/requests/request_server_testing.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/net/net.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace {

using namespace std::chrono_literals;

// Tests the request server from its parts up to live connections: DispatchRequest on byte buffers,
// the address and id tables by direct calls, then a monitor serving loopback on a port the system
// picks. Header and Request build the little-endian messages, so replies are compared byte for
// byte. The loopback tests change the fixture's options first, then call Start() and connect
// RawClients to the port it returns. The host's records are filled from server threads, so the
// tests poll for them with a time limit and read them through host.Copy.
std::vector<uint8_t> Header(uint16_t count, uint16_t status) {
  return {':', 0x01, 0x01, 0x00, 0x00, uint8_t(count), uint8_t(count >> 8), uint8_t(status), uint8_t(status >> 8)};
}

// The count word comes from `codes`, so a request with a false count has to be spelled out byte by
// byte. Padding lengthens the message without touching the codes: Request({26}, 13900 - 9) is 7
// header bytes, 2 code bytes and 13891 of filler, 13900 in all.
std::vector<uint8_t> Request(std::vector<uint16_t> codes, size_t padding = 0) {
  std::vector<uint8_t> r = {':', 0x01, 0x01, 0x00, 0x00, uint8_t(codes.size()), uint8_t(codes.size() >> 8)};
  for (uint16_t c : codes) {
    r.push_back(uint8_t(c));
    r.push_back(uint8_t(c >> 8));
  }
  r.resize(r.size() + padding, 0x5A);
  return r;
}

TEST(RequestDispatcherTest, RepliesByTheRequestsShape) {
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
  };
  // Code 10 without its fields gives status 7 when it stands alone, so status 14 for {26, 9, 10}
  // shows that reading stopped at 26.
  const std::vector<Case> cases = {
      {"no message", Request({}), Header(0, 0)},
      {"an unknown code", Request({26}), Header(0, 14)},
      {"the messages after an unknown code are not read", Request({26, 9, 10}), Header(0, 14)},
      {"a known code whose fields are missing", Request({10}), Header(0, 7)},
      {"a count beyond the bytes", {':', 1, 1, 0, 0, 0xFF, 0xFF}, Header(0, 7)},
      {"half a code", {':', 1, 1, 0, 0, 1, 0, 26}, Header(0, 7)},
      {"no header", {':', 1, 1}, Header(0, 7)},
      {"nothing", {}, Header(0, 7)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> reply;
    const size_t length = DispatchRequest(c.request.data(), c.request.size(), reply);
    EXPECT_EQ(length, reply.size()) << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
  }
}

TEST(ServedAddressTableTest, SettingNarrowsOwnAddressesAndLoopback) {
  const std::vector<uint32_t> own = {Ip("10.0.0.1"), Ip("10.0.0.2")};
  struct Case {
    std::u16string setting;
    std::vector<uint32_t> served;
  };
  // The table keeps the order of the own addresses with loopback last, even where the setting
  // names loopback first. A setting that matches nothing serves nothing; it does not fall back to
  // all addresses.
  const std::vector<Case> cases = {
      {u"", {Ip("10.0.0.1"), Ip("10.0.0.2"), kLoopbackAddress}},
      {u" * ", {Ip("10.0.0.1"), Ip("10.0.0.2"), kLoopbackAddress}},
      {u"NONE", {}},
      {u"10.0.0.2", {Ip("10.0.0.2")}},
      {u"127.0.0.1; 10.0.0.1", {Ip("10.0.0.1"), kLoopbackAddress}},
      {u"10.9.9.9, junk", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ServedAddressTable(own, c.setting), c.served);
  // 20 own addresses: the first 15 and 127.0.0.1.
  std::vector<uint32_t> many;
  for (uint32_t i = 1; i <= 20; ++i) many.push_back(htonl(0x0A000000u + i));
  const std::vector<uint32_t> table = ServedAddressTable(many, u"");
  // The 21 candidates are cut to 16 at the cost of own addresses, so loopback keeps its place. A
  // fatal check, because the next lines index the table.
  ASSERT_EQ(table.size(), 16u);
  EXPECT_EQ(table[14], many[14]);
  EXPECT_EQ(table[15], kLoopbackAddress);
}

TEST(ConnectionIdTableTest, IdsAreNonZeroAndUniqueAmongLiveOnes) {
  ConnectionIdTable& table = ConnectionIdTable::Instance();
  const uint32_t a = table.Acquire();
  const uint32_t b = table.Acquire();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(table.IsLive(a));
  table.Release(a);
  EXPECT_FALSE(table.IsLive(a));
  EXPECT_FALSE(table.IsLive(0));
  // The table is one for the whole process, and later tests compare its live count with 0 and 1,
  // so no id may stay behind.
  table.Release(b);
}


// Leaves out "." and "..", and gives 0 for a folder that cannot be opened. Counting /proc/self/fd
// includes the descriptor opendir itself holds; both counts that are compared contain it.
size_t CountEntries(const char* folder) {
  size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

class RequestServerLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IpcNetSetPort(1, 0);  // a free port: tests run beside each other
    // Without own addresses loopback is the one address left to serve, which is why Start() waits
    // for exactly one entry.
    options.ownAddresses = [] { return std::vector<uint32_t>{}; };
    options.eventName = u"";
  }
  // The port setting outlives the fixture, so the regular one is put back for the next test in
  // this process.
  void TearDown() override { IpcNetSetPort(1, kIpcPortHmi); }

  // Starts the monitor and answers the loopback listener's port.
  uint16_t Start() {
    monitor = std::make_unique<AddressMonitor>(host, options);
    uint16_t port = 0;
    // A failed EXPECT does not stop the calling test, so each caller checks the returned port
    // against 0 before it connects.
    EXPECT_TRUE(qztest::waitUntil(
        [&] {
          auto served = monitor->ServedAddresses();
          port = served.size() == 1 ? served[0].port : 0;
          return port != 0;
        },
        5s));
    return port;
  }

  qztest::TempPanel panel;
  RecordingHost host;
  RequestServerOptions options;
  // Declared last and therefore destroyed first, while the host it reports to still exists.
  std::unique_ptr<AddressMonitor> monitor;
};

TEST_F(RequestServerLoopbackTest, ServesLoopbackAndAnswersFramesOfAnySize) {
  const uint16_t port = Start();
  ASSERT_NE(port, 0);
  // The monitor reports its first address after the listener is up: wait for the report.
  EXPECT_TRUE(qztest::waitUntil([&] { return !host.Copy(host.changes).empty(); }, 5s));
  EXPECT_EQ(host.Copy(host.changes), std::vector<uint32_t>{kLoopbackAddress});
  RawClient client(kLoopbackAddress, port);
  ASSERT_TRUE(client.connected());
  // An unknown code; then a 20 KB frame (the session's buffer grows twice), then a small one again.
  for (size_t padding : {size_t(0), size_t(20000), size_t(13900 - 9), size_t(3)}) {
    // All four frames use one connection, with payloads of 9, 20009, 13900 and 12 bytes, so a
    // small frame after large ones is covered too.
    ASSERT_TRUE(client.SendFrame(Request({26}, padding))) << padding;
    auto reply = client.ReadFrame();
    ASSERT_TRUE(reply) << padding;
    EXPECT_EQ(*reply, Header(0, 14)) << padding;
  }
  // The connection was logged with the peer's address.
  bool logged = false;
  for (const auto& line : host.Copy(host.lines)) logged = logged || line.find(u"from 127.0.0.1:") != std::u16string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(RequestServerLoopbackTest, RefusedLengthAndIdleClientCloseTheConnectionAndReportIt) {
  options.idleTimeoutMs = 300;
  const uint16_t port = Start();
  ASSERT_NE(port, 0);
  {
    RawClient client(kLoopbackAddress, port);
    ASSERT_TRUE(client.connected());
    // 16777217, sent as the bytes 01 00 00 01. No payload follows, so the server has to refuse on
    // the length word alone.
    const uint32_t over = 16u * 1024u * 1024u + 1;
    const uint8_t word[4] = {uint8_t(over), uint8_t(over >> 8), uint8_t(over >> 16), uint8_t(over >> 24)};
    ASSERT_TRUE(client.SendRaw(word, 4));
    EXPECT_TRUE(client.SeesClose());
  }
  // Waiting here fixes the order of the records: closed[0] is the refused client and closed[1] the
  // idle one.
  ASSERT_TRUE(qztest::waitUntil([&] { return host.Copy(host.closed).size() == 1; }, 5s));
  {
    RawClient idle(kLoopbackAddress, port);
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(idle.SendFrame(Request({26})));
    ASSERT_TRUE(idle.ReadFrame());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.SeesClose());
    // The server's idle time may begin a little before `start` is taken, as the reply has to reach
    // the client first; 200 ms of the 300 leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  }
  ASSERT_TRUE(qztest::waitUntil([&] { return host.Copy(host.closed).size() == 2; }, 5s));
  const auto closed = host.Copy(host.closed);
  EXPECT_NE(closed[0], closed[1]);
  EXPECT_NE(closed[0], 0u);
}

TEST_F(RequestServerLoopbackTest, ManyClientsLeaveNoThreadOrDescriptorBehind) {
  const uint16_t port = Start();
  ASSERT_NE(port, 0);
  // One exchange first, so that every lazily made object of the process exists before the count.
  {
    RawClient warm(kLoopbackAddress, port);
    ASSERT_TRUE(warm.SendFrame(Request({26})));
    ASSERT_TRUE(warm.ReadFrame());
  }
  ASSERT_TRUE(qztest::waitUntil([&] { return ConnectionIdTable::Instance().LiveCount() <= 1; }, 5s));
  ASSERT_TRUE(qztest::waitUntil([&] { return host.Copy(host.closed).size() == 1; }, 5s));
  // The baseline is taken only after the warm-up session was reported closed, or its thread could
  // hide a leaked one.
  const size_t threads = CountEntries("/proc/self/task");
  const size_t descriptors = CountEntries("/proc/self/fd");
  for (int i = 0; i < 200; ++i) {
    RawClient client(kLoopbackAddress, port);
    ASSERT_TRUE(client.connected()) << i;
    // Even rounds end a session after an exchange, odd ones before any request arrived.
    if (i % 2 == 0) {
      ASSERT_TRUE(client.SendFrame(Request({26}))) << i;
      ASSERT_TRUE(client.ReadFrame()) << i;
    }
  }
  // 200 clients and the warm-up one.
  ASSERT_TRUE(qztest::waitUntil([&] { return host.Copy(host.closed).size() == 201; }, 10s));
  // The sessions' threads end; their objects go at the next accept or with the listener.
  EXPECT_TRUE(qztest::waitUntil([&] { return CountEntries("/proc/self/task") <= threads; }, 5s));
  EXPECT_LE(CountEntries("/proc/self/fd"), descriptors);
  monitor.reset();
  EXPECT_EQ(ConnectionIdTable::Instance().LiveCount(), 0u);
}

TEST_F(RequestServerLoopbackTest, StoppingTheMonitorEndsListenersAndSessionsAtOnce) {
  const uint16_t port = Start();
  ASSERT_NE(port, 0);
  RawClient client(kLoopbackAddress, port);  // a session blocked in its receive
  ASSERT_TRUE(client.connected());
  // connect() can succeed from the listen backlog before the server accepts, so the test waits
  // until the session really exists.
  ASSERT_TRUE(qztest::waitUntil([&] { return ConnectionIdTable::Instance().LiveCount() == 1; }, 5s));
  const auto start = std::chrono::steady_clock::now();
  monitor.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(client.SeesClose());
  // Read without waiting: the report must have been made by the time the monitor's destructor
  // returns.
  EXPECT_EQ(host.Copy(host.closed).size(), 1u);
  // Nothing listens on the port any more.
  RawClient late(kLoopbackAddress, port);
  EXPECT_FALSE(late.connected());
}

}  // namespace
}  // namespace hmi
