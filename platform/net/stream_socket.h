// TCP client sockets as the panel's drivers use them, with the Winsock error numbers of socket.h.
//
// Every call hands its error back to its caller (nothing is kept per thread); handles are file descriptors,
// opened close-on-exec. Nothing here allocates, so the calls may run inside a scan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/socket.h"

namespace platform {

// A TCP socket over IPv4, blocking. kInvalidSocket with the Winsock error in `*error` when none is made.
SocketHandle openStreamSocket(int* error = nullptr) noexcept;
// Starts connecting to `to`. 0 when connected at once; else the Winsock error (wsa::kWouldBlock while a
// non-blocking socket is still connecting, wsa::kConnectionRefused, ...).
int startConnect(SocketHandle socket, Ipv4Endpoint to) noexcept;
// The socket's pending error (SO_ERROR) as a Winsock number, reading it clears it; 0 when there is none.
// When the option itself cannot be read, its own error.
int pendingSocketError(SocketHandle socket) noexcept;
// Linger on with a time of 0: the next close drops unsent data and resets the connection. 0 or the error.
int setAbortiveClose(SocketHandle socket) noexcept;
// Nagle's delay off (TCP_NODELAY). 0 or the error.
int setNoDelay(SocketHandle socket, bool on) noexcept;
// Sends up to `length` bytes (never raises SIGPIPE). The bytes sent, or -1 with the Winsock error.
int64_t sendStream(SocketHandle socket, const void* data, size_t length, int* error) noexcept;
// Receives up to `capacity` bytes. The bytes received (0: the peer closed, or `capacity` 0), or -1 with the
// Winsock error (wsa::kWouldBlock when a non-blocking socket has nothing).
int64_t receiveStream(SocketHandle socket, void* buffer, size_t capacity, int* error) noexcept;
// The bytes waiting to be received (FIONREAD). 0 or the error.
int bytesWaiting(SocketHandle socket, uint32_t* count) noexcept;

// Up to kCapacity sockets for selectStreams(). A handle at or above the system's select limit (FD_SETSIZE)
// or below 0 is refused, never handed to select().
class StreamSet {
 public:
  static constexpr size_t kCapacity = 512;
  // False when the set is full or the handle cannot be watched; a handle already in the set: true.
  bool add(SocketHandle socket) noexcept;
  bool contains(SocketHandle socket) const noexcept;
  void clear() noexcept { count_ = 0; }
  size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  SocketHandle operator[](size_t i) const noexcept { return handles_[i]; }

 private:
  friend int selectStreams(StreamSet*, StreamSet*, StreamSet*, uint64_t, int*) noexcept;
  SocketHandle handles_[kCapacity] = {};
  size_t count_ = 0;
};

// select() over the three sets for at most `timeoutUs` microseconds of real time (0: only look). Afterwards
// each set holds only its signalled sockets. The number of signalled sockets (0 at the time-out), or -1 with
// the Winsock error in `*error` (the sets are then left as they were).
int selectStreams(StreamSet* read, StreamSet* write, StreamSet* except, uint64_t timeoutUs, int* error) noexcept;

}  // namespace platform
