// The status word under concurrent writers, and the drivers' variable look-up.
#include "control/variables/status_word.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "control/variables/array_variables.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_database_test_support.h"

namespace control {
namespace {

using testing::TestDatabase;

DIntVariable* Status(VariableDatabase& db) {
  return static_cast<DIntVariable*>(db.GetSystemVariableSlot(SystemRow::kStatus));
}

// The changed flag is lowered before each step, so a raised flag can only come from the call just
// made.
TEST(StatusWordTest, SetAndClearMarkTheWordChangedEvenWithoutAChange) {
  TestDatabase db;
  db->CreateSystemVariables();
  DIntVariable* status = Status(*db);
  status->SetChangedFlag(0);
  db->SetStatusBits(StatusBits::kRunning | StatusBits::kMajorFault);
  // 0x10000 | 0x101 gives 0x10101, as the word starts at 0.
  EXPECT_EQ(db->GetStatusWord(), 0x10101u);
  EXPECT_EQ(status->GetChangedFlag(), 1u);

  status->SetChangedFlag(0);
  db->SetStatusBits(StatusBits::kRunning);
  EXPECT_EQ(db->GetStatusWord(), 0x10101u);
  EXPECT_EQ(status->GetChangedFlag(), 1u) << "a bit that was already set still marks the word";

  status->SetChangedFlag(0);
  db->ClearStatusBits(StatusBits::kPassBits);
  // The mask 0x9F takes away the low 0x1 of the major fault but not its 0x100, so 0x10101 becomes
  // 0x10100.
  EXPECT_EQ(db->GetStatusWord(), 0x10100u);
  EXPECT_EQ(status->GetChangedFlag(), 1u);

  // Bit 31 makes the stored DInt negative; the word must still come through the signed and
  // unsigned conversions intact and clear to 0.
  db->SetStatusBits(0x80000000u);
  db->ClearStatusBits(0xFFFFFFFFu);
  EXPECT_EQ(db->GetStatusWord(), 0u);
}

// CreateSystemVariables is not called here, so there is no status cell: set and clear return early
// and the read answers 0.
TEST(StatusWordTest, WithoutSystemVariablesTheStatusOperationsDoNothing) {
  TestDatabase db;
  db->SetStatusBits(1);
  db->ClearStatusBits(1);
  EXPECT_EQ(db->GetStatusWord(), 0u);
}

// Every thread owns one bit and sets and clears it over and over while the others do the same with
// theirs; a lost update would show a thread its own bit in the wrong state, or leave a wrong word.
TEST(StatusWordTest, ChangesFromSeveralThreadsNeverLoseEachOthersBits) {
  TestDatabase db;
  db->CreateSystemVariables();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::atomic<int> wrong{0};
  // Holds the started threads back until all of them exist, so that their rounds overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Bits 0, 3, 6 and so on up to 21 for thread 7: no two threads share a bit, and all fit the
      // 32-bit word.
      const uint32_t bit = 1u << (t * 3);
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        db->SetStatusBits(bit);
        // Set and read take the lock separately, so other bits may change in between. The check
        // looks only at this thread's own bit, which nobody else touches.
        if ((db->GetStatusWord() & bit) == 0) wrong.fetch_add(1);
        db->ClearStatusBits(bit);
        if ((db->GetStatusWord() & bit) != 0) wrong.fetch_add(1);
      }
      // Each thread ends with its bit set, so the final word has a known value whatever the order
      // in which they finish.
      db->SetStatusBits(bit);
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();
  // Read only after every join, when neither the counter nor the word can change any more.
  EXPECT_EQ(wrong.load(), 0);
  uint32_t all = 0;
  for (int t = 0; t < kThreads; ++t) all |= 1u << (t * 3);
  // Eight bits spaced three apart give 0x249249.
  EXPECT_EQ(db->GetStatusWord(), all);
}

// ---- FindUserVariable -------------------------------------------------------------------------------------

class FindUserVariableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db->CreateSystemVariables();
    ASSERT_TRUE(db->Resize(30));
    // Ids 25 to 27 lie just past the 25 indexed system rows, 0 to 24, and within the 30 slots
    // asked for above.
    ASSERT_EQ(db->AddVariable(25, u"WQPDeviceHealthy", new (1) BoolArray(8, 1), 1, 0), 1);
    ASSERT_EQ(db->AddVariable(26, u"Setpoint", new (1) DIntVariable(), 1, 0), 1);
    ASSERT_EQ(db->AddVariable(27, u"Grid", new (1) DIntArray2D(3, 4, 1), 1, 0), 1);
    db->BuildNameHash();
  }
  TestDatabase db;
};

TEST_F(FindUserVariableTest, FindsByNameElementAndType) {
  struct Case {
    uint32_t type;
    const char16_t* name;
    int32_t index;
    Variable* expected;
  };
  // The expected results are the stored objects themselves, so the comparisons below check
  // identity and not equal values.
  Variable* healthy = db->GetVariable(25);
  Variable* setpoint = db->GetVariable(26);
  Variable* grid = db->GetVariable(27);
  const Case cases[] = {
      {VarType::kDInt, u"Setpoint", -1, setpoint},          // the variable itself
      {VarType::kDInt, u"SETPOINT", -5, setpoint},          // any negative index
      {VarType::kBool, u"Setpoint", -1, nullptr},           // another type
      {VarType::kDInt, u"Setpoint", 0, setpoint},           // a scalar is its own element 0
      {VarType::kDInt, u"Setpoint", 1, nullptr},            // and has no element 1
      {VarType::kBoolArray, u"wqpdevicehealthy", -1, healthy},
      {VarType::kBool, u"WQPDeviceHealthy", 7, healthy->GetElement(7)},
      {VarType::kBool, u"WQPDeviceHealthy", 8, nullptr},    // beyond the array
      {VarType::kBoolArray, u"WQPDeviceHealthy", 3, nullptr},  // an element is a Bool
      {VarType::kDInt, u"Grid", 11, grid->GetElement(11)},  // row 2, column 3
      {VarType::kDInt, u"#Status", -1, db->GetVariable(0)},
      {VarType::kDInt, u"Missing", -1, nullptr},
      {VarType::kDInt, u"", -1, nullptr},
      {VarType::kDInt, nullptr, -1, nullptr},
  };
  for (const Case& c : cases) {
    // A string cannot be built from a null pointer, so the null case gets a printable label; the
    // call below still passes the null itself.
    const std::u16string label = c.name != nullptr ? c.name : u"(null)";
    EXPECT_EQ(FindUserVariable(c.type, c.name, c.index), c.expected)
        << std::string(label.begin(), label.end()) << " " << c.type << " " << c.index;
    // The call above goes through the registered database, this one names it directly; both must
    // give the same answer.
    EXPECT_EQ(FindUserVariable(*db, c.type, c.name, c.index), c.expected);
  }
}

// The switch is asked on every call, before the name is even measured. Look-ups with and without
// an index therefore fail alike, and work again as soon as it is lowered, with no new
// registration.
TEST_F(FindUserVariableTest, FindsNothingWhileARunModeStoreSwitches) {
  db.host.rmsSwitch = true;
  EXPECT_EQ(FindUserVariable(VarType::kDInt, u"Setpoint", -1), nullptr);
  EXPECT_EQ(FindUserVariable(VarType::kBool, u"WQPDeviceHealthy", 0), nullptr);
  db.host.rmsSwitch = false;
  EXPECT_NE(FindUserVariable(VarType::kDInt, u"Setpoint", -1), nullptr);
}

TEST_F(FindUserVariableTest, LongNamesAreNotFoundAndNotCopied) {
  // 255 units is the longest name a look-up accepts; one more unit is refused although its first
  // 255 match a stored name.
  const std::u16string longest(255, u'L');
  ASSERT_TRUE(db->Resize(31));
  ASSERT_EQ(db->AddVariable(30, longest, new (1) DIntVariable(), 1, 0), 1);
  EXPECT_EQ(FindUserVariable(VarType::kDInt, longest.c_str(), -1), db->GetVariable(30));
  const std::u16string tooLong = longest + u"L";
  EXPECT_EQ(FindUserVariable(VarType::kDInt, tooLong.c_str(), -1), nullptr);
  const std::u16string huge(1 << 20, u'L');
  // Of the 1048576 units only the first 256 are examined before the look-up gives up.
  EXPECT_EQ(FindUserVariable(VarType::kDInt, huge.c_str(), -1), nullptr);
}

// The inner scope creates and destroys a database, so this checks that the registration is
// withdrawn, not merely that none was ever made. The look-up must then answer null without
// touching the destroyed object.
TEST(FindUserVariableAloneTest, WithoutADatabaseNothingIsFound) {
  { TestDatabase db; }
  EXPECT_EQ(GetUserVariableDatabase(), nullptr);
  EXPECT_EQ(FindUserVariable(VarType::kDInt, u"#Status", -1), nullptr);
}

}  // namespace
}  // namespace control
