// TCP carrier of the IPC transport: framed messages over a stream socket, and the process's table
// of listening endpoints shared by all server connections bound to one address.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "ipc/transport/ipc_net_connection.h"
#include "ipc/transport/ipc_transport_private.h"
#include "platform/net/net.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"

// A listening socket. Waking a server shuts it down (a thread blocked in accept() returns); the
// descriptor itself is closed only when the last Listen that uses it has let go, so that a number
// reused by a new socket is never touched by a late accept().
struct IpcListenSocket {
  int fd = -1;
  uint16_t port = 0;
  explicit IpcListenSocket(int f) : fd(f) {}
  ~IpcListenSocket() {
    if (fd >= 0) ::close(fd);
  }
  void wake() { platform::wakeSocket(fd); }
};

namespace {

struct ListenTable {
  std::mutex mutex;
  IpcListenEntry entries[kIpcListenEntries];
};

ListenTable& listenTable() {
  // One per loaded library: made on first use, gone when the library is unloaded (or the process
  // ends), so that loading and unloading the library again leaks nothing.
  static ListenTable table;
  return table;
}

std::atomic<uint16_t> g_ports[2] = {kIpcPortControl, kIpcPortHmi};

void resetEntry(IpcListenEntry& e) {
  if (e.socket) e.socket->wake();
  e.socket.reset();
  e.address = kIpcNoAddress;
  e.listening = false;
  e.inUse = false;
}

int newStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

void setBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

int pollTimeout(uint32_t ms) { return ms > 0x7FFFFFFFu ? -1 : static_cast<int>(ms); }

// Gives a blocking socket the receive time-out of a blocking slice; false for a socket that does not
// block (or refuses the time-out): its reads then always wait in poll().
bool setBlockingSlice(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return false;
  timeval slice{};
  slice.tv_sec = IpcTcpLink::kBlockingSliceMs / 1000;
  slice.tv_usec = (IpcTcpLink::kBlockingSliceMs % 1000) * 1000;
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0;
}

constexpr uint64_t kNoDeadline = UINT64_MAX;

// The kernel caps the backlog at its own maximum (net.core.somaxconn): a burst of clients is queued
// whole instead of being reset after connect() reported success.
constexpr int kListenBacklog = 0x7FFFFFFF;

}  // namespace

uint16_t IpcNetPort(uint32_t selector) { return g_ports[selector == 1 ? 1 : 0].load(); }

void IpcNetSetPort(uint32_t selector, uint16_t port) { g_ports[selector == 1 ? 1 : 0].store(port); }

void IpcTcpStartup() { (void)listenTable(); }

void IpcTcpShutdown() {
  ListenTable& t = listenTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto& e : t.entries) resetEntry(e);
}

void IpcTcpStopServicingAddress(uint32_t address) {
  ListenTable& t = listenTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto& e : t.entries) {
    if (e.inUse && e.address == address) {
      resetEntry(e);
      return;
    }
  }
}

IpcTcpConnection::~IpcTcpConnection() {
  // A link still open when the object goes is closed with it, so that no descriptor leaks.
  if (link_ && link_->socket >= 0) ::close(link_->socket);
}

int IpcTcpConnection::Open(const uint32_t* address, uint32_t selector) { return Bind(selector, 0, address); }
int IpcTcpConnection::Open(const uint32_t* address) { return Bind(0, 0, address); }
int IpcTcpConnection::Open() { return Bind(0, 0, nullptr); }

int IpcTcpConnection::Bind(uint32_t selector, uint32_t index, const uint32_t* address) {
  if (link_ && link_->socket >= 0) ::close(link_->socket);
  link_.reset();
  entry_ = nullptr;
  uint32_t addr = address ? *address : GetOwnAddress(index);
  if (!address && addr == 0) return 0;

  ListenTable& t = listenTable();
  std::unique_lock<std::mutex> lock(t.mutex);
  IpcListenEntry* entry = nullptr;
  for (auto& e : t.entries) {
    if (e.inUse && e.address == addr) {
      entry = &e;
      break;
    }
  }
  if (!entry) {
    for (auto& e : t.entries) {
      if (e.free()) {
        entry = &e;
        break;
      }
    }
    if (!entry) return 0;
    int fd = newStreamSocket();
    if (fd < 0) return 0;
    entry->socket = std::make_shared<IpcListenSocket>(fd);
    entry->address = addr;
    SetSocketOptions(fd);
    // A restarted server must get its port back while connections of its previous run linger.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(IpcNetPort(selector));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      resetEntry(*entry);
      return 0;
    }
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      entry->socket->port = ntohs(sa.sin_port);
    entry->inUse = true;
  }
  lock.unlock();
  link_ = std::make_unique<IpcTcpLink>();
  entry_ = entry;
  return 1;
}

int IpcTcpConnection::Listen() {
  if (!link_ || !entry_) return 0;
  std::shared_ptr<IpcListenSocket> sock;
  {
    ListenTable& t = listenTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!entry_->socket) return 0;
    if (!entry_->listening) {
      if (::listen(entry_->socket->fd, kListenBacklog) != 0) return 0;
      entry_->listening = true;
    }
    sock = entry_->socket;
  }
  int fd;
  do {
    fd = ::accept4(sock->fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd < 0) return 0;
  if (link_->socket >= 0) ::close(link_->socket);
  link_->socket = fd;
  link_->remaining = 0;
  link_->broken = false;
  link_->aheadStart = link_->aheadEnd = 0;
  SetSocketOptions(fd);
  link_->blockingReads = setBlockingSlice(fd);
  return 1;
}

int IpcTcpConnection::Disconnect() {
  // Shutting the socket down wakes a Receive or Send blocked on it in another thread; the
  // descriptor is closed when the connection is closed or destroyed.
  if (link_ && link_->socket >= 0) platform::wakeSocket(link_->socket);
  return 0;
}

const uint32_t* IpcTcpConnection::StopServicingAddress(const uint32_t* address) {
  if (address) IpcTcpStopServicingAddress(*address);
  return address;
}

int IpcTcpConnection::WakeServer() {
  ListenTable& t = listenTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!entry_ || !entry_->socket) return 0;
  entry_->socket->wake();
  entry_->socket.reset();
  return 1;
}

uint32_t IpcTcpConnection::GetIPAddress() {
  if (!entry_) return kIpcNoAddress;
  ListenTable& t = listenTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return entry_->address;
}

uint16_t IpcTcpConnection::ListenPort() {
  if (!entry_) return 0;
  ListenTable& t = listenTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return entry_->socket ? entry_->socket->port : 0;
}

uint32_t IpcTcpConnection::GetOwnAddress(uint32_t index) { return IpcOwnAddress(index); }

void IpcTcpConnection::SetSocketOptions(int socket) {
  int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

uint32_t IpcTcpConnection::ResolveHost(const char16_t* host) {
  std::u16string_view text(host);
  if (text == u".") return GetOwnAddress(0);
  std::string name = platform::toCodePage(text);
  if (name.size() > 259) name.resize(259);
  in_addr_t a = ::inet_addr(name.c_str());
  if (a != INADDR_NONE) return a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
  uint32_t found = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return found;
}

int IpcTcpConnection::Call(const char16_t* host, const IpcConnectionSettings& settings, int32_t* error) {
  uint16_t port = IpcNetPort(settings.words[6]);
  uint32_t addr = (host && *host) ? ResolveHost(host) : settings.words[2];
  // An address of 0 (no host, or a name that did not resolve) is refused: connecting to it would
  // reach this machine instead of failing.
  if (addr == 0 || addr == kIpcNoAddress || port == 0) return 0;
  int fd = newStreamSocket();
  if (fd < 0) return 0;
  SetSocketOptions(fd);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(port);
  setBlocking(fd, false);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return 0;
    }
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, pollTimeout(connectTimeoutMs_));
    } while (n < 0 && errno == EINTR);
    int soError = 0;
    socklen_t len = sizeof soError;
    if (n != 1 || (p.revents & (POLLERR | POLLHUP)) ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      ::close(fd);
      return 0;
    }
  }
  setBlocking(fd, true);
  MakeLink(fd);
  if (error) *error = 0;
  return 1;
}

void IpcTcpConnection::AdoptSocket(int socket) { MakeLink(socket); }

void IpcTcpConnection::MakeLink(int socket) {
  if (link_ && link_->socket >= 0) ::close(link_->socket);
  link_ = std::make_unique<IpcTcpLink>();
  link_->socket = socket;
  link_->blockingReads = setBlockingSlice(socket);
}

int IpcTcpConnection::CloseConnection() {
  if (link_) {
    if (link_->socket >= 0) ::close(link_->socket);
    link_.reset();
  }
  return 0;
}

uint64_t IpcTcpConnection::DeadlineFromNow() const {
  if (transactionTimeoutMs_ > 0x7FFFFFFFu) return kNoDeadline;
  return platform::clock().monotonicNs() + uint64_t{transactionTimeoutMs_} * 1000000u;
}

void IpcTcpConnection::Break() {
  if (!link_) return;
  link_->broken = true;
  link_->remaining = 0;
  link_->aheadStart = link_->aheadEnd = 0;
}

bool IpcTcpConnection::WaitSocket(short events, uint64_t deadlineNs) {
  platform::Clock& clock = platform::clock();
  for (;;) {
    int ms = -1;
    if (deadlineNs != kNoDeadline) {
      uint64_t now = clock.monotonicNs();
      if (now >= deadlineNs) ms = 0;
      // A simulated clock is watched in short real-time slices.
      else if (clock.simulated()) ms = 1;
      else ms = static_cast<int>(std::min<uint64_t>((deadlineNs - now + 999999u) / 1000000u, 0x7FFFFFFF));
    }
    pollfd p{link_->socket, events, 0};
    int ready = ::poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 1) return (p.revents & POLLNVAL) == 0;
    if (ms == 0) return false;  // the deadline has passed
  }
}

bool IpcTcpConnection::MayBlock(uint64_t deadlineNs) const {
  if (!link_->blockingReads) return false;
  platform::Clock& clock = platform::clock();
  if (clock.simulated()) return false;  // its deadlines are about simulated time
  if (deadlineNs == kNoDeadline) return true;
  // Twice the slice: the kernel rounds the time-out up to its own ticks.
  const uint64_t now = clock.monotonicNs();
  return now < deadlineNs && deadlineNs - now >= 2 * uint64_t{IpcTcpLink::kBlockingSliceMs} * 1000000u;
}

IpcTcpConnection::Got IpcTcpConnection::ReadStream(uint8_t* buffer, uint32_t size, uint64_t deadlineNs) {
  IpcTcpLink& l = *link_;
  uint32_t done = 0;
  // A read that finds nothing sleeps in recv() itself while the deadline allows a whole slice (one
  // system call where a poll() and a second recv() would be two more); after a slice that brought
  // nothing it waits in poll() for what the deadline leaves.
  bool sleepInRecv = true;
  while (done < size) {
    if (l.aheadBytes() > 0) {
      uint32_t n = std::min(l.aheadBytes(), size - done);
      std::memcpy(buffer + done, l.ahead.get() + l.aheadStart, n);
      l.aheadStart += n;
      done += n;
      continue;
    }
    // Small reads go through the read-ahead (one recv() brings a whole small frame); large ones go
    // straight to the caller's buffer and never take more than the frame still owes.
    uint32_t want = size - done;
    bool viaAhead = want < IpcTcpLink::kAheadSize;
    if (viaAhead && !l.ahead) l.ahead.reset(new (std::nothrow) uint8_t[IpcTcpLink::kAheadSize]);
    if (viaAhead && !l.ahead) viaAhead = false;
    uint8_t* into = viaAhead ? l.ahead.get() : buffer + done;
    size_t room = viaAhead ? IpcTcpLink::kAheadSize : std::min(want, kIpcReceivePiece);
    const bool blocking = sleepInRecv && MayBlock(deadlineNs);
    ssize_t n = ::recv(l.socket, into, room, blocking ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      if (viaAhead) {
        l.aheadStart = 0;
        l.aheadEnd = static_cast<uint32_t>(n);
      } else {
        done += static_cast<uint32_t>(n);
      }
      sleepInRecv = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      sleepInRecv = false;
      if (WaitSocket(POLLIN, deadlineNs)) continue;
    }
    return done == 0 ? Got::kNone : Got::kPart;  // closed, failed or out of time
  }
  return Got::kAll;
}

int IpcTcpConnection::ReceiveFrame(void* buffer, uint32_t size, uint32_t* received, bool exchange) {
  IpcTcpLink& l = *link_;
  *received = 0;
  if (l.remaining == 0) {
    // A new frame: the length word, skipping filler words. Outside an exchange the wait for it has
    // a deadline of its own, and the frame gets a fresh one once its length is known.
    if (!exchange) l.deadlineNs = DeadlineFromNow();
    uint32_t length = kIpcFrameSkipWord;
    while (length == kIpcFrameSkipWord) {
      uint8_t word[4];
      Got got = ReadStream(word, 4, l.deadlineNs);
      if (got != Got::kAll) {
        // Nothing of the word taken: the stream is where it was, unless this was an exchange
        // whose reply may still come and would be taken for the next one's.
        if (got == Got::kPart || exchange) Break();
        return 0;
      }
      length = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    }
    if (length > kIpcMaxFrameLength) {
      // No message of the protocol is this long: the peer is broken or hostile. The stream cannot be
      // followed any further, so the link is shut down.
      Break();
      platform::wakeSocket(l.socket);
      return 0;
    }
    l.remaining = length;
    if (!exchange) l.deadlineNs = DeadlineFromNow();
  }
  uint32_t n = size < l.remaining ? size : l.remaining;
  if (n > 0 && !buffer) return 0;
  if (ReadStream(static_cast<uint8_t*>(buffer), n, l.deadlineNs) != Got::kAll) {
    // Part of the frame was read and lost to the caller: the link is out of step for good.
    Break();
    return 0;
  }
  l.remaining -= n;
  *received = n;
  return l.remaining == 0 ? 1 : 0;
}

int IpcTcpConnection::Receive(void* buffer, uint32_t size, uint32_t* received) {
  uint32_t dummy = 0;
  if (!received) received = &dummy;
  *received = 0;
  if (!link_ || link_->socket < 0 || link_->broken) return 0;
  // A frame in progress goes on under the deadline it started with.
  return ReceiveFrame(buffer, size, received, link_->remaining != 0);
}

bool IpcTcpConnection::SendFrame(const void* buffer, uint32_t length, uint64_t deadlineNs) {
  IpcTcpLink& l = *link_;
  uint8_t word[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  const auto* payload = static_cast<const uint8_t*>(buffer);
  // The length word and the payload leave together (one segment for a small frame), the payload in
  // pieces of at most kIpcSendPiece bytes.
  uint32_t wordSent = 0, sent = 0;
  while (wordSent < 4 || sent < length) {
    iovec parts[2];
    int count = 0;
    if (wordSent < 4) parts[count++] = {word + wordSent, size_t(4 - wordSent)};
    uint32_t piece = std::min(length - sent, kIpcSendPiece);
    if (piece > 0) parts[count++] = {const_cast<uint8_t*>(payload + sent), piece};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = count;
    ssize_t n = ::sendmsg(l.socket, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      uint32_t k = static_cast<uint32_t>(n);
      uint32_t w = std::min(k, 4 - wordSent);
      wordSent += w;
      sent += k - w;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitSocket(POLLOUT, deadlineNs)) continue;
    // The peer may hold part of a frame: nothing sent on this link can be read in step any more.
    if (wordSent > 0) Break();
    return false;
  }
  return true;
}

int IpcTcpConnection::Send(const void* buffer, uint32_t length) {
  if (!link_ || link_->socket < 0 || link_->broken) return 0;
  if (length > 0 && !buffer) return 0;
  return SendFrame(buffer, length, DeadlineFromNow()) ? 1 : 0;
}

int IpcTcpConnection::Transact(const void* request, uint32_t length, void* reply, uint32_t size,
                               uint32_t* received) {
  uint32_t dummy = 0;
  if (!received) received = &dummy;
  *received = 0;
  if (!link_ || link_->socket < 0 || link_->broken) return 0;
  if (length > 0 && !request) return 0;
  IpcTcpLink& l = *link_;
  // Before a request goes out nothing may be waiting: bytes here are a reply that nobody asked for
  // (a duplicate, or the late answer to an exchange that timed out), and reading on would hand
  // them out as this request's reply.
  if (l.remaining != 0 || l.aheadBytes() != 0) {
    Break();
    return 0;
  }
  uint8_t probe;
  ssize_t waiting = ::recv(l.socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (waiting >= 0) {  // stray bytes, or the peer has closed
    Break();
    return 0;
  }
  l.deadlineNs = DeadlineFromNow();
  if (!SendFrame(request, length, l.deadlineNs)) {
    Break();
    return 0;
  }
  int r = ReceiveFrame(reply, size, received, true);
  if (r == 0 && *received == 0 && !(size == 0 && l.remaining != 0)) Break();
  return r;
}

void IpcTcpConnection::SetTransactionTimeout(uint32_t ms) { transactionTimeoutMs_ = ms; }
void IpcTcpConnection::GetTransactionTimeout(uint32_t* ms) {
  if (ms) *ms = transactionTimeoutMs_;
}
