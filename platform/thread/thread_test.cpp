/*
 * Tests threads from start to exit code, then the mapping of levels to host settings, and last the
 * scheduling the host really applies. Most tests hold the thread in its body with a gate or a stop
 * request, so that checks on a running thread cannot race with its end. The fallback without
 * privilege runs in a child process, because it gives up rights that the other tests may need; its
 * counterpart skips itself where the host refuses SCHED_FIFO. Long time-outs are upper limits that
 * a passing run does not use up.
 */
#include "platform/thread/thread.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A gate that the test opens for the thread under test.
struct Gate {
  std::atomic<bool> open{false};
  // Polls once a millisecond, so the body goes on shortly after the test sets open.
  void waitOpen() const {
    while (!open) std::this_thread::sleep_for(1ms);
  }
};

TEST(ThreadRun, RunsToItsExitCodeAndSignalsItsEnd) {
  qztest::TempPanel panel;
  Gate gate;
  std::atomic<ThreadId> seenId{0};
  Thread t;
  ASSERT_TRUE(t.start([&] {
    // Compared later with t.id(), to show that the id published by start() is the one the body
    // sees.
    seenId = currentThreadId();
    gate.waitOpen();
    return 42u;
  }));
  EXPECT_FALSE(t.start([] { return 0u; }));  // holds a thread already
  ASSERT_NE(t.id(), 0u);
  EXPECT_NE(t.id(), currentThreadId());
  EXPECT_EQ(currentThreadId(), static_cast<ThreadId>(getpid()));  // the main thread
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(t.join(0));
  EXPECT_FALSE(t.exitCode().has_value());

  Event other = Event::create(false, false);
  // Nothing sets the first event, so index 1 in the result can come from the end signal alone.
  Waitable* both[] = {&other, &t.endSignal()};
  EXPECT_TRUE(waitAny(both, 0).isTimeout());
  gate.open = true;
  const WaitResult r = waitAny(both, 10000);
  EXPECT_TRUE(r.isSignaled());
  EXPECT_EQ(r.index(), 1u);
  EXPECT_TRUE(t.join(10000));
  EXPECT_EQ(seenId.load(), t.id());
  EXPECT_FALSE(t.running());
  EXPECT_EQ(t.exitCode(), 42u);
  // Ended stays ended: the signal stays set, joining again succeeds.
  EXPECT_TRUE(t.endSignal().wait(0).isSignaled());
  EXPECT_TRUE(t.join(0));
  t.close();
  EXPECT_FALSE(t.valid());
  // After close() there is no thread to wait for, so join() reports false even though the thread
  // did end.
  EXPECT_FALSE(t.join(0));
  EXPECT_EQ(t.id(), 0u);
}

TEST(ThreadRun, JoinTimesOutOnARunningThreadThenStopsIt) {
  qztest::TempPanel panel;
  Thread t;
  ASSERT_TRUE(t.start([] {
    while (!currentThreadStopRequested()) std::this_thread::sleep_for(1ms);
    return 7u;
  }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.join(50));
  // Leaves 5 ms of slack, since join() waits on the clock in force while this check reads
  // steady_clock.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 45ms);
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(t.stopRequested());
  t.requestStop();
  EXPECT_TRUE(t.stopRequested());
  EXPECT_TRUE(t.join(10000));
  EXPECT_EQ(t.exitCode(), 7u);
}

TEST(ThreadRun, JoinTimeOutRunsOnTheSimulatedClock) {
  qztest::TempPanel panel;
  SimClock sim;
  // Set before the thread starts and taken back at the end of the test, since sim lives on this
  // stack frame and must not stay in force after it.
  setClock(&sim);
  Thread t;
  ASSERT_TRUE(t.start([] {
    while (!currentThreadStopRequested()) std::this_thread::sleep_for(1ms);
    return 0u;
  }));
  // A ten-minute time-out passes when simulated time does.
  auto joined = std::async(std::launch::async, [&] { return t.join(600000); });
  // Gives the other thread real time to enter join(). Simulated time stands still meanwhile, so
  // the wait must still be pending.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(joined.wait_for(0ms), std::future_status::timeout);
  // Moves 600001 ms ahead, one more than the time-out of 600000 ms.
  sim.advance(600001ull * 1000000ull);
  ASSERT_EQ(joined.wait_for(30s), std::future_status::ready);
  // The body is still polling for its stop request, so the join ended by time-out.
  EXPECT_FALSE(joined.get());
  t.requestStop();
  EXPECT_TRUE(t.join(0xFFFFFFFFu));
  setClock(nullptr);
}

TEST(ThreadRun, ClosedThreadRunsOnAndEndsByItself) {
  qztest::TempPanel panel;
  // The body holds shared copies of the gate and the flag, because a closed thread may still be
  // running when this function has returned.
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    Thread t;
    ASSERT_TRUE(t.start([gate, finished] {
      gate->waitOpen();
      *finished = true;
      return 0u;
    }));
    Thread moved = std::move(t);
    EXPECT_FALSE(t.valid());
    EXPECT_TRUE(moved.running());
  }  // the handle is closed here, the thread still waits at the gate
  // The gate is still shut, so the body cannot have got past it; closing the handle neither ended
  // nor released the thread.
  EXPECT_FALSE(*finished);
  gate->open = true;
  EXPECT_TRUE(qztest::waitUntil([&] { return finished->load(); }, 10s));
}

TEST(ThreadRun, ExceptionEndsOnlyTheThread) {
  qztest::TempPanel panel;
  Thread t;
  // The return type is spelled out: a lambda that just throws would be deduced as void and would
  // not fit Body.
  ASSERT_TRUE(t.start([]() -> uint32_t { throw std::runtime_error("printer gone"); }));
  EXPECT_TRUE(t.join(10000));
  EXPECT_EQ(t.exitCode(), Thread::kExitCodeException);
  Thread empty;
  // A null body makes an empty std::function, which start() refuses before it creates anything.
  EXPECT_FALSE(empty.start(nullptr));
}

TEST(ThreadRun, NamesAreCutForTheSystem) {
  qztest::TempPanel panel;
  // The kernel keeps 15 bytes. "ScanWatchdogTimer" has 17 and loses two. In the third name ü takes
  // bytes 12 and 13, so "b" is the 15th byte and the cut falls between characters. In the last, ü
  // takes bytes 14 and 15, so the cut moves back to 14.
  struct Case {
    const char* given;
    const char* seen;
  } cases[] = {
      {"Tick", "Tick"},
      {"ScanWatchdogTimer", "ScanWatchdogTim"},
      {"Alarmdrucker\xC3\xBC"
       "ber",
       "Alarmdrucker\xC3\xBC"
       "b"},                                         // ü fits whole
      {"Alarmdrucker12\xC3\xBC", "Alarmdrucker12"},  // ü would be cut in two
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string seen;
    Thread t;
    ThreadOptions options;
    options.name = c.given;
    // An explicit size takes start() through its stack rounding as well.
    options.stackSize = 64 * 1024;
    ASSERT_TRUE(t.start(
        [&] {
          char buf[32] = {};
          pthread_getname_np(pthread_self(), buf, sizeof buf);
          seen = buf;
          return 0u;
        },
        options));
    // The body writes seen through a reference, so it may be read only after the join.
    ASSERT_TRUE(t.join(10000));
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(ThreadPriorityMap, KeepsTheOrderOfTheLevels) {
  // Stops at 246 because each step also looks at level + 1, and 247 is the last real-time level.
  // Equality is allowed, since the compressed ranges give some neighbours the same priority:
  // levels 0 and 1 are both 99.
  for (int level = 0; level < 247; ++level) {
    const HostScheduling a = hostScheduling(ThreadPriority::level(static_cast<uint8_t>(level)));
    const HostScheduling b = hostScheduling(ThreadPriority::level(static_cast<uint8_t>(level + 1)));
    ASSERT_TRUE(a.fifo);
    ASSERT_GE(a.fifoPriority, b.fifoPriority) << level;
    ASSERT_GE(a.fifoPriority, 1);
    ASSERT_LE(a.fifoPriority, 99);
  }
  EXPECT_EQ(hostScheduling(ThreadPriority::level(0)).fifoPriority, 99);
  EXPECT_EQ(hostScheduling(ThreadPriority::level(247)).fifoPriority, 1);
  // The watchdog (97) runs above the controller (98), and the levels around
  // them stay apart.
  for (int level = 97; level < 152; ++level) {
    EXPECT_GT(hostScheduling(ThreadPriority::level(static_cast<uint8_t>(level))).fifoPriority,
              hostScheduling(ThreadPriority::level(static_cast<uint8_t>(level + 1))).fifoPriority);
  }
  // Lies below the lowest nice value, so the first comparison passes and the rest demand a strict
  // rise.
  int previousNice = -100;
  for (int n = 0; n < 8; ++n) {
    const ThreadPriority p = ThreadPriority::normal(static_cast<NormalPriority>(n));
    EXPECT_FALSE(p.isRealTime());
    EXPECT_EQ(p.value(), 248 + n);
    const HostScheduling h = hostScheduling(p);
    EXPECT_FALSE(h.fifo);
    EXPECT_GT(h.nice, previousNice);
    previousNice = h.nice;
  }
  EXPECT_EQ(hostScheduling(ThreadPriority()).nice, 0);
  // The default is the normal level: 248 + 3 = 251.
  EXPECT_EQ(ThreadPriority(), ThreadPriority::level(251));
}

int policyOf(ThreadId tid) { return sched_getscheduler(static_cast<pid_t>(tid)); }
int fifoOf(ThreadId tid) {
  sched_param p{};
  sched_getparam(static_cast<pid_t>(tid), &p);
  return p.sched_priority;
}
int niceOf(ThreadId tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

// Runs a thread at `priority` that waits for the gate and reports what it
// saw of itself.
struct Probe {
  Gate gate;
  Thread thread;
  explicit Probe(std::optional<ThreadPriority> priority) {
    ThreadOptions options;
    options.priority = priority;
    // The body uses this Probe through its pointer, so the Probe must neither move nor go away
    // before the join in the destructor.
    thread.start(
        [this] {
          gate.waitOpen();
          return 0u;
        },
        options);
  }
  ~Probe() {
    // Opened before the join, which would otherwise wait out its ten seconds.
    gate.open = true;
    thread.join(10000);
  }
};

// Without the privilege for real-time scheduling or a raised nice value.
QZ_CHILD_ROLE(unprivileged) {
  // Start from nice 0 whatever the test was started with (nice ctest ...): new threads take this thread's.
  setpriority(PRIO_PROCESS, 0, 0);
  // With both limits at 0, the host grants no real-time priority and no lowering of the nice
  // value, unless the thread holds CAP_SYS_NICE, which is dropped next.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_RTPRIO, &none);
  setrlimit(RLIMIT_NICE, &none);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (syscall(SYS_capget, &header, caps) == 0) {
    // The capability sets span two words of 32 bits. CAP_SYS_NICE is 23, so this clears bit 23 of
    // word 0. Threads started afterwards inherit the reduced set, so it must happen before the
    // first Probe.
    caps[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    caps[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
    syscall(SYS_capset, &header, caps);
  }
  sched_param fifo{};
  fifo.sched_priority = 10;
  if (sched_setscheduler(0, SCHED_FIFO, &fifo) == 0) return 10;  // still privileged: the test proves nothing

  {
    Probe watchdog(ThreadPriority::level(97));
    // Each check returns a number of its own, so the exit code of the child tells which one
    // failed.
    if (!watchdog.thread.running()) return 1;
    // The level asked for is reported although the next check finds the thread on the default
    // policy.
    if (watchdog.thread.priority() != ThreadPriority::level(97)) return 2;
    if (policyOf(watchdog.thread.id()) != SCHED_OTHER) return 3;
    if (!watchdog.thread.setPriority(ThreadPriority::normal(NormalPriority::kHighest))) return 4;
    if (watchdog.thread.priority() != ThreadPriority::normal(NormalPriority::kHighest)) return 5;
    // kHighest asks for nice -10; the host refuses, and the value stays at the 0 set at the start.
    if (niceOf(watchdog.thread.id()) != 0) return 6;
  }
  if (!setCurrentThreadPriority(ThreadPriority::level(98))) return 7;
  if (currentThreadPriority() != ThreadPriority::level(98)) return 8;
  if (policyOf(currentThreadId()) != SCHED_OTHER) return 9;
  // Lowering is always allowed.
  if (!setCurrentThreadPriority(ThreadPriority::normal(NormalPriority::kLowest))) return 11;
  // kLowest maps to nice 10. Raising the nice value needs no privilege, so this setting takes
  // effect.
  if (niceOf(currentThreadId()) != 10) return 12;
  return 0;
}

TEST(ThreadPriorities, RealTimeWithoutPrivilegeFallsBackQuietly) {
  auto child = qztest::spawnRole("unprivileged");
  EXPECT_EQ(child.wait(60s), 0);
}

TEST(ThreadPriorities, RealTimeWhenTheHostAllowsIt) {
  sched_param probe{};
  probe.sched_priority = 1;
  int allowed = -1;
  // Tried on a throwaway thread, because the policy set with id 0 applies to the calling thread;
  // the test's own thread keeps its policy.
  std::thread([&] { allowed = sched_setscheduler(0, SCHED_FIFO, &probe); }).join();
  if (allowed != 0) GTEST_SKIP() << "no privilege for real-time scheduling here";

  qztest::TempPanel panel;
  Probe watchdog(ThreadPriority::level(97));
  Probe controller(ThreadPriority::level(98));
  const ThreadId w = watchdog.thread.id(), c = controller.thread.id();
  EXPECT_EQ(policyOf(w), SCHED_FIFO);
  EXPECT_EQ(policyOf(c), SCHED_FIFO);
  // Level 97 maps to FIFO 70 and level 98 to 69.
  EXPECT_GT(fifoOf(w), fifoOf(c));
  EXPECT_EQ(watchdog.thread.priority(), ThreadPriority::level(97));

  // Back to a normal level: the default policy with a nice value.
  EXPECT_TRUE(setThreadPriority(c, ThreadPriority::normal(NormalPriority::kBelowNormal)));
  EXPECT_EQ(policyOf(c), SCHED_OTHER);
  EXPECT_EQ(niceOf(c), 5);
  EXPECT_EQ(threadPriority(c), ThreadPriority::normal(NormalPriority::kBelowNormal));

  // A thread started by a real-time thread starts at the normal level.
  std::atomic<int> childPolicy{-1};
  Thread inner;
  Thread outer;
  ThreadOptions options;
  options.priority = ThreadPriority::level(100);
  ASSERT_TRUE(outer.start(
      [&] {
        Thread t;
        // Started without a priority option, by a thread that asked for level 100 (FIFO 67).
        // threadMain() has to undo the inherited policy before the body reads it.
        t.start([&] {
          childPolicy = policyOf(currentThreadId());
          return 0u;
        });
        t.join(10000);
        return 0u;
      },
      options));
  ASSERT_TRUE(outer.join(10000));
  EXPECT_EQ(childPolicy.load(), SCHED_OTHER);
}

TEST(ThreadPriorities, OtherThreadsByIdAndForgottenAtTheirEnd) {
  EXPECT_FALSE(setThreadPriority(0, ThreadPriority::level(97)));
  EXPECT_FALSE(setThreadPriority(0x7FFFFFF0u, ThreadPriority::level(97)));  // no such thread here

  std::atomic<ThreadId> id{0};
  Gate gate;
  // A plain std::thread has no Thread::State, so this part rests on the id and the recorded levels
  // alone.
  std::thread plain([&] {
    id = currentThreadId();
    gate.waitOpen();
  });
  // The id is 0 until the new thread has stored its own.
  ASSERT_TRUE(qztest::waitUntil([&] { return id != 0; }, 10s));
  EXPECT_EQ(threadPriority(id), ThreadPriority());
  EXPECT_TRUE(setThreadPriority(id, ThreadPriority::normal(NormalPriority::kAboveNormal)));
  EXPECT_EQ(threadPriority(id), ThreadPriority::normal(NormalPriority::kAboveNormal));
  gate.open = true;
  plain.join();
  // The record goes once the thread has left the process: the host reaps an ended thread a moment after
  // its join has returned, and until then the thread still counts as one of the process.
  EXPECT_TRUE(qztest::waitUntil([&] { return threadPriority(id) == ThreadPriority(); }, 10s));

  qztest::TempPanel panel;
  ThreadId ended = 0;
  {
    ThreadOptions options;
    // An option set at the start is recorded by the new thread itself, through
    // setCurrentThreadPriority().
    options.priority = ThreadPriority::normal(NormalPriority::kLowest);
    Thread t;
    ASSERT_TRUE(t.start([] { return 0u; }, options));
    ended = t.id();
    ASSERT_TRUE(t.join(10000));
    // Refused because running() is false, before the id is used at all.
    EXPECT_FALSE(t.setPriority(ThreadPriority::level(5)));  // it has ended
  }
  EXPECT_TRUE(qztest::waitUntil([&] { return threadPriority(ended) == ThreadPriority(); }, 10s));
}

}  // namespace
}  // namespace platform
