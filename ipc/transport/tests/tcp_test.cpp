// TCP carrier: the frame on the wire, byte for byte, against a raw socket peer; receive edge cases;
// the listening table; the exports' handle checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

uint32_t loopback(int last = 1) { return htonl(0x7F000000u | uint32_t(last)); }

IpcConnectionSettings settingsFor(uint32_t address, uint32_t selector = 0) {
  IpcConnectionSettings s{};
  s.words[0] = 28;
  s.words[2] = address;
  s.words[6] = selector;
  return s;
}

void writeAll(int fd, const Bytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += size_t(n);
  }
}

Bytes readExactly(int fd, size_t n) {
  Bytes b(n);
  size_t off = 0;
  while (off < n) {
    ssize_t r = ::recv(fd, b.data() + off, n - off, 0);
    if (r <= 0) break;
    off += size_t(r);
  }
  b.resize(off);
  return b;
}

// Connects to a server whose socket may not listen yet (it does from its first Listen on).
int connectWithRetry(uint32_t address, uint16_t port) {
  for (int i = 0; i < 400; ++i) {
    int fd = platform::connectTcp(address, port, 5000ms);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(25ms);
  }
  return -1;
}

Bytes frame(const Bytes& payload) {
  uint32_t n = uint32_t(payload.size());
  Bytes b(4 + payload.size());
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(n >> (8 * i));
  std::copy(payload.begin(), payload.end(), b.begin() + 4);
  return b;
}

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i % 251);
  return b;
}

// A client connection made by _IPCNetCall to a raw listening socket on 127.0.0.1, and the raw
// server side of it.
struct RawPeer {
  int listener = -1;
  int peer = -1;
  IpcNetHandle client = nullptr;

  RawPeer() {
    listener = platform::listenTcp(loopback(), 0, 5);
    EXPECT_GE(listener, 0);
    IpcNetSetPort(0, platform::localPort(listener));
    int32_t error = 7;
    client = _IPCNetCall(nullptr, kIpcKindTcp, settingsFor(loopback()), &error);
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(error, 0);
    peer = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    IpcNetSetPort(0, kIpcPortControl);
  }
  ~RawPeer() {
    if (client) {
      _IPCNetCloseConnection(client);
      _IPCNetDestroyHandle(client);
    }
    if (peer >= 0) ::close(peer);
    if (listener >= 0) ::close(listener);
  }
};

TEST(IpcTcpFrame, SendWritesLengthThenPayload) {
  RawPeer p;
  ASSERT_TRUE(p.client);
  ASSERT_EQ(_IPCNetSend(p.client, "\x3a\x01\x01\x00\x00", 5), 1);
  EXPECT_EQ(readExactly(p.peer, 9), (Bytes{0x05, 0x00, 0x00, 0x00, 0x3a, 0x01, 0x01, 0x00, 0x00}));
  // An empty message is the length word alone.
  ASSERT_EQ(_IPCNetSend(p.client, nullptr, 0), 1);
  EXPECT_EQ(readExactly(p.peer, 4), (Bytes{0, 0, 0, 0}));
  // A large payload arrives whole (it leaves in pieces of at most 64 KiB).
  Bytes big = pattern(200000);
  std::thread reader([&] { EXPECT_EQ(readExactly(p.peer, big.size() + 4), frame(big)); });
  EXPECT_EQ(_IPCNetSend(p.client, big.data(), uint32_t(big.size())), 1);
  reader.join();
}

// What the peer sends, and what one Receive into a buffer of `room` bytes gives.
struct ReceiveCase {
  const char* name;
  Bytes wire;
  bool splitIntoSingleBytes;
  uint32_t room;
  int32_t result;
  Bytes expected;
};

TEST(IpcTcpFrame, ReceiveCases) {
  const ReceiveCase cases[] = {
      {"plain", frame({1, 2, 3}), false, 100, 1, {1, 2, 3}},
      {"skip words",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 9, 8},
       false,
       100,
       1,
       {9, 8}},
      {"length split across segments", frame({5, 6, 7, 8}), true, 100, 1, {5, 6, 7, 8}},
      {"empty message", frame({}), false, 100, 1, {}},
      {"buffer smaller than the frame", frame({1, 2, 3, 4, 5}), false, 3, 0, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p;
    ASSERT_TRUE(p.client);
    if (c.splitIntoSingleBytes) {
      for (uint8_t b : c.wire) {
        writeAll(p.peer, {b});
        std::this_thread::sleep_for(2ms);
      }
    } else {
      writeAll(p.peer, c.wire);
    }
    Bytes buf(c.room);
    uint32_t received = 12345;
    EXPECT_EQ(_IPCNetReceive(p.client, buf.data(), c.room, &received), c.result);
    ASSERT_EQ(received, c.expected.size());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + received), c.expected);
  }
}

TEST(IpcTcpFrame, LongFrameIsReadOnInSecondReceive) {
  RawPeer p;
  ASSERT_TRUE(p.client);
  Bytes payload = pattern(100000);
  std::thread writer([&] { writeAll(p.peer, frame(payload)); });
  Bytes buf(100000);
  uint32_t received = 0;
  EXPECT_EQ(_IPCNetReceive(p.client, buf.data(), 64005, &received), 0);
  EXPECT_EQ(received, 64005u);
  EXPECT_EQ(_IPCNetReceive(p.client, buf.data() + 64005, 35995, &received), 1);
  EXPECT_EQ(received, 35995u);
  EXPECT_EQ(buf, payload);
  writer.join();
}

TEST(IpcTcpFrame, HostileOrBrokenInputFailsTheReceive) {
  struct Case {
    const char* name;
    Bytes wire;
  } cases[] = {
      {"length beyond the cap", {0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3}},
      {"closed inside the length", {0x10, 0x00}},
      {"closed inside the payload", {0x10, 0x00, 0x00, 0x00, 1, 2, 3}},
      {"closed before anything", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p;
    ASSERT_TRUE(p.client);
    writeAll(p.peer, c.wire);
    ::shutdown(p.peer, SHUT_WR);
    uint8_t buf[64];
    uint32_t received = 99;
    EXPECT_EQ(_IPCNetReceive(p.client, buf, sizeof buf, &received), 0);
    EXPECT_EQ(received, 0u);
  }
  // A hostile length leaves the link shut: it cannot be followed any further.
  RawPeer p;
  writeAll(p.peer, {0xF0, 0xFF, 0xFF, 0xFF});
  writeAll(p.peer, frame({1}));
  uint8_t buf[8];
  uint32_t received = 0;
  EXPECT_EQ(_IPCNetReceive(p.client, buf, sizeof buf, &received), 0);
  EXPECT_EQ(_IPCNetReceive(p.client, buf, sizeof buf, &received), 0);
}

TEST(IpcTcpFrame, IdleReceiveEndsAfterTheTransactionTimeout) {
  RawPeer p;
  ASSERT_TRUE(p.client);
  uint32_t ms = 0;
  _IPCNetGetTransactionTimeout(p.client, &ms);
  EXPECT_EQ(ms, kIpcDefaultTransactionTimeoutMs);
  EXPECT_EQ(_IPCNetSetTransactionTimeout(p.client, 150), p.client);
  _IPCNetGetTransactionTimeout(p.client, &ms);
  EXPECT_EQ(ms, 150u);
  auto start = std::chrono::steady_clock::now();
  uint8_t buf[8];
  uint32_t received = 5;
  EXPECT_EQ(_IPCNetReceive(p.client, buf, sizeof buf, &received), 0);
  EXPECT_EQ(received, 0u);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 20s);
}

// A receive that runs out of time leaves the link where it was only when nothing of a frame was
// taken; anything taken of a frame (a part of the length word, a part of the body) breaks the link,
// so that no later receive swallows the rest or hands out bytes that were never one message.
TEST(IpcTcpFrame, TimeOutsInsideAFrameBreakTheLink) {
  struct Case {
    const char* name;
    Bytes first;  // sent before the receive, which then runs out of time
    Bytes later;  // sent after it
    bool broken;  // the next receive fails instead of delivering `later`'s frame
  } cases[] = {
      {"nothing sent", {}, frame({1, 2, 3}), false},
      {"filler words only", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, frame({1, 2, 3}), false},
      {"one byte of the length word", {3}, {0, 0, 0, 1, 2, 3}, true},
      // The byte taken must not be forgotten either: the whole frame that follows is no frame here.
      {"one byte of the length word, then a whole frame", {3}, frame({1, 2, 3}), true},
      {"three bytes of the length word", {3, 0, 0}, {0, 1, 2, 3}, true},
      {"the length word alone", {3, 0, 0, 0}, {1, 2, 3}, true},
      {"part of the body", {3, 0, 0, 0, 1}, {2, 3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p;
    ASSERT_TRUE(p.client);
    _IPCNetSetTransactionTimeout(p.client, 200);
    writeAll(p.peer, c.first);
    uint8_t buf[16];
    uint32_t received = 9;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_IPCNetReceive(p.client, buf, sizeof buf, &received), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(received, 0u);
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 200ms + 3s);
    writeAll(p.peer, c.later);
    _IPCNetSetTransactionTimeout(p.client, 5000);
    received = 9;
    EXPECT_EQ(_IPCNetReceive(p.client, buf, sizeof buf, &received), c.broken ? 0 : 1);
    EXPECT_EQ(Bytes(buf, buf + received), c.broken ? Bytes{} : Bytes({1, 2, 3}));
  }
}

// One deadline bounds a whole exchange: filler words and a reply dripped a byte at a time do not
// keep it alive past the transaction time-out, and a reply that comes after the exchange gave up,
// or a second reply to one request, is never taken for the next request's.
TEST(IpcTcpFrame, OneDeadlinePerExchangeAndRepliesInStep) {
  const Bytes request = frame({0x2F, 0x00});
  struct Case {
    const char* name;
    uint32_t timeoutMs;
    std::function<void(int fd, std::atomic<bool>& stop)> peer;  // runs while the first Transact waits
    int32_t first;
  } cases[] = {
      {"filler word every 50 ms", 300,
       [](int fd, std::atomic<bool>& stop) {
         while (!stop) {
           if (::send(fd, "\xff\xff\xff\xff", 4, MSG_NOSIGNAL) != 4) return;
           std::this_thread::sleep_for(50ms);
         }
       },
       0},
      {"reply dripped a byte per 20 ms", 300,
       [](int fd, std::atomic<bool>& stop) {
         Bytes reply = frame(pattern(60));
         for (uint8_t b : reply) {
           if (stop || ::send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;
           std::this_thread::sleep_for(20ms);
         }
       },
       0},
      {"reply after the time-out", 200,
       [](int fd, std::atomic<bool>& stop) {
         std::this_thread::sleep_for(400ms);
         writeAll(fd, frame({0x2F, 0, 0, 0}));
       },
       0},
      {"the reply twice", 2000,
       [](int fd, std::atomic<bool>&) {
         writeAll(fd, frame({0x2F, 0, 0, 0}));
         writeAll(fd, frame({0x2F, 0, 0, 0}));
       },
       1},
      // The second copy comes after the exchange has taken the first: it waits in the socket, not in
      // what was read ahead.
      {"the reply, a pause, the reply again", 2000,
       [](int fd, std::atomic<bool>&) {
         writeAll(fd, frame({0x2F, 0, 0, 0}));
         std::this_thread::sleep_for(50ms);
         writeAll(fd, frame({0x2F, 0, 0, 0}));
       },
       1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p;
    ASSERT_TRUE(p.client);
    _IPCNetSetTransactionTimeout(p.client, c.timeoutMs);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      EXPECT_EQ(readExactly(p.peer, request.size()), request);
      c.peer(p.peer, stop);
    });
    uint8_t reply[128];
    uint32_t received = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_IPCNetTransact(p.client, "\x2f\x00", 2, reply, sizeof reply, &received), c.first);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(c.timeoutMs) + 3s);
    if (c.first == 0) {
      EXPECT_GE(took, std::chrono::milliseconds(c.timeoutMs) - 10ms);
    }
    stop = true;
    peer.join();
    // Whatever is still on its way is never this request's reply.
    std::this_thread::sleep_for(100ms);
    received = 0;
    EXPECT_EQ(_IPCNetTransact(p.client, "\x2f\x00", 2, reply, sizeof reply, &received), 0);
    EXPECT_EQ(received, 0u);
  }
}

TEST(IpcTcpFrame, TransactAndDisconnectFromAnotherThread) {
  RawPeer p;
  ASSERT_TRUE(p.client);
  std::thread server([&] {
    Bytes req = readExactly(p.peer, 6);
    EXPECT_EQ(req, frame({0x2F, 0x00}));
    writeAll(p.peer, frame({0x2F, 0x00, 0x00, 0x00}));
  });
  uint8_t reply[16];
  uint32_t received = 0;
  EXPECT_EQ(_IPCNetTransact(p.client, "\x2f\x00", 2, reply, sizeof reply, &received), 1);
  EXPECT_EQ(Bytes(reply, reply + received), (Bytes{0x2F, 0, 0, 0}));
  server.join();

  // A Receive blocked on a silent peer ends when another thread disconnects the connection.
  std::atomic<int> result{-1};
  std::thread blocked([&] {
    uint8_t buf[8];
    uint32_t got = 0;
    result = _IPCNetReceive(p.client, buf, sizeof buf, &got);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(_IPCNetDisconnect(p.client), p.client);
  blocked.join();
  EXPECT_EQ(result.load(), 0);
  // Transact does not try to receive after a failed send.
  EXPECT_EQ(_IPCNetTransact(p.client, "x", 1, reply, sizeof reply, &received), 0);
}

TEST(IpcTcpCall, AddressesPortsAndRefusals) {
  EXPECT_EQ(IpcNetPort(0), kIpcPortControl);
  EXPECT_EQ(IpcNetPort(1), kIpcPortHmi);
  EXPECT_EQ(IpcNetPort(7), kIpcPortControl);

  int listener = platform::listenTcp(loopback(), 0, 5);
  ASSERT_GE(listener, 0);
  uint16_t port = platform::localPort(listener);
  IpcNetSetPort(1, port);
  int32_t error = 0;
  // Selector 1 with a dotted host name.
  IpcNetHandle h = _IPCNetCall(u"127.0.0.1", kIpcKindTcp, settingsFor(0, 1), &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, 0);
  int peer = ::accept(listener, nullptr, nullptr);
  EXPECT_GE(peer, 0);
  ::close(peer);
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
  // A host name that resolves.
  h = _IPCNetCall(u"localhost", kIpcKindTcp, settingsFor(0, 1), &error);
  EXPECT_NE(h, nullptr);
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
  ::close(listener);
  IpcNetSetPort(1, kIpcPortHmi);

  // Address 0 (no host and no address) is refused instead of reaching this machine; the error
  // output stays 1; an unknown kind makes no connection.
  for (int32_t kind : {kIpcKindTcp, 3, 0}) {
    error = 0;
    EXPECT_EQ(_IPCNetCall(nullptr, kind, settingsFor(0), &error), nullptr);
    EXPECT_EQ(error, 1);
  }
  EXPECT_EQ(_IPCNetCall(u"", kIpcKindTcp, settingsFor(0), &error), nullptr);
}

TEST(IpcTcpCall, OwnAddressOnAPppLink) {
  qztest::TempPanel panel;
  IpcTcpConnection c;
  EXPECT_EQ(c.GetOwnAddress(1), 0u);  // no PPP link configured
  EXPECT_EQ(c.GetOwnAddress(2), 0u);
  struct Case {
    uint8_t peer[4], own[4];
  } cases[] = {{{192, 168, 55, 1}, {192, 168, 55, 2}}, {{10, 1, 2, 255}, {10, 1, 2, 0}}};
  for (const auto& k : cases) {
    platform::RegKey key;
    ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), u"Comm\\Tcpip\\Hosts\\ppp_peer"),
              0u);
    ASSERT_EQ(key.setValue(u"ipaddr", platform::RegType::Binary, k.peer, 4), 0u);
    uint32_t expected;
    std::memcpy(&expected, k.own, 4);
    EXPECT_EQ(c.GetOwnAddress(1), expected);
  }
}

TEST(IpcTcpListen, SharedEntryWakeAndStopServicing) {
  uint32_t addr = loopback(1);
  IpcNetSetPort(0, 0);  // a free port
  IpcNetHandle a = _IPCNetCreateConnectionEx(kIpcKindTcp, &addr);
  IpcNetHandle b = _IPCNetCreateConnectionEx(kIpcKindTcp, &addr);
  IpcNetSetPort(0, kIpcPortControl);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(_IPCNetGetIPAddress(a), addr);
  uint16_t port = static_cast<IpcTcpConnection*>(a)->ListenPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(static_cast<IpcTcpConnection*>(b)->ListenPort(), port);  // one socket for both

  // Two clients: each Listen accepts the next one on the shared socket.
  for (IpcNetHandle server : {a, b}) {
    std::thread client([&] {
      int fd = connectWithRetry(addr, port);
      EXPECT_GE(fd, 0);
      writeAll(fd, frame({42}));
      ::close(fd);
    });
    ASSERT_EQ(_IPCNetListen(server), 1);
    uint8_t buf[4];
    uint32_t received = 0;
    EXPECT_EQ(_IPCNetReceive(server, buf, sizeof buf, &received), 1);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(buf[0], 42);
    client.join();
  }

  // A Listen blocked on the socket returns 0 when the server is woken.
  std::atomic<int> listened{-1};
  std::thread blocked([&] { listened = _IPCNetListen(a); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(_IPCWakeServer(a), 1);
  blocked.join();
  EXPECT_EQ(listened.load(), 0);
  EXPECT_EQ(_IPCWakeServer(a), 0);  // nothing left to wake

  // The entry stays with its address: a new connection shares it and cannot listen ...
  IpcNetHandle c = _IPCNetCreateConnectionEx(kIpcKindTcp, &addr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(_IPCNetListen(c), 0);
  _IPCNetDestroyHandle(c);
  // ... until the address is no longer served; then a fresh entry listens again.
  _IPCNetStopServicingAddress(kIpcKindTcp, &addr);
  EXPECT_EQ(_IPCNetGetIPAddress(a), kIpcNoAddress);
  IpcNetSetPort(0, 0);
  c = _IPCNetCreateConnectionEx(kIpcKindTcp, &addr);
  IpcNetSetPort(0, kIpcPortControl);
  ASSERT_NE(c, nullptr);
  uint16_t newPort = static_cast<IpcTcpConnection*>(c)->ListenPort();
  std::thread client([&] {
    int fd = connectWithRetry(addr, newPort);
    EXPECT_GE(fd, 0);
    ::close(fd);
  });
  EXPECT_EQ(_IPCNetListen(c), 1);
  client.join();
  _IPCNetStopServicingAddress(kIpcKindTcp, &addr);
  for (IpcNetHandle h : {a, b, c}) {
    _IPCNetDisconnect(h);
    _IPCNetDestroyHandle(h);
  }
}

TEST(IpcTcpListen, SixteenAddressesAtMost) {
  IpcNetSetPort(0, 0);
  std::vector<IpcNetHandle> handles;
  std::vector<uint32_t> addresses;
  for (int i = 1; i <= 17; ++i) addresses.push_back(loopback(i));
  for (int i = 0; i < 16; ++i) {
    IpcNetHandle h = _IPCNetCreateConnectionEx(kIpcKindTcp, &addresses[i]);
    ASSERT_NE(h, nullptr) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(_IPCNetCreateConnectionEx(kIpcKindTcp, &addresses[16]), nullptr);
  // Stopping one address frees an entry for another.
  _IPCNetStopServicingAddress(kIpcKindTcp, &addresses[0]);
  IpcNetHandle h = _IPCNetCreateConnectionEx(kIpcKindTcp, &addresses[16]);
  EXPECT_NE(h, nullptr);
  handles.push_back(h);
  IpcNetSetPort(0, kIpcPortControl);
  for (uint32_t a : addresses) _IPCNetStopServicingAddress(kIpcKindTcp, &a);
  for (IpcNetHandle x : handles) _IPCNetDestroyHandle(x);
}

TEST(IpcNetExports, NullHandlesAndFixedAnswers) {
  uint8_t buf[4];
  uint32_t received = 0;
  uint32_t ms = 777;
  EXPECT_EQ(_IPCNetListen(nullptr), 0);
  EXPECT_EQ(_IPCNetDisconnect(nullptr), nullptr);
  EXPECT_EQ(_IPCWakeServer(nullptr), 0);
  EXPECT_EQ(_IPCNetGetIPAddress(nullptr), kIpcNoAddress);
  EXPECT_EQ(_IPCNetCloseConnection(nullptr), nullptr);
  EXPECT_EQ(_IPCNetReceive(nullptr, buf, 4, &received), 0);
  EXPECT_EQ(_IPCNetSend(nullptr, buf, 4), 0);
  EXPECT_EQ(_IPCNetTransact(nullptr, buf, 4, buf, 4, &received), 0);
  EXPECT_EQ(_IPCNetTransactDelay(nullptr, 1), 0);
  EXPECT_EQ(_IPCNetChangeSettings(nullptr, {}), 0);
  EXPECT_EQ(_IPCNetSetTransactionTimeout(nullptr, 5), nullptr);
  EXPECT_EQ(_IPCNetGetTransactionTimeout(nullptr, &ms), nullptr);
  EXPECT_EQ(ms, 777u);
  _IPCNetDestroyHandle(nullptr);
  _IPCNetStopServicingAddress(kIpcKindTcp, nullptr);
  EXPECT_EQ(_ProfileOpen(9), 9u);
  EXPECT_EQ(_ProfileClose(11), 11u);
  EXPECT_EQ(_IPCNetCreateConnectionEx(2, nullptr), nullptr);
  EXPECT_EQ(IpcNetCreateTransport(3), nullptr);

  // The fixed answers of a live handle, for both kinds.
  for (int32_t kind : {kIpcKindTcp, kIpcKindLocal}) {
    IpcNetConnection* c = IpcNetCreateTransport(kind);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind(), kind);
    EXPECT_EQ(_IPCNetTransactDelay(c, 5), 1);
    EXPECT_EQ(_IPCNetChangeSettings(c, {}), 1);
    EXPECT_EQ(_IPCNetClearBytes(c, 1, 2), 0);
    EXPECT_EQ(_IPCNetGetErrorCodes(c, 1, 2), 0);
    ms = 777;
    _IPCNetGetTransactionTimeout(c, &ms);
    // Both carriers keep a transaction time-out (the local one bounds its waits as TCP does).
    EXPECT_EQ(ms, kIpcDefaultTransactionTimeoutMs);
    _IPCNetSetTransactionTimeout(c, 1234);
    _IPCNetGetTransactionTimeout(c, &ms);
    EXPECT_EQ(ms, 1234u);
    EXPECT_EQ(_IPCNetReceive(c, buf, 4, &received), 0);  // no link yet
    EXPECT_EQ(_IPCNetSend(c, buf, 4), 0);
    EXPECT_EQ(_IPCNetListen(c), 0);
    EXPECT_EQ(_IPCNetGetIPAddress(c), kIpcNoAddress);
    _IPCNetDestroyHandle(c);
  }
}

}  // namespace
