// The shared sampling timers of the trend data stores. Entries of one period share one timer: a table of
// 12 slots, each serving one period for up to 64 subscribers (a window and the key of a store entry).
// When a slot's timer fires, the table sends its timer message to the window of the slot's first
// subscriber, synchronously, with the timer number 1000 + slot index (never the system's timer id); that
// window then samples every entry of that number. The table times each pass: five passes in a row that
// take longer than half the period raise one warning (text 11720), at most one a minute per table.
//
// There are two process-wide tables with the same behaviour: the real-time one (message WMR_TRENDSTORE)
// and the historical one (WMR_HISTTRENDSTORE). Timers run on the platform clock and are delivered
// through the GUI thread's message loop; everything here runs on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window/window.h"

namespace hmi {

enum class TrendKind : int32_t { kRealTime = 0, kHistorical = 1 };

inline constexpr int32_t kTrendTimerSlots = 12;
inline constexpr int32_t kTrendTimerSubscribers = 64;
inline constexpr uint32_t kTrendTimerNumberBase = 1000;
// Consecutive late passes that raise the warning, and the least time between two warnings of a table.
inline constexpr int32_t kTrendLatePassesWarned = 5;
inline constexpr uint32_t kTrendWarningGapMs = 59000;

// Texts: a late run of passes (period, elapsed ms, half period), a slot full (64), the table full (12).
inline constexpr uint32_t kTextTrendSamplingLate = 11720;
inline constexpr uint32_t kTextTrendSubscribersFull = 18046;
inline constexpr uint32_t kTextTrendPeriodsFull = 18047;

struct TrendTimerSubscriber {
  platform::WindowId window = platform::kNoWindow;
  int32_t key = 0;
};

struct TrendTimerSlot {
  int32_t subscribers = 0;
  int32_t lateCount = 0;
  std::unique_ptr<std::array<TrendTimerSubscriber, kTrendTimerSubscribers>> list;  // made when taken
  uint32_t halfPeriod = 0;
  int32_t period = 0;  // 0: free
  uintptr_t timerId = 0;
  bool IsFree() const { return period == 0 && !list && subscribers == 0 && timerId == 0; }
};

class CTrendTimerTable {
 public:
  // `timerMessage`: what a pass sends; `proc`: the timer procedure the table's timers call.
  CTrendTimerTable(uint32_t timerMessage, platform::TimerProc proc);
  // Frees the slots and stops their timers.
  ~CTrendTimerTable();
  CTrendTimerTable(const CTrendTimerTable&) = delete;
  CTrendTimerTable& operator=(const CTrendTimerTable&) = delete;

  // The timer number 1000 + slot of the period's slot, or 0: a period of 0 or less, a 13th period
  // (text 18047), a 65th subscriber (text 18046) or a timer that cannot be started.
  uint32_t Subscribe(platform::WindowId window, int32_t key, int32_t periodMs);
  // 1 when the pair was found and removed (the last subscriber of a slot frees it), else 0.
  int32_t Unsubscribe(platform::WindowId window, int32_t key);
  // One pass of the slot whose timer is `timerId` (the timer procedure's work); nothing for another id.
  void OnTimer(uintptr_t timerId);

  // The call that starts a slot's timer (platform::setTimer; tests hand in one that fails).
  using TimerStarter = uintptr_t (*)(platform::WindowId window, uintptr_t id, uint32_t periodMs,
                                     platform::TimerProc proc);
  void SetTimerStarter(TimerStarter starter) { startTimer_ = starter; }

  const TrendTimerSlot& Slot(int32_t index) const { return slots_[static_cast<size_t>(index)]; }
  int32_t SlotsInUse() const { return slotsInUse_; }
  uint32_t TimerMessage() const { return timerMessage_; }

 private:
  void FreeSlot(TrendTimerSlot& slot);
  void Report(platform::WindowId window, const std::u16string& text);

  uint32_t timerMessage_;
  platform::TimerProc proc_;
  TimerStarter startTimer_ = &platform::setTimer;
  std::array<TrendTimerSlot, kTrendTimerSlots> slots_{};
  int32_t slotsInUse_ = 0;
  bool warned_ = false;
  uint32_t lastWarningTick_ = 0;
};

// The process-wide tables: made when the screen-object factories are registered, freed at shutdown.
// Null while not made.
CTrendTimerTable* TrendTimers(TrendKind kind);
void CreateTrendTimers(TrendKind kind);
void DeleteTrendTimers(TrendKind kind);
// The tables' timer procedures.
void TrendTimerProc(platform::WindowId window, uint32_t message, uintptr_t timerId, uint32_t time);
void HistoricalTrendTimerProc(platform::WindowId window, uint32_t message, uintptr_t timerId, uint32_t time);

}  // namespace hmi
