// The remote-target server: its settings, its listeners on the panel's addresses, one thread per
// connection, the dispatch of packets with the access rule, and the traffic log.
//
// Listeners: one per own address and port, at most 16. The addresses are the own IPv4 addresses of the
// network interfaces (at most 15, narrowed by the setting "ListenAddresses") followed by 127.0.0.1; the
// ports are 57176 and, while the web server is enabled, the web port. Refresh() reads the settings and the
// addresses again and opens and closes listeners where either changed; the main loop calls it every 10 s.
// A listener whose bind fails tries again every 10 s. Each accepted connection on 57176 is served on a
// thread of its own, one request after the other, until the peer closes, a receive or send fails, or the
// server stops; a connection over "MaximumConnections" is closed at accept. Connections on the web port
// are HTTP connections (vexil_http.h).
//
// Access rule: security is enabled while "\Windows\folder.bin" exists. While it is, a connection that has
// not logged in is served only the commands 27, 40, 41, 44 and 45; the others are refused with 0x20000004.
// While it is not, a loopback peer is served every command; a peer of another address is treated as under
// enabled security (a password must be set first, from the panel) unless "ServeRemotePeersWithoutSecurity"
// is set. Codes not served at all (39, anything outside 1-45) are answered with 0x20000002.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "remote/server/vexil_files.h"
#include "remote/server/vexil_settings.h"
#include "remote/server/vexil_traffic_log.h"
#include "remote/shared/vexil_packet.h"

namespace remote {

inline constexpr size_t kVexilListenerSlots = 16;
inline constexpr size_t kVexilMaxOwnAddresses = 15;
inline constexpr uint32_t kVexilRefreshMs = 10000;
inline constexpr char kVexilExitEvent[] = "VEXILSERVER_EXIT";

struct VexilLogin;  // a pending password log-in (vexil_security.h)

// What the dispatch knows of a connection.
struct VexilSession {
  uint32_t peerAddress = 0;  // network byte order
  bool loopbackPeer = false;
  bool authenticated = false;  // set by a successful login
  VexilHandles handles;        // files and finds the client opened
  std::shared_ptr<VexilLogin> login;  // between the two steps of a log-in
};

// True while the security file "\Windows\folder.bin" exists (or cannot be looked up for another reason
// than its absence).
bool VexilSecurityEnabled();

// Carries out one request in `packet` and leaves the reply there.
void DispatchVexilPacket(VexilPacket& packet, VexilSession& session, const VexilSettings& settings);

class VexilServer {
 public:
  // Reads the settings.
  VexilServer();
  // Closes every listener.
  ~VexilServer();
  VexilServer(const VexilServer&) = delete;
  VexilServer& operator=(const VexilServer&) = delete;

  // Removes finished listeners; reads the settings and the addresses and adjusts the listeners.
  void Refresh();
  // The main loop: Refresh() every 10 s until one of the events is set (a null one is left out).
  void Run(platform::Event* exitEvent, platform::Event* stopEvent);
  // Closes every listener (and with it its connections).
  void CloseAll();

  // A copy of the settings in force.
  VexilSettings Settings();
  // The address and port of each listener, in table order.
  std::vector<std::pair<uint32_t, uint16_t>> Listeners();

  // The shared traffic log, under the settings lock (connections call it).
  void LogTraffic(uint32_t connection, bool received, const uint8_t* data, size_t size, VexilStreamMask& mask);
  void FlushLog();

  struct Listener;

 private:
  std::mutex settingsLock_;
  VexilSettings settings_;
  VexilTrafficLog log_;
  std::string logHostFile_;
  std::unique_ptr<Listener> slots_[kVexilListenerSlots];
  bool refreshed_ = false;
  std::vector<uint32_t> lastAddresses_;
  std::vector<uint16_t> lastPorts_;
};

}  // namespace remote
