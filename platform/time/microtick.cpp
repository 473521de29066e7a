#include "platform/time/microtick.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/time/clock.h"

namespace platform::microtick {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  uint64_t generation = 0;  // bumped by start() and shutdown()
  uint64_t periodNs = 0;
  uint64_t dueNs = 0;      // next period boundary
  Clock* clock = nullptr;  // the clock the event runs on
};

State& state() {
  static State s;
  return s;
}

// The generation of the event this thread started (0: none).
thread_local uint64_t t_generation = 0;

// On a simulated (or otherwise replaced) clock, time moves without notice:
// look again after this much real time.
constexpr auto kSimulatedPoll = std::chrono::microseconds(500);

}  // namespace

void initialize() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.ready = true;
}

void shutdown() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.ready = false;
  ++s.generation;
  s.periodNs = 0;
  s.clock = nullptr;
  s.changed.notify_all();
}

uint32_t tickCount() { return clock().highResolutionTick(); }

void sleepUs(uint32_t us) { clock().sleepNs(uint64_t{us} * 1000u); }

int start(uint32_t periodUs) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.ready) return kNotInitialized;
  if (periodUs == 0) return kBadPeriod;
  t_generation = ++s.generation;
  s.clock = &clock();
  s.periodNs = uint64_t{periodUs} * 1000u;
  s.dueNs = s.clock->monotonicNs() + s.periodNs;
  s.changed.notify_all();
  return kOk;
}

bool wait() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (t_generation == 0 || t_generation != s.generation || !s.clock) return false;
    const uint64_t now = s.clock->monotonicNs();
    if (now >= s.dueNs) {
      // Coalesce every boundary passed so far; stay on the original rhythm.
      s.dueNs += ((now - s.dueNs) / s.periodNs + 1) * s.periodNs;
      return true;
    }
    if (s.clock == &realClock()) {
      // The real clock's monotonic time is the steady clock's.
      const std::chrono::steady_clock::time_point due{std::chrono::nanoseconds(s.dueNs)};
      s.changed.wait_until(lock, due);
    } else {
      s.changed.wait_for(lock, kSimulatedPoll);
    }
  }
}

int acknowledge() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return t_generation != 0 && t_generation == s.generation && s.clock ? kOk : kStopped;
}

}  // namespace platform::microtick
