// The HMI's request server on TCP port 12397 (the IPC transport's selector 1).
//
// AddressMonitor keeps one CRequestListener per served IPv4 address (at most 16 addresses, 127.0.0.1
// included): every 10 s, and at once when the named event "CheckNewAddresses" is set (by Stop or by
// another process; the monitor resets it after each wake), it builds the table of addresses to serve,
// and when the table changed it ends the listeners of addresses that went, starts listeners for new ones
// and tells the host the first address (message 0x85D). A listener accepts clients and runs one
// CRequestSession per client; a session receives one frame at a time (any length up to the transport's
// 16 MiB; a larger announced length closes the connection), hands it to the dispatcher and sends the
// reply. A client silent for the idle time-out (30 s) is dropped. When a session ends the host is told
// (the XML connection of the session goes with a "connectionClosed").
//
// Served addresses: the own IPv4 addresses from the interfaces, then 127.0.0.1, narrowed by the registry
// value HKEY_LOCAL_MACHINE\Software\qzVantorRuntime\RequestServer, "ListenAddresses" (read at every pass):
// empty or "*" every own address and 127.0.0.1; "none" no listener; a list of dotted addresses only those
// of them that are own addresses (127.0.0.1 only when named). The protocol has no log-in; every accepted
// connection is logged with its peer address, which the session keeps.
//
// Sessions are known to the XML requests by a connection id from a process-wide table (non-zero, unique
// among live sessions).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/worker_thread.h"
#include "platform/kernel/kernel.h"

class IpcTcpConnection;

namespace hmi {

class IRequestCommandHost;

// What the server needs of the main window. Called on the server's threads.
class IRequestServerHost {
 public:
  virtual ~IRequestServerHost() = default;
  // The served addresses changed; `firstAddress` is the first of the new table (network order; 0 when
  // none is served). The main window's message 0x85D.
  virtual void AddressesChanged(uint32_t firstAddress) {}
  // The session of the connection id ended (sent as "connectionClosed" through message 0x881).
  virtual void ConnectionClosed(uint32_t connectionId) {}
  // A line for the log (accepted connections, threads that did not end).
  virtual void Log(std::u16string_view line) {}
  // The main window's side of the commands; null: every tag, script and alarm access fails.
  virtual IRequestCommandHost* Commands() { return nullptr; }
};

// The registry key and value that narrow the served addresses.
inline constexpr char16_t kRequestServerKey[] = u"Software\\qzVantorRuntime\\RequestServer";
inline constexpr char16_t kListenAddressesValue[] = u"ListenAddresses";
inline constexpr char16_t kCheckNewAddressesEvent[] = u"CheckNewAddresses";
inline constexpr uint32_t kLoopbackAddress = 0x0100007Fu;  // 127.0.0.1 in network order

// The addresses to serve: `own` (from the interfaces, loopback left out) then 127.0.0.1, narrowed by the
// setting's text (see above); at most 16.
std::vector<uint32_t> ServedAddressTable(const std::vector<uint32_t>& own, std::u16string_view setting);
// The setting's text from the registry ("" when absent).
std::u16string ReadListenAddresses();
// Stores it (tools and tests); false when the registry refused.
bool WriteListenAddresses(std::u16string_view text);

// The ids of live sessions: never 0, never one in use; ids are handed out in rising order (wrapping).
class ConnectionIdTable {
 public:
  static ConnectionIdTable& Instance();
  uint32_t Acquire();
  void Release(uint32_t id);
  bool IsLive(uint32_t id) const;
  size_t LiveCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> live_;  // sorted
  uint32_t next_ = 1;
};

// One request received by a session: its length in the buffer; `closed` when the connection is gone
// (closed, failed, a refused length, idle past the time-out), `lost` when a frame larger than the buffer
// could not be received in full (the buffer then grew in steps of 13900 bytes; the request is dropped).
struct ReceiveResult {
  size_t length = 0;
  bool closed = false;
  bool lost = false;
};
ReceiveResult ReceiveRequest(IpcTcpConnection& connection, std::vector<uint8_t>& buffer, bool* grown);

class CRequestListener;

class CRequestSession : public CWorkerThread {
 public:
  static constexpr uint32_t kBufferStep = 13900;

  // Takes the accepted connection; does not start (the listener starts it).
  CRequestSession(std::unique_ptr<IpcTcpConnection> connection, CRequestListener& listener, uint32_t peerAddress,
                  uint16_t peerPort);
  ~CRequestSession() override;

  // Sets the stop flag and closes the connection (ends a blocking receive); with `wait`, waits up to 30 s.
  bool Stop(bool wait) override;

  uint32_t ConnectionId() const { return connectionId_; }
  uint32_t PeerAddress() const { return peerAddress_; }
  uint16_t PeerPort() const { return peerPort_; }
  uint64_t RequestsServed() const { return served_.load(); }

 protected:
  uint32_t Run() override;

 private:
  // Wakes the session thread out of a receive (any thread); the connection stays until CloseConnection.
  void WakeConnection();
  // Closes and destroys the connection once, whichever side comes first.
  void CloseConnection();

  std::mutex connectionMutex_;
  std::atomic<IpcTcpConnection*> connection_;
  CRequestListener& listener_;
  uint32_t connectionId_;
  uint32_t peerAddress_;
  uint16_t peerPort_;
  std::atomic<uint64_t> served_{0};
};

struct RequestServerOptions {
  // How long a session waits for a client's next request (the transport's transaction time-out).
  uint32_t idleTimeoutMs = 30000;
  uint32_t monitorWaitMs = 10000;
  // The own IPv4 addresses; empty: the interfaces' (platform::ownIpv4Addresses).
  std::function<std::vector<uint32_t>()> ownAddresses;
  std::u16string eventName = kCheckNewAddressesEvent;
};

class CRequestListener : public CWorkerThread {
 public:
  static constexpr uint32_t kStopPolls = 50;  // 5 s in 100 ms polls

  // Starts at once.
  CRequestListener(IRequestServerHost& host, uint32_t address, const RequestServerOptions& options);
  ~CRequestListener() override;

  // Sets the stop flag and wakes a waiting accept; with `wait`, up to 5 s, then 30 s more.
  bool Stop(bool wait) override;

  uint32_t Address() const { return address_; }
  // The bound port (0 before the first bind or after a failed one).
  uint16_t Port() const { return port_.load(); }
  size_t SessionCount() const;
  IRequestServerHost& Host() { return host_; }
  const RequestServerOptions& Options() const { return options_; }

 protected:
  uint32_t Run() override;

 private:
  // Destroys the sessions: all, or those whose thread has finished.
  void ReapSessions(bool all);

  IRequestServerHost& host_;
  uint32_t address_;
  RequestServerOptions options_;
  std::mutex waitingMutex_;
  IpcTcpConnection* waiting_ = nullptr;  // the connection waiting for a client
  std::atomic<uint16_t> port_{0};
  mutable std::mutex sessionsMutex_;
  std::vector<std::unique_ptr<CRequestSession>> sessions_;
};

class AddressMonitor : public CThreadBase {
 public:
  static constexpr size_t kSlots = 16;
  static constexpr uint32_t kFinishWaitMs = 30000;

  // Creates the event and starts the thread.
  explicit AddressMonitor(IRequestServerHost& host, RequestServerOptions options = {});
  // Stop, then waits until the thread has finished.
  ~AddressMonitor() override;

  // Asks the thread to stop and sets the event so that its wait ends at once.
  void Stop();

  // The served addresses and their listeners' ports, in slot order (any thread).
  struct Served {
    uint32_t address;
    uint16_t port;
  };
  std::vector<Served> ServedAddresses() const;
  uint64_t Passes() const { return passes_.load(); }

 protected:
  uint32_t Run() override;

 private:
  void RemoveFinishedListeners();
  void Refresh();
  void DestroyListener(std::unique_ptr<CRequestListener>& slot);

  IRequestServerHost& host_;
  RequestServerOptions options_;
  platform::Event event_;
  mutable std::mutex slotsMutex_;
  std::array<std::unique_ptr<CRequestListener>, kSlots> slots_;
  std::array<uint32_t, kSlots> saved_{};  // the table served last; zero before the first pass
  std::atomic<uint64_t> passes_{0};
};

}  // namespace hmi
