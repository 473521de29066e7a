// The write ring: the writes that the operator made, queued by the host's thread and sent one at a time by
// the driver's update cycle.
//
// The ring holds 2 x n slots (n = point count + 100 from the scheduler's set-up). A slot cycles
//   free -> waiting (packet set) -> in progress (handed out) -> free (completed)
//                                                           \-> waiting (retried once)
// An unacknowledged write is sent at most twice. When the ring is full the oldest replaceable write is
// dropped (its point is reported bad through the point cache) or, when every slot is in progress, the new
// write is discarded; nothing blocks.
//
// Handles: the driver names write slot i to the I/O object as -1 - i.
//
// Thread-safety: one recursive lock; every operation holds it for its whole run. AddRequest reaches into
// the point cache (its own lock) while holding this lock; the cache never calls back into the ring.
#pragma once

#include <cstdint>
#include <mutex>

#include "hmidrivers/framework/driver_records.h"

namespace hmidrv {

class TCache;
class TPacket;

class TWriteRequest {
 public:
  TWriteRequest() = default;
  // Deletes the packet and the text copy.
  virtual ~TWriteRequest();
  TWriteRequest(const TWriteRequest&) = delete;
  TWriteRequest& operator=(const TWriteRequest&) = delete;

  // The value to write: coil the value byte as a signed number (converted to double), register the
  // double, string the text copy (DriverValue::Text). Any other type (low 7 bits) writes the error line
  // "Point type is undefined.  m_eio = %d" and leaves the value as it was; the other outputs are filled.
  void GetValueToWrite(int32_t& pointId, DriverValue& value, int32_t& ioType, int32_t& stringLength) const;

  // The device name and point parameters as given to the write (copies the slot keeps; empty when free).
  const char16_t* DeviceName() const { return deviceName_ ? deviceName_ : u""; }
  const char16_t* PointParams() const { return pointParams_ ? pointParams_ : u""; }
  TPacket* Packet() const { return packet_; }
  int32_t InProgress() const { return inProgress_; }
  int32_t PointId() const { return pointId_; }
  int32_t IoType() const { return ioType_; }
  int32_t StringLength() const { return stringLength_; }
  int32_t Attempts() const { return attempts_; }
  int32_t Acknowledged() const { return acknowledged_; }
  // The text copy of a string write (null otherwise).
  const char16_t* Text() const { return text_; }

 private:
  friend class TWriteRequestList;
  // Frees the packet and the copies and zeroes the fields; the in-progress flag stays.
  void ClearRequest();

  char16_t* deviceName_ = nullptr;   // owned copy
  char16_t* pointParams_ = nullptr;  // owned copy
  TPacket* packet_ = nullptr;
  int32_t inProgress_ = 0;
  int32_t pointId_ = 0;
  DriverValue value_;          // coil: first byte; register: a double; string: unused (see text_)
  char16_t* text_ = nullptr;   // owned copy of a string value
  int32_t ioType_ = 0;         // 129 coil, 130 register, 131 string (low 7 bits: 1, 2, 3)
  int32_t stringLength_ = 0;
  int32_t attempts_ = 0;
  int32_t acknowledged_ = 0;
};

class TWriteRequestList {
 public:
  TWriteRequestList() = default;
  virtual ~TWriteRequestList();
  TWriteRequestList(const TWriteRequestList&) = delete;
  TWriteRequestList& operator=(const TWriteRequestList&) = delete;

  // Creates 2 x n slots, once. A second call traces "Count may only be set once." (level 132) and answers
  // false; failures write "Out of memory error!". Head and tail start at -1.
  bool SetCount(int32_t n);

  // The point cache that learns of writes dropped from a full ring (TCache::MarkBadById). Not owned; may
  // stay null (then dropped writes report nothing).
  void SetCache(TCache* cache);

  // Queues a write. The slot keeps copies of the device name and point parameters (the host's texts are
  // only lent for the call). `packet` is taken over when the write is queued; `value` points at what the write
  // function gives (driver_records.h): one byte for a coil, a double for a register, a pointer to the
  // zero-terminated text for a string (a copy of at most stringLength characters is kept). Answers the slot
  // index, or -1 when the ring discarded the write (the packet then stays the caller's).
  int32_t AddRequest(const char16_t* deviceName, const char16_t* pointParams, TPacket* packet, int32_t pointId,
                     const void* value, int32_t ioType, int32_t stringLength);

  // True when a queued write waits to be handed out.
  bool IsAnyWritePending();
  // Hands out the first waiting write from head to tail: its packet and slot; the slot is then in progress
  // and no longer acknowledged. None waiting: false; head and tail become -1 unless writes are still in
  // progress (they keep the ring's bounds, so that one that is retried is handed out again).
  bool GetNextPacket(TPacket*& packet, int32_t& slot);
  // The write of `slot` is done (answered, or given up): the slot is freed.
  void Complete(int32_t slot);
  // The write of `slot` failed: an unacknowledged one counts an attempt; after the second it is dropped,
  // else it waits to be handed out again.
  void Retry(int32_t slot);
  void MarkAcknowledged(int32_t slot);
  // Hands out and completes every waiting write.
  void DiscardAll();
  // Deletes every slot and the array; count 0, head and tail -1.
  void Clear();

  // Reads for the driver's traces and for tests (each takes the lock).
  int32_t Count();
  int32_t Head();
  int32_t Tail();
  // Copies of a slot's fields, taken under the lock (false for a slot outside the ring).
  struct SlotView {
    bool occupied = false;  // holds a packet
    int32_t inProgress = 0;
    int32_t pointId = 0;
    int32_t ioType = 0;
    int32_t attempts = 0;
    int32_t acknowledged = 0;
  };
  bool ViewSlot(int32_t slot, SlotView& view);
  // The value of slot `slot` (see TWriteRequest::GetValueToWrite), under the lock. False for a slot outside
  // the ring or a free slot.
  bool GetValueToWrite(int32_t slot, int32_t& pointId, DriverValue& value, int32_t& ioType,
                       int32_t& stringLength);

  // The lock, for a caller that must read a slot's fields as one step.
  std::recursive_mutex& Lock() { return lock_; }
  // Slot i (null outside); the caller holds the lock.
  TWriteRequest* Request(int32_t i) const;

 private:
  bool ValidSlot(int32_t slot) const { return slot >= 0 && slot < count_; }
  bool Waiting(int32_t slot) const;
  bool Occupied(int32_t slot) const;
  void CompleteLocked(int32_t slot);

  TWriteRequest** requests_ = nullptr;
  int32_t count_ = 0;
  int32_t tail_ = kNoIndex;
  int32_t head_ = kNoIndex;
  TCache* cache_ = nullptr;
  std::recursive_mutex lock_;
};

}  // namespace hmidrv
