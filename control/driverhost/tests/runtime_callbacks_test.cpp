// The runtime callback table over a variable table loaded from a generated run file (the project
// "callbacks" of driver_projects.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "control/copy/copy_program.h"
#include "control/driverhost/io_driver.h"
#include "control/driverhost/runtime_callbacks.h"
#include "control/driverhost/tests/driverhost_fixture.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/status_word.h"

namespace control::drivertest {
namespace {

class CallbackTest : public DriverHostFixture {
 protected:
  void SetUp() override {
    DriverHostFixture::SetUp();
    Load(kCallbackProject);
    FillDriverCallbacks(&table_);
  }
  RuntimeCallbacks table_{};
};

TEST(CallbackTableLayout, SizeWordAndEntryOrderForDriversAndFunctionBlocks) {
  RuntimeCallbacks drivers{};
  RuntimeCallbacks blocks{};
  FillDriverCallbacks(&drivers);
  FillFunctionBlockCallbacks(&blocks);
  EXPECT_EQ(drivers.size, 40u);
  EXPECT_EQ(blocks.size, 40u);
  // The seven variable services are the same; only drivers get the copy-program builder.
  EXPECT_EQ(std::memcmp(&drivers, &blocks, offsetof(RuntimeCallbacks, CreateCopyBuilder)), 0);
  EXPECT_NE(drivers.CreateCopyBuilder, nullptr);
  EXPECT_NE(drivers.DeleteCopyBuilder, nullptr);
  EXPECT_EQ(blocks.CreateCopyBuilder, nullptr);
  EXPECT_EQ(blocks.DeleteCopyBuilder, nullptr);
  EXPECT_EQ(offsetof(RuntimeCallbacks, ReadElement) + sizeof(void*), offsetof(RuntimeCallbacks, WriteElement));
}

TEST_F(CallbackTest, FindVariableChecksTypeAndIndex) {
  Variable* count = Find(u"Count");
  Variable* ten = Find(u"Ten");
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, u"Count", -1), count);
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, u"count", -1), count);  // as the store compares names
  EXPECT_EQ(table_.FindVariable(VarType::kDReal, u"Count", -1), nullptr);
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, u"Ten", 3), ten->GetElement(3));
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, u"Ten", 10), nullptr);
  EXPECT_EQ(table_.FindVariable(VarType::kDIntArray, u"Ten", -1), ten);
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, u"Nothing", -1), nullptr);
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, nullptr, -1), nullptr);
  const std::u16string longName(300, u'x');
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, longName.c_str(), -1), nullptr);
}

TEST_F(CallbackTest, DuringARunModeSwitchOnlyWholeIncomingVariablesAreFound) {
  host_.switching = true;
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, u"Count", -1), db_->FindByNameIncoming(u"Count"));
  EXPECT_EQ(table_.FindVariable(VarType::kDInt, u"Ten", 0), nullptr);
  EXPECT_EQ(DriverFindUserVariable(VarType::kDInt, u"Count", -1), nullptr);
  EXPECT_EQ(DriverFindUserVariable(VarType::kDInt, u"Ten", 0), nullptr);
  host_.switching = false;
  EXPECT_EQ(DriverFindUserVariable(VarType::kDInt, u"Ten", 0), Find(u"Ten")->GetElement(0));
}

TEST_F(CallbackTest, DescribeVariableAndGetElement) {
  struct Case {
    const char16_t* name;
    uint32_t type, count;
  };
  const Case cases[] = {{u"Msg", VarType::kString, 40}, {u"Free", VarType::kString, 0},
                        {u"Count", VarType::kDInt, 1},   {u"Ten", VarType::kDIntArray, 10},
                        {u"Grid", VarType::kDRealArray, 6}, {u"T1", VarType::kTimer, Find(u"T1")->GetElementCount()}};
  for (const Case& c : cases) {
    uint32_t type = 99, count = 99;
    EXPECT_EQ(table_.DescribeVariable(Find(c.name), &type, &count), 0);
    EXPECT_EQ(type, c.type) << platform::toUtf8(c.name);
    EXPECT_EQ(count, c.count) << platform::toUtf8(c.name);
  }
  uint32_t type = 99, count = 99;
  EXPECT_EQ(table_.DescribeVariable(nullptr, &type, &count), 1);
  EXPECT_EQ(type, 99u);
  EXPECT_EQ(count, 99u);

  Variable* scalar = Find(u"Count");
  EXPECT_EQ(table_.GetElement(scalar, 0), scalar);
  EXPECT_EQ(table_.GetElement(scalar, 1), nullptr);
  EXPECT_EQ(table_.GetElement(Find(u"Msg"), 1), nullptr);
  EXPECT_EQ(table_.GetElement(Find(u"Grid"), 5), Find(u"Grid")->GetElement(5));
  EXPECT_EQ(table_.GetElement(Find(u"Grid"), 6), nullptr);
  EXPECT_NE(table_.GetElement(Find(u"T1"), 0), nullptr);
  EXPECT_EQ(table_.GetElement(Find(u"T1"), Find(u"T1")->GetElementCount()), nullptr);
}

TEST_F(CallbackTest, ValuesTravelInTheirRepresentations) {
  // DInt and Bool: one word; DReal: a double; String: a text record; all through the variable list.
  EXPECT_EQ(table_.WriteValue(Find(u"Count"), 42), 0);
  EXPECT_EQ(table_.WriteValue(Find(u"Flag"), 1), 0);
  EXPECT_EQ(table_.WriteValue(Find(u"Real"), 6.25), 0);
  char16_t text[] = u"pump on";
  EXPECT_EQ(table_.WriteValue(Find(u"Msg"), RtTextRecord{8, 7, text}), 0);
  int32_t word = 0;
  double real = 0;
  EXPECT_EQ(table_.ReadValue(Find(u"Count"), &word), 0);
  EXPECT_EQ(word, 42);
  EXPECT_EQ(table_.ReadValue(Find(u"Flag"), &word), 0);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(table_.ReadValue(Find(u"Real"), &real), 0);
  EXPECT_EQ(real, 6.25);
  char16_t out[16] = {};
  RtTextRecord record{16, 0, out};
  EXPECT_EQ(table_.ReadValue(Find(u"Msg"), &record), 0);
  EXPECT_EQ(std::u16string(out), u"pump on");

  // Elements: an array element by index, a String at a character offset.
  EXPECT_EQ(table_.WriteElement(Find(u"Ten"), 4, -9), 0);
  EXPECT_EQ(table_.ReadElement(Find(u"Ten"), 4, &word), 0);
  EXPECT_EQ(word, -9);
  EXPECT_EQ(table_.WriteElement(Find(u"Grid"), 5, 0.5), 0);
  EXPECT_EQ(table_.ReadElement(Find(u"Grid"), 5, &real), 0);
  EXPECT_EQ(real, 0.5);
  char16_t tail[] = u"OFF";
  EXPECT_EQ(table_.WriteElement(Find(u"Msg"), 5, RtTextRecord{4, 3, tail}), 0);
  char16_t part[4] = {};
  RtTextRecord partRecord{4, 0, part};
  EXPECT_EQ(table_.ReadElement(Find(u"Msg"), 5, &partRecord), 0);
  EXPECT_EQ(std::u16string(part), u"OFF");
  // An element that does not exist is left alone.
  EXPECT_EQ(table_.WriteElement(Find(u"Ten"), 10, 5), 0);

  // A whole array has no value: nothing changes.
  EXPECT_EQ(table_.WriteValue(Find(u"Ten"), 77), 0);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(GetDIntValue(Find(u"Ten")->GetElement(i)), i == 4 ? -9 : static_cast<int32_t>(i));
  }
}

// The services reach Bool, DInt and DReal scalars and arrays of them straight in their cells; every
// value and flag they leave must be what the variables' own operations leave in a twin, with the value
// lock held by the caller (as in a scan) and without it.
TEST(CallbackCells, ValuesAndFlagsAsTheVariablesOwnOperationsLeaveThem) {
  RuntimeCallbacks table{};
  FillFunctionBlockCallbacks(&table);
  using Made = std::unique_ptr<Variable>;
  struct Case {
    const char* what;
    Made (*make)();
    uint32_t index;  // of the element written and read
    bool real;       // the value is a double
  };
  const Case cases[] = {
      {"Bool", [] { return Made(new (-1) BoolVariable()); }, 0, false},
      {"forced Bool", [] { return Made(new (-1) BoolVariable(1, 1)); }, 0, false},
      {"DInt", [] { return Made(new (-1) DIntVariable()); }, 0, false},
      {"DReal", [] { return Made(new (-1) DRealVariable()); }, 0, true},
      {"Bool array", [] { return Made(new (-1) BoolArray(4, -1)); }, 3, false},
      {"DInt array", [] { return Made(new (-1) DIntArray(4, -1)); }, 2, false},
      {"DReal array", [] { return Made(new (-1) DRealArray(4, -1)); }, 1, true},
      {"DInt array 2D", [] { return Made(new (-1) DIntArray2D(2, 3, -1)); }, 5, false},
      {"DReal array 2D", [] { return Made(new (-1) DRealArray2D(2, 2, -1)); }, 3, true},
      {"Timer", [] { return Made(new (-1) TimerVariable()); }, 1, false},
  };
  // The element's value in its full width, through the interface.
  auto value = [](Variable* v, uint32_t index) {
    unsigned char out[8] = {};
    if (Variable* element = v->GetElement(index)) element->GetValueInto(out);
    uint64_t bits = 0;
    std::memcpy(&bits, out, sizeof bits);
    return bits;
  };
  auto changed = [](Variable* v, uint32_t index) -> int64_t {
    Variable* element = v->GetElement(index);
    if (element == nullptr) return -1;
    if (element->GetType() == VarType::kDInt) return static_cast<DIntVariable*>(element)->GetChangedFlag();
    if (element->GetType() == VarType::kDReal) return static_cast<DRealVariable*>(element)->GetChangedFlag();
    return -2;
  };
  auto clearChanged = [](Variable* v, uint32_t index) {
    Variable* element = v->GetElement(index);
    if (element == nullptr) return;
    if (element->GetType() == VarType::kDInt) static_cast<DIntVariable*>(element)->SetChangedFlag(0);
    if (element->GetType() == VarType::kDReal) static_cast<DRealVariable*>(element)->SetChangedFlag(0);
  };
  for (const bool held : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (held ? ", lock held" : ", lock free"));
      Made viaServices = c.make();
      Made viaInterface = c.make();
      ASSERT_NE(viaServices, nullptr);
      if (held) LockVariables();
      const int32_t word = -17;
      const double real = -2.75;
      // The whole value (arrays and Timers have none: nothing changes, no argument is taken).
      if (c.real) {
        EXPECT_EQ(table.WriteValue(viaServices.get(), real), 0);
        viaInterface->SetValueLocked(&real);
      } else {
        EXPECT_EQ(table.WriteValue(viaServices.get(), word), 0);
        viaInterface->SetValueLocked(&word);
      }
      // One element, then a second store of the same value (the changed flags), and indices outside.
      for (int pass = 0; pass < 2; ++pass) {
        if (c.real) {
          EXPECT_EQ(table.WriteElement(viaServices.get(), c.index, real + 1), 0);
          const double stored = real + 1;
          viaInterface->SetElementValue(c.index, &stored);
        } else {
          EXPECT_EQ(table.WriteElement(viaServices.get(), c.index, word + 1), 0);
          const int32_t stored = word + 1;
          viaInterface->SetElementValue(c.index, &stored);
        }
        // After the first store both elements start the second from a clear changed flag.
        if (pass == 0) {
          clearChanged(viaInterface.get(), c.index);
          clearChanged(viaServices.get(), c.index);
        }
      }
      EXPECT_EQ(table.WriteElement(viaServices.get(), 1000, word), 0);
      for (uint32_t i = 0; i < viaInterface->GetElementCount() + 1; ++i) {
        EXPECT_EQ(value(viaServices.get(), i), value(viaInterface.get(), i)) << "element " << i;
        EXPECT_EQ(changed(viaServices.get(), i), changed(viaInterface.get(), i)) << "element " << i;
        EXPECT_EQ(viaServices->GetElement(i) != nullptr && viaServices->GetElement(i)->IsForced(),
                  viaInterface->GetElement(i) != nullptr && viaInterface->GetElement(i)->IsForced());
        // Reads: the element as GetValueInto gives it; outside the variable the buffer stays as it was.
        unsigned char read[8], expected[8];
        std::memset(read, 0xA5, sizeof read);
        std::memset(expected, 0xA5, sizeof expected);
        EXPECT_EQ(table.ReadElement(viaServices.get(), i, read), 0);
        viaInterface->GetElementValue(i, expected);
        EXPECT_EQ(std::memcmp(read, expected, sizeof read), 0) << "element " << i;
      }
      unsigned char read[8], expected[8];
      std::memset(read, 0x5A, sizeof read);
      std::memset(expected, 0x5A, sizeof expected);
      EXPECT_EQ(table.ReadValue(viaServices.get(), read), 0);
      viaInterface->GetValueLocked(expected);
      EXPECT_EQ(std::memcmp(read, expected, sizeof read), 0);
      if (held) {
        EXPECT_TRUE(HoldsVariables());
        UnlockVariables();
      }
      EXPECT_FALSE(HoldsVariables());
    }
  }
}

// A thread that holds the value lock (the scan) reads and writes through the services at once; other
// threads' ReadValue and WriteValue wait until the holder has given the lock back.
TEST_F(CallbackTest, OtherThreadsWaitForTheLockTheScanHolds) {
  Variable* count = Find(u"Count");
  LockVariables();
  EXPECT_EQ(table_.WriteValue(count, 5), 0);
  std::atomic<bool> wrote{false}, read{false};
  int32_t seen = 0;
  std::thread writer([&] {
    EXPECT_FALSE(HoldsVariables());
    EXPECT_EQ(table_.WriteValue(count, 9), 0);
    wrote = true;
  });
  std::thread reader([&] {
    EXPECT_EQ(table_.ReadValue(count, &seen), 0);
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(wrote.load());
  EXPECT_FALSE(read.load());
  // The holder goes on meanwhile, also taking the lock again as the services do.
  EXPECT_EQ(table_.WriteValue(count, 6), 0);
  int32_t word = 0;
  EXPECT_EQ(table_.ReadValue(count, &word), 0);
  EXPECT_EQ(word, 6);
  UnlockVariables();
  writer.join();
  reader.join();
  EXPECT_TRUE(seen == 6 || seen == 9) << seen;
  EXPECT_EQ(DInt(u"Count"), 9);
}

TEST_F(CallbackTest, CopyBuildersAreCopyProgramsTheCallerOwns) {
  RtCopyBuilder* builder = table_.CreateCopyBuilder();
  ASSERT_NE(builder, nullptr);
  EXPECT_NE(dynamic_cast<CopyProgram*>(builder), nullptr);
  int32_t image = 1234;
  EXPECT_EQ(builder->AddDWordIn(&image, Find(u"Count")), 1);
  EXPECT_EQ(builder->Compile(), 1);
  builder->Execute();
  EXPECT_EQ(DInt(u"Count"), 1234);
  table_.DeleteCopyBuilder(builder);
  table_.DeleteCopyBuilder(nullptr);
}

}  // namespace
}  // namespace control::drivertest
