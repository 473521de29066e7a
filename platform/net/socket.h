// Datagram sockets as the panel's drivers use them.
//
// Every failure is reported as the Winsock error number that the drivers' texts and status variables show
// (10035 "would block", 10038 "not a socket", 10040 "message too long", 10054 "reset by the peer", ...),
// mapped from the host's errno: each call hands its error back to its caller, nothing is kept per thread.
// Handles are file descriptors, opened close-on-exec; kInvalidSocket (-1) is "no socket". IPv4 addresses are
// uint32_t in network byte order as in net.h; ports are in host byte order.
//
// Waits (selectSockets) run on the clock in force (platform/time/clock.h): under a simulated clock their
// time-outs are simulated time, watched in short real-time slices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// The Winsock error numbers that the host's errors map to.
namespace wsa {
inline constexpr int kInterrupted = 10004;          // WSAEINTR
inline constexpr int kAccessDenied = 10013;         // WSAEACCES
inline constexpr int kBadAddress = 10014;           // WSAEFAULT
inline constexpr int kInvalidArgument = 10022;      // WSAEINVAL
inline constexpr int kTooManySockets = 10024;       // WSAEMFILE
inline constexpr int kWouldBlock = 10035;           // WSAEWOULDBLOCK
inline constexpr int kInProgress = 10036;           // WSAEINPROGRESS
inline constexpr int kAlready = 10037;              // WSAEALREADY
inline constexpr int kNotSocket = 10038;            // WSAENOTSOCK (also a closed handle)
inline constexpr int kNoDestination = 10039;        // WSAEDESTADDRREQ
inline constexpr int kMessageSize = 10040;          // WSAEMSGSIZE
inline constexpr int kWrongProtocol = 10041;        // WSAEPROTOTYPE
inline constexpr int kNoProtocolOption = 10042;     // WSAENOPROTOOPT
inline constexpr int kProtocolUnsupported = 10043;  // WSAEPROTONOSUPPORT
inline constexpr int kSocketTypeUnsupported = 10044;  // WSAESOCKTNOSUPPORT
inline constexpr int kOperationUnsupported = 10045;   // WSAEOPNOTSUPP
inline constexpr int kFamilyUnsupported = 10047;      // WSAEAFNOSUPPORT
inline constexpr int kAddressInUse = 10048;           // WSAEADDRINUSE
inline constexpr int kAddressNotAvailable = 10049;    // WSAEADDRNOTAVAIL
inline constexpr int kNetworkDown = 10050;            // WSAENETDOWN
inline constexpr int kNetworkUnreachable = 10051;     // WSAENETUNREACH
inline constexpr int kNetworkReset = 10052;           // WSAENETRESET
inline constexpr int kConnectionAborted = 10053;      // WSAECONNABORTED
inline constexpr int kConnectionReset = 10054;        // WSAECONNRESET
inline constexpr int kNoBuffers = 10055;              // WSAENOBUFS
inline constexpr int kAlreadyConnected = 10056;       // WSAEISCONN
inline constexpr int kNotConnected = 10057;           // WSAENOTCONN
inline constexpr int kShutDown = 10058;               // WSAESHUTDOWN
inline constexpr int kTimedOut = 10060;               // WSAETIMEDOUT
inline constexpr int kConnectionRefused = 10061;      // WSAECONNREFUSED
inline constexpr int kNameTooLong = 10063;            // WSAENAMETOOLONG
inline constexpr int kHostDown = 10064;               // WSAEHOSTDOWN
inline constexpr int kHostUnreachable = 10065;        // WSAEHOSTUNREACH
inline constexpr int kSystemCallFailure = 10107;      // WSASYSCALLFAILURE: a host error with no counterpart
}  // namespace wsa

// The Winsock number of a host errno value; 0 for 0, wsa::kSystemCallFailure for a value with no
// counterpart. A refused datagram (ECONNREFUSED, an ICMP "port unreachable" for an earlier datagram) is
// reported as wsa::kConnectionReset, as datagram sockets report it.
int winsockErrorOfErrno(int err) noexcept;
// The same for a connection (a TCP connect refused: wsa::kConnectionRefused).
int winsockErrorOfConnectErrno(int err) noexcept;

// An IPv4 address (network byte order) and port (host byte order).
struct Ipv4Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

// A UDP socket over IPv4, blocking. kInvalidSocket with the Winsock error in `*error` when none is made.
SocketHandle openDatagramSocket(int* error = nullptr) noexcept;
// Closes the socket. 0, or the Winsock error (wsa::kNotSocket for a handle that is no open socket).
int closeSocket(SocketHandle socket) noexcept;

// Socket settings. Each returns 0 or the Winsock error.
int bindIpv4(SocketHandle socket, Ipv4Endpoint local) noexcept;  // port 0: any free port
int setNonBlocking(SocketHandle socket, bool on) noexcept;
int setBroadcast(SocketHandle socket, bool on) noexcept;
int setReuseAddress(SocketHandle socket, bool on) noexcept;
int setReceiveBufferSize(SocketHandle socket, uint32_t bytes) noexcept;
// Joins the multicast `group` on the interface whose address is `interfaceAddress` (0: the system's
// choice).
int joinMulticastGroup(SocketHandle socket, uint32_t group, uint32_t interfaceAddress) noexcept;
int setMulticastTtl(SocketHandle socket, uint8_t ttl) noexcept;
int setMulticastInterface(SocketHandle socket, uint32_t interfaceAddress) noexcept;
// The address and port the socket is bound to; false (with the error) when it has none.
bool localEndpoint(SocketHandle socket, Ipv4Endpoint* local, int* error = nullptr) noexcept;

// Sends one datagram of `length` bytes to `to`. Returns the bytes sent, or -1 with the Winsock error in
// `*error` (wsa::kWouldBlock when a non-blocking socket has no room now).
int64_t sendDatagram(SocketHandle socket, const void* data, size_t length, Ipv4Endpoint to,
                     int* error) noexcept;

// What one receive gave.
struct ReceivedDatagram {
  int64_t bytes = -1;        // bytes placed in the buffer; -1 when nothing was received
  uint64_t fullLength = 0;   // the datagram's own length, also when it was longer than the buffer
  Ipv4Endpoint from;         // the sender
  int error = 0;             // 0, the Winsock error, or wsa::kMessageSize for a truncated datagram
  bool truncated() const { return error == wsa::kMessageSize; }
};
// Receives one datagram into `buffer`. A datagram longer than `capacity` fills the buffer, the rest of it
// is lost, and the result says wsa::kMessageSize with `bytes` = `capacity` and `fullLength` its length.
// A non-blocking socket with nothing waiting answers wsa::kWouldBlock.
ReceivedDatagram receiveDatagram(SocketHandle socket, void* buffer, size_t capacity) noexcept;

// Up to kCapacity sockets, each once, for selectSockets().
class SocketSet {
 public:
  static constexpr size_t kCapacity = 64;

  // False when the set is full; a socket that is in the set already is not added again (true).
  bool add(SocketHandle socket) noexcept;
  bool contains(SocketHandle socket) const noexcept;
  void clear() noexcept { count_ = 0; }
  size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  SocketHandle operator[](size_t i) const noexcept { return handles_[i]; }

 private:
  friend int selectSockets(SocketSet*, SocketSet*, uint64_t, int*, class SocketWakeup*) noexcept;
  void keepOnly(const bool* ready) noexcept;

  SocketHandle handles_[kCapacity] = {};
  size_t count_ = 0;
};

// Lets another thread end a wait in selectSockets() early (the destructor of an object whose worker
// waits, new work for the worker). Not copyable.
class SocketWakeup {
 public:
  SocketWakeup() noexcept;
  ~SocketWakeup();
  SocketWakeup(const SocketWakeup&) = delete;
  SocketWakeup& operator=(const SocketWakeup&) = delete;

  bool valid() const noexcept { return handle_ >= 0; }
  // Ends the current or the next wait that watches this object. Never blocks.
  void wake() noexcept;

 private:
  friend int selectSockets(SocketSet*, SocketSet*, uint64_t, int*, SocketWakeup*) noexcept;
  void drain() noexcept;
  int handle_ = -1;
};

// Waits until a socket of `read` has a datagram (or an error) to receive or a socket of `write` has room to
// send, for at most `timeoutUs` microseconds of the clock in force (0: only look), or until `wakeup`
// (optional) is woken. Either set may be null or empty; with both empty it waits out the time (or the
// wakeup). Afterwards each set holds only its ready sockets. Returns the number of ready sockets (0 at the
// time-out or a wakeup), or -1 with the Winsock error in `*error` (wsa::kNotSocket when a handle is no open
// socket); the sets are then left as they were.
int selectSockets(SocketSet* read, SocketSet* write, uint64_t timeoutUs, int* error,
                  SocketWakeup* wakeup = nullptr) noexcept;

}  // namespace platform
