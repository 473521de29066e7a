/*
 * Turns the own IPv4 addresses and a registry setting into running listeners, and accepted clients
 * into sessions that answer requests one after another. Three levels of threads do this: the
 * monitor owns the listeners, a listener owns the sessions it accepted, and a session owns its
 * connection. Stopping goes down the same levels: a stop flag is set first, then the blocking wait
 * is woken, and the object is destroyed after its thread has ended. The mutexes guard the lists
 * and pointers that other threads look at, and are released before the long waits for a thread's
 * end.
 */
#include "hmi/requests/request_server.h"

#include <algorithm>
#include <thread>

#include "hmi/requests/request_commands.h"
#include "hmi/requests/request_dispatcher.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

std::u16string AddressText(uint32_t address) { return platform::fromUtf8(platform::ipv4ToText(address)); }

}  // namespace

// ---- Served addresses ---------------------------------------------------------------------------------

std::vector<uint32_t> ServedAddressTable(const std::vector<uint32_t>& own, std::u16string_view setting) {
  const platform::AddressListSetting narrow = platform::parseAddressListSetting(setting, kListenAddressesValue);
  std::vector<uint32_t> candidates;
  for (uint32_t a : own) {
    // Loopback is skipped here because it is appended once below; a repeated address would take up
    // a second slot.
    if (a == kLoopbackAddress || std::find(candidates.begin(), candidates.end(), a) != candidates.end()) continue;
    candidates.push_back(a);
  }
  // The table holds 16 entries with 127.0.0.1 the last: later own addresses are not served.
  if (candidates.size() > AddressMonitor::kSlots - 1) candidates.resize(AddressMonitor::kSlots - 1);
  // With 20 distinct own addresses the first 15 stay and loopback becomes the 16th.
  candidates.push_back(kLoopbackAddress);
  if (narrow.all) return candidates;
  std::vector<uint32_t> served;
  for (uint32_t a : candidates) {
    // The result keeps the interface order, not the setting's. Addresses in the setting that the
    // machine doesn't have drop out, so the result can be empty.
    if (std::find(narrow.addresses.begin(), narrow.addresses.end(), a) != narrow.addresses.end()) served.push_back(a);
  }
  return served;
}

std::u16string ReadListenAddresses() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kRequestServerKey, platform::RegAccess::Read) != 0)
    return {};
  std::u16string text;
  // A missing key and a missing value both give empty text, which stands for no narrowing.
  if (key.getString(kListenAddressesValue, &text) != 0) return {};
  return text;
}

bool WriteListenAddresses(std::u16string_view text) {
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kRequestServerKey) != 0) return false;
  return key.setString(kListenAddressesValue, text) == 0;
}

// ---- Connection ids -----------------------------------------------------------------------------------

ConnectionIdTable& ConnectionIdTable::Instance() {
  static ConnectionIdTable table;
  return table;
}

// Takes the next number that is neither 0 nor live. After 0xFFFFFFFF the counter restarts at 1; if
// 1 and 2 are still live then, the caller gets 3. The search also yields the insertion point that
// keeps live_ sorted, which the binary searches in Release and IsLive rely on.
uint32_t ConnectionIdTable::Acquire() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (;;) {
    const uint32_t id = next_++;
    if (next_ == 0) next_ = 1;
    if (id == 0) continue;
    auto at = std::lower_bound(live_.begin(), live_.end(), id);
    if (at != live_.end() && *at == id) continue;
    live_.insert(at, id);
    return id;
  }
}

void ConnectionIdTable::Release(uint32_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto at = std::lower_bound(live_.begin(), live_.end(), id);
  // Releasing an id that isn't live changes nothing.
  if (at != live_.end() && *at == id) live_.erase(at);
}

bool ConnectionIdTable::IsLive(uint32_t id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return id != 0 && std::binary_search(live_.begin(), live_.end(), id);
}

size_t ConnectionIdTable::LiveCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return live_.size();
}

// ---- Session ------------------------------------------------------------------------------------------

ReceiveResult ReceiveRequest(IpcTcpConnection& connection, std::vector<uint8_t>& buffer, bool* grown) {
  constexpr uint32_t kStep = CRequestSession::kBufferStep;
  ReceiveResult result;
  if (buffer.size() < kStep) buffer.resize(kStep);
  uint32_t received = 0;
  int complete = connection.Receive(buffer.data(), kStep, &received);
  // An incomplete result with a full step means more of the frame is waiting; with less than a
  // full step the connection has ended.
  if (!complete && received < kStep) {
    result.closed = true;
    return result;
  }
  size_t total = received;
  while (!complete) {
    // The frame is larger than the buffer: grow it by one step and receive the rest into the new part.
    if (grown) *grown = true;
    // A frame of 30000 bytes arrives as 13900, 13900 and 2200, and leaves the buffer at 41700.
    // Resizing can move the data, so the target pointer is computed afresh for each receive.
    buffer.resize(total + kStep);
    received = 0;
    complete = connection.Receive(buffer.data() + total, kStep, &received);
    if (!complete && received < kStep) {
      result.lost = true;
      return result;
    }
    total += received;
  }
  result.length = total;
  return result;
}

// Takes over the connection as a raw pointer, which CloseConnection deletes. The id is reserved
// here and given back in the destructor, so it stays live after the thread ends until the listener
// reaps the session.
CRequestSession::CRequestSession(std::unique_ptr<IpcTcpConnection> connection, CRequestListener& listener,
                                 uint32_t peerAddress, uint16_t peerPort)
    : CWorkerThread(u"request session " + AddressText(peerAddress) + u":" +
                    platform::fromUtf8(std::to_string(peerPort))),
      connection_(connection.release()),
      listener_(listener),
      connectionId_(ConnectionIdTable::Instance().Acquire()),
      peerAddress_(peerAddress),
      peerPort_(peerPort) {}

CRequestSession::~CRequestSession() {
  if (!IsFinished()) Stop(true);
  CloseConnection();
  ConnectionIdTable::Instance().Release(connectionId_);
}

// Holding the mutex keeps CloseConnection from deleting the object between the load and the
// Disconnect.
void CRequestSession::WakeConnection() {
  std::lock_guard<std::mutex> guard(connectionMutex_);
  if (IpcTcpConnection* c = connection_.load()) c->Disconnect();
}

void CRequestSession::CloseConnection() {
  std::lock_guard<std::mutex> guard(connectionMutex_);
  // The exchange leaves null behind, so a second call returns without deleting again.
  IpcTcpConnection* c = connection_.exchange(nullptr);
  if (!c) return;
  c->Disconnect();
  delete c;
}

// The flag is set before the wake-up, so the session thread finds it when its receive returns.
// Without `wait` the result is true at once and doesn't mean that the thread has ended.
bool CRequestSession::Stop(bool wait) {
  CWorkerThread::Stop(false);
  // The connection is destroyed by the session thread itself (it may be inside a receive on it); here it
  // is only shut down, which ends the receive.
  WakeConnection();
  return wait ? WaitFinished(kStopPollMs, kStopPolls) : true;
}

uint32_t CRequestSession::Run() {
  std::vector<uint8_t> request(kBufferStep);
  std::vector<uint8_t> reply;
  reply.reserve(kBufferStep);
  // One command object serves the whole session, so whatever it keeps lasts from one request to
  // the next.
  CRequestCommands commands(listener_.Host().Commands(), connectionId_, peerAddress_);
  // The plain pointer stays valid through the loop because Stop disconnects the object but leaves
  // deleting it to this thread.
  IpcTcpConnection* connection = connection_.load();
  if (connection) connection->SetTransactionTimeout(listener_.Options().idleTimeoutMs);
  while (connection && !StopRequested()) {
    bool grown = false;
    const ReceiveResult got = ReceiveRequest(*connection, request, &grown);
    if (got.closed) break;  // closed, failed, refused length or idle
    if (!got.lost) {
      const size_t length = commands.Dispatch(request.data(), got.length, reply);
      connection->Send(reply.data(), static_cast<uint32_t>(length));  // a failure shows at the next receive
      served_.fetch_add(1);
    }
    // Goes back to one step after a large frame, so that a single big request doesn't hold its
    // memory for the rest of the session.
    if (grown) {
      request.assign(kBufferStep, 0);
      request.shrink_to_fit();
    }
  }
  // The host hears of the end while the id is still reserved, so no new session can have the same
  // id yet.
  listener_.Host().ConnectionClosed(connectionId_);
  CloseConnection();
  return 0;
}

// ---- Listener -----------------------------------------------------------------------------------------

CRequestListener::CRequestListener(IRequestServerHost& host, uint32_t address, const RequestServerOptions& options)
    : CWorkerThread(u"request listener " + AddressText(address)), host_(host), address_(address), options_(options) {
  // Started last, since Run uses the members from its first line.
  Start();
}

CRequestListener::~CRequestListener() {
  if (!IsFinished() && !Stop(true)) {
    // Freeing a running thread's object would crash later; keep waiting, the log names the thread.
    while (!IsFinished()) WaitFinished(kStopPollMs, CWorkerThread::kStopPolls);
  }
  ReapSessions(true);
}

bool CRequestListener::Stop(bool wait) {
  CWorkerThread::Stop(false);
  {
    std::lock_guard<std::mutex> guard(waitingMutex_);
    // The lock keeps Run from moving or destroying the waiting connection during the wake-up.
    if (waiting_) waiting_->WakeServer();
  }
  if (!wait) return true;
  return WaitFinished(kStopPollMs, kStopPolls) || WaitFinished(kStopPollMs, CWorkerThread::kStopPolls);
}

size_t CRequestListener::SessionCount() const {
  std::lock_guard<std::mutex> guard(sessionsMutex_);
  return sessions_.size();
}

// Moves the ending sessions out under the lock and waits for them after releasing it, so
// SessionCount isn't held up by a slow session.
void CRequestListener::ReapSessions(bool all) {
  std::vector<std::unique_ptr<CRequestSession>> ending;
  {
    std::lock_guard<std::mutex> guard(sessionsMutex_);
    auto keep = std::stable_partition(sessions_.begin(), sessions_.end(),
                                      [&](const auto& s) { return !all && !s->IsFinished(); });
    std::move(keep, sessions_.end(), std::back_inserter(ending));
    sessions_.erase(keep, sessions_.end());
  }
  for (auto& session : ending) {
    // All are told to stop before the first wait, so their waiting times overlap instead of adding
    // up.
    if (!session->IsFinished()) session->Stop(false);
  }
  for (auto& session : ending) {
    if (!session->IsFinished() && !session->Stop(true)) {
      host_.Log(u"request server: " + session->Name() + u" did not end; left running");
      session.release();  // its thread still uses it
    }
  }
}

// Each turn opens a new connection object, waits for one client and hands the object to a session.
// A failed open ends the thread, and the monitor clears the slot on a later pass.
uint32_t CRequestListener::Run() {
  while (!StopRequested()) {
    auto connection = std::make_unique<IpcTcpConnection>();
    if (!connection->Open(&address_, 1)) {
      host_.Log(u"request server: cannot serve " + AddressText(address_) + u" port " +
                platform::fromUtf8(std::to_string(IpcNetPort(1))));
      port_.store(0);
      break;
    }
    port_.store(connection->ListenPort());
    {
      std::lock_guard<std::mutex> guard(waitingMutex_);
      // Published before the stop flag is read. Stop sets the flag and then looks at this pointer,
      // so either the flag is seen below or Stop finds something to wake.
      waiting_ = connection.get();
    }
    // A stop that came before the wait began would find nothing to wake.
    const bool accepted = !StopRequested() && connection->Listen() != 0;
    {
      std::lock_guard<std::mutex> guard(waitingMutex_);
      // Cleared before the connection goes to a session or is destroyed, so a later Stop can't
      // touch it through this pointer.
      waiting_ = nullptr;
    }
    if (!accepted) {
      IpcTcpStopServicingAddress(address_);
      connection->Disconnect();
      continue;
    }
    // A client accepted while the stop arrived is dropped without a session.
    if (StopRequested()) {
      connection->Disconnect();
      break;
    }
    uint32_t peer = 0;
    uint16_t peerPort = 0;
    if (connection->link()) platform::peerIpv4(connection->link()->socket, &peer, &peerPort);
    auto session = std::make_unique<CRequestSession>(std::move(connection), *this, peer, peerPort);
    host_.Log(u"request server: connection " + platform::fromUtf8(std::to_string(session->ConnectionId())) +
              u" from " + AddressText(peer) + u":" + platform::fromUtf8(std::to_string(peerPort)) + u" on " +
              AddressText(address_));
    // The pointer outlives the move into the list: sessions are reaped by this thread or after it
    // has finished, so none can vanish before Start.
    CRequestSession* started = session.get();
    {
      std::lock_guard<std::mutex> guard(sessionsMutex_);
      sessions_.push_back(std::move(session));
    }
    started->Start();
    // Finished sessions are collected after an accept, so SessionCount can include ended ones
    // until the next client comes.
    ReapSessions(false);
  }
  IpcTcpStopServicingAddress(address_);
  ReapSessions(true);
  return 0;
}

// ---- Address monitor ----------------------------------------------------------------------------------

AddressMonitor::AddressMonitor(IRequestServerHost& host, RequestServerOptions options)
    : CThreadBase(u"address monitor"), host_(host), options_(std::move(options)) {
  event_ = platform::Event::create(options_.eventName, true, false);
  Start();
}

AddressMonitor::~AddressMonitor() {
  Stop();
  while (!WaitUntilFinished(kFinishWaitMs)) {
    // Freeing the object under a running thread would crash; keep waiting, the log names the thread.
  }
}

// Flag first, then event: the woken thread resets the event and tests the flag next.
void AddressMonitor::Stop() {
  RequestStop();
  if (event_.valid()) event_.set();
}

std::vector<AddressMonitor::Served> AddressMonitor::ServedAddresses() const {
  std::lock_guard<std::mutex> guard(slotsMutex_);
  std::vector<Served> served;
  for (const auto& slot : slots_) {
    if (slot) served.push_back({slot->Address(), slot->Port()});
  }
  return served;
}

// Empties the slot under the lock but destroys the listener outside it, because that destructor
// can wait many seconds and would block ServedAddresses.
void AddressMonitor::DestroyListener(std::unique_ptr<CRequestListener>& slot) {
  std::unique_ptr<CRequestListener> listener;
  {
    std::lock_guard<std::mutex> guard(slotsMutex_);
    listener = std::move(slot);
  }
  listener.reset();
}

void AddressMonitor::RemoveFinishedListeners() {
  // Read without the lock: the slots are changed on the monitor thread alone, so the mutex is
  // needed for its writes and for other threads' reads.
  for (auto& slot : slots_) {
    if (slot && slot->IsFinished()) DestroyListener(slot);
  }
}

void AddressMonitor::Refresh() {
  const std::vector<uint32_t> own =
      options_.ownAddresses ? options_.ownAddresses() : platform::ownIpv4Addresses(false);
  const std::vector<uint32_t> served = ServedAddressTable(own, ReadListenAddresses());
  // Padded with zeros to 16 entries for the comparison. A changed order counts as a change, while
  // an empty table on the first pass equals the zeroed saved_ and the host isn't told.
  std::array<uint32_t, kSlots> table{};
  std::copy(served.begin(), served.end(), table.begin());
  if (table == saved_) return;
  // Stop every listener that goes first, so that they end together, then destroy them.
  std::vector<CRequestListener*> going;
  for (auto& slot : slots_) {
    if (slot && std::find(served.begin(), served.end(), slot->Address()) == served.end()) {
      slot->Stop(false);
      going.push_back(slot.get());
    }
  }
  for (auto& slot : slots_) {
    if (slot && std::find(going.begin(), going.end(), slot.get()) != going.end()) DestroyListener(slot);
  }
  for (uint32_t address : served) {
    bool isServed = false;
    for (const auto& slot : slots_) isServed = isServed || (slot && slot->Address() == address);
    if (isServed) continue;
    for (auto& slot : slots_) {
      if (slot) continue;
      auto listener = std::make_unique<CRequestListener>(host_, address, options_);
      std::lock_guard<std::mutex> guard(slotsMutex_);
      slot = std::move(listener);
      break;
    }
  }
  saved_ = table;
  // The new listeners may not have bound their ports yet at this point.
  host_.AddressesChanged(table[0]);
}

uint32_t AddressMonitor::Run() {
  while (!IsStopRequested()) {
    RemoveFinishedListeners();
    Refresh();
    passes_.fetch_add(1);
    if (IsStopRequested()) break;
    if (event_.valid()) {
      // Reset before the next pass reads the addresses, so a signal that comes during that pass
      // stays set and brings another one.
      if (event_.wait(options_.monitorWaitMs).isSignaled()) event_.reset();
    } else {
      // Without an event the wait is cut into 100 ms sleeps, 100 of them for 10000 ms, so a stop
      // is noticed soon.
      for (uint32_t waited = 0; waited < options_.monitorWaitMs && !IsStopRequested(); waited += 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Stop all listeners first so that they end together.
  for (auto& slot : slots_) {
    if (slot) slot->Stop(false);
  }
  for (auto& slot : slots_) {
    if (slot) DestroyListener(slot);
  }
  // Comes last because the destructor waits for this mark and then frees the members.
  MarkFinished();
  return 0;
}

}  // namespace hmi
