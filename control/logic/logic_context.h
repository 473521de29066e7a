// The two execution contexts of a loaded control program.
//
// LightLogicContext holds the ladder program: its rung blocks in program order, chained into one
// instruction sequence, entered at the first rung on the first scan and at the Start label afterwards.
// LogicContext holds the instruction-list program: its code blocks, entered through the MAIN and FBDMAIN
// labels, and the typed accumulators, temporaries and save stacks that IL code names.
//
// Both share the frame that the interpreter runs in (LogicContextBase): the entries, the resume word of
// the suspend instruction, the handler-return word, the return, edge-table and call-table stacks, the
// in-handler flag and the current rung. The frame is a plain record: the interpreter reads and writes its
// fields directly, and nothing in it takes a lock (the controller holds the value lock around every
// logic run; a context is never run by two threads at once).
//
// Code addresses are pointers to code words; a code word (CodeWord, uintptr_t) is the size of a pointer.
// The blocks of the block list are CodeBlock objects (IlBlock in the full context), owned by the context:
// they are deleted when the context empties its list.
//
// Run entry points (RunLogic, LogicContext::RunMain, LogicContext::RunFbdMain) belong to the interpreter
// and are defined with it (control/logic/interpreter/). Loading (AppendRung, LoadProgram, LoadIlImage),
// entry resolution and the unload (Clear, Dispose, StartProgram, StopProgram) build on the operations
// here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/base/error_record.h"
#include "control/variables/variable.h"
#include "ipc/wire/ut_list.h"

namespace control {

class CodeBlock;

// One word of compiled code (the same type as the compiler's CodeWord).
using CodeWord = uintptr_t;

// A stack of 128 code words with its count: return addresses and the instance tables of function-block
// bodies. No check beyond the bounds; the interpreter turns a refused push or pop into its stack fault.
class WordStack {
 public:
  static constexpr uint32_t kCapacity = 128;

  // Stores the value at index count; false when the stack is full.
  bool Push(CodeWord value) {
    if (count_ >= kCapacity) return false;
    entries_[count_++] = value;
    return true;
  }
  // Takes the top entry; false (and *value untouched) when the stack is empty.
  bool Pop(CodeWord* value) {
    if (count_ == 0) return false;
    *value = entries_[--count_];
    return true;
  }
  bool IsFull() const { return count_ >= kCapacity; }
  bool IsEmpty() const { return count_ == 0; }
  uint32_t Count() const { return count_; }
  // Entry i from the bottom (i < Count()).
  CodeWord At(uint32_t i) const { return entries_[i]; }
  void Clear() { count_ = 0; }

 private:
  uint32_t count_ = 0;
  CodeWord entries_[kCapacity] = {};
};

// The frame shared by both contexts, in this order.
class LogicContextBase {
 public:
  // The opcode that the handler-return word holds: return from the ErrorHandler.
  static constexpr CodeWord kHandlerReturnOpcode = 93;

  // Stacks empty, every entry and word 0, the handler-return word 93.
  LogicContextBase() = default;
  // Deletes the blocks of the block list.
  virtual ~LogicContextBase();
  LogicContextBase(const LogicContextBase&) = delete;
  LogicContextBase& operator=(const LogicContextBase&) = delete;

  // ---- Frame (read and written by the interpreter, the loaders and the entry resolution) ----
  CodeWord* firstScanEntry = nullptr;     // light context: the first rung's code
  CodeWord* everyScanEntry = nullptr;     // light context: the Start label's rung
  CodeWord* resumeWord = nullptr;         // the instruction after the last suspend
  CodeWord* errorHandlerEntry = nullptr;  // null when the program has no ErrorHandler
  CodeWord* mainEntry = nullptr;          // full context: the MAIN block
  CodeWord* fbdMainEntry = nullptr;       // full context: the FBDMAIN block
  CodeWord* endAddress = nullptr;         // the closing words of the last block read (they hold 0: end)
  CodeWord handlerReturn = kHandlerReturnOpcode;  // a one-word program: return from the ErrorHandler
  WordStack returnStack;
  WordStack edgeTableStack;
  WordStack callTableStack;
  uint32_t inHandler = 0;    // 1 while the ErrorHandler runs
  uint32_t currentRung = 0;  // the rung being executed
  uint32_t spare[2] = {0, 0};

  // The address of the handler-return program.
  CodeWord* HandlerReturnProgram() { return &handlerReturn; }
  // Empties the three stacks.
  void ClearStacks() {
    returnStack.Clear();
    edgeTableStack.Clear();
    callTableStack.Clear();
  }

  // ---- Blocks ----
  // The blocks in program order (UTListNode::object is the CodeBlock).
  UTList& Blocks() { return blocks_; }
  const UTList& Blocks() const { return blocks_; }
  uint32_t BlockCount() const { return blocks_.Count(); }
  // Appends a block at the end of the list and takes ownership of it. Nothing else: linking and entries
  // are the loader's.
  void AddBlock(CodeBlock* block);
  // Unlinks a block (still the caller's afterwards); a block that is not in the list is left alone.
  void RemoveBlock(CodeBlock* block);
  // Deletes every block and empties the list.
  void DeleteBlocks();
  // The block of a list node (null for null).
  static CodeBlock* BlockOf(UTListNode* node);
  // False after the block list changed, until its blocks are prepared for the direct loop again (the
  // interpreter's RunLogic does it before it runs the context's code).
  bool BlocksPrepared() const { return blocksPrepared_; }
  void SetBlocksPrepared(bool prepared) { blocksPrepared_ = prepared; }

  // The context's error record (the section readers of the program fill it).
  ErrorRecord& GetErrorRecord() { return error_; }

 protected:
  UTList blocks_;
  ErrorRecord error_;
  bool blocksPrepared_ = false;
};

// The ladder program's context.
class LightLogicContext : public LogicContextBase {
 public:
  // The edge-instruction and call counters of rung compilation: 1 after construction and every clear.
  uint32_t edgeCount = 1;
  uint32_t callCount = 1;

  LightLogicContext() = default;
  ~LightLogicContext() override = default;

  // The rung at position n of the block list, counting from 1; the first rung for n <= 1; null when the
  // list has fewer than n rungs.
  CodeBlock* GetRung(uint32_t n) const;
  // Adds delta (wrapping in 32 bits) to the rung number of `rung` and of every rung after it. The rung
  // number is the operand of a rung's first instruction (its code word 1). Nothing happens when the rung
  // is not in the list.
  void RenumberFrom(int32_t delta, CodeBlock* rung);

  // Counters back to 1.
  void ResetCounters() {
    edgeCount = 1;
    callCount = 1;
  }
};

// The instruction-list program's context: the frame, then the accumulators and temporaries, then the three
// typed save stacks. Every object is a variable of the store's classes with the value 0 (Bools unforced).
class LogicContext : public LogicContextBase {
 public:
  static constexpr uint32_t kSaveStackCapacity = 100;

  template <typename T>
  struct SaveStack {
    uint32_t count = 0;  // occupied entries
    T entries[kSaveStackCapacity];
  };

  LogicContext() = default;
  ~LogicContext() override = default;

  BoolVariable boolAccumulator;
  DIntVariable dintAccumulator;
  DRealVariable drealAccumulator;
  DIntVariable dintSecond;
  DRealVariable drealSecond;
  BoolVariable boolSecond;
  BoolVariable boolThird;
  SaveStack<BoolVariable> boolSaveStack;
  SaveStack<DIntVariable> dintSaveStack;
  SaveStack<DRealVariable> drealSaveStack;

  // The counts of the three save stacks back to 0.
  void ResetSaveStacks() {
    boolSaveStack.count = 0;
    dintSaveStack.count = 0;
    drealSaveStack.count = 0;
  }

  // Run the MAIN and FBDMAIN blocks; 0 without running anything when the entry is null. Defined with the
  // interpreter.
  uint32_t RunMain();
  uint32_t RunFbdMain();
};

}  // namespace control
