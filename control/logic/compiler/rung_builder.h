// The rung builder: one rung record of the ladder section (or of a run-mode edit) compiled into a rung
// block, and the chaining of rungs into one instruction sequence.
//
// Rung record:
//   u16 0xFF12 (ordinary rung) or 0xFF18 (rung of a function-block body)
//   u16 rung number        written into the rung-start instruction [1, number]
//   u16 label mode         0 none; 1 one u16 follows (ignored); 2 one u16 follows: the rung's label id
//   string comment, u16 (ignored)
//   instruction records    u16 file opcode, then what the opcode reads (operand count, operand records)
//   u16 0xFF13
//
// A finished rung ends with two link words: [4, 0] when the next rung's code follows directly in memory,
// [3, next rung's code] otherwise, [0, x] (end of program) for the last rung.
//
// Errors of this reader use module 9002; errors of the code generator stay in the compiler error record
// with the rung number as their second argument. The caller holds the compile lock and has installed the
// compile binding of the program store being built.
#pragma once

#include <cstdint>

#include "control/base/error_record.h"
#include "control/logic/compiler/code_block.h"
#include "ipc/wire/ut_list.h"

class ipstream;

namespace control {

class CallTarget;
class LightLogicContext;

inline constexpr uint16_t kRungStartToken = 0xFF12;
inline constexpr uint16_t kBodyRungStartToken = 0xFF18;
inline constexpr uint16_t kRungEndToken = 0xFF13;

namespace RungError {
inline constexpr int32_t kLabelMode = 55;        // "Invalid Label Type": (mode, rung number)
inline constexpr int32_t kMissingStart = 69;     // "Missing SOR"
inline constexpr int32_t kBadLabel = 70;         // "Bad Label Id For Rung": (0xFF13, rung number)
inline constexpr int32_t kUnknownCall = 71;      // "Unknown CFB Instruction"
inline constexpr int32_t kTooManyOperands = 72;  // "Too Many Operands"
inline constexpr int32_t kStream = 85;           // "Stream Error": the record ends early
}  // namespace RungError

// Reads one rung record into `rung` (a new block). linkMode 0 while a section loads, 1 for run-mode
// edits (edge contacts and function-block calls then pair with those of the running program);
// `partnerRung` is searched first for edge partners (may be null). The returned record is set for the
// reader's own failures; failures of the compiler are left in CompilerError(). A rung label whose slot
// already holds the code of `labelHolder` (the rung a run-mode replacement stands in for) is not placed
// and not refused: the edit moves the slot to the new rung when it links it.
ErrorRecord ReadRung(CodeBlock* rung, ipstream& stream, int linkMode, CodeBlock* partnerRung,
                     const CodeBlock* labelHolder = nullptr);
// Compiles one instruction record whose file opcode has been read.
void ReadInstruction(CodeBlock* rung, ipstream& stream, uint32_t fileOpcode, int linkMode, CodeBlock* partnerRung);

// Room for the link words at the end of the rung; the first holds 0 (end of program).
bool TerminateRung(CodeBlock* rung);
// The rung's two link words.
CodeWord* GetLinkAddress(CodeBlock* rung);
// Writes a's link words for the rung b that follows it.
void LinkRungs(CodeBlock* a, CodeBlock* b);
// Gives a the end-of-program link (it became the last rung).
void EndRungLink(CodeBlock* a);
// Appends a rung to the light context: the first rung becomes the first-scan entry, a later one is linked
// behind the previous last rung. The context owns the rung afterwards.
void AppendRung(LightLogicContext& context, CodeBlock* rung);

// An entry of a rung's instance list: one function-block call object the rung's code uses. The entries
// are the rung's; the call objects are not.
class CallInstance : public UTListObject {
 public:
  explicit CallInstance(CallTarget* call) : call_(call) {}
  CallTarget* Call() const { return call_; }
  static CallTarget* Of(UTListNode* node) {
    return node != nullptr && node->object != nullptr ? static_cast<CallInstance*>(node->object)->Call() : nullptr;
  }

 private:
  CallTarget* call_;
};
// Appends a call to the rung's instance list (created on the first call). False when memory is short.
bool AddCallInstance(CodeBlock* rung, CallTarget* call);
// Deletes the rung's instance entries and the list; with deleteCalls also the call objects (through the
// call-entry host, which gave them out).
void ReleaseCallInstances(CodeBlock* rung, bool deleteCalls);

// The first edge contact (13/14) with the id among the rungs of the active program, or null.
CodeWord* FindEdgePartner(uint16_t id);

}  // namespace control
