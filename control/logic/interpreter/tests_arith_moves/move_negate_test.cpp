// The instruction-list loads and stores: forward (operand 1 into operand 2, power flag 1 after) and
// backward (operand 2 into operand 1, power flag kept, except the negations), Bool value words, inversions,
// the DInt negation that wraps, the DReal negation of 0.0 and NaN, forced destinations and power 0; run by
// the interpreter against the reference model tools/logicref/arith_moves.py.
//
// The instruction-list generator emits these opcodes from LD, ST, LDN and STN records with the logic
// context's accumulator as operand 2 (IlForms below, compiled into an IL block and run from it); the
// table of every opcode with every power word writes the instruction words directly: [op, operand 1,
// operand 2, unused].
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"

namespace control::testing {
// A namespace of its own: the test files of one program may be compiled together.
namespace move_negate_test {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string D(uint32_t opcode, std::initializer_list<std::string> ops, uint32_t power = 1) {
  std::string s = "D " + std::to_string(opcode) + " " + std::to_string(power);
  for (const std::string& o : ops) s += " " + o;
  return s;
}

std::string IL(uint32_t opcode, std::initializer_list<std::string> ops) {
  std::string s = "IL " + std::to_string(opcode) + " 1";
  for (const std::string& o : ops) s += " " + o;
  return s;
}

class MoveNegateTest : public FamilyHarness {};

QZ_FAMILY_CASES(ForwardAndBackwardCases) {
  std::vector<std::string> cases;
  // Every instruction with power 1, with a power word other than 1 and with power 0.
  for (uint32_t power : {1u, 5u, 0u}) {
    // Bool: the value word itself (2 stays 2), the inversion of it.
    for (uint32_t op : {137u, 140u, 233u}) {
      cases.push_back(D(op, {"B2", "B7"}, power));
      cases.push_back(D(op, {"B0", "B7"}, power));
    }
    for (uint32_t op : {142u, 145u}) {
      cases.push_back(D(op, {"B7", "B2"}, power));
      cases.push_back(D(op, {"B7", "B0"}, power));
    }
    for (uint32_t op : {138u, 234u}) {
      cases.push_back(D(op, {Int(-2147483648LL), Int(3)}, power));
      cases.push_back(D(op, {Int(41), Int(3)}, power));
    }
    for (uint32_t op : {143u, 237u}) {
      cases.push_back(D(op, {Int(3), Int(-2147483648LL)}, power));
      cases.push_back(D(op, {Int(3), Int(2147483647)}, power));
    }
    for (uint32_t op : {139u, 235u}) {
      cases.push_back(D(op, {Real(0.0), Real(0.0)}, power));
      cases.push_back(D(op, {Real(-2.5), Real(1.0)}, power));
      cases.push_back(D(op, {Real(-kInf), Real(1.0)}, power));
    }
    for (uint32_t op : {144u, 238u}) {
      cases.push_back(D(op, {Real(0.0), Real(0.0)}, power));
      cases.push_back(D(op, {Real(1.0), Real(-2.5)}, power));
      cases.push_back(D(op, {Real(1.0), Real(kNaN)}, power));
    }
  }
  // A forced Bool destination keeps its value; the source may itself be forced.
  for (uint32_t op : {137u, 140u, 233u}) {
    cases.push_back(D(op, {"B0", "F1"}));
    cases.push_back(D(op, {"F3", "B1"}));
  }
  for (uint32_t op : {142u, 145u}) {
    cases.push_back(D(op, {"F1", "B0"}));
    cases.push_back(D(op, {"B0", "F0"}));
  }
  // The inversions read a DInt source's value word as well.
  cases.push_back(D(233, {Int(-1), "B1"}));
  cases.push_back(D(145, {"B1", Int(0)}));
  return cases;
}
TEST_F(MoveNegateTest, ForwardAndBackward) { RunTable(ForwardAndBackwardCases()); }

// LD, ST, LDN and STN records compiled by the IL generator: the typed form follows the named operand's
// type and the accumulator of that type is the other operand.
QZ_FAMILY_CASES(IlFormCases) {
  std::vector<std::string> cases;
  for (uint32_t op : {137u, 142u, 233u, 145u}) {
    cases.push_back(IL(op, {"B2", "B0"}));
    cases.push_back(IL(op, {"B0", "B5"}));
    cases.push_back(IL(op, {"F1", "B0"}));
    cases.push_back(IL(op, {"B0", "F1"}));
    cases.push_back(IL(op, {Int(-2147483648LL), Int(7)}));
    cases.push_back(IL(op, {Int(7), Int(-2147483648LL)}));
    cases.push_back(IL(op, {Int(0), Int(0)}));
    cases.push_back(IL(op, {Real(0.0), Real(0.0)}));
    cases.push_back(IL(op, {Real(-2.5), Real(kNaN)}));
    cases.push_back(IL(op, {Real(kInf), Real(1.0)}));
  }
  return cases;
}
TEST_F(MoveNegateTest, IlForms) { RunTable(IlFormCases()); }

// The opcodes between the two groups have no instruction.
TEST_F(MoveNegateTest, GapsAreInvalidInstructions) {
  for (uint32_t op : {135u, 141u, 236u}) {
    SCOPED_TRACE(op);
    RunCase(D(op, {Int(1), Int(2)}), LogicResult::kFault);
    EXPECT_EQ(FaultCode(), 5);
  }
}

}  // namespace move_negate_test
}  // namespace control::testing
