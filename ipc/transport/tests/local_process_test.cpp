// The local channel between two real processes: a large message both ways, a client killed
// outright, and a server that crashed and starts again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_channel.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/testing/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 13 + 1) % 251);
  return b;
}

// Receives one whole message, however long, as the transaction does with a growing buffer.
bool receiveMessage(IpcNetHandle h, Bytes* out) {
  out->assign(64005, 0);
  uint32_t offset = 0, received = 0;
  if (_IPCNetReceive(h, out->data(), uint32_t(out->size()), &received)) {
    out->resize(received);
    return true;
  }
  while (received == out->size() - offset) {
    offset += received;
    out->resize(out->size() + 16384);
    if (_IPCNetReceive(h, out->data() + offset, uint32_t(out->size()) - offset, &received)) {
      out->resize(offset + received);
      return true;
    }
  }
  return false;
}

IpcNetHandle connectLocal(std::chrono::milliseconds patience) {
  IpcNetHandle h = nullptr;
  qztest::waitUntil(
      [&] {
        int32_t error = 1;
        h = _IPCNetCall(nullptr, kIpcKindLocal, IpcConnectionSettings{{2}}, &error);
        return h != nullptr;
      },
      patience);
  return h;
}

void touch(const std::string& path) { std::ofstream(path) << "1"; }

// Serves clients one after another: each message comes back reversed. Exits with 3 when the
// connection point cannot be made.
QZ_CHILD_ROLE(ipcnet_local_echo_server) {
  IpcNetHandle listening = _IPCNetCreateConnectionEx(kIpcKindLocal, nullptr);
  if (!listening) return 3;
  if (!args.empty()) touch(args[0]);
  for (;;) {
    IpcNetHandle h = _IPCNetCreateConnectionEx(kIpcKindLocal, nullptr);
    if (!_IPCNetListen(h)) return 4;
    Bytes m;
    while (receiveMessage(h, &m)) {
      Bytes r(m.rbegin(), m.rend());
      if (!_IPCNetSend(h, r.data(), uint32_t(r.size()))) break;
    }
    _IPCNetDisconnect(h);
    _IPCNetDestroyHandle(h);
  }
}

// Connects, sends one message and then waits to be killed.
QZ_CHILD_ROLE(ipcnet_local_idle_client) {
  IpcNetHandle h = connectLocal(30s);
  if (!h) return 3;
  if (!_IPCNetSend(h, "hello", 5)) return 4;
  std::this_thread::sleep_for(120s);
  return 0;
}

void exchange(IpcNetHandle h, size_t length) {
  Bytes m = pattern(length);
  ASSERT_EQ(_IPCNetSend(h, m.data(), uint32_t(m.size())), 1);
  Bytes reply;
  ASSERT_TRUE(receiveMessage(h, &reply));
  EXPECT_EQ(reply, Bytes(m.rbegin(), m.rend()));
}

TEST(IpcLocalProcesses, LargeMessagesCrossBetweenProcesses) {
  qztest::TempPanel panel;
  qztest::Child server = qztest::spawnRole("ipcnet_local_echo_server");
  IpcNetHandle h = connectLocal(30s);
  ASSERT_NE(h, nullptr);
  for (size_t n : {40000u, 16368u, 0u, 100000u, 9u}) {
    SCOPED_TRACE(n);
    exchange(h, n);
  }
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
}

TEST(IpcLocalProcesses, KilledClientEndsTheServersReceivePromptly) {
  qztest::TempPanel panel;
  IpcNetHandle listening = _IPCNetCreateConnectionEx(kIpcKindLocal, nullptr);
  ASSERT_NE(listening, nullptr);
  qztest::Child client = qztest::spawnRole("ipcnet_local_idle_client");
  IpcNetHandle h = _IPCNetCreateConnectionEx(kIpcKindLocal, nullptr);
  ASSERT_EQ(_IPCNetListen(h), 1);
  char buf[16];
  uint32_t received = 0;
  ASSERT_EQ(_IPCNetReceive(h, buf, sizeof buf, &received), 1);
  EXPECT_EQ(std::string(buf, received), "hello");

  client.kill(SIGKILL);
  EXPECT_EQ(client.wait(10s), 128 + SIGKILL);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_IPCNetReceive(h, buf, sizeof buf, &received), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(static_cast<IpcLocalConnection*>(h)->channel()->GetError(), kIpcChannelPeerGone);
  _IPCNetDisconnect(h);
  _IPCNetDestroyHandle(h);
  _IPCNetDestroyHandle(listening);
  IpcNetShutdown();
}

TEST(IpcLocalProcesses, ServerStartsAgainAfterACrash) {
  qztest::TempPanel panel;
  std::string ready = (panel.root() / "server.ready").string();
  qztest::Child server = qztest::spawnRole("ipcnet_local_echo_server", {ready});
  IpcNetHandle h = connectLocal(30s);
  ASSERT_NE(h, nullptr);
  exchange(h, 40000);

  // The server dies while the client waits for a reply: the client's receive ends.
  ASSERT_EQ(_IPCNetSend(h, "x", 1), 1);
  Bytes reply;
  ASSERT_TRUE(receiveMessage(h, &reply));
  server.kill(SIGKILL);
  EXPECT_EQ(server.wait(10s), 128 + SIGKILL);
  auto start = std::chrono::steady_clock::now();
  uint8_t buf[16];
  uint32_t received = 0;
  EXPECT_EQ(_IPCNetReceive(h, buf, sizeof buf, &received), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);

  // A new server makes the connection point again over what the crashed one left.
  std::remove(ready.c_str());
  qztest::Child again = qztest::spawnRole("ipcnet_local_echo_server", {ready});
  bool started = qztest::waitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 30s);
  ASSERT_TRUE(started) << "server exit code " << again.wait(1s).value_or(-1);
  h = connectLocal(30s);
  ASSERT_NE(h, nullptr);
  exchange(h, 40000);
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
}

}  // namespace
