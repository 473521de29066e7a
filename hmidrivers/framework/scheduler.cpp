/*
 * Turns the host's device and point tables into periodic read requests, then hands out packets for
 * those reads and for single writes. Setup checks the tables and sizes the lists, and must succeed
 * before Build. Build creates one scratch pad entry per point, sorts the entries so that related
 * ones are neighbours, cuts them into runs, and gives each run one packet in the request list.
 * Factories and hooks such as AddressDetailFactory or Sort supply the protocol's part. The scratch
 * pad and the runs serve Build alone, while the request list stays in use afterwards and is
 * reached under its lock.
 */
#include "hmidrivers/framework/scheduler.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/io.h"
#include "hmidrivers/framework/trace_log.h"

namespace hmidrv {

namespace {

constexpr std::u16string_view kSchedulerBanner = u"*********************************************************************";

// Compares instead of subtracting, because the difference of two distant values might not fit the
// int32_t result.
int32_t CompareSchedulerValues(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

TScheduler::TScheduler() = default;

TScheduler::~TScheduler() = default;

void TScheduler::ReleaseAddressDetail(TAddressDetail* detail) {
  // A detail marked userOwned belongs to someone else and is left alone; null is accepted.
  if (detail && !detail->userOwned) delete detail;
}

// ---------------------------------------------------------------------------------------------------------
// Virtual operations with a base behaviour

bool TScheduler::BuildRequestList() {
  constexpr std::u16string_view kContext = u"TScheduler::BuildRequestList()";
  for (int32_t r = 0; r <= optimizerRuns_.LastIndex(); ++r) {
    const TOptimizerInfo* run = optimizerRuns_.Info(r);
    HMIDRV_TRACE(kContext, 132, u"Processing entry (%d)", r);
    // The packet belongs to this function until AddRequest accepts it, so both failure branches
    // below delete it.
    TPacket* packet = detail::NewListObject<TPacket>();
    if (!packet) {
      HMIDRV_TRACE_ERROR(kContext, u"Out of memory error.");
      return false;
    }
    const int32_t size = GetRunSize(run->first, run->last);
    // A run whose packet cannot be built is dropped and the remaining runs go on; running out of
    // memory, in contrast, ends the build.
    if (!ReadPacketFactory(run->first, run->last, packet, size)) {
      delete packet;
      continue;
    }
    int32_t index;
    {
      // The lock covers just the insertion, so the packet factory above does not run while it is
      // held.
      TRequestListLock lock(requestList_);
      index = requestList_.AddRequest(run->period, packet);
    }
    if (index == kNoIndex) {
      delete packet;
      continue;
    }
    for (int32_t e = run->first; e <= run->last; ++e) {
      const TScratchPadEntry* entry = scratchPad_.Entry(e);
      if (entry && entry->addressDetail) AddEntryMapping(index, run->first, e, run->last);
    }
  }
  return true;
}

int32_t TScheduler::GetPeriodRange(int32_t period) {
  // Periods in one range may share a request: 1000 and 4999 both give 1. From 30000 up the period
  // is its own range, so 30000 and 60000 stay apart and only equal periods meet. Those values
  // cannot collide with ranges 0 to 2.
  if (period < 1000) return 0;
  if (period < 5000) return 1;
  if (period < 30000) return 2;
  return period;
}

bool TScheduler::SetIO(TIO* io) {
  // Null is allowed and turns the notifications off. Details that already exist are not announced
  // to the new object, so it has to be set before Build to receive them.
  io_ = io;
  return true;
}

int32_t TScheduler::CompareEntries(const TScratchPadEntry* a, const TScratchPadEntry* b) {
  // The keys run from device to period range to I/O type to address. DefaultOptimize joins only
  // neighbouring entries that agree on the first three, so another key order would split its
  // groups. Names are compared as pointers, which works because BuildScratchPad takes each name
  // from the device record.
  if (a->deviceName != b->deviceName) {
    // Entries of one device stay together; the order of the devices is that of their name pointers.
    return std::less<const char16_t*>()(a->deviceName, b->deviceName) ? -1 : 1;
  }
  if (a->periodRange != b->periodRange) return CompareSchedulerValues(a->periodRange, b->periodRange);
  if (a->ioType != b->ioType) return CompareSchedulerValues(a->ioType, b->ioType);
  if (!a->addressDetail || !b->addressDetail) return 0;
  // IsBefore is asked in both directions; if neither address comes before the other, the entries
  // count as equal.
  if (a->addressDetail->IsBefore(*b->addressDetail)) return -1;
  if (b->addressDetail->IsBefore(*a->addressDetail)) return 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Set-up

bool TScheduler::Setup(int32_t deviceCount, const DriverDeviceRecord* devices, int32_t pointCount,
                       const DriverPointRecord* points) {
  constexpr std::u16string_view kContext = u"TScheduler::Setup()";
  // The last test keeps pointCount + kExtraWriteSlots, used for the write list below, from
  // overflowing. No member is changed until the counts, pointers and point ids have been checked,
  // so refused tables leave the scheduler as it was.
  if (deviceCount < 0 || pointCount < 0 || (deviceCount > 0 && !devices) || (pointCount > 0 && !points) ||
      pointCount > INT32_MAX - kExtraWriteSlots) {
    HMIDRV_TRACE_ERROR(kContext, u"Invalid tables: device count (%d), point count (%d)", deviceCount, pointCount);
    return false;
  }
  // A point is reported bad by its negated id and 0x7FFFFFFF marks an empty record: the host numbers its
  // points from 1, and a table with another id is refused rather than leaving a point that can never be
  // reported bad.
  for (int32_t i = 0; i < pointCount; ++i) {
    if (points[i].pointId <= 0 || points[i].pointId == INT32_MAX) {
      HMIDRV_TRACE_ERROR(kContext, u"Invalid point id (%d) in entry %d: point ids run from 1 to 2147483646",
                         points[i].pointId, i);
      return false;
    }
  }
  bool sized;
  {
    TRequestListLock lock(requestList_);
    sized = requestList_.SetCount(pointCount + 1);
  }
  if (!sized) return false;
  if (pointCount != 0) updateBlocked_ = 0;
  if (!writeRequests_.SetCount(pointCount + kExtraWriteSlots)) return false;
  if (!scratchPad_.SetCount(pointCount)) return false;
  // Runs do not overlap and hold at least one entry each, so there can be no more runs than
  // points.
  if (!optimizerRuns_.SetCount(pointCount)) return false;
  if (!deviceTable_.Setup(devices, deviceCount)) return false;
  pointTable_.Setup(points, pointCount);
  pointCount_ = pointCount;
  if (GetTraceFilter() >= 131) DumpTables();
  return true;
}

const char16_t* TScheduler::HostName() const {
  // Replaces null with an empty string, since DumpTables passes the result to a %s.
  const char16_t* name = CallerName();
  return name ? name : u"";
}

void TScheduler::DumpTables() const {
  if (!TraceSwitch()) return;
  constexpr std::u16string_view kContext = u"TScheduler::Setup()";
  Trace(kContext, 131, kSchedulerBanner);
  Trace(kContext, 131, u"*** Device and Point Table as they are passed from %s ***", HostName());
  Trace(kContext, 131, kSchedulerBanner);
  deviceTable_.Dump();
  pointTable_.Dump();
}

// ---------------------------------------------------------------------------------------------------------
// Build

bool TScheduler::Build() {
  // Device details come first because AddressDetailFactory is given the detail of the point's
  // device.
  if (!BuildDeviceDetails()) return false;
  NotifyDeviceDetails();
  if (!BuildScratchPad()) return false;
  NotifyAddressDetails();
  // A protocol takes over the ordering by returning true from Sort; false selects the default
  // sort. Optimize below works the same way, and the build stops only if the default optimizer
  // fails too.
  if (!Sort()) DefaultSort();
  if (!AfterSort()) return false;
  scratchPad_.Dump();
  if (!Optimize() && !DefaultOptimize()) return false;
  if (!BeforeBuildRequestList()) return false;
  if (!BuildRequestList()) return false;
  bool deactivated;
  {
    TRequestListLock lock(requestList_);
    requestList_.Dump();
    deactivated = requestList_.Deactivate();
  }
  if (!deactivated) return false;
  // The entries and runs have been turned into requests and mappings by now, so the working data
  // can go.
  scratchPad_.Clear();
  optimizerRuns_.Clear();
  // Needs the finished mappings and takes the request list lock itself, hence its place after the
  // locked block.
  AssignPointIndexes();
  OnBuildComplete();
  return true;
}

bool TScheduler::BuildDeviceDetails() {
  for (int32_t i = 0; i < deviceTable_.Count(); ++i) {
    const char16_t* parameters = deviceTable_.Parameters(i);
    HMIDRV_TRACE(u"TScheduler::BuildDeviceDetails()", 132, u"Calling DeviceDetailFactory with DeviceParms (%s)",
                 parameters);
    // A null detail does not stop the build: the notification skips that device and
    // BuildScratchPad leaves out its points.
    deviceTable_.SetDetail(i, DeviceDetailFactory(parameters));
  }
  return true;
}

void TScheduler::NotifyDeviceDetails() {
  if (!io_) return;
  const int32_t count = deviceTable_.Count();
  for (int32_t i = 0; i < count; ++i) {
    // Null is the end marker sent after the loop, so devices without a detail are skipped. The
    // count is the table size, not the number of calls: with three devices, one of them without a
    // detail, two details and the marker arrive, each with count 3.
    if (TDeviceDetail* detail = deviceTable_.Detail(i)) io_->AddDeviceDetail(detail, count);
  }
  io_->AddDeviceDetail(nullptr, count);
}

void TScheduler::RenotifyDeviceDetails() {
  // Mirrors NotifyDeviceDetails but reports removals: each existing detail goes to
  // RemoveDeviceDetail, followed by the null end marker.
  if (!io_) return;
  const int32_t count = deviceTable_.Count();
  for (int32_t i = 0; i < count; ++i) {
    if (TDeviceDetail* detail = deviceTable_.Detail(i)) io_->RemoveDeviceDetail(detail, count);
  }
  io_->RemoveDeviceDetail(nullptr, count);
}

bool TScheduler::BuildScratchPad() {
  constexpr std::u16string_view kContext = u"TScheduler::BuildScratchPad()";
  stringPointCount_ = 0;
  // The smaller count keeps the index valid in both the point table and the scratch pad.
  const int32_t count = std::min(pointTable_.Count(), scratchPad_.Count());
  for (int32_t i = 0; i < count; ++i) {
    const DriverPointRecord& point = *pointTable_.Record(i);
    TScratchPadEntry* entry = scratchPad_.Entry(i);
    TDeviceDetail* device = GetDeviceDetail(point.deviceName);
    if (!device) {
      HMIDRV_TRACE_ERROR(kContext, u"PointParms (%s) are ignore because the parameters for device (%s) are invalid.",
                         point.parameters, point.deviceName);
      continue;
    }
    // FindDevice cannot fail here, because GetDeviceDetail has just found the same name.
    const DriverDeviceRecord& record = *deviceTable_.Record(deviceTable_.FindDevice(point.deviceName));
    entry->pointId = point.pointId;
    entry->ioType = IoTypeOfDataType(point.dataType);
    // Counted before the factory runs, so a string point whose address is then rejected is
    // included.
    if (entry->ioType == kIoTypeString) ++stringPointCount_;
    entry->period = record.period;
    entry->periodRange = GetPeriodRange(record.period);
    // The pointer comes from the device record, not the point, so that all entries of a device
    // share one pointer. Sorting and grouping compare the pointers, not the text.
    entry->deviceName = record.deviceName;
    entry->pointParams = point.parameters;
    HMIDRV_TRACE(kContext, 132, u"Calling AddressDetailFactory for Device (%s) and PointParms (%s)",
                 record.deviceName, point.parameters);
    // The result may be null; such an entry is not announced and the default sort puts it last.
    entry->addressDetail = AddressDetailFactory(device, point.parameters, entry->ioType, point.stringLength);
  }
  return true;
}

void TScheduler::NotifyAddressDetails() {
  // Runs before the sort, so the details are announced in point table order, with null as the end
  // marker again.
  if (!io_) return;
  const int32_t count = scratchPad_.Count();
  for (int32_t i = 0; i < count; ++i) {
    if (TAddressDetail* detail = scratchPad_.Entry(i)->addressDetail) io_->AddAddressDetail(detail, count);
  }
  io_->AddAddressDetail(nullptr, count);
}

int32_t TScheduler::CompareScratchEntries(const TScratchPadEntry* a, const TScratchPadEntry* b) {
  // Entries without an address detail go to the end and equal each other, so CompareEntries is
  // only called from here with two details present.
  const bool hasA = a->addressDetail != nullptr;
  const bool hasB = b->addressDetail != nullptr;
  if (!hasA && !hasB) return 0;
  if (!hasA) return 1;
  if (!hasB) return -1;
  return CompareEntries(a, b);
}

void TScheduler::DefaultSort() {
  // Quick sort with a three-way partition: it never leaves the array, whatever the comparison answers
  // (a protocol's ordering need not be consistent), and runs of equal entries cost linear time.
  TScratchPadEntry** entries = scratchPad_.Entries();
  if (!entries || scratchPad_.Count() < 2) return;
  struct Range {
    int32_t lo, hi;
  };
  // Recursing into the smaller part keeps the stack at log2(n) ranges.
  Range stack[64];
  int32_t depth = 0;
  stack[depth++] = {0, scratchPad_.Count() - 1};
  while (depth > 0) {
    Range range = stack[--depth];
    while (range.lo < range.hi) {
      // This points to the entry itself, not to its slot, so the swaps below do not change the
      // pivot.
      const TScratchPadEntry* pivot = entries[range.lo + (range.hi - range.lo) / 2];
      int32_t lt = range.lo, i = range.lo, gt = range.hi;
      // Entries before lt are smaller than the pivot, those from lt to i - 1 equal, those from i
      // to gt not yet compared, and those after gt greater. Keys 3 1 2 2 1 with pivot 2 become 1 1
      // 2 2 3, with lt = 2 and gt = 3.
      while (i <= gt) {
        const int32_t c = CompareScratchEntries(entries[i], pivot);
        if (c < 0) {
          std::swap(entries[lt++], entries[i++]);
        } else if (c > 0) {
          // i stays where it is, because the entry swapped in from gt has not been compared yet.
          std::swap(entries[i], entries[gt--]);
        } else {
          ++i;
        }
      }
      const Range left{range.lo, lt - 1};
      const Range right{gt + 1, range.hi};
      const bool leftSmaller = (left.hi - left.lo) < (right.hi - right.lo);
      const Range smaller = leftSmaller ? left : right;
      range = leftSmaller ? right : left;
      if (smaller.lo < smaller.hi && depth < 64) stack[depth++] = smaller;
    }
  }
}

bool TScheduler::DefaultOptimize() {
  constexpr std::u16string_view kContext = u"TScheduler::DefaultOptimize()";
  if (!scratchPad_.Compress()) return false;
  // Read after Compress, since the count may have changed.
  const int32_t n = scratchPad_.Count();
  if (n == 0) return true;
  HMIDRV_TRACE(kContext, 1, kSchedulerBanner);
  HMIDRV_TRACE(kContext, 1, u"*** Optimization Results                                          ***");
  HMIDRV_TRACE(kContext, 1, kSchedulerBanner);

  auto E = [this](int32_t k) { return scratchPad_.Entry(k); };
  int32_t first = 0;
  while (first < n) {
    // The group: following entries of the same device, period range and a compatible I/O type.
    const TScratchPadEntry* head = E(first);
    int32_t c = first + 1;
    // Each candidate is checked against the head of the group, not against its predecessor, and
    // the first mismatch closes the group.
    while (c < n && E(c)->deviceName == head->deviceName && E(c)->periodRange == head->periodRange &&
           IsCompatibleIOType(E(c)->ioType, head->ioType) && CanGroup(first, c)) {
      ++c;
    }
    const int32_t last = c - 1;

    // The longest run that starts at each entry.
    for (int32_t i = first; i <= last; ++i) {
      // Zero means that no run can start here. The measuring loop may stop early, and the entries
      // it did not reach must not be chosen.
      E(i)->runCount = 0;
      E(i)->runSize = 0;
    }
    for (int32_t i = first; i <= last; ++i) {
      int32_t count = 1;
      for (int32_t j = i + 1; j <= last; ++j) {
        const int32_t size = GetRunSize(j - 1, j);
        // The first refusal ends the run, so a run has no gaps and any shorter run from the same
        // start has passed the same checks.
        if (!CanExtendRun(i, j, size)) break;
        ++count;
      }
      E(i)->runCount = count;
      E(i)->runSize = count == 1 ? 1 : GetRunSize(i, i + count - 1);
      // A run from the first entry that covers the whole group cannot be beaten, so the other
      // starts need no measuring.
      if (i == first && count == last - first + 1) break;
    }

    // Greedy choice: the longest run (then the smaller size, then the earlier entry) until none is left.
    for (;;) {
      int32_t best = kNoIndex;
      for (int32_t k = first; k <= last; ++k) {
        const TScratchPadEntry* e = E(k);
        if (e->runCount <= 0) continue;
        if (best == kNoIndex || e->runCount > E(best)->runCount ||
            (e->runCount == E(best)->runCount && e->runSize < E(best)->runSize)) {
          best = k;
        }
      }
      if (best == kNoIndex) break;
      const int32_t runLast = best + E(best)->runCount - 1;
      int32_t period = E(best)->period;
      for (int32_t k = best; k <= runLast; ++k) {
        // The shortest period applies to the whole run, so no point is read less often than
        // requested: 1000 and 4000 share a range and give 1000.
        period = std::min(period, E(k)->period);
        E(k)->runCount = 0;
        E(k)->runSize = 0;
      }
      if (!optimizerRuns_.AddOptimizerInfo(best, runLast, period)) return false;
      HMIDRV_TRACE(kContext, 1, u"Optimizing entries (%d) to (%d)", best, runLast);
      // Runs that reach into the chosen one are cut before it.
      for (int32_t k = first; k < best; ++k) {
        TScratchPadEntry* e = E(k);
        if (e->runCount > 0 && k + e->runCount - 1 >= best) {
          e->runCount = best - k;
          e->runSize = GetRunSize(k, best - 1);
        }
      }
    }
    first = last + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Operations

TDeviceDetail* TScheduler::GetDeviceDetail(const char16_t* deviceName) {
  const int32_t index = deviceTable_.FindDevice(deviceName);
  // Null has two causes: an unknown name, which is traced here, or a known device without a
  // detail, which is returned silently below.
  if (index == kNoIndex) {
    HMIDRV_TRACE(u"TScheduler::GetDeviceDetail()", 1, u"Device Name (%s) was not found in the Device Table",
                 deviceName);
    return nullptr;
  }
  return deviceTable_.Detail(index);
}

bool TScheduler::BuildWriteRequest(const char16_t* deviceName, const char16_t* pointParams, const void* value,
                                   int32_t ioType, int32_t stringLength, int32_t pointId) {
  constexpr std::u16string_view kContext = u"TScheduler::BuildWriteRequest()";
  TDeviceDetail* device = GetDeviceDetail(deviceName);
  if (!device) return false;
  TAddressDetail* address = AddressDetailFactory(device, pointParams, ioType, stringLength);
  if (!address) {
    HMIDRV_TRACE(kContext, 132, u"AddressDetailFactory returned NULL! - Write Command cancelled");
    return false;
  }
  TPacket* packet = detail::NewListObject<TPacket>();
  if (!packet) {
    HMIDRV_TRACE_ERROR(kContext, u"Out of memory error.");
    ReleaseAddressDetail(address);
    return false;
  }
  // The address detail is needed only to build the packet, so every path from here on releases it,
  // including success.
  if (!WritePacketFactory(address, packet, 1, ioType, value)) {
    HMIDRV_TRACE(kContext, 132, u"Write packet factory failed.");
    delete packet;
    ReleaseAddressDetail(address);
    return false;
  }
  const int32_t slot = writeRequests_.AddRequest(deviceName, pointParams, packet, pointId, value, ioType,
                                                 stringLength);
  // The write list keeps the packet only if it returned a slot; otherwise it is still ours to
  // delete.
  if (slot == kNoIndex) delete packet;
  ReleaseAddressDetail(address);
  return slot != kNoIndex;
}

bool TScheduler::GetNextReadPacket(uint32_t now, TPacket*& packet, int32_t& requestIndex, uint32_t& nextTime) {
  TRequestListLock lock(requestList_);
  return requestList_.GetNextPacket(now, packet, requestIndex, nextTime);
}

bool TScheduler::GetNextWritePacket(TPacket*& packet, int32_t& writeIndex) {
  // Writes have a list of their own, so the request list lock is not taken.
  return writeRequests_.GetNextPacket(packet, writeIndex);
}

bool TScheduler::IsAnyWritePending() { return writeRequests_.IsAnyWritePending(); }

int32_t TScheduler::AddWriteRequest(const char16_t* deviceName, const char16_t* pointParams, TPacket* packet,
                                    int32_t pointId, const void* value, int32_t ioType, int32_t stringLength) {
  // On kNoIndex the packet stays with the caller, as BuildWriteRequest relies on.
  return writeRequests_.AddRequest(deviceName, pointParams, packet, pointId, value, ioType, stringLength);
}

void TScheduler::ClearOutstanding(int32_t requestIndex) {
  TRequestListLock lock(requestList_);
  if (TRequest* request = requestList_.Request(requestIndex)) request->SetOutstanding(0);
}

int32_t TScheduler::AddOutstanding(int32_t requestIndex, int32_t n) {
  TRequestListLock lock(requestList_);
  TRequest* request = requestList_.Request(requestIndex);
  if (!request) return kNoIndex;
  // Reading and storing under one lock keeps concurrent calls from losing a change. A negative n
  // lowers the count.
  request->SetOutstanding(request->Outstanding() + n);
  return request->Outstanding();
}

bool TScheduler::SetParameterString(const char16_t* text) {
  const std::u16string_view view = text ? std::u16string_view(text) : std::u16string_view();
  // Longer text is cut without an error, leaving room for the terminator; null is stored as empty
  // text. The fill then overwrites whatever remained of an earlier, longer string.
  const size_t keep = std::min<size_t>(view.size(), kParameterChars - 1);
  std::copy_n(view.data(), keep, parameters_);
  std::fill(parameters_ + keep, parameters_ + kParameterChars, u'\0');
  return true;
}

bool TScheduler::GetParameterString(char16_t* buffer, int32_t size) const {
  // Emptied first, so a caller that ignores a false result does not read old content. Sizes are in
  // characters and include the terminator: a text of 4 needs 5.
  if (buffer && size > 0) buffer[0] = u'\0';
  const int32_t needed = static_cast<int32_t>(std::u16string_view(parameters_).size()) + 1;
  if (!buffer || needed > size) {
    HMIDRV_TRACE(u"TScheduler::GetParameterString()", 129, u"FAILED - Buffer size required is %d; Buffer received is %d",
                 needed, size);
    return false;
  }
  std::copy_n(parameters_, needed, buffer);
  return true;
}

void TScheduler::AssignPointIndexes() {
  TRequestListLock lock(requestList_);
  // Declared outside both loops so that its value carries over from one lookup to the next.
  int32_t cursor = 0;
  for (int32_t r = 0; r <= requestList_.LastIndex(); ++r) {
    const TRequest* request = requestList_.Request(r);
    for (int32_t m = 0; m < request->MappingCount(); ++m) {
      TMapping* mapping = request->MappingAt(m);
      mapping->pointTableIndex = pointTable_.FindPoint(mapping->pointId, &cursor);
    }
  }
}

void TScheduler::SetCache(TCache* cache) { writeRequests_.SetCache(cache); }

TRequestList& TScheduler::LockRequestList() {
  // The lock is still held on return. The caller must finish with UnlockRequestList and use the
  // reference only until then.
  requestList_.Lock();
  return requestList_;
}

void TScheduler::UnlockRequestList() { requestList_.Unlock(); }

}  // namespace hmidrv
