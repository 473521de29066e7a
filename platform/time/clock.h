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

// The time-zone record that callers read: biases in minutes with
// UTC = local + bias (+ standardBias or daylightBias). The transition dates
// are recurring rules: month, dayOfWeek, day = week of the month (1..4, 5 =
// the last such weekday) and the local time of day at which the change takes
// place (daylightDate in standard time, standardDate in daylight time); year
// is 0. A month of 0 in either date means the zone has no daylight saving.
// The layout is the panel's 172-byte record, field by field.
struct TimeZoneInfo {
  int32_t bias = 0;
  char16_t standardName[32] = {};
  SystemTime standardDate{0, 0, 0, 0, 0, 0, 0, 0};
  int32_t standardBias = 0;
  char16_t daylightName[32] = {};
  SystemTime daylightDate{0, 0, 0, 0, 0, 0, 0, 0};
  int32_t daylightBias = 0;
};
static_assert(sizeof(TimeZoneInfo) == 172, "TimeZoneInfo keeps the panel's record layout");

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

  // The zone's record. The default derives it from utcOffsetMinutes() over
  // the current year (transitions found to the minute, names "UTC+hh:mm").
  virtual TimeZoneInfo timeZoneInfo();
  // Moves the wall clock so that wallClockNs() reads `utcNs` now. Real
  // clocks keep an offset for this process only; the host's clock is never
  // set. The default does nothing.
  virtual void setWallClockNs(int64_t utcNs) {}
};

// The clock in force for the process. Defaults to the real clock.
Clock& clock();
// Replaces the clock in force (nullptr restores the real clock). The caller
// keeps ownership and must keep it alive while it is installed.
void setClock(Clock* replacement);
// The host's clock: CLOCK_MONOTONIC, CLOCK_REALTIME (plus this process's
// offset from setWallClockNs), the host's time zone and nanosleep.
Clock& realClock();

}  // namespace platform
