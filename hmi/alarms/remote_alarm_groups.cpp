#include "hmi/alarms/remote_alarm_groups.h"

#include <new>

#include "hmi/alarms/alarm_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"

namespace hmi {
namespace {

// The hash of an alarm: its type and its point name folded as the name comparison folds it.
uint32_t AlarmHash(int32_t type, std::u16string_view point) {
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(type);
  for (const char16_t c : point) h = (h ^ FoldNameChar(c)) * 16777619u;
  return h ^ (h >> 15);
}

}  // namespace

CRemoteAlarmGroup::CRemoteAlarmGroup(std::u16string_view name, int32_t passToParent,
                                     std::optional<std::u16string_view> parentName, platform::WindowId mainWindow)
    : CAlarmGroup(name, passToParent, parentName), mainWindow_(mainWindow) {
  InitPool();
}

CRemoteAlarmGroup::~CRemoteAlarmGroup() { FreePool(); }

void CRemoteAlarmGroup::FreePool() {
  slots_.reset();
  useCounts_.reset();
  freeIndexes_.reset();
  currentTable_.reset();
  tableMask_ = 0;
  capacity_ = 0;
  displayIndexCount_ = 0;
  freeHead_ = oldest_ = newest_ = cursor_ = -1;
  used_ = 0;
  lastDisplayIndex_ = 0;
}

void CRemoteAlarmGroup::InitPool() {
  FreePool();
  const int32_t capacity = GetAlarmListSize();
  std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[static_cast<size_t>(capacity)]);
  if (!slots) return;
  std::unique_ptr<int32_t[]> counts(new (std::nothrow) int32_t[static_cast<size_t>(capacity) + 1]());
  if (!counts) return;
  // Every display index free; a table with room for twice the slots.
  const size_t words = (static_cast<size_t>(capacity) + 1 + 63) / 64;
  std::unique_ptr<uint64_t[]> free(new (std::nothrow) uint64_t[words]());
  uint32_t tableSize = 16;
  while (tableSize < 2u * static_cast<uint32_t>(capacity)) tableSize *= 2;
  std::unique_ptr<int32_t[]> table(new (std::nothrow) int32_t[tableSize]);
  if (!free || !table) return;
  for (int32_t i = 0; i <= capacity; ++i) free[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
  for (uint32_t i = 0; i < tableSize; ++i) table[i] = -1;
  for (int32_t i = 0; i < capacity; ++i) {
    slots[static_cast<size_t>(i)].prev = i - 1;
    slots[static_cast<size_t>(i)].next = i + 1 < capacity ? i + 1 : -1;
  }
  slots_ = std::move(slots);
  useCounts_ = std::move(counts);
  freeIndexes_ = std::move(free);
  currentTable_ = std::move(table);
  tableMask_ = tableSize - 1;
  capacity_ = capacity;
  displayIndexCount_ = capacity + 1;
  freeHead_ = capacity > 0 ? 0 : -1;
}

bool CRemoteAlarmGroup::InUse(int32_t slot) const {
  return slot >= 0 && slot < capacity_ && slots_[static_cast<size_t>(slot)].record != nullptr;
}

void CRemoteAlarmGroup::UseDisplayIndex(int32_t index) {
  if (useCounts_[static_cast<size_t>(index)]++ == 0) {
    freeIndexes_[static_cast<size_t>(index) / 64] &= ~(uint64_t{1} << (index % 64));
  }
}

void CRemoteAlarmGroup::ReleaseDisplayIndex(int32_t index) {
  int32_t& count = useCounts_[static_cast<size_t>(index)];
  if (count > 0 && --count == 0) freeIndexes_[static_cast<size_t>(index) / 64] |= uint64_t{1} << (index % 64);
}

int32_t CRemoteAlarmGroup::FreshDisplayIndex() {
  // The first free index after the one handed out last, going round after the last index; one is always
  // free (one more index than slots).
  const int32_t count = displayIndexCount_;
  const auto firstFree = [&](int32_t from, int32_t to) -> int32_t {  // in [from, to)
    for (int32_t i = from; i < to;) {
      const uint64_t word = freeIndexes_[static_cast<size_t>(i) / 64] >> (i % 64);
      if (word != 0) {
        const int32_t found = i + __builtin_ctzll(word);
        return found < to ? found : -1;
      }
      i = (i / 64 + 1) * 64;
    }
    return -1;
  };
  int32_t index = firstFree(lastDisplayIndex_ + 1, count);
  if (index < 0) index = firstFree(0, lastDisplayIndex_ + 1);
  lastDisplayIndex_ = index;
  UseDisplayIndex(index);
  return index;
}

int32_t CRemoteAlarmGroup::FindCurrent(int32_t type, std::u16string_view point, uint32_t hash) const {
  for (uint32_t p = hash & tableMask_;; p = (p + 1) & tableMask_) {
    const int32_t s = currentTable_[p];
    if (s < 0) return -1;
    const Slot& slot = slots_[static_cast<size_t>(s)];
    if (slot.hash == hash && slot.record->GetType() == type && EqualNoCase(slot.record->GetPointName(), point)) {
      return s;
    }
  }
}

void CRemoteAlarmGroup::InsertCurrent(int32_t slot) {
  uint32_t p = slots_[static_cast<size_t>(slot)].hash & tableMask_;
  while (currentTable_[p] >= 0) p = (p + 1) & tableMask_;
  currentTable_[p] = slot;
}

void CRemoteAlarmGroup::EraseCurrent(int32_t slot) {
  uint32_t p = slots_[static_cast<size_t>(slot)].hash & tableMask_;
  while (currentTable_[p] != slot) {
    if (currentTable_[p] < 0) return;
    p = (p + 1) & tableMask_;
  }
  // Linear probing: the entries after the hole that may not stay behind it move into it.
  for (uint32_t q = (p + 1) & tableMask_;; q = (q + 1) & tableMask_) {
    const int32_t s = currentTable_[q];
    if (s < 0) break;
    const uint32_t home = slots_[static_cast<size_t>(s)].hash & tableMask_;
    const bool between = p <= q ? (p < home && home <= q) : (p < home || home <= q);
    if (between) continue;
    currentTable_[p] = s;
    p = q;
  }
  currentTable_[p] = -1;
}

RemoteSlot CRemoteAlarmGroup::AddRecord(const CAlarmRecord& record) {
  if (capacity_ == 0) return {};
  if (freeHead_ == -1) RemoveSlot(oldest_, true);
  if (freeHead_ == -1) return {};  // the notice's handler took the room (it must not add records)

  // The alarm's current slot (there is at most one) passes its display index on.
  int32_t displayIndex = -1;
  const std::u16string_view point = record.GetPointName();
  const uint32_t hash = AlarmHash(record.GetType(), point);
  const int32_t current = FindCurrent(record.GetType(), point, hash);
  if (current >= 0) {
    Slot& slot = slots_[static_cast<size_t>(current)];
    EraseCurrent(current);
    slot.current = 0;
    displayIndex = slot.displayIndex;
    UseDisplayIndex(displayIndex);
  } else {
    displayIndex = FreshDisplayIndex();
  }

  const int32_t s = freeHead_;
  Slot& slot = slots_[static_cast<size_t>(s)];
  freeHead_ = slot.next;
  if (freeHead_ != -1) slots_[static_cast<size_t>(freeHead_)].prev = -1;
  slot.record = std::make_unique<CAlarmRecord>(record);
  slot.displayIndex = displayIndex;
  slot.current = record.GetTickStamp() != 0 ? 1 : 0;
  slot.hash = hash;
  if (slot.current != 0) InsertCurrent(s);
  slot.prev = newest_;
  slot.next = -1;
  if (newest_ != -1) slots_[static_cast<size_t>(newest_)].next = s;
  newest_ = s;
  if (oldest_ == -1) oldest_ = s;
  ++used_;
  return {s, displayIndex};
}

void CRemoteAlarmGroup::RemoveSlot(int32_t slot, bool notify) {
  // Only a used slot of this pool: a free one is in the other chain, and unlinking it from the used chain
  // would break both.
  if (!InUse(slot)) return;
  Slot& s = slots_[static_cast<size_t>(slot)];
  if (s.current != 0) EraseCurrent(slot);
  s.record.reset();
  s.current = 0;
  ReleaseDisplayIndex(s.displayIndex);
  if (s.prev != -1) slots_[static_cast<size_t>(s.prev)].next = s.next;
  if (s.next != -1) slots_[static_cast<size_t>(s.next)].prev = s.prev;
  if (oldest_ == slot) oldest_ = s.next;
  if (newest_ == slot) newest_ = s.prev;
  if (cursor_ == slot) cursor_ = s.next;
  s.prev = -1;
  s.next = freeHead_;
  if (freeHead_ != -1) slots_[static_cast<size_t>(freeHead_)].prev = slot;
  freeHead_ = slot;
  --used_;
  if (!notify) return;
  if (notice_) {
    notice_(slot);
  } else {
    // lParam names the group (its index + 1), so that only its displays drop a row: the alarm list's slots
    // are numbered alike.
    platform::sendMessage(mainWindow_, WMR_ALARMCHANGED, static_cast<platform::WParam>(slot),
                          static_cast<platform::LParam>(Index()) + 1);
  }
}

void CRemoteAlarmGroup::Reset() { InitPool(); }

const CAlarmRecord* CRemoteAlarmGroup::NextRecord(bool restart, bool onlyCurrent, int32_t* displayIndex,
                                                  int32_t* slot) {
  if (restart) cursor_ = oldest_;
  while (cursor_ != -1 && !InUse(cursor_)) cursor_ = -1;  // a cursor on a slot that went ends the walk
  while (cursor_ != -1 && onlyCurrent && slots_[static_cast<size_t>(cursor_)].current == 0) {
    cursor_ = slots_[static_cast<size_t>(cursor_)].next;
  }
  if (cursor_ == -1) {
    if (displayIndex != nullptr) *displayIndex = -1;
    if (slot != nullptr) *slot = -1;
    return nullptr;
  }
  const Slot& s = slots_[static_cast<size_t>(cursor_)];
  if (displayIndex != nullptr) *displayIndex = s.displayIndex;
  if (slot != nullptr) *slot = cursor_;
  cursor_ = s.next;
  return s.record.get();
}

const CAlarmRecord* CRemoteAlarmGroup::GetSlotRecord(int32_t slot, int32_t* displayIndex) const {
  if (!InUse(slot)) {
    if (displayIndex != nullptr) *displayIndex = -1;
    return nullptr;
  }
  const Slot& s = slots_[static_cast<size_t>(slot)];
  if (displayIndex != nullptr) *displayIndex = s.displayIndex;
  return s.record.get();
}

bool CRemoteAlarmGroup::IsCurrent(int32_t slot) const {
  return InUse(slot) && slots_[static_cast<size_t>(slot)].current != 0;
}

int32_t CRemoteAlarmGroup::DisplayIndexUseCount(int32_t displayIndex) const {
  if (displayIndex < 0 || displayIndex >= displayIndexCount_) return 0;
  return useCounts_[static_cast<size_t>(displayIndex)];
}

void CRemoteAlarmGroup::SetStatus(int64_t status) {
  status_ = status >= 0 && status < kRemoteGroupStatusCount ? static_cast<int32_t>(status) : kRemoteGroupStatusInitial;
}

std::u16string CRemoteAlarmGroup::GetStatusText() const {
  const char16_t* text = CStringTable::Get(kTextRemoteGroupStatus + static_cast<uint32_t>(status_));
  return text != nullptr ? std::u16string(text) : std::u16string();
}

CRemoteAlarmGroup* RemoteGroupAt(const CGroupList& groups, int64_t index) {
  if (index < 0 || index >= groups.GetCount()) return nullptr;
  return dynamic_cast<CRemoteAlarmGroup*>(groups.GroupAt(static_cast<int32_t>(index)));
}

CRemoteAlarmGroup* FindRemoteGroup(const CGroupList& groups, std::u16string_view name) {
  return dynamic_cast<CRemoteAlarmGroup*>(groups.FindByName(name));
}

}  // namespace hmi
