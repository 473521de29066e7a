/*
 * Wraps the system's TCP socket calls and turns errno into Winsock numbers right after a call
 * fails. Errors of a connect go through a mapping of their own, in startConnect() and
 * pendingSocketError(); the others go through streamError(). For a non-blocking connect the calls
 * follow each other: startConnect() answers "would block", selectStreams() waits until the socket
 * is writable, and pendingSocketError() tells how it ended. StreamSet admits only handles that fit
 * an fd_set, and selectStreams() relies on that without checking again.
 */
#include "platform/net/stream_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

namespace {

// Reads errno, so it must run before any other call that could change it.
int streamError() { return winsockErrorOfErrno(errno); }

}  // namespace

SocketHandle openStreamSocket(int* error) noexcept {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (error) *error = fd < 0 ? streamError() : 0;
  return fd < 0 ? kInvalidSocket : fd;
}

int startConnect(SocketHandle socket, Ipv4Endpoint to) noexcept {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = to.address;
  // Only the port is swapped: to.address is already in network byte order, while to.port is in
  // host order.
  peer.sin_port = htons(to.port);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  // A non-blocking connect that goes on in the background answers "would block", as Winsock does.
  if (errno == EINPROGRESS) return wsa::kWouldBlock;
  return winsockErrorOfConnectErrno(errno);
}

int pendingSocketError(SocketHandle socket) noexcept {
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &size) != 0) return streamError();
  // The value read is itself an errno, and errno is not involved here. The connect mapping makes a
  // refusal 10061 instead of 10054.
  return value == 0 ? 0 : winsockErrorOfConnectErrno(value);
}

int setAbortiveClose(SocketHandle socket) noexcept {
  const linger value{1, 0};
  return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : streamError();
}

int setNoDelay(SocketHandle socket, bool on) noexcept {
  const int value = on ? 1 : 0;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 ? 0 : streamError();
}

int64_t sendStream(SocketHandle socket, const void* data, size_t length, int* error) noexcept {
  ssize_t n;
  do {
    // A send that fails with EINTR has sent nothing, so repeating it from the start duplicates no
    // bytes. A partial send is returned as it is, and the caller sends the rest.
    n = ::send(socket, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (error) *error = n < 0 ? streamError() : 0;
  return n;
}

int64_t receiveStream(SocketHandle socket, void* buffer, size_t capacity, int* error) noexcept {
  ssize_t n;
  do {
    n = ::recv(socket, buffer, capacity, 0);
  } while (n < 0 && errno == EINTR);
  if (error) *error = n < 0 ? streamError() : 0;
  return n;
}

int bytesWaiting(SocketHandle socket, uint32_t* count) noexcept {
  int value = 0;
  if (::ioctl(socket, FIONREAD, &value) != 0) return streamError();
  *count = value < 0 ? 0u : static_cast<uint32_t>(value);
  return 0;
}

bool StreamSet::add(SocketHandle socket) noexcept {
  // FD_SET on a number outside 0 to FD_SETSIZE - 1 would write outside the fd_set.
  if (socket < 0 || socket >= FD_SETSIZE) return false;
  if (contains(socket)) return true;
  // Checked after contains(), so a handle that is already in a full set still gives true.
  if (count_ == kCapacity) return false;
  handles_[count_++] = socket;
  return true;
}

bool StreamSet::contains(SocketHandle socket) const noexcept {
  for (size_t i = 0; i < count_; ++i) {
    if (handles_[i] == socket) return true;
  }
  return false;
}

int selectStreams(StreamSet* read, StreamSet* write, StreamSet* except, uint64_t timeoutUs, int* error) noexcept {
  fd_set sets[3];
  StreamSet* lists[3] = {read, write, except};
  // With no sockets at all top stays -1, and select() gets 0 descriptors and simply waits out the
  // time.
  int top = -1;
  for (int k = 0; k < 3; ++k) {
    FD_ZERO(&sets[k]);
    if (lists[k] == nullptr) continue;
    for (size_t i = 0; i < lists[k]->count_; ++i) {
      FD_SET(lists[k]->handles_[i], &sets[k]);
      if (lists[k]->handles_[i] > top) top = lists[k]->handles_[i];
    }
  }
  // The microseconds part must stay below one million: 2500000 becomes 2 s and 500000 us.
  timeval wait{static_cast<time_t>(timeoutUs / 1000000u), static_cast<suseconds_t>(timeoutUs % 1000000u)};
  int ready;
  do {
    // Linux writes the time not yet slept back into wait, so a repeat after a signal goes on with
    // the remainder and does not start the full time again.
    ready = ::select(top + 1, read ? &sets[0] : nullptr, write ? &sets[1] : nullptr, except ? &sets[2] : nullptr,
                     &wait);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    if (error) *error = streamError();
    return -1;
  }
  for (int k = 0; k < 3; ++k) {
    StreamSet* list = lists[k];
    if (list == nullptr) continue;
    // Packs the signalled handles to the front in place. kept never passes i, so no unread entry
    // is overwritten: {5, 7, 9} with 7 and 9 signalled becomes {7, 9}.
    size_t kept = 0;
    for (size_t i = 0; i < list->count_; ++i) {
      if (FD_ISSET(list->handles_[i], &sets[k])) list->handles_[kept++] = list->handles_[i];
    }
    list->count_ = kept;
  }
  if (error) *error = 0;
  return ready;
}

}  // namespace platform
