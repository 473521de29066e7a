// The '#' system tags, the profiler and the restart watchdog through a real main window on a simulated
// clock: the clock tags written only when their unit changes (no new-unit flag at the first update), a
// device clock left alone, "#IdleTime" counting seconds until user activity, the statistics, battery and
// backlight every 50 ticks, the user LED, the heartbeat on integer and plain analog tags with the process
// id at the first pass and after 121, "#AccessLevel" after a log-in (read-only for operators), the
// language name, and the profiler's rates and totals.
#include "hmi/system_tags/system_tags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/system_tags/profiler.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/services/device_services.h"
#include "hmi/base/services/network_services.h"
#include "hmi/base/string_table.h"
#include "hmi/base/system_helpers.h"
#include "hmi/io/driver_manager.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/net/resolve.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace system_tags_test {

using namespace hmi;
using namespace std::chrono_literals;

struct TagDef {
  const char16_t* name;
  int32_t type;  // kTagTypeDigital, kTagTypeAnalog, kTagTypeText; 3: analog holding whole numbers
  int32_t kind = kTagKindMemory;
};

class SystemTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    platform::setClock(&clock_);
    SetClock(2024, 1, 1, 10, 59, 58);
    platform::setSysfsClassRoot((panel_.root() / "no-sys").string());
    platform::clearLedRequests();
    ProfilerDriverStatistics() = io::DriverStatistics{};
  }
  void TearDown() override {
    frame_.reset();
    platform::setSysfsClassRoot("");
    platform::setClock(nullptr);
    SetCurrentAccessLevel(0);
    CStringTable::Free();
  }
  void SetClock(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                uint16_t second) {
    platform::SystemTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    ASSERT_TRUE(clock_.setWallClock(t));
  }
  // A main window over a database of `tags`, its system tags bound.
  void Make(const std::vector<TagDef>& tags) {
    frame_ = std::make_unique<CMainFrame>(true, false, false, MainFrameServices{});
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    auto database = std::make_unique<CTagDatabase>();
    for (const TagDef& def : tags) {
      auto tag = std::make_unique<CTag>(def.name);
      tag->SetDataType(def.type == 3 ? kTagTypeAnalog : def.type);
      tag->SetInteger(def.type == 3);
      tag->SetKind(def.kind);
      if (def.type == kTagTypeText) tag->SetText(u"", true, 64);
      database->InsertTag(std::move(tag));
    }
    database->BindGroups(nullptr);
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(static_cast<int32_t>(tags.size()));
    frame_->m_systemTags.CreateSystemTags(*frame_);
    ASSERT_NE(frame_->m_systemTags.systemTags, nullptr);
  }
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindTag(name); }
  double Value(std::u16string_view name) { return Tag(name).GetValue(); }
  std::u16string Text(std::u16string_view name) { return Tag(name).GetText(); }
  // The tick's clock step: the reading of the tick module handed to the run-time services.
  void ClockStep() { frame_->RunTime().UpdateClockTags(frame_->m_tick.ReadClock()); }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) frame_->m_tick.OnTick(*frame_);
  }
  // An operator's write of a number (as a script or keypad sends it); true when the tag took it.
  bool OperatorWrite(std::u16string_view name, double value) {
    TagWriteRequest request;
    request.id = Tag(name).GetId();
    request.fieldCode = kFieldValue;
    if (Tag(name).GetDataType() == kTagTypeDigital) {
      request.type = kWriteTypeDigital;
      request.value.digital = value != 0.0 ? 1 : 0;
    } else {
      request.type = kWriteTypeAnalog;
      request.value.analog = value;
    }
    frame_->WriteTag(request, true, false, kTagStatusGood);
    return Value(name) == value;
  }
  // A mark stored past the read-only flag, to see whether the HMI writes the tag again.
  void Mark(std::u16string_view name, double value) {
    CTag& tag = Tag(name);
    const int32_t flag = tag.IsReadOnly() ? 1 : 0;
    tag.SetReadOnlyFlag(0);
    tag.SetValue(value);
    tag.SetReadOnlyFlag(flag);
  }
  void SetPanelSetting(const char16_t* name, uint32_t value) {
    platform::RegKey key;
    ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), platform::kPanelSysKey), 0u);
    key.setNumber(name, value);
  }

  qztest::TempPanel panel_;
  platform::SimClock clock_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(SystemTagsTest, ClockTagsAreWrittenOnlyWhenTheirUnitChanges) {
  ASSERT_NO_FATAL_FAILURE(Make({{u"#Second", 3},
                                {u"#Hour", 3},
                                {u"#Year", 3},
                                {u"#Year4", 3},
                                {u"#CurrentTime.HR", 3, kTagKindDevice},
                                {u"#CurrentTime.MIN", 3},
                                {u"#IdleTime", 3},
                                {u"Other", kTagTypeAnalog}}));
  Mark(u"#CurrentTime.HR", 77.0);
  ClockStep();
  EXPECT_EQ(Value(u"#Second"), 58.0);
  EXPECT_EQ(Value(u"#Hour"), 10.0);
  EXPECT_EQ(Value(u"#Year"), 24.0);
  EXPECT_EQ(Value(u"#Year4"), 2024.0);
  EXPECT_EQ(Value(u"#CurrentTime.MIN"), 59.0);
  EXPECT_EQ(Value(u"#CurrentTime.HR"), 77.0);  // a device's clock is never overwritten
  EXPECT_EQ(Value(u"#IdleTime"), 1.0);
  for (const char16_t* name : {u"#Second", u"#Hour", u"#IdleTime"}) EXPECT_TRUE(Tag(name).IsReadOnly());
  EXPECT_FALSE(OperatorWrite(u"#Second", 5.0));

  // Marks in the tags show which are written again.
  Mark(u"#Hour", -1.0);
  Mark(u"#Year4", -1.0);
  ClockStep();  // the same second: nothing
  EXPECT_EQ(Value(u"#IdleTime"), 1.0);
  clock_.advance(1s);  // 10:59:59
  ClockStep();
  EXPECT_EQ(Value(u"#Second"), 59.0);
  EXPECT_EQ(Value(u"#Hour"), -1.0);
  EXPECT_EQ(Value(u"#IdleTime"), 2.0);
  frame_->Session().ReportUserActivity();
  EXPECT_EQ(Value(u"#IdleTime"), 0.0);
  clock_.advance(1s);  // 11:00:00
  ClockStep();
  EXPECT_EQ(Value(u"#Second"), 0.0);
  EXPECT_EQ(Value(u"#Hour"), 11.0);
  EXPECT_EQ(Value(u"#CurrentTime.MIN"), 0.0);
  EXPECT_EQ(Value(u"#Year4"), -1.0);
  EXPECT_EQ(Value(u"#IdleTime"), 1.0);
  EXPECT_EQ(Value(u"#CurrentTime.HR"), 77.0);
}

TEST_F(SystemTagsTest, TheFirstClockUpdateReportsNoNewUnit) {
  ASSERT_NO_FATAL_FAILURE(Make({{u"#Second", 3}}));
  SystemTags& tags = *frame_->m_systemTags.systemTags;
  platform::SystemTime t;
  t.year = 2024;
  t.month = 12;
  t.day = 31;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  SystemTags::ClockOutputs out = tags.UpdateClock(t);
  EXPECT_FALSE(out.newSecond || out.newMinute || out.newHour || out.newDay);
  out = tags.UpdateClock(t);
  EXPECT_FALSE(out.newSecond);
  t.year = 2025;
  t.month = 1;
  t.day = 1;
  t.hour = 0;
  t.minute = 0;
  t.second = 0;
  out = tags.UpdateClock(t);
  EXPECT_TRUE(out.newSecond && out.newMinute && out.newHour && out.newDay);
  t.second = 1;
  out = tags.UpdateClock(t);
  EXPECT_TRUE(out.newSecond);
  EXPECT_FALSE(out.newMinute || out.newHour || out.newDay);
  EXPECT_EQ(tags.LastClock()[5], 2025);
}

TEST_F(SystemTagsTest, StatisticsBatteryBacklightAndHeartbeatEvery50Ticks) {
  ASSERT_NO_FATAL_FAILURE(Make({{u"#BatteryStatus", 3},
                                {u"#BacklightStatus", 3},
                                {u"#SamplePeriod", 3},
                                {u"#Memory", kTagTypeAnalog},
                                {u"#DriverReads", kTagTypeAnalog},
                                {u"KovVantorRestartWatchdog", 3}}));
  // The panel cannot tell: the fallbacks.
  Ticks(3);  // ticks 0, 1, 2: the statistics run on tick 2
  EXPECT_EQ(Value(u"#BatteryStatus"), 3.0);
  EXPECT_EQ(Value(u"#BacklightStatus"), 2.0);
  EXPECT_GT(Value(u"#Memory"), 0.0);
  EXPECT_EQ(Value(u"KovVantorRestartWatchdog"), 1.0);
  EXPECT_FALSE(OperatorWrite(u"#Memory", 1.0));  // read-only once written
  SetPanelSetting(u"BatteryStatus", 1);
  SetPanelSetting(u"BacklightStatus", 0);
  clock_.advance(std::chrono::milliseconds(4900));
  Ticks(49);  // ticks 3 .. 51
  EXPECT_EQ(Value(u"#BatteryStatus"), 3.0);
  EXPECT_EQ(Value(u"KovVantorRestartWatchdog"), 1.0);
  Ticks(1);  // tick 52
  EXPECT_EQ(Value(u"#BatteryStatus"), 1.0);
  EXPECT_EQ(Value(u"#BacklightStatus"), 0.0);
  EXPECT_EQ(Value(u"#SamplePeriod"), 4900.0);
  EXPECT_EQ(Value(u"#DriverReads"), 0.0);  // no drivers
  EXPECT_EQ(Value(u"KovVantorRestartWatchdog"), 2.0);
  Ticks(50);  // tick 102: the period restarted at tick 52 and no time passed
  EXPECT_EQ(Value(u"#SamplePeriod"), 0.0);
  EXPECT_EQ(Value(u"KovVantorRestartWatchdog"), 3.0);
}

TEST_F(SystemTagsTest, UserLedSelectsOneLedAndItsState) {
  ASSERT_NO_FATAL_FAILURE(Make({{u"#UserLED", kTagTypeAnalog}}));
  struct Case {
    double value;
    bool lights;
    uint32_t led, state;
  };
  // 6: LED 2, state 1; 20 is above the range; the same value twice does nothing; 17: LED 1, state 4; 39 is
  // above 19; 30 / 4 = 7: state 0; a negative value saturates to 0: LED 0 off.
  const Case cases[] = {{6.0, true, 2, 1},  {20.0, false, 0, 0}, {6.0, false, 0, 0}, {17.0, true, 1, 4},
                        {-5.0, true, 0, 0}, {-5.0, false, 0, 0}, {13.0, true, 1, 3}};
  for (const Case& c : cases) {
    platform::clearLedRequests();
    Tag(u"#UserLED").SetValue(c.value);
    frame_->RunTime().UpdateUserLed();
    const std::vector<platform::LedRequest> requests = platform::ledRequests();
    ASSERT_EQ(requests.size(), c.lights ? 1u : 0u) << c.value;
    if (c.lights) {
      EXPECT_EQ(requests[0].led, c.led) << c.value;
      EXPECT_EQ(requests[0].state, c.state) << c.value;
    }
  }
}

TEST_F(SystemTagsTest, HeartbeatCountsOnIntegerAndPlainAnalogTagsAndThePidIsWrittenEvery121Passes) {
  for (const int32_t type : {3, static_cast<int32_t>(kTagTypeAnalog)}) {
    SCOPED_TRACE(type);
    ASSERT_NO_FATAL_FAILURE(
        Make({{u"KovVantorRestartWatchdog", type}, {u"KovVantorRestartProcessId", kTagTypeText}}));
    Tag(u"KovVantorRestartWatchdog").SetValue(500000.0);
    frame_->RunTime().UpdateRestartWatchdog();
    EXPECT_EQ(Value(u"KovVantorRestartWatchdog"), 500001.0);
    const std::u16string pid = platform::fromUtf8(std::to_string(CurrentProcessId()));
    EXPECT_EQ(Text(u"KovVantorRestartProcessId"), pid);
    frame_->RunTime().UpdateRestartWatchdog();
    EXPECT_EQ(Value(u"KovVantorRestartWatchdog"), 0.0);
    // The process id again only at pass 121.
    Tag(u"KovVantorRestartProcessId").SetText(u"x");
    for (int pass = 2; pass < 121; ++pass) frame_->RunTime().UpdateRestartWatchdog();
    EXPECT_EQ(Text(u"KovVantorRestartProcessId"), u"x");
    EXPECT_EQ(Value(u"KovVantorRestartWatchdog"), 119.0);
    frame_->RunTime().UpdateRestartWatchdog();
    EXPECT_EQ(Text(u"KovVantorRestartProcessId"), pid);
    frame_.reset();
  }
  // Without a heartbeat tag the process id is still written.
  ASSERT_NO_FATAL_FAILURE(Make({{u"KovVantorRestartProcessId", kTagTypeText}}));
  frame_->RunTime().UpdateRestartWatchdog();
  EXPECT_EQ(Text(u"KovVantorRestartProcessId"), platform::fromUtf8(std::to_string(CurrentProcessId())));
}

TEST_F(SystemTagsTest, AccessLevelFollowsTheLogInAndSwitchesStayWritable) {
  ASSERT_NO_FATAL_FAILURE(Make({{u"#AccessLevel", 3},
                                {u"#UserName", kTagTypeText},
                                {u"#AlarmPrinting", kTagTypeDigital},
                                {u"#DataLogging", kTagTypeDigital},
                                {u"#CurrentLanguage", kTagTypeText},
                                {u"#LogicRunning", kTagTypeDigital}}));
  frame_->m_login.ApplyLogin(*frame_, u"Shift", 300);
  EXPECT_EQ(Value(u"#AccessLevel"), 300.0);
  EXPECT_FALSE(OperatorWrite(u"#AccessLevel", 999.0));
  EXPECT_EQ(Value(u"#AccessLevel"), 300.0);
  frame_->m_login.ApplyLogin(*frame_, u"", 0);
  EXPECT_EQ(Value(u"#AccessLevel"), 0.0);
  frame_->m_systemTags.SetLogicRunning(true);
  EXPECT_EQ(Value(u"#LogicRunning"), 1.0);
  EXPECT_TRUE(Tag(u"#LogicRunning").IsReadOnly());
  frame_->m_systemTags.SetLogicRunning(false);
  EXPECT_EQ(Value(u"#LogicRunning"), 0.0);

  EXPECT_FALSE(frame_->m_systemTags.IsAlarmPrintingOn());
  frame_->m_systemTags.SetAlarmPrinting(true);
  EXPECT_TRUE(frame_->m_systemTags.IsAlarmPrintingOn());
  EXPECT_FALSE(Tag(u"#AlarmPrinting").IsReadOnly());
  EXPECT_TRUE(OperatorWrite(u"#DataLogging", 1.0));
  EXPECT_TRUE(frame_->m_systemTags.IsDataLoggingOn());

  struct Case {
    const char16_t* file;
    const char16_t* shown;
  };
  for (const Case& c :
       {Case{u"GERMAN.LNG", u"GERMAN"}, Case{u"PT.BR.LNG", u"PT.BR"}, Case{u"FRENCH", u"FRENCH"}}) {
    frame_->m_systemTags.SetCurrentLanguage(c.file);
    EXPECT_EQ(Text(u"#CurrentLanguage"), c.shown);
    EXPECT_TRUE(Tag(u"#CurrentLanguage").IsReadOnly());
  }
}

// The events the main window logs.
class CountedEvents : public IAlarmServices {
 public:
  void LogEvent(std::u16string_view, double, int32_t) override { ++count; }
  size_t count = 0;
};

// The panel's own network address text of Network.txt.
class PreferredAddress : public INetworkServices {
 public:
  std::u16string GetNetworkPath(bool addBackslash) const override {
    return addBackslash ? u"192.168.1.7\\" : u"192.168.1.7";
  }
};

// In a private network with the addresses 10.0.0.5 and 192.168.1.20: "#IPAddress" is the one nearest the
// panel's own network address text 192.168.1.7, read-only afterwards. Exit code 0 when so.
QZ_CHILD_ROLE(ip_address_tag) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.0.0.5/24", &error) ||
      !qztest::addLoopbackAddress("192.168.1.20/24", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  qztest::TempPanel panel;
  if (!CStringTable::Load()) return 3;
  PreferredAddress network;
  CountedEvents events;
  MainFrameServices services;
  services.network = &network;
  services.alarms = &events;
  auto frame = std::make_unique<CMainFrame>(true, false, false, services);
  if (!frame->Create(u"", kMainFrameTitle, 0)) return 4;
  auto database = std::make_unique<CTagDatabase>();
  auto tag = std::make_unique<CTag>(u"#IPAddress");
  tag->SetDataType(kTagTypeText);
  tag->SetText(u"", true, 64);
  database->InsertTag(std::move(tag));
  database->BindGroups(nullptr);
  frame->m_tags.tagDatabase = std::move(database);
  frame->changeQueue = CTagChangeQueue::ForTags(1);
  frame->m_systemTags.CreateSystemTags(*frame);
  if (!frame->RunTime().SetIPAddressTag()) return 5;
  const CTag* ip = frame->TagDatabase()->FindTag(u"#IPAddress");
  const std::string text = platform::toUtf8(ip->GetText());
  // The write goes the ordinary way, logged as an event; an unchanged address is not written again.
  const size_t written = events.count;
  if (!frame->RunTime().SetIPAddressTag()) return 7;
  std::printf("address %s read-only %d events %zu then %zu\n", text.c_str(), ip->IsReadOnly() ? 1 : 0,
              written, events.count);
  return text == "192.168.1.20" && ip->IsReadOnly() && written == 1 && events.count == written ? 0 : 6;
}

TEST(NetworkSystemTags, TheAddressNearestThePanelsOwnIsPicked) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::Child child = qztest::spawnRole("ip_address_tag");
  const std::optional<int> code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

TEST_F(SystemTagsTest, ProjectPathAndComputerNameAreFilledOnceAndReadOnly) {
  ASSERT_EQ(hmi::testing::CopyTestProject({"skeleton", "--project-id", "Keys", "--app", "key_pressed=1"},
                                          panel_.root()),
            "");
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given);
    ASSERT_NO_FATAL_FAILURE(Make(
        {{u"#ProjectPath", kTagTypeText}, {u"#ComputerName", kTagTypeText}, {u"#IPAddress", kTagTypeText}}));
    if (given) {
      Tag(u"#ComputerName").SetReadOnlyFlag(0);
      Tag(u"#ComputerName").SetText(u"PANEL7");
    }
    frame_->m_systemTags.SetProjectSystemTags(*frame_);
    EXPECT_EQ(Text(u"#ProjectPath"), GetProjectFolder());
    std::string host;
    ASSERT_TRUE(platform::hostName(&host));
    // A computer name the tag file gives stays, and "#IPAddress" is then left to the tick.
    EXPECT_EQ(Text(u"#ComputerName"), given ? u"PANEL7" : platform::fromCodePage(host));
    if (given) {
      EXPECT_EQ(Text(u"#IPAddress"), u"");
    } else {
      EXPECT_TRUE(Tag(u"#ComputerName").IsReadOnly());
    }
    EXPECT_TRUE(Tag(u"#ProjectPath").IsReadOnly());
    frame_.reset();
  }
  FreePaths();
}

TEST(Profiler, RatesAndTotalsCoverOneSamplePeriod) {
  platform::SimClock clock;
  platform::setClock(&clock);
  CProfiler profiler;
  profiler.Reset();
  profiler.AddDriverCounts(100, 40);
  // A period of 0 ms: rates 0, no division fault.
  EXPECT_EQ(profiler.GetReadsPerSecond(), 0.0);
  EXPECT_EQ(profiler.GetWritesPerSecond(), 0.0);
  clock.advance(500ms);
  EXPECT_EQ(profiler.GetReadsPerSecond(), 200.0);
  EXPECT_EQ(profiler.GetWritesPerSecond(), 80.0);
  profiler.AccumulateScriptInterval(3);
  profiler.AccumulateScriptInterval(4);
  profiler.AccumulateInterval(5);
  profiler.AccumulateServiceInterval(6);
  profiler.AccumulateGraphicsInterval(7);
  EXPECT_EQ(profiler.ScriptTotal(), 7u);
  EXPECT_EQ(profiler.DriverTotal(), 5u);
  profiler.AddDriverCounts(INT64_MAX, -3);  // saturates; negative counts add nothing
  EXPECT_EQ(profiler.ReadCount(), UINT32_MAX);
  EXPECT_EQ(profiler.WriteCount(), 40u);
  profiler.Reset();
  EXPECT_EQ(
      profiler.ScriptTotal() + profiler.DriverTotal() + profiler.ServiceTotal() + profiler.GraphicsTotal(),
      0u);
  EXPECT_EQ(profiler.ReadCount() + profiler.WriteCount(), 0u);
  EXPECT_EQ(profiler.SamplePeriodMs(), 0u);
  platform::setClock(nullptr);
}

}  // namespace system_tags_test
