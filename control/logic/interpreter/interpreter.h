// The interpreter of compiled control code.
//
// ExecuteInstructions runs code words from a start address until an end instruction, a suspend or a
// fault. An instruction is an opcode word followed by its operand words (control/logic/compiler/
// code_block.h); the interpreter keeps its registers (instruction pointer, power flag, the edge-table and
// call-table registers of the function-block body that runs, the pending fault and its detail) in the
// run's own frame and uses the context's three stacks for calls.
//
// Results of a run:
//   0  the end instruction was executed;
//   1  a suspend instruction was executed (the context's resume word holds the next instruction);
//   2  a minor fault ends the run as a stop request (#FaultOnMinor, or an ErrorHandler that left #Fault);
//   3  a fault ended the run (#FaultCode says which).
//
// Faults write the logic-fault system variables (#FaultCode, #FaultRung, #FaultBlockId,
// #FaultBlockOffset, #FaultVarId, #OverFlow, #Fault, #Status) and report their text to the event log under
// module 3003. Arithmetic and BCD faults (codes 1 and 12) are minor: the run skips the instruction and goes
// on, directly or through the program's ErrorHandler subroutine, unless #FaultOnMinor asks for a stop.
//
// Instance tables of function-block bodies: the two table registers always equal the top entries of the
// edge-table and call-table stacks. A call pushes the tables the callee runs with (an ordinary call keeps
// the caller's, a block-body call loads its instance's), a return drops them and reloads the registers
// from the entries below, so after a nested block-body call returns the caller runs with its own tables
// again. The ErrorHandler is entered like a call (it runs with the faulting code's tables) and its return
// brings the faulting code's tables back.
//
// Everything runs on the controller thread under the value lock; a context is never run by two threads at
// once. Nothing here allocates on the scan path (fault reports to the event log do).
#pragma once

#include <atomic>
#include <cstdint>

#include "control/logic/compiler/code_block.h"
#include "control/logic/logic_context.h"

namespace control {

class EventLog;
class LabelTable;
class VariableDatabase;

// Results of ExecuteInstructions and RunLogic.
namespace LogicResult {
inline constexpr uint32_t kEnd = 0;
inline constexpr uint32_t kSuspended = 1;
inline constexpr uint32_t kStopRequest = 2;
inline constexpr uint32_t kFault = 3;
}  // namespace LogicResult

// Fault codes (#FaultCode).
namespace LogicFault {
inline constexpr int32_t kArithmetic = 1;          // minor: overflow, division by zero, shift count
inline constexpr int32_t kArrayBounds = 2;
inline constexpr int32_t kModifierBounds = 3;
inline constexpr int32_t kStack = 4;
inline constexpr int32_t kInvalidInstruction = 5;
inline constexpr int32_t kInErrorHandler = 6;
inline constexpr int32_t kWatchdog = 7;
inline constexpr int32_t kMemoryCheck = 8;
inline constexpr int32_t kSoftware = 9;
inline constexpr int32_t kBcd = 12;                // minor: invalid BCD digit or value
}  // namespace LogicFault

// The event-log text of a fault code ("A stack overflow has occurred", ...); null for the minor codes and
// for codes without a text of their own (reported as "Unexpected Exception: <code>").
const char16_t* LogicFaultText(int32_t code);

// True for the opcodes that have no instruction in any family (and every opcode above 294).
bool IsUnassignedOpcode(CodeWord opcode);

// What the interpreter needs of the application. Every member may be null: without a database no fault
// variable is written; the label table and the event log default to those of the registered program-store
// host (the active store's label table on the controller thread), then to none (a fault outside rungs is
// placed at block -1, offset -1) and the process event log; the watchdog flag defaults to the process
// scan-watchdog flag.
struct InterpreterServices {
  VariableDatabase* database = nullptr;
  EventLog* eventLog = nullptr;
  const LabelTable* labels = nullptr;
  const std::atomic<uint32_t>* watchdogFlag = nullptr;
  // The program's main logic context, whose save stacks the save-stack instructions use whichever context
  // runs; when null, the registered program-store host's active program, else the running context when it
  // is a full one.
  LogicContext* mainContext = nullptr;
};

// The services of the running program, installed by the application before the logic runs. A copy is
// kept.
void SetInterpreterServices(const InterpreterServices& services);
const InterpreterServices& GetInterpreterServices();

// Runs code from `start` with the installed services. At entry the power flag is 1, both table
// registers 0 and the fault detail 0; `rungPower` is what every rung start loads into the power flag.
uint32_t ExecuteInstructions(LogicContextBase& context, const CodeWord* start, uint32_t rungPower);
uint32_t ExecuteInstructions(const InterpreterServices& services, LogicContextBase& context, const CodeWord* start,
                             uint32_t rungPower);

// ---- Prepared code ----
// Prepares code for the direct loop: every opcode word, found by walking the code by its instruction
// lengths from word 0, then holds its handler's address (see OpcodeOfWord in code_block.h). Words already
// prepared stay as they are. Code that cannot be walked (a word that is no instruction, an instruction
// past the end) is left unchanged and false is answered: it runs in the reference loop, which faults on
// it where it always did.
bool PrepareCode(CodeWord* code, uint32_t length);
bool PrepareBlock(CodeBlock* block);
// Prepares every block of a context and marks its list prepared. RunLogic does this once whenever the
// context's block list changed (a load, a reload or an edit that adds or removes blocks); a rung whose
// link word is rewritten while prepared keeps the prepared form (LinkRungs).
void PrepareContextBlocks(LogicContextBase& context);
// The prepared word of an opcode (the opcode itself above 294, or when the handlers cannot be named in
// 48 bits).
CodeWord PreparedOpcodeWord(uint32_t opcode);
// True for a word that names the direct loop's handler of its opcode.
bool IsDirectHandlerWord(CodeWord word);
// Tests: runs every instruction through the reference loop (the plain opcode-table dispatch), prepared
// code included, so that both loops can be compared on one program.
void SetReferenceDispatchForTests(bool on);

// One entry of a program: clears the in-handler flag, pushes the end address on the return stack and 0 on
// both table stacks, runs ExecuteInstructions, empties the three stacks and returns the result.
uint32_t RunLogic(LogicContextBase& context, const CodeWord* start, uint32_t rungPower);
uint32_t RunLogic(const InterpreterServices& services, LogicContextBase& context, const CodeWord* start,
                  uint32_t rungPower);

// Writes the fault variables for a fault at `address` on `rung` (0: outside rungs; the position is then
// given as the nearest label at or before the address and the distance in code words): #FaultBlockId,
// #FaultBlockOffset, #FaultRung, #OverFlow (codes 1 and 12), #FaultCode and, when `variable` is an entry
// of the variable table, #FaultVarId.
void RecordLogicFault(const InterpreterServices& services, int32_t code, uint32_t rung, const CodeWord* address,
                      const void* variable);

}  // namespace control
