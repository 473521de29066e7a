// The alarm manager on its own: the limit checks, the state changes with the group counters, the dispatch to
// the outputs, events and system errors. The host is a small fake; the outputs are the recording fakes.
#include "hmi/alarms/alarm_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_outputs_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/counting_new.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

using alarm_testing::RecordingOutputs;

class FakeHost : public IAlarmHost {
 public:
  uint32_t TicksSinceStart() const override { return ticks; }
  bool IsStartupComplete() const override { return started; }
  bool IsPanelNetworkingOn() const override { return networking; }
  std::u16string CurrentUserName() const override { return user; }
  bool IsEventLoggingOn() const override { return eventLogging; }
  bool IsSystemErrorLoggingOn() const override { return systemErrorLogging; }
  CTag* EventTag() const override { return eventTag; }
  CTag* SystemErrorTag() const override { return systemErrorTag; }
  CTag* AlarmPrintingTag() const override { return printingTag; }
  CTag* AlarmLoggingTag() const override { return loggingTag; }
  const AlarmTextLists& TextLists() const override { return lists; }
  void StoreEventText(CTag& tag, std::u16string_view text) override {
    stored.emplace_back(text);
    tag.SetText(std::u16string(text).c_str());
  }
  std::u16string ProjectId() const override { return u"Plant7"; }
  platform::WindowId MailOwner() const override { return platform::kNoWindow; }

  uint32_t ticks = 0;
  bool started = true;
  bool networking = false;
  std::u16string user = u"anna";
  bool eventLogging = true;
  bool systemErrorLogging = true;
  CTag* eventTag = nullptr;
  CTag* systemErrorTag = nullptr;
  CTag* printingTag = nullptr;
  CTag* loggingTag = nullptr;
  AlarmTextLists lists;
  std::vector<std::u16string> stored;
};

// One handed-on change as the alarm list received it.
struct Seen {
  int32_t level;
  int32_t type;
  bool acknowledged;
  double value;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{level " << s.level << " type " << s.type << " ack " << s.acknowledged << " value " << s.value << "}";
}

class AlarmManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QZ_OBJECT_SCOPE", ("alarmmanager" + std::to_string(::getpid())).c_str(), 1);
    manager_.SetOutputs(outputs_.Outputs());
    ASSERT_TRUE(CStringTable::Load());
  }
  void TearDown() override { CStringTable::Free(); }

  // An analog tag with the given flags, its records and limits.
  std::unique_ptr<CTag> Analog(const char16_t* name, uint32_t flags) {
    auto tag = std::make_unique<CTag>(name);
    tag->SetDataType(kTagTypeAnalog);
    tag->SetAlarmFlags(flags);
    tag->EnsureAlarmRecords();
    return tag;
  }
  std::vector<Seen> Seen_() const {
    std::vector<Seen> out;
    for (const auto& a : outputs_.list.added) {
      out.push_back(Seen{a.record->GetLevel(), a.record->GetType(), a.record->IsAcknowledged(), a.record->GetValue()});
    }
    return out;
  }
  void Feed(CTag& tag, std::initializer_list<double> values) {
    for (double v : values) {
      const double old = tag.GetValue();
      tag.SetValue(v);
      manager_.CheckAlarmsOnChange(tag, kFieldValue, v, old);
    }
  }

  FakeHost host_;
  RecordingOutputs outputs_;
  CAlarmManager manager_{host_};
};

// ---- Level alarms.

TEST_F(AlarmManagerTest, LevelStatesAreStrictLoLoAndHiHiFirst) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::vector<double> values;
    std::vector<int32_t> levels;  // the levels handed on, in order
  };
  const std::vector<Case> cases = {
      {"equal to the limit stays normal, just above raises Hi", kAlarmFlagHi, {50.0, 50.0001}, {1}},
      {"below both low limits only LoLo", kAlarmFlagLoLo | kAlarmFlagLo, {5.0, 50.0}, {-2, 0}},
      {"only HiHi: between Hi and HiHi is normal", kAlarmFlagHiHi, {55.0, 61.0}, {2}},
      {"Hi then HiHi then back to normal", kAlarmFlagHi | kAlarmFlagHiHi, {55.0, 61.0, 40.0}, {1, 2, 0}},
      {"Lo from below", kAlarmFlagLo, {19.0, 21.0, 10.0}, {-1, 0, -1}},
      {"no level flags: nothing", kAlarmFlagRateOfChange, {100.0, 0.0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outputs_.list.added.clear();
    auto tag = Analog(u"Level", c.flags | kAlarmFlagLoLo * 0);
    tag->SetAlarmLimitValue(kFieldLoLoLmt, 10.0);
    tag->SetAlarmLimitValue(kFieldLoLmt, 20.0);
    tag->SetAlarmLimitValue(kFieldHiLmt, 50.0);
    tag->SetAlarmLimitValue(kFieldHiHiLmt, 60.0);
    tag->SetValue(30.0);
    for (double v : c.values) {
      const double old = tag->GetValue();
      tag->SetValue(v);
      manager_.CheckAlarmsOnChange(*tag, kFieldValue, v, old);
    }
    std::vector<int32_t> levels;
    for (const Seen& s : Seen_()) levels.push_back(s.level);
    EXPECT_EQ(levels, c.levels);
  }
}

TEST_F(AlarmManagerTest, DeadbandHoldsTheLevelNearTheLimitThatRaisedIt) {
  auto tag = Analog(u"Band", kAlarmFlagHi | kAlarmFlagHiHi);
  tag->SetAlarmLimitValue(kFieldHiLmt, 50.0);
  tag->SetAlarmLimitValue(kFieldHiHiLmt, 51.0);
  tag->GetAlarmRecord(0)->SetDeadband(2.0);
  Feed(*tag, {50.5});  // Hi, crossed at 50
  EXPECT_EQ(tag->GetAlarmRecord(0)->GetCrossedLimit(), 50.0);
  Feed(*tag, {51.5, 49.0, 48.0});  // within 2 of 50: no escalation, no return
  EXPECT_EQ(Seen_(), (std::vector<Seen>{{1, 0, false, 50.5}}));
  Feed(*tag, {47.9});
  EXPECT_EQ(Seen_(), (std::vector<Seen>{{1, 0, false, 50.5}, {0, 0, false, 47.9}}));
  // Forced runs: a disabled Hi returns unless the value lies within the deadband.
  Feed(*tag, {50.5});
  tag->SetAlarmFlags(0);
  manager_.CheckPointAlarms(*tag, 49.0, true, 49.0);
  EXPECT_EQ(tag->GetAlarmRecord(0)->GetState(), 1);
  manager_.CheckPointAlarms(*tag, 50.5, true, 50.5);  // 0.5 from the limit: held
  EXPECT_EQ(tag->GetAlarmRecord(0)->GetState(), 1);
  tag->GetAlarmRecord(0)->SetDeadband(0.0);
  manager_.CheckPointAlarms(*tag, 50.5, true, 50.5);
  EXPECT_EQ(tag->GetAlarmRecord(0)->GetState(), 0);
}

TEST_F(AlarmManagerTest, AcknowledgedHiHiDroppingToHiCarriesTheAcknowledgement) {
  for (bool acknowledged : {true, false}) {
    SCOPED_TRACE(acknowledged);
    outputs_.list.added.clear();
    auto tag = Analog(u"Carry", kAlarmFlagHi | kAlarmFlagHiHi);
    tag->SetAlarmLimitValue(kFieldHiLmt, 50.0);
    tag->SetAlarmLimitValue(kFieldHiHiLmt, 60.0);
    Feed(*tag, {65.0});
    if (acknowledged) tag->GetAlarmRecord(0)->Acknowledge(1);
    Feed(*tag, {55.0});
    ASSERT_EQ(outputs_.list.added.size(), 2u);
    EXPECT_EQ(outputs_.list.added[1].record->IsAcknowledged(), acknowledged);
    EXPECT_EQ(outputs_.list.added[1].record->GetLimit(), 50.0);
  }
}

// ---- Deviations.

TEST_F(AlarmManagerTest, DeviationThresholds) {
  auto tag = Analog(u"Dev", kAlarmFlagMinorPercent | kAlarmFlagMajorPercent);
  tag->SetAlarmLimitValue(kFieldTargetPercent, 0.0);
  tag->SetAlarmLimitValue(kFieldMinLmtPercent, 10.0);
  tag->SetAlarmLimitValue(kFieldMajLmtPercent, 20.0);
  // A target of 0 makes both thresholds 0: any value but 0 raises the major deviation.
  Feed(*tag, {0.001, 0.0, -3.0});
  EXPECT_EQ(Seen_(), (std::vector<Seen>{{2, 2, false, 0.001}, {0, 2, false, 0.0}, {2, 2, false, -3.0}}));
  // Percent thresholds of a target of 100: 10 and 20 away.
  outputs_.list.added.clear();
  tag->SetAlarmLimitValue(kFieldTargetPercent, 100.0);
  Feed(*tag, {100.0, 111.0, 79.0, 80.0, 90.0});
  EXPECT_EQ(Seen_(), (std::vector<Seen>{{0, 2, false, 100.0}, {1, 2, false, 111.0}, {2, 2, false, 79.0},
                                        {1, 2, false, 80.0}, {0, 2, false, 90.0}}));
  // Value deviation takes its limits as they are.
  auto value = Analog(u"DevV", kAlarmFlagMinorValue | kAlarmFlagMajorValue);
  value->SetAlarmLimitValue(kFieldTarget, 10.0);
  value->SetAlarmLimitValue(kFieldMinLmt, 2.0);
  value->SetAlarmLimitValue(kFieldMajLmt, 5.0);
  outputs_.list.added.clear();
  Feed(*value, {12.0, 12.5, 15.5, 4.0});
  // 12 is not more than 2 away; 4 stays major.
  EXPECT_EQ(Seen_(), (std::vector<Seen>{{1, 1, false, 12.5}, {2, 1, false, 15.5}}));
}

// ---- Rate of change.

TEST_F(AlarmManagerTest, RateOfChangeOnTheTickSinceStart) {
  auto tag = Analog(u"Rate", kAlarmFlagRateOfChange);
  tag->SetAlarmLimitValue(kFieldRoCLmt, 100.0);  // units per minute
  host_.started = false;
  host_.ticks = 1000;
  Feed(*tag, {50.0});
  EXPECT_TRUE(Seen_().empty());  // not before the start-up finished
  host_.started = true;
  // The first rate is measured from the start of the tick thread: 50 in 2 s is 1500 per minute.
  tag->SetValue(0.0);
  host_.ticks = 2000;
  Feed(*tag, {50.0});
  ASSERT_EQ(Seen_().size(), 1u);
  EXPECT_EQ(Seen_()[0], (Seen{1, 3, false, 1500.0}));
  // 1 more in 6 s: 10 per minute, back to normal with the rate as value.
  host_.ticks = 8000;
  Feed(*tag, {51.0});
  ASSERT_EQ(Seen_().size(), 2u);
  EXPECT_EQ(Seen_()[1], (Seen{0, 3, false, 10.0}));
  // Raised again, then an unchanged value returns it with rate 0, and so does a forced run.
  host_.ticks = 8600;
  Feed(*tag, {61.0});
  host_.ticks = 8700;
  manager_.CheckAlarmsOnChange(*tag, kFieldValue, 61.0, 61.0);
  host_.ticks = 9000;
  Feed(*tag, {71.0});
  manager_.CheckPointAlarms(*tag, 71.0, true, 61.0);
  const std::vector<Seen> seen = Seen_();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[2], (Seen{1, 3, false, 1000.0}));
  EXPECT_EQ(seen[3], (Seen{0, 3, false, 0.0}));
  EXPECT_EQ(seen[4], (Seen{1, 3, false, 2000.0}));
  EXPECT_EQ(seen[5], (Seen{0, 3, false, 0.0}));
  EXPECT_EQ(tag->GetRateCheckTime(), 9000);
}

// The tick since start passes 2^31 ms (24.8 days) between two checks: the later tick reads negative as a
// signed number, yet it lies after the last check.
TEST_F(AlarmManagerTest, RateCheckIsWrapSafe) {
  auto tag = Analog(u"Wrap", kAlarmFlagRateOfChange);
  tag->SetAlarmLimitValue(kFieldRoCLmt, 100.0);
  tag->SetRateCheckTime(0x7FFFF000);
  host_.ticks = 0x80000F40u;  // 8 s later
  tag->SetValue(0.0);
  Feed(*tag, {20.0});
  ASSERT_EQ(Seen_().size(), 1u);
  EXPECT_EQ(Seen_()[0], (Seen{1, 3, false, 150.0}));
  EXPECT_EQ(static_cast<uint32_t>(tag->GetRateCheckTime()), 0x80000F40u);
  // Equal ticks give no rate (no division by zero).
  Feed(*tag, {30.0});
  EXPECT_EQ(Seen_().back(), (Seen{0, 3, false, 0.0}));
}

// ---- Word and bit alarms.

class WordBitTest : public AlarmManagerTest {
 protected:
  void SetUp() override {
    AlarmManagerTest::SetUp();
    words_.push_back(CWordTextItem{u"Pump", 5.0, u"Pump five", u"", 0, 0});
    words_.push_back(CWordTextItem{u"Pump", 9.0, u"Pump nine", u"", 0, 0});
    bits_.push_back(CBitTextItem{u"Pump", 3, 0, u"Bit three low", u"", 0, 0});
    host_.lists = AlarmTextLists(&words_, &bits_);
  }
  std::vector<CWordTextItem> words_;
  std::vector<CBitTextItem> bits_;
};

TEST_F(WordBitTest, WordEntriesRaiseAndReturnByExactValue) {
  auto tag = Analog(u"Pump", kAlarmFlagWord);
  Feed(*tag, {5.0, 7.0, 5.0, 9.0});
  EXPECT_EQ(Seen_(), (std::vector<Seen>{{3, 4, false, 5.0}, {0, 4, false, 7.0}, {3, 4, false, 5.0},
                                        {0, 4, false, 9.0}, {3, 4, false, 9.0}}));
  EXPECT_EQ(std::u16string(outputs_.list.added[0].record->GetMessage()), u"Pump five");
  EXPECT_EQ(std::u16string(outputs_.list.added[0].record->GetGroup()), kWordAlarmGroupName);
  EXPECT_EQ(words_[0].state, 0);
  EXPECT_EQ(words_[1].state, 1);
}

TEST_F(WordBitTest, BitEntriesReadTheBitOfTheIntegerPattern) {
  auto tag = Analog(u"Pump", kAlarmFlagBit);
  tag->EnsureBitAlarmRecord(3);
  // Bit 3 with alarm value 0: raised by 0, still raised at 7, returns at 8, raised again by 7.9 (= 7).
  Feed(*tag, {0.0, 7.0, 8.0, 7.9});
  EXPECT_EQ(Seen_(), (std::vector<Seen>{{3, 5, false, 0.0}, {0, 5, false, 1.0}, {3, 5, false, 0.0}}));
  EXPECT_EQ(std::u16string(outputs_.list.added[0].record->GetPointName()), u"Pump.x[3]");
  EXPECT_EQ(std::u16string(outputs_.list.added[0].record->GetGroup()), kBitAlarmGroupName);
  EXPECT_EQ(tag->GetBitAlarmRecord(5, 3)->GetState(), 3);
  EXPECT_NE(bits_[0].raisedTime, 0u);
}

// The bit is read as the tag's bit sub-fields read it: values from 2^31 to 2^32 keep their pattern, bit numbers
// of 32 and above read bit 31, NaN reads 0.
TEST_F(WordBitTest, BitNumbersAndValuesOutsideTheSignedRange) {
  struct Case {
    const char* what;
    int32_t bit;
    int32_t alarmValue;
    double value;
    bool raised;
  };
  const Case cases[] = {
      {"2^32 - 1 keeps bit 31", 31, 1, 4294967295.0, true},
      {"2^31 keeps bit 31", 31, 1, 2147483648.0, true},
      {"above 2^32 saturates to the signed maximum", 31, 1, 1e12, false},
      {"bit 40 reads bit 31, not bit 8", 40, 1, 256.0, false},
      {"bit 40 of a negative value", 40, 1, -1.0, true},
      {"NaN reads 0", 0, 0, std::nan(""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outputs_.list.added.clear();
    bits_.assign(1, CBitTextItem{u"Big", c.bit, c.alarmValue, u"big", u"", 0, 0});
    host_.lists = AlarmTextLists(&words_, &bits_);
    auto tag = Analog(u"Big", kAlarmFlagBit);
    tag->SetValue(c.alarmValue == 0 ? 1.0 : 0.0);
    manager_.CheckAlarmsOnChange(*tag, kFieldValue, c.value, 0.5);
    EXPECT_EQ(!outputs_.list.added.empty(), c.raised);
  }
}

// A store that changes no alarm state allocates nothing: the entries are collected into kept buffers.
TEST_F(WordBitTest, StoresWithoutStateChangesAllocateNothing) {
  for (int i = 0; i < 40; ++i) bits_.push_back(CBitTextItem{u"Pump", i % 32, 1, u"many", u"", 0, 0});
  std::stable_sort(bits_.begin(), bits_.end(), [](const auto& a, const auto& b) { return a.tagName < b.tagName; });
  host_.lists = AlarmTextLists(&words_, &bits_);
  auto tag = Analog(u"Pump", kAlarmFlagLo | kAlarmFlagMinorPercent | kAlarmFlagRateOfChange | kAlarmFlagWord |
                                 kAlarmFlagBit);
  tag->SetAlarmLimitValue(kFieldLoLmt, -100.0);
  tag->SetAlarmLimitValue(kFieldTargetPercent, 1000.0);
  tag->SetAlarmLimitValue(kFieldMinLmtPercent, 50.0);
  tag->SetAlarmLimitValue(kFieldRoCLmt, 1e12);
  Feed(*tag, {1024.0, 1024.5});  // bit 3 is 0 (alarm value 0): raised once; the others stay
  const size_t raised = outputs_.list.added.size();
  const uint64_t before = qztest::OperatorNewCount();
  for (int i = 0; i < 1000; ++i) {
    host_.ticks += 100;
    Feed(*tag, {i % 2 == 0 ? 1024.25 : 1024.75});
  }
  EXPECT_EQ(qztest::OperatorNewCount() - before, 0u);
  EXPECT_EQ(outputs_.list.added.size(), raised);
}

TEST_F(WordBitTest, WithoutTheWordListNeitherWordNorBitAlarms) {
  auto tag = Analog(u"Pump", kAlarmFlagWord | kAlarmFlagBit);
  host_.lists = AlarmTextLists(nullptr, &bits_);
  Feed(*tag, {0.0, 5.0});
  EXPECT_TRUE(Seen_().empty());
  // A tag with bit alarms only still gets them.
  tag->SetAlarmFlags(kAlarmFlagBit);
  Feed(*tag, {0.0});
  EXPECT_EQ(Seen_().size(), 1u);
}

// ---- The change check's filter.

TEST_F(AlarmManagerTest, ChangeCheckOnlyForTheValueOfAlarmTagsWithoutPanelNetworking) {
  auto tag = Analog(u"F", kAlarmFlagHi);
  tag->SetAlarmLimitValue(kFieldHiLmt, 10.0);
  manager_.CheckAlarmsOnChange(*tag, kFieldHiLmt, 20.0, 0.0);  // a sub-field store
  host_.networking = true;
  manager_.CheckAlarmsOnChange(*tag, kFieldValue, 20.0, 0.0);
  host_.networking = false;
  tag->SetAlarmFlags(0);
  manager_.CheckAlarmsOnChange(*tag, kFieldValue, 20.0, 0.0);
  EXPECT_TRUE(Seen_().empty());
  tag->SetAlarmFlags(kAlarmFlagHi);
  manager_.CheckAlarmsOnChange(*tag, kFieldValue, 20.0, 0.0);
  EXPECT_EQ(Seen_().size(), 1u);
}

// ---- State changes: the group counters.

TEST_F(AlarmManagerTest, GroupCountersFollowRaisesAcknowledgementsAndReturns) {
  CAlarmGroup group(u"Tanks", 0, std::nullopt);
  auto tag = Analog(u"Tank", kAlarmFlagHi | kAlarmFlagHiHi);
  tag->SetAlarmGroup(&group);
  tag->SetAlarmLimitValue(kFieldHiLmt, 50.0);
  tag->SetAlarmLimitValue(kFieldHiHiLmt, 60.0);
  auto counts = [&] { return std::pair(group.UnacknowledgedCount(), group.ActiveCount()); };
  Feed(*tag, {65.0});
  EXPECT_EQ(counts(), std::pair(1, 1));
  // The acknowledgement as the acknowledgement path reports it.
  manager_.OnAlarmStateChange(*tag, 2, 0, 1, 65.0, u"seen", AlarmEntry{}, 0);
  tag->GetAlarmRecord(0)->Acknowledge(0);
  EXPECT_EQ(counts(), std::pair(0, 1));
  Feed(*tag, {40.0});
  EXPECT_EQ(counts(), std::pair(0, 0));
  // An unacknowledged Hi that returns lowers both.
  Feed(*tag, {55.0});
  EXPECT_EQ(counts(), std::pair(1, 1));
  Feed(*tag, {40.0});
  EXPECT_EQ(counts(), std::pair(0, 0));
  // HiHi acknowledged, then Hi with the carried acknowledgement: one more lowering, never below 0.
  Feed(*tag, {65.0});
  tag->GetAlarmRecord(0)->Acknowledge(0);
  group.AddUnacknowledged(-1);
  EXPECT_EQ(counts(), std::pair(0, 1));
  Feed(*tag, {55.0});
  EXPECT_TRUE(outputs_.list.added.back().record->IsAcknowledged());
  EXPECT_EQ(counts(), std::pair(0, 1));
  // A text tag's alarms leave the counters alone.
  CTag text(u"Message");
  text.SetDataType(kTagTypeText);
  text.SetAlarmGroup(&group);
  text.EnsureWordAlarmRecord();
  CWordTextItem entry{u"Message", 1.0, u"one", u"", 0, 0};
  manager_.OnAlarmStateChange(text, 3, 4, 0, 1.0, u"one", AlarmEntry{&entry, nullptr}, 0);
  EXPECT_EQ(counts(), std::pair(0, 1));
}

// ---- The dispatch.

// Signalled since the last look (auto-reset events of this test's scope).
bool Signalled(platform::Event& event) { return event.wait(0).isSignaled(); }

class DispatchTest : public AlarmManagerTest {
 protected:
  void SetUp() override {
    AlarmManagerTest::SetUp();
    trap_ = platform::Event::create(kAlarmTrapEventName, false, false);
    backLight_ = platform::Event::create(kBackLightWakeUpEventName, false, false);
    group_.Email().on = 0;
    tag_ = Analog(u"P1", kAlarmFlagHi | 0x200);
    tag_->SetId(12);
    tag_->SetInteger(true);
    tag_->SetAlarmOption(7);
    tag_->SetDescription(u"Feed pump");
    tag_->SetAlarmGroupName(u"Pumps");
    tag_->SetAlarmGroup(&group_);
    tag_->SetAlarmLimitValue(kFieldHiLmt, 50.0);
    printing_.SetDataType(kTagTypeAnalog);
    logging_.SetDataType(kTagTypeDigital);
    logging_.SetValue(1.0);
    host_.printingTag = &printing_;
    host_.loggingTag = &logging_;
  }
  platform::Event trap_;
  platform::Event backLight_;
  CAlarmGroup group_{u"Pumps", 0, std::nullopt};
  std::unique_ptr<CTag> tag_;
  CTag printing_{u"#AlarmPrinting"};
  CTag logging_{u"#AlarmLogging"};
};

TEST_F(DispatchTest, RecordReachesEveryOutputInOrderAndStampsTheTag) {
  ASSERT_TRUE(trap_.valid());
  Feed(*tag_, {60.0});
  ASSERT_EQ(outputs_.list.added.size(), 1u);
  const CAlarmRecord& r = *outputs_.list.added[0].record;
  EXPECT_EQ(outputs_.list.added[0].tagId, 12);
  EXPECT_EQ(std::u16string(r.GetPointName()), u"P1");
  EXPECT_EQ(r.GetDataType(), kAlarmDataWholeNumber);
  EXPECT_EQ(r.GetValue(), 60.0);
  EXPECT_EQ(r.GetLimit(), 50.0);
  EXPECT_EQ(r.GetLevel(), 1);
  EXPECT_EQ(r.GetType(), 0);
  EXPECT_EQ(r.GetPriority(), 7);
  EXPECT_EQ(std::u16string(r.GetGroup()), u"Pumps");
  EXPECT_EQ(std::u16string(r.GetOperator()), u"anna");
  EXPECT_EQ(std::u16string(r.GetMessage()), u"");
  EXPECT_FALSE(r.HasComment());
  EXPECT_EQ(std::u16string(r.GetDescription()), u"Feed pump");
  const CTagAlarm& state = *tag_->GetAlarmRecord(0);
  EXPECT_EQ(state.GetStampLow(), r.GetTickStamp());
  EXPECT_EQ(state.GetStampHigh(), static_cast<uint32_t>(r.GetTimeStamp()));
  EXPECT_EQ(state.GetStateValue(), 60.0);
  EXPECT_EQ(std::u16string(state.GetAckText()), u"anna");
  // The history (bit 0x200 and "#AlarmLogging") with the group set, the displays with the slot, the events.
  ASSERT_EQ(outputs_.list.appended.size(), 1u);
  EXPECT_EQ(outputs_.list.appended[0].GetAlarmGroup(), nullptr);  // a copy carries no group
  ASSERT_EQ(outputs_.displays.notices.size(), 1u);
  EXPECT_EQ(outputs_.displays.notices[0].slot, 0);
  EXPECT_TRUE(Signalled(trap_));
  EXPECT_TRUE(Signalled(backLight_));
  // Without "#AlarmLogging" set, or without the history bit, nothing goes to the history.
  logging_.SetValue(0.0);
  Feed(*tag_, {40.0});
  logging_.SetValue(1.0);
  tag_->SetAlarmFlags(kAlarmFlagHi);
  Feed(*tag_, {60.0});
  EXPECT_EQ(outputs_.list.appended.size(), 1u);
  EXPECT_EQ(outputs_.list.added.size(), 3u);
  EXPECT_TRUE(outputs_.printer.printed.empty());  // no "#AlarmPrinting" value
}

TEST_F(DispatchTest, PrintingByTheWholePartOfAlarmPrinting) {
  struct Case {
    double printing;
    bool networking;
    size_t printed;
  };
  for (const Case& c : {Case{0.9, false, 0}, Case{1.5, false, 2}, Case{-1.0, false, 2}, Case{1.5, true, 0}}) {
    SCOPED_TRACE(c.printing);
    outputs_.printer.printed.clear();
    printing_.SetValue(c.printing);
    host_.networking = c.networking;
    Feed(*tag_, {60.0, 40.0});
    manager_.LogEvent(u"never printed", 0.0, 999);
    EXPECT_EQ(outputs_.printer.printed.size(), c.printed);
  }
}

TEST_F(DispatchTest, EmailByTheGroupThatTakesIt) {
  CAlarmGroup parent(u"Plant", 0, std::nullopt);
  group_.SetPassToParent(1);
  group_.SetTree(&parent, {});
  parent.Email().on = 1;
  parent.Email().server = u"mail.local:2525";
  parent.Email().recipients = u"ops@plant";
  parent.Email().sender = u"panel@plant";
  parent.Email().authenticationOn = 1;
  parent.Email().loginName.Assign(u"panel");
  parent.Email().password.Assign(u"s3cret");
  Feed(*tag_, {60.0});
  manager_.OnAlarmStateChange(*tag_, 1, 0, 1, 60.0, u"ok", AlarmEntry{}, 0);  // the acknowledgement is not mailed
  Feed(*tag_, {40.0});                                                         // nor the return
  ASSERT_EQ(outputs_.email.sent.size(), 1u);
  const CEmailMessage& m = outputs_.email.sent[0];
  EXPECT_EQ(m.Server(), u"mail.local:2525");
  EXPECT_EQ(m.Recipients(), u"ops@plant");
  EXPECT_EQ(m.Sender(), u"panel@plant");
  EXPECT_NE(m.Subject().find(u"Plant7"), std::u16string::npos) << platform::toUtf8(m.Subject());
  EXPECT_NE(m.Subject().find(u"P1"), std::u16string::npos);
  EXPECT_EQ(m.LoginName(), u"panel");
  EXPECT_EQ(m.Password(), u"s3cret");
  // The body in the mail group's words: an alarm with its limit, a return without.
  const std::string body = platform::toUtf8(m.Body());
  EXPECT_NE(body.find("Tag: P1\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Value: 60\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Limit: "), std::string::npos) << body;
  parent.Email().onReturnToNormal = 1;
  parent.Email().onAcknowledge = 1;
  Feed(*tag_, {60.0});
  manager_.OnAlarmStateChange(*tag_, 1, 0, 1, 60.0, u"ok", AlarmEntry{}, 0);
  Feed(*tag_, {40.0});
  ASSERT_EQ(outputs_.email.sent.size(), 4u);
  const std::string returned = platform::toUtf8(outputs_.email.sent[3].Body());
  EXPECT_NE(returned.find("State: RTN\r\n"), std::string::npos) << returned;
  EXPECT_EQ(returned.find("Limit: "), std::string::npos) << returned;
  // Without pass-to-parent nothing is mailed.
  group_.SetPassToParent(0);
  Feed(*tag_, {60.0});
  EXPECT_EQ(outputs_.email.sent.size(), 4u);
}

TEST_F(DispatchTest, SubscribedGroupsUpTheTreeOnceEach) {
  CAlarmGroup root(u"RootAlarmGroup", 0, std::nullopt);
  group_.SetTree(&root, {});
  group_.AddSubscriber();
  Feed(*tag_, {60.0});
  ASSERT_EQ(outputs_.network.queued.size(), 2u);
  EXPECT_EQ(outputs_.network.queued[0].first, u"Pumps");
  EXPECT_EQ(outputs_.network.queued[1].first, u"RootAlarmGroup");
  // A group that is its own parent is queued once; the walk ends.
  outputs_.network.queued.clear();
  group_.SetTree(&group_, {&group_});
  Feed(*tag_, {40.0});
  EXPECT_EQ(outputs_.network.queued.size(), 1u);
}

TEST_F(DispatchTest, WithoutAnAlarmListOnlyTheTagAndTheBackLight) {
  AlarmOutputs outputs = outputs_.Outputs();
  outputs.list = nullptr;
  manager_.SetOutputs(outputs);
  Feed(*tag_, {60.0});
  EXPECT_EQ(tag_->GetAlarmRecord(0)->GetState(), 1);
  EXPECT_EQ(group_.ActiveCount(), 1);
  EXPECT_TRUE(outputs_.displays.notices.empty());
  EXPECT_FALSE(Signalled(trap_));
  EXPECT_TRUE(Signalled(backLight_));
}

// The manager keeps the trap event it made: a process that comes later finds it and is signalled; the
// back-light service's event, missing at first, is found once the service has made it and the look period
// has passed.
TEST_F(DispatchTest, EventsKeptAcrossDispatchesAndTheBackLightFoundWhenItComes) {
  backLight_.close();  // no back-light service yet
  trap_.close();       // nobody else holds the trap event
  Feed(*tag_, {60.0});
  EXPECT_FALSE(platform::Event::open(kBackLightWakeUpEventName).valid()) << "the wake-up never makes the event";
  platform::Event lateTrap = platform::Event::open(kAlarmTrapEventName);
  ASSERT_TRUE(lateTrap.valid()) << "the trap event lives on with the manager";
  EXPECT_TRUE(Signalled(lateTrap));
  backLight_ = platform::Event::create(kBackLightWakeUpEventName, false, false);
  ASSERT_TRUE(backLight_.valid());
  EXPECT_FALSE(backLight_.alreadyExisted());
  host_.ticks += kBackLightLookPeriodMs;
  for (double value : {40.0, 60.0, 40.0}) {
    SCOPED_TRACE(value);
    Feed(*tag_, {value});
    EXPECT_TRUE(Signalled(lateTrap));
    EXPECT_TRUE(Signalled(backLight_));
  }
  // The service goes and comes back: it joins the event the manager still holds, and is woken.
  backLight_.close();
  backLight_ = platform::Event::create(kBackLightWakeUpEventName, false, false);
  EXPECT_TRUE(backLight_.alreadyExisted());
  Feed(*tag_, {60.0});
  EXPECT_TRUE(Signalled(backLight_));
}

TEST_F(DispatchTest, EventsAndSystemErrors) {
  CTag event(u"#EventTag");
  event.SetDataType(kTagTypeText);
  event.SetAlarmGroupName(u"Pumps");
  event.SetAlarmGroup(&group_);
  event.SetAlarmFlags(kAlarmFlagHi);
  event.EnsureAlarmRecords();
  event.SetReadOnly();
  CTag error(u"#SystemError");
  error.SetDataType(kTagTypeText);
  error.SetAlarmGroup(&group_);
  group_.Email().on = 1;
  host_.eventTag = &event;
  host_.systemErrorTag = &error;
  printing_.SetValue(1.0);
  manager_.LogEvent(u"Pump started", 0.0, 999);
  ASSERT_EQ(outputs_.list.added.size(), 1u);
  const CAlarmRecord& r = *outputs_.list.added[0].record;
  EXPECT_EQ(std::u16string(r.GetPointName()), u"#EventTag");
  EXPECT_EQ(r.GetDataType(), kAlarmDataAnalog);
  EXPECT_EQ(AlarmDataTypeWord(r.GetDataType()), u"REAL");
  EXPECT_EQ(r.GetLevel(), -3);
  EXPECT_EQ(r.GetType(), 0);
  EXPECT_EQ(r.GetLimit(), 0.0);
  EXPECT_EQ(r.GetPriority(), 999);
  EXPECT_EQ(std::u16string(r.GetGroup()), u"Pumps");
  EXPECT_EQ(std::u16string(r.GetMessage()), u"Pump started");
  EXPECT_EQ(std::u16string(r.GetDescription()), u"");
  EXPECT_EQ(event.GetAlarmRecord(0)->GetState(), -3);
  EXPECT_EQ(host_.stored, (std::vector<std::u16string>{u"Pump started"}));
  EXPECT_TRUE(event.IsReadOnly());
  // Written to the history whatever the enable word, never printed, never mailed, no back-light.
  EXPECT_EQ(outputs_.list.appended.size(), 1u);
  EXPECT_TRUE(outputs_.printer.printed.empty());
  EXPECT_TRUE(outputs_.email.sent.empty());
  EXPECT_FALSE(Signalled(backLight_));
  EXPECT_TRUE(Signalled(trap_));
  // A system error is mailed.
  manager_.LogSystemError(u"Disk full", 0.0, 999);
  ASSERT_EQ(outputs_.list.added.size(), 2u);
  EXPECT_EQ(std::u16string(outputs_.list.added[1].record->GetPointName()), u"#SystemError");
  EXPECT_EQ(outputs_.email.sent.size(), 1u);
  // Switched off, or without their tags: nothing.
  host_.eventLogging = false;
  manager_.LogEvent(u"x", 0.0, 999);
  host_.eventLogging = true;
  host_.systemErrorTag = nullptr;
  manager_.LogSystemError(u"y", 0.0, 999);
  EXPECT_EQ(outputs_.list.added.size(), 2u);
}

TEST_F(DispatchTest, BitAlarmPointNames) {
  CTag digital(u"Pump");
  digital.SetDataType(kTagTypeDigital);
  CTag analog(u"Pump");
  analog.SetDataType(kTagTypeAnalog);
  EXPECT_EQ(BitAlarmPointName(digital, 3), u"Pump");
  EXPECT_EQ(BitAlarmPointName(analog, 3), u"Pump.x[3]");
  EXPECT_EQ(BitAlarmPointName(analog, 40), u"Pump.x[40]");
}

// ---- Records.

TEST(AlarmRecordTest, TextsCopiesAndDataTypes) {
  CAlarmRecord a(u"Pump", 3, 1.0, 2.0, 1, 0, 5, u"G", u"op", u"", 0, u"desc");
  CAlarmRecord b(u"Other", 7, 0.0, 0.0, 0, 0, 0, u"", u"", u"old message", 0, u"");
  CAlarmGroup group(u"G", 0, std::nullopt);
  b.SetAlarmGroup(&group);
  b = a;
  EXPECT_EQ(std::u16string(b.GetMessage()), u"");
  EXPECT_EQ(std::u16string(b.GetPointName()), u"Pump");
  EXPECT_EQ(b.GetAlarmGroup(), nullptr);
  EXPECT_EQ(a.GetValueDataType(), 1);
  EXPECT_EQ(AlarmDataTypeWord(a.GetDataType()), u"DINT");
  CAlarmRecord seven(u"X", 7, 0, 0, 0, 0, 0, u"", u"", u"", 0, u"");
  EXPECT_EQ(seven.GetValueDataType(), 1);
  EXPECT_EQ(AlarmDataTypeWord(7), u"");
  a.SetAlarmGroup(&group);
  const CAlarmRecord copy(a);
  EXPECT_EQ(copy.GetAlarmGroup(), nullptr);
  a.SetComment(u"");
  EXPECT_TRUE(a.HasComment());
  a.Clear();
  EXPECT_EQ(std::u16string(a.GetPointName()), u"");
  EXPECT_EQ(a.GetAlarmGroup(), nullptr);
}

}  // namespace
}  // namespace hmi
