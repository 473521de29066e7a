// The move and conversion instructions, compiled by the code generator from move (65) and BCD (98, 99)
// records, and written directly where no record names them (the conversions 90 and 91 that the generator
// inserts itself, 250 and 251 of the instruction-list generator) or where the ladder generator refuses the
// operands (arrays of different lengths); run by the interpreter against the reference model
// tools/logicref/arith_moves.py.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"

namespace control::testing {
// A namespace of its own: the test files of one program may be compiled together.
namespace moves_test {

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
std::string D(uint32_t opcode, std::initializer_list<std::string> ops, uint32_t power = 1) {
  return Case("D", opcode, power, ops);
}

class MovesTest : public FamilyHarness {};

QZ_FAMILY_CASES(ScalarMoveCases) {
  return {
      L(65, {Int(-12), Int(5)}),
      L(65, {Int(5), Int(5)}),  // same value: not marked changed
      L(65, {Int(kMin), Int(0)}, 5),
      L(65, {Int(-12), Int(5)}, 0),
      L(65, {Real(2.5), Real(1.0)}),
      L(65, {Real(kNaN), Real(kNaN)}),  // a NaN store always counts as a change
      L(65, {Real(-0.0), Real(0.0)}),   // -0.0 equals 0.0: not marked changed
      L(65, {Real(-kInf), Real(1.0)}),
      L(65, {Real(2.5), Real(1.0)}, 0),
      // Bool to Bool: the value word itself; a forced destination keeps its value.
      L(65, {"B2", "B0"}),
      L(65, {"B0", "F1"}),
      L(65, {"F5", "B0"}),
      L(65, {"B1", "B0"}, 0),
      // DInt to DReal exactly; DReal to DInt truncated, NaN 0, beyond the range the nearest DInt, and
      // #OverFlow cleared.
      L(65, {Int(kMax), Real(0.0)}),
      L(65, {Int(kMin), Real(0.0)}),
      L(65, {Real(-2.7), Int(9)}),
      L(65, {Real(2.7), Int(9)}),
      L(65, {Real(0.5), Int(9)}),
      L(65, {Real(kNaN), Int(9)}),
      L(65, {Real(1e10), Int(9)}),
      L(65, {Real(-1e10), Int(9)}),
      L(65, {Real(kInf), Int(9)}),
      L(65, {Real(-kInf), Int(9)}),
      L(65, {Real(2147483647.9), Int(9)}),
      L(65, {Real(-2147483648.9), Int(9)}),
      L(65, {Real(2147483648.0), Int(9)}),
      L(65, {Real(-2.7), Int(9)}, 0),
  };
}
TEST_F(MovesTest, ScalarMovesByType) { RunTable(ScalarMoveCases()); }

QZ_FAMILY_CASES(ConversionCases) {
  return {
      // 90 and 91 (which the generator puts around instructions with operands of the other type; no
      // record names them): gated by the power flag, #OverFlow untouched.
      D(90, {Int(-3), Real(1.0)}),
      D(90, {Int(-3), Real(1.0)}, 0),
      D(91, {Real(-2.7), Int(9)}),
      D(91, {Real(kNaN), Int(9)}),
      D(91, {Real(-1e300), Int(9)}),
      D(91, {Real(-2.7), Int(9)}, 0),
      // 250 and 251 convert whatever the power flag.
      D(250, {Int(kMax), Real(1.0)}, 0),
      D(250, {Int(-3), Real(1.0)}, 1),
      D(251, {Real(-2.7), Int(9)}, 0),
      D(251, {Real(kNaN), Int(9)}, 0),
      D(251, {Real(1e10), Int(9)}, 1),
      D(90, {Int(-3), Real(1.0)}, 0),
      D(91, {Real(-2.7), Int(9)}, 0),
      D(92, {Real(-2.7), Int(9)}, 0),
  };
}
TEST_F(MovesTest, Conversions) { RunTable(ConversionCases()); }

QZ_FAMILY_CASES(BcdCases) {
  return {
      L(98, {Int(1234), Int(0)}),
      L(98, {Int(99999999), Int(0)}),
      L(98, {Int(0), Int(7)}),
      L(98, {Int(100000000), Int(7)}),
      L(98, {Int(-1), Int(7)}),
      L(98, {Int(kMin), Int(7)}),
      L(98, {Int(-1), Int(7)}, 0),
      L(99, {Int(0x1234), Int(0)}),
      L(99, {Int(static_cast<int32_t>(0x99999999u)), Int(0)}),
      L(99, {Int(0x00000009), Int(0)}),
      L(99, {Int(0x1A), Int(7)}),
      L(99, {Int(static_cast<int32_t>(0xF0000000u)), Int(7)}),
      L(99, {Int(static_cast<int32_t>(0x9999999Fu)), Int(7)}),
      L(99, {Int(0x1A), Int(7)}, 0),
  };
}
TEST_F(MovesTest, Bcd) { RunTable(BcdCases()); }

QZ_FAMILY_CASES(ArrayMoveCases) {
  return {
      // Element by element through each element's store: a forced Bool element keeps its value.
      L(65, {"[B1,B0,B5,B0]", "[B0,F0,B0,F1]"}),
      L(65, {"[I1,I-2,I3]", "[I0,I-2,I0]"}),
      L(65, {"[" + Real(kNaN) + "," + Real(-0.0) + "," + Real(1e308) + "]",
             "[" + Real(0.0) + "," + Real(0.0) + "," + Real(0.0) + "]"}),
      L(65, {"[I1,I2,I3]", "[I0,I0,I0]"}, 0),
      // A destination shorter than the source is not written past its end; a longer one keeps the rest.
      D(68, {"[I1,I2,I3,I4,I5]", "[I0,I0,I0]"}),
      D(68, {"[I1,I2,I3]", "[I0,I0,I0,I0,I9]"}),
      D(67, {"[B1,B1,B1,B1]", "[B0,B0]"}),
      D(69, {"[" + Real(1.0) + "," + Real(2.0) + "]", "[" + Real(0.0) + "]"}),
  };
}
TEST_F(MovesTest, ArrayMoves) { RunTable(ArrayMoveCases()); }

}  // namespace moves_test
}  // namespace control::testing
