// The remote-target socket layer over real loopback connections: exact receives from the buffer and the
// socket, keep-alives while waiting and the give-up after an hour (on the simulated clock), a peer that
// closes, batches, a flush to a peer that takes nothing, a wait ended from another thread, drain.
#include "remote/shared/vexil_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net.h"
#include "platform/net/stream_socket.h"
#include "platform/time/sim_clock.h"
#include "remote/shared/vexil_packet.h"

namespace remote {
namespace {

using namespace std::chrono_literals;

// A connected pair on 127.0.0.1: `ours` wrapped, `peer` a plain blocking descriptor.
struct Pair {
  Pair() {
    VexilSocket listener;
    EXPECT_TRUE(listener.Listen(htonl(INADDR_LOOPBACK), 0));
    const uint16_t port = platform::localPort(listener.Handle());
    std::string why;
    peer = platform::connectTcp(htonl(INADDR_LOOPBACK), port, 5000ms, &why);
    EXPECT_GE(peer, 0) << why;
    ours = std::make_unique<VexilSocket>(listener.Accept());
    EXPECT_TRUE(ours->IsOpen());
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void PeerSend(const std::string& bytes) const { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  std::string PeerReceive(size_t size) const {
    std::string out(size, '\0');
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::recv(peer, out.data() + got, size - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }
  // The bytes waiting at the peer, without taking them.
  int PeerWaiting() const {
    int waiting = 0;
    ::ioctl(peer, FIONREAD, &waiting);
    return waiting;
  }
  std::unique_ptr<VexilSocket> ours;
  int peer = -1;
};

// Declared after a waiting thread's future: wakes the socket, so that a failed check never leaves the
// future's destructor waiting for ever.
struct WakeAtEnd {
  VexilSocket& socket;
  ~WakeAtEnd() {
    platform::setClock(nullptr);
    socket.Wake();
  }
};

TEST(VexilSocket, ReceiveTakesExactlyWhatIsAskedFromBufferAndSocket) {
  Pair pair;
  std::string sent;
  for (int i = 0; i < 6000; ++i) sent.push_back(static_cast<char>('a' + i % 26));
  pair.PeerSend(sent);
  std::string got;
  for (size_t piece : {size_t(1), size_t(3), size_t(4496), size_t(1000), size_t(500)}) {
    std::string part(piece, '\0');
    ASSERT_TRUE(pair.ours->Receive(part.data(), piece)) << pair.ours->LastError();
    got += part;
  }
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(pair.ours->Receive(nullptr, 0));
  // The peer closes: the receive of more fails.
  ::close(pair.peer);
  pair.peer = -1;
  char byte = 0;
  EXPECT_FALSE(pair.ours->Receive(&byte, 1));
  EXPECT_NE(pair.ours->LastError(), 0);
}

TEST(VexilSocket, AWaitingReceiveSendsKeepAlivesAndGivesUpAfterAnHour) {
  Pair pair;
  platform::SimClock clock;
  platform::setClock(&clock);
  auto received = std::async(std::launch::async, [&] {
    char byte = 0;
    return pair.ours->Receive(&byte, 1);
  });
  WakeAtEnd wake{*pair.ours};
  // When the receive began to wait is not known here: time goes on a second at a time until its first
  // keep-alive comes, 30 s after that.
  int seconds = 0;
  while (pair.PeerWaiting() < 4 && seconds < 300) {
    clock.advance(std::chrono::seconds(1));
    ++seconds;
    for (int i = 0; i < 20 && pair.PeerWaiting() < 4; ++i) std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(pair.PeerWaiting(), 4) << "no keep-alive after " << seconds << " s";
  EXPECT_GE(seconds, 30);
  EXPECT_EQ(pair.PeerReceive(4), std::string("\x04\0\0\0", 4));
  for (int round = 2; round <= 3; ++round) {
    std::this_thread::sleep_for(20ms);  // the receive sets its next keep-alive's time after sending
    clock.advance(std::chrono::seconds(30));
    for (int i = 0; i < 2000 && pair.PeerWaiting() < 4; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(pair.PeerWaiting(), 4) << round;
    EXPECT_EQ(pair.PeerReceive(4), std::string("\x04\0\0\0", 4)) << round;
  }
  EXPECT_EQ(received.wait_for(50ms), std::future_status::timeout);
  // The hour since the wait began (at most a second before the first keep-alive's 30 s) ends it.
  clock.advance(std::chrono::seconds(3600 - 90 + 1));
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(received.get());
  EXPECT_EQ(pair.ours->LastError(), platform::wsa::kTimedOut);
  platform::setClock(nullptr);
}

// A stream of another protocol (HTTP) gets no keep-alives in its waits; the hour still ends them.
TEST(VexilSocket, WithoutKeepAlivesAWaitSendsNothingAndStillGivesUpAfterAnHour) {
  Pair pair;
  pair.ours->SetKeepAlives(false);
  platform::SimClock clock;
  platform::setClock(&clock);
  auto received = std::async(std::launch::async, [&] {
    char byte = 0;
    return pair.ours->Receive(&byte, 1);
  });
  WakeAtEnd wake{*pair.ours};
  for (int seconds = 0; seconds < 200; ++seconds) {
    clock.advance(std::chrono::seconds(1));
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pair.PeerWaiting(), 0) << "a keep-alive in another protocol's stream";
  EXPECT_EQ(received.wait_for(10ms), std::future_status::timeout);
  clock.advance(std::chrono::seconds(3600));
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(received.get());
  EXPECT_EQ(pair.ours->LastError(), platform::wsa::kTimedOut);
  EXPECT_EQ(pair.PeerWaiting(), 0);
  platform::setClock(nullptr);
}

// A file sent after a buffered head: the same bytes straight from the kernel or through the buffer; the
// observer sees them only in the second way; a file that ends early fails.
TEST(VexilSocket, AFileLeavesAfterTheBufferedBytesSeenOnlyWhenObserved) {
  char name[] = "/tmp/vexil_sendfile_XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  ASSERT_EQ(::write(file, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  for (const bool observed : {false, true}) {
    Pair pair;
    size_t seen = 0;
    pair.ours->SetObserver([&](bool received, const uint8_t*, size_t size) {
      if (!received) seen += size;
    });
    ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
    pair.ours->BeginBatch();
    ASSERT_TRUE(pair.ours->Send("HEAD", 4));
    auto got = std::async(std::launch::async, [&] { return pair.PeerReceive(4 + bytes.size()); });
    ASSERT_TRUE(pair.ours->SendFile(file, bytes.size(), observed));
    ASSERT_TRUE(pair.ours->EndBatch(true));
    EXPECT_EQ(got.get(), "HEAD" + bytes) << observed;
    EXPECT_EQ(seen, observed ? 4 + bytes.size() : 4) << observed;
    // More than the file holds.
    ASSERT_EQ(::lseek(file, -10, SEEK_END), off_t(bytes.size() - 10));
    auto rest = std::async(std::launch::async, [&] { return pair.PeerReceive(10); });
    EXPECT_FALSE(pair.ours->SendFile(file, 20, observed)) << observed;
    EXPECT_EQ(rest.get().size(), 10u);
  }
  ::close(file);
}

TEST(VexilSocket, ABatchLeavesInOnePieceAndTheObserverSeesEveryByte) {
  Pair pair;
  std::vector<std::pair<bool, std::string>> seen;
  pair.ours->SetObserver([&](bool received, const uint8_t* data, size_t size) {
    seen.emplace_back(received, std::string(reinterpret_cast<const char*>(data), size));
  });
  pair.ours->BeginBatch();
  ASSERT_TRUE(pair.ours->Send("HEAD ", 5));
  ASSERT_TRUE(pair.ours->EndBatch(false));
  // Nothing left yet: the head waits in the buffer until the next send flushes both.
  int waiting = 0;
  ::ioctl(pair.peer, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 0);
  const std::string body(10000, 'b');  // more than the buffer: written out as it fills
  ASSERT_TRUE(pair.ours->Send(body.data(), body.size()));
  EXPECT_EQ(pair.PeerReceive(5 + body.size()), "HEAD " + body);
  pair.PeerSend("back");
  char back[4];
  ASSERT_TRUE(pair.ours->Receive(back, 4));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(false, std::string("HEAD ")));
  EXPECT_FALSE(seen[1].first);
  EXPECT_EQ(seen[2], std::make_pair(true, std::string("back")));
}

// A flush to a peer that takes nothing gives up after an hour without progress instead of waiting forever.
TEST(VexilSocket, AFlushToAPeerThatTakesNothingGivesUpAfterAnHour) {
  Pair pair;
  int small = 4096;
  ::setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(pair.ours->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  platform::SimClock clock;
  platform::setClock(&clock);
  const std::string lots(8 * 1024 * 1024, 'x');
  auto sent = std::async(std::launch::async, [&] { return pair.ours->Send(lots.data(), lots.size()); });
  WakeAtEnd wake{*pair.ours};
  EXPECT_EQ(sent.wait_for(300ms), std::future_status::timeout);
  clock.advance(std::chrono::seconds(3599));
  EXPECT_EQ(sent.wait_for(100ms), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(sent.get());
  EXPECT_EQ(pair.ours->LastError(), platform::wsa::kTimedOut);
  platform::setClock(nullptr);
}

TEST(VexilSocket, WakeEndsAWaitOfAnotherThread) {
  Pair pair;
  auto received = std::async(std::launch::async, [&] {
    char byte = 0;
    return pair.ours->Receive(&byte, 1);
  });
  WakeAtEnd wake{*pair.ours};
  EXPECT_EQ(received.wait_for(100ms), std::future_status::timeout);
  pair.ours->Wake();
  ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(received.get());
}

TEST(VexilSocket, DrainDropsWhatIsWaiting) {
  Pair pair;
  pair.PeerSend("stale bytes");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(pair.ours->Drain());
  pair.PeerSend("new");
  char fresh[3];
  ASSERT_TRUE(pair.ours->Receive(fresh, 3));
  EXPECT_EQ(std::string(fresh, 3), "new");
}

}  // namespace
}  // namespace remote
