/*
 * Links the panel to an OPC alarm and event server over COM and turns the server's events into a
 * window message. The probe reads two items from a connected data group and, if they enable alarms
 * and name a server, creates the client. Connect has to succeed before Enable, which registers the
 * sink and requests a refresh. PostOpcEvents copies a batch of events into records and hands the
 * array to a poster; after a successful post it belongs to the receiver. The client's interfaces
 * and its cookie are dropped together in ReleaseAll, on failure as well as on disconnect.
 */
#include "hmi/opc/opc_ae_client.h"

#include <utility>
#include <vector>

#include "hmi/base/diagnostic_log.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/io/task_memory.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/time/clock.h"

namespace hmi::opc {
namespace {

constexpr uint8_t kLevelErrors = 1;
constexpr std::u16string_view kConnectMethod = u"COPCServer::ConnectAE";
constexpr WORD kQualityGood = 192;
constexpr WORD kQualityOutOfService = 28;
constexpr uint64_t kOneSecondNs = 1000000000u;

// One item added to a group, read from its cache and removed again.
class ProbeItem {
 public:
  // Keeps a plain pointer without a reference of its own, so the group interface must outlive the
  // probe. ReadOpcAlarmSettings ensures this by declaring its items pointer first.
  ProbeItem(IOPCItemMgt* items, std::u16string_view id, VARTYPE type) : items_(items) {
    std::u16string path;
    std::u16string itemId(id);
    OPCITEMDEF def{};
    def.szAccessPath = path.data();
    // The definition takes writable, terminated strings, so the view is copied into locals that
    // live until AddItems returns.
    def.szItemID = itemId.data();
    def.bActive = 1;
    def.hClient = static_cast<OPCHANDLE>(-1);
    def.vtRequestedDataType = type;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = items_->AddItems(1, &def, &results, &errors);
    // The call can succeed as a whole while the single item is rejected, so the item's own error
    // is checked as well.
    if (SUCCEEDED(hr) && results != nullptr && errors != nullptr && SUCCEEDED(errors[0])) {
      handle_ = results[0].hServer;
      added_ = true;
    }
    // The blob is a separate allocation inside the result and has to go before the array that
    // points to it.
    if (results != nullptr) CoTaskMemFree(results[0].pBlob);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
  }
  // Removes the item again so that the group is left as it was found; an item that was never added
  // has no handle to remove.
  ~ProbeItem() {
    if (!added_) return;
    HRESULT* errors = nullptr;
    items_->RemoveItems(1, &handle_, &errors);
    CoTaskMemFree(errors);
  }
  ProbeItem(const ProbeItem&) = delete;
  ProbeItem& operator=(const ProbeItem&) = delete;

  bool added() const { return added_; }
  // The value when the read and the item succeed with a quality that counts; VT_EMPTY otherwise.
  VARIANT Read(IOPCSyncIO* sync) {
    VARIANT value{};
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = sync->Read(OPC_DS_CACHE, 1, &handle_, &states, &errors);
    if (states != nullptr) {
      const bool counts = SUCCEEDED(hr) && errors != nullptr && SUCCEEDED(errors[0]) &&
                          (states[0].wQuality == kQualityGood || states[0].wQuality == kQualityOutOfService);
      if (counts) {
        // This is a bitwise copy that takes over any string in the variant. The array is then
        // freed without clearing the variant, and the caller must call VariantClear on the result.
        value = states[0].vDataValue;  // handed over
      } else {
        VariantClear(&states[0].vDataValue);
      }
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return value;
  }

 private:
  IOPCItemMgt* items_;
  OPCHANDLE handle_ = 0;
  bool added_ = false;
};

std::u16string_view TextOf(const char16_t* text) { return text == nullptr ? std::u16string_view() : text; }

}  // namespace

// The read flag means that the enabling item exists in this group, not that its value could be
// read. While it is false the caller may try another group; once it is true, a failed read counts
// as alarms switched off.
OpcAlarmSettings ReadOpcAlarmSettings(IUnknown* group) {
  OpcAlarmSettings settings;
  ComPtr<IOPCItemMgt> items = ComPtr<IUnknown>(group).as<IOPCItemMgt>();
  if (!items) return settings;
  ProbeItem enabled(items.get(), kAlarmLoggingEnabledItem, VT_BOOL);
  if (!enabled.added()) return settings;
  settings.read = true;
  ComPtr<IOPCSyncIO> sync = items.as<IOPCSyncIO>();
  if (!sync) return settings;
  VARIANT value = enabled.Read(sync.get());
  // A true VARIANT_BOOL is -1, hence the test against 0. The type is checked first because a
  // failed read gives VT_EMPTY.
  settings.enabled = value.vt == VT_BOOL && value.boolVal != 0;
  VariantClear(&value);
  if (!settings.enabled) return settings;
  ProbeItem progId(items.get(), kAlarmServerProgIdItem, VT_BSTR);
  if (!progId.added()) return settings;
  VARIANT text = progId.Read(sync.get());
  if (text.vt == VT_BSTR) settings.progId = std::u16string(bstrView(text.bstrVal));
  VariantClear(&text);
  return settings;
}

// The record borrows the buffers of the local strings, which must therefore live until
// CopyForMessage has produced the record that is returned.
io::OpcAlarmEvent* OpcAlarmEventOf(const ONEVENTSTRUCT& event, std::u16string_view serverName) {
  std::u16string condition =
      io::OpcAlarmConditionText(TextOf(event.szConditionName), TextOf(event.szSubconditionName));
  if (condition.size() > kOpcConditionTextChars) condition.resize(kOpcConditionTextChars);
  std::u16string state = io::OpcAlarmStateText(event.wNewState);
  std::u16string kind(io::kOpcAlarmKind);
  std::u16string source(TextOf(event.szSource)), server(serverName), actor(TextOf(event.szActorID));
  std::u16string comment, message(TextOf(event.szMessage));
  io::OpcAlarmEvent record{};
  // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
  // 0x100000005.
  record.SetFileTime(uint64_t(event.ftTime.dwHighDateTime) << 32 | event.ftTime.dwLowDateTime);
  record.acknowledged = (event.wNewState & OPC_CONDITION_ACKED) != 0 ? kOpcAcknowledgedValue : 0;
  record.condition = condition.data();
  record.state = state.data();
  record.severity = io::kOpcAlarmSeverity;
  record.kind = kind.data();
  record.source = source.data();
  record.server = server.data();
  record.actor = actor.data();
  record.comment = comment.data();
  record.message = message.data();
  return io::OpcAlarmEvent::CopyForMessage(record);
}

OpcEventPoster PostOpcEventsTo(platform::WindowId window) {
  return [window](platform::WParam count, platform::LParam records) {
    return platform::postMessage(window, WMR_ALARMIDS, count, records);
  };
}

// Every path returns S_OK, so the caller does not learn of a failed allocation or a failed post.
HRESULT PostOpcEvents(DWORD count, const ONEVENTSTRUCT* events, std::u16string_view serverName,
                      const OpcEventPoster& post) {
  // The extra slot keeps the request above zero bytes for an empty batch, and widening count
  // before adding 1 prevents a wrap at the largest DWORD. Only the first count slots are filled.
  auto** records = static_cast<io::OpcAlarmEvent**>(io::TaskMemAlloc(sizeof(io::OpcAlarmEvent*) * (size_t{count} + 1)));
  if (records == nullptr) return S_OK;
  for (DWORD i = 0; i < count; ++i) records[i] = events == nullptr ? nullptr : OpcAlarmEventOf(events[i], serverName);
  // Ownership depends on the answer. On success the receiver of the message frees the records and
  // the array, and they must not be touched here again; on failure nobody else has them, so they
  // are freed here.
  if (!post || !post(count, reinterpret_cast<platform::LParam>(records))) {
    for (DWORD i = 0; i < count; ++i) io::OpcAlarmEvent::Free(&records[i]);
    io::TaskMemFree(records);
  }
  return S_OK;
}

COPCAEClient::COPCAEClient(std::u16string progId, CDiagnosticLog& log) : progId_(std::move(progId)), log_(log) {}

COPCAEClient::~COPCAEClient() { Disconnect(); }

// The sink is unregistered while the connection point is still held, and the server goes last. A
// cookie of 0 means no sink is registered, so this can be called in any state.
void COPCAEClient::ReleaseAll() {
  if (m_ConnectionPoint) {
    if (cookie_ != 0) m_ConnectionPoint->Unadvise(cookie_);
    m_ConnectionPoint.reset();
  }
  cookie_ = 0;
  m_Subscription.reset();
  m_AEServer.reset();
}

// An existing server object counts as connected and is not queried here; CheckConnection finds out
// whether it still runs.
HRESULT COPCAEClient::Connect() {
  if (m_AEServer) return S_OK;
  ReleaseAll();
  // Some steps fail with a success code but no interface. E_FAIL replaces such a code, so the
  // caller never sees success for a failed connection.
  const auto fail = [this](HRESULT hr, std::u16string_view line) {
    log_.Print(kConnectMethod, kLevelErrors, line);
    ReleaseAll();
    connected_ = false;
    return FAILED(hr) ? hr : E_FAIL;
  };
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(progId_.c_str(), &clsid);
  if (FAILED(hr)) {
    log_.Print(kConnectMethod, kLevelErrors, u"CLSIDFromProgID failed, ProgID=%s", progId_);
    return hr;
  }
  ComPtr<IClassFactory> factory;
  hr = CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.putVoid());
  if (FAILED(hr) || !factory) return fail(hr, u"CoGetClassObject failed");
  ComPtr<IUnknown> object;
  hr = factory->CreateInstance(nullptr, IID_IUnknown, object.putVoid());
  if (FAILED(hr) || !object) return fail(hr, u"pIClassFactory->CreateInstance failed");
  m_AEServer = object.as<IOPCEventServer>();
  if (!m_AEServer) return fail(E_NOINTERFACE, u"IOPCEventServer interface not supported by server.");

  OPCEVENTSERVERSTATUS* status = nullptr;
  // The vendor text is allocated separately from the status. Setting the pointer to null lets the
  // loop reuse it and keeps a second call from freeing the same block again.
  const auto freeStatus = [&status] {
    if (status != nullptr) CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(std::exchange(status, nullptr));
  };
  hr = m_AEServer->GetStatus(&status);
  // The first query is made without waiting, and each further one follows a sleep of one second on
  // the calling thread. A limit of 3 would mean four queries and three sleeps before the timeout.
  for (int waits = 0; SUCCEEDED(hr) && status != nullptr && status->dwServerState != OPCAE_STATUS_RUNNING;) {
    freeStatus();
    if (waits == kOpcAlarmServerWaits)
      return fail(E_FAIL, u"Timeout while waiting for server status to be OPCAE_STATUS_RUNNING");
    platform::clock().sleepNs(kOneSecondNs);
    ++waits;
    hr = m_AEServer->GetStatus(&status);
  }
  // A call that answers success without a status counts as failed.
  if (FAILED(hr) || status == nullptr) {
    freeStatus();
    return fail(hr, u"m_AEServer->GetStatus failed");
  }
  freeStatus();

  ComPtr<IUnknown> subscription;
  DWORD bufferTime = 0, maxSize = 0;
  // Asks for an active subscription with no buffer time and no limit on the batch size. The values
  // the server settles on are received but not used.
  hr = m_AEServer->CreateEventSubscription(1, 0, 0, 0, IID_IOPCEventSubscriptionMgt, subscription.put(), &bufferTime,
                                           &maxSize);
  if (SUCCEEDED(hr)) m_Subscription = subscription.as<IOPCEventSubscriptionMgt>();
  if (FAILED(hr) || !m_Subscription) return fail(hr, u"m_AEServer->CreateEventSubscription failed");
  ComPtr<IConnectionPointContainer> container = m_Subscription.as<IConnectionPointContainer>();
  if (!container) return fail(E_NOINTERFACE, u"Connection Point Interface not supported by subscription object");
  hr = container->FindConnectionPoint(IID_IOPCEventSink, m_ConnectionPoint.put());
  if (FAILED(hr) || !m_ConnectionPoint) return fail(hr, u"IID_IOPCEventSink not found on the connection point");
  // No sink is registered yet, so events start to arrive only after Enable.
  connected_ = true;
  return S_OK;
}

HRESULT COPCAEClient::Enable(IUnknown* sink) {
  if (!m_ConnectionPoint) {
    log_.Print(u"COPCAEClient::Enable", kLevelErrors, u"m_ConnectionPoint is NULL");
    return E_FAIL;
  }
  // An earlier sink is removed first, so calling Enable again replaces it and does not deliver
  // events twice. The cookie is cleared whatever Unadvise answers.
  if (cookie_ != 0) m_ConnectionPoint->Unadvise(std::exchange(cookie_, 0));
  HRESULT hr = m_ConnectionPoint->Advise(sink, &cookie_);
  if (FAILED(hr)) {
    cookie_ = 0;
    log_.Print(u"COPCServer::Enable", kLevelErrors, u"m_ConnectionPoint->Advise failed");
    return hr;
  }
  // Refresh makes the server send the current conditions again to the sink that the cookie names,
  // which is why Advise must come first. If it fails, the sink stays registered until ReleaseAll.
  hr = m_Subscription->Refresh(cookie_);
  if (FAILED(hr)) {
    log_.Print(u"COPCServer::Enable", kLevelErrors, u"m_Subscription->Refresh failed");
    return hr;
  }
  return S_OK;
}

// A server that does not answer or is not running is released completely. Connect can then build a
// new connection instead of returning early, and Enable has to be called again after it.
bool COPCAEClient::CheckConnection() {
  bool up = false;
  if (m_AEServer) {
    OPCEVENTSERVERSTATUS* status = nullptr;
    const HRESULT hr = m_AEServer->GetStatus(&status);
    up = SUCCEEDED(hr) && status != nullptr && status->dwServerState == OPCAE_STATUS_RUNNING;
    if (status != nullptr) CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
  }
  connected_ = up;
  if (!up) ReleaseAll();
  return up;
}

void COPCAEClient::Disconnect() {
  connected_ = false;
  ReleaseAll();
}

void COpcAlarmProbe::OnGroupConnected(REFCLSID serverClass, IUnknown* group, CDiagnosticLog& log) {
  if (probed_ || serverClass != kCompanionServerClass) return;
  const OpcAlarmSettings settings = ReadOpcAlarmSettings(group);
  // Leaves probed_ false, so a later group of the same server class gets its chance.
  if (!settings.read) return;
  // Set even when alarms are disabled, so the settings are read once and later changes to them are
  // not picked up by this probe.
  probed_ = true;
  // Only creates the client; connecting, which can block for seconds, is left to the caller.
  if (settings.enabled && !settings.progId.empty()) client_ = std::make_unique<COPCAEClient>(settings.progId, log);
}

}  // namespace hmi::opc
