// The variable database: the control runtime's one table of variables.
//
// Every variable of the loaded program and every system variable is an entry
// of this table, reached by its id (0 .. count - 1; 0xFFFF is never valid and
// is the answer of every look-up that finds nothing) or by its name (compared
// without regard to case; when two entries share a name the lower id wins).
// The table owns the Variable objects and their names, the force table, the
// pointer slots of the system and performance variables, an error record that
// the loaders fill (module 5001) and two internal DInt cells in which the
// controller keeps its largest scan time and largest logic time.
//
// What the database needs of the application comes in through
// DatabaseResources: the table heap (the entry array), the name heap (the
// names' characters), the clock that the 10 s access waits sleep on, the event
// log, and a DatabaseHost that answers the run-mode-store switch flag and the
// platform id. A default-constructed DatabaseResources takes the heaps
// registered in control/base/heap_registry.h, a HighResClock, the process
// event log and a host whose switch flag is always clear.
//
// The database registers itself, when it is constructed, as the table through
// which structures look their members up (SetVariableLookup) and as the table
// of FindUserVariable (status_word.h); the destructor withdraws both when they
// still name it.
//
// Locks: the value lock (LockVariables / UnlockVariables, variable.h) guards
// the values, the table's structure and the force table; AddVariable, Resize,
// Clear, GetVariableName, the linear name scan and the force writers take it
// themselves. The access counter lets IPC threads keep variable pointers and
// names beyond one lock period: loading blocks new accesses and waits for the
// counter to reach 0 before it replaces the table.
//
// GetVariable, IsValidId, GetCount and the attribute and flags accessors take
// no lock, and a client's added variables (IPC command 14) grow the table
// while the command server's other threads look ids up that way. So the
// entries never move: they live in blocks of kEntriesPerBlock entries, taken
// from the table heap as the table grows and given back only by Clear, and
// an entry's variable pointer, attribute, flags and mark are atomic words.
// Resize makes the new entries empty before the count lets readers see them.
// Names are read and written under the value lock only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/base/allocator.h"
#include "control/base/error_record.h"
#include "control/variables/force_table.h"
#include "control/variables/variable.h"
#include "ipc/wire/ut_string.h"

namespace control {

class Clock;
class EventLog;

// What the application answers the database.
class DatabaseHost {
 public:
  virtual ~DatabaseHost() = default;
  // True while the controller switches to a program loaded by a run-mode
  // store: name look-ups then find nothing.
  virtual bool IsRmsSwitchActive() const { return false; }
  // The value written into #Platform when the system variables are created.
  virtual uint32_t GetPlatformId() const { return 1; }
};

struct DatabaseResources {
  Allocator* tableHeap = nullptr;  // null: the registered medium code heap
  Allocator* nameHeap = nullptr;   // null: the registered large code heap
  Clock* clock = nullptr;          // null: a HighResClock (the clock in force)
  EventLog* eventLog = nullptr;    // null: the process event log
  DatabaseHost* host = nullptr;    // null: switch flag clear, platform id 1
};

// An optional part of the database that Clear brings back to its reset state
// (the retentive store, the reflective-memory component).
class DatabaseComponent {
 public:
  virtual ~DatabaseComponent() = default;
  virtual void Reset() = 0;
};

// One entry of the table per id. The words that readers take without the
// value lock are atomic; the name is used under the value lock only.
struct SymbolEntry {
  explicit SymbolEntry(Allocator* nameHeap) : name(nameHeap) {}

  UTString name;                      // characters in the name heap; empty when the id has no variable
  std::atomic<Variable*> variable{};  // owned by the database; null when the id has no variable
  std::atomic<uint16_t> attribute{};  // 8-bit value
  std::atomic<uint16_t> notRetentive{};
  std::atomic<uint16_t> flags{};  // bit 0: retentive
};

// The nine operations that other modules call through the table's interface,
// in their slot order.
class VariableTableInterface {
 public:
  virtual Variable* GetVariable(uint32_t id) = 0;
  virtual Variable* FindByName(const UTString& name) = 0;
  virtual Variable* FindByNameIncoming(const UTString& name) = 0;
  virtual uint16_t FindIdByName(const UTString& name) = 0;
  virtual int SetForce(uint32_t id, uint32_t index, uint32_t value) = 0;
  virtual void RemoveForce(uint32_t id, uint32_t index) = 0;
  virtual int AcquireAccess() = 0;
  virtual void ReleaseAccess() = 0;
  virtual int TestAndClearChanged() = 0;

 protected:
  ~VariableTableInterface() = default;
};

class VariableDatabase final : public VariableTableInterface {
 public:
  static constexpr uint16_t kNoId = 0xFFFF;
  // The loaders keep the entry count below this.
  static constexpr int32_t kCountLimit = 0xFF01;
  // Entries per block of the table heap: the table's largest count, 0xFF00,
  // is a whole number of blocks, so the largest table takes as much of the
  // heap as one array of it would.
  static constexpr uint32_t kEntriesPerBlock = 64;
  static constexpr uint32_t kBlockCount = 0x10000 / kEntriesPerBlock;
  // Look-ups refuse names of this many UTF-16 units or more.
  static constexpr uint32_t kMaxNameLength = 255;
  // The access waits: 10 ms steps, 10 s in all.
  static constexpr uint32_t kAccessPollMs = 10;
  static constexpr uint32_t kAccessWaitMs = 10000;

  // Pointer slots of the system variables: one per row of the system-variable
  // table (system_variables.h), and of the performance variables: one per name
  // of the performance-variable table.
  static constexpr int32_t kSystemSlotCount = 59;
  static constexpr int32_t kIndexedSystemSlotCount = 25;
  static constexpr int32_t kPerformanceSlotCount = 27;

  explicit VariableDatabase(const DatabaseResources& resources = {});
  // BlockAccess, Clear, ClearAccessBlock.
  ~VariableDatabase();
  VariableDatabase(const VariableDatabase&) = delete;
  VariableDatabase& operator=(const VariableDatabase&) = delete;

  // ---- The interface ------------------------------------------------------
  // The entry's variable when id & 0xFFFF is below the count, else null.
  Variable* GetVariable(uint32_t id) override { return GetVariableById(id); }
  Variable* FindByName(const UTString& name) override { return FindByName(name.View()); }
  Variable* FindByNameIncoming(const UTString& name) override { return FindByNameIncoming(name.View()); }
  uint16_t FindIdByName(const UTString& name) override { return FindIdByName(name.View()); }
  // Forces a Bool (index ignored) or element `index` of a Bool array. 0 when
  // the id has no such variable or element, else ForceTable::Add's result.
  int SetForce(uint32_t id, uint32_t index, uint32_t value) override;
  void RemoveForce(uint32_t id, uint32_t index) override;
  // 1 when the caller may use variable pointers and names now; 0 when the
  // database stayed blocked for 10 s. Every 1 is paired with ReleaseAccess.
  int AcquireAccess() override;
  void ReleaseAccess() override;
  // AcquireAccess without the wait: 0 at once while a load blocks the access. For a caller that must
  // not wait while it holds what the load waits for (the command server's request lock).
  int TryAcquireAccess();
  // 1 (and the flag cleared) when the table changed since the last call.
  int TestAndClearChanged() override;

  // The same look-ups over any UTF-16 text. A name of 256 units or more is
  // not found. While the run-mode-store switch flag is set, FindIdByName and
  // FindByName find nothing; FindByNameIncoming ignores the flag and, with a
  // built hash, finds only hashed names.
  uint16_t FindIdByName(std::u16string_view name);
  Variable* FindByName(std::u16string_view name) { return GetVariableById(FindIdByName(name)); }
  Variable* FindByNameIncoming(std::u16string_view name);

  // ---- Entries --------------------------------------------------------------
  Variable* GetVariableById(uint32_t id) const {
    const SymbolEntry* e = GetEntry(id);
    return e != nullptr ? e->variable.load(std::memory_order_acquire) : nullptr;
  }
  bool IsValidId(uint32_t id) const {
    return (id & 0xFFFF) < static_cast<uint32_t>(count_.load(std::memory_order_acquire));
  }
  int32_t GetCount() const { return count_.load(std::memory_order_acquire); }
  // The id of the entry that holds the pointer (first from id 0), kNoId.
  uint16_t IdOfVariable(const Variable* variable) const;
  // A copy of the entry's name (characters in the process heap), taken under
  // the value lock; empty for an invalid id.
  std::u16string GetVariableName(uint32_t id) const;
  uint32_t GetAttribute(uint32_t id) const;
  void SetAttribute(uint32_t id, uint32_t value);
  uint32_t GetFlags(uint32_t id) const;
  void SetFlags(uint32_t id, uint32_t flags);
  uint32_t GetNotRetentiveMark(uint32_t id) const;
  // The entry itself; null for an invalid id. The entry stays where it is
  // until Clear.
  const SymbolEntry* GetEntry(uint32_t id) const {
    const uint32_t i = id & 0xFFFF;
    return i < static_cast<uint32_t>(count_.load(std::memory_order_acquire)) ? &EntryAt(i) : nullptr;
  }

  // Sets the number of entries. New entries are empty; dropped entries'
  // variables are not destroyed. Growing takes blocks of kEntriesPerBlock
  // entries from the table heap; existing entries stay where they are. On
  // failure the table stays as it was (blocks taken on the way are kept for
  // the next growth) and the heap's error is in the error record; answers
  // whether it succeeded.
  bool Resize(int32_t count);
  // Enters a variable under an id and a name. 0 (nothing changed) when the
  // variable is null, the name empty, the id invalid, or the entry holds a
  // variable and `allowReplace` is 0; else 1. A replaced variable is not
  // destroyed here. The name's characters are copied into the name heap; 0
  // when there is no room for them (the record then holds the heap's error;
  // the entry keeps its variable and has no name).
  int AddVariable(uint32_t id, std::u16string_view name, Variable* variable, uint32_t notRetentive,
                  uint32_t allowReplace);
  int AddVariable(uint32_t id, const UTString& name, Variable* variable, uint32_t notRetentive,
                  uint32_t allowReplace) {
    return AddVariable(id, name.View(), variable, notRetentive, allowReplace);
  }
  // Replaces an entry's name (empty allowed); 0 for an invalid id or without
  // room in the name heap.
  int SetVariableName(uint32_t id, std::u16string_view name);

  // The name hash: 1.25 buckets per entry; built by the loaders after the
  // variable section is read. Without memory for it the hash stays unbuilt
  // and look-ups scan the table.
  void BuildNameHash();
  void ClearNameHash();
  bool IsNameHashBuilt() const { return hashBuilt_ != 0; }

  // Empties every entry's name and gives its characters back to the name
  // heap, so that the heap can then be reset as a whole without a string
  // keeping a pointer into it (the run-mode-store reload does this before it
  // re-reads the names).
  void ReleaseNames();

  // ---- Access counting ------------------------------------------------------
  // Sets the block flag and waits up to 10 s (10 ms steps) for the holders of
  // access to leave: 1 when they did, 0 otherwise; the flag stays set.
  int BlockAccess();
  void ClearAccessBlock();
  // BlockAccess without the wait: 1 (the flag stays set) when nobody holds access, else 0 and the flag
  // clear again.
  int TryBlockAccess();
  // Counter to 0 and flag clear.
  void UnblockAccess();
  int32_t GetAccessCount() const;
  bool IsAccessBlocked() const;

  // Removes everything the table holds: forces (not released), the optional
  // components' state, the name hash, every slot, every variable (each object
  // once, also the system variables that are not entries) and every name.
  // Sets the table-changed flag and clears the error record.
  void Clear();

  ErrorRecord& GetErrorRecord() { return error_; }
  ForceTable& GetForceTable() { return forces_; }

  // ---- Status word and forces (status_word.cpp) ----------------------------
  // OR / AND-NOT the mask into #Status and mark it changed, as one
  // read-modify-write under the value lock. Nothing without a #Status.
  void SetStatusBits(uint32_t mask);
  void ClearStatusBits(uint32_t mask);
  // The value of #Status (0 without one), read under the value lock.
  uint32_t GetStatusWord() const;
  void EnableForces();
  void DisableForces();
  uint32_t AreForcesEnabled() const { return forces_.IsEnabled(); }

  // ---- System variables (system_variables.cpp) -----------------------------
  // Creates one object per row of the system-variable table, fills the slots,
  // and enters the indexed rows (ids 0..24) and #Platform (id 29, with the
  // host's platform id as its value). A failed Resize creates nothing; an
  // object that cannot be allocated leaves its slot empty and the error
  // record set. The loader calls it under the load guard of the IPC request
  // lock (control/base/locks.h), so that no IPC command meets half-built
  // system variables.
  void CreateSystemVariables();
  // Rows 0..24 by number: the pointer, null for any other row.
  Variable* GetSystemVariableSlot(int32_t row) const;
  // 0 for a row outside 0..24, else 1.
  int SetSystemVariableSlot(int32_t row, Variable* variable);
  // Rows 25..58 by name (case-insensitive): the pointer, null without such a
  // row.
  Variable* FindOptionalSystemVariable(std::u16string_view name) const;
  // 0 without such a row, else 1.
  int SetOptionalSystemVariable(std::u16string_view name, Variable* variable);
  // The slot of any row 0..58 (null outside); the address stays fixed.
  Variable* const* SystemSlotAddress(int32_t row) const;

  // ---- Performance variables -------------------------------------------------
  // The slot of name i of the performance-variable table (null outside).
  Variable* GetPerformanceSlot(int32_t i) const;
  void SetPerformanceSlot(int32_t i, Variable* variable);

  // ---- Internal cells ---------------------------------------------------------
  DIntVariable& LargestScanTime() { return largestScanTime_; }
  DIntVariable& LargestLogicTime() { return largestLogicTime_; }

  // ---- Hooks of the loaders ---------------------------------------------------
  int32_t GetPreviousEntryCount() const { return previousCount_; }
  void SetPreviousEntryCount(int32_t count) { previousCount_ = count; }
  // The retentive store and the reflective-memory component are reset by
  // Clear; the database does not own them.
  void AttachRetentiveStore(DatabaseComponent* store) { retentiveStore_ = store; }
  void AttachReflectiveMemory(DatabaseComponent* component) { reflectiveMemory_ = component; }
  DatabaseComponent* GetRetentiveStore() const { return retentiveStore_; }
  DatabaseComponent* GetReflectiveMemory() const { return reflectiveMemory_; }

  DatabaseHost& Host() const { return *host_; }
  EventLog& GetEventLog() const { return *eventLog_; }
  Allocator& NameHeap() const { return *nameHeap_; }
  Allocator& TableHeap() const { return *tableHeap_; }

 private:
  struct HashNode;

  // The id of the name by the hash (found: true), or nothing.
  bool FindInHash(std::u16string_view name, uint32_t hash, uint16_t* id) const;
  uint16_t ScanForName(std::u16string_view name) const;
  // The entry of index i (below the blocks' capacity).
  SymbolEntry& EntryAt(uint32_t i) const {
    return blocks_[i / kEntriesPerBlock].load(std::memory_order_acquire)[i % kEntriesPerBlock];
  }
  // Entries from..to-1 (within the capacity) become empty: no name, no variable, words 0.
  void EmptyEntries(int32_t from, int32_t to);
  // Destroys the entries of every block and gives the blocks back, newest first.
  void ReleaseBlocks();
  // Copies the name into the name heap; false (record set) without room.
  bool SetEntryName(SymbolEntry& entry, std::u16string_view name);

  std::atomic<int32_t> count_{0};  // written under the value lock after the entries it admits
  int32_t previousCount_ = 0;
  std::atomic<SymbolEntry*> blocks_[kBlockCount] = {};  // published before the count admits them
  int32_t capacity_ = 0;  // entries the blocks hold
  ForceTable forces_;
  std::atomic<uint32_t> tableChanged_{0};
  ErrorRecord error_;
  HashNode* buckets_ = nullptr;
  uint32_t hashBuilt_ = 0;
  uint32_t bucketCount_ = 0;
  std::atomic<int32_t> accessCount_{0};  // changed under the value lock, polled without it
  std::atomic<uint32_t> accessBlocked_{0};
  DatabaseComponent* retentiveStore_ = nullptr;
  DatabaseComponent* reflectiveMemory_ = nullptr;
  DIntVariable largestScanTime_;
  DIntVariable largestLogicTime_;
  Variable* systemSlots_[kSystemSlotCount] = {};
  Variable* performanceSlots_[kPerformanceSlotCount] = {};

  Allocator* tableHeap_;
  Allocator* nameHeap_;
  Clock* clock_;
  EventLog* eventLog_;
  DatabaseHost* host_;
  // Owned defaults when the resources named none.
  Clock* ownClock_ = nullptr;
  DatabaseHost* ownHost_ = nullptr;
};

}  // namespace control
