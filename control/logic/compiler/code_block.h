// Compiled control code and the blocks that hold it.
//
// The ladder rungs and instruction-list blocks of a control program are compiled into arrays of
// pointer-sized code words. An instruction is an opcode word followed by a fixed number of operand
// words; the number is given by the opcode (InstructionLength for the opcodes the compiler reads from the
// program, CodeLength for every opcode that can stand in compiled code). An operand word holds the
// address of a variable object or cell, the address of a label-table slot, an absolute code address or a
// small immediate. Instruction lengths, jumps and fault offsets count in code words.
//
// A CodeBlock owns one code array and the constant objects made while compiling it. Words 0 and 1 of every
// block form a header instruction; compiled code begins at word 2. Instructions are not only appended:
// the words of an instruction are reserved at an insertion position, and access instructions for its
// operands are put before it (inputs) or after it (outputs).
//
// The compiler's shared state (error record, heaps, cell arena, temporaries, branch stack, constant
// buffers) is process-wide; only one compilation runs at a time (CompileLock).
//
// Failures set the compiler error record (CompilerError) and return; nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/base/error_record.h"
#include "control/base/locks.h"
#include "ipc/wire/ut_list.h"

namespace control {

class Allocator;
class ArenaAllocator;
class Variable;
class BoolVariable;
class DIntVariable;
class DRealVariable;
class CallTarget;
class ProgramUnitList;

// One word of compiled code: wide enough for an address.
using CodeWord = uintptr_t;
static_assert(sizeof(CodeWord) == sizeof(void*));

// Most operands one instruction takes (a label reference counts twice).
inline constexpr uint32_t kMaxOperands = 25;
// Temporaries of each kind that one file instruction may use.
inline constexpr uint32_t kTemporaryCount = 25;
// Branch cells (deepest nesting of branches).
inline constexpr uint32_t kBranchCellCount = 25;
// Words of a block's header instruction.
inline constexpr uint32_t kBlockHeaderWords = 2;
// Highest opcode that has a place in the tables below.
inline constexpr uint32_t kHighestOpcode = 298;

// ---- Opcodes -----------------------------------------------------------------------------------------
// File opcodes (as the program's instruction records name them) and interpreter opcodes (as compiled
// code holds them) share one number space; typed forms of one operation are consecutive in the order
// Bool, DInt, DReal.
namespace op {
// Flow and ladder structure.
inline constexpr uint32_t kEnd = 0;            // [0, unused]
inline constexpr uint32_t kRungStart = 1;      // [1, rung number]
inline constexpr uint32_t kSuspend = 2;        // [2, rung number]
inline constexpr uint32_t kJump = 3;           // [3, code address]
inline constexpr uint32_t kLink = 4;           // [4, unused] no operation
inline constexpr uint32_t kBranchOpen = 5;     // [5, branch cell]
inline constexpr uint32_t kBranchNext = 6;     // [6, branch cell]
inline constexpr uint32_t kBranchClose = 7;    // [7, branch cell]
inline constexpr uint32_t kJumpLabel = 8;      // [8, label slot]
inline constexpr uint32_t kCall = 9;           // [9, label slot]
inline constexpr uint32_t kReturnIf = 10;      // [10]
inline constexpr uint32_t kContact = 11;       // [11, Bool]
inline constexpr uint32_t kContactNot = 12;    // [12, Bool]
inline constexpr uint32_t kEdgeRise = 13;      // [13, id, Bool, edge cell]
inline constexpr uint32_t kEdgeFall = 14;      // [14, id, Bool, edge cell]
inline constexpr uint32_t kCoil = 15;          // [15, Bool]
inline constexpr uint32_t kCoilNot = 16;       // [16, Bool]
inline constexpr uint32_t kCoilSet = 17;       // [17, Bool]
inline constexpr uint32_t kCoilReset = 18;     // [18, Bool]
// Comparison contacts, DInt then DReal: [op, a, b].
inline constexpr uint32_t kCmpEq = 19;
inline constexpr uint32_t kCmpNe = 21;
inline constexpr uint32_t kCmpLe = 23;
inline constexpr uint32_t kCmpLt = 25;
inline constexpr uint32_t kCmpGt = 27;
inline constexpr uint32_t kCmpGe = 29;
// Bitwise: [op, a, b, c]; scalar, three arrays, array with scalar.
inline constexpr uint32_t kAnd = 31;
inline constexpr uint32_t kOr = 34;
inline constexpr uint32_t kXor = 37;
inline constexpr uint32_t kNot = 40;           // [40, a, b]
inline constexpr uint32_t kNotArray = 41;      // [41, a, b]
inline constexpr uint32_t kShiftLeft = 42;     // [op, a, n, c]; op + 1 arrays
inline constexpr uint32_t kShiftRight = 44;
inline constexpr uint32_t kRotateLeft = 46;
inline constexpr uint32_t kRotateRight = 48;
// Timers and counters: [op, Timer or Counter].
inline constexpr uint32_t kTimerOn = 50;
inline constexpr uint32_t kTimerOff = 51;
inline constexpr uint32_t kTimerPulse = 52;
inline constexpr uint32_t kCountUp = 53;
inline constexpr uint32_t kCountDown = 54;
inline constexpr uint32_t kCountUpDown = 55;
// Arithmetic: [op, a, b, c], DInt then DReal.
inline constexpr uint32_t kAdd = 56;
inline constexpr uint32_t kSub = 58;
inline constexpr uint32_t kMul = 60;
inline constexpr uint32_t kDiv = 62;
inline constexpr uint32_t kMod = 64;
// Moves: [op, source, destination].
inline constexpr uint32_t kMoveDInt = 65;
inline constexpr uint32_t kMoveDReal = 66;
inline constexpr uint32_t kMoveBoolArray = 67;
inline constexpr uint32_t kMoveDIntArray = 68;
inline constexpr uint32_t kMoveDRealArray = 69;
inline constexpr uint32_t kCallOperation = 70;   // [70, object]
// Element access, one dimension: [op, array, index, variable]; read (even) and write (odd).
inline constexpr uint32_t kReadBoolElement = 72;
inline constexpr uint32_t kWriteBoolElement = 73;
inline constexpr uint32_t kReadDIntElement = 74;
inline constexpr uint32_t kWriteDIntElement = 75;
inline constexpr uint32_t kReadDRealElement = 76;
inline constexpr uint32_t kWriteDRealElement = 77;
// Bit, byte and 16-bit word of a DInt (or of a DInt array, +2): [op, source, selector, variable].
inline constexpr uint32_t kReadBit = 78;
inline constexpr uint32_t kWriteBit = 79;
inline constexpr uint32_t kReadArrayBit = 80;
inline constexpr uint32_t kWriteArrayBit = 81;
inline constexpr uint32_t kReadByte = 82;
inline constexpr uint32_t kWriteByte = 83;
inline constexpr uint32_t kReadArrayByte = 84;
inline constexpr uint32_t kWriteArrayByte = 85;
inline constexpr uint32_t kReadWord = 86;
inline constexpr uint32_t kWriteWord = 87;
inline constexpr uint32_t kReadArrayWord = 88;
inline constexpr uint32_t kWriteArrayWord = 89;
// Conversions: [op, source, destination].
inline constexpr uint32_t kDIntToDReal = 90;
inline constexpr uint32_t kDRealToDInt = 91;
inline constexpr uint32_t kMoveDRealToDInt = 92;
inline constexpr uint32_t kHandlerReturn = 93;   // [93]
inline constexpr uint32_t kPowerRestore = 94;    // [94]
inline constexpr uint32_t kCfbCall = 95;         // [95, call object]
inline constexpr uint32_t kIncrement = 96;       // [96, DInt]
inline constexpr uint32_t kDecrement = 97;       // [97, DInt]
inline constexpr uint32_t kToBcd = 98;           // [98, source, destination]
inline constexpr uint32_t kFromBcd = 99;         // [99, source, destination]
inline constexpr uint32_t kBlockCopy = 100;      // [100, source, start, start, count, destination]
inline constexpr uint32_t kFill = 101;           // [101, value, start, count, array]
// File forms of coils (compiled as 15, 17, 18).
inline constexpr uint32_t kFileCoil = 102;
inline constexpr uint32_t kFileCoilSet = 103;
inline constexpr uint32_t kFileCoilReset = 104;
// Element access, two dimensions: [op, array, row, column, variable].
inline constexpr uint32_t kRead2DBoolElement = 105;
inline constexpr uint32_t kWrite2DBoolElement = 106;
inline constexpr uint32_t kRead2DDIntElement = 107;
inline constexpr uint32_t kWrite2DDIntElement = 108;
inline constexpr uint32_t kRead2DDRealElement = 109;
inline constexpr uint32_t kWrite2DDRealElement = 110;
// Fused branch steps: [op, branch cell, Bool].
inline constexpr uint32_t kOpenContact = 111;
inline constexpr uint32_t kOpenContactNot = 112;
inline constexpr uint32_t kOpenCoil = 113;
inline constexpr uint32_t kOpenCoilNot = 114;
inline constexpr uint32_t kNextContact = 115;
inline constexpr uint32_t kNextContactNot = 116;
inline constexpr uint32_t kNextCoil = 117;
inline constexpr uint32_t kNextCoilNot = 118;
inline constexpr uint32_t kCloseContact = 119;
inline constexpr uint32_t kCloseContactNot = 120;
inline constexpr uint32_t kCloseCoil = 121;
inline constexpr uint32_t kCloseCoilNot = 122;
inline constexpr uint32_t kNextCloseContact = 123;
inline constexpr uint32_t kNextCloseContactNot = 124;
inline constexpr uint32_t kNextCloseCoil = 125;
inline constexpr uint32_t kNextCloseCoilNot = 126;
inline constexpr uint32_t kMoveString = 127;          // [127, source, destination]
inline constexpr uint32_t kDIntArrayToString = 128;
inline constexpr uint32_t kStringToDIntArray = 129;
// Date and time arithmetic: [op, a, b, c].
inline constexpr uint32_t kAddDateTime = 130;
inline constexpr uint32_t kSubDateTime = 131;
inline constexpr uint32_t kAddTime = 132;
inline constexpr uint32_t kSubTime = 133;
inline constexpr uint32_t kReturn = 134;              // [134]
inline constexpr uint32_t kCallBlock = 136;           // [136, label slot]
inline constexpr uint32_t kIlEdgeContact = 239;       // emitted, no interpreter instruction
inline constexpr uint32_t kAssign = 252;              // [252, source, destination]
inline constexpr uint32_t kBodyEdgeRise = 256;        // [256, id, Bool, n]
inline constexpr uint32_t kBodyEdgeFall = 257;        // [257, id, Bool, n]
inline constexpr uint32_t kBodyCfbCall = 258;         // [258, call object, n]
inline constexpr uint32_t kUdfbCall = 259;            // [259, label slot, cell table, unit table]
}  // namespace op

// ---- Prepared code ------------------------------------------------------------------------------------
// Code that is linked into a running program is prepared for execution once: each opcode word then holds
// the address of its handler in the interpreter (low 48 bits), the opcode (bits 48..56), the number of
// contacts a superinstruction that starts there stands for (bits 57..61, 0 for a plain instruction),
// whether the coil behind them belongs to it (bit 62) and the prepared mark (bit 63); the head of a
// rung's network (a rung start) keeps the network's shape in bits 57..62 instead. Lengths, operands,
// jumps and label slots stay as they were. Everything that reads an opcode back from code reads it
// through OpcodeOfWord, which answers the opcode of a prepared word and a plain opcode word as it is.
inline constexpr CodeWord kPreparedMark = CodeWord{1} << 63;
inline constexpr CodeWord kHandlerAddressMask = (CodeWord{1} << 48) - 1;
inline constexpr uint32_t kPreparedOpcodeShift = 48;
inline constexpr uint32_t kPreparedRunShift = 57;
inline constexpr uint32_t kPreparedRunLimit = 31;
inline constexpr CodeWord kPreparedCoilMark = CodeWord{1} << 62;
inline constexpr CodeWord OpcodeOfWord(CodeWord word) {
  return (word & kPreparedMark) != 0 ? (word >> kPreparedOpcodeShift) & 0x1FF : word;
}
inline constexpr bool IsPreparedWord(CodeWord word) { return (word & kPreparedMark) != 0; }

// The name of an opcode in disassembly ("CONTACT", "ADD.I", ...); "OP<n>" for a number without a name.
std::string_view OpcodeName(uint32_t opcode);

// ---- Instruction lengths -----------------------------------------------------------------------------
// Words that a file opcode reserves, opcode word included; 0 for an opcode without a length. No side
// effect.
uint32_t FileInstructionLength(uint32_t opcode);
// The same, but an opcode without a length also records 68 "Bad OpCode" (module 3004) in the compiler
// error record.
uint32_t InstructionLength(uint32_t opcode);
// Words that an instruction with this opcode word occupies in compiled code: the file length for the
// opcodes that are compiled as themselves, the length of the file form for the typed forms the generator
// chooses (the pop instructions 194-196 that open the six words of a deferred operation count 2), and 0
// for a word that never stands in compiled code as an opcode. Walking compiled code by these lengths
// lands on every instruction the interpreter executes.
uint32_t CodeLength(uint32_t opcode);

// ---- Process-wide compiler state ---------------------------------------------------------------------
// The compiler error record (module 3004 or 10002 for the compiler's own failures).
ErrorRecord& CompilerError();
// True once the compiler's error record is set.
inline bool CompileFailed() { return CompilerError().IsSet() != 0; }

// The code word of an address, the variable a word addresses and a type code as the signed number the
// generators compare.
inline CodeWord Address(const void* p) { return reinterpret_cast<CodeWord>(p); }
inline Variable* AsVariable(CodeWord word) { return reinterpret_cast<Variable*>(word); }
inline constexpr int32_t TypeNumber(uint32_t type) { return static_cast<int32_t>(type); }

// Only one compilation at a time: program loads, run-mode store reloads and run-mode edits take it
// around everything that compiles (temporaries, branch depth, constant buffers, counters are shared). The
// lock is recursive: a loader that holds it may call compiling routines that take it again.
CriticalSectionLock& CompileMutex();
class CompileLock {
 public:
  CompileLock() { CompileMutex().Acquire(); }
  ~CompileLock() { CompileMutex().Release(); }
  CompileLock(const CompileLock&) = delete;
  CompileLock& operator=(const CompileLock&) = delete;
};

// Heaps. The code heap holds every code array and block object; without one the process heap serves.
void SetCodeHeap(Allocator* heap);
Allocator* GetCodeHeap();
// The backing store of the cell arena.
void SetArenaHeap(Allocator* heap);
Allocator* GetArenaHeap();
// Through the code heap; a failed allocation copies the heap's error record into the compiler error
// record when that record is set, else records 65533.
void* AllocateCodeMemory(size_t size);
void FreeCodeMemory(void* block);

// The cell arena: 4-byte state cells of edge instructions and function-block calls. Created per ladder
// program over (n x 4 + 44192) bytes of the arena heap (a pointer-sized multiple on this host).
bool CreateCellArena(uint16_t n);
void DeleteCellArena();
void ResetArenas();
ArenaAllocator* GetCellArena();
// A cell arena taken out of the compiler, with the buffer behind it. A store reload detaches the running
// program's arena (its cells stay valid, the running code keeps using them) and creates one for the
// incoming program; when the incoming program fails it attaches the old one again, which deletes the
// incoming one. After a switch, detach the incoming arena, attach the old one and attach the incoming one:
// the old one is deleted.
struct DetachedCellArena {
  ArenaAllocator* arena = nullptr;
  void* buffer = nullptr;
  bool fromHeap = false;
};
// Takes the current arena out; the compiler then has none (an empty handle when it had none).
DetachedCellArena DetachCellArena();
// Deletes the current arena (through the arena heap, which must still be the one it came from) and makes
// `detached` current; `detached` is left empty.
void AttachCellArena(DetachedCellArena& detached);
// One zeroed 4-byte state cell from the cell arena; null with 65533 recorded (module 3004) when the arena
// is missing or exhausted.
uint32_t* AllocateStateCell();

// Temporaries: the index of the next free temporary, or -1 with 63/64/65 recorded.
int32_t AllocBoolTemp();
int32_t AllocDIntTemp();
int32_t AllocDRealTemp();
// Sets the three counters back to 0 (before each file instruction).
void ResetTemporaries();
BoolVariable* BoolTemp(uint32_t index);
DIntVariable* DIntTemp(uint32_t index);
DRealVariable* DRealTemp(uint32_t index);
// Which temporary an address is: kind 0 Bool, 1 DInt, 2 DReal and its index; false for other addresses.
bool IdentifyTemporary(const void* address, uint32_t* kind, uint32_t* index);

// Branch stack of ladder rungs.
int32_t PushBranch();     // index, or -1 with 66 recorded
int32_t CurrentBranch();  // depth - 1, no check
int32_t PopBranch();      // new depth, or -1 with 67 recorded
int32_t BranchDepth();
void ResetBranches();
uint32_t* BranchCell(uint32_t index);
// The index of a branch cell, -1 for other addresses.
int32_t IdentifyBranchCell(const void* address);

// ---- What the compiler needs of the program being built ----------------------------------------------
// The loader installs one binding for the program store it builds (the incoming store during a run-mode
// store reload); the compiler reads variables, label slots, the unit lists and the light context's
// counters through it.
class CompileBinding {
 public:
  virtual ~CompileBinding() = default;
  // The variable with this id, null when there is none.
  virtual Variable* GetVariable(uint32_t id) = 0;
  // The label slot or IL label slot, null when the id is out of range.
  virtual CodeWord* GetLabelSlot(uint32_t id) = 0;
  virtual CodeWord* GetIlLabelSlot(uint32_t id) = 0;
  // The unit list of the program being built, and that of the active program (null when none is
  // running or it is the same list).
  virtual ProgramUnitList* GetUnitList() = 0;
  virtual ProgramUnitList* GetActiveUnitList() = 0;
  // The edge-instruction and call counters of the light logic context.
  virtual uint32_t GetEdgeCount() = 0;
  virtual void SetEdgeCount(uint32_t n) = 0;
  virtual uint32_t GetCallCount() = 0;
  virtual void SetCallCount(uint32_t n) = 0;
};
void SetCompileBinding(CompileBinding* binding);
CompileBinding* GetCompileBinding();

// Counters of the light logic context through the binding (1 without a binding).
uint32_t GetEdgeCount();
void SetEdgeCount(uint32_t n);
uint32_t GetCallCount();
void SetCallCount(uint32_t n);

// ---- Code block --------------------------------------------------------------------------------------
class CodeBlock : public UTListObject {
 public:
  static constexpr uint16_t kNoBlockId = 0xFFFF;
  static constexpr uint32_t kOwnedGrowth = 25;

  // Block objects live in the code heap; a failed allocation gives null.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Resets the temporaries and the branch depth; length 2, two words from the code heap (null code with
  // the error recorded when that fails).
  CodeBlock();
  // Frees the code, the call-instance list (not the call objects) and every owned object.
  ~CodeBlock() override;
  CodeBlock(const CodeBlock&) = delete;
  CodeBlock& operator=(const CodeBlock&) = delete;

  // Writes the instruction for `fileOpcode` into the words reserved at `position`. The base block runs
  // the base code generator.
  virtual void Generate(uint32_t position, uint32_t fileOpcode, int32_t count, CodeWord* operands, uint16_t id,
                        CallTarget* call, CodeWord* previous);

  // Room for `count` words at `position` (the words there keep what they held). False with 65533
  // recorded when the code cannot grow.
  bool InsertWords(uint32_t position, uint32_t count);
  // Appends one instruction (reserve, then Generate).
  void EmitInstruction(uint32_t opcode, int32_t count, CodeWord* operands);
  // One power-restore word at `position` unless it is the end of the code.
  void InsertPowerRestore(uint32_t position);
  // Takes ownership of a constant object; false when the owned array cannot grow.
  bool AddOwnedObject(Variable* object);
  // The first edge contact 13/14 whose id word equals `id`, or null.
  CodeWord* FindEdgeInstruction(uint16_t id);

  CodeWord* Code() { return code_; }
  const CodeWord* Code() const { return code_; }
  uint32_t Length() const { return length_; }
  CodeWord& Word(uint32_t index) { return code_[index]; }
  CodeWord Word(uint32_t index) const { return code_[index]; }
  // Address of the last instruction slot (length - InstructionLength(10) words into the code).
  CodeWord* GetEndAddress();

  uint16_t GetBlockId() const { return blockId_; }
  void SetBlockId(uint16_t id) { blockId_ = id; }
  uint32_t GetUdfbId() const { return udfbId_; }
  void SetUdfbId(uint32_t id) { udfbId_ = id; }
  uint8_t GetBodyFlag() const { return bodyFlag_; }
  void SetBodyFlag(uint8_t flag) { bodyFlag_ = flag; }
  UTList* GetCallInstances() { return callInstances_; }
  void SetCallInstances(UTList* list) { callInstances_ = list; }
  int32_t OwnedCount() const { return ownedCount_; }
  Variable* OwnedObject(int32_t index) const { return owned_[index]; }
  // The owned array's capacity (a multiple of 25).
  int32_t OwnedCapacity() const;

 protected:
  CodeWord* code_ = nullptr;
  uint32_t length_ = 0;
  uint16_t blockId_ = kNoBlockId;
  uint32_t udfbId_ = 0;
  UTList* callInstances_ = nullptr;
  Variable** owned_ = nullptr;
  int32_t ownedCount_ = 0;
  uint8_t bodyFlag_ = 0;
};

// The base code generator (the Generate of the base block); usable by derived generators.
void BaseCodeGenerator(CodeBlock* block, uint32_t position, uint32_t fileOpcode, int32_t count,
                       CodeWord* operands, uint16_t id, CallTarget* call, CodeWord* previous);

}  // namespace control
