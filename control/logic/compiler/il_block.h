// Instruction-list blocks: the blocks of the project's ".IL" image and their compiler.
//
// An IL block record of the image is
//
//   u16 0xFF16            start of the block
//   u16 block number      kept in code word 1; the second argument of every failure of the block
//   u16 reserved
//   u16 block id          label id under which the block's entry is registered
//   records ...           236 <u16 label id>: a label at the current end of the code
//                         255 <user function-block call record> followed by the instruction it announces
//                         <file opcode> <u16 operand count> <operand records>: one instruction
//   u16 0xFF17            end of the block
//
// IL instructions work on the accumulators of the logic context (A Bool, I DInt, R DReal and the second
// ones A2, I2, R2): the file names only the operands that are not an accumulator, and the compiler supplies
// the others (CompleteIlOperands) before it generates code. The IL generator (IlBlock::Generate) types the
// instructions that only IL has (loads and stores of the accumulators, Boolean operators and comparisons
// into A, conditional jumps, mathematical functions, the saving and restoring of values around nested
// expressions) and hands every other opcode to the base code generator.
//
// Words of an instruction's reserved space that its typed form does not use hold 0.
// A block's code ends with [0, 0] (the end instruction and one unused word). Its entry (code word 2) is
// registered under the block id; a label's IL slot holds the address two words before the label's
// position, because a taken jump continues two words behind the slot's address.
//
// Failures set the compiler error record (module 10002 for the checks of this file, 3004 for those of
// operand resolution and the base generator); the block reader adds the block number as the second
// argument. Codes of this file (first argument in brackets):
//
//   157  (-1)            the block does not start with 0xFF16 (no text)
//    70  (block id)      the block id has no label slot or it is already placed: "Bad Label Id For Rung"
//    70  (label id)      a label id has no IL label slot, it is already placed, or the block holds more
//                        label records than the image has IL label slots (+ 1)
//    72  (file opcode)   more than 25 operands: "Too Many Operands"
//    61  (file opcode)   the file gives the wrong number of operands: "Wrong # of Operands"
//    60  (opcode)        an operand of the wrong type, a missing one, or a store into a variable that
//                        is not a Bool, DInt or DReal: "Bad Operand Type"
//    62  (opcode)        a typed form that would store a DReal into an operand that is not a DReal, a
//                        nested-expression operator whose operands are not of the accumulators' type, or
//                        operands of two numeric types in a comparison: "Operand Type MisMatch"
//    68  (opcode)        an opcode without a length or a generator rule, or a nested-expression operator
//                        that cannot stand in the six words of its restore: "Bad OpCode"
//   161  (0)             a user function-block call record could not be read (whatever the cause):
//                        "Error occurred while parsing UDFB call"
//    85  (-1)            the stream ended inside the block: "Stream Error"
//
// Only one compilation runs at a time (CompileLock); the reader needs the compile binding of the program
// store being built (SetCompileBinding) for variables, label slots and unit lists. The function-block calls
// of user function-block call records are loaded through the call-entry host (program_entries.h) and
// appended to the call-target list of the store the caller works on.
#pragma once

#include <cstdint>

#include "control/base/error_record.h"
#include "control/logic/compiler/code_block.h"

class ipstream;

namespace control {

class CallTarget;
class LabelTable;
class LogicContext;

// Tokens and record words of the block record.
namespace IlRecord {
inline constexpr uint16_t kBlockStart = 0xFF16;
inline constexpr uint16_t kBlockEnd = 0xFF17;
inline constexpr uint16_t kLabel = 236;
inline constexpr uint16_t kUdfbCall = 255;
}  // namespace IlRecord

// Codes of the IL compiler's own failures (module kModuleProgramBuilder).
namespace IlError {
inline constexpr int32_t kBadBlockStart = 157;
inline constexpr int32_t kBadLabelId = 70;
inline constexpr int32_t kTooManyOperands = 72;
inline constexpr int32_t kWrongOperandCount = 61;
inline constexpr int32_t kBadOperandType = 60;
inline constexpr int32_t kTypeMismatch = 62;
inline constexpr int32_t kBadOpcode = 68;
inline constexpr int32_t kUnknownCfbInstruction = 71;
inline constexpr int32_t kUdfbCallRecord = 161;
inline constexpr int32_t kStream = 85;
}  // namespace IlError

// One block of the instruction-list program. Word 1 of the header holds the block number; word 0 is not
// written (it stays 0).
class IlBlock : public CodeBlock {
 public:
  // Block objects live in the code heap (CodeBlock::operator new); null when it has no room.
  IlBlock();
  ~IlBlock() override = default;

  // The IL generator (IlCodeGenerator).
  void Generate(uint32_t position, uint32_t fileOpcode, int32_t count, CodeWord* operands, uint16_t id,
                CallTarget* call, CodeWord* previous) override;

  uint32_t GetBlockNumber() const { return code_ != nullptr ? static_cast<uint32_t>(code_[1]) : 0; }
  void SetBlockNumber(uint32_t number) {
    if (code_ != nullptr) code_[1] = number;
  }

  // The logic context whose accumulators the block's code names: set by the block reader; without one
  // the registered program-store host's current logic context serves.
  void SetLogicContext(LogicContext* context) { context_ = context; }
  LogicContext* GetLogicContext() const;
  // The context set with SetLogicContext, null when none was.
  LogicContext* GetAssignedLogicContext() const { return context_; }

 private:
  LogicContext* context_ = nullptr;
};

// Reads one block record into `block`, compiles it with the accumulators of `context` and registers the
// block's entry and labels in `labels`. A failure of the block frame or of a label registration comes
// back in the result (and is also left in the compiler error record); a failure of an instruction is
// left in the compiler error record only (the result is then clear). Callers test both and stop the
// load on either.
ErrorRecord ReadIlBlockInto(IlBlock* block, ipstream& stream, LogicContext& context, LabelTable& labels);
// The same into the active program store of the registered program-store host (first load), and into
// its incoming store (run-mode store reload): its label table, and its logic context unless the block
// was given one (SetLogicContext). Without such a store the result is an own-text failure.
ErrorRecord ReadIlBlock(IlBlock* block, ipstream& stream);
ErrorRecord ReadIlBlockIncoming(IlBlock* block, ipstream& stream);

// Compiles one instruction record whose file opcode has been read: temporaries reset, a user
// function-block call record read when the opcode is 255, operands read and completed, the instruction's
// words reserved and generated. Failures are left in the compiler error record.
void CompileIlInstruction(IlBlock* block, ipstream& stream, uint32_t fileOpcode);

// Supplies the accumulator operands that the file leaves out; `*count` is the number of entries before
// and after. False with the compiler error record set (61, 60, 72).
bool CompleteIlOperands(IlBlock* block, uint32_t fileOpcode, CodeWord* operands, int32_t* count);

// The IL generator: the Generate of IlBlock (same arguments as the base generator).
void IlCodeGenerator(IlBlock* block, uint32_t position, uint32_t fileOpcode, int32_t count, CodeWord* operands,
                     uint16_t id, CallTarget* call, CodeWord* previous);

// Reads a user function-block call record (the word 255 already read) and answers the file opcode of the
// instruction that follows it; 0 on failure (the compiler error record then says why).
uint16_t ReadUdfbCallRecord(IlBlock* block, ipstream& stream);

// Appends [0, 0]: the end instruction and one unused word. False when the code cannot grow.
bool AppendIlEnd(IlBlock* block);

}  // namespace control
