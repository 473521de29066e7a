/*
 * Exercises the runtime's small services through their public calls: the case-blind comparison,
 * the thread base class, whole-file reading and the instance mutex. The thread tests derive small
 * classes whose Run loops on atomic flags, so a test decides when Run may return and can force
 * either a clean stop or a time-out. Waits poll with a generous limit instead of assuming timing.
 * The instance test needs real child processes, which report through their exit code whether they
 * got the mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <fstream>

#include "control/base/file_image.h"
#include "control/base/runtime_support.h"
#include "control/base/ut_thread.h"
#include "platform/testing/test_support.h"

namespace control {
namespace {

using namespace std::chrono_literals;

TEST(TstrnicmpTest, ComparesWithoutRegardToCase) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    uint32_t n;
    int expected;
  };
  // The count decides how far a pair is read: "ab" and "AB" with 3 also compare their terminators
  // and are equal, while "ab" against "abc" sets a terminator against C and gives -1. A count of 0
  // reads nothing.
  const Case cases[] = {
      {u"abc", u"ABD", 2, 0},  {u"abc", u"ABD", 3, -1}, {u"abd", u"ABC", 3, 1},
      {u"ab", u"AB", 3, 0},    {u"ab", u"abc", 3, -1},  {u"x", u"y", 0, 0},
      {u"\u00e4x", u"\u00c4X", 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tstrnicmp(c.a, c.b, c.n), c.expected);
}

class CountingThread : public UTThread {
 public:
  // Stops here because the counters and flags that Run uses are gone by the time the base
  // destructor runs.
  ~CountingThread() override { Stop(1000); }
  uint32_t Run() override {
    while (!IsStopRequested()) {
      rounds.fetch_add(1);
      // This inner wait ignores the stop request, which is how a test makes Stop time out. A test
      // that sets the flag must also set released, or the base destructor waits for ever.
      if (holdUntilReleased.load()) {
        while (!released.load()) std::this_thread::yield();
      }
      std::this_thread::yield();
    }
    return 7;
  }
  std::atomic<int> rounds{0};
  std::atomic<bool> holdUntilReleased{false};
  std::atomic<bool> released{false};
};

TEST(UTThreadTest, RunStopAndTerminate) {
  {
    CountingThread never;
    EXPECT_EQ(never.Terminate(100), UTThread::kNoThread);
    EXPECT_EQ(never.GetState(), UTThread::kCreated);
  }
  CountingThread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start()) << "one thread per object";
  // Start can return before the new thread has stored kRunning, so the state is checked only after
  // Run has shown progress.
  ASSERT_TRUE(qztest::waitUntil([&] { return thread.rounds.load() > 10; }, 5s));
  EXPECT_EQ(thread.GetState(), UTThread::kRunning);
  EXPECT_NE(thread.ThreadId(), 0u);
  EXPECT_EQ(thread.Stop(5000), UTThread::kWaitObject0);
  EXPECT_EQ(thread.GetState(), UTThread::kFinished);
  EXPECT_EQ(thread.Terminate(10), UTThread::kNoThread) << "the handle was closed";
}

TEST(UTThreadTest, AThreadThatDoesNotEndInTimeIsLeftRunning) {
  CountingThread thread;
  thread.holdUntilReleased.store(true);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(qztest::waitUntil([&] { return thread.rounds.load() > 0; }, 5s));
  EXPECT_EQ(thread.Stop(20), UTThread::kWaitTimeout);
  EXPECT_EQ(thread.GetState(), UTThread::kRunning);
  // The stop flag set by the timed-out Stop is still up, so Run returns as soon as the inner wait
  // ends.
  thread.released.store(true);
  ASSERT_TRUE(qztest::waitUntil([&] { return thread.GetState() == UTThread::kFinished; }, 5s));
}

// A thread whose Run outlasted the stop's wait is joined before it is forgotten: once its object is gone (or
// the object started its next thread) the thread has ended, even one whose end (its thread-local objects)
// takes a while after Run returned. A thread left to end by itself could still be ending while the process
// exits, under the leak check that runs there.
struct SlowThreadEnd {
  ~SlowThreadEnd() { std::this_thread::sleep_for(300ms); }
};

class SlowEndingThread : public UTThread {
 public:
  // Run reads released, so it must have returned before that member goes. This waits for Run only;
  // the join is left to the base destructor.
  ~SlowEndingThread() override {
    released.store(true);
    WaitUntilRunEnded();
  }
  uint32_t Run() override {
    // Destroyed at thread exit, after runActive_ is cleared, so for about 300 ms Run counts as
    // ended while the thread still exists. Only a join covers that gap.
    static thread_local SlowThreadEnd end;
    (void)&end;
    while (!released.load() && !IsStopRequested()) std::this_thread::yield();
    return 0;
  }
  std::atomic<bool> released{false};
};

// Linux lists each live thread of the process as a directory here.
bool ThreadExists(platform::ThreadId tid) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

TEST(UTThreadTest, AThreadLetGoIsJoinedBeforeItIsForgotten) {
  for (const bool startedAgain : {false, true}) {
    SCOPED_TRACE(startedAgain ? "the object starts its next thread" : "the object goes");
    platform::ThreadId first = 0;
    {
      SlowEndingThread thread;
      ASSERT_TRUE(thread.Start());
      first = thread.ThreadId();
      // Terminate and not Stop: Start does not clear the stop flag, so a Stop here would make the
      // second Run return at once.
      EXPECT_EQ(thread.Terminate(0), UTThread::kWaitTimeout) << "Run goes on until it is released";
      EXPECT_FALSE(thread.HasHandle());
      thread.released.store(true);
      if (startedAgain) {
        // Start refuses while the previous Run is active. Clearing released afterwards keeps the
        // second Run going until its own Stop.
        thread.WaitUntilRunEnded();
        thread.released.store(false);
        ASSERT_TRUE(thread.Start());
        EXPECT_FALSE(ThreadExists(first)) << "Start did not join the thread let go";
        EXPECT_NE(thread.ThreadId(), first);
        EXPECT_EQ(thread.Stop(60000), UTThread::kWaitObject0);
      }
    }
    EXPECT_FALSE(ThreadExists(first)) << "the destructor did not join the thread let go";
  }
}

// A thread that sets its own priority first thing (as an IPC connection does at an attach request)
// finds its handle in place: Run begins only once Start has stored it.
class SelfPriorityThread : public UTThread {
 public:
  ~SelfPriorityThread() override { Stop(1000); }
  uint32_t Run() override {
    set.store(SetPriority(3) ? 1 : 2);
    return 0;
  }
  // 0 until Run has tried, 1 when the priority was accepted, 2 when it was refused.
  std::atomic<int> set{0};
};

TEST(UTThreadTest, RunSeesItsOwnThreadFromItsFirstStatement) {
  int refused = 0;
  // Repeated because a handle stored too late would be missed only in some rounds.
  for (int i = 0; i < 200; ++i) {
    SelfPriorityThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(qztest::waitUntil([&] { return thread.set.load() != 0; }, 5s));
    if (thread.set.load() != 1) ++refused;
  }
  EXPECT_EQ(refused, 0);
}

TEST(FileImageTest, ReadsWholeFilesAndRefusesMissingOnes) {
  qztest::TempPanel panel;
  const auto path = panel.root() / "image.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 10000; ++i) out.put(static_cast<char>(i * 31));
  }
  FileImage image;
  // Starts at a wrong value, as does the 5 further down, so the checks prove that Open writes the
  // size even when it fails.
  uint32_t size = 1;
  const platform::HostPath host(path);
  uint8_t* data = image.Open(host, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 10000u);
  EXPECT_TRUE(image.IsLoaded());
  // 9999 * 31 is 309969, whose low byte is 209.
  EXPECT_EQ(data[9999], static_cast<uint8_t>(9999 * 31));
  image.Close();
  EXPECT_FALSE(image.IsLoaded());

  size = 5;
  const platform::HostPath missing(panel.root() / "missing.bin");
  EXPECT_EQ(image.Open(missing, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(image.IsLoaded());

  // A panel path resolves under the panel root.
  {
    std::ofstream out(panel.root() / "Small.txt", std::ios::binary);
    out << "abc";
  }
  // The name differs from the file on disk in case, so this also checks case-blind lookup.
  EXPECT_NE(image.Open(u"\\small.txt", &size), nullptr);
  EXPECT_EQ(size, 3u);
}

QZ_CHILD_ROLE(second_instance) { return IsFirstInstance(); }

TEST(SingleInstanceTest, ASecondRuntimeIsNotTheFirst) {
  qztest::TempPanel panel;
  EXPECT_EQ(IsFirstInstance(), 1);
  qztest::Child second = qztest::spawnRole("second_instance");
  EXPECT_EQ(second.wait(20s), 0);
  ReleaseInstance();
  qztest::Child third = qztest::spawnRole("second_instance");
  EXPECT_EQ(third.wait(20s), 1) << "free again once the first let it go";
  // ClaimInstance does nothing while a handle is kept; after the release it creates the mutex
  // already owned, so the next child waits 250 ms and answers 0.
  ClaimInstance();
  qztest::Child fourth = qztest::spawnRole("second_instance");
  EXPECT_EQ(fourth.wait(20s), 0);
  ReleaseInstance();
}

}  // namespace
}  // namespace control
