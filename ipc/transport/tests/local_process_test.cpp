// The local channel between two real processes: a large message both ways, a client killed
// outright, and a server that crashed and starts again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <fstream>
#include <thread>
#include <vector>

#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_channel.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/kernel/kernel.h"
#include "platform/text/utf.h"
#include "platform/testing/test_support.h"

// A namespace of its own: the test files of one program may be compiled together.
namespace local_process_test {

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

// A client that dies inside its handshake: it takes the request mutex, puts its request in the
// connection point's block and signals, as a client does, tells the test (args[0]) and waits to be
// killed before it reads the reply.
QZ_CHILD_ROLE(ipcnet_local_doomed_client) {
  const std::u16string base = kIpcConnectionPointName;
  platform::FileMapping block = platform::FileMapping::open(base + u"DataBufferFile");
  platform::Mutex data = platform::Mutex::open(base + u"DataBufferMutex");
  platform::Event send = platform::Event::open(base + u"ClientSendEvent");
  platform::Mutex request = platform::Mutex::open(base + u"ConnectionRequestMutex");
  if (!block || !data || !send || !request) return 3;
  if (!request.wait(30000).acquired()) return 4;
  if (!data.wait(30000).acquired()) return 5;
  auto* b = static_cast<uint8_t*>(block.data());
  const char16_t text[] = u"ConnectionRequest";
  b[4] = sizeof text;
  b[5] = b[6] = b[7] = 0;
  b[8] = b[9] = b[10] = b[11] = 0;
  for (size_t i = 0; i < std::size(text); ++i) {
    b[16 + 2 * i] = uint8_t(text[i]);
    b[17 + 2 * i] = uint8_t(text[i] >> 8);
  }
  data.release();
  send.set();
  touch(args.at(0));
  std::this_thread::sleep_for(120s);
  return 0;
}

// Whether any object of the per-client channels numbered 1 to `last` is still there.
bool offspringLeft(int last) {
  for (int n = 1; n <= last; ++n) {
    std::u16string name = std::u16string(kIpcConnectionPointName) + u"-Offspring";
    for (char c : std::to_string(n)) name.push_back(char16_t(c));
    if (platform::FileMapping::open(name + u"DataBufferFile") || platform::Mutex::open(name + u"DataBufferMutex"))
      return true;
  }
  return false;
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

// Clients killed right after their connection request never block the ones after them: every
// later connect succeeds, and the channels made for the dead clients are removed.
TEST(IpcLocalProcesses, ClientsKilledInTheirHandshakeLeaveNothingBehind) {
  qztest::TempPanel panel;
  std::string ready = (panel.root() / "server.ready").string();
  qztest::Child server = qztest::spawnRole("ipcnet_local_echo_server", {ready});
  ASSERT_TRUE(qztest::waitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 30s));
  constexpr int kDoomed = 20, kGood = 20;
  for (int i = 0; i < kDoomed; ++i) {
    std::string sent = (panel.root() / ("doomed" + std::to_string(i))).string();
    qztest::Child doomed = qztest::spawnRole("ipcnet_local_doomed_client", {sent});
    ASSERT_TRUE(qztest::waitUntil([&] { return access(sent.c_str(), F_OK) == 0; }, 30s)) << i;
    doomed.kill(SIGKILL);
    EXPECT_EQ(doomed.wait(10s), 128 + SIGKILL);
  }
  int connected = 0;
  for (int i = 0; i < kGood; ++i) {
    int32_t error = 1;
    IpcNetHandle h = _IPCNetCall(nullptr, kIpcKindLocal, IpcConnectionSettings{{2}}, &error);
    if (!h) continue;
    ++connected;
    // (The dead clients' requests were answered with channels of their own, 20 on an idle machine;
    // a busy server may take two requests as one, or hand a reply nobody took to this client.)
    if (i == 0) {
      std::u16string name(static_cast<IpcLocalConnection*>(h)->channel()->baseName());
      std::printf("first good client: %s\n", platform::toUtf8(name).c_str());
    }
    exchange(h, i % 2 ? 40000 : 9);
    _IPCNetCloseConnection(h);
    _IPCNetDestroyHandle(h);
  }
  EXPECT_EQ(connected, kGood);
  // The server has made one channel per request; once the good clients have gone none is left.
  EXPECT_TRUE(qztest::waitUntil([&] { return !offspringLeft(kDoomed + kGood + 5); }, 20s));
}

// A server that is alive but stopped fails the client's exchange within its transaction time-out;
// the connection is out of step from then on.
TEST(IpcLocalProcesses, StoppedServerFailsTheClientWithinItsTimeOut) {
  for (size_t length : {9u, 40000u}) {  // a short request, and one that waits for acknowledgements
    SCOPED_TRACE(length);
    qztest::TempPanel panel;
    qztest::Child server = qztest::spawnRole("ipcnet_local_echo_server");
    IpcNetHandle h = connectLocal(30s);
    ASSERT_NE(h, nullptr) << "server exit code " << server.wait(1s).value_or(-1);
    exchange(h, 100);
    _IPCNetSetTransactionTimeout(h, 1000);
    server.kill(SIGSTOP);
    Bytes request = pattern(length);
    Bytes reply(64005);
    uint32_t received = 5;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_IPCNetTransact(h, request.data(), uint32_t(length), reply.data(), uint32_t(reply.size()), &received),
              0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(received, 0u);
    // An early end names the channel's error, and whether the server is still there (a stopped server
    // has no exit code).
    EXPECT_GE(took, 950ms) << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms, channel error " << static_cast<IpcLocalConnection*>(h)->channel()->GetError()
                           << ", server exit code " << server.wait(0ms).value_or(-1);
    EXPECT_LT(took, 1000ms + 3s);
    server.kill(SIGCONT);
    uint8_t small[16];
    EXPECT_EQ(_IPCNetTransact(h, "x", 1, small, sizeof small, &received), 0);
    _IPCNetCloseConnection(h);
    _IPCNetDestroyHandle(h);
  }
}

}  // namespace local_process_test
