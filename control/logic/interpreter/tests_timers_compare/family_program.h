// A fixture that compiles instruction records through the code generators into one block, closes the
// block with an end instruction and runs it through the interpreter with a variable database of its own
// (system variables included), scan after scan.
//
//   CodeBlock& b = NewBlock();
//   ASSERT_TRUE(Ladder(b, op::kContact, {Var(kIn)}));   // the base (ladder) generator
//   IlBlock& il = NewIlBlock();
//   ASSERT_TRUE(Il(il, 159, {Var(kX)}));                 // an IL record through the IL compiler
//   Close(b);
//   Scan(b, scan, 30);                                   // #ScanCount := scan, #ScanTime := 30, run
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include "control/logic/compiler/compiler_test_support.h"
#include "control/logic/compiler/il_block.h"
#include "control/logic/compiler/il_logic_generator.h"
#include "control/logic/interpreter/interpreter_fixture.h"

namespace control::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Reference rows computed by tools/logicref/timers_compare.py (reference_cases.inc).
struct LogicCase {
  uint32_t fileOpcode;
  char type;  // 'B' Bool, 'I' DInt, 'R' DReal: the type of the record's operand and of its accumulator
  int32_t a, b;
  double ra, rb;
  uint32_t result;
};
struct TimerStep {
  uint32_t input;
  int32_t et;
  uint32_t q, ti, power;
};
struct TimerSequence {
  const char* name;
  uint32_t opcode;
  int32_t pt, scanTime;
  uint32_t runsPerScan;
  std::vector<TimerStep> steps;
};
struct CounterStep {
  uint32_t input, r, up;
  int32_t cv;
  uint32_t q, qu, qd, power;
};
struct CounterSequence {
  const char* name;
  uint32_t opcode;
  int32_t pv, cv;
  std::vector<CounterStep> steps;
};

class FamilyProgramTest : public InterpreterFixture {
 protected:
  IlLogicAccumulators Accumulators() {
    return {&context.boolAccumulator, &context.dintAccumulator, &context.drealAccumulator};
  }

  // A block with the rung-start header [1, 0].
  CodeBlock& NewBlock() {
    blocks_.push_back(p.NewRung());
    return *blocks_.back();
  }

  // One ladder instruction record through the base generator.
  bool Ladder(CodeBlock& block, uint32_t opcode, std::initializer_list<Rec> operands) {
    return p.Compile(block, opcode, operands);
  }

  // A block of the instruction-list program, compiled with the context's accumulators; its header is
  // made a rung start [1, 0] so that a run can start at word 0 with the power flag of its choice.
  IlBlock& NewIlBlock() {
    auto* block = new IlBlock();
    block->SetLogicContext(&context);
    block->Word(0) = op::kRungStart;
    block->Word(1) = 0;
    blocks_.emplace_back(block);
    return *block;
  }

  // One IL instruction record, compiled as the IL block reader compiles it: operands read, the
  // accumulators supplied, the words reserved and the IL generator run.
  bool Il(IlBlock& block, uint32_t opcode, std::initializer_list<Rec> operands) {
    Rec all;
    all.U16(static_cast<uint16_t>(operands.size()));
    for (const Rec& r : operands) all.Add(r);
    std::vector<uint8_t> bytes = {':', 0x01, 0x01, 0x00, 0x00};
    bytes.insert(bytes.end(), all.bytes.begin(), all.bytes.end());
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    CompilerError().Clear();
    CompileIlInstruction(&block, stream, opcode);
    return !CompilerError().IsSet();
  }

  // Appends the closing words [0, 0].
  void Close(CodeBlock& block) {
    const uint32_t at = block.Length();
    ASSERT_TRUE(block.InsertWords(at, 2));
    block.Word(at) = op::kEnd;
    block.Word(at + 1) = 0;
  }

  uint32_t RunBlock(CodeBlock& block, uint32_t rungPower = 1) {
    context.endAddress = block.Code() + block.Length() - 2;
    // Prepared like linked program code: the direct loop runs it (code that cannot be walked stays plain
    // and runs in the reference loop).
    PrepareBlock(&block);
    return RunLogic(services, context, block.Code(), rungPower);
  }

  // One scan: #ScanCount and #ScanTime set, then the block run `runs` times.
  void Scan(CodeBlock& block, int32_t scanCount, int32_t scanTime, uint32_t runs = 1) {
    SysDInt(SystemRow::kScanCount).SetValue(scanCount);
    SysDInt(SystemRow::kScanTime).SetValue(scanTime);
    for (uint32_t i = 0; i < runs; ++i) ASSERT_EQ(RunBlock(block), LogicResult::kEnd) << "run " << i;
  }

  TestProgram p;

 private:
  std::vector<std::unique_ptr<CodeBlock>> blocks_;
};

}  // namespace control::testing
