/*
 * Converts IPv4 addresses to and from text, reads the machine's own addresses, opens TCP
 * connections and listeners, and parses the setting that limits where a server listens. Addresses
 * stay in network byte order throughout, while ports are in host order and are swapped only where
 * a sockaddr_in is filled or read. In the TCP helpers that open sockets, failures after the socket
 * exists go through one function that closes it, words the error and leaves errno set, so the
 * caller owns a descriptor only on success. The address watcher is the one piece that keeps state
 * between calls: the list from its last read.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/socket.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool isLoopback(uint32_t address) { return (ntohl(address) >> 24) == 127; }

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

std::string endpoint(uint32_t address, uint16_t port) {
  return ipv4ToText(address) + ":" + std::to_string(port);
}

// Sets `error` from errno and closes `fd`, keeping errno.
int failWith(int fd, std::string* error, const std::string& what, int err) {
  // close() and the string work may change errno, so the caller passes the code by value and errno
  // is set last.
  if (fd >= 0) ::close(fd);
  if (error) *error = what + ": " + std::strerror(err);
  errno = err;
  return -1;
}

bool contains(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string ipv4ToText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool ipv4FromText(std::string_view text, uint32_t* address) {
  if (text.empty() || text.size() >= INET_ADDRSTRLEN) return false;
  char buffer[INET_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  in_addr a{};
  if (::inet_pton(AF_INET, buffer, &a) != 1) return false;
  if (address) *address = a.s_addr;
  return true;
}

std::vector<uint32_t> ownIpv4Addresses(bool includeLoopback) {
  std::vector<uint32_t> list;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return list;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    // getifaddrs lists an interface once per address and may give entries without any address, so
    // the null test must come before the family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    uint32_t address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    if (!includeLoopback && isLoopback(address)) continue;
    if (!contains(list, address)) list.push_back(address);
  }
  ::freeifaddrs(all);
  return list;
}

std::vector<Ipv4Interface> ipv4Interfaces() {
  std::vector<Ipv4Interface> list;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return list;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    // Compares with the whole mask because both flags must be set; a plain non-zero test would let
    // through an interface that is up but not running.
    if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    Ipv4Interface entry;
    entry.name = i->ifa_name ? i->ifa_name : "";
    entry.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
      entry.mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    list.push_back(std::move(entry));
  }
  ::freeifaddrs(all);
  return list;
}

uint32_t bestLocalAddressFor(uint32_t destination, int* error) {
  int err = 0;
  const SocketHandle s = openDatagramSocket(&err);
  uint32_t local = 0;
  if (s != kInvalidSocket) {
    // Connecting a datagram socket only picks the route and the source address.
    sockaddr_in to = socketAddress(destination, 9);
    Ipv4Endpoint bound;
    // errno is translated here because closing the socket below may change it.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      err = winsockErrorOfConnectErrno(errno);
    } else if (localEndpoint(s, &bound, &err)) {
      local = bound.address;
    }
    closeSocket(s);
  }
  if (error) *error = err;
  return local;
}

AddressWatch::AddressWatch(bool includeLoopback)
    : includeLoopback_(includeLoopback), addresses_(ownIpv4Addresses(includeLoopback)) {}

// Compares both ways before the stored list is replaced. With {A, B} stored and {B, C} read, C is
// added and A removed.
AddressWatch::Change AddressWatch::refresh() {
  std::vector<uint32_t> now = ownIpv4Addresses(includeLoopback_);
  Change change;
  for (uint32_t a : now) {
    if (!contains(addresses_, a)) change.added.push_back(a);
  }
  for (uint32_t a : addresses_) {
    if (!contains(now, a)) change.removed.push_back(a);
  }
  addresses_ = std::move(now);
  return change;
}

bool wakeSocket(int fd) noexcept {
  // A datagram socket that was never connected answers ENOTCONN, but its readers are woken all the same.
  if (::shutdown(fd, SHUT_RDWR) == 0) return true;
  return errno == ENOTCONN;
}

bool peerIpv4(int fd, uint32_t* address, uint16_t* port) noexcept {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // The outputs are written only after every test has passed, so on false the caller's variables
  // keep their values.
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
    return false;
  if (address) *address = peer.sin_addr.s_addr;
  if (port) *port = ntohs(peer.sin_port);
  return true;
}

int listenTcp(uint32_t address, uint16_t port, int backlog, std::string* error) {
  const std::string what = "cannot listen on " + endpoint(address, port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failWith(-1, error, what, errno);
  int on = 1;
  // Has to precede bind() to count. It lets a restarted server bind its port while old connections
  // linger in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return failWith(fd, error, what, errno);
  sockaddr_in sa = socketAddress(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    return failWith(fd, error, what, errno);
  if (::listen(fd, backlog) != 0) return failWith(fd, error, what, errno);
  return fd;
}

int acceptTcp(int listener) noexcept {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Only an interrupting signal leads to another try; any other error goes back to the caller,
    // who decides whether to go on accepting.
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

uint16_t localPort(int fd) noexcept {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return 0;
  return ntohs(sa.sin_port);
}

int connectTcp(uint32_t address, uint16_t port, std::chrono::milliseconds timeout, std::string* error) {
  const std::string what = "cannot connect to " + endpoint(address, port);
  // Non-blocking, so that connect() returns at once and the wait can be limited by poll() below.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failWith(-1, error, what, errno);
  sockaddr_in sa = socketAddress(address, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return failWith(fd, error, what, errno);
    // A fixed end time, so waits cut short by signals do not lengthen the total.
    auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return failWith(fd, error, what, ETIMEDOUT);
      pollfd p{fd, POLLOUT, 0};
      // The cap keeps the value within poll()'s int. A timeout of 2,500,000 ms takes three rounds
      // (1,000,000, 1,000,000 and about 500,000), as a return of 0 just loops to the deadline
      // test.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000 * 1000)));
      if (r > 0) break;
      if (r < 0 && errno != EINTR) return failWith(fd, error, what, errno);
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A socket becomes writable when its connect fails too; SO_ERROR tells which it was.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return failWith(fd, error, what, err);
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failWith(fd, error, what, errno);
  return fd;
}

// ---- Address-list settings ---------------------------------------------------------------------

AddressListSetting parseAddressListSetting(std::u16string_view text, std::u16string_view valueName,
                                           std::string* error) {
  AddressListSetting setting;
  // Only ASCII can form an address or a keyword; anything else stays visible in the error as '?'.
  std::string s;
  s.reserve(text.size());
  for (char16_t c : text) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  auto isSep = [](char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; };
  std::vector<std::string> words;
  // Each round skips separators, then takes the word up to the next one. For "a, b" it cuts 0 to
  // 1, skips to 3 and cuts 3 to 4. Trailing separators leave j equal to i, so no empty word is
  // stored.
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && isSep(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !isSep(s[j])) ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  // Text made only of separators, such as " ,;", also ends here and means every own address.
  if (words.empty()) return setting;
  if (words.size() == 1 && words[0] == "*") return setting;
  // From here on an empty list means no address, so text with nothing but malformed words does not
  // open the server to all addresses.
  setting.all = false;
  auto lower = [](std::string w) {
    for (char& c : w) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return w;
  };
  if (words.size() == 1 && lower(words[0]) == "none") return setting;
  // Only an empty error string is filled, so the first bad word is the one named, and text already
  // in the caller's string is kept.
  for (const std::string& w : words) {
    uint32_t address = 0;
    if (ipv4FromText(w, &address)) {
      if (std::find(setting.addresses.begin(), setting.addresses.end(), address) == setting.addresses.end())
        setting.addresses.push_back(address);
    } else if (error && error->empty()) {
      std::string name;
      for (char16_t c : valueName) name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      *error = "listen setting \"" + name + "\": \"" + w + "\" is no IPv4 address";
    }
  }
  return setting;
}

}  // namespace platform
