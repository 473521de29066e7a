// Call descriptors, the program unit list and the run-mode edit slot.
#include "control/logic/compiler/call_descriptor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "control/base/allocator.h"

namespace control {

// ---- Call descriptor -----------------------------------------------------------------------------------

CallDescriptor::~CallDescriptor() { Clear(); }

// The allocator has to be chosen before the first resize and kept until Clear, because Free picks
// its path by the current allocator_. On the process heap a size of 0 becomes 1, since realloc
// with 0 may free the block and return null, which would look like a failure.
void* CallDescriptor::Reallocate(void* block, size_t bytes) {
  if (allocator_ != nullptr) {
    return block == nullptr ? allocator_->Allocate(bytes) : allocator_->Reallocate(block, bytes);
  }
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void CallDescriptor::Free(void* block) {
  if (block == nullptr) return;
  if (allocator_ != nullptr) {
    allocator_->Free(block);
  } else {
    std::free(block);
  }
}

// Growing from 3 to 5 keeps entries 0 to 2 and nulls 3 and 4; shrinking just drops the tail. The
// block may move, so a pointer taken earlier from GetCellTable is stale after a resize.
bool CallDescriptor::ResizeCells(uint32_t n) {
  auto* table = static_cast<uint32_t**>(Reallocate(cells_, size_t{n} * sizeof(uint32_t*)));
  // Null counts as failure only when entries were asked for. The members are still unchanged here,
  // so the old table stays usable.
  if (table == nullptr && n != 0) return false;
  for (uint32_t i = cellCount_; i < n; ++i) table[i] = nullptr;
  cells_ = table;
  cellCount_ = n;
  return true;
}

// Works as ResizeCells does. Call objects behind dropped entries are not deleted, and addresses
// from GetUnitSlot are stale afterwards.
bool CallDescriptor::ResizeUnits(uint32_t n) {
  auto* table = static_cast<CallTarget**>(Reallocate(units_, size_t{n} * sizeof(CallTarget*)));
  if (table == nullptr && n != 0) return false;
  for (uint32_t i = unitCount_; i < n; ++i) table[i] = nullptr;
  units_ = table;
  unitCount_ = n;
  return true;
}

// Adds at the tail, so for a key entered twice Find answers the index entered first. Walking the
// address of each link makes the empty list no special case.
bool CallDescriptor::Append(IndexNode** head, uint32_t key, uint32_t index) {
  auto* node = new (std::nothrow) IndexNode{key, index, nullptr};
  if (node == nullptr) return false;
  IndexNode** at = head;
  while (*at != nullptr) at = &(*at)->next;
  *at = node;
  return true;
}

// The 0 for "not found" is why entry 0 must stay unused: a key stored there could not be told from
// a missing one.
uint32_t CallDescriptor::Find(const IndexNode* head, uint32_t key) {
  for (const IndexNode* n = head; n != nullptr; n = n->next) {
    if (n->key == key) return n->index;
  }
  return 0;
}

void CallDescriptor::FreeList(IndexNode** head) {
  while (*head != nullptr) {
    IndexNode* next = (*head)->next;
    delete *head;
    *head = next;
  }
}

bool CallDescriptor::SetCell(uint32_t index, uint32_t key, uint32_t* cell) {
  if (index >= cellCount_ || cells_[index] != nullptr) return false;
  // The node comes before the table entry: if it cannot be had, the entry is still null and the
  // same index can be tried again.
  if (!Append(&keys_, key, index)) return false;
  cells_[index] = cell;
  return true;
}

bool CallDescriptor::SetUnit(uint32_t index, uint32_t unitId, CallTarget* call) {
  if (index >= unitCount_ || units_[index] != nullptr) return false;
  if (!Append(&unitIds_, unitId, index)) return false;
  units_[index] = call;
  return true;
}

uint32_t CallDescriptor::FindCellIndex(uint32_t key) const { return Find(keys_, key); }
uint32_t CallDescriptor::FindUnitIndex(uint32_t unitId) const { return Find(unitIds_, unitId); }

// Frees the tables and lists but not the cells and call objects they point to. The id and the
// allocator stay set, so the descriptor can be filled again.
void CallDescriptor::Clear() {
  Free(cells_);
  Free(units_);
  cells_ = nullptr;
  units_ = nullptr;
  cellCount_ = unitCount_ = 0;
  FreeList(&keys_);
  FreeList(&unitIds_);
}

// ---- Program unit list ---------------------------------------------------------------------------------

ProgramUnitList::~ProgramUnitList() { Clear(); }

void ProgramUnitList::Clear() {
  while (head_ != nullptr) {
    Node* next = head_->next;
    delete head_->descriptor;
    delete head_;
    head_ = next;
  }
  firstWord_ = 0;
}

// The list takes ownership only when isNew comes back true. After Register(7, a), a call
// Register(7, b) returns true with isNew false: a stays listed and b is still the caller's to
// delete.
bool ProgramUnitList::Register(uint32_t id, CallDescriptor* descriptor, bool* isNew) {
  Node** at = &head_;
  while (*at != nullptr) {
    if ((*at)->id == id) {
      *isNew = false;
      return true;
    }
    at = &(*at)->next;
  }
  auto* node = new (std::nothrow) Node{id, descriptor, nullptr};
  if (node == nullptr) {
    *isNew = false;
    return false;
  }
  *at = node;
  *isNew = true;
  return true;
}

CallDescriptor* ProgramUnitList::Find(uint32_t id) const {
  for (const Node* n = head_; n != nullptr; n = n->next) {
    if (n->id == id) return n->descriptor;
  }
  return nullptr;
}

uint32_t ProgramUnitList::FindCellIndex(uint32_t key) const {
  for (const Node* n = head_; n != nullptr; n = n->next) {
    // Running numbers start at 1, so 0 means this descriptor lacks the key and the search goes on.
    // The answer does not tell which descriptor it came from.
    uint32_t index = n->descriptor != nullptr ? n->descriptor->FindCellIndex(key) : 0;
    if (index != 0) return index;
  }
  return 0;
}

uint32_t ProgramUnitList::FindUnitIndex(uint32_t unitId) const {
  for (const Node* n = head_; n != nullptr; n = n->next) {
    uint32_t index = n->descriptor != nullptr ? n->descriptor->FindUnitIndex(unitId) : 0;
    if (index != 0) return index;
  }
  return 0;
}

uint32_t ProgramUnitList::Count() const {
  uint32_t count = 0;
  for (const Node* n = head_; n != nullptr; n = n->next) ++count;
  return count;
}

// ---- Run-mode edit slot --------------------------------------------------------------------------------

namespace {
// Holds at most one edit and does not own it. It is atomic because reserving, running and
// withdrawing may happen on different threads.
std::atomic<RunModeEdit*> g_pendingEdit{nullptr};
}  // namespace

uint32_t ReserveRunModeEdit(RunModeEdit* edit) {
  RunModeEdit* expected = nullptr;
  // Test and store are one atomic step, so of two callers that reserve at once exactly one gets
  // the slot and the other sees it busy.
  if (edit == nullptr || !g_pendingEdit.compare_exchange_strong(expected, edit, std::memory_order_acq_rel)) {
    return kEditSlotBusy;
  }
  return 0;
}

uint32_t RunPendingEdit(uint32_t running) {
  RunModeEdit* edit = g_pendingEdit.load(std::memory_order_acquire);
  if (edit == nullptr || !edit->Ready()) return kEditSlotBusy;
  // The edit stays in the slot while it runs, so a new reservation is answered 13 until Run has
  // returned.
  uint32_t status = edit->Run(running);
  // The edit is not touched after this store, and the status is already in a local. The release
  // order lets whoever finds the slot empty see all that Run wrote.
  g_pendingEdit.store(nullptr, std::memory_order_release);
  return status;
}

// Empties the slot only while it still holds this very edit. Another caller's pending edit stays,
// and false means that this one is no longer in the slot.
bool WithdrawRunModeEdit(RunModeEdit* edit) {
  RunModeEdit* expected = edit;
  return edit != nullptr && g_pendingEdit.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void DiscardPendingRunModeEdit() {
  // The exchange takes the edit out before Discard is called, so two callers cannot both discard
  // the same one.
  if (RunModeEdit* edit = g_pendingEdit.exchange(nullptr, std::memory_order_acq_rel)) edit->Discard();
}

RunModeEdit* PendingRunModeEdit() { return g_pendingEdit.load(std::memory_order_acquire); }

}  // namespace control
