// The instruction-list rows of the logic and comparison instructions.
#include "control/logic/compiler/il_logic_generator.h"

#include <initializer_list>

#include "control/base/error_record.h"
#include "control/variables/variable.h"

namespace control {
namespace {

constexpr int32_t kBadOperandType = 60;
constexpr int32_t kWrongOperandCount = 61;
constexpr int32_t kTypeMismatch = 62;

bool Fail(uint32_t line, int32_t code, uint32_t opcode) {
  CompilerError().Set(kModuleProgramBuilder, line, code, static_cast<int32_t>(opcode), -1);
  return false;
}

// The type of an operand word; -1 for the first word of a label (0).
int32_t TypeOf(CodeWord word) { return word == 0 ? -1 : static_cast<int32_t>(AsVariable(word)->GetType()); }
bool Is(CodeWord word, uint32_t type) { return TypeOf(word) == static_cast<int32_t>(type); }

bool IsBooleanOperator(uint32_t opcode) { return opcode >= 146 && opcode <= 156 && opcode % 2 == 0; }
bool IsComparison(uint32_t opcode) { return opcode >= 159 && opcode <= 174 && (opcode - 159) % 3 == 0; }
bool IsJump(uint32_t opcode) { return opcode == 179 || opcode == 180; }

// A value the instructions read as a 32-bit word: a Bool or DInt cell, or any other variable object
// (read at the same place); not a label.
bool Readable(CodeWord word) { return word != 0; }

}  // namespace

bool IsIlLogicOpcode(uint32_t fileOpcode) {
  return IsBooleanOperator(fileOpcode) || fileOpcode == 158 || IsComparison(fileOpcode) || IsJump(fileOpcode);
}

bool CompleteIlLogicOperands(uint32_t opcode, CodeWord* operands, int32_t* count,
                             const IlLogicAccumulators& acc) {
  const CodeWord a = Address(acc.boolAccumulator);
  if (opcode == 158) {
    if (*count != 0) return Fail(__LINE__, kWrongOperandCount, opcode);
    operands[0] = a;
    *count = 1;
    return true;
  }
  if (IsBooleanOperator(opcode)) {
    if (*count != 1) return Fail(__LINE__, kWrongOperandCount, opcode);
    const CodeWord x = operands[0];
    if (x == 0) return Fail(__LINE__, kBadOperandType, opcode);
    const bool word = Is(x, VarType::kBool) || Is(x, VarType::kDInt);
    operands[0] = word ? a : x;
    operands[1] = x;
    operands[2] = a;
    *count = 3;
    return true;
  }
  if (IsComparison(opcode)) {
    if (*count != 1) return Fail(__LINE__, kWrongOperandCount, opcode);
    const CodeWord x = operands[0];
    if (x == 0) return Fail(__LINE__, kBadOperandType, opcode);
    CodeWord first = x;
    if (Is(x, VarType::kBool)) first = a;
    if (Is(x, VarType::kDInt)) first = Address(acc.dintAccumulator);
    if (Is(x, VarType::kDReal)) first = Address(acc.drealAccumulator);
    operands[0] = first;
    operands[1] = x;
    operands[2] = a;
    *count = 3;
    return true;
  }
  return true;
}

bool GenerateIlLogicInstruction(CodeBlock* block, uint32_t position, uint32_t opcode, int32_t count,
                                CodeWord* operands, const IlLogicAccumulators& acc) {
  auto write = [&](std::initializer_list<CodeWord> words) {
    uint32_t at = position;
    for (CodeWord w : words) block->Word(at++) = w;
  };
  const bool other = (IsBooleanOperator(opcode) && count != 3) || (opcode == 158 && count != 1) ||
                     (IsJump(opcode) && count != 2);
  if (!IsIlLogicOpcode(opcode) || other) {
    BaseCodeGenerator(block, position, opcode, count, operands, 0, nullptr, nullptr);
    return !CompilerError().IsSet();
  }
  if (IsJump(opcode)) {
    // A label is two words: 0, then the slot's address. The condition is the Bool accumulator.
    if (operands[0] != 0 || operands[1] == 0) return Fail(__LINE__, kBadOperandType, opcode);
    if (acc.boolAccumulator == nullptr) return Fail(__LINE__, kBadOperandType, opcode);
    write({opcode, Address(acc.boolAccumulator), operands[1]});
    return true;
  }
  if (opcode == 158) {
    if (!Is(operands[0], VarType::kBool)) return Fail(__LINE__, kBadOperandType, opcode);
    write({opcode, operands[0], 0, 0});
    return true;
  }
  if (IsComparison(opcode) && count != 3) return Fail(__LINE__, kWrongOperandCount, opcode);
  const CodeWord x = operands[0];
  const CodeWord y = operands[1];
  const CodeWord result = operands[2];
  // The result is stored as a Bool; the operands are read in place.
  if (!Readable(x) || !Readable(y) || !Is(result, VarType::kBool)) return Fail(__LINE__, kBadOperandType, opcode);
  uint32_t emitted = opcode;
  if (IsBooleanOperator(opcode)) {
    if (Is(y, VarType::kDInt)) emitted = opcode + 1;
  } else if (Is(x, VarType::kDInt)) {
    emitted = opcode + 1;
    // The DInt forms read value words: a DInt or Bool on the other side.
    if (!Is(y, VarType::kDInt) && !Is(y, VarType::kBool)) return Fail(__LINE__, kTypeMismatch, opcode);
  } else if (Is(x, VarType::kDReal)) {
    emitted = opcode + 2;
    // The DReal forms read doubles: both sides must hold one.
    if (!Is(y, VarType::kDReal)) return Fail(__LINE__, kTypeMismatch, opcode);
  } else if (Is(y, VarType::kDReal)) {
    return Fail(__LINE__, kTypeMismatch, opcode);
  }
  write({emitted, x, y, result});
  return true;
}

}  // namespace control
