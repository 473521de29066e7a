// The tick thread, the tick and the scan of the main window in the real message loop: a created main
// window with the tag database of a project written by tools/projgen, a test driver behind the device
// services, a tick source stepped by the test and the simulated clock of platform/time.
#include "hmi/app/main_frame_tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "hmi/tags/tag_alarm.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"

namespace main_frame_tick_test {

using namespace hmi;
using namespace std::chrono_literals;

using main_frame_testing::PumpUntil;
using main_frame_testing::StepPacer;

// The test driver: produces values in the scan and records device writes.
class TestDriver : public IDeviceServices {
 public:
  struct Write {
    std::u16string tag;
    double analog = 0;
    int digital = 0;
    std::u16string text;
  };
  CMainFrame* frame = nullptr;
  // Values the next scan stores, in order (the same tag may come more than once).
  std::vector<std::pair<std::u16string, double>> nextValues;
  std::vector<Write> writes;
  int scans = 0;
  int started = 0;

  void StartIO() override { ++started; }
  void ReadDriverValues() override {
    ++scans;
    for (const auto& [name, value] : nextValues) {
      CTag* tag = frame->TagDatabase()->FindTag(name);
      TagWriteValue v{};
      if (tag->GetDataType() == kTagTypeDigital) {
        v.digital = value != 0 ? 1 : 0;
      } else {
        v.analog = value;
      }
      frame->StoreTagValue(*tag, kFieldValue, v, kStoreFromDriver, kTagStatusGood);
    }
    nextValues.clear();
  }
  void WriteTagToDevice(CTag& tag, const DeviceValue& value) override {
    Write w;
    w.tag = tag.GetName();
    if (tag.GetDataType() == kTagTypeDigital) w.digital = value.digital;
    if (tag.GetDataType() == kTagTypeAnalog) w.analog = value.analog;
    if (tag.GetDataType() == kTagTypeText) w.text = value.text;
    writes.push_back(w);
  }
};

// The test dependants: script slots that record their triggers.
class TestScripts : public IScriptServices {
 public:
  std::map<int32_t, int> triggers;
  int ticks = 0;
  int32_t shortest = 100;
  int32_t GetShortestScriptPeriod() const override { return shortest; }
  void TriggerScriptSlot(int32_t kind) override { ++triggers[kind]; }
  void TickScripts(uint32_t) override { ++ticks; }
};

// Records the calls of the other modules, one word each.
class RecordingRunTime : public IRunTimeServices, public IAlarmServices {
 public:
  std::vector<std::string> calls;
  std::vector<std::u16string> events;
  std::vector<ClockReport> clocks;  // the readings (new second or a finding)
  int clockUpdates = 0;
  void UpdateUserLed() override { calls.push_back("blink"); }
  void RefreshAlarmDisplays() override { calls.push_back("alarms"); }
  void UpdateStatisticsTags() override { calls.push_back("statistics"); }
  void FlushRetentiveStore() override { calls.push_back("retentive"); }
  void SetTrendPause() override { calls.push_back("pause"); }
  void ClearTrendPause() override { calls.push_back("resume"); }
  void UpdateClockTags(const ClockReport& report) override {
    ++clockUpdates;
    if (report.newSecond || report.tickThreadStalled || report.noScanPosted) clocks.push_back(report);
  }
  void LogEvent(std::u16string_view text, double, int32_t level) override {
    events.emplace_back(text);
    EXPECT_EQ(level, kRunTimeEventLevel);
  }
  void UpdateCalculatedPoint(int32_t id, int32_t position) override {
    calls.push_back("point " + std::to_string(id) + "@" + std::to_string(position));
  }
  void TickAlarmHistory() override { calls.push_back("history"); }
  void CheckAlarmsOnChange(CTag& tag, int32_t code, double, double) override {
    checks.push_back(platform::toUtf8(tag.GetName()) + " " + std::to_string(code));
  }
  std::vector<std::string> checks;  // the change checks: tag name and field code
  void CheckAlarmHistoryWriter() override { calls.push_back("check history"); }
  void StartAlarmHistoryFile() override { calls.push_back("new history file"); }
  bool OpenDataLogFile() override {
    calls.push_back("open data log");
    return dataLogOpens;
  }
  bool dataLogOpens = true;
};

class TestDataLog : public IDataLogServices {
 public:
  int seconds = 0;
  int minutes = 0;
  void LogEverySecond() override { ++seconds; }
  void LogEveryMinute() override { ++minutes; }
};

class TickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    SetTickPacer(&pacer_);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::ReadSampleTagProject(panel_.root()));

    MainFrameServices services;
    services.devices = &driver_;
    services.scripts = &scripts_;
    services.runTime = &runTime_;
    services.alarms = &runTime_;
    services.dataLog = &dataLog_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    driver_.frame = frame_.get();
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
  }
  void TearDown() override {
    pacer_.ThawAll();
    StopTickThread();
    frame_.reset();
    SetTickPacer(nullptr);
    CStringTable::Free();
    FreePaths();
    platform::setClock(nullptr);
  }

  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    EXPECT_NE(tag, nullptr) << platform::toUtf8(name);
    return *tag;
  }
  // The start of the run-time work: scanning, then the ticks flow.
  void StartRunTime() { main_frame_testing::StartRunTime(*frame_, pacer_); }
  // One pass of the tick thread and the messages it posted (`waiters`: the threads waiting in the pacer
  // once the pass is done, a stuck one included).
  void Pass(int waiters = 1) { main_frame_testing::TickPass(*frame_, pacer_, waiters); }

  platform::SimClock clock_;
  StepPacer pacer_;
  qztest::TempPanel panel_;
  TestDriver driver_;
  TestScripts scripts_;
  RecordingRunTime runTime_;
  TestDataLog dataLog_;
  std::unique_ptr<CMainFrame> frame_;
};

// A value that the scan changed twice reaches its dependant once, at the next tick, and not again.
TEST_F(TickTest, ScanValueReachesItsDependantOnceOnTheNextTick) {
  CTag& device = Tag(u"Digital_Device");
  device.AddDependant(9005, 1);
  CTag& scaled = Tag(u"Analog_Scaled");
  scaled.AddDependant(9006, 1);
  StartRunTime();
  EXPECT_EQ(driver_.started, 1);

  driver_.nextValues = {
      {u"Digital_Device", 1}, {u"Digital_Device", 0}, {u"Digital_Device", 1}, {u"Analog_Scaled", 4095}};
  Pass();
  EXPECT_EQ(driver_.scans, 1);
  EXPECT_EQ(device.GetValue(), 1.0);
  EXPECT_DOUBLE_EQ(scaled.GetValue(), 100.0);  // the raw value went through the tag's scaling
  EXPECT_EQ(scripts_.triggers[9005], 1);
  EXPECT_EQ(scripts_.triggers[9006], 1);
  EXPECT_FALSE(device.IsQueued());

  // Further passes without a change call nobody; scans go on, one per pass.
  Pass();
  Pass();
  EXPECT_EQ(scripts_.triggers[9005], 1);
  EXPECT_EQ(driver_.scans, 3);
  EXPECT_GE(scripts_.ticks, 1);  // the script step every second scan

  // A memory tag written with its own value and status is not queued.
  CTag& memory = Tag(u"Analog_Plain");
  memory.AddDependant(9007, 1);
  memory.SetValue(5.0);
  TagWriteRequest same;
  same.id = memory.GetId();
  same.type = kWriteTypeAnalog;
  same.value.analog = 5.0;
  frame_->WriteTag(same, false, false, 0);
  EXPECT_EQ(same.found, 1);
  EXPECT_FALSE(memory.IsQueued());
  Pass();
  EXPECT_EQ(scripts_.triggers[9007], 0);
}

// The periodic branches follow the tick counter of the ticks the tick source paces.
TEST_F(TickTest, TickPhasesFollowTheTickSource) {
  StartRunTime();
  std::vector<std::string> phases;
  auto phaseOf = [&](uint32_t counter) {
    frame_->m_tick.tickCounter = counter;
    runTime_.calls.clear();
    Pass();
    std::string joined;
    for (const std::string& c : runTime_.calls) joined += (joined.empty() ? "" : ",") + c;
    return joined;
  };
  struct Case {
    uint32_t counter;
    const char* calls;
  };
  const Case cases[] = {{0, "blink"},
                        {1, "alarms"},
                        {2, "statistics"},
                        {3, "retentive"},
                        {4, ""},
                        {5, "blink"},
                        {6, ""},
                        {10, "blink"},
                        {11, "alarms"},
                        {12, ""},
                        {21, "alarms"},
                        {52, "statistics"},
                        {53, ""},
                        {3003, "retentive"},
                        {6003, "retentive"},
                        {3000, "blink"},
                        {4294967295u, "blink"},
                        {4294967294u, ""}};
  for (const Case& c : cases) EXPECT_EQ(phaseOf(c.counter), c.calls) << "tick " << c.counter;

  // Ticks counted from the start: the first four ticks run the four branches in order.
  frame_->m_tick.tickCounter = 0;
  runTime_.calls.clear();
  for (int i = 0; i < 4; ++i) Pass();
  EXPECT_EQ(runTime_.calls, (std::vector<std::string>{"blink", "alarms", "statistics", "retentive"}));
}

// A message box pauses the tick work once: the next tick skips the clock and the queue, ends the pause.
TEST_F(TickTest, PauseCommandSkipsOneTickOfWork) {
  CTag& tag = Tag(u"Analog_Plain");
  tag.AddDependant(9010, 1);
  StartRunTime();
  Pass();
  frame_->SendMessage(platform::kMsgCommand, kCmdPauseTick, 0);
  TagWriteRequest write;
  write.id = tag.GetId();
  write.type = kWriteTypeAnalog;
  write.value.analog = 7.5;
  frame_->WriteTag(write, false, false, 0);
  EXPECT_TRUE(tag.IsQueued());
  runTime_.calls.clear();
  runTime_.clockUpdates = 0;
  Pass();
  EXPECT_EQ(scripts_.triggers[9010], 0);
  EXPECT_EQ(runTime_.clockUpdates, 0);
  EXPECT_NE(std::find(runTime_.calls.begin(), runTime_.calls.end(), "resume"), runTime_.calls.end());
  Pass();
  EXPECT_EQ(scripts_.triggers[9010], 1);
  EXPECT_EQ(runTime_.clockUpdates, 1);
}

// A tick still queued when the close passed its point of no return does nothing: no phase work, no
// clock reading, no dependant, and the next tick may be posted.
TEST_F(TickTest, TickAfterThePointOfNoReturnDoesNoWork) {
  CTag& tag = Tag(u"Analog_Plain");
  tag.AddDependant(9010, 1);
  StartRunTime();
  Pass();
  TagWriteRequest write;
  write.id = tag.GetId();
  write.type = kWriteTypeAnalog;
  write.value.analog = 3.25;
  frame_->WriteTag(write, false, false, 0);
  runTime_.calls.clear();
  runTime_.clockUpdates = 0;
  const uint32_t counter = frame_->m_tick.tickCounter;
  frame_->m_close.closing = 1;
  EXPECT_EQ(frame_->SendMessage(WMR_TICK), 0);
  EXPECT_EQ(frame_->m_tick.tickCounter, counter);
  EXPECT_TRUE(runTime_.calls.empty());
  EXPECT_EQ(runTime_.clockUpdates, 0);
  EXPECT_EQ(scripts_.triggers[9010], 0);
  EXPECT_FALSE(IsTickPending());
  frame_->m_close.closing = 0;
  Pass();
  EXPECT_EQ(scripts_.triggers[9010], 1);
}

// A tick handled after a calendar second without a pass of the tick thread restarts the thread and
// logs it; the old thread, stuck, never works again beside the new one and leaves when it wakes.
TEST_F(TickTest, StalledTickThreadIsRestartedAndLogged) {
  StartRunTime();
  Pass();  // the clock's first reading
  clock_.advance(1000ms);
  Pass();  // a second with passes: no stall
  EXPECT_TRUE(runTime_.events.empty());
  ASSERT_FALSE(runTime_.clocks.empty());
  EXPECT_TRUE(runTime_.clocks.back().newSecond);
  EXPECT_FALSE(runTime_.clocks.back().tickThreadStalled);

  // The thread hangs in its next wait (a source that freezes the first thread it sees); a second goes
  // by; a tick that was queued before is handled.
  struct Finder : ITickPacer {
    StepPacer* inner;
    std::thread::id id;
    std::mutex m;
    void WaitForNextPass(uint32_t p, platform::Event& stop) override {
      {
        std::lock_guard lock(m);
        if (id == std::thread::id()) {
          id = std::this_thread::get_id();
          inner->Freeze(id);
        }
      }
      inner->WaitForNextPass(p, stop);
    }
  } finder;
  finder.inner = &pacer_;
  SetTickPacer(&finder);
  pacer_.Step();  // its pass ends in the finder, which freezes it
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        std::lock_guard lock(finder.m);
        return finder.id != std::thread::id();
      },
      5s));
  ASSERT_TRUE(PumpUntil([&] { return !IsTickPending(); }));
  SetTickPacer(&pacer_);

  // The second of that last pass is read out, then a whole second goes by without a pass.
  size_t readings = runTime_.clocks.size();
  clock_.advance(1000ms);
  ASSERT_TRUE(frame_->PostMessage(WMR_TICK));
  ASSERT_TRUE(PumpUntil([&] { return runTime_.clocks.size() > readings; }));
  EXPECT_FALSE(runTime_.clocks.back().tickThreadStalled);
  EXPECT_TRUE(runTime_.events.empty());
  clock_.advance(1000ms);
  ASSERT_TRUE(frame_->PostMessage(WMR_TICK));
  ASSERT_TRUE(PumpUntil([&] { return !runTime_.events.empty(); }));
  EXPECT_EQ(runTime_.events, (std::vector<std::u16string>{CStringTable::Get(kTextTickThreadRestarted)}));
  EXPECT_FALSE(runTime_.events[0].empty());
  EXPECT_TRUE(runTime_.clocks.back().tickThreadStalled);
  EXPECT_TRUE(IsTicking());
  EXPECT_EQ(RetiredTickThreads(), 1u);  // the old one is still stuck

  // The new thread paces the ticks (its first pass, at its start, posted one already).
  ASSERT_TRUE(pacer_.Settle(2));
  ASSERT_TRUE(PumpUntil([&] { return !IsTickPending(); }));
  const uint32_t before = frame_->m_tick.tickCounter;
  Pass(2);
  Pass(2);
  EXPECT_EQ(frame_->m_tick.tickCounter, before + 2);

  // The old thread wakes: it leaves without a pass.
  (void)ReadTickStatistics();
  pacer_.ThawAll();
  ASSERT_TRUE(qztest::waitUntil([] { return RetiredTickThreads() == 0; }, 5s));
  EXPECT_EQ(ReadTickStatistics().passes, 0);
}

// The calendar work follows the simulated wall clock: every new second, every new minute, the alarm
// history every 900 seconds, and at midnight a new data-log file (retried every minute while it fails,
// with a message) and a new alarm history file. A second without a scan message asks for a scan.
TEST_F(TickTest, CalendarWorkFollowsTheClock) {
  platform::SystemTime evening;
  evening.year = 2026;
  evening.month = 12;
  evening.day = 17;
  evening.hour = 23;
  evening.minute = 59;
  evening.second = 58;
  ASSERT_TRUE(clock_.setWallClock(evening));
  // The calls of the calendar work (the tick phases run beside them).
  auto calendar = [&] {
    std::vector<std::string> out;
    for (const std::string& c : runTime_.calls) {
      if (c == "check history" || c == "open data log" || c == "new history file" || c == "history")
        out.push_back(c);
    }
    runTime_.calls.clear();
    return out;
  };
  StartRunTime();
  Pass();  // first reading: nothing is new yet
  EXPECT_EQ(dataLog_.seconds, 0);
  clock_.advance(1000ms);
  Pass();  // 23:59:59
  EXPECT_EQ(dataLog_.seconds, 1);
  EXPECT_EQ(dataLog_.minutes, 0);

  std::vector<std::u16string> boxes;
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    boxes.push_back(q.text);
    return platform::DialogAnswer{};
  });
  runTime_.dataLogOpens = false;
  runTime_.calls.clear();
  clock_.advance(1000ms);
  Pass();  // midnight
  EXPECT_EQ(dataLog_.minutes, 1);
  EXPECT_EQ(calendar(), (std::vector<std::string>{"check history", "open data log", "new history file"}));
  EXPECT_EQ(boxes, std::vector<std::u16string>{CStringTable::Get(kTextDataLogFileNotOpened)});
  EXPECT_EQ(frame_->m_dataLog.dataLogFileGood, 0);

  // Retried at the next new minute, without a message; not at the seconds between.
  runTime_.dataLogOpens = true;
  runTime_.calls.clear();
  clock_.advance(1000ms);
  Pass();  // the tick after the message box only ends the pause
  EXPECT_TRUE(calendar().empty());
  clock_.advance(1000ms);
  Pass();
  EXPECT_TRUE(calendar().empty());
  clock_.advance(58000ms);
  Pass();
  EXPECT_EQ(calendar(), (std::vector<std::string>{"check history", "open data log"}));
  EXPECT_EQ(frame_->m_dataLog.dataLogFileGood, 1);
  EXPECT_EQ(boxes.size(), 1u);
  platform::setDialogResponder({});

  // The alarm history runs once the second counter has reached 900.
  frame_->m_tick.alarmHistorySeconds = 899;
  runTime_.calls.clear();
  clock_.advance(1000ms);
  Pass();
  EXPECT_TRUE(calendar().empty());
  clock_.advance(1000ms);
  Pass();
  EXPECT_EQ(calendar(), std::vector<std::string>{"history"});
  EXPECT_EQ(frame_->m_tick.alarmHistorySeconds, 0);
}

// A second in which no scan message went out asks for a scan again (a lost scan message is not the end
// of the scans); scripts that need more than one step per 100 ms are stepped at every scan.
TEST_F(TickTest, LostScanIsRenewedAndFastScriptsStepEveryScan) {
  scripts_.shortest = 50;
  StartRunTime();
  Pass();
  EXPECT_EQ(driver_.scans, 1);
  EXPECT_EQ(frame_->m_tick.scriptStepDivisor, 1u);
  EXPECT_EQ(scripts_.ticks, 1);

  // The next pass posts a scan and a tick; the scan message is lost before it is handled.
  const uint32_t ticks = frame_->m_tick.tickCounter;
  pacer_.Step();
  ASSERT_TRUE(pacer_.Settle());
  platform::Message lost;
  ASSERT_TRUE(qztest::waitUntil(
      [&] { return platform::peekMessage(&lost, frame_->GetSafeHwnd(), WMR_SCAN, WMR_SCAN); }, 5s));
  ASSERT_TRUE(PumpUntil([&] { return frame_->m_tick.tickCounter != ticks && !IsTickPending(); }));
  EXPECT_FALSE(IsScanRequested());
  clock_.advance(1000ms);
  Pass();  // this second still saw the lost scan's post
  EXPECT_EQ(driver_.scans, 1);
  clock_.advance(1000ms);
  Pass();  // a whole second without a scan message: asked for again
  EXPECT_TRUE(IsScanRequested());
  Pass();
  EXPECT_EQ(driver_.scans, 2);
  EXPECT_EQ(scripts_.ticks, 2);
}

// The start values: memory tags (not text, not read-only) and, with simulated I/O, device tags are
// applied again with their last-logged value lowered; the calculated points of a tag are updated.
TEST_F(TickTest, StartScanningAppliesTheStartValues) {
  CTag& plain = Tag(u"Analog_Plain");
  plain.SetLastLoggedValue(10.0);
  CTag& text = Tag(u"Text_Short");
  text.SetLastLoggedValue(10.0);
  CTag& device = Tag(u"Analog_Scaled");
  device.SetLastLoggedValue(10.0);
  CTag& calc = Tag(u"Analog_Calc");
  calc.AddDependant(kDependantLinkFirst, 70);
  calc.AddDependant(kDependantLinkFirst, 71);
  frame_->ioSimulated = 1;
  runTime_.calls.clear();
  StartRunTime();
  EXPECT_EQ(plain.GetLastLoggedValue(), 9.0);
  EXPECT_EQ(text.GetLastLoggedValue(), 10.0);
  EXPECT_EQ(device.GetLastLoggedValue(), 9.0);
  EXPECT_EQ(runTime_.calls, (std::vector<std::string>{"point 70@0", "point 71@1"}));
  EXPECT_EQ(frame_->initialEvaluation, 0);
  ASSERT_NE(frame_->changeQueue, nullptr);
  EXPECT_GE(frame_->changeQueue->Capacity(), frame_->TagDatabase()->GetCount() + 1);
}

// Ticking cannot be started twice: the second start shows text 11029 and fails.
TEST_F(TickTest, SecondStartOfScanningIsRefused) {
  StartRunTime();
  std::vector<std::u16string> texts;
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    texts.push_back(q.text);
    return platform::DialogAnswer{};
  });
  EXPECT_FALSE(frame_->StartScanning());
  platform::setDialogResponder({});
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], CStringTable::Get(kTextTickingAlreadyStarted));
}

// The change dispatch by kind: calculated points with their positions, indexed elements and the
// indexed tag, aliases (a ring of aliases ends), and device triggers.
TEST_F(TickTest, DispatchByKind) {
  StartRunTime();
  CTag& plain = Tag(u"Analog_Plain");
  plain.AddDependant(kDependantLinkFirst, 40);
  plain.AddDependant(kDependantLinkFirst, 41);
  CTag& sel = Tag(u"Sel");
  sel.AddDependant(9020, 1);

  // An element and the indexed tag that reaches it: each is handed on once.
  CTag& element = Tag(u"Level[01]");
  CTag& indexed = Tag(u"Level[Sel]");
  element.AddDependant(kDependantIndexed, indexed.GetId());
  indexed.AddDependant(9021, 1);
  element.AddDependant(9022, 1);

  // Two alias tags that name each other.
  CTag& a = Tag(u"Row");
  CTag& b = Tag(u"Col");
  a.SetKind(kTagKindAlias);
  b.SetKind(kTagKindAlias);
  a.AddDependant(kDependantAlias, b.GetId());
  b.AddDependant(kDependantAlias, a.GetId());
  a.AddDependant(9023, 1);
  // Only an alias with word or bit alarms is checked again (an alarm flag alone is not enough).
  a.SetAlarmFlags(kAlarmFlagHi);
  b.EnsureWordAlarmRecord();

  frame_->QueueTagChange(&plain, false);
  frame_->QueueTagChange(&element, false);
  frame_->QueueTagChange(&a, false);
  runTime_.calls.clear();
  Pass();
  EXPECT_EQ(std::count(runTime_.calls.begin(), runTime_.calls.end(), "point 40@0"), 1);
  EXPECT_EQ(std::count(runTime_.calls.begin(), runTime_.calls.end(), "point 41@1"), 1);
  EXPECT_EQ(scripts_.triggers[9021], 1);
  EXPECT_EQ(scripts_.triggers[9022], 1);
  EXPECT_EQ(scripts_.triggers[9023], 2);  // once itself, once through b; then the ring ends
  EXPECT_GE(std::count(runTime_.checks.begin(), runTime_.checks.end(), "Col 0"), 1);
  EXPECT_EQ(std::count(runTime_.checks.begin(), runTime_.checks.end(), "Row 0"), 0);
  EXPECT_TRUE(frame_->handledTags.empty());
}

// Messages of the main window around the queue: queue a tag by id, a driver's write completion.
TEST_F(TickTest, QueueTagAndWriteCompletionMessages) {
  StartRunTime();
  CTag& device = Tag(u"Digital_Device");
  device.AddDependant(9030, 1);
  device.SetStatus(0);
  const platform::WParam pointId = device.GetId() + 1;  // point ids are the tag index + 1
  EXPECT_EQ(frame_->SendMessage(WMR_DRIVERWRITEDONE, pointId, 0), 1);
  EXPECT_EQ(device.GetStatus(), kStatusWriteFailed);
  EXPECT_TRUE(device.IsQueued());
  Pass();
  EXPECT_EQ(scripts_.triggers[9030], 1);
  // A completed write clears a status up to 5 only.
  EXPECT_EQ(frame_->SendMessage(WMR_DRIVERWRITEDONE, pointId, 1), 1);
  EXPECT_EQ(device.GetStatus(), kStatusWriteFailed);
  EXPECT_FALSE(device.IsQueued());
  device.SetStatus(kHighestClearedWriteStatus);
  EXPECT_EQ(frame_->SendMessage(WMR_DRIVERWRITEDONE, pointId, 1), 1);
  EXPECT_EQ(device.GetStatus(), kTagStatusGood);
  EXPECT_EQ(frame_->SendMessage(WMR_DRIVERWRITEDONE, 100000, 1), 0);
  Pass();
  EXPECT_EQ(scripts_.triggers[9030], 2);
  frame_->SendMessage(WMR_QUEUETAG, device.GetId());
  frame_->SendMessage(WMR_QUEUETAG, device.GetId());
  frame_->SendMessage(WMR_QUEUETAG, 99999);
  Pass();
  EXPECT_EQ(scripts_.triggers[9030], 3);
}

}  // namespace main_frame_tick_test

namespace main_frame_tick_test {

// On the real clock with the default pacing, the thread ticks about ten times a second and scans as
// often (counted over a second and a half: a statistic, not one interval).
TEST(TickRealClockTest, DefaultPacingTicksAboutTenTimesASecond) {
  ASSERT_TRUE(CStringTable::Load());
  {
    CMainFrame frame(true, true, false);
    ASSERT_TRUE(frame.Create(u"", kMainFrameTitle, 0)) << frame.LastError();
    frame.running = 1;
    ASSERT_TRUE(frame.StartScanning());
    ClearTickPending();
    const auto start = std::chrono::steady_clock::now();
    PumpUntil([&] { return std::chrono::steady_clock::now() - start >= 1500ms; }, 3s);
    const uint32_t ticks = frame.m_tick.tickCounter;
    StopTickThread();
    EXPECT_GE(ticks, 7u);
    EXPECT_LE(ticks, 20u);
    EXPECT_EQ(RetiredTickThreads(), 0u);
  }
  CStringTable::Free();
}

}  // namespace main_frame_tick_test
