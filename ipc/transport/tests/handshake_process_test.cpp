// The connection handshake of the local channel between real processes, with one side held at the
// moment that decides it: the server has looked for its client on the channel that it offered and not
// found it yet, or the client has the reply in hand and has not opened that channel yet.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/transport/ipc_channel.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

// A namespace of its own: the test files of one program may be compiled together.
namespace handshake_process_test {

using namespace std::chrono_literals;

constexpr char16_t kPoint[] = u"Global\\HeldCp";
constexpr char16_t kRequestText[] = u"ConnectionRequest";

std::u16string cat(std::u16string_view a, std::u16string_view b) { return std::u16string(a) + std::u16string(b); }

// The events by which a held server and the test take turns: the server sets the first when it has
// stopped, and goes on once the test sets the second.
std::u16string heldName() { return cat(kPoint, u"TestHeld"); }
std::u16string goName() { return cat(kPoint, u"TestGo"); }

// A connection point that, the first time its Accept wakes without seeing the client of the channel
// it offered, stops there until the test lets it go on.
class HeldPoint : public IpcConnectionPoint {
 public:
  explicit HeldPoint(bool hold) : hold_(hold) {}

 protected:
  void ClientNotSeenYet() override {
    if (!hold_) return;
    hold_ = false;
    platform::Event::open(heldName()).set();
    platform::Event::open(goName()).wait(30000);
  }

 private:
  bool hold_;
};

// Answers each message on `channel` with its bytes reversed, until the channel ends.
void Echo(IpcServerChannel* channel) {
  std::vector<char> buffer(4096);
  uint32_t received = 0;
  while (channel->Receive(buffer.data(), uint32_t(buffer.size()), &received, platform::kInfinite, true)) {
    std::reverse(buffer.begin(), buffer.begin() + received);
    if (!channel->Send(buffer.data(), received)) break;
  }
  channel->MarkClosed();
  delete channel;
}

// Serves kPoint, each client in a thread of its own; args[0] "hold" stops it once as HeldPoint does.
// Writes the file args[1] once the point is there; exits with 3 when it cannot be made.
QZ_CHILD_ROLE(ipc_handshake_server) {
  HeldPoint point(args.at(0) == "hold");
  if (!point.Create(kPoint)) return 3;
  std::ofstream(args.at(1)) << "1";
  for (;;) {
    IpcServerChannel* channel = point.Accept(kIpcClientChannelCapacity);
    if (!channel) return 4;
    std::thread(Echo, channel).detach();
  }
}

// One exchange: `text` comes back reversed within `patienceMs`.
::testing::AssertionResult Echoes(IpcClientChannel& client, const std::string& text, uint32_t patienceMs) {
  if (!client.Send(text.data(), uint32_t(text.size())))
    return ::testing::AssertionFailure() << "send refused, error " << client.GetError();
  char buffer[256];
  uint32_t received = 0;
  if (!client.Receive(buffer, sizeof buffer, &received, patienceMs, true))
    return ::testing::AssertionFailure() << "no answer, error " << client.GetError();
  const std::string answer(buffer, received);
  if (answer != std::string(text.rbegin(), text.rend())) return ::testing::AssertionFailure() << "answer " << answer;
  return ::testing::AssertionSuccess();
}

// A client in a process of its own: connects to kPoint and makes one exchange; 0 when both went well.
QZ_CHILD_ROLE(ipc_handshake_client) {
  IpcClientChannel client;
  if (!client.Connect(kPoint)) return 3;
  return Echoes(client, "the next client", 10000) ? 0 : 4;
}

// The client's side of the connection point, made from its named objects, so that the test can stop
// between the steps of a handshake.
struct RawPoint {
  platform::FileMapping mapping = platform::FileMapping::open(cat(kPoint, u"DataBufferFile"));
  platform::Mutex data = platform::Mutex::open(cat(kPoint, u"DataBufferMutex"));
  platform::Mutex request = platform::Mutex::open(cat(kPoint, u"ConnectionRequestMutex"));
  platform::Event clientSend = platform::Event::open(cat(kPoint, u"ClientSendEvent"));
  platform::Event serverReply = platform::Event::open(cat(kPoint, u"ServerReplyEvent"));
  uint8_t* block = mapping ? static_cast<uint8_t*>(mapping.data()) : nullptr;

  bool valid() const { return block && data && request && clientSend && serverReply; }

  // Puts the request in the block and signals, as a client does that holds the request mutex.
  void PutRequest() {
    const std::string text = platform::toUtf16Le(kRequestText) + std::string(2, '\0');
    EXPECT_TRUE(data.wait(10000).acquired());
    std::copy(text.begin(), text.end(), block + 16);
    for (int i = 0; i < 4; ++i) {
      block[4 + i] = uint8_t(text.size() >> (8 * i));
      block[8 + i] = 0;
    }
    data.release();
    clientSend.set();
  }
  // The text in the block (without its terminator); with `take` the block is emptied.
  std::u16string Content(bool take) {
    EXPECT_TRUE(data.wait(10000).acquired());
    const uint32_t length = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                            uint32_t(block[7]) << 24;
    std::u16string text =
        length <= kIpcConnectionPointCapacity
            ? platform::fromUtf16Le(std::string_view(reinterpret_cast<const char*>(block + 16), length))
            : u"(damaged)";
    if (take) std::fill(block + 4, block + 12, uint8_t{0});
    data.release();
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
  }
  // Waits for the server's reply and takes it: the name of the channel offered ("" when none came).
  std::u16string TakeReply() {
    if (!serverReply.wait(10000).isSignaled()) return u"";
    serverReply.reset();
    return Content(true);
  }
};

// A client that stops once, with the reply in hand, before it opens the channel offered to it.
class LateClient : public IpcClientChannel {
 public:
  std::function<void(std::u16string_view)> beforeOffered;

  int Open(std::u16string_view name) override {
    if (beforeOffered && name.find(u"-Offspring") != std::u16string_view::npos) {
      auto pause = std::move(beforeOffered);
      beforeOffered = nullptr;
      pause(name);
    }
    return IpcClientChannel::Open(name);
  }
};

// A server of kPoint in a process of its own, serving once the point is there.
qztest::Child StartServer(const qztest::TempPanel& panel, bool hold) {
  const std::string ready = (panel.root() / "server.ready").string();
  qztest::Child server = qztest::spawnRole("ipc_handshake_server", {hold ? "hold" : "serve", ready});
  EXPECT_TRUE(qztest::waitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 30s));
  return server;
}

// The client opens its channel and lets the request mutex go, and the next client's request comes,
// right after the server looked for the client and did not see it yet: the channel is served.
TEST(IpcHandshakeProcesses, ClientOpeningItsChannelAsTheNextRequestComesIsServed) {
  qztest::TempPanel panel;
  platform::Event held = platform::Event::create(heldName(), true, false);
  platform::Event go = platform::Event::create(goName(), true, false);
  qztest::Child server = StartServer(panel, true);
  RawPoint point;
  ASSERT_TRUE(point.valid());

  // The test is the first client: it asks and takes the reply ...
  ASSERT_TRUE(point.request.wait(10000).acquired());
  point.PutRequest();
  const std::u16string offered = point.TakeReply();
  ASSERT_FALSE(offered.empty());
  // ... and a signal reaches the server before the channel is open (one left from an earlier
  // handshake, whose request came with the acknowledgement before it): the server looks for the
  // client, does not find it, and is held there.
  point.clientSend.set();
  ASSERT_TRUE(held.wait(10000).isSignaled());
  // Meanwhile the client opens the channel, acknowledges and lets the request mutex go, and the next
  // client puts its request in the block.
  IpcClientChannel first;
  ASSERT_EQ(first.Open(offered), 1) << first.GetError();
  first.LockChunks(false);
  point.clientSend.set();
  point.request.release();
  qztest::Child second = qztest::spawnRole("ipc_handshake_client");
  EXPECT_TRUE(qztest::waitUntil([&] { return point.Content(false) == kRequestText; }, 30s));
  go.set();

  EXPECT_TRUE(Echoes(first, "the first client", 10000));
  EXPECT_EQ(second.wait(30s), 0);
}

// A channel that the server withdrew, having taken its client for gone, is not used by a client that
// comes to open it late: the client asks again and is served.
TEST(IpcHandshakeProcesses, ClientFindingItsChannelWithdrawnAsksAgain) {
  qztest::TempPanel panel;
  qztest::Child server = StartServer(panel, false);
  RawPoint point;
  ASSERT_TRUE(point.valid());
  std::u16string withdrawn;
  platform::FileMapping mapping;
  platform::Mutex mutex;
  platform::Event send, reply;
  LateClient client;
  client.beforeOffered = [&](std::u16string_view name) {
    withdrawn = name;
    // The client is part-way through opening the channel: its objects outlive the server's end.
    mapping = platform::FileMapping::open(cat(name, u"DataBufferFile"));
    mutex = platform::Mutex::open(cat(name, u"DataBufferMutex"));
    send = platform::Event::open(cat(name, u"ClientSendEvent"));
    reply = platform::Event::open(cat(name, u"ServerReplyEvent"));
    EXPECT_TRUE(mapping && mutex && send && reply);
    // A request arrives before the client has opened the channel: the server gives the client up
    // and answers the request.
    point.PutRequest();
    EXPECT_TRUE(qztest::waitUntil(
        [&] {
          const std::u16string content = point.Content(false);
          return !content.empty() && content != kRequestText;
        },
        10s));
  };
  ASSERT_EQ(client.Connect(kPoint), 1) << client.GetError();
  ASSERT_FALSE(withdrawn.empty());
  EXPECT_NE(client.baseName(), withdrawn);
  EXPECT_TRUE(Echoes(client, "asked again", 10000));
}

// A server that dies right after the handshake, before a word on the channel: the client's receive
// ends within a few liveness checks, not after the grace given to a peer that has not come yet.
TEST(IpcHandshakeProcesses, ServerGoneRightAfterTheHandshakeFailsTheClientPromptly) {
  qztest::TempPanel panel;
  qztest::Child server = StartServer(panel, false);
  IpcClientChannel client;
  ASSERT_EQ(client.Connect(kPoint), 1) << client.GetError();
  server.kill(SIGKILL);
  EXPECT_EQ(server.wait(10s), 128 + SIGKILL);
  ASSERT_EQ(client.Send("x", 1), 1);
  char buffer[16];
  uint32_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Receive(buffer, sizeof buffer, &received, 20000, true), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(client.GetError(), kIpcChannelPeerGone);
}

}  // namespace handshake_process_test
