// The containers behind the driver scheduler and the update cycle.
//
//  - TGenericList: a growable list of owned items (THandleList, the direct-value list).
//  - TRequestList: the read requests, one per run of points that one packet serves, with the
//    next-time-to-ask (NTA) schedule that decides which read packet goes out next.
//  - The scheduler's build-time lists: TScratchPadList (one entry per point), TOptimizerInfoList (the
//    runs), and the two views of the host's records, TDeviceTable and TPointTable.
//
// All lists are sized once at set-up; an index of "none" is -1 (kNoIndex). Times are 32-bit millisecond
// ticks; t1 lies before t2 when (t2 - t1) mod 2^32 lies in 1 .. 0x7FFFFFFF. Allocation failures write the
// error line "Out of memory error!" in the operation's context and leave the list as it was.
//
// Thread-safety: TRequestList has its own recursive lock. Lock() / Unlock() (or TRequestListLock) must be
// held around every other operation; the scheduler's accessors do that. The other lists are used by one
// thread at a time (the build runs on the host's thread before the update thread starts) and are not
// locked; TDeviceTable and TPointTable are read-only after set-up except for TDeviceTable::SetParameters,
// which the driver calls between set-up and build.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "hmidrivers/framework/driver_records.h"

namespace hmidrv {

class TAddressDetail;
class TDeviceDetail;
class TMapping;
class TMappingList;
class TPacket;

// ---------------------------------------------------------------------------------------------------------
// Generic list

// An item of a TGenericList: anything with a virtual destructor.
class TGenericItem {
 public:
  virtual ~TGenericItem() = default;
};

class TGenericList {
 public:
  // Slots added when Add finds the list full, and the size a compressed empty list keeps.
  static constexpr int32_t kGrowBy = 10;

  TGenericList() = default;
  virtual ~TGenericList();
  TGenericList(const TGenericList&) = delete;
  TGenericList& operator=(const TGenericList&) = delete;

  // Only while no array exists (else false): n > 0 creates n empty slots; capacity n; last index -1.
  bool SetCount(int32_t n);
  // Stores the item at last + 1, first growing by kGrowBy when the list is full; last index + 1. False
  // (the item stays the caller's) when the list cannot grow or the item is null.
  bool Add(TGenericItem* item);
  // Deletes the item in slot i and empties the slot; the last index stays. False for an index outside.
  bool Remove(int32_t i);
  // Moves the used slots, in order, into an array of exactly their number (see the .cpp for the empty
  // cases). False when the new array cannot be made (the list is unchanged).
  bool Compress();
  // A new array of capacity + n slots receives the items in order.
  bool Grow(int32_t n);

  // The item in slot i (null for an empty slot or an index outside).
  TGenericItem* Item(int32_t i) const;
  int32_t Capacity() const { return capacity_; }
  int32_t LastIndex() const { return last_; }

 private:
  TGenericItem** items_ = nullptr;
  int32_t capacity_ = 0;
  int32_t last_ = kNoIndex;
};

// One handle of a THandleList.
class THandleEntry : public TGenericItem {
 public:
  explicit THandleEntry(int32_t handle) : handle_(handle) {}
  int32_t Handle() const { return handle_; }

 private:
  int32_t handle_;
};

class THandleList : public TGenericList {
 public:
  // Appends a new entry; allocation failure: error "Out of memory error", false.
  bool AddEntry(int32_t handle);
  // The handle in slot i, or kNoIndex for an empty slot.
  int32_t HandleAt(int32_t i) const;
};

// One value that goes to the point cache without a read request (point id, 8-byte value, kind 1 number or
// 2 text, as the value buffer has them). The driver object moves them into the cache on every update.
class TDirectValue : public TGenericItem {
 public:
  TDirectValue(int32_t pointId, const DriverValue& value, int32_t kind)
      : pointId_(pointId), value_(value), kind_(kind) {}
  int32_t PointId() const { return pointId_; }
  const DriverValue& Value() const { return value_; }
  int32_t Kind() const { return kind_; }

 private:
  int32_t pointId_;
  DriverValue value_;
  int32_t kind_;
};

// The scheduler's direct-value list (the scheduler itself never fills it).
class TDirectValueList : public TGenericList {
 public:
  // The entry in slot i, or null.
  TDirectValue* ValueAt(int32_t i) const { return static_cast<TDirectValue*>(Item(i)); }
};

// ---------------------------------------------------------------------------------------------------------
// Read requests

// One read request: a packet, the period it is asked at, when it is next due and the mappings that pull
// the point values out of its reply.
class TRequest {
 public:
  TRequest();
  virtual ~TRequest();
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;

  int32_t Active() const { return active_; }
  void SetActive(int32_t active) { active_ = active; }
  // Failed replies in a row (the driver raises it per bad reply and clears it after a good one).
  int32_t Outstanding() const { return outstanding_; }
  void SetOutstanding(int32_t n) { outstanding_ = n; }
  int32_t Period() const { return period_; }
  uint32_t NextTimeToAsk() const { return nta_; }
  void SetNextTimeToAsk(uint32_t nta) { nta_ = nta; }
  TPacket* Packet() const { return packet_; }
  // Takes ownership; deletes the packet it held.
  void SetPacket(TPacket* packet);
  // The request's mappings (owned; never null once the request exists).
  TMappingList* Mappings() const { return mappings_; }
  // Number of mappings (LastIndex + 1).
  int32_t MappingCount() const;
  // Mapping i, or null.
  TMapping* MappingAt(int32_t i) const;

 private:
  friend class TRequestList;

  int32_t active_ = 1;
  int32_t outstanding_ = 0;
  int32_t period_ = 0;
  uint32_t nta_ = 0;
  TPacket* packet_ = nullptr;
  TMappingList* mappings_ = nullptr;
};

class TRequestList {
 public:
  TRequestList() = default;
  ~TRequestList();
  TRequestList(const TRequestList&) = delete;
  TRequestList& operator=(const TRequestList&) = delete;

  // Only once (false when an array exists): creates n requests, each with an empty mapping list.
  bool SetCount(int32_t n);

  // The recursive lock with its depth count.
  void Lock();
  void Unlock();
  int32_t LockDepth() const { return depth_; }

  // Every operation below expects the caller to hold the lock.

  // Fills the request at last + 1: active, the period, the packet (taken over), NTA = the current tick
  // (due from the next millisecond). Answers the index, or kNoIndex when every pre-made request is in use
  // (the packet then stays the caller's).
  int32_t AddRequest(int32_t period, TPacket* packet);
  // Deletes the request's packet and stores the new one; active, NTA 0. False for an index outside.
  bool ReplaceRequest(int32_t index, int32_t period, TPacket* packet);

  // The three forms of TMappingList::AddMapping on request `index`'s mappings. False for an index outside
  // or when the mapping list refuses.
  bool AddMapping(int32_t index, int32_t pointId, int32_t cacheIndex, int32_t offset, int32_t dataFormat);
  bool AddMapping(int32_t index, int32_t pointId, int32_t cacheIndex, int32_t offset, int32_t dataFormat,
                  int32_t extra);
  // Takes ownership of `mapping` (deleted when it cannot be added).
  bool AddMapping(int32_t index, int32_t pointId, int32_t cacheIndex, TMapping* mapping);

  // The NTA schedule. IsAnyReadRequestPending leaves the current index on the first due request (true)
  // or, after a full pass, stores the earliest NTA of the active requests in nextTime (0xFFFFFFFF when none
  // is active) and answers false. GetNextPacket hands out the due request's packet and index, moves its NTA
  // to the next multiple of its period after now and advances the current index; with none due it sets
  // requestIndex to -1 and answers false (packet untouched).
  bool IsAnyReadRequestPending(uint32_t now, uint32_t& nextTime);
  bool GetNextPacket(uint32_t now, TPacket*& packet, int32_t& requestIndex, uint32_t& nextTime);

  // True when request `index` has no mapping (also for an index outside): the start value of the decode
  // cursor (0 for a request with mappings).
  bool HasNoMappings(int32_t index) const;
  // Decodes the mapping at `cursor` of request `index` from the reply (TMapping::Decode; some formats
  // exchange bytes of the reply in place): the cursor moves on unless the mapping's repeat word is set;
  // pointId and cacheIndex are the mapping's; the result is the DecodeResult, or 0 for an inactive request.
  // At the end (or for an index outside) cursor, pointId and cacheIndex become -1 and the result is 0.
  int32_t DecodeNext(int32_t index, int32_t& cursor, int32_t& pointId, int32_t& cacheIndex, DriverValue& value,
                     uint32_t& valueType, uint8_t* reply, int32_t replyLength);

  // End of the build: requests without mappings become inactive, the list is compressed to last + 1
  // requests and every mapping list is compressed.
  bool Deactivate();
  bool Compress();
  void Dump() const;

  // Request i (null outside 0 .. LastIndex).
  TRequest* Request(int32_t i) const;
  int32_t LastIndex() const { return last_; }
  int32_t Count() const { return last_ + 1; }
  int32_t Capacity() const { return capacity_; }
  int32_t CurrentIndex() const { return current_; }

 private:
  TRequest** requests_ = nullptr;
  int32_t capacity_ = 0;
  int32_t last_ = kNoIndex;
  int32_t current_ = 0;
  std::recursive_mutex lock_;
  int32_t depth_ = 0;
};

// Holds a request list's lock for its scope.
class TRequestListLock {
 public:
  explicit TRequestListLock(TRequestList& list) : list_(list) { list_.Lock(); }
  ~TRequestListLock() { list_.Unlock(); }
  TRequestListLock(const TRequestListLock&) = delete;
  TRequestListLock& operator=(const TRequestListLock&) = delete;

 private:
  TRequestList& list_;
};

// ---------------------------------------------------------------------------------------------------------
// Build-time lists of the scheduler

// One point on its way into a read request.
class TScratchPadEntry {
 public:
  TScratchPadEntry() = default;
  // Deletes the address detail unless it is user-owned.
  virtual ~TScratchPadEntry();
  TScratchPadEntry(const TScratchPadEntry&) = delete;
  TScratchPadEntry& operator=(const TScratchPadEntry&) = delete;

  void Dump() const;

  int32_t pointId = kNoIndex;
  int32_t ioType = kIoTypeNone;  // 1 coil read, 2 register read, 3 string read, 0 other
  int32_t period = 0;
  int32_t periodRange = 0;
  const char16_t* deviceName = nullptr;   // the device record's name (one pointer per device)
  const char16_t* pointParams = nullptr;  // the point record's parameter string
  TAddressDetail* addressDetail = nullptr;
  int32_t runSize = 0;   // optimiser work field
  int32_t runCount = 0;  // optimiser work field
};

class TScratchPadList {
 public:
  TScratchPadList() = default;
  virtual ~TScratchPadList();
  TScratchPadList(const TScratchPadList&) = delete;
  TScratchPadList& operator=(const TScratchPadList&) = delete;

  // Once: creates n empty entries.
  bool SetCount(int32_t n);
  // Deletes every entry without address detail; the others stay in order in an array of exactly their
  // number (none left: no array). False when the new array cannot be made (nothing changes).
  bool Compress();
  // Deletes every entry (and its address detail unless user-owned) and the array.
  void Clear();
  void Dump() const;

  TScratchPadEntry* Entry(int32_t i) const;
  int32_t Count() const { return count_; }
  // The entry array, for the sort.
  TScratchPadEntry** Entries() { return entries_; }

 private:
  TScratchPadEntry** entries_ = nullptr;
  int32_t count_ = 0;
  bool sized_ = false;
};

// One optimiser run: entries first .. last (inclusive) with the smallest period of its entries.
struct TOptimizerInfo {
  int32_t first = 0;
  int32_t last = 0;
  int32_t period = 0;
};

class TOptimizerInfoList {
 public:
  TOptimizerInfoList() = default;
  ~TOptimizerInfoList();
  TOptimizerInfoList(const TOptimizerInfoList&) = delete;
  TOptimizerInfoList& operator=(const TOptimizerInfoList&) = delete;

  // Once: room for n runs.
  bool SetCount(int32_t n);
  // Appends at last + 1 (growing when full).
  bool AddOptimizerInfo(int32_t first, int32_t last, int32_t period);
  // Deletes every run and the array; last index -1.
  void Clear();

  TOptimizerInfo* Info(int32_t i) const;
  int32_t LastIndex() const { return last_; }
  int32_t Count() const { return last_ + 1; }

 private:
  bool Grow(int32_t n);

  TOptimizerInfo** items_ = nullptr;
  int32_t capacity_ = 0;
  int32_t last_ = kNoIndex;
  bool sized_ = false;
};

// The host's device records with one device detail and one owned parameter copy per device.
class TDeviceTable {
 public:
  TDeviceTable() = default;
  // Deletes the details and the parameter copies.
  virtual ~TDeviceTable();
  TDeviceTable(const TDeviceTable&) = delete;
  TDeviceTable& operator=(const TDeviceTable&) = delete;

  // Keeps the record pointer and count, makes the detail array (all null) and copies every device's
  // parameter string. False (error "Out of memory error!") when an array cannot be made.
  bool Setup(const DriverDeviceRecord* records, int32_t count);
  // First device whose name equals `name` without regard to case, or kNoIndex.
  int32_t FindDevice(const char16_t* name) const;
  void Dump() const;

  const DriverDeviceRecord* Records() const { return records_; }
  const DriverDeviceRecord* Record(int32_t i) const;
  int32_t Count() const { return count_; }
  // The device's detail (null when the factory refused the device or for an index outside).
  TDeviceDetail* Detail(int32_t i) const;
  // Stores the detail of device i (deleting one it held).
  void SetDetail(int32_t i, TDeviceDetail* detail);
  // The device's parameter copy (never null for a valid index).
  const char16_t* Parameters(int32_t i) const;
  // Replaces the parameter copy of device i with a copy of `text`. False for an index outside or when the
  // copy cannot be made (the old copy stays).
  bool SetParameters(int32_t i, const char16_t* text);

 private:
  void Release();

  const DriverDeviceRecord* records_ = nullptr;
  int32_t count_ = 0;
  TDeviceDetail** details_ = nullptr;
  char16_t** parameters_ = nullptr;
};

// The host's point records (not copied).
class TPointTable {
 public:
  TPointTable() = default;
  virtual ~TPointTable() = default;
  TPointTable(const TPointTable&) = delete;
  TPointTable& operator=(const TPointTable&) = delete;

  void Setup(const DriverPointRecord* records, int32_t count);
  // Index of the point with `pointId`, or kNoIndex. The search starts at *searchFrom and wraps; the index
  // of a hit is stored back, so a caller that walks the points in table order finds each one at once. The
  // cursor is the caller's (null: start at 0, remember nothing), never shared between callers or threads.
  int32_t FindPoint(int32_t pointId, int32_t* searchFrom = nullptr) const;
  void Dump() const;

  const DriverPointRecord* Records() const { return records_; }
  const DriverPointRecord* Record(int32_t i) const;
  int32_t Count() const { return count_; }

 private:
  const DriverPointRecord* records_ = nullptr;
  int32_t count_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Helpers shared with the scheduler

// Case-insensitive comparison of two zero-terminated UTF-16 names (ASCII and Latin-1 letters fold; null
// equals only null). True when equal.
bool SameNameNoCase(const char16_t* a, const char16_t* b);

// Test seam: the `n`-th allocation from now made by these lists, the write ring and the scheduler fails
// (1 = the very next one); 0 switches the seam off. Process-wide; for tests of the out-of-memory paths only.
void FailListAllocationForTest(int32_t n);

namespace detail {
// True when the test seam says that this allocation fails.
bool ListAllocationFails() noexcept;

// Allocation of the lists: null on failure (never throws).
template <class T, class... A>
T* NewListObject(A&&... args) {
  if (ListAllocationFails()) return nullptr;
  return new (std::nothrow) T(std::forward<A>(args)...);
}
// An array of n value-initialised elements (null pointers, zeros); null on failure or for n < 1.
template <class T>
T* NewListArray(int64_t n) {
  if (n < 1 || static_cast<uint64_t>(n) > SIZE_MAX / sizeof(T) || ListAllocationFails()) return nullptr;
  return new (std::nothrow) T[static_cast<size_t>(n)]();
}
}  // namespace detail

}  // namespace hmidrv
