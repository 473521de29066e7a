// Private to platform/kernel: the layout of kernel objects in memory and the
// helpers that open, close and wait on them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"

namespace platform::kernel_detail {

enum class Kind : uint32_t { kMapping = 1, kEvent = 2, kMutex = 3, kSemaphore = 4 };

// Synchronisation state of one object. Lives in the shared segment for a
// named object, on the heap for an unnamed one. All fields are lock-free
// atomics, which work across processes in shared memory.
struct alignas(64) SyncState {
  // Futex word that waiters sleep on: bumped by every change that may let a
  // waiter through (set, release, pulse).
  std::atomic<uint32_t> seq{0};
  // Threads inside a wait on this object; wakes are skipped while it is 0.
  std::atomic<uint32_t> waiters{0};

  // Event.
  std::atomic<uint32_t> signaled{0};
  uint32_t manualReset = 0;
  std::atomic<uint32_t> pulseGeneration{0};  // bumped by pulse(); waiters that began before may pass
  std::atomic<uint32_t> pulseToken{0};       // auto-reset pulse: one eligible waiter takes it

  // Semaphore.
  std::atomic<int32_t> count{0};
  int32_t maximum = 0;

  // Mutex. owner = pid << 32 | tid, 0 when free. ownerStart is the owner
  // process's start time once the owner has written it, else 0; it tells a
  // reused pid from the owner that died.
  std::atomic<uint64_t> owner{0};
  std::atomic<uint64_t> ownerStart{0};
  uint32_t recursion = 0;  // touched by the owning thread only
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

// One entry of a named object's holder table: a process with handles to it.
// Builds before the record lock of holders (see kernel_object.cpp) go by this
// table alone; it is kept up where it has room. Changed only under the
// segment's file lock.
struct Holder {
  int32_t pid;
  uint32_t handles;
  uint64_t startTime;  // process start time (clock ticks since boot), tells pid reuse apart
};

inline constexpr uint64_t kMagic = 0x314A424F4B5A51ull;  // "QZKOBJ1"
inline constexpr uint32_t kLayoutVersion = 1;
inline constexpr size_t kHolderSlots = 128;    // entries of the table, not a limit on holders
inline constexpr size_t kMaxStoredName = 800;  // UTF-8 bytes of a name of kMaxObjectName units
inline constexpr size_t kHeaderBytes = 4096;   // a mapping's data starts here

// Page 0 of every named object's segment.
struct SharedHeader {
  std::atomic<uint64_t> magic;  // written last when the object is made
  uint32_t version;
  uint32_t kind;
  uint64_t dataSize;  // mapping: bytes of data after the header
  uint32_t nameLength;
  char name[kMaxStoredName];
  Holder holders[kHolderSlots];
  SyncState sync;
};
static_assert(sizeof(SharedHeader) <= kHeaderBytes);

// One open handle.
struct Object {
  Kind kind = Kind::kEvent;
  bool named = false;
  bool existed = false;
  SyncState* sync = nullptr;
  // Named: the whole segment, mapped; its descriptor stays open for the lock.
  void* segment = nullptr;
  size_t segmentBytes = 0;
  int fd = -1;
  int32_t openerPid = 0;  // the process that opened the handle (a forked child only inherits it)
  std::string shmName;
  // Mapping: the data area.
  void* data = nullptr;
  size_t dataSize = 0;
};

// What a fresh object starts with.
struct InitialState {
  bool manualReset = false;
  bool signaled = false;  // event set, or mutex owned by the creating thread
  int32_t count = 0;
  int32_t maximum = 0;
  size_t dataSize = 0;
};

// Opens or creates an object; returns nullptr on failure with `*error` set.
// `create` false opens only an existing named object. An empty name makes an
// unnamed object (create only).
Object* openObject(Kind kind, std::string_view utf8Name, bool create, const InitialState& init,
                   uint32_t* error);
void closeObject(Object* object) noexcept;

// The shared-memory name of an object named `utf8Name` (prefix already
// removed) in the current scope.
std::string segmentName(std::string_view utf8Name);
// Removes a "Global\" or "Local\" prefix (any case).
std::string_view stripNamespacePrefix(std::string_view utf8Name);

// Process and thread identity and liveness.
struct ProcessInfo {
  bool exists = false;
  char state = 0;
  long threads = 0;
  uint64_t startTime = 0;
};
ProcessInfo readProcessInfo(pid_t pid);
// Parses the text of /proc/<pid>/stat.
ProcessInfo parseProcessStat(std::string_view text);
uint64_t ownStartTime();
uint64_t ownMutexId();  // pid << 32 | tid of the calling thread
// A holder is alive while its process runs (same start time, not a zombie).
bool holderAlive(const Holder& holder);
// The thread that owns a mutex still runs.
bool mutexOwnerAlive(const SyncState& sync, uint64_t owner);

// Waits for one of `count` objects; see platform::waitAny().
WaitResult waitObjects(Object* const* objects, size_t count, uint32_t timeoutMs);

// Wakes every thread waiting on the object, if any.
void wakeWaiters(SyncState& sync) noexcept;

inline void setError(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

}  // namespace platform::kernel_detail
