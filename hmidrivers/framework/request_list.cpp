/*
 * Holds the lists and tables a driver reads through: read requests with their mappings, device and
 * point tables, scratch pad entries and optimiser runs. A request list is sized by SetCount,
 * filled by AddRequest and AddMapping, and trimmed by Deactivate. GetNextPacket then hands out the
 * packet of a due request, and DecodeNext turns the reply to it into point values, one mapping per
 * call. The scan position current_ is shared by the due check and GetNextPacket, and the request
 * methods take no lock themselves, so callers sharing a list bracket them with Lock and Unlock.
 * Lists own what they hold, while the device and point tables only borrow the host's records.
 */
#include "hmidrivers/framework/request_list.h"

#include <algorithm>
#include <string_view>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/trace_log.h"
#include "platform/text/ustring.h"
#include "platform/time/ticks.h"

namespace hmidrv {

namespace {

// Allocations left until the one that is made to fail; 0 means that no failure is armed.
std::atomic<int32_t> g_listAllocationCountdown{0};

constexpr std::u16string_view kReqListRule = u"------------------------------------------------";

// A detail marked userOwned belongs to somebody else and is left alone.
void DeleteScratchAddressDetail(TAddressDetail* detail) {
  if (detail && !detail->userOwned) delete detail;
}

// A zero-terminated copy of `text` (empty for null); null when it cannot be made.
char16_t* CopyDeviceParameterText(const char16_t* text) {
  const std::u16string_view view = text ? std::u16string_view(text) : std::u16string_view();
  // The extra element is the terminator. It is never written here, so the copy relies on
  // NewListArray returning zeroed elements.
  char16_t* copy = detail::NewListArray<char16_t>(static_cast<int64_t>(view.size()) + 1);
  if (copy) std::copy(view.begin(), view.end(), copy);
  return copy;
}

const char16_t* ScratchIoTypeName(int32_t ioType) {
  switch (ioType) {
    case kIoTypeCoil:
      return u"Coil Read";
    case kIoTypeRegister:
      return u"Register Read";
    case kIoTypeString:
      return u"String Read";
    default:
      return u"Undefined";
  }
}

}  // namespace

// The n-th list allocation from now on fails, once; 0 or a negative n disarms the countdown.
void FailListAllocationForTest(int32_t n) { g_listAllocationCountdown.store(n < 0 ? 0 : n); }

// Counts down by one per allocation and answers true for the one that takes the counter from 1 to
// 0. Armed with 3, the first two calls answer false, the third true, and later ones false again.
bool detail::ListAllocationFails() noexcept {
  int32_t n = g_listAllocationCountdown.load(std::memory_order_relaxed);
  while (n > 0) {
    // A failed exchange reloads n, so threads allocating at the same time each take a different
    // count and just one of them sees the failure.
    if (g_listAllocationCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

bool SameNameNoCase(const char16_t* a, const char16_t* b) {
  // Two null names are the same name; a null and a non-null one are not.
  if (!a || !b) return a == b;
  return platform::equalsNoCase(std::u16string_view(a), std::u16string_view(b));
}

// ---------------------------------------------------------------------------------------------------------
// TGenericList

TGenericList::~TGenericList() {
  // Runs over the whole capacity, as slots that were removed or never filled are null and deleting
  // null does nothing.
  for (int32_t i = 0; i < capacity_; ++i) delete items_[i];
  delete[] items_;
}

// Reserves n empty slots, and only while the list has no array yet. The count is just a starting
// size, because Add grows the list when it is full.
bool TGenericList::SetCount(int32_t n) {
  if (items_ || n < 0) return false;
  if (n > 0) {
    items_ = detail::NewListArray<TGenericItem*>(n);
    if (!items_) {
      TraceOutOfMemory(u"TGenericList::SetCount()");
      return false;
    }
  }
  capacity_ = n;
  last_ = kNoIndex;
  return true;
}

// The list owns the item only once this answers true; after false the caller still has to delete
// it, as THandleList::AddEntry does.
bool TGenericList::Add(TGenericItem* item) {
  if (!item) return false;
  if (last_ + 1 >= capacity_ && !Grow(kGrowBy)) return false;
  items_[++last_] = item;
  return true;
}

// Deletes the item but leaves a hole: last_ and the indexes of the other items do not change, and
// Add does not refill the hole. Only Compress closes it.
bool TGenericList::Remove(int32_t i) {
  if (i < 0 || i >= capacity_) return false;
  delete items_[i];
  items_[i] = nullptr;
  return true;
}

bool TGenericList::Grow(int32_t n) {
  // The second test keeps capacity_ + n from overflowing int32_t.
  if (n < 1 || capacity_ > INT32_MAX - n) return false;
  TGenericItem** grown = detail::NewListArray<TGenericItem*>(static_cast<int64_t>(capacity_) + n);
  if (!grown) {
    TraceOutOfMemory(u"TGenericList::Grow()");
    return false;
  }
  if (items_) {
    std::copy(items_, items_ + capacity_, grown);
    delete[] items_;
  } else {
    last_ = kNoIndex;
  }
  items_ = grown;
  capacity_ += n;
  return true;
}

// Closes the holes left by Remove and shrinks the array, keeping the order. Items behind a hole
// get new indexes: A, hole, C becomes A, C with C moving from 2 to 1, so indexes remembered from
// before are no longer valid. When the new array cannot be made the list stays as it was.
bool TGenericList::Compress() {
  if (last_ == kNoIndex) {
    if (capacity_ <= kGrowBy) return true;
    // An unused list is cut back to kGrowBy slots. The new array is made first, so that a failure
    // leaves the old one in place.
    TGenericItem** fresh = detail::NewListArray<TGenericItem*>(kGrowBy);
    if (!fresh) {
      TraceOutOfMemory(u"TGenericList::Compress()");
      return false;
    }
    for (int32_t i = 0; i < capacity_; ++i) delete items_[i];
    delete[] items_;
    items_ = fresh;
    capacity_ = kGrowBy;
    return true;
  }
  int32_t used = 0;
  for (int32_t i = 0; i <= last_; ++i) used += items_[i] != nullptr;
  // Every item was removed, so the next Add may start at slot 0 again.
  if (used == 0) {
    last_ = kNoIndex;
    if (capacity_ > kGrowBy) {
      // Nothing is left in the slots: the next Add grows the list again.
      delete[] items_;
      items_ = nullptr;
      capacity_ = 0;
    }
    return true;
  }
  TGenericItem** packed = detail::NewListArray<TGenericItem*>(used);
  if (!packed) {
    TraceOutOfMemory(u"TGenericList::Compress()");
    return false;
  }
  int32_t k = 0;
  for (int32_t i = 0; i <= last_; ++i) {
    if (items_[i]) packed[k++] = items_[i];
  }
  delete[] items_;
  items_ = packed;
  // No spare slots remain, so the next Add has to grow the list.
  capacity_ = used;
  last_ = used - 1;
  return true;
}

TGenericItem* TGenericList::Item(int32_t i) const {
  // Checked against the capacity, not last_, so a valid index can still give null for a removed or
  // unfilled slot.
  return i >= 0 && i < capacity_ ? items_[i] : nullptr;
}

bool THandleList::AddEntry(int32_t handle) {
  THandleEntry* entry = detail::NewListObject<THandleEntry>(handle);
  if (!entry) {
    HMIDRV_TRACE_ERROR(u"THandleList::AddEntry()", u"Out of memory error");
    return false;
  }
  if (!Add(entry)) {
    delete entry;
    return false;
  }
  return true;
}

// The cast relies on the list holding nothing but THandleEntry objects. An empty slot or a bad
// index gives kNoIndex, so a stored handle of that value could not be told apart from a missing
// one.
int32_t THandleList::HandleAt(int32_t i) const {
  const auto* entry = static_cast<const THandleEntry*>(Item(i));
  return entry ? entry->Handle() : kNoIndex;
}

// ---------------------------------------------------------------------------------------------------------
// TRequest

TRequest::TRequest() = default;

// The request owns both its packet and its mapping list.
TRequest::~TRequest() {
  delete packet_;
  delete mappings_;
}

void TRequest::SetPacket(TPacket* packet) {
  // Setting the packet the request already has must not delete it, or packet_ would be left
  // dangling.
  if (packet_ != packet) delete packet_;
  packet_ = packet;
}

int32_t TRequest::MappingCount() const { return mappings_ ? mappings_->Count() : 0; }

TMapping* TRequest::MappingAt(int32_t i) const { return mappings_ ? mappings_->Item(i) : nullptr; }

// ---------------------------------------------------------------------------------------------------------
// TRequestList

TRequestList::~TRequestList() {
  for (int32_t i = 0; i < capacity_; ++i) delete requests_[i];
  delete[] requests_;
}

// Creates all n requests with their mapping lists up front; AddRequest then only fills the next
// one. It is all or nothing: if one allocation fails, everything made so far is freed and the list
// stays unsized.
bool TRequestList::SetCount(int32_t n) {
  if (requests_ || n < 0) return false;
  last_ = kNoIndex;
  current_ = 0;
  if (n == 0) return true;
  TRequest** made = detail::NewListArray<TRequest*>(n);
  bool ok = made != nullptr;
  for (int32_t i = 0; ok && i < n; ++i) {
    made[i] = detail::NewListObject<TRequest>();
    if (made[i]) made[i]->mappings_ = detail::NewListObject<TMappingList>();
    ok = made[i] && made[i]->mappings_;
  }
  if (!ok) {
    if (made) {
      // The loop above stops at the first failure, so the slots behind it are still null from
      // NewListArray. Deleting a request also frees its mapping list.
      for (int32_t i = 0; i < n; ++i) delete made[i];
      delete[] made;
    }
    TraceOutOfMemory(u"TRequestList::SetCount()");
    return false;
  }
  requests_ = made;
  capacity_ = n;
  return true;
}

void TRequestList::Lock() {
  lock_.lock();
  // The depth is changed only while the lock is held: raised after taking it here, lowered before
  // giving it back in Unlock.
  ++depth_;
}

void TRequestList::Unlock() {
  --depth_;
  lock_.unlock();
}

TRequest* TRequestList::Request(int32_t i) const {
  // Bounded by last_, so requests created by SetCount but not yet added are not handed out.
  return i >= 0 && i <= last_ ? requests_[i] : nullptr;
}

// Takes the next prepared request and answers its index, which is the handle for AddMapping,
// GetNextPacket and DecodeNext. The request takes over the packet; when the list is full the
// packet is not touched and remains the caller's.
int32_t TRequestList::AddRequest(int32_t period, TPacket* packet) {
  if (last_ + 1 >= capacity_) {
    // The scheduler sizes the list for one request per point; a derived build that asks for more
    // requests than that gets none rather than a write past the list.
    HMIDRV_TRACE_ERROR(u"TRequestList::AddRequest()",
                       u"The request list is full (%d requests) - the request is not added", capacity_);
    return kNoIndex;
  }
  TRequest* request = requests_[last_ + 1];
  request->active_ = 1;
  request->outstanding_ = 0;
  request->period_ = period;
  request->SetPacket(packet);
  // The due check wants a time strictly before now, so a new request becomes due one tick after it
  // was added.
  request->nta_ = platform::tickCount();
  return ++last_;
}

// Exchanges packet and period under the same index, and the old packet is deleted. The mappings
// stay, so they must also suit replies to the new packet.
bool TRequestList::ReplaceRequest(int32_t index, int32_t period, TPacket* packet) {
  TRequest* request = Request(index);
  if (!request) return false;
  request->SetPacket(packet);
  request->period_ = period;
  request->active_ = 1;
  request->nta_ = 0;
  return true;
}

bool TRequestList::AddMapping(int32_t index, int32_t pointId, int32_t cacheIndex, int32_t offset,
                              int32_t dataFormat) {
  TRequest* request = Request(index);
  return request && request->mappings_->AddMapping(pointId, cacheIndex, offset, dataFormat);
}

bool TRequestList::AddMapping(int32_t index, int32_t pointId, int32_t cacheIndex, int32_t offset,
                              int32_t dataFormat, int32_t extra) {
  TRequest* request = Request(index);
  return request && request->mappings_->AddMapping(pointId, cacheIndex, offset, dataFormat, extra);
}

bool TRequestList::AddMapping(int32_t index, int32_t pointId, int32_t cacheIndex, TMapping* mapping) {
  TRequest* request = Request(index);
  if (!request) {
    // The mapping is taken over even when the index is bad, so the caller must not use or delete
    // it after a false.
    delete mapping;
    return false;
  }
  return request->mappings_->AddMapping(pointId, cacheIndex, mapping);
}

// Looks for a due request, starting at current_ and visiting each entry at most once. On true
// current_ stays on the entry found, which GetNextPacket relies on, and nextTime is not written.
// On false nextTime is the earliest due time of the active requests, or 0xFFFFFFFF when there are
// none.
bool TRequestList::IsAnyReadRequestPending(uint32_t now, uint32_t& nextTime) {
  constexpr std::u16string_view kContext = u"TRequestList::IsAnyReadRequestPending()";
  HMIDRV_TRACE(kContext, 132, u"Current Time (%u)", now);
  const int32_t count = last_ + 1;
  // The position may lie outside the list, and an empty list skips the loop, so the modulo below
  // never sees a count of 0.
  if (current_ < 0 || current_ >= count) current_ = 0;
  bool anyActive = false;
  uint32_t earliest = 0xFFFFFFFFu;
  for (int32_t visited = 0; visited < count; ++visited) {
    const TRequest* request = requests_[current_];
    if (request->active_) {
      HMIDRV_TRACE(kContext, 132, u"Entry (%d), NTA (%u)", current_, request->nta_);
      // Due when its NTA lies 1 to 0x7FFFFFFF ms before now.
      if (static_cast<uint32_t>(request->nta_ - now) > 0x80000000u) {
        HMIDRV_TRACE(kContext, 132, u"Found entry (%d)", current_);
        return true;
      }
      // The first active entry is taken without comparing, because the starting value of earliest
      // is no real due time.
      if (!anyActive || platform::tickBefore(request->nta_, earliest)) earliest = request->nta_;
      anyActive = true;
    }
    current_ = (current_ + 1) % count;
  }
  HMIDRV_TRACE(kContext, 132, u"There are no packets ready to send.");
  nextTime = anyActive ? earliest : 0xFFFFFFFFu;
  return false;
}

// Hands out the packet of the next due request and schedules that request again. The packet still
// belongs to the request, so the caller must not delete it. When nothing is due, packet is left
// unchanged and nextTime tells when to ask again.
bool TRequestList::GetNextPacket(uint32_t now, TPacket*& packet, int32_t& requestIndex, uint32_t& nextTime) {
  HMIDRV_TRACE(u"TRequestList::GetNextPacket()", 132, u"Current Time (%u)", now);
  if (!IsAnyReadRequestPending(now, nextTime)) {
    requestIndex = kNoIndex;
    return false;
  }
  TRequest* request = requests_[current_];
  packet = request->packet_;
  requestIndex = current_;
  if (request->period_ > 0) {
    // The next multiple of the period after now (an exact multiple moves one whole period on).
    const uint32_t period = static_cast<uint32_t>(request->period_);
    // With a period of 500, now 1234 gives 1234 + 500 - 234 = 1500, and now 1500 gives 2000. Times
    // missed while the driver was late are skipped, not caught up on.
    request->nta_ = now + period - now % period;
  } else {
    // A period of 0 (or less) would divide by zero: such a request is due again from the next tick.
    request->nta_ = now;
  }
  // The next search starts behind this request, so one with a short period cannot keep the others
  // from their turn.
  current_ = (current_ + 1) % (last_ + 1);
  return true;
}

bool TRequestList::HasNoMappings(int32_t index) const {
  const TRequest* request = Request(index);
  // An unknown index counts as a request without mappings.
  return !request || request->mappings_->Count() == 0;
}

// Decodes one mapping of a reply per call. The caller starts with cursor 0 and calls again until
// cursor is kNoIndex: three mappings without repeats take three calls, and a fourth reports the
// end. The result cannot serve as the end mark, as it is also 0 for an inactive request.
int32_t TRequestList::DecodeNext(int32_t index, int32_t& cursor, int32_t& pointId, int32_t& cacheIndex,
                                 DriverValue& value, uint32_t& valueType, uint8_t* reply, int32_t replyLength) {
  TRequest* request = Request(index);
  if (request && cursor >= 0 && cursor <= request->mappings_->LastIndex()) {
    TMapping* mapping = request->mappings_->Item(cursor);
    const int result = mapping->Decode(reply, replyLength, &value, &valueType);
    pointId = mapping->pointId;
    cacheIndex = mapping->cacheIndex;
    // While repeatWord is set after decoding, the cursor stays and the next call decodes the same
    // mapping again.
    if (!mapping->repeatWord) ++cursor;
    // An inactive request is still decoded, so the cursor moves on, but its result is reported as
    // 0.
    return request->active_ ? result : 0;
  }
  cursor = kNoIndex;
  pointId = kNoIndex;
  cacheIndex = kNoIndex;
  return 0;
}

// Switches off requests that got no mappings, then frees spare memory. The switched-off requests
// keep their slots, so the indexes of the others stay valid; the due check just skips them.
bool TRequestList::Deactivate() {
  for (int32_t i = 0; i <= last_; ++i) {
    if (requests_[i]->mappings_->Count() == 0) requests_[i]->active_ = 0;
  }
  if (!Compress()) return false;
  bool ok = true;
  // Compress stands before ok so that the remaining mapping lists are still compressed after one
  // has failed.
  for (int32_t i = 0; i <= last_; ++i) ok = requests_[i]->mappings_->Compress() && ok;
  return ok;
}

// Unlike the generic list, this drops only the prepared requests behind last_, so no request
// changes its index. Afterwards the list is exactly full and AddRequest refuses more, so all
// requests must be added first.
bool TRequestList::Compress() {
  const int32_t used = last_ + 1;
  if (used == capacity_) return true;
  if (used == 0) {
    for (int32_t i = 0; i < capacity_; ++i) delete requests_[i];
    delete[] requests_;
    requests_ = nullptr;
    capacity_ = 0;
    current_ = 0;
    return true;
  }
  TRequest** packed = detail::NewListArray<TRequest*>(used);
  if (!packed) {
    TraceOutOfMemory(u"TRequestList::Compress()");
    return false;
  }
  // Only the pointers move; the requests in use are the same objects, and just the spare ones are
  // deleted below.
  std::copy(requests_, requests_ + used, packed);
  for (int32_t i = used; i < capacity_; ++i) delete requests_[i];
  delete[] requests_;
  requests_ = packed;
  capacity_ = used;
  if (current_ >= used) current_ = 0;
  return true;
}

void TRequestList::Dump() const {
  if (!TraceSwitch()) return;
  constexpr std::u16string_view kContext = u"TRequestList::Dump()";
  constexpr std::u16string_view kRequest = u"TRequest::Dump()";
  Trace(kContext, 131, kReqListRule);
  Trace(kContext, 131, u"Dumping Request List");
  Trace(kContext, 131, kReqListRule);
  for (int32_t i = 0; i <= last_; ++i) {
    const TRequest* request = requests_[i];
    Trace(kContext, 131, u"Dumping (%d)", i);
    Trace(kRequest, 131, u"      Active: (%hs)", request->active_ ? "YES" : "NO");
    Trace(kRequest, 131, u"      Period: (%ld)", request->period_);
    Trace(kRequest, 132, u"         NAT: (%ld)", request->nta_);
    if (request->packet_) {
      request->packet_->Dump();
    } else {
      Trace(kRequest, 131, u"       Packet: NULL");
    }
    request->mappings_->Dump();
    Trace(kContext, 131, kReqListRule);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Scratch pad

TScratchPadEntry::~TScratchPadEntry() { DeleteScratchAddressDetail(addressDetail); }

void TScratchPadEntry::Dump() const {
  if (!TraceSwitch()) return;
  constexpr std::u16string_view kContext = u"TScratchPadEntry::Dump()";
  Trace(kContext, 131, u"        PointID: (%d)", pointId);
  Trace(kContext, 132, u"        IO Type: (%s)", ScratchIoTypeName(ioType));
  Trace(kContext, 132, u"         Period: (%ld)", period);
  Trace(kContext, 132, u"   Period Range: (%ld)", periodRange);
  if (deviceName) {
    Trace(kContext, 131, u"    Device Name: (%s)", deviceName);
  } else {
    Trace(kContext, 131, u"    Device Name: NULL");
  }
  if (pointParams) {
    Trace(kContext, 131, u"        Address: (%s)", pointParams);
  } else {
    Trace(kContext, 131, u"        Address: NULL");
  }
  if (addressDetail) {
    addressDetail->Dump();
  } else {
    Trace(kContext, 132, u"No AddressDetail object exists for this entry (pointer is NULL)");
  }
}

TScratchPadList::~TScratchPadList() { Clear(); }

// Creates all n entries at once. sized_ marks the list as sized even for 0 entries, and Clear does
// not reset it, so SetCount succeeds only once per list.
bool TScratchPadList::SetCount(int32_t n) {
  if (sized_ || n < 0) return false;
  if (n > 0) {
    TScratchPadEntry** made = detail::NewListArray<TScratchPadEntry*>(n);
    bool ok = made != nullptr;
    for (int32_t i = 0; ok && i < n; ++i) ok = (made[i] = detail::NewListObject<TScratchPadEntry>()) != nullptr;
    if (!ok) {
      if (made) {
        for (int32_t i = 0; i < n; ++i) delete made[i];
        delete[] made;
      }
      TraceOutOfMemory(u"TScratchPadList::SetCount()");
      return false;
    }
    entries_ = made;
  }
  count_ = n;
  sized_ = true;
  return true;
}

// Deletes the entries without an address detail and closes up the rest in order, so entry indexes
// may change. The new array is made before anything is deleted, so on failure the list is
// unchanged.
bool TScratchPadList::Compress() {
  int32_t kept = 0;
  for (int32_t i = 0; i < count_; ++i) kept += entries_[i]->addressDetail != nullptr;
  // Stays null when no entry is kept, which leaves an empty list without an array.
  TScratchPadEntry** packed = nullptr;
  if (kept > 0) {
    packed = detail::NewListArray<TScratchPadEntry*>(kept);
    if (!packed) {
      TraceOutOfMemory(u"TScratchPadList::Compress()");
      return false;
    }
  }
  int32_t k = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (entries_[i]->addressDetail) {
      packed[k++] = entries_[i];
    } else {
      delete entries_[i];
    }
  }
  delete[] entries_;
  entries_ = packed;
  count_ = kept;
  return true;
}

void TScratchPadList::Clear() {
  for (int32_t i = 0; i < count_; ++i) delete entries_[i];
  delete[] entries_;
  entries_ = nullptr;
  count_ = 0;
}

TScratchPadEntry* TScratchPadList::Entry(int32_t i) const {
  return i >= 0 && i < count_ ? entries_[i] : nullptr;
}

void TScratchPadList::Dump() const {
  if (!TraceSwitch()) return;
  constexpr std::u16string_view kContext = u"TScratchPadList::Dump()";
  Trace(kContext, 131, kReqListRule);
  Trace(kContext, 131, u"Dumping ScratchPad Table");
  Trace(kContext, 131, kReqListRule);
  for (int32_t i = 0; i < count_; ++i) {
    Trace(kContext, 131, u"Dumping (%d)", i);
    entries_[i]->Dump();
    Trace(kContext, 131, kReqListRule);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Optimiser runs

TOptimizerInfoList::~TOptimizerInfoList() { Clear(); }

// Only reserves slots; AddOptimizerInfo creates the objects and grows the list when the slots run
// out.
bool TOptimizerInfoList::SetCount(int32_t n) {
  if (sized_ || n < 0) return false;
  if (n > 0) {
    items_ = detail::NewListArray<TOptimizerInfo*>(n);
    if (!items_) {
      TraceOutOfMemory(u"TOptimizerInfoList::SetCount()");
      return false;
    }
  }
  capacity_ = n;
  last_ = kNoIndex;
  sized_ = true;
  return true;
}

// Leaves the trace to its caller and changes nothing on failure.
bool TOptimizerInfoList::Grow(int32_t n) {
  if (capacity_ > INT32_MAX - n) return false;
  TOptimizerInfo** grown = detail::NewListArray<TOptimizerInfo*>(static_cast<int64_t>(capacity_) + n);
  if (!grown) return false;
  if (items_) std::copy(items_, items_ + capacity_, grown);
  delete[] items_;
  items_ = grown;
  capacity_ += n;
  return true;
}

bool TOptimizerInfoList::AddOptimizerInfo(int32_t first, int32_t last, int32_t period) {
  if (last_ + 1 >= capacity_ && !Grow(10)) {
    TraceOutOfMemory(u"TOptimizerInfoList::AddOptimizerInfo()");
    return false;
  }
  TOptimizerInfo* info = detail::NewListObject<TOptimizerInfo>();
  if (!info) {
    TraceOutOfMemory(u"TOptimizerInfoList::AddOptimizerInfo()");
    return false;
  }
  info->first = first;
  info->last = last;
  info->period = period;
  // last_ moves only once the object exists, so a failed call leaves the list as it was.
  items_[++last_] = info;
  return true;
}

// The list can be filled again afterwards: with a capacity of 0 the next AddOptimizerInfo grows
// it.
void TOptimizerInfoList::Clear() {
  for (int32_t i = 0; i < capacity_; ++i) delete items_[i];
  delete[] items_;
  items_ = nullptr;
  capacity_ = 0;
  last_ = kNoIndex;
}

TOptimizerInfo* TOptimizerInfoList::Info(int32_t i) const {
  return i >= 0 && i <= last_ ? items_[i] : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Device table

TDeviceTable::~TDeviceTable() { Release(); }

// Frees the details and the parameter copies. The records belong to the caller of Setup, so that
// pointer is only dropped.
void TDeviceTable::Release() {
  for (int32_t i = 0; i < count_; ++i) {
    if (details_) delete details_[i];
    if (parameters_) delete[] parameters_[i];
  }
  delete[] details_;
  delete[] parameters_;
  details_ = nullptr;
  parameters_ = nullptr;
  records_ = nullptr;
  count_ = 0;
}

// Replaces the table's content. The old content is released first, so it is gone even when this
// answers false. Only the parameter texts are copied; names and other fields are read from the
// caller's records later, which must therefore outlive their use here.
bool TDeviceTable::Setup(const DriverDeviceRecord* records, int32_t count) {
  Release();
  if (count < 0 || (count > 0 && !records)) return false;
  if (count == 0) {
    records_ = records;
    return true;
  }
  TDeviceDetail** details = detail::NewListArray<TDeviceDetail*>(count);
  char16_t** parameters = detail::NewListArray<char16_t*>(count);
  bool ok = details && parameters;
  // Stops at the first copy that fails; the pointers behind it are still null, so the cleanup
  // below can run over all of them.
  for (int32_t i = 0; ok && i < count; ++i) ok = (parameters[i] = CopyDeviceParameterText(records[i].parameters)) != nullptr;
  if (!ok) {
    if (parameters) {
      for (int32_t i = 0; i < count; ++i) delete[] parameters[i];
    }
    delete[] parameters;
    delete[] details;
    TraceOutOfMemory(u"TDeviceTable::Setup()");
    return false;
  }
  records_ = records;
  count_ = count;
  details_ = details;
  parameters_ = parameters;
  return true;
}

int32_t TDeviceTable::FindDevice(const char16_t* name) const {
  // Without this test a null name would match a record whose name is also null.
  if (!name) return kNoIndex;
  for (int32_t i = 0; i < count_; ++i) {
    if (SameNameNoCase(records_[i].deviceName, name)) return i;
  }
  return kNoIndex;
}

const DriverDeviceRecord* TDeviceTable::Record(int32_t i) const {
  return i >= 0 && i < count_ ? &records_[i] : nullptr;
}

TDeviceDetail* TDeviceTable::Detail(int32_t i) const {
  return i >= 0 && i < count_ ? details_[i] : nullptr;
}

// Takes ownership of the detail in every case; with an index outside the table it is deleted at
// once.
void TDeviceTable::SetDetail(int32_t i, TDeviceDetail* detail) {
  if (i < 0 || i >= count_) {
    delete detail;
    return;
  }
  // Setting the same detail again must not delete it.
  if (details_[i] != detail) delete details_[i];
  details_[i] = detail;
}

const char16_t* TDeviceTable::Parameters(int32_t i) const {
  return i >= 0 && i < count_ ? parameters_[i] : nullptr;
}

bool TDeviceTable::SetParameters(int32_t i, const char16_t* text) {
  if (i < 0 || i >= count_) return false;
  // The copy is made before the old text is freed, so a failure keeps the old text, and `text` may
  // even be the pointer that Parameters gave out. A null text is stored as an empty one.
  char16_t* copy = CopyDeviceParameterText(text);
  if (!copy) {
    TraceOutOfMemory(u"TDeviceTable::SetParameters()");
    return false;
  }
  delete[] parameters_[i];
  parameters_[i] = copy;
  return true;
}

void TDeviceTable::Dump() const {
  if (!TraceSwitch()) return;
  constexpr std::u16string_view kContext = u"TDeviceTable::Dump()";
  Trace(kContext, 131, kReqListRule);
  Trace(kContext, 131, u"Dumping Device Table");
  Trace(kContext, 131, kReqListRule);
  for (int32_t i = 0; i < count_; ++i) {
    const DriverDeviceRecord& record = records_[i];
    Trace(kContext, 131, u"         Dumping: (%d)", i);
    Trace(kContext, 131, u"     Device Name: (%s)", record.deviceName);
    Trace(kContext, 131, u"        Protocol: (%d)", record.protocol);
    // Shows the table's own copy, which may differ from the record's text after SetParameters.
    Trace(kContext, 131, u"      Parameters: (%s)", parameters_[i]);
    Trace(kContext, 131, u"Conditional Scan: (%d)", record.conditionalScan);
    Trace(kContext, 131, u"        Point ID: (%d)", record.pointId);
    Trace(kContext, 131, u"          Period: (%ld)", record.period);
    Trace(kContext, 131, kReqListRule);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Point table

void TPointTable::Setup(const DriverPointRecord* records, int32_t count) {
  // The records are borrowed, not copied, and must stay valid while the table is used.
  records_ = records;
  // Null records or a negative count make an empty table, so the index checks and loops below
  // never touch a null pointer.
  count_ = records && count > 0 ? count : 0;
}

int32_t TPointTable::FindPoint(int32_t pointId, int32_t* searchFrom) const {
  return FindPointRecord(records_, count_, pointId, searchFrom);
}

const DriverPointRecord* TPointTable::Record(int32_t i) const {
  return i >= 0 && i < count_ ? &records_[i] : nullptr;
}

void TPointTable::Dump() const {
  if (!TraceSwitch()) return;
  constexpr std::u16string_view kContext = u"TPointTable::Dump()";
  Trace(kContext, 131, kReqListRule);
  Trace(kContext, 131, u"Dumping Points Table");
  Trace(kContext, 131, kReqListRule);
  for (int32_t i = 0; i < count_; ++i) {
    const DriverPointRecord& record = records_[i];
    Trace(kContext, 131, u"     Dumping: (%d)", i);
    Trace(kContext, 131, u"     PointID: (%d)", record.pointId);
    Trace(kContext, 131, u"  DeviceName: (%s)", record.deviceName);
    Trace(kContext, 131, u"    DataType: (%d)", record.dataType);
    Trace(kContext, 131, u"StringLength: (%d)", record.stringLength);
    Trace(kContext, 131, u"  Parameters: (%s)", record.parameters);
    Trace(kContext, 131, kReqListRule);
  }
}

}  // namespace hmidrv
