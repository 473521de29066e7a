#include "control/server/standby_link.h"

#include <algorithm>
#include <cstring>

#include "control/base/event_log.h"
#include "ipc/ipc_api.h"
#include "platform/net/net.h"
#include "platform/net/resolve.h"
#include "platform/net/socket.h"
#include "platform/net/stream_socket.h"
#include "platform/serial/serial.h"
#include "platform/text/utf.h"
#include "platform/time/ticks.h"

namespace control {

namespace {

constexpr uint32_t kModuleStandby = 5005;
constexpr char kRunning[] = "Running";
constexpr char kIdle[] = "Idle   ";
// The IPC calls of the link end within these, below the threads' stop limits.
constexpr uint32_t kLocalCallTimeoutMs = 400;
constexpr uint32_t kPartnerCallTimeoutMs = 1500;
constexpr uint32_t kPartnerProbeMs = 1500;

}  // namespace

// Deletes a read list (its one item first, when it has it).
void DropList(IpcTransaction*& list, uint16_t itemId) {
  if (list == nullptr) return;
  int32_t empty = 1;
  _IpcIsReadListEmpty(list, &empty);
  if (!empty) _IpcDeleteReadItem(list, itemId, 0);
  _IpcDeleteList(list);
  list = nullptr;
}

// Everything the link's threads use. The threads hold it by a shared pointer, so a thread that is let go
// at a stop keeps it alive until it ends.
struct StandbyCore {
  // Settings, written by the controller's thread.
  std::atomic<uint16_t> linkMode{0};
  std::atomic<uint16_t> switchPort{0};
  std::atomic<uint16_t> switchOnMinor{0};
  mutable std::mutex nameMutex;
  char16_t partnerName[StandbyLink::kNameCapacity] = {};

  std::atomic<uint32_t> timeStamp{0};
  std::atomic<bool> switched{false};
  std::atomic<bool> partnerFailed{false};
  std::atomic<bool> paused{true};
  std::atomic<bool> heard{false};
  std::atomic<bool> heartbeatEnded{true};
  std::atomic<bool> monitorEnded{true};
  std::atomic<bool> heartbeatStop{false};
  std::atomic<bool> monitorStop{false};
  std::atomic<int32_t> runState{0};
  std::atomic<int32_t> heartbeatStatus{0};
  std::atomic<int32_t> monitorStatus{0};
  std::atomic<int32_t> configStatus{0};
  // The partner's #Status, as last read by the monitor thread.
  std::atomic<uint32_t> partnerStatus{0};
  // Set when a secondary resumes: datagrams that came while it paused do not count.
  std::atomic<bool> drainPending{false};
  EventLog* log = nullptr;
  std::function<void()> passProbe;

  void Note(uint32_t line, std::u16string_view text) {
    if (log != nullptr) log->ReportInfo(kModuleStandby, line, text);
  }

  // The local connection, its read list and the own variables' ids; the serial port. Under localMutex.
  std::recursive_mutex localMutex;
  IpcClientConnection* local = nullptr;
  IpcTransaction* localList = nullptr;
  int32_t ownStatus = 0;
  uint16_t idOwnStatus = 0, idCommand = 0, idStandbyStatus = 0, idStandbyActive = 0, idStandbySetup = 0,
           idStandbyPrimary = 0;
  bool idsKnown = false;
  std::unique_ptr<platform::SerialPort> serial;

  // The partner connection (monitor thread only).
  IpcClientConnection* partner = nullptr;
  IpcTransaction* partnerList = nullptr;
  int32_t partnerStatusCell = 0;
  uint16_t idPartnerStatus = 0;

  // The heartbeat socket (heartbeat thread only).
  platform::SocketHandle socket = platform::kInvalidSocket;
  uint16_t socketMode = 0;
  std::atomic<uint32_t> partnerAddress{0};
  char heartbeatText[8] = {};

  // ---- helpers ----
  std::string PartnerName8() const {
    std::lock_guard<std::mutex> hold(nameMutex);
    return platform::toCodePage(std::u16string_view(partnerName));
  }
  // Sleeps `ms` in slices, returning early (false) once `stop` is set.
  static bool Sleep(uint32_t ms, const std::atomic<bool>& stop) {
    const uint32_t start = platform::tickCount();
    while (!stop.load()) {
      const uint32_t gone = platform::ticksSince(start);
      if (gone >= ms) return true;
      platform::sleepMs(std::min<uint32_t>(10, ms - gone));
    }
    return false;
  }
  // The partner's address: its dotted form or the first address its name resolves to; 0 when neither.
  uint32_t ResolvePartner() const {
    const std::string name = PartnerName8();
    if (name.empty()) return 0;
    uint32_t address = 0;
    if (platform::ipv4FromText(name, &address)) return address;
    const std::vector<uint32_t> found = platform::resolveIpv4(name);
    return found.empty() ? 0 : found.front();
  }

  // ---- the local connection ----
  void CloseLocal() {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    DropList(localList, idOwnStatus);
    if (local != nullptr) _IpcDisconnect(local);
    local = nullptr;
    idsKnown = false;
  }
  int32_t AttachLocal() {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    int32_t r = _IpcConnect(u".", &local);
    if (r != 0) {
      local = nullptr;
      return r;
    }
    _IpcSetTransactionTimeout(local, kLocalCallTimeoutMs);
    return _IpcSetAttachMode(local, 0, 2, 1);
  }
  void WriteVariable(uint16_t id, int32_t value, bool always = false) {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    if (local == nullptr || !idsKnown) return;
    if (!always && heartbeatStop.load()) return;
    DropLocalIfBroken(_IpcSetVarData(local, kIpcTypeDInt, id, 0, 0, 0, &value));
  }
  uint32_t ReadLocalStatus() {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    if (local != nullptr && localList != nullptr) DropLocalIfBroken(_IpcReadList(local, localList));
    return static_cast<uint32_t>(ownStatus);
  }
  // An exchange that failed or timed out leaves the connection in doubt (a late reply could answer the
  // next call): it is closed, and the next heartbeat pass connects again.
  void DropLocalIfBroken(int32_t result) {
    if (result == kIpcShortReply || result == kIpcMalformedReply || result == kIpcConnectFailed) CloseLocal();
  }
  // Step 3 of a heartbeat pass: connects, makes the read list of #Status and finds the variables.
  void ConnectLocal() {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    const int32_t r = AttachLocal();
    heartbeatStatus = r;
    if (r != 0) {
      if (local != nullptr) _IpcDisconnect(local);
      local = nullptr;
      return;
    }
    DropList(localList, idOwnStatus);
    localList = _IpcCreateList();
    int32_t empty = 0;
    bool ok = localList != nullptr && _IpcIsReadListEmpty(localList, &empty) == 0 && empty;
    uint16_t type = 0, count = 0;
    if (ok) {
      ownStatus = 0;
      ok = _IpcGetVarDetail(local, u"#Status", &idOwnStatus, &type, &count) == 0 &&
           _IpcAddReadItem(localList, idOwnStatus, type, 0, &ownStatus) == 0;
    }
    if (ok) {
      ok = _IpcGetVarDetail(local, u"#Command", &idCommand, &type, &count) == 0 &&
           _IpcGetVarDetail(local, u"#StandbyStatus", &idStandbyStatus, &type, &count) == 0 &&
           _IpcGetVarDetail(local, u"#StandbyActive", &idStandbyActive, &type, &count) == 0 &&
           _IpcGetVarDetail(local, u"#StandbySetup", &idStandbySetup, &type, &count) == 0 &&
           _IpcGetVarDetail(local, u"#StandbyPrimary", &idStandbyPrimary, &type, &count) == 0;
    }
    if (!ok) {
      CloseLocal();
      return;
    }
    idsKnown = true;
    // A controller that took over stays the active one when it connects again.
    WriteVariable(idStandbyActive, switched.load() ? 1 : 0);
  }
  // The status #StandbyStatus shows: the configuration status; else, once this secondary took over, the
  // take-over (the monitor does nothing after it, so a code it set in a pass that began before the
  // take-over is stale); else the monitor status, else the heartbeat status.
  int32_t Published() const {
    if (int32_t s = configStatus.load()) return s;
    if (switched.load()) return StandbyLink::kTakenOver;
    if (int32_t s = monitorStatus.load()) return s;
    return heartbeatStatus.load();
  }

  // ---- the partner connection ----
  void ClosePartnerConnection() {
    DropList(partnerList, idPartnerStatus);
    if (partner != nullptr) _IpcDisconnect(partner);
    partner = nullptr;
  }
  // Connects to the partner's command server at its resolved address, after a bounded probe that the
  // port answers (the library's own connect waits longer than the stop limit).
  int32_t AttachPartner() {
    const uint32_t address = ResolvePartner();
    if (address == 0) return kIpcConnectFailed;
    int error = 0;
    platform::SocketHandle probe = platform::openStreamSocket(&error);
    if (probe == platform::kInvalidSocket) return kIpcConnectFailed;
    platform::setNonBlocking(probe, true);
    int r = platform::startConnect(probe, {address, 12396});
    if (r == platform::wsa::kWouldBlock || r == platform::wsa::kInProgress) {
      platform::StreamSet writable;
      writable.add(probe);
      r = platform::selectStreams(nullptr, &writable, nullptr, kPartnerProbeMs * 1000ull, &error) == 1
              ? platform::pendingSocketError(probe)
              : platform::wsa::kTimedOut;
    }
    platform::closeSocket(probe);
    if (r != 0) return kIpcConnectFailed;
    const std::u16string dotted = platform::fromUtf8(platform::ipv4ToText(address));
    const int32_t c = _IpcConnect(dotted.c_str(), &partner);
    if (c != 0) {
      partner = nullptr;
      return c;
    }
    _IpcSetTransactionTimeout(partner, kPartnerCallTimeoutMs);
    return _IpcSetAttachMode(partner, 0, 2, 1);
  }
  bool MakePartnerList() {
    DropList(partnerList, idPartnerStatus);
    partnerList = _IpcCreateList();
    int32_t empty = 0;
    if (partnerList == nullptr || _IpcIsReadListEmpty(partnerList, &empty) != 0 || !empty) return false;
    partnerStatusCell = 0;
    partnerStatus = 0;
    uint16_t type = 0, count = 0;
    return _IpcGetVarDetail(partner, u"#Status", &idPartnerStatus, &type, &count) == 0 &&
           _IpcAddReadItem(partnerList, idPartnerStatus, type, 0, &partnerStatusCell) == 0;
  }
  int32_t ReadPartner() {
    const int32_t r = _IpcReadList(partner, partnerList);
    if (r == 0) partnerStatus = static_cast<uint32_t>(partnerStatusCell);
    return r;
  }

  // ---- the socket ----
  void CloseSocket() {
    if (socket != platform::kInvalidSocket) platform::closeSocket(socket);
    socket = platform::kInvalidSocket;
  }
  void DrainSocket() {
    uint8_t buffer[StandbyLink::kDatagramSize];
    for (int i = 0; i < 10000; ++i) {
      const platform::ReceivedDatagram got = platform::receiveDatagram(socket, buffer, sizeof buffer);
      if (got.bytes < 0 && !got.truncated()) break;
    }
  }
  int32_t OpenSocket() {
    int error = 0;
    socket = platform::openDatagramSocket(&error);
    if (socket == platform::kInvalidSocket) return StandbyLink::kNoUdp;
    socketMode = linkMode.load();
    // Both roles resolve the partner: the primary sends to it, the secondary hears only it.
    const uint32_t address = ResolvePartner();
    if (address == 0) {
      CloseSocket();
      return StandbyLink::kPartnerUnknown;
    }
    partnerAddress = address;
    if (socketMode == 2) {
      if (platform::setNonBlocking(socket, true) != 0 || platform::bindIpv4(socket, {0, StandbyLink::kPort}) != 0) {
        CloseSocket();
        return StandbyLink::kNoUdp;
      }
      DrainSocket();
    }
    return 0;
  }
  void SendHeartbeat() {
    uint8_t datagram[StandbyLink::kDatagramSize] = {};
    std::memcpy(datagram, runState.load() == 1 ? kRunning : kIdle, 7);
    int error = 0;
    platform::sendDatagram(socket, datagram, sizeof datagram, {partnerAddress.load(), StandbyLink::kPort}, &error);
  }
  int32_t ReceiveHeartbeats() {
    std::vector<StandbyLink::Datagram> waiting;
    uint8_t buffer[StandbyLink::kDatagramSize];
    for (int i = 0; i < 10000; ++i) {
      const platform::ReceivedDatagram got = platform::receiveDatagram(socket, buffer, sizeof buffer);
      if (got.bytes < 0 && !got.truncated()) break;
      waiting.push_back({got.from.address, std::vector<uint8_t>(buffer, buffer + got.bytes)});
    }
    return StandbyLink::FoldHeartbeats(waiting, partnerAddress.load(), heartbeatText);
  }
  // A heartbeat of the partner is arriving (1), none (0), or no socket could be made (840).
  int32_t ListenOnce() {
    int error = 0;
    platform::SocketHandle s = platform::openDatagramSocket(&error);
    if (s == platform::kInvalidSocket) return StandbyLink::kNoUdp;
    const uint32_t address = ResolvePartner();
    if (address == 0 || platform::setNonBlocking(s, true) != 0 || platform::bindIpv4(s, {0, StandbyLink::kPort}) != 0) {
      platform::closeSocket(s);
      return 0;
    }
    Sleep(StandbyLink::kIntervalMs, monitorStop);
    int32_t result = 0;
    uint8_t buffer[2048];
    for (int i = 0; i < 10000 && result == 0; ++i) {
      const platform::ReceivedDatagram got = platform::receiveDatagram(s, buffer, sizeof buffer);
      if (got.bytes < 0 && !got.truncated()) break;
      if (got.from.address == address) result = 1;
    }
    platform::closeSocket(s);
    return result;
  }

  // ---- the switch-over line ----
  bool OpenSwitchPort() {
    const std::u16string name = u"COM" + platform::fromUtf8(std::to_string(switchPort.load() + 1)) + u":";
    serial = platform::openSerialPort(name);
    return serial != nullptr;
  }
  int32_t HoldSwitchLine() {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    serial.reset();
    if (!OpenSwitchPort()) return StandbyLink::kNoSwitchPort;
    serial->setRts(false);
    platform::sleepMs(1);
    serial->setDtr(true);
    return 0;
  }
  int32_t SwitchOver() {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    if (switched.load()) return 0;
    // Without the own controller's connection the take-over could not start the logic: it waits (and is
    // tried again) until the connection is there, before the line moves.
    if (local == nullptr) ConnectLocal();
    if (local == nullptr) return heartbeatStatus.load() != 0 ? heartbeatStatus.load() : int32_t{kIpcConnectFailed};
    if (serial == nullptr) {
      if (!OpenSwitchPort()) return StandbyLink::kNoSwitchPort;
      int32_t expected = StandbyLink::kNoSwitchPort;
      configStatus.compare_exchange_strong(expected, 0);
    }
    if (!serial->setRts(true)) {
      serial.reset();
      if (!OpenSwitchPort()) return StandbyLink::kNoSwitchPort;
      int32_t expected = StandbyLink::kNoSwitchPort;
      configStatus.compare_exchange_strong(expected, 0);
      serial->setRts(true);
    }
    serial->setDtr(false);
    platform::sleepMs(20);
    if ((ReadLocalStatus() & StandbyLink::kRunningBit) == 0) WriteVariable(idCommand, 2, true);
    switched = true;
    serial->setRts(false);
    serial->setDtr(true);
    serial.reset();
    WriteVariable(idStandbyActive, 1);
    WriteVariable(idStandbyStatus, StandbyLink::kTakenOver);
    heartbeatStatus = StandbyLink::kTakenOver;
    return 0;
  }

  void MarkRunning() {
    paused = false;
    runState = 1;
    if (linkMode.load() == 2) drainPending = true;
    timeStamp = platform::tickCount();
  }

  // ---- the threads ----
  void HeartbeatPass();
  void SecondaryReceive();
  void MonitorPass();
};

void StandbyCore::HeartbeatPass() {
  if (passProbe) passProbe();
  const bool secondary = linkMode.load() == 2;
  // 1. The status, worked out and written under the lock that a take-over holds: a code from before a
  // take-over on the monitor thread is never written after its 850.
  int32_t status = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    status = Published();
    WriteVariable(idStandbyStatus, status);
  }
  if (status != 0 && secondary && !Sleep(StandbyLink::kIntervalMs, heartbeatStop)) return;
  // 2. A take-over that failed is tried again.
  if (partnerFailed.load() && !switched.load()) SwitchOver();
  // 3. The local connection.
  {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    if (local == nullptr) ConnectLocal();
  }
  // 4. Paused, switched or failed: only the setup word; a secondary that took over says again that it is
  // the active one (a client may have written the variable).
  if (switched.load() || paused.load() || partnerFailed.load()) {
    if (switched.load() && secondary) WriteVariable(idStandbyActive, 1);
    WriteVariable(idStandbySetup, 2);
    Sleep(StandbyLink::kIntervalMs, heartbeatStop);
    return;
  }
  // 5. The published state.
  const uint16_t mode = linkMode.load();
  WriteVariable(idStandbyActive, ((mode == 1 && !switched.load()) || (mode == 2 && switched.load())) ? 1 : 0);
  WriteVariable(idStandbyPrimary, mode == 1 ? 1 : 0);
  WriteVariable(idStandbySetup, 2);
  // 6. The socket.
  if (socket == platform::kInvalidSocket) {
    const int32_t r = OpenSocket();
    heartbeatStatus = r;
    Sleep(r != 0 ? 1000 : StandbyLink::kIntervalMs - 20, heartbeatStop);
    return;
  }
  if (secondary) {
    SecondaryReceive();
    return;
  }
  // 8. The primary sends; a failed send is sent again at the next pass.
  SendHeartbeat();
  Sleep(StandbyLink::kSendPeriodMs - 20, heartbeatStop);
}

void StandbyCore::SecondaryReceive() {
  {
    std::lock_guard<std::recursive_mutex> hold(localMutex);
    if (serial == nullptr && configStatus.load() == 0) configStatus = HoldSwitchLine();
  }
  if (drainPending.exchange(false)) DrainSocket();
  int32_t r = ReceiveHeartbeats();
  if (r != 0) {
    if (!Sleep(StandbyLink::kIntervalMs, heartbeatStop)) return;
    r = ReceiveHeartbeats();
  }
  if (r == 0) {
    heard = true;
    if (heartbeatText[0] == 'R') {
      if (platform::ticksSince(timeStamp.load()) > StandbyLink::kIntervalMs + 20) {
        if (!Sleep(StandbyLink::kIntervalMs, heartbeatStop)) return;
        r = ReceiveHeartbeats();
        if (r != 0) partnerFailed = true;
      }
    } else if (heartbeatText[0] == 'I') {
      // The primary's logic stopped: wait until its running and stopping bits go, then pause.
      const uint32_t start = platform::tickCount();
      while ((partnerStatus.load() & StandbyLink::kRunningBit) && platform::ticksSince(start) < 1000)
        if (!Sleep(10, heartbeatStop)) return;
      const uint32_t second = platform::tickCount();
      while ((partnerStatus.load() & StandbyLink::kStoppingBit) && platform::ticksSince(second) < 5000)
        if (!Sleep(10, heartbeatStop)) return;
      if (!Sleep(1000, heartbeatStop)) return;
      if ((partnerStatus.load() & StandbyLink::kMajorFault) == 0 && !switched.load()) {
        paused = true;
        heard = false;
        Note(__LINE__, u"Hot standby: the primary stopped its logic; the secondary pauses.");
      }
    }
  }
  heartbeatStatus = r;
  if (r != 0) {
    if (heard.load()) {
      partnerFailed = true;
    } else {
      heartbeatStatus = StandbyLink::kNoHeartbeat;
    }
  }
  if (partnerFailed.load() && !switched.load()) monitorStatus = SwitchOver();
  timeStamp = platform::tickCount();
  Sleep(StandbyLink::kIntervalMs - 40, heartbeatStop);
}

void StandbyCore::MonitorPass() {
  if (switched.load()) return;
  if (partner == nullptr) {
    if (ListenOnce() != 0) {
      const int32_t r = AttachPartner();
      monitorStatus = r;
      if (r != 0) {
        monitorStatus = r + StandbyLink::kAttachFailedBase;
        if (partner != nullptr) _IpcDisconnect(partner);
        partner = nullptr;
        Sleep(5000, monitorStop);
      } else if (!MakePartnerList()) {
        ClosePartnerConnection();
      }
    } else {
      monitorStatus = StandbyLink::kNoHeartbeatToAttach;
    }
    return;
  }
  const int32_t r = ReadPartner();
  if (r == kIpcShortReply || r == kIpcConnectFailed || r == kIpcNoConnection) {
    // The connection is lost: attach again, keeping the read list.
    _IpcDisconnect(partner);
    partner = nullptr;
    if (AttachPartner() != 0) {
      if (partner != nullptr) _IpcDisconnect(partner);
      partner = nullptr;
      partnerFailed = true;
    }
    return;
  }
  auto faultCheck = [&] {
    const uint32_t s = partnerStatus.load();
    const uint32_t faults = switchOnMinor.load() != 0 ? (StandbyLink::kMajorFault | StandbyLink::kMinorFault)
                                                       : StandbyLink::kMajorFault;
    if (!paused.load() && (s & faults) != 0) monitorStatus = SwitchOver();
  };
  faultCheck();
  const uint32_t s = partnerStatus.load();
  if (paused.load()) {
    if (s & StandbyLink::kRunningBit) {
      int32_t expected = StandbyLink::kPrimaryNotRunning;
      monitorStatus.compare_exchange_strong(expected, 0);
      MarkRunning();
      Note(__LINE__, u"Hot standby: the primary runs; the secondary stands by.");
      // Old datagrams do not count: the heartbeat thread drains its socket before its next receive.
    } else {
      monitorStatus = StandbyLink::kPrimaryNotRunning;
    }
    return;
  }
  if ((s & (StandbyLink::kRunningBit | StandbyLink::kStoppingBit)) != 0 || switched.load()) return;
  if ((s & StandbyLink::kMajorFault) == 0 && !Sleep(500, monitorStop)) return;
  ReadPartner();
  faultCheck();
  if (!switched.load()) {
    runState = 2;
    timeStamp = platform::tickCount();
    const uint32_t start = platform::tickCount();
    while (runState.load() == 2 && platform::ticksSince(start) <= 1000)
      if (!Sleep(1, monitorStop)) break;
    runState = 0;
    paused = true;
    Note(__LINE__, u"Hot standby: the primary does not run; the secondary pauses.");
  }
}

// ---- StandbyLink -------------------------------------------------------------------------------------

StandbyLink::StandbyLink(EventLog* log) : log_(log), core_(std::make_shared<StandbyCore>()) { core_->log = log; }

StandbyLink::~StandbyLink() { Stop(); }

StandbyLink::Settings StandbyLink::GetSettings() const {
  Settings s;
  s.linkMode = core_->linkMode.load();
  s.switchPort = core_->switchPort.load();
  s.switchOnMinor = core_->switchOnMinor.load();
  std::lock_guard<std::mutex> hold(core_->nameMutex);
  std::memcpy(s.partnerName, core_->partnerName, sizeof s.partnerName);
  return s;
}

void StandbyLink::SetSettings(const Settings& s) {
  core_->linkMode = s.linkMode;
  core_->switchPort = s.switchPort;
  core_->switchOnMinor = s.switchOnMinor;
  std::lock_guard<std::mutex> hold(core_->nameMutex);
  std::memcpy(core_->partnerName, s.partnerName, sizeof s.partnerName);
  core_->partnerName[kNameCapacity - 1] = 0;
}

bool StandbyLink::Broken() const {
  for (const auto& core : abandoned_)
    if (!core->heartbeatEnded.load() || !core->monitorEnded.load()) return true;
  return false;
}

int32_t StandbyLink::Start() {
  // Threads let go at an earlier stop may still hold the port and the line.
  if (Broken()) return kThreadFailed;
  abandoned_.clear();
  StandbyCore& c = *core_;
  std::shared_ptr<StandbyCore> core = core_;
  // The monitor (secondary only).
  c.monitorStatus = 0;
  c.monitorStop = false;
  if (c.linkMode.load() == 2) {
    c.monitorStatus = kAttaching;
    c.monitorEnded = false;
    platform::ThreadOptions options;
    options.name = "standby monitor";
    options.priority = platform::ThreadPriority::normal(platform::NormalPriority::kAboveNormal);
    const bool made = monitor_.start(
        [core] {
          while (true) {
            core->MonitorPass();
            if (core->monitorStop.load()) break;
            StandbyCore::Sleep(kIntervalMs, core->monitorStop);
            if (core->monitorStop.load()) break;
          }
          core->ClosePartnerConnection();
          core->monitorEnded = true;
          return 0u;
        },
        options);
    if (!made) {
      c.monitorEnded = true;
      return kThreadFailed;
    }
  }
  // The heartbeat.
  c.heartbeatStatus = 0;
  c.paused = true;
  c.heard = false;
  c.heartbeatStop = false;
  c.heartbeatEnded = false;
  platform::ThreadOptions options;
  options.name = "standby heartbeat";
  options.priority = platform::ThreadPriority::normal(c.linkMode.load() == 2 ? platform::NormalPriority::kAboveNormal
                                                                            : platform::NormalPriority::kHighest);
  const bool made = heartbeat_.start(
      [core] {
        while (!core->heartbeatStop.load()) core->HeartbeatPass();
        core->CloseLocal();
        core->CloseSocket();
        core->heartbeatEnded = true;
        return 0u;
      },
      options);
  if (!made) {
    c.heartbeatEnded = true;
    return kThreadFailed;
  }
  return 0;
}

int32_t StandbyLink::Restart() {
  Stop();
  core_->switched = false;
  core_->partnerFailed = false;
  return Start();
}

void StandbyLink::LetGo(platform::Thread& thread, const char16_t* which, uint32_t limitMs) {
  if (log_ != nullptr) {
    log_->ReportError(kModuleStandby, __LINE__,
                      std::u16string(u"Hot standby: the ") + which + u" thread did not end within " +
                          platform::fromUtf8(std::to_string(limitMs)) + u" ms; it is left to end by itself");
  }
  thread.close();
}

void StandbyLink::StopThread(platform::Thread& thread, std::atomic<bool>& stop, const std::atomic<bool>& ended,
                             const char16_t* which, uint32_t limitMs) {
  if (!thread.valid()) return;
  stop = true;
  const uint32_t start = platform::tickCount();
  while (!ended.load() && platform::ticksSince(start) < limitMs) platform::sleepMs(10);
  if (ended.load()) {
    thread.join(limitMs);
    thread.close();
  } else {
    LetGo(thread, which, limitMs);
  }
}

void StandbyLink::StopHeartbeat() {
  StopThread(heartbeat_, core_->heartbeatStop, core_->heartbeatEnded, u"heartbeat", kHeartbeatStopLimitMs);
}

void StandbyLink::StopMonitor() {
  StopThread(monitor_, core_->monitorStop, core_->monitorEnded, u"monitor", kMonitorStopLimitMs);
}

void StandbyLink::Stop() {
  StopHeartbeat();
  StopMonitor();
  if (!core_->heartbeatEnded.load() || !core_->monitorEnded.load()) {
    // A thread was let go: it keeps this core; the link goes on with a new one of the same settings.
    const Settings settings = GetSettings();
    const int32_t config = core_->configStatus.load();
    const bool switched = core_->switched.load();
    abandoned_.push_back(core_);
    core_ = std::make_shared<StandbyCore>();
    core_->log = log_;
    core_->passProbe = abandoned_.back()->passProbe;
    SetSettings(settings);
    core_->configStatus = config;
    core_->switched = switched;
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(core_->localMutex);
  core_->serial.reset();
}

void StandbyLink::MarkRunning() {
  core_->MarkRunning();
  // A secondary's socket is drained by its heartbeat thread (the thread that owns it).
}

void StandbyLink::MarkStopping() {
  core_->runState = 2;
  core_->timeStamp = platform::tickCount();
  const uint32_t start = platform::tickCount();
  while (core_->runState.load() == 2 && platform::ticksSince(start) <= 1000) platform::sleepMs(1);
  core_->runState = 0;
  core_->paused = true;
}

void StandbyLink::RequestHeartbeatStop() { core_->heartbeatStop = true; }

void StandbyLink::SetPassProbe(std::function<void()> probe) { core_->passProbe = std::move(probe); }

bool StandbyLink::HeartbeatThreadExists() const { return heartbeat_.valid(); }
int32_t StandbyLink::ConfigurationStatus() const { return core_->configStatus.load(); }
void StandbyLink::SetConfigurationStatus(int32_t status) { core_->configStatus = status; }
int32_t StandbyLink::PublishedStatus() const { return core_->Published(); }
bool StandbyLink::Paused() const { return core_->paused.load(); }
bool StandbyLink::Switched() const { return core_->switched.load(); }
int32_t StandbyLink::RunState() const { return core_->runState.load(); }

std::string StandbyLink::HeartbeatTextOf(const uint8_t* data, size_t size) {
  const void* zero = std::memchr(data, 0, size);
  if (zero == nullptr) return {};
  const std::string text(reinterpret_cast<const char*>(data), static_cast<const uint8_t*>(zero) - data);
  return (text == kRunning || text == kIdle) ? text : std::string();
}

int32_t StandbyLink::FoldHeartbeats(const std::vector<Datagram>& datagrams, uint32_t partner, char text[8]) {
  text[0] = 0;
  bool any = false;
  bool lastEmpty = true;
  for (const Datagram& d : datagrams) {
    if (d.from != partner) continue;
    any = true;
    lastEmpty = d.bytes.empty();
    const std::string valid = d.bytes.empty() ? std::string() : HeartbeatTextOf(d.bytes.data(), d.bytes.size());
    if (!valid.empty() && std::strcmp(text, kIdle) != 0) std::memcpy(text, valid.c_str(), 8);
  }
  const bool holds = std::strcmp(text, kRunning) == 0 || std::strcmp(text, kIdle) == 0;
  return (any && !lastEmpty && holds) ? 0 : kNoHeartbeat;
}

}  // namespace control
