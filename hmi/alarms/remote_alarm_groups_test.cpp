// The record cache of the alarm groups of other panels (slots, display indexes, current flags, eviction
// with its notice, checked slot numbers), the reader of the panel network's alarm records and the feed
// that hands them to the cache and the displays, and the OPC alarm events (their copy and release through
// the task allocator and their history line).
#include "hmi/alarms/remote_alarm_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/alarms/remote_alarm_groups_display.h"
#include "hmi/alarms/remote_alarm_groups_records.h"
#include "hmi/alarms/remote_alarm_groups_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/io/opc_alarm_event.h"
#include "hmi/io/task_memory.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace {

using remote_alarm_testing::RecordingPanelNetwork;
using remote_alarm_testing::RemoteRecordLine;

// An analog alarm of 85 against a limit of 80. The point name and type say which alarm it is; a
// nonzero tick lets the cache treat it as current, and tests pass 0 to prevent that.
CAlarmRecord Record(std::u16string point, int32_t type = 0, uint32_t tick = 1000, int32_t level = 1) {
  CAlarmRecord r(point, kAlarmDataAnalog, 85.0, 80.0, level, type, 5, u"Tanks", u"", u"", 0, u"");
  r.SetTickStamp(tick);
  r.SetTimeStamp(1700000000);
  return r;
}

// The pool's chains must hold every slot exactly once: the used chain (with its mirrored back links) from
// oldest to newest, the free chain from the free head.
void ExpectChainsWhole(CRemoteAlarmGroup& g) {
  std::set<int32_t> used;
  // NextRecord keeps its place in these two variables between calls; true as its first argument
  // starts from the oldest record.
  int32_t displayIndex = -1, slot = -1;
  for (const CAlarmRecord* r = g.NextRecord(true, false, &displayIndex, &slot); r != nullptr;
       r = g.NextRecord(false, false, &displayIndex, &slot)) {
    EXPECT_TRUE(used.insert(slot).second) << "slot " << slot << " twice in the used chain";
    EXPECT_EQ(g.GetSlotRecord(slot, nullptr), r);
    ASSERT_LE(used.size(), size_t(g.Capacity()));
  }
  EXPECT_EQ(int32_t(used.size()), g.UsedCount());
  // Fill the free slots: each must come from the free chain, none twice, and the pool is then full.
  const int32_t free = g.Capacity() - g.UsedCount();
  std::set<int32_t> taken;
  // Replaces the notice the fixture installed, and the loop below leaves the pool full. Tests
  // therefore check `notices` before they call this helper, and do not expect the group's contents
  // to survive it.
  g.SetSlotRemovedNotice([](int32_t slot) { ADD_FAILURE() << "slot " << slot << " dropped while free slots remain"; });
  for (int32_t i = 0; i < free; ++i) {
    const RemoteSlot s = g.AddRecord(Record(u"Fill" + std::u16string(1, char16_t(u'A' + i % 26)), 1, 7));
    // `used` was gathered before filling, so a slot that hangs in both chains shows up here.
    EXPECT_EQ(used.count(s.slot), 0u) << "slot " << s.slot << " was in use";
    EXPECT_TRUE(taken.insert(s.slot).second) << "slot " << s.slot << " twice in the free chain";
  }
  // The free chain must run out exactly when the last free slot is taken: neither a leftover slot
  // nor a lost one.
  EXPECT_EQ(g.FreeHead(), -1);
  EXPECT_EQ(g.UsedCount(), g.Capacity());
}

// Gives each test a pool of ten slots and collects in `notices` the slots whose removal was
// announced. The settings are shared by the whole process, hence the default values put back in
// TearDown.
class RemoteAlarmGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { SetListSize(5); }
  void TearDown() override { SetAlarmSettingsForTests(AlarmSettings{}); }
  // Tests that want another pool size call this before Make, since the group takes its capacity
  // from the settings.
  static void SetListSize(int32_t n) {
    AlarmSettings settings;
    settings.listSize = n;
    SetAlarmSettingsForTests(settings);
  }
  std::unique_ptr<CRemoteAlarmGroup> Make() {
    auto g = std::make_unique<CRemoteAlarmGroup>(u"Node2.Tanks", 0, std::nullopt, platform::kNoWindow);
    // Captures the fixture, so a group made here must not outlive the test.
    g->SetSlotRemovedNotice([this](int32_t slot) { notices.push_back(slot); });
    return g;
  }
  std::vector<int32_t> notices;
};

TEST_F(RemoteAlarmGroupTest, AFullPoolDropsItsOldestRecordWithTheNoticeOfItsSlot) {
  auto g = Make();
  EXPECT_EQ(g->Capacity(), 10);  // a list of 5 is clamped to 10
  EXPECT_EQ(g->GetStatus(), 1);
  std::vector<int32_t> slots;
  // Ten different points, P0 to P9, are ten separate alarms and fill the pool exactly, still
  // without a notice.
  for (int i = 0; i < 10; ++i) slots.push_back(g->AddRecord(Record(u"P" + std::u16string(1, char16_t(u'0' + i)))).slot);
  EXPECT_TRUE(notices.empty());
  // With no slot free, adding Q first drops P0, the oldest. Its slot goes back to the free chain
  // and is taken again at once, and P1 becomes the oldest.
  const RemoteSlot eleventh = g->AddRecord(Record(u"Q"));
  ASSERT_EQ(notices, std::vector<int32_t>{slots[0]});
  EXPECT_EQ(eleventh.slot, slots[0]);  // the dropped slot is the one reused
  EXPECT_EQ(g->Oldest(), slots[1]);
  EXPECT_EQ(g->Newest(), eleventh.slot);
  EXPECT_EQ(std::u16string(g->GetSlotRecord(eleventh.slot, nullptr)->GetPointName()), u"Q");
  EXPECT_EQ(g->UsedCount(), 10);
}

TEST_F(RemoteAlarmGroupTest, ANewRecordOfAnAlarmTakesOverTheDisplayIndexOfItsCurrentRecord) {
  auto g = Make();
  // The first record of an alarm gets a fresh display index; the second finds it current, takes
  // over the index and clears the old record's flag. Both are still cached, so the index counts
  // two uses.
  const RemoteSlot first = g->AddRecord(Record(u"P"));
  const RemoteSlot second = g->AddRecord(Record(u"p"));  // the point name's case does not matter
  EXPECT_EQ(second.displayIndex, first.displayIndex);
  EXPECT_FALSE(g->IsCurrent(first.slot));
  EXPECT_TRUE(g->IsCurrent(second.slot));
  EXPECT_EQ(g->DisplayIndexUseCount(first.displayIndex), 2);
  // The second argument asks for the notice; with false the slot goes silently. Removing the
  // superseded record lowers the use count from 2 to 1, and the index stays with the newer record.
  g->RemoveSlot(first.slot, true);
  EXPECT_EQ(g->DisplayIndexUseCount(first.displayIndex), 1);
  EXPECT_EQ(notices, std::vector<int32_t>{first.slot});

  // Another alarm type of the point is another alarm.
  const RemoteSlot deviation = g->AddRecord(Record(u"P", 1));
  EXPECT_NE(deviation.displayIndex, second.displayIndex);
  // A record without a tick stamp is kept but not current: the next one of its alarm starts a new row.
  const RemoteSlot untimed = g->AddRecord(Record(u"R", 0, 0));
  EXPECT_FALSE(g->IsCurrent(untimed.slot));
  const RemoteSlot after = g->AddRecord(Record(u"R"));
  EXPECT_NE(after.displayIndex, untimed.displayIndex);

  // The walk of current records skips the ones that were superseded or came without a tick stamp.
  std::vector<std::u16string> current;
  int32_t index = -1, slot = -1;
  for (const CAlarmRecord* r = g->NextRecord(true, true, &index, &slot); r != nullptr;
       r = g->NextRecord(false, true, &index, &slot)) {
    current.emplace_back(r->GetPointName());
  }
  // Four records are cached, oldest first: p, P of type 1, the untimed R and the later R. The
  // untimed one is skipped, so the single R here is the last record added.
  EXPECT_EQ(current, (std::vector<std::u16string>{u"p", u"P", u"R"}));
}

TEST_F(RemoteAlarmGroupTest, FreshDisplayIndexesGoRoundFromTheOneAfterTheLastHandedOut) {
  const auto name = [](char16_t letter, int i) { return std::u16string{letter, char16_t(u'0' + i)}; };
  {
    // Index 4 handed out last and 5 free: 5 (the round starts after index 0).
    auto g = Make();
    // The last index counts as 0 in a new group, so the first fresh index is 1, not 0.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(g->AddRecord(Record(name(u'A', i))).displayIndex, i);
    EXPECT_EQ(g->LastDisplayIndex(), 4);
    EXPECT_EQ(g->AddRecord(Record(u"B")).displayIndex, 5);
  }
  // Indexes 0..10: after 10 the round wraps to 0; with 4 handed out last and 5 in use, the next free is 6.
  auto g = Make();
  std::vector<RemoteSlot> p;
  // P1 to P10 take indexes 1 to 10 and leave 0 as the only unused one of the eleven.
  for (int i = 1; i <= 10; ++i) p.push_back(g->AddRecord(Record(name(u'P', i))));
  EXPECT_EQ(p[9].displayIndex, 10);
  // Index n belongs to p[n - 1]. Afterwards 5, 7, 8, 9 and 10 are still in use, and the last index
  // handed out remains 10: removing records does not move the round back.
  for (int index : {1, 2, 3, 4, 6}) g->RemoveSlot(p[size_t(index - 1)].slot, false);
  const RemoteSlot q0 = g->AddRecord(Record(u"Q0"));
  EXPECT_EQ(q0.displayIndex, 0);
  // The round goes on from 0, so Q1 to Q3 take 1, 2 and 3. Removing Q0 next frees index 0 behind
  // the round, and Q4 still gets 4 rather than 0.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(g->AddRecord(Record(name(u'Q', i))).displayIndex, i);
  g->RemoveSlot(q0.slot, false);
  EXPECT_EQ(g->AddRecord(Record(u"Q4")).displayIndex, 4);
  EXPECT_EQ(g->DisplayIndexUseCount(5), 1);
  // After 4 the round meets 5, still held by P5, and steps over it to 6.
  EXPECT_EQ(g->AddRecord(Record(u"Q6")).displayIndex, 6);
  // The pool reaches ten records only with Q6, so nothing was evicted, and the removals above
  // asked for no notice.
  EXPECT_TRUE(notices.empty());
}

TEST_F(RemoteAlarmGroupTest, SlotNumbersFromCallersAreCheckedBeforeUse) {
  auto g = Make();
  const RemoteSlot a = g->AddRecord(Record(u"A"));
  g->AddRecord(Record(u"B"));
  // Outside the pool, a free slot, a slot removed twice: no record, not current, nothing removed.
  for (int32_t bad : {-1, 10, 11, 1 << 30, 5}) {
    // Starts at a value no failed lookup returns, so the -1 below proves that the call wrote it.
    int32_t index = 7;
    EXPECT_EQ(g->GetSlotRecord(bad, &index), nullptr) << bad;
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(g->IsCurrent(bad)) << bad;
    g->RemoveSlot(bad, true);
  }
  g->RemoveSlot(a.slot, true);
  // The slot is already free. A second release would put it into the free chain twice and later
  // hand it to two records.
  g->RemoveSlot(a.slot, true);
  EXPECT_EQ(notices, std::vector<int32_t>{a.slot});
  EXPECT_EQ(g->UsedCount(), 1);
  // Comes after the check of `notices` because the helper replaces the notice and fills the nine
  // free slots.
  ExpectChainsWhole(*g);
  // A pool of ten has display indexes 0 to 10, so -1 and 11 lie just outside and count as unused.
  EXPECT_EQ(g->DisplayIndexUseCount(-1), 0);
  EXPECT_EQ(g->DisplayIndexUseCount(11), 0);
}

TEST_F(RemoteAlarmGroupTest, ResetEmptiesTheCacheAndTheStatusKeepsOnlyKnownValues) {
  auto g = Make();
  // Four records of one alarm share a display index, so Reset has to clear a use count above 1
  // along with the chains.
  for (int i = 0; i < 4; ++i) g->AddRecord(Record(u"A"));
  g->Reset();
  EXPECT_EQ(g->UsedCount(), 0);
  EXPECT_EQ(g->Oldest(), -1);
  EXPECT_EQ(g->NextRecord(true, false, nullptr, nullptr), nullptr);
  // Right after a reset the used chain is empty and all ten slots must come from the free chain,
  // each once.
  ExpectChainsWhole(*g);
  ASSERT_TRUE(CStringTable::Load());
  // Pairs of the reported state and the one kept. 0 and 4 are known; 7 and -1 are not and become
  // 1, the status a new group starts with.
  for (const auto& [reported, kept] : std::vector<std::pair<int64_t, int32_t>>{{0, 0}, {4, 4}, {7, 1}, {-1, 1}}) {
    g->SetStatus(reported);
    EXPECT_EQ(g->GetStatus(), kept) << reported;
  }
  g->SetStatus(2);
  // The status text comes from the string table, which is why the table is loaded above and freed
  // at the end.
  EXPECT_EQ(g->GetStatusText(), u"connecting");
  CStringTable::Free();
}

TEST_F(RemoteAlarmGroupTest, TheLargestPoolHasSixThousandSlots) {
  // The list size is clamped at the upper end too: 100000 gives 6000 slots.
  SetListSize(100000);
  auto g = Make();
  EXPECT_EQ(g->Capacity(), 6000);
  // Ticks run from 1 to 6001, never 0, so each record supersedes the one before it and passes the
  // display index on. Only the last addition finds the pool full, hence the single notice.
  for (int i = 0; i < 6001; ++i) g->AddRecord(Record(u"A", 0, uint32_t(i + 1)));
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(g->DisplayIndexUseCount(1), 6000);  // one alarm: every record of it carries its index
}

// ---- The reader of the panel network's records.

TEST(RemoteAlarmRecordReader, ReadsTheNumbersAndTextsOfARecord) {
  // Fields not set here keep the helper's defaults, which the checks below count on: data type 1,
  // limit 80, priority 5 and group Tanks.
  RemoteRecordLine line;
  line.tick = 0xFFFFFF00u;  // a tick count above 2^31 travels as a negative "%d"
  line.value = 81.25;
  line.level = -2;
  line.type = 5;
  // 31 is the highest bit number a type 5 record may name.
  line.point = u"Pump.x[31]";
  line.operatorName = u"op";
  // Only the numbers line is split at commas, so one inside the message must come through
  // unharmed.
  line.message = u"Motor, overload";
  line.comment = u"checked";
  line.acknowledged = 1;
  const std::vector<std::u16string> texts = line.Texts(3);
  // Leaves out the first text, the head with code, group and part, because the reader expects the
  // payload alone. The views point into `texts`, which has to stay alive beside them.
  const std::vector<std::u16string_view> payload(texts.begin() + 1, texts.end());
  std::string error;
  const std::optional<CAlarmRecord> r = ReadRemoteAlarmRecord(payload, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->GetDataType(), 1);
  EXPECT_EQ(r->GetTickStamp(), 0xFFFFFF00u);
  EXPECT_EQ(r->GetValue(), 81.25);
  EXPECT_EQ(r->GetLimit(), 80.0);
  EXPECT_EQ(r->GetLevel(), -2);
  EXPECT_EQ(r->GetType(), 5);
  EXPECT_EQ(r->GetPriority(), 5);
  EXPECT_EQ(r->GetTimeStamp(), 1700000000);
  EXPECT_TRUE(r->IsAcknowledged());
  EXPECT_EQ(std::u16string(r->GetPointName()), u"Pump.x[31]");
  EXPECT_EQ(std::u16string(r->GetGroup()), u"Tanks");
  EXPECT_EQ(std::u16string(r->GetOperator()), u"op");
  EXPECT_EQ(std::u16string(r->GetMessage()), u"Motor, overload");
  EXPECT_EQ(std::u16string(r->GetComment()), u"checked");
}

TEST(RemoteAlarmRecordReader, RefusesRecordsWhoseFieldsAreMalformedOrOutOfRange) {
  // Each case spoils one thing in an otherwise valid record; `reason` is a part of the error text
  // that shows which check refused it.
  struct Case {
    std::u16string numbers;
    std::u16string point;
    std::string reason;
  };
  // Three limits are easy to miss. A closing comma gives nine fields with the last one empty, so
  // the count passes and the acknowledged field fails. 99999999999 parses but exceeds 4294967295.
  // 3000000000 is within the unsigned range and is refused only by the priority's own check.
  const std::vector<Case> cases = {
      {u"1,1000,85,80,1,0,5,1700000000", u"T", "has 8 fields"},
      {u"1,1000,85,80,1,0,5,1700000000,0,9", u"T", "has 10 fields"},
      {u"1,1000,85,80,1,0,5,1700000000,", u"T", "acknowledged \"\""},
      {u"9,1000,85,80,1,0,5,1700000000,0", u"T", "data type 9 is not 0 to 3"},
      {u"-1,1000,85,80,1,0,5,1700000000,0", u"T", "data type -1"},
      {u"1,1000,85,80,3,0,5,1700000000,0", u"T", "level 3 is not -3 to 2"},
      {u"1,1000,85,80,-4,0,5,1700000000,0", u"T", "level -4"},
      {u"1,1000,85,80,1,6,5,1700000000,0", u"T", "alarm type 6 is not 0 to 5"},
      {u"1,1000,85,80,1,-1,5,1700000000,0", u"T", "alarm type -1"},
      {u"1,1000,8x5,80,1,0,5,1700000000,0", u"T", "value \"8x5\" is not a number"},
      {u"1,1000,85,,1,0,5,1700000000,0", u"T", "limit \"\""},
      {u"1,99999999999,85,80,1,0,5,1700000000,0", u"T", "tick count \"99999999999\""},
      {u"1,1000,85,80,1,0,3000000000,1700000000,0", u"T", "priority 3000000000"},
      {u"1,10 00,85,80,1,0,5,1700000000,0", u"T", "tick count \"10 00\""},
      {u"1,1000,85,80,1,5,5,1700000000,0", u"Pump.x[32]", "bit that is not 0 to 31"},
      {u"1,1000,85,80,1,5,5,1700000000,0", u"Pump.x[-1]", "bit that is not 0 to 31"},
      {u"1,1000,85,80,1,5,5,1700000000,0", u"Pump.x[99999]", "bit that is not 0 to 31"},
      {u"1,1000,85,80,1,0,5,1700000000,0", u"", "point name is empty"},
  };
  for (const Case& c : cases) {
    // Always six texts, so the text count cannot be the reason for a refusal.
    const std::vector<std::u16string_view> payload = {c.numbers, c.point, u"G", u"", u"", u""};
    std::string error;
    EXPECT_FALSE(ReadRemoteAlarmRecord(payload, &error)) << platform::toUtf8(c.numbers);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  // Numbers line and point are valid here; the three missing texts alone cause the failure.
  const std::vector<std::u16string_view> short_payload = {u"1,1000,85,80,1,0,5,1700000000,0", u"T", u"G"};
  EXPECT_FALSE(ReadRemoteAlarmRecord(short_payload, &error));
  EXPECT_NE(error.find("3 of its 6 texts"), std::string::npos) << error;
  // A bit alarm whose point carries no bit number reads as bit 0; 0 and 31 are bits.
  EXPECT_EQ(RemoteRecordBit(u"Pump"), 0);
  EXPECT_EQ(RemoteRecordBit(u"Pump.x[0]"), 0);
  EXPECT_EQ(RemoteRecordBit(u"Pump.x[31]"), 31);
  EXPECT_EQ(RemoteRecordBit(u"Pump.x[32]"), -1);
}

// ---- The feed: the records of a recording panel network into the group list's caches and the sink.

class RecordingSink : public IRemoteAlarmSink {
 public:
  // Holds the point name as its own string, because the record is lent to the sink only for the
  // length of the call.
  struct Shown {
    int32_t group, slot, displayIndex;
    std::u16string point;
  };
  void ShowRemoteAlarmRecord(int32_t group, const CAlarmRecord& record, int32_t slot, int32_t displayIndex) override {
    shown.push_back({group, slot, displayIndex, record.GetPointName()});
  }
  // Keeps repeats and order, so tests can count refreshes as well as see which group they were
  // for.
  void RemoteGroupChanged(int32_t group) override { changed.push_back(group); }
  std::vector<Shown> shown;
  std::vector<int32_t> changed;
};

// Sets up one local and one remote group with a feed writing to a recording sink and log. It
// builds on the cache fixture, so the remote group has ten slots here as well.
class RemoteAlarmFeedTest : public RemoteAlarmGroupTest {
 protected:
  void SetUp() override {
    RemoteAlarmGroupTest::SetUp();
    groups.Insert(new CAlarmGroup(u"Local", 0, std::nullopt));
    groups.Insert(new CRemoteAlarmGroup(u"Node2.Tanks", 0, std::nullopt, platform::kNoWindow));
    // Gives the groups the positions that Index() returns, which the tests put into their records
    // as the group number.
    groups.NumberGroups();
    // Looked up in lower case on purpose: group names match regardless of case.
    remote = FindRemoteGroup(groups, u"node2.tanks");
    ASSERT_NE(remote, nullptr);
    remote->SetSlotRemovedNotice([this](int32_t slot) { notices.push_back(slot); });
  }
  bool Feed(const std::vector<std::u16string>& texts) { return RecordingPanelNetwork::Feed(feed, texts); }

  CGroupList groups;
  CRemoteAlarmGroup* remote = nullptr;
  RecordingSink sink;
  std::vector<std::string> log;
  // Declared last, so it is destroyed first, while the list, the sink and the log it refers to
  // still exist.
  CRemoteAlarmFeed feed{groups, sink, [this](const std::string& text) { log.push_back(text); }};
};

TEST_F(RemoteAlarmFeedTest, RecordsOfOtherPanelsReachTheCacheAndTheDisplaysUntilItIsFull) {
  const int32_t index = remote->Index();
  // The points run from Ta to Tk, eleven alarms for ten slots, so only the last record forces an
  // eviction.
  for (int i = 0; i < 11; ++i) {
    RemoteRecordLine line;
    line.point = u"T" + std::u16string(1, char16_t(u'a' + i));
    ASSERT_TRUE(Feed(line.Texts(index))) << i;
  }
  ASSERT_EQ(sink.shown.size(), 11u);
  EXPECT_EQ(sink.shown[0].group, index);
  EXPECT_EQ(sink.shown[10].point, u"Tk");
  // The eleventh took the first one's slot, after its notice.
  EXPECT_EQ(notices, std::vector<int32_t>{sink.shown[0].slot});
  EXPECT_EQ(sink.shown[10].slot, sink.shown[0].slot);
  EXPECT_TRUE(log.empty());
}

TEST_F(RemoteAlarmFeedTest, StateAndEndOfListRecordsSetTheStatusAndRefreshTheDisplays) {
  const int32_t index = remote->Index();
  // State 7 is unknown and becomes 1, the value the group already had. A state record refreshes
  // the displays regardless, so this is the first of the three refreshes counted below.
  EXPECT_TRUE(Feed({platform::formatText(u"65536,%d,7", index)}));
  EXPECT_EQ(remote->GetStatus(), 1);
  EXPECT_TRUE(Feed({platform::formatText(u"65536,%d,3", index)}));
  EXPECT_EQ(remote->GetStatus(), 3);
  EXPECT_TRUE(Feed({platform::formatText(u"4096,%d,4,", index), u"Unused"}));
  EXPECT_EQ(remote->GetStatus(), 0);
  EXPECT_TRUE(Feed({platform::formatText(u"4096,%d,4,", index), u"Unused"}));  // already 0: no refresh
  EXPECT_EQ(sink.changed, (std::vector<int32_t>{index, index, index}));
  // A reset refreshes the displays as well, which makes the fourth.
  EXPECT_TRUE(feed.ResetGroup(index));
  EXPECT_EQ(sink.changed.size(), 4u);
}

TEST_F(RemoteAlarmFeedTest, RecordsForUnknownOrLocalGroupsAndMalformedRecordsAreDroppedWithAReason) {
  RemoteRecordLine line;
  // Passes the local group's real position, and also confirms that a search for remote groups does
  // not find it; otherwise the number would be -1.
  const int32_t local = FindRemoteGroup(groups, u"Local") == nullptr ? groups.FindByName(u"Local")->Index() : -1;
  EXPECT_FALSE(Feed(line.Texts(local)));
  EXPECT_FALSE(Feed(line.Texts(2)));
  EXPECT_FALSE(Feed(line.Texts(-1)));
  EXPECT_FALSE(Feed({u"65536,9,1"}));
  // Too few fields: the state is missing here, and on the next line the comma that closes the
  // head.
  EXPECT_FALSE(Feed({u"65536,1"}));
  EXPECT_FALSE(Feed({u"4096,1,1"}));
  // The bit number is checked for type 5 only, so the type must be set for x[40] to be refused.
  line.type = 5;
  line.point = u"Pump.x[40]";
  EXPECT_FALSE(Feed(line.Texts(remote->Index())));
  // Other codes are not these records: not taken, not logged.
  EXPECT_FALSE(Feed({u"16,3,0,1,5,1"}));
  EXPECT_FALSE(Feed({u"4096,1,2,", u"comment"}));
  EXPECT_FALSE(Feed({}));
  // Four records with a wrong group, two malformed heads and the bad bit make seven entries. The
  // last three calls add none, so log[6] is the bit's.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_NE(log[0].find("is no alarm group of another panel"), std::string::npos) << log[0];
  EXPECT_NE(log[6].find("\"Pump.x[40]\" names a bit that is not 0 to 31"), std::string::npos) << log[6];
  EXPECT_TRUE(sink.shown.empty());
  EXPECT_EQ(remote->UsedCount(), 0);
}

TEST_F(RemoteAlarmFeedTest, TheDisplayBindingSubscribesOnceAndShowsCurrentRecordsThroughStandInTags) {
  RecordingPanelNetwork network;
  RemoteGroupHooks hooks;
  // Hooks stand in for the application's network state, so two bindings can run against the
  // recording network.
  hooks.network = [&network] { return &network; };
  hooks.networkingOn = true;
  hooks.nodeName = u"Node1";
  hooks.appNetworkEnabled = true;
  // Two displays on one group list. They share the remote group, which is what makes the
  // subscribe-once and last-one-out checks below possible.
  CRemoteGroupBinding first(&groups, hooks), second(&groups, hooks);
  // A name without a node gets this panel's own; a name that already has one is left alone.
  EXPECT_EQ(first.QualifiedName(u"Pumps"), u"Node1.Pumps");
  EXPECT_EQ(first.QualifiedName(u"Node2.Tanks"), u"Node2.Tanks");
  first.Bind(u"Node2.Tanks");
  // The other spelling must be recognised as the same group; otherwise a second subscription would
  // appear.
  second.Bind(u"NODE2.TANKS");
  EXPECT_TRUE(first.IsRemote());
  EXPECT_EQ(network.subscribed, std::vector<std::u16string>{u"Node2.Tanks"});

  RemoteRecordLine line;
  // Three records follow and take slots 0, 1 and 2: the raise of bit 4, its return at level 0 with
  // the same display index, and a Tank_Level alarm of priority 9.
  line.type = 5;
  line.point = u"Pump.x[4]";
  Feed(line.Texts(remote->Index()));
  line.level = 0;  // its return: the row goes in alarm-state mode
  Feed(line.Texts(remote->Index()));
  line = RemoteRecordLine();
  line.priority = 9;
  Feed(line.Texts(remote->Index()));
  // Rows are built only while the status is 0; the end of the test shows the text given instead at
  // status 1.
  remote->SetStatus(0);

  struct Row {
    std::u16string name, group;
    int32_t id, priority, slot, bit;
  };
  const auto rows = [&](bool listMode) {
    std::vector<Row> out;
    // BuildRows returns a text when there is nothing but a state to show, so an empty result here
    // means that rows were built.
    EXPECT_FALSE(first.BuildRows(u"Node2.Tanks", listMode, [&](CTag& tag, const CAlarmRecord&, int32_t slot,
                                                               const AlarmEntry& entry) {
      out.push_back({tag.GetName(), tag.GetAlarmGroupName(), tag.GetId(), tag.GetAlarmOption(), slot,
                     entry.bit != nullptr ? entry.bit->bit : -1});
      EXPECT_EQ(tag.GetAlarmGroup(), remote);
    }));
    return out;
  };
  const std::vector<Row> state = rows(false);
  // Alarm-state mode leaves out the superseded raise and its return, so of three cached records
  // just Tank_Level in slot 2 remains.
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].name, u"Tank_Level");
  EXPECT_EQ(state[0].group, u"Node2.Tanks");
  EXPECT_EQ(state[0].priority, 9);
  EXPECT_EQ(state[0].slot, 2);
  // List mode shows all three cached records, oldest first, so row 0 is the raise with bit 4 and
  // row 1 its return.
  EXPECT_EQ(rows(true).size(), 3u);
  EXPECT_EQ(rows(true)[0].bit, 4);
  EXPECT_EQ(rows(true)[0].id, rows(true)[1].id);  // the return carries the raise's display index

  // Clearing: a superseded record or a return may go, the current raise may not.
  EXPECT_TRUE(first.CanClearRow(u"Node2.Tanks", 0, 0));
  // Slot 2 holds Tank_Level, which is current and still raised.
  EXPECT_FALSE(first.CanClearRow(u"Node2.Tanks", 0, 2));
  EXPECT_TRUE(first.CanClearRow(u"Node2.Tanks", 2, 2));
  first.ClearRow(u"Node2.Tanks", 0);
  // Clearing a row removes the record from the cache with a notice, so other displays of the group
  // can drop it too.
  EXPECT_EQ(notices, std::vector<int32_t>{0});
  EXPECT_TRUE(first.Acknowledge(u"Node2.Tanks", 2, u"op", u"seen"));
  // Slot 0 was cleared above. An acknowledgement needs the cached record to name its point, so
  // nothing is sent and the network has seen one acknowledgement only.
  EXPECT_FALSE(first.Acknowledge(u"Node2.Tanks", 0, u"op", u"seen"));  // gone
  ASSERT_EQ(network.acknowledgements.size(), 1u);
  EXPECT_EQ(network.acknowledgements[0].point, u"Tank_Level");
  EXPECT_EQ(network.acknowledgements[0].comment, u"seen");

  // While the source is not connected the display shows its state only.
  ASSERT_TRUE(CStringTable::Load());
  remote->SetStatus(1);
  EXPECT_EQ(first.BuildRows(u"Node2.Tanks", false, [](CTag&, const CAlarmRecord&, int32_t, const AlarmEntry&) {
    ADD_FAILURE() << "a row while not connected";
  }),
            std::optional<std::u16string>(u"Node2.Tanks is not connected"));
  CStringTable::Free();

  // The last display unsubscribes, which empties the cache.
  second.Release(u"Node2.Tanks");
  // The first display is still bound, so releasing the second must not end the subscription.
  EXPECT_TRUE(network.unsubscribed.empty());
  first.Release(u"Node2.Tanks");
  EXPECT_EQ(network.unsubscribed, std::vector<std::u16string>{u"Node2.Tanks"});
  EXPECT_EQ(remote->UsedCount(), 0);
  // A local name makes the display local.
  first.Bind(u"Pumps");
  EXPECT_FALSE(first.IsRemote());
}

// ---- OPC alarm events.

TEST(OpcAlarmEvent, StateTextsNameTheSetBitsInTheirOrder) {
  // Enabled and active without acknowledged: the text skips the missing bit and leaves no empty
  // place between the separators.
  EXPECT_EQ(io::OpcAlarmStateText(io::kOpcConditionEnabled | io::kOpcConditionActive), u"ENA | ACT");
  EXPECT_EQ(io::OpcAlarmStateText(0x7), u"ENA | ACK | ACT");
  EXPECT_EQ(io::OpcAlarmStateText(io::kOpcConditionAcknowledged), u"ACK");
  EXPECT_EQ(io::OpcAlarmStateText(0), u"");
  EXPECT_EQ(io::OpcAlarmConditionText(u"Level", u"HiHi"), u"Level.HiHi");
  // Without a subcondition the dot goes too.
  EXPECT_EQ(io::OpcAlarmConditionText(u"Level", u""), u"Level");
}

TEST(OpcAlarmEvent, CopiesAreTaskAllocatorBlocksThatFreeLeavesNoneOf) {
  // The counter covers the whole process, so the test compares differences and not absolute
  // numbers.
  const long before = io::TaskMemOutstanding();
  // Value-initialised, so texts not set below stay null. Null texts must copy as null and take no
  // block, which is why the copy adds up to three blocks and not one per field.
  io::OpcAlarmEvent event{};
  event.SetFileTime(0x01DA76C0'12345678ull);
  event.acknowledged = 1;
  event.severity = 500;
  event.value = 3;
  // These strings own the characters; the event merely points at them. The copy must have its own,
  // since it is released separately.
  std::u16string source = u"Boiler1", message = u"Pressure high";
  event.source = source.data();
  event.message = message.data();
  io::OpcAlarmEvent* copy = io::OpcAlarmEvent::CopyForMessage(event);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(io::TaskMemOutstanding() - before, 3);  // the record and its two texts
  EXPECT_EQ(copy->FileTime(), 0x01DA76C0'12345678ull);
  EXPECT_EQ(copy->acknowledged, 1);
  EXPECT_EQ(copy->severity, 500);
  EXPECT_EQ(copy->value, 3);
  EXPECT_NE(copy->source, event.source);
  EXPECT_EQ(std::u16string(copy->source), u"Boiler1");
  EXPECT_EQ(copy->condition, nullptr);
  EXPECT_EQ(copy->actor, nullptr);
  // Takes the address of the pointer in order to null it, so a repeated call finds nothing left to
  // release.
  io::OpcAlarmEvent::Free(&copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(io::TaskMemOutstanding(), before);
  io::OpcAlarmEvent::Free(&copy);  // already none
  io::OpcAlarmEvent::Free(nullptr);
  EXPECT_EQ(io::TaskMemOutstanding(), before);
}

TEST(OpcAlarmEvent, TheHistoryLineCarriesTheEventWithEveryTextEscaped) {
  platform::SimClock clock;
  // One hour ahead of UTC, so a line that mixed up the two would show 10:20:30 in place of
  // 11:20:30.
  clock.setUtcOffsetMinutes(60);
  platform::setClock(&clock);
  // 2024-03-15 10:20:30.5 UTC, 11:20:30 local.
  const uint64_t fileTime = platform::unixNsToFileTime(1710498030'500000000LL);
  io::OpcAlarmEvent event{};
  event.SetFileTime(fileTime);
  event.acknowledged = 1;
  event.severity = 500;
  // Between them the source, server and message contain all five characters that XML escapes: < >
  // " & and the apostrophe.
  std::u16string condition = u"Level.Hi", state = u"ENA | ACT", kind = u"OPC", source = u"Tank<1>",
                 server = u"Srv \"A\"", message = u"A<B & C's";
  event.condition = condition.data();
  event.state = state.data();
  event.kind = kind.data();
  event.source = source.data();
  event.server = server.data();
  event.message = message.data();
  // TS counts seconds in UTC while DT and TM are local. The server's name goes into G, and
  // attributes the event has no text for are written empty rather than left out.
  EXPECT_EQ(platform::toUtf8(FormatOutsideAlarmXml(event)),
            "<AlarmRecord TS=\"1710498030\" DT=\"15/03/2024\" TM=\"11:20:30\" HTS=\"0\" A=\"1\" AF=\"TRUE\" T=\"0\" "
            "TF=\"Level.Hi\" L=\"0\" LF=\"ENA | ACT\" P=\"500\" D=\"0\" DF=\"OPC\" V=\"0\" LM=\"\" N=\"Tank&lt;1&gt;\" "
            "G=\"Srv &quot;A&quot;\" O=\"\" C=\"\" MSG=\"A&lt;B &amp; C&apos;s\" />");
  event.acknowledged = 0;
  // A missing message must give the same empty attribute as an empty one.
  event.message = nullptr;
  const std::string unacknowledged = platform::toUtf8(FormatOutsideAlarmXml(event));
  EXPECT_NE(unacknowledged.find("A=\"0\" AF=\"FALSE\""), std::string::npos) << unacknowledged;
  EXPECT_NE(unacknowledged.find("MSG=\"\" />"), std::string::npos) << unacknowledged;
  // The simulated clock is a local variable; left installed, it would be used after its
  // destruction by whatever asks for the time next.
  platform::setClock(nullptr);
}

}  // namespace
}  // namespace hmi

namespace hmi {
namespace {

// The cache as the plain walk does it: the used slots from the oldest, the first current slot of the alarm,
// the round of display indexes from the one after the last. The real cache must hand out the same slots and
// indexes and keep the same flags over any sequence of additions, removals and resets.
class ReferenceCache {
 public:
  explicit ReferenceCache(int32_t capacity) : capacity_(capacity) { Reset(); }
  // Slots start out free in ascending order. There is one more display index than slots, and
  // `last_` at 0 makes 1 the first index handed out.
  void Reset() {
    used_.clear();
    free_.clear();
    for (int32_t i = 0; i < capacity_; ++i) free_.push_back(i);
    uses_.assign(size_t(capacity_) + 1, 0);
    last_ = 0;
    entries_.assign(size_t(capacity_), Entry{});
  }
  RemoteSlot Add(const CAlarmRecord& r, std::vector<int32_t>& dropped) {
    // The oldest record goes before the search for the alarm's current record. If the two are the
    // same record, its index is not passed on and the new record gets a fresh one.
    if (free_.empty()) {
      dropped.push_back(used_.front());
      Remove(used_.front());
    }
    int32_t index = -1;
    for (int32_t s : used_) {
      Entry& e = entries_[size_t(s)];
      // An alarm is the same when type and point name agree, whatever the name's case. At most one
      // cached record of it is current, so the first match ends the search.
      if (e.current && e.type == r.GetType() && EqualNoCase(e.point, r.GetPointName())) {
        e.current = false;
        index = e.index;
        ++uses_[size_t(index)];
        break;
      }
    }
    if (index < 0) {
      index = last_;
      // Ends for certain: at most capacity - 1 slots are in use at this point, so at least two of
      // the capacity + 1 indexes are unused. With capacity 10, the index after 10 is 0.
      do index = index + 1 <= capacity_ ? index + 1 : 0;
      while (uses_[size_t(index)] != 0);
      // Moves only for a fresh index; taking one over from a superseded record leaves the round
      // where it was.
      last_ = index;
      uses_[size_t(index)] = 1;
    }
    const int32_t s = free_.front();
    free_.erase(free_.begin());
    // A record with tick 0 still supersedes the earlier one and takes its index, but is not
    // current itself, so the alarm's next record starts a new row.
    entries_[size_t(s)] = Entry{r.GetPointName(), r.GetType(), index, r.GetTickStamp() != 0};
    used_.push_back(s);
    return {s, index};
  }
  void Remove(int32_t s) {
    auto it = std::find(used_.begin(), used_.end(), s);
    // Ignores slots that are free or outside the pool, which lets the random test pass such
    // numbers to both caches.
    if (it == used_.end()) return;
    used_.erase(it);
    --uses_[size_t(entries_[size_t(s)].index)];
    entries_[size_t(s)].current = false;
    // Back to the front, so the slot freed last is reused first. That is how an evicted slot goes
    // straight to the new record.
    free_.insert(free_.begin(), s);
  }
  bool Current(int32_t s) const {
    return std::find(used_.begin(), used_.end(), s) != used_.end() && entries_[size_t(s)].current;
  }
  int32_t Uses(int32_t index) const { return uses_[size_t(index)]; }
  const std::vector<int32_t>& Used() const { return used_; }

 private:
  struct Entry {
    std::u16string point;
    int32_t type = 0;
    int32_t index = 0;
    bool current = false;
  };
  int32_t capacity_;
  std::vector<int32_t> used_, free_, uses_;
  std::vector<Entry> entries_;
  int32_t last_ = 0;
};

TEST_F(RemoteAlarmGroupTest, HandsOutTheSlotsAndIndexesOfThePlainWalkOverRandomTraffic) {
  // 60 points with three types make 180 possible alarms: pools of 10 and 37 evict all the time,
  // while one of 300 leaves room for many superseded records.
  for (int32_t listSize : {10, 37, 300}) {
    SetListSize(listSize);
    auto g = Make();
    ReferenceCache reference(g->Capacity());
    // A fixed seed per size repeats the same traffic on each run, so a failing step number can be
    // reached again.
    uint32_t seed = 12345u + uint32_t(listSize);
    const auto next = [&seed](uint32_t n) {
      // The arithmetic wraps at 32 bits. The upper half is used because the low bits of such a
      // generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    // Alarms enough to collide in the table: 60 points, each named in upper or lower case.
    const auto name = [&next] {
      // The number gives a letter and a digit: 59 becomes H and 2, so the name is TankH2 or
      // tANKH2. Both spellings must be taken as one alarm.
      const uint32_t n = next(60);
      return std::u16string(next(2) == 0 ? u"Tank" : u"tANK") + char16_t(u'A' + n % 26) + char16_t(u'0' + n / 26);
    };
    for (int step = 0; step < 20000; ++step) {
      // Of a hundred steps about 75 add a record, 23 remove a slot and 2 reset both caches.
      const uint32_t what = next(100);
      if (what < 75) {
        // One record in five has no tick stamp; the others use step + 1, so that step 0 does not
        // produce an untimed one by accident.
        CAlarmRecord r = Record(name(), int32_t(next(3)), next(5) == 0 ? 0u : uint32_t(step + 1));
        std::vector<int32_t> dropped;
        // Cleared each time, so the comparison below covers the evictions of this addition alone.
        notices.clear();
        const RemoteSlot expected = reference.Add(r, dropped);
        const RemoteSlot got = g->AddRecord(r);
        ASSERT_EQ(got.slot, expected.slot) << "step " << step;
        ASSERT_EQ(got.displayIndex, expected.displayIndex) << "step " << step;
        ASSERT_EQ(notices, dropped) << "step " << step;
      } else if (what < 98) {
        // Ranges from -1 to the capacity, which takes in one bad number at each end as well as
        // slots that are already free.
        const int32_t slot = int32_t(next(uint32_t(g->Capacity()) + 2)) - 1;
        reference.Remove(slot);
        g->RemoveSlot(slot, false);
      } else {
        reference.Reset();
        g->Reset();
      }
      // Additions compare slot and index at each step; here, every 97 steps, all flags, use counts
      // and the order of the used chain are compared, which catches damage that no returned value
      // has shown yet.
      if (step % 97 == 0) {
        for (int32_t s = 0; s < g->Capacity(); ++s) ASSERT_EQ(g->IsCurrent(s), reference.Current(s)) << step;
        for (int32_t i = 0; i <= g->Capacity(); ++i) ASSERT_EQ(g->DisplayIndexUseCount(i), reference.Uses(i)) << step;
        std::vector<int32_t> walked;
        int32_t slot = -1;
        for (const CAlarmRecord* r = g->NextRecord(true, false, nullptr, &slot); r != nullptr;
             r = g->NextRecord(false, false, nullptr, &slot)) {
          walked.push_back(slot);
        }
        // Compared in order, so a chain with the right slots in a wrong sequence fails too; that
        // sequence decides which record is evicted next.
        ASSERT_EQ(walked, reference.Used()) << step;
      }
    }
  }
}

}  // namespace
}  // namespace hmi
