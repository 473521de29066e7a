#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "control/base/locks.h"
#include "platform/testing/test_support.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace control {
namespace {

using namespace std::chrono_literals;

TEST(CriticalSectionLockTest, RecursiveAndExclusive) {
  CriticalSectionLock lock;
  lock.Create();
  lock.Acquire();
  lock.Enter();  // the holder may take it again
  bool otherGot = true;
  std::thread([&] { otherGot = lock.TryAcquire(); }).join();
  EXPECT_FALSE(otherGot);
  lock.Release();
  std::thread([&] { otherGot = lock.TryAcquire(); }).join();
  EXPECT_FALSE(otherGot) << "still held once";
  lock.Release();
  std::thread([&] {
    std::lock_guard<CriticalSectionLock> hold(lock);
    otherGot = true;
  }).join();
  EXPECT_TRUE(otherGot);
  lock.Destroy();
}

TEST(IpcRequestLockTest, LoadWithoutRequestsDoesNotWait) {
  IpcRequestLock lock;
  {
    IpcRequestLock::LoadGuard load(lock);
    EXPECT_TRUE(load.Owns());
    EXPECT_TRUE(lock.LoadPending());
    EXPECT_TRUE(lock.LoadActive());
  }
  EXPECT_FALSE(lock.LoadPending());
  EXPECT_FALSE(lock.LoadActive());
}

// The process-wide lock is one lock for every thread: another thread finds the same one, a load held through
// it here keeps out a request that another thread makes through it, and the load's end lets that request in.
TEST(IpcRequestLockTest, TheProcessWideLockIsOneForEveryThread) {
  IpcRequestLock* seen = nullptr;
  std::thread([&] { seen = &GetIpcRequestLock(); }).join();
  EXPECT_EQ(seen, &GetIpcRequestLock());
  std::atomic<bool> served{false};
  std::thread request;
  {
    IpcRequestLock::LoadGuard load(GetIpcRequestLock());
    ASSERT_TRUE(load.Owns());
    request = std::thread([&] {
      IpcRequestLock::RequestGuard g(GetIpcRequestLock());
      served.store(true);
    });
    // No ASSERT until the thread is joined.
    EXPECT_TRUE(qztest::waitUntil([] { return GetIpcRequestLock().RequestsWaiting() == 1; }, 5s))
        << "the other thread's request does not wait for this thread's load";
    EXPECT_FALSE(served.load());
  }
  request.join();
  EXPECT_TRUE(served.load());
  EXPECT_EQ(GetIpcRequestLock().RequestsInProgress(), 0u);
  EXPECT_FALSE(GetIpcRequestLock().LoadPending());
}

TEST(IpcRequestLockTest, LoadWaitsForTheRequestInProgress) {
  IpcRequestLock lock;
  auto request = std::make_unique<IpcRequestLock::RequestGuard>(lock);
  std::atomic<bool> loaded{false};
  std::thread loader([&] {
    ReaderWriterLock::WriteGuard load(lock);
    loaded.store(true);
  });
  ASSERT_TRUE(qztest::waitUntil([&] { return lock.LoadPending(); }, 5s));
  // The load has asked; it must not get in while the request runs, and new
  // requests now wait behind it.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(loaded.load());
  EXPECT_FALSE(lock.LoadActive());
  std::atomic<bool> lateServed{false};
  std::thread late([&] {
    IpcRequestLock::ReadGuard g(lock);
    lateServed.store(true);
  });
  ASSERT_TRUE(qztest::waitUntil([&] { return lock.RequestsWaiting() == 1; }, 5s));
  request.reset();
  loader.join();
  EXPECT_TRUE(loaded.load());
  late.join();
  EXPECT_TRUE(lateServed.load());
  EXPECT_EQ(lock.RequestsInProgress(), 0u);
}

TEST(IpcRequestLockTest, EveryWaitingRequestProceedsWhenTheLoadEnds) {
  IpcRequestLock lock;
  constexpr int kWaiting = 12;
  std::atomic<int> served{0};
  std::vector<std::thread> requests;
  {
    IpcRequestLock::LoadGuard load(lock);
    for (int i = 0; i < kWaiting; ++i) {
      requests.emplace_back([&] {
        IpcRequestLock::RequestGuard g(lock);
        served.fetch_add(1);
      });
    }
    ASSERT_TRUE(qztest::waitUntil([&] { return lock.RequestsWaiting() == kWaiting; }, 5s));
    EXPECT_EQ(served.load(), 0);
  }
  for (auto& t : requests) t.join();
  EXPECT_EQ(served.load(), kWaiting);
  EXPECT_EQ(lock.RequestsWaiting(), 0u);
}

TEST(IpcRequestLockTest, NestedLoadOnTheHolderAndLoadsOfOtherThreads) {
  IpcRequestLock lock;
  std::atomic<bool> secondIn{false};
  std::thread second;
  {
    IpcRequestLock::LoadGuard outer(lock);
    {
      IpcRequestLock::LoadGuard inner(lock);  // the loader nests them
      EXPECT_FALSE(inner.Owns());
    }
    EXPECT_TRUE(lock.LoadActive()) << "the nested guard's release leaves the lock held";
    second = std::thread([&] {
      IpcRequestLock::LoadGuard other(lock);
      EXPECT_TRUE(other.Owns());
      secondIn.store(true);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(secondIn.load()) << "a load of another thread waits for the holder";
  }
  second.join();
  EXPECT_TRUE(secondIn.load());
  EXPECT_FALSE(lock.LoadPending());
}

TEST(IpcRequestLockTest, WriteGuardWaitsUntilTheLastActiveReaderLeaves) {
  ReaderWriterLock lock;
  auto first = std::make_unique<ReaderWriterLock::ReadGuard>(lock);
  auto second = std::make_unique<ReaderWriterLock::ReadGuard>(lock);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    ReaderWriterLock::WriteGuard guard(lock);
    EXPECT_TRUE(guard.Owns());
    written.store(true);
  });
  ASSERT_TRUE(qztest::waitUntil([&] { return lock.LoadPending(); }, 5s));
  first.reset();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(written.load()) << "one reader is still active";
  EXPECT_EQ(lock.RequestsInProgress(), 1u);
  second.reset();
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_FALSE(lock.LoadPending());
}

TEST(IpcRequestLockTest, ExplicitReleaseLetsReadersInAndTheDestructorReleasesNothingMore) {
  ReaderWriterLock lock;
  std::atomic<int> served{0};
  std::thread reader;
  {
    ReaderWriterLock::WriteGuard guard(lock);
    reader = std::thread([&] {
      ReaderWriterLock::ReadGuard g(lock);
      served.fetch_add(1);
    });
    ASSERT_TRUE(qztest::waitUntil([&] { return lock.RequestsWaiting() == 1; }, 5s));
    guard.Release();
    EXPECT_FALSE(guard.Owns());
    reader.join();
    EXPECT_EQ(served.load(), 1) << "released while the guard still exists";
    // Another writer takes the lock; the first guard's end must not release it.
    std::atomic<bool> secondIn{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
      ReaderWriterLock::WriteGuard g(lock);
      EXPECT_TRUE(g.Owns());
      secondIn.store(true);
      while (!done.load()) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(qztest::waitUntil([&] { return secondIn.load(); }, 5s));
    guard.Release();  // again: nothing
    EXPECT_TRUE(lock.LoadActive());
    done.store(true);
    other.join();
  }
  EXPECT_FALSE(lock.LoadPending());
}

// Request threads and two loader threads hammer the lock: no request ever
// runs inside a load, two loads never overlap, and every thread finishes
// all its rounds (a lost waiter would hang here and the test time out).
TEST(IpcRequestLockTest, StressNoRequestInsideALoadAndNoLostWaiter) {
  IpcRequestLock lock;
  std::atomic<int> inRequest{0};
  std::atomic<int> inLoad{0};
  std::atomic<int> violations{0};
  std::atomic<int> requestRounds{0};
  std::atomic<int> loadRounds{0};
  constexpr int kRequestThreads = 6;
  constexpr int kRequests = 3000;
  constexpr int kLoaderThreads = 2;
  constexpr int kLoads = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kRequestThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        IpcRequestLock::RequestGuard g(lock);
        inRequest.fetch_add(1);
        if (inLoad.load() != 0) violations.fetch_add(1);
        if (i % 64 == 0) std::this_thread::yield();
        inRequest.fetch_sub(1);
        requestRounds.fetch_add(1);
      }
    });
  }
  for (int t = 0; t < kLoaderThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLoads; ++i) {
        IpcRequestLock::LoadGuard g(lock);
        if (inLoad.fetch_add(1) != 0) violations.fetch_add(1);
        if (inRequest.load() != 0) violations.fetch_add(1);
        std::this_thread::yield();
        if (inRequest.load() != 0) violations.fetch_add(1);
        inLoad.fetch_sub(1);
        loadRounds.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(requestRounds.load(), kRequestThreads * kRequests);
  EXPECT_EQ(loadRounds.load(), kLoaderThreads * kLoads);
  EXPECT_EQ(lock.RequestsInProgress(), 0u);
  EXPECT_EQ(lock.RequestsWaiting(), 0u);
  EXPECT_FALSE(lock.LoadPending());
}

// ---- The scan's hand-over, on the simulated clock ----------------------------------------------------------

class HandOverTest : public ::testing::Test {
 protected:
  HandOverTest() { platform::setClock(&sim_); }
  ~HandOverTest() override { platform::setClock(nullptr); }

  // The hand-over on a thread of its own (the controller's), and a request that comes while it waits for
  // the requests in progress, on another. Both threads are joined when it ends.
  struct HandOver {
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};
    std::atomic<bool> lateIn{false};
    std::thread thread;
    std::thread late;
    HandOver(IpcRequestLock& lock, uint32_t limitMs)
        : thread([this, &lock, limitMs] {
            result.store(lock.HandOverToRequests(limitMs));
            returned.store(true);
          }) {
      EXPECT_TRUE(qztest::waitUntil([&] { return lock.HandOverActive(); }, 5s));
      late = std::thread([this, &lock] {
        IpcRequestLock::RequestGuard g(lock);
        lateIn.store(true);
      });
      EXPECT_TRUE(qztest::waitUntil([&] { return lock.RequestsWaiting() == 1; }, 5s)) << "the late request got in";
    }
    ~HandOver() {
      thread.join();
      late.join();
    }
    // Still waiting a while later (real time; simulated time stands).
    bool StillWaiting() {
      std::this_thread::sleep_for(20ms);
      return !returned.load() && !lateIn.load();
    }
    bool Returned() {
      return qztest::waitUntil([&] { return returned.load() && lateIn.load(); }, 5s);
    }
  };

  platform::SimClock sim_;
};

TEST_F(HandOverTest, WithoutARequestInProgressTheScanGoesOnAtOnce) {
  IpcRequestLock lock;
  // Simulated time stands: any wait would last until the test ends.
  EXPECT_TRUE(lock.HandOverToRequests(5));
  EXPECT_FALSE(lock.HandOverActive());
  IpcRequestLock::RequestGuard served(lock);
  served.Release();
  EXPECT_TRUE(lock.HandOverToRequests(5));
}

// The requests in progress finish before the scan goes on, however long they take within the limit; a
// request that comes during the hand-over waits for its end, so it does not hold the scan up too.
TEST_F(HandOverTest, TheScanWaitsForTheRequestsInProgressAndNewOnesWaitForTheScan) {
  IpcRequestLock lock;
  auto first = std::make_unique<IpcRequestLock::RequestGuard>(lock);
  auto second = std::make_unique<IpcRequestLock::RequestGuard>(lock);
  HandOver handOver(lock, 5);
  sim_.advance(4ms);
  EXPECT_TRUE(handOver.StillWaiting()) << "the scan went on while requests were in progress";
  first.reset();
  EXPECT_TRUE(handOver.StillWaiting()) << "the scan went on while a request was in progress";
  second.reset();
  EXPECT_TRUE(handOver.Returned());
  EXPECT_TRUE(handOver.result.load());
  EXPECT_FALSE(lock.HandOverActive());
}

// A request that does not end within the limit keeps the scan no longer: the scan goes on, the requests
// that waited get in, and the one in progress stays in progress.
TEST_F(HandOverTest, AtItsLimitTheScanGoesOnAndTheWaitingRequestsGetIn) {
  IpcRequestLock lock;
  auto slow = std::make_unique<IpcRequestLock::RequestGuard>(lock);
  {
    HandOver handOver(lock, 5);
    sim_.advance(4ms);
    EXPECT_TRUE(handOver.StillWaiting()) << "the hand-over ended before its limit";
    sim_.advance(1ms);
    EXPECT_TRUE(handOver.Returned()) << "the hand-over outlasts its limit";
    EXPECT_FALSE(handOver.result.load());
  }
  EXPECT_EQ(lock.RequestsInProgress(), 1u);
  slow.reset();
  EXPECT_EQ(lock.RequestsInProgress(), 0u);
}

}  // namespace
}  // namespace control
