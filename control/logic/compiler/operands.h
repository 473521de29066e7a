// Operand records of instruction records, and their resolution into operand words.
//
// Every instruction record of the ladder section and of the instruction-list image is a file opcode, an
// operand count and the operand records; each record starts with a u16 that selects its form:
//
//   0xFF01 one-dimensional element   record (array), record (index)
//   0xFF02/03/04 bit/byte/word        record (DInt or DInt array), record (number)
//   0xFF06 DInt constant              i32
//   0xFF07 DReal constant             double
//   0xFF08 label                      u16 label id
//   0xFF09 member                     record (variable), u16 member id, string (skipped; version != 0)
//   0xFF0A named DInt constant        i32, string (skipped)
//   0xFF0B named DReal constant       double, string (skipped)
//   0xFF0C two-dimensional element    record (array), u16 dimensions (2), record (row), record (column)
//   0xFF0D IL label                   u16 IL label id
//   anything else                     the word is a variable id
//
// Each record becomes one operand word (a label two: 0, then the slot's address). Element references with
// a computed index and bit, byte or word references emit small access instructions: before the
// instruction for an input operand, after it for an output operand; the instruction then names a
// temporary.
#pragma once

#include <cstdint>

#include "control/logic/compiler/code_block.h"

class ipstream;

namespace control {

class CallTarget;
class Variable;

// Forms of operand records.
namespace OperandForm {
inline constexpr uint16_t kElement = 0xFF01;
inline constexpr uint16_t kBit = 0xFF02;
inline constexpr uint16_t kByte = 0xFF03;
inline constexpr uint16_t kWord = 0xFF04;
inline constexpr uint16_t kDIntConstant = 0xFF06;
inline constexpr uint16_t kDRealConstant = 0xFF07;
inline constexpr uint16_t kLabel = 0xFF08;
inline constexpr uint16_t kMember = 0xFF09;
inline constexpr uint16_t kNamedDIntConstant = 0xFF0A;
inline constexpr uint16_t kNamedDRealConstant = 0xFF0B;
inline constexpr uint16_t kElement2D = 0xFF0C;
inline constexpr uint16_t kIlLabel = 0xFF0D;
}  // namespace OperandForm

// Kinds answered by ReadOperand.
enum OperandKind : int32_t {
  kOperandDIntConstant = 0,
  kOperandDRealConstant = 1,
  kOperandVariable = 2,
  kOperandLabel = 3,
  kOperandFailed = -1,
};

// Whether the instruction reads the operand entry at `position`. False with `*known` false for an opcode
// without a direction entry.
bool OperandIsInput(uint32_t fileOpcode, uint32_t position, bool* known);

// Reads `*count` operand records into `operands` (room for kMaxOperands words), resolving each; a label
// adds one to the count. `*insertPosition` receives the word index at which the instruction itself must
// be reserved: behind the access code of its input operands, before that of its outputs. False with the
// compiler error record set (first argument the file opcode) on failure.
bool ReadOperands(CodeBlock* block, ipstream& stream, uint32_t fileOpcode, CallTarget* target, CodeWord* operands,
                  uint16_t* count, uint32_t* insertPosition);

// One record. For the constant kinds `*value` is the address of a process-wide buffer holding the raw
// constant (an int32_t or a double), overwritten by the next constant.
int32_t ReadOperand(CodeBlock* block, ipstream& stream, bool isInput, CodeWord* value);

// The reference forms (the form word already read); the element, member or temporary, or null with the
// error recorded.
Variable* ReadArrayElementRef(CodeBlock* block, ipstream& stream, bool isInput);
Variable* ReadArray2DElementRef(CodeBlock* block, ipstream& stream, bool isInput);
Variable* ReadBitFieldRef(CodeBlock* block, ipstream& stream, bool isInput, uint16_t form);
Variable* ReadMemberRef(CodeBlock* block, ipstream& stream, bool isInput);

// A constant object in pool 1 of the variable memory, owned by the block. Null with the error recorded
// (the variable heap's record, else 65533) when it cannot be had.
Variable* MakeOwnedDIntConstant(CodeBlock* block, int32_t value);
Variable* MakeOwnedDRealConstant(CodeBlock* block, double value);

// Adds where a failure happened to the compiler error record: the rung number (ladder) or block number
// (instruction list) as the second argument, and to an own-text record the words " in <what> <number>".
void PlaceCompilerError(const char16_t* what, uint32_t number);

}  // namespace control
