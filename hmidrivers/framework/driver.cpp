/*
 * Moves values between a host program and devices. The host calls DriverUpdateCall; its first call
 * tries to start an update thread, after which TDriver::UpdateMT runs the device cycle there and
 * host calls only copy values out of the cache. If the thread cannot start, each later host call
 * runs the cycle itself through TDriver::Update. A cycle sends a write, takes in a reply, sends a
 * read request, counts failed requests and moves queued values into the cache. Both sides share
 * the ModuleState returned by module(), whose atomics carry the thread mode, reset requests and
 * the host's call times.
 */
#include "hmidrivers/framework/driver.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/io.h"
#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/request_list.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/framework/write_requests.h"
#include "platform/time/ticks.h"

namespace hmidrv {
namespace driver_cpp {

constexpr std::u16string_view kDashes =
    u"-----------------------------------------------------------------------";  // 71
static_assert(kDashes.size() == 71, "the stall block's rule is 71 dashes");

constexpr std::u16string_view kCtxUpdateMT = u"TDriver::UpdateMT";
constexpr std::u16string_view kCtxWrite = u"TDriver::PerformWriteData";
constexpr std::u16string_view kCtxSend = u"TDriver::PerformSendRequest";
constexpr std::u16string_view kCtxReply = u"TDriver::PerformGetReply";
constexpr std::u16string_view kCtxBadHandles = u"TDriver::PerformInvalidateBadHandles()";

// Null counts as empty, so callers need no check of their own before measuring.
size_t TextLength(const char16_t* text) { return text == nullptr ? 0 : std::u16string_view(text).size(); }

}  // namespace driver_cpp


// ---------------------------------------------------------------------------------------------------------
// Module state

ModuleState& module() {
  // Built on the first call, and the language makes that first construction happen once even if
  // two threads arrive together.
  static ModuleState state;
  return state;
}

// Returns the module to its starting values. Shutdown has to come before the delete because it
// joins the update thread, which works on this same driver object.
void ResetModuleState() {
  ModuleState& m = module();
  if (m.driver != nullptr) {
    m.driver->Shutdown();
    delete m.driver;
    m.driver = nullptr;
  }
  // Shutdown joins the thread only in multi-threaded mode, so a handle that is still valid here is
  // joined and closed before the fields below are reset.
  if (m.thread.valid()) {
    m.thread.join();
    m.thread.close();
  }
  m.packetMode = 1;
  m.callerHandle = 0;
  m.moduleHandle = 0;
  m.driverNumber = -1;
  m.driverName.clear();
  m.driverDescription.clear();
  m.callerKind = 0;
  m.callerName.clear();
  m.badReplyThreshold = 3;
  m.hooks = DriverHooks{};
  m.showCriticalError = nullptr;
  m.threadId = 0;
  // Undecided makes the next DriverUpdateCall choose between thread and no thread again.
  m.threadMode.store(static_cast<int32_t>(ThreadMode::kUndecided));
  m.resetRequested.store(0);
  m.resetPhase.store(0);
  m.lastCallTime.store(0);
  m.callCounter.store(0);
}

// Flag 0 stands for kind 2 with a fixed name; another flag is stored as the kind itself and leaves
// the name as it was. Kind 1 matters later: only then does PerformGetReply accept a reply whose
// validation result is 2.
void SetCaller(int32_t callerFlag) {
  ModuleState& m = module();
  if (callerFlag == 0) {
    m.callerKind = 2;
    m.callerName = u"qzVantor";
  } else {
    m.callerKind = callerFlag;
  }
  // Applies to both branches, so a longer name that was already stored is cut as well.
  if (m.callerName.size() > ModuleState::kCallerNameChars) m.callerName.resize(ModuleState::kCallerNameChars);
}

std::string DriverNameOrUndefined() {
  const std::string& name = module().driverName;
  return name.empty() ? std::string("Undefined") : name;
}

// The pointer leads into the module's own string, so it is good only until callerName is next
// changed.
const char16_t* CallerName() { return module().callerName.c_str(); }

void SetDriverHooks(const DriverHooks& hooks) { module().hooks = hooks; }

// ---------------------------------------------------------------------------------------------------------
// The host's update call and the update thread

int32_t DriverUpdateCall(uint32_t now, DriverValueRecord* records, int32_t* textIndexList, int32_t capacity,
                         char16_t* pool, int32_t poolCapacity) {
  ModuleState& m = module();
  TDriver* driver = m.driver;
  if (driver == nullptr) return 0;
  if (!driver->IsReadyForUpdate()) return 0;

  int32_t count = 0;
  switch (static_cast<ThreadMode>(m.threadMode.load())) {
    case ThreadMode::kUndecided: {
      // Stored before the thread starts: the first thing UpdateMT does is measure the time since
      // the last host call, and a leftover 0 could look like a stall.
      m.lastCallTime.store(platform::tickCount(), std::memory_order_relaxed);
      m.callCounter.fetch_add(1, std::memory_order_relaxed);
      // Has to precede the start as well, since UpdateMT leaves its loop at once if it still finds
      // a stop request.
      driver->SetThreadState(ThreadState::kRun);
      // The mode is set before the thread starts so that its first cycle already idles as it should.
      m.threadMode.store(static_cast<int32_t>(ThreadMode::kMultiThreaded));
      platform::ThreadOptions options;
      options.name = "MTUpdate";
      if (m.thread.start([] { return MTUpdate(); }, options)) {
        m.threadId = m.thread.id();
        HMIDRV_TRACE(u"DriverUpdate32()", 131, u"Thread created.  Using multiple threads.");
      } else {
        // Without a thread the mode is corrected, so from the next call on the host's own thread
        // runs the device cycle. This call delivers no values either way.
        m.threadMode.store(static_cast<int32_t>(ThreadMode::kSingleThreaded));
        driver->SetThreadState(ThreadState::kStopped);
        HMIDRV_TRACE(u"DriverUpdate32()", 131, u"Thread not created.  Using single threads.");
      }
      // An index of -1 in the first entry goes with an empty result, here and in the other paths
      // that deliver nothing.
      if (textIndexList != nullptr) textIndexList[0] = -1;
      break;
    }
    case ThreadMode::kMultiThreaded:
      // The time and the counter are the thread's only sign that the host is alive: StallWait
      // reads the time, WaitForHostCall the counter.
      m.lastCallTime.store(platform::tickCount(), std::memory_order_relaxed);
      m.callCounter.fetch_add(1, std::memory_order_relaxed);
      count = driver->GetNewValues(records, textIndexList, capacity, pool, poolCapacity);
      driver->AfterUpdate();
      break;
    case ThreadMode::kSingleThreaded:
      count = driver->Update(now, records, textIndexList, capacity, pool, poolCapacity);
      driver->AfterUpdate();
      break;
  }
  HMIDRV_TRACE(u"DriverUpdate32()", 3, u"There %hs (%d) new value%hs.", count == 1 ? "is" : "are", count,
               count == 1 ? "" : "s");
  return count;
}

// Body of the update thread. It stays inside UpdateMT until a stop is requested, so joining the
// thread waits for the cycle in progress to end.
uint32_t MTUpdate() {
  HMIDRV_TRACE(u"MTUpdate()", 131, u"Starting thread");
  TDriver* driver = module().driver;
  if (driver == nullptr) return 0;
  driver->UpdateMT();
  return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Helpers

void SwapBytes(uint16_t* word) {
  // Null is ignored. For 0x1234 the two shifts give 0x12 and 0x123400; the cast drops what lies
  // above 16 bits and leaves 0x3412.
  if (word == nullptr) return;
  *word = static_cast<uint16_t>((*word >> 8) | (*word << 8));
}

int ClampToLong(double* value) {
  // NaN needs its own test because both comparisons below are false for it, and it would be
  // reported as in range.
  if (std::isnan(*value)) {
    *value = 0.0;
    return 0;
  }
  if (*value < -2147483648.0) {
    *value = -2147483648.0;
    return 0;
  }
  if (*value > 2147483647.0) {
    *value = 2147483647.0;
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------------------
// TDriver

TDriver::TDriver(TCache* cache, TScheduler* scheduler, TIO* io) : cache_(cache), io_(io), scheduler_(scheduler) {}

// The driver owns the cache, the I/O object and the scheduler it was constructed with, and they
// end with it.
TDriver::~TDriver() { DeleteObjects(); }

void TDriver::DeleteObjects() {
  // The write ring reports dropped writes to the cache: unhook it before the cache goes.
  if (scheduler_ != nullptr) scheduler_->SetCache(nullptr);
  // Each pointer is nulled after its delete, so a second run deletes only null pointers, which
  // does nothing, and the null checks in the other methods see that the object is gone.
  delete cache_;
  cache_ = nullptr;
  delete io_;
  io_ = nullptr;
  delete scheduler_;
  scheduler_ = nullptr;
}

// The thread state has a lock of its own, so a stop request can be set and seen without waiting
// for driverLock_.
ThreadState TDriver::GetThreadState() {
  std::lock_guard<std::mutex> hold(stateLock_);
  return threadState_;
}

void TDriver::SetThreadState(ThreadState state) {
  std::lock_guard<std::mutex> hold(stateLock_);
  threadState_ = state;
}

int TDriver::IsReadyForUpdate() {
  std::lock_guard<std::recursive_mutex> hold(driverLock_);
  // Between the teardown and the rebuild of a reset there is no scheduler; the update call goes on and
  // delivers nothing.
  if (scheduler_ == nullptr) return resetInProgress() != 0 ? 1 : 0;
  return scheduler_->UpdateBlocked() == 0 ? 1 : 0;
}

// The plain form of BuildWith: no device parameters and no scan flags, so both optional steps
// there are skipped.
int TDriver::Build(int32_t deviceCount, const DriverDeviceRecord* devices, int32_t pointCount,
                   const DriverPointRecord* points) {
  return BuildWith(deviceCount, devices, pointCount, points, nullptr, nullptr);
}

// Sets up the scheduler from the host's tables, then sizes the cache from the result. Returns 0 at
// the first step that fails; the steps before it are not undone, so a failed build leaves the
// objects partly set up.
int TDriver::BuildWith(int32_t deviceCount, const DriverDeviceRecord* devices, int32_t pointCount,
                       const DriverPointRecord* points, char16_t** deviceParameters, const int32_t* scanFlags) {
  constexpr std::u16string_view kCtx = u"TDriver::Build";
  if (deviceCount <= 0 || devices == nullptr) {
    HMIDRV_TRACE_ERROR(kCtx, u"No devices have been configured for this driver. To be able to use");
    HMIDRV_TRACE_ERROR(kCtx, u"the %s driver, you must configure at least one device.", DriverNameOrUndefined());
    return 0;
  }
  if (pointCount <= 0 || points == nullptr) {
    HMIDRV_TRACE_ERROR(kCtx, u"No points have been configured for this driver. To be able to use");
    HMIDRV_TRACE_ERROR(kCtx, u"the %s driver, you must configure at least one point.", DriverNameOrUndefined());
    return 0;
  }
  if (cache_ == nullptr || io_ == nullptr || scheduler_ == nullptr) return 0;
  // Only the pointers are kept, not copies of the records, so the host's arrays must outlive every
  // later use of these fields.
  hostDeviceCount_ = deviceCount;
  hostDevices_ = devices;
  hostPointCount_ = pointCount;
  hostPoints_ = points;

  if (!scheduler_->Setup(deviceCount, devices, pointCount, points)) return 0;
  if (!scheduler_->SetIO(io_)) return 0;
  // Goes between Setup, which has received the device records that the index i refers to, and the
  // scheduler's Build. A null entry leaves that device's parameters as Setup made them.
  if (deviceParameters != nullptr) {
    for (int32_t i = 0; i < deviceCount; ++i) {
      if (deviceParameters[i] != nullptr) scheduler_->DeviceTable().SetParameters(i, deviceParameters[i]);
    }
  }
  if (!scheduler_->Build()) return 0;
  // Comes after the scheduler's Build because the number of string points is asked of the
  // scheduler. The cache is attached to the scheduler only once it has been initialized.
  if (!cache_->Initialize(pointCount, scheduler_->StringPointCount())) return 0;
  scheduler_->SetCache(cache_);
  // Flags are matched to devices by position and applied by device name, so the array needs
  // deviceCount entries.
  if (scanFlags != nullptr) {
    for (int32_t i = 0; i < deviceCount; ++i) EnableDeviceScanning(devices[i].deviceName, scanFlags[i]);
  }

  // One device with conditional scanning is enough to set the flag for the whole driver. It is
  // worked out first so that scanLock_ is held only for the store.
  int32_t conditional = 0;
  for (int32_t i = 0; i < deviceCount; ++i) {
    if (devices[i].conditionalScan != 0) {
      conditional = 1;
      break;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> hold(scanLock_);
    conditionalScan_ = conditional;
  }
  AssignPointIndexes();
  return 1;
}

int TDriver::BuildWriteRequest(const char16_t* device, const char16_t* address, const void* value, int32_t kind,
                               int32_t length, int32_t pointId) {
  // Tested twice: here, so that a caller during a reset is turned away without waiting for
  // driverLock_, and again under the lock, because a reset may have begun while this call was
  // waiting.
  if (resetInProgress() != 0) return 0;
  std::lock_guard<std::recursive_mutex> hold(driverLock_);
  if (resetInProgress() != 0 || scheduler_ == nullptr) return 0;
  return scheduler_->BuildWriteRequest(device, address, value, kind, length, pointId) ? 1 : 0;
}

// Stores the parameter text and packet mode, hands them to the three objects and starts the I/O
// object last. The text and mode stay stored even if a later step makes this return 0.
int TDriver::Initialize(int32_t packetMode, const char16_t* parameters) {
  constexpr std::u16string_view kCtx = u"TDriver::Initialize";
  const char16_t* text = parameters != nullptr ? parameters : u"";
  const size_t length = driver_cpp::TextLength(text);
  if (length > static_cast<size_t>(kParameterChars)) {
    HMIDRV_TRACE_ERROR(kCtx, u"Parameter length is too long.  Maximum length supported is: %d.", kParameterChars);
    HMIDRV_TRACE_ERROR(kCtx, u"Parameter string is: (%s)", text);
    HMIDRV_TRACE_ERROR(kCtx, u"Hint: Contact the manual/manufacturer of this driver for further");
    HMIDRV_TRACE_ERROR(kCtx, u"      information.");
    return 0;
  }
  // At most kParameterChars - 1 characters are copied and the rest is zeroed, so parameters_ ends
  // in a zero and holds no remains of a longer earlier text.
  const size_t keep = length < static_cast<size_t>(kParameterChars - 1) ? length : kParameterChars - 1;
  std::memcpy(parameters_, text, keep * sizeof(char16_t));
  std::memset(parameters_ + keep, 0, (kParameterChars - keep) * sizeof(char16_t));
  SetPacketMode(packetMode);
  if (cache_ == nullptr || scheduler_ == nullptr || io_ == nullptr) return 0;
  if (!cache_->SetParameterString(parameters_)) return 0;
  if (!scheduler_->SetParameterString(parameters_)) return 0;
  if (!io_->Setup(parameters_, packetMode)) return 0;
  return io_->Initialize() != 0 ? 1 : 0;
}

void TDriver::AssignPointIndexes() {
  if (scheduler_ != nullptr) scheduler_->AssignPointIndexes();
}

// Stops the thread first, then the I/O object. Joining before driverLock_ is taken means the join
// never waits with that lock held, and no cycle of the thread is still using io_ when it is shut
// down.
int TDriver::Shutdown() {
  ModuleState& m = module();
  if (m.threadMode.load() == static_cast<int32_t>(ThreadMode::kMultiThreaded)) {
    SetThreadState(ThreadState::kStopRequested);
    if (m.thread.valid()) {
      m.thread.join();
      m.thread.close();
    }
  }
  std::lock_guard<std::recursive_mutex> hold(driverLock_);
  if (scheduler_ != nullptr) scheduler_->RenotifyDeviceDetails();
  // A driver whose reset could not make its objects has no I/O object left to shut down.
  if (io_ == nullptr) return 1;
  return io_->Shutdown() != 0 ? 1 : 0;
}

// The single-threaded path: one device cycle and the copy-out, both on the host's thread. A reset
// is spread over two calls. The first runs its cycle, marks all points bad and sets phase 1, so
// the host can collect the bad marks; the second finds phase 1, resets the driver and delivers
// nothing.
int32_t TDriver::Update(uint32_t now, DriverValueRecord* records, int32_t* textIndexList, int32_t capacity,
                        char16_t* pool, int32_t poolCapacity) {
  ModuleState& m = module();
  if (m.resetRequested.load() != 0 && m.resetPhase.load() == 1) {
    ResetDriver();
    m.resetPhase.store(0);
    if (textIndexList != nullptr) textIndexList[0] = -1;
    return 0;
  }
  if (cache_ == nullptr) {
    if (textIndexList != nullptr) textIndexList[0] = -1;
    return 0;
  }
  // Must precede RunCycle, which adds the pending values that CopyOut hands over at the end of
  // this call.
  cache_->ResetPending();
  cache_->SetKeepPending(0);
  // The due time is not used for waiting here, because the host's calls set the pace.
  uint32_t nextDue = 0;
  RunCycle(now, &nextDue);
  if (m.resetRequested.load() != 0) {
    MarkAllPointsBad();
    m.resetPhase.store(1);
  }
  return cache_->CopyOut(records, textIndexList, capacity, pool, poolCapacity);
}

// Loop of the update thread. A stop request is noticed at the top of each round or inside
// StallWait. A reset runs here between two cycles, so the objects are not exchanged in the middle
// of this thread's own cycle.
uint32_t TDriver::UpdateMT() {
  ModuleState& m = module();
  while (GetThreadState() != ThreadState::kStopRequested) {
    if (StallWait()) break;
    const uint32_t now = platform::tickCount();
    uint32_t nextDue = 0;
    RunCycle(now, &nextDue);
    Idle(nextDue);
    if (m.resetRequested.load() != 0) ResetDriver();
  }
  SetThreadState(ThreadState::kStopped);
  return 0;
}

// Sleeps between cycles of the update thread, and skips the sleep while a write is pending or a
// reply can be fetched. The cap of kMaxSleepMs bounds how long new work or a stop request goes
// unnoticed.
void TDriver::Idle(uint32_t nextDue) {
  ModuleState& m = module();
  if (m.threadMode.load() != static_cast<int32_t>(ThreadMode::kMultiThreaded)) return;
  if (scheduler_ != nullptr && scheduler_->IsAnyWritePending()) return;
  if (io_ != nullptr && io_->IsOkayToGetReply()) return;
  // nextDue 0: a read request went out this cycle, run the next one at once. 0xFFFFFFFF: no request is
  // active. Otherwise the earliest next time to ask, compared across a wrap of the tick counter; a request
  // is due once that time lies before now, so the thread sleeps to one tick past it instead of spinning
  // through the tick in which it falls.
  if (nextDue == 0) return;
  const uint32_t current = platform::tickCount();
  // Starts above the cap, so that with no active request the test further down chooses the longest
  // sleep.
  uint32_t wait = kMaxSleepMs + 1;
  if (nextDue != 0xFFFFFFFFu) {
    if (platform::tickBefore(nextDue, current)) return;
    // With nextDue 1000 and current 950 the wait is 51 ms; with both at 1000 it is 1 ms. Unsigned
    // arithmetic keeps this right over a wrap: nextDue 5 and current 0xFFFFFFFB give 11.
    wait = nextDue - current + 1;
  }
  if (wait <= kMaxSleepMs) {
    HMIDRV_TRACE(driver_cpp::kCtxUpdateMT, 3, u"Sleeping for %u ms", wait);
  } else {
    HMIDRV_TRACE(driver_cpp::kCtxUpdateMT, 3, u"Sleeping for the maximum limit of 100 msec");
    wait = kMaxSleepMs;
  }
  platform::sleepMs(wait);
}

// Polls until the host has called or a stop is requested, and returns false for the stop. The stop
// is tested first, so it wins if both have happened. The caller must have zeroed callCounter, or
// an old call would count as a new one.
bool TDriver::WaitForHostCall() {
  ModuleState& m = module();
  for (;;) {
    if (GetThreadState() == ThreadState::kStopRequested) return false;
    if (m.callCounter.load(std::memory_order_relaxed) != 0) return true;
    platform::sleepMs(kMaxSleepMs);
  }
}

// Holds the update thread while the host is not calling. Returns true only if a stop was requested
// during the wait, which ends UpdateMT; false means carry on with the cycle.
bool TDriver::StallWait() {
  ModuleState& m = module();
  const uint32_t stalledAt = platform::tickCount();
  // The unsigned difference holds over a wrap of the tick counter: a last call at 0xFFFFFFF0 and a
  // present time of 0x10 are 32 ms apart. A gap of exactly kStallMs is not yet a stall.
  if (stalledAt - m.lastCallTime.load(std::memory_order_relaxed) <= kStallMs) return false;

  const char16_t* caller = CallerName();
  const int32_t pending = cache_ != nullptr ? cache_->PendingCount() : 0;
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, driver_cpp::kDashes);
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"   WARNING: %s has not called the driver in %u ms", caller, kStallMs);
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"            The driver will stop scanning devices until %s calls again.",
                     caller);
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"");
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"Statistics: %s has called the driver %u times since the last stopage.", caller,
                     m.callCounter.load(std::memory_order_relaxed));
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"            There are %d points with new values for %s.", pending, caller);
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"");
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"     Notes: Consult the %s Reference Guide for information on", caller);
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"            on how to optimize 32 bit %s drivers.", caller);
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, driver_cpp::kDashes);

  // Zeroed only after the statistics above have printed it, and before the wait, which takes a
  // count other than 0 as a new call.
  m.callCounter.store(0, std::memory_order_relaxed);
  if (!WaitForHostCall()) return true;
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"\t  WARNING: %s called to retrieve the points with new values", caller);
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, driver_cpp::kDashes);
  // Two separate host calls are needed before scanning resumes. The first gives the host the
  // chance to fetch the values already pending; zeroing the counter again makes the wait below
  // hold out for another one.
  m.callCounter.store(0, std::memory_order_relaxed);
  if (!WaitForHostCall()) return true;
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"\t  WARNING: The driver will now restart scanning devices");
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, u"            Scanning was stopped for %u ms",
                     static_cast<uint32_t>(platform::tickCount() - stalledAt));
  HMIDRV_TRACE_ERROR(driver_cpp::kCtxUpdateMT, driver_cpp::kDashes);
  return false;
}

// The host's side of multi-threaded mode. It causes no device traffic and only copies out what the
// update thread has put into the cache. During a reset, or with no cache, the host gets an empty
// result.
int32_t TDriver::GetNewValues(DriverValueRecord* records, int32_t* textIndexList, int32_t capacity,
                              char16_t* pool, int32_t poolCapacity) {
  if (resetInProgress() == 0) {
    std::lock_guard<std::recursive_mutex> hold(driverLock_);
    if (resetInProgress() == 0 && cache_ != nullptr) {
      cache_->SetKeepPending(0);
      return cache_->CopyOut(records, textIndexList, capacity, pool, poolCapacity);
    }
  }
  if (textIndexList != nullptr) textIndexList[0] = -1;
  return 0;
}

void TDriver::RunCycle(uint32_t now, uint32_t* nextDue) {
  if (cache_ == nullptr || io_ == nullptr || scheduler_ == nullptr) {
    // No objects (a reset could not make them): no device traffic.
    *nextDue = now + kMaxSleepMs;
    return;
  }
  // The steps below use the three objects without checks, relying on the test above. A pending
  // write goes ahead of the next read request, and a waiting reply is taken in before another
  // request is sent. Flushing comes last so that values queued by the earlier steps reach the
  // cache in this cycle.
  PerformWriteData();
  PerformExtraProcessing();
  PerformGetReply();
  PerformSendRequest(now, nextDue);
  PerformInvalidateBadHandles();
  FlushValueLists();
}

// Sends at most one write per cycle. If the I/O object is not ready, no packet is fetched from the
// scheduler, and the write is looked at again in a later cycle.
void TDriver::PerformWriteData() {
  if (!scheduler_->IsAnyWritePending()) return;
  io_->PrepareWrite();
  if (!io_->IsOkayToWriteData()) {
    HMIDRV_TRACE(driver_cpp::kCtxWrite, 131, u"IsOkayToWriteData() -> NO");
    return;
  }
  HMIDRV_TRACE(driver_cpp::kCtxWrite, 131, u"IsOkayToWriteData() -> YES");
  TPacket* packet = nullptr;
  int32_t index = kNoIndex;
  if (!scheduler_->GetNextWritePacket(packet, index)) return;
  if (packet == nullptr) {
    constexpr const char16_t* kText =
        u"Error DDK0003: a write request without data was found. Please contact the manufacturer of this "
        u"driver.";
    HMIDRV_TRACE_ERROR(driver_cpp::kCtxWrite, u"%s", kText);
    if (module().showCriticalError != nullptr) module().showCriticalError(u"Critical Error", kText);
    // The write cannot be sent: drop it so that the ring does not hold it in progress for ever.
    scheduler_->WriteRequestList().Complete(index);
    return;
  }
  // Writes use negative handles so that a reply shows which kind it belongs to: index 0 becomes -1
  // and index 4 becomes -5. The same formula turns it back, -1 - (-5) = 4. Read requests use their
  // index unchanged.
  const int32_t handle = -1 - index;
  // Mode 0 treats the packet as zero-terminated text, so no length is passed; mode 1 passes the
  // length; other modes go to the binary call, again without a length. PerformSendRequest makes
  // the same choice for reads.
  switch (module().packetMode) {
    case 0:
      HMIDRV_TRACE(driver_cpp::kCtxWrite, 4, u"Writing Data.");
      HMIDRV_TRACE(driver_cpp::kCtxWrite, 132, u"Writing string (%hs)", static_cast<const char*>(packet->data));
      io_->WriteString(static_cast<const char*>(packet->data), packet->expectedReplyLength, handle);
      break;
    case 1:
      HMIDRV_TRACE(driver_cpp::kCtxWrite, 4, u"Writing Data:");
      io_->WriteData(packet->data, packet->length, packet->expectedReplyLength, handle);
      break;
    default:
      HMIDRV_TRACE(driver_cpp::kCtxWrite, 4, u"Writing Data");
      io_->WriteBinary(packet->data, packet->expectedReplyLength, handle);
      break;
  }
}

// Sends at most one read request and reports through nextDue when to look again. RunCycle's
// callers pass in 0, and that 0 stays when a request goes out, which tells Idle to start the next
// cycle without sleeping.
void TDriver::PerformSendRequest(uint32_t now, uint32_t* nextDue) {
  HMIDRV_TRACE(driver_cpp::kCtxSend, 132, u"Current Time: (%u)", now);
  if (!io_->IsOkayToSendReadRequest()) {
    HMIDRV_TRACE(driver_cpp::kCtxSend, 132, u"IsOkayToSendReadRequest() -> NO");
    // Nothing may go out now: look again after the longest idle step instead of spinning.
    *nextDue = now + kMaxSleepMs;
    return;
  }
  HMIDRV_TRACE(driver_cpp::kCtxSend, 132, u"IsOkayToSendReadRequest() -> YES");
  TPacket* packet = nullptr;
  int32_t index = kNoIndex;
  uint32_t next = *nextDue;
  if (!scheduler_->GetNextReadPacket(now, packet, index, next)) {
    *nextDue = next;
    return;
  }
  if (packet == nullptr) return;
  switch (module().packetMode) {
    case 0:
      HMIDRV_TRACE(driver_cpp::kCtxSend, 4, u"Sending Data.");
      HMIDRV_TRACE(driver_cpp::kCtxSend, 132, u"Sending String (%hs)", static_cast<const char*>(packet->data));
      io_->SendString(static_cast<const char*>(packet->data), packet->expectedReplyLength, index);
      break;
    case 1:
      HMIDRV_TRACE(driver_cpp::kCtxSend, 4, u"Sending Data:");
      io_->SendReadRequest(packet->data, packet->length, packet->expectedReplyLength, index);
      break;
    default:
      HMIDRV_TRACE(driver_cpp::kCtxSend, 4, u"Sending Data.");
      io_->SendData(packet->data, packet->expectedReplyLength, index);
      break;
  }
}

void TDriver::PerformExtraProcessing() {
  if (io_->IsOkayToDoExtraProcessing()) io_->DoExtraProcessing();
}

// Fetches one reply, validates it and passes it on as a write or a read reply. A reply length of 0
// means the I/O object supplies its own buffer, a positive one that a buffer is provided here, and
// a negative one ends the step. Packet mode 0 reads text, the other modes raw bytes.
void TDriver::PerformGetReply() {
  if (!io_->IsOkayToGetReply()) {
    HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"IsOkayToGetReply() -> NO");
    return;
  }
  HMIDRV_TRACE(driver_cpp::kCtxReply, 131, u"IsOkayToGetReply() -> YES");
  HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"Issuing IO::GetData() command");
  const int32_t n = io_->GetReplyLength();
  if (n < 0) {
    HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"Requested buffer length is negative - Ignoring request");
    return;
  }

  // Owns the buffer for replies too large for replyBuffer_. It lives to the end of the method
  // because decoding still reads through buffer, and it is released on every return.
  std::unique_ptr<uint8_t[]> heap;
  uint8_t* buffer = nullptr;
  int32_t length = 0;
  int32_t handle = 0;
  bool read = false;
  // 0 rejects the reply, 1 accepts it, and 2 accepts it only for caller kind 1.
  int validation = 0;
  bool parse = true;  // false: the reply ends the step without being handled
  const bool ioBuffer = n == 0;

  if (module().packetMode != 0) {
    if (ioBuffer) {
      HMIDRV_TRACE(driver_cpp::kCtxReply, 4, u"Reading Data");
      read = io_->GetReplyBuffer(&buffer, &length, &handle) != 0;
    } else {
      if (n <= kReplyBufferBytes) {
        buffer = replyBuffer_;
      } else {
        heap.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
        if (!heap) {
          TraceOutOfMemory(driver_cpp::kCtxReply);
          return;
        }
        buffer = heap.get();
      }
      HMIDRV_TRACE(driver_cpp::kCtxReply, 4, u"Reading Data");
      read = io_->GetData(buffer, n, &length, &handle) != 0;
    }
    if (!read) {
      HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"GetReply returned FALSE - Data will not be parsed");
    } else {
      HMIDRV_TRACE(driver_cpp::kCtxReply, 4, u"Validating Data");
      validation = io_->ValidateReply(buffer, length, handle);
      if (validation == 0) HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"Data is not valid - Data will not be parsed");
      // Only a buffer that came from the I/O object can be null or have no usable length here; one
      // provided above is known to exist.
      if (ioBuffer && validation != 0) {
        if (buffer == nullptr) {
          HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"User of DDK supplied a NULL pointer - Data will not be parsed");
          parse = false;
        } else if (length <= 0) {
          HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"User of DDK supplied a length of (%d) for the buffer - Data will not be parsed",
                       length);
          parse = false;
        }
      }
    }
  } else {
    char* text = nullptr;
    if (ioBuffer) {
      HMIDRV_TRACE(driver_cpp::kCtxReply, 4, u"Reading Data");
      read = io_->GetReplyText(&text, &handle) != 0;
    } else {
      // One byte more than the reply for the closing zero: a reply of 10 characters needs 11
      // bytes, with the zero at buffer[10].
      const int32_t size = n + 1;
      if (n < kReplyBufferBytes - 1) {
        buffer = replyBuffer_;
      } else {
        heap.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (!heap) {
          TraceOutOfMemory(driver_cpp::kCtxReply);
          return;
        }
        buffer = heap.get();
      }
      // The first byte is cleared so that the text is empty if the read stores nothing. The last
      // is cleared now and again after the read, which may have overwritten it, so that strlen
      // stops inside the buffer.
      buffer[0] = 0;
      buffer[n] = 0;
      text = reinterpret_cast<char*>(buffer);
      HMIDRV_TRACE(driver_cpp::kCtxReply, 4, u"Reading Data");
      read = io_->GetDataText(text, size, &handle) != 0;
      buffer[n] = 0;
    }
    if (!read) {
      HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"GetReply returned FALSE - Data will not be parsed");
    } else {
      HMIDRV_TRACE(driver_cpp::kCtxReply, 4, u"Validating Data");
      validation = io_->ValidateTextReply(text, handle);
      if (validation == 0) HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"Data is not valid - Data will not be parsed");
      if (text == nullptr) {
        HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"User of DDK supplied a NULL pointer - Data will not be parsed");
        parse = false;
      } else {
        HMIDRV_TRACE(driver_cpp::kCtxReply, 132, u"Received Data: (%hs)", static_cast<const char*>(text));
        buffer = reinterpret_cast<uint8_t*>(text);
        // In text mode the length comes from the text itself, so decoding sees nothing beyond the
        // first zero byte.
        length = static_cast<int32_t>(std::strlen(text));
      }
    }
  }

  // The handle starts at 0, so a failed read that sets no handle is not taken for a write; it is
  // not accepted either, and the step ends without effect.
  const bool accepted = read && parse && (validation == 1 || (validation == 2 && module().callerKind == 1));
  if (handle < 0) {
    // Nothing read, or a reply the I/O object gave without data: the write counts as failed.
    if (!read || !parse) validation = 0;
    HandleWriteReply(handle, accepted, validation);
    return;
  }
  // A read reply that was not accepted is dropped here: no point changes, and the request's
  // outstanding count is not cleared.
  if (accepted) DecodeReadReply(handle, buffer, length);
}

// Settles the write that a reply belongs to; handle -3 means index 2. An accepted write puts its
// value into the cache, so the point shows it without waiting for the next read. A write that was
// not accepted is retried and acknowledged, except with validation 2, where it is completed and
// the cache left alone.
void TDriver::HandleWriteReply(int32_t handle, bool accepted, int validation) {
  const int32_t index = -1 - handle;
  TWriteRequestList& writes = scheduler_->WriteRequestList();
  if (!accepted) {
    if (validation == 2) {
      writes.Complete(index);
    } else {
      WriteRequestFailed(index);
      AcknowledgeWrite(index);
    }
    return;
  }
  int32_t pointId = 0;
  DriverValue value;
  int32_t ioType = 0;
  int32_t stringLength = 0;
  // The value must be fetched before Complete is called on the entry. If there is none, the write
  // is completed without touching the cache.
  if (writes.GetValueToWrite(index, pointId, value, ioType, stringLength)) {
    // A point whose scanning is switched off is marked bad even though the write succeeded,
    // instead of showing the written value.
    if (!IsPointScanEnabled(pointId)) {
      cache_->MarkBadById(pointId);
    } else {
      cache_->Set(pointId, value, IoTypeOf(ioType) == kIoTypeString ? kValueText : kValueNumber);
    }
  }
  writes.Complete(index);
}

// Walks through the values in one read reply and files each in the cache. The request list stays
// locked during the walk, so cache_ is called with that lock held.
void TDriver::DecodeReadReply(int32_t handle, uint8_t* reply, int32_t length) {
  // Ends a run of failures: PerformInvalidateBadHandles counts on from this number, so only
  // failures with no decoded reply in between add up to the threshold.
  scheduler_->ClearOutstanding(handle);
  HMIDRV_TRACE(driver_cpp::kCtxReply, 4, u"Decoding...");
  TSchedulerRequestLock lock(*scheduler_);
  TRequestList& list = lock.list();
  // DecodeNext moves the cursor on and sets it to kNoIndex after the last value, which is what
  // ends the loop. A result other than the three handled below stores nothing, but the walk
  // continues.
  int32_t cursor = list.HasNoMappings(handle) ? 1 : 0;
  while (cursor != kNoIndex) {
    int32_t pointId = kNoIndex;
    int32_t cacheIndex = kNoIndex;
    DriverValue value;
    uint32_t type = kValueEmpty;
    const int32_t result = list.DecodeNext(handle, cursor, pointId, cacheIndex, value, type, reply, length);
    switch (result) {
      case kDecodeValue:
        cache_->Update(cacheIndex, pointId, value, type);
        break;
      case kDecodePassOn:
        cache_->AddPending(pointId, value, type);
        break;
      case kDecodeBad:
        cache_->MarkBad(cacheIndex, pointId);
        break;
      default:
        break;
    }
  }
}

// A null mapping, or no scheduler, gives a null record, so callers must check the result before
// reading from it.
const DriverPointRecord* TDriver::PointOfMapping(const TMapping* mapping) {
  if (mapping == nullptr || scheduler_ == nullptr) return nullptr;
  return scheduler_->PointTable().Record(mapping->pointTableIndex);
}

// Works through the handles the I/O object has reported as failed. A negative handle is a write
// and goes back for a retry; the others raise the failure count of their read request.
void TDriver::PerformInvalidateBadHandles() {
  std::vector<int32_t>& bad = io_->badHandles();
  if (bad.empty()) return;
  const int32_t threshold = module().badReplyThreshold;
  TSchedulerRequestLock lock(*scheduler_);
  TRequestList& list = lock.list();
  for (const int32_t handle : bad) {
    if (handle < 0) {
      WriteRequestFailed(-1 - handle);
      continue;
    }
    TRequest* request = list.Request(handle);
    if (request == nullptr) continue;  // no such request (none at all, or a stale handle): nothing to count
    const int32_t outstanding = request->Outstanding() + 1;
    request->SetOutstanding(outstanding);
    const int32_t mappings = request->MappingCount();
    // Equality marks the points bad once, when the limit is reached, and not again at each further
    // failure. With a threshold of 3, failures 1 and 2 leave the values as they are, the third
    // marks them bad and the fourth only counts.
    if (outstanding == threshold) {
      for (int32_t i = 0; i < mappings; ++i) {
        const TMapping* mapping = request->MappingAt(i);
        if (mapping != nullptr) cache_->MarkBad(mapping->cacheIndex, mapping->pointId);
      }
    }
    // The two record look-ups serve only the trace, so they are skipped while tracing is off.
    if (TraceSwitch()) {
      const DriverPointRecord* first = PointOfMapping(request->MappingAt(0));
      const DriverPointRecord* last = PointOfMapping(request->MappingAt(mappings - 1));
      HMIDRV_TRACE(driver_cpp::kCtxBadHandles, 1, u"Point values were discarded because of a communication error.");
      HMIDRV_TRACE(driver_cpp::kCtxBadHandles, 2, u"    The communication error occured with device (%s)",
                   first != nullptr ? first->deviceName : nullptr);
      HMIDRV_TRACE(driver_cpp::kCtxBadHandles, 2, u"    The number of point values discarded is (%d)", mappings);
      HMIDRV_TRACE(driver_cpp::kCtxBadHandles, 2, u"    The discarded points are in the following range:");
      HMIDRV_TRACE(driver_cpp::kCtxBadHandles, 2, u"         From (%s) to (%s)", first != nullptr ? first->parameters : nullptr,
                   last != nullptr ? last->parameters : nullptr);
    }
  }
  // Emptied after the loop so that each reported failure is counted once.
  bad.clear();
}

// Moves values that did not come from a decoded reply into the cache as pending: first those
// queued in the I/O object, then the scheduler's direct values.
void TDriver::FlushValueLists() {
  std::vector<TQueuedValue>& values = io_->valueList();
  for (const TQueuedValue& entry : values) {
    cache_->AddPending(entry.pointId, entry.value, static_cast<uint32_t>(entry.kind));
  }
  values.clear();
  TDirectValueList& direct = scheduler_->DirectValues();
  if (direct.LastIndex() < 0) return;
  // Entries are removed by index during the walk and the list is closed up once afterwards, so the
  // indexes stay put. With slots 0 and 2 filled and 1 empty, the null check skips 1 and both
  // values are delivered.
  for (int32_t i = 0; i <= direct.LastIndex(); ++i) {
    const TDirectValue* entry = direct.ValueAt(i);
    if (entry == nullptr) continue;
    cache_->AddPending(entry->PointId(), entry->Value(), static_cast<uint32_t>(entry->Kind()));
    direct.Remove(i);
  }
  direct.Compress();
}

// Takes the index in the write list, not the handle; callers convert first with -1 - handle.
void TDriver::WriteRequestFailed(int32_t writeIndex) {
  if (scheduler_ != nullptr) scheduler_->WriteRequestList().Retry(writeIndex);
}

void TDriver::AcknowledgeWrite(int32_t writeIndex) {
  if (scheduler_ != nullptr) scheduler_->WriteRequestList().MarkAcknowledged(writeIndex);
}

// Read under scanLock_, the lock BuildWith holds when it stores the flag.
int32_t TDriver::conditionalScan() {
  std::lock_guard<std::recursive_mutex> hold(scanLock_);
  return conditionalScan_;
}

int32_t TDriver::deviceDisabled() {
  std::lock_guard<std::recursive_mutex> hold(scanLock_);
  return deviceDisabled_;
}

}  // namespace hmidrv
