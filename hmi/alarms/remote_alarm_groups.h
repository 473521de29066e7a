// Alarm groups of other panels. With the panel network on, every alarm group whose name has the form node,
// '.', group is a CRemoteAlarmGroup: an alarm group that also keeps a bounded cache of the alarm records
// that the panel network delivers for it. Alarm displays of such a group take their rows from this cache.
//
// The cache is a pool of slots (as many as the alarm list has, GetAlarmListSize), kept as the alarm list
// keeps its slots (CAlarmSlotList, alarm_list.h): the used slots from the oldest to the newest record, the
// free ones from the free head, the display index in the place of the tag id.
// Every cached record carries a display index that names one alarm of the group (a point name, compared
// without regard to case, and an alarm type) for as long as any cached record carries it; displays keep one
// row per display index. There is one display index more than slots, so a free one always exists. A slot is
// current when it holds the newest record of its alarm and that record had a tick stamp when it came; a
// newer record of an alarm takes over the display index of the alarm's current slot, so displays update
// that alarm's row.
//
// A full cache drops its oldest record to make room, with the notice: message 0x801 (WMR_ALARMCHANGED,
// wParam the slot, lParam the group's index + 1), sent to the main window, so every display of the group has
// dropped the slot's row before the slot is reused. (The alarm list sends 0x801 with lParam 0: its slots are
// numbered alike, and a display of another source must keep its rows.)
//
// Finding an alarm's current slot and a free display index does not walk the pool: the current slots are
// kept in a hash table by alarm (open addressing, made with the pool), the free display indexes in a bit
// set; both give what the walk from the oldest slot and the round from the last index would.
//
// Slot indexes that callers pass (displays keep them per row, other panels' traffic names them indirectly)
// are checked: an index outside the pool or of a free slot reads as no record and is not removed.
//
// GUI thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_list.h"
#include "hmi/alarms/alarm_record.h"
#include "platform/window/window.h"

namespace hmi {

// The texts of the connection states 0..4 (11055 + status).
inline constexpr uint32_t kTextRemoteGroupStatus = 11055;
inline constexpr int32_t kRemoteGroupStatusCount = 5;
// The status a group has until the panel network first reports one, and what a report outside 0..4 becomes.
inline constexpr int32_t kRemoteGroupStatusInitial = 1;

// What AddRecord hands back: the record's slot and display index (both -1 when the cache has no pool).
struct RemoteSlot {
  int32_t slot = -1;
  int32_t displayIndex = -1;
};

class CRemoteAlarmGroup : public CAlarmGroup {
 public:
  // The group part as CAlarmGroup makes it (default words, e-mail off); status 1; the pool of
  // GetAlarmListSize slots (InitPool). `mainWindow` receives the notices of dropped slots.
  CRemoteAlarmGroup(std::u16string_view name, int32_t passToParent, std::optional<std::u16string_view> parentName,
                    platform::WindowId mainWindow);
  ~CRemoteAlarmGroup() override;

  // A fresh, empty pool of GetAlarmListSize slots; capacity 0 (records not cached) when it cannot be had.
  void InitPool();
  // Caches a copy of the record (the oldest one goes first, with notice, when the pool is full); the slot and
  // the display index it got.
  RemoteSlot AddRecord(const CAlarmRecord& record);
  // Drops the slot's record and releases its display index; with `notify`, then sends 0x801 with the slot to
  // the main window and returns once it is handled. A free slot or an index outside the pool: nothing.
  void RemoveSlot(int32_t slot, bool notify);
  // Every record goes; a fresh pool (the group's source started over).
  void Reset();
  // Walks the used slots from the oldest: with `restart` from the oldest, else on from the last step;
  // with `onlyCurrent` skipping slots that are not current. Null at the end (display index and slot -1).
  const CAlarmRecord* NextRecord(bool restart, bool onlyCurrent, int32_t* displayIndex, int32_t* slot);
  // The record of a used slot and its display index; null (and -1) for a free slot or one outside the pool.
  const CAlarmRecord* GetSlotRecord(int32_t slot, int32_t* displayIndex) const;
  // The current flag of a used slot; false for a free slot or one outside the pool.
  bool IsCurrent(int32_t slot) const;

  // The source's connection status as the panel network reports it (0..4; any other value is kept as 1).
  int32_t GetStatus() const { return status_; }
  void SetStatus(int64_t status);
  // The status's text (11055 + status).
  std::u16string GetStatusText() const;

  // ---- For the display binding and the tests.
  int32_t Capacity() const { return capacity_; }
  int32_t UsedCount() const { return pool_ ? pool_->UsedCount() : 0; }
  int32_t Oldest() const { return pool_ ? pool_->Oldest() : -1; }
  int32_t Newest() const { return pool_ ? pool_->Newest() : -1; }
  int32_t FreeHead() const { return pool_ ? pool_->FreeHead() : -1; }
  // The slots that carry a display index (0 for an index outside 0..capacity).
  int32_t DisplayIndexUseCount(int32_t displayIndex) const;
  int32_t LastDisplayIndex() const { return lastDisplayIndex_; }
  // How a dropped slot is announced; the default sends 0x801 to the main window.
  void SetSlotRemovedNotice(std::function<void(int32_t slot)> notice) { notice_ = std::move(notice); }
  platform::WindowId MainWindow() const { return mainWindow_; }

 private:
  // Per slot, beside the list's record and display index (the list's tag id).
  struct SlotState {
    int32_t current = 0;
    uint32_t hash = 0;  // of the record's alarm (type and point name as compared)
  };
  bool InUse(int32_t slot) const { return pool_ != nullptr && pool_->GetSlotRecord(slot) != nullptr; }
  void FreePool();
  int32_t FreshDisplayIndex();
  void UseDisplayIndex(int32_t index);
  void ReleaseDisplayIndex(int32_t index);
  // The table of current slots.
  int32_t FindCurrent(int32_t type, std::u16string_view point, uint32_t hash) const;
  void InsertCurrent(int32_t slot);
  void EraseCurrent(int32_t slot);

  int32_t capacity_ = 0;
  int32_t status_ = kRemoteGroupStatusInitial;
  platform::WindowId mainWindow_;
  // The slots and their chains, as the alarm list keeps them, with the display index as the tag id; none
  // when the pool could not be had.
  std::unique_ptr<CAlarmSlotList> pool_;
  std::unique_ptr<SlotState[]> states_;
  std::unique_ptr<int32_t[]> useCounts_;
  std::unique_ptr<uint64_t[]> freeIndexes_;  // bit i: display index i has use count 0
  std::unique_ptr<int32_t[]> currentTable_;  // slot numbers, -1 empty
  uint32_t tableMask_ = 0;
  int32_t displayIndexCount_ = 0;
  int32_t lastDisplayIndex_ = 0;
  bool walkStarted_ = false;
  std::function<void(int32_t)> notice_;
};

// True when the name is that of a group of another panel (it holds a '.').
inline bool IsRemoteGroupName(std::u16string_view name) { return name.find(u'.') != std::u16string_view::npos; }

// The remote alarm group at `index` of the list (an index outside the list, or a group there that is not a
// remote one, gives null).
CRemoteAlarmGroup* RemoteGroupAt(const CGroupList& groups, int64_t index);
// The remote alarm group of that name; null when none.
CRemoteAlarmGroup* FindRemoteGroup(const CGroupList& groups, std::u16string_view name);

}  // namespace hmi
