// Forces: which variables can be forced, the 512-entry limit, the counters in
// #ForceCount and #EditCount, enabling and disabling, and the bytes of the
// force list.
#include "control/variables/force_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control/variables/array_variables.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_database_test_support.h"
#include "ipc/wire/pstream.h"

namespace control {
namespace {

using testing::TestDatabase;

// A database with its system variables and, from id 35 on: Bools "B0".."B5", a Bool array "BA" of 10,
// a 2 x 4 Bool array "B2D", a DInt "D", a DInt array "DA" of 4.
class ForceTableTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kFirstBool = 35;
  static constexpr uint32_t kBoolArray = 41;
  static constexpr uint32_t kBool2D = 42;
  static constexpr uint32_t kDInt = 43;
  static constexpr uint32_t kDIntArray = 44;

  void SetUp() override {
    db->CreateSystemVariables();
    ASSERT_TRUE(db->Resize(45));
    for (uint32_t i = 0; i < 6; ++i) {
      bools.push_back(new (1) BoolVariable());
      const std::u16string name = u"B" + std::u16string(1, char16_t(u'0' + i));
      ASSERT_EQ(db->AddVariable(kFirstBool + i, name, bools.back(), 1, 0), 1);
    }
    ASSERT_EQ(db->AddVariable(kBoolArray, u"BA", new (1) BoolArray(10, 1), 1, 0), 1);
    ASSERT_EQ(db->AddVariable(kBool2D, u"B2D", new (1) BoolArray2D(2, 4, 1), 1, 0), 1);
    ASSERT_EQ(db->AddVariable(kDInt, u"D", new (1) DIntVariable(), 1, 0), 1);
    ASSERT_EQ(db->AddVariable(kDIntArray, u"DA", new (1) DIntArray(4, 1), 1, 0), 1);
  }

  int32_t ForceCount() { return GetDIntValue(db->GetSystemVariableSlot(SystemRow::kForceCount)); }
  uint32_t EditCount() {
    return static_cast<uint32_t>(GetDIntValue(db->GetSystemVariableSlot(SystemRow::kEditCount)));
  }
  BoolVariable* Element(uint32_t id, uint32_t index) {
    return static_cast<BoolVariable*>(db->GetVariable(id)->GetElement(index));
  }
  // The bytes WriteEntries writes (the stream's header left out).
  std::vector<uint8_t> Listing() {
    uint8_t block[8192] = {};
    MemStreamBuf buffer(block, sizeof block);
    opstream out(&buffer);
    const uint32_t header = buffer.BytesWritten();
    db->GetForceTable().WriteEntries(out);
    EXPECT_TRUE(out.good());
    return std::vector<uint8_t>(block + header, block + buffer.BytesWritten());
  }

  TestDatabase db;
  std::vector<BoolVariable*> bools;
};

TEST_F(ForceTableTest, ForcingTheSameBoolTwiceKeepsOneEntryAndCountsBothChanges) {
  db->EnableForces();
  EXPECT_EQ(db->SetForce(kFirstBool, 0, 1), 1);
  EXPECT_EQ(db->SetForce(kFirstBool, 0, 0), 1);
  EXPECT_EQ(db->GetForceTable().Count(), 1);
  EXPECT_EQ(db->GetForceTable().Entry(0)->value, 0u);
  EXPECT_EQ(ForceCount(), 1);
  EXPECT_EQ(EditCount(), 0x20000u);
  EXPECT_EQ(bools[0]->GetValue(), 0u);
  EXPECT_TRUE(bools[0]->IsForced());
}

TEST_F(ForceTableTest, OnlyBoolsAndBoolArrayElementsCanBeForced) {
  struct Case {
    uint32_t id;
    uint32_t index;
    int result;
  };
  const Case cases[] = {
      {kFirstBool, 0, 1},          // a Bool
      {kFirstBool + 1, 9, 1},      // a Bool: the index is ignored
      {kBoolArray, 9, 1},          // the last element
      {kBoolArray, 10, 0},         // beyond the array
      {kBoolArray, 0x10009, 0},    // an index the table cannot key
      {kBool2D, 7, 1},             // the last element of 2 x 4
      {kDInt, 0, 0},               // a DInt
      {kDIntArray, 1, 0},          // a DInt array
      {SystemRow::kStatus, 0, 0},  // a system DInt
      {0xFFFF, 0, 0},              // no such id
      {45, 0, 0},                  // outside the table
  };
  int32_t entries = 0;
  uint32_t edits = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(db->SetForce(c.id, c.index, 1), c.result) << c.id << "/" << c.index;
    entries += c.result;
    edits += c.result;
    EXPECT_EQ(db->GetForceTable().Count(), entries) << c.id;
    EXPECT_EQ(ForceCount(), entries) << c.id;
    EXPECT_EQ(EditCount() >> 16, edits) << "a refused force changes no counter";
  }
  // The Bool was entered as element 0.
  EXPECT_EQ(db->GetForceTable().Entry(1)->index, 0u);
}

TEST_F(ForceTableTest, TheElementIndexOfATwoDimensionalArrayCountsInStorageOrder) {
  db->EnableForces();
  ASSERT_EQ(db->SetForce(kBool2D, 7, 1), 1);
  auto* array = static_cast<BoolArray2D*>(db->GetVariable(kBool2D));
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Element(kBool2D, i)->IsForced(), i == 7) << i;
  EXPECT_EQ(array->GetElement(7), Element(kBool2D, 7));
  EXPECT_EQ(Element(kBool2D, 7)->GetValue(), 1u);
}

TEST_F(ForceTableTest, TheTableHoldsAtMost512Forces) {
  ForceTable& table = db->GetForceTable();
  std::vector<BoolVariable> cells(513);
  for (uint16_t i = 0; i < 512; ++i) ASSERT_EQ(table.Add(1000, i, &cells[i], 1), 1) << i;
  EXPECT_EQ(table.Count(), 512);
  EXPECT_EQ(table.Add(1000, 512, &cells[512], 1), 0);
  EXPECT_EQ(table.Count(), 512);
  EXPECT_EQ(ForceCount(), 512);
  EXPECT_EQ(EditCount() >> 16, 513u) << "the refused addition is still counted";
  // An existing force can still be changed in a full table.
  EXPECT_EQ(table.Add(1000, 17, &cells[17], 0), 1);
  EXPECT_EQ(table.Count(), 512);
  // And after a removal there is room again.
  table.Remove(1000, 3);
  EXPECT_EQ(table.Add(1000, 512, &cells[512], 1), 1);
  table.Reset();
}

TEST_F(ForceTableTest, RemovingMovesTheLastEntryIntoTheFreedPlace) {
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(db->SetForce(kFirstBool + i, 0, i & 1), 1);
  const uint32_t editsBefore = EditCount();
  db->RemoveForce(kFirstBool + 1, 0);  // entry 2 of 5
  ForceTable& table = db->GetForceTable();
  ASSERT_EQ(table.Count(), 4);
  EXPECT_EQ(table.Entry(0)->id, kFirstBool);
  EXPECT_EQ(table.Entry(1)->id, kFirstBool + 4);
  EXPECT_EQ(table.Entry(2)->id, kFirstBool + 2);
  EXPECT_EQ(table.Entry(3)->id, kFirstBool + 3);
  EXPECT_EQ(table.Entry(4), nullptr);
  EXPECT_EQ(ForceCount(), 4);
  EXPECT_EQ(EditCount(), editsBefore + 0x10000);
  // A force that is not listed changes only the counters.
  db->RemoveForce(kFirstBool + 1, 0);
  EXPECT_EQ(table.Count(), 4);
  EXPECT_EQ(EditCount(), editsBefore + 0x20000);
  // Removing the last entry.
  db->RemoveForce(kFirstBool + 3, 0);
  EXPECT_EQ(table.Count(), 3);
  EXPECT_EQ(table.Entry(2)->id, kFirstBool + 2);
}

TEST_F(ForceTableTest, RemovingReleasesTheBool) {
  db->EnableForces();
  ASSERT_EQ(db->SetForce(kFirstBool, 0, 1), 1);
  db->RemoveForce(kFirstBool, 0);
  EXPECT_FALSE(bools[0]->IsForced());
  EXPECT_EQ(bools[0]->GetValue(), 1u);
  bools[0]->SetValue(0);
  EXPECT_EQ(bools[0]->GetValue(), 0u);
}

TEST_F(ForceTableTest, DisabledForcesAreListedButAppliedOnlyWhenEnabled) {
  bools[0]->SetValue(0);
  ASSERT_EQ(db->SetForce(kFirstBool, 0, 5), 1);
  EXPECT_EQ(bools[0]->GetValue(), 0u);
  EXPECT_FALSE(bools[0]->IsForced());
  EXPECT_EQ(db->AreForcesEnabled(), 0u);

  db->EnableForces();
  EXPECT_EQ(db->AreForcesEnabled(), 1u);
  EXPECT_EQ(bools[0]->GetValue(), 5u) << "the forced word is stored unchanged";
  EXPECT_TRUE(bools[0]->IsForced());
  bools[0]->SetValue(0);
  EXPECT_EQ(bools[0]->GetValue(), 5u) << "the logic cannot write a forced Bool";

  db->DisableForces();
  EXPECT_EQ(db->AreForcesEnabled(), 0u);
  EXPECT_FALSE(bools[0]->IsForced());
  EXPECT_EQ(bools[0]->GetValue(), 5u) << "the value stays until the next write";
  bools[0]->SetValue(0);
  EXPECT_EQ(bools[0]->GetValue(), 0u);
  EXPECT_EQ(db->GetForceTable().Count(), 1) << "disabling keeps the list";

  db->EnableForces();
  EXPECT_EQ(bools[0]->GetValue(), 5u);
}

TEST_F(ForceTableTest, EnablingTwiceAppliesTheEntriesOnce) {
  ASSERT_EQ(db->SetForce(kFirstBool, 0, 1), 1);
  db->EnableForces();
  // Something that is not a force write changes the cell behind the table's back.
  bools[0]->ClearForce();
  bools[0]->SetValue(0);
  db->EnableForces();
  EXPECT_FALSE(bools[0]->IsForced());
  EXPECT_EQ(bools[0]->GetValue(), 0u);
  db->DisableForces();
  db->DisableForces();
  EXPECT_EQ(db->AreForcesEnabled(), 0u);
}

TEST_F(ForceTableTest, TheListIsWrittenEntryByEntryAsIdIndexAndValue) {
  ASSERT_EQ(db->SetForce(kFirstBool + 2, 0, 1), 1);
  ASSERT_EQ(db->SetForce(kBoolArray, 9, 0xFFFE), 1);
  ASSERT_EQ(db->SetForce(kBool2D, 7, 0x12345678), 1);
  const std::vector<uint8_t> expected = {
      0x25, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // id 37, index 0, value 1
      0x29, 0x00, 0x09, 0x00, 0xFE, 0xFF, 0x00, 0x00,  // id 41, index 9, value 0xFFFE
      0x2A, 0x00, 0x07, 0x00, 0x78, 0x56, 0x34, 0x12,  // id 42, index 7, value 0x12345678
  };
  EXPECT_EQ(Listing(), expected);
  db->RemoveForce(kFirstBool + 2, 0);
  const std::vector<uint8_t> afterRemoval = {
      0x2A, 0x00, 0x07, 0x00, 0x78, 0x56, 0x34, 0x12,
      0x29, 0x00, 0x09, 0x00, 0xFE, 0xFF, 0x00, 0x00,
  };
  EXPECT_EQ(Listing(), afterRemoval);
  db->RemoveForce(kBoolArray, 9);
  db->RemoveForce(kBool2D, 7);
  EXPECT_TRUE(Listing().empty());
}

TEST_F(ForceTableTest, TheUpperHalfOfEditCountWrapsWithoutTouchingTheLowerHalf) {
  auto* edits = static_cast<DIntVariable*>(db->GetSystemVariableSlot(SystemRow::kEditCount));
  edits->SetValue(static_cast<int32_t>(0xFFFF1234u));
  ASSERT_EQ(db->SetForce(kFirstBool, 0, 1), 1);
  EXPECT_EQ(EditCount(), 0x00001234u);
  db->RemoveForce(kFirstBool, 0);
  EXPECT_EQ(EditCount(), 0x00011234u);
}

TEST_F(ForceTableTest, ClearForgetsTheForcesWithoutTouchingTheVariables) {
  db->EnableForces();
  ASSERT_EQ(db->SetForce(kFirstBool, 0, 1), 1);
  db->Clear();  // the variables are destroyed: nothing may be released on them
  EXPECT_EQ(db->GetForceTable().Count(), 0);
  EXPECT_EQ(db->AreForcesEnabled(), 0u);
  EXPECT_TRUE(Listing().empty());
}

TEST(ForceTableAloneTest, WithoutCountersAndWithoutATargetNothingBreaks) {
  ForceTable table;
  BoolVariable cell;
  EXPECT_EQ(table.Add(1, 0, nullptr, 1), 0);
  EXPECT_EQ(table.Add(1, 0, &cell, 1), 1);
  table.EnableForces();
  EXPECT_TRUE(cell.IsForced());
  table.Remove(1, 0);
  EXPECT_FALSE(cell.IsForced());
  EXPECT_EQ(table.Count(), 0);
}

}  // namespace
}  // namespace control
