// Monitor items and the item array of notify lists: the first report, client writes, deadbands, the
// reply forms, String texts (also of Strings without a maximum length), growth and removal without leaks
// or double frees, re-binding after a program load and its wait for the variable database.
#include "control/variables/monitor_item.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_database_test_support.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"

namespace control {
namespace {

// A variable table of the test's own: ids map to variables it owns; a "program load" swaps them.
class FakeTable : public VariableTableInterface {
 public:
  ~FakeTable() = default;
  template <typename T, typename... Args>
  T* Put(uint32_t id, Args&&... args) {
    T* v = new (2) T(std::forward<Args>(args)...);
    vars_[id].reset(v);
    return v;
  }
  void Remove(uint32_t id) { vars_.erase(id); }
  void RemoveAll() { vars_.clear(); }

  Variable* GetVariable(uint32_t id) override {
    auto it = vars_.find(id);
    return it != vars_.end() ? it->second.get() : nullptr;
  }
  Variable* FindByName(const UTString&) override { return nullptr; }
  Variable* FindByNameIncoming(const UTString&) override { return nullptr; }
  uint16_t FindIdByName(const UTString&) override { return 0xFFFF; }
  int SetForce(uint32_t, uint32_t, uint32_t) override { return 0; }
  void RemoveForce(uint32_t, uint32_t) override {}
  int AcquireAccess() override { return 1; }
  void ReleaseAccess() override {}
  int TestAndClearChanged() override { return 0; }

 private:
  std::map<uint32_t, std::unique_ptr<Variable>> vars_;
};

// A String's maximum length (0: none) and text, set through its value stream form.
void SetStringValue(StringVariable* s, uint32_t maxLength, const std::u16string& text) {
  std::vector<uint8_t> block(16 + text.size() + 64);
  {
    MemStreamBuf out(block.data(), block.size());
    opstream w(&out);
    w.WriteU32(maxLength);
    w.WriteUTString(text.data(), text.size());
  }
  MemStreamBuf in(static_cast<const uint8_t*>(block.data()), block.size());
  ipstream r(&in);
  s->ReadValue(r);
}

StringVariable* PutString(FakeTable& table, uint32_t id, uint32_t maxLength, const std::u16string& text) {
  auto* s = table.Put<StringVariable>(id, 2);
  SetStringValue(s, maxLength, text);
  return s;
}

void SetText(StringVariable* s, const std::u16string& text) {
  s->Assign(static_cast<uint32_t>(text.size()), text.data(), 0);
}

// The bytes that WriteValue puts after the stream header.
std::vector<uint8_t> Reply(const MonitorItem& item) {
  std::vector<uint8_t> block(4096);
  MemStreamBuf out(block.data(), block.size());
  opstream w(&out);
  const uint32_t header = out.BytesWritten();
  item.WriteValue(w);
  EXPECT_TRUE(w.good());
  return std::vector<uint8_t>(block.begin() + header, block.begin() + out.BytesWritten());
}

std::vector<uint8_t> Le32(uint32_t w) {
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Text8(const std::string& text) {
  return Cat({Le32(static_cast<uint32_t>(text.size())), std::vector<uint8_t>(text.begin(), text.end())});
}

// ---- Reporting -------------------------------------------------------------------------------------------

TEST(MonitorItemTest, FirstCheckReportsWhateverTheDeadbandThenTheDeadbandDecides) {
  FakeTable table;
  auto* dint = table.Put<DIntVariable>(1);
  auto* real = table.Put<DRealVariable>(2);
  auto* boolean = table.Put<BoolVariable>(3);
  dint->SetValue(1000);
  real->SetValue(2.5);
  boolean->SetValue(1);

  MonitorItemArray list(4, 25, &table);
  ASSERT_TRUE(list.Add(1, 0, MonitorDeadband::FromDInt(1000000)));
  ASSERT_TRUE(list.Add(2, 0, MonitorDeadband::FromDReal(1e9)));
  ASSERT_TRUE(list.Add(3, 0, MonitorDeadband::None()));
  for (MonitorItem& item : list.Items()) {
    EXPECT_TRUE(item.FirstReportPending());
    EXPECT_TRUE(item.CheckChanged(nullptr)) << "item of id " << item.VariableId();
    EXPECT_FALSE(item.FirstReportPending());
    EXPECT_FALSE(item.CheckChanged(nullptr)) << "unchanged, id " << item.VariableId();
  }
  EXPECT_EQ(list[0].LastWord(), 1000u);
  EXPECT_EQ(list[1].LastReal(), 2.5);
  EXPECT_EQ(list[2].LastWord(), 1u);

  // Within the deadband: nothing; beyond it: reported with the new value.
  MonitorItemArray banded(2, 25, &table);
  ASSERT_TRUE(banded.Add(1, 0, MonitorDeadband::FromDInt(10)));
  ASSERT_TRUE(banded.Add(2, 0, MonitorDeadband::FromDReal(0.5)));
  EXPECT_TRUE(banded[0].CheckChanged(nullptr));
  EXPECT_TRUE(banded[1].CheckChanged(nullptr));
  dint->SetValue(1009);
  real->SetValue(2.9);
  EXPECT_FALSE(banded[0].CheckChanged(nullptr));
  EXPECT_FALSE(banded[1].CheckChanged(nullptr));
  EXPECT_EQ(banded[0].LastWord(), 1000u);
  dint->SetValue(1010);
  real->SetValue(3.0);
  EXPECT_TRUE(banded[0].CheckChanged(nullptr));
  EXPECT_TRUE(banded[1].CheckChanged(nullptr));
  EXPECT_EQ(banded[0].LastWord(), 1010u);
  EXPECT_EQ(banded[1].LastReal(), 3.0);
}

TEST(MonitorItemTest, AClientWriteIsReportedEvenWithinTheDeadband) {
  FakeTable table;
  auto* dint = table.Put<DIntVariable>(4);
  MonitorItemArray list(1, 25, &table);
  ASSERT_TRUE(list.Add(4, 0, MonitorDeadband::FromDInt(100)));
  WrittenVariables written;
  EXPECT_TRUE(list[0].CheckChanged(&written));
  dint->SetValue(5);
  EXPECT_FALSE(list[0].CheckChanged(&written)) << "within the deadband";
  written.MarkWritten(4);
  EXPECT_TRUE(list[0].CheckChanged(&written));
  EXPECT_EQ(list[0].LastWord(), 5u);
  EXPECT_FALSE(written.IsWritten(4)) << "the report takes the write";
  EXPECT_FALSE(list[0].CheckChanged(&written));
}

TEST(MonitorItemTest, MemberWritesReportOnlyTheItemsOfThoseMembers) {
  FakeTable table;
  auto* timer = table.Put<TimerVariable>(7);
  timer->pt.SetValue(3);
  timer->et.SetValue(4);
  MonitorItemArray list(2, 25, &table);
  ASSERT_TRUE(list.Add(7, 0, MonitorDeadband::FromDInt(50)));  // PT
  ASSERT_TRUE(list.Add(7, 1, MonitorDeadband::FromDInt(50)));  // ET
  WrittenVariables written;
  EXPECT_TRUE(list[0].CheckChanged(&written));
  EXPECT_TRUE(list[1].CheckChanged(&written));

  timer->pt.SetValue(6);
  timer->et.SetValue(7);
  written.MarkMemberWritten(7, 1);
  EXPECT_FALSE(list[0].CheckChanged(&written)) << "member 0 was not written and moved within its deadband";
  EXPECT_TRUE(list[1].CheckChanged(&written));
  EXPECT_EQ(list[1].LastWord(), 7u);
  EXPECT_FALSE(written.IsWritten(7)) << "the chain is empty again";
}

TEST(MonitorItemTest, WrittenMemberChainsUnlinkFromAnyPlace) {
  WrittenVariables written(16);
  for (uint16_t m : {1, 2, 3, 2}) written.MarkMemberWritten(9, m);
  EXPECT_EQ(written.WrittenMembers(9), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_FALSE(written.TakeWrite(9, 5)) << "no such member";
  EXPECT_TRUE(written.TakeWrite(9, 1)) << "the first node: the next one moves into the table";
  EXPECT_EQ(written.WrittenMembers(9), (std::vector<int32_t>{2, 3}));
  EXPECT_TRUE(written.TakeWrite(9, 3)) << "the last node";
  EXPECT_EQ(written.WrittenMembers(9), (std::vector<int32_t>{2}));
  EXPECT_TRUE(written.IsWritten(9));
  EXPECT_TRUE(written.TakeWrite(9, 2)) << "the only node";
  EXPECT_FALSE(written.IsWritten(9));
  EXPECT_FALSE(written.TakeWrite(9, 2));
  // Ids outside the table are ignored, not written out of bounds.
  written.MarkWritten(16);
  written.MarkMemberWritten(40000, 1);
  EXPECT_FALSE(written.IsWritten(16));
  EXPECT_FALSE(written.TakeWrite(40000, 1));
  // Clear frees every chain (the leak checker watches).
  written.MarkMemberWritten(3, 1);
  written.MarkMemberWritten(3, 2);
  written.Clear();
  EXPECT_FALSE(written.IsWritten(3));
  EXPECT_TRUE(written.WrittenMembers(3).empty());
  written.MarkMemberWritten(3, 4);
  written.MarkMemberWritten(3, 5);
}

TEST(MonitorItemTest, SfcStepMembersAboveZeroSelectFromTheTimeValue) {
  FakeTable table;
  auto* step = table.Put<SfcStepVariable>(5);
  step->x.SetValue(1);
  step->t.members[2].SetValue(42);  // T.MIN
  MonitorItemArray list(3, 25, &table);
  ASSERT_TRUE(list.Add(5, 3, MonitorDeadband::None()));
  ASSERT_TRUE(list.Add(5, 0, MonitorDeadband::None()));
  ASSERT_TRUE(list.Add(5, 6, MonitorDeadband::None()));
  EXPECT_EQ(list[0].Member(), &step->t.members[2]);
  EXPECT_EQ(list[1].Member(), &step->x);
  EXPECT_TRUE(list[0].CheckChanged(nullptr));
  EXPECT_EQ(list[0].LastWord(), 42u);
  // Member 6 would be T's member 5: none. The variable is found, the member not.
  EXPECT_TRUE(list[2].VariableFound());
  EXPECT_FALSE(list[2].MemberFound());
  EXPECT_FALSE(list[2].CheckChanged(nullptr));
  EXPECT_TRUE(Reply(list[2]).empty());
}

// ---- Reply forms -----------------------------------------------------------------------------------------

TEST(MonitorItemTest, WriteValueFormsByType) {
  FakeTable table;
  table.Put<BoolVariable>(1)->SetValue(1);
  table.Put<DIntVariable>(2)->SetValue(-2);
  table.Put<DRealVariable>(3)->SetValue(1.5);
  PutString(table, 4, 12, u"Pump on");
  table.Put<TimerVariable>(5)->pt.SetValue(250);
  table.Put<StructureVariable>(7)->SetMemberCount(2);
  MonitorItemArray list(8, 25, &table);
  for (uint16_t id = 1; id <= 7; ++id) ASSERT_TRUE(list.Add(id, 0, MonitorDeadband::None()));
  for (MonitorItem& item : list.Items()) item.CheckChanged(nullptr);

  double real = 1.5;
  std::vector<uint8_t> realBytes(8);
  std::memcpy(realBytes.data(), &real, 8);
  EXPECT_EQ(Reply(list[0]), Le32(1));
  EXPECT_EQ(Reply(list[1]), Le32(0xFFFFFFFEu));
  EXPECT_EQ(Reply(list[2]), Cat({Le32(8), realBytes})) << "12 bytes: the word 8 and the double";
  EXPECT_EQ(Reply(list[3]), Cat({Le32(12), Text8("Pump on")}));
  EXPECT_EQ(Reply(list[4]), Le32(250)) << "member 0 of a timer is its PT";
  EXPECT_TRUE(Reply(list[5]).empty()) << "id 6 does not exist";
  EXPECT_EQ(list[6].Member()->GetType(), VarType::kStructure);
  EXPECT_EQ(list[6].LastWord(), 2u);
  EXPECT_TRUE(Reply(list[6]).empty()) << "a structure has no reply form";
  EXPECT_FALSE(list[5].VariableFound());
  EXPECT_TRUE(list[5].InUse());
}

// ---- Strings ---------------------------------------------------------------------------------------------

TEST(MonitorItemTest, StringItemsReportTheirTextOnceWithAndWithoutMaximumLength) {
  FakeTable table;
  const std::u16string longest(StringVariable::kUnboundedLimit, u'x');
  struct Case {
    uint32_t maxLength;
    std::u16string text;
    uint16_t room;
  } cases[] = {
      {0, u"free text", StringVariable::kUnboundedLimit + 1},
      {0, longest, StringVariable::kUnboundedLimit + 1},
      {0, u"", StringVariable::kUnboundedLimit + 1},
      {5, u"abcde", 6},
      {1, u"z", 2},
  };
  uint32_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "max length " << c.maxLength << ", " << c.text.size() << " characters");
    StringVariable* s = PutString(table, id, c.maxLength, c.text);
    ASSERT_EQ(s->Length(), c.text.size());
    MonitorItemArray list(1, 25, &table);
    ASSERT_TRUE(list.Add(static_cast<uint16_t>(id), 0, MonitorDeadband::None()));
    EXPECT_TRUE(list[0].OwnsText());
    EXPECT_EQ(list[0].TextCapacity(), c.room);
    EXPECT_TRUE(list[0].CheckChanged(nullptr));
    EXPECT_EQ(list[0].LastText(), c.text);
    EXPECT_FALSE(list[0].CheckChanged(nullptr)) << "an unchanged String is not reported again";
    EXPECT_EQ(Reply(list[0]), Cat({Le32(c.maxLength), Text8(std::string(c.text.begin(), c.text.end()))}));
    // A new text is reported once, whole.
    const std::u16string next = c.text.empty() ? u"n" : c.text.substr(0, c.text.size() - 1);
    SetText(s, next);
    EXPECT_TRUE(list[0].CheckChanged(nullptr));
    EXPECT_EQ(list[0].LastText(), next);
    EXPECT_FALSE(list[0].CheckChanged(nullptr));
    ++id;
  }

  // A whole-value write that changes the maximum length: the item's room follows before it compares.
  StringVariable* s = PutString(table, 30, 3, u"abc");
  MonitorItemArray list(1, 25, &table);
  ASSERT_TRUE(list.Add(30, 0, MonitorDeadband::None()));
  EXPECT_TRUE(list[0].CheckChanged(nullptr));
  SetStringValue(s, 40, u"abcdefghijklmnopqrstuvwxyz");
  EXPECT_TRUE(list[0].CheckChanged(nullptr));
  EXPECT_EQ(list[0].TextCapacity(), 41);
  EXPECT_EQ(list[0].LastText(), u"abcdefghijklmnopqrstuvwxyz");
  EXPECT_FALSE(list[0].CheckChanged(nullptr));
  SetStringValue(s, 2, u"xy");
  EXPECT_TRUE(list[0].CheckChanged(nullptr));
  EXPECT_EQ(list[0].LastText(), u"xy");
  EXPECT_EQ(list[0].TextCapacity(), 3);
}

TEST(MonitorItemTest, ArrayGrowsByItsStepAndKeepsTheItemsAndTheirTexts) {
  const size_t before = MonitorItem::LiveTextBuffers();
  {
    FakeTable table;
    for (uint32_t id = 0; id < 60; ++id) PutString(table, id, 0, u"text " + std::u16string(1, u'A' + id % 26));
    MonitorItemArray list(1, MonitorItemArray::kDefaultGrowthStep, &table);
    EXPECT_EQ(list.Capacity(), 1u);
    for (uint16_t id = 0; id < 60; ++id) {
      ASSERT_TRUE(list.Add(id, 0, MonitorDeadband::None()));
      ASSERT_TRUE(list[id].CheckChanged(nullptr));
      const uint32_t expected = id == 0 ? 1u : id <= 25 ? 26u : id <= 50 ? 51u : 76u;
      EXPECT_EQ(list.Capacity(), expected) << "after item " << id + 1;
    }
    EXPECT_EQ(list.Count(), 60u);
    EXPECT_EQ(MonitorItem::LiveTextBuffers() - before, 60u) << "one buffer per item, none lost in growth";
    for (uint16_t id = 0; id < 60; ++id) {
      EXPECT_EQ(list[id].LastText(), u"text " + std::u16string(1, u'A' + id % 26));
      EXPECT_FALSE(list[id].CheckChanged(nullptr));
    }
  }
  EXPECT_EQ(MonitorItem::LiveTextBuffers(), before) << "the list's end frees every buffer";
}

TEST(MonitorItemTest, RemoveAtKeepsTheOrderAndFreesExactlyTheRemovedBuffer) {
  const size_t before = MonitorItem::LiveTextBuffers();
  FakeTable table;
  PutString(table, 1, 8, u"first");
  PutString(table, 2, 8, u"second");
  PutString(table, 3, 0, u"third");
  table.Put<DIntVariable>(4)->SetValue(44);
  MonitorItemArray list(4, 25, &table);
  for (uint16_t id = 1; id <= 4; ++id) ASSERT_TRUE(list.Add(id, 0, MonitorDeadband::None()));
  for (MonitorItem& item : list.Items()) ASSERT_TRUE(item.CheckChanged(nullptr));
  ASSERT_EQ(MonitorItem::LiveTextBuffers() - before, 3u);

  list.RemoveAt(0);
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(MonitorItem::LiveTextBuffers() - before, 2u) << "exactly one buffer freed";
  EXPECT_EQ(list[0].LastText(), u"second");
  EXPECT_EQ(list[1].LastText(), u"third");
  EXPECT_EQ(list[2].LastWord(), 44u);
  EXPECT_FALSE(list[3 - 1].OwnsText());
  EXPECT_FALSE(list[0].CheckChanged(nullptr)) << "the moved items keep their last values";
  EXPECT_FALSE(list[1].CheckChanged(nullptr));
  EXPECT_EQ(list.Capacity(), 4u) << "removal does not shrink the allocation";

  list.RemoveAt(3);  // beyond the count: nothing
  EXPECT_EQ(list.Count(), 3u);
  list.RemoveAt(1);  // in the middle
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[0].LastText(), u"second");
  EXPECT_EQ(list[1].LastWord(), 44u);
  EXPECT_EQ(MonitorItem::LiveTextBuffers() - before, 1u);

  // A slot freed at the end is out of use, and a new item there starts afresh.
  ASSERT_TRUE(list.Add(3, 0, MonitorDeadband::None()));
  EXPECT_TRUE(list[2].CheckChanged(nullptr));
  EXPECT_EQ(list[2].LastText(), u"third");
  list[0].Reset();
  EXPECT_FALSE(list[0].InUse());
  EXPECT_EQ(list[0].VariableId(), MonitorItem::kUnusedId);
  EXPECT_EQ(list[0].Member(), nullptr);
  EXPECT_TRUE(list[0].FirstReportPending());
  list[0].Reset();  // twice: nothing to free again
  list.RemoveAll();
  EXPECT_EQ(MonitorItem::LiveTextBuffers(), before);
}

// ---- After a program load --------------------------------------------------------------------------------

TEST(MonitorItemTest, ResolveFollowsTheNewProgramAndNeverKeepsAnOldVariable) {
  const size_t before = MonitorItem::LiveTextBuffers();
  FakeTable table;
  table.Put<DIntVariable>(1);
  table.Put<DIntVariable>(2)->SetValue(7);
  StringVariable* text = PutString(table, 3, 20, u"a long enough text");
  PutString(table, 4, 0, u"was a String");
  table.Put<DIntVariable>(5)->SetValue(0x7FFF0000);
  MonitorItemArray list(8, 25, &table);
  for (uint16_t id = 2; id <= 5; ++id) ASSERT_TRUE(list.Add(id, 0, MonitorDeadband::None()));
  for (MonitorItem& item : list.Items()) ASSERT_TRUE(item.CheckChanged(nullptr));
  ASSERT_EQ(list[1].Member(), text);

  // The new program: id 2 is gone, id 3 is a shorter String, id 4 a DInt, id 5 a String.
  table.Remove(2);
  StringVariable* shorter = PutString(table, 3, 4, u"a lo");
  table.Put<DIntVariable>(4)->SetValue(9);
  StringVariable* becameText = PutString(table, 5, 0, u"now text");
  list.Rebind(list.Count(), [](uint32_t) { FAIL() << "variable 1 exists: no wait"; });

  EXPECT_FALSE(list[0].VariableFound());
  EXPECT_EQ(list[0].Member(), nullptr);
  EXPECT_FALSE(list[0].CheckChanged(nullptr));
  EXPECT_TRUE(Reply(list[0]).empty());

  EXPECT_EQ(list[1].Member(), shorter);
  EXPECT_EQ(list[1].TextCapacity(), 5) << "room for the new maximum";
  EXPECT_EQ(list[1].LastText(), u"a lo") << "the kept text is cut to the new room";
  EXPECT_FALSE(list[1].CheckChanged(nullptr));

  EXPECT_FALSE(list[2].OwnsText()) << "a DInt needs no text buffer";
  EXPECT_TRUE(list[2].CheckChanged(nullptr));
  EXPECT_EQ(list[2].LastWord(), 9u);

  EXPECT_EQ(list[3].Member(), becameText);
  EXPECT_TRUE(list[3].OwnsText());
  EXPECT_EQ(list[3].TextCapacity(), StringVariable::kUnboundedLimit + 1);
  EXPECT_TRUE(list[3].LastText().empty()) << "the old DInt bytes are not taken for a text length";
  EXPECT_TRUE(list[3].CheckChanged(nullptr));
  EXPECT_EQ(list[3].LastText(), u"now text");
  EXPECT_EQ(MonitorItem::LiveTextBuffers() - before, 2u);

  // The variable returns in a later program.
  table.Put<DIntVariable>(2)->SetValue(8);
  list.Rebind();
  EXPECT_TRUE(list[0].CheckChanged(nullptr));
  EXPECT_EQ(list[0].LastWord(), 8u);
}

TEST(MonitorItemTest, RebindWaitsForVariableOneAndGivesUpAfterAHundredTries) {
  FakeTable table;
  table.Put<DIntVariable>(2)->SetValue(3);
  MonitorItemArray list(1, 25, &table);
  ASSERT_TRUE(list.Add(2, 0, MonitorDeadband::None()));

  // Variable 1 appears after the fifth pause: the wait ends there.
  std::vector<uint32_t> pauses;
  list.Rebind(1, [&](uint32_t ms) {
    pauses.push_back(ms);
    if (pauses.size() == 5) table.Put<DIntVariable>(1);
  });
  EXPECT_EQ(pauses, std::vector<uint32_t>(5, 100));
  EXPECT_NE(list[0].Member(), nullptr);

  // It never appears: 100 tries, then the items resolve anyway.
  table.Remove(1);
  table.Remove(2);
  pauses.clear();
  list.Rebind(1, [&](uint32_t ms) { pauses.push_back(ms); });
  EXPECT_EQ(pauses.size(), 100u);
  EXPECT_EQ(list[0].Member(), nullptr);
}

TEST(MonitorItemTest, RebindWaitsOnTheClockInForce) {
  testing::SimulatedTime time;
  FakeTable table;
  MonitorItemArray list(1, 25, &table);
  ASSERT_TRUE(list.Add(2, 0, MonitorDeadband::None()));
  const uint64_t tookMs = time.Drive([&] { list.Rebind(); });
  EXPECT_EQ(tookMs, 10000u) << "100 pauses of 100 ms of the simulated clock";
}

TEST(MonitorItemTest, ListsWithoutATableUseTheProcessDatabase) {
  testing::TestDatabase db(false);
  ASSERT_TRUE(db->Resize(3));
  auto* one = new (1) DIntVariable();
  auto* two = new (1) DIntVariable();
  two->SetValue(12);
  ASSERT_EQ(db->AddVariable(1, u"One", one, 0, 0), 1);
  ASSERT_EQ(db->AddVariable(2, u"Two", two, 0, 0), 1);
  MonitorItemArray list;
  EXPECT_EQ(list.Capacity(), 0u);
  ASSERT_TRUE(list.Add(2, 0, MonitorDeadband::None()));
  EXPECT_EQ(list.Capacity(), MonitorItemArray::kDefaultGrowthStep);
  EXPECT_EQ(list[0].Member(), two);
  EXPECT_TRUE(list[0].CheckChanged(nullptr));
  EXPECT_EQ(list[0].LastWord(), 12u);
}

TEST(MonitorItemTest, RebindNotifyListsWalksEveryListAndTheHookIsOptional) {
  FakeTable table;
  table.Put<DIntVariable>(1);
  table.Put<DIntVariable>(2);
  MonitorItemArray a(1, 25, &table), b(1, 25, &table);
  ASSERT_TRUE(a.Add(2, 0, MonitorDeadband::None()));
  ASSERT_TRUE(b.Add(2, 0, MonitorDeadband::None()));
  DIntVariable* fresh = table.Put<DIntVariable>(2);
  std::vector<MonitorItemArray*> lists{&a, nullptr, &b};
  RebindNotifyLists(lists);
  EXPECT_EQ(a[0].Member(), fresh);
  EXPECT_EQ(b[0].Member(), fresh);

  RebindAllNotifyLists();  // no rebinder: nothing
  int calls = 0;
  SetNotifyListRebinder([&] {
    ++calls;
    RebindNotifyLists(lists);
  });
  DIntVariable* third = table.Put<DIntVariable>(2);
  RebindAllNotifyLists();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(b[0].Member(), third);
  SetNotifyListRebinder(nullptr);
  RebindAllNotifyLists();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace control
