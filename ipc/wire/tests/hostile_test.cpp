// The client against a server that misbehaves on purpose (tools/ipcpeer/hostile_server.py, written
// from the protocol's description): every row ends with its status within the transaction time-out
// plus a margin, the connection is out of the game after anything out of step, and memory stays
// bounded whatever length the server announces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ipc/ipc_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kTimeoutMs = 1500;
// What a loaded machine may add to a bounded wait.
constexpr auto kMargin = 2500ms;

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct HostileServer {
  qztest::Child child;
  std::map<std::string, uint16_t> ports;

  explicit HostileServer(const qztest::TempPanel& panel) {
    std::string portFile = (panel.root() / "hostile.ports").string();
    std::string script = (qztest::sourceDir() / "tools" / "ipcpeer" / "hostile_server.py").string();
    child = qztest::spawnProgram("/usr/bin/python3", {script, "--port-file", portFile});
    qztest::waitUntil(
        [&] {
          std::ifstream in(portFile);
          std::string mode;
          int port = 0;
          ports.clear();
          while (in >> mode >> port) ports[mode] = uint16_t(port);
          return ports.size() >= 11;
        },
        30s);
  }
};

IpcClientConnection* connectTo(uint16_t port) {
  IpcConnectionSettings s{};
  s.words[0] = 28;
  s.words[2] = htonl(INADDR_LOOPBACK);
  IpcNetSetPort(0, port);
  IpcClientConnection* h = nullptr;
  int32_t status = _IpcConnectEx(nullptr, &h, IPCNET_KIND_TCP, s);
  IpcNetSetPort(0, kIpcPortControl);
  return status == 0 ? h : nullptr;
}

struct Row {
  const char* mode;
  int32_t first;   // status of the call that meets the misbehaviour (asking for Alpha)
  int32_t second;  // status of the next call on the same connection (asking for Beta)
};

TEST(IpcHostileServer, EveryRowEndsWithItsStatusInTime) {
  qztest::TempPanel panel;
  HostileServer server(panel);
  ASSERT_GE(server.ports.size(), 11u) << "hostile_server.py did not start";
  const Row rows[] = {
      {"plain", 0, 0},
      {"truncated", 8, 8},  // a frame cut short, then close
      {"close_mid", 8, 8},  // close inside the length word
      {"reset", 8, 8},
      {"huge", 8, 8},       // a length no frame can have
      {"split", 0, 0},      // the length word arrives byte by byte
      {"garbage", 4, 8},    // no envelope: the bad-reply status, then the connection is out of step
      {"duplicate", 0, 8},  // the second answer is not handed out as Beta's
      {"never", 8, 8},
      {"filler", 8, 8},  // filler words do not keep the call alive
      {"drip", 8, 8},    // a reply slower than the time-out in total
  };
  const long rssBefore = maxRssKb();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    IpcClientConnection* h = connectTo(server.ports[row.mode]);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(_IpcSetTransactionTimeout(h, kTimeoutMs), 0);

    IpcVarInfo alpha{}, beta{};
    alpha.size = beta.size = sizeof(IpcVarInfo);
    auto start = Clock::now();
    EXPECT_EQ(_IpcGetVarInfo(h, u"Alpha", &alpha), row.first);
    auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
    if (row.first == 0) {
      EXPECT_EQ(alpha.variableId, 1);
    }

    start = Clock::now();
    EXPECT_EQ(_IpcGetVarInfo(h, u"Beta", &beta), row.second);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTimeoutMs) + kMargin);
    // Whatever happened, Beta never gets Alpha's record.
    if (row.second == 0) {
      EXPECT_EQ(beta.variableId, 2);
    }
    EXPECT_NE(beta.variableId, 1);
    EXPECT_EQ(_IpcDisconnect(h), 0);
  }
  // A length word of 0xFFFFFFF0 allocated nothing of its size.
  EXPECT_LT(maxRssKb() - rssBefore, 64 * 1024);
}

// A reply that comes after its exchange timed out is never read as the answer to the next request.
TEST(IpcHostileServer, RawTransactAfterATimeOutNeverReturnsTheLateReply) {
  qztest::TempPanel panel;
  HostileServer server(panel);
  ASSERT_GE(server.ports.size(), 11u);
  IpcNetSetPort(0, server.ports["drip"]);
  IpcConnectionSettings s{};
  s.words[2] = htonl(INADDR_LOOPBACK);
  int32_t error = 1;
  IpcNetHandle h = _IPCNetCall(nullptr, kIpcKindTcp, s, &error);
  IpcNetSetPort(0, kIpcPortControl);
  ASSERT_NE(h, nullptr);
  _IPCNetSetTransactionTimeout(h, 400);
  const uint8_t noOp[] = {0x3A, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2F, 0x00};
  uint8_t reply[64];
  uint32_t received = 7;
  EXPECT_EQ(_IPCNetTransact(h, noOp, sizeof noOp, reply, sizeof reply, &received), 0);
  EXPECT_EQ(received, 0u);
  // The dripped reply goes on arriving; the next exchange refuses instead of taking it.
  _IPCNetSetTransactionTimeout(h, 10000);
  auto start = Clock::now();
  EXPECT_EQ(_IPCNetTransact(h, noOp, sizeof noOp, reply, sizeof reply, &received), 0);
  EXPECT_EQ(received, 0u);
  EXPECT_LT(Clock::now() - start, 2s);
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
}

}  // namespace
