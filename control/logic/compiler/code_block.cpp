// Code blocks, the compiler's shared state and instruction emission.
#include "control/logic/compiler/code_block.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/variables/variable.h"

namespace control {
namespace {

// The record shared by all compiler steps: functions here answer null, false or -1, and the reason
// is found here. A later failure overwrites an earlier one.
ErrorRecord g_compilerError;
CriticalSectionLock g_compileMutex;

Allocator* g_codeHeap = nullptr;
Allocator* g_arenaHeap = nullptr;
ArenaAllocator* g_cellArena = nullptr;
void* g_cellArenaBuffer = nullptr;
// Remembers where the buffer came from, since g_arenaHeap may be set differently by the time the
// arena is deleted.
bool g_cellArenaFromHeap = false;

// These temporaries are shared by all code blocks. Generated code refers to them by address, which
// IdentifyTemporary turns back into kind and index.
BoolVariable g_boolTemps[kTemporaryCount];
DIntVariable g_dintTemps[kTemporaryCount];
DRealVariable g_drealTemps[kTemporaryCount];
int32_t g_boolTempCount = 0;
int32_t g_dintTempCount = 0;
int32_t g_drealTempCount = 0;

uint32_t g_branchCells[kBranchCellCount];
int32_t g_branchDepth = 0;

CompileBinding* g_binding = nullptr;

// Bytes of the cell arena for a ladder program announcing `n` cells: 4-byte cells counted as elements, so
// the same number of cells fits whatever the arena's rounding.
size_t CellArenaBytes(uint16_t n) { return (static_cast<size_t>(n) * 4u + 44192u) * kPointerScale; }

// The heap's own record is preferred, as it tells more than the general code. The line is a
// parameter so that the record names the place of the failed request and not this helper.
void RecordAllocationFailure(const Allocator* heap, uint32_t line) {
  if (heap != nullptr && heap->GetErrorRecord().IsSet()) {
    g_compilerError = heap->GetErrorRecord();
  } else {
    g_compilerError.Set(kModuleRungCodeGen, line, kErrorHeapAllocation);
  }
}

void* HeapAllocate(size_t size) {
  if (g_codeHeap != nullptr) return g_codeHeap->Allocate(size);
  // malloc(0) may return null, which callers would take for exhausted memory, so at least one byte
  // is requested.
  return std::malloc(size == 0 ? 1 : size);
}

void* HeapReallocate(void* block, size_t size) {
  if (g_codeHeap != nullptr) return g_codeHeap->Reallocate(block, size);
  return std::realloc(block, size == 0 ? 1 : size);
}

void HeapFree(void* block) {
  if (block == nullptr) return;
  // The path follows the current code heap, not the block's origin. SetCodeHeap must therefore not
  // switch heaps while blocks from the earlier one are still in use.
  if (g_codeHeap != nullptr) {
    g_codeHeap->Free(block);
  } else {
    std::free(block);
  }
}

}  // namespace

// ---- Shared state --------------------------------------------------------------------------------------

ErrorRecord& CompilerError() { return g_compilerError; }
// The functions here do not take this lock themselves. Their state is plain globals, so callers
// that could overlap have to hold it around the whole compile.
CriticalSectionLock& CompileMutex() { return g_compileMutex; }

void SetCodeHeap(Allocator* heap) { g_codeHeap = heap; }
Allocator* GetCodeHeap() { return g_codeHeap; }
void SetArenaHeap(Allocator* heap) { g_arenaHeap = heap; }
Allocator* GetArenaHeap() { return g_arenaHeap; }

void* AllocateCodeMemory(size_t size) {
  void* block = HeapAllocate(size);
  if (block == nullptr) RecordAllocationFailure(g_codeHeap, __LINE__);
  return block;
}

void FreeCodeMemory(void* block) { HeapFree(block); }

bool CreateCellArena(uint16_t n) {
  // The old arena goes first, even if the new one then cannot be had. Cells handed out from it
  // must no longer be in use.
  DeleteCellArena();
  size_t bytes = CellArenaBytes(n);
  void* buffer = g_arenaHeap != nullptr ? g_arenaHeap->Allocate(bytes) : std::malloc(bytes);
  if (buffer == nullptr) {
    RecordAllocationFailure(g_arenaHeap, __LINE__);
    return false;
  }
  // Set before the arena object is created, because DeleteCellArena needs the origin to release
  // the buffer if that creation fails.
  g_cellArenaFromHeap = g_arenaHeap != nullptr;
  g_cellArenaBuffer = buffer;
  g_cellArena = new (std::nothrow) ArenaAllocator(buffer, static_cast<uint32_t>(bytes));
  if (g_cellArena == nullptr) {
    DeleteCellArena();
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, kErrorHeapAllocation);
    return false;
  }
  return true;
}

void DeleteCellArena() {
  delete g_cellArena;
  g_cellArena = nullptr;
  if (g_cellArenaBuffer != nullptr) {
    // A heap buffer goes back to the heap only while one is set. If none is, the buffer is left
    // alone, since free must not get a block that malloc did not return.
    if (g_cellArenaFromHeap && g_arenaHeap != nullptr) {
      g_arenaHeap->Free(g_cellArenaBuffer);
    } else if (!g_cellArenaFromHeap) {
      std::free(g_cellArenaBuffer);
    }
  }
  g_cellArenaBuffer = nullptr;
  g_cellArenaFromHeap = false;
}

void ResetArenas() {
  if (g_cellArena != nullptr) g_cellArena->Reset();
}

ArenaAllocator* GetCellArena() { return g_cellArena; }

// Moves arena, buffer and origin out together, so a later CreateCellArena or DeleteCellArena
// cannot free them. The caller owns them until AttachCellArena takes them back.
DetachedCellArena DetachCellArena() {
  DetachedCellArena detached{g_cellArena, g_cellArenaBuffer, g_cellArenaFromHeap};
  g_cellArena = nullptr;
  g_cellArenaBuffer = nullptr;
  g_cellArenaFromHeap = false;
  return detached;
}

void AttachCellArena(DetachedCellArena& detached) {
  DeleteCellArena();
  g_cellArena = detached.arena;
  g_cellArenaBuffer = detached.buffer;
  g_cellArenaFromHeap = detached.fromHeap;
  // Clearing the source leaves the globals as the only owner, so the buffer cannot be released
  // twice.
  detached = DetachedCellArena{};
}

uint32_t* AllocateStateCell() {
  // Without an arena the cell counts as not available, and both cases end in the same error. A
  // cell that is returned starts at 0.
  void* cell = g_cellArena != nullptr ? g_cellArena->Allocate(sizeof(uint32_t)) : nullptr;
  if (cell == nullptr) {
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, kErrorHeapAllocation);
    return nullptr;
  }
  *static_cast<uint32_t*>(cell) = 0;
  return static_cast<uint32_t*>(cell);
}

// Hands out indexes in rising order. Single temporaries are not given back; only ResetTemporaries
// starts again at 0. A full pool answers -1 with its own error code, 63 here, 64 and 65 for the
// other two kinds.
int32_t AllocBoolTemp() {
  if (g_boolTempCount >= static_cast<int32_t>(kTemporaryCount)) {
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, 63);
    return -1;
  }
  return g_boolTempCount++;
}

int32_t AllocDIntTemp() {
  if (g_dintTempCount >= static_cast<int32_t>(kTemporaryCount)) {
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, 64);
    return -1;
  }
  return g_dintTempCount++;
}

int32_t AllocDRealTemp() {
  if (g_drealTempCount >= static_cast<int32_t>(kTemporaryCount)) {
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, 65);
    return -1;
  }
  return g_drealTempCount++;
}

void ResetTemporaries() { g_boolTempCount = g_dintTempCount = g_drealTempCount = 0; }

BoolVariable* BoolTemp(uint32_t index) { return index < kTemporaryCount ? &g_boolTemps[index] : nullptr; }
DIntVariable* DIntTemp(uint32_t index) { return index < kTemporaryCount ? &g_dintTemps[index] : nullptr; }
DRealVariable* DRealTemp(uint32_t index) { return index < kTemporaryCount ? &g_drealTemps[index] : nullptr; }

// Compares the address with every temporary and answers kind 0 for bool, 1 for DINT and 2 for
// DREAL. When it returns false, kind and index are not written.
bool IdentifyTemporary(const void* address, uint32_t* kind, uint32_t* index) {
  for (uint32_t i = 0; i < kTemporaryCount; ++i) {
    if (address == &g_boolTemps[i]) {
      *kind = 0;
      *index = i;
      return true;
    }
    if (address == &g_dintTemps[i]) {
      *kind = 1;
      *index = i;
      return true;
    }
    if (address == &g_drealTemps[i]) {
      *kind = 2;
      *index = i;
      return true;
    }
  }
  return false;
}

int32_t PushBranch() {
  if (g_branchDepth >= static_cast<int32_t>(kBranchCellCount)) {
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, 66);
    return -1;
  }
  // Returns the index before the increment: the first push gives 0 and makes the depth 1,
  // CurrentBranch then answers 0, and the matching PopBranch returns 0 again.
  return g_branchDepth++;
}

// With no branch open this is -1, which BranchCell turns into null because the index wraps to a
// large unsigned value.
int32_t CurrentBranch() { return g_branchDepth - 1; }

int32_t PopBranch() {
  if (g_branchDepth == 0) {
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, 67);
    return -1;
  }
  return --g_branchDepth;
}

int32_t BranchDepth() { return g_branchDepth; }
void ResetBranches() { g_branchDepth = 0; }
uint32_t* BranchCell(uint32_t index) { return index < kBranchCellCount ? &g_branchCells[index] : nullptr; }

int32_t IdentifyBranchCell(const void* address) {
  for (uint32_t i = 0; i < kBranchCellCount; ++i) {
    if (address == &g_branchCells[i]) return static_cast<int32_t>(i);
  }
  return -1;
}

void SetCompileBinding(CompileBinding* binding) { g_binding = binding; }
CompileBinding* GetCompileBinding() { return g_binding; }

// Running numbers start at 1 because entry 0 of the descriptor tables stays empty. Without a
// binding the answer stays 1 and SetEdgeCount has no effect.
uint32_t GetEdgeCount() { return g_binding != nullptr ? g_binding->GetEdgeCount() : 1; }
void SetEdgeCount(uint32_t n) {
  if (g_binding != nullptr) g_binding->SetEdgeCount(n);
}
uint32_t GetCallCount() { return g_binding != nullptr ? g_binding->GetCallCount() : 1; }
void SetCallCount(uint32_t n) {
  if (g_binding != nullptr) g_binding->SetCallCount(n);
}

// ---- Code block ----------------------------------------------------------------------------------------

void* CodeBlock::operator new(size_t size) noexcept { return AllocateCodeMemory(size); }
void CodeBlock::operator delete(void* block) noexcept { FreeCodeMemory(block); }

CodeBlock::CodeBlock() {
  // Creating a block restarts the shared temporaries and branches, so a second block created while
  // the first is still being compiled would hand out the same indexes again.
  ResetTemporaries();
  ResetBranches();
  code_ = static_cast<CodeWord*>(AllocateCodeMemory(kBlockHeaderWords * sizeof(CodeWord)));
  // Set even when the allocation failed. A null code_ is the sign of an unusable block, and
  // InsertWords, FindEdgeInstruction and GetEndAddress test for it.
  length_ = kBlockHeaderWords;
  if (code_ != nullptr) code_[0] = code_[1] = 0;
}

CodeBlock::~CodeBlock() {
  FreeCodeMemory(code_);
  code_ = nullptr;
  if (callInstances_ != nullptr) {
    callInstances_->Clear();
    delete callInstances_;
    callInstances_ = nullptr;
  }
  // The objects are deleted one by one, while the array itself came from AllocateCodeMemory and
  // has to go back the same way.
  for (int32_t i = 0; i < ownedCount_; ++i) delete owned_[i];
  FreeCodeMemory(owned_);
  owned_ = nullptr;
  ownedCount_ = 0;
}

void CodeBlock::Generate(uint32_t position, uint32_t fileOpcode, int32_t count, CodeWord* operands, uint16_t id,
                         CallTarget* call, CodeWord* previous) {
  BaseCodeGenerator(this, position, fileOpcode, count, operands, id, call, previous);
}

// Opens a gap that the caller must fill, as its words still hold old contents. With length 10,
// position 4 and count 3, words 4 to 9 move to 7 to 12 and the length becomes 13. The block may
// move, so pointers into the code are stale afterwards.
bool CodeBlock::InsertWords(uint32_t position, uint32_t count) {
  if (code_ == nullptr || position > length_) {
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, kErrorHeapAllocation);
    return false;
  }
  // The result goes into a local first: on failure code_ still points to the old, intact block.
  auto* grown = static_cast<CodeWord*>(HeapReallocate(code_, (size_t{length_} + count) * sizeof(CodeWord)));
  if (grown == nullptr) {
    g_compilerError.Set(kModuleRungCodeGen, __LINE__, kErrorHeapAllocation);
    return false;
  }
  code_ = grown;
  // Source and target can overlap, hence memmove. At position == length_ nothing is moved and the
  // call simply appends.
  std::memmove(code_ + position + count, code_ + position, (length_ - position) * sizeof(CodeWord));
  length_ += count;
  return true;
}

void CodeBlock::EmitInstruction(uint32_t opcode, int32_t count, CodeWord* operands) {
  // Taken before InsertWords raises length_, so it still names the start of the new instruction
  // when Generate fills it.
  uint32_t position = length_;
  uint32_t words = InstructionLength(opcode);
  if (words == 0 || !InsertWords(position, words)) return;
  Generate(position, opcode, count, operands, 0, nullptr, nullptr);
}

void CodeBlock::InsertPowerRestore(uint32_t position) {
  // Position length_ is refused too: the restore word goes in front of an existing word and is
  // never appended.
  if (position >= length_) return;
  if (!InsertWords(position, 1)) return;
  code_[position] = op::kPowerRestore;
}

int32_t CodeBlock::OwnedCapacity() const {
  // Rounds the count up to a multiple of the growth step. If the step were 8, 9 objects would give
  // (9 + 7) / 8 * 8 = 16, and 0 objects give 0.
  return static_cast<int32_t>((static_cast<uint32_t>(ownedCount_) + kOwnedGrowth - 1) / kOwnedGrowth *
                              kOwnedGrowth);
}

bool CodeBlock::AddOwnedObject(Variable* object) {
  // No capacity is stored: a count that is a multiple of the step means the array is full, or not
  // there yet when the count is 0. The count must therefore grow only through this method.
  if (ownedCount_ % static_cast<int32_t>(kOwnedGrowth) == 0) {
    size_t entries = static_cast<size_t>(ownedCount_) + kOwnedGrowth;
    auto* grown = static_cast<Variable**>(AllocateCodeMemory(entries * sizeof(Variable*)));
    // The old array is still in place, so the block stays valid, and the object that was not added
    // remains the caller's.
    if (grown == nullptr) return false;
    if (ownedCount_ > 0) std::memcpy(grown, owned_, static_cast<size_t>(ownedCount_) * sizeof(Variable*));
    FreeCodeMemory(owned_);
    owned_ = grown;
  }
  owned_[ownedCount_++] = object;
  return true;
}

// Steps from instruction to instruction by length, so an operand word that happens to equal an
// edge opcode is not taken for one. The id is compared with the word after the opcode.
CodeWord* CodeBlock::FindEdgeInstruction(uint16_t id) {
  if (code_ == nullptr) return nullptr;
  uint32_t at = 0;
  while (at < length_) {
    uint32_t opcode = static_cast<uint32_t>(OpcodeOfWord(code_[at]));
    uint32_t words = CodeLength(opcode);
    // A length of 0 would loop forever, and an instruction reaching past the end would be read
    // outside the block, so both end the search.
    if (words == 0 || at + words > length_) return nullptr;
    if ((opcode == op::kEdgeRise || opcode == op::kEdgeFall) && code_[at + 1] == id) return &code_[at];
    at += words;
  }
  return nullptr;
}

// Counts back by the length of a kReturnIf instruction, without looking at the opcode there. The
// result only means something once the block ends with that instruction, and only until the next
// insertion.
CodeWord* CodeBlock::GetEndAddress() {
  uint32_t words = FileInstructionLength(op::kReturnIf);
  return code_ != nullptr && length_ >= words ? code_ + (length_ - words) : nullptr;
}

}  // namespace control
