// The place where the instruction families plug into the interpreter.
//
// The interpreter executes the control-flow, contact, coil and branch instructions itself. Every other
// opcode is looked up in the family table: an entry executes one instruction on the registers of the
// running frame. An opcode whose entry is null has no instruction and is the invalid-instruction fault.
//
// A family instruction reads its operands from frame.ip[1..], and then either
//   - advances frame.ip by its length and returns kNext;
//   - sets frame.ip to a jump target and returns kJump (the frame then makes the watchdog test of a taken
//     jump: used by the conditional jumps on a variable);
//   - stores its fault code in frame.faultCode (and, where it names a variable, that variable's address in
//     frame.faultDetail), leaves frame.ip on the instruction and returns kFault. The frame then records the
//     fault; a minor fault (1 or 12) may skip the instruction and go on.
// It may change frame.power. It must not allocate, block or throw.
#pragma once

#include <array>
#include <cstdint>

#include "control/logic/compiler/code_block.h"

namespace control {

class BoolVariable;
class DIntVariable;
class LogicContextBase;
class Variable;
struct InterpreterServices;

// Highest opcode that can be an instruction.
inline constexpr uint32_t kHighestInstructionOpcode = 294;

struct FamilyFrame {
  const CodeWord* ip;
  uint32_t power;
  const CodeWord* edgeTable;  // the running body's edge cells, null outside bodies
  const CodeWord* callTable;  // the running body's call objects, null outside bodies
  int32_t faultCode;
  const void* faultDetail;
  LogicContextBase* context;
  const InterpreterServices* services;
  // #OverFlow of the services' database, looked up once when the run starts (null without one).
  BoolVariable* overflow = nullptr;
  // #ScanCount and #ScanTime (DInt system variables, null where there is none), valid when
  // `scanClockResolved` is set: the interpreter looks them up once per run; a frame made elsewhere leaves
  // the flag clear and the timers look them up themselves.
  const DIntVariable* scanCount = nullptr;
  const DIntVariable* scanTime = nullptr;
  bool scanClockResolved = false;
};

enum class FamilyStep : uint8_t { kNext, kJump, kFault };

using FamilyInstruction = FamilyStep (*)(FamilyFrame& frame);

// Operands of the family instructions: a word that holds a variable's address.
inline Variable* VariableAt(CodeWord word) { return reinterpret_cast<Variable*>(word); }
inline DIntVariable* DIntOf(CodeWord word) { return reinterpret_cast<DIntVariable*>(word); }
// Moves past an instruction of `words` code words.
inline FamilyStep Skip(FamilyFrame& f, uint32_t words) {
  f.ip += words;
  return FamilyStep::kNext;
}

// The table of family instructions by opcode, filled once by the families' registration functions.
using FamilyTable = std::array<FamilyInstruction, kHighestInstructionOpcode + 1>;
void RegisterBitwiseFamily(FamilyTable& table);  // bitwise, shift and rotate instructions
void RegisterArraysFamily(FamilyTable& table);  // array element, bit and block instructions
void RegisterArithmeticFamily(FamilyTable& table);  // arithmetic instructions
void RegisterMovesFamily(FamilyTable& table);  // move, negate and conversion instructions
void RegisterTimersFamily(FamilyTable& table);  // timer and counter instructions
void RegisterComparisonFamily(FamilyTable& table);  // logic and comparison instructions
void RegisterCallsFamily(FamilyTable& table);  // function-block and object call instructions
void RegisterMathFamily(FamilyTable& table);  // mathematical function instructions
void RegisterSaveStacksFamily(FamilyTable& table);  // value save stack instructions
void RegisterDateTimeFamily(FamilyTable& table);  // date and time instructions
void RegisterStringsFamily(FamilyTable& table);  // string comparison, building, search and length
void RegisterConversionsFamily(FamilyTable& table);  // text, number and array conversions, 0 or 1

// The entry of an opcode; null when the opcode has no family instruction (or is above 294).
FamilyInstruction GetFamilyInstruction(uint32_t opcode);
// The table itself (295 entries), for the interpreter's direct loop: entries replaced later are seen.
const FamilyInstruction* FamilyEntries();

// Replaces the entry of an opcode (0..294) and returns the previous one; for tests that need an
// instruction of a family that is not built. Not for use while a program runs.
FamilyInstruction ReplaceFamilyInstruction(uint32_t opcode, FamilyInstruction instruction);
// True while some entry differs from the one its family registered. The interpreter's direct loop
// executes the commonest family instructions itself; while an entry is replaced every run goes through
// the table (the reference loop), so that the replacement is what runs.
bool FamilyEntriesReplaced();

// Sets #OverFlow's value word to 0 whatever its forced state (the successful arithmetic, shift and
// conversion instructions do this).
void ClearOverflow(const InterpreterServices& services);
// The same on the frame's #OverFlow, found once per run.
void ClearOverflow(const FamilyFrame& frame);

}  // namespace control
