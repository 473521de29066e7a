// The TCP transport against the Python peer (tools/ipcpeer), which was written from the protocol's
// description and shares no code with it: on 127.0.0.1 with free ports, and inside a private
// network namespace on the fixed ports and two own addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/net/net.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

// A namespace of its own: the test files of one program may be compiled together.
namespace tcp_peer_test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const char* kPython = "/usr/bin/python3";

std::string peerScript(const char* name) {
  return (std::filesystem::path(IPCNET_SOURCE_DIR) / "tools" / "ipcpeer" / name).string();
}

uint32_t ipv4(const char* text) {
  uint32_t a = 0;
  platform::ipv4FromText(text, &a);
  return a;
}

IpcConnectionSettings settingsFor(uint32_t address) {
  IpcConnectionSettings s{};
  s.words[0] = 28;
  s.words[2] = address;
  return s;
}

// Starts fake_server.py on a free port of 127.0.0.1 and reads the port it chose.
struct FakeServer {
  qztest::Child child;
  uint16_t port = 0;

  explicit FakeServer(const qztest::TempPanel& panel, std::vector<std::string> extra) {
    std::string portFile = (panel.root() / "fake_server.port").string();
    std::vector<std::string> args = {
        peerScript("fake_server.py"), "--host", "127.0.0.1", "--port", "0", "--port-file", portFile};
    args.insert(args.end(), extra.begin(), extra.end());
    child = qztest::spawnProgram(kPython, args);
    qztest::waitUntil(
        [&] {
          std::ifstream in(portFile);
          int p = 0;
          if (in >> p) port = uint16_t(p);
          return port != 0;
        },
        30s);
  }
};

IpcNetHandle callLoopback(uint16_t port) {
  IpcNetSetPort(0, port);
  int32_t error = 1;
  IpcNetHandle h = _IPCNetCall(nullptr, kIpcKindTcp, settingsFor(ipv4("127.0.0.1")), &error);
  IpcNetSetPort(0, kIpcPortControl);
  return h;
}

const Bytes kNoOpRequest = {0x3A, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2F, 0x00};
const Bytes kNoOpReply = {0x3A, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00};

TEST(IpcTcpPythonPeer, ClientExchangesEnvelopesWithPythonServer) {
  qztest::TempPanel panel;
  FakeServer server(panel, {"--mode", "envelope"});
  ASSERT_NE(server.port, 0) << "fake_server.py did not start";
  IpcNetHandle h = callLoopback(server.port);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 3; ++i) {
    uint8_t reply[64];
    uint32_t received = 0;
    ASSERT_EQ(_IPCNetTransact(h, kNoOpRequest.data(), uint32_t(kNoOpRequest.size()), reply, sizeof reply,
                              &received),
              1);
    EXPECT_EQ(Bytes(reply, reply + received), kNoOpReply);
  }
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
}

TEST(IpcTcpPythonPeer, LongSplitAndSkippedFramesFromPythonServer) {
  qztest::TempPanel panel;
  // A 100000-byte reply after two filler words, sent in 7-byte pieces so that length words split.
  FakeServer server(panel, {"--mode", "size", "--reply-size", "100000", "--skip-words", "2", "--piece", "7"});
  ASSERT_NE(server.port, 0);
  IpcNetHandle h = callLoopback(server.port);
  ASSERT_NE(h, nullptr);
  Bytes reply(100000);
  uint32_t received = 0;
  ASSERT_EQ(_IPCNetTransact(h, "\x2f\x00", 2, reply.data(), 64005, &received), 0);
  EXPECT_EQ(received, 64005u);
  ASSERT_EQ(_IPCNetReceive(h, reply.data() + 64005, 35995, &received), 1);
  EXPECT_EQ(received, 35995u);
  for (size_t i = 0; i < reply.size(); ++i) ASSERT_EQ(reply[i], uint8_t(i % 251)) << i;
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
}

TEST(IpcTcpPythonPeer, HostileLengthFromPythonServerFailsTheReceive) {
  qztest::TempPanel panel;
  FakeServer server(panel, {"--hostile-length"});
  ASSERT_NE(server.port, 0);
  IpcNetHandle h = callLoopback(server.port);
  ASSERT_NE(h, nullptr);
  uint8_t reply[64];
  uint32_t received = 1;
  EXPECT_EQ(_IPCNetTransact(h, "\x2f\x00", 2, reply, sizeof reply, &received), 0);
  EXPECT_EQ(received, 0u);
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
}

// A burst of 50 clients at once against the threaded Python server: every connection is accepted
// and every exchange answered.
TEST(IpcTcpPythonPeer, BurstOfClientsAgainstThreadedPythonServer) {
  qztest::TempPanel panel;
  FakeServer server(panel, {"--mode", "envelope", "--threaded"});
  ASSERT_NE(server.port, 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  IpcNetSetPort(0, server.port);
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&] {
      int32_t error = 1;
      IpcNetHandle h = _IPCNetCall(nullptr, kIpcKindTcp, settingsFor(ipv4("127.0.0.1")), &error);
      if (!h) {
        failures.fetch_add(1);
        return;
      }
      for (int i = 0; i < 100; ++i) {
        uint8_t reply[64];
        uint32_t received = 0;
        if (_IPCNetTransact(h, kNoOpRequest.data(), uint32_t(kNoOpRequest.size()), reply, sizeof reply,
                            &received) != 1 ||
            Bytes(reply, reply + received) != kNoOpReply) {
          failures.fetch_add(1);
          break;
        }
      }
      _IPCNetCloseConnection(h);
      _IPCNetDestroyHandle(h);
    });
  }
  for (auto& t : clients) t.join();
  IpcNetSetPort(0, kIpcPortControl);
  EXPECT_EQ(failures.load(), 0);
}

// Serves one client as the command server does: a connection of its own for the address, one
// Listen, then no-op envelopes until the peer goes (each request checked byte for byte). Answers the
// number of requests served, or a negative value.
int serveNoOps(uint32_t address) {
  IpcNetHandle h = _IPCNetCreateConnectionEx(kIpcKindTcp, &address);
  if (!h) return -3;
  int served = 0;
  if (!_IPCNetListen(h)) served = -1;
  while (served >= 0) {
    uint8_t request[256];
    uint32_t received = 0;
    if (!_IPCNetReceive(h, request, sizeof request, &received)) break;
    if (Bytes(request, request + received) != kNoOpRequest) {
      served = -2;
      break;
    }
    if (!_IPCNetSend(h, kNoOpReply.data(), uint32_t(kNoOpReply.size()))) break;
    ++served;
  }
  _IPCNetDisconnect(h);
  _IPCNetDestroyHandle(h);
  return served;
}

TEST(IpcTcpPythonPeer, PythonClientExchangesWithServerConnection) {
  uint32_t addr = ipv4("127.0.0.1");
  IpcNetSetPort(0, 0);
  IpcNetHandle listening = _IPCNetCreateConnectionEx(kIpcKindTcp, &addr);
  IpcNetSetPort(0, kIpcPortControl);
  ASSERT_NE(listening, nullptr);
  uint16_t port = static_cast<IpcTcpConnection*>(listening)->ListenPort();
  std::atomic<int> served{0};
  std::thread server([&] { served = serveNoOps(addr); });
  qztest::Child client =
      qztest::spawnProgram(kPython, {peerScript("client.py"), "--host", "127.0.0.1", "--port",
                                     std::to_string(port), "--connect-retry", "20", "noop", "--count", "5"});
  EXPECT_EQ(client.wait(60s), 0);
  server.join();
  EXPECT_EQ(served.load(), 5);
  _IPCNetStopServicingAddress(kIpcKindTcp, &addr);
  _IPCNetDestroyHandle(listening);
}

// ---- inside a private network namespace: fixed ports, two own addresses ----

bool enterNamespace() {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.0.0.1/24", &error) ||
      !qztest::addLoopbackAddress("10.0.0.2/24", &error)) {
    fprintf(stderr, "private network: %s\n", error.c_str());
    return false;
  }
  return true;
}

int runPythonClient(const char* host, const char* port, int count, bool retry = true) {
  qztest::Child c = qztest::spawnProgram(
      kPython, {peerScript("client.py"), "--host", host, "--port", port, "--timeout", "10", "--connect-retry",
                retry ? "20" : "0", "noop", "--count", std::to_string(count)});
  auto rc = c.wait(60s);
  return rc ? *rc : -1;
}

#define CHECK_OR_RETURN(cond, code)                               \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__); \
      return code;                                                \
    }                                                             \
  } while (0)

QZ_CHILD_ROLE(ipcnet_two_addresses) {
  if (!enterNamespace()) return 2;
  uint32_t a1 = ipv4("10.0.0.1"), a2 = ipv4("10.0.0.2");
  // The first own address is the first interface address that is not loopback.
  IpcTcpConnection probe;
  CHECK_OR_RETURN(probe.GetOwnAddress(0) == a1, 10);
  CHECK_OR_RETURN(probe.ResolveHost(u".") == a1, 11);

  // _IPCNetCreateConnection binds the first own address on port 12396.
  IpcNetHandle first = _IPCNetCreateConnection();
  CHECK_OR_RETURN(first && _IPCNetGetIPAddress(first) == a1, 12);
  CHECK_OR_RETURN(static_cast<IpcTcpConnection*>(first)->ListenPort() == kIpcPortControl, 13);
  IpcNetHandle second = _IPCNetCreateConnectionEx(kIpcKindTcp, &a2);
  CHECK_OR_RETURN(second && _IPCNetGetIPAddress(second) == a2, 14);

  std::atomic<int> served1{0}, served2{0};
  std::thread t1([&] { served1 = serveNoOps(a1); });
  std::thread t2([&] { served2 = serveNoOps(a2); });
  CHECK_OR_RETURN(runPythonClient("10.0.0.1", "12396", 3) == 0, 15);
  CHECK_OR_RETURN(runPythonClient("10.0.0.2", "12396", 2) == 0, 16);
  t1.join();
  t2.join();
  CHECK_OR_RETURN(served1 == 3 && served2 == 2, 17);

  // The C++ client reaches "." (this panel's first address) on the fixed port.
  std::thread t3([&] { served1 = serveNoOps(a1); });
  int32_t error = 1;
  IpcNetHandle client = _IPCNetCall(u".", kIpcKindTcp, settingsFor(0), &error);
  CHECK_OR_RETURN(client && error == 0, 18);
  uint8_t reply[64];
  uint32_t received = 0;
  CHECK_OR_RETURN(_IPCNetTransact(client, kNoOpRequest.data(), uint32_t(kNoOpRequest.size()), reply,
                                  sizeof reply, &received) == 1,
                  19);
  _IPCNetCloseConnection(client);
  _IPCNetDestroyHandle(client);
  t3.join();

  // Stopping one address ends its service; the other address is still served.
  _IPCNetStopServicingAddress(kIpcKindTcp, &a1);
  CHECK_OR_RETURN(runPythonClient("10.0.0.1", "12396", 1, false) != 0, 20);
  std::thread t4([&] { served2 = serveNoOps(a2); });
  CHECK_OR_RETURN(runPythonClient("10.0.0.2", "12396", 1) == 0, 21);
  t4.join();

  // A Listen blocked on the second address wakes when the server is woken.
  std::atomic<int> listened{-1};
  std::thread t5([&] { listened = _IPCNetListen(second); });
  std::this_thread::sleep_for(100ms);
  CHECK_OR_RETURN(_IPCWakeServer(second) == 1, 22);
  t5.join();
  CHECK_OR_RETURN(listened == 0, 23);
  _IPCNetStopServicingAddress(kIpcKindTcp, &a2);

  // The HMI's port (selector 1) on the same address.
  IpcTcpConnection hmi;
  CHECK_OR_RETURN(hmi.Open(&a2, 1) == 1 && hmi.ListenPort() == kIpcPortHmi, 24);
  _IPCNetStopServicingAddress(kIpcKindTcp, &a2);
  for (IpcNetHandle h : {first, second}) _IPCNetDestroyHandle(h);
  return 0;
}

TEST(IpcTcpNamespace, ListenTableServesTwoAddressesOnFixedPorts) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  qztest::Child child = qztest::spawnRole("ipcnet_two_addresses");
  EXPECT_EQ(child.wait(120s), 0);
}

}  // namespace tcp_peer_test
