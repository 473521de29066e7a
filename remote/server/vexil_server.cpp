/*
 * Runs the remote-target server's threads: a main loop adjusts a table of listeners, a listener's
 * thread accepts sockets, and a connection's thread turns requests into replies. A packet goes
 * from the socket to DispatchVexilPacket, which applies the access rule, and the reply goes back
 * in the same buffer. Settings and traffic log are shared by the threads under one lock, and
 * closing a listener joins threads that take this lock, so no listener may be closed while it is
 * held. Stopping follows one pattern throughout: set the stop flag, wake the socket under its
 * lock, join the thread.
 */
#include "remote/server/vexil_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/fs/panel_path.h"
#include "platform/net/net.h"
#include "platform/net/stream_socket.h"
#include "platform/thread/thread.h"
#include "platform/time/ticks.h"
#include "remote/server/vexil_http.h"
#include "remote/server/vexil_registry_commands.h"
#include "remote/server/vexil_system_commands.h"
#include "remote/server/vexil_security.h"
#include "remote/shared/vexil_socket.h"

namespace remote {
namespace {

constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network byte order
constexpr uint32_t kPollMs = 10;

bool IsLoopback(uint32_t address) { return (ntohl(address) >> 24) == 127; }

// Codes served before a login while security is enabled.
bool AllowedBeforeLogin(uint32_t code) {
  return code == 27 || code == 40 || code == 41 || code == 44 || code == 45;
}

void Answer(VexilPacket& packet, uint32_t status) {
  packet.Reset();
  packet.SetStatus(status);
}

// Counts across all listeners, so that connections on different ports can be told apart in the
// shared log.
std::atomic<uint32_t> nextConnectionId{1};

}  // namespace

// Doubt counts as enabled: a path that does not resolve, or a stat that fails with, say, EACCES,
// gives true. The file is looked up anew on each call, so creating or removing it affects
// connections already open from their next packet on.
bool VexilSecurityEnabled() {
  const auto host = platform::resolvePanelPath(u"\\Windows\\folder.bin");
  if (host.empty()) return true;
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) return true;
  return !(errno == ENOENT || errno == ENOTDIR);
}

// The order of the checks decides the answer: an unserved code such as 39 gets kVexilNotServed
// even before a login, and only then does the access rule apply.
void DispatchVexilPacket(VexilPacket& packet, VexilSession& session, const VexilSettings& settings) {
  const uint32_t code = packet.Command();
  if (!IsServedCommand(code)) return Answer(packet, kVexilNotServed);
  // Without a security file only loopback peers are served as the protocol's open rule says; a peer of
  // another address needs a login (a password set on the panel) unless the setting opens it.
  const bool secured =
      VexilSecurityEnabled() || (!session.loopbackPeer && !settings.serveRemotePeersWithoutSecurity);
  if (secured && !session.authenticated && !AllowedBeforeLogin(code)) return Answer(packet, kVexilNotAllowed);
  if (IsVexilFileCommand(code)) return HandleVexilFileCommand(packet, session.handles);
  if (IsVexilRegistryCommand(code)) return HandleVexilRegistryCommand(packet, session.handles);
  if (IsVexilSystemCommand(code)) return HandleVexilSystemCommand(packet);
  if (IsVexilSecurityCommand(code)) return HandleVexilSecurityCommand(packet, session);
  switch (static_cast<VexilCommand>(code)) {
    case VexilCommand::kGetVersion:
      packet.Reset();
      packet.SetResult(kVexilServerVersion);
      return;
    default:
      // Handlers still to come answer as a code that is not served.
      return Answer(packet, kVexilNotServed);
  }
}

// One accepted connection and its thread: remote-target packets on 57176, HTTP on the web port.
struct VexilConnection {
  VexilConnection(VexilServer& server, platform::SocketHandle fd, bool web) : server(server), socket(fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // If the lookup fails, the address stays 0 and the peer is treated as a remote one, not as
    // loopback.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) session.peerAddress = peer.sin_addr.s_addr;
    session.loopbackPeer = IsLoopback(session.peerAddress);
    // A reply leaves in pieces of the send buffer: its last piece must not wait for the peer's
    // acknowledgement of the one before.
    platform::setNoDelay(fd, true);
    if (web) {
      // Heads and packets share one stream on the web port, so the HTTP side tells the mask of the
      // direction concerned which of the two it is passing.
      http = std::make_unique<VexilHttpConnection>(socket, session, *packet, [this](bool received, bool packets) {
        (received ? rxMask : txMask).SetPackets(packets);
      });
    }
  }

  bool Start() {
    // Set before the thread starts, so that the first bytes already pass through the log and the
    // masks.
    socket.SetObserver([this](bool received, const uint8_t* data, size_t size) {
      server.LogTraffic(id, received, data, size, received ? rxMask : txMask);
    });
    if (!thread.start([this] { return Serve(); }, platform::ThreadOptions{"vexil connection", {}, 0})) {
      // No thread will set this flag, so it is set here to let Reap() remove the connection.
      finished = true;
      return false;
    }
    return true;
  }

  uint32_t Serve() {
    while (!stop && ServeOne()) {
    }
    // On a stop request the linger is skipped, as Destroy() is waiting to join this thread.
    if (http && !stop) http->Linger();
    {
      std::lock_guard<std::mutex> hold(socketLock);
      socket.Close();
    }
    // What the client left open is closed with its connection, and its extensions are unloaded.
    http.reset();
    session.handles.CloseAll();
    // Set last, after the cleanup: once Reap() sees it, its join has only the return of this
    // thread to wait for.
    finished = true;
    return 0;
  }

  // Handles one request and returns false when the connection is to end. Settings are copied for
  // each request, so a refresh takes effect without a reconnect.
  bool ServeOne() {
    if (http) {
      const bool served = http->ServeOne(server.Settings());
      server.FlushLog();
      return served;
    }
    const VexilReceive got =
        ReceiveVexilPacket([this](void* data, size_t size) { return socket.Receive(data, size); }, *packet);
    if (got != VexilReceive::kPacket) {
      // What arrived before the failure has already been logged and is written out here too.
      server.FlushLog();
      return false;
    }
    DispatchVexilPacket(*packet, session, server.Settings());
    const bool sent = socket.Send(packet->Bytes(), packet->TotalLength());
    // Flushed after the send, so that the reply is in the log and the peer does not wait for the
    // file.
    server.FlushLog();
    return sent;
  }

  // Ends the connection's thread and waits for it.
  void Destroy() {
    // Set before the wake, so that the thread finds the request when its receive ends.
    stop = true;
    {
      std::lock_guard<std::mutex> hold(socketLock);
      socket.Wake();
    }
    if (thread.valid()) thread.join();
  }

  VexilServer& server;
  const uint32_t id = nextConnectionId++;
  VexilSocket socket;
  std::mutex socketLock;  // Wake() from the listener against Close() on the thread
  std::unique_ptr<VexilPacket> packet = std::make_unique<VexilPacket>();
  VexilSession session;
  // One per direction, since each stream has a position of its own.
  VexilStreamMask rxMask, txMask;
  // Declared after the socket, packet and session it refers to, so that it is destroyed before
  // them.
  std::unique_ptr<VexilHttpConnection> http;  // on the web port
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  platform::Thread thread;
};

// Accepts on one address and port and owns the connections that come in there.
struct VexilServer::Listener {
  Listener(VexilServer& server, uint32_t address, uint16_t port) : server(server), address(address), port(port) {}

  bool Start() {
    if (!thread.start([this] { return Serve(); }, platform::ThreadOptions{"vexil listener", {}, 0})) {
      finished = true;
      return false;
    }
    return true;
  }

  // Sleeps `ms` in short steps; false when the stop request came.
  bool Pause(uint32_t ms) {
    for (uint32_t slept = 0; slept < ms; slept += kPollMs) {
      if (stop) return false;
      platform::sleepMs(kPollMs);
    }
    return !stop;
  }

  // Slots are emptied, not erased; Take() fills them again.
  void Reap() {
    for (auto& c : connections) {
      if (c && c->finished) {
        c->Destroy();
        c.reset();
      }
    }
  }

  size_t Live() const {
    return static_cast<size_t>(std::count_if(connections.begin(), connections.end(), [](const auto& c) { return c != nullptr; }));
  }

  void Take(platform::SocketHandle fd) {
    const VexilSettings settings = server.Settings();
    Reap();  // finished connections do not count against the limit
    // A connection over the limit is not served at all.
    if (static_cast<int64_t>(Live()) >= std::max<int32_t>(settings.maximumConnections, 0)) {
      // Takes over the descriptor, which is closed when this object goes out of scope.
      VexilSocket refused(fd);
      return;
    }
    auto connection = std::make_unique<VexilConnection>(server, fd, port != kVexilPort);
    auto slot = std::find(connections.begin(), connections.end(), nullptr);
    if (slot == connections.end()) {
      connections.resize(connections.size() + 4);
      // The resize may have moved the table and made the iterator invalid; the four new slots are
      // null, so this search finds one.
      slot = std::find(connections.begin(), connections.end(), nullptr);
    }
    *slot = std::move(connection);
    (*slot)->Start();
  }

  uint32_t Serve() {
    bool listening = false;
    while (!stop) {
      if (!listening) {
        {
          std::lock_guard<std::mutex> hold(socketLock);
          // Close() sets the flag before it takes this lock. Either the flag is seen here, or the
          // wake comes after the listen and reaches a listening socket.
          if (stop) break;
          listening = socket.Listen(address, port);
        }
        if (!listening && !Pause(kVexilRefreshMs)) break;
        continue;
      }
      // Waits without the lock, since Close() needs it to wake this call.
      const platform::SocketHandle fd = socket.Accept();
      if (fd != platform::kInvalidSocket && !stop) {
        Take(fd);
      } else if (fd != platform::kInvalidSocket) {
        VexilSocket refused(fd);
      } else if (!stop) {
        // Keeps an accept that fails at once from turning the loop into a busy one.
        Pause(kPollMs);
      }
      Reap();
    }
    for (auto& c : connections) {
      if (c) c->Destroy();
      c.reset();
    }
    {
      std::lock_guard<std::mutex> hold(socketLock);
      socket.Close();
    }
    finished = true;
    return 0;
  }

  // Sets the stop request, ends a waiting accept and waits for the thread.
  void Close() {
    stop = true;
    {
      std::lock_guard<std::mutex> hold(socketLock);
      socket.Wake();
    }
    if (thread.valid()) thread.join();
  }

  VexilServer& server;
  const uint32_t address;
  const uint16_t port;
  VexilSocket socket;
  std::mutex socketLock;
  // Used only on the listener's own thread, hence without a lock.
  std::vector<std::unique_ptr<VexilConnection>> connections;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  platform::Thread thread;
};

VexilServer::VexilServer() {
  settings_ = ReadVexilSettings();
  LoadVexilVerifiers();
}

// The threads use the server's settings, log and lock, so they must be joined before these members
// are destroyed.
VexilServer::~VexilServer() { CloseAll(); }

VexilSettings VexilServer::Settings() {
  std::lock_guard<std::mutex> hold(settingsLock_);
  return settings_;
}

// The listener table has no lock: Refresh(), CloseAll() and Listeners() must not run at the same
// time.
void VexilServer::Refresh() {
  for (auto& slot : slots_) {
    if (slot && slot->finished) {
      slot->Close();
      slot.reset();
    }
  }
  std::vector<uint32_t> addresses;
  for (uint32_t address : platform::ownIpv4Addresses(false)) {
    // With the loopback address added below, 15 own addresses fill the 16 slots at one port.
    if (addresses.size() == kVexilMaxOwnAddresses) break;
    addresses.push_back(address);
  }
  std::vector<uint16_t> ports{kVexilPort};
  {
    std::lock_guard<std::mutex> hold(settingsLock_);
    settings_ = ReadVexilSettings();
    const auto& allowed = settings_.listenAddresses;
    if (!allowed.all) {
      std::erase_if(addresses, [&](uint32_t a) {
        return std::find(allowed.addresses.begin(), allowed.addresses.end(), a) == allowed.addresses.end();
      });
    }
    // A port outside 1 to 65535 opens no web listener. 57176 is left out as well, because Take()
    // tells HTTP from packets by the port alone.
    if (settings_.webServerEnabled && settings_.webServerPort > 0 && settings_.webServerPort <= 0xFFFF &&
        settings_.webServerPort != kVexilPort)
      ports.push_back(static_cast<uint16_t>(settings_.webServerPort));
    if (!settings_.loggingEnabled) log_.Close();
  }
  // Added after the narrowing, so the allowed list cannot remove it.
  addresses.push_back(kLoopback);
  // The lists are compared in order. After CloseAll() refreshed_ is false, so equal lists still
  // open the listeners again.
  if (refreshed_ && addresses == lastAddresses_ && ports == lastPorts_) return;
  // Runs after the settings lock is released, as Close() joins connections that may be waiting for
  // it. Closing before opening frees slots, and a listener that stays keeps its connections.
  for (auto& slot : slots_) {
    if (!slot) continue;
    const bool keep = std::find(addresses.begin(), addresses.end(), slot->address) != addresses.end() &&
                      std::find(ports.begin(), ports.end(), slot->port) != ports.end();
    if (!keep) {
      slot->Close();
      slot.reset();
    }
  }
  for (uint32_t address : addresses) {
    for (uint16_t port : ports) {
      const bool served = std::any_of(std::begin(slots_), std::end(slots_), [&](const auto& s) {
        return s && s->address == address && s->port == port;
      });
      if (served) continue;
      auto free = std::find(std::begin(slots_), std::end(slots_), nullptr);
      // The table is full: with two ports, 16 slots hold 8 addresses, and further pairs get no
      // listener.
      if (free == std::end(slots_)) continue;
      *free = std::make_unique<Listener>(*this, address, port);
      (*free)->Start();
    }
  }
  refreshed_ = true;
  lastAddresses_ = std::move(addresses);
  lastPorts_ = std::move(ports);
}

void VexilServer::Run(platform::Event* exitEvent, platform::Event* stopEvent) {
  std::vector<platform::Waitable*> events;
  if (exitEvent && exitEvent->valid()) events.push_back(exitEvent);
  if (stopEvent && stopEvent->valid()) events.push_back(stopEvent);
  for (;;) {
    Refresh();
    if (events.empty()) {
      platform::sleepMs(kVexilRefreshMs);
      continue;
    }
    const auto result = platform::waitAny(events, kVexilRefreshMs);
    if (result.acquired()) break;
    // A failed wait may return at once; the sleep keeps the refresh interval.
    if (result.isFailed()) platform::sleepMs(kVexilRefreshMs);
  }
  if (exitEvent && exitEvent->valid()) {
    // Reset before closing, so that another holder of the named event does not find it still set.
    // The caller's event is closed on return, while stopEvent is left as it is.
    exitEvent->reset();
    exitEvent->close();
  }
  CloseAll();
}

void VexilServer::CloseAll() {
  for (auto& slot : slots_) {
    if (slot) slot->Close();
    slot.reset();
  }
  refreshed_ = false;
  // Taken only after the joins above, since the connections need this lock to finish.
  std::lock_guard<std::mutex> hold(settingsLock_);
  log_.Close();
}

// Lists occupied slots, including a listener whose bind has not succeeded yet.
std::vector<std::pair<uint32_t, uint16_t>> VexilServer::Listeners() {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (const auto& slot : slots_) {
    if (slot) out.emplace_back(slot->address, slot->port);
  }
  return out;
}

void VexilServer::LogTraffic(uint32_t connection, bool received, const uint8_t* data, size_t size,
                             VexilStreamMask& mask) {
  std::lock_guard<std::mutex> hold(settingsLock_);
  // The stream's position is followed whether or not logging is on, so that a log started midway masks right.
  if (!settings_.loggingEnabled) {
    for (size_t i = 0; i < size; ++i) mask.Next(data[i]);
    return;
  }
  const auto host = platform::resolvePanelPath(settings_.logFile);
  if (host.empty()) {
    for (size_t i = 0; i < size; ++i) mask.Next(data[i]);
    return;
  }
  // The mask advances with each call, so the bytes must be asked for once each and in order.
  log_.Log(host.string(), settings_.maximumLogFileSize, connection, received, data, size,
           [&](size_t i) { return mask.Next(data[i]); });
}

void VexilServer::FlushLog() {
  std::lock_guard<std::mutex> hold(settingsLock_);
  log_.Flush();
}

}  // namespace remote
