/*
 * Keeps a process-wide millisecond and microsecond count over a wrapping 32-bit counter and runs
 * one periodic timer thread. A clock reading takes the clock mutex, adds the time since the last
 * update and computes its result before releasing it, so concurrent readers share one total. The
 * timer has its own state and mutex: a start ends the former thread, readies the microtick timer
 * and launches a thread that runs the current step after each successful wait. A stop shuts the
 * microtick timer down to end that wait, then joins the thread.
 */
#include "control/base/clock.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/thread/thread.h"
#include "platform/time/microtick.h"
#include "platform/time/ticks.h"

namespace control {
namespace {

// The process-wide clock state; every update and reading holds the mutex.
struct SharedClock {
  std::mutex mutex;
  ClockState state;
};

SharedClock& Shared() {
  static SharedClock clock;
  return clock;
}

// The caller holds the clock mutex. Updates must come less than 2^32 microseconds (about 71
// minutes) apart, because whole turns of the counter cannot be seen in the difference.
void UpdateLocked(ClockState& s) {
  const uint32_t now = platform::microtick::tickCount();
  const uint32_t elapsed = now - s.lastTick;  // modulo 2^32: a wrapped counter counts right
  s.microTotal += elapsed;
  // Summed in 64 bits, since 4294967295 elapsed plus a remainder of 999 exceeds 32 bits. With
  // remainder 700 and 2400 elapsed, 3100 adds 3 ms and keeps 100.
  const uint64_t micro = static_cast<uint64_t>(elapsed) + s.microRemainder;
  s.milliseconds += static_cast<uint32_t>(micro / 1000u);
  s.microRemainder = static_cast<uint32_t>(micro % 1000u);
  s.lastTick = now;
}

// The periodic timer of the process.
struct PeriodicTimer {
  std::mutex mutex;  // guards thread and step
  platform::Thread thread;
  std::function<void()> step;
  std::atomic<uint32_t> periodUs{0};
  std::atomic<bool> running{false};
  std::atomic<uint64_t> ticks{0};
  std::atomic<platform::ThreadId> threadId{0};
};

PeriodicTimer& Timer() {
  static PeriodicTimer timer;
  return timer;
}

std::atomic<uint32_t> g_scanWatchdogFlag{0};

constexpr uint8_t kTimerThreadPriority = 97;
constexpr uint32_t kTimerJoinMs = 2000;

uint32_t TimerThreadBody(uint32_t periodUs) {
  PeriodicTimer& timer = Timer();
  timer.threadId.store(platform::currentThreadId());
  timer.ticks.store(0);
  if (platform::microtick::start(periodUs) != platform::microtick::kOk) return 0;
  timer.running.store(true);
  while (platform::microtick::wait()) {
    // Copied under the mutex but run after its release, so a step may call SetPeriodicTimerStep
    // without deadlock.
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> hold(timer.mutex);
      step = timer.step;
    }
    if (step) step();
    timer.ticks.fetch_add(1);
    if (platform::microtick::acknowledge() != platform::microtick::kOk) break;
  }
  timer.running.store(false);
  return 0;
}

// Ends the timer thread, if one runs, and waits for it (not from itself).
void EndTimerThread(PeriodicTimer& timer) {
  platform::microtick::shutdown();
  platform::Thread old;
  {
    std::lock_guard<std::mutex> hold(timer.mutex);
    // Moved out so that the join runs without the mutex, which the thread needs to fetch its step.
    old = std::move(timer.thread);
  }
  if (old.valid() && old.id() != platform::currentThreadId()) old.join(kTimerJoinMs);
}

}  // namespace

void UpdateClock() {
  SharedClock& c = Shared();
  std::lock_guard<std::mutex> hold(c.mutex);
  UpdateLocked(c.state);
}

ClockState GetClockState() {
  SharedClock& c = Shared();
  std::lock_guard<std::mutex> hold(c.mutex);
  return c.state;
}

void ResetClockState() {
  SharedClock& c = Shared();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.state = ClockState{};
}

void HighResClock::Sleep(uint32_t ms) { platform::sleepMs(ms); }

void HighResClock::SleepMicroseconds(uint32_t us) { platform::microtick::sleepUs(us); }

uint32_t HighResClock::GetMilliseconds() {
  SharedClock& c = Shared();
  std::lock_guard<std::mutex> hold(c.mutex);
  UpdateLocked(c.state);
  // Only the result is rounded; the remainder stays in the state for the next update.
  return c.state.milliseconds + (c.state.microRemainder + 500u) / 1000u;
}

uint32_t HighResClock::GetMicroseconds() {
  SharedClock& c = Shared();
  std::lock_guard<std::mutex> hold(c.mutex);
  UpdateLocked(c.state);
  return c.state.microTotal;
}

void HighResClock::StartPeriodicTimer(uint32_t periodMs) {
  PeriodicTimer& timer = Timer();
  // The 64-bit product is capped: 4294968 ms would give 4294968000, above the 32-bit limit.
  const uint64_t us = std::min<uint64_t>(static_cast<uint64_t>(periodMs) * 1000u, 0xFFFFFFFFu);
  timer.periodUs.store(static_cast<uint32_t>(us));
  if (us == 0) return;
  // Must precede initialize, because it shuts the microtick timer down.
  EndTimerThread(timer);
  platform::microtick::initialize();
  g_scanWatchdogFlag.store(0);
  platform::ThreadOptions options;
  options.name = "qzScanWatchdog";
  options.priority = platform::ThreadPriority::level(kTimerThreadPriority);
  platform::Thread thread;
  const uint32_t periodUs = static_cast<uint32_t>(us);
  if (thread.start([periodUs] { return TimerThreadBody(periodUs); }, options)) {
    std::lock_guard<std::mutex> hold(timer.mutex);
    timer.thread = std::move(thread);
  }
}

void HighResClock::StopPeriodicTimer() { EndTimerThread(Timer()); }

void SetPeriodicTimerStep(std::function<void()> step) {
  PeriodicTimer& timer = Timer();
  std::lock_guard<std::mutex> hold(timer.mutex);
  timer.step = std::move(step);
}

uint32_t GetPeriodicTimerPeriodUs() { return Timer().periodUs.load(); }

bool PeriodicTimerRunning() { return Timer().running.load(); }

uint64_t PeriodicTimerTicks() { return Timer().ticks.load(); }

std::atomic<uint32_t>& ScanWatchdogFlag() { return g_scanWatchdogFlag; }

}  // namespace control
