#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/time/calendar.h"
#include "platform/time/microtick.h"
#include "platform/time/sim_clock.h"
#include "platform/time/ticks.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
constexpr uint64_t kMs = 1000000;

class TimeSim : public ::testing::Test {
 protected:
  void SetUp() override { setClock(&sim_); }
  void TearDown() override { setClock(nullptr); }
  SimClock sim_;
};

TEST_F(TimeSim, AdvanceWakesSleepersInDeadlineOrder) {
  struct Woke {
    int id;
    uint64_t at;  // the clock when it woke
  };
  std::mutex mutex;
  std::vector<Woke> woke;
  std::vector<std::thread> threads;
  auto sleeper = [&](int id, uint32_t ms) {
    threads.emplace_back([&, id, ms] {
      sleepMs(ms);
      const uint64_t at = sim_.monotonicNs();
      std::lock_guard<std::mutex> lock(mutex);
      woke.push_back({id, at});
    });
  };
  auto ids = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> out;
    for (const auto& w : woke) out.push_back(w.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Started out of deadline order.
  sleeper(0, 30);
  sleeper(1, 10);
  sleeper(2, 20);
  sleeper(3, 10);
  ASSERT_TRUE(sim_.waitForSleepers(4, 10s));

  // advance() returns once every due sleeper has left its sleep.
  sim_.advance(9 * kMs);
  EXPECT_EQ(sim_.sleepers(), 4u);
  sim_.advance(6 * kMs);  // 15 ms
  EXPECT_EQ(sim_.sleepers(), 2u);
  ASSERT_TRUE(qztest::waitUntil([&] { return ids().size() == 2; }, 10s));
  EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  sim_.advance(5 * kMs);  // 20 ms: exactly due
  EXPECT_EQ(sim_.sleepers(), 1u);
  ASSERT_TRUE(qztest::waitUntil([&] { return ids().size() == 3; }, 10s));
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
  // One step over the last deadline and far beyond.
  sim_.advance(100 * kMs);
  EXPECT_EQ(sim_.sleepers(), 0u);
  for (auto& t : threads) t.join();
  EXPECT_EQ(sim_.monotonicNs(), 120 * kMs);
  const uint64_t deadline[] = {30 * kMs, 10 * kMs, 20 * kMs, 10 * kMs};
  for (const auto& w : woke) EXPECT_GE(w.at, deadline[w.id]) << "sleeper " << w.id;

  // Sleeping zero time does not wait for the test.
  sleepMs(0);
}

TEST_F(TimeSim, ClocksMoveTogether) {
  const int64_t wall0 = sim_.wallClockNs();
  EXPECT_EQ(utcNow().year, 2024);
  sim_.setTickCount(1000);
  sim_.setHighResolutionTick(5);
  sim_.advance(1500 * kMs + 3000);
  EXPECT_EQ(tickCount(), 2500u);
  EXPECT_EQ(highResolutionTick(), 1500008u);
  EXPECT_EQ(microtick::tickCount(), 1500008u);
  EXPECT_EQ(sim_.wallClockNs() - wall0, static_cast<int64_t>(1500 * kMs + 3000));
  ASSERT_TRUE(sim_.setWallClock(SystemTime{2030, 6, 0, 15, 12, 0, 0, 0}));
  sim_.advance(2000 * kMs);
  const SystemTime now = utcNow();
  EXPECT_EQ(now.year, 2030);
  EXPECT_EQ(now.second, 2);
  EXPECT_FALSE(sim_.setWallClock(SystemTime{2030, 2, 0, 30, 0, 0, 0, 0}));
}

TEST(TimeTicks, WrapSafe) {
  struct Case {
    uint32_t a, b;
    bool before;
  } cases[] = {
      {0, 1, true},
      {1, 0, false},
      {5, 5, false},
      {0xFFFFFFFFu, 0, true},  // just before the wrap is before just after it
      {0, 0xFFFFFFFFu, false},
      {0xFFFFFF00u, 0x100u, true},
      {0x100u, 0xFFFFFF00u, false},
      {0, 0x7FFFFFFFu, true},  // the widest span that still compares
      {0, 0x80000001u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(tickBefore(c.a, c.b), c.before);
    EXPECT_EQ(tickReached(c.a, c.b), !c.before);
  }
}

TEST_F(TimeSim, FiftyDaysAcrossTheTickWrap) {
  // 2^32 ms is 49.7 days: step through 52 days in hours and check that the
  // tick wraps once and comparisons keep working across it.
  constexpr uint64_t kHour = 3600 * 1000 * kMs;
  uint32_t previous = tickCount();
  int wraps = 0;
  for (int hour = 0; hour < 52 * 24; ++hour) {
    const uint32_t then = tickCount();
    const uint32_t deadline = then + 3600000 - 1;
    sim_.advance(kHour);
    const uint32_t now = tickCount();
    if (now < previous) ++wraps;
    previous = now;
    ASSERT_EQ(ticksSince(then), 3600000u) << "hour " << hour;
    ASSERT_TRUE(tickBefore(then, now)) << "hour " << hour;
    ASSERT_TRUE(tickReached(now, deadline)) << "hour " << hour;
  }
  EXPECT_EQ(wraps, 1);

  // Starting just before the wrap, as a test of a wrap-sensitive component
  // would.
  sim_.setTickCount(0xFFFFFFFFu - 999);
  sim_.setHighResolutionTick(0xFFFFFFFFu - 99);
  const uint32_t then = tickCount();
  const uint32_t thenUs = highResolutionTick();
  const uint32_t deadline = then + 1500;
  sim_.advance(1000 * kMs);
  EXPECT_EQ(tickCount(), 0u);
  EXPECT_FALSE(tickReached(tickCount(), deadline));
  sim_.advance(500 * kMs);
  EXPECT_EQ(tickCount(), 500u);
  EXPECT_TRUE(tickReached(tickCount(), deadline));
  EXPECT_TRUE(tickBefore(then, tickCount()));
  EXPECT_EQ(ticksSince(then), 1500u);
  EXPECT_EQ(highResolutionTicksSince(thenUs), 1500000u);
}

// The watchdog loop as the control runtime runs it.
struct WatchdogThread {
  std::atomic<int> started{-1};
  std::atomic<int> fired{0};
  std::atomic<int> ackResult{-1};
  std::future<void> done;

  explicit WatchdogThread(uint32_t periodUs) {
    done = std::async(std::launch::async, [this, periodUs] {
      started = microtick::start(periodUs);
      if (started != microtick::kOk) return;
      while (microtick::wait()) {
        ++fired;
        ackResult = microtick::acknowledge();
        if (ackResult != microtick::kOk) break;
      }
    });
  }
  bool ended(std::chrono::milliseconds timeout) {
    return done.wait_for(timeout) == std::future_status::ready;
  }
};

TEST_F(TimeSim, PeriodicEventFiresOncePerPeriodAndStops) {
  microtick::initialize();
  WatchdogThread dog(1000);
  ASSERT_TRUE(qztest::waitUntil([&] { return dog.started == 0; }, 10s));
  auto firedSoon = [&](int n) { return qztest::waitUntil([&] { return dog.fired == n; }, 10s); };

  sim_.advance(1 * kMs);
  ASSERT_TRUE(firedSoon(1));
  sim_.advance(kMs / 2);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(dog.fired, 1);  // half a period: nothing
  sim_.advance(kMs / 2);
  ASSERT_TRUE(firedSoon(2));
  // Five boundaries passed at once coalesce into one signal ...
  sim_.advance(5 * kMs + kMs / 4);
  ASSERT_TRUE(firedSoon(3));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(dog.fired, 3);
  // ... and the rhythm stays on the original grid: the next is at 8 ms.
  sim_.advance(kMs / 2);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(dog.fired, 3);
  sim_.advance(kMs / 4);
  ASSERT_TRUE(firedSoon(4));

  microtick::shutdown();
  EXPECT_TRUE(dog.ended(10s));
  EXPECT_EQ(dog.fired, 4);
  // Stopped: no new event until the library is initialised again.
  EXPECT_EQ(microtick::start(1000), microtick::kNotInitialized);
  EXPECT_FALSE(microtick::wait());
  EXPECT_EQ(microtick::acknowledge(), microtick::kStopped);
}

TEST_F(TimeSim, PeriodicEventRefusalsAndReplacement) {
  microtick::shutdown();
  EXPECT_EQ(microtick::start(1000), microtick::kNotInitialized);
  microtick::initialize();
  microtick::initialize();  // twice is harmless
  EXPECT_EQ(microtick::start(0), microtick::kBadPeriod);
  EXPECT_FALSE(microtick::wait());  // this thread has no event
  EXPECT_EQ(microtick::acknowledge(), microtick::kStopped);

  WatchdogThread first(1000);
  ASSERT_TRUE(qztest::waitUntil([&] { return first.started == 0; }, 10s));
  // A restart with a new period replaces the event; the first thread's loop
  // ends even though nobody shut the library down.
  WatchdogThread second(2000);
  ASSERT_TRUE(qztest::waitUntil([&] { return second.started == 0; }, 10s));
  EXPECT_TRUE(first.ended(10s));
  sim_.advance(2 * kMs);
  ASSERT_TRUE(qztest::waitUntil([&] { return second.fired == 1; }, 10s));
  EXPECT_EQ(first.fired, 0);
  microtick::shutdown();
  EXPECT_TRUE(second.ended(10s));
}

TEST(TimeRealClock, PeriodicEventAtOneMillisecond) {
  microtick::initialize();
  std::vector<uint64_t> wakes;
  wakes.reserve(400);
  auto run = std::async(std::launch::async, [&] {
    if (microtick::start(1000) != microtick::kOk) return;
    while (microtick::wait() && wakes.size() < 300) {
      wakes.push_back(clock().monotonicNs());
      if (microtick::acknowledge() != microtick::kOk) break;
    }
  });
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  microtick::shutdown();
  ASSERT_EQ(wakes.size(), 300u);
  std::vector<uint64_t> periods;
  for (size_t i = 1; i < wakes.size(); ++i) periods.push_back(wakes[i] - wakes[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  const double medianMs = periods[periods.size() / 2] / 1e6;
  EXPECT_GT(medianMs, 0.7);
  EXPECT_LT(medianMs, 1.6);
  // On the grid: 300 signals took about 300 ms (missed periods coalesce, so
  // a loaded machine can only make it longer).
  EXPECT_GE(wakes.back() - wakes.front(), 290 * kMs);
}

TEST(TimeRealClock, SleepAndTicks) {
  const uint32_t t0 = tickCount();
  const uint32_t u0 = highResolutionTick();
  const uint64_t m0 = clock().monotonicNs();
  sleepMs(20);
  EXPECT_GE(clock().monotonicNs() - m0, 20 * kMs);
  EXPECT_GE(ticksSince(t0), 19u);
  EXPECT_GE(highResolutionTicksSince(u0), 19000u);
  microtick::sleepUs(2000);
  EXPECT_GE(clock().monotonicNs() - m0, 22 * kMs);
}

}  // namespace
}  // namespace platform
