// Socket helpers beyond plain POSIX.
//
// IPv4 addresses are passed as uint32_t in network byte order, as in sockaddr_in::sin_addr.s_addr.
// Sockets are plain file descriptors, opened close-on-exec; the caller closes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// "192.168.1.20" for an address in network byte order.
std::string ipv4ToText(uint32_t address);
// The address of a dotted-decimal text, in network byte order; false for anything else.
bool ipv4FromText(std::string_view text, uint32_t* address);

// A setting that narrows the own addresses a server listens on: dotted IPv4 addresses separated by commas,
// semicolons or blanks; empty or "*": every own address (`all`); "none" (any case): no address.
struct AddressListSetting {
  bool all = true;                  // every own address
  std::vector<uint32_t> addresses;  // when not all: the allowed addresses (network order, each once); empty: none
};
// Parses the setting's text. Malformed entries are skipped; `error` names the setting (`valueName`) and
// the first of them.
AddressListSetting parseAddressListSetting(std::u16string_view text, std::u16string_view valueName,
                                           std::string* error = nullptr);

// The machine's own IPv4 addresses, read from its network interfaces (never from the host name): every
// address of every interface that is up, in the order of the interfaces, each address once. Loopback
// addresses (127.0.0.0/8) are left out unless asked for. Empty when the interfaces cannot be read.
std::vector<uint32_t> ownIpv4Addresses(bool includeLoopback = false);

// One IPv4 address of a network interface with the interface's mask for it.
struct Ipv4Interface {
  std::string name;    // the interface's name ("lo", "eth0")
  uint32_t address = 0;  // network byte order
  uint32_t mask = 0;     // network byte order
  bool loopback = false;
};

// The IPv4 addresses of the interfaces that are up and running, loopback included (a host with only
// loopback has a table), in the order of the interfaces; an interface with several addresses gives one
// entry each. Empty when the interfaces cannot be read.
std::vector<Ipv4Interface> ipv4Interfaces();

// The own address that datagrams to `destination` leave from: the routing table's choice, read from a
// datagram socket connected to it (nothing is sent). 0 when no route leads there, with the Winsock error
// (platform/net/socket.h) in `*error`.
uint32_t bestLocalAddressFor(uint32_t destination, int* error = nullptr);

// Watches the own address list for changes (a server re-reads it periodically and serves new addresses).
class AddressWatch {
 public:
  struct Change {
    std::vector<uint32_t> added;    // in the new list's order
    std::vector<uint32_t> removed;  // in the old list's order
    bool any() const { return !added.empty() || !removed.empty(); }
  };

  // Reads the list once; the first refresh() reports changes against that list.
  explicit AddressWatch(bool includeLoopback = false);

  // Reads the list again and reports what came and went since the last read. A change of order alone is
  // no change.
  Change refresh();

  // The list as of the last read.
  const std::vector<uint32_t>& addresses() const { return addresses_; }

 private:
  bool includeLoopback_;
  std::vector<uint32_t> addresses_;
};

// Wakes every thread blocked in accept(), recv() or send() on `fd` (shutdown() of both directions; Linux
// does not wake them on close()). The socket still has to be closed afterwards. Returns false when `fd` is
// no connected or listening socket (nothing was blocked on it then).
bool wakeSocket(int fd) noexcept;

// The IPv4 address (network order) and port (host order) of the peer of a connected socket; false when
// `fd` is no connected IPv4 socket.
bool peerIpv4(int fd, uint32_t* address, uint16_t* port) noexcept;

// A TCP socket listening on `address`:`port` (port 0: an ephemeral one, see localPort()), with
// SO_REUSEADDR and the given backlog. Returns the socket, or -1 with the reason (naming the address and
// port) in `error`; errno is kept.
int listenTcp(uint32_t address, uint16_t port, int backlog, std::string* error = nullptr);

// The next connection of a listening socket (blocking, close-on-exec); -1 when the socket was woken or
// closed, errno kept.
int acceptTcp(int listener) noexcept;

// The local port of a bound socket (host byte order), 0 on failure.
uint16_t localPort(int fd) noexcept;

// A TCP connection to `address`:`port`, given up after `timeout`. Returns a blocking socket, or -1 with
// the reason in `error` and errno set (ETIMEDOUT when the time ran out, ECONNREFUSED, ...).
int connectTcp(uint32_t address, uint16_t port, std::chrono::milliseconds timeout,
               std::string* error = nullptr);

}  // namespace platform
