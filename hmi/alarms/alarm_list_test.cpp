/*
 * Checks the fixed-size alarm slot list in memory and through its saved text form. Numbered
 * records go in, and the tests read them back by slot, by the oldest and newest ends, or by a full
 * walk, so that a wrong link in the chains shows up as a missing or misplaced number. The file
 * tests write the list to ALARMBUF.TXT in a temporary panel directory and load it into another
 * list, from the saved text, a handwritten one or a deliberately damaged one. A load that fails
 * must leave an empty list that still works.
 */
#include "hmi/alarms/alarm_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_outputs.h"
#include "hmi/base/project_file.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// The number n can be read back from two places: the time stamp is 1000 + n and the value 80 + n,
// against a limit of 80. The message holds quotes and a backslash so that saving has something to
// escape.
std::unique_ptr<CAlarmRecord> Record(int32_t n, int32_t type = 0, std::u16string point = u"Tank") {
  auto r = std::make_unique<CAlarmRecord>(point, kAlarmDataAnalog, 80.0 + n, 80.0, 1, type, 5, u"G", u"op",
                                          u"msg \"q\" \\", 0, u"desc");
  r->SetTimeStamp(1000 + n);
  return r;
}

// Returns the numbers n from oldest to newest. The position is kept inside the list, not here:
// true restarts at the oldest record and false goes on from the last one returned, so a walk
// disturbs any other walk in progress on the same list.
std::vector<int32_t> Walk(CAlarmSlotList& list) {
  std::vector<int32_t> times;
  for (const CAlarmRecord* r = list.NextRecord(nullptr, nullptr, true); r != nullptr;
       r = list.NextRecord(nullptr, nullptr, false)) {
    times.push_back(r->GetTimeStamp() - 1000);
  }
  return times;
}

TEST(AlarmSlotListTest, FullListDropsTheOldestAndNamesItsSlotBeforeReuse) {
  CAlarmSlotList list(10);
  std::vector<int32_t> dropped;
  // The handler runs inside AddRecord, so its checks see the list between the removal of the old
  // record and the arrival of the new one.
  list.SetSlotDroppedHandler([&](int32_t slot) {
    dropped.push_back(slot);
    EXPECT_EQ(list.GetSlot(slot, nullptr), nullptr);  // gone before the new record takes the slot
  });
  int32_t first = -1, last = -1;
  for (int32_t n = 1; n <= 11; ++n) {
    const int32_t s = list.AddRecord(Record(n), n);
    if (n == 1) first = s;
    last = s;
  }
  // Records 1 to 10 fill the ten slots without a drop; only the eleventh pushes one out, record 1,
  // and then takes over its slot.
  EXPECT_EQ(dropped, std::vector<int32_t>{first});
  EXPECT_EQ(last, first);
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  int32_t tagId = 0;
  ASSERT_NE(list.GetSlot(last, &tagId), nullptr);
  EXPECT_EQ(tagId, 11);
}

TEST(AlarmSlotListTest, RemovingEndsAndMiddleKeepsTheChains) {
  CAlarmSlotList list(10);
  const int32_t a = list.AddRecord(Record(1), 1);
  const int32_t b = list.AddRecord(Record(2), 2);
  list.RemoveSlot(a, false);
  EXPECT_EQ(list.Oldest(), b);
  EXPECT_EQ(list.Newest(), b);
  list.RemoveSlot(b, false);
  EXPECT_EQ(list.Oldest(), -1);
  EXPECT_EQ(list.Newest(), -1);
  EXPECT_EQ(list.NextRecord(nullptr, nullptr, true), nullptr);
  list.RemoveSlot(b, true);   // free: ignored
  list.RemoveSlot(99, true);  // outside: ignored
  for (int32_t n = 1; n <= 3; ++n) list.AddRecord(Record(n), n);
  int32_t middle = -1;
  // The slot of record 2 is asked for by walking to it rather than assumed, since the earlier
  // removals may have changed the order in which free slots are handed out.
  list.NextRecord(nullptr, nullptr, true);
  list.NextRecord(nullptr, &middle, false);
  list.RemoveSlot(middle, false);
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(list.UsedCount(), 2);
}

TEST(AlarmSlotListTest, StandInListKeepsSlotsToo) {
  CAlarmRecordList list(10);
  CAlarmRecord* kept = nullptr;
  // The list takes ownership of the record; the third argument gives back a plain pointer to it,
  // valid only while the list keeps the record.
  const int32_t s = list.AddRecord(Record(1), 4, &kept);
  int32_t tagId = -1;
  EXPECT_EQ(list.GetSlot(s, &tagId), kept);
  EXPECT_EQ(tagId, 4);
  EXPECT_EQ(list.SlotCount(), 10);
  EXPECT_EQ(list.Count(), 1u);
}

class AlarmBufferFileTest : public ::testing::Test {
 protected:
  std::string Save(CAlarmSlotList& list) {
    CProjectFileWriter out(u"\\ALARMBUF.TXT", kOpenWrite | kOpenCreateAlways, 0);
    EXPECT_TRUE(list.Save(out));
    // Closed before the file is read back, so that the text is complete on disk.
    out.Close();
    return qztest::readFile(panel_.root() / "ALARMBUF.TXT");
  }
  // Binary mode keeps the \r\n line ends as given, and the temporary stream closes at the end of
  // the statement, before a Load can open the file.
  void Put(const std::string& text) { std::ofstream(panel_.root() / "ALARMBUF.TXT", std::ios::binary) << text; }
  // With the default empty check no tag id is refused for being unknown to the project, though a
  // negative one still fails the load.
  bool Load(CAlarmSlotList& list, const CAlarmSlotList::TagCheck& check = {}) {
    CProjectFile in(u"\\ALARMBUF.TXT");
    return list.Load(in, check);
  }
  qztest::TempPanel panel_;
};

TEST_F(AlarmBufferFileTest, RecordsSurviveSaveAndLoad) {
  CAlarmSlotList list(10);
  for (int32_t n = 1; n <= 11; ++n) list.AddRecord(Record(n), n);
  auto withComment = Record(12);
  withComment->SetComment(u"checked \"ok\"");
  list.AddRecord(std::move(withComment), 12);
  const std::string text = Save(list);
  EXPECT_EQ(text.substr(0, 7), "302 10 ");
  // In the file the message stands in quotes, with a backslash before each inner quote and
  // backslash: "msg \"q\" \\".
  EXPECT_NE(text.find("\"msg \\\"q\\\" \\\\\""), std::string::npos);

  // The slot count must equal the file's; a header with 11 slots is refused by a list of 10.
  // Twelve records went through ten slots, so 3 to 12 remain and the newest has the value 80 + 12
  // = 92.
  CAlarmSlotList again(10);
  ASSERT_TRUE(Load(again)) << again.LoadError();
  EXPECT_EQ(Walk(again), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  int32_t tagId = -1;
  const CAlarmRecord* newest = again.GetSlot(again.Newest(), &tagId);
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(tagId, 12);
  EXPECT_EQ(std::u16string(newest->GetComment()), u"checked \"ok\"");
  EXPECT_EQ(std::u16string(newest->GetMessage()), u"msg \"q\" \\");
  EXPECT_EQ(std::u16string(newest->GetDescription()), u"");  // not kept
  EXPECT_EQ(newest->GetValue(), 92.0);
  // A full loaded list goes on dropping its oldest.
  again.AddRecord(Record(13), 13);
  EXPECT_EQ(Walk(again).front(), 4);
}

TEST_F(AlarmBufferFileTest, VersionThreeHundredRecordsHaveNoComment) {
  // The header gives version 302, 10 slots, first free slot 1, and slot 0 as both newest and
  // oldest. A slot line starts with next, previous, tag id and a record flag, then the record with
  // its own version: 300 here, with four texts, where 301 has a fifth.
  std::string text = "302 10 1 0 0 -1\r\n-1 -1 7 1 300 5 6 0 0 1 2 1 81 80 \"Tank\" \"G\" \"\" \"m\"\r\n";
  // Slots 1 to 9 form the free chain, slot 9 ending it with -1. Their previous index is -1
  // throughout, although Save writes 2 for slot 3, so the load does not depend on it in free
  // slots.
  for (int32_t i = 1; i < 10; ++i) {
    text += std::to_string(i + 1 < 10 ? i + 1 : -1) + " -1 -1 0\r\n";
  }
  Put(text);
  CAlarmSlotList list(10);
  ASSERT_TRUE(Load(list)) << list.LoadError();
  const CAlarmRecord* r = list.GetSlot(0, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->HasComment());
  EXPECT_EQ(std::u16string(r->GetMessage()), u"m");
}

// Each damaged file must leave an empty list and a text naming the fault (the list never follows a bad
// index). Built from a good file of 10 slots holding 3 records in slots 0-2 (tag ids 1-3).
TEST_F(AlarmBufferFileTest, InconsistentFilesStartAnEmptyList) {
  CAlarmSlotList good(10);
  // The third record has type 5 and a point name ending in a bit number, which gives the bit
  // number cases below something to damage.
  for (int32_t n = 1; n <= 3; ++n) good.AddRecord(Record(n, n == 3 ? 5 : 0, n == 3 ? u"Pump.x[4]" : u"Tank"), n);
  const std::string base = Save(good);
  std::vector<std::string> lines;
  for (size_t at = 0; at < base.size();) {
    const size_t end = base.find("\r\n", at);
    lines.push_back(base.substr(at, end - at));
    at = end + 2;
  }
  // One header and ten slot lines, so lines[k] describes slot k - 1; the cases below count on
  // this.
  ASSERT_EQ(lines.size(), 11u);
  // Returns the whole file with one piece of one line replaced. The check that the piece was found
  // keeps a change of the saved format from turning a case into an undamaged file.
  const auto with = [&](size_t line, const std::string& from, const std::string& to) {
    std::vector<std::string> copy = lines;
    const size_t at = copy[line].find(from);
    EXPECT_NE(at, std::string::npos) << from;
    copy[line].replace(at, from.size(), to);
    std::string text;
    for (const std::string& l : copy) text += l + "\r\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case breaks one rule. For example, slot 1 is saved as "2 0 2 1": next 2, previous 0, tag
  // id 2, record present. Next 0 leads back to slot 0 and closes a loop; previous 5 contradicts
  // slot 0, whose next is 1. Slot 3 is free, and a next of 1 would lead the free chain into a slot
  // in use.
  const std::vector<Case> cases = {
      {"next outside", with(1, "1 -1 1 1", "57 -1 1 1")},
      {"next negative", with(1, "1 -1 1 1", "-7 -1 1 1")},
      {"newest head outside", with(0, "302 10 3 2 0", "302 10 3 12 0")},
      {"used chain loops", with(2, "2 0 2 1", "0 0 2 1")},
      {"prev does not mirror", with(2, "2 0 2 1", "2 5 2 1")},
      {"free chain loops into used", with(4, "4 2 -1 0", "1 2 -1 0")},
      {"free slot with a record", with(4, "4 2 -1 0", "4 2 -1 1 301 1 1 0 0 1 5 1 1 1 \"X\" \"\" \"\" \"\" \"\"")},
      {"used slot without record", with(1, "1 -1 1 1 301", "1 -1 1 0 301")},
      {"bit number 40", with(3, "Pump.x[4]", "Pump.x[40]")},
      {"bit number not a number", with(3, "Pump.x[4]", "Pump.x[z]")},
      {"tag id negative", with(1, "1 -1 1 1", "1 -1 -4 1")},
      {"slot count", with(0, "302 10", "302 11")},
      {"version", with(0, "302 10", "301 10")},
      {"cut short", base.substr(0, base.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.text);
    CAlarmSlotList list(10);
    EXPECT_FALSE(Load(list));
    EXPECT_EQ(list.UsedCount(), 0);
    EXPECT_EQ(list.NextRecord(nullptr, nullptr, true), nullptr);
    EXPECT_NE(list.LoadError().find("ALARMBUF.TXT"), std::string::npos);
    // The reset list is whole: ten records fit.
    for (int32_t n = 0; n < 10; ++n) list.AddRecord(Record(n), 0);
    EXPECT_EQ(list.UsedCount(), 10);
  }
  // A tag id the project no longer has.
  Put(base);
  CAlarmSlotList list(10);
  // One refused tag id rejects the whole file, not just its record.
  EXPECT_FALSE(Load(list, [](int32_t id, const CAlarmRecord&) { return id != 2; }));
  EXPECT_NE(list.LoadError().find("tag id 2"), std::string::npos);
  // The same list loads the same file after the failure, so a failed load leaves nothing behind
  // that hinders the next.
  EXPECT_TRUE(Load(list, [](int32_t, const CAlarmRecord&) { return true; }));
  EXPECT_EQ(list.UsedCount(), 3);
}

}  // namespace
}  // namespace hmi
