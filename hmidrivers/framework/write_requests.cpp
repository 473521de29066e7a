/*
 * Keeps queued writes in a fixed ring of slots made in advance, where a non-null packet marks a
 * slot as taken and the in-progress flag tells a write handed out from one still waiting. SetCount
 * must succeed before AddRequest accepts a write. AddRequest copies the texts and the value and
 * moves the tail on, GetNextPacket scans from head to tail and flags the slot it hands out, and
 * Complete or Retry then frees that slot or lets it wait again. The lock is recursive because
 * DiscardAll calls other locking methods while it holds it.
 */
#include "hmidrivers/framework/write_requests.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/request_list.h"
#include "hmidrivers/framework/trace_log.h"

namespace hmidrv {

namespace {

// A zero-terminated copy of at most `limit` characters of `text` (empty for null); null when it cannot be
// made. The text is never read past `limit` characters.
char16_t* CopyWriteText(const char16_t* text, int64_t limit) {
  // The limit is tested before the character is read, so a text without a NUL is fine as long as
  // it has `limit` characters.
  int64_t n = 0;
  if (text) {
    while (n < limit && text[n] != u'\0') ++n;
  }
  // No terminator is written after the copy, so this relies on NewListArray handing out zeroed
  // elements.
  char16_t* copy = detail::NewListArray<char16_t>(n + 1);
  if (copy && n > 0) std::copy(text, text + n, copy);
  return copy;
}

constexpr int64_t kUnboundedWriteText = INT32_MAX;

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TWriteRequest

TWriteRequest::~TWriteRequest() {
  delete packet_;
  delete[] text_;
  delete[] deviceName_;
  delete[] pointParams_;
}

// Deletes the packet as well, so a pointer got from GetNextPacket is dead once its slot is
// completed.
void TWriteRequest::ClearRequest() {
  delete packet_;
  packet_ = nullptr;
  delete[] text_;
  text_ = nullptr;
  delete[] deviceName_;
  deviceName_ = nullptr;
  delete[] pointParams_;
  pointParams_ = nullptr;
  pointId_ = 0;
  value_ = DriverValue();
  ioType_ = 0;
  stringLength_ = 0;
  attempts_ = 0;
  acknowledged_ = 0;
}

void TWriteRequest::GetValueToWrite(int32_t& pointId, DriverValue& value, int32_t& ioType,
                                    int32_t& stringLength) const {
  pointId = pointId_;
  ioType = ioType_;
  stringLength = stringLength_;
  switch (IoTypeOf(ioType_)) {
    case kIoTypeCoil:
      // The byte is read as signed: 0x01 gives 1.0 and 0xFF gives -1.0.
      value = DriverValue::Number(static_cast<double>(static_cast<int8_t>(value_.bytes[0])));
      break;
    case kIoTypeRegister:
      value = value_;
      break;
    case kIoTypeString:
      value = DriverValue::Text(text_);
      break;
    default:
      HMIDRV_TRACE_ERROR(u"TWriteRequest::GetValueToWrite()", u"Point type is undefined.  m_eio = %d", ioType_);
      break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// TWriteRequestList

TWriteRequestList::~TWriteRequestList() { Clear(); }

bool TWriteRequestList::SetCount(int32_t n) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (requests_) {
    HMIDRV_TRACE(u"TWriteRequestList::SetCount()", 132, u"Count may only be set once.");
    return false;
  }
  // Doubled in 64 bits, as 2 x n can exceed int32_t: n = 1073741824 gives 2147483648, one more
  // than INT32_MAX, and is refused.
  const int64_t slots = 2 * static_cast<int64_t>(n);
  if (n <= 0 || slots > INT32_MAX) {
    TraceOutOfMemory(u"TWriteRequestList::SetCount()");
    return false;
  }
  TWriteRequest** made = detail::NewListArray<TWriteRequest*>(slots);
  bool ok = made != nullptr;
  for (int64_t i = 0; ok && i < slots; ++i) ok = (made[i] = detail::NewListObject<TWriteRequest>()) != nullptr;
  if (!ok) {
    if (made) {
      // Runs over all slots, also those after the failed one, and so needs the entries not yet
      // filled to be null.
      for (int64_t i = 0; i < slots; ++i) delete made[i];
      delete[] made;
    }
    TraceOutOfMemory(u"TWriteRequestList::SetCount()");
    return false;
  }
  requests_ = made;
  count_ = static_cast<int32_t>(slots);
  head_ = kNoIndex;
  tail_ = kNoIndex;
  return true;
}

void TWriteRequestList::SetCache(TCache* cache) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  cache_ = cache;
}

bool TWriteRequestList::Occupied(int32_t slot) const { return requests_[slot]->packet_ != nullptr; }

bool TWriteRequestList::Waiting(int32_t slot) const {
  // Both tests are needed: ClearRequest leaves the in-progress flag as it was, so the flag alone
  // does not tell whether a slot holds a write.
  return requests_[slot]->packet_ != nullptr && !requests_[slot]->inProgress_;
}

TWriteRequest* TWriteRequestList::Request(int32_t i) const { return ValidSlot(i) ? requests_[i] : nullptr; }

int32_t TWriteRequestList::AddRequest(const char16_t* deviceName, const char16_t* pointParams, TPacket* packet,
                                      int32_t pointId, const void* value, int32_t ioType, int32_t stringLength) {
  constexpr std::u16string_view kContext = u"TWriteRequestList::AddRequest()";
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (count_ == 0 || !packet) return kNoIndex;

  // The copies the slot keeps are made first, so that a failure leaves the ring as it was.
  const bool isString = IoTypeOf(ioType) == kIoTypeString;
  const char16_t* text = nullptr;
  // For a string, `value` points at a variable that holds the text pointer, not at the characters,
  // so the pointer itself is copied out first.
  if (isString && value) std::memcpy(&text, value, sizeof text);
  char16_t* nameCopy = CopyWriteText(deviceName, kUnboundedWriteText);
  char16_t* paramsCopy = CopyWriteText(pointParams, kUnboundedWriteText);
  // A negative length counts as 0 and gives an empty text.
  char16_t* textCopy = isString ? CopyWriteText(text, std::max<int32_t>(stringLength, 0)) : nullptr;
  if (!nameCopy || !paramsCopy || (isString && !textCopy)) {
    delete[] nameCopy;
    delete[] paramsCopy;
    delete[] textCopy;
    TraceOutOfMemory(kContext);
    return kNoIndex;
  }

  // Both ends are moved before it is known whether the write finds a place; these copies undo that
  // when it is discarded.
  const int32_t oldTail = tail_;
  const int32_t oldHead = head_;
  // With an empty ring the tail is -1, so the first write lands in slot 0, matching the head set
  // below. With 8 slots, a tail of 7 wraps to 0.
  int32_t slot = (tail_ + 1) % count_;
  tail_ = slot;
  if (head_ == kNoIndex) head_ = 0;

  if (Occupied(slot)) {
    HMIDRV_TRACE(kContext, 1, u"WARNING: Replacing a non-NULL packet! Posible cause: too many pending writes");
    int32_t found = kNoIndex;
    for (int32_t i = 0; i < count_; ++i) {
      const int32_t k = (slot + i) % count_;
      const TWriteRequest* candidate = requests_[k];
      // A write that has used one attempt is passed over, so it keeps its turn for the second
      // sending.
      if (!candidate->inProgress_ && (candidate->attempts_ == 0 || candidate->attempts_ >= 2)) {
        found = k;
        break;
      }
    }
    if (found == kNoIndex) {
      tail_ = oldTail;
      head_ = oldHead;
      HMIDRV_TRACE(kContext, 1,
                   u"WARNING: Discarding a write packet! Posible cause: The write request list is full and all "
                   u"entries are in use.");
      delete[] nameCopy;
      delete[] paramsCopy;
      delete[] textCopy;
      return kNoIndex;
    }
    TWriteRequest* dropped = requests_[found];
    // A free slot found on the way is simply reused; a queued write that is dropped is reported bad, so
    // the host does not keep showing a value that was never written.
    if (dropped->packet_ && cache_) cache_->MarkBadById(dropped->pointId_);
    dropped->ClearRequest();
    // The new write becomes the last in order and the head moves to the next taken slot after it.
    // Example with 4 taken slots, head 0, tail 3 and slot 0 in progress: slot 1 is replaced, the
    // tail becomes 1 and the head 2, so the scan order is 2, 3, 0, 1.
    tail_ = found;
    head_ = (found + 1) % count_;
    while (head_ != found && !Occupied(head_)) head_ = (head_ + 1) % count_;
    // The search came full circle, so no other slot holds a packet. The ring starts again at slot
    // 0, which is free as well, since the found slot has just been cleared.
    if (head_ == found) {
      head_ = 0;
      tail_ = 0;
      slot = 0;
    } else {
      slot = found;
    }
  }

  TWriteRequest* request = requests_[slot];
  delete[] request->text_;
  delete[] request->deviceName_;
  delete[] request->pointParams_;
  request->deviceName_ = nameCopy;
  request->pointParams_ = paramsCopy;
  request->text_ = textCopy;
  // packet_ is null here on each path, because the slot was free or has been cleared, so no packet
  // is overwritten. From now on the ring owns the new one.
  request->packet_ = packet;
  request->pointId_ = pointId;
  request->ioType_ = ioType;
  request->stringLength_ = stringLength;
  request->value_ = DriverValue();
  if (value) {
    // A string needs nothing here, as its characters are already in text_. The coil copies a
    // single byte because the caller's value may be no longer than that.
    switch (IoTypeOf(ioType)) {
      case kIoTypeCoil:
        std::memcpy(request->value_.bytes, value, 1);
        break;
      case kIoTypeRegister:
        std::memcpy(request->value_.bytes, value, sizeof request->value_.bytes);
        break;
      default:
        break;
    }
  }
  request->inProgress_ = 0;
  request->attempts_ = 0;
  request->acknowledged_ = 0;
  return slot;
}

bool TWriteRequestList::IsAnyWritePending() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (head_ == kNoIndex || tail_ == kNoIndex) return false;
  // n limits the walk to one round in case the tail is not met; the tail slot itself is tested
  // before the loop ends.
  for (int32_t i = head_, n = 0; n < count_; i = (i + 1) % count_, ++n) {
    if (Waiting(i)) return true;
    if (i == tail_) break;
  }
  return false;
}

bool TWriteRequestList::GetNextPacket(TPacket*& packet, int32_t& slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (head_ != kNoIndex && tail_ != kNoIndex) {
    bool anyOccupied = false;
    for (int32_t i = head_, n = 0; n < count_; i = (i + 1) % count_, ++n) {
      if (Waiting(i)) {
        HMIDRV_TRACE(u"TWriteRequestList::GetNextPacket()", 132, u"Returning entry (%d)", i);
        TWriteRequest* request = requests_[i];
        packet = request->packet_;
        slot = i;
        // An acknowledgement belongs to one sending, so it is cleared here; otherwise Retry would
        // not count a failure of the second sending.
        request->acknowledged_ = 0;
        request->inProgress_ = 1;
        return true;
      }
      anyOccupied = anyOccupied || Occupied(i);
      if (i == tail_) break;
    }
    // Writes still in progress keep the ring's bounds, so that one that is retried is found again.
    if (anyOccupied) return false;
  }
  head_ = kNoIndex;
  tail_ = kNoIndex;
  return false;
}

void TWriteRequestList::CompleteLocked(int32_t slot) {
  requests_[slot]->ClearRequest();
  // Completing a slot behind the head only leaves a gap, which the scans skip. With head 2 and
  // tail 4, completing 3 changes neither end; completing 2 afterwards steps over 3 and makes 4 the
  // head.
  if (slot != head_) return;
  if (slot == tail_) {
    head_ = kNoIndex;
    tail_ = kNoIndex;
    return;
  }
  int32_t next = slot;
  for (int32_t n = 0; n < count_; ++n) {
    next = (next + 1) % count_;
    if (Occupied(next)) {
      head_ = next;
      return;
    }
    if (next == tail_) break;
  }
  head_ = kNoIndex;
  tail_ = kNoIndex;
}

void TWriteRequestList::Complete(int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (ValidSlot(slot)) CompleteLocked(slot);
}

void TWriteRequestList::Retry(int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!ValidSlot(slot) || !Occupied(slot)) return;
  TWriteRequest* request = requests_[slot];
  // The first unacknowledged failure makes attempts_ 1 and the write waits again; the second makes
  // it 2 and frees the slot. An acknowledged write goes back to waiting with its count unchanged.
  if (!request->acknowledged_) ++request->attempts_;
  if (request->attempts_ > 1) {
    CompleteLocked(slot);
  } else {
    request->inProgress_ = 0;
  }
}

void TWriteRequestList::MarkAcknowledged(int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (ValidSlot(slot)) requests_[slot]->acknowledged_ = 1;
}

// Each pass frees the slot it was handed, so the loop ends. Writes in progress are not touched and
// still need Complete or Retry, and the cache is not told about the dropped ones.
void TWriteRequestList::DiscardAll() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TPacket* packet = nullptr;
  int32_t slot = kNoIndex;
  while (IsAnyWritePending() && GetNextPacket(packet, slot)) CompleteLocked(slot);
}

// The slots' destructors delete their packets, also those of writes in progress, so no handed-out
// packet may be in use. With requests_ null again, SetCount can be called anew.
void TWriteRequestList::Clear() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (int32_t i = 0; i < count_; ++i) delete requests_[i];
  delete[] requests_;
  requests_ = nullptr;
  count_ = 0;
  head_ = kNoIndex;
  tail_ = kNoIndex;
}

int32_t TWriteRequestList::Count() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return count_;
}

int32_t TWriteRequestList::Head() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return head_;
}

int32_t TWriteRequestList::Tail() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return tail_;
}

bool TWriteRequestList::ViewSlot(int32_t slot, SlotView& view) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!ValidSlot(slot)) return false;
  const TWriteRequest* request = requests_[slot];
  view.occupied = request->packet_ != nullptr;
  view.inProgress = request->inProgress_;
  view.pointId = request->pointId_;
  view.ioType = request->ioType_;
  view.attempts = request->attempts_;
  view.acknowledged = request->acknowledged_;
  return true;
}

bool TWriteRequestList::GetValueToWrite(int32_t slot, int32_t& pointId, DriverValue& value, int32_t& ioType,
                                        int32_t& stringLength) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!ValidSlot(slot) || !Occupied(slot)) return false;
  // True only says that the slot held a write: for an undefined type the value is left as the
  // caller passed it.
  requests_[slot]->GetValueToWrite(pointId, value, ioType, stringLength);
  return true;
}

}  // namespace hmidrv
