// The driver object and its update cycle, and the module state that the
// driver library's exports share.
//
// The host calls the driver library from one thread (its window thread). The
// first update call starts the driver's own update thread, which runs the
// cycle continuously; when the thread cannot be made, every update call runs
// one cycle itself. One cycle, in this order: send the next queued write, let
// the I/O object do its extra processing, take in a reply, send the next due
// read request, handle the handles the I/O object reported bad, and move
// queued values into the point cache.
//
// Locks, always taken in this order and never the other way round:
//   driver lock  ->  read request list's lock  ->  point cache's lock
// The state lock guards only the thread state and the scan lock only the scan
// flags; neither is held while one of the three above is taken.
//
// A concrete driver derives from TDriver, TIO and TScheduler, installs its
// factory hooks (SetDriverHooks) and its driver object (module().driver).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "hmidrivers/framework/driver_records.h"
#include "hmidrivers/framework/trace_log.h"
#include "platform/thread/thread.h"

namespace hmidrv {

class TCache;
class TIO;
class TScheduler;
class TDriver;
class TMapping;

// ---------------------------------------------------------------------------
// Module state: one per loaded driver library.

enum class ThreadMode : int32_t { kUndecided = 0, kMultiThreaded = 1, kSingleThreaded = 2 };

// Factory hooks of the concrete driver: the objects a reset rebuilds. Each
// answers a new object, or null when it cannot make one.
struct DriverHooks {
  TCache* (*createCache)() = nullptr;
  TIO* (*createIO)() = nullptr;
  TScheduler* (*createScheduler)() = nullptr;
};

struct ModuleState {
  // Characters of the caller name, its terminator excluded.
  static constexpr size_t kCallerNameChars = 40;

  TDriver* driver = nullptr;  // owned; made by the driver's initialisation
  int32_t packetMode = 1;     // 0 narrow text, 1 data + lengths, 2 data + reply length
  uintptr_t callerHandle = 0;
  uintptr_t moduleHandle = 0;
  int32_t driverNumber = -1;
  std::string driverName;         // empty: "Undefined"
  std::string driverDescription;  // empty: "Undefined"
  int32_t callerKind = 0;         // 2: the HMI runtime; 1: the other kind of caller
  std::u16string callerName;      // at most kCallerNameChars
  int32_t badReplyThreshold = 3;
  DriverHooks hooks;
  // Shows the fatal internal error of the update cycle to the operator (title, text), for example in a
  // message box owned by the caller's window. Null: the error line alone reports it.
  void (*showCriticalError)(const char16_t* title, const char16_t* text) = nullptr;

  // The update thread.
  platform::Thread thread;
  uint32_t threadId = 0;

  // Words shared between the host's thread and the update thread without a
  // lock: each is one aligned 32-bit word.
  std::atomic<int32_t> threadMode{0};      // ThreadMode
  std::atomic<int32_t> resetRequested{0};  // set to ask for a reset
  std::atomic<int32_t> resetPhase{0};      // single-threaded: 1 after the bad-report call
  std::atomic<uint32_t> lastCallTime{0};   // tick of the host's latest update call
  std::atomic<uint32_t> callCounter{0};    // update calls since last cleared
};

// The module state of this library.
ModuleState& module();
// Restores the state of a freshly loaded library (deletes the driver object
// after shutting it down when it still exists). For tests and unloading.
void ResetModuleState();

// Sets the caller kind and name as the set-up export does: a flag of 0 means
// the HMI runtime (kind 2) with the caller name "qzVantor"; any other flag is
// kept as the kind and leaves the name unchanged.
void SetCaller(int32_t callerFlag);
// The driver name, "Undefined" while none is set.
std::string DriverNameOrUndefined();
// The caller name (UTF-16, for %s of the trace formats).
const char16_t* CallerName();

// The three factory hooks.
void SetDriverHooks(const DriverHooks& hooks);

// Writes a report line of the reset and shutdown paths: an error line, or an
// ordinary line of level 1 when the caller kind is 1.
template <class... A>
void ReportResetLine(std::u16string_view context, std::u16string_view format, const A&... args) {
  if (module().callerKind == 1) {
    HMIDRV_TRACE(context, 1, format, args...);
  } else {
    HMIDRV_TRACE_ERROR(context, format, args...);
  }
}

// ---------------------------------------------------------------------------
// The host's update call: the driver side of the update export. `now` is the
// host's millisecond tick. Answers the number of value records filled.
int32_t DriverUpdateCall(uint32_t now, DriverValueRecord* records, int32_t* textIndexList, int32_t capacity,
                         char16_t* pool, int32_t poolCapacity);
// The body of the update thread.
uint32_t MTUpdate();

// ---------------------------------------------------------------------------
// Helpers.

// Swaps the two bytes of a 16-bit word in place.
void SwapBytes(uint16_t* word);
// Clamps to the signed 32-bit range; 1 when the value was in range, 0 when
// it was clamped.
int ClampToLong(double* value);

// ---------------------------------------------------------------------------

enum class ThreadState : int32_t { kRun = 0, kStopped = 1, kStopRequested = 2 };

class TDriver {
 public:
  static constexpr int32_t kParameterChars = 128;
  // Milliseconds without an update call after which scanning stops.
  static constexpr uint32_t kStallMs = 10000;
  // Longest sleep of the update thread between cycles, and the poll step of
  // its waits.
  static constexpr uint32_t kMaxSleepMs = 100;
  // Reply buffer of the driver's own; larger replies allocate.
  static constexpr int32_t kReplyBufferBytes = 1024;

  // Takes ownership of the three objects.
  TDriver(TCache* cache, TScheduler* scheduler, TIO* io);
  virtual ~TDriver();
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  // ---- virtual slots, in the framework's slot order ----
  virtual ThreadState GetThreadState();
  virtual void SetThreadState(ThreadState state);
  virtual int IsReadyForUpdate();
  virtual int Build(int32_t deviceCount, const DriverDeviceRecord* devices, int32_t pointCount,
                    const DriverPointRecord* points);
  // Queues one write: device name, address, value (see the records header
  // for what it points at), driver kind (129 coil, 130 register, 131
  // string), string length, point id. 0 while a reset is in progress.
  virtual int BuildWriteRequest(const char16_t* device, const char16_t* address, const void* value,
                                int32_t kind, int32_t length, int32_t pointId);
  virtual int Initialize(int32_t packetMode, const char16_t* parameters);
  virtual void AssignPointIndexes();
  virtual int Shutdown();
  virtual void ResetDriver();
  virtual int ReconnectDriver(int32_t deviceCount, int32_t pointCount, const DriverDeviceRecord* devices,
                              const DriverPointRecord* points, char16_t** deviceParameters,
                              const int32_t* scanFlags);
  virtual int DisconnectDriver();
  virtual int EnableDeviceScanning(const char16_t* device, int32_t enable);
  virtual int32_t Update(uint32_t now, DriverValueRecord* records, int32_t* textIndexList, int32_t capacity,
                         char16_t* pool, int32_t poolCapacity);
  virtual uint32_t UpdateMT();
  virtual int32_t GetNewValues(DriverValueRecord* records, int32_t* textIndexList, int32_t capacity,
                               char16_t* pool, int32_t poolCapacity);
  virtual void AfterUpdate() {}
  virtual void PerformWriteData();
  virtual void PerformGetReply();
  virtual void PerformSendRequest(uint32_t now, uint32_t* nextDue);
  virtual void PerformExtraProcessing();
  virtual void WriteRequestFailed(int32_t writeIndex);

  // ---- non-virtual ----
  void PerformInvalidateBadHandles();
  void FlushValueLists();
  void MarkAllPointsBad();
  int IsPointScanEnabled(int32_t pointId);
  void AcknowledgeWrite(int32_t writeIndex);
  // One cycle (write, extra processing, reply, read, bad handles, values).
  void RunCycle(uint32_t now, uint32_t* nextDue);

  const char16_t* parameters() const { return parameters_; }
  TCache* cache() const { return cache_; }
  TIO* io() const { return io_; }
  TScheduler* scheduler() const { return scheduler_; }
  int32_t resetInProgress() const { return resetInProgress_.load(std::memory_order_acquire); }
  int32_t conditionalScan();
  int32_t deviceDisabled();

  // The driver lock (recursive): held by the copy-out, the control link's
  // write-request build and for the whole teardown and rebuild of a reset.
  std::recursive_mutex& driverLock() { return driverLock_; }

 protected:
  // The rebuild variant: replaces each device's parameter copy and restores
  // the scan flags. Null arrays build as the host's first build does.
  int BuildWith(int32_t deviceCount, const DriverDeviceRecord* devices, int32_t pointCount,
                const DriverPointRecord* points, char16_t** deviceParameters, const int32_t* scanFlags);
  // The stall check of the update thread: true when the loop must end.
  bool StallWait();
  // The idle step of the update thread between cycles.
  void Idle(uint32_t nextDue);
  // Waits until the host's call counter is non-zero; false on a stop request.
  bool WaitForHostCall();
  // The scan flag of device `index` (1 for a device without detail); the caller holds the scan lock.
  int32_t ScanFlagLocked(int32_t index);
  // The point record's device name and address of a mapping's point (null when unknown).
  const DriverPointRecord* PointOfMapping(const TMapping* mapping);

 private:
  void DeleteObjects();
  // Handles the reply to a write (handle below 0).
  void HandleWriteReply(int32_t handle, bool accepted, int validation);
  // Decodes an accepted reply to read request `handle`.
  void DecodeReadReply(int32_t handle, uint8_t* reply, int32_t length);

  TCache* cache_ = nullptr;
  TIO* io_ = nullptr;
  TScheduler* scheduler_ = nullptr;
  char16_t parameters_[kParameterChars] = {};
  std::atomic<int32_t> resetInProgress_{0};
  ThreadState threadState_ = ThreadState::kStopped;
  std::mutex stateLock_;
  std::recursive_mutex driverLock_;
  std::recursive_mutex scanLock_;
  int32_t conditionalScan_ = 0;
  int32_t deviceDisabled_ = 0;
  // The host's records of the last build, kept for a reset.
  int32_t hostDeviceCount_ = 0;
  const DriverDeviceRecord* hostDevices_ = nullptr;
  int32_t hostPointCount_ = 0;
  const DriverPointRecord* hostPoints_ = nullptr;
  uint8_t replyBuffer_[kReplyBufferBytes + 1] = {};
};

}  // namespace hmidrv
