// The force table: every force of the controller, up to 512 of them.
//
// A force pins a Bool variable, or one element of a Bool array, to a value
// chosen by an operator. While forces are enabled every listed force is
// applied: the target's value becomes the forced value and its forced flag is
// set, so that the ordinary writes of the logic and the I/O have no effect.
// Disabling releases every force (the flag is cleared, the value stays until
// the next ordinary write) and keeps the list, so that enabling applies the
// same forces again.
//
// Every addition and removal is counted in the system variables #ForceCount
// (the number of entries) and #EditCount (its upper 16 bits count force
// changes, wrapping within 16 bits; the lower 16 bits belong to run-mode
// stores). The table reaches them through two pointer slots of the variable
// database, bound once with BindCounters; an empty slot is skipped.
//
// Add, Remove, EnableForces, DisableForces and WriteEntries take the value
// lock themselves (it is recursive, so the scan and the loaders may call them
// while they hold it); the scan never sees a half-changed table.
#pragma once

#include <cstdint>

class opstream;

namespace control {

class BoolVariable;
class Variable;

struct ForceEntry {
  uint16_t id;          // variable id
  uint16_t index;       // 0 for a Bool variable, the element index for a Bool array
  BoolVariable* target; // the Bool cell that is forced (the variable or the array's element)
  uint32_t value;       // the forced value
};

class ForceTable {
 public:
  static constexpr int32_t kCapacity = 512;

  // Empty and disabled, no counters bound.
  ForceTable();
  ForceTable(const ForceTable&) = delete;
  ForceTable& operator=(const ForceTable&) = delete;

  // The pointer slots that hold #ForceCount and #EditCount (slots of the
  // database; their contents may change, the slots stay). Null: not counted.
  void BindCounters(Variable* const* forceCountSlot, Variable* const* editCountSlot);

  // Enters a force, or gives an existing force of the same (id, index) the new
  // target and value; applied at once while forces are enabled. 1 on success,
  // 0 when the table is full (512 other forces) or the target is null.
  int Add(uint16_t id, uint16_t index, BoolVariable* target, uint32_t value);
  // Removes the force of (id, index), releasing it; the last entry takes its
  // place. A force that is not listed changes only the counters.
  void Remove(uint16_t id, uint16_t index);

  // Applies every entry in table order and marks the table enabled; nothing
  // when it is enabled already.
  void EnableForces();
  // Releases every entry and marks the table disabled; nothing when it is
  // disabled already.
  void DisableForces();
  uint32_t IsEnabled() const { return enabled_; }

  // Empty and disabled; nothing is applied or released (the database calls it
  // right before it destroys the variables).
  void Reset();

  // Every entry in use, in table order: u16 id, u16 index, u32 value.
  void WriteEntries(opstream& stream) const;

  int32_t Count() const { return count_; }
  // Entry i (0 .. Count() - 1); null outside.
  const ForceEntry* Entry(int32_t i) const;

 private:
  void CountChange();
  void PublishCount();

  ForceEntry entries_[kCapacity];
  uint32_t enabled_ = 0;
  int32_t count_ = 0;
  Variable* const* forceCountSlot_ = nullptr;
  Variable* const* editCountSlot_ = nullptr;
};

}  // namespace control
