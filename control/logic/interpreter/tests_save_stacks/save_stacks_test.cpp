// The value save stack instructions against the reference model tools/logicref/save_stacks.py: short
// programs of pushes and pops run in one rung (101 pushes and 101 pops of each stack, the three stacks
// apart, forced Bools, the loading pushes, power 0), and the stacks' place in the program's main logic
// context whichever context runs, across runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/logic/interpreter/tests_arith_moves/family_harness.h"

namespace control::testing {
namespace {

class SaveStacksTest : public FamilyHarness {};

// Operands of one type: a Bool word, a DInt or a DReal, told apart by n.
std::string StackValue(char type, int n) {
  if (type == 'B') return "B" + std::to_string(n % 3);
  if (type == 'I') return Int(1000 - 7 * n);
  return Real(0.25 * n - 3.0);
}

// `pushes` pushes of distinct values with opcode `push`, then `pops` pops with `pop` into variables that
// hold a value no push saved, so that the pops that find the stack empty show.
std::string PushPopProgram(char type, uint32_t push, uint32_t pop, int pushes, int pops, uint32_t power = 1) {
  std::vector<std::string> words;
  for (int i = 0; i < pushes; ++i) {
    if (!words.empty()) words.push_back(";");
    if (i != 0) words.push_back(std::to_string(push));
    words.push_back(StackValue(type, i));
  }
  for (int i = 0; i < pops; ++i) {
    words.push_back(";");
    words.push_back(std::to_string(pop));
    words.push_back(type == 'B' ? "B7" : StackValue(type, 9999));
  }
  return CaseLine("D", push, power, words);
}

QZ_FAMILY_CASES(BoolStackCases) {
  return {
      // 100 values kept, the 101st push dropped, the 101st pop finds the stack empty.
      PushPopProgram('B', 244, 247, 101, 101),
      PushPopProgram('B', 244, 194, 3, 4),
      // Forced operands: the pushed value is the forced value word; a forced destination keeps its value
      // and the entry is still taken.
      "D 244 1 F1 ; 244 B0 ; 247 F5 ; 247 B9",
      // 191: push, then operand 2 into operand 3 (a forced operand 3 keeps its value).
      "D 191 1 B1 B2 B0 ; 194 B3",
      "D 191 1 B1 B2 F0 ; 194 B3",
      PushPopProgram('B', 244, 247, 4, 4, 0),
  };
}
TEST_F(SaveStacksTest, BoolTable) { RunTable(BoolStackCases()); }

QZ_FAMILY_CASES(DIntStackCases) {
  return {
      PushPopProgram('I', 245, 248, 101, 101),
      PushPopProgram('I', 245, 195, 2, 3),
      // A full stack still does the load of 192.
      PushPopProgram('I', 245, 248, 100, 0) + " ; 192 I1 I2 I3 ; 248 I4",
      "D 192 1 I5 I6 I7 ; 195 I8",
      "D 192 0 I5 I6 I7 ; 195 I8",
      // The stacks are apart: a DInt pop after a Bool or DReal push finds its own stack empty.
      "D 244 1 B1 ; 246 " + Real(2.0) + " ; 248 I3 ; 195 I4",
  };
}
TEST_F(SaveStacksTest, DIntTable) { RunTable(DIntStackCases()); }

QZ_FAMILY_CASES(DRealStackCases) {
  return {
      PushPopProgram('R', 246, 249, 101, 101),
      PushPopProgram('R', 246, 196, 2, 3),
      "D 193 1 " + Real(1.5) + " " + Real(-2.0) + " " + Real(1.5) + " ; 196 " + Real(-2.0),
      "D 246 1 " + Real(-0.0) + " ; 249 " + Real(0.0),
      "D 193 0 " + Real(1.5) + " " + Real(-2.0) + " " + Real(1.5) + " ; 196 " + Real(-2.0),
  };
}
TEST_F(SaveStacksTest, DRealTable) { RunTable(DRealStackCases()); }

// The stacks are the main context's: a push made while another context runs is popped by the main one,
// and saved values stay from one run to the next until the context is cleared.
TEST_F(SaveStacksTest, StacksBelongToTheMainContextAndOutlastARun) {
  DIntVariable source, destination;
  source.SetValue(41);
  destination.SetValue(-1);
  CodeAssembler push;
  push.Emit(245, {CodeAssembler::Addr(&source), 0, 0});
  push.End();
  CodeAssembler pop;
  pop.Emit(248, {CodeAssembler::Addr(&destination)});
  pop.End();

  services.mainContext = &context;
  LightLogicContext ladder;
  push.Finish();
  ladder.endAddress = push.ClosingAddress();
  context.ResetSaveStacks();
  ASSERT_EQ(RunLogic(services, ladder, push.Address(0), 1), LogicResult::kEnd);
  ASSERT_EQ(context.dintSaveStack.count, 1u);
  source.SetValue(0);
  EXPECT_EQ(Run(pop), LogicResult::kEnd);
  EXPECT_EQ(destination.GetValue(), 41);

  // Pushed on one run, popped on the next; a cleared context has nothing left to pop.
  ASSERT_EQ(RunLogic(services, ladder, push.Address(0), 1), LogicResult::kEnd);
  destination.SetValue(-1);
  EXPECT_EQ(Run(pop), LogicResult::kEnd);
  EXPECT_EQ(destination.GetValue(), 0);
  ASSERT_EQ(RunLogic(services, ladder, push.Address(0), 1), LogicResult::kEnd);
  context.ResetSaveStacks();
  destination.SetValue(-1);
  EXPECT_EQ(Run(pop), LogicResult::kEnd);
  EXPECT_EQ(destination.GetValue(), -1);
}

}  // namespace
}  // namespace control::testing
