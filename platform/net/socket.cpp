/*
 * Wraps the host's UDP socket calls and turns their errno values into Winsock numbers. Helpers at
 * the top convert endpoints and read errno straight after a failing call; the functions below
 * return the number or store it for the caller. selectSockets builds one poll() array from two
 * SocketSets and an optional SocketWakeup, waits on the platform clock, then shrinks each set to
 * its ready sockets. SocketWakeup is an eventfd counter that another thread raises and the wait
 * drains.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/time/clock.h"

namespace platform {
namespace {

// Only the port is swapped; the address is in network byte order already.
sockaddr_in toSockaddr(Ipv4Endpoint e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = e.address;
  sa.sin_port = htons(e.port);
  return sa;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& sa) { return Ipv4Endpoint{sa.sin_addr.s_addr, ntohs(sa.sin_port)}; }

// Must run before any other call that could change errno.
int lastError() { return winsockErrorOfErrno(errno); }

int resultOf(int rc) { return rc == 0 ? 0 : lastError(); }

// The kernel is given sizeof(T), so the caller's argument type must be the one the option expects:
// int for switches, unsigned char for the TTL, a structure for a group membership.
template <class T>
int setOption(SocketHandle socket, int level, int name, T value) {
  return resultOf(::setsockopt(socket, level, name, &value, sizeof value));
}

// A simulated clock is watched in real-time slices of this length.
constexpr int kSimulatedSliceMs = 1;

}  // namespace

int winsockErrorOfErrno(int err) noexcept {
  switch (err) {
    case 0: return 0;
    case EINTR: return wsa::kInterrupted;
    case EBADF: return wsa::kNotSocket;
    case ENOTSOCK: return wsa::kNotSocket;
    case EACCES:
    case EPERM: return wsa::kAccessDenied;
    case EFAULT: return wsa::kBadAddress;
    case EINVAL: return wsa::kInvalidArgument;
    case EMFILE:
    case ENFILE: return wsa::kTooManySockets;
#if EWOULDBLOCK != EAGAIN
    // On Linux the two names share one value, and a repeated case label would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return wsa::kWouldBlock;
    case EINPROGRESS: return wsa::kInProgress;
    case EALREADY: return wsa::kAlready;
    case EDESTADDRREQ: return wsa::kNoDestination;
    case EMSGSIZE: return wsa::kMessageSize;
    case EPROTOTYPE: return wsa::kWrongProtocol;
    case ENOPROTOOPT: return wsa::kNoProtocolOption;
    case EPROTONOSUPPORT: return wsa::kProtocolUnsupported;
    case ESOCKTNOSUPPORT: return wsa::kSocketTypeUnsupported;
    case EOPNOTSUPP: return wsa::kOperationUnsupported;
    case EAFNOSUPPORT:
    case EPFNOSUPPORT: return wsa::kFamilyUnsupported;
    case EADDRINUSE: return wsa::kAddressInUse;
    case EADDRNOTAVAIL: return wsa::kAddressNotAvailable;
    case ENETDOWN: return wsa::kNetworkDown;
    case ENETUNREACH: return wsa::kNetworkUnreachable;
    case ENETRESET: return wsa::kNetworkReset;
    case ECONNABORTED: return wsa::kConnectionAborted;
    case ECONNRESET:
    case ECONNREFUSED: return wsa::kConnectionReset;
    case ENOBUFS:
    case ENOMEM: return wsa::kNoBuffers;
    case EISCONN: return wsa::kAlreadyConnected;
    case ENOTCONN: return wsa::kNotConnected;
    case EPIPE:
    case ESHUTDOWN: return wsa::kShutDown;
    case ETIMEDOUT: return wsa::kTimedOut;
    case ENAMETOOLONG: return wsa::kNameTooLong;
    case EHOSTDOWN: return wsa::kHostDown;
    case EHOSTUNREACH: return wsa::kHostUnreachable;
    default: return wsa::kSystemCallFailure;
  }
}

int winsockErrorOfConnectErrno(int err) noexcept {
  return err == ECONNREFUSED ? wsa::kConnectionRefused : winsockErrorOfErrno(err);
}

SocketHandle openDatagramSocket(int* error) noexcept {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (error) *error = fd < 0 ? lastError() : 0;
  return fd < 0 ? kInvalidSocket : fd;
}

int closeSocket(SocketHandle socket) noexcept {
  if (socket < 0) return wsa::kNotSocket;
  return resultOf(::close(socket));
}

int bindIpv4(SocketHandle socket, Ipv4Endpoint local) noexcept {
  const sockaddr_in sa = toSockaddr(local);
  return resultOf(::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

// Reads the flags first so that the descriptor's other status flags survive.
int setNonBlocking(SocketHandle socket, bool on) noexcept {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return lastError();
  return resultOf(::fcntl(socket, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK));
}

int setBroadcast(SocketHandle socket, bool on) noexcept {
  return setOption(socket, SOL_SOCKET, SO_BROADCAST, int(on));
}

int setReuseAddress(SocketHandle socket, bool on) noexcept {
  return setOption(socket, SOL_SOCKET, SO_REUSEADDR, int(on));
}

int setReceiveBufferSize(SocketHandle socket, uint32_t bytes) noexcept {
  // A size above the int range would turn negative: 3000000000 is passed as 2147483647.
  return setOption(socket, SOL_SOCKET, SO_RCVBUF, static_cast<int>(std::min<uint32_t>(bytes, 0x7FFFFFFF)));
}

int joinMulticastGroup(SocketHandle socket, uint32_t group, uint32_t interfaceAddress) noexcept {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = group;
  request.imr_interface.s_addr = interfaceAddress;
  return setOption(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
}

int setMulticastTtl(SocketHandle socket, uint8_t ttl) noexcept {
  return setOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<unsigned char>(ttl));
}

int setMulticastInterface(SocketHandle socket, uint32_t interfaceAddress) noexcept {
  in_addr a{};
  a.s_addr = interfaceAddress;
  return setOption(socket, IPPROTO_IP, IP_MULTICAST_IF, a);
}

// `local` may be null to test only whether there is an address; it is written on success alone,
// while `error` is set either way.
bool localEndpoint(SocketHandle socket, Ipv4Endpoint* local, int* error) noexcept {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  int err = 0;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    err = lastError();
  } else if (sa.sin_family != AF_INET) {
    err = wsa::kFamilyUnsupported;
  } else if (local) {
    *local = fromSockaddr(sa);
  }
  if (error) *error = err;
  return err == 0;
}

// A send interrupted by a signal is repeated, so callers do not see kInterrupted from here.
// MSG_NOSIGNAL keeps a failed send an error result instead of a SIGPIPE.
int64_t sendDatagram(SocketHandle socket, const void* data, size_t length, Ipv4Endpoint to, int* error) noexcept {
  const sockaddr_in sa = toSockaddr(to);
  ssize_t sent;
  do {
    sent = ::sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (sent < 0 && errno == EINTR);
  if (error) *error = sent < 0 ? lastError() : 0;
  return sent < 0 ? -1 : static_cast<int64_t>(sent);
}

ReceivedDatagram receiveDatagram(SocketHandle socket, void* buffer, size_t capacity) noexcept {
  ReceivedDatagram r;
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  ssize_t got;
  // MSG_TRUNC: the result is the datagram's own length, also when the buffer held only its start.
  do {
    // recvfrom overwrites the length, so each retry sets it anew.
    length = sizeof sa;
    got = ::recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    r.error = lastError();
    return r;
  }
  r.fullLength = static_cast<uint64_t>(got);
  // With a 1000-byte buffer, a 1500-byte datagram gives fullLength 1500, bytes 1000 and
  // kMessageSize. An empty datagram gives bytes 0 without an error, distinct from the -1 of a
  // failure.
  r.bytes = static_cast<int64_t>(std::min<uint64_t>(r.fullLength, capacity));
  if (r.fullLength > capacity) r.error = wsa::kMessageSize;
  if (sa.sin_family == AF_INET) r.from = fromSockaddr(sa);
  return r;
}

bool SocketSet::add(SocketHandle socket) noexcept {
  // Checked before the capacity, so adding a member again succeeds even when the set is full.
  if (contains(socket)) return true;
  if (count_ == kCapacity) return false;
  handles_[count_++] = socket;
  return true;
}

bool SocketSet::contains(SocketHandle socket) const noexcept {
  return std::find(handles_, handles_ + count_, socket) != handles_ + count_;
}

// Packs the kept handles to the front in their order: 5, 7, 9 with true, false, true becomes 5, 9.
// `kept` never passes `i`, so no handle is overwritten before it is read. `ready` needs size()
// entries.
void SocketSet::keepOnly(const bool* ready) noexcept {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (ready[i]) handles_[kept++] = handles_[i];
  }
  count_ = kept;
}

// Non-blocking, so that draining a counter at zero returns at once instead of hanging.
SocketWakeup::SocketWakeup() noexcept : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWakeup::~SocketWakeup() {
  if (handle_ >= 0) ::close(handle_);
}

// The counter stays raised until drained, which is why a wake sent before the wait begins is not
// lost.
void SocketWakeup::wake() noexcept {
  if (handle_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never reached) would only mean a wake is pending already.
  [[maybe_unused]] ssize_t written = ::write(handle_, &one, sizeof one);
}

// One read takes the whole count and resets it to zero, so several wakes end a single wait.
void SocketWakeup::drain() noexcept {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t got = ::read(handle_, &count, sizeof count);
}

int selectSockets(SocketSet* read, SocketSet* write, uint64_t timeoutUs, int* error, SocketWakeup* wakeup) noexcept {
  const size_t reads = read ? read->size() : 0;
  const size_t writes = write ? write->size() : 0;
  // Laid out as reads, then writes, then the wakeup last; the code after the wait finds its
  // entries by these positions.
  pollfd fds[2 * SocketSet::kCapacity + 1];
  size_t n = 0;
  for (size_t i = 0; i < reads; ++i) fds[n++] = pollfd{(*read)[i], POLLIN, 0};
  for (size_t i = 0; i < writes; ++i) fds[n++] = pollfd{(*write)[i], POLLOUT, 0};
  const bool watchWakeup = wakeup && wakeup->valid();
  if (watchWakeup) fds[n++] = pollfd{wakeup->handle_, POLLIN, 0};

  Clock& clock = platform::clock();
  // Limiting the time-out first keeps the multiplication from overflowing. The deadline is fixed
  // once, so interrupted or sliced waits do not extend it.
  const uint64_t deadline = clock.monotonicNs() + std::min<uint64_t>(timeoutUs, UINT64_MAX / 4000u) * 1000u;
  int ready;
  for (;;) {
    const uint64_t now = clock.monotonicNs();
    // Stays 0 once the deadline has passed, which still gives one look at the sockets; a time-out
    // of 0 takes this path at once.
    int ms = 0;
    if (now < deadline) {
      // Rounds up to whole milliseconds: 1500 µs left waits 2 ms. Rounding down would turn the
      // last fraction into 0 and end the wait early.
      ms = clock.simulated() ? kSimulatedSliceMs
                             : static_cast<int>(std::min<uint64_t>((deadline - now + 999999u) / 1000000u, 0x7FFFFFFF));
    }
    ready = ::poll(fds, n, ms);
    if (ready < 0 && errno == EINTR) continue;
    // A quiet slice with time remaining goes round again; only a look made with ms 0 ends the wait
    // as a time-out.
    if (ready != 0 || ms == 0) break;
  }
  if (ready < 0) {
    if (error) *error = lastError();
    return -1;
  }
  // poll() marks a handle that is no open descriptor instead of failing as a wait on sockets does.
  for (size_t i = 0; i < n; ++i) {
    // Checked before the sets are narrowed, so this failure leaves them unchanged.
    if (fds[i].revents & POLLNVAL) {
      if (error) *error = wsa::kNotSocket;
      return -1;
    }
  }
  // The wakeup is cleared for the next wait and is not counted as a ready socket.
  if (watchWakeup && fds[n - 1].revents) wakeup->drain();
  bool readReady[SocketSet::kCapacity];
  bool writeReady[SocketSet::kCapacity];
  int count = 0;
  // An error or a hang-up counts as ready: the next receive or send reports it.
  for (size_t i = 0; i < reads; ++i) count += readReady[i] = fds[i].revents != 0;
  // Write entries start after the reads. The assignment yields the stored flag, adding 0 or 1, so
  // a socket ready in both sets counts twice.
  for (size_t i = 0; i < writes; ++i) count += writeReady[i] = fds[reads + i].revents != 0;
  if (read) read->keepOnly(readReady);
  if (write) write->keepOnly(writeReady);
  if (error) *error = 0;
  return count;
}

}  // namespace platform
