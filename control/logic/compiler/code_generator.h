// The base code generator: one file instruction, its operands resolved to operand words, written as the
// interpreter instruction into the words reserved for it.
//
// The generator checks the operand count and types, chooses the typed form (DInt or DReal, scalar or
// array, date and time), fills the special operand words (branch cells, edge cells, call objects) and,
// where an instruction mixes DInt and DReal, inserts conversions through temporaries: before the
// instruction for inputs, right behind it for the output. BaseCodeGenerator is declared with CodeBlock.
//
// Failure codes (module 3004, first argument the opcode): 60 "Bad Operand Type", 61 "Wrong # of
// Operands", 62 "Operand Type MisMatch", 63-65 no temporary, 66/67 branch nesting, 68 "Bad OpCode",
// 65533 no memory, 65534 a function-block call without its call object, 6004 records of a call whose
// operands do not fit its parameters.
#pragma once

#include <cstdint>

#include "control/logic/compiler/code_block.h"

namespace control {

class Variable;

// Code of a function-block call compiled without its call object (no text).
inline constexpr int32_t kErrorNoCallObject = 65534;

// Converts an input operand to DInt or DReal when it has the other numeric type: a temporary of the
// wanted type is loaded by a 3-word conversion inserted at *position, which then moves on by 3. Answers
// the operand to use, or 0 with the error recorded (no temporary, no memory, or an operand that is neither
// DInt nor DReal).
CodeWord ConvertInputOperand(CodeBlock* block, uint32_t* position, bool toDReal, CodeWord operand);
// Converts an instruction's result for an output operand of the other numeric type: the instruction
// writes a temporary of the result's type, and a 3-word conversion inserted at `position` (just behind
// the instruction) stores it into the operand. Answers the operand the instruction must name, or 0.
CodeWord ConvertOutputOperand(CodeBlock* block, uint32_t position, bool resultIsDReal, CodeWord operand);

}  // namespace control
