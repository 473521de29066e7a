// The outputs of the alarm dispatch: the alarm list (which also writes the history file), the panel
// network's subscribers, e-mail, the alarm printer and the open alarm displays. Each is an interface; the
// main window hands the ones it has (AlarmOutputs), a null one is an output the panel does not have.
// Recording fakes for tests and tools: alarm_outputs_testing.h.
//
// GUI thread only. An output that fails reports its own errors; the others go on.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_list.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/base/alarm_text_lists.h"
#include "hmi/email/email_message.h"
#include "platform/window/window.h"

namespace hmi {

class CAlarmGroup;
class CTag;

// The word or bit entry an alarm record is about (both null for the other alarms).
struct AlarmEntry {
  CWordTextItem* word = nullptr;
  CBitTextItem* bit = nullptr;
};

// The alarm list and the alarm history writer.
class IAlarmList {
 public:
  virtual ~IAlarmList() = default;
  // Takes the record over for the tag of that id; the list's slot of the record and, in *kept, the record
  // as the list keeps it (valid until the list drops it, never during the dispatch of that record).
  virtual int32_t AddRecord(std::unique_ptr<CAlarmRecord> record, int32_t tagId, CAlarmRecord** kept) = 0;
  // The history file: configured at all, the record appended, the pending records written out.
  virtual bool IsHistoryConfigured() const = 0;
  virtual void AppendRecord(const CAlarmRecord& record) = 0;
  virtual void Flush() = 0;

  // ---- Reading the list (alarm displays, remote alarm requests). A slot index stays valid while its record
  // is in the list; lists that keep no slots answer 0 slots and no records.
  virtual int32_t SlotCount() const { return 0; }
  // The record of `slot` (null for a free slot or an index outside the list) and, in *tagId when given, its
  // tag id (-1 then).
  virtual const CAlarmRecord* GetSlot(int32_t slot, int32_t* tagId) const {
    if (tagId != nullptr) *tagId = -1;
    (void)slot;
    return nullptr;
  }
  // Walks from the oldest to the newest record: once with `restart`, then without; null at the end. No record
  // may be added or removed between the steps of one walk. *tagId and *slot are set when given.
  virtual const CAlarmRecord* NextRecord(int32_t* tagId, int32_t* slot, bool restart) {
    (void)tagId, (void)slot, (void)restart;
    return nullptr;
  }
  // Removes the record of a used slot (an alarm display's clear command: no notice); with `notify` the
  // dropped-slot handler hears of the slot. A free slot or an index outside the list is ignored.
  virtual void RemoveSlot(int32_t slot, bool notify) { (void)slot, (void)notify; }
  // Called, before the slot is reused, with the index of every slot whose record the list drops to make room
  // (the main window passes it on to the alarm displays as message 0x801).
  virtual void SetSlotDroppedHandler(std::function<void(int32_t)> handler) { (void)handler; }
};

// The panel network: a copy of the record for the subscribers of `group`.
class IAlarmNetwork {
 public:
  virtual ~IAlarmNetwork() = default;
  virtual void NetQueueAlarmRecord(CAlarmGroup& group, const CAlarmRecord& record) = 0;
};

// The alarm printer: the record of `tag` as one line; 1 when it was printed, else 0.
class IAlarmPrinter {
 public:
  virtual ~IAlarmPrinter() = default;
  virtual int32_t PrintRecord(const CAlarmRecord& record, const CTag& tag) = 0;
};

// The open alarm displays.
class IAlarmDisplays {
 public:
  virtual ~IAlarmDisplays() = default;
  virtual void NotifyAlarmDisplays(CTag& tag, const CAlarmRecord& record, int32_t slot, const AlarmEntry& entry) = 0;
};

struct AlarmOutputs {
  IAlarmList* list = nullptr;
  IAlarmNetwork* network = nullptr;
  IEmailSender* email = nullptr;
  IAlarmPrinter* printer = nullptr;
  IAlarmDisplays* displays = nullptr;
};

// An alarm list kept in slots (alarm_list.h): the reads, the removal and the dropped-slot handler.
class CSlotAlarmList : public IAlarmList {
 public:
  explicit CSlotAlarmList(int32_t slotCount) : slots_(slotCount) {}
  int32_t AddRecord(std::unique_ptr<CAlarmRecord> record, int32_t tagId, CAlarmRecord** kept) override;
  int32_t SlotCount() const override { return slots_.SlotCount(); }
  const CAlarmRecord* GetSlot(int32_t slot, int32_t* tagId) const override { return slots_.GetSlot(slot, tagId); }
  const CAlarmRecord* NextRecord(int32_t* tagId, int32_t* slot, bool restart) override {
    return slots_.NextRecord(tagId, slot, restart);
  }
  void RemoveSlot(int32_t slot, bool notify) override { slots_.RemoveSlot(slot, notify); }
  void SetSlotDroppedHandler(std::function<void(int32_t)> handler) override {
    slots_.SetSlotDroppedHandler(std::move(handler));
  }
  CAlarmSlotList& List() { return slots_; }

 protected:
  CAlarmSlotList slots_;
};

// The alarm list of a panel whose persisted list and history files are not set up: `capacity` slots in
// memory (the oldest record dropped when full), no history file.
class CAlarmRecordList : public CSlotAlarmList {
 public:
  explicit CAlarmRecordList(size_t capacity = 1000) : CSlotAlarmList(static_cast<int32_t>(capacity)) {}
  bool IsHistoryConfigured() const override { return false; }
  void AppendRecord(const CAlarmRecord&) override {}
  void Flush() override {}
  // The records from the oldest: their number and the one at `index` (below Count()).
  size_t Count() const { return static_cast<size_t>(slots_.UsedCount()); }
  const CAlarmRecord& At(size_t index) const;
};

}  // namespace hmi
