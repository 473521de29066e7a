// Call descriptors of user function blocks, the program unit list that holds them, and the single slot
// through which a run-mode edit waits for the scan boundary.
//
// A user function-block body is compiled once, but each call of it keeps its own state: the edge cells of
// the body's edge instructions and the call objects of the calls inside the body. A CallDescriptor holds
// that per-call state in two tables indexed by the running numbers the compiler gives them (from 1;
// entry 0 stays empty). The call instruction hands both tables to the interpreter. Descriptors are kept
// in the program store's ProgramUnitList under a 32-bit id; on a reload a new descriptor takes over, by
// key, the cells of the old descriptor with the same id, so edge states survive.
#pragma once

#include <atomic>
#include <cstdint>

#include "control/logic/compiler/code_block.h"

namespace control {

class Allocator;
class CallTarget;

class CallDescriptor {
 public:
  // All tables empty; the id 0.
  CallDescriptor() = default;
  // Clear.
  ~CallDescriptor();
  CallDescriptor(const CallDescriptor&) = delete;
  CallDescriptor& operator=(const CallDescriptor&) = delete;

  uint32_t GetId() const { return id_; }
  void SetId(uint32_t id) { id_ = id; }
  // The source of the two tables; without one the process heap serves.
  void SetAllocator(Allocator* allocator) { allocator_ = allocator; }

  // Reallocate a table to n entries (allocate when there is none); entries from the old count up to n - 1
  // are set to 0 and the count becomes n. False, with the table unchanged, when there is no memory.
  bool ResizeCells(uint32_t n);
  bool ResizeUnits(uint32_t n);

  // Stores the entry and remembers which key (unit id) it belongs to. False when the index is outside the
  // table, the entry is already set, or the list node cannot be had.
  bool SetCell(uint32_t index, uint32_t key, uint32_t* cell);
  bool SetUnit(uint32_t index, uint32_t unitId, CallTarget* call);

  // The cell of an index, null outside the table.
  uint32_t* GetCell(uint32_t index) const { return index < cellCount_ ? cells_[index] : nullptr; }
  // The address of a unit-table entry, null outside the table.
  CallTarget** GetUnitSlot(uint32_t index) const { return index < unitCount_ ? &units_[index] : nullptr; }

  // The index that the first node with the key (unit id) names; 0 when none (indexes start at 1).
  uint32_t FindCellIndex(uint32_t key) const;
  uint32_t FindUnitIndex(uint32_t unitId) const;

  // The table pointers: the operand words of the call instruction.
  uint32_t** GetCellTable() const { return cells_; }
  CallTarget** GetUnitTable() const { return units_; }
  uint32_t GetCellCount() const { return cellCount_; }
  uint32_t GetUnitCount() const { return unitCount_; }

  // Frees both tables and both lists; counts 0.
  void Clear();

 private:
  struct IndexNode {
    uint32_t key;
    uint32_t index;
    IndexNode* next;
  };

  void* Reallocate(void* block, size_t bytes);
  void Free(void* block);
  static bool Append(IndexNode** head, uint32_t key, uint32_t index);
  static uint32_t Find(const IndexNode* head, uint32_t key);
  static void FreeList(IndexNode** head);

  uint32_t id_ = 0;
  uint32_t** cells_ = nullptr;
  uint32_t cellCount_ = 0;
  CallTarget** units_ = nullptr;
  uint32_t unitCount_ = 0;
  IndexNode* keys_ = nullptr;
  IndexNode* unitIds_ = nullptr;
  Allocator* allocator_ = nullptr;
};

// The callable program units of a program store, keyed by descriptor id. Owns its descriptors.
class ProgramUnitList {
 public:
  ProgramUnitList() = default;
  // Clear.
  ~ProgramUnitList();
  ProgramUnitList(const ProgramUnitList&) = delete;
  ProgramUnitList& operator=(const ProgramUnitList&) = delete;

  // Deletes every node with its descriptor; first word 0.
  void Clear();
  // Appends {id, descriptor} and sets isNew when no node has the id; otherwise isNew is false and nothing
  // is stored (the caller keeps the descriptor). False only when the node cannot be had.
  bool Register(uint32_t id, CallDescriptor* descriptor, bool* isNew);
  // The descriptor of the first node with the id, or null.
  CallDescriptor* Find(uint32_t id) const;
  // The first positive index that any descriptor (in list order) answers, else 0.
  uint32_t FindCellIndex(uint32_t key) const;
  uint32_t FindUnitIndex(uint32_t unitId) const;

  uint32_t Count() const;
  uint32_t GetFirstWord() const { return firstWord_; }

 private:
  struct Node {
    uint32_t id;
    CallDescriptor* descriptor;
    Node* next;
  };

  uint32_t firstWord_ = 0;
  Node* head_ = nullptr;
};

// ---- Run-mode edit slot --------------------------------------------------------------------------------
// A prepared run-mode edit. Run executes it at the scan boundary (running: the controller's running flag)
// and answers the edit's status.
class RunModeEdit {
 public:
  virtual ~RunModeEdit() = default;
  virtual uint32_t Run(uint32_t running) = 0;
  // False while the edit holds the slot but is still being prepared: the controller then leaves it in
  // the slot and answers 13.
  virtual bool Ready() const { return true; }
  // The program the edit was prepared against is going away: forget what the edit holds without touching
  // that program's rung list or code.
  virtual void Discard() {}
};

// Status of both slot operations when the slot is not as they need it.
inline constexpr uint32_t kEditSlotBusy = 13;

// 13 when an edit is already pending, else stores the edit and answers 0. The edit stays the caller's.
uint32_t ReserveRunModeEdit(RunModeEdit* edit);
// 13 when no edit is pending or the pending one is not ready yet; else runs it, empties the slot and
// answers its status.
uint32_t RunPendingEdit(uint32_t running);
// Empties the slot and lets the edit that was pending forget what it prepared (a program load or clear
// that deletes the rungs the edit names). The caller holds the compile lock.
void DiscardPendingRunModeEdit();
// Takes a reserved edit back out of the slot when it is still pending (a caller whose command could not
// be queued); true when it was.
bool WithdrawRunModeEdit(RunModeEdit* edit);
// The pending edit, null when none.
RunModeEdit* PendingRunModeEdit();

}  // namespace control
