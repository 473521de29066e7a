/*
 * Runs the client side of one OPC server connection as a state machine on a worker thread. Groups
 * and items are set up first; after that, other threads leave their wishes in atomics, a write
 * queue per group and a single request slot, and the worker picks them up pass by pass. A lost
 * connection is invalidated, cleaned up, waited out and made again, with each group's wanted state
 * kept in a remembered copy meanwhile. The server pointer, the callback sink and the request slot
 * each have their own lock because callbacks or callers reach them while the worker runs.
 */
#include "hmi/opc/opc_server.h"

#include <cstring>

#include "hmi/base/path_spec.h"
#include "platform/com/classes.h"
#include "platform/com/connection_points.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "platform/time/ticks.h"

namespace hmi::opc {

namespace {

constexpr std::u16string_view kConnect = u"COPCServer::Connect";
constexpr std::u16string_view kHint = u"HINT: Please ensure OPC server is installed and operational.";

// The server whose worker runs on this thread (none on other threads).
thread_local const COPCServer* tWorkerOf = nullptr;

}  // namespace

const OpcStreamFormats& StreamFormats() {
  // A function-local static is initialised once even when several threads make the first call
  // together, so no lock is needed here.
  static const OpcStreamFormats formats{
      static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"OPCSTMFORMATDATA")),
      static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"OPCSTMFORMATDATATIME")),
      static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"OPCSTMFORMATWRITECOMPLETE"))};
  return formats;
}

std::shared_ptr<COPCServer> COPCServer::Create(std::shared_ptr<IOpcHost> host) {
  // The constructor is private, which std::make_shared could not reach. The object must be owned
  // by a shared_ptr from the start, because StartWorker and GetAdviseSink take shared and weak
  // references to it.
  return std::shared_ptr<COPCServer>(new COPCServer(std::move(host)));
}

COPCServer::COPCServer(std::shared_ptr<IOpcHost> host)
    : CWorkerThread(u"OPC server"), host_(std::move(host)) {}

COPCServer::~COPCServer() {
  // The worker holds the server while it runs, so it has ended (or is ending in its last act) here.
  groupsByHandle_.clear();
  // This map owns the groups and the handle map has only raw pointers to them, so the handle map
  // is emptied first.
  groupsByName_.clear();
}

void COPCServer::Configure(std::optional<std::u16string> node, std::u16string progId,
                           std::optional<std::u16string> file) {
  node_ = std::move(node);
  progId_ = std::move(progId);
  file_ = std::move(file);
  // Node "PC1" with ProgID "A.B" shows as "PC1/A.B"; a missing or empty node leaves just "A.B".
  displayName_ = node_ && !node_->empty() ? *node_ + u"/" + progId_ : progId_;
  configured_ = true;
}

bool COPCServer::Matches(const OpcServerAddress& address) const {
  OpcServerAddress own;
  own.node = node_;
  own.progId = progId_;
  own.file = file_;
  return SameOpcServer(own, address);
}

bool COPCServer::IsCompanion() const { return IsCompanionProgId(progId_); }

// Creates the local group only; nothing is asked of the server until Connect walks the groups. The
// number in the device address becomes the group's deadband.
HRESULT COPCServer::AddGroup(const OpcDevice& device) {
  CPathSpec spec;
  spec.Set(device.address);
  if (!configured_) return E_FAIL;
  const OPCHANDLE handle = nextGroupHandle_++;
  // On the companion a device without conditional scan is filed under its second name. AddItem has
  // to choose its lookup name to match, so the two rules must change together.
  const std::u16string name = IsCompanion() && device.conditionalScan == 0 ? device.secondName : device.name;
  auto group = std::make_unique<COPCGroup>(this, static_cast<float>(spec.Number()),
                                           static_cast<uint32_t>(device.updateRateMs), name, handle);
  group->conditionalScan = device.conditionalScan != 0;
  group->option = device.option != 0;
  // The raw pointer has to be taken before the next line moves the group away and leaves this
  // variable null.
  groupsByHandle_[handle] = group.get();
  groupsByName_[name] = std::move(group);
  return S_OK;
}

HRESULT COPCServer::AddItem(const OpcPoint& point) {
  // On the companion a point whose device name is "#Fast" is looked up as "#Fast", while one with
  // "Fast" is looked up by its second name. Other servers use the device name in both cases.
  const bool byDevice = !IsCompanion() || (!point.deviceName.empty() && point.deviceName[0] == u'#');
  const std::u16string& name = byDevice ? point.deviceName : point.secondName;
  COPCGroup* group = FindGroup(name);
  if (group == nullptr) {
    Print(u"COPCServer::AddItem", kLogLookup, u"Unable to find group, %s, in local group list.",
          point.deviceName);
    return E_FAIL;
  }
  group->AddPoint(point);
  return S_OK;
}

// Takes no lock, like FindGroupByHandle: both rely on the groups being added before the worker
// starts. Null means an unknown name.
COPCGroup* COPCServer::FindGroup(std::u16string_view name) const {
  const auto found = groupsByName_.find(std::u16string(name));
  return found == groupsByName_.end() ? nullptr : found->second.get();
}

COPCGroup* COPCServer::FindGroupByHandle(OPCHANDLE handle) const {
  const auto found = groupsByHandle_.find(handle);
  return found == groupsByHandle_.end() ? nullptr : found->second;
}

bool COPCServer::StartWorker() {
  state_.store(kStateStarting);
  // The hold is taken before the thread starts, since a quick worker could reach Detach before
  // Start returns. If the start fails it must be dropped again, or the server would own itself and
  // never be freed.
  self_ = shared_from_this();
  if (Start()) return true;
  self_.reset();
  return false;
}

void COPCServer::Detach() {
  // Tells the worker's own ending from a call on another thread: Run sets this thread-local value,
  // so it matches only on the worker.
  if (tWorkerOf != this) {
    // Abandoned by the driver: the thread counts as finished and keeps its hold on the server.
    CWorkerThread::Detach();
    return;
  }
  // Moving the hold into a local empties the member but keeps the server alive through the base
  // call. The local is destroyed on return, after the last use of the object.
  std::shared_ptr<COPCServer> last = std::move(self_);
  CWorkerThread::Detach();
  // `last` may delete the server here: nothing touches it after this.
}

// Records the wish only; FlushWrites notices that wanted differs from applied and switches the
// group on the worker. The second copy in remembered outlives a reconnect, where Connect clears
// wanted. A return of 1 means recorded, not yet carried out.
int32_t COPCServer::EnableGroup(std::u16string_view name, bool enable) {
  COPCGroup* group = FindGroup(name);
  if (group == nullptr) {
    Print(u"COPCServer::EnableGroup", kLogError, u"CLIENT ERROR:  Unable to find group %s.", name);
    return 0;
  }
  const uint8_t wanted = enable ? 1 : 0;
  group->wanted.store(wanted);
  group->remembered.store(wanted);
  return 1;
}

int32_t COPCServer::WriteNewData(std::u16string_view name, std::u16string_view address, const void* value,
                                 int32_t dataType, int32_t textLength, int32_t pointId) {
  if (State() != kStateRunning) return 0;
  COPCGroup* group = FindGroup(name);
  if (group == nullptr) {
    Print(u"COPCServer::WriteNewData", kLogLookup, u"Unable to find group, %s, in local group list.", name);
    return 0;
  }
  // A group with both conditional scan and the option set takes writes only while it is wanted;
  // the caller gets 0, as for an unknown group or a server that is not running.
  if (group->conditionalScan && group->option && group->wanted == 0) return 0;
  return group->WriteNewData(address, value, dataType, textLength, pointId);
}

// There is one slot, so a request that is still pending is replaced and its callback dropped
// uncalled. Numbers start at 1. The state is stored last because the worker polls it without the
// lock.
uint32_t COPCServer::PostItemRequest(ItemRequest request, std::function<void(int32_t)> answered) {
  std::lock_guard<std::mutex> guard(requestLock_);
  request_ = std::move(request);
  request_.sequence = ++requestSequence_;
  answered_ = std::move(answered);
  requestState_.store(kRequestPending);
  return request_.sequence;
}

bool COPCServer::WithdrawItemRequest(uint32_t sequence) {
  std::lock_guard<std::mutex> guard(requestLock_);
  // Both tests are made under the lock the worker takes the request with, so a request is either
  // withdrawn or carried out, not both.
  if (request_.sequence != sequence || requestState_.load() != kRequestPending) return false;
  answered_ = nullptr;
  requestState_.store(kRequestAnswered);
  return true;
}

COPCServer::ItemRequest COPCServer::ItemRequestRecord() const {
  std::lock_guard<std::mutex> guard(requestLock_);
  return request_;
}

void COPCServer::CompleteOutstandingCallback() {
  int32_t n = outstandingCallbacks_.load();
  // A failed exchange reloads n, so the zero test is repeated with the current count. If two
  // threads complete at a count of 1, one brings it to 0 and the other stops there, as does a late
  // completion after the count was reset.
  while (n > 0 && !outstandingCallbacks_.compare_exchange_weak(n, n - 1)) {
  }
}

std::u16string COPCServer::GetErrorString(HRESULT hr) {
  // The callbacks ask too: a reference of their own, so that the worker's release cannot end it meanwhile.
  ComPtr<IOPCServer> server;
  {
    std::lock_guard<std::mutex> guard(serverLock_);
    server = server_;
  }
  if (!server) return u"Server not OK. Cannot format error message.";
  char16_t* text = nullptr;
  // The server's own text comes first, then the system's text for the code, then a fixed sentence.
  // The string is COM task memory, so it is copied and freed here.
  if (SUCCEEDED(server->GetErrorString(hr, 0x800, &text)) && text != nullptr) {
    std::u16string result(text);
    CoTaskMemFree(text);
    if (result.size() > 259) result.resize(259);
    return result;
  }
  std::u16string system = platform::com::errorText(hr);
  if (system.empty()) return u"OPC Server failed GetErrorString.";
  if (system.size() > 260) system.resize(260);
  return system;
}

// Builds the sink on first use and hands out the same one until CleanupConnection drops it, so
// each connection gets a fresh sink. Without a host there is none, and callers must expect null.
ComPtr<TAdviseSink> COPCServer::GetAdviseSink() {
  std::lock_guard<std::mutex> guard(sinkLock_);
  if (!host_) return nullptr;
  if (!sink_) {
    // The sink gets a weak reference because the server holds the sink; a strong one would keep
    // both alive for good.
    sink_ = ComPtr<TAdviseSink>::adopt(new TAdviseSink(weak_from_this()));
    // The events of the alarms client become alarm records for the main window; the handler holds what it
    // uses, so an event that comes late touches no freed server.
    sink_->SetEventHandler([host = host_, name = displayName_](OPCHANDLE, BOOL, BOOL, DWORD count,
                                                                ONEVENTSTRUCT* events) {
      return PostOpcEvents(count, events, name, [&host](platform::WParam n, platform::LParam records) {
        return host->PostAlarmEvents(n, records);
      });
    });
  }
  return sink_;
}

// ---- the worker ----------------------------------------------------------------------------------------

uint32_t COPCServer::Run() {
  tWorkerOf = this;
  // In the multithreaded apartment COM delivers callbacks on its own threads. The worker pumps no
  // messages and may sleep or wait for callbacks without blocking them.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  state_.store(kStateFirstAttempt);
  int32_t j = 0;
  int32_t i = 0;
  bool stopSeen = false;
  for (;;) {
    if (delayedEnable_.load()) {
      DelayedEnable();
      delayedEnable_.store(false);
    }
    // Each pass performs one step for the state read here; a change made during the step takes
    // effect on the next pass.
    switch (state_.load()) {
      case kStateFirstAttempt:
        state_.store(SUCCEEDED(Connect()) ? kStateRunning : kStateLost);
        break;
      case kStateRunning:
        // j counts passes since the last write. A pass that sent something sets it to -1, and the
        // increment below makes it 0. The next ten passes then run without sleeping, so a burst of
        // writes goes out quickly.
        if (FlushWrites() > 0) j = -1;
        if (requestState_.load() == kRequestPending) SetOPCItemState();
        // After a write the first check comes at j = 498, since (498 + 2) % 500 is 0, and the next
        // at 998.
        if ((j + 2) % kCheckPasses == 0) CheckConnection();
        if (j >= 10) platform::sleepMs(kPassMs);
        break;
      case kStateLost:
        // The count is cleared first, because CleanupConnection waits until it is 0 and a lost
        // server may never send the missing completions.
        outstandingCallbacks_.store(0);
        InvalidateAllGroups();
        CleanupConnection();
        state_.store(kStateWaiting);
        break;
      case kStateWaiting:
        // 1000 passes with a 10 ms sleep each give about ten seconds before the next attempt. A
        // failed attempt goes through the lost state again and starts the wait anew.
        if (++i >= kReconnectPasses) {
          state_.store(kStateReconnecting);
          i = 0;
        }
        platform::sleepMs(kPassMs);
        break;
      case kStateReconnecting:
        if (FAILED(Connect())) {
          state_.store(kStateLost);
        } else {
          // Connect leaves wanted at 0 for each group, so the remembered states are restored
          // before the server counts as running. The first attempt does not do this: there the
          // groups wait for RequestDelayedEnable or EnableGroup.
          DelayedEnable();
          state_.store(kStateRunning);
        }
        break;
      default:
        break;
    }
    ++j;
    if (StopRequested()) {
      // A stop takes effect no earlier than the second pass that sees it, and not after a pass
      // that sent writes, where j is now 0. Writes that are still flowing can therefore go out
      // before the worker ends.
      if (stopSeen && j != 0) break;
      stopSeen = true;
    }
  }
  state_.store(kStateStopping);
  // Unlike the lost state, this path keeps the outstanding count, so the cleanup waits for
  // completions still due. It must come before CoUninitialize, as interfaces may not be released
  // after COM is shut down on the thread.
  CleanupConnection();
  CoUninitialize();
  return 0;
}

// Resolves the class, creates the object, takes its server interface, checks that it runs and then
// connects the groups. A failure returns at once with what was set up so far; the caller moves to
// the lost state, whose cleanup undoes it by the attached_ and groupsUp_ flags.
HRESULT COPCServer::Connect() {
  // The node "." is the local computer (the node itself stays as configured: others read it).
  if (node_ && !node_->empty() && *node_ != u".") {
    constexpr std::u16string_view kRemote = u"XJOPCServer::ConnectToRemoteRegistry()";
    Print(kRemote, kLogError, u"CLIENT ERROR: Failed to access remote computer (%s).", *node_);
    Print(kRemote, kLogError, u"HINT: Remote registry connections not supported on CE.");
    return E_FAIL;
  }
  if (progId_.empty()) {
    Print(kConnect, kLogError, u"CLIENT ERROR: No server address, unable to connect!");
    return E_FAIL;
  }
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::ClassesRoot), progId_ + u"\\CLSID",
               platform::RegAccess::Read) != 0) {
    Print(kConnect, kLogError, u"CLIENT ERROR: Failed to find server configuration in registry for (%s).",
          progId_);
    Print(kConnect, kLogError, kHint);
    return E_FAIL;
  }
  std::u16string text;
  // The empty name reads the key's default value. The limit is in bytes at two per character: 127
  // characters (254) pass and 128 (256) are refused.
  if (key.getString(u"", &text) != 0 || text.size() * 2 >= 256) {
    Print(kConnect, kLogError, u"CLIENT ERROR: Failed to read server configuration for (%s).", progId_);
    Print(kConnect, kLogError, kHint);
    key.close();
    return E_FAIL;
  }
  key.close();
  HRESULT hr = CLSIDFromString(text.c_str(), &clsid_);
  if (FAILED(hr)) {
    Print(kConnect, kLogError, u"CLIENT ERROR: Failed to parse configuration for (%s).", progId_);
    Print(kConnect, kLogError, u"RETURNED ERROR: %s", platform::com::errorText(hr));
    Print(kConnect, kLogError, kHint);
    return E_FAIL;
  }
  const auto connectFailed = [&](HRESULT failure) {
    Print(kConnect, kLogError, u"CLIENT ERROR: Failed to connect to OPC server (%s).", progId_);
    Print(kConnect, kLogError, u"RETURNED ERROR: %s", platform::com::errorText(failure));
    Print(kConnect, kLogError, kHint);
    Print(kConnect, kLogError, kHint);
  };
  ComPtr<IUnknown> object;
  if (IsCompanion()) {
    hr = CLSIDFromProgID(progId_.c_str(), &clsid_);
    if (FAILED(hr)) {
      Print(kConnect, kLogError, u"CLIENT ERROR: Failed to parse configuration for (%s).", progId_);
      Print(kConnect, kLogError, kHint);
      return E_FAIL;
    }
    hr = CoCreateInstance(clsid_, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.putVoid());
    if (FAILED(hr)) connectFailed(hr);
  } else {
    hr = CoCreateInstance(clsid_, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.putVoid());
  }
  // A success code without an object is treated as a failure too, as the code below uses the
  // object unchecked.
  if (FAILED(hr) || !object) {
    connectFailed(FAILED(hr) ? hr : E_FAIL);
    return E_FAIL;
  }
  if (file_ && !file_->empty()) {
    ComPtr<IPersistFile> persist = object.as<IPersistFile>();
    if (!persist) {
      Print(kConnect, kLogError, u"CLIENT ERROR: Failed to obtain IPersistFile inteface.");
      return E_FAIL;
    }
    if (FAILED(persist->Load(file_->c_str(), 0))) {
      Print(kConnect, kLogError, u"CLIENT ERROR: Failed to load configuration file (%s).", *file_);
      return E_FAIL;
    }
  }
  {
    // Only the worker changes this pointer, so it may read it without the lock; the lock is for
    // GetErrorString, which copies the pointer on other threads.
    std::lock_guard<std::mutex> guard(serverLock_);
    server_ = object.as<IOPCServer>();
  }
  object.reset();
  if (!server_) {
    Print(kConnect, kLogError, u"CLIENT ERROR: Failed to attach to OPC server (%s).", progId_);
    Print(kConnect, kLogError, u"RETURNED ERROR: %s", platform::com::errorText(E_NOINTERFACE));
    Print(kConnect, kLogError, kHint);
    return E_FAIL;
  }
  ComPtr<IConnectionPointContainer> container = server_.as<IConnectionPointContainer>();
  // Offering connection points is what marks a 2.0 server. ReleaseConnection uses the flag to
  // decide whether there is a shutdown callback to take back.
  is20_.store(bool(container));
  if (container) {
    ComPtr<IConnectionPoint> point;
    // Failing to hook the shutdown notice is logged but does not end the attempt; the periodic
    // status check still finds a server that has gone.
    if (FAILED(container->FindConnectionPoint(IID_IOPCShutdown, point.put()))) {
      Print(kConnect, kLogError, u"CLIENT ERROR: Failed to find IOPCShutdown connection point.");
    } else {
      ComPtr<TAdviseSink> sink = GetAdviseSink();
      hr = sink ? point->Advise(static_cast<IOPCShutdown*>(sink.get()), &shutdownCookie_) : E_FAIL;
      if (FAILED(hr)) {
        Print(kConnect, kLogError,
              u"CLIENT ERROR: Failed to register IOPCShutdown callback for OPC server (%s).", progId_);
        Print(kConnect, kLogError, u"RETURNED ERROR: %s", platform::com::errorText(hr));
      }
    }
  }
  // Set before the status check, so that a server that was reached but is not running is still
  // released by the cleanup.
  attached_ = true;
  platform::sleepMs(kAttachWaitMs);
  OPCSERVERSTATUS* status = nullptr;
  hr = server_->GetStatus(&status);
  const bool running = SUCCEEDED(hr) && status != nullptr && status->dwServerState == OPC_STATUS_RUNNING;
  if (status != nullptr) {
    // The vendor text is a separate allocation reached through the status block, so it is freed
    // first. The state was read above for the same reason.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
  }
  if (FAILED(hr)) {
    Print(kConnect, kLogError, u"Server startup failed.");
    Print(kConnect, kLogError, u"RETURNED ERROR: %s", platform::com::errorText(hr));
    return E_FAIL;
  }
  if (!running) {
    Print(kConnect, kLogError, u"Server startup failed.");
    return E_FAIL;
  }
  for (auto& [name, group] : groupsByName_) {
    // An enabled group (wanted 1) ends up with remembered 1, wanted 0 and applied 1. Unless the
    // remembered state is restored first, the next FlushWrites sees 0 against 1 and switches the
    // group off.
    group->remembered.store(group->wanted.load());
    group->wanted.store(0);
    group->applied = 1;
    group->Connect();
    alarms_.OnGroupConnected(clsid_, group->ServerGroup(), log_);
  }
  groupsUp_ = true;
  Print(kConnect, kLogConnection, u"Server connected and running.");
  if (connectedHook_) connectedHook_(*this);
  // A failed alarms connection is logged and leaves the data connection up.
  if (COPCAEClient* client = alarms_.Client()) client->Connect();
  return S_OK;
}

// Only marks the connection as lost; the worker's next pass does the invalidating and cleaning up.
// A failed alarms connection is just logged and does not change the state.
void COPCServer::CheckConnection() {
  if (!server_) {
    state_.store(kStateLost);
    return;
  }
  OPCSERVERSTATUS* status = nullptr;
  const HRESULT hr = server_->GetStatus(&status);
  if (FAILED(hr) || status == nullptr || status->dwServerState != OPC_STATUS_RUNNING)
    state_.store(kStateLost);
  if (status != nullptr) {
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
  }
  COPCAEClient* client = alarms_.Client();
  if (client != nullptr && !client->CheckConnection() && state_.load() == kStateRunning)
    Print(u"COPCServer::CheckConnection", kLogError,
          u"Connection to the AE server is down, but connection to the DA server is up.  Alarms will not be "
          u"logged until the DA server is restarted");
}

// Returns how many groups sent something, which Run uses to stay awake. Writes and enable changes
// are handled group by group, so a group's queue is served before its enable change.
int32_t COPCServer::FlushWrites() {
  int32_t wrote = 0;
  for (auto& [name, group] : groupsByName_) {
    if (group->WritesPending()) {
      bool retry = false;
      if (group->WriteQueuedData(&retry) != 0) {
        ++wrote;
      } else if (!retry) {
        // Nothing was written and no retry was asked for, so the connection itself is suspected.
        // If it is lost, the remaining groups are left alone.
        CheckConnection();
        if (state_.load() != kStateRunning) return wrote;
      }
    }
    // One read of the wanted state: a change made meanwhile is applied on the next pass.
    const uint8_t wanted = group->wanted.load();
    if (wanted != group->applied.load()) {
      group->EnableGroup(wanted != 0);
      group->applied.store(wanted);
    }
  }
  return wrote;
}

void COPCServer::DelayedEnable() {
  for (auto& [name, group] : groupsByName_) {
    const uint8_t wanted = group->remembered.load();
    group->wanted.store(wanted);
    // Applied is set to the opposite of wanted (1 gives 0, 0 gives 1), so the group counts as not
    // yet switched even if the two agreed before.
    group->applied.store(wanted != 0 ? 0 : 1);
    group->EnableGroup(wanted != 0);
  }
  if (COPCAEClient* client = alarms_.Client()) {
    ComPtr<TAdviseSink> sink = GetAdviseSink();
    if (sink) client->Enable(static_cast<IOPCEventSink*>(sink.get()));
  }
  Print(u"COPCServer::DelayedEnable", kLogConnection, u"Groups Enabled.");
}

void COPCServer::InvalidateAllGroups() {
  for (auto& [name, group] : groupsByName_) group->InvalidatePoints();
}

// Takes things down in the reverse order of their use: alarms, pending callbacks, groups, server,
// sink. The two flags make a repeated call harmless, as when the worker stops while waiting to
// reconnect and the cleanup has already run.
void COPCServer::CleanupConnection() {
  constexpr std::u16string_view kSource = u"COPCServer::CleanupConnection";
  Print(kSource, kLogConnection, u"CLIENT INFO: Cleaning up connection to to OPC server (%s).", progId_);
  if (COPCAEClient* client = alarms_.Client()) client->Disconnect();
  // There is no time limit here. The line is logged on the first wait and then on every tenth,
  // about once a second.
  for (int waits = 0; outstandingCallbacks_.load() > 0; ++waits) {
    if (waits % 10 == 0)
      Print(kSource, kLogConnection,
            u"CLIENT INFO: Waiting for %d outstanding writecomplete callback(s) to finish.",
            outstandingCallbacks_.load());
    platform::sleepMs(100);
  }
  if (groupsUp_) {
    Print(kSource, kLogTrace, u"CLIENT INFO: Cleaning up groups.");
    for (auto& [name, group] : groupsByName_) group->CleanupConnection();
    groupsUp_ = false;
  }
  if (attached_) {
    Print(kSource, kLogTrace, u"CLIENT INFO: Cleaning up server connections.");
    if (FAILED(ReleaseConnection()))
      Print(kSource, kLogError, u"CLIENT ERROR:Unable to release connection to OPC server (%s).", progId_);
    attached_ = false;
  }
  std::lock_guard<std::mutex> guard(sinkLock_);
  sink_.reset();
}

// A failed Unadvise is reported in the result, but the server pointer is released all the same. A
// cookie of 0 means there is nothing to unadvise.
HRESULT COPCServer::ReleaseConnection() {
  if (!server_) return E_FAIL;
  HRESULT result = S_OK;
  if (is20_.load()) {
    ComPtr<IConnectionPointContainer> container = server_.as<IConnectionPointContainer>();
    ComPtr<IConnectionPoint> point;
    if (container && SUCCEEDED(container->FindConnectionPoint(IID_IOPCShutdown, point.put())) &&
        shutdownCookie_ != 0 && FAILED(point->Unadvise(shutdownCookie_))) {
      Print(u"COPCServer::ReleaseConnection", kLogError,
            u"CLIENT ERROR: Could not Unadvise callback object on OPC server (%s).", progId_);
      result = E_FAIL;
    }
    shutdownCookie_ = 0;
  }
  // Declared outside the locked block so that the final release, which may call into the server,
  // happens after serverLock_ is free again.
  ComPtr<IOPCServer> released;
  {
    std::lock_guard<std::mutex> guard(serverLock_);
    released = std::move(server_);
  }
  return result;
}

void COPCServer::SetOPCItemState() {
  if (state_.load() != kStateRunning) return;
  // Taken under the lock with its own callback: a request posted meanwhile stays pending for the next pass.
  ItemRequest request;
  std::function<void(int32_t)> answered;
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    // Checked again under the lock, because the request may have been withdrawn since Run saw it
    // pending.
    if (requestState_.load() != kRequestPending) return;
    request = request_;
    answered = std::move(answered_);
    // A moved-from std::function has an unspecified content, so it is emptied explicitly.
    answered_ = nullptr;
    requestState_.store(kRequestTaken);
  }
  if (itemRequestHook_) itemRequestHook_(*this);
  // Stays 0 when the group is unknown here or in the server, and the caller is still answered.
  int32_t result = 0;
  COPCGroup* group = FindGroup(request.groupName);
  if (group == nullptr) {
    Print(u"COPCServer::SetOPCItemState", kLogLookup, u"Unable to find group, %s, in local group list.",
          request.groupName);
  } else {
    ComPtr<IUnknown> serverGroup;
    if (FAILED(server_->GetGroupByName(request.groupName.c_str(), IID_IUnknown, serverGroup.put()))) {
      Print(u"COPCServer::SetOPCItemState", kLogLookup, u"Unable to find group, %s, in the server.",
            request.groupName);
    } else {
      result = group->EnableItem(request.pointId, request.enable == 1, serverGroup.get());
    }
  }
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    // If request 5 was posted while 4 was carried out, the record and the pending state belong to
    // 5 and are left alone; 4 still gets its result through its own callback.
    if (request_.sequence == request.sequence) {
      request_.result = result;
      requestState_.store(kRequestAnswered);
    }
  }
  // Called without the lock, so the callback may post the next request; requestLock_ is not
  // recursive and would deadlock otherwise.
  if (answered) answered(result);
}

}  // namespace hmi::opc
