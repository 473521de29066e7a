// The arithmetic instructions, compiled from instruction records by the code generator and run by the
// interpreter, against the reference model tools/logicref/arith_moves.py: DInt results at and beyond
// the range, the one overflowing quotient, zero divisors (also -0.0), infinities and NaN, operands of
// mixed types (the generator's conversions), power 0 and a power word other than 1.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"

namespace control::testing {
namespace {

constexpr int64_t kMax = 2147483647;
constexpr int64_t kMin = -2147483648LL;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Case(const std::string& form, uint32_t opcode, uint32_t power, std::initializer_list<std::string> ops) {
  std::string s = form + " " + std::to_string(opcode) + " " + std::to_string(power);
  for (const std::string& o : ops) s += " " + o;
  return s;
}
std::string L(uint32_t opcode, std::initializer_list<std::string> ops, uint32_t power = 1) {
  return Case("L", opcode, power, ops);
}

class ArithmeticTest : public FamilyHarness {};

QZ_FAMILY_CASES(DIntCases) {
  return {
      // Sum: the range's edges, and a result equal to what c held (not marked changed).
      L(56, {Int(kMax), Int(1), Int(5)}),
      L(56, {Int(kMin), Int(-1), Int(5)}),
      L(56, {Int(kMax), Int(kMin), Int(5)}),
      L(56, {Int(kMax), Int(0), Int(5)}),
      L(56, {Int(2), Int(3), Int(5)}),
      L(56, {Int(-5), Int(3), Int(5)}),
      // Difference.
      L(58, {Int(kMin), Int(1), Int(5)}),
      L(58, {Int(kMax), Int(-1), Int(5)}),
      L(58, {Int(0), Int(kMin), Int(5)}),
      L(58, {Int(-1), Int(kMax), Int(5)}),
      L(58, {Int(5), Int(7), Int(5)}),
      // Product.
      L(60, {Int(65536), Int(65536), Int(5)}),
      L(60, {Int(46341), Int(46340), Int(5)}),
      L(60, {Int(-46341), Int(46341), Int(5)}),
      L(60, {Int(kMin), Int(-1), Int(5)}),
      L(60, {Int(kMin), Int(1), Int(5)}),
      L(60, {Int(-65536), Int(32768), Int(5)}),
      L(60, {Int(0), Int(kMin), Int(5)}),
      // Quotient, truncated towards zero; zero divisor; -2147483648 / -1 does not fit.
      L(62, {Int(-7), Int(2), Int(5)}),
      L(62, {Int(7), Int(-2), Int(5)}),
      L(62, {Int(-7), Int(-2), Int(5)}),
      L(62, {Int(7), Int(0), Int(5)}),
      L(62, {Int(0), Int(0), Int(5)}),
      L(62, {Int(kMin), Int(-1), Int(5)}),
      L(62, {Int(kMin), Int(1), Int(5)}),
      L(62, {Int(kMin), Int(2), Int(5)}),
      L(62, {Int(kMax), Int(-1), Int(5)}),
      // Remainder with the sign of a.
      L(64, {Int(-7), Int(2), Int(5)}),
      L(64, {Int(7), Int(-2), Int(5)}),
      L(64, {Int(-7), Int(-2), Int(5)}),
      L(64, {Int(7), Int(0), Int(5)}),
      L(64, {Int(kMin), Int(-1), Int(5)}),
      L(64, {Int(kMin), Int(3), Int(5)}),
      L(64, {Int(kMax), Int(kMin), Int(5)}),
      // Increment and decrement.
      L(96, {Int(kMax)}),
      L(96, {Int(-1)}),
      L(96, {Int(kMax - 1)}),
      L(97, {Int(kMin)}),
      L(97, {Int(0)}),
      L(97, {Int(kMin + 1)}),
      // Power 0: nothing is computed, nothing faults; any other power word runs.
      L(56, {Int(kMax), Int(1), Int(5)}, 0),
      L(62, {Int(1), Int(0), Int(5)}, 0),
      L(96, {Int(kMax)}, 0),
      L(97, {Int(3)}, 0),
      L(60, {Int(6), Int(7), Int(5)}, 5),
      L(60, {Int(65536), Int(65536), Int(5)}, 5),
  };
}
TEST_F(ArithmeticTest, DIntTable) { RunTable(DIntCases()); }

QZ_FAMILY_CASES(DRealCases) {
  return {
      L(56, {Real(1e308), Real(1e308), Real(1.0)}),
      L(56, {Real(0.1), Real(0.2), Real(1.0)}),
      L(56, {Real(kInf), Real(-kInf), Real(1.0)}),
      L(56, {Real(kNaN), Real(1.0), Real(1.0)}),
      L(56, {Real(-0.0), Real(-0.0), Real(0.0)}),
      L(58, {Real(0.0), Real(0.0), Real(-0.0)}),
      L(58, {Real(-1e308), Real(1e308), Real(1.0)}),
      L(58, {Real(kInf), Real(kInf), Real(1.0)}),
      L(60, {Real(1e200), Real(1e200), Real(1.0)}),
      L(60, {Real(-0.0), Real(5.0), Real(1.0)}),
      L(60, {Real(kInf), Real(0.0), Real(1.0)}),
      L(60, {Real(3.0), Real(0.5), Real(1.5)}),  // same value: not marked changed
      // Quotient: a divisor equal to 0.0 (also -0.0) faults; NaN and infinity are divided by.
      L(62, {Real(1.0), Real(0.0), Real(2.0)}),
      L(62, {Real(1.0), Real(-0.0), Real(2.0)}),
      L(62, {Real(0.0), Real(0.0), Real(2.0)}),
      L(62, {Real(kNaN), Real(0.0), Real(2.0)}),
      L(62, {Real(1.0), Real(kNaN), Real(2.0)}),
      L(62, {Real(1.0), Real(3.0), Real(2.0)}),
      L(62, {Real(-1e308), Real(1e-10), Real(2.0)}),
      L(62, {Real(kInf), Real(kInf), Real(2.0)}),
      L(62, {Real(5.0), Real(-kInf), Real(2.0)}),
      L(62, {Real(1.0), Real(0.0), Real(2.0)}, 0),
      L(56, {Real(1.0), Real(2.0), Real(0.0)}, 0),
  };
}
TEST_F(ArithmeticTest, DRealTable) { RunTable(DRealCases()); }

// The generator converts DInt inputs to DReal for the DReal forms, DReal inputs to DInt for the
// remainder, and the result into an output of the other type.
QZ_FAMILY_CASES(MixedOperandCases) {
  return {
      L(56, {Int(2), Real(0.5), Real(0.0)}),
      L(56, {Real(1.5), Real(1.4), Int(0)}),
      L(56, {Int(kMax), Real(1.0), Real(0.0)}),  // the DReal form: no DInt overflow
      L(56, {Int(3), Int(4), Real(0.0)}),
      L(58, {Real(-0.5), Int(2), Int(9)}),
      L(60, {Real(1e10), Int(1), Int(0)}),  // a DReal result beyond the DInt range saturates
      L(60, {Real(-1e10), Int(1), Int(0)}),
      L(60, {Real(kNaN), Int(1), Int(9)}),  // NaN converts to 0
      L(62, {Int(7), Real(2.0), Int(0)}),
      L(62, {Int(7), Int(2), Real(0.0)}),
      L(64, {Real(7.9), Real(2.2), Int(0)}),
      L(64, {Real(-7.9), Int(2), Real(0.0)}),
      L(64, {Real(kNaN), Int(2), Int(9)}),
      // A faulting instruction's output conversion is skipped with it: the output keeps its value.
      L(56, {Int(kMax), Int(1), Real(5.0)}),
      L(60, {Int(65536), Int(65536), Real(2.5)}),
      L(62, {Real(1.0), Real(0.0), Int(9)}),
      L(62, {Int(1), Int(0), Real(2.5)}),
      L(64, {Real(1.5), Real(0.5), Real(2.5)}),  // 0.5 converts to a zero divisor
  };
}
TEST_F(ArithmeticTest, MixedOperandTypes) { RunTable(MixedOperandCases()); }

// Only the generator's own conversion from the result's temporary is skipped: a move of the result
// variable that the program places right behind the instruction still runs.
TEST_F(ArithmeticTest, FaultSkipsOnlyTheGeneratedOutputConversion) {
  DIntVariable* a = static_cast<DIntVariable*>(MakeOperand(Int(kMax)));
  const uint16_t aId = static_cast<uint16_t>(lastId());
  MakeOperand(Int(1));
  const uint16_t bId = static_cast<uint16_t>(lastId());
  DIntVariable* t = static_cast<DIntVariable*>(MakeOperand(Int(42)));
  const uint16_t tId = static_cast<uint16_t>(lastId());
  DRealVariable* r = static_cast<DRealVariable*>(MakeOperand(Real(0.5)));
  const uint16_t rId = static_cast<uint16_t>(lastId());
  auto* probe = static_cast<BoolVariable*>(MakeOperand("B0"));
  auto* continued = static_cast<DIntVariable*>(MakeOperand(Int(0)));
  auto* one = MakeOperand(Int(1));

  std::unique_ptr<CodeBlock> block(new CodeBlock());
  block->Word(0) = op::kRungStart;
  block->Word(1) = kRung;
  ASSERT_TRUE(CompileRecord(*block, op::kAdd, {aId, bId, tId}));
  ASSERT_TRUE(CompileRecord(*block, op::kMoveDInt, {tId, rId}));  // compiled as [90, t, r]
  ASSERT_EQ(block->Word(6), op::kDIntToDReal);
  AppendWords(*block, {op::kCoil, CodeAssembler::Addr(probe), op::kMoveDInt, CodeAssembler::Addr(one),
                       CodeAssembler::Addr(continued), op::kEnd, 0});
  Execute(*block, 0, 1, LogicResult::kEnd, {}, probe, continued);
  EXPECT_EQ(FaultCode(), 1);
  EXPECT_EQ(a->GetValue(), kMax);
  EXPECT_EQ(t->GetValue(), 42);
  EXPECT_EQ(r->GetValue(), 42.0);
}

TEST_F(ArithmeticTest, FaultNamesDivisorOrResultAndSetsStatus) {
  struct Case {
    std::string line;
    size_t named;  // operand whose id #FaultVarId holds
  };
  const Case cases[] = {
      {L(62, {Int(1), Int(0), Int(5)}), 1},
      {L(64, {Int(1), Int(0), Int(5)}), 1},
      {L(62, {Real(1.0), Real(-0.0), Real(5.0)}), 1},
      {L(56, {Int(kMax), Int(1), Int(5)}), 2},
      {L(60, {Int(kMin), Int(-1), Int(5)}), 2},
      {L(62, {Int(kMin), Int(-1), Int(5)}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SysDInt(SystemRow::kFaultVarId).SetValue(-1);
    db->ClearStatusBits(0xFFFFFFFF);
    RunCase(c.line);
    EXPECT_EQ(FaultCode(), 1);
    EXPECT_EQ(SysDInt(SystemRow::kFaultVarId).GetValue(), lastIds_[c.named]);
    EXPECT_EQ(SysDInt(SystemRow::kFaultRung).GetValue(), static_cast<int32_t>(kRung));
    EXPECT_EQ(db->GetStatusWord() & 0x202u, 0x202u);
    EXPECT_TRUE(LogEmpty());  // minor faults report nothing
  }
  // The increment names no variable: #FaultVarId keeps what it held.
  SysDInt(SystemRow::kFaultVarId).SetValue(-1);
  RunCase(L(96, {Int(kMax)}));
  EXPECT_EQ(FaultCode(), 1);
  EXPECT_EQ(SysDInt(SystemRow::kFaultVarId).GetValue(), -1);
}

TEST_F(ArithmeticTest, StopOnMinorFaultLeavesResultUnwritten) {
  SysBool(SystemRow::kFaultOnMinor).SetValue(1);
  RunCase(L(60, {Int(65536), Int(65536), Int(5)}), LogicResult::kStopRequest);
  EXPECT_EQ(FaultCode(), 1);
  EXPECT_EQ(static_cast<DIntVariable*>(db->GetVariable(lastIds_[2]))->GetValue(), 5);
  RunCase(L(97, {Int(kMin)}), LogicResult::kStopRequest);
  EXPECT_EQ(static_cast<DIntVariable*>(db->GetVariable(lastIds_[0]))->GetValue(), kMin);
}

// A successful instruction writes 0 into #OverFlow's value word even while it is forced.
TEST_F(ArithmeticTest, SuccessClearsForcedOverflow) {
  const std::string lines[] = {L(56, {Int(1), Int(2), Int(0)}), L(62, {Real(1.0), Real(2.0), Real(0.0)}),
                               L(96, {Int(1)}), L(98, {Int(12), Int(0)})};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // RunCase's preset of the value word has no effect on the forced Bool: it holds 1.
    SysBool(SystemRow::kOverFlow).SetForced(1);
    RunCase(line);
    EXPECT_EQ(SysBool(SystemRow::kOverFlow).GetRaw(), 0u);
    EXPECT_EQ(SysBool(SystemRow::kOverFlow).GetForcedFlag(), 1u);
  }
}

}  // namespace
}  // namespace control::testing
