// A simulated clock for tests: time stands still until the test advances it.
//
//   platform::SimClock sim;
//   platform::setClock(&sim);
//   ... start a thread that sleeps 10 s ...
//   sim.waitForSleepers(1, 5s);   // it is asleep
//   sim.advance(10'000'000'000);  // it wakes, now 10 s later
//   platform::setClock(nullptr);
//
// advance() is called from the test thread; a thread that sleeps on the
// simulated clock must not be the one that advances it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/time/clock.h"

namespace platform {

class SimClock final : public Clock {
 public:
  // Starts at monotonic time `startNs`, wall clock 2024-01-01 00:00:00 UTC,
  // zone UTC, tick counts 0.
  explicit SimClock(uint64_t startNs = 0);
  // Releases any sleeper still waiting, and uninstalls itself when it is the
  // clock in force.
  ~SimClock() override;
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  uint64_t monotonicNs() override;
  uint32_t tickCount() override;
  uint32_t highResolutionTick() override;
  int64_t wallClockNs() override;
  int32_t utcOffsetMinutes(int64_t utcNs) override;
  // Blocks until advance() moves time past now + ns.
  void sleepNs(uint64_t ns) override;
  bool simulated() const override { return true; }
  TimeZoneInfo timeZoneInfo() override;
  void setWallClockNs(int64_t utcNs) override;

  // Moves time forward by `ns`. Sleepers whose deadline falls within the
  // step are woken one at a time in deadline order (equal deadlines in the
  // order they went to sleep): the clock is set to the sleeper's deadline,
  // it is woken, and the next one is woken only after it has left its sleep.
  // Returns when every due sleeper has left its sleep and the clock reads the
  // end of the step. What a woken thread does next runs concurrently with
  // the rest of the step: a thread that sleeps again is caught by the same
  // step only when it is asleep before the step looks for the next sleeper.
  // To drive a periodic sleeper deterministically, advance one period at a
  // time and waitForSleepers() in between.
  void advance(uint64_t ns);
  void advance(std::chrono::nanoseconds step) { advance(static_cast<uint64_t>(step.count())); }

  // Wall clock as UTC fields (invalid fields are ignored: returns false).
  bool setWallClock(const SystemTime& utc);
  // Zone with a fixed offset (minutes east of UTC) or with a full record,
  // daylight-saving rule included.
  void setUtcOffsetMinutes(int32_t minutes);
  void setTimeZone(const TimeZoneInfo& zone);
  // The tick counts read these values now and count on from them.
  void setTickCount(uint32_t ms);
  void setHighResolutionTick(uint32_t us);

  // Threads asleep on this clock now.
  size_t sleepers();
  // Waits (real time) until at least `count` threads sleep on this clock.
  bool waitForSleepers(size_t count, std::chrono::milliseconds timeout);

 private:
  struct Sleeper {
    bool woken = false;
  };
  using Key = std::pair<uint64_t, uint64_t>;  // deadline, order of arrival

  std::mutex mutex_;
  std::condition_variable wake_;     // sleepers wait here
  std::condition_variable changed_;  // advance() and waitForSleepers wait here
  std::map<Key, Sleeper*> sleepers_;
  uint64_t arrivals_ = 0;
  uint64_t now_;
  int64_t wallOffsetNs_;
  uint32_t tickOffsetMs_ = 0;
  uint32_t tickOffsetUs_ = 0;
  TimeZoneInfo zone_;
};

}  // namespace platform
