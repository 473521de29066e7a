// The value road between the drivers and the tags: storing the value records of a scan into the tags,
// marking points active or inactive, and routing a tag's write to the driver of its device (or of the
// partner when the partner is the active copy).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "hmi/io/device_table.h"
#include "hmi/io/driver_binding.h"
#include "hmidrivers/framework/driver_records.h"

namespace hmi::io {

// Status codes the scan stores.
inline constexpr int32_t kScanStatusGood = 0;
inline constexpr int32_t kScanStatusBad = 1;
inline constexpr int32_t kScanStatusInactive = 10;

// The longest text a driver is handed.
inline constexpr int32_t kMaxDriverWriteText = 511;

// The 8 bytes a scan stores: a 32-bit integer for a digital tag, the double for an analog tag, the text
// pointer for a text tag.
union ScanValue {
  int32_t digital;
  double analog;
  const char16_t* text;
};

// What the scan path needs of the tag database and the main window; indexes are database indexes.
class IScanTarget {
 public:
  virtual ~IScanTarget() = default;
  // False when there is no tag of that index.
  virtual bool HasTag(int32_t index) const = 0;
  // The partner-active flag of the tag's device (false without a device).
  virtual bool PartnerActive(int32_t index) const = 0;
  virtual int32_t DataType(int32_t index) const = 0;
  virtual int32_t Status(int32_t index) const = 0;
  virtual void SetStatus(int32_t index, int32_t status) = 0;
  virtual bool KeepsWrittenValue(int32_t index) const = 0;
  virtual void StoreValue(int32_t index, int32_t pointId, const ScanValue& value, int32_t status) = 0;
  // Queues the tag as changed unless it is queued already.
  virtual void QueueChanged(int32_t index) = 0;
};

// The tag a point id addresses now, or -1: |id| - 1 below the tag count names the primary copy (taken only
// while the device's partner is not active), at or above it the partner copy (taken only while it is); ids
// run from 1 (PointIdOfTag, device_table.h).
int32_t ResolvePointTag(const IScanTarget& target, int32_t pointId, int32_t tagCount);

// Converts a record's value by the tag's data type (a digital value is truncated toward zero and kept
// within the 32-bit range; NaN stores 0).
ScanValue ScanValueOf(const hmidrv::DriverValueRecord& record, int32_t dataType);

// One new value of the OPC client's value message: kind 0 none (a bad point), 1 number, 2 text, 3 whole
// number; the value is a double (kinds 1 and 3) or a zero-ended text of TaskMemAlloc (kind 2).
inline constexpr int32_t kOpcValueNone = 0;
inline constexpr int32_t kOpcValueNumber = 1;
inline constexpr int32_t kOpcValueText = 2;
inline constexpr int32_t kOpcValueWhole = 3;
struct OPCValueRecord {
  int32_t kind;
  union {
    double number;
    char16_t* text;
  } value;
};
static_assert(sizeof(OPCValueRecord) == 16, "a value record is a 32-bit kind and a 64-bit value");

// Stores the values of one OPC value message and frees what it carries: `ids` ends with 0, `records` holds
// one record per id and ends with an all-zero record; both arrays and every kind-2 text are blocks of
// TaskMemAlloc and are freed here, stored or not. Answers 0 when either array is missing (what is there is
// freed: the records up to the first all-zero one), else 1. Point ids follow the scan's rules; a bad point
// is marked bad when I/O simulation is off or the tag keeps written values. A record whose kind does not fit
// the tag (a text for a number tag, a number for a text tag, kind 0 with a good id) counts as a bad report.
int32_t StoreOpcValues(IScanTarget& target, int32_t* ids, OPCValueRecord* records, int32_t tagCount,
                       bool ioSimulated);
// Frees a record array of the OPC value message up to its first all-zero record, with the kind-2 texts.
void FreeOpcValueRecords(OPCValueRecord* records);

// The 8 bytes stored for a number by the tag's data type (digital: truncated toward zero, kept within the
// 32-bit range, NaN stores 0).
ScanValue NumberScanValue(double number, int32_t dataType);

// Stores `count` records of one driver's result. Under I/O simulation a bad report leaves the status alone
// and a value is stored only into a tag that keeps written values.
void StoreDriverRecords(IScanTarget& target, const hmidrv::DriverValueRecord* records, int32_t count,
                        int32_t tagCount, bool ioSimulated);

// Marks a point active (1) or inactive (0) from the low byte of `flag`; 0 when there is no such tag.
int32_t MarkPointActive(IScanTarget& target, int32_t pointId, int32_t flag, int32_t tagCount);

// Where a tag's write goes.
struct WriteRoute {
  int32_t driverId = -1;
  std::u16string_view deviceText;
  std::u16string_view address;
  int32_t pointId = 0;
};

// Routes the write of tag `tagIndex` by its link (`link` null: no device, driver -1). `ownAddress`, when
// given, replaces the tag's point address (a queued write keeps its own).
WriteRoute RouteTagWrite(const DeviceTagLink* link, int32_t tagIndex, int32_t tagCount,
                         const std::u16string_view* ownAddress = nullptr);

// A write value ready for a driver. A text value is copied and the copy cut to 511 characters, so the
// text the caller owns (the tag's write buffer) is never changed by the cut.
class CDriverWriteValue {
 public:
  // `value` as the write function wants it: a byte for function 0, a double for 1, a pointer to the text
  // pointer for 2.
  CDriverWriteValue(int32_t function, const void* value);
  CDriverWriteValue(const CDriverWriteValue&) = delete;
  CDriverWriteValue& operator=(const CDriverWriteValue&) = delete;
  const void* Get() const { return isText_ ? static_cast<const void*>(&textPointer_) : value_; }
  bool WasCut() const { return cut_; }

 private:
  const void* value_;
  char16_t text_[kMaxDriverWriteText + 1] = {};
  const char16_t* textPointer_ = nullptr;
  bool cut_ = false;
  bool isText_ = false;
};

// What a scan cycle asks of the driver manager.
class IScanDrivers {
 public:
  virtual ~IScanDrivers() = default;
  // The integrated driver's one-time start; non-zero once it has started.
  virtual int32_t StartIntegratedDriver() = 0;
  // Updates every enabled driver; calls `deliver(records, count)` for each driver that returned values.
  virtual void UpdateAll(uint32_t milliseconds,
                         const std::function<void(const hmidrv::DriverValueRecord*, int32_t)>& deliver) = 0;
};

// One scan: non-reentrant, starts the integrated driver until it has started once, flushes the queued
// writes, and stores every driver's new values. An exception ends the scan only.
class CScanCycle {
 public:
  // Answers false when a scan was already running (nothing was done).
  bool Run(IScanDrivers& drivers, IScanTarget& target, uint32_t milliseconds, int32_t tagCount, bool ioEnabled,
           bool ioSimulated, const std::function<void()>& flushWrites);
  bool Busy() const { return busy_; }
  bool IntegratedStarted() const { return integratedStarted_; }
  // Scans that ended in an exception.
  uint32_t FailedScans() const { return failedScans_; }

 private:
  bool busy_ = false;
  bool integratedStarted_ = false;
  uint32_t failedScans_ = 0;
};

class CDriverManager;

// Updates every enabled driver of `manager` in id order; a result slot is used only by a driver that
// reported at least one record. Answers the number of slots used (at most `capacity`; 0 without drivers).
int32_t UpdateAllDrivers(CDriverManager& manager, uint32_t milliseconds, DriverUpdateResult* results,
                         int32_t capacity);

// Hands a write to the driver of `driverId` (-1: the driver of the device record named `deviceText`). A text
// value is cut to 511 characters on a copy. Answers 0 when the manager has no drivers, else 1 (a write for a
// missing or disabled driver is dropped).
int32_t WriteNewDataToDriver(CDriverManager& manager, const char16_t* deviceText, const char16_t* address,
                             const void* value, int32_t function, int32_t stringLength, int32_t pointId,
                             int32_t driverId);

// The scan's view of a driver manager: the update results live here, sized once.
class CManagerScanDrivers : public IScanDrivers {
 public:
  explicit CManagerScanDrivers(CDriverManager& manager);
  // Sizes the results for `driverCount` drivers (call before the first scan).
  void Reserve(int32_t driverCount);
  // The manager's integrated driver start (0 without an integrated driver).
  int32_t StartIntegratedDriver() override;
  void UpdateAll(uint32_t milliseconds,
                 const std::function<void(const hmidrv::DriverValueRecord*, int32_t)>& deliver) override;

 private:
  CDriverManager& manager_;
  std::vector<DriverUpdateResult> results_;
};

}  // namespace hmi::io
