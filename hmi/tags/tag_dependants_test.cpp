/*
 * Checks two parts of CTag: the dependant ids it keeps under kind codes, and the short value
 * history it keeps under time keys. Ids() and Kinds() copy the entries out so that a test can
 * compare whole lists, order included. The dependant tests cover single registration, growth in
 * steps of 8, and removal with reuse of the freed place. The history tests enable the history and
 * set a key before storing, since a value is recorded under whatever key the tag holds at that
 * moment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/tags/tag.h"

namespace hmi {
namespace tag_dependants_test {

std::vector<int32_t> Ids(const CTag& tag, int32_t kind) {
  const CTagDependantEntry* entry = tag.FindDependantEntry(kind);
  // An absent kind reads as an empty list; Kinds() tells whether the entry itself is there.
  if (entry == nullptr) return {};
  return std::vector<int32_t>(entry->begin(), entry->end());
}

std::vector<int32_t> Kinds(const CTag& tag) {
  std::vector<int32_t> kinds;
  // Only the first GetDependantCount() places are in use; those after them hold new or freed
  // entries with no ids.
  for (int32_t i = 0; i < tag.GetDependantCount(); ++i) kinds.push_back(tag.GetDependants()[i].kind);
  return kinds;
}

TEST(TagDependantsTest, AnIdIsKeptOncePerKind) {
  CTag tag(u"T");
  tag.AddDependant(9001, 5);
  tag.AddDependant(9001, 5);
  tag.AddDependant(9001, 6);
  tag.AddDependant(10001, 5);
  EXPECT_EQ(Ids(tag, 9001), (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(Ids(tag, 10001), (std::vector<int32_t>{5}));
  EXPECT_EQ(Kinds(tag), (std::vector<int32_t>{9001, 10001}));
  EXPECT_EQ(tag.FindDependantEntry(8000), nullptr);
}

TEST(TagDependantsTest, ANinthKindGrowsTheEntryArrayBy8AndKeepsTheEntries) {
  CTag tag(u"T");
  for (int32_t kind = 1; kind <= 8; ++kind) tag.AddDependant(kind * 100, kind);
  EXPECT_EQ(tag.GetDependantCapacity(), 8);
  tag.AddDependant(900, 9);
  EXPECT_EQ(tag.GetDependantCapacity(), 16);
  EXPECT_EQ(tag.GetDependantCount(), 9);
  for (int32_t kind = 1; kind <= 9; ++kind) EXPECT_EQ(Ids(tag, kind * 100), (std::vector<int32_t>{kind}));
  for (int32_t i = tag.GetDependantCount(); i < tag.GetDependantCapacity(); ++i) {
    EXPECT_EQ(tag.GetDependants()[i].capacity, -1);  // the new entries are empty
    EXPECT_EQ(tag.GetDependants()[i].count, 0);
  }
  // Nine kinds are in place, so 10 to 16 fill all 16 places and the seventeenth kind takes the
  // array to 24.
  for (int32_t kind = 10; kind <= 17; ++kind) tag.AddDependant(kind * 100, kind);
  EXPECT_EQ(tag.GetDependantCapacity(), 24);
}

TEST(TagDependantsTest, AnEntryHolds7IdsBeforeItsFirstGrowthThen15And23) {
  CTag tag(u"T");
  const int32_t kind = 4711;
  std::vector<int32_t> capacities;
  for (int32_t id = 0; id < 24; ++id) {
    tag.AddDependant(kind, id);
    capacities.push_back(tag.FindDependantEntry(kind)->capacity);
  }
  for (int32_t id = 0; id < 24; ++id) {
    // A new entry has capacity -1, so its first growth gives -1 + 8 = 7. Id 7 then finds seven ids
    // stored and takes it to 15, and ids 15 and 23 take it to 23 and 31.
    const int32_t want = id < 7 ? 7 : (id < 15 ? 15 : (id < 23 ? 23 : 31));
    EXPECT_EQ(capacities[static_cast<size_t>(id)], want) << "after id " << id;
  }
  std::vector<int32_t> all(24);
  for (int32_t id = 0; id < 24; ++id) all[static_cast<size_t>(id)] = id;
  EXPECT_EQ(Ids(tag, kind), all);
}

TEST(TagDependantsTest, RemovingTheOnlyIdRemovesTheEntryAndLaterEntriesKeepTheirOrder) {
  CTag tag(u"T");
  for (int32_t kind : {1, 2, 3, 4}) tag.AddDependant(kind, kind * 10);
  tag.AddDependant(3, 31);
  // 20 is the sole id of kind 2, so the whole entry goes, and kinds 3 and 4 move down one place.
  tag.RemoveDependant(2, 20);
  EXPECT_EQ(Kinds(tag), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(Ids(tag, 3), (std::vector<int32_t>{30, 31}));
  EXPECT_EQ(Ids(tag, 4), (std::vector<int32_t>{40}));
  // The freed last place keeps its empty id array and takes the next new kind.
  const CTagDependantEntry& freed = tag.GetDependants()[3];
  EXPECT_EQ(freed.count, 0);
  EXPECT_EQ(freed.capacity, 7);
  EXPECT_NE(freed.ids, nullptr);
  tag.AddDependant(5, 50);
  EXPECT_EQ(Kinds(tag), (std::vector<int32_t>{1, 3, 4, 5}));
  // The reused array still had 20 in it; AddDependant sets the count to 0 first, so only 50 is
  // seen.
  EXPECT_EQ(Ids(tag, 5), (std::vector<int32_t>{50}));
  EXPECT_EQ(tag.GetDependantCapacity(), 8);
}

TEST(TagDependantsTest, RemoveDependantTable) {
  struct Case {
    const char* what;
    int32_t kind;
    int32_t id;
    std::vector<int32_t> wantIds;  // of kind 7
    std::vector<int32_t> wantKinds;
  };
  // Start: kind 7 with ids 1, 2, 3, -1; kind 8 with id 1.
  const Case cases[] = {
      {"unregistered id", 7, 99, {1, 2, 3, -1}, {7, 8}},
      {"unregistered kind", 9, 1, {1, 2, 3, -1}, {7, 8}},
      {"middle id, order kept", 7, 2, {1, 3, -1}, {7, 8}},
      {"first id", 7, 1, {2, 3, -1}, {7, 8}},
      {"an id of -1 is an id like the others", 7, -1, {1, 2, 3}, {7, 8}},
      {"other kind untouched", 8, 1, {1, 2, 3, -1}, {7}},
  };
  // Each case starts from a fresh tag. In the last one id 1 is all that kind 8 has, so the kind
  // goes with it.
  for (const Case& c : cases) {
    CTag tag(u"T");
    for (int32_t id : {1, 2, 3, -1}) tag.AddDependant(7, id);
    tag.AddDependant(8, 1);
    tag.RemoveDependant(c.kind, c.id);
    EXPECT_EQ(Ids(tag, 7), c.wantIds) << c.what;
    EXPECT_EQ(Kinds(tag), c.wantKinds) << c.what;
  }
}

TEST(TagDependantsTest, RemoveDependantKindDropsOneKind) {
  CTag tag(u"T");
  for (int32_t kind : {9000, 9001, 9002}) {
    tag.AddDependant(kind, 1);
    tag.AddDependant(kind, 2);
  }
  tag.RemoveDependantKind(9001);
  EXPECT_EQ(Kinds(tag), (std::vector<int32_t>{9000, 9002}));
  tag.RemoveDependantKind(12345);
  EXPECT_EQ(Kinds(tag), (std::vector<int32_t>{9000, 9002}));
  tag.RemoveDependantKind(9000);
  tag.RemoveDependantKind(9002);
  EXPECT_EQ(tag.GetDependantCount(), 0);
  tag.AddDependant(9003, 3);  // reuses a freed place that still has an id array
  EXPECT_EQ(Ids(tag, 9003), (std::vector<int32_t>{3}));
  EXPECT_EQ(tag.GetDependants()[0].flag, 0);
}

// --- value history

std::u16string Key(int64_t seconds) {
  const std::string text = std::to_string(seconds);
  return std::u16string(text.begin(), text.end());
}

TEST(TagHistoryTest, NothingIsRecordedWhileTheHistoryIsOff) {
  CTag tag(u"T");
  tag.SetHistoryKey(100);
  tag.RecordHistoryValue(1.5);
  EXPECT_EQ(tag.GetHistoryCount(), 0u);
}

TEST(TagHistoryTest, TheLastTenValuesAreKept) {
  CTag tag(u"T");
  tag.EnableHistory();
  // The eleventh value finds ten keys stored and drops the oldest, 1001. Key 1000 + i holds i *
  // 1.5, so 1002 reads as 3 and 1011 as 16.5.
  for (int i = 1; i <= 11; ++i) {
    tag.SetHistoryKey(1000 + i);
    tag.RecordHistoryValue(i * 1.5);
  }
  EXPECT_EQ(tag.GetHistoryCount(), 10u);
  EXPECT_EQ(tag.GetHistoryValue(Key(1002).c_str()), u"3");
  EXPECT_EQ(tag.GetHistoryValue(Key(1011).c_str()), u"16.5");
  // 1001 was dropped: the newest value answers, as for any key never recorded.
  EXPECT_EQ(tag.GetHistoryValue(Key(1001).c_str()), u"16.5");
  EXPECT_EQ(tag.GetHistoryValue(u"999999"), u"16.5");
  EXPECT_EQ(tag.GetHistoryValue(u" +1005"), u"7.5");
  EXPECT_EQ(tag.GetHistoryValue(u"1005 s"), u"7.5");
  // Reading adds nothing once the history has a value.
  EXPECT_EQ(tag.GetHistoryCount(), 10u);
}

TEST(TagHistoryTest, SetValueRecordsStoredChangesOnly) {
  CTag tag(u"T");
  tag.SetDataType(kTagTypeAnalog);
  tag.SetRangeLimits(0.0, 100.0);
  tag.EnableHistory();
  tag.SetHistoryKey(50);
  EXPECT_TRUE(tag.SetValue(12.25, kFieldValue));
  EXPECT_FALSE(tag.SetValue(12.25, kFieldValue));      // equal value: not stored, not recorded
  EXPECT_FALSE(tag.SetValue(150.0, kFieldValue));      // outside the range
  EXPECT_TRUE(tag.SetValue(1.0, kFieldFirstBit + 0));  // bit stores are not recorded
  EXPECT_EQ(tag.GetHistoryCount(), 1u);
  EXPECT_EQ(tag.GetHistoryValue(u"50"), u"12.25");
}

TEST(TagHistoryTest, AnEmptyHistoryAnswersAndRecordsTheInitialValue) {
  CTag tag(u"T");
  tag.SetInitialValue(0.000012345);
  // %g turns to exponent form below 0.0001, which gives this text. The history was never enabled
  // here: reading an empty one records the initial value regardless.
  EXPECT_EQ(tag.GetHistoryValue(u"77"), u"1.2345e-05");
  EXPECT_EQ(tag.GetHistoryCount(), 1u);
  tag.SetInitialValue(5.0);
  EXPECT_EQ(tag.GetHistoryValue(u"78"), u"1.2345e-05");  // now the newest recorded value
}

TEST(TagHistoryTest, KeysAreTheLow32BitsOfTheTime) {
  CTag tag(u"T");
  tag.EnableHistory();
  const int64_t after2038 = 2200000000;  // above the signed 32-bit range
  tag.SetHistoryKey(after2038);
  tag.RecordHistoryValue(1.0);
  tag.SetHistoryKey(after2038 + 1);
  tag.RecordHistoryValue(2.0);
  EXPECT_EQ(tag.GetHistoryValue(Key(after2038).c_str()), u"1");
  tag.SetHistoryKey(after2038 + (int64_t{1} << 32));  // same low 32 bits
  // The key repeats the first one, so "3" replaces "1" in the map while the key list holds that
  // key twice.
  tag.RecordHistoryValue(3.0);
  EXPECT_EQ(tag.GetHistoryValue(Key(after2038).c_str()), u"3");
}

TEST(TagHistoryTest, AKeyRecordedAgainSurvivesTheEvictionOfItsOlderEntry) {
  CTag tag(u"T");
  tag.EnableHistory();
  tag.SetHistoryKey(500);
  tag.RecordHistoryValue(1.0);
  for (int i = 1; i <= 8; ++i) {
    tag.SetHistoryKey(500 + i);
    tag.RecordHistoryValue(10.0 + i);
  }
  tag.SetHistoryKey(500);  // the clock went back: key 500 again
  tag.RecordHistoryValue(2.0);
  // Keys 500, 501 to 508 and 500 again make ten, so 600 pushes out the first 500. The later 500 is
  // still listed, so its text stays; without that check the map entry would be gone and the read
  // would give an empty text.
  tag.SetHistoryKey(600);
  tag.RecordHistoryValue(3.0);  // evicts the first entry under 500
  EXPECT_EQ(tag.GetHistoryCount(), 10u);
  EXPECT_EQ(tag.GetHistoryValue(u"500"), u"2");
}

}  // namespace tag_dependants_test
}  // namespace hmi
