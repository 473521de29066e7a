// Every time source of the panel goes through one replaceable clock, so that
// tests of long waits, watchdogs and tick wrap-around run on simulated time.
#pragma once

#include <cstdint>

namespace platform {

// Calendar time with milliseconds, in the panel's sense of "local" or UTC.
struct SystemTime {
  uint16_t year = 1970;
  uint16_t month = 1;      // 1..12
  uint16_t dayOfWeek = 4;  // 0 = Sunday
  uint16_t day = 1;        // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time in nanoseconds in this clock's own domain; deadlines of
  // waits and sleeps are measured against it.
  virtual uint64_t monotonicNs() = 0;
  // 32-bit millisecond tick count; wraps after 49.7 days.
  virtual uint32_t tickCount() { return static_cast<uint32_t>(monotonicNs() / 1000000u); }
  // 32-bit microsecond tick count of the high-resolution timer; wraps.
  virtual uint32_t highResolutionTick() { return static_cast<uint32_t>(monotonicNs() / 1000u); }
  // Wall clock: nanoseconds since 1970-01-01 UTC.
  virtual int64_t wallClockNs() = 0;
  // Minutes to add to UTC to get local time at the given UTC instant.
  virtual int32_t utcOffsetMinutes(int64_t utcNs) = 0;
  // Blocks the calling thread until monotonicNs() has advanced by `ns`.
  virtual void sleepNs(uint64_t ns) = 0;
  // True for a simulated clock: waits on kernel objects then poll in short
  // real-time slices and compare against monotonicNs().
  virtual bool simulated() const { return false; }
};

// The clock in force for the process. Defaults to the real clock.
Clock& clock();
// Replaces the clock in force (nullptr restores the real clock). The caller
// keeps ownership and must keep it alive while it is installed.
void setClock(Clock* replacement);

}  // namespace platform
