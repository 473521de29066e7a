/*
 * Runs both thread bases with real threads: workers that loop until told to stop, one that ignores
 * the request and one that returns at once. Progress is awaited by polling with a limit, not
 * assumed after a fixed sleep. Each test sees its thread finished before the local object goes,
 * because the detached thread still uses it until then.
 */
#include "hmi/base/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hmi {
namespace {

// Checks about once per millisecond, then once more after the last sleep. The real limit can
// exceed `ms`, since each sleep may take longer than asked.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class LoopingBase : public CThreadBase {
 public:
  LoopingBase() : CThreadBase(u"looping") {}
  std::atomic<int> rounds{0};

 protected:
  uint32_t Run() override {
    while (!IsStopRequested()) {
      ++rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Last use of the object: once the flag is set, the test may destroy it.
    MarkFinished();
    return 0;
  }
};

// A base whose Run ignores the stop request until released.
class StubbornBase : public CThreadBase {
 public:
  StubbornBase() : CThreadBase(u"stubborn") {}
  std::atomic<bool> release{false};

 protected:
  uint32_t Run() override {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MarkFinished();
    return 0;
  }
};

TEST(ThreadBaseTest, RunsUntilStopRequestedAndFinishes) {
  LoopingBase thread;
  EXPECT_FALSE(thread.IsFinished());
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.StartError(), 0u);
  // A round above 0 proves that Run is inside its loop, so the next check looks at a thread that
  // is really running.
  ASSERT_TRUE(WaitFor([&] { return thread.rounds.load() > 0; }));
  EXPECT_FALSE(thread.IsFinished());
  thread.RequestStop();
  EXPECT_TRUE(thread.IsStopRequested());
  EXPECT_TRUE(thread.WaitUntilFinished());
  EXPECT_TRUE(thread.IsFinished());
}

TEST(ThreadBaseTest, BoundedWaitLogsTheThreadAndGivesUp) {
  std::vector<std::u16string> lines;
  // The sink refers to the local `lines`, so it has to be removed before the test returns.
  SetWorkerLog([&](std::u16string_view line) { lines.emplace_back(line); });
  StubbornBase thread;
  ASSERT_TRUE(thread.Start());
  thread.RequestStop();
  // The stop request alone does not end this thread, so the 50 ms run out and exactly one line is
  // logged.
  EXPECT_FALSE(thread.WaitUntilFinished(50));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"stubborn"), std::u16string::npos);
  // Lets the thread end; without this it would go on reading `release` after the object is gone.
  thread.release = true;
  EXPECT_TRUE(thread.WaitUntilFinished());
  SetWorkerLog({});
}

class LoopingWorker : public CWorkerThread {
 public:
  LoopingWorker() : CWorkerThread(u"session 7") {}
  std::atomic<int> rounds{0};

 protected:
  uint32_t Run() override {
    while (!StopRequested()) {
      ++rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Needs no finishing call, unlike a CThreadBase worker: ThreadProc sets the stop flag and
    // detaches after Run returns.
    return 5;
  }
};

// A worker that returns at once: finished without any Stop.
class ShortWorker : public CWorkerThread {
 protected:
  uint32_t Run() override { return 0; }
};

TEST(WorkerThreadTest, StopWithWaitEndsTheThread) {
  LoopingWorker worker;
  EXPECT_FALSE(worker.IsFinished());
  ASSERT_TRUE(worker.Start());
  // Not finished while running, even before the thread got going.
  EXPECT_FALSE(worker.IsFinished());
  ASSERT_TRUE(WaitFor([&] { return worker.rounds.load() > 0; }));
  EXPECT_TRUE(worker.Stop(true));
  EXPECT_TRUE(worker.IsFinished());
}

TEST(WorkerThreadTest, ThreadThatReturnsIsFinishedAndMarkStoppedStoresTheTick) {
  ShortWorker worker;
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(WaitFor([&] { return worker.IsFinished(); }));
  // ThreadProc sets the stop flag without a tick, so StopTick stays 0 until this call.
  worker.MarkStopped();
  EXPECT_TRUE(worker.StopRequested());
  EXPECT_NE(worker.StopTick(), 0u);
}

TEST(WorkerThreadTest, StopWithoutWaitReturnsAtOnceAndTheThreadEndsLater) {
  LoopingWorker worker;
  ASSERT_TRUE(worker.Start());
  // True here says only that the flag was set, not that the thread ended; the polling below waits
  // for that.
  EXPECT_TRUE(worker.Stop(false));
  EXPECT_TRUE(WaitFor([&] { return worker.IsFinished(); }));
}

}  // namespace
}  // namespace hmi
