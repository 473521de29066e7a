/*
 * Keeps one device's points on an OPC server, over either the 2.0 or the 1.0 asynchronous
 * interfaces, and sends the operator's writes there. Connect adds the group, then its items, then
 * the callbacks, and enables the group last; CleanupConnection takes this down but keeps the
 * points, so that Connect can run again. A write enters the queue in WriteNewData as a variant
 * with an expiry; WriteQueuedData copies a batch out, sends it, and removes it unless it has to be
 * sent again. The outstanding count rises before a send and falls when WritesCompleted is called
 * from the callback threads.
 */
#include "hmi/opc/opc_group.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hmi/io/task_memory.h"
#include "hmi/opc/opc_server.h"
#include "platform/com/connection_points.h"
#include "platform/com/data_object.h"
#include "platform/time/ticks.h"

namespace hmi::opc {

namespace {

// Strips blanks only, not tabs, and returns a view into the caller's text, so the result must not
// outlive that text.
std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// Frees the arrays a call handed out.
struct TaskBlocks {
  // May hold nulls, which CoTaskMemFree ignores. Fill it after the last call that can replace the
  // arrays, since it keeps the pointer values of that moment.
  std::vector<void*> blocks;
  ~TaskBlocks() {
    for (void* b : blocks) CoTaskMemFree(b);
  }
};

}  // namespace

// Splits at the first bar and drops the closing one. For "A1 |P|" the size is 6 and bar is 3: the
// item id is "A1 " trimmed to "A1", and the access path is the 6 - 3 - 2 = 1 character from
// position 4, "P".
OpcItemAddress SplitItemAddress(std::u16string_view address) {
  OpcItemAddress result;
  const size_t bar = address.find(u'|');
  // In "A1|" the first bar is also the last, so no access path was opened and the text stays an
  // item id, bar included. Once the size and the closing bar are confirmed, find must have
  // succeeded, so bar is a real position in this branch.
  if (address.size() >= 2 && address.back() == u'|' && bar != address.size() - 1) {
    result.itemId = std::u16string(trimmed(address.substr(0, bar)));
    result.accessPath = std::u16string(trimmed(address.substr(bar + 1, address.size() - bar - 2)));
  } else {
    result.itemId = std::u16string(trimmed(address));
  }
  return result;
}

// ---- the write queue ----------------------------------------------------------------------------------

void COPCWriteQueue::SetCapacity(size_t capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  // A lower capacity removes nothing here; the next Push trims the queue to it.
  capacity_ = capacity;
}

size_t COPCWriteQueue::Capacity() const {
  std::lock_guard<std::mutex> guard(lock_);
  return capacity_;
}

size_t COPCWriteQueue::Push(std::unique_ptr<OPCWriteRequest> request) {
  std::lock_guard<std::mutex> guard(lock_);
  size_t dropped = 0;
  // Makes room for one: at capacity 30 with 30 queued, one request goes and the new one makes 30
  // again. The empty test ends the loop at capacity 0, where the queue is left holding just the
  // newest request.
  while (!requests_.empty() && requests_.size() >= capacity_) {
    requests_.pop_front();
    ++dropped;
  }
  requests_.push_back(std::move(request));
  return dropped;
}

void COPCWriteQueue::Batch(uint32_t now, size_t limit, size_t* expired, std::vector<OPCHANDLE>* items,
                           std::vector<VARIANT>* values) {
  std::lock_guard<std::mutex> guard(lock_);
  *expired = 0;
  // Tick arithmetic: the expiry has come when now - expiry is not negative (wraps after 49.7 days).
  while (!requests_.empty() && static_cast<int32_t>(now - requests_.front()->expiry) >= 0) {
    // Testing the front is enough because requests are pushed in time order with one lifespan.
    // Across the wrap: queued at 0xFFFFF000, a request expires at 904; at tick 0xFFFFFF00 the
    // signed difference is -1160, so it stays, and at 904 it is 0, so it goes.
    requests_.pop_front();
    ++*expired;
  }
  // The vectors are reused from batch to batch, and clearing a vector does not free the strings
  // its variants own, so the previous copies are released first.
  for (VARIANT& v : *values) VariantClear(&v);
  items->clear();
  values->clear();
  for (size_t i = 0; i < requests_.size() && i < limit; ++i) {
    items->push_back(requests_[i]->item);
    VARIANT copy;
    // VariantCopy duplicates a string, so the batch stays valid after its request has been popped
    // or dropped from the queue.
    VariantCopy(&copy, &requests_[i]->value);
    values->push_back(copy);
  }
}

// A count larger than the queue simply empties it.
void COPCWriteQueue::PopFront(size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  while (count-- > 0 && !requests_.empty()) requests_.pop_front();
}

void COPCWriteQueue::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.clear();
}

size_t COPCWriteQueue::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_.size();
}

// ---- the group ----------------------------------------------------------------------------------------

COPCGroup::COPCGroup(COPCServer* server, float deadband, uint32_t updateRateMs, std::u16string name,
                     OPCHANDLE clientHandle)
    : name_(std::move(name)),
      server_(server),
      deadband_(deadband),
      updateRate_(updateRateMs),
      clientHandle_(clientHandle) {}

COPCGroup::~COPCGroup() {
  // Releases the copies left from the last batch. Nothing here unadvises the callbacks or removes
  // the group from the server; CleanupConnection does that and has to run first.
  for (VARIANT& v : batchValues_) VariantClear(&v);
}

std::u16string COPCGroup::ErrorText(HRESULT hr) const { return server_->GetErrorString(hr); }

int32_t COPCGroup::OutstandingWrites() const {
  std::lock_guard<std::mutex> guard(outstandingLock_);
  return outstanding_;
}

void COPCGroup::WritesCompleted(int32_t count) {
  std::lock_guard<std::mutex> guard(outstandingLock_);
  // Held at zero because CleanupConnection resets the count while completions may still be on
  // their way: with 0 outstanding, a late report of 5 leaves 0 instead of -5, which would raise
  // the limit for the next connection.
  outstanding_ = std::max(0, outstanding_ - count);
}

// The order matters: AddGroupToServer obtains items_, which the later steps query for their
// interfaces, and the callbacks are set up before the group is enabled, so the first refresh has
// somewhere to report to. A failure return undoes nothing; CleanupConnection removes what was
// already added.
HRESULT COPCGroup::Connect() {
  const size_t points = points_.size();
  // Both limits grow with the group: 40 points allow 120 queued and 120 outstanding writes. From
  // 1667 points on the outstanding limit stays at 5000, while the queue goes on growing.
  maxOutstanding_ = static_cast<int32_t>(std::min<size_t>(3 * points, kMaxOutstanding));
  queue_.SetCapacity(3 * points);
  CDiagnosticLog& log = server_->Log();
  constexpr std::u16string_view kSource = u"COPCGroup::Connect";
  if (server_->ServerInterface() == nullptr) {
    log.Print(kSource, kLogError, u"CLIENT ERROR: Improper connection to OPC Server.");
    return E_FAIL;
  }
  if (AddGroupToServer() == 0 || AddItemsToServer() == 0) return E_FAIL;
  if (server_->Is20()) {
    SetupCallbacks2();
    async2_ = items_.as<IOPCAsyncIO2>();
    if (!async2_) {
      log.Print(kSource, kLogTrace, u"CLIENT ERROR: Line (%d)", 105);
      log.Print(kSource, kLogTrace, u"RETURNED RESPONSE: %s.", ErrorText(E_NOINTERFACE));
      return E_FAIL;
    }
  } else {
    SetupCallbacks1();
    async1_ = items_.as<IOPCAsyncIO>();
    if (!async1_) {
      log.Print(kSource, kLogTrace, u"CLIENT ERROR: Line (%d)", 92);
      log.Print(kSource, kLogTrace, u"RETURNED RESPONSE: %s.", ErrorText(E_NOINTERFACE));
      return E_FAIL;
    }
  }
  // Read once, so that the state sent and the state recorded as applied agree even if the GUI
  // thread changes wanted in between. Such a change then shows as a difference between wanted and
  // applied.
  const uint8_t want = wanted.load();
  EnableGroup(want != 0);
  applied.store(want);
  return S_OK;
}

int32_t COPCGroup::AddGroupToServer() {
  constexpr std::u16string_view kSource = u"COPCGroup::AddGroupToServer";
  DWORD requested = updateRate_;
  // One server, recognised by its display name, is asked for half the configured period: 1000 ms
  // becomes 500.
  if (server_->DisplayName() == u"Omnivell.ZX.Corium") requested /= 2;
  float deadband = deadband_;
  DWORD granted = 0;
  ComPtr<IUnknown> group;
  // The 0 after the name creates the group inactive, so no data flows before the items and
  // callbacks exist; EnableGroup activates it. The server fills in serverHandle_, which
  // RemoveGroup needs later, and the rate it really grants.
  const HRESULT hr =
      server_->ServerInterface()->AddGroup(name_.c_str(), 0, requested, clientHandle_, nullptr, &deadband, 0,
                                           &serverHandle_, &granted, IID_IUnknown, group.put());
  if (FAILED(hr) || !group) {
    server_->Log().Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to add group (%s).", name_);
    server_->Log().Print(kSource, kLogTrace, u"RETURNED RESPONSE: %s", platform::com::errorText(hr));
    return 0;
  }
  items_ = group.as<IOPCItemMgt>();
  // From here on UpdateRate() tells the granted rate, not the configured one.
  updateRate_ = granted;
  server_->Log().Print(kSource, kLogError, u"Warning!!!: Configured ScanRate (%d),   Actual ScanRate (%d) ",
                       requested, granted);
  return items_ ? 1 : 0;
}

// Adds the items one call at a time, so that a rejected address costs only its own point. A
// rejected item is logged and skipped, and the result is still 1; an unknown data type or a call
// that fails as a whole ends the loop with 0, leaving the items added so far registered.
int32_t COPCGroup::AddItemsToServer() {
  constexpr std::u16string_view kSource = u"COPCGroup::AddItemsToServer";
  CDiagnosticLog& log = server_->Log();
  if (points_.empty()) return 0;
  itemHandles_.clear();
  itemOrder_.clear();
  itemHandles_.reserve(static_cast<size_t>(std::lround(1.2 * static_cast<double>(points_.size()))));
  for (const OpcPoint& point : points_) {
    VARTYPE type;
    switch (point.dataType) {
      case 0:
      case 1:
        type = VT_R8;
        break;
      case 2:
        type = VT_BSTR;
        break;
      case 3:
        type = VT_I4;
        break;
      default:
        log.Print(kSource, kLogTrace, u"CLIENT ERROR: Invalid data type.");
        return 0;
    }
    // Must stay alive across both AddItems calls, because the definition only points into its
    // strings.
    OpcItemAddress address = SplitItemAddress(point.address);
    OPCITEMDEF def{};
    def.szAccessPath = address.accessPath.data();
    def.szItemID = address.itemId.data();
    def.bActive = 1;
    // The point id serves as the client handle, which the server hands back with each value, so a
    // callback can tell the point without a lookup.
    def.hClient = static_cast<OPCHANDLE>(point.pointId);
    def.vtRequestedDataType = type;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    HRESULT hr = items_->AddItems(1, &def, &results, &errors);
    // Captures errors by reference, so after the second attempt it judges the new array. A missing
    // array counts as a failure.
    const auto itemFailed = [&] { return errors == nullptr || FAILED(errors[0]); };
    // A server may refuse a double for an item it can deliver as a single, so a failed VT_R8
    // request is repeated once as VT_R4. The first attempt's arrays, with the blob inside the
    // result, are freed before the pointers are reused.
    if ((FAILED(hr) || itemFailed()) && type == VT_R8) {
      if (results != nullptr) CoTaskMemFree(results[0].pBlob);
      CoTaskMemFree(results);
      CoTaskMemFree(errors);
      results = nullptr;
      errors = nullptr;
      def.vtRequestedDataType = VT_R4;
      hr = items_->AddItems(1, &def, &results, &errors);
    }
    // Built after the possible second attempt, so it owns the final arrays; they are freed on each
    // way out of this pass, the continue and the return included.
    TaskBlocks freed;
    freed.blocks = {results, errors, results != nullptr ? results[0].pBlob : nullptr};
    if (FAILED(hr)) {
      log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to add variable (%s) to OPC Group (%s).",
                point.address, point.deviceName);
      return 0;
    }
    if (itemFailed() || results == nullptr) {
      log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to add variable (%s) to OPC Group (%s).",
                point.address, point.deviceName);
      log.Print(kSource, kLogTrace, u"HINT: Variable either doesn't exist or has incorrect syntax.");
      log.Print(kSource, kLogTrace, u"RETURNED RESPONSE: %s.",
                ErrorText(errors != nullptr ? errors[0] : E_FAIL));
      continue;
    }
    log.Print(kSource, kLogTrace, u"Variable (%s) successfully added to OPC Server.", point.address);
    log.Print(kSource, kLogTrace, u"Variable PointID = %d", point.pointId);
    // A point id that occurs twice keeps its first handle and is listed once, so itemOrder_ holds
    // no duplicates and each id in it has a handle.
    if (itemHandles_.emplace(point.pointId, results[0].hServer).second) itemOrder_.push_back(point.pointId);
  }
  return 1;
}

// Registers the server-wide sink for data callbacks. The cookie is the only key to this
// registration, and ReleaseConnection needs it to end it.
int32_t COPCGroup::SetupCallbacks2() {
  ComPtr<IConnectionPointContainer> container = items_.as<IConnectionPointContainer>();
  ComPtr<TAdviseSink> sink = server_->GetAdviseSink();
  ComPtr<IConnectionPoint> point;
  if (!container || !sink || FAILED(container->FindConnectionPoint(IID_IOPCDataCallback, point.put())))
    return 0;
  return SUCCEEDED(point->Advise(static_cast<IOPCDataCallback*>(sink.get()), &callbackCookie_)) ? 1 : 0;
}

// A 1.0 server reports through IDataObject, with one connection for completed writes and one for
// data, told apart by the clipboard format. Both tokens are kept: Write takes the first, Refresh
// the second, and ReleaseConnection ends both.
int32_t COPCGroup::SetupCallbacks1() {
  constexpr std::u16string_view kSource = u"COPCGroup::SetupCallbacks_1";
  CDiagnosticLog& log = server_->Log();
  const auto fail = [&](int line, HRESULT hr) {
    log.Print(kSource, kLogTrace, u"CLIENT ERROR: Line (%d)", line);
    log.Print(kSource, kLogTrace, u"RETURNED RESPONSE: %s.", ErrorText(hr));
    return 0;
  };
  ComPtr<TAdviseSink> sink = server_->GetAdviseSink();
  ComPtr<IAdviseSink> advise = sink ? sink.as<IAdviseSink>() : ComPtr<IAdviseSink>();
  if (!advise) return fail(962, E_NOINTERFACE);
  ComPtr<IDataObject> data = items_.as<IDataObject>();
  if (!data) return fail(974, E_NOINTERFACE);
  FORMATETC format;
  format.cfFormat = StreamFormats().writeComplete;
  HRESULT hr = data->DAdvise(&format, ADVF_PRIMEFIRST, advise.get(), &writeConnection_);
  if (FAILED(hr)) return fail(990, hr);
  format.cfFormat = StreamFormats().data;
  hr = data->DAdvise(&format, ADVF_PRIMEFIRST, advise.get(), &dataConnection_);
  if (FAILED(hr)) return fail(1010, hr);
  return 1;
}

// Sets the group's active state, and on a 2.0 server that of its items as well, then either asks
// for fresh values or marks the points invalid. Item failures are only logged; the result is 0
// when the group state could not be set or the refresh failed.
int32_t COPCGroup::EnableGroup(bool enable) {
  constexpr std::u16string_view kSource = u"COPCGroup::EnableGroup";
  CDiagnosticLog& log = server_->Log();
  ComPtr<IOPCGroupStateMgt> state = items_.as<IOPCGroupStateMgt>();
  if (!state) {
    log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to get IOPCGroupStateMgt to OPC group %s", name_);
    return 0;
  }
  // Null pointers leave the group's other settings, such as rate and deadband, unchanged.
  BOOL active = enable ? 1 : 0;
  if (FAILED(state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr))) {
    log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to set group state for OPC group %s.", name_);
    return 0;
  }
  if (server_->Is20() && !itemOrder_.empty()) {
    std::vector<OPCHANDLE> handles;
    for (int32_t id : itemOrder_) handles.push_back(itemHandles_[id]);
    HRESULT* errors = nullptr;
    const HRESULT hr =
        items_->SetActiveState(static_cast<DWORD>(handles.size()), handles.data(), active, &errors);
    bool itemFailed = errors == nullptr;
    // The call returns S_FALSE when single items failed, which SUCCEEDED accepts, so the errors
    // are looked at one by one as well.
    for (size_t i = 0; errors != nullptr && i < handles.size(); ++i)
      itemFailed = itemFailed || errors[i] != S_OK;
    CoTaskMemFree(errors);
    if (SUCCEEDED(hr) && server_->IsCompanion()) {
      COpcItemStateMap& states = server_->Host()->ItemStates();
      for (const OpcPoint& point : points_) {
        // While the server is not yet running, each entry simply follows the group: 1 or 0. On a
        // running server an entry of 2 outlives the group's switching.
        if (server_->State() != kStateRunning) {
          states.Set(point.pointId, active);
        } else if (states.Get(point.pointId) != COpcItemStateMap::kDisabled) {
          states.Set(point.pointId, active);
        } else {
          const auto handle = itemHandles_.find(point.pointId);
          if (handle != itemHandles_.end()) {
            // The call for the whole group has just set this item too, so it is switched off again
            // by itself. Its entry stays 2, and the host is told even if the point has no item
            // handle.
            OPCHANDLE one = handle->second;
            HRESULT* oneError = nullptr;
            if (items_->SetActiveState(1, &one, 0, &oneError) == S_FALSE)
              log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to set the item to inactive state %s.",
                        name_);
            CoTaskMemFree(oneError);
          }
          server_->Host()->SendPointEnable(point.pointId);
        }
      }
    }
    if (hr != S_OK || itemFailed)
      log.Print(kSource, kLogTrace,
                enable ? u"CLIENT ERROR: Failed to set enable point for group."
                       : u"CLIENT ERROR: Failed to set disable point for group.");
  }
  if (enable) return RefreshItems() == 0 ? 0 : 1;
  InvalidatePoints();
  return 1;
}

// Works on the group object passed in, not on items_. Only S_OK from both the call and the item
// counts as success, since S_FALSE means the item was refused.
int32_t COPCGroup::EnableItem(int32_t pointId, bool enable, IUnknown* serverGroup) {
  constexpr std::u16string_view kSource = u"COPCGroup::EnableItem";
  ComPtr<IOPCItemMgt> items;
  if (serverGroup != nullptr) serverGroup->QueryInterface(IID_IOPCItemMgt, items.putVoid());
  const auto handle = itemHandles_.find(pointId);
  if (!items || handle == itemHandles_.end()) return 0;
  OPCHANDLE one = handle->second;
  HRESULT* errors = nullptr;
  const HRESULT hr = items->SetActiveState(1, &one, enable ? 1 : 0, &errors);
  const bool ok = hr == S_OK && errors != nullptr && errors[0] == S_OK;
  CoTaskMemFree(errors);
  if (!ok) {
    server_->Log().Print(kSource, kLogTrace,
                         enable ? u"CLIENT ERROR: Failed to set item state to active for the item."
                                : u"CLIENT ERROR: Failed to set item state to inactive for the item.");
    return 0;
  }
  return 1;
}

int32_t COPCGroup::RefreshItems() {
  HRESULT hr = E_NOINTERFACE;
  if (server_->Is20() || !async1_) {
    // Uses the interface kept by Connect, or asks the group for it when none is held. If neither
    // gives one, hr is still E_NOINTERFACE and the refresh is reported as failed.
    ComPtr<IOPCAsyncIO2> async = async2_ ? async2_ : items_.as<IOPCAsyncIO2>();
    DWORD cancel = 0;
    if (async) hr = async->Refresh2(OPC_DS_CACHE, transaction_++, &cancel);
  } else {
    DWORD id = 0;
    // On 1.0 the server chooses the transaction id, so it is taken over here, whereas on 2.0 this
    // group counts its own.
    hr = async1_->Refresh(dataConnection_, OPC_DS_DEVICE, &id);
    transaction_ = id;
  }
  if (FAILED(hr)) {
    server_->Log().Print(u"COPCGroup::RefreshItems", kLogTrace,
                         u"CLIENT ERROR: Failed to issue refresh for OPC group %s.", name_);
    return 0;
  }
  return 1;
}

// Tells the host that the group's points have no valid value, by sending their ids negated with
// all-zero records. It does nothing while the server is starting or stopping.
void COPCGroup::InvalidatePoints() {
  const uint8_t state = server_->State();
  if (state == kStateConstructed || state == kStateStarting || state == kStateFirstAttempt ||
      state == kStateStopping)
    return;
  IOpcHost* host = server_->Host();
  if (host == nullptr) {
    server_->Log().Print(u"COPCGroup::InvalidatePoints", kLogTrace,
                         u"CLIENT ERROR: No pointer to main runtime window, unable to invalidate points for "
                         u"group (%s).  Line %d",
                         name_, 1255);
    return;
  }
  const size_t n = points_.size();
  // One element more than there are points, for the closing zero. Points 12 and 15 are sent as
  // -12, -15, 0. A point id must not be 0, because it would end the list early.
  auto* ids = static_cast<int32_t*>(io::TaskMemAlloc((n + 1) * sizeof(int32_t)));
  auto* records = static_cast<io::OPCValueRecord*>(io::TaskMemAlloc((n + 1) * sizeof(io::OPCValueRecord)));
  if (ids == nullptr || records == nullptr) {
    io::TaskMemFree(ids);
    io::TaskMemFree(records);
    return;
  }
  std::memset(records, 0, (n + 1) * sizeof(io::OPCValueRecord));
  for (size_t i = 0; i < n; ++i) ids[i] = -points_[i].pointId;
  ids[n] = 0;
  // Both blocks pass to the host here and must not be touched or freed afterwards.
  host->SendDriverData(ids, records);
}

// Turns the caller's raw value into a variant and queues it for the worker. A result of 0 means
// nothing was queued, because of the data type or because the point has no item on the server; 1
// means queued, even if older requests were dropped to make room.
int32_t COPCGroup::WriteNewData(std::u16string_view, const void* value, int32_t dataType, int32_t textLength,
                                int32_t pointId) {
  auto request = std::make_unique<OPCWriteRequest>();
  request->expiry = platform::tickCount() + COPCWriteQueue::kLifespanMs;
  switch (dataType) {
    case 0:
      request->value = variantOfI4(*static_cast<const uint8_t*>(value));
      break;
    case 1: {
      double number;
      // Copied bytewise, so the caller's buffer need not be aligned for a double.
      std::memcpy(&number, value, sizeof number);
      request->value = variantOfR8(number);
      break;
    }
    case 2: {
      // For text, value points to a pointer, which may be null and then gives an empty text. The
      // length only shortens: "ABCDE" with 3 becomes "ABC", while 10 or a negative length keeps
      // the whole text.
      const char16_t* text = *static_cast<const char16_t* const*>(value);
      std::u16string_view view = text == nullptr ? std::u16string_view() : std::u16string_view(text);
      if (textLength >= 0 && static_cast<size_t>(textLength) < view.size()) view = view.substr(0, textLength);
      request->value = variantOfText(view);
      break;
    }
    default:
      return 0;
  }
  const auto handle = itemHandles_.find(pointId);
  if (handle == itemHandles_.end()) return 0;
  request->item = handle->second;
  if (queue_.Push(std::move(request)) != 0)
    server_->Log().Print(u"COPCGroup::WriteNewData", kLogQueueWarning,
                         u"CLIENT WARNING: Write request list full, dropped oldest requeset.");
  // Raised after the push: raised earlier, the worker could find an empty batch and lower it
  // again, and the request would then wait unnoticed.
  writesPending_.store(true);
  return 1;
}

// Sends at most one batch of 100 per call. The batch is copied and stays queued until the server
// has answered, so when *retry is set the same requests are tried again, as long as they have not
// expired.
int32_t COPCGroup::WriteQueuedData(bool* retry) {
  constexpr std::u16string_view kSource = u"COPCGroup::WriteQueuedData";
  CDiagnosticLog& log = server_->Log();
  *retry = false;
  size_t expired = 0;
  queue_.Batch(platform::tickCount(), kBatch, &expired, &batchItems_, &batchValues_);
  if (expired != 0)
    log.Print(kSource, kLogError,
              u"CLIENT WARNING: Removed %d expired write requests, write request lifespan is %d ms. Removed "
              u"request not written to server.",
              static_cast<int32_t>(expired), COPCWriteQueue::kLifespanMs);
  const DWORD count = static_cast<DWORD>(batchItems_.size());
  if (count == 0) {
    writesPending_.store(false);
    return 0;
  }
  {
    // The lock is released before the server is called, because a completion arriving during that
    // call takes it in WritesCompleted.
    std::lock_guard<std::mutex> guard(outstandingLock_);
    // The batch goes whole or not at all: with 250 outstanding and a limit of 300, a batch of 100
    // would make 350, so it waits for completions.
    if (outstanding_ + static_cast<int32_t>(count) > maxOutstanding_) {
      *retry = true;
      log.Print(kSource, kLogError, u"CLIENT WARNING: Maximum outstanding write requests (%d) exceeded.",
                maxOutstanding_);
      return 0;
    }
    // Counted before the call: the server may complete the write on its own thread before the call returns.
    outstanding_ += static_cast<int32_t>(count);
  }
  // Also counted before the call, for the same reason as the writes.
  server_->AddOutstandingCallback();
  // What the call did not send is taken back from both counts.
  const auto takeBack = [&](DWORD items, bool callback) {
    if (callback) server_->CompleteOutstandingCallback();
    WritesCompleted(static_cast<int32_t>(items));
  };
  HRESULT* errors = nullptr;
  HRESULT hr = E_NOINTERFACE;
  if (server_->Is20()) {
    DWORD cancel = 0;
    if (async2_)
      hr = async2_->Write(count, batchItems_.data(), batchValues_.data(), transaction_++, &cancel, &errors);
  } else if (async1_) {
    DWORD id = 0;
    hr = async1_->Write(writeConnection_, count, batchItems_.data(), batchValues_.data(), &id, &errors);
    transaction_ = id;
  }
  TaskBlocks freed;
  freed.blocks = {errors};
  // The server is only busy for now: both counts are restored and the batch stays queued for
  // another attempt.
  if (hr == CONNECT_E_ADVISELIMIT) {
    takeBack(count, true);
    *retry = true;
    log.Print(kSource, kLogTrace,
              u"CLIENT WARNING: Server returned CONNECT_E_ADIVSELIMIT - Sending Writes Again.");
    return 0;
  }
  // From here the requests leave the queue whatever the result was, so a failed call is logged and
  // its writes are not repeated.
  queue_.PopFront(count);
  writesPending_.store(queue_.Size() != 0);
  if (FAILED(hr)) {
    takeBack(count, true);
    log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to write items. Unknown Error.");
    return 0;
  }
  DWORD written = count;
  // S_FALSE means that some items were refused. If 3 of 100 were, written ends at 97 and 3 are
  // taken back from the outstanding count.
  if (hr == S_FALSE && errors != nullptr) {
    for (DWORD i = 0; i < count; ++i) {
      if (!FAILED(errors[i])) continue;
      --written;
      log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to write item, server handle (%d).",
                batchItems_[i]);
      log.Print(kSource, kLogTrace, u"RETURNED ERROR: %s", ErrorText(errors[i]));
    }
  } else {
    log.Print(kSource, kLogTrace, u"CLIENT INFO: Wrote %d items.", count);
  }
  // The callback stays counted, because the completion of the accepted items is still to come.
  takeBack(count - written, false);
  server_->Host()->AddWriteCount(count);
  return 1;
}

// Removes the handles in runs of 100: 250 of them go as 100, 100 and 50. A failed run is logged
// and the remaining ones are still tried.
int32_t COPCGroup::RemoveItemsFromServer() {
  constexpr std::u16string_view kSource = u"COPCGroup::RemoveItemsFromServer";
  if (points_.empty()) return 0;
  int32_t result = 1;
  std::vector<OPCHANDLE> handles;
  for (int32_t id : itemOrder_) handles.push_back(itemHandles_[id]);
  for (size_t at = 0; items_ && at < handles.size(); at += kBatch) {
    const DWORD n = static_cast<DWORD>(std::min(kBatch, handles.size() - at));
    HRESULT* errors = nullptr;
    const HRESULT hr = items_->RemoveItems(n, handles.data() + at, &errors);
    CoTaskMemFree(errors);
    if (FAILED(hr)) {
      server_->Log().Print(kSource, kLogTrace,
                           u"CLIENT ERROR: Failed while trying to remove items from server, nItems = %d", n);
      server_->Log().Print(kSource, kLogTrace, u"RETURNED RESPONSE: %s.", ErrorText(hr));
      result = 0;
    }
  }
  return result;
}

// Needs the item handles for removing the items and items_ for ending the callbacks, so these
// members are cleared only at the end. A failing step is logged and the next one still runs, so
// the group always ends up ready for a new Connect.
void COPCGroup::CleanupConnection() {
  constexpr std::u16string_view kSource = u"COPCGroup::CleanupConnection";
  RemoveItemsFromServer();
  platform::sleepMs(50);
  if (FAILED(ReleaseConnection()))
    server_->Log().Print(kSource, kLogError,
                         u"CLIENT ERROR: Failed to release connection for group %s from OPC server.", name_);
  if (IOPCServer* server = server_->ServerInterface(); server != nullptr && serverHandle_ != 0) {
    const HRESULT hr = server->RemoveGroup(serverHandle_, 0);
    if (FAILED(hr)) {
      server_->Log().Print(kSource, kLogError, u"CLIENT ERROR: Failed to remove group %s from OPC server.",
                           name_);
      server_->Log().Print(kSource, kLogError, u"RETURNED RESPONSE: %s.", ErrorText(hr));
    }
  }
  serverHandle_ = 0;
  transaction_ = 0;
  writesPending_.store(false);
  {
    std::lock_guard<std::mutex> guard(outstandingLock_);
    outstanding_ = 0;
  }
  itemHandles_.clear();
  itemOrder_.clear();
  // Queued writes are discarded, not kept for the next connection: their item handles belong to
  // the group just removed.
  queue_.Clear();
  items_.reset();
}

// Ends the callbacks and drops the asynchronous interface. E_FAIL means only that there was no
// group object; a failed unadvise is logged and still gives S_OK.
HRESULT COPCGroup::ReleaseConnection() {
  CDiagnosticLog& log = server_->Log();
  if (!items_) return E_FAIL;
  const auto lineFailed = [&](int line, HRESULT hr) {
    log.Print(u"COPCGroup::ReleaseConnection", kLogTrace, u"CLIENT ERROR: Line (%d)", line);
    log.Print(u"COPCGroup::ReleaseConnection", kLogTrace, u"RETURNED RESPONSE: %s.", ErrorText(hr));
  };
  if (server_->Is20()) {
    ComPtr<IConnectionPointContainer> container = items_.as<IConnectionPointContainer>();
    if (container) {
      ComPtr<IConnectionPoint> point;
      if (SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, point.put()))) {
        const HRESULT hr = point->Unadvise(callbackCookie_);
        if (FAILED(hr)) lineFailed(1186, hr);
      } else {
        log.Print(u"COPCGroup::ReleaseConnection", kLogTrace, u"CLIENT ERROR: Line (%d)", 1194);
      }
      // Forgotten even if Unadvise failed, so the old cookie is not used against a later
      // connection.
      callbackCookie_ = 0;
    } else {
      log.Print(u" COPCGroup::ReleaseConnection", kLogTrace,
                u"CLIENT ERROR: Server connection not valid. Unable to terminate advise connections.");
    }
    async2_.reset();
  } else {
    ComPtr<IDataObject> data = items_.as<IDataObject>();
    if (data) {
      // Zero means this connection was not made, as when SetupCallbacks1 stopped early, so there
      // is nothing to end.
      if (dataConnection_ != 0) {
        const HRESULT hr = data->DUnadvise(dataConnection_);
        if (FAILED(hr)) lineFailed(1140, hr);
      }
      if (writeConnection_ != 0) {
        const HRESULT hr = data->DUnadvise(writeConnection_);
        if (FAILED(hr)) lineFailed(1153, hr);
      }
      dataConnection_ = writeConnection_ = 0;
    } else {
      log.Print(u" COPCGroup::ReleaseConnection", kLogTrace,
                u"CLIENT ERROR: Server connection not valid. Unable to terminate advise connections.");
    }
    async1_.reset();
  }
  return S_OK;
}

}  // namespace hmi::opc
