// TCP client sockets with Winsock error numbers: a non-blocking connect and its refusal, receives on an
// empty socket, the bytes waiting, the abortive close that the peer sees as a reset, and the select sets
// that never take a handle select cannot watch.
#include "platform/net/stream_socket.h"

#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/net/net.h"

namespace {

using namespace std::chrono_literals;
namespace wsa = platform::wsa;

// Loopback in network byte order, ready for an Ipv4Endpoint.
uint32_t Loopback() {
  uint32_t a = 0;
  platform::ipv4FromText("127.0.0.1", &a);
  return a;
}

TEST(StreamSocket, ARefusedNonBlockingConnectShowsInThePendingError) {
  // A port that nothing listens on: bind a listener, note its port, close it.
  const int probe = platform::listenTcp(Loopback(), 0, 1);
  ASSERT_GE(probe, 0);
  // The port can only be read while the listener is still open.
  const uint16_t port = platform::localPort(probe);
  ::close(probe);
  int e = 0;
  const int s = platform::openStreamSocket(&e);
  ASSERT_GE(s, 0);
  ASSERT_EQ(platform::setNonBlocking(s, true), 0);
  const int started = platform::startConnect(s, {Loopback(), port});
  // The kernel may refuse a loopback connect at once or leave it in progress. Both are accepted,
  // and started decides below what the pending error must be.
  EXPECT_TRUE(started == wsa::kWouldBlock || started == wsa::kConnectionRefused) << started;
  platform::StreamSet writable;
  writable.add(s);
  // A connect that has failed makes the socket writable as well, so the wait ends with 1 either
  // way.
  EXPECT_EQ(platform::selectStreams(nullptr, &writable, nullptr, 1000000, &e), 1);
  // If startConnect() already returned the refusal, the socket has no error left to report and 0
  // is expected.
  EXPECT_EQ(platform::pendingSocketError(s), started == wsa::kWouldBlock ? wsa::kConnectionRefused : 0);
  EXPECT_EQ(platform::closeSocket(s), 0);
}

TEST(StreamSocket, ReceivesWaitingBytesAndTheAbortiveCloseResetsThePeer) {
  const int listener = platform::listenTcp(Loopback(), 0, 1);
  ASSERT_GE(listener, 0);
  const int s = platform::openStreamSocket();
  ASSERT_EQ(platform::setNonBlocking(s, true), 0);
  // The kernel completes the handshake through the listener's backlog, so one thread can connect
  // first and accept afterwards.
  const int started = platform::startConnect(s, {Loopback(), platform::localPort(listener)});
  ASSERT_TRUE(started == 0 || started == wsa::kWouldBlock);
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(platform::setNoDelay(s, true), 0);
  uint8_t buffer[16];
  int e = 0;
  // The peer has sent nothing yet, so the non-blocking socket answers -1 instead of waiting.
  EXPECT_EQ(platform::receiveStream(s, buffer, sizeof buffer, &e), -1);
  EXPECT_EQ(e, wsa::kWouldBlock);
  ASSERT_EQ(::send(peer, "hello", 5, 0), 5);
  platform::StreamSet readable;
  readable.add(s);
  // Waits for the five bytes to arrive, since bytesWaiting() and the receive below do not wait
  // themselves.
  ASSERT_EQ(platform::selectStreams(&readable, nullptr, nullptr, 1000000, &e), 1);
  uint32_t waiting = 0;
  EXPECT_EQ(platform::bytesWaiting(s, &waiting), 0);
  EXPECT_EQ(waiting, 5u);
  EXPECT_EQ(platform::receiveStream(s, buffer, sizeof buffer, &e), 5);
  EXPECT_EQ(platform::sendStream(s, "ab", 2, &e), 2);
  // Must come before the close. With an ordinary close the peer's second receive would give 0, the
  // end of the stream, and not a reset.
  EXPECT_EQ(platform::setAbortiveClose(s), 0);
  EXPECT_EQ(platform::closeSocket(s), 0);
  char got[4];
  // The two bytes reached the peer before the reset, so they are still delivered, and only the
  // next receive reports it.
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), 2);
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  ::close(peer);
  ::close(listener);
}

TEST(StreamSocket, SetsTakeNoHandleThatSelectCannotWatch) {
  platform::StreamSet set;
  EXPECT_FALSE(set.add(-1));
  EXPECT_FALSE(set.add(FD_SETSIZE));
  // The highest number an fd_set can hold. Adding it twice gives true both times but takes one
  // place.
  EXPECT_TRUE(set.add(FD_SETSIZE - 1));
  EXPECT_TRUE(set.add(FD_SETSIZE - 1));
  EXPECT_EQ(set.size(), 1u);
  // One handle is already in, so fd runs from 0 to 510 to reach 512. add() looks only at the
  // number, so the descriptors need not be open.
  for (int fd = 0; set.size() < platform::StreamSet::kCapacity; ++fd) ASSERT_TRUE(set.add(fd));
  // This handle is in range and not yet in the set, so only the full set can be the reason for the
  // refusal.
  EXPECT_FALSE(set.add(FD_SETSIZE - 2));
}

}  // namespace
