// Builds compiled control code directly, for tests and benchmarks of the interpreter: rung starts and
// ends, contacts, coils and branches, jumps and calls through label slots, and any other instruction by
// its opcode and operand words.
//
//   CodeAssembler a;
//   a.RungStart(1).Contact(start).ContactNot(stop).Coil(motor);
//   a.Bind(labelSlot);                    // the label's slot gets the address of the next word
//   a.RungStart(2).JumpLabel(labelSlot);
//   const CodeWord* code = a.Finish();    // appends the closing words [0, 0] (an end instruction)
//
// Positions are word indexes. Until Finish the code may grow and move; Finish lays it out for good,
// resolves the absolute jumps, writes every bound slot and prepares the code for the direct loop (code
// that cannot be walked by its instruction lengths stays as emitted). The code stays valid while the assembler
// lives and is not changed afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "control/logic/compiler/code_block.h"

namespace control {

class BoolVariable;
class Variable;

class CodeAssembler {
 public:
  using Position = uint32_t;

  Position Here() const { return static_cast<Position>(words_.size()); }

  // Any instruction: the opcode word and the operand words as given (the caller matches its length).
  CodeAssembler& Emit(uint32_t opcode, std::initializer_list<CodeWord> operands = {});
  // One raw word (for malformed code).
  CodeAssembler& Word(CodeWord word);

  // Flow.
  CodeAssembler& End() { return Emit(op::kEnd, {0}); }
  CodeAssembler& RungStart(uint32_t rung) { return Emit(op::kRungStart, {rung}); }
  CodeAssembler& Suspend(uint32_t rung) { return Emit(op::kSuspend, {rung}); }
  CodeAssembler& Link() { return Emit(op::kLink, {0}); }
  CodeAssembler& PowerRestore() { return Emit(op::kPowerRestore); }
  // Absolute jump to a position of this code (resolved by Finish).
  CodeAssembler& JumpTo(Position target);
  CodeAssembler& JumpLabel(const CodeWord* slot) { return Emit(op::kJumpLabel, {Addr(slot)}); }
  CodeAssembler& Call(const CodeWord* slot) { return Emit(op::kCall, {Addr(slot)}); }
  CodeAssembler& CallBlock(const CodeWord* slot) { return Emit(op::kCallBlock, {Addr(slot)}); }
  CodeAssembler& CallBody(const CodeWord* slot, const CodeWord* edgeTable, const CodeWord* callTable) {
    return Emit(op::kUdfbCall, {Addr(slot), Addr(edgeTable), Addr(callTable)});
  }
  CodeAssembler& ReturnIf() { return Emit(op::kReturnIf); }
  CodeAssembler& Return() { return Emit(op::kReturn); }

  // Contacts and coils.
  CodeAssembler& Contact(const BoolVariable& b) { return Emit(op::kContact, {Addr(&b)}); }
  CodeAssembler& ContactNot(const BoolVariable& b) { return Emit(op::kContactNot, {Addr(&b)}); }
  CodeAssembler& Coil(BoolVariable& b) { return Emit(op::kCoil, {Addr(&b)}); }
  CodeAssembler& CoilNot(BoolVariable& b) { return Emit(op::kCoilNot, {Addr(&b)}); }
  CodeAssembler& CoilSet(BoolVariable& b) { return Emit(op::kCoilSet, {Addr(&b)}); }
  CodeAssembler& CoilReset(BoolVariable& b) { return Emit(op::kCoilReset, {Addr(&b)}); }
  // Edge contacts on a Bool or DInt: with their own cell (13, 14) or entry n of the running body's edge
  // table (256, 257).
  CodeAssembler& EdgeRise(const Variable& v, uint32_t* cell, uint32_t id = 0) {
    return Emit(op::kEdgeRise, {id, Addr(&v), Addr(cell)});
  }
  CodeAssembler& EdgeFall(const Variable& v, uint32_t* cell, uint32_t id = 0) {
    return Emit(op::kEdgeFall, {id, Addr(&v), Addr(cell)});
  }
  CodeAssembler& BodyEdgeRise(const Variable& v, uint32_t n, uint32_t id = 0) {
    return Emit(op::kBodyEdgeRise, {id, Addr(&v), n});
  }
  CodeAssembler& BodyEdgeFall(const Variable& v, uint32_t n, uint32_t id = 0) {
    return Emit(op::kBodyEdgeFall, {id, Addr(&v), n});
  }
  // A comparison contact 19..30 on two DInt or DReal variables.
  CodeAssembler& Compare(uint32_t opcode, const Variable& a, const Variable& b) {
    return Emit(opcode, {Addr(&a), Addr(&b)});
  }

  // Branches on a branch cell, and the fused steps 111..126.
  CodeAssembler& BranchOpen(uint32_t* cell) { return Emit(op::kBranchOpen, {Addr(cell)}); }
  CodeAssembler& BranchNext(uint32_t* cell) { return Emit(op::kBranchNext, {Addr(cell)}); }
  CodeAssembler& BranchClose(uint32_t* cell) { return Emit(op::kBranchClose, {Addr(cell)}); }
  CodeAssembler& Fused(uint32_t opcode, uint32_t* cell, const BoolVariable& b) {
    return Emit(opcode, {Addr(cell), Addr(&b)});
  }

  // Label slots: Finish writes into the slot the address of the word at `at` (a ladder label's slot names
  // its rung start, a block entry's slot its first instruction).
  CodeAssembler& Bind(CodeWord* slot, Position at);
  CodeAssembler& Bind(CodeWord* slot) { return Bind(slot, Here()); }

  // Appends the closing words [0, 0], fixes the layout, resolves jumps and writes the bound slots.
  // Returns the address of word 0. Nothing may be emitted afterwards.
  const CodeWord* Finish();
  bool Finished() const { return finished_; }

  // After Finish: the address of a position, and of the closing words (a context's end address).
  CodeWord* Address(Position at) { return words_.data() + at; }
  CodeWord* ClosingAddress() { return words_.data() + closing_; }
  const std::vector<CodeWord>& Words() const { return words_; }

  template <class T>
  static CodeWord Addr(T* p) {
    return reinterpret_cast<CodeWord>(p);
  }

 private:
  std::vector<CodeWord> words_;
  std::vector<std::pair<Position, Position>> jumps_;  // operand position, target position
  std::vector<std::pair<CodeWord*, Position>> bindings_;
  Position closing_ = 0;
  bool finished_ = false;
};

}  // namespace control
