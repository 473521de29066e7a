// The control runtime's millisecond clock over the panel's 32-bit
// microsecond counter, and the periodic high-resolution timer thread that
// drives the scan watchdog.
//
// All HighResClock objects read one process-wide clock state, advanced by
// every caller (UpdateClock). Updates are serialised: two threads reading the
// clock at once never count an interval twice or lose one. The counter is
// the high-resolution tick of the clock in force (platform::clock()), so
// tests run on the simulated clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace control {

struct ClockState {
  uint32_t lastTick = 0;        // the counter at the last update
  uint32_t milliseconds = 0;    // whole milliseconds since start
  uint32_t microRemainder = 0;  // microseconds not yet counted as a millisecond (0..999)
  uint32_t microTotal = 0;      // microseconds since start (wraps at 2^32)
};

// Advances the clock state to the current microsecond counter (the elapsed
// time is taken modulo 2^32, so a wrapped counter counts right).
void UpdateClock();
// A consistent snapshot of the state (no update).
ClockState GetClockState();
// Back to zero; the next update counts the whole counter value. For the
// process start and for tests.
void ResetClockState();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(uint32_t ms) {}
  virtual uint32_t GetMilliseconds() = 0;
  virtual void StartPeriodicTimer(uint32_t periodMs) {}
  virtual void StopPeriodicTimer() {}
  virtual void Reserved1() {}
  virtual void Reserved2() {}
};

class HighResClock : public Clock {
 public:
  // Sleeps on the clock in force.
  void Sleep(uint32_t ms) override;
  void SleepMicroseconds(uint32_t us);
  // After an update: milliseconds plus the remainder rounded half up.
  uint32_t GetMilliseconds() override;
  // Period 0: nothing. Otherwise: keeps the period, clears the scan-watchdog
  // flag and starts the timer thread (real-time priority 97), which runs the
  // periodic step once per period until StopPeriodicTimer.
  void StartPeriodicTimer(uint32_t periodMs) override;
  // Shuts the high-resolution timer down, which ends the timer thread.
  void StopPeriodicTimer() override;

  // After an update: microseconds since start (wraps at 2^32).
  uint32_t GetMicroseconds();
};

// The step that the timer thread runs each period (the scan watchdog); set
// by the controller before the timer starts. Without one the thread only
// acknowledges the periods.
void SetPeriodicTimerStep(std::function<void()> step);
// The period last given to StartPeriodicTimer, in microseconds.
uint32_t GetPeriodicTimerPeriodUs();
// True while a timer thread runs.
bool PeriodicTimerRunning();
// Periods the timer thread has served since it started (diagnostics, tests).
uint64_t PeriodicTimerTicks();

// The process-wide scan-watchdog flag: the watchdog step sets it, the
// controller clears it when the solver starts, the interpreter reads it.
std::atomic<uint32_t>& ScanWatchdogFlag();

}  // namespace control
