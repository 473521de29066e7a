/*
 * Reads time from the host through POSIX calls and decides which clock the whole process uses. The
 * free functions at the end fetch the clock in force on each call, so a replacement takes effect
 * from the next call on. With none installed they fall back to one host-backed instance. That
 * instance adds a settable offset to the host's wall time, and the shifted time also feeds its
 * cached zone record.
 */
#include "platform/time/clock.h"

#include <errno.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/time/ticks.h"
#include "platform/time/zone_derive.h"

namespace platform {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000u;

class RealClock final : public Clock {
 public:
  // localtime_r() need not load the zone settings itself, so they are read here before any
  // look-up.
  RealClock() { ::tzset(); }

  uint64_t monotonicNs() override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
  }

  int64_t wallClockNs() override { return hostWallNs() + wallOffsetNs_.load(std::memory_order_relaxed); }

  int32_t utcOffsetMinutes(int64_t utcNs) override {
    tm local{};
    int64_t seconds = utcNs / static_cast<int64_t>(kNsPerSecond);
    // Division truncates toward zero, so instants before 1970 are rounded down here: -1 ns gives
    // second -1, and exactly -1000000000 ns stays at -1.
    if (utcNs < 0 && seconds * static_cast<int64_t>(kNsPerSecond) != utcNs) --seconds;
    if (!localAt(seconds, local)) return 0;
    return static_cast<int32_t>(local.tm_gmtoff / 60);
  }

  void sleepNs(uint64_t ns) override {
    // An absolute deadline, so that signals do not stretch the sleep.
    const uint64_t deadline = monotonicNs() + ns;
    const timespec ts{static_cast<time_t>(deadline / kNsPerSecond),
                      static_cast<long>(deadline % kNsPerSecond)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }

  // Deriving the record takes a few hundred zone look-ups: it is kept for a
  // minute.
  TimeZoneInfo timeZoneInfo() override {
    const uint64_t mono = monotonicNs();
    // Held while deriving, so callers arriving together share one derivation; deriveZone() must
    // therefore not take this mutex.
    std::lock_guard<std::mutex> lock(zoneMutex_);
    if (!zoneValid_ || mono - zoneAt_ > 60 * kNsPerSecond) {
      zone_ = deriveZone();
      zoneAt_ = mono;
      zoneValid_ = true;
    }
    return zone_;
  }

  void setWallClockNs(int64_t utcNs) override {
    // The offset is stored before the record is invalidated; the other way round, another thread
    // could cache a record derived from the old time in between.
    wallOffsetNs_.store(utcNs - hostWallNs(), std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(zoneMutex_);
    zoneValid_ = false;  // the year may have changed
  }

 private:
  TimeZoneInfo deriveZone() {
    const int64_t now = wallClockNs() / static_cast<int64_t>(kNsPerSecond);
    return detail::deriveZoneInfo(
        [this](int64_t s) { return utcOffsetMinutes(s * static_cast<int64_t>(kNsPerSecond)); },
        [](int64_t s) {
          std::u16string name;
          tm local{};
          if (localAt(s, local) && local.tm_zone) {
            // Zone abbreviations are ASCII.
            for (const char* p = local.tm_zone; *p; ++p) {
              name += static_cast<unsigned char>(*p) < 0x80 ? static_cast<char16_t>(*p) : u'?';
            }
          }
          return name;
        },
        now);
  }

  static int64_t hostWallNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * static_cast<int64_t>(kNsPerSecond) + ts.tv_nsec;
  }

  static bool localAt(int64_t utcSeconds, tm& out) {
    const time_t t = static_cast<time_t>(utcSeconds);
    return ::localtime_r(&t, &out) != nullptr;
  }

  std::atomic<int64_t> wallOffsetNs_{0};
  std::mutex zoneMutex_;
  bool zoneValid_ = false;
  uint64_t zoneAt_ = 0;
  TimeZoneInfo zone_;
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& realClock() {
  static RealClock instance;
  return instance;
}

Clock& clock() {
  // Acquire pairs with the release in setClock(), so a thread that sees the pointer also sees the
  // object constructed before it was installed.
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : realClock();
}

void setClock(Clock* replacement) { g_clock.store(replacement, std::memory_order_release); }

uint32_t tickCount() { return clock().tickCount(); }
uint32_t highResolutionTick() { return clock().highResolutionTick(); }
void sleepMs(uint32_t ms) { clock().sleepNs(uint64_t{ms} * 1000000u); }
// Unsigned subtraction stays right across one wrap: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t ticksSince(uint32_t then) { return clock().tickCount() - then; }
uint32_t highResolutionTicksSince(uint32_t then) { return clock().highResolutionTick() - then; }

}  // namespace platform
