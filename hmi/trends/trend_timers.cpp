/*
 * Shares platform timers among pairs of window and key that ask for the same period. Subscribe
 * joins or takes a slot and starts its timer, and Unsubscribe removes a pair and gives an empty
 * slot back. A firing timer calls the procedure of its kind, which looks up the table and hands
 * the id to OnTimer; that sends the message and measures how long its handling took.
 * CreateTrendTimers has to run before TrendTimers returns a table.
 */
#include "hmi/trends/trend_timers.h"

#include <algorithm>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/base/system_helpers.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"
#include "platform/time/clock.h"

namespace hmi {

namespace {

// The value of WMR_LOGEVENT that writes its text into the event log.
constexpr platform::WParam kLogEventText = 999;

// Returns the owning pointer by reference, so that creating and deleting can replace it in place.
std::unique_ptr<CTrendTimerTable>& Table(TrendKind kind) {
  static std::unique_ptr<CTrendTimerTable> tables[2];
  return tables[kind == TrendKind::kHistorical ? 1 : 0];
}

}  // namespace

CTrendTimerTable::CTrendTimerTable(uint32_t timerMessage, platform::TimerProc proc)
    : timerMessage_(timerMessage), proc_(proc) {}

CTrendTimerTable::~CTrendTimerTable() {
  for (TrendTimerSlot& slot : slots_) {
    // A timer left running would go on calling the procedure with an id that no table knows.
    if (slot.timerId != 0) platform::killTimer(platform::kNoWindow, slot.timerId);
  }
}

void CTrendTimerTable::Report(platform::WindowId window, const std::u16string& text) {
  ShowMessageText(window, text, platform::kMessageBoxIconExclamation, false);
  if (window != platform::kNoWindow) {
    // Sent and not posted: the receiver gets a bare pointer to `text`, which is good only until
    // this call returns.
    platform::sendMessage(window, WMR_LOGEVENT, kLogEventText, reinterpret_cast<platform::LParam>(text.c_str()));
  }
}

uint32_t CTrendTimerTable::Subscribe(platform::WindowId window, int32_t key, int32_t periodMs) {
  // A period of 0 marks a free slot: it would meet one as if it were in use.
  if (periodMs <= 0) return 0;
  int32_t index = -1;
  // A slot is taken only when this search fails, so no two slots ever have the same period.
  for (int32_t i = 0; i < kTrendTimerSlots && index < 0; ++i) {
    if (slots_[static_cast<size_t>(i)].period == periodMs) index = i;
  }
  bool taken = false;
  if (index < 0) {
    for (int32_t i = 0; i < kTrendTimerSlots && index < 0; ++i) {
      if (slots_[static_cast<size_t>(i)].IsFree()) index = i;
    }
    if (index < 0 || slotsInUse_ >= kTrendTimerSlots) {
      Report(window, platform::formatText(CStringTable::Get(kTextTrendPeriodsFull), kTrendTimerSlots));
      return 0;
    }
    TrendTimerSlot& slot = slots_[static_cast<size_t>(index)];
    slot.period = periodMs;
    slot.subscribers = 0;
    slot.list = std::make_unique<std::array<TrendTimerSubscriber, kTrendTimerSubscribers>>();
    // Whole milliseconds, rounded down: a period of 25 gives 12.
    slot.halfPeriod = static_cast<uint32_t>(periodMs) / 2u;
    slot.lateCount = 0;
    ++slotsInUse_;
    taken = true;
  }
  TrendTimerSlot& slot = slots_[static_cast<size_t>(index)];
  // Only a slot taken just now is without subscribers, because Unsubscribe frees a slot with its
  // last one. Joining a running slot therefore does not restart its timer.
  if (slot.subscribers == 0) {
    // A window-less timer gets an id of its own: asking for 1000 + slot could restart another timer of
    // this thread that happens to carry that id.
    slot.timerId = startTimer_(platform::kNoWindow, 0, static_cast<uint32_t>(periodMs), proc_);
    if (slot.timerId == 0) {
      // The slot goes back: a slot that was taken for nothing would count against the 12.
      if (taken) FreeSlot(slot);
      return 0;
    }
  }
  // Pairs are not compared with those present: one subscribed twice fills two places and needs two
  // calls of Unsubscribe.
  if (slot.subscribers >= kTrendTimerSubscribers) {
    Report(window, platform::formatText(CStringTable::Get(kTextTrendSubscribersFull), kTrendTimerSubscribers));
    return 0;
  }
  (*slot.list)[static_cast<size_t>(slot.subscribers)] = {window, key};
  ++slot.subscribers;
  return kTrendTimerNumberBase + static_cast<uint32_t>(index);
}

// All the fields that IsFree tests must be cleared, or the slot could not be taken again. The
// timer id is 0 when this follows a failed start, and there is then nothing to stop.
void CTrendTimerTable::FreeSlot(TrendTimerSlot& slot) {
  if (slot.timerId != 0) platform::killTimer(platform::kNoWindow, slot.timerId);
  slot.list.reset();
  slot.period = 0;
  slot.subscribers = 0;
  slot.timerId = 0;
  slot.lateCount = 0;
  slot.halfPeriod = 0;
  --slotsInUse_;
}

int32_t CTrendTimerTable::Unsubscribe(platform::WindowId window, int32_t key) {
  for (TrendTimerSlot& slot : slots_) {
    if (!slot.list) continue;
    auto& list = *slot.list;
    for (int32_t i = 0; i < slot.subscribers; ++i) {
      if (list[static_cast<size_t>(i)].window != window || list[static_cast<size_t>(i)].key != key) continue;
      // Closes the gap and keeps the order: removing A from A, B, C leaves B, C, and B's window
      // gets the timer message from then on.
      std::copy(list.begin() + i + 1, list.begin() + slot.subscribers, list.begin() + i);
      list[static_cast<size_t>(slot.subscribers - 1)] = {};
      --slot.subscribers;
      // FreeSlot destroys the array behind `list`, so nothing may use it after this.
      if (slot.subscribers == 0) FreeSlot(slot);
      return 1;
    }
  }
  return 0;
}

void CTrendTimerTable::OnTimer(uintptr_t timerId) {
  // Free slots carry the id 0 and would match it.
  if (timerId == 0) return;
  for (int32_t index = 0; index < kTrendTimerSlots; ++index) {
    TrendTimerSlot& slot = slots_[static_cast<size_t>(index)];
    if (slot.timerId != timerId) continue;
    if (slot.subscribers < 1) return;
    // Copied before the send, since the handler may unsubscribe and so free the list.
    const platform::WindowId window = (*slot.list)[0].window;
    CStopwatch stopwatch;
    platform::sendMessage(window, timerMessage_, kTrendTimerNumberBase + static_cast<uint32_t>(index), 0);
    const uint32_t elapsed = stopwatch.Elapsed();
    // The pass may have unsubscribed the slot's last entry: the slot is then free and counts nothing.
    if (slot.timerId != timerId) return;
    // With a period of 1000 ms, a pass of 500 ms ends a late run and one of 501 ms extends it.
    if (elapsed <= slot.halfPeriod) {
      slot.lateCount = 0;
      return;
    }
    // Testing for equality lets a run reach the warning once, at its fifth late pass; the sixth
    // and later ones return here until a pass in time resets the count.
    if (++slot.lateCount != kTrendLatePassesWarned) return;
    const uint32_t now = platform::clock().tickCount();
    // The unsigned difference stays right when the tick count wraps: from 4294967000 to 704 is
    // 1000 ms. `warned_` lets the first warning through whatever the tick count is.
    if (warned_ && now - lastWarningTick_ <= kTrendWarningGapMs) return;
    warned_ = true;
    lastWarningTick_ = now;
    Report(window, platform::formatText(CStringTable::Get(kTextTrendSamplingLate), slot.period, elapsed,
                                        slot.halfPeriod));
    return;
  }
}

CTrendTimerTable* TrendTimers(TrendKind kind) { return Table(kind).get(); }

// Message and procedure must be of the same kind, because the procedure looks up its table by
// kind. Creating a kind again destroys its old table, timers and subscriptions included.
void CreateTrendTimers(TrendKind kind) {
  if (kind == TrendKind::kHistorical) {
    Table(kind) = std::make_unique<CTrendTimerTable>(WMR_HISTTRENDSTORE, &HistoricalTrendTimerProc);
  } else {
    Table(kind) = std::make_unique<CTrendTimerTable>(WMR_TRENDSTORE, &TrendTimerProc);
  }
}

void DeleteTrendTimers(TrendKind kind) { Table(kind).reset(); }

// A tick that arrives while there is no table is dropped.
void TrendTimerProc(platform::WindowId, uint32_t, uintptr_t timerId, uint32_t) {
  if (CTrendTimerTable* table = TrendTimers(TrendKind::kRealTime)) table->OnTimer(timerId);
}

void HistoricalTrendTimerProc(platform::WindowId, uint32_t, uintptr_t timerId, uint32_t) {
  if (CTrendTimerTable* table = TrendTimers(TrendKind::kHistorical)) table->OnTimer(timerId);
}

}  // namespace hmi
