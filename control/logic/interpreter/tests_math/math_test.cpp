// The mathematical function instructions run by the interpreter, and compiled from instruction-list
// records by the IL generator, against the reference model tools/logicref/math_functions.py: every
// function of a DInt and of a DReal input over values that reach the argument reduction, the domain and
// overflow limits, infinities and NaN; the two-input functions with their operand order; the DInt power's
// conversion, the DReal power's minor fault, the DInt absolute value of -2147483648; power 0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"

namespace control::testing {
namespace {

constexpr int64_t kDIntMax = 2147483647;
constexpr int64_t kDIntMin = -2147483648LL;
const double kInfinity = std::numeric_limits<double>::infinity();
const double kNotANumber = std::numeric_limits<double>::quiet_NaN();

class MathTest : public FamilyHarness {};

// The DInt (odd) opcodes of the functions of one input; their DReal forms are the next opcodes.
constexpr uint32_t kOneInput[] = {197, 199, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 229, 231};

QZ_FAMILY_CASES(MathOneInputCases) {
  const double reals[] = {0.0,  -0.0,      0.5,       -0.5,       1.0,          7.0,       -7.0,
                          10.0, 1e6,       -1e300,    kInfinity,  -kInfinity,   kNotANumber, 6.283185307179586,
                          3.0,  -1.0,      709.0,     710.0,      -4.0,         1000.0};
  const int64_t ints[] = {0, 1, -1, 7, -7, 1000, kDIntMax, kDIntMin, 12000000, 710};
  std::vector<std::string> cases;
  for (uint32_t op : kOneInput) {
    for (int64_t i : ints) cases.push_back(CaseLine("D", op, 1, {Int(i), Real(0.0)}));
    for (double x : reals) cases.push_back(CaseLine("D", op + 1, 1, {Real(x), Real(2.5)}));
    // Power 0: the destination keeps its value.
    cases.push_back(CaseLine("D", op, 0, {Int(7), Real(2.5)}));
    cases.push_back(CaseLine("D", op + 1, 0, {Real(7.0), Real(2.5)}));
  }
  for (double x : reals) cases.push_back(CaseLine("D", 228, 1, {Real(x), Real(0.0)}));
  for (int64_t i : ints) cases.push_back(CaseLine("D", 227, 1, {Int(i), Int(5)}));
  cases.push_back(CaseLine("D", 227, 0, {Int(-3), Int(5)}));
  return cases;
}
TEST_F(MathTest, OneInputTable) { RunTable(MathOneInputCases()); }

// Values worked out by hand: the reduction reaches the inverse and hyperbolic functions.
TEST_F(MathTest, ReductionExamples) {
  const struct {
    uint32_t opcode;
    double x;
    double result;
  } examples[] = {
      {208, 10.0, 1.307972410734653},     {204, 7.0, 0.7992232287855894}, {210, 7.0, 0.7797972188396183},
      {210, -7.0, -0.7797972188396183},   {198, kInfinity, 0.0},          {216, -4.0, 0.0},
      {218, 0.0, 0.0},                    {218, -1.0, 0.0},               {220, 1000.0, 0.0},
      {228, -kInfinity, 0.0},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.opcode);
    EXPECT_EQ(RunCase(CaseLine("D", e.opcode, 1, {Real(e.x), Real(2.5)})),
              "fault=0 ovf=7 power=1 " + Real(e.x) + "c0 " + Real(e.result) + "c1");
  }
  // A destination that held 0.0 and receives an infinity or a NaN ends at 0.0, marked changed.
  EXPECT_EQ(RunCase(CaseLine("D", 198, 1, {Real(kInfinity), Real(0.0)})),
            "fault=0 ovf=7 power=1 " + Real(kInfinity) + "c0 " + Real(0.0) + "c1");
  EXPECT_EQ(RunCase(CaseLine("D", 220, 1, {Real(1000.0), Real(0.0)})),
            "fault=0 ovf=7 power=1 " + Real(1000.0) + "c0 " + Real(0.0) + "c1");
}

QZ_FAMILY_CASES(MathTwoInputCases) {
  std::vector<std::string> cases;
  // Arc tangent of two values: operand 1 the ordinate, operand 2 the abscissa.
  const double pairs[][2] = {{1.0, -1.0}, {-1.0, -1.0}, {0.0, -0.0}, {-0.0, -1.0}, {1.0, 0.0},
                             {kInfinity, kInfinity}, {kNotANumber, 1.0}, {3.0, 4.0}};
  for (const auto& p : pairs) cases.push_back(CaseLine("D", 224, 1, {Real(p[0]), Real(p[1]), Real(0.0)}));
  cases.push_back(CaseLine("D", 223, 1, {Int(1), Int(-1), Real(0.0)}));
  cases.push_back(CaseLine("D", 223, 1, {Int(kDIntMin), Int(0), Real(0.0)}));
  cases.push_back(CaseLine("D", 223, 0, {Int(1), Int(1), Real(2.0)}));
  // DInt power: operand 2 raised to operand 1, through the one double-to-DInt conversion.
  const int64_t powers[][2] = {{10, 2}, {0, 0},  {-3, 2},  {31, 2},   {31, -2},     {32, -2}, {33, -2},
                               {-1, 0}, {-2, 0}, {1000, 3}, {1001, -3}, {kDIntMin, 2}, {2, kDIntMax}, {3, -1290}};
  for (const auto& p : powers) cases.push_back(CaseLine("D", 225, 1, {Int(p[0]), Int(p[1]), Int(9)}));
  cases.push_back(CaseLine("D", 225, 0, {Int(2), Int(2), Int(9)}));
  // DReal power: a result that is not finite is 0.0 and the minor fault; the inputs stay unchanged.
  const double realPowers[][2] = {{400.0, 10.0}, {3.0, 2.0}, {0.5, -4.0}, {-1.0, 0.0}, {2.0, kNotANumber},
                                  {0.0, kNotANumber}, {kInfinity, 2.0}, {-0.5, 4.0}, {1e-320, 2.0}};
  for (const auto& p : realPowers) {
    cases.push_back(CaseLine("D", 226, 1, {Real(p[0]), Real(p[1]), Real(0.0)}));
    cases.push_back(CaseLine("D", 226, 1, {Real(p[0]), Real(p[1]), Real(5.0)}));
  }
  cases.push_back(CaseLine("D", 226, 0, {Real(400.0), Real(10.0), Real(5.0)}));
  return cases;
}
TEST_F(MathTest, TwoInputTable) { RunTable(MathTwoInputCases()); }

// Instruction-list records: the generator picks the DReal form by the named operand's type and
// completes the operands with the accumulators (R for the results; I for the DInt power and absolute
// value).
QZ_FAMILY_CASES(MathInstructionListCases) {
  std::vector<std::string> cases;
  for (uint32_t op : kOneInput) {
    cases.push_back(CaseLine("IL", op, 1, {Int(7), Real(-1.0)}));
    cases.push_back(CaseLine("IL", op, 1, {Real(10.0), Real(-1.0)}));
  }
  cases.push_back(CaseLine("IL", 227, 1, {Int(-5), Int(0)}));
  cases.push_back(CaseLine("IL", 227, 1, {Real(-2.5), Real(0.0)}));
  cases.push_back(CaseLine("IL", 225, 1, {Int(10), Int(2)}));
  cases.push_back(CaseLine("IL", 225, 1, {Real(2.0), Real(3.0)}));
  cases.push_back(CaseLine("IL", 225, 1, {Real(400.0), Real(10.0)}));
  cases.push_back(CaseLine("IL", 223, 1, {Real(1.0), Real(-1.0)}));
  return cases;
}
TEST_F(MathTest, InstructionListTable) { RunTable(MathInstructionListCases()); }

// The DReal power's fault is the frame's minor fault: with #FaultOnMinor the run ends as a stop request
// at this instruction, #FaultCode 1, and the destination already holds 0.0.
TEST_F(MathTest, PowerOverflowStopsTheRunWhenMinorFaultsDo) {
  SysBool(SystemRow::kFaultOnMinor).SetValue(1);
  EXPECT_EQ(RunCase(CaseLine("D", 226, 1, {Real(400.0), Real(10.0), Real(5.0)}), LogicResult::kStopRequest),
            "fault=1 ovf=1 power=99 " + Real(400.0) + "c0 " + Real(10.0) + "c0 " + Real(0.0) + "c1");
}

}  // namespace
}  // namespace control::testing
