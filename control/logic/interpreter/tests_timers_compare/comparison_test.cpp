// The Boolean operators, the inversion, the comparisons into the Bool accumulator and the conditional
// jumps, compiled from instruction-list records (one operand; the accumulators supplied by completion)
// and run by the interpreter. The result table comes from tools/logicref/timers_compare.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "control/logic/interpreter/tests_timers_compare/family_program.h"

namespace control::testing {
// A namespace of its own: the test files of one program may be compiled together.
namespace comparison_test {

#include "control/logic/interpreter/tests_timers_compare/reference_cases.inc"

enum : uint16_t { kB = 1, kI, kR, kProbe, kSkipped, kReached };

class ComparisonTest : public FamilyProgramTest {
 protected:
  ComparisonTest() {
    b = p.AddBool(kB, "B");
    i = p.AddDInt(kI, "I");
    r = p.AddDReal(kR, "R");
    probe = p.AddBool(kProbe, "Probe");
    skipped = p.AddBool(kSkipped, "Skipped");
    reached = p.AddBool(kReached, "Reached");
  }

  BoolVariable& A() { return context.boolAccumulator; }

  // [rung start][IL record opcode x][coil-not Probe][end]: the probe shows that the next instruction was
  // found behind the record's words.
  CodeBlock& OneRecord(uint32_t opcode, uint16_t x) {
    IlBlock& block = NewIlBlock();
    EXPECT_TRUE(x == 0 ? Il(block, opcode, {}) : Il(block, opcode, {Var(x)})) << CompilerError().code;
    EXPECT_TRUE(Ladder(block, op::kCoilNot, {Var(kProbe)}));
    Close(block);
    return block;
  }

  BoolVariable* b = nullptr;
  DIntVariable* i = nullptr;
  DRealVariable* r = nullptr;
  BoolVariable* probe = nullptr;
  BoolVariable* skipped = nullptr;
  BoolVariable* reached = nullptr;
};

// Each row: the accumulator of the operand's type holds a, the operand b; the result lands in A.
TEST_F(ComparisonTest, ReferenceTable) {
  for (const LogicCase& c : kLogicCases) {
    SCOPED_TRACE(::testing::Message() << "file opcode " << c.fileOpcode << " type " << c.type << " a " << c.a
                                      << " b " << c.b << " ra " << c.ra << " rb " << c.rb);
    const bool boolean = c.fileOpcode <= 156;
    const uint16_t x = c.type == 'B' ? kB : c.type == 'I' ? kI : kR;
    CodeBlock& block = OneRecord(c.fileOpcode, x);
    // The typed form: the Boolean operators take op + 1 for a DInt operand, the comparisons op + 1 for
    // DInt and op + 2 for DReal.
    const uint32_t offset = c.type == 'B' ? 0 : c.type == 'I' ? 1 : boolean ? 0 : 2;
    ASSERT_EQ(block.Word(2), c.fileOpcode + offset);
    context.dintAccumulator.SetValue(0);
    context.drealAccumulator.SetValue(0.0);
    if (boolean || c.type == 'B') {
      A().SetValue(static_cast<uint32_t>(c.a));
    } else {
      A().SetValue(7);  // overwritten by the result
      context.dintAccumulator.SetValue(c.a);
      context.drealAccumulator.SetValue(c.ra);
    }
    b->SetValue(static_cast<uint32_t>(c.b));
    i->SetValue(c.b);
    r->SetValue(c.rb);
    probe->SetValue(1);
    ASSERT_EQ(RunBlock(block), LogicResult::kEnd);
    EXPECT_EQ(A().GetRaw(), c.result);
    EXPECT_EQ(probe->GetRaw(), 0u);  // the coil-not behind the record ran with power 1
  }
}

// With the power flag 0 nothing is read or written, and the next instruction is found behind the record.
TEST_F(ComparisonTest, WithoutPowerTheResultKeepsItsValue) {
  for (uint32_t opcode : {146u, 150u, 156u, 158u, 159u, 162u, 165u, 174u}) {
    SCOPED_TRACE(opcode);
    CodeBlock& block = OneRecord(opcode, opcode == 158 ? 0 : opcode >= 165 ? kI : kB);
    A().SetValue(5);
    context.dintAccumulator.SetValue(1);
    i->SetValue(2);
    probe->SetValue(0);
    ASSERT_EQ(RunBlock(block, 0), LogicResult::kEnd);
    EXPECT_EQ(A().GetRaw(), 5u);
    EXPECT_EQ(probe->GetRaw(), 1u);
  }
}

TEST_F(ComparisonTest, ForcedResultKeepsItsForcedValue) {
  // Each instruction computes 1 here: AND of 0 and 1 is 0 but XORN of 0 and 0, ORN of 0 and 0, NOT 0,
  // 3 = 3 and a NaN unequal to 1.0 are 1.
  for (uint32_t opcode : {156u, 152u, 158u, 159u, 162u}) {
    SCOPED_TRACE(opcode);
    CodeBlock& block = OneRecord(opcode, opcode == 158 ? 0 : opcode == 162 ? kR : opcode == 159 ? kI : kB);
    b->SetValue(0);
    context.dintAccumulator.SetValue(3);
    i->SetValue(3);
    context.drealAccumulator.SetValue(kNaN);
    r->SetValue(1.0);
    A().SetForced(0);
    ASSERT_EQ(RunBlock(block), LogicResult::kEnd);
    EXPECT_EQ(A().GetRaw(), 0u);
    A().ClearForce();
  }
}

TEST_F(ComparisonTest, NotInvertsInPlace) {
  CodeBlock& block = OneRecord(158, 0);
  ASSERT_EQ(block.Word(2), 158u);
  for (auto [before, after] : {std::pair{1u, 0u}, {0u, 1u}, {5u, 0u}, {0xFFFFFFFFu, 0u}}) {
    A().SetValue(before);
    ASSERT_EQ(RunBlock(block), LogicResult::kEnd);
    EXPECT_EQ(A().GetRaw(), after) << before;
  }
}

// The Bool forms of the orderings have no instruction: the generator writes them, the interpreter
// refuses them as invalid instructions (fault 5, no event-log entry).
TEST_F(ComparisonTest, BoolOrderingsAreInvalidInstructions) {
  for (uint32_t opcode : {165u, 168u, 171u, 174u}) {
    SCOPED_TRACE(opcode);
    CodeBlock& block = OneRecord(opcode, kB);
    EXPECT_EQ(block.Word(2), opcode);
    EXPECT_EQ(RunBlock(block), LogicResult::kFault);
    EXPECT_EQ(FaultCode(), LogicFault::kInvalidInstruction);
    EXPECT_TRUE(LogEmpty());
  }
}

// Records the IL rows refuse, with the code and the module of the failure.
TEST_F(ComparisonTest, RecordsTheGeneratorRefuses) {
  struct Case {
    const char* what;
    uint32_t opcode;
    std::vector<uint16_t> operands;
    int32_t code;
    uint32_t module;
  };
  const std::vector<Case> cases = {
      {"comparison without its operand", 159, {}, 61, kModuleProgramBuilder},
      {"comparison with two operands", 159, {kI, kI}, 61, kModuleProgramBuilder},
      {"operator with two operands", 146, {kB, kB}, 61, kModuleProgramBuilder},
      // Operand resolution knows no operand of the inversion.
      {"inversion with an operand", 158, {kB}, 68, kModuleRungCodeGen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IlBlock& block = NewIlBlock();
    bool ok = true;
    if (c.operands.empty()) {
      ok = Il(block, c.opcode, {});
    } else if (c.operands.size() == 1) {
      ok = Il(block, c.opcode, {Var(c.operands[0])});
    } else {
      ok = Il(block, c.opcode, {Var(c.operands[0]), Var(c.operands[1])});
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(CompilerError().code, c.code);
    EXPECT_EQ(CompilerError().module, c.module);
    CompilerError().Clear();
  }
}

// Operand words that the typed forms cannot read are refused before any code is written: a DReal read as
// a DInt or the other way round, and a result that is not a Bool.
TEST_F(ComparisonTest, GeneratorRefusesOperandsOfAnotherType) {
  struct Case {
    uint32_t opcode;
    Variable* a;
    Variable* b;
    Variable* c;
    int32_t code;
  };
  const Case cases[] = {
      {159, i, r, &A(), 62}, {159, r, i, &A(), 62}, {159, b, r, &A(), 62},
      {165, i, i, i, 60},     {146, b, b, r, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    IlBlock& block = NewIlBlock();
    ASSERT_TRUE(block.InsertWords(2, 4));
    CodeWord words[kMaxOperands] = {CodeAssembler::Addr(c.a), CodeAssembler::Addr(c.b), CodeAssembler::Addr(c.c)};
    CompilerError().Clear();
    EXPECT_FALSE(GenerateIlLogicInstruction(&block, 2, c.opcode, 3, words, Accumulators()));
    EXPECT_EQ(CompilerError().code, c.code);
    CompilerError().Clear();
  }
}

// ---- Conditional jumps -----------------------------------------------------------------------------

class JumpTest : public ComparisonTest {
 protected:
  // [rung start][JMPC/JMPCN IL0][coil Skipped][label IL0: coil Reached][end]
  CodeBlock& JumpBlock(uint32_t opcode, bool resolve = true) {
    IlBlock& block = NewIlBlock();
    EXPECT_TRUE(Il(block, opcode, {IlLabel(0)})) << CompilerError().code;
    EXPECT_TRUE(Ladder(block, op::kCoil, {Var(kSkipped)}));
    const uint32_t label = block.Length();
    EXPECT_TRUE(Ladder(block, op::kCoil, {Var(kReached)}));
    Close(block);
    // An IL label's slot holds the address two words before the label.
    p.ilLabels[0] = resolve ? reinterpret_cast<CodeWord>(block.Code() + label - 2) : 0;
    return block;
  }
};

TEST_F(JumpTest, JumpsOnTheBoolAccumulator) {
  struct Case {
    uint32_t opcode, a, power;
    bool taken;
  };
  const Case cases[] = {
      {179, 1, 1, true}, {179, 7, 1, true}, {179, 0, 1, false}, {179, 1, 0, false},
      {180, 0, 1, true}, {180, 1, 1, false}, {180, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.opcode << " A " << c.a << " power " << c.power);
    CodeBlock& block = JumpBlock(c.opcode);
    ASSERT_EQ(block.Word(2), c.opcode);
    ASSERT_EQ(block.Word(3), CodeAssembler::Addr(&A()));
    A().SetValue(c.a);
    skipped->SetValue(7);
    reached->SetValue(7);
    ASSERT_EQ(RunBlock(block, c.power), LogicResult::kEnd);
    // Not taken: the coil behind the jump runs with the power flag; taken: it is skipped, and the power
    // flag reaches the label's coil unchanged.
    EXPECT_EQ(skipped->GetRaw(), c.taken ? 7u : c.power);
    EXPECT_EQ(reached->GetRaw(), c.power);
  }
}

TEST_F(JumpTest, TakenJumpAfterTheWatchdogIsAFault) {
  CodeBlock& block = JumpBlock(179);
  watchdog = 1;
  A().SetValue(1);
  EXPECT_EQ(RunBlock(block), LogicResult::kFault);
  EXPECT_EQ(FaultCode(), LogicFault::kWatchdog);
  EXPECT_TRUE(LogHas(u"Scan time has exceeded watchdog time"));
  EXPECT_EQ(reached->GetRaw(), 0u);
}

TEST_F(JumpTest, JumpNotTakenIgnoresTheWatchdog) {
  CodeBlock& block = JumpBlock(179);
  watchdog = 1;
  A().SetValue(0);
  EXPECT_EQ(RunBlock(block), LogicResult::kEnd);
  EXPECT_EQ(RunBlock(block, 0), LogicResult::kEnd);
  EXPECT_TRUE(LogEmpty());
}

TEST_F(JumpTest, TakenJumpThroughAnEmptyLabelIsAnInvalidInstruction) {
  CodeBlock& block = JumpBlock(180, false);
  A().SetValue(0);
  SysDInt(SystemRow::kFaultRung).SetValue(99);
  EXPECT_EQ(RunBlock(block), LogicResult::kFault);
  EXPECT_EQ(FaultCode(), LogicFault::kInvalidInstruction);
  EXPECT_EQ(SysDInt(SystemRow::kFaultRung).GetValue(), 0);
  EXPECT_TRUE(LogEmpty());
  // The same jump not taken runs on.
  A().SetValue(1);
  EXPECT_EQ(RunBlock(block), LogicResult::kEnd);
}

TEST_F(JumpTest, JumpNeedsALabel) {
  IlBlock& block = NewIlBlock();
  EXPECT_FALSE(Il(block, 179, {Var(kB), Var(kB)}));
  EXPECT_EQ(CompilerError().code, 60);
  CompilerError().Clear();
}

}  // namespace comparison_test
}  // namespace control::testing
