/*
 * Keeps a bounded store of alarm records for a group of another panel and knows which slot still
 * stands for its alarm. AddRecord makes room, looks the alarm up in the hash table, settles the
 * display index and then fills the slot. RemoveSlot takes the same bookkeeping back, and
 * NextRecord walks what is cached. Pool, slot states, use counts, free bits and table describe the
 * same slots, so a change to one has to be carried through the others.
 */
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
  // The last shift brings high bits down into the low ones, which tableMask_ picks as the home
  // place.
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
  pool_.reset();
  states_.reset();
  useCounts_.reset();
  freeIndexes_.reset();
  currentTable_.reset();
  tableMask_ = 0;
  capacity_ = 0;
  displayIndexCount_ = 0;
  lastDisplayIndex_ = 0;
  walkStarted_ = false;
}

// The parts are made in locals and moved into the members after the last allocation has succeeded.
// An early return thus leaves the empty state of FreePool, and AddRecord then gives -1 for both
// numbers.
void CRemoteAlarmGroup::InitPool() {
  FreePool();
  const int32_t capacity = GetAlarmListSize();
  std::unique_ptr<CAlarmSlotList> pool;
  try {
    pool = std::make_unique<CAlarmSlotList>(capacity);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::unique_ptr<SlotState[]> states(new (std::nothrow) SlotState[static_cast<size_t>(capacity)]);
  std::unique_ptr<int32_t[]> counts(new (std::nothrow) int32_t[static_cast<size_t>(capacity) + 1]());
  // Every display index free; a table with room for twice the slots.
  const size_t words = (static_cast<size_t>(capacity) + 1 + 63) / 64;
  std::unique_ptr<uint64_t[]> free(new (std::nothrow) uint64_t[words]());
  // At most half the places are taken, so a probe is bound to meet an empty one, which ends the
  // search loops. Ten slots need 20 places: 16 is doubled to 32, and the mask is 31.
  uint32_t tableSize = 16;
  while (tableSize < 2u * static_cast<uint32_t>(capacity)) tableSize *= 2;
  std::unique_ptr<int32_t[]> table(new (std::nothrow) int32_t[tableSize]);
  if (!states || !counts || !free || !table) return;
  for (int32_t i = 0; i <= capacity; ++i) free[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
  for (uint32_t i = 0; i < tableSize; ++i) table[i] = -1;
  // notice_ and Index() are read when a slot drops, so a notice or a group number set after this
  // call still counts.
  pool->SetSlotDroppedHandler([this](int32_t slot) {
    if (notice_) {
      notice_(slot);
    } else {
      // lParam names the group (its index + 1), so that only its displays drop a row: the alarm list's slots
      // are numbered alike.
      platform::sendMessage(mainWindow_, WMR_ALARMCHANGED, static_cast<platform::WParam>(slot),
                            static_cast<platform::LParam>(Index()) + 1);
    }
  });
  pool_ = std::move(pool);
  states_ = std::move(states);
  useCounts_ = std::move(counts);
  freeIndexes_ = std::move(free);
  currentTable_ = std::move(table);
  tableMask_ = tableSize - 1;
  capacity_ = capacity;
  displayIndexCount_ = capacity + 1;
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
      // The shift drops the indexes below i, so the lowest bit left is the distance from i: from
      // 70 the second word is shifted by 6, and a lowest bit 2 means index 72. __builtin_ctzll is
      // undefined for 0, hence the test.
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
    // An empty place proves the alarm absent; this holds because EraseCurrent closes the gaps it
    // makes.
    if (s < 0) return -1;
    if (states_[static_cast<size_t>(s)].hash != hash) continue;
    const CAlarmRecord* record = pool_->GetSlotRecord(s);
    if (record->GetType() == type && EqualNoCase(record->GetPointName(), point)) return s;
  }
}

// The slot's hash must be set beforehand, and the alarm may have no other slot in the table;
// neither is checked here.
void CRemoteAlarmGroup::InsertCurrent(int32_t slot) {
  uint32_t p = states_[static_cast<size_t>(slot)].hash & tableMask_;
  while (currentTable_[p] >= 0) p = (p + 1) & tableMask_;
  currentTable_[p] = slot;
}

void CRemoteAlarmGroup::EraseCurrent(int32_t slot) {
  uint32_t p = states_[static_cast<size_t>(slot)].hash & tableMask_;
  while (currentTable_[p] != slot) {
    if (currentTable_[p] < 0) return;
    p = (p + 1) & tableMask_;
  }
  // Linear probing: the entries after the hole that may not stay behind it move into it.
  for (uint32_t q = (p + 1) & tableMask_;; q = (q + 1) & tableMask_) {
    const int32_t s = currentTable_[q];
    if (s < 0) break;
    const uint32_t home = states_[static_cast<size_t>(s)].hash & tableMask_;
    // An entry stays when its home lies after the hole, as its probe does not cross the hole. With
    // the hole at 5 and the entry at 7, home 6 stays and home 5 moves. Across the end of 32
    // places, hole 30 and entry 1, home 31 stays and home 30 moves.
    const bool between = p <= q ? (p < home && home <= q) : (p < home || home <= q);
    if (between) continue;
    currentTable_[p] = s;
    p = q;
  }
  currentTable_[p] = -1;
}

RemoteSlot CRemoteAlarmGroup::AddRecord(const CAlarmRecord& record) {
  if (!pool_) return {};
  // Room is made before the lookup, because the oldest slot may be this alarm's current one. The
  // lookup then finds nothing, and the record gets a fresh display index.
  if (pool_->FreeHead() == -1) RemoveSlot(pool_->Oldest(), true);
  if (pool_->FreeHead() == -1) return {};  // the notice's handler took the room (it must not add records)

  // The alarm's current slot (there is at most one) passes its display index on.
  int32_t displayIndex = -1;
  const std::u16string_view point = record.GetPointName();
  const uint32_t hash = AlarmHash(record.GetType(), point);
  const int32_t current = FindCurrent(record.GetType(), point, hash);
  if (current >= 0) {
    EraseCurrent(current);
    states_[static_cast<size_t>(current)].current = 0;
    pool_->GetSlot(current, &displayIndex);
    // The older slot keeps its own claim on the index, so the count rises, say from 1 to 2, and
    // the index stays taken when the older slot goes.
    UseDisplayIndex(displayIndex);
  } else {
    displayIndex = FreshDisplayIndex();
  }

  const int32_t s = pool_->AddRecord(std::make_unique<CAlarmRecord>(record), displayIndex);
  SlotState& state = states_[static_cast<size_t>(s)];
  // A record without a tick stamp still ends the previous slot's time as current but does not
  // become current itself, so the alarm's next record starts with a fresh display index.
  state.current = record.GetTickStamp() != 0 ? 1 : 0;
  state.hash = hash;
  if (state.current != 0) InsertCurrent(s);
  return {s, displayIndex};
}

// The display index is read and released while the slot still holds it. The pool comes last
// because its notice may call back into this group, whose table and use counts are by then up to
// date.
void CRemoteAlarmGroup::RemoveSlot(int32_t slot, bool notify) {
  // Only a used slot of this pool: a free one is in the other chain, and unlinking it from the used chain
  // would break both.
  if (!InUse(slot)) return;
  SlotState& state = states_[static_cast<size_t>(slot)];
  if (state.current != 0) EraseCurrent(slot);
  state.current = 0;
  int32_t displayIndex = 0;
  pool_->GetSlot(slot, &displayIndex);
  ReleaseDisplayIndex(displayIndex);
  pool_->RemoveSlot(slot, notify);
}

void CRemoteAlarmGroup::Reset() { InitPool(); }

// The walk's position lies in the pool, one for the whole group, so two walks cannot be
// interleaved. After the end, calls without `restart` give null until a new walk begins.
const CAlarmRecord* CRemoteAlarmGroup::NextRecord(bool restart, bool onlyCurrent, int32_t* displayIndex,
                                                  int32_t* slot) {
  int32_t index = -1, s = -1;
  const CAlarmRecord* record = nullptr;
  if (pool_ && (restart || walkStarted_)) {
    // `first` counts for one step; left set, skipping a slot that is not current would return to
    // the oldest one without end.
    bool first = restart;
    do {
      record = pool_->NextRecord(&index, &s, first);
      first = false;
    } while (record != nullptr && onlyCurrent && states_[static_cast<size_t>(s)].current == 0);
  }
  walkStarted_ = record != nullptr;
  if (record == nullptr) index = s = -1;
  if (displayIndex != nullptr) *displayIndex = index;
  if (slot != nullptr) *slot = s;
  return record;
}

const CAlarmRecord* CRemoteAlarmGroup::GetSlotRecord(int32_t slot, int32_t* displayIndex) const {
  if (!InUse(slot)) {
    if (displayIndex != nullptr) *displayIndex = -1;
    return nullptr;
  }
  return pool_->GetSlot(slot, displayIndex);
}

bool CRemoteAlarmGroup::IsCurrent(int32_t slot) const {
  return InUse(slot) && states_[static_cast<size_t>(slot)].current != 0;
}

int32_t CRemoteAlarmGroup::DisplayIndexUseCount(int32_t displayIndex) const {
  if (displayIndex < 0 || displayIndex >= displayIndexCount_) return 0;
  return useCounts_[static_cast<size_t>(displayIndex)];
}

// The range is tested at 64 bits, before narrowing: 4294967296 becomes 1 instead of being cut down
// to 0.
void CRemoteAlarmGroup::SetStatus(int64_t status) {
  status_ = status >= 0 && status < kRemoteGroupStatusCount ? static_cast<int32_t>(status) : kRemoteGroupStatusInitial;
}

std::u16string CRemoteAlarmGroup::GetStatusText() const {
  const char16_t* text = CStringTable::Get(kTextRemoteGroupStatus + static_cast<uint32_t>(status_));
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// Here too the range test precedes the narrowing; the cast gives null for a local group.
CRemoteAlarmGroup* RemoteGroupAt(const CGroupList& groups, int64_t index) {
  if (index < 0 || index >= groups.GetCount()) return nullptr;
  return dynamic_cast<CRemoteAlarmGroup*>(groups.GroupAt(static_cast<int32_t>(index)));
}

CRemoteAlarmGroup* FindRemoteGroup(const CGroupList& groups, std::u16string_view name) {
  return dynamic_cast<CRemoteAlarmGroup*>(groups.FindByName(name));
}

}  // namespace hmi
