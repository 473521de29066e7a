// Tick counts and sleeps of the clock in force, with wrap-safe comparisons.
// The 32-bit millisecond tick wraps after 49.7 days and the microsecond tick
// after 71.6 minutes: compare ticks only through these helpers.
#pragma once

#include <cstdint>

namespace platform {

// 32-bit millisecond tick of the clock in force.
uint32_t tickCount();
// 32-bit microsecond tick of the clock in force.
uint32_t highResolutionTick();
// Sleeps `ms` milliseconds of the clock in force.
void sleepMs(uint32_t ms);

// True when tick `a` lies before tick `b`, across a wrap of the counter
// (valid while they are less than 2^31 apart).
constexpr bool tickBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
// True once `now` has reached `deadline`.
constexpr bool tickReached(uint32_t now, uint32_t deadline) { return !tickBefore(now, deadline); }
// Milliseconds elapsed since the tick `then`, across a wrap.
uint32_t ticksSince(uint32_t then);
// Microseconds elapsed since the high-resolution tick `then`, across a wrap.
uint32_t highResolutionTicksSince(uint32_t then);

}  // namespace platform
