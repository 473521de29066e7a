// The public kernel-object classes over the object core.
#include "platform/kernel/kernel.h"

#include <utility>

#include "platform/kernel/kernel_internal.h"
#include "platform/text/utf.h"

namespace platform {

using kernel_detail::InitialState;
using kernel_detail::Kind;
using kernel_detail::Object;
using kernel_detail::openObject;
using kernel_detail::setError;

// ---- Waitable ----

Waitable::Waitable(Waitable&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

// Closes the handle held so far before taking over the other one, which is left empty. Without the
// self-check, moving an object onto itself would close its own handle and then store null.
Waitable& Waitable::operator=(Waitable&& other) noexcept {
  if (this != &other) {
    close();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

Waitable::~Waitable() { close(); }

bool Waitable::alreadyExisted() const noexcept { return object_ && object_->existed; }

// Clears object_ before the core gets the pointer, so a repeated close, or the destructor after an
// explicit close, can't pass the same pointer twice.
void Waitable::close() noexcept { kernel_detail::closeObject(std::exchange(object_, nullptr)); }

WaitResult Waitable::wait(uint32_t timeoutMs) { return platform::wait(*this, timeoutMs); }

// A wait on one object is a waitAny() over a one-element list, so both share the same checks, and
// a successful result carries index 0. The local pointer outlives the call that reads it.
WaitResult wait(Waitable& object, uint32_t timeoutMs) {
  Waitable* one = &object;
  return waitAny(std::span<Waitable* const>(&one, 1), timeoutMs);
}

WaitResult waitAny(std::span<Waitable* const> objects, uint32_t timeoutMs) {
  // The upper bound must be tested before the loop, because handles has room for exactly
  // kMaxWaitObjects entries.
  if (objects.empty() || objects.size() > kMaxWaitObjects) return WaitResult::failed();
  Object* handles[kMaxWaitObjects];
  for (size_t i = 0; i < objects.size(); ++i) {
    // One null pointer or closed handle fails the whole call before any waiting starts, so nothing
    // has been acquired by then. Positions are kept while copying, which lets the index in the
    // result refer to the caller's list.
    if (!objects[i] || !objects[i]->object_) return WaitResult::failed();
    handles[i] = objects[i]->object_;
  }
  return kernel_detail::waitObjects(handles, objects.size(), timeoutMs);
}

// ---- Opening by name ----

#define QZ_KERNEL_FACTORIES(Class, KindValue)                                \
  Class Class::open(std::u16string_view name, uint32_t* error) {             \
    return open(std::string_view(toUtf8(name)), error);                      \
  }                                                                          \
  Class Class::open(std::string_view name, uint32_t* error) {                \
    if (name.empty()) {                                                      \
      setError(error, kErrorInvalidName);                                    \
      return Class();                                                        \
    }                                                                        \
    return Class(openObject(KindValue, name, false, InitialState{}, error)); \
  }

// Each use defines both open() overloads of a class. An empty name is refused here because the
// creating functions use it for unnamed objects, which can't be looked up.
QZ_KERNEL_FACTORIES(Event, Kind::kEvent)
QZ_KERNEL_FACTORIES(Mutex, Kind::kMutex)
QZ_KERNEL_FACTORIES(Semaphore, Kind::kSemaphore)
#undef QZ_KERNEL_FACTORIES

// ---- Event ----

Event Event::create(bool manualReset, bool initiallySet, uint32_t* error) {
  return create(std::string_view(), manualReset, initiallySet, error);
}

Event Event::create(std::u16string_view name, bool manualReset, bool initiallySet, uint32_t* error) {
  return create(std::string_view(toUtf8(name)), manualReset, initiallySet, error);
}

Event Event::create(std::string_view name, bool manualReset, bool initiallySet, uint32_t* error) {
  InitialState init;
  init.manualReset = manualReset;
  init.signaled = initiallySet;
  return Event(openObject(Kind::kEvent, name, true, init, error));
}

bool Event::set() {
  if (!object_) return false;
  kernel_detail::SyncState& s = *object_->sync;
  // The flag is stored before the wake-up, so that a woken waiter finds it set. It is a flag and
  // not a counter: two calls with no wait between them leave an auto-reset event with one release,
  // not two.
  s.signaled.store(1);
  kernel_detail::wakeWaiters(s);
  return true;
}

bool Event::reset() {
  if (!object_) return false;
  // No wake-up is needed, since clearing the flag lets no waiter proceed.
  object_->sync->signaled.store(0);
  return true;
}

bool Event::pulse() {
  if (!object_) return false;
  kernel_detail::SyncState& s = *object_->sync;
  // Waiters that began before the generation moves may pass: all of them for
  // a manual-reset event, the one that takes the token for an auto-reset one.
  if (!s.manualReset) s.pulseToken.store(s.waiters.load() != 0 ? 1 : 0);
  // The token has to be in place before the generation moves, because a waiter may react to the
  // new generation at once. With three waiters on an auto-reset event the token is 1 and one of
  // them passes; with none it is 0 and the pulse is lost.
  s.pulseGeneration.fetch_add(1);
  s.signaled.store(0);
  kernel_detail::wakeWaiters(s);
  return true;
}

bool Event::isSet() const { return object_ && object_->sync->signaled.load() != 0; }

// ---- Mutex ----

Mutex Mutex::create(bool initialOwner, uint32_t* error) {
  return create(std::string_view(), initialOwner, error);
}

Mutex Mutex::create(std::u16string_view name, bool initialOwner, uint32_t* error) {
  return create(std::string_view(toUtf8(name)), initialOwner, error);
}

Mutex Mutex::create(std::string_view name, bool initialOwner, uint32_t* error) {
  InitialState init;
  // For a mutex, the signaled field of the initial state carries initial ownership: true means it
  // starts out owned, not free.
  init.signaled = initialOwner;
  return Mutex(openObject(Kind::kMutex, name, true, init, error));
}

bool Mutex::release(uint32_t* error) {
  if (!object_) {
    setError(error, kErrorInvalidHandle);
    return false;
  }
  kernel_detail::SyncState& s = *object_->sync;
  // Past this check the caller is the owner, so the recursion count below is changed without
  // contention from other threads' releases.
  if (s.owner.load() != kernel_detail::ownMutexId()) {
    setError(error, kErrorNotOwner);
    return false;
  }
  // After three acquisitions the count goes 3, 2, 1, 0. The first two releases succeed but leave
  // the mutex owned, and only the last one frees it and wakes waiters.
  if (--s.recursion == 0) {
    // Cleared before owner, since storing 0 in owner lets another thread take the mutex at once;
    // clearing it afterwards could erase the new owner's value.
    s.ownerStart.store(0);
    s.owner.store(0);
    kernel_detail::wakeWaiters(s);
  }
  setError(error, kErrorSuccess);
  return true;
}

// ---- Semaphore ----

Semaphore Semaphore::create(int32_t initialCount, int32_t maximumCount, uint32_t* error) {
  return create(std::string_view(), initialCount, maximumCount, error);
}

Semaphore Semaphore::create(std::u16string_view name, int32_t initialCount, int32_t maximumCount,
                            uint32_t* error) {
  return create(std::string_view(toUtf8(name)), initialCount, maximumCount, error);
}

Semaphore Semaphore::create(std::string_view name, int32_t initialCount, int32_t maximumCount,
                            uint32_t* error) {
  // An initial count of 0 is valid and makes the first wait block until a release. The counts are
  // checked before the name is looked up, so bad values fail even when the named semaphore already
  // exists.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    setError(error, kErrorInvalidParameter);
    return Semaphore();
  }
  InitialState init;
  init.count = initialCount;
  init.maximum = maximumCount;
  return Semaphore(openObject(Kind::kSemaphore, name, true, init, error));
}

bool Semaphore::release(int32_t count, int32_t* previous, uint32_t* error) {
  if (!object_) {
    setError(error, kErrorInvalidHandle);
    return false;
  }
  if (count <= 0) {
    setError(error, kErrorInvalidParameter);
    return false;
  }
  kernel_detail::SyncState& s = *object_->sync;
  int32_t current = s.count.load();
  do {
    // The sum is formed in 64 bits because 2147483647 + 1 would overflow int32_t. With a maximum
    // of 5 and a count of 4, releasing 2 gives 6 and is refused. A failed exchange reloads
    // current, so this limit is tested again against the fresh count before each retry.
    if (static_cast<int64_t>(current) + count > s.maximum) {
      setError(error, kErrorTooManyPosts);
      return false;
    }
  } while (!s.count.compare_exchange_weak(current, current + count));
  // Here current is the value that the exchange replaced: releasing 2 at a count of 3 reports 3
  // and leaves 5. On failure the caller's variable is not written.
  if (previous) *previous = current;
  kernel_detail::wakeWaiters(s);
  setError(error, kErrorSuccess);
  return true;
}

// ---- FileMapping ----

FileMapping::FileMapping(FileMapping&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

// Same order as for Waitable: the old mapping is closed first, so pointers obtained from its
// data() must no longer be used after the assignment.
FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    close();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

FileMapping::~FileMapping() { close(); }

void FileMapping::close() noexcept { kernel_detail::closeObject(std::exchange(object_, nullptr)); }

bool FileMapping::alreadyExisted() const noexcept { return object_ && object_->existed; }

// The pointer is tied to this handle and must not be used after close(). Moving the handle passes
// the object on, so the address stays the same.
void* FileMapping::data() const noexcept { return object_ ? object_->data : nullptr; }

size_t FileMapping::size() const noexcept { return object_ ? object_->dataSize : 0; }

FileMapping FileMapping::create(size_t size, uint32_t* error) {
  return create(std::string_view(), size, error);
}

FileMapping FileMapping::create(std::u16string_view name, size_t size, uint32_t* error) {
  return create(std::string_view(toUtf8(name)), size, error);
}

FileMapping FileMapping::create(std::string_view name, size_t size, uint32_t* error) {
  // The limit of 2^40 bytes is itself allowed. The shift is done on a size_t because a plain int
  // could not hold the result.
  if (size == 0 || size > (size_t{1} << 40)) {
    setError(error, kErrorInvalidParameter);
    return FileMapping();
  }
  InitialState init;
  init.dataSize = size;
  return FileMapping(openObject(Kind::kMapping, name, true, init, error));
}

FileMapping FileMapping::open(std::u16string_view name, uint32_t* error) {
  return open(std::string_view(toUtf8(name)), error);
}

FileMapping FileMapping::open(std::string_view name, uint32_t* error) {
  if (name.empty()) {
    setError(error, kErrorInvalidName);
    return FileMapping();
  }
  // The default initial state requests no size, unlike create(), so the caller has to read size()
  // to learn how much memory it got.
  return FileMapping(openObject(Kind::kMapping, name, false, InitialState{}, error));
}

}  // namespace platform
