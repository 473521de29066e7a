/*
 * Moves bytes over one TCP socket through a receive buffer and a send buffer, and turns failures
 * into Winsock numbers kept in lastError_. Receive hands out buffered bytes first and refills from
 * the socket; Send fills the other buffer, which Flush writes out. Both try the non-blocking
 * socket first and call WaitFor only when it would block, so one loop there handles the
 * keep-alives and the hour's limit. Listen, Connect or the constructor must supply a socket before
 * bytes can move, and Close drops whatever is still buffered.
 */
#include "remote/shared/vexil_socket.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/net/net.h"
#include "platform/net/stream_socket.h"
#include "platform/time/clock.h"
#include "remote/shared/vexil_packet.h"

namespace remote {

VexilSocket::~VexilSocket() { Close(); }

// Returns false so that callers can fail in one statement. An error of 0 becomes
// kConnectionAborted, so LastError() is not 0 after a failure.
bool VexilSocket::Fail(int error) {
  lastError_ = error != 0 ? error : platform::wsa::kConnectionAborted;
  return false;
}

// With port 0 the system picks the port, but Port() still gives 0; the real number has to be asked
// of the handle.
bool VexilSocket::Listen(uint32_t address, uint16_t port) {
  Close();
  std::string why;
  const int fd = platform::listenTcp(address, port, 5, &why);
  if (fd < 0) return Fail(platform::winsockErrorOfErrno(errno));
  socket_ = fd;
  port_ = port;
  lastError_ = 0;
  return true;
}

// The caller owns the returned handle, usually by wrapping it in another VexilSocket; this one
// goes on listening.
platform::SocketHandle VexilSocket::Accept() {
  if (socket_ == platform::kInvalidSocket) {
    Fail(platform::wsa::kNotSocket);
    return platform::kInvalidSocket;
  }
  int fd;
  do {
    fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(platform::winsockErrorOfErrno(errno));
    return platform::kInvalidSocket;
  }
  lastError_ = 0;
  return fd;
}

bool VexilSocket::Connect(uint32_t address, uint16_t port, uint32_t timeoutMs) {
  Close();
  std::string why;
  const int fd = platform::connectTcp(address, port, std::chrono::milliseconds(timeoutMs), &why);
  if (fd < 0) return Fail(platform::winsockErrorOfConnectErrno(errno));
  socket_ = fd;
  port_ = port;
  lastError_ = 0;
  return true;
}

bool VexilSocket::MakeNonBlocking() {
  if (nonBlocking_) return true;
  const int error = platform::setNonBlocking(socket_, true);
  if (error != 0) return Fail(error);
  nonBlocking_ = true;
  return true;
}

// `*since` is the clock's time (µs) since which nothing came (nothing went, for a flush); 0 the first time.
bool VexilSocket::WaitFor(bool write, uint64_t* since) {
  const auto now = [] { return platform::clock().monotonicNs() / 1000u; };
  if (*since == 0) *since = now();
  uint64_t nextKeepAlive = *since + kWaitRoundUs;
  for (;;) {
    const uint64_t at = now();
    if (at - *since >= kGiveUpUs) return Fail(platform::wsa::kTimedOut);
    // A wait for data also ends at the next keep-alive. If it began at 0 s and it is now 10 s, the
    // deadline is 30 s and the select lasts 20 s; a wait for room is cut only into 30 s rounds.
    const uint64_t deadline = write ? *since + kGiveUpUs : std::min(*since + kGiveUpUs, nextKeepAlive);
    const uint64_t wait = std::min(kWaitRoundUs, deadline > at ? deadline - at : 0);
    platform::SocketSet set;
    set.add(socket_);
    int error = 0;
    const int ready = platform::selectSockets(write ? nullptr : &set, write ? &set : nullptr, wait, &error);
    if (ready < 0) return Fail(error);
    if (ready > 0) {
      // A failed socket also counts as ready, so its pending error is fetched before the caller is
      // told to go on.
      const int pending = platform::pendingSocketError(socket_);
      if (pending != 0) return Fail(pending);
      return true;
    }
    if (!write && now() >= nextKeepAlive && now() - *since < kGiveUpUs) {
      // Still waiting for data: tell the peer this side is alive.
      if (keepAlives_) {
        const uint32_t keepAlive = kVexilKeepAlive;
        int ignored = 0;
        // A keep-alive that fails to go out does not end the wait.
        platform::sendStream(socket_, &keepAlive, sizeof keepAlive, &ignored);
      }
      nextKeepAlive = now() + kWaitRoundUs;
    }
  }
}

// On failure, bytes already copied into `data` are gone from the buffer, so the call cannot simply
// be repeated.
bool VexilSocket::Receive(void* data, size_t size) {
  if (size == 0) return true;
  if (socket_ == platform::kInvalidSocket) return Fail(platform::wsa::kNotSocket);
  if (!received_) received_ = std::make_unique<uint8_t[]>(kBufferSize);
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  uint64_t waited = 0;
  while (done < size) {
    if (readAt_ < buffered_) {
      const size_t take = std::min(size - done, buffered_ - readAt_);
      std::memcpy(out + done, received_.get() + readAt_, take);
      // The observer sees the bytes as they are handed out, so that it knows what the caller read them as.
      if (observer_) observer_(true, received_.get() + readAt_, take);
      readAt_ += take;
      done += take;
      continue;
    }
    if (!MakeNonBlocking()) return false;
    uint32_t waiting = 0;
    platform::bytesWaiting(socket_, &waiting);
    // Reads ahead when more is waiting: a request for 1 byte with 6000 waiting takes 4500, and the
    // next calls are served from memory.
    const size_t want = std::min(kBufferSize, std::max<size_t>(waiting, size - done));
    int error = 0;
    const int64_t got = platform::receiveStream(socket_, received_.get(), want, &error);
    if (got > 0) {
      buffered_ = static_cast<size_t>(got);
      readAt_ = 0;
      // Data came, so the hour starts again at the next wait.
      waited = 0;
      continue;
    }
    // The peer's orderly close is reported as a reset, since the bytes asked for can no longer
    // come.
    if (got == 0) return Fail(platform::wsa::kConnectionReset);
    if (error != platform::wsa::kWouldBlock) return Fail(error);
    if (!WaitFor(false, &waited)) return false;
  }
  lastError_ = 0;
  return true;
}

bool VexilSocket::Send(const void* data, size_t size) {
  if (socket_ == platform::kInvalidSocket) return Fail(platform::wsa::kNotSocket);
  if (!sending_) sending_ = std::make_unique<uint8_t[]>(kBufferSize);
  if (observer_ && size > 0) observer_(false, static_cast<const uint8_t*>(data), size);
  const auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    // With 5 bytes pending, a send of 10000 is cut into 4495, 4500 and 1005; in an open batch the
    // last 1005 stay in the buffer.
    const size_t take = std::min(size - done, kBufferSize - pending_);
    std::memcpy(sending_.get() + pending_, in + done, take);
    pending_ += take;
    done += take;
    if ((pending_ == kBufferSize || !batch_) && !Flush()) return false;
  }
  // Reached with bytes pending only when `size` is 0 and a batch ended without a flush left some
  // behind.
  if (!batch_ && pending_ > 0 && !Flush()) return false;
  lastError_ = 0;
  return true;
}

bool VexilSocket::Flush() {
  if (socket_ == platform::kInvalidSocket) {
    pending_ = 0;
    return Fail(platform::wsa::kNotSocket);
  }
  size_t sent = 0;
  uint64_t waited = 0;
  bool ok = MakeNonBlocking();
  while (ok && sent < pending_) {
    int error = 0;
    const int64_t n = platform::sendStream(socket_, sending_.get() + sent, pending_ - sent, &error);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      waited = 0;
    } else if (n < 0 && error == platform::wsa::kWouldBlock) {
      ok = WaitFor(true, &waited);
    } else {
      ok = Fail(error);
    }
  }
  // Cleared on failure too: the unsent rest is dropped, not tried again by a later flush.
  pending_ = 0;
  if (ok) lastError_ = 0;
  return ok;
}

bool VexilSocket::SendFile(int file, uint64_t size, bool observed) {
  if (socket_ == platform::kInvalidSocket) return Fail(platform::wsa::kNotSocket);
  if (observed && observer_) {
    // The observer sees every byte: through the send buffer.
    std::vector<uint8_t> piece(64 * 1024);
    for (uint64_t left = size; left > 0;) {
      const ssize_t n = ::read(file, piece.data(), static_cast<size_t>(std::min<uint64_t>(left, piece.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(platform::wsa::kConnectionAborted);
      if (!Send(piece.data(), static_cast<size_t>(n))) return false;
      left -= static_cast<uint64_t>(n);
    }
    return true;
  }
  // sendfile bypasses the send buffer, so earlier bytes must leave first to keep their order, even
  // in an open batch.
  if (pending_ > 0 && !Flush()) return false;
  if (!MakeNonBlocking()) return false;
  uint64_t waited = 0;
  for (uint64_t left = size; left > 0;) {
    // The null offset makes the kernel read from the file's own position and advance it, so each
    // round continues where the last one stopped.
    const ssize_t n = ::sendfile(socket_, file, nullptr, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)));
    if (n > 0) {
      left -= static_cast<uint64_t>(n);
      waited = 0;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(true, &waited)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // 0 means the file ended before `size` bytes; what was sent until then has already gone to
      // the peer.
      return Fail(n == 0 ? platform::wsa::kConnectionAborted : platform::winsockErrorOfErrno(errno));
    }
  }
  lastError_ = 0;
  return true;
}

// Without a flush the bytes stay pending and leave ahead of the next Send's data, in the same
// buffer.
bool VexilSocket::EndBatch(bool flush) {
  batch_ = false;
  return !flush || Flush();
}

bool VexilSocket::Drain() {
  if (socket_ == platform::kInvalidSocket) return Fail(platform::wsa::kNotSocket);
  // Bytes read ahead are as stale as those in the socket, so they go too, and the observer is not
  // shown them.
  readAt_ = buffered_ = 0;
  if (!MakeNonBlocking()) return false;
  for (;;) {
    uint8_t byte = 0;
    int error = 0;
    const int64_t n = platform::receiveStream(socket_, &byte, 1, &error);
    if (n > 0) continue;
    if (n < 0 && error == platform::wsa::kWouldBlock) {
      lastError_ = 0;
      return true;
    }
    return Fail(n == 0 ? platform::wsa::kConnectionReset : error);
  }
}

// Leaves socket_ and the buffers alone, because the other thread may be using them; that thread
// still has to close the socket.
void VexilSocket::Wake() {
  if (socket_ != platform::kInvalidSocket) platform::wakeSocket(socket_);
}

// Pending bytes are not flushed. lastError_ keeps its value, so a failure can still be read after
// closing, and an open batch stays open.
void VexilSocket::Close() {
  if (socket_ == platform::kInvalidSocket) return;
  if (nonBlocking_) platform::setNonBlocking(socket_, false);
  ::shutdown(socket_, SHUT_RDWR);
  platform::closeSocket(socket_);
  socket_ = platform::kInvalidSocket;
  nonBlocking_ = false;
  buffered_ = readAt_ = pending_ = 0;
}

}  // namespace remote
