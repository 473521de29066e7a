/*
 * Carries values between drivers and tags in both directions. A scan cycle starts the integrated
 * driver, flushes queued writes, then collects each driver's records and stores them into the
 * tags; values of the OPC client arrive by a separate entry that also frees their memory. Both
 * ways in resolve a point id to a tag first, and queue a tag here only when its status changed.
 * Writes go the other way: a route is worked out from the tag's device link, and the value is
 * handed to the driver, with a text passed as a shortened copy.
 */
#include "hmi/io/scan_paths.h"

#include "hmi/io/driver_manager.h"
#include "hmi/io/task_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hmi::io {

int32_t ResolvePointTag(const IScanTarget& target, int32_t pointId, int32_t tagCount) {
  // The smallest 32-bit integer has no positive counterpart, so its absolute value could not be
  // formed.
  if (pointId == hmidrv::kSkippedPointId || pointId == std::numeric_limits<int32_t>::min()) return -1;
  // [value-road] ids run from 1 (PointIdOfTag): the absolute id less one is the tag or its partner copy.
  bool partner = false;
  const int32_t index = TagIndexOfPointId(pointId, tagCount, &partner);
  // With 500 tags, ids 7 and 507 both mean tag 6; only the one matching the device's active side
  // passes. HasTag goes first, so the partner flag is asked only of a tag that exists.
  if (index < 0 || !target.HasTag(index) || target.PartnerActive(index) != partner) return -1;
  return index;
}

ScanValue ScanValueOf(const hmidrv::DriverValueRecord& record, int32_t dataType) {
  if (dataType == 2) {
    ScanValue v{};
    v.text = record.Text();
    return v;
  }
  return NumberScanValue(record.Number(), dataType);
}

ScanValue NumberScanValue(double number, int32_t dataType) {
  ScanValue v{};
  if (dataType == 0) {
    const double d = std::trunc(number);
    // NaN fails every comparison and would otherwise reach the cast. Converting NaN or an
    // out-of-range double to an integer is undefined in C++, so these branches must stay ahead of
    // the cast; they also catch the infinities.
    if (std::isnan(d)) {
      v.digital = 0;
    } else if (d >= 2147483647.0) {
      v.digital = std::numeric_limits<int32_t>::max();
    } else if (d <= -2147483648.0) {
      v.digital = std::numeric_limits<int32_t>::min();
    } else {
      v.digital = static_cast<int32_t>(d);
    }
  } else {
    v.analog = number;
  }
  return v;
}

void StoreDriverRecords(IScanTarget& target, const hmidrv::DriverValueRecord* records, int32_t count,
                        int32_t tagCount, bool ioSimulated) {
  if (!records) return;
  for (int32_t i = 0; i < count; ++i) {
    const hmidrv::DriverValueRecord& rec = records[i];
    const int32_t p = rec.pointId;
    const int32_t index = ResolvePointTag(target, p, tagCount);
    if (index < 0) continue;
    // Kept to compare at the end: a tag is queued here for a change of status, not for a new value
    // under the same status.
    const int32_t before = target.Status(index);
    if (p < 0) {
      if (!ioSimulated) target.SetStatus(index, kScanStatusBad);
    } else {
      // The status turns good even under I/O simulation when the value itself is not stored. It is
      // set before StoreValue, which is given the status as read back.
      target.SetStatus(index, kScanStatusGood);
      if (!ioSimulated || target.KeepsWrittenValue(index)) {
        target.StoreValue(index, p, ScanValueOf(rec, target.DataType(index)), target.Status(index));
      }
    }
    if (target.Status(index) != before) target.QueueChanged(index);
  }
}

namespace scan_paths_detail {

// The kind counts as well as the value bits: a number record holding 0.0 has all-zero bits but
// kind 1, so it does not end the array.
bool AllZero(const OPCValueRecord& r) {
  uint64_t bits = 0;
  std::memcpy(&bits, &r.value, sizeof bits);
  return r.kind == 0 && bits == 0;
}

// Whether the record carries a value the tag can take.
bool FitsTag(const OPCValueRecord& r, int32_t dataType) {
  if (dataType == 2) return r.kind == kOpcValueText && r.value.text != nullptr;
  return r.kind == kOpcValueNumber || r.kind == kOpcValueWhole;
}

void StoreOpcValue(IScanTarget& target, int32_t p, const OPCValueRecord& rec, int32_t tagCount, bool ioSimulated) {
  const int32_t index = ResolvePointTag(target, p, tagCount);
  if (index < 0) return;
  const int32_t before = target.Status(index);
  const int32_t dataType = target.DataType(index);
  // Unlike in StoreDriverRecords, a tag that keeps written values can also be marked bad under
  // simulation.
  const bool takes = !ioSimulated || target.KeepsWrittenValue(index);
  if (p < 0 || !FitsTag(rec, dataType)) {
    if (takes) target.SetStatus(index, kScanStatusBad);
  } else {
    target.SetStatus(index, kScanStatusGood);
    if (takes) {
      ScanValue v{};
      if (dataType == 2) {
        // The text belongs to the record and is freed soon after this store returns, so the
        // pointer must not be kept beyond it.
        v.text = rec.value.text;
      } else {
        v = NumberScanValue(rec.value.number, dataType);
      }
      target.StoreValue(index, p, v, target.Status(index));
    }
  }
  if (target.Status(index) != before) target.QueueChanged(index);
}

}  // namespace scan_paths_detail

void FreeOpcValueRecords(OPCValueRecord* records) {
  if (!records) return;
  for (OPCValueRecord* r = records; !scan_paths_detail::AllZero(*r); ++r) {
    if (r->kind == kOpcValueText) TaskMemFree(r->value.text);
  }
  TaskMemFree(records);
}

int32_t StoreOpcValues(IScanTarget& target, int32_t* ids, OPCValueRecord* records, int32_t tagCount,
                       bool ioSimulated) {
  // Without ids nothing tells how many records there are, so they are freed up to the all-zero
  // one.
  if (!ids || !records) {
    FreeOpcValueRecords(records);
    TaskMemFree(ids);
    return 0;
  }
  // The texts and arrays are freed whatever a store does: an exception of a store does not leak them.
  int32_t i = 0;
  try {
    // The zero id ends this walk, not an all-zero record, so a record of kind 0 in the middle is
    // still stored as a bad report.
    for (; ids[i] != 0; ++i) {
      scan_paths_detail::StoreOpcValue(target, ids[i], records[i], tagCount, ioSimulated);
      if (records[i].kind == kOpcValueText) TaskMemFree(records[i].value.text);
    }
  } catch (...) {
    // `i` still names the record whose store threw. Its text has not been freed, while those
    // before it have, so going on from here frees each text once.
    for (; ids[i] != 0; ++i) {
      if (records[i].kind == kOpcValueText) TaskMemFree(records[i].value.text);
    }
    TaskMemFree(ids);
    TaskMemFree(records);
    throw;
  }
  TaskMemFree(ids);
  TaskMemFree(records);
  return 1;
}

int32_t MarkPointActive(IScanTarget& target, int32_t pointId, int32_t flag, int32_t tagCount) {
  // [value-road] ids run from 1 (PointIdOfTag); a negative id names no point here.
  const int32_t index = pointId < 1 ? -1 : TagIndexOfPointId(pointId, tagCount, nullptr);
  if (index < 0 || !target.HasTag(index)) return 0;
  const int32_t before = target.Status(index);
  // Only the low byte counts: 0x101 acts as 1. Other values than 0 and 1 change nothing but still
  // answer 1.
  switch (flag & 0xFF) {
    case 0:
      target.SetStatus(index, kScanStatusInactive);
      break;
    case 1:
      // A status above 5 stays, so an inactive point (10) is not made good by this call; a good
      // value from a scan does that.
      if (before <= 5) target.SetStatus(index, kScanStatusGood);
      break;
    default:
      break;
  }
  if (target.Status(index) != before) target.QueueChanged(index);
  return 1;
}

// The texts of the route are views into the link, the device or `ownAddress`, and are valid only
// while those live unchanged.
WriteRoute RouteTagWrite(const DeviceTagLink* link, int32_t tagIndex, int32_t tagCount,
                         const std::u16string_view* ownAddress) {
  WriteRoute route;
  route.pointId = PointIdOfTag(tagIndex, tagCount, false);  // [value-road] ids run from 1
  if (!link) {
    if (ownAddress) route.address = *ownAddress;
    return route;
  }
  route.deviceText = link->deviceText;
  route.address = ownAddress ? *ownAddress : std::u16string_view(link->address);
  const CDevice* d = link->device;
  if (!d) return route;
  route.driverId = d->driverId;
  if (d->partnerActive) {
    route.driverId = d->partnerDriverId;
    route.deviceText = d->partnerName;
    route.pointId = PointIdOfTag(tagIndex, tagCount, true);
    if (!ownAddress) {
      // An integrated primary with another kind of partner drops the part up to the first dot:
      // "Srv.Item" becomes "Item", and an address without a dot becomes empty. The opposite
      // pairing uses the link's partner address; two drivers of the same sort share the address.
      if (d->driverId == kIntegratedDriverId && d->partnerDriverId != kIntegratedDriverId) {
        const size_t dot = route.address.find(u'.');
        route.address = dot == std::u16string_view::npos ? std::u16string_view() : route.address.substr(dot + 1);
      } else if (d->partnerDriverId == kIntegratedDriverId && d->driverId != kIntegratedDriverId) {
        route.address = link->partnerAddress;
      }
    }
  }
  return route;
}

// When there is no text to copy, Get returns the caller's own pointer, which must then outlive
// this object.
CDriverWriteValue::CDriverWriteValue(int32_t function, const void* value) : value_(value) {
  if (function != hmidrv::XJ_STRING_WRITE || !value) return;
  const char16_t* source = nullptr;
  std::memcpy(&source, value, sizeof source);
  if (!source) return;
  size_t length = 0;
  while (source[length] != 0 && length < static_cast<size_t>(kMaxDriverWriteText)) ++length;
  // The loop stops at index 511 at the latest. A text of exactly 511 characters has its zero there
  // and is not cut; one of 512 still has a character there.
  cut_ = source[length] != 0;
  std::memcpy(text_, source, length * sizeof(char16_t));
  text_[length] = 0;
  // This points into the object itself, so a member-wise copy would point at the wrong buffer;
  // that is why copying is deleted.
  textPointer_ = text_;
  isText_ = true;
}

bool CScanCycle::Run(IScanDrivers& drivers, IScanTarget& target, uint32_t milliseconds, int32_t tagCount,
                     bool ioEnabled, bool ioSimulated, const std::function<void()>& flushWrites) {
  // Refuses a scan called from inside a running one, for example from a driver's update.
  if (busy_) return false;
  busy_ = true;
  try {
    if (!integratedStarted_) integratedStarted_ = drivers.StartIntegratedDriver() != 0;
    // Queued writes go out before the drivers are read, and also when I/O is disabled.
    if (flushWrites) flushWrites();
    if (ioEnabled) {
      drivers.UpdateAll(milliseconds, [&](const hmidrv::DriverValueRecord* records, int32_t count) {
        StoreDriverRecords(target, records, count, tagCount, ioSimulated);
      });
    }
  } catch (...) {
    // Swallowing the exception lets the flag be cleared below; left set, it would refuse every
    // later scan.
    ++failedScans_;
  }
  busy_ = false;
  return true;
}

int32_t UpdateAllDrivers(CDriverManager& manager, uint32_t milliseconds, DriverUpdateResult* results,
                         int32_t capacity) {
  if (!manager.HasDrivers() || !results) return 0;
  int32_t used = 0;
  for (const auto& [id, driver] : manager.Drivers()) {
    if (used >= capacity) break;
    if (!driver || !driver->IsEnabled()) continue;
    // The slot moves on only after a true answer, so the next driver reuses one left unused.
    if (driver->Update(milliseconds, &results[used])) ++used;
  }
  return used;
}

int32_t WriteNewDataToDriver(CDriverManager& manager, const char16_t* deviceText, const char16_t* address,
                             const void* value, int32_t function, int32_t stringLength, int32_t pointId,
                             int32_t driverId) {
  if (!manager.HasDrivers()) return 0;
  const DriverDeviceRecord* record = nullptr;
  const int32_t index = deviceText ? manager.FindDeviceIndex(deviceText) : -1;
  // With an explicit driver id the record may stay null; the write then keeps the device name it
  // was given.
  if (index >= 0 && manager.DeviceTable()) record = &manager.DeviceTable()[index];
  if (driverId == -1) {
    if (!record) return 1;  // a device that no record names: the write has nowhere to go
    driverId = record->protocol;
  }
  if (driverId == kIntegratedDriverId && record && IsIntegratedProgId(record->parameters ? record->parameters : u"") &&
      record->conditionalScan == 0) {
    deviceText = DeviceSecondName(*record);
  }
  CDriver* driver = manager.FindDriver(driverId);
  if (driver && driver->IsEnabled()) {
    // The copy lives until the driver's call returns, so a driver must not keep the pointer.
    CDriverWriteValue copy(function, value);
    driver->WriteNewData(deviceText, address, copy.Get(), function, stringLength, pointId);
  }
  return 1;
}

CManagerScanDrivers::CManagerScanDrivers(CDriverManager& manager) : manager_(manager) {}

// Until this has run there are no slots, and UpdateAll asks no driver. The larger of the given and
// the present driver count is used.
void CManagerScanDrivers::Reserve(int32_t driverCount) {
  results_.assign(static_cast<size_t>(std::max<int32_t>(driverCount, static_cast<int32_t>(manager_.Drivers().size()))),
                  DriverUpdateResult{});
}

int32_t CManagerScanDrivers::StartIntegratedDriver() { return manager_.StartIntegratedDriver(); }

void CManagerScanDrivers::UpdateAll(uint32_t milliseconds,
                                    const std::function<void(const hmidrv::DriverValueRecord*, int32_t)>& deliver) {
  // Every driver is updated before the first delivery, so a driver's records must stay valid while
  // the later ones update.
  const int32_t n = UpdateAllDrivers(manager_, milliseconds, results_.data(), static_cast<int32_t>(results_.size()));
  for (int32_t i = 0; i < n; ++i) deliver(results_[static_cast<size_t>(i)].records, results_[static_cast<size_t>(i)].count);
}

}  // namespace hmi::io
