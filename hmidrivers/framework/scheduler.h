// TScheduler: turns the host's device and point tables into work for the protocol.
//
// Set-up sizes every list once; the build asks the protocol for a device detail per device and an address
// detail per point, sorts the points, groups them into runs that one packet can serve and makes one read
// request per run, each with the mappings that pull the point values out of the reply. On demand it makes
// one write request per value written.
//
// TScheduler is abstract: a protocol driver derives from it, supplies DeviceDetailFactory,
// AddressDetailFactory and WritePacketFactory (and ReadPacketFactory to get any read request) and may
// replace the sort, grouping and merge rules. The virtual operations are declared in the framework's slot
// order.
//
// Calling order: Setup -> SetIO -> (the driver may replace device parameter copies) -> Build; then from the
// update cycle GetNextReadPacket / GetNextWritePacket / ClearOutstanding, from the host's thread
// BuildWriteRequest.
//
// Thread-safety: Setup and Build run on the host's thread before the update thread starts. Afterwards the
// read request list is reached only under its own lock (LockRequestList / UnlockRequestList, or the
// operations below that lock for you) and the write ring under its own lock; the tables are read-only.
#pragma once

#include <cstdint>

#include "hmidrivers/framework/driver_records.h"
#include "hmidrivers/framework/request_list.h"
#include "hmidrivers/framework/write_requests.h"

namespace hmidrv {

class TAddressDetail;
class TCache;
class TDeviceDetail;
class TIO;
class TPacket;

class TScheduler {
 public:
  // Characters of the parameter string (at most one less are kept).
  static constexpr int32_t kParameterChars = 128;
  // Extra write slots beyond the point count (the ring holds twice the sum).
  static constexpr int32_t kExtraWriteSlots = 100;

  TScheduler();

  // ---- virtual operations, in slot order ----
  virtual ~TScheduler();
  // Turns every optimiser run into a read request.
  virtual bool BuildRequestList();
  // False lets DefaultOptimize run.
  virtual bool Optimize() { return false; }
  virtual bool BeforeBuildRequestList() { return true; }
  // Size of the run first .. last (entry indexes of the scratch pad).
  virtual int32_t GetRunSize(int32_t /*first*/, int32_t /*last*/) { return 1; }
  virtual bool CanExtendRun(int32_t /*first*/, int32_t /*candidate*/, int32_t /*size*/) { return false; }
  virtual bool CanGroup(int32_t /*first*/, int32_t /*candidate*/) { return false; }
  virtual bool IsCompatibleIOType(int32_t candidateType, int32_t firstType) { return candidateType == firstType; }
  virtual bool AfterSort() { return true; }
  // False lets DefaultSort run.
  virtual bool Sort() { return false; }
  // Below 1000 gives 0, below 5000 gives 1, below 30000 gives 2, else the period itself.
  virtual int32_t GetPeriodRange(int32_t period);
  // Two hooks without a caller, for derived schedulers.
  virtual int32_t ReservedHook1() { return 0; }
  virtual void ReservedHook2() {}
  // Keeps the I/O object (not owned). Answers true.
  virtual bool SetIO(TIO* io);
  virtual void OnBuildComplete() {}
  // Adds the mapping of entry `entry` (of the run first .. last) to request `requestIndex`.
  virtual void AddEntryMapping(int32_t /*requestIndex*/, int32_t /*first*/, int32_t /*entry*/, int32_t /*last*/) {}
  // Sort order of two entries that both have an address detail (negative: a first).
  virtual int32_t CompareEntries(const TScratchPadEntry* a, const TScratchPadEntry* b);
  virtual TDeviceDetail* DeviceDetailFactory(const char16_t* deviceParameters) = 0;
  virtual TAddressDetail* AddressDetailFactory(TDeviceDetail* device, const char16_t* pointParameters,
                                               int32_t ioType, int32_t stringLength) = 0;
  // `value` as BuildWriteRequest got it; `count` is always 1.
  virtual bool WritePacketFactory(TAddressDetail* detail, TPacket* packet, int32_t count, int32_t ioType,
                                  const void* value) = 0;
  // Fills `packet` for the run first .. last of `size`; false: no request for the run.
  virtual bool ReadPacketFactory(int32_t /*first*/, int32_t /*last*/, TPacket* /*packet*/, int32_t /*size*/) {
    return false;
  }

  // ---- operations ----
  // Sizes every list and keeps the host's tables (not copied; they must outlive the scheduler). A second
  // call fails at the first list already sized.
  bool Setup(int32_t deviceCount, const DriverDeviceRecord* devices, int32_t pointCount,
             const DriverPointRecord* points);
  // The build pipeline; false at the first failing step.
  bool Build();
  // Builds and queues one write (device name, point address, value as the write function gives it, I/O
  // type with bit 7, string length, point id). False when it cannot be queued.
  bool BuildWriteRequest(const char16_t* deviceName, const char16_t* pointParams, const void* value,
                         int32_t ioType, int32_t stringLength, int32_t pointId);
  // The detail of the device named `deviceName` (case-insensitive); null and a level-1 trace when the name
  // is not in the table.
  TDeviceDetail* GetDeviceDetail(const char16_t* deviceName);

  // The next due read request, under the request list's lock (TRequestList::GetNextPacket).
  bool GetNextReadPacket(uint32_t now, TPacket*& packet, int32_t& requestIndex, uint32_t& nextTime);
  // The next waiting write (TWriteRequestList::GetNextPacket).
  bool GetNextWritePacket(TPacket*& packet, int32_t& writeIndex);
  bool IsAnyWritePending();
  // TWriteRequestList::AddRequest with the same arguments.
  int32_t AddWriteRequest(const char16_t* deviceName, const char16_t* pointParams, TPacket* packet,
                          int32_t pointId, const void* value, int32_t ioType, int32_t stringLength);
  // Outstanding count (failed replies in a row) of read request `requestIndex`, under the lock.
  void ClearOutstanding(int32_t requestIndex);
  // Adds n and answers the new count (kNoIndex for an index outside).
  int32_t AddOutstanding(int32_t requestIndex, int32_t n);

  // Copies at most 127 characters; the 128th is always NUL. Answers true.
  bool SetParameterString(const char16_t* text);
  // Empties the buffer, then copies the string when it fits `size` characters with its terminator; else a
  // level-129 trace naming both sizes and false.
  bool GetParameterString(char16_t* buffer, int32_t size) const;
  const char16_t* ParameterString() const { return parameters_; }

  // Hands every device detail to the I/O object's RemoveDeviceDetail, then a null detail with the count.
  void RenotifyDeviceDetails();
  // Stores into every mapping of every read request the position of its point in the point table.
  void AssignPointIndexes();

  // The point cache that the write ring reports dropped writes to (not owned).
  void SetCache(TCache* cache);

  int32_t PointCount() const { return pointCount_; }
  int32_t StringPointCount() const { return stringPointCount_; }
  TDeviceTable& DeviceTable() { return deviceTable_; }
  TPointTable& PointTable() { return pointTable_; }
  TWriteRequestList& WriteRequestList() { return writeRequests_; }
  TDirectValueList& DirectValues() { return directValues_; }
  TScratchPadList& ScratchPad() { return scratchPad_; }
  TOptimizerInfoList& OptimizerRuns() { return optimizerRuns_; }
  TIO* IO() const { return io_; }
  // The read request list, locked; release with UnlockRequestList.
  TRequestList& LockRequestList();
  void UnlockRequestList();
  // While non-zero the driver's update pre-check fails; Setup clears it when the point table is not empty.
  int32_t UpdateBlocked() const { return updateBlocked_; }
  void SetUpdateBlocked(int32_t blocked) { updateBlocked_ = blocked; }

 protected:
  // The build steps (each answers false on failure).
  bool BuildDeviceDetails();
  void NotifyDeviceDetails();
  bool BuildScratchPad();
  void NotifyAddressDetails();
  void DefaultSort();
  bool DefaultOptimize();
  // The scratch-pad order: entries without address detail last, else CompareEntries.
  int32_t CompareScratchEntries(const TScratchPadEntry* a, const TScratchPadEntry* b);
  // The host program's name for the table dump banner.
  const char16_t* HostName() const;
  void DumpTables() const;

  // Direct access for derived schedulers while they build (the host's thread, before the update thread).
  TRequestList& RequestList() { return requestList_; }

 private:
  // Deletes an address detail unless it is user-owned.
  static void ReleaseAddressDetail(TAddressDetail* detail);

  int32_t pointCount_ = 0;
  char16_t parameters_[kParameterChars] = {};
  TRequestList requestList_;
  TWriteRequestList writeRequests_;
  TPointTable pointTable_;
  TDeviceTable deviceTable_;
  TScratchPadList scratchPad_;
  TOptimizerInfoList optimizerRuns_;
  TDirectValueList directValues_;
  TIO* io_ = nullptr;
  int32_t stringPointCount_ = 0;
  int32_t updateBlocked_ = 1;
};

// Holds the scheduler's read request list locked for its scope.
class TSchedulerRequestLock {
 public:
  explicit TSchedulerRequestLock(TScheduler& scheduler) : scheduler_(scheduler), list_(scheduler.LockRequestList()) {}
  ~TSchedulerRequestLock() { scheduler_.UnlockRequestList(); }
  TSchedulerRequestLock(const TSchedulerRequestLock&) = delete;
  TSchedulerRequestLock& operator=(const TSchedulerRequestLock&) = delete;
  TRequestList& list() { return list_; }

 private:
  TScheduler& scheduler_;
  TRequestList& list_;
};

}  // namespace hmidrv
