// The fake Alarms and Events server: the server object, its event subscriptions with their
// IOPCEventSink connection points, and the control.
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "platform/com/testing/fake_opc_core.h"

namespace fakeopc::detail {
namespace {

// The names a failure can be set for: setFailure refuses a name that is not listed here. Lookups
// compare the whole string, so each entry has to be spelled exactly like the name its method hands
// to Call or notImplemented.
const std::vector<std::string> kAeCalls = {
    "IClassFactory::CreateInstance",
    "IOPCEventServer::GetStatus",
    "IOPCEventServer::CreateEventSubscription",
    "IOPCEventServer::QueryAvailableFilters",
    "IOPCEventServer::QueryEventCategories",
    "IOPCEventServer::QueryConditionNames",
    "IOPCEventServer::QuerySubConditionNames",
    "IOPCEventServer::QuerySourceConditions",
    "IOPCEventServer::QueryEventAttributes",
    "IOPCEventServer::TranslateToItemIDs",
    "IOPCEventServer::GetConditionState",
    "IOPCEventServer::EnableConditionByArea",
    "IOPCEventServer::EnableConditionBySource",
    "IOPCEventServer::DisableConditionByArea",
    "IOPCEventServer::DisableConditionBySource",
    "IOPCEventServer::AckCondition",
    "IOPCEventServer::CreateAreaBrowser",
    "IOPCEventSubscriptionMgt::SetFilter",
    "IOPCEventSubscriptionMgt::GetFilter",
    "IOPCEventSubscriptionMgt::SelectReturnedAttributes",
    "IOPCEventSubscriptionMgt::GetReturnedAttributes",
    "IOPCEventSubscriptionMgt::Refresh",
    "IOPCEventSubscriptionMgt::CancelRefresh",
    "IOPCEventSubscriptionMgt::GetState",
    "IOPCEventSubscriptionMgt::SetState",
    "IConnectionPointContainer::EnumConnectionPoints",
    "IConnectionPointContainer::FindConnectionPoint",
    "IConnectionPoint(IOPCEventSink)::Advise",
    "IConnectionPoint(IOPCEventSink)::Unadvise",
};

// An event with its own texts.
struct StoredEvent {
  std::u16string source, message, condition, subcondition, actor;
  WORD changeMask = 0, newState = 0;
  DWORD type = 0, category = 0, severity = 0;
  BOOL ackRequired = 0;
  FILETIME time;
  DWORD cookie = 0;

  // The record, pointing into this event's texts.
  ONEVENTSTRUCT record() {
    // The text pointers hold only while this event stays where it is and its strings stay
    // unchanged. Short strings are usually stored inside the string object itself, so even a move
    // of the event can leave the record dangling.
    ONEVENTSTRUCT r{};
    r.wChangeMask = changeMask;
    r.wNewState = newState;
    r.szSource = source.data();
    r.ftTime = time;
    r.szMessage = message.data();
    r.dwEventType = type;
    r.dwEventCategory = category;
    r.dwSeverity = severity;
    r.szConditionName = condition.data();
    r.szSubconditionName = subcondition.data();
    r.wQuality = OPC_QUALITY_GOOD;
    r.bAckRequired = ackRequired;
    // The same time serves as event time and active time, so a refresh gives the time of the
    // condition's last stored event for both.
    r.ftActiveTime = time;
    r.dwCookie = cookie;
    r.szActorID = actor.data();
    return r;
  }
};

class SubscriptionCore;

// State shared by the control, the servers and their subscriptions. Its own mutex_ guards the
// conditions and the delay pair, while the base class locks a mutex of its own for the log, the
// failures and the threads.
class AeKind final : public Kind {
 public:
  AeKind() : Kind(kAeCalls) { applySetup(); }

  // Reads the setup file afresh on each call. A line made of delay, ae and 5000, parted by tabs,
  // arrives with the one field "5000" and sets a delay of 5000 ms. A bad line is reported and
  // skipped, and of several good ones the last wins.
  void applySetup() {
    for (const SetupLine& line : setupLines("ae")) {
      uint64_t number = 0;
      if (line.command != "delay") {
        reportSetup(*this, line, "the command \"" + line.command + "\" is not delay");
      } else if (line.fields.size() != 1 || !setupNumber(line.fields[0], 0, UINT32_MAX, &number)) {
        reportSetup(*this, line, "the delay is a number of milliseconds");
      } else {
        setDelay(static_cast<DWORD>(number), OPCAE_STATUS_SUSPENDED);
      }
    }
  }

  // Leaves the subscriptions and nextCookie alone, so clients stay connected and cookies go on
  // counting instead of starting again at 1.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    conditions_.clear();
    delayMs_ = 0;
    before_ = OPCAE_STATUS_SUSPENDED;
  }
  // Reaches only servers created afterwards, because AeServer copies the pair in its constructor.
  void setDelay(DWORD ms, OPCEVENTSERVERSTATE before) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms;
    before_ = before;
  }
  // Returns both values under one lock, so a delay is not paired with the state from a different
  // setDelay.
  std::pair<DWORD, OPCEVENTSERVERSTATE> delay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {delayMs_, before_};
  }
  void keepCondition(const StoredEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One entry per source and condition name: a later event replaces the earlier one, whatever
    // its subcondition or newState. Nothing but reset() takes an entry out.
    conditions_[{event.source, event.condition}] = event;
  }
  // Returns copies, so the caller can use them without the lock. They come in map order, by source
  // and then condition, not in the order they were fired.
  std::vector<StoredEvent> conditions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StoredEvent> all;
    for (const auto& [key, event] : conditions_) all.push_back(event);
    return all;
  }
  LiveList<SubscriptionCore> subscriptions;

  // Atomic because events may be fired from several threads at once; each takes its own number.
  std::atomic<DWORD> nextCookie{1};

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::u16string, std::u16string>, StoredEvent> conditions_;
  DWORD delayMs_ = 0;
  OPCEVENTSERVERSTATE before_ = OPCAE_STATUS_SUSPENDED;
};

// Built once, on the first call, which is also when the setup file is first read. The servers and
// the control get the same object, and that is how a failure or delay set through the control
// reaches the servers.
AeKind& aeKind() {
  static AeKind kind;
  return kind;
}

// What a subscription shares with the kind and its callbacks.
class SubscriptionCore {
 public:
  SubscriptionCore(AeKind& kind, IConnectionPointContainer* shell, std::shared_ptr<CallbackThread> thread,
                   OPCHANDLE client, bool active)
      : kind(kind),
        point(kind, shell, IID_IOPCEventSink, "IConnectionPoint(IOPCEventSink)::Advise",
              "IConnectionPoint(IOPCEventSink)::Unadvise"),
        thread(std::move(thread)),
        client(client),
        active(active) {}

  // On the callback thread: the events to every sink.
  void fire(std::vector<StoredEvent> events, bool refresh) {
    // The records point into events, which this call owns by value. The vector must not be resized
    // or changed from here until the last sink has returned.
    std::vector<ONEVENTSTRUCT> records;
    std::string list;
    for (StoredEvent& e : events) {
      records.push_back(e.record());
      list += "; " + text(e.source) + " " + text(e.condition) + " state=" + std::to_string(e.newState);
    }
    // Read when the task runs, not when it was posted, so a handle changed by SetState in between
    // is the one delivered. All sinks of this batch get the same value.
    const OPCHANDLE handle = client.load();
    point.source().fireTo<IOPCEventSink>([&](IOPCEventSink* sink) {
      // A refresh is sent whole in one call, so the refresh flag and the last-refresh flag are set
      // together. With no stored conditions the sink still gets a call, with count 0 and a null
      // array.
      const HRESULT hr =
          sink->OnEvent(handle, refresh ? 1 : 0, refresh ? 1 : 0, static_cast<DWORD>(records.size()),
                        records.empty() ? nullptr : records.data());
      // Written after the sink returns, as the line carries its result. One event gives for
      // example: -> IOPCEventSink::OnEvent(refresh=0 count=1; "Tank" "High" state=1) = 0x00000000.
      // Without a sink there is no line.
      kind.log("-> IOPCEventSink::OnEvent(refresh=" + std::to_string(refresh) +
               " count=" + std::to_string(records.size()) + list + ") = " + hex(hr));
    });
  }

  AeKind& kind;
  LoggedPoint point;
  // The server's thread, shared by all its subscriptions, so the callbacks of one server run one
  // at a time in the order they were posted.
  const std::shared_ptr<CallbackThread> thread;
  // The client's calls write these while the callback thread or the control may read them, hence
  // the atomics.
  std::atomic<OPCHANDLE> client;
  std::atomic<bool> active;
  // Stored for SetState and GetState to report; fire does not consult them, so they neither delay
  // nor split a callback.
  std::atomic<DWORD> bufferTime{0}, maxSize{0};
};

// The COM object the client holds. What callbacks need lives in the core, which posted tasks
// share, so a task still has a valid core if the client releases this object first.
class Subscription final
    : public ComObject<Subscription, IOPCEventSubscriptionMgt, IConnectionPointContainer> {
 public:
  Subscription(AeKind& kind, std::shared_ptr<CallbackThread> thread, OPCHANDLE client, bool active)
      : kind_(kind),
        core_(std::make_shared<SubscriptionCore>(kind, this, std::move(thread), client, active)) {
    // Makes the subscription visible to FireEvent, which walks this list.
    kind_.subscriptions.add(core_);
  }

  HRESULT SetFilter(DWORD, DWORD, DWORD*, DWORD, DWORD, DWORD, char16_t**, DWORD, char16_t**) override {
    return notImplemented(kind_, "IOPCEventSubscriptionMgt::SetFilter");
  }
  HRESULT GetFilter(DWORD*, DWORD*, DWORD**, DWORD*, DWORD*, DWORD*, char16_t***, DWORD*,
                    char16_t***) override {
    return notImplemented(kind_, "IOPCEventSubscriptionMgt::GetFilter");
  }
  HRESULT SelectReturnedAttributes(DWORD, DWORD, DWORD*) override {
    return notImplemented(kind_, "IOPCEventSubscriptionMgt::SelectReturnedAttributes");
  }
  HRESULT GetReturnedAttributes(DWORD, DWORD*, DWORD**) override {
    return notImplemented(kind_, "IOPCEventSubscriptionMgt::GetReturnedAttributes");
  }
  HRESULT Refresh(DWORD connection) override {
    Call call(kind_, "IOPCEventSubscriptionMgt::Refresh", "connection=" + std::to_string(connection));
    if (call.switched()) return call.failure();
    // The number is only checked for zero, and at least one sink must be connected. It does not
    // pick a sink: the refresh goes to every one of them.
    if (connection == 0 || core_->point.source().connections() == 0) return call.done(E_INVALIDARG);
    // The conditions are copied now, so an event fired after this call is not part of the refresh.
    // The task captures the core rather than this object, and it runs behind events already queued
    // on the same thread. An inactive subscription is refreshed too.
    core_->thread->post([core = core_, events = kind_.conditions()] { core->fire(events, true); });
    return call.done(S_OK);
  }
  HRESULT CancelRefresh(DWORD connection) override {
    Call call(kind_, "IOPCEventSubscriptionMgt::CancelRefresh", "connection=" + std::to_string(connection));
    if (call.switched()) return call.failure();
    // Unless a failure is set, the answer is E_FAIL for any number, since no record is kept of a
    // refresh that could be cancelled.
    return call.done(E_FAIL);
  }
  HRESULT GetState(BOOL* active, DWORD* bufferTime, DWORD* maxSize, OPCHANDLE* client) override {
    Call call(kind_, "IOPCEventSubscriptionMgt::GetState", "");
    if (call.switched()) return call.failure();
    if (active == nullptr || bufferTime == nullptr || maxSize == nullptr || client == nullptr)
      return call.done(E_INVALIDARG);
    *active = core_->active ? 1 : 0;
    *bufferTime = core_->bufferTime;
    *maxSize = core_->maxSize;
    *client = core_->client;
    return call.done(S_OK);
  }
  HRESULT SetState(BOOL* active, DWORD* bufferTime, DWORD* maxSize, OPCHANDLE client,
                   DWORD* revisedBufferTime, DWORD* revisedMaxSize) override {
    Call call(kind_, "IOPCEventSubscriptionMgt::SetState",
              active == nullptr ? std::string("") : "active=" + std::to_string(*active));
    if (call.switched()) return call.failure();
    // Checked before anything is stored, so a refused call leaves the state as it was.
    if (revisedBufferTime == nullptr || revisedMaxSize == nullptr) return call.done(E_INVALIDARG);
    // Turning a subscription off stops FireEvent from posting to it; events already in the queue
    // are still delivered.
    if (active != nullptr) core_->active = *active != 0;
    // A null pointer means keep the present value, which is then returned as the revised one:
    // after a buffer time of 500, a call with null here gives back 500. The client handle has no
    // such form and is replaced each time.
    if (bufferTime != nullptr) core_->bufferTime = *bufferTime;
    if (maxSize != nullptr) core_->maxSize = *maxSize;
    core_->client = client;
    *revisedBufferTime = core_->bufferTime;
    *revisedMaxSize = core_->maxSize;
    return call.done(S_OK);
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points != nullptr) *points = nullptr;
    return notImplemented(kind_, "IConnectionPointContainer::EnumConnectionPoints");
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return findLoggedPoint(kind_, &core_->point, iid, point);
  }

 private:
  AeKind& kind_;
  const std::shared_ptr<SubscriptionCore> core_;
};

class AeServer final : public ComObject<AeServer, IOPCEventServer> {
 public:
  // The delay is copied and the clock read at creation, so each server counts its own time to
  // running, and a later SetRunningDelay does not change it.
  explicit AeServer(AeKind& kind)
      : kind_(kind), delay_(kind.delay()), madeNs_(nowNs()), thread_(std::make_shared<CallbackThread>()) {
    // Lets the control's Drain wait for this server's callbacks.
    kind_.addThread(thread_);
  }

  HRESULT GetStatus(OPCEVENTSERVERSTATUS** status) override {
    Call call(kind_, "IOPCEventServer::GetStatus", "");
    // Cleared before the failure check, so a call that fails leaves no stale pointer for the
    // caller to free.
    if (status != nullptr) *status = nullptr;
    if (call.switched()) return call.failure();
    if (status == nullptr) return call.done(E_INVALIDARG);
    // The block and the vendor text inside it are separate task allocations, and both pass to the
    // caller to free. The braces zero the fields not set below.
    auto* out = new (CoTaskMemAlloc(sizeof(OPCEVENTSERVERSTATUS))) OPCEVENTSERVERSTATUS{};
    const uint64_t now = nowFileTime();
    const uint64_t age = nowNs() - madeNs_;
    // FILETIME counts units of 100 ns, hence the division: a server 5 s old has an age of
    // 5000000000 ns and a start time 50000000 units before now.
    out->ftStartTime = fileTimeOf(now - age / 100);
    out->ftCurrentTime = fileTimeOf(now);
    // Milliseconds become nanoseconds in 64 bits, since in 32 bits a delay of 4295 ms would
    // already overflow. A delay of 2000 gives the set state until the age reaches 2000000000 ns; a
    // delay of 0 means running from the first call.
    out->dwServerState = age >= uint64_t{delay_.first} * 1000000u ? OPCAE_STATUS_RUNNING : delay_.second;
    out->wMajorVersion = 1;
    out->szVendorInfo = taskText(u"Fake OPC events server");
    *status = out;
    // Has to come before done, which writes the log line.
    call.note(" => state=" + std::to_string(out->dwServerState));
    return call.done(S_OK);
  }
  HRESULT CreateEventSubscription(BOOL active, DWORD bufferTime, DWORD maxSize, OPCHANDLE client, REFIID iid,
                                  IUnknown** subscription, DWORD* revisedBufferTime,
                                  DWORD* revisedMaxSize) override {
    Call call(kind_, "IOPCEventServer::CreateEventSubscription",
              "active=" + std::to_string(active) + " buffer=" + std::to_string(bufferTime) +
                  " max=" + std::to_string(maxSize) + " client=" + std::to_string(client));
    if (subscription != nullptr) *subscription = nullptr;
    if (call.switched()) return call.failure();
    if (subscription == nullptr || revisedBufferTime == nullptr || revisedMaxSize == nullptr)
      return call.done(E_INVALIDARG);
    // The ComPtr holds the first reference and QueryInterface adds the caller's. If the iid is not
    // supported, the ComPtr drops the only reference and the new subscription goes away again.
    ComPtr<Subscription> made =
        ComPtr<Subscription>::adopt(new Subscription(kind_, thread_, client, active != 0));
    *revisedBufferTime = bufferTime;
    *revisedMaxSize = maxSize;
    return call.done(made->QueryInterface(iid, reinterpret_cast<void**>(subscription)));
  }
  HRESULT QueryAvailableFilters(DWORD*) override {
    return notImplemented(kind_, "IOPCEventServer::QueryAvailableFilters");
  }
  HRESULT QueryEventCategories(DWORD, DWORD*, DWORD**, char16_t***) override {
    return notImplemented(kind_, "IOPCEventServer::QueryEventCategories");
  }
  HRESULT QueryConditionNames(DWORD, DWORD*, char16_t***) override {
    return notImplemented(kind_, "IOPCEventServer::QueryConditionNames");
  }
  HRESULT QuerySubConditionNames(char16_t*, DWORD*, char16_t***) override {
    return notImplemented(kind_, "IOPCEventServer::QuerySubConditionNames");
  }
  HRESULT QuerySourceConditions(char16_t*, DWORD*, char16_t***) override {
    return notImplemented(kind_, "IOPCEventServer::QuerySourceConditions");
  }
  HRESULT QueryEventAttributes(DWORD, DWORD*, DWORD**, char16_t***, VARTYPE**) override {
    return notImplemented(kind_, "IOPCEventServer::QueryEventAttributes");
  }
  HRESULT TranslateToItemIDs(char16_t*, DWORD, char16_t*, char16_t*, DWORD, DWORD*, char16_t***, char16_t***,
                             CLSID**) override {
    return notImplemented(kind_, "IOPCEventServer::TranslateToItemIDs");
  }
  HRESULT GetConditionState(char16_t*, char16_t*, DWORD, DWORD*, OPCCONDITIONSTATE**) override {
    return notImplemented(kind_, "IOPCEventServer::GetConditionState");
  }
  HRESULT EnableConditionByArea(DWORD, char16_t**) override {
    return notImplemented(kind_, "IOPCEventServer::EnableConditionByArea");
  }
  HRESULT EnableConditionBySource(DWORD, char16_t**) override {
    return notImplemented(kind_, "IOPCEventServer::EnableConditionBySource");
  }
  HRESULT DisableConditionByArea(DWORD, char16_t**) override {
    return notImplemented(kind_, "IOPCEventServer::DisableConditionByArea");
  }
  HRESULT DisableConditionBySource(DWORD, char16_t**) override {
    return notImplemented(kind_, "IOPCEventServer::DisableConditionBySource");
  }
  HRESULT AckCondition(DWORD, char16_t*, char16_t*, char16_t**, char16_t**, FILETIME*, DWORD*,
                       HRESULT** errors) override {
    // Cleared although the call is not implemented, so the caller finds no leftover pointer to
    // free.
    if (errors != nullptr) *errors = nullptr;
    return notImplemented(kind_, "IOPCEventServer::AckCondition");
  }
  HRESULT CreateAreaBrowser(REFIID, IUnknown** browser) override {
    if (browser != nullptr) *browser = nullptr;
    return notImplemented(kind_, "IOPCEventServer::CreateAreaBrowser");
  }

 private:
  AeKind& kind_;
  const std::pair<DWORD, OPCEVENTSERVERSTATE> delay_;
  const uint64_t madeNs_;
  const std::shared_ptr<CallbackThread> thread_;
};

class AeControl final : public ComObject<AeControl, IFakeAeControl> {
 public:
  explicit AeControl(AeKind& kind) : kind_(kind) {}

  // The order matters. The setup is applied last, or reset() would wipe its delay again, and after
  // clearLog, so that reports of bad setup lines remain in the fresh log.
  HRESULT Reset() override {
    kind_.reset();
    kind_.resetFailures();
    kind_.clearLog();
    kind_.applySetup();
    return S_OK;
  }
  HRESULT SetFailure(const char16_t* call, HRESULT hr, DWORD times) override {
    return kind_.setFailure(call, hr, times);
  }
  HRESULT SetRunningDelay(DWORD delayMs, OPCEVENTSERVERSTATE before) override {
    kind_.setDelay(delayMs, before);
    return S_OK;
  }
  // Returns once the callbacks are queued, not delivered; Drain is the way to wait for them.
  HRESULT FireEvent(const FakeEvent* event) override {
    if (event == nullptr) return E_INVALIDARG;
    // A null text becomes an empty string, as a string must not be built from a null pointer.
    auto own = [](const char16_t* t) { return std::u16string(t == nullptr ? u"" : t); };
    StoredEvent e;
    e.source = own(event->source);
    e.message = own(event->message);
    e.condition = own(event->conditionName);
    e.subcondition = own(event->subconditionName);
    e.actor = own(event->actorId);
    e.changeMask = event->changeMask;
    e.newState = event->newState;
    e.type = event->eventType;
    e.category = event->category;
    e.severity = event->severity;
    e.ackRequired = event->ackRequired;
    e.time = event->time;
    e.cookie = kind_.nextCookie++;
    // Kept even when nobody is subscribed, and before the posting, so a later Refresh finds the
    // condition.
    if (e.type == OPC_CONDITION_EVENT) kind_.keepCondition(e);
    // Activity is tested here, at firing time. Each task takes its own copy of the event and a
    // share of the core, so neither depends on the FakeEvent or the client's object once this
    // returns.
    for (const std::shared_ptr<SubscriptionCore>& s : kind_.subscriptions.live())
      if (s->active) s->thread->post([s, e] { s->fire({e}, false); });
    return S_OK;
  }
  HRESULT GetLog(BSTR* log) override { return kind_.logText(log); }
  HRESULT ClearLog() override {
    kind_.clearLog();
    return S_OK;
  }
  HRESULT Drain(DWORD timeoutMs) override { return kind_.drain(timeoutMs); }

 private:
  AeKind& kind_;
};

}  // namespace

HRESULT createAeServer(REFIID iid, void** object) {
  AeKind& kind = aeKind();
  // Creation is logged and can be made to fail like any method, under the class factory's name,
  // although it is this function that does the work.
  Call call(kind, "IClassFactory::CreateInstance", platform::toUtf8(guidText(iid)));
  if (object != nullptr) *object = nullptr;
  if (call.switched()) return call.failure();
  ComPtr<AeServer> server = ComPtr<AeServer>::adopt(new AeServer(kind));
  return call.done(server->QueryInterface(iid, object));
}

// The new object's first reference goes straight to the caller, who has to release it.
HRESULT aeControl(IFakeAeControl** control) {
  if (control == nullptr) return E_POINTER;
  *control = new AeControl(aeKind());
  return S_OK;
}

}  // namespace fakeopc::detail
