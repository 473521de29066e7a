// TCache: the point cache between the decoding of replies and the host's update call.
//
// It remembers the last value passed on for every point slot and passes a decoded value on only when it
// differs; what is passed on collects in a pending list until the host's next update call copies it out.
// It counts the writes in flight per point, so that the driver can ignore values read for a point while a
// write of it is outstanding, and it reports points bad to the host by records with a negated point id.
//
// Thread-safety: the cache is shared by the driver's update thread, the host's thread and the write ring.
// One recursive lock guards both lists; every operation holds it for its whole run. Lock order of the
// framework: driver lock -> read request list's lock -> this lock. The write ring's lock may be held while
// this lock is taken, never the other way round; nothing here calls out of the cache while holding it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "hmidrivers/framework/driver_records.h"
#include "hmidrivers/framework/value_buffer.h"

namespace hmidrv {

// How TCache::WaitUntilDrained waits: it checks, and when values are still pending sleeps `stepMs` through
// `sleep` (default: the clock in force, platform::sleepMs) before checking again.
struct DrainWait {
  static constexpr uint32_t kDefaultStepMs = 10;
  uint32_t stepMs = kDefaultStepMs;
  std::function<void(uint32_t ms)> sleep;  // empty: platform::sleepMs
};

class TCache {
 public:
  // Characters of the parameter string (at most one less are kept).
  static constexpr int32_t kParameterChars = 128;

  TCache();
  virtual ~TCache();
  TCache(const TCache&) = delete;
  TCache& operator=(const TCache&) = delete;

  // Sizes the pending list (pointCount records, a text pool when stringPointCount >= 1) and the cache
  // (pointCount empty slots, all in use). False when either cannot be made.
  bool Initialize(int32_t pointCount, int32_t stringPointCount);

  // Passes a decoded value for slot `cacheIndex` on when it differs from the slot's last value (a first
  // value always does; a NaN always does; texts compare ordinally): the slot takes it and the pending list
  // gets (pointId, value, type). An index outside the cache is ignored.
  void Update(int32_t cacheIndex, int32_t pointId, const DriverValue& value, uint32_t type);
  // Update on the first slot whose point id matches; no such slot: straight to the pending list.
  void Set(int32_t pointId, const DriverValue& value, uint32_t type);
  // Empties slot `cacheIndex` and appends the bad record (-pointId, 0.0). Answers 1.
  int MarkBad(int32_t cacheIndex, int32_t pointId);
  // Empties the first slot with `pointId` (if any) and appends the bad record. Answers 1.
  int MarkBadById(int32_t pointId);

  // A value just queued for writing (`value` as DriverWriteNewData32 gives it: a byte for a coil, a double
  // for a register, a pointer to the text for a string; ioType may carry bit 7). The point's write counter
  // rises and its slot takes the written value; on the first outstanding write, values of the point still
  // pending are voided (point id 0x7FFFFFFF). Nothing happens for a null value or an unknown point.
  void RecordWrite(int32_t pointId, const void* value, int32_t ioType);
  // True when no write of slot `cacheIndex` is outstanding (also for an index outside the cache).
  bool IsWriteIdle(int32_t cacheIndex);
  // Lowers the write counter of the first slot with `pointId` when it is above 0.
  void ReleaseWrite(int32_t pointId);

  // Copies the pending records and their texts into the host's buffers (see TMMIData::CopyOutTo); what did
  // not fit stays pending, in order. Answers the number of records filled.
  int32_t CopyOut(DriverValueRecord* records, int32_t* textIndexList, int32_t limit, char16_t* pool,
                  int32_t poolChars);
  // Appends to the pending list without comparing.
  void AddPending(int32_t pointId, const DriverValue& value, uint32_t type);
  // Empties the pending list unless the keep flag is set.
  void ResetPending();
  void SetKeepPending(int32_t keep);
  int32_t KeepPending();
  int32_t PendingCount();

  // Waits until the pending list is empty (the host has collected what was pending), checking every
  // wait.stepMs and sleeping in between (never spinning). True when drained; false as soon as
  // `stopRequested` answers true (checked before each sleep; may be empty).
  bool WaitUntilDrained(const std::function<bool()>& stopRequested, const DrainWait& wait = {});

  // Copies at most 127 characters of `text`; the 128th is always NUL. Answers 1.
  int SetParameterString(const char16_t* text);
  const char16_t* ParameterString() const { return parameters_; }

  // Read-only views for the driver's traces and for tests (each takes the lock).
  int32_t SlotCount();
  int32_t SlotPointId(int32_t cacheIndex);
  uint32_t SlotValueType(int32_t cacheIndex);
  int32_t SlotWriteCount(int32_t cacheIndex);

  // The cache's lock, for a caller that must make several operations one step (the write ring holds its
  // own lock first, then this one). Recursive.
  std::recursive_mutex& Lock() { return lock_; }

 private:
  bool ValidIndex(int32_t cacheIndex) const { return cacheIndex >= 0 && cacheIndex < cache_.Count(); }
  int32_t FindSlot(int32_t pointId) const;
  void UpdateLocked(int32_t cacheIndex, int32_t pointId, const DriverValue& value, uint32_t type);
  void AppendBad(int32_t pointId);

  TMMIData pending_{false};
  TMMIData cache_{true};
  char16_t parameters_[kParameterChars] = {};
  int32_t keepPending_ = 0;
  std::recursive_mutex lock_;
};

}  // namespace hmidrv
