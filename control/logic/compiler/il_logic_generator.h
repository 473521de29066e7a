// The instruction-list rows of the logic and comparison instructions: the operand completion that
// supplies the accumulators an IL record leaves out, and the typed forms the IL generator writes.
//
//   file opcode                      file operands   after completion        written
//   146..156 even (AND ... XORN)     x               A, x, A (Bool/DInt x)   op + 1 when entry 1 is a DInt,
//                                                    x, x, A otherwise       else op: [op, a, b, c]
//   158 (NOT)                        none            A                       [158, a]
//   159..174 by 3 (EQ ... LE)        x               acc(x), x, A            op + 1 DInt, op + 2 DReal,
//                                                                            else op: [op, a, b, c]
//   179, 180 (JMPC, JMPCN)           IL label        unchanged               [op, A, label slot]
//
// acc(x) is the accumulator of x's type (A Bool, I DInt, R DReal; x itself for other types). Records of
// other opcodes are not touched here. Failures set the compiler error record (module 10002): 61 a wrong
// operand count, 60 a missing operand or one the instruction cannot read or store, 62 operands of two
// different numeric types.
#pragma once

#include <cstdint>

#include "control/logic/compiler/code_block.h"

namespace control {

// The accumulators of the IL program being built.
struct IlLogicAccumulators {
  BoolVariable* boolAccumulator = nullptr;
  DIntVariable* dintAccumulator = nullptr;
  DRealVariable* drealAccumulator = nullptr;
};

// True for the file opcodes that the two functions below handle.
bool IsIlLogicOpcode(uint32_t fileOpcode);

// Completes the operands of a record of one of these opcodes (count in and out; `operands` has room for
// kMaxOperands words). False with the error recorded.
bool CompleteIlLogicOperands(uint32_t fileOpcode, CodeWord* operands, int32_t* count,
                             const IlLogicAccumulators& accumulators);

// Writes the instruction into the words reserved at `position`. A Boolean operator, the inversion or a
// jump with another operand count goes to BaseCodeGenerator (which refuses it). False when the compiler
// error record is set afterwards.
bool GenerateIlLogicInstruction(CodeBlock* block, uint32_t position, uint32_t fileOpcode, int32_t count,
                                CodeWord* operands, const IlLogicAccumulators& accumulators);

}  // namespace control
