#include "platform/kernel/kernel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_internal.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class KernelTest : public ::testing::Test {
 protected:
  qztest::TempPanel panel_;
};

std::atomic<uint32_t>* word(FileMapping& map, size_t index = 0) {
  return reinterpret_cast<std::atomic<uint32_t>*>(static_cast<char*>(map.data()) + 4 * index);
}

// Segments of the current scope left in /dev/shm.
std::vector<std::string> segmentsOfScope() {
  std::vector<std::string> found;
  const std::string prefix = "qz." + std::to_string(::geteuid()) + "." + objectScope() + ".";
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

long elapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// ---------------------------------------------------------------- names ----

TEST_F(KernelTest, PrefixesAndEncodingsNameTheSameObject) {
  uint32_t error = 99;
  Event first = Event::create(u"Global\\BackLightWakeUp", true, false, &error);
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_FALSE(first.alreadyExisted());

  for (const char* alias : {"BackLightWakeUp", "Local\\BackLightWakeUp", "GLOBAL\\BackLightWakeUp"}) {
    SCOPED_TRACE(alias);
    Event other = Event::create(std::string_view(alias), false, true, &error);
    ASSERT_TRUE(other.valid());
    EXPECT_EQ(error, kErrorAlreadyExists);
    EXPECT_TRUE(other.alreadyExisted());
    EXPECT_FALSE(other.isSet());  // the flags of a second create are ignored
    other.set();
    EXPECT_TRUE(first.isSet());
    first.reset();
  }
  // Names are case-sensitive and may hold any character.
  Event differentCase = Event::create("backlightwakeup", true, false, &error);
  EXPECT_EQ(error, kErrorSuccess);
  Event odd = Event::create(u"Ä/..\\ %x\u4E2D", true, false, &error);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_TRUE(Event::open(u"Ä/..\\ %x\u4E2D").valid());
}

TEST_F(KernelTest, BadNamesAndMissingObjectsAreRefused) {
  struct Case {
    std::u16string name;
    uint32_t createError;  // what create gives
    uint32_t openError;    // what open gives
  };
  const std::vector<Case> cases = {
      {u"Global\\", kErrorInvalidName, kErrorInvalidName},
      {std::u16string(u"a\0b", 3), kErrorInvalidName, kErrorInvalidName},
      {std::u16string(261, u'x'), kErrorFilenameTooLong, kErrorFilenameTooLong},
      {u"Global\\" + std::u16string(260, u'y'), kErrorSuccess, kErrorFileNotFound},
      {u"NoSuchObject", kErrorSuccess, kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    uint32_t error = 99;
    Mutex opened = Mutex::open(c.name, &error);
    EXPECT_FALSE(opened.valid());
    EXPECT_EQ(error, c.openError);
    Mutex created = Mutex::create(c.name, false, &error);
    EXPECT_EQ(created.valid(), c.createError == kErrorSuccess);
    EXPECT_EQ(error, c.createError);
  }
  // Two long names that differ only at their end are two objects.
  const std::u16string stem(250, u'z');
  Semaphore a = Semaphore::create(stem + u"-A", 0, 5);
  Semaphore b = Semaphore::create(stem + u"-B", 0, 5);
  ASSERT_TRUE(a.valid() && b.valid());
  EXPECT_FALSE(b.alreadyExisted());
  a.release();
  EXPECT_TRUE(b.wait(0).isTimeout());
  EXPECT_TRUE(a.wait(0).isSignaled());
}

TEST_F(KernelTest, KindsDoNotMix) {
  enum K { kEvent, kMutex, kSemaphore, kMapping };
  auto create = [](K kind, const std::string& name, uint32_t* error) -> bool {
    switch (kind) {
      case kEvent:
        return Event::create(name, true, false, error).valid();
      case kMutex:
        return Mutex::create(name, false, error).valid();
      case kSemaphore:
        return Semaphore::create(name, 0, 1, error).valid();
      case kMapping:
        return FileMapping::create(name, 64, error).valid();
    }
    return false;
  };
  auto open = [](K kind, const std::string& name, uint32_t* error) -> bool {
    switch (kind) {
      case kEvent:
        return Event::open(name, error).valid();
      case kMutex:
        return Mutex::open(name, error).valid();
      case kSemaphore:
        return Semaphore::open(name, error).valid();
      case kMapping:
        return FileMapping::open(name, error).valid();
    }
    return false;
  };
  Event keepEvent = Event::create("obj0", true, false);
  Mutex keepMutex = Mutex::create("obj1", false);
  Semaphore keepSemaphore = Semaphore::create("obj2", 0, 1);
  FileMapping keepMapping = FileMapping::create("obj3", 64);
  for (int held = kEvent; held <= kMapping; ++held) {
    const std::string name = "obj" + std::to_string(held);
    for (int other = kEvent; other <= kMapping; ++other) {
      SCOPED_TRACE(name + " as kind " + std::to_string(other));
      uint32_t error = 99;
      if (held == other) {
        EXPECT_TRUE(open(K(other), name, &error));
        EXPECT_EQ(error, kErrorAlreadyExists);
      } else {
        EXPECT_FALSE(open(K(other), name, &error));
        EXPECT_EQ(error, kErrorInvalidHandle);
        EXPECT_FALSE(create(K(other), name, &error));
        EXPECT_EQ(error, kErrorInvalidHandle);
      }
    }
  }
}

// ------------------------------------------------------------- lifetime ----

TEST_F(KernelTest, ObjectLivesWhileHeldAndIsFreshAfterLastClose) {
  uint32_t error = 99;
  {
    Semaphore s = Semaphore::create("Counter", 3, 10, &error);
    EXPECT_EQ(error, kErrorSuccess);
    Semaphore again = Semaphore::open("Counter", &error);
    EXPECT_EQ(error, kErrorAlreadyExists);
    s.close();
    // Still held through `again`: the state survives.
    Semaphore third = Semaphore::create("Counter", 0, 1, &error);
    EXPECT_EQ(error, kErrorAlreadyExists);
    int32_t previous = -1;
    EXPECT_TRUE(third.release(1, &previous));
    EXPECT_EQ(previous, 3);
    EXPECT_FALSE(segmentsOfScope().empty());
  }
  // Every handle closed: the segment is gone and the next create starts over.
  EXPECT_TRUE(segmentsOfScope().empty());
  EXPECT_FALSE(Semaphore::open("Counter", &error).valid());
  EXPECT_EQ(error, kErrorFileNotFound);
  Semaphore fresh = Semaphore::create("Counter", 0, 1, &error);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_TRUE(fresh.wait(0).isTimeout());
}

TEST_F(KernelTest, SegmentsAreOwnerOnly) {
  Mutex m = Mutex::create("Global\\RuntimeIsActive", true);
  FileMapping map = FileMapping::create("PointXchgMemMap", 4096);
  const auto names = segmentsOfScope();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    const auto perms = std::filesystem::status("/dev/shm/" + name).permissions();
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << name;
  }
}

TEST_F(KernelTest, FileMappingSizesAndSharing) {
  uint32_t error = 99;
  FileMapping map = FileMapping::create("Global\\OCLServerConnectionPointDataBufferFile", 528, &error);
  ASSERT_TRUE(map.valid());
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_EQ(map.size(), 528u);
  const auto* bytes = static_cast<const unsigned char*>(map.data());
  EXPECT_TRUE(std::all_of(bytes, bytes + 528, [](unsigned char b) { return b == 0; }));
  std::memcpy(map.data(), "hello", 6);

  // A smaller create opens the existing mapping with its own size.
  FileMapping small = FileMapping::create("Global\\OCLServerConnectionPointDataBufferFile", 16, &error);
  ASSERT_TRUE(small.valid());
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_EQ(small.size(), 528u);
  EXPECT_STREQ(static_cast<const char*>(small.data()), "hello");
  // A larger one is refused: the caller would write past the end.
  FileMapping large = FileMapping::create("Global\\OCLServerConnectionPointDataBufferFile", 529, &error);
  EXPECT_FALSE(large.valid());
  EXPECT_EQ(error, kErrorInvalidParameter);
  EXPECT_FALSE(FileMapping::create("zero", 0, &error).valid());
  EXPECT_EQ(error, kErrorInvalidParameter);

  // More than the shared memory can hold fails at once and leaves nothing.
  struct statvfs fs {};
  if (::statvfs("/dev/shm", &fs) == 0 && uint64_t(fs.f_blocks) * fs.f_frsize < (uint64_t{1} << 40)) {
    EXPECT_FALSE(FileMapping::create("huge", size_t{1} << 40, &error).valid());
    EXPECT_EQ(error, kErrorNotEnoughMemory);
    EXPECT_EQ(segmentsOfScope().size(), 1u);
  }

  FileMapping unnamed = FileMapping::create(1 << 20, &error);
  ASSERT_TRUE(unnamed.valid());
  EXPECT_EQ(unnamed.size(), size_t{1} << 20);
  static_cast<char*>(unnamed.data())[(1 << 20) - 1] = 1;

  FileMapping moved = std::move(map);
  EXPECT_FALSE(map.valid());
  EXPECT_STREQ(static_cast<const char*>(moved.data()), "hello");
}

#ifndef QZ_SANITIZED
// A process that has no address space left for the mapping fails its open; the object, which its
// creator still holds, stays for everyone else.
TEST_F(KernelTest, AnOpenWithoutRoomForTheMappingLeavesTheObjectInPlace) {
  constexpr size_t kSize = size_t{64} << 20;
  FileMapping held = FileMapping::create("Global\\qzHeldMapping", kSize);
  ASSERT_TRUE(held.valid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for a little more than what the process has mapped already, not for the mapping.
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlimit room{static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{8} << 20),
                      RLIM_INFINITY};
    if (pages <= 0 || ::setrlimit(RLIMIT_AS, &room) != 0) ::_exit(2);
    uint32_t error = 0;
    const bool opened = FileMapping::open("Global\\qzHeldMapping", &error).valid();
    ::_exit(!opened && error == kErrorNotEnoughMemory ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  FileMapping again = FileMapping::open("Global\\qzHeldMapping");
  EXPECT_TRUE(again.valid()) << "the object was removed while its creator held it";
}
#endif

// --------------------------------------------------- events, in process ----

// Starts `n` threads that each wait once on `event` (up to `timeoutMs`) and
// counts the ones that got through.
struct Waiters {
  std::atomic<int> started{0};
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;

  Waiters(Waitable& object, int n, uint32_t timeoutMs) {
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([this, &object, timeoutMs] {
        started.fetch_add(1);
        if (object.wait(timeoutMs).isSignaled()) passed.fetch_add(1);
      });
    }
    qztest::waitUntil([&] { return started.load() == n; }, 10s);
    std::this_thread::sleep_for(50ms);  // let them reach the wait
  }
  ~Waiters() { join(); }
  void join() {
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

TEST_F(KernelTest, AutoResetReleasesOneWaiterPerSetManualResetAll) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    Event autoEvent = named ? Event::create("auto", false, false) : Event::create(false, false);
    {
      Waiters waiters(autoEvent, 4, 20000);
      for (int n = 1; n <= 4; ++n) {
        autoEvent.set();
        ASSERT_TRUE(qztest::waitUntil([&] { return waiters.passed.load() == n; }, 10s));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(waiters.passed.load(), n);  // exactly one per set
        EXPECT_FALSE(autoEvent.isSet());
      }
    }
    // Two sets before anyone waits are one signal.
    autoEvent.set();
    autoEvent.set();
    EXPECT_TRUE(autoEvent.wait(0).isSignaled());
    EXPECT_TRUE(autoEvent.wait(0).isTimeout());
    Event manual = named ? Event::create("manual", true, false) : Event::create(true, false);
    {
      Waiters waiters(manual, 4, 10000);
      manual.set();
      waiters.join();
      EXPECT_EQ(waiters.passed.load(), 4);
      EXPECT_TRUE(manual.isSet());
      EXPECT_TRUE(manual.wait(0).isSignaled());
      manual.reset();
      EXPECT_TRUE(manual.wait(0).isTimeout());
    }
  }
}

TEST_F(KernelTest, PulseReleasesCurrentWaitersAndLeavesEventReset) {
  Event manual = Event::create(true, false);
  {
    Waiters waiters(manual, 3, 10000);
    manual.pulse();
    waiters.join();
    EXPECT_EQ(waiters.passed.load(), 3);
    EXPECT_FALSE(manual.isSet());
  }
  Event autoEvent = Event::create("pulsed", false, false);
  {
    Waiters waiters(autoEvent, 3, 20000);
    autoEvent.pulse();
    ASSERT_TRUE(qztest::waitUntil([&] { return waiters.passed.load() == 1; }, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(waiters.passed.load(), 1);
    EXPECT_FALSE(autoEvent.isSet());
    for (int n = 2; n <= 3; ++n) {
      autoEvent.pulse();
      ASSERT_TRUE(qztest::waitUntil([&] { return waiters.passed.load() == n; }, 10s));
    }
    waiters.join();
    EXPECT_EQ(waiters.passed.load(), 3);
  }
  // Without waiters a pulse is lost; a set event is reset by it.
  manual.pulse();
  EXPECT_TRUE(manual.wait(0).isTimeout());
  autoEvent.set();
  autoEvent.pulse();
  EXPECT_TRUE(autoEvent.wait(20).isTimeout());
}

uint64_t threadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// A wait for one event watches it briefly before it sleeps: answers that come at once are taken
// while watching, each set exactly once, and a long wait still sleeps.
TEST_F(KernelTest, EventWaitWatchesBrieflyThenSleeps) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    Event ping = Event::create(manual ? "spin.ping.m" : "spin.ping.a", manual, false);
    Event pong = Event::create(manual ? "spin.pong.m" : "spin.pong.a", manual, false);
    constexpr int kRounds = 5000;
    std::atomic<int> answered{0};
    std::thread echo([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (!ping.wait(20000).isSignaled()) return;
        if (manual) ping.reset();
        answered.fetch_add(1);
        pong.set();
      }
    });
    std::vector<double> roundTripsUs;
    roundTripsUs.reserve(kRounds);
    int lost = 0;
    for (int i = 0; i < kRounds; ++i) {
      auto start = Clock::now();
      ping.set();
      if (!pong.wait(20000).isSignaled()) {
        ++lost;
        break;
      }
      if (manual) pong.reset();
      roundTripsUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    echo.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(answered.load(), kRounds);  // every set taken exactly once
    EXPECT_FALSE(ping.isSet());
    EXPECT_FALSE(pong.isSet());
    std::sort(roundTripsUs.begin(), roundTripsUs.end());
    std::printf("event round trip between threads: median %.2f us\n", roundTripsUs[roundTripsUs.size() / 2]);
    EXPECT_LT(roundTripsUs[roundTripsUs.size() / 2], 1000.0);
  }

  // A wait that lasts sleeps after its short watch: 20 waits of 20 ms cost far less CPU than 400 ms.
  Event idle = Event::create(false, false);
  uint64_t cpu = threadCpuNs();
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(idle.wait(20).isTimeout());
  EXPECT_GE(elapsedMs(start), 390);
  EXPECT_LT(threadCpuNs() - cpu, 100'000'000u);
  // A wait of 0 only looks.
  start = Clock::now();
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(idle.wait(0).isTimeout());
  EXPECT_LT(elapsedMs(start), 1000);
}

// ---------------------------------------------------- semaphores, mutexes ----

TEST_F(KernelTest, SemaphoreCountsUpToItsMaximum) {
  uint32_t error = 99;
  for (auto [initial, maximum] : {std::pair{-1, 5}, {6, 5}, {0, 0}, {0, -3}}) {
    EXPECT_FALSE(Semaphore::create("bad", initial, maximum, &error).valid());
    EXPECT_EQ(error, kErrorInvalidParameter);
  }
  Semaphore s = Semaphore::create("Global\\ZXF_VexilPublishers", 2, 3);
  EXPECT_TRUE(s.wait(0).isSignaled());
  EXPECT_TRUE(s.wait(0).isSignaled());
  EXPECT_TRUE(s.wait(0).isTimeout());
  int32_t previous = -1;
  EXPECT_TRUE(s.release(2, &previous, &error));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(s.release(2, &previous, &error));  // 2 + 2 > 3: nothing changes
  EXPECT_EQ(error, kErrorTooManyPosts);
  EXPECT_FALSE(s.release(0, nullptr, &error));
  EXPECT_EQ(error, kErrorInvalidParameter);
  EXPECT_TRUE(s.release(1, &previous));
  EXPECT_EQ(previous, 2);
  EXPECT_FALSE(s.release(1, &previous, &error));
  EXPECT_EQ(error, kErrorTooManyPosts);
  // A waiting thread is released by a post.
  Semaphore empty = Semaphore::create(0, 65535);
  Waiters waiters(empty, 3, 10000);
  EXPECT_TRUE(empty.release(3));
  waiters.join();
  EXPECT_EQ(waiters.passed.load(), 3);
}

TEST_F(KernelTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    Mutex m = named ? Mutex::create("pointXchgMutex", true) : Mutex::create(true);
    EXPECT_TRUE(m.wait(0).isSignaled());  // owned twice now
    uint32_t error = 99;
    std::thread([&] {
      EXPECT_TRUE(m.wait(30).isTimeout());
      EXPECT_FALSE(m.release(&error));
    }).join();
    EXPECT_EQ(error, kErrorNotOwner);
    EXPECT_TRUE(m.release());
    std::thread([&] { EXPECT_TRUE(m.wait(0).isTimeout()); }).join();
    EXPECT_TRUE(m.release());
    EXPECT_FALSE(m.release(&error));  // released more often than taken
    EXPECT_EQ(error, kErrorNotOwner);
    std::thread([&] {
      EXPECT_TRUE(m.wait(0).isSignaled());
      EXPECT_TRUE(m.release());
    }).join();
  }
}

TEST_F(KernelTest, MutexOfEndedThreadIsAbandonedToTheNextWaiter) {
  Mutex m = Mutex::create("Global\\qzControlIsActive", false);
  std::thread([&] { EXPECT_TRUE(m.wait(0).isSignaled()); }).join();  // ends while owning
  auto start = Clock::now();
  WaitResult result = m.wait(5000);
  EXPECT_TRUE(result.isAbandoned());
  EXPECT_EQ(result.code(), 0x80u);
  EXPECT_LT(elapsedMs(start), 1000);
  // Now owned normally by this thread.
  EXPECT_TRUE(m.wait(0).isSignaled());
  EXPECT_TRUE(m.release());
  EXPECT_TRUE(m.release());
  EXPECT_TRUE(m.wait(0).isSignaled());
  EXPECT_TRUE(m.release());
}

TEST_F(KernelTest, ForkedChildIsNotTheOwnerOfItsParentsMutex) {
  Mutex m = Mutex::create("Global\\qzForkOwner", true);
  ASSERT_TRUE(m.valid());
  EXPECT_TRUE(m.wait(0).isSignaled());  // the parent's identity is known before the fork
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process: the mutex is held by someone else, so it is neither taken nor released.
    const bool ok = m.wait(0).isTimeout() && !m.release();
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(m.release());
  EXPECT_TRUE(m.release());
}

// ------------------------------------------------------ waits and times ----

TEST_F(KernelTest, WaitAnyTakesTheLowestSignaledIndex) {
  Event e0 = Event::create(false, false);
  Semaphore s1 = Semaphore::create(0, 10);
  Mutex m2 = Mutex::create("m2", false);
  Event e3 = Event::create("e3", true, false);
  std::vector<Waitable*> all = {&e0, &s1, &m2, &e3};

  // m2 is free: it wins until e0 or s1 is signaled.
  EXPECT_EQ(waitAny(all, 0), WaitResult::signaled(2));
  s1.release(2);
  e3.set();
  EXPECT_EQ(waitAny(all, 0), WaitResult::signaled(1));
  e0.set();
  EXPECT_EQ(waitAny(all, 0), WaitResult::signaled(0));
  EXPECT_EQ(waitAny(all, 0), WaitResult::signaled(1));
  EXPECT_EQ(waitAny(all, 0), WaitResult::signaled(2));  // recursive, this thread owns it
  EXPECT_EQ(waitAny(all, 0), WaitResult::signaled(2));
  m2.release();
  m2.release();
  m2.release();

  // Blocked on all, woken by the last one.
  e3.reset();
  std::vector<Waitable*> first = {&e0, &s1, &e3};
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    e3.set();
  });
  EXPECT_EQ(waitAny(first, 10000), WaitResult::signaled(2));
  setter.join();

  // Bad lists fail.
  EXPECT_TRUE(waitAny({}, 0).isFailed());
  std::vector<Waitable*> tooMany(kMaxWaitObjects + 1, &e3);
  EXPECT_TRUE(waitAny(tooMany, 0).isFailed());
  Event closed;
  std::vector<Waitable*> withClosed = {&e3, &closed};
  EXPECT_TRUE(waitAny(withClosed, 0).isFailed());
  EXPECT_EQ(WaitResult::failed().code(), 0xFFFFFFFFu);
}

// Holds a mutex on another thread until destroyed.
struct BusyOwner {
  Mutex& mutex;
  std::atomic<bool> owned{false};
  std::atomic<bool> done{false};
  std::thread thread;

  explicit BusyOwner(Mutex& m) : mutex(m) {
    thread = std::thread([this] {
      owned = mutex.wait(0).isSignaled();
      while (!done.load()) std::this_thread::sleep_for(1ms);
      mutex.release();
    });
    qztest::waitUntil([&] { return owned.load(); }, 10s);
  }
  ~BusyOwner() {
    done = true;
    thread.join();
  }
};

TEST_F(KernelTest, WaitsTimeOut) {
  Event e = Event::create("never", false, false);
  Mutex busy = Mutex::create("busy", false);
  BusyOwner owner(busy);
  ASSERT_TRUE(owner.owned.load());
  std::vector<Waitable*> both = {&e, &busy};
  for (uint32_t timeout : {0u, 60u, 200u}) {
    SCOPED_TRACE(timeout);
    auto start = Clock::now();
    EXPECT_EQ(e.wait(timeout), WaitResult::timeout());
    EXPECT_EQ(waitAny(both, timeout).code(), 0x102u);
    EXPECT_GE(elapsedMs(start), 2 * static_cast<long>(timeout));
  }
}

TEST_F(KernelTest, TimeOutsFollowTheSimulatedClock) {
  SimClock sim;
  setClock(&sim);
  Event e = Event::create("sim", true, false);
  Mutex busy = Mutex::create(false);
  BusyOwner owner(busy);
  ASSERT_TRUE(owner.owned.load());

  std::atomic<int> finished{0};
  std::vector<Waitable*> both = {&e, &busy};
  std::thread w1([&] {
    EXPECT_TRUE(e.wait(10'000).isTimeout());
    finished.fetch_add(1);
  });
  std::thread w2([&] {
    EXPECT_TRUE(waitAny(both, 60'000).isTimeout());
    finished.fetch_add(1);
  });
  std::this_thread::sleep_for(100ms);  // real time passes, simulated time stands
  EXPECT_EQ(finished.load(), 0);
  sim.advance(9'999'000'000ull);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(finished.load(), 0);
  sim.advance(1'000'000ull);
  EXPECT_TRUE(qztest::waitUntil([&] { return finished.load() == 1; }, 5s));
  sim.advance(50'000'000'000ull);
  EXPECT_TRUE(qztest::waitUntil([&] { return finished.load() == 2; }, 5s));
  w1.join();
  w2.join();
  // A signal still ends a wait at once.
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    e.set();
  });
  EXPECT_TRUE(e.wait(1000).isSignaled());
  setter.join();
  setClock(nullptr);
}

// ------------------------------------------------------- across processes ----

QZ_CHILD_ROLE(kernelPonger) {
  const std::string base = args.at(0);
  const int rounds = std::stoi(args.at(1));
  FileMapping map = FileMapping::open(base + "Map");
  Mutex lock = Mutex::open(base + "Mutex");
  Event ping = Event::open(base + "Ping");
  Event pong = Event::open(base + "Pong");
  if (!map || !lock || !ping || !pong || map.size() != 4096) return 10;
  auto* value = static_cast<volatile uint32_t*>(map.data());
  for (int r = 0; r < rounds; ++r) {
    if (!ping.wait(20000).isSignaled()) return 11;
    if (!lock.wait(20000).isSignaled()) return 12;
    if (*value != static_cast<uint32_t>(2 * r + 1)) return 13;
    *value = 2 * r + 2;
    lock.release();
    pong.set();
  }
  return 0;
}

TEST_F(KernelTest, TwoProcessesPingPongThroughMappingMutexAndEvents) {
  const std::string base = "Global\\PointXchg";
  constexpr int kRounds = 2000;
  FileMapping map = FileMapping::create(base + "Map", 4096);
  Mutex lock = Mutex::create(base + "Mutex", false);
  Event ping = Event::create(base + "Ping", false, false);
  Event pong = Event::create(base + "Pong", false, false);
  ASSERT_TRUE(map && lock && ping && pong);
  qztest::Child child = qztest::spawnRole("kernelPonger", {base, std::to_string(kRounds)});
  auto* value = static_cast<volatile uint32_t*>(map.data());
  for (int r = 0; r < kRounds; ++r) {
    ASSERT_TRUE(lock.wait(20000).isSignaled());
    *value = 2 * r + 1;
    lock.release();
    ping.set();
    ASSERT_TRUE(pong.wait(20000).isSignaled()) << "round " << r;
    ASSERT_TRUE(lock.wait(20000).isSignaled());
    ASSERT_EQ(*value, static_cast<uint32_t>(2 * r + 2));
    lock.release();
  }
  EXPECT_EQ(child.wait(20s), 0);
}

QZ_CHILD_ROLE(kernelWaiter) {
  Event event = Event::open(args.at(0));
  Semaphore ready = Semaphore::open(args.at(1));
  FileMapping counter = FileMapping::open(args.at(2));
  if (!event || !ready || !counter) return 10;
  ready.release();
  if (!event.wait(20000).isSignaled()) return 1;
  word(counter)->fetch_add(1);
  return 0;
}

TEST_F(KernelTest, EventsWakeWaitersInOtherProcesses) {
  constexpr int kChildren = 3;
  for (bool manualReset : {false, true}) {
    SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
    Event event = Event::create("Global\\VantorHistorianEvent", manualReset, false);
    Semaphore ready = Semaphore::create("ready", 0, kChildren);
    FileMapping counter = FileMapping::create("counter", 4);
    std::vector<qztest::Child> children;
    for (int i = 0; i < kChildren; ++i) {
      children.push_back(
          qztest::spawnRole("kernelWaiter", {"Global\\VantorHistorianEvent", "ready", "counter"}));
    }
    for (int i = 0; i < kChildren; ++i) ASSERT_TRUE(ready.wait(20000).isSignaled());
    std::this_thread::sleep_for(100ms);
    if (manualReset) {
      event.set();
    } else {
      for (int n = 1; n <= kChildren; ++n) {
        event.set();
        ASSERT_TRUE(qztest::waitUntil([&] { return word(counter)->load() == uint32_t(n); }, 20s));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(word(counter)->load(), uint32_t(n));  // exactly one per set
      }
    }
    for (auto& child : children) EXPECT_EQ(child.wait(20s), 0);
    EXPECT_EQ(word(counter)->load(), uint32_t(kChildren));
  }
}

// A named object has no fixed number of holders: hundreds of processes hold
// the same objects at once (as hundreds of clients hold the objects of a
// connection point while they wait their turn), and the last one to let go
// still removes them.
TEST_F(KernelTest, HundredsOfProcessesHoldOneObjectAtOnce) {
  constexpr int kChildren = 300;
  {
    Event event = Event::create("Global\\CrowdEvent", true, false);
    Semaphore ready = Semaphore::create("crowdReady", 0, kChildren);
    FileMapping counter = FileMapping::create("crowdCounter", 4);
    ASSERT_TRUE(event && ready && counter);
    std::vector<qztest::Child> children;
    for (int i = 0; i < kChildren; ++i) {
      children.push_back(
          qztest::spawnRole("kernelWaiter", {"Global\\CrowdEvent", "crowdReady", "crowdCounter"}));
    }
    // Every child holds all three objects before any of them is let go.
    int held = 0;
    while (held < kChildren && ready.wait(20000).isSignaled()) ++held;
    EXPECT_EQ(held, kChildren);
    event.set();
    int exitedWell = 0;
    for (auto& child : children) exitedWell += child.wait(30s) == 0;
    EXPECT_EQ(exitedWell, kChildren);
    EXPECT_EQ(word(counter)->load(), uint32_t(kChildren));
    EXPECT_EQ(segmentsOfScope().size(), 3u);
  }
  EXPECT_TRUE(segmentsOfScope().empty());
}

QZ_CHILD_ROLE(kernelHoldAndHang) {
  // Creates the objects named in args[1..] (kind:name), sets args[0], hangs.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string kind = args[i].substr(0, args[i].find(':'));
    const std::string name = args[i].substr(args[i].find(':') + 1);
    if (kind == "mutex") {
      new Mutex(Mutex::create(name, true));
    } else if (kind == "event") {
      new Event(Event::create(name, true, true));
    } else if (kind == "semaphore") {
      auto* s = new Semaphore(Semaphore::create(name, 1, 5));
      s->release(4);
    } else if (kind == "mapping") {
      auto* map = new FileMapping(FileMapping::create(name, 4096));
      std::memset(map->data(), 0x5A, map->size());
    }
  }
  Event::open(args.at(0)).set();
  for (;;) ::pause();
}

TEST_F(KernelTest, MutexOfKilledProcessIsAbandonedPromptly) {
  Event ready = Event::create("ready", true, false);
  std::vector<long> delays;
  for (int round = 0; round < 3; ++round) {
    ready.reset();
    qztest::Child holder = qztest::spawnRole("kernelHoldAndHang", {"ready", "mutex:Global\\RuntimeIsActive"});
    ASSERT_TRUE(ready.wait(20000).isSignaled());
    Mutex m = Mutex::open("Global\\RuntimeIsActive");
    ASSERT_TRUE(m.valid());
    EXPECT_TRUE(m.wait(0).isTimeout());
    Clock::time_point killedAt;
    std::thread killer([&] {
      std::this_thread::sleep_for(50ms);
      killedAt = Clock::now();
      holder.kill(SIGKILL);  // not reaped yet: a zombie still owns it
    });
    EXPECT_TRUE(m.wait(20000).isAbandoned());
    killer.join();
    delays.push_back(elapsedMs(killedAt));
    EXPECT_TRUE(m.release());
    EXPECT_TRUE(m.wait(0).isSignaled());  // plain ownership again
    EXPECT_TRUE(m.release());
    holder.wait(10s);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("abandoned after the owner's death: %ld / %ld / %ld ms\n", delays[0], delays[1], delays[2]);
  EXPECT_LT(delays[1], 300) << "median delay after the owner died, ms";
}

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Hundreds of waiters on a mutex that another process owns (as clients queue at a busy connection
// point) cost little while they wait: together they look at the owner no more often than a few
// waiters would. Its death is still seen promptly, and the mutex then goes to each waiter in turn.
TEST_F(KernelTest, ManyWaitersOfAMutexAreCheapAndStillSeeItsOwnerDie) {
  constexpr int kWaiters = 200;
  Event ready = Event::create("ready", true, false);
  qztest::Child owner = qztest::spawnRole("kernelHoldAndHang", {"ready", "mutex:Global\\CrowdedMutex"});
  ASSERT_TRUE(ready.wait(20000).isSignaled());
  Mutex m = Mutex::open("Global\\CrowdedMutex");
  ASSERT_TRUE(m.valid());
  std::atomic<int> waiting{0}, abandoned{0}, taken{0};
  std::atomic<int64_t> firstTakeNs{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      waiting.fetch_add(1);
      const WaitResult result = m.wait(60000);
      if (!result.acquired()) return;
      int64_t expected = 0;
      firstTakeNs.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
      abandoned += result.isAbandoned();
      taken += 1;
      m.release();
    });
  }
  ASSERT_TRUE(qztest::waitUntil([&] { return waiting.load() == kWaiters; }, 20s));
  std::this_thread::sleep_for(300ms);  // every waiter asleep, each past its first look at the owner
  const double cpuBefore = processCpuSeconds();
  std::this_thread::sleep_for(2s);
  const double cpu = processCpuSeconds() - cpuBefore;

  const auto killedAt = Clock::now();
  owner.kill(SIGKILL);
  for (auto& t : waiters) t.join();
  const double takeOverMs = std::chrono::duration<double, std::milli>(Clock::duration(firstTakeNs.load()) -
                                                                      killedAt.time_since_epoch())
                                .count();
  std::printf("%d waiters: %.3f s of processor time in 2 s; owner's death seen after %.0f ms\n", kWaiters,
              cpu, takeOverMs);
  EXPECT_LT(cpu, 0.25) << "processor seconds spent by the waiters in 2 s";
  EXPECT_LT(takeOverMs, 1000.0);
  EXPECT_EQ(abandoned.load(), 1);
  EXPECT_EQ(taken.load(), kWaiters);
  owner.wait(10s);
}

TEST_F(KernelTest, ObjectsOfKilledHoldersAreMadeAfresh) {
  Event ready = Event::create("ready", true, false);
  qztest::Child holder = qztest::spawnRole(
      "kernelHoldAndHang", {"ready", "mutex:Global\\RuntimeIsActive", "event:StartRuntimeSNMPEvent",
                            "semaphore:Global\\ZXF_VexilPublishers", "mapping:PointXchgMemMap"});
  ASSERT_TRUE(ready.wait(20000).isSignaled());
  uint32_t error = 99;
  {
    // While it lives, the objects are there with its state.
    Event e = Event::create("StartRuntimeSNMPEvent", false, false, &error);
    EXPECT_EQ(error, kErrorAlreadyExists);
    EXPECT_TRUE(e.isSet());
  }
  holder.kill(SIGKILL);
  ASSERT_TRUE(holder.wait(10s).has_value());

  // Opening finds nothing: what is left behind is stale.
  EXPECT_FALSE(Event::open("StartRuntimeSNMPEvent", &error).valid());
  EXPECT_EQ(error, kErrorFileNotFound);

  Mutex m = Mutex::create("Global\\RuntimeIsActive", true, &error);
  ASSERT_TRUE(m.valid());
  EXPECT_EQ(error, kErrorSuccess);  // the single-instance check passes
  EXPECT_TRUE(m.wait(0).isSignaled());
  Event e = Event::create("StartRuntimeSNMPEvent", false, false, &error);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_FALSE(e.isSet());
  Semaphore s = Semaphore::create("Global\\ZXF_VexilPublishers", 0, 256, &error);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_TRUE(s.wait(0).isTimeout());
  FileMapping map = FileMapping::create("PointXchgMemMap", 4096, &error);
  EXPECT_EQ(error, kErrorSuccess);
  const auto* bytes = static_cast<const unsigned char*>(map.data());
  EXPECT_TRUE(std::all_of(bytes, bytes + map.size(), [](unsigned char b) { return b == 0; }));
}

// A process of an earlier build shows its hold on an object only in the
// header's table of holders. While it lives the object stays, though every
// handle of ours is closed; once it is gone the object is stale.
TEST_F(KernelTest, AHolderListedOnlyInTheHeaderTableKeepsTheObject) {
  Event ready = Event::create("ready", true, false);
  qztest::Child listed = qztest::spawnRole("kernelHoldAndHang", {"ready"});
  ASSERT_TRUE(ready.wait(20000).isSignaled());
  const kernel_detail::ProcessInfo info = kernel_detail::readProcessInfo(listed.pid());
  ASSERT_TRUE(info.exists);

  Event ours = Event::create("Global\\ListedEvent", true, true);
  ASSERT_TRUE(ours.valid());
  {
    const std::string shmName = kernel_detail::segmentName("ListedEvent");
    const int fd = ::shm_open(shmName.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* base = ::mmap(nullptr, kernel_detail::kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(base, MAP_FAILED);
    auto* header = static_cast<kernel_detail::SharedHeader*>(base);
    auto* free = std::find_if(std::begin(header->holders), std::end(header->holders),
                              [](const kernel_detail::Holder& h) { return h.pid == 0; });
    ASSERT_NE(free, std::end(header->holders));
    *free = kernel_detail::Holder{static_cast<int32_t>(listed.pid()), 1, info.startTime};
    ::munmap(base, kernel_detail::kHeaderBytes);
  }
  ours.close();
  uint32_t error = 99;
  Event again = Event::open("Global\\ListedEvent", &error);
  ASSERT_TRUE(again.valid());
  EXPECT_TRUE(again.isSet());  // the same object, not a fresh one
  again.close();

  listed.kill(SIGKILL);
  ASSERT_TRUE(listed.wait(10s).has_value());
  EXPECT_FALSE(Event::open("Global\\ListedEvent", &error).valid());
  EXPECT_EQ(error, kErrorFileNotFound);
}

// Opens and closes the mapping "churn" over and over on several threads (and
// processes). A creator that got a fresh mapping publishes a new id in the
// long-lived mapping "churnCurrent", then stamps it into "churn". While any
// handle is open, every holder must see the current id in its "churn": a
// holder that sees another one sits on a copy that was split off. A fresh
// mapping that already carries a stamp was not fresh.
int churn(int threads, int rounds) {
  FileMapping current = FileMapping::open("churnCurrent");
  if (!current) return 10;
  auto* published = reinterpret_cast<std::atomic<uint64_t>*>(current.data());
  std::atomic<int> faults{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&faults, published, rounds, t] {
      for (int r = 0; r < rounds; ++r) {
        uint32_t error = 99;
        FileMapping map = FileMapping::create("churn", 64, &error);
        if (!map.valid() || (error != kErrorSuccess && error != kErrorAlreadyExists)) {
          std::fprintf(stderr, "churn: create failed with %u\n", error);
          faults.fetch_add(1);
          continue;
        }
        auto* stamp = reinterpret_cast<std::atomic<uint64_t>*>(map.data());
        if (error == kErrorSuccess) {
          const uint64_t id = (uint64_t(::getpid()) << 32) | (uint64_t(t) << 16) | uint64_t(r + 1);
          published->store(id);
          uint64_t expected = 0;
          if (!stamp->compare_exchange_strong(expected, id)) {
            std::fprintf(stderr, "churn: fresh mapping already stamped\n");
            faults.fetch_add(1);
          }
        }
        for (int look = 0; look < 3; ++look) {
          const uint64_t mine = stamp->load();
          if (mine != 0 && mine != published->load()) {
            std::fprintf(stderr, "churn: holding a mapping that was split off\n");
            faults.fetch_add(1);
            break;
          }
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  return faults.load();
}

QZ_CHILD_ROLE(kernelChurn) { return churn(4, 400); }

TEST_F(KernelTest, ConcurrentCreateAndCloseNeverSplitAnObject) {
  FileMapping current = FileMapping::create("churnCurrent", 8);
  qztest::Child child = qztest::spawnRole("kernelChurn");
  EXPECT_EQ(churn(4, 400), 0);
  EXPECT_EQ(child.wait(60s), 0);
  current.close();
  EXPECT_TRUE(segmentsOfScope().empty());
}

QZ_CHILD_ROLE(kernelOpenOnce) { return Event::create("anything", false, false).valid() ? 0 : 1; }

TEST_F(KernelTest, LeftoversOfDeadScopesAreSweptByTheNextProcess) {
  // A holder killed in a scope that nobody uses again leaves its segment.
  const std::string otherScope = "sweep" + std::to_string(::getpid());
  const std::string otherPrefix = "qz." + std::to_string(::geteuid()) + "." + otherScope + ".";
  auto leftovers = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
      n += entry.path().filename().string().rfind(otherPrefix, 0) == 0;
    }
    return n;
  };
  const char* saved = std::getenv("QZ_OBJECT_SCOPE");
  const std::string savedScope = saved ? saved : "";
  ::setenv("QZ_OBJECT_SCOPE", otherScope.c_str(), 1);
  {
    Event ready = Event::create("ready", true, false);
    qztest::Child holder = qztest::spawnRole("kernelHoldAndHang", {"ready", "event:Left", "mapping:LeftMap"});
    ASSERT_TRUE(ready.wait(20000).isSignaled());
    holder.kill(SIGKILL);
    holder.wait(10s);
  }
  if (saved) {
    ::setenv("QZ_OBJECT_SCOPE", savedScope.c_str(), 1);
  } else {
    ::unsetenv("QZ_OBJECT_SCOPE");
  }
  // Any process of this user sweeps on its first named open, so another test
  // running in parallel may already have removed them; never more than two.
  EXPECT_LE(leftovers(), 2);
  // Objects of a live scope are kept.
  Event kept = Event::create("kept", true, false);
  qztest::Child other = qztest::spawnRole("kernelOpenOnce");
  EXPECT_EQ(other.wait(20s), 0);
  EXPECT_EQ(leftovers(), 0);
  EXPECT_TRUE(Event::open("kept").valid());
}

QZ_CHILD_ROLE(kernelEcho) {
  // Answers each ping with a pong until told to stop; both wait on one call.
  Event stop = Event::open(args.at(0));
  Event ping = Event::open(args.at(1));
  Event pong = Event::open(args.at(2));
  if (!stop || !ping || !pong) return 10;
  std::vector<Waitable*> objects = {&stop, &ping};
  for (;;) {
    WaitResult result = waitAny(objects, 20000);
    if (result == WaitResult::signaled(0)) return 0;
    if (result != WaitResult::signaled(1)) return 11;
    pong.set();
  }
}

TEST_F(KernelTest, WakeUpLatencyAcrossProcessesIsShort) {
  Event stop = Event::create("Global\\IpcAddressMonitor_TerminationEvent", true, false);
  Event ping = Event::create("ping", false, false);
  Event pong = Event::create("pong", false, false);
  qztest::Child echo =
      qztest::spawnRole("kernelEcho", {"Global\\IpcAddressMonitor_TerminationEvent", "ping", "pong"});
  std::vector<double> roundTripsUs;
  for (int i = 0; i < 400; ++i) {
    auto start = Clock::now();
    ping.set();
    ASSERT_TRUE(pong.wait(20000).isSignaled());
    roundTripsUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  stop.set();
  EXPECT_EQ(echo.wait(20s), 0);
  std::sort(roundTripsUs.begin(), roundTripsUs.end());
  const double median = roundTripsUs[roundTripsUs.size() / 2];
  std::printf("event round trip between processes: median %.1f us, p90 %.1f us\n", median,
              roundTripsUs[roundTripsUs.size() * 9 / 10]);
  // Two wake-ups per round trip; tens of microseconds each on an idle machine.
  EXPECT_LT(median, 1000.0);
}

// The mapping of this process that starts at `address`: its end and its "THPeligible" flag (-1 when the
// system does not say), from /proc/self/smaps; end 0 when no mapping starts there.
struct MappingInfo {
  uintptr_t end = 0;
  int largePageEligible = -1;
};
MappingInfo MappingAt(const void* address) {
  MappingInfo info;
  const std::string smaps = qztest::readFile("/proc/self/smaps");
  char head[40];
  std::snprintf(head, sizeof head, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  size_t at = 0;
  while (at < smaps.size() && smaps.compare(at, std::strlen(head), head) != 0) {
    at = smaps.find('\n', at);
    if (at == std::string::npos) return info;
    ++at;
  }
  if (at >= smaps.size()) return info;
  info.end = std::strtoul(smaps.c_str() + at + std::strlen(head), nullptr, 16);
  // The fields up to the next mapping's line (which starts with a hexadecimal address and a dash).
  for (size_t line = smaps.find('\n', at); line != std::string::npos; line = smaps.find('\n', line)) {
    ++line;
    if (smaps.compare(line, 12, "THPeligible:") == 0) {
      info.largePageEligible = std::atoi(smaps.c_str() + line + 12);
      break;
    }
    if (line < smaps.size() && std::isxdigit(static_cast<unsigned char>(smaps[line])) &&
        smaps.find('-', line) < smaps.find(' ', line))
      break;
  }
  return info;
}

TEST(LargeMemoryTest, RangeStartsOnALargePageIsMarkedAndReadsZero) {
  const bool systemHasThem =
      qztest::readFile("/sys/kernel/mm/transparent_hugepage/enabled").find("[never]") == std::string::npos &&
      std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
  // Sizes around the large page: less than one, an odd size over two, exact multiples.
  for (const size_t size : {size_t{4096} * 3, kLargePageSize * 2 + 12345, kLargePageSize * 3, size_t{1}}) {
    SCOPED_TRACE(size);
    auto* p = static_cast<unsigned char*>(reserveLargeMemory(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kLargePageSize, 0u);
    // Exactly the range (whole small pages) stays mapped: the slack before and after went back.
    const size_t pages = (size + 4095) / 4096 * 4096;
    const MappingInfo mapping = MappingAt(p);
    EXPECT_EQ(mapping.end, reinterpret_cast<uintptr_t>(p) + pages);
    if (systemHasThem && size >= kLargePageSize && mapping.largePageEligible >= 0) {
      EXPECT_EQ(mapping.largePageEligible, 1);
    }
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    std::memset(p, 0x5A, size);
    EXPECT_EQ(p[size / 2], 0x5A);
    releaseMemory(p, size);
    EXPECT_EQ(MappingAt(p).end, 0u);
  }
  EXPECT_EQ(reserveLargeMemory(0), nullptr);
}

}  // namespace
}  // namespace platform
