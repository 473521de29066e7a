// Waiting on kernel objects.
//
// Every object has one futex word, `seq`, bumped by each change that may let
// a waiter through. A waiter counts itself in `waiters`, reads `seq`, tries
// to take the object and, failing that, sleeps on `seq` until it moves. With
// several objects it sleeps on all their words at once (futex_waitv). The
// futexes are shared (no private flag), so waiters and wakers may sit in
// different processes.
//
// A mutex owned by a thread that has ended is found by polling the owner's
// liveness while waiting: every kOwnerPollNs, or less often for each of many
// waiters, so that all of them together look about kOwnerPollers times in
// that time (looking reads /proc, and hundreds of waiters that each looked
// every kOwnerPollNs would keep several processors busy between them).
#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/kernel/kernel_internal.h"
#include "platform/time/clock.h"

namespace platform::kernel_detail {

namespace {

constexpr uint64_t kOwnerPollNs = 20'000'000;      // dead mutex owners are seen within about this
constexpr uint32_t kOwnerPollers = 4;              // looks at an owner per kOwnerPollNs, all waiters together
constexpr uint64_t kSimulatedSliceNs = 1'000'000;  // real-time slice of a wait on simulated time
constexpr uint64_t kNoDeadline = UINT64_MAX;
constexpr uint64_t kMutexSpinNs = 5'000;  // how long a contended mutex is retried before the slow path
// How long a wait for one event watches it before it sleeps. A peer that answers at once (a
// request and its reply between two processes) is seen without two trips through the scheduler;
// a wait that lasts longer pays this much CPU time once.
constexpr uint64_t kEventSpinNs = 20'000;

#ifndef SYS_futex_waitv
constexpr long SYS_futex_waitv = 449;
#endif

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

uint32_t* futexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

uint64_t monotonicNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

timespec toTimespec(uint64_t ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
}

// Sleeps until one of the words differs from its expected value, a wake-up,
// or the absolute CLOCK_MONOTONIC time `until`.
void sleepOn(Object* const* objects, const uint32_t* expected, size_t count, uint64_t until) {
  timespec ts = toTimespec(until);
  const timespec* timeout = until == kNoDeadline ? nullptr : &ts;
  if (count > 1) {
    std::array<futex_waitv, kMaxWaitObjects> waits{};
    for (size_t i = 0; i < count; ++i) {
      waits[i].val = expected[i];
      waits[i].uaddr = reinterpret_cast<uintptr_t>(futexWord(objects[i]->sync->seq));
      waits[i].flags = FUTEX_32;
    }
    if (::syscall(SYS_futex_waitv, waits.data(), count, 0, timeout, CLOCK_MONOTONIC) == 0 ||
        errno != ENOSYS) {
      return;
    }
    // A kernel without futex_waitv: poll the first word in short slices.
    const uint64_t slice = monotonicNow() + 1'000'000;
    if (until > slice) ts = toTimespec(slice);
    timeout = &ts;
  }
  ::syscall(SYS_futex, futexWord(objects[0]->sync->seq), FUTEX_WAIT_BITSET, expected[0], timeout, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

// The time until a waiter looks at the owners of the mutexes it waits on again: kOwnerPollNs, times
// the waiters of the most waited-on mutex per kOwnerPollers.
uint64_t ownerPollInterval(Object* const* objects, size_t count) {
  uint64_t most = 1;
  for (size_t i = 0; i < count; ++i) {
    if (objects[i]->kind == Kind::kMutex) most = std::max<uint64_t>(most, objects[i]->sync->waiters.load());
  }
  return kOwnerPollNs * ((most + kOwnerPollers - 1) / kOwnerPollers);
}

// A number below `range` (> 0), different in each thread and each call.
uint64_t jitter(uint64_t range) {
  thread_local uint64_t state = 0;
  if (state == 0) state = (monotonicNow() ^ reinterpret_cast<uintptr_t>(&state)) | 1;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state % range;
}

enum class Take { kNo, kSignaled, kAbandoned, kFailed };

// Tries to take the object without blocking. `pulseSnapshot` is the pulse
// generation seen when the wait began (nullptr before the wait registered).
Take tryTake(Object& object, const uint32_t* pulseSnapshot, bool checkOwner, uint64_t self) {
  SyncState& s = *object.sync;
  switch (object.kind) {
    case Kind::kEvent: {
      const bool pulsed = pulseSnapshot && *pulseSnapshot != s.pulseGeneration.load();
      if (s.manualReset) return s.signaled.load() || pulsed ? Take::kSignaled : Take::kNo;
      uint32_t expected = 1;
      if (s.signaled.compare_exchange_strong(expected, 0)) return Take::kSignaled;
      expected = 1;
      if (pulsed && s.pulseToken.compare_exchange_strong(expected, 0)) return Take::kSignaled;
      return Take::kNo;
    }
    case Kind::kSemaphore: {
      int32_t count = s.count.load();
      while (count > 0) {
        if (s.count.compare_exchange_weak(count, count - 1)) return Take::kSignaled;
      }
      return Take::kNo;
    }
    case Kind::kMutex: {
      uint64_t owner = s.owner.load();
      if (owner == self) {
        if (s.recursion == UINT32_MAX) return Take::kFailed;
        ++s.recursion;
        return Take::kSignaled;
      }
      Take result = Take::kSignaled;
      if (owner != 0) {
        if (!checkOwner || mutexOwnerAlive(s, owner)) return Take::kNo;
        // The owner has ended without releasing: take it over. Its start time
        // is cleared first so that nobody judges the new owner by it.
        s.ownerStart.store(0);
        result = Take::kAbandoned;
      }
      if (!s.owner.compare_exchange_strong(owner, self)) return Take::kNo;
      s.recursion = 1;
      s.ownerStart.store(ownStartTime());
      return result;
    }
    case Kind::kMapping:
      break;
  }
  return Take::kFailed;
}

WaitResult resultOf(Take take, uint32_t index) {
  return take == Take::kSignaled    ? WaitResult::signaled(index)
         : take == Take::kAbandoned ? WaitResult::abandoned(index)
                                    : WaitResult::failed();
}

// Counts the waiter in every object for the length of the wait.
class Registration {
 public:
  Registration(Object* const* objects, size_t count) : objects_(objects), count_(count) {
    for (size_t i = 0; i < count_; ++i) objects_[i]->sync->waiters.fetch_add(1);
  }
  ~Registration() {
    for (size_t i = 0; i < count_; ++i) objects_[i]->sync->waiters.fetch_sub(1);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Object* const* objects_;
  size_t count_;
};

}  // namespace

void wakeWaiters(SyncState& sync) noexcept {
  sync.seq.fetch_add(1);
  if (sync.waiters.load() != 0) {
    ::syscall(SYS_futex, futexWord(sync.seq), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  }
}

WaitResult waitObjects(Object* const* objects, size_t count, uint32_t timeoutMs) {
  if (count == 0 || count > kMaxWaitObjects) return WaitResult::failed();
  bool hasMutex = false;
  for (size_t i = 0; i < count; ++i) {
    if (!objects[i] || !objects[i]->sync) return WaitResult::failed();
    hasMutex = hasMutex || objects[i]->kind == Kind::kMutex;
  }
  const uint64_t self = hasMutex ? ownMutexId() : 0;

  // A lone mutex held by someone else is most often released within a few
  // microseconds (the holder copies a little memory and lets go). Trying again
  // for that long is far cheaper than asking whether the owner still lives
  // (which reads /proc) and sleeping on the futex.
  if (count == 1 && hasMutex) {
    SyncState& s = *objects[0]->sync;
    const Take first = tryTake(*objects[0], nullptr, false, self);
    if (first != Take::kNo) return resultOf(first, 0);
    const uint64_t spinUntil = monotonicNow() + kMutexSpinNs;
    for (uint32_t round = 1;; ++round) {
      if (s.owner.load(std::memory_order_relaxed) == 0) {
        if (tryTake(*objects[0], nullptr, false, self) == Take::kSignaled) return WaitResult::signaled(0);
      }
      if (round % 16 == 0 && monotonicNow() >= spinUntil) break;
      cpuRelax();
    }
  }

  // A lone event is watched for a short while before the wait sleeps (not under a simulated clock,
  // whose waits are about simulated time).
  if (count == 1 && objects[0]->kind == Kind::kEvent && timeoutMs != 0 && !clock().simulated()) {
    SyncState& s = *objects[0]->sync;
    const uint64_t spinUntil = monotonicNow() + kEventSpinNs;
    for (uint32_t round = 0;; ++round) {
      if (s.signaled.load(std::memory_order_relaxed) != 0 &&
          tryTake(*objects[0], nullptr, false, 0) == Take::kSignaled) {
        return WaitResult::signaled(0);
      }
      if (round % 16 == 15 && monotonicNow() >= spinUntil) break;
      cpuRelax();
    }
  }

  for (size_t i = 0; i < count; ++i) {
    Take take = tryTake(*objects[i], nullptr, true, self);
    if (take != Take::kNo) return resultOf(take, static_cast<uint32_t>(i));
  }
  if (timeoutMs == 0) return WaitResult::timeout();

  Clock& timeSource = clock();
  const bool simulated = timeSource.simulated();
  const bool infinite = timeoutMs == kInfinite;
  const uint64_t timeoutNs = static_cast<uint64_t>(timeoutMs) * 1'000'000ull;
  const uint64_t deadline =
      infinite ? kNoDeadline : (simulated ? timeSource.monotonicNs() : monotonicNow()) + timeoutNs;

  Registration registration(objects, count);
  std::array<uint32_t, kMaxWaitObjects> pulses{};
  std::array<uint32_t, kMaxWaitObjects> seqs{};
  for (size_t i = 0; i < count; ++i) pulses[i] = objects[i]->sync->pulseGeneration.load();
  // The first look comes kOwnerPollNs and a random part of an interval from now, so that waiters
  // that began together do not look together.
  uint64_t nextOwnerCheck =
      monotonicNow() + kOwnerPollNs + (hasMutex ? jitter(ownerPollInterval(objects, count)) : 0);

  for (;;) {
    for (size_t i = 0; i < count; ++i) seqs[i] = objects[i]->sync->seq.load();
    uint64_t realNow = monotonicNow();
    const bool checkOwner = hasMutex && realNow >= nextOwnerCheck;
    if (checkOwner) nextOwnerCheck = realNow + ownerPollInterval(objects, count);
    for (size_t i = 0; i < count; ++i) {
      Take take = tryTake(*objects[i], &pulses[i], checkOwner, self);
      if (take != Take::kNo) return resultOf(take, static_cast<uint32_t>(i));
    }
    uint64_t until = kNoDeadline;
    if (!infinite) {
      const uint64_t now = simulated ? timeSource.monotonicNs() : realNow;
      if (now >= deadline) return WaitResult::timeout();
      until = simulated ? realNow + kSimulatedSliceNs : deadline;
    }
    if (hasMutex && nextOwnerCheck < until) until = nextOwnerCheck;
    sleepOn(objects, seqs.data(), count, until);
  }
}

}  // namespace platform::kernel_detail
