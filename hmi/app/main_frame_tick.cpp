#include "hmi/app/main_frame_tick.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/system_tags/profiler.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/device_services.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/base/system_helpers.h"
#include "hmi/io/driver_manager.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"
#include "platform/registry/registry.h"
#include "platform/thread/thread.h"
#include "platform/time/clock.h"
#include "platform/time/ticks.h"

namespace hmi {

namespace {

// The seconds between two alarm history flushes: the registry number, else 900.
int32_t ReadAlarmHistoryFlushSeconds() {
  platform::RegKey key;
  uint32_t seconds = 0;
  if (key.open(platform::RegRoot::LocalMachine, u"Software\\qzVantorRuntime", platform::RegAccess::Read) != 0 ||
      key.getNumber(u"AlarmHistoryFlushSeconds", &seconds) != 0 || seconds == 0 || seconds > 86400) {
    return 900;
  }
  return static_cast<int32_t>(seconds);
}

}  // namespace
namespace tick_impl {

// ---------------------------------------------------------------------------------------------------
// The words the tick thread and the GUI thread share.

struct SharedWords {
  std::atomic<uint32_t> window{0};
  std::atomic<uint32_t> scanMessage{WMR_SCAN};
  std::atomic<int32_t> started{0};
  // Set by the GUI thread, cleared by the thread when it posts the scan message.
  std::atomic<int32_t> scanRequested{1};
  // Set by the thread when it posts a tick, cleared by the GUI thread at the end of the tick handler;
  // 1 until the run-time work starts.
  std::atomic<int32_t> tickPending{1};
  std::atomic<uint32_t> passes{0};
  std::atomic<uint32_t> scanPosts{0};
  std::atomic<uint32_t> timeBase{0};
  std::atomic<uint32_t> lastStatistics{0};  // milliseconds since the time base
  // The generation of the thread that may work; a thread of another generation leaves.
  std::atomic<uint64_t> generation{0};
  // Held during a pass: two threads never work at once.
  std::atomic<bool> passBusy{false};
  std::atomic<ITickPacer*> pacer{nullptr};
};

SharedWords& Words() {
  static SharedWords words;
  return words;
}

// A default pacer: the period as a wait on the thread's stop event.
class WaitPacer final : public ITickPacer {
 public:
  void WaitForNextPass(uint32_t periodMs, platform::Event& stop) override { stop.wait(periodMs); }
};

// One tick thread with its own stop request (never cleared by a later thread).
struct Runner {
  platform::Thread thread;
  std::shared_ptr<platform::Event> stop;
};

// The threads, touched only by the thread that starts and stops ticking (the GUI thread).
struct Runners {
  std::unique_ptr<Runner> current;
  std::vector<std::unique_ptr<Runner>> retired;
};

Runners& Threads() {
  static Runners runners;
  return runners;
}

// One pass of the thread of `generation`. False when the thread must leave.
bool RunPass(uint64_t generation) {
  SharedWords& w = Words();
  bool expected = false;
  if (!w.passBusy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
    // The other thread is inside its pass: this one is either the old one (it leaves below at its next
    // pass) or the new one started a moment ago (it works at its next pass).
    return w.generation.load() == generation;
  }
  if (w.generation.load() != generation) {
    w.passBusy.store(false, std::memory_order_release);
    return false;
  }
  const platform::WindowId window{w.window.load()};
  w.passes.fetch_add(1, std::memory_order_relaxed);
  if (w.scanRequested.exchange(0) != 0) {
    w.scanPosts.fetch_add(1, std::memory_order_relaxed);
    // A scan that cannot be posted is asked for again by the next pass.
    if (!platform::postMessage(window, w.scanMessage.load(), 0, 0)) w.scanRequested.store(1);
  }
  int32_t pending = 0;
  if (w.tickPending.compare_exchange_strong(pending, 1)) {
    // A tick that cannot be posted is tried again by the next pass instead of blocking every later one.
    if (!platform::postMessage(window, WMR_TICK, 0, 0)) w.tickPending.store(0);
  }
  w.passBusy.store(false, std::memory_order_release);
  return true;
}

uint32_t TickThreadProc(uint64_t generation, std::shared_ptr<platform::Event> stop) {
  SharedWords& w = Words();
  WaitPacer defaultPacer;
  while (!stop->isSet() && w.generation.load() == generation) {
    if (!RunPass(generation)) break;
    ITickPacer* pacer = w.pacer.load();
    (pacer ? *pacer : static_cast<ITickPacer&>(defaultPacer)).WaitForNextPass(kTickPeriodMs, *stop);
  }
  return 0;
}

// Ends the retired threads that have ended (their handles go).
void ReapRetired() {
  std::vector<std::unique_ptr<Runner>>& retired = Threads().retired;
  for (size_t i = 0; i < retired.size();) {
    if (!retired[i]->thread.running()) {
      retired[i]->thread.join(0);
      retired.erase(retired.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void Retire(std::unique_ptr<Runner> runner) {
  if (!runner) return;
  runner->thread.requestStop();
  runner->stop->set();
  Threads().retired.push_back(std::move(runner));
}

// Milliseconds of the clock in force.
uint32_t NowMs() { return platform::tickCount(); }

}  // namespace tick_impl

using tick_impl::Words;

void SetTickPacer(ITickPacer* pacer) { Words().pacer.store(pacer); }

bool StartTicking(platform::WindowId window, uint32_t scanMessage, bool resetTimeBase) {
  tick_impl::SharedWords& w = Words();
  tick_impl::Runners& threads = tick_impl::Threads();
  if (w.started.load() != 0 && threads.current) return false;
  tick_impl::ReapRetired();
  w.window.store(static_cast<uint32_t>(window));
  w.scanMessage.store(scanMessage);
  if (resetTimeBase) w.timeBase.store(tick_impl::NowMs());
  ReadTickStatistics();

  auto runner = std::make_unique<tick_impl::Runner>();
  runner->stop = std::make_shared<platform::Event>(platform::Event::create(true, false));
  if (!runner->stop->valid()) return false;
  const uint64_t generation = w.generation.fetch_add(1) + 1;
  platform::ThreadOptions options;
  options.name = "hmi-tick";
  options.priority = platform::ThreadPriority::normal(platform::NormalPriority::kHighest);
  std::shared_ptr<platform::Event> stop = runner->stop;
  if (!runner->thread.start([generation, stop] { return tick_impl::TickThreadProc(generation, stop); },
                            options)) {
    return false;
  }
  threads.current = std::move(runner);
  w.started.store(1);
  return true;
}

void StopTicking() {
  tick_impl::SharedWords& w = Words();
  // Any thread still working leaves at its next pass.
  w.generation.fetch_add(1);
  tick_impl::Retire(std::move(tick_impl::Threads().current));
  w.started.store(0);
}

bool IsTicking() { return Words().started.load() != 0; }

void RequestScan() { Words().scanRequested.store(1); }

void ClearTickPending() { Words().tickPending.store(0); }

bool IsScanRequested() { return Words().scanRequested.load() != 0; }

bool IsTickPending() { return Words().tickPending.load() != 0; }

size_t RetiredTickThreads() {
  tick_impl::ReapRetired();
  return tick_impl::Threads().retired.size();
}

TickStatistics ReadTickStatistics() {
  tick_impl::SharedWords& w = Words();
  TickStatistics s;
  s.passes = static_cast<uint16_t>(w.passes.exchange(0));
  s.scanPosts = static_cast<uint16_t>(w.scanPosts.exchange(0));
  const uint32_t now = tick_impl::NowMs() - w.timeBase.load();
  s.elapsedMs = now - w.lastStatistics.exchange(now);
  return s;
}

void ReadTickStatistics(uint16_t* passes, uint16_t* scanPosts, uint32_t* elapsedMs) {
  const TickStatistics s = ReadTickStatistics();
  if (passes) *passes = s.passes;
  if (scanPosts) *scanPosts = s.scanPosts;
  if (elapsedMs) *elapsedMs = s.elapsedMs;
}

void ResetTickStatistics() {
  tick_impl::SharedWords& w = Words();
  w.timeBase.store(tick_impl::NowMs());
  w.passes.store(0);
  w.scanPosts.store(0);
  w.lastStatistics.store(0);
}

uint32_t GetTicksSinceStart() { return tick_impl::NowMs() - Words().timeBase.load(); }

void StopTickThread() {
  StopTicking();
  // The threads were told to stop and their waits released: give each a moment to end.
  std::vector<std::unique_ptr<tick_impl::Runner>>& retired = tick_impl::Threads().retired;
  for (std::unique_ptr<tick_impl::Runner>& runner : retired) runner->thread.join(2 * kTickPeriodMs);
  tick_impl::ReapRetired();
  // One still stuck is let go; it leaves by itself when it wakes.
  for (std::unique_ptr<tick_impl::Runner>& runner : retired) runner->thread.close();
  retired.clear();
  // The next start begins as the first: no tick before the run-time work starts.
  Words().tickPending.store(1);
  Words().scanRequested.store(1);
}

// ---------------------------------------------------------------------------------------------------
// Tick handler

namespace tick_impl {

// Seconds of local calendar time now.
int64_t LocalSecondsNow() {
  platform::Clock& clock = platform::clock();
  const int64_t utcNs = clock.wallClockNs();
  const int64_t localNs = utcNs + int64_t{clock.utcOffsetMinutes(utcNs)} * 60 * 1000000000;
  return localNs >= 0 ? localNs / 1000000000 : -((-localNs + 999999999) / 1000000000);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

IRunTimeServices& Seams(CMainFrame& frame) { return frame.RunTime(); }

// Pushes a changed tag. A full queue (the table grew since it was made: tags added after the start) is
// moved into one that holds every tag, so that no change is lost.
bool PushChanged(CMainFrame& frame, CTag* tag) {
  if (frame.changeQueue->PushPointer(tag)) return true;
  const int32_t tags = frame.TagDatabase() ? frame.TagDatabase()->GetCount() : 0;
  const int32_t capacity = frame.changeQueue->Capacity();
  const int32_t needed =
      std::max(CTagChangeQueue::CapacityFor(tags), capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2);
  auto bigger = std::make_unique<CTagChangeQueue>(needed);
  while (const CTagChangeQueue::Value value = frame.changeQueue->PopValue()) bigger->PushValue(value);
  frame.changeQueue = std::move(bigger);
  return frame.changeQueue->PushPointer(tag) != 0;
}

}  // namespace tick_impl

IRunTimeServices& DefaultRunTimeServices() {
  static IRunTimeServices none;
  return none;
}

ClockReport TickModule::ReadClock() {
  ClockReport report;
  const int64_t second = tick_impl::LocalSecondsNow();
  if (second == lastSecond) return report;
  report.statistics = ReadTickStatistics();
  report.secondRead = true;
  if (clockRead) {
    report.newSecond = true;
    report.newMinute = tick_impl::FloorDiv(second, 60) != tick_impl::FloorDiv(lastSecond, 60);
    report.newHour = tick_impl::FloorDiv(second, 3600) != tick_impl::FloorDiv(lastSecond, 3600);
    report.newDay = tick_impl::FloorDiv(second, 86400) != tick_impl::FloorDiv(lastSecond, 86400);
    // "During an elapsed second": a reading that covers at least a second.
    const bool wholeSecond = report.statistics.elapsedMs >= 1000;
    report.tickThreadStalled = wholeSecond && report.statistics.passes == 0;
    report.noScanPosted = wholeSecond && report.statistics.scanPosts == 0;
  }
  lastSecond = second;
  clockRead = true;
  return report;
}

void TickModule::OnPauseTick(CMainFrame& frame) { tick_impl::Seams(frame).SetTrendPause(); }

void TickModule::OnTick(CMainFrame& frame) {
  // Past the close's point of no return the panels, drivers and logs are being taken down: a tick
  // that was already queued does no run-time work any more.
  if (frame.m_close.closing != 0) {
    ClearTickPending();
    return;
  }
  IRunTimeServices& seams = tick_impl::Seams(frame);
  const uint32_t c = tickCounter;
  if (c % 5 == 0) {
    frame.RefreshBlinkingPanels();
    seams.UpdateUserLed();
  } else if ((c - 1) % 10 == 0) {
    frame.m_alarmDisplays.registry.ToggleBlinkAll();
    seams.RefreshAlarmDisplays();
  } else if ((c - 2) % 50 == 0) {
    io::CDriverManager::Instance().GatherMetrics(&ProfilerDriverStatistics());
    if (frame.m_deviceHost) frame.m_deviceHost->TakeOpcCounts(&ProfilerDriverStatistics());
    seams.UpdateStatisticsTags();
    seams.ResetProfiler();
    if (ipAddressKnown == 0) ipAddressKnown = seams.SetIPAddressTag() ? 1 : 0;
    seams.UpdatePowerStatusTags();
    seams.UpdateRestartWatchdog();
  } else if ((c - 3) % 3000 == 0) {
    seams.FlushRetentiveStore();
  }
  ++tickCounter;

  if (frame.TickPauseRequested()) {
    frame.ClearTickPause();
    seams.ClearTrendPause();
  } else if (frame.running != 0) {
    const ClockReport report = ReadClock();
    seams.UpdateClockTags(report);
    if (report.tickThreadStalled) {
      StopTicking();
      StartTicking(frame.GetSafeHwnd(), WMR_SCAN, false);
      frame.Alarms().LogEvent(CStringTable::Get(kTextTickThreadRestarted), kRunTimeEventLevel);
    }
    if (report.noScanPosted) RequestScan();
    if (report.newSecond) {
      frame.m_dataLog.dataLog->LogEverySecond();
      if (alarmHistoryFlushSeconds < 0) alarmHistoryFlushSeconds = ReadAlarmHistoryFlushSeconds();
      if (alarmHistorySeconds < alarmHistoryFlushSeconds) {
        ++alarmHistorySeconds;
      } else {
        frame.Alarms().TickAlarmHistory();
        alarmHistorySeconds = 0;
      }
    }
    if (report.newMinute) {
      frame.m_dataLog.dataLog->LogEveryMinute();
      seams.CheckAlarmHistoryWriter();
      frame.m_alarms.CheckHistoryWriter();
      alarmHistoryFlushSeconds = ReadAlarmHistoryFlushSeconds();
      if (report.newHour && report.newDay) {
        frame.m_dataLog.dataLogFileGood = seams.OpenDataLogFile() ? 1 : 0;
        if (frame.m_dataLog.dataLogFileGood == 0) {
          frame.BringToTop();
          frame.MessageBoxId(kTextDataLogFileNotOpened, platform::kMessageBoxIconStop, false);
        }
        seams.StartAlarmHistoryFile();
        frame.m_alarms.StartHistoryFile();
      } else if (frame.m_dataLog.dataLogFileGood == 0) {
        frame.m_dataLog.dataLogFileGood = seams.OpenDataLogFile() ? 1 : 0;
      }
    }
    DrainChangeQueue(frame);
  }
  ClearTickPending();
}

// ---------------------------------------------------------------------------------------------------
// Scan handler

void TickModule::OnScan(CMainFrame& frame) {
  IRunTimeServices& seams = tick_impl::Seams(frame);
  frame.m_devices.devices->ReadDriverValues();
  if (CAppSettings::IsNetworkEnabled() != 0) seams.ReadPanelNetworkValues();
  if (!divisorChosen) {
    divisorChosen = true;
    if (frame.GetShortestScriptPeriod() < static_cast<int32_t>(kTickPeriodMs)) scriptStepDivisor = 1;
  }
  if (++scanCounter >= scriptStepDivisor) {
    CThreadTimer scripts = StartedThreadTimer();
    frame.m_scripts.scripts->TickScripts(GetTicksSinceStart());
    seams.AccumulateScriptInterval(ElapsedMs(scripts));
    scanCounter = 0;
  }
  RequestScan();
}

// ---------------------------------------------------------------------------------------------------
// Start of the scanning

bool TickModule::StartScanning(CMainFrame& frame) {
  frame.StartIO();
  CTagDatabase* database = frame.TagDatabase();
  // The queue holds every tag at once, so that a tick in which every tag changed loses nothing.
  if (database && (!frame.changeQueue ||
                   frame.changeQueue->Capacity() < CTagChangeQueue::CapacityFor(database->GetCount()))) {
    frame.changeQueue = CTagChangeQueue::ForTags(database->GetCount());
  }
  if (database) {
    frame.initialEvaluation = 1;
    const bool simulated = frame.ioSimulated != 0;
    for (int32_t id = 0; id < database->GetCount(); ++id) {
      CTag* tag = database->GetTag(id);
      if (!tag) continue;
      const bool device = tag->GetKind() == kTagKindDevice && simulated;
      const bool memory =
          tag->GetKind() == kTagKindMemory && tag->GetDataType() != kTagTypeText && !tag->IsReadOnly();
      if (device || memory) {
        tag->SetLastLoggedValue(tag->GetLastLoggedValue() - 1.0);
        frame.ApplyTagValue(*tag, kFieldValue, tag->GetValue(), kTagStatusGood);
      }
      if (tag->GetDependantCount() > 0 && tag->GetDependants()[0].kind == kDependantLinkFirst) {
        const CTagDependantEntry& entry = tag->GetDependants()[0];
        // Calculated points (main_frame_calculated.cpp).
        for (int32_t j = 0; j < entry.count; ++j) {
          frame.m_calculatedPoints.UpdatePoint(frame, entry.ids[j], j);
        }
      }
    }
    frame.initialEvaluation = 0;
  }
  RequestScan();
  if (!StartTicking(frame.GetSafeHwnd(), WMR_SCAN, true)) {
    frame.BringToTop();
    frame.MessageBoxId(kTextTickingAlreadyStarted, platform::kMessageBoxIconStop, false);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Change queue

void TickModule::QueueTagChange(CMainFrame& frame, CTag* tag, bool followAlias) {
  if (!tag || !frame.changeQueue) return;
  if (tag->GetDependantCount() > 0 && !tag->IsQueued()) {
    if (tick_impl::PushChanged(frame, tag)) tag->SetQueued(true);
  }
  if (followAlias && tag->GetKind() == kTagKindAlias) {
    CTag* target = tag->GetAliasTarget();
    if (target && target != tag && !target->IsQueued()) {
      if (tick_impl::PushChanged(frame, target)) target->SetQueued(true);
    }
  }
}

void TickModule::DrainChangeQueue(CMainFrame& frame) {
  if (frame.TickPauseRequested() || !frame.changeQueue) return;
  IRunTimeServices& seams = tick_impl::Seams(frame);
  CThreadTimer service = StartedThreadTimer();
  aliasesQueued_.clear();
  while (CTag* tag = frame.changeQueue->PopPointer<CTag>()) {
    tag->SetQueued(false);
    DispatchTagChange(frame, *tag);
  }
  frame.handledTags.clear();
  aliasesQueued_.clear();
  seams.AccumulateServiceInterval(ElapsedMs(service));
  CThreadTimer graphics = StartedThreadTimer();
  frame.RedrawChangedPanels();
  frame.m_alarmDisplays.registry.UpdateAlarmDisplays();
  seams.UpdateAlarmDisplays();
  seams.AccumulateGraphicsInterval(ElapsedMs(graphics));
}

void TickModule::DispatchTagChange(CMainFrame& frame, CTag& tag) {
  CTagDatabase* database = frame.TagDatabase();
  std::set<int32_t>& handled = frame.handledTags;
  // The entries are read afresh for each step: a dependant may change the tag's list while it runs.
  for (int32_t e = 0; e < tag.GetDependantCount(); ++e) {
    const int32_t kind = tag.GetDependants()[e].kind;
    auto idAt = [&tag, e](int32_t j, int32_t* id) {
      if (e >= tag.GetDependantCount()) return false;
      const CTagDependantEntry& entry = tag.GetDependants()[e];
      if (j >= entry.count || !entry.ids) return false;
      *id = entry.ids[j];
      return true;
    };
    int32_t id = 0;
    if (kind == 0) continue;
    if ((kind >= 1 && kind < kDependantIndexed) ||
        (kind > kDependantIndexed && kind < kDependantScriptFirst)) {
      // The panel module finds the panel of the kind and updates the objects when it is open.
      frame.UpdatePanelObjects(tag, e);
    } else if (kind == kDependantIndexed) {
      if (handled.count(tag.GetId()) != 0) continue;
      if (tag.IsIndexed()) {
        CTag* element = tag.ResolveIndexed();
        if (element && handled.count(element->GetId()) == 0) {
          QueueTagChange(frame, element, true);
          handled.insert(element->GetId());
        }
      } else {
        for (int32_t j = 0; idAt(j, &id); ++j) {
          CTag* other = database ? database->GetTag(id) : nullptr;
          if (!other || handled.count(id) != 0) continue;
          QueueTagChange(frame, other, true);
          if (tag.GetDependants()[e].flag == 0) handled.insert(tag.GetId());
        }
      }
    } else if ((kind >= kDependantScriptFirst && kind <= kDependantScriptLast) || kind > kDependantLinkLast) {
      frame.m_scripts.scripts->TriggerScriptSlot(kind);
    } else if (kind == kDependantLinkFirst) {
      // Calculated points (main_frame_calculated.cpp).
      for (int32_t j = 0; idAt(j, &id); ++j) frame.m_calculatedPoints.UpdatePoint(frame, id, j);
    } else if (kind == kDependantAlias) {
      for (int32_t j = 0; idAt(j, &id); ++j) {
        if (id == tag.GetId()) continue;
        CTag* alias = database ? database->GetTag(id) : nullptr;
        if (!alias) continue;
        // Aliases with word or bit alarms are checked again: their entries name the alias.
        if (alias->HasWordOrBitAlarms())
          frame.Alarms().CheckAlarmsOnChange(*alias, kFieldValue, alias->GetValue(), tag.GetValue());
        // Each alias once per drain: aliases that name each other end here.
        if (aliasesQueued_.insert(alias).second) QueueTagChange(frame, alias, false);
      }
    } else if (kind == kDependantLinkFirst + 2) {
      for (int32_t j = 0; idAt(j, &id); ++j) frame.m_panelNetwork.CopyLinkedValue(frame, id);
    } else if (kind == kDependantDeviceTrigger) {
      for (int32_t j = 0; idAt(j, &id); ++j) frame.m_devices.devices->TriggerDevice(id, j);
    } else if (kind == kDependantLinkLast) {
      for (int32_t j = 0; idAt(j, &id); ++j) frame.m_panelNetwork.QueueNetworkWrite(frame, tag, id);
    }
  }
}

}  // namespace hmi
