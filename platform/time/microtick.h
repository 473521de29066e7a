// The panel's high-resolution timer library: a microsecond tick, a short
// sleep and one process-wide periodic event for a watchdog thread.
//
//   microtick::initialize();                 // at process start
//   // on the watchdog thread:
//   if (microtick::start(periodUs) != 0) return;
//   while (microtick::wait()) {
//     watchdogStep();
//     if (microtick::acknowledge() != 0) break;
//   }
//   // elsewhere: microtick::shutdown() ends that loop.
//
// The event runs on the clock in force when it was started. A period
// boundary that passes signals the event; boundaries missed while the thread
// was busy coalesce into one signal, and the next signal comes at the next
// boundary of the original rhythm (no catching up, no drift).
#pragma once

#include <cstdint>

namespace platform::microtick {

// Results of start() and acknowledge().
inline constexpr int kOk = 0;
inline constexpr int kNotInitialized = 1;  // initialize() was not called, or shutdown() since
inline constexpr int kBadPeriod = 2;       // a period of 0
inline constexpr int kStopped = 3;         // the event was stopped or replaced

// Makes the library ready; safe to call again while it is ready.
void initialize();
// Stops the periodic event: a thread waiting on it wakes and wait() answers
// false; its acknowledge() answers kStopped. start() fails until the next
// initialize().
void shutdown();

// 32-bit microsecond counter of the clock in force; wraps after 71.6 minutes.
uint32_t tickCount();
// Sleeps `us` microseconds on the clock in force.
void sleepUs(uint32_t us);

// Starts the periodic event with a period of `periodUs` microseconds, first
// signal one period from now. The event belongs to the calling thread, which
// is the one that waits on it; a later start() replaces it (the earlier
// thread's wait then answers false).
int start(uint32_t periodUs);
// Waits without time limit for the event: true when a period boundary has
// passed since the last wait, false when the event was stopped or replaced,
// or was never started on this thread.
bool wait();
// kOk while the calling thread's event runs, kStopped otherwise.
int acknowledge();

}  // namespace platform::microtick
