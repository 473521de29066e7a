// What the OPC client needs of the main window: the value message (WMR_DRIVERDATA), the message for a point
// that stays off on its own (WMR_DRIVERWRITEDONE with 0), the alarm records of the events (WMR_ALARMIDS), the driver read and write counters and the
// item-state map of the companion server's points. The servers' workers and the COM callback threads call
// it, so every operation may be called from any thread.
//
// The servers and their workers hold the host by shared ownership: a worker abandoned at shutdown still
// holds what it sends to.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "hmi/io/scan_paths.h"
#include "platform/window/window.h"

namespace hmi::opc {

// The item-state map: point id -> 1 active, 0 inactive with its group, 2 switched off on its own. Written by
// the workers and by the driver on the GUI thread, so every operation holds the map's lock.
class COpcItemStateMap {
 public:
  static constexpr int32_t kInactive = 0;
  static constexpr int32_t kActive = 1;
  static constexpr int32_t kDisabled = 2;

  // Room for about `entries` entries, allocated on first use.
  void SetHashSize(size_t entries);
  void Set(int32_t pointId, int32_t state);
  // A missing entry reads as 0.
  int32_t Get(int32_t pointId) const;
  // None when the map has no entry.
  std::optional<int32_t> Find(int32_t pointId) const;
  size_t Size() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<int32_t, int32_t> states_;
  size_t hashSize_ = 0;
};

class IOpcHost {
 public:
  virtual ~IOpcHost() = default;
  // Hands a value message over and waits until it was handled: `ids` ends with 0, `records` with an all-zero
  // record; both and every kind-2 text are blocks of io::TaskMemAlloc, which the receiver frees (also when
  // the message does not arrive).
  virtual void SendDriverData(int32_t* ids, io::OPCValueRecord* records) = 0;
  // The point stays off on its own.
  virtual void SendPointEnable(int32_t pointId) = 0;
  // Hands the alarm records of one event notification over without waiting (`count` records, `records` the
  // io::TaskMemAlloc array of io::OpcAlarmEvent pointers): true when posted, and the receiver frees them;
  // false leaves them to the caller. A host without a window takes none.
  virtual bool PostAlarmEvents(platform::WParam count, platform::LParam records) { return false; }
  virtual void AddReadCount(uint32_t count) = 0;
  virtual void AddWriteCount(uint32_t count) = 0;
  virtual COpcItemStateMap& ItemStates() = 0;
};

// The main window as host: the messages are sent to its window, and the counters kept here until the
// window's periodic statistics take them (TakeCounts).
class COpcWindowHost : public IOpcHost {
 public:
  explicit COpcWindowHost(platform::WindowId window) : window_(window) {}

  void SendDriverData(int32_t* ids, io::OPCValueRecord* records) override;
  void SendPointEnable(int32_t pointId) override;
  bool PostAlarmEvents(platform::WParam count, platform::LParam records) override;
  void AddReadCount(uint32_t count) override { reads_.fetch_add(count); }
  void AddWriteCount(uint32_t count) override { writes_.fetch_add(count); }
  COpcItemStateMap& ItemStates() override { return states_; }

  // The reads and writes since the last call.
  void TakeCounts(uint32_t* reads, uint32_t* writes);

 private:
  platform::WindowId window_;
  std::atomic<uint32_t> reads_{0};
  std::atomic<uint32_t> writes_{0};
  COpcItemStateMap states_;
};

// Frees a value message that was not handed over.
void FreeDriverData(int32_t* ids, io::OPCValueRecord* records);

}  // namespace hmi::opc
