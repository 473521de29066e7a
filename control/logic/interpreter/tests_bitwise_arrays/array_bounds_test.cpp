// Array loops are bounded by every array an instruction names. The compiler gives the arrays of one
// instruction equal lengths, so these programs are assembled directly: each names a shorter array than
// its first operand and must neither read nor write past it (the sanitizer build turns any such access
// into a failure), work on the common part only and leave the rest of the longer arrays as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "control/logic/interpreter/interpreter_fixture.h"
#include "control/variables/array_variables.h"

namespace control::testing {
namespace {

class ArrayBoundsTest : public InterpreterFixture {
 protected:
  DIntArray& Array(std::initializer_list<int32_t> values) {
    arrays_.emplace_back(new (0) DIntArray(static_cast<uint32_t>(values.size()), 0));
    DIntArray& a = *arrays_.back();
    uint32_t i = 0;
    for (int32_t v : values) a.Element(i++)->SetValue(v);
    return a;
  }
  static std::vector<uint32_t> Values(const DIntArray& a) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < a.GetElementCount(); ++i) out.push_back(static_cast<uint32_t>(a.Element(i)->GetValue()));
    return out;
  }
  uint32_t RunOne(uint32_t opcode, std::initializer_list<CodeWord> operands) {
    CodeAssembler a;
    a.RungStart(3).Emit(opcode, operands);
    return Run(a);
  }
  static CodeWord W(const void* p) { return reinterpret_cast<CodeWord>(p); }

  struct Deleter {
    void operator()(DIntArray* a) const { delete a; }
  };
  std::vector<std::unique_ptr<DIntArray, Deleter>> arrays_;
};

TEST_F(ArrayBoundsTest, BitwiseOverArraysStopsAtTheShortestArray) {
  DIntArray& a = Array({0x0F, 0xF0, 0xFF, 0x100});
  DIntArray& b = Array({0x03, 0x30});
  DIntArray& c = Array({-1, -1, -1});
  EXPECT_EQ(RunOne(op::kAnd + 1, {W(&a), W(&b), W(&c)}), LogicResult::kEnd);
  EXPECT_EQ(Values(c), (std::vector<uint32_t>{0x03, 0x30, 0xFFFFFFFF}));

  DIntArray& d = Array({7, 7});
  DIntVariable k;
  k.SetValue(0x100);
  EXPECT_EQ(RunOne(op::kOr + 2, {W(&a), W(&k), W(&d)}), LogicResult::kEnd);
  EXPECT_EQ(Values(d), (std::vector<uint32_t>{0x10F, 0x1F0}));

  DIntArray& e = Array({5});
  EXPECT_EQ(RunOne(op::kNotArray, {W(&a), W(&e)}), LogicResult::kEnd);
  EXPECT_EQ(Values(e), (std::vector<uint32_t>{0xFFFFFFF0}));
  EXPECT_EQ(RunOne(op::kNotArray, {W(&e), W(&a)}), LogicResult::kEnd);
  EXPECT_EQ(Values(a), (std::vector<uint32_t>{0x0F, 0xF0, 0xFF, 0x100}));
}

TEST_F(ArrayBoundsTest, ShiftsAndRotationsTakeTheShorterArrayAsTheBitString) {
  DIntVariable n;
  // Source of four elements into a result of two: the string is 64 bits long.
  DIntArray& a = Array({static_cast<int32_t>(0x89ABCDEF), 0x01234567, 1, 1});
  DIntArray& c = Array({9, 9});
  n.SetValue(33);
  EXPECT_EQ(RunOne(op::kShiftLeft + 1, {W(&a), W(&n), W(&c)}), LogicResult::kEnd);
  EXPECT_EQ(Values(c), (std::vector<uint32_t>{0x0, 0x13579BDE}));
  n.SetValue(64);
  EXPECT_EQ(RunOne(op::kShiftLeft + 1, {W(&a), W(&n), W(&c)}), LogicResult::kEnd);
  EXPECT_EQ(FaultCode(), 1);
  EXPECT_EQ(Values(c), (std::vector<uint32_t>{0x0, 0x13579BDE}));

  // Source of one element into a result of three: rotations of the one word, the rest untouched.
  DIntArray& s = Array({static_cast<int32_t>(0x80000001)});
  DIntArray& r = Array({4, 5, 6});
  n.SetValue(1);
  for (uint32_t opcode : {op::kRotateLeft + 1, op::kRotateRight + 1, op::kShiftRight + 1}) {
    EXPECT_EQ(RunOne(opcode, {W(&s), W(&n), W(&r)}), LogicResult::kEnd) << opcode;
  }
  EXPECT_EQ(Values(r), (std::vector<uint32_t>{0x40000000, 5, 6}));
}

TEST_F(ArrayBoundsTest, EmptyArraysAreNeverTouched) {
  DIntArray& empty = Array({});
  DIntArray& a = Array({1, 2});
  DIntVariable n;
  EXPECT_EQ(RunOne(op::kXor + 1, {W(&a), W(&empty), W(&a)}), LogicResult::kEnd);
  EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2}));
  // No bit string at all: every count is out of range.
  EXPECT_EQ(RunOne(op::kRotateLeft + 1, {W(&empty), W(&n), W(&a)}), LogicResult::kEnd);
  EXPECT_EQ(FaultCode(), 1);
  EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2}));

  DIntVariable zero;
  EXPECT_EQ(RunOne(op::kBlockCopy, {W(&a), W(&zero), W(&zero), W(&zero), W(&empty)}), LogicResult::kEnd);
  EXPECT_EQ(RunOne(op::kFill, {W(&zero), W(&zero), W(&zero), W(&empty)}), LogicResult::kEnd);
  DIntVariable one;
  one.SetValue(1);
  EXPECT_EQ(RunOne(op::kBlockCopy, {W(&a), W(&zero), W(&zero), W(&one), W(&empty)}), LogicResult::kFault);
  EXPECT_EQ(FaultCode(), 2);
}

}  // namespace
}  // namespace control::testing
