// Kernel objects of the panel: file mappings (shared memory), mutexes, events
// and semaphores, named or unnamed, with waits on one or several of them.
//
// Named objects are shared by every process of the same panel (see
// objectScope() in platform/panel/panel_root.h); the prefixes "Global\" and
// "Local\" are accepted and both mean this panel. A named object lives while
// some live process holds a handle to it: when the last holder closes it (or
// dies), the object is gone and the next create makes a fresh one. Objects
// left behind by a crashed process never block a new start.
//
// All names share one namespace: opening a name that belongs to an object of
// another kind fails with kErrorInvalidHandle.
//
// Handles are move-only. A handle may be used by several threads at once, but
// must not be closed or destroyed while another thread still uses it.
//
// Time-outs are in milliseconds, kInfinite waits forever. They are measured on
// platform::clock(): with a simulated clock, waits poll in short real-time
// slices and time out against the simulated time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The error codes that files and kernel objects share (kErrorFileNotFound when a name has no object,
// kErrorAccessDenied, kErrorInvalidHandle, kErrorAlreadyExists, ...).
#include "platform/fs/last_error.h"

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The operating-system generation this panel counts as. A name's "Global\" prefix asks for the namespace
// that every session of the system shares on major version 5 or later; the panel's named objects live in
// one namespace that all its processes share, which is that namespace, so the panel reports version 5.
inline constexpr uint32_t kPanelSystemMajorVersion = 5;

// Error codes, with the values that the panel's code and messages use.
inline constexpr uint32_t kErrorFilenameTooLong = 206;  // name longer than kMaxObjectName
inline constexpr uint32_t kErrorNotOwner = 288;         // mutex released by a thread that does not own it
inline constexpr uint32_t kErrorTooManyPosts = 298;     // semaphore released beyond its maximum

// Longest object name in UTF-16 units, after the "Global\" / "Local\" prefix.
inline constexpr size_t kMaxObjectName = 260;
// Most objects that one waitAny() takes.
inline constexpr size_t kMaxWaitObjects = 64;

// Outcome of a wait.
class WaitResult {
 public:
  enum class Kind : uint8_t { kSignaled, kAbandoned, kTimeout, kFailed };

  static constexpr WaitResult signaled(uint32_t index = 0) { return {Kind::kSignaled, index}; }
  static constexpr WaitResult abandoned(uint32_t index = 0) { return {Kind::kAbandoned, index}; }
  static constexpr WaitResult timeout() { return {Kind::kTimeout, 0}; }
  static constexpr WaitResult failed() { return {Kind::kFailed, 0}; }

  constexpr Kind kind() const { return kind_; }
  // Index of the object that ended the wait (signaled or abandoned).
  constexpr uint32_t index() const { return index_; }
  constexpr bool isSignaled() const { return kind_ == Kind::kSignaled; }
  constexpr bool isAbandoned() const { return kind_ == Kind::kAbandoned; }
  constexpr bool isTimeout() const { return kind_ == Kind::kTimeout; }
  constexpr bool isFailed() const { return kind_ == Kind::kFailed; }
  // Acquired: signaled, or a mutex taken over from a dead owner.
  constexpr bool acquired() const { return isSignaled() || isAbandoned(); }

  // The classic wait code: 0 + index, 0x80 + index (abandoned), 0x102 (time-out), 0xFFFFFFFF (failed).
  constexpr uint32_t code() const {
    switch (kind_) {
      case Kind::kSignaled:
        return index_;
      case Kind::kAbandoned:
        return 0x80u + index_;
      case Kind::kTimeout:
        return 0x102u;
      default:
        return 0xFFFFFFFFu;
    }
  }

  constexpr bool operator==(const WaitResult&) const = default;

 private:
  constexpr WaitResult(Kind kind, uint32_t index) : kind_(kind), index_(index) {}
  Kind kind_;
  uint32_t index_;
};

namespace kernel_detail {
struct Object;  // one open handle: the mapped object and what this handle knows about it
}

// Common base of the objects that can be waited on. Not copyable; movable.
class Waitable {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  Waitable(Waitable&& other) noexcept;
  Waitable& operator=(Waitable&& other) noexcept;
  virtual ~Waitable();

  bool valid() const noexcept { return object_ != nullptr; }
  explicit operator bool() const noexcept { return valid(); }
  // True when create() opened a named object that existed before.
  bool alreadyExisted() const noexcept;
  // Closes the handle (also done by the destructor).
  void close() noexcept;

  // Waits for this object; see platform::wait().
  WaitResult wait(uint32_t timeoutMs = kInfinite);

 protected:
  Waitable() = default;
  explicit Waitable(kernel_detail::Object* object) : object_(object) {}
  kernel_detail::Object* object_ = nullptr;

  friend WaitResult waitAny(std::span<Waitable* const> objects, uint32_t timeoutMs);
};

// Waits until the object is signaled (and takes it: an auto-reset event is
// reset, a semaphore's count drops by one, a mutex becomes owned by the
// calling thread), or the time runs out. A mutex whose owner thread or
// process ended without releasing it is taken with the abandoned result.
WaitResult wait(Waitable& object, uint32_t timeoutMs);

// Waits until one of the objects is signaled and takes it; when several are,
// the lowest index wins. Fails for an empty list, more than kMaxWaitObjects
// objects or an invalid handle.
WaitResult waitAny(std::span<Waitable* const> objects, uint32_t timeoutMs);

// In the creating functions below, `error` (when given) receives
// kErrorSuccess for a fresh object, kErrorAlreadyExists when a named object
// existed and was opened, or the reason of a failure (the returned object is
// then not valid). An empty name makes an unnamed object, private to the
// process.

class Event : public Waitable {
 public:
  Event() = default;

  // Unnamed event.
  static Event create(bool manualReset, bool initiallySet, uint32_t* error = nullptr);
  // Creates the named event, or opens it when it exists (the flags are then
  // ignored).
  static Event create(std::u16string_view name, bool manualReset, bool initiallySet,
                      uint32_t* error = nullptr);
  static Event create(std::string_view utf8Name, bool manualReset, bool initiallySet,
                      uint32_t* error = nullptr);
  // Opens an existing named event; kErrorFileNotFound when there is none.
  static Event open(std::u16string_view name, uint32_t* error = nullptr);
  static Event open(std::string_view utf8Name, uint32_t* error = nullptr);

  // Signals the event. A manual-reset event stays set until reset() and
  // releases every waiter; an auto-reset event releases one waiter and resets.
  bool set();
  bool reset();
  // Releases the threads waiting right now (all for manual reset, at most one
  // for auto reset) and leaves the event reset.
  bool pulse();
  // True while the event is set (a snapshot; does not take it).
  bool isSet() const;

 private:
  using Waitable::Waitable;
};

class Mutex : public Waitable {
 public:
  Mutex() = default;

  // Unnamed mutex; owned by the calling thread when initialOwner is true.
  static Mutex create(bool initialOwner, uint32_t* error = nullptr);
  // Creates the named mutex, or opens it when it exists (initialOwner is then
  // ignored).
  static Mutex create(std::u16string_view name, bool initialOwner, uint32_t* error = nullptr);
  static Mutex create(std::string_view utf8Name, bool initialOwner, uint32_t* error = nullptr);
  static Mutex open(std::u16string_view name, uint32_t* error = nullptr);
  static Mutex open(std::string_view utf8Name, uint32_t* error = nullptr);

  // Ownership is recursive: the owning thread may wait again, and must release
  // as often as it acquired. release() by any other thread fails with
  // kErrorNotOwner.
  bool release(uint32_t* error = nullptr);

 private:
  using Waitable::Waitable;
};

class Semaphore : public Waitable {
 public:
  Semaphore() = default;

  // 0 <= initialCount <= maximumCount, maximumCount > 0; else kErrorInvalidParameter.
  static Semaphore create(int32_t initialCount, int32_t maximumCount, uint32_t* error = nullptr);
  // Creates the named semaphore, or opens it when it exists (the counts are
  // then ignored).
  static Semaphore create(std::u16string_view name, int32_t initialCount, int32_t maximumCount,
                          uint32_t* error = nullptr);
  static Semaphore create(std::string_view utf8Name, int32_t initialCount, int32_t maximumCount,
                          uint32_t* error = nullptr);
  static Semaphore open(std::u16string_view name, uint32_t* error = nullptr);
  static Semaphore open(std::string_view utf8Name, uint32_t* error = nullptr);

  // Adds `count` (> 0) to the count; `previous` receives the count before.
  // Fails with kErrorTooManyPosts, changing nothing, when the count would pass
  // the maximum.
  bool release(int32_t count = 1, int32_t* previous = nullptr, uint32_t* error = nullptr);

 private:
  using Waitable::Waitable;
};

// Shared memory. The whole object is mapped read/write for the life of the
// handle; fresh memory is zero.
class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  ~FileMapping();

  // Unnamed memory of `size` (> 0) bytes.
  static FileMapping create(size_t size, uint32_t* error = nullptr);
  // Creates the named mapping of `size` (> 0) bytes, or opens it when it
  // exists. An existing mapping keeps its own size (size() tells it); one
  // smaller than `size` is refused with kErrorInvalidParameter.
  static FileMapping create(std::u16string_view name, size_t size, uint32_t* error = nullptr);
  static FileMapping create(std::string_view utf8Name, size_t size, uint32_t* error = nullptr);
  static FileMapping open(std::u16string_view name, uint32_t* error = nullptr);
  static FileMapping open(std::string_view utf8Name, uint32_t* error = nullptr);

  bool valid() const noexcept { return object_ != nullptr; }
  explicit operator bool() const noexcept { return valid(); }
  bool alreadyExisted() const noexcept;
  void* data() const noexcept;
  size_t size() const noexcept;
  void close() noexcept;

 private:
  explicit FileMapping(kernel_detail::Object* object) : object_(object) {}
  kernel_detail::Object* object_ = nullptr;
};

// Private memory of the process (no kernel object). Reserves `size` bytes of
// address space, readable and writable; a page gets memory when it is first
// touched and reads as zero. Null when the system refuses. Allocates nothing
// from the heap, so an allocator may use it.
void* reserveMemory(size_t size) noexcept;
// The system's large page: 2 MB.
inline constexpr size_t kLargePageSize = size_t{2} << 20;
// As reserveMemory, for a range that will be filled soon and mostly: the range starts on a large page and
// is marked for the system's transparent large pages, so that a first touch fills 2 MB at once rather
// than one small page (where the system has them on, and a large page is free; otherwise it gets small
// pages). Only the whole large pages of the range can get one. Given back with releaseMemory.
void* reserveLargeMemory(size_t size) noexcept;
// Gives a range of reserveMemory() back.
void releaseMemory(void* address, size_t size) noexcept;
// Hands the memory behind part of such a range back to the system at once; the addresses stay
// reserved and read as zero when touched again.
void discardMemory(void* address, size_t size) noexcept;
// The panel's total physical memory in bytes.
uint64_t physicalMemorySize() noexcept;

}  // namespace platform
