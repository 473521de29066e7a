// The acknowledgement and alarm messages through the real dispatcher of a created main window: one alarm by
// tag id and type (with the record's comment), all alarms of a tag, of a group and of a group by index, with
// and without the comment keypad (the keypad answered by a fake), word and bit alarms only when named by type,
// tags of other panels through the panel network, the group enables and counts, events and system errors, the
// history failure, and the checks of what other processes and panels send.
#include "hmi/app/main_frame_alarms.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_network_testing.h"
#include "hmi/alarms/alarm_outputs_testing.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"
#include "scripts/Morvane/contract/script_call_testing.h"

namespace hmi {
namespace {

using platform::LParam;
using platform::WParam;

class Networking : public IStartupServices {
 public:
  bool IsPanelNetworkingOn() const override { return on; }
  // Stays false in these tests, so AcknowledgeGroup uses group names as they are sent, without a
  // node name in front.
  bool on = false;
};

// The comment keypad: answers with `answer` (none: cancel) and counts how often it was shown.
class KeypadRunTime : public IRunTimeServices {
 public:
  // Prompt and limit are recorded before the answer is looked at, so a cancelled keypad counts as
  // shown too. On a cancel the text is left as it came.
  bool EnterText(platform::WindowId, uint32_t promptId, std::u16string& text, int32_t maxChars) override {
    prompts.push_back(promptId);
    limits.push_back(maxChars);
    if (!answer) return false;
    text = *answer;
    return true;
  }
  // Tests that need a cancel reset this; the others find "checked" as the comment of their group
  // acknowledgements.
  std::optional<std::u16string> answer = u"checked";
  std::vector<uint32_t> prompts;
  std::vector<int32_t> limits;
};

// Lets the tag database resolve group names through the frame's own list. Log groups play no part
// here, so that lookup finds none.
class Directory : public TagGroupDirectory {
 public:
  explicit Directory(const CGroupList& list) : list_(list) {}
  CAlarmGroup* FindAlarmGroup(std::u16string_view name) override { return list_.FindAlarmGroup(name); }
  CLogGroup* FindLogGroup(std::u16string_view) override { return nullptr; }

 private:
  // A reference, not a copy: the group list must outlive the directory.
  const CGroupList& list_;
};

// One record as the alarm list received it.
struct Seen {
  std::u16string point;
  int32_t level;
  int32_t type;
  bool acknowledged;
  std::u16string comment;
  std::u16string operatorName;
  // Lets whole vectors of records be compared in one expectation, which checks order and count
  // along with the fields.
  bool operator==(const Seen&) const = default;
};

// Used by the test framework to print a mismatch. Each UTF-16 unit is narrowed to one char, which
// is enough for the ASCII names and comments used here.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  auto narrow = [](const std::u16string& t) { return std::string(t.begin(), t.end()); };
  return out << "{" << narrow(s.point) << " level " << s.level << " type " << s.type << " ack " << s.acknowledged
             << " comment '" << narrow(s.comment) << "' operator '" << narrow(s.operatorName) << "'}";
}

// Builds a real main window around a small tag database and group tree, with the keypad, the alarm
// outputs and the panel network replaced by recorders. Tests store values to raise alarms, send
// window messages and then compare what reached the recorded list.
class AlarmAckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    outputs_ = recording_.Outputs();
    // The frame receives pointers to members of the fixture, so these must stay in place until the
    // frame is gone.
    MainFrameServices services;
    services.startup = &networking_;
    services.runTime = &keypad_;
    services.alarmOutputs = &outputs_;
    frame_ = std::make_unique<CMainFrame>(true, false, false, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));

    // Groups: Plant above Tank and Pumps.
    CGroupList& groups = frame_->m_alarmGroups.groups;
    groups.Insert(new CAlarmGroup(u"Plant", 0, std::nullopt));
    groups.Insert(new CAlarmGroup(u"Tank", 0, u"Plant"));
    groups.Insert(new CAlarmGroup(u"Pumps", 0, u"Plant"));
    groups.NumberGroups();
    groups.BuildTree();

    auto database = std::make_unique<CTagDatabase>();
    auto analog = [&](const char16_t* name, const char16_t* group, uint32_t flags) {
      auto tag = std::make_unique<CTag>(name);
      tag->SetDataType(kTagTypeAnalog);
      tag->SetAlarmFlags(flags);
      tag->EnsureAlarmRecords();
      // With these limits 60 raises Hi (level 1) and 90 raises HiHi (level 2), while 40 lies below
      // both and lets the alarm return.
      tag->SetAlarmLimitValue(kFieldHiLmt, 50.0);
      tag->SetAlarmLimitValue(kFieldHiHiLmt, 80.0);
      tag->SetAlarmLimitValue(kFieldMajLmt, 30.0);
      tag->SetAlarmLimitValue(kFieldMinLmt, 20.0);
      tag->SetAlarmLimitValue(kFieldTarget, 60.0);  // 60 raises no deviation
      if (group != nullptr) tag->SetAlarmGroupName(group);
      database->InsertTag(std::move(tag));
    };
    // Level lies in Tank, Flow in Pumps and Spare directly in Plant, so an acknowledgement of
    // Plant has to reach both the group itself and its children.
    analog(u"Level", u"Tank", kAlarmFlagHi | kAlarmFlagHiHi | kAlarmFlagMajorValue | 0x200);
    analog(u"Flow", u"Pumps", kAlarmFlagHi | 0x200);
    analog(u"Spare", u"Plant", kAlarmFlagHi);
    // Word and Bits get no group. Their alarms are reached through the tag id and an explicit
    // type.
    analog(u"Word", nullptr, kAlarmFlagWord);
    analog(u"Bits", nullptr, kAlarmFlagBit);
    {
      auto motor = std::make_unique<CTag>(u"Motor");
      motor->SetDataType(kTagTypeDigital);
      motor->SetAlarmFlags(kAlarmFlagHi);
      motor->EnsureAlarmRecords();
      // A digital value is 0 or 1, so a limit of 0.6 makes 1 the alarm state and 0 the normal one.
      motor->SetAlarmLimitValue(kFieldHiLmt, 0.6);
      motor->SetAlarmGroupName(u"Pumps");
      database->InsertTag(std::move(motor));
    }
    {
      // A text tag inside Tank with no alarm flags: it shows that the history bit is set on text
      // tags as well.
      auto note = std::make_unique<CTag>(u"Note");
      note->SetDataType(kTagTypeText);
      note->SetAlarmGroupName(u"Tank");
      database->InsertTag(std::move(note));
    }
    {
      auto remote = std::make_unique<CTag>(u"Far.Level");
      remote->SetDataType(kTagTypeAnalog);
      // The remote kind alone sends acknowledgements to the panel network; the tag needs no alarm
      // records here.
      remote->SetKind(kTagKindRemote);
      database->InsertTag(std::move(remote));
    }
    for (const char16_t* name : {u"#EventTag", u"#AlarmLogging", u"#Hidden"}) {
      auto tag = std::make_unique<CTag>(name);
      // The character after "#" selects the type: E gives text, A gives digital, and #Hidden falls
      // through to analog.
      tag->SetDataType(name[1] == u'E' ? kTagTypeText : name[1] == u'A' ? kTagTypeDigital : kTagTypeAnalog);
      if (name[1] == u'H') {
        // #Hidden could raise a Hi alarm and belongs to Tank, so if a group enable leaves it
        // alone, that must be due to its "#" name.
        tag->SetAlarmFlags(kAlarmFlagHi);
        tag->SetAlarmGroupName(u"Tank");
      }
      database->InsertTag(std::move(tag));
    }
    // Lives only until SetUp returns, so the database may use it during BindGroups but must not
    // keep it.
    Directory directory(groups);
    database->BindGroups(&directory);
    frame_->m_tags.tagDatabase = std::move(database);
    // Sized by the number of tags, so it is made after the last insertion. The Tag() lookups below
    // also need the database to be in the frame already.
    frame_->changeQueue = CTagChangeQueue::ForTags(frame_->TagDatabase()->GetCount());
    frame_->m_alarms.eventTag = Tag(u"#EventTag").GetId();
    // Off by default, so that the recorded list holds alarm records alone; tests that check events
    // switch it on.
    frame_->m_alarms.eventLogging = 0;
    frame_->m_alarms.requestNetwork = &network_;

    Tag(u"Word").EnsureWordAlarmRecord();
    Tag(u"Bits").EnsureBitAlarmTable();
    // Only bits 3 and 5 have records, which is why the tests store 8 (bit 3) and 40 (8 + 32, both
    // bits).
    Tag(u"Bits").EnsureBitAlarmRecord(3);
    Tag(u"Bits").EnsureBitAlarmRecord(5);
    // Word has texts for 5 and 7 only, so 6 is a value without an entry. The bit entries carry
    // number 1 and match only while their bit is set.
    words_ = {{u"Word", 5.0, u"Five", u"", 0, 0}, {u"Word", 7.0, u"Seven", u"", 0, 0}};
    bits_ = {{u"Bits", 3, 1, u"Bit three", u"", 0, 0}, {u"Bits", 5, 1, u"Bit five", u"", 0, 0}};
    // The lists are given the addresses of the fixture's vectors, so the vectors have to remain
    // alive and in place as long as the frame uses them.
    frame_->m_alarmGroups.alarmTexts = AlarmTextLists(&words_, &bits_);
  }
  void TearDown() override {
    // The responder goes first because a test's responder may refer to locals that no longer
    // exist. The frame is then destroyed while the string table is still loaded.
    platform::setDialogResponder({});
    frame_.reset();
    CStringTable::Free();
  }

  // The name must exist, since the lookup result is dereferenced directly.
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindTag(name); }
  int32_t Id(std::u16string_view name) { return Tag(name).GetId(); }
  void Store(std::u16string_view name, double value) {
    TagWriteValue v{};
    if (Tag(name).GetDataType() == kTagTypeDigital) {
      v.digital = static_cast<int32_t>(value);
    } else {
      v.analog = value;
    }
    // Stored as a good value from a driver, which runs the limit check and raises or returns
    // alarms. CTag::SetValue, used directly in some tests, skips that check.
    frame_->StoreTagValue(Tag(name), kFieldValue, v, kStoreFromDriver, kTagStatusGood);
  }
  // Passes a bare pointer, so the string has to outlive the message. That is why the tests keep
  // their names in local variables and use Send, which returns only after handling.
  LParam Text(const std::u16string& text) { return reinterpret_cast<LParam>(text.c_str()); }
  platform::LResult Send(uint32_t message, WParam w, LParam l) { return frame_->SendMessage(message, w, l); }
  // WMR_ACKCLASS with a new block, as the alarm display posts it.
  void AckClass(std::u16string_view tag, int32_t type, uint32_t time = 0) {
    // The handler takes over the block and deletes it, so it is not touched after Send.
    auto* block = new AlarmAckBlock{time, type};
    Send(WMR_ACKCLASS, static_cast<WParam>(Id(tag)), reinterpret_cast<LParam>(block));
  }
  // The records handed to the list from `from` on.
  std::vector<Seen> Records(size_t from = 0) const {
    std::vector<Seen> out;
    for (size_t i = from; i < recording_.list.added.size(); ++i) {
      const CAlarmRecord& r = *recording_.list.added[i].record;
      // The comment of an acknowledgement: the record's comment for word and bit alarms, its message else.
      const char16_t* comment = r.GetType() >= kAlarmClassWord ? r.GetComment() : r.GetMessage();
      out.push_back(Seen{r.GetPointName(), r.GetLevel(), r.GetType(), r.IsAcknowledged(), comment, r.GetOperator()});
    }
    return out;
  }
  std::vector<Seen> Acks(size_t from = 0) const {
    std::vector<Seen> out;
    for (const Seen& s : Records(from)) {
      // Leaves out raises, returns and events, so tests can compare acknowledgements without
      // counting the records around them.
      if (s.acknowledged) out.push_back(s);
    }
    return out;
  }

  Networking networking_;
  KeypadRunTime keypad_;
  alarm_testing::RecordingOutputs recording_;
  alarm_testing::RecordingRequestNetwork network_;
  AlarmOutputs outputs_;
  std::vector<CWordTextItem> words_;
  std::vector<CBitTextItem> bits_;
  // Declared last, hence destroyed first: even without TearDown the frame would go before the
  // services and lists it points to.
  std::unique_ptr<CMainFrame> frame_;
};

// ---- One alarm by tag id and type.

TEST_F(AlarmAckTest, AckClassAcknowledgesTheTypeWithTheRecordsCommentAndTimeOnce) {
  // Above the Hi limit of 50, below HiHi at 80 and exactly on the target of 60: one level alarm
  // and no deviation.
  Store(u"Level", 60.0);
  CTagAlarm& level = *Tag(u"Level").GetAlarmRecord(kAlarmClassLevel);
  ASSERT_TRUE(level.IsUnacknowledged());
  level.SetText(u"seen on site");
  const size_t before = recording_.list.added.size();
  AckClass(u"Level", kAlarmClassLevel, 1700000000u);
  // Level 1 and type 0, with the text set on the record as the comment. The operator is empty
  // because the message came from this panel, not over the network.
  EXPECT_EQ(Acks(before), (std::vector<Seen>{{u"Level", 1, 0, true, u"seen on site", u""}}));
  EXPECT_FALSE(level.IsUnacknowledged());
  EXPECT_EQ(level.GetAckTime(), 1700000000u);
  // A tick of 0 counts as no acknowledgement in IsCurrentAlarmRecord, so a real one must leave
  // another value.
  EXPECT_NE(level.GetAckTick(), 0u);
  EXPECT_EQ(recording_.list.added.back().record->GetTimeStamp(), 1700000000);
  // Acknowledged already, an unknown tag id, a type outside 0..5, a null block: nothing more.
  AckClass(u"Level", kAlarmClassLevel);
  Send(WMR_ACKCLASS, 99999, reinterpret_cast<LParam>(new AlarmAckBlock{0, 0}));
  Send(WMR_ACKCLASS, static_cast<WParam>(Id(u"Level")), reinterpret_cast<LParam>(new AlarmAckBlock{0, 6}));
  Send(WMR_ACKCLASS, static_cast<WParam>(Id(u"Level")), 0);
  EXPECT_EQ(Acks(before).size(), 1u);
  // A rise to HiHi is unacknowledged again; time 0 is now.
  Store(u"Level", 90.0);
  // The clock gives nanoseconds and the record keeps whole seconds. The tolerance of 2 below
  // covers a second boundary crossed between the two readings.
  const int64_t now = platform::clock().wallClockNs() / 1000000000;
  AckClass(u"Level", kAlarmClassLevel);
  ASSERT_EQ(Acks(before).size(), 2u);
  EXPECT_EQ(Acks(before)[1].level, 2);
  EXPECT_NEAR(static_cast<double>(level.GetAckTime()), static_cast<double>(now), 2.0);
}

// One message must clear two alarms of the same tag, level and major deviation, and a second
// message must find nothing left.
TEST_F(AlarmAckTest, AckTagTakesEveryUnacknowledgedAnalogTypeWithTheEmptyComment) {
  Tag(u"Level").SetAlarmLimitValue(kFieldTarget, 0.0);
  Store(u"Level", 90.0);  // HiHi, and 90 off the target 0: major deviation
  // Planted to show the difference from WMR_ACKCLASS: the tag acknowledgement reports an empty
  // comment and not this text.
  Tag(u"Level").GetAlarmRecord(kAlarmClassLevel)->SetText(u"old");
  const size_t before = recording_.list.added.size();
  ASSERT_EQ(before, 2u);
  Send(WMR_ACKTAG, static_cast<WParam>(Id(u"Level")), 0);
  EXPECT_EQ(Acks(before), (std::vector<Seen>{{u"Level", 2, 0, true, u"", u""}, {u"Level", 2, 1, true, u"", u""}}));
  Send(WMR_ACKTAG, static_cast<WParam>(Id(u"Level")), 0);
  EXPECT_EQ(Acks(before).size(), 2u);
}

// Follows word and bit alarms through the refusals as well: by tag, by type without a marked bit,
// and with a value that no longer has a text entry.
TEST_F(AlarmAckTest, WordAndBitAlarmsAreAcknowledgedOnlyWhenNamedByTypeAndWhileTheValueHolds) {
  Store(u"Word", 5.0);
  Store(u"Bits", 8.0);  // bit 3 set
  const size_t before = recording_.list.added.size();
  ASSERT_EQ(before, 2u);
  // The tag and group acknowledgements leave them.
  Send(WMR_ACKTAG, static_cast<WParam>(Id(u"Word")), 0);
  Send(WMR_ACKTAG, static_cast<WParam>(Id(u"Bits")), 0);
  EXPECT_TRUE(Acks(before).empty());
  // Type 5 without a bit record asking for its acknowledgement: nothing.
  Send(WMR_ACKTAGCLASS, static_cast<WParam>(Id(u"Bits")), kAlarmClassBit);
  EXPECT_TRUE(Acks(before).empty());
  // Bit 3 asks: acknowledged with that bit record's comment; its request is cleared.
  CTagAlarm& bit3 = *Tag(u"Bits").GetBitAlarmRecord(kAlarmClassBit, 3);
  bit3.SetPendingMark(1);
  bit3.SetText(u"bit comment");
  AckClass(u"Bits", kAlarmClassBit);
  // The point name carries the bit as "x[3]", the level is the fixed 3 given for bit alarms, and
  // the type is 5.
  EXPECT_EQ(Acks(before), (std::vector<Seen>{{u"Bits.x[3]", 3, 5, true, u"bit comment", u""}}));
  EXPECT_EQ(bit3.GetPendingMark(), 0u);
  EXPECT_FALSE(bit3.IsUnacknowledged());
  // The word alarm, while the value is still 5.
  Send(WMR_ACKTAGCLASS, static_cast<WParam>(Id(u"Word")), kAlarmClassWord);
  ASSERT_EQ(Acks(before).size(), 2u);
  EXPECT_EQ(Acks(before)[1].point, u"Word");
  EXPECT_EQ(Acks(before)[1].type, 4);
  // A word alarm whose value moved away from every entry is not acknowledged.
  Store(u"Word", 7.0);
  Tag(u"Word").SetValue(6.0);  // no check: the alarm of 7 stays raised
  ASSERT_TRUE(Tag(u"Word").GetAlarmRecord(kAlarmClassWord)->IsUnacknowledged());
  const size_t moved = recording_.list.added.size();
  // 6 matches neither the entry for 5 nor the one for 7, so AcknowledgeAlarm returns before it
  // marks the record.
  Send(WMR_ACKTAGCLASS, static_cast<WParam>(Id(u"Word")), kAlarmClassWord);
  EXPECT_TRUE(Acks(moved).empty());
}

// Both ways of acknowledging queue the tag's name once, and the local alarm list stays empty.
TEST_F(AlarmAckTest, TagsOfOtherPanelsGoToThePanelNetwork) {
  Send(WMR_ACKTAG, static_cast<WParam>(Id(u"Far.Level")), 0);
  AckClass(u"Far.Level", kAlarmClassLevel);
  EXPECT_EQ(network_.tagAcks, (std::vector<std::u16string>{u"Far.Level", u"Far.Level"}));
  EXPECT_TRUE(recording_.list.added.empty());
}

// WMR_ACKTAGCLASS carries the type in the message itself, without a block, and its records name
// the panel network as operator.
TEST_F(AlarmAckTest, PanelNetworkAcknowledgementsNameTheirOriginAsOperator) {
  Store(u"Flow", 60.0);
  const size_t before = recording_.list.added.size();
  Send(WMR_ACKTAGCLASS, static_cast<WParam>(Id(u"Flow")), kAlarmClassLevel);
  EXPECT_EQ(Acks(before), (std::vector<Seen>{{u"Flow", 1, 0, true, u"", std::u16string(kPanelNetworkOrigin)}}));
  // Checked fields: a negative or huge tag id, a type outside 0..5.
  Store(u"Flow", 40.0);
  // Falling to 40 let the alarm return, so this rise raises a fresh one. Without it the refusals
  // below would pass merely because nothing was left to acknowledge.
  Store(u"Flow", 60.0);
  const size_t again = recording_.list.added.size();
  Send(WMR_ACKTAGCLASS, static_cast<WParam>(-1), kAlarmClassLevel);
  // The low 32 bits are Flow's real id, so this passes a check made after narrowing. Only a check
  // of the full value refuses it.
  Send(WMR_ACKTAGCLASS, static_cast<WParam>(Id(u"Flow")) + (WParam{1} << 32), kAlarmClassLevel);
  Send(WMR_ACKTAGCLASS, static_cast<WParam>(Id(u"Flow")), 6);
  Send(WMR_ACKTAGCLASS, static_cast<WParam>(Id(u"Flow")), -1);
  EXPECT_TRUE(Acks(again).empty());
}

TEST_F(AlarmAckTest, DisplayAcknowledgementsReachTheMainWindowThroughItsPostedMessage) {
  Store(u"Level", 60.0);
  Store(u"Bits", 40.0);  // bits 3 and 5
  const size_t before = recording_.list.added.size();
  // The bit argument is ignored for a level alarm; -1 would be refused for the bit type.
  frame_->m_alarms.PostDisplayAcknowledgement(Id(u"Level"), kAlarmClassLevel, -1, u"valve reset");
  frame_->m_alarms.PostDisplayAcknowledgement(Id(u"Bits"), kAlarmClassBit, 5, u"bit five");
  // Checked: an unknown tag, a type or a bit out of range post nothing.
  frame_->m_alarms.PostDisplayAcknowledgement(99999, kAlarmClassLevel, -1, u"");
  frame_->m_alarms.PostDisplayAcknowledgement(Id(u"Level"), 6, -1, u"");
  // Bits run from 0 to 31, so 32 is the first one out of range.
  frame_->m_alarms.PostDisplayAcknowledgement(Id(u"Bits"), kAlarmClassBit, 32, u"");
  EXPECT_TRUE(Acks(before).empty());  // posted: nothing yet
  EXPECT_EQ(Tag(u"Bits").GetBitAlarmRecord(kAlarmClassBit, 5)->GetPendingMark(), 1u);
  main_frame_testing::PumpMessages();
  EXPECT_EQ(Acks(before), (std::vector<Seen>{{u"Level", 1, 0, true, u"valve reset", u""},
                                             {u"Bits.x[5]", 3, 5, true, u"bit five", u""}}));
  // Both bits are raised, but only bit 5 was marked, so bit 3 must still be waiting.
  EXPECT_TRUE(Tag(u"Bits").GetBitAlarmRecord(kAlarmClassBit, 3)->IsUnacknowledged());
}

// ---- Groups.

TEST_F(AlarmAckTest, GroupAckAsksForTheCommentOnceBeforeTheFirstAlarmAndTakesTheSubtree) {
  // Switched on here so that the order of the group event and the alarm events can be checked.
  frame_->m_alarms.eventLogging = 1;
  Store(u"Level", 60.0);
  Store(u"Flow", 60.0);
  Store(u"Spare", 60.0);
  Store(u"Motor", 1.0);
  Store(u"Word", 5.0);
  const size_t before = recording_.list.added.size();
  const std::u16string plant = u"plant";  // any case
  Send(WMR_ACKGROUP, 0, Text(plant));
  // One prompt for four alarms: the question is asked at the first and its answer is reused for
  // the rest.
  EXPECT_EQ(keypad_.prompts, std::vector<uint32_t>{kTextAckCommentPrompt});
  EXPECT_EQ(keypad_.limits, std::vector<int32_t>{static_cast<int32_t>(kAckCommentChars)});
  // Tag order (by name); word alarms stay; each record's comment is the entered one.
  std::vector<std::u16string> acked;
  for (const Seen& s : Acks(before)) {
    acked.push_back(s.point);
    EXPECT_EQ(s.comment, u"checked");
  }
  EXPECT_EQ(acked, (std::vector<std::u16string>{u"Flow", u"Level", u"Motor", u"Spare"}));
  EXPECT_EQ(std::u16string(Tag(u"Level").GetAlarmRecord(0)->GetText()), u"checked");
  // One group event first, then one event per alarm.
  std::vector<std::u16string> events;
  for (const Seen& s : Records(before)) {
    if (s.level == kAlarmStateEventLog) events.push_back(s.comment);
  }
  // One event for the group and one for each of the four alarms.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], u"Alarms of group plant acknowledged");
  // Only the end is compared, because the text begins with the kind that the alarm group supplies.
  EXPECT_EQ(events[1].substr(events[1].size() - std::u16string(u" alarm of Flow acknowledged").size()),
            u" alarm of Flow acknowledged");
  EXPECT_TRUE(Tag(u"Word").GetAlarmRecord(kAlarmClassWord)->IsUnacknowledged());
}

// Covers the ways a group acknowledgement can end without the keypad or without effect.
TEST_F(AlarmAckTest, GroupAckWithoutCommentCancelAndUnknownGroups) {
  Store(u"Level", 60.0);
  Store(u"Flow", 60.0);
  const std::u16string tank = u"Tank", pumps = u"Pumps", unknown = u"Boiler";
  // No comment asked: the empty comment; only the subtree of Tank.
  size_t before = recording_.list.added.size();
  // A first parameter of 1 means that no comment is asked. Flow is raised too but lies in Pumps,
  // so it must not appear among the acknowledgements.
  Send(WMR_ACKGROUP, 1, Text(tank));
  EXPECT_TRUE(keypad_.prompts.empty());
  EXPECT_EQ(Acks(before), (std::vector<Seen>{{u"Level", 1, 0, true, u"", u""}}));
  // The keypad cancelled: nothing acknowledged.
  keypad_.answer.reset();
  before = recording_.list.added.size();
  Send(WMR_ACKGROUP, 0, Text(pumps));
  EXPECT_EQ(keypad_.prompts.size(), 1u);
  EXPECT_TRUE(Acks(before).empty());
  // An unknown group, or nothing unacknowledged: the keypad is not shown.
  Send(WMR_ACKGROUP, 0, Text(unknown));
  // Level was acknowledged above, so Tank has nothing left to ask about and the number of prompts
  // stays at 1.
  Send(WMR_ACKGROUP, 0, Text(tank));
  EXPECT_EQ(keypad_.prompts.size(), 1u);
  // A name longer than any group's is refused unread past its bound.
  const std::u16string longName(kAlarmGroupNameChars + 1, u'P');
  keypad_.answer = u"x";
  Send(WMR_ACKGROUP, 1, Text(longName));
  EXPECT_TRUE(Acks(before).empty());
}

// Needs the network setting on, since AcknowledgeGroup otherwise treats a dotted name as local.
// The startup service still reports networking off, so "Far.Boiler" is looked up without a node
// name in front.
TEST_F(AlarmAckTest, GroupsOfOtherPanelsGoToThePanelNetworkWithTheComment) {
  // App.txt enables the panel network.
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame", "--app", "network=1"}, panel.root()), "");
  // Drops the paths in use, so that the project folder read next is the copied test project.
  FreePaths();
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
  main_frame_testing::LoadProjectSettings();
  ASSERT_EQ(CAppSettings::IsNetworkEnabled(), 1);
  frame_->m_alarmGroups.groups.Insert(new CAlarmGroup(u"Far.Boiler", 0, std::nullopt));
  const std::u16string far = u"Far.Boiler", missing = u"Far.None";
  Send(WMR_ACKGROUP, 0, Text(far));
  Send(WMR_ACKGROUP, 0, Text(missing));
  // The recorder joins group name and comment with "|". Far.None is missing because the group is
  // looked up before anything is asked or queued.
  EXPECT_EQ(network_.groupAcks, std::vector<std::u16string>{u"Far.Boiler|checked"});
  EXPECT_EQ(keypad_.prompts.size(), 1u);
  Send(WMR_ALARMENABLE, 0x0303, Text(far));
  ASSERT_EQ(network_.enables.size(), 1u);
  // The word travels unchanged, with the selector in the low byte and the value in the byte above
  // it.
  EXPECT_EQ(network_.enables[0].word, 0x0303u);
  // Settings and paths are shared by the whole process; without this reset later tests would run
  // with the network enabled.
  CAppSettings::ResetToDefaults();
  FreePaths();
}

TEST_F(AlarmAckTest, GroupAckByIndexTakesTheCommentAndChecksTheIndex) {
  Store(u"Level", 60.0);
  Store(u"Flow", 60.0);
  // Looked up by name because the list does not keep the order of insertion: it reads Plant,
  // Pumps, Tank.
  const int32_t tank = frame_->m_alarmGroups.groups.FindByName(u"Tank")->Index();
  const std::u16string comment = u"from panel 2";
  size_t before = recording_.list.added.size();
  // One below the range, one past the last of three groups, and a value whose low 32 bits are 0
  // and would pick a real group if narrowed too early.
  for (int64_t index : {int64_t{-1}, int64_t{3}, int64_t{1} << 40}) {
    Send(WMR_ACKGROUPTEXT, static_cast<WParam>(index), Text(comment));
  }
  EXPECT_TRUE(Acks(before).empty());
  Send(WMR_ACKGROUPTEXT, static_cast<WParam>(tank), Text(comment));
  EXPECT_EQ(Acks(before),
            (std::vector<Seen>{{u"Level", 1, 0, true, u"from panel 2", std::u16string(kPanelNetworkOrigin)}}));
  EXPECT_EQ(std::u16string(Tag(u"Level").GetAlarmRecord(0)->GetText()), u"from panel 2");
  // A comment longer than the bound is cut to it.
  Store(u"Flow", 40.0);
  // The dip to 40 before this line ended the earlier alarm, so Flow is certain to have a newly
  // raised one.
  Store(u"Flow", 60.0);
  const std::u16string longComment(3000, u'c');
  before = recording_.list.added.size();
  Send(WMR_ACKGROUPTEXT, static_cast<WParam>(frame_->m_alarmGroups.groups.FindByName(u"Pumps")->Index()),
       Text(longComment));
  ASSERT_EQ(Acks(before).size(), 1u);
  // The 3000 characters sent arrive cut to the bound, and the acknowledgement itself still goes
  // through.
  EXPECT_EQ(Acks(before)[0].comment.size(), kAckCommentChars);
}

// Disabling Hi must do more than clear the flag: alarms already raised through it have to return,
// with a record for each.
TEST_F(AlarmAckTest, EnableSelectorThreeValueZeroClearsHiEnblAndReturnsTheHiAlarms) {
  Store(u"Level", 60.0);
  Store(u"Motor", 1.0);
  ASSERT_EQ(Tag(u"Level").GetAlarmRecord(0)->GetState(), 1);
  ASSERT_EQ(Tag(u"Motor").GetAlarmRecord(0)->GetState(), 1);
  const std::u16string plant = u"Plant";
  const size_t before = recording_.list.added.size();
  // The low byte selects the parameter, 3 for Hi, and the next byte holds the new value, here 0.
  Send(WMR_ALARMENABLE, (0u << 8) | 3u, Text(plant));
  EXPECT_EQ(Tag(u"Level").GetAlarmFlags() & kAlarmFlagHi, 0u);
  EXPECT_EQ(Tag(u"Motor").GetAlarmFlags() & kAlarmFlagHi, 0u);
  EXPECT_EQ(Tag(u"Level").GetAlarmRecord(0)->GetState(), 0);
  EXPECT_EQ(Tag(u"Motor").GetAlarmRecord(0)->GetState(), 0);
  std::vector<std::u16string> returned;
  for (const Seen& s : Records(before)) {
    // Level 0 marks a return to normal.
    if (s.level == 0) returned.push_back(s.point);
  }
  EXPECT_EQ(returned, (std::vector<std::u16string>{u"Level", u"Motor"}));
  // "#" tags are left.
  EXPECT_NE(Tag(u"#Hidden").GetAlarmFlags() & kAlarmFlagHi, 0u);
  // Set by the enable and cleared by the next count, which then rebuilds the totals from the tags.
  EXPECT_EQ(frame_->m_alarms.groupCountsStale, 1);
  // Value 1 sets it again.
  Send(WMR_ALARMENABLE, (1u << 8) | 3u, Text(plant));
  EXPECT_NE(Tag(u"Level").GetAlarmFlags() & kAlarmFlagHi, 0u);
}

TEST_F(AlarmAckTest, EnableSelectorZeroSetsTheHistoryBitAndLargerSelectorsAreRefused) {
  const std::u16string tank = u"Tank";
  // Clears the bit that SetUp gave Level, so that setting it through the group shows a difference.
  Tag(u"Level").SetAlarmFlags(Tag(u"Level").GetAlarmFlags() & ~0x200u);
  Send(WMR_ALARMENABLE, (1u << 8) | 0u, Text(tank));
  EXPECT_NE(Tag(u"Level").GetAlarmFlags() & 0x200u, 0u);
  EXPECT_NE(Tag(u"Note").GetAlarmFlags() & 0x200u, 0u);  // text tags too
  EXPECT_EQ(Tag(u"#Hidden").GetAlarmFlags() & 0x200u, 0u);
  EXPECT_EQ(Tag(u"Flow").GetAlarmFlags() & 0x200u, 0x200u);  // another group: as it was
  Send(WMR_ALARMENABLE, (0u << 8) | 0u, Text(tank));
  EXPECT_EQ(Tag(u"Level").GetAlarmFlags() & 0x200u, 0u);
  // The history bit does not affect which alarms are active, so the counts remain valid.
  EXPECT_EQ(frame_->m_alarms.groupCountsStale, 0);
  // Selector 10 would write the ":Min" limit (sub-field 32 = ":Flags" for 10): refused.
  const uint32_t flags = Tag(u"Level").GetAlarmFlags();
  const double limit = Tag(u"Level").GetAlarmLimitValue(kFieldHiLmt);
  // The value 7 would be visible in the flags or a limit if one of these selectors got through;
  // the comparisons below expect both unchanged.
  for (uint32_t selector : {10u, 16u, 255u}) Send(WMR_ALARMENABLE, (7u << 8) | selector, Text(tank));
  EXPECT_EQ(Tag(u"Level").GetAlarmFlags(), flags);
  EXPECT_EQ(Tag(u"Level").GetAlarmLimitValue(kFieldHiLmt), limit);
}

TEST_F(AlarmAckTest, GroupCountsSumTheSubtreeAndRebuildAfterEnables) {
  const std::u16string plant = u"Plant", tank = u"Tank", pumps = u"Pumps", none = u"None";
  EXPECT_EQ(Send(WMR_ALARMGROUPCOUNT, 0, Text(plant)), 0);
  Store(u"Level", 60.0);
  Store(u"Flow", 60.0);
  Store(u"Motor", 1.0);
  Send(WMR_ACKTAG, static_cast<WParam>(Id(u"Flow")), 0);
  // A first parameter of 0 counts unacknowledged alarms and 1 counts all active ones. Flow was
  // just acknowledged, so it is missing here but included in the 3 below.
  EXPECT_EQ(Send(WMR_ALARMGROUPCOUNT, 0, Text(plant)), 2);  // Level, Motor
  EXPECT_EQ(Send(WMR_ALARMGROUPCOUNT, 1, Text(plant)), 3);
  EXPECT_EQ(Send(WMR_ALARMGROUPCOUNT, 1, Text(pumps)), 2);
  EXPECT_EQ(Send(WMR_ALARMGROUPCOUNT, 0, Text(tank)), 1);
  EXPECT_EQ(Send(WMR_ALARMGROUPCOUNT, 0, Text(none)), 0);
  // Counters that drifted are rebuilt from the tags after an enable.
  frame_->m_alarmGroups.groups.FindAlarmGroup(u"Tank")->AddActive(5);
  // The 5 added by hand would turn the total of 3 into 8. The enable marks the counts as stale,
  // and the next query has to answer 3 again.
  Send(WMR_ALARMENABLE, (1u << 8) | 4u, Text(plant));  // HiHi enabled: nothing changes state
  EXPECT_EQ(frame_->m_alarms.groupCountsStale, 1);
  EXPECT_EQ(Send(WMR_ALARMGROUPCOUNT, 1, Text(plant)), 3);
  EXPECT_EQ(frame_->m_alarms.groupCountsStale, 0);
}

// ---- Events, system errors, the lists, the history failure.

TEST_F(AlarmAckTest, EventsAreLoggedWithTheSwitchForcedOnSystemErrorsOnlyWithTheirSwitch) {
  // Points system errors at #Hidden, yet the record below is named "#SystemError", so the point
  // name does not come from this tag.
  frame_->m_alarms.systemErrorTag = Tag(u"#Hidden").GetId();
  frame_->m_alarms.eventLogging = 0;
  frame_->m_alarms.systemErrorLogging = 0;
  const std::u16string text = u"Pump started";
  Send(WMR_LOGEVENT, 999, Text(text));
  Send(WMR_LOGSYSERROR, 0, Text(text));
  EXPECT_EQ(Records(), (std::vector<Seen>{{u"#EventTag", kAlarmStateEventLog, 0, false, u"Pump started", u""}}));
  // The message logs despite the switch being off, and must leave the switch as it found it.
  EXPECT_EQ(frame_->m_alarms.eventLogging, 0);
  frame_->m_alarms.systemErrorLogging = 1;
  Send(WMR_LOGSYSERROR, 0, Text(text));
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Records()[1].point, u"#SystemError");
}

TEST_F(AlarmAckTest, TheListMessagesAnswerTheGroupListAndTheAlarmList) {
  EXPECT_EQ(Send(WMR_ALARMGROUPTREE, 0, 0), reinterpret_cast<LParam>(&frame_->m_alarmGroups.groups));
  // Converted to the interface first, because the address of a base part can differ from that of
  // the whole object.
  EXPECT_EQ(Send(WMR_HISTORYWRITER, 0, 0), reinterpret_cast<LParam>(static_cast<IAlarmList*>(&recording_.list)));
  std::u16string text = u"anything";
  // The old content disappears, which shows that the text is replaced and not extended.
  EXPECT_EQ(frame_->m_alarms.AppendAlarmGroupsAttribute(text), 1);
  EXPECT_EQ(text, u"Groups=\"Plant;Pumps;Tank\"");
  frame_->m_alarmGroups.groups.RemoveAll();
  EXPECT_EQ(frame_->m_alarms.AppendAlarmGroupsAttribute(text), 0);
  EXPECT_EQ(text, u"Groups=\"");
}

// A failure handled while its own message box is open is the delicate case: it has to log and
// switch off again without opening a second box.
TEST_F(AlarmAckTest, HistoryFailureSwitchesLoggingOffAndShowsOneBox) {
  Tag(u"#AlarmLogging").SetValue(1.0);
  frame_->m_alarms.eventLogging = 1;
  int boxes = 0;
  std::u16string shown;
  platform::setDialogResponder([&](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
    ++boxes;
    shown = query.text;
    // Another failure while the box shows: logging on again, but no second box.
    Tag(u"#AlarmLogging").SetValue(1.0);
    // Sent from inside the responder, so it runs while the outer call is still waiting for the
    // answer.
    EXPECT_EQ(Send(WMR_ALARMHISTORYFAIL, 0, 0), 1);
    return platform::DialogAnswer{};
  });
  EXPECT_EQ(Send(WMR_ALARMHISTORYFAIL, 0, 0), 1);
  EXPECT_EQ(boxes, 1);
  // Was set back to 1 while the box was open, so this also shows that the nested failure switched
  // it off again.
  EXPECT_EQ(Tag(u"#AlarmLogging").GetValue(), 0.0);
  // Which text is right depends on whether an alarm folder exists where the test runs, so the test
  // asks the same question.
  EXPECT_EQ(shown, CStringTable::Get(GetAlarmFolder() ? kTextHistoryFailed : kTextNoHistoryFolder));
  // Logged once per failure; logging already off: no box.
  EXPECT_EQ(Send(WMR_ALARMHISTORYFAIL, 0, 0), 1);
  EXPECT_EQ(boxes, 1);
  size_t events = 0;
  for (const Seen& s : Records()) events += s.level == kAlarmStateEventLog ? 1 : 0;
  // One each for the first failure, the nested one and the one with logging already off.
  EXPECT_EQ(events, 3u);
}

// ---- Which records are current (the export of current records uses it).

TEST_F(AlarmAckTest, IsCurrentAlarmRecordFollowsTheLatestRaiseOrAcknowledgement) {
  AlarmModule& alarms = frame_->m_alarms;
  // The boundary for events: a time stamp of 1000 belongs to this run and 999 to an earlier one.
  frame_->runTimeStartTime = 1000;
  platform::SimClock clock;
  // The clock is global for the process and this one is a local, so the real clock is put back as
  // soon as the acknowledgement ticks are taken.
  platform::setClock(&clock);
  auto record = [](int32_t level, bool ack, uint32_t tick, int32_t time) {
    CAlarmRecord r(u"Level", 1, 0.0, 0.0, level, 0, 0, u"Tank", u"", u"", ack ? 1 : 0, u"");
    r.SetTickStamp(tick);
    r.SetTimeStamp(time);
    return r;
  };
  CTagAlarm raised;  // raised at tick 500, never acknowledged
  raised.SetAlarmState(1, 0.0, nullptr);
  raised.SetStampLow(500);
  CTagAlarm acked;  // acknowledged at tick 700
  acked.SetAlarmState(1, 0.0, nullptr);
  acked.SetStampLow(500);
  clock.setTickCount(700);
  // Takes its tick from the simulated clock, 700, while the raise stays at 500, so raise and
  // acknowledgement have different references.
  acked.Acknowledge(0);
  CTagAlarm wrapped;  // acknowledged just before the tick wraps
  wrapped.SetAlarmState(1, 0.0, nullptr);
  // 16 ticks before the counter wraps. A record at tick 5 is therefore 21 ticks later, although
  // its number is far smaller.
  clock.setTickCount(0xFFFFFFF0u);
  wrapped.Acknowledge(0);
  platform::setClock(nullptr);
  struct Case {
    const char* what;
    CAlarmRecord record;
    const CTagAlarm* alarm;
    bool current;
  };
  const std::vector<Case> cases = {
      {"an event of this run", record(kAlarmStateEventLog, false, 1, 1000), nullptr, true},
      {"an event of an earlier run", record(kAlarmStateEventLog, false, 1, 999), nullptr, false},
      {"no alarm-state record", record(1, false, 600, 0), nullptr, false},
      {"the latest raise", record(1, false, 500, 0), &raised, true},
      {"an older raise", record(1, false, 499, 0), &raised, false},
      {"a return is never current", record(0, false, 600, 0), &raised, false},
      {"an acknowledgement of an alarm never acknowledged", record(1, true, 600, 0), &raised, false},
      {"the latest acknowledgement", record(1, true, 700, 0), &acked, true},
      {"an acknowledgement before the latest", record(1, true, 699, 0), &acked, false},
      {"an acknowledgement after the tick wrapped", record(1, true, 5, 0), &wrapped, true},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all cases share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(alarms.IsCurrentAlarmRecord(c.record, c.alarm), c.current);
  }
}

// ---- Morvane's tag and group functions, through these handlers.

TEST_F(AlarmAckTest, MorvanesTagAndGroupFunctionsAcknowledgeEnableAndCount) {
  using namespace scriptlib::testing;
  std::string error;
  const platform::Module morvane = LoadLibraryForHost("Morvane.xjs", qztest::binDir(), &error);
  // Stops here with the loader's message if the library cannot be loaded; the calls below would
  // have nothing to call.
  ASSERT_TRUE(morvane) << error;
  const auto host = static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd());
  // The acknowledge functions post their messages, so nothing has happened in the frame until the
  // queue is emptied. The counts and the enable are checked without it.
  const auto pump = [] {
    platform::Message message;
    while (platform::peekMessage(&message)) platform::dispatchMessage(message);
  };
  const auto count = [&](const char* function, const char16_t* group) {
    // Starts at -1, which no count can be, so a function that leaves the result unwritten shows
    // up.
    double result = -1;
    EXPECT_EQ(CallExport(morvane, function, host, {NameArg(group)}, &result), 1) << function;
    return result;
  };
  Store(u"Level", 60.0);
  Store(u"Flow", 60.0);
  Store(u"Motor", 1.0);
  EXPECT_EQ(count("AlarmGroupCount", u"Plant"), 3.0);
  double result = 0;
  ASSERT_EQ(CallExport(morvane, "AlarmTagAck", host, {TagArg(Id(u"Flow"))}, &result), 1);
  pump();
  // Flow is acknowledged but still active: it leaves this count and stays in the one for all
  // alarms.
  EXPECT_EQ(count("AlarmGroupCount", u"Plant"), 2.0);  // Level, Motor
  EXPECT_EQ(count("AlarmGroupCountAll", u"Plant"), 3.0);
  EXPECT_EQ(count("AlarmGroupCountAll", u"Pumps"), 2.0);
  // Without the comment question: Tank's Level.
  ASSERT_EQ(CallExport(morvane, "AlarmGrpAck", host, {NameArg(u"Tank"), NumberArg(1)}, &result), 1);
  // Delivers the group acknowledgement. The 1 passed with the name skips the keypad, and the
  // missing prompt confirms it.
  pump();
  EXPECT_TRUE(keypad_.prompts.empty());
  EXPECT_EQ(count("AlarmGroupCount", u"Plant"), 1.0);  // Motor
  // Parameter 3 (Hi) to 0 over the tree: the Hi alarms return.
  ASSERT_EQ(CallExport(morvane, "AlarmGroupEnable", host, {NameArg(u"Plant"), NumberArg(3), NumberArg(0)}, &result), 1);
  EXPECT_EQ(Tag(u"Level").GetAlarmFlags() & kAlarmFlagHi, 0u);
  EXPECT_EQ(Tag(u"Motor").GetAlarmFlags() & kAlarmFlagHi, 0u);
  // All three active alarms were Hi alarms, Flow's included, so disabling Hi over the tree brings
  // even the count of all alarms to 0.
  EXPECT_EQ(count("AlarmGroupCountAll", u"Plant"), 0.0);
}

}  // namespace
}  // namespace hmi
