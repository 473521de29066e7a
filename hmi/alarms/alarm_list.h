// The alarm list: a fixed number of slots, each holding one alarm record and the id of its tag, chained from
// the oldest to the newest record; the other slots form a free chain. A full list drops its oldest record to
// make room and tells the dropped-slot handler first. Slot indexes stay valid while their record is in the
// list (displays keep them per row).
//
// The list survives a restart through the buffer file ALARMBUF.TXT (project-file text form):
//   302 slotCount freeHead newest oldest cursor
//   per slot, slot 0 first: next prev tagId 0
//                       or: next prev tagId 1 <record as CAlarmRecord::WriteBuffer writes it>
// A loaded file is checked whole before it is used: both chains must be made of indexes within the list,
// visit every slot exactly once, mirror `prev` along the used chain, end in `newest`, hold a record in every
// used slot and none in a free one, name tags the caller accepts and carry bit numbers 0 to 31. Any fault
// leaves an empty list and a text naming it (LoadError).
//
// GUI thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_record.h"

namespace hmi {

class CProjectFile;
class CProjectFileWriter;

// The version of the buffer file.
inline constexpr int32_t kAlarmBufferVersion = 302;
// The list sizes that Alarm.txt may ask for are clamped to these.
inline constexpr int32_t kMinAlarmListSlots = 10;
inline constexpr int32_t kMaxAlarmListSlots = 6000;

class CAlarmSlotList {
 public:
  // True when a saved record may stay with the tag of that id (the tag exists and is the record's point).
  using TagCheck = std::function<bool(int32_t tagId, const CAlarmRecord& record)>;

  explicit CAlarmSlotList(int32_t slotCount);
  CAlarmSlotList(const CAlarmSlotList&) = delete;
  CAlarmSlotList& operator=(const CAlarmSlotList&) = delete;

  int32_t SlotCount() const { return static_cast<int32_t>(slots_.size()); }
  int32_t UsedCount() const { return used_; }
  int32_t Oldest() const { return oldest_; }
  int32_t Newest() const { return newest_; }
  int32_t FreeHead() const { return freeHead_; }
  // The slot after `slot` in its chain, -1 at the end or for an index outside the list.
  int32_t NextSlot(int32_t slot) const {
    return slot >= 0 && slot < SlotCount() ? slots_[static_cast<size_t>(slot)].next : -1;
  }

  // Takes the record over; answers its slot. A full list first drops its oldest record (with notice).
  int32_t AddRecord(std::unique_ptr<CAlarmRecord> record, int32_t tagId);
  void RemoveSlot(int32_t slot, bool notify);
  const CAlarmRecord* GetSlot(int32_t slot, int32_t* tagId) const;
  CAlarmRecord* GetSlotRecord(int32_t slot) const;
  const CAlarmRecord* NextRecord(int32_t* tagId, int32_t* slot, bool restart);
  // Deletes every record and chains all slots into the free list in index order.
  void ResetList();
  void SetSlotDroppedHandler(std::function<void(int32_t)> handler) { dropped_ = std::move(handler); }

  // ---- The buffer file. Save writes the layout above; Load replaces the list with the file's when the file
  // is whole and consistent and leaves an empty list otherwise. Load answers true when records were restored;
  // LoadError names the fault of the last load that found one (empty otherwise).
  bool Save(CProjectFileWriter& file) const;
  bool Load(CProjectFile& file, const TagCheck& tagCheck);
  const std::string& LoadError() const { return loadError_; }

 private:
  struct Slot {
    int32_t next = -1;
    int32_t prev = -1;
    int32_t tagId = -1;
    std::unique_ptr<CAlarmRecord> record;
  };
  bool InUse(int32_t slot) const;
  bool Fail(std::string text);

  std::vector<Slot> slots_;
  int32_t cursor_ = 0;
  int32_t freeHead_ = -1;
  int32_t oldest_ = -1;
  int32_t newest_ = -1;
  int32_t used_ = 0;
  std::function<void(int32_t)> dropped_;
  std::string loadError_;
};

// The bit number of a bit alarm's point name ("Name.x[7]" gives 7), or -1 when the name has no such suffix
// or the number is not a plain decimal.
int32_t AlarmPointBitNumber(std::u16string_view pointName);

}  // namespace hmi
