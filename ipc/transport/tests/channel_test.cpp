// The local shared-memory channel against a raw peer that follows the block layout and the named
// objects directly (header fields at their offsets, chunk hand-over by the two events), so that the
// layout is checked byte for byte and not only against the channel's own code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ipc/transport/ipc_channel.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

std::u16string cat(std::u16string_view a, std::u16string_view b) {
  return std::u16string(a) + std::u16string(b);
}

uint32_t u32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putU32At(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

Bytes pattern(size_t n, int seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + seed) % 253);
  return b;
}

// The server end of a channel, made from the named objects themselves.
struct RawServer {
  std::u16string name;
  platform::FileMapping mapping;
  platform::Mutex mutex;
  platform::Event clientSend, serverReply;
  uint8_t* block = nullptr;
  uint32_t capacity = 0;

  RawServer(std::u16string n, uint32_t cap) : name(std::move(n)), capacity(cap) {
    mapping = platform::FileMapping::create(cat(name, u"DataBufferFile"), cap + 16);
    mutex = platform::Mutex::create(cat(name, u"DataBufferMutex"), false);
    clientSend = platform::Event::create(cat(name, u"ClientSendEvent"), true, false);
    serverReply = platform::Event::create(cat(name, u"ServerReplyEvent"), true, false);
    block = static_cast<uint8_t*>(mapping.data());
    putU32At(block, cap + 16);
  }
  void lock() { EXPECT_TRUE(mutex.wait(platform::kInfinite).acquired()); }
  void unlock() { mutex.release(); }

  // Takes one message from the client, recording each chunk's length.
  Bytes readMessage(std::vector<uint32_t>* chunks) {
    Bytes out;
    for (;;) {
      if (!clientSend.wait(10000).isSignaled()) {
        ADD_FAILURE() << "no chunk arrived";
        return out;
      }
      clientSend.reset();
      lock();
      uint32_t length = u32At(block + 4);
      EXPECT_EQ(u32At(block + 8), 0u);
      out.insert(out.end(), block + 16, block + 16 + length);
      putU32At(block + 8, 0);
      unlock();
      chunks->push_back(length);
      if (length < capacity) return out;
      serverReply.set();  // acknowledge the full chunk
    }
  }

  // Puts one chunk in and signals the client; with `waitAck`, waits for the client's acknowledgement.
  void writeChunk(const uint8_t* data, uint32_t length, bool waitAck) {
    lock();
    std::memcpy(block + 16, data, length);
    putU32At(block + 4, length);
    putU32At(block + 8, 0);
    unlock();
    serverReply.set();
    if (waitAck) {
      EXPECT_TRUE(clientSend.wait(10000).isSignaled());
      clientSend.reset();
    }
  }
  void writeMessage(const Bytes& m) {
    uint32_t sent = 0;
    for (;;) {
      uint32_t c = std::min<uint32_t>(uint32_t(m.size()) - sent, capacity);
      writeChunk(m.data() + sent, c, c == capacity);
      if (c < capacity) return;
      sent += c;
    }
  }
};

TEST(IpcChannelLayout, ServerEndAndConnectionPointBlocks) {
  qztest::TempPanel panel;
  IpcServerChannel server;
  ASSERT_EQ(server.Create(u"Global\\LayoutT", kIpcClientChannelCapacity), 1);
  EXPECT_EQ(server.Capacity(), 16368u);
  platform::FileMapping raw = platform::FileMapping::open(u"Global\\LayoutTDataBufferFile");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw.size(), 16384u);
  const uint8_t expected[16] = {0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(raw.data(), expected, 16), 0);
  // The data mutex was released once set up; both events exist, clear.
  platform::Mutex m = platform::Mutex::open(u"Global\\LayoutTDataBufferMutex");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m.wait(0).acquired());
  m.release();
  platform::Event send = platform::Event::open(u"Global\\LayoutTClientSendEvent");
  platform::Event reply = platform::Event::open(u"Global\\LayoutTServerReplyEvent");
  ASSERT_TRUE(send && reply);
  EXPECT_FALSE(send.isSet());
  EXPECT_FALSE(reply.isSet());

  EXPECT_EQ(server.Create(u"Global\\Other", 100), 0);
  EXPECT_EQ(server.GetError(), kIpcChannelAlreadyOpen);
  IpcServerChannel twin;
  EXPECT_EQ(twin.Create(u"Global\\LayoutT", 100), 0);
  EXPECT_EQ(twin.GetError(), kIpcChannelExists);
  EXPECT_FALSE(twin.isOpen());

  IpcConnectionPoint point;
  ASSERT_EQ(point.Create(u"Global\\LayoutCp"), 1);
  platform::FileMapping cp = platform::FileMapping::open(u"Global\\LayoutCpDataBufferFile");
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp.size(), 528u);
  EXPECT_EQ(u32At(static_cast<uint8_t*>(cp.data())), 528u);
  EXPECT_TRUE(platform::Mutex::open(u"Global\\LayoutCpConnectionRequestMutex"));
  IpcConnectionPoint second;
  EXPECT_EQ(second.Create(u"Global\\LayoutCp"), 0);
  EXPECT_EQ(second.GetError(), kIpcChannelExists);
}

TEST(IpcChannelLayout, NamesAndTheirLimits) {
  qztest::TempPanel panel;
  IpcServerChannel c;
  ASSERT_TRUE(c.SetName(u"Global\\N"));
  EXPECT_EQ(c.ObjectName(0), u"Global\\NDataBufferFile");
  EXPECT_EQ(c.ObjectName(4), u"Global\\NConnectionRequestMutex");
  EXPECT_EQ(c.ObjectName(99), u"Global\\NConnectionRequestMutex");  // unchanged
  EXPECT_FALSE(c.SetName(std::u16string(210, u'a')));
  EXPECT_EQ(c.GetError(), kIpcChannelBadName);
  EXPECT_TRUE(c.SetName(std::u16string(209, u'a')));
  EXPECT_EQ(c.Create(std::u16string(300, u'a'), 100), 0);
  EXPECT_EQ(c.GetError(), kIpcChannelBadName);
}

struct ChunkCase {
  uint32_t length;
  std::vector<uint32_t> chunks;
};

TEST(IpcChannelChunks, ClientSendsCapacitySizedChunks) {
  qztest::TempPanel panel;
  const ChunkCase cases[] = {
      {40000, {16368, 16368, 7264}}, {16368, {16368, 0}}, {32736, {16368, 16368, 0}}, {100, {100}}, {0, {0}},
  };
  RawServer raw(u"Global\\ChunkT", kIpcClientChannelCapacity);
  IpcClientChannel client;
  ASSERT_EQ(client.Open(u"Global\\ChunkT"), 1);
  EXPECT_EQ(client.Capacity(), 16368u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes message = pattern(c.length, int(c.length));
    std::atomic<int> sent{-1};
    std::thread sender([&] { sent = client.Send(message.data(), c.length); });
    std::vector<uint32_t> chunks;
    Bytes got = raw.readMessage(&chunks);
    sender.join();
    EXPECT_EQ(sent.load(), 1);
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(got, message);
  }
}

TEST(IpcChannelChunks, ClientReceivesChunksAndContinuesAShortBuffer) {
  qztest::TempPanel panel;
  RawServer raw(u"Global\\RecvT", kIpcClientChannelCapacity);
  IpcClientChannel client;
  ASSERT_EQ(client.Open(u"Global\\RecvT"), 1);

  Bytes message = pattern(40000, 3);
  std::thread writer([&] { raw.writeMessage(message); });
  Bytes buf(64005);
  uint32_t received = 0;
  ASSERT_EQ(client.Receive(buf.data(), uint32_t(buf.size()), &received, 10000, false), 1);
  writer.join();
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + received), message);

  // 16000 bytes waiting and room for 10000: error 3 after 10000 bytes, the rest without a wait.
  Bytes chunk = pattern(16000, 5);
  raw.writeChunk(chunk.data(), 16000, false);
  EXPECT_EQ(client.Receive(buf.data(), 10000, &received, 10000, false), 0);
  EXPECT_EQ(client.GetError(), kIpcChannelBufferTooSmall);
  EXPECT_EQ(received, 10000u);
  EXPECT_EQ(u32At(raw.block + 8), 10000u);  // the read offset in the header
  EXPECT_EQ(client.Receive(buf.data() + 10000, 54005, &received, 0, false), 1);
  EXPECT_EQ(received, 6000u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16000), chunk);
  EXPECT_EQ(u32At(raw.block + 8), 0u);

  // Nothing waiting: a bounded wait times out.
  EXPECT_EQ(client.Receive(buf.data(), 100, &received, 50, false), 0);
  EXPECT_EQ(client.GetError(), kIpcChannelTimedOut);
}

// Every message arrives whole whatever the receiving buffer's size, also when a buffer ends exactly
// at a full chunk: the next Receive continues the message where the last one stopped.
TEST(IpcChannelChunks, ReceiveBufferSizesAroundChunkMultiplesDeliverEveryMessageWhole) {
  qztest::TempPanel panel;
  constexpr uint32_t C = kIpcClientChannelCapacity;
  const uint32_t lengths[] = {0, 1, C - 1, C, C + 1, 2 * C - 1, 2 * C, 2 * C + 1, 3 * C, 40000};
  const uint32_t rooms[] = {1, 100, C / 2, C - 1, C, C + 1, 2 * C, 2 * C + 1, 65536};
  IpcServerChannel server;
  ASSERT_EQ(server.Create(u"Global\\SizesT", C), 1);
  IpcClientChannel client;
  ASSERT_EQ(client.Open(u"Global\\SizesT"), 1);
  for (uint32_t room : rooms) {
    SCOPED_TRACE(room);
    // The server sends each message and waits for a one-byte answer before the next.
    std::thread sender([&] {
      for (uint32_t length : lengths) {
        Bytes m = pattern(length, int(length + room));
        if (!server.Send(m.data(), length, IpcDeadlineAfter(10000))) return;
        uint8_t ack;
        uint32_t got = 0;
        if (!server.Receive(&ack, 1, &got, 10000, false)) return;
      }
    });
    for (uint32_t length : lengths) {
      SCOPED_TRACE(length);
      Bytes got;
      Bytes piece(room);
      int parts = 0;
      for (;;) {
        uint32_t received = 0;
        int r = client.Receive(piece.data(), room, &received, 10000, false);
        got.insert(got.end(), piece.begin(), piece.begin() + received);
        if (r == 1) break;
        ASSERT_EQ(client.GetError(), kIpcChannelBufferTooSmall);
        ASSERT_EQ(received, room);
        ASSERT_LT(++parts, 100000);
      }
      EXPECT_EQ(got, pattern(length, int(length + room)));
      ASSERT_EQ(client.Send("k", 1), 1);
    }
    sender.join();
  }
  // While the client is part-way through the server's message, a receive of the server waits for
  // the client instead of reading its own message back.
  Bytes m = pattern(100, 9);
  ASSERT_EQ(server.Send(m.data(), 100), 1);
  Bytes got(100);
  uint32_t received = 0;
  EXPECT_EQ(client.Receive(got.data(), 10, &received, 5000, false), 0);
  EXPECT_EQ(received, 10u);
  uint8_t back[200];
  EXPECT_EQ(server.Receive(back, sizeof back, &received, 50, false), 0);
  EXPECT_EQ(server.GetError(), kIpcChannelTimedOut);
  EXPECT_EQ(client.Receive(got.data() + 10, 90, &received, 5000, false), 1);
  EXPECT_EQ(received, 90u);
  EXPECT_EQ(got, m);
}

TEST(IpcChannelChunks, DamagedHeaderFromThePeerIsRefused) {
  qztest::TempPanel panel;
  struct Case {
    uint32_t length, offset;
  } cases[] = {{16369, 0}, {0xFFFFFFFFu, 0}, {100, 101}};
  RawServer raw(u"Global\\DamageT", kIpcClientChannelCapacity);
  IpcClientChannel client;
  ASSERT_EQ(client.Open(u"Global\\DamageT"), 1);
  for (const auto& c : cases) {
    raw.lock();
    putU32At(raw.block + 4, c.length);
    putU32At(raw.block + 8, c.offset);
    raw.unlock();
    raw.serverReply.set();
    uint8_t buf[64];
    uint32_t received = 7;
    EXPECT_EQ(client.Receive(buf, sizeof buf, &received, 1000, false), 0);
    EXPECT_EQ(client.GetError(), kIpcChannelDamaged);
    EXPECT_EQ(received, 0u);
  }
  // A total size larger than the block is refused at Open.
  putU32At(raw.block, 1 << 30);
  IpcClientChannel other;
  EXPECT_EQ(other.Open(u"Global\\DamageT"), 0);
  EXPECT_EQ(other.GetError(), kIpcChannelDamaged);
}

TEST(IpcChannelOpen, MissingChannelAndClosedChannel) {
  qztest::TempPanel panel;
  IpcClientChannel client;
  EXPECT_EQ(client.Open(u"Global\\NobodyHere"), 0);
  EXPECT_EQ(client.GetError(), kIpcChannelNoSuchChannel);
  EXPECT_FALSE(platform::FileMapping::open(u"Global\\NobodyHereDataBufferFile"));  // nothing left behind
  EXPECT_EQ(client.Connect(u"Global\\NoServer"), 0);
  EXPECT_EQ(client.GetError(), kIpcChannelNoSuchChannel);

  IpcServerChannel server;
  ASSERT_EQ(server.Create(u"Global\\ClosedT", 100), 1);
  server.MarkClosed();
  EXPECT_EQ(client.Open(u"Global\\ClosedT"), 0);
  EXPECT_EQ(client.GetError(), kIpcChannelClosed);
  EXPECT_EQ(server.Send("x", 1), 0);
  EXPECT_EQ(server.GetError(), kIpcChannelClosed);
  uint32_t received = 0;
  EXPECT_EQ(client.Send("x", 1), 0);
  EXPECT_EQ(client.GetError(), kIpcChannelNotOpen);
  EXPECT_EQ(client.Receive(nullptr, 0, &received, 0, false), 0);
  EXPECT_EQ(client.GetError(), kIpcChannelNotOpen);
}

TEST(IpcChannelHandshake, AcceptSkipsANumberStillHeld) {
  qztest::TempPanel panel;
  IpcConnectionPoint point;
  ASSERT_EQ(point.Create(u"Global\\HsT"), 1);
  // An old client still holds the objects of the channel numbered 1.
  platform::Mutex held =
      platform::Mutex::create(std::u16string_view(u"Global\\HsT-Offspring1DataBufferMutex"), false);
  ASSERT_TRUE(held);
  IpcClientChannel client;
  std::atomic<int> connected{-1};
  std::thread t([&] { connected = client.Connect(u"Global\\HsT"); });
  std::unique_ptr<IpcServerChannel> channel(point.Accept(kIpcClientChannelCapacity));
  t.join();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->baseName(), u"Global\\HsT-Offspring2");
  ASSERT_EQ(connected.load(), 1);
  EXPECT_EQ(client.baseName(), u"Global\\HsT-Offspring2");
  EXPECT_EQ(client.Capacity(), 16368u);

  // The two ends talk; closing one end wakes the other's blocked receive.
  ASSERT_EQ(client.Send("ping", 4), 1);
  char buf[16];
  uint32_t received = 0;
  ASSERT_EQ(channel->Receive(buf, sizeof buf, &received, platform::kInfinite, true), 1);
  EXPECT_EQ(std::string(buf, received), "ping");
  std::atomic<int> result{-1};
  std::thread blocked(
      [&] { result = channel->Receive(buf, sizeof buf, &received, platform::kInfinite, true); });
  std::this_thread::sleep_for(50ms);
  client.MarkClosed();
  blocked.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(channel->GetError(), kIpcChannelClosed);

  // A stopping connection point wakes its Accept, which then refuses.
  std::atomic<bool> accepted{true};
  std::thread acceptor([&] {
    std::unique_ptr<IpcServerChannel> c(point.Accept(kIpcClientChannelCapacity));
    accepted = c != nullptr;
  });
  std::this_thread::sleep_for(50ms);
  point.MarkServerStopping();
  acceptor.join();
  EXPECT_FALSE(accepted.load());
  EXPECT_EQ(point.GetError(), kIpcChannelStopping);
}

// A connection point whose server answers with a name that is not one of its channels.
TEST(IpcChannelHandshake, ReplyNamingAForeignChannelIsRefused) {
  qztest::TempPanel panel;
  const char16_t* replies[] = {u"Global\\Elsewhere-Offspring1", u"Global\\EvilCp-Offspring",
                               u"Global\\EvilCp-Offspring1x", u"Global\\EvilCp"};
  for (const char16_t* reply : replies) {
    RawServer raw(u"Global\\EvilCp", kIpcConnectionPointCapacity);
    platform::Mutex request =
        platform::Mutex::create(std::u16string_view(u"Global\\EvilCpConnectionRequestMutex"), false);
    // The channel it names exists, so only the check stops the client.
    IpcServerChannel target;
    target.Create(std::u16string(reply), 100);
    std::thread server([&] {
      std::vector<uint32_t> chunks;
      Bytes req = raw.readMessage(&chunks);
      EXPECT_EQ(req.size(), 36u);  // "ConnectionRequest" in UTF-16 with its NUL
      std::u16string name(reply);
      Bytes answer;
      for (char16_t ch : name) {
        answer.push_back(uint8_t(ch));
        answer.push_back(uint8_t(ch >> 8));
      }
      answer.push_back(0);
      answer.push_back(0);
      raw.writeMessage(answer);
    });
    IpcClientChannel client;
    EXPECT_EQ(client.Connect(u"Global\\EvilCp"), 0);
    EXPECT_EQ(client.GetError(), kIpcChannelBadName);
    EXPECT_FALSE(client.isOpen());
    server.join();
  }
}

// Holds a connection point's request mutex from another thread, as a client inside its handshake
// does, until Release (or the end of the scope).
class RequestMutexHolder {
 public:
  explicit RequestMutexHolder(std::u16string_view point)
      : thread_([this, name = cat(point, u"ConnectionRequestMutex")] {
          platform::Mutex m = platform::Mutex::open(std::u16string_view(name));
          held_ = m.wait(0).acquired();
          started_ = true;
          while (!release_) std::this_thread::sleep_for(10ms);
          if (held_) m.release();
        }) {
    while (!started_) std::this_thread::sleep_for(1ms);
  }
  ~RequestMutexHolder() { Release(); }
  bool held() const { return held_; }
  void Release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> held_{false}, started_{false}, release_{false};
  std::thread thread_;
};

TEST(IpcChannelHandshake, BusyRequestMutexTimesOut) {
  qztest::TempPanel panel;
  IpcConnectionPoint point;
  ASSERT_EQ(point.Create(u"Global\\BusyCp"), 1);
  RequestMutexHolder holder(u"Global\\BusyCp");
  ASSERT_TRUE(holder.held());
  // The client's wait for the request mutex runs on simulated time, which the test moves on.
  platform::SimClock sim;
  platform::setClock(&sim);
  std::atomic<uint64_t> startNs{0};
  std::atomic<bool> done{false};
  int connected = -1;
  uint32_t error = 0;
  uint64_t endNs = 0;
  std::thread connecting([&] {
    IpcClientChannel client;
    startNs = platform::clock().monotonicNs() + 1;  // 0: not started yet
    connected = client.Connect(u"Global\\BusyCp");
    error = client.GetError();
    endNs = platform::clock().monotonicNs();
    done = true;
  });
  ASSERT_TRUE(qztest::waitUntil([&] { return startNs.load() != 0; }, 10s));
  const uint64_t start = startNs - 1;
  const uint64_t waitNs = uint64_t(kIpcConnectWaitMs) * 1'000'000u;
  // Still waiting shortly before the time-out...
  while (sim.monotonicNs() < start + waitNs - 200'000'000u) {
    sim.advance(100ms);
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load()) << "the client gave up before the time-out";
  // ... and it gives up once the time-out has passed.
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (!done && std::chrono::steady_clock::now() < giveUp) {
    sim.advance(100ms);
    std::this_thread::sleep_for(2ms);
  }
  connecting.join();
  platform::setClock(nullptr);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(error, kIpcChannelTimedOut);
  EXPECT_GE(endNs - start, waitNs);
}

// A client behind others keeps its place while the server takes their requests (the count in the
// connection point's header moves), well past the wait for a point that serves nobody.
TEST(IpcChannelHandshake, ClientKeepsItsPlaceWhileTheQueueMoves) {
  qztest::TempPanel panel;
  IpcConnectionPoint point;
  ASSERT_EQ(point.Create(u"Global\\QueueCp"), 1);
  platform::FileMapping mapping = platform::FileMapping::open(std::u16string_view(u"Global\\QueueCpDataBufferFile"));
  platform::Mutex data = platform::Mutex::open(std::u16string_view(u"Global\\QueueCpDataBufferMutex"));
  ASSERT_TRUE(mapping && data);
  auto* block = static_cast<uint8_t*>(mapping.data());
  RequestMutexHolder holder(u"Global\\QueueCp");  // the clients before this one, one after the other
  ASSERT_TRUE(holder.held());
  platform::SimClock sim;
  platform::setClock(&sim);
  std::atomic<bool> started{false}, done{false};
  int connected = -1;
  IpcClientChannel client;  // open until the server has seen it
  std::thread connecting([&] {
    started = true;
    connected = client.Connect(u"Global\\QueueCp");
    done = true;
  });
  ASSERT_TRUE(qztest::waitUntil([&] { return started.load(); }, 10s));
  std::this_thread::sleep_for(50ms);
  // Three times the wait, the server taking a request every 5 s.
  constexpr int kTaken = 9;
  for (int i = 0; i < kTaken; ++i) {
    for (int step = 0; step < 50; ++step) {
      sim.advance(100ms);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(data.wait(1000).acquired());
    const uint16_t count = uint16_t(block[14] | block[15] << 8) + 1;
    block[14] = uint8_t(count);
    block[15] = uint8_t(count >> 8);
    data.release();
  }
  std::this_thread::sleep_for(50ms);
  const bool gaveUp = done;
  EXPECT_FALSE(gaveUp) << "the client gave up while the queue moved";
  // Its turn comes: the server answers it, and counts its request too.
  holder.Release();
  std::unique_ptr<IpcServerChannel> channel(gaveUp ? nullptr : point.Accept(kIpcClientChannelCapacity));
  connecting.join();
  platform::setClock(nullptr);
  EXPECT_TRUE(channel);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(block[14] | block[15] << 8, gaveUp ? kTaken : kTaken + 1);
}

TEST(IpcLocalConnection, WakeServerEndsABlockedListen) {
  qztest::TempPanel panel;
  IpcNetHandle server = _IPCNetCreateConnectionEx(kIpcKindLocal, nullptr);
  ASSERT_NE(server, nullptr);
  IpcNetHandle again = _IPCNetCreateConnectionEx(kIpcKindLocal, nullptr);  // the same connection point
  EXPECT_NE(again, nullptr);
  _IPCNetDestroyHandle(again);
  std::atomic<int> listened{-1};
  std::thread t([&] { listened = _IPCNetListen(server); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(_IPCWakeServer(server), 1);
  t.join();
  EXPECT_EQ(listened.load(), 0);
  _IPCNetDestroyHandle(server);
  IpcNetShutdown();
  IpcNetHandle other = IpcNetCreateTransport(kIpcKindLocal);
  EXPECT_EQ(_IPCWakeServer(other), 0);  // no connection point any more
  _IPCNetDestroyHandle(other);
}

}  // namespace
