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
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "ipc/transport/ipc_net_connection.h"
#include "ipc/transport/ipc_transport_private.h"
#include "platform/net/net.h"
#include "platform/text/utf.h"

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
      if (::listen(entry_->socket->fd, 5) != 0) return 0;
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
  SetSocketOptions(fd);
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
  if (link_ && link_->socket >= 0) ::close(link_->socket);
  link_ = std::make_unique<IpcTcpLink>();
  link_->socket = fd;
  if (error) *error = 0;
  return 1;
}

void IpcTcpConnection::AdoptSocket(int socket) {
  if (link_ && link_->socket >= 0) ::close(link_->socket);
  link_ = std::make_unique<IpcTcpLink>();
  link_->socket = socket;
}

int IpcTcpConnection::CloseConnection() {
  if (link_) {
    if (link_->socket >= 0) ::close(link_->socket);
    link_.reset();
  }
  return 0;
}

long IpcTcpConnection::ReceiveSome(void* buffer, uint32_t size) {
  int fd = link_->socket;
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, pollTimeout(transactionTimeoutMs_));
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return -1;  // time-out or a failed wait
    if ((p.revents & POLLERR) || (p.revents & POLLNVAL)) return -1;
  }
}

bool IpcTcpConnection::ReceiveExactly(void* buffer, uint32_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    long n = ReceiveSome(p, size < kIpcReceivePiece ? size : kIpcReceivePiece);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<uint32_t>(n);
  }
  return true;
}

int IpcTcpConnection::Receive(void* buffer, uint32_t size, uint32_t* received) {
  uint32_t dummy = 0;
  if (!received) received = &dummy;
  if (!link_ || link_->socket < 0 || link_->broken) {
    *received = 0;
    return 0;
  }
  if (link_->remaining == 0) {
    uint32_t length = kIpcFrameSkipWord;
    while (length == kIpcFrameSkipWord) {
      uint8_t word[4];
      // The length word may arrive split across segments: it is read whole.
      if (!ReceiveExactly(word, 4)) {
        *received = 0;
        return 0;
      }
      length = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    }
    if (length > kIpcMaxFrameLength) {
      // No message of the protocol is this long: the peer is broken or hostile. The stream cannot be
      // followed any further, so the link is shut down.
      link_->broken = true;
      platform::wakeSocket(link_->socket);
      *received = 0;
      return 0;
    }
    link_->remaining = length;
  }
  uint32_t n = size < link_->remaining ? size : link_->remaining;
  if (n > 0 && !buffer) {
    *received = 0;
    return 0;
  }
  if (!ReceiveExactly(buffer, n)) {
    *received = 0;
    return 0;
  }
  link_->remaining -= n;
  *received = n;
  return link_->remaining == 0 ? 1 : 0;
}

int IpcTcpConnection::Send(const void* buffer, uint32_t length) {
  if (!link_ || link_->socket < 0 || link_->broken) return 0;
  if (length > 0 && !buffer) return 0;
  int fd = link_->socket;
  uint8_t word[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  auto sendAll = [fd](const uint8_t* p, uint32_t n) {
    while (n > 0) {
      uint32_t piece = n < kIpcSendPiece ? n : kIpcSendPiece;
      ssize_t s = ::send(fd, p, piece, MSG_NOSIGNAL);
      if (s < 0 && errno == EINTR) continue;
      if (s <= 0) return false;
      p += s;
      n -= static_cast<uint32_t>(s);
    }
    return true;
  };
  if (!sendAll(word, 4)) return 0;
  return sendAll(static_cast<const uint8_t*>(buffer), length) ? 1 : 0;
}

int IpcTcpConnection::Transact(const void* request, uint32_t length, void* reply, uint32_t size,
                               uint32_t* received) {
  if (!Send(request, length)) return 0;
  return Receive(reply, size, received) ? 1 : 0;
}

void IpcTcpConnection::SetTransactionTimeout(uint32_t ms) { transactionTimeoutMs_ = ms; }
void IpcTcpConnection::GetTransactionTimeout(uint32_t* ms) {
  if (ms) *ms = transactionTimeoutMs_;
}
