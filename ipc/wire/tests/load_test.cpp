// Bursts of clients against the library's own server, as the command server runs it (a connection
// per client, accepted by one listening thread and served by a thread of its own): 50 clients of
// 2,000 round trips each, over TCP and over the local channel. Nothing may fail, and neither side
// may keep a descriptor once the clients are gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc_api.h"
#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int kClients = 50;
constexpr int kRoundTrips = 2000;

size_t descriptors(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Answers a request envelope of single-word messages: each no-op with status 0, anything else 14.
size_t answer(const uint8_t* request, uint32_t length, uint8_t* reply) {
  uint16_t count = length >= 7 ? uint16_t(request[5] | request[6] << 8) : 0;
  const uint8_t head[] = {0x3A, 0x01, 0x01, 0x00, 0x00, uint8_t(count), uint8_t(count >> 8), 0, 0};
  std::copy(head, head + 9, reply);
  size_t out = 9;
  for (uint32_t i = 0, pos = 7; i < count && pos + 1 < length && out + 4 <= 4096; ++i, pos += 2) {
    uint8_t lo = request[pos], hi = request[pos + 1];
    bool noOp = lo == 47 && hi == 0;
    reply[out++] = lo;
    reply[out++] = hi;
    reply[out++] = noOp ? 0 : 14;
    reply[out++] = 0;
  }
  return out;
}

void serve(IpcNetHandle h) {
  std::vector<uint8_t> request(4096), reply(4096);
  for (;;) {
    uint32_t received = 0;
    if (!_IPCNetReceive(h, request.data(), uint32_t(request.size()), &received)) break;
    size_t n = answer(request.data(), received, reply.data());
    if (!_IPCNetSend(h, reply.data(), uint32_t(n))) break;
  }
  _IPCNetDisconnect(h);
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
}

// The library's server: args[0] "tcp" or "local", args[1] a file that receives the port (0 for the
// local channel) once it listens.
QZ_CHILD_ROLE(ipc_load_server) {
  const bool tcp = args.at(0) == "tcp";
  const int32_t kind = tcp ? kIpcKindTcp : kIpcKindLocal;
  uint32_t loopback = htonl(INADDR_LOOPBACK);
  const uint32_t* address = tcp ? &loopback : nullptr;
  IpcNetSetPort(0, 0);
  IpcNetHandle listening = _IPCNetCreateConnectionEx(kind, address);
  if (!listening) return 3;
  uint16_t port = tcp ? static_cast<IpcTcpConnection*>(listening)->ListenPort() : 0;
  std::ofstream(args.at(1) + ".tmp") << port << "\n";
  std::filesystem::rename(args.at(1) + ".tmp", args.at(1));
  for (bool first = true;; first = false) {
    IpcNetHandle h = first ? listening : _IPCNetCreateConnectionEx(kind, address);
    if (!h) return 4;
    if (!_IPCNetListen(h)) {
      _IPCNetDestroyHandle(h);
      continue;
    }
    std::thread(serve, h).detach();
  }
}

struct Server {
  qztest::Child child;
  uint16_t port = 0;
  bool ready = false;
  Server(const qztest::TempPanel& panel, const char* kind) {
    std::string file = (panel.root() / "load.port").string();
    child = qztest::spawnRole("ipc_load_server", {kind, file});
    ready = qztest::waitUntil(
        [&] {
          std::ifstream in(file);
          int p = -1;
          if (!(in >> p)) return false;
          port = uint16_t(p);
          return true;
        },
        30s);
  }
};

IpcClientConnection* connect(int32_t kind, uint16_t port) {
  IpcConnectionSettings s{};
  IpcClientConnection* h = nullptr;
  if (kind == kIpcKindTcp) {
    s.words[0] = 28;
    s.words[2] = htonl(INADDR_LOOPBACK);
    IpcNetSetPort(0, port);
  } else {
    s.words[0] = 2;
  }
  return _IpcConnectEx(nullptr, &h, uint32_t(kind), s) == 0 ? h : nullptr;
}

void runLoad(int32_t kind) {
  qztest::TempPanel panel;
  Server server(panel, kind == kIpcKindTcp ? "tcp" : "local");
  ASSERT_TRUE(server.ready);
  // One client first, so that what the library sets up once is in place before counting.
  // (A TCP server listens from its first Listen on.)
  IpcClientConnection* warm = nullptr;
  qztest::waitUntil([&] { return (warm = connect(kind, server.port)) != nullptr; }, 30s);
  ASSERT_NE(warm, nullptr);
  EXPECT_EQ(_IpcNoOperation(warm), 0);
  EXPECT_EQ(_IpcDisconnect(warm), 0);
  std::this_thread::sleep_for(200ms);
  const size_t ownBefore = descriptors(getpid());
  const size_t serverBefore = descriptors(server.child.pid());

  std::atomic<int> connectFailures{0}, callFailures{0}, firstStatus{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      IpcClientConnection* h = connect(kind, server.port);
      if (!h) {
        connectFailures.fetch_add(1);
        return;
      }
      for (int i = 0; i < kRoundTrips; ++i) {
        int32_t status = _IpcNoOperation(h);
        if (status != 0) {
          int expected = 0;
          firstStatus.compare_exchange_strong(expected, status);
          callFailures.fetch_add(1);
        }
      }
      if (_IpcDisconnect(h) != 0) callFailures.fetch_add(1);
    });
  }
  for (auto& t : clients) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d clients x %d round trips: %.2f s, %.1f us per round trip\n", kClients, kRoundTrips, seconds,
              seconds * 1e6 / (kClients * kRoundTrips));
  EXPECT_EQ(connectFailures.load(), 0);
  EXPECT_EQ(callFailures.load(), 0) << "first failing status " << firstStatus.load();
  EXPECT_EQ(descriptors(getpid()), ownBefore);
  // The server lets each connection go once its client has gone.
  size_t serverAfter = 0;
  qztest::waitUntil(
      [&] {
        serverAfter = descriptors(server.child.pid());
        return serverAfter <= serverBefore;
      },
      20s);
  EXPECT_LE(serverAfter, serverBefore);
  IpcNetSetPort(0, kIpcPortControl);
}

TEST(IpcLoad, FiftyClientsOverTcpLoseNothing) { runLoad(kIpcKindTcp); }

TEST(IpcLoad, FiftyClientsOverTheLocalChannelLoseNothing) { runLoad(kIpcKindLocal); }

}  // namespace
