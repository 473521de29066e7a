// The listening threads of the IPC command server and its start and stop.
#include "control/server/ipc_server.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "control/controller/control_app.h"
#include "control/runfile/run_file_section_reply.h"
#include "control/server/ipc_transport_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/kernel/kernel.h"
#include "platform/net/net.h"
#include "platform/fs/file.h"
#include "platform/text/utf.h"

namespace control {

namespace {

// Hands the heap's free pages back to the system. Memory freed by ended
// connections lies between blocks still in use and in the arenas of threads
// that have gone, where free() alone never returns it: without this, the
// memory a burst of clients took stays with the process.
void ReturnFreeMemory() { ::malloc_trim(0); }

// Site of the server host's reports.
constexpr uint32_t kModuleServer = 4001;

}  // namespace

// ---- IpcNetServer ---------------------------------------------------------------------

IpcNetServer::IpcNetServer(int32_t kind, const uint32_t* address, const ServerContext& context)
    : kind_(kind), context_(context) {
  if (address) {
    address_ = *address;
    hasAddress_ = true;
  }
  if (!context_.transport) context_.transport = &GetIpcTransportApi();
  context_.transport->AddRef();
}

IpcNetServer::~IpcNetServer() {
  Shutdown();
  // A listen that was not woken keeps Run going; it must end before the
  // list and the binding go: wake it again until it has.
  while (!WaitUntilRunEnded(1000)) WakeListen();
  ReapConnectionThreads(true);
  context_.transport->ReleaseRef();
}

void IpcNetServer::WakeListen() {
  std::lock_guard<std::mutex> guard(listenMutex_);
  IpcTransportApi& api = *context_.transport;
  if (listening_ && api.wakeServer) api.wakeServer(listening_);
}

void IpcNetServer::ClearListening() {
  std::lock_guard<std::mutex> guard(listenMutex_);
  listening_ = nullptr;
}

void IpcNetServer::Shutdown() {
  RequestStop();
  WakeListen();
  Terminate(kShutdownWaitMs);
}

std::unique_ptr<IpcCommandThread> IpcNetServer::CreateConnectionThread(IpcNetHandle connection) {
  return std::make_unique<IpcCommandThread>(connection, this, context_);
}

size_t IpcNetServer::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(listMutex_);
  return threads_.size();
}

std::u16string IpcNetServer::PeerTextOf(IpcNetHandle connection) const {
  if (kind_ != kKindTcp) return u"local channel";
  // The handle is the library's TCP connection object; its link holds the
  // accepted socket.
  const auto* tcp = static_cast<const IpcTcpConnection*>(connection);
  const IpcTcpLink* link = tcp ? tcp->link() : nullptr;
  uint32_t address = 0;
  uint16_t port = 0;
  if (!link || !platform::peerIpv4(link->socket, &address, &port)) return u"tcp (peer unknown)";
  return platform::fromUtf8("tcp " + platform::ipv4ToText(address) + ":" + std::to_string(port));
}

uint32_t IpcNetServer::Run() {
  IpcTransportApi& api = *context_.transport;
  if (!api.createConnectionEx || !api.listen || !api.disconnect) return 0;
  const uint32_t* address = hasAddress_ ? &address_ : nullptr;
  bool localRefused = false;  // the last try to open the local channel failed
  while (!IsStopRequested()) {
    IpcNetHandle connection = api.createConnectionEx(kind_, address);
    if (!connection) {
      // A TCP server whose address cannot be served ends; the address monitor starts it again. The
      // local channel has no one else to start it: its connection point is made again until it can
      // be (its names may still be held by what a killed controller left, or by a client that was
      // connecting to it), so that the controller does not stay unreachable.
      if (kind_ == kKindTcp) break;
      if (!localRefused && context_.eventLog) {
        context_.eventLog->ReportError(kModuleServer, __LINE__,
                                       u"The local channel cannot be opened yet; trying again");
      }
      localRefused = true;
      for (uint32_t waited = 0; waited < kLocalRetryMs && !IsStopRequested(); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    localRefused = false;
    {
      std::lock_guard<std::mutex> guard(listenMutex_);
      listening_ = connection;
    }
    if (IsStopRequested()) {
      // A stop that came before the listen began: its wake-up was missed.
      ClearListening();
      api.disconnect(connection);
      if (api.destroyHandle) api.destroyHandle(connection);
      break;
    }
    if (api.listen(connection) == 0) {
      ClearListening();
      api.disconnect(connection);
      // The connection is not used again.
      if (api.destroyHandle) api.destroyHandle(connection);
      continue;
    }
    ClearListening();
    if (IsStopRequested()) {
      // Accepted just as the server stops: the client is let go at once.
      api.disconnect(connection);
      if (api.destroyHandle) api.destroyHandle(connection);
      break;
    }
    accepted_.fetch_add(1);
    std::unique_ptr<IpcCommandThread> thread;
    try {
      thread = CreateConnectionThread(connection);
      thread->SetPeerText(PeerTextOf(connection));
    } catch (...) {
      thread.reset();
    }
    if (!thread) {
      api.disconnect(connection);
      if (api.destroyHandle) api.destroyHandle(connection);
      continue;
    }
    if (thread->Start()) {
      std::lock_guard<std::mutex> guard(listMutex_);
      threads_.push_back(std::move(thread));
    }
    // A thread that did not start closes its connection when destroyed.
    ReapConnectionThreads(false);
  }
  ReapConnectionThreads(true);
  if (api.stopServicingAddress) api.stopServicingAddress(kind_, address);
  return 0;
}

size_t IpcNetServer::ReapConnectionThreads(bool all) {
  std::vector<std::unique_ptr<IpcCommandThread>> ending;
  {
    std::lock_guard<std::mutex> guard(listMutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (all || (*it)->GetState() == UTThread::kFinished) {
        ending.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& thread : ending) thread->Shutdown();
  const size_t ended = ending.size();
  ending.clear();  // each destructor waits until its loop has returned
  if (ended > 0) ReturnFreeMemory();
  return ended;
}

// ---- IpcAddressMonitor ------------------------------------------------------------------

IpcAddressMonitor::IpcAddressMonitor(const ServerContext& context, AddressSource source, uint32_t cycleMs)
    : context_(context), source_(std::move(source)), cycleMs_(cycleMs) {
  if (!source_) source_ = &IpcAddressMonitor::ReadOwnAddresses;
  termination_ = std::make_unique<platform::Event>(
      platform::Event::create(std::u16string_view(u"IpcAddressMonitor_TerminationEvent"), true, false));
  // A name left set by an earlier monitor of this panel must not stop this one.
  if (*termination_) termination_->reset();
}

IpcAddressMonitor::~IpcAddressMonitor() {
  if (GetState() == kRunning || IsRunActive()) {
    SignalTermination();
    Terminate(kShutdownWaitMs);
  }
  WaitUntilRunEnded();
  StopAllServers();
}

void IpcAddressMonitor::SignalTermination() {
  RequestStop();
  if (*termination_) termination_->set();
}

void IpcAddressMonitor::Shutdown() {
  SignalTermination();
  Terminate(kShutdownWaitMs);
}

bool IpcAddressMonitor::ReadOwnAddresses(std::vector<uint32_t>& addresses) {
  const ListenSetting setting = ReadListenSetting();
  addresses.clear();
  if (setting.all) {
    addresses = platform::ownIpv4Addresses(false);
    return true;
  }
  const std::vector<uint32_t> own = platform::ownIpv4Addresses(true);
  for (uint32_t a : setting.addresses)
    if (std::find(own.begin(), own.end(), a) != own.end()) addresses.push_back(a);
  return true;
}

namespace {
std::mutex g_addressHookMutex;
std::function<void()> g_addressHook;
}  // namespace

void IpcAddressMonitor::SetAddressChangeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(g_addressHookMutex);
  g_addressHook = std::move(hook);
}

uint32_t IpcAddressMonitor::Run() {
  while (!IsStopRequested()) {
    bool wait = true;
    try {
      ReapFinishedServers();
      ReapFinishedConnections();
      if (ReadAddresses()) {
        StopVanishedServers();
        StartNewServers();
      }
    } catch (...) {
      wait = false;  // the next cycle starts at once
    }
    {
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> hold(g_addressHookMutex);
        hook = g_addressHook;
      }
      if (hook) {
        std::vector<uint32_t> own = platform::ownIpv4Addresses();
        if (!ownAddressesRead_ || own != lastOwnAddresses_) {
          ownAddressesRead_ = true;
          lastOwnAddresses_ = std::move(own);
          hook();
        }
      }
    }
    cycles_.fetch_add(1);
    if (IsStopRequested()) break;
    if (wait) {
      if (*termination_) {
        termination_->wait(cycleMs_);
      } else {
        return 0;  // no event to wait on: nothing can wake the monitor
      }
    }
  }
  StopAllServers();
  return 0;
}

void IpcAddressMonitor::ReapFinishedServers() {
  for (Entry& e : entries_)
    if (e.server && e.server->GetState() == kFinished) RemoveEntry(e);
}

void IpcAddressMonitor::ReapFinishedConnections() {
  for (Entry& e : entries_)
    if (e.server) e.server->ReapFinishedConnections();
  if (alsoReaped_) alsoReaped_->ReapFinishedConnections();
}

bool IpcAddressMonitor::ReadAddresses() {
  std::vector<uint32_t> addresses;
  try {
    if (!source_(addresses)) return false;
  } catch (...) {
    return false;
  }
  current_.fill(0);
  currentCount_ = 0;
  for (uint32_t a : addresses) {
    if (currentCount_ == kMaxServers) break;
    if (a == 0) continue;
    current_[currentCount_++] = a;
  }
  return true;
}

void IpcAddressMonitor::StopVanishedServers() {
  for (Entry& e : entries_) {
    if (!e.server) continue;
    const bool current = std::find(current_.begin(), current_.begin() + currentCount_, e.address) !=
                         current_.begin() + currentCount_;
    if (!current) {
      e.server->Shutdown();
      RemoveEntry(e);
    }
  }
}

bool IpcAddressMonitor::IsServed(uint32_t address) const {
  for (const Entry& e : entries_)
    if (e.server && e.address == address) return true;
  return false;
}

void IpcAddressMonitor::StartNewServers() {
  for (uint32_t i = 0; i < currentCount_; ++i) {
    const uint32_t address = current_[i];
    if (IsServed(address)) continue;
    Entry* free = nullptr;
    for (Entry& e : entries_)
      if (!e.server) {
        free = &e;
        break;
      }
    if (!free) return;
    auto server = std::make_unique<IpcNetServer>(IpcNetServer::kKindTcp, &address, context_);
    server->Start();
    std::lock_guard<std::mutex> guard(entriesMutex_);
    free->address = address;
    free->server = std::move(server);
  }
}

void IpcAddressMonitor::RemoveEntry(Entry& entry) {
  std::unique_ptr<IpcNetServer> server;
  {
    std::lock_guard<std::mutex> guard(entriesMutex_);
    server = std::move(entry.server);
    entry.address = 0;
  }
  server.reset();
}

void IpcAddressMonitor::StopAllServers() {
  for (Entry& e : entries_) {
    if (!e.server) continue;
    e.server->Shutdown();
    RemoveEntry(e);
  }
}

std::vector<uint32_t> IpcAddressMonitor::ServedAddresses() const {
  std::lock_guard<std::mutex> guard(entriesMutex_);
  std::vector<uint32_t> out;
  for (const Entry& e : entries_)
    if (e.server) out.push_back(e.address);
  return out;
}

// ---- CommHost and the runtime's server ----------------------------------------------------

CommHost::CommHost(const ServerContext& context, IpcAddressMonitor::AddressSource source, uint32_t cycleMs)
    : local_(std::make_unique<IpcNetServer>(IpcNetServer::kKindLocal, nullptr, context)),
      monitor_(std::make_unique<IpcAddressMonitor>(context, std::move(source), cycleMs)),
      link_(std::make_unique<StandbyLink>(context.eventLog)) {
  monitor_->ReapAlso(local_.get());
  ControlApp* app = context.app;
  runFile_ = [app]() { return app != nullptr ? app->GetProjectName() : std::u16string(); };
}

CommHost::~CommHost() {
  link_->Stop();
  Stop();
  monitor_.reset();
  local_.reset();
}

void CommHost::Start() {
  if (started_) return;
  started_ = true;
  local_->Start();
  monitor_->Start();
}

void CommHost::Stop() {
  if (!started_) return;
  started_ = false;
  monitor_->Shutdown();
  local_->Shutdown();
}

int32_t CommHost::ReadStandbyConfig() {
  const std::u16string path = runFile_ ? runFile_() : std::u16string();
  if (path.empty()) return kNoStandbySection;
  ReplyStreamBuf buffer(200);
  opstream out(&buffer);
  // A host path (as tests and the program's own default give it) or a panel path.
  const platform::HostPath host(path[0] == u'/' ? platform::toUtf8(path) : std::string());
  if (path[0] == u'/') {
    ReadRunFileSection(host, kStandbySection, kWholeSection, kStandbySectionLimit, kSectionReplyShort, out);
  } else {
    ReadRunFileSection(path, kStandbySection, kWholeSection, kStandbySectionLimit, kSectionReplyShort, out);
  }
  ipstream in(&buffer);
  const uint16_t status = in.ReadU16();
  in.ReadU16();
  const uint16_t count = in.ReadU16();
  if (!in.good() || status != 0 || count > kStandbySectionLimit) return kNoStandbySection;
  uint8_t block[kStandbySectionLimit] = {};
  in.ReadBytes(block, count);
  if (!in.good()) return kNoStandbySection;
  StandbyLink::Settings settings = link_->GetSettings();
  const int32_t r = ParseStandbySection(block, count, &settings);
  if (r != kNoStandbySection) link_->SetSettings(settings);
  return r;
}

int32_t CommHost::ParseStandbySection(const uint8_t* block, size_t count, StandbyLink::Settings* settings) {
  if (count > kStandbySectionLimit) return kNoStandbySection;
  // 16-bit little-endian words and a u32-counted 8-bit string.
  size_t at = 0;
  bool ok = true;
  auto u16 = [&]() -> uint16_t {
    if (at + 2 > count) {
      ok = false;
      return 0;
    }
    const uint16_t v = static_cast<uint16_t>(block[at] | (block[at + 1] << 8));
    at += 2;
    return v;
  };
  if (u16() != 0xFFC0 || !ok || u16() != 2 || !ok) return kNoStandbySection;
  StandbyLink::Settings read = *settings;
  const uint16_t mode = u16();
  const uint16_t role = u16();
  read.linkMode = mode == 1 ? static_cast<uint16_t>(role + 1) : 0;
  read.switchPort = u16();
  read.switchOnMinor = u16();
  for (int i = 0; i < 6; ++i) u16();
  if (!ok || at + 4 > count) return kNoStandbySection;
  uint32_t length = block[at] | (block[at + 1] << 8) | (block[at + 2] << 16) | (uint32_t(block[at + 3]) << 24);
  at += 4;
  // A name that runs past the section is cut at its end; the end token is not read.
  length = std::min<uint32_t>(length, static_cast<uint32_t>(count - at));
  std::string name(reinterpret_cast<const char*>(block + at), length);
  name = name.substr(0, name.find('\0'));
  const std::u16string wide = platform::fromCodePage(name);
  std::fill(std::begin(read.partnerName), std::end(read.partnerName), u'\0');
  std::copy_n(wide.begin(), std::min<size_t>(wide.size(), StandbyLink::kNameCapacity - 1), read.partnerName);
  *settings = read;
  return read.partnerName[0] == 0 ? StandbyLink::kEmptyPartnerName : 0;
}

int32_t CommHost::OnLoad() {
  int32_t r = ReadStandbyConfig();
  if (r == kNoStandbySection) return r;
  link_->SetConfigurationStatus(0);
  if (link_->GetSettings().linkMode == 0) return r;
  if (r == 0) r = link_->HeartbeatThreadExists() ? link_->Restart() : link_->Start();
  if (r != 0) link_->SetConfigurationStatus(r);
  return r;
}

int32_t CommHost::OnLogicStart() {
  const int32_t r = ReadStandbyConfig();
  if (link_->GetSettings().linkMode == 1) link_->MarkRunning();
  return r;
}

void CommHost::OnLogicStop() {
  ReadStandbyConfig();
  if (link_->GetSettings().linkMode == 1) link_->MarkStopping();
}

void CommHost::Shutdown() {
  Stop();
  link_->Stop();
}

void CommHost::RequestLinkStop() {
  const int32_t r = ReadStandbyConfig();
  if (r == kNoStandbySection || link_->GetSettings().linkMode == 0) return;
  if (r != 0) {
    link_->SetConfigurationStatus(r);
  } else {
    link_->RequestHeartbeatStop();
  }
}

namespace {
std::mutex g_hostMutex;
std::unique_ptr<CommHost> g_host;
}  // namespace

bool StartIpcServer(ControlApp& app) { return StartIpcServer(static_cast<ControlAppBase&>(app)); }

bool StartIpcServer(ControlAppBase& app) {
  std::lock_guard<std::mutex> guard(g_hostMutex);
  if (g_host) return false;
  ServerContext context;
  context.database = &app.GetVariableDatabase();
  context.eventLog = &app.GetEventLog();
  context.app = dynamic_cast<ControlApp*>(&app);
  context.transport = &GetIpcTransportApi();
  g_host = std::make_unique<CommHost>(context);
  g_host->Start();
  // Without the IPC library nothing listens. The controller runs on; the log
  // says which file is missing.
  if (!context.transport->IsLoaded()) {
    const std::u16string why = platform::fromUtf8(context.transport->LastLoadError());
    app.GetEventLog().ReportError(kModuleServer, __LINE__, u"No IPC client can connect: " + why);
  }
  return true;
}

void StopIpcServer() {
  std::unique_ptr<CommHost> host;
  {
    std::lock_guard<std::mutex> guard(g_hostMutex);
    host = std::move(g_host);
  }
  host.reset();  // stops the monitor (and every TCP server), then the local server
}

void TellCommHost(CommHostEvent event) {
  // The controller's thread is the only caller; the host lives until StopIpcServer.
  CommHost* host = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_hostMutex);
    host = g_host.get();
  }
  if (host == nullptr) return;
  switch (event) {
    case CommHostEvent::kLoaded:
      host->OnLoad();
      break;
    case CommHostEvent::kLogicStarted:
      host->OnLogicStart();
      break;
    case CommHostEvent::kLogicStopped:
      host->OnLogicStop();
      break;
    case CommHostEvent::kShutdown:
      host->Shutdown();
      break;
  }
}

bool IpcServerRunning() {
  std::lock_guard<std::mutex> guard(g_hostMutex);
  return g_host != nullptr;
}

}  // namespace control
