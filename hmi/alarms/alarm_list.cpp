/*
 * Keeps alarm records in a fixed set of slots linked by index into two chains: the used one runs
 * from oldest to newest, the free one works as a stack. Adding takes the head of the free chain
 * and removing puts the slot back there, so a record stays in its slot for life. Walks share one
 * cursor, so two interleaved walks disturb each other. Loading builds a separate set of slots,
 * which replaces the list only after both chains have passed their checks.
 */
#include "hmi/alarms/alarm_list.h"

#include <algorithm>

#include "hmi/base/project_file.h"

namespace hmi {

// At least one slot exists even for a count of 0 or less, because ResetList makes slot 0 the free
// head.
CAlarmSlotList::CAlarmSlotList(int32_t slotCount) : slots_(static_cast<size_t>(std::max(slotCount, 1))) {
  ResetList();
}

bool CAlarmSlotList::InUse(int32_t slot) const {
  return slot >= 0 && slot < SlotCount() && slots_[static_cast<size_t>(slot)].record != nullptr;
}

void CAlarmSlotList::ResetList() {
  const int32_t count = SlotCount();
  for (int32_t i = 0; i < count; ++i) {
    Slot& slot = slots_[static_cast<size_t>(i)];
    slot.record.reset();
    // Three slots get next 1, 2, -1 and prev -1, 0, 1. The dropped-slot handler is not told of
    // records deleted here.
    slot.prev = i - 1;
    slot.next = i + 1 < count ? i + 1 : -1;
    slot.tagId = -1;
  }
  freeHead_ = 0;
  oldest_ = newest_ = -1;
  cursor_ = 0;
  used_ = 0;
}

int32_t CAlarmSlotList::AddRecord(std::unique_ptr<CAlarmRecord> record, int32_t tagId) {
  // An empty free chain means that every slot is used, so oldest_ is valid and its removal leaves
  // exactly that slot at freeHead_. The handler therefore runs before the new record is stored in
  // the same slot.
  if (freeHead_ == -1) RemoveSlot(oldest_, true);
  const int32_t s = freeHead_;
  Slot& slot = slots_[static_cast<size_t>(s)];
  freeHead_ = slot.next;
  slot.record = std::move(record);
  slot.tagId = tagId;
  slot.prev = newest_;
  slot.next = -1;
  if (newest_ != -1) slots_[static_cast<size_t>(newest_)].next = s;
  newest_ = s;
  if (oldest_ == -1) oldest_ = s;
  ++used_;
  return s;
}

void CAlarmSlotList::RemoveSlot(int32_t index, bool notify) {
  if (!InUse(index)) return;
  Slot& slot = slots_[static_cast<size_t>(index)];
  slot.record.reset();
  // The neighbours are joined while the slot's own links still hold: removing 7 from 4, 7, 2
  // leaves 4, 2. Only afterwards may next be reused for the free chain.
  if (slot.prev == -1) {
    oldest_ = slot.next;
  } else {
    slots_[static_cast<size_t>(slot.prev)].next = slot.next;
  }
  if (slot.next != -1) slots_[static_cast<size_t>(slot.next)].prev = slot.prev;
  if (newest_ == index) newest_ = slot.prev;
  slot.next = freeHead_;
  slot.prev = -1;
  if (freeHead_ != -1) slots_[static_cast<size_t>(freeHead_)].prev = index;
  freeHead_ = index;
  --used_;
  // Called last, when both chains are consistent again; the record is already deleted, so the
  // handler gets only the slot index.
  if (notify && dropped_) dropped_(index);
}

const CAlarmRecord* CAlarmSlotList::GetSlot(int32_t index, int32_t* tagId) const {
  if (index < 0 || index >= SlotCount()) {
    if (tagId != nullptr) *tagId = -1;
    return nullptr;
  }
  const Slot& slot = slots_[static_cast<size_t>(index)];
  if (tagId != nullptr) *tagId = slot.record != nullptr ? slot.tagId : -1;
  return slot.record.get();
}

CAlarmRecord* CAlarmSlotList::GetSlotRecord(int32_t index) const {
  return InUse(index) ? slots_[static_cast<size_t>(index)].record.get() : nullptr;
}

const CAlarmRecord* CAlarmSlotList::NextRecord(int32_t* tagId, int32_t* slot, bool restart) {
  if (restart) cursor_ = oldest_;
  // A cursor at the end or on a freed slot ends the walk and leaves the caller's outputs
  // untouched.
  if (!InUse(cursor_)) {
    cursor_ = -1;
    return nullptr;
  }
  const Slot& current = slots_[static_cast<size_t>(cursor_)];
  if (tagId != nullptr) *tagId = current.tagId;
  if (slot != nullptr) *slot = cursor_;
  // Advanced before returning, so the caller may remove the slot just returned and still go on
  // with the following one.
  cursor_ = current.next;
  return current.record.get();
}

bool CAlarmSlotList::Save(CProjectFileWriter& file) const {
  file.WriteInt(kAlarmBufferVersion).WriteInt(SlotCount()).WriteInt(freeHead_).WriteInt(newest_);
  file.WriteInt(oldest_).WriteInt(cursor_).WriteText(u"\r\n");
  for (const Slot& slot : slots_) {
    file.WriteInt(slot.next).WriteInt(slot.prev).WriteInt(slot.tagId).WriteInt(slot.record != nullptr ? 1 : 0);
    if (slot.record != nullptr) slot.record->WriteBuffer(file);
    file.WriteText(u"\r\n");
  }
  return file.IsGood();
}

bool CAlarmSlotList::Fail(std::string text) {
  loadError_ = "ALARMBUF.TXT: " + std::move(text) + "; the alarm list starts empty";
  ResetList();
  return false;
}

bool CAlarmSlotList::Load(CProjectFile& file, const TagCheck& tagCheck) {
  ResetList();
  loadError_.clear();
  const int32_t count = SlotCount();
  int32_t version = 0;
  int32_t savedCount = 0;
  file.ReadInt(version).ReadInt(savedCount);
  if (!file.IsGood()) return Fail("the header cannot be read");
  if (version != kAlarmBufferVersion) return Fail("version " + std::to_string(version) + " is not 302");
  if (savedCount != count) {
    return Fail("it holds " + std::to_string(savedCount) + " slots, the list has " + std::to_string(count));
  }
  int32_t freeHead = 0, newest = 0, oldest = 0, cursor = 0;
  file.ReadInt(freeHead).ReadInt(newest).ReadInt(oldest).ReadInt(cursor);
  std::vector<Slot> loaded(static_cast<size_t>(count));
  std::vector<int32_t> hasRecord(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count && file.IsGood(); ++i) {
    Slot& slot = loaded[static_cast<size_t>(i)];
    int32_t flag = 0;
    file.ReadInt(slot.next).ReadInt(slot.prev).ReadInt(slot.tagId).ReadInt(flag);
    hasRecord[static_cast<size_t>(i)] = flag;
    if (flag != 0) {
      slot.record = std::make_unique<CAlarmRecord>();
      slot.record->ReadBuffer(file);
    }
  }
  if (!file.IsGood()) return Fail("the file ends or is damaged before the last slot");

  // -1 passes because it ends a chain or marks an empty one.
  const auto inRange = [count](int32_t index) { return index >= -1 && index < count; };
  if (!inRange(freeHead) || !inRange(newest) || !inRange(oldest) || !inRange(cursor)) {
    return Fail("a chain head lies outside the list of " + std::to_string(count) + " slots");
  }
  // Shared by both chains: a second visit reveals a loop or a slot in both, which also guarantees
  // that the walks end.
  std::vector<char> seen(static_cast<size_t>(count), 0);
  int32_t used = 0;
  int32_t previous = -1;
  for (int32_t s = oldest; s != -1; s = loaded[static_cast<size_t>(s)].next) {
    const std::string where = "slot " + std::to_string(s);
    if (!inRange(s)) return Fail("the used chain leaves the list");
    if (seen[static_cast<size_t>(s)] != 0) return Fail(where + " is chained twice");
    seen[static_cast<size_t>(s)] = 1;
    const Slot& slot = loaded[static_cast<size_t>(s)];
    if (slot.prev != previous) return Fail(where + ": prev " + std::to_string(slot.prev) + " does not mirror next");
    if (hasRecord[static_cast<size_t>(s)] == 0) return Fail(where + " is used but has no record");
    if (!inRange(slot.next)) return Fail(where + ": next " + std::to_string(slot.next) + " lies outside the list");
    if (slot.tagId < 0 || (tagCheck && !tagCheck(slot.tagId, *slot.record))) {
      return Fail(where + ": tag id " + std::to_string(slot.tagId) + " names no tag of its record");
    }
    if (slot.record->GetType() == 5) {
      // A bit point without the suffix passes, since its -1 comes with no ".x[" in the name.
      // "Name.x[32]" fails for its number, and "Name.x[a]" because the suffix is there but
      // unreadable.
      const int32_t bit = AlarmPointBitNumber(slot.record->GetPointName());
      if (bit > 31 || (bit < 0 && std::u16string_view(slot.record->GetPointName()).find(u".x[") !=
                                      std::u16string_view::npos)) {
        return Fail(where + ": the bit number of its point is not 0 to 31");
      }
    }
    previous = s;
    ++used;
  }
  // With no used slots previous is still -1, so newest must be -1 too.
  if (previous != newest) return Fail("the used chain does not end in the newest slot");
  for (int32_t s = freeHead; s != -1; s = loaded[static_cast<size_t>(s)].next) {
    if (!inRange(s)) return Fail("the free chain leaves the list");
    if (seen[static_cast<size_t>(s)] != 0) return Fail("slot " + std::to_string(s) + " is chained twice");
    seen[static_cast<size_t>(s)] = 1;
    if (hasRecord[static_cast<size_t>(s)] != 0) return Fail("slot " + std::to_string(s) + " is free but has a record");
    if (!inRange(loaded[static_cast<size_t>(s)].next)) return Fail("the free chain leaves the list");
  }
  if (std::find(seen.begin(), seen.end(), 0) != seen.end()) return Fail("a slot is in neither chain");

  slots_ = std::move(loaded);
  freeHead_ = freeHead;
  newest_ = newest;
  oldest_ = oldest;
  cursor_ = cursor;
  used_ = used;
  // False with an empty LoadError means a sound file that held no records.
  return used > 0;
}

int32_t AlarmPointBitNumber(std::u16string_view pointName) {
  const size_t open = pointName.rfind(u".x[");
  if (open == std::u16string_view::npos || pointName.empty() || pointName.back() != u']') return -1;
  // "Name.x[7]" has 9 characters and open is 4, so one character is taken from position 7. The
  // closing bracket must follow the opening one, so the length cannot drop below 0; "Name.x[]"
  // gives 0 and is refused.
  const std::u16string_view digits = pointName.substr(open + 3, pointName.size() - open - 4);
  // Four digits keep the value at 9999 or less, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 4) return -1;
  int32_t value = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace hmi
