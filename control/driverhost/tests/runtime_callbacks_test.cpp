// The runtime callback table over a variable table loaded from a generated run file (the project
// "callbacks" of driver_projects.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control/copy/copy_program.h"
#include "control/driverhost/io_driver.h"
#include "control/driverhost/runtime_callbacks.h"
#include "control/driverhost/tests/driverhost_fixture.h"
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
