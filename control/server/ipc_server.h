// The IPC command server's listening side.
//
// IpcNetServer: one thread per transport endpoint, the local shared-memory
// connection point (kind 6) or TCP port 12396 on one own IPv4 address
// (kind 1). It listens, and for every accepted client starts an
// IpcCommandThread (ipc_command_thread.h) and goes back to listening;
// finished connection threads are reaped after each accept and by the
// address monitor's cycle, and the memory they held is handed back to the
// system.
//
// IpcAddressMonitor: every 10 s reads the panel's own IPv4 addresses and
// keeps one TCP server running per address that the listen setting allows
// (at most 16), stopping the servers of addresses that went away; it also
// reaps the finished connection threads of every server of the host, so
// that clients that went away do not keep their memory until the next
// client comes.
//
// Listen setting: the registry value
//     HKEY_LOCAL_MACHINE\Software\qzControl\IpcServer, "ListenAddresses"
// (a string) names the addresses the TCP servers may listen on: dotted IPv4
// addresses separated by commas, semicolons or blanks. Absent, empty or "*":
// every own address (loopback excluded). "none": no TCP server (local
// clients only). A named address is served while it is an own address of
// the panel (loopback addresses count as own when named). The setting is
// read again every cycle.
//
// There is no log-in in the protocol; each accepted connection is reported
// to the event log with the peer's address.
//
// StartIpcServer / StopIpcServer: the communication host of the control
// runtime: the local server and the address monitor.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/base/ut_thread.h"
#include "control/server/ipc_command_thread.h"
#include "control/server/listen_setting.h"
#include "control/server/standby_link.h"
#include "control/controller/control_app.h"
#include "ipc/ipcnet_api.h"

namespace platform {
class Event;
}

namespace control {

class ControlApp;
class ControlAppBase;

class IpcNetServer : public UTThread {
 public:
  static constexpr int32_t kKindTcp = IPCNET_KIND_TCP;
  static constexpr int32_t kKindLocal = IPCNET_KIND_LOCAL;
  static constexpr uint32_t kShutdownWaitMs = 10000;
  // The pause before the local channel's connection point is tried again after it could not be made.
  static constexpr uint32_t kLocalRetryMs = 250;

  // Binds the IPC library when this is the first server object.
  IpcNetServer(int32_t kind, const uint32_t* address, const ServerContext& context);
  // Shutdown, ends every connection thread, lets go of the library.
  ~IpcNetServer() override;

  uint32_t Run() override;
  // Stop flag, wakes a blocked listen, waits up to 10 s.
  void Shutdown();
  // A new connection thread for an accepted connection (not started).
  virtual std::unique_ptr<IpcCommandThread> CreateConnectionThread(IpcNetHandle connection);

  int32_t Kind() const { return kind_; }
  // The served address (network order), 0 without one.
  uint32_t Address() const { return hasAddress_ ? address_ : 0; }
  const ServerContext& Context() const { return context_; }
  // Connection threads alive (started and not yet reaped).
  size_t ConnectionCount() const;
  // Accepted connections so far.
  uint64_t AcceptCount() const { return accepted_.load(); }
  // Ends the connection threads whose loop has finished (any thread may
  // call it); answers how many ended.
  size_t ReapFinishedConnections() { return ReapConnectionThreads(false); }

 protected:
  // Ends connection threads: all, or only those whose loop has finished.
  // Answers how many ended; when any did, the heap's free memory goes back
  // to the system.
  size_t ReapConnectionThreads(bool all);

 private:
  std::u16string PeerTextOf(IpcNetHandle connection) const;
  // Wakes a blocked listen (under listenMutex_, so the handle cannot be
  // destroyed meanwhile).
  void WakeListen();
  // Forgets the listening connection before it is destroyed.
  void ClearListening();

  int32_t kind_;
  uint32_t address_ = 0;
  bool hasAddress_ = false;
  ServerContext context_;
  mutable std::mutex listMutex_;  // the list is changed by the server thread, read by others
  std::vector<std::unique_ptr<IpcCommandThread>> threads_;
  std::mutex listenMutex_;
  IpcNetHandle listening_ = nullptr;
  std::atomic<uint64_t> accepted_{0};
};

class IpcAddressMonitor : public UTThread {
 public:
  static constexpr uint32_t kMaxServers = 16;
  static constexpr uint32_t kCycleMs = 10000;
  static constexpr uint32_t kShutdownWaitMs = 10000;

  // Where the monitor gets its addresses; the default reads the interfaces
  // and the listen setting. Tests give their own.
  using AddressSource = std::function<bool(std::vector<uint32_t>& addresses)>;

  explicit IpcAddressMonitor(const ServerContext& context, AddressSource source = {},
                             uint32_t cycleMs = kCycleMs);
  ~IpcAddressMonitor() override;

  uint32_t Run() override;
  void Shutdown();
  void SignalTermination();

  // Snapshot of the served addresses (network order), in entry order.
  std::vector<uint32_t> ServedAddresses() const;
  // Completed cycles.
  uint64_t Cycles() const { return cycles_.load(); }

  // The default address source: own IPv4 addresses filtered by the setting.
  static bool ReadOwnAddresses(std::vector<uint32_t>& addresses);

  // Called on the monitor's thread after each cycle in which the panel's own addresses differ from
  // those of the cycle before (the first cycle counts as a change); empty: none. Process-wide, for the
  // tray window's about text. Any thread may set it.
  static void SetAddressChangeHook(std::function<void()> hook);

  // A server outside the monitor (the local one) whose finished connection
  // threads each cycle reaps too; it must outlive the monitor's thread. Set
  // before Start.
  void ReapAlso(IpcNetServer* server) { alsoReaped_ = server; }

 private:
  struct Entry {
    std::unique_ptr<IpcNetServer> server;
    uint32_t address = 0;
  };

  void ReapFinishedServers();
  void ReapFinishedConnections();
  bool ReadAddresses();
  void StopVanishedServers();
  void StartNewServers();
  void StopAllServers();
  bool IsServed(uint32_t address) const;
  void RemoveEntry(Entry& entry);

  ServerContext context_;
  AddressSource source_;
  uint32_t cycleMs_;
  std::array<uint32_t, kMaxServers> current_{};
  uint32_t currentCount_ = 0;
  std::array<Entry, kMaxServers> entries_;
  mutable std::mutex entriesMutex_;  // guards entries_ for ServedAddresses()
  std::unique_ptr<platform::Event> termination_;
  IpcNetServer* alsoReaped_ = nullptr;
  std::atomic<uint64_t> cycles_{0};
  std::vector<uint32_t> lastOwnAddresses_;
  bool ownAddressesRead_ = false;
};

// The control runtime's communication host: the local server, the address
// monitor and the hot-standby link. Start starts the local server, then the
// monitor; Stop shuts the monitor down (which stops every TCP server), then
// the local server; Shutdown does that and stops the link.
//
// The hot-standby settings come from section 12 of the run file, read again
// at every load, logic start and logic stop (ReadStandbyConfig):
//   u16 0xFFC0, u16 version 2, u16 mode (1: heartbeat link), u16 role
//   (0 primary, 1 secondary), u16 switch-over port (0-based), u16 switch on
//   minor fault, six u16 reflective-memory words, the partner's name
//   (string), u16 0xFFC1; at most 100 bytes.
// 830: no such section (unreadable, longer than 100 bytes, wrong token or
// version), nothing stored; 847: stored, but the partner name is empty; 0.
class CommHost {
 public:
  static constexpr int32_t kNoStandbySection = 830;
  static constexpr uint32_t kStandbySection = 12;
  static constexpr uint32_t kStandbySectionLimit = 100;

  explicit CommHost(const ServerContext& context, IpcAddressMonitor::AddressSource source = {},
                    uint32_t cycleMs = IpcAddressMonitor::kCycleMs);
  ~CommHost();
  void Start();
  void Stop();
  IpcNetServer& LocalServer() { return *local_; }
  IpcAddressMonitor& Monitor() { return *monitor_; }
  StandbyLink& Link() { return *link_; }

  // Where the run file is (default: the application's project name).
  void SetRunFileSource(std::function<std::u16string()> source) { runFile_ = std::move(source); }
  int32_t ReadStandbyConfig();
  // The settings of a section's bytes into `settings` (0 or 847); 830, with `settings` untouched, when
  // the bytes are no hot-standby section of version 2.
  static int32_t ParseStandbySection(const uint8_t* block, size_t count, StandbyLink::Settings* settings);
  // A program was loaded: the link starts or restarts with its settings.
  // The configuration code (830 without a section).
  int32_t OnLoad();
  // The logic started: a primary's heartbeats say "Running".
  int32_t OnLogicStart();
  // The logic stops: a primary says "Idle   " for about a second.
  void OnLogicStop();
  // The main loop ended: the servers and the link stop.
  void Shutdown();
  // Stops the heartbeat without waiting (or stores a configuration error).
  void RequestLinkStop();

 private:
  std::unique_ptr<IpcNetServer> local_;
  std::unique_ptr<IpcAddressMonitor> monitor_;
  std::unique_ptr<StandbyLink> link_;
  std::function<std::u16string()> runFile_;
  bool started_ = false;
};

// Starts the runtime's IPC server over the application's variable store and
// event log (once; a second call does nothing). False when it was running.
// The controller's Initial state starts it; the program stops it before the
// application object goes (the server's threads use its variable store).
bool StartIpcServer(ControlApp& app);
// The same for any application object (the controller commands are served
// only when it is a ControlApp).
bool StartIpcServer(ControlAppBase& app);
// Stops it and waits for its threads (each at most 10 s). Nothing when it
// is not running.
void StopIpcServer();
// True while the server runs.
bool IpcServerRunning();
// Hands one of the controller's moments to the running host (nothing when
// none runs).
void TellCommHost(CommHostEvent event);

}  // namespace control
