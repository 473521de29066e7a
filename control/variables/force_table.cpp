/*
 * Keeps the forces packed at the front of a fixed array, where the first count_ entries are in
 * use. Add writes to a target only while forces are enabled, whereas Remove releases its target in
 * either state. Both finish the change under one VariableLockGuard. The counters are reached
 * through the bound slots and are left out until BindCounters has supplied them.
 */
#include "control/variables/force_table.h"

#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control {

namespace {

void Apply(const ForceEntry& entry) { entry.target->SetForced(entry.value); }
void Release(const ForceEntry& entry) { entry.target->ClearForce(); }

bool SameForce(const ForceEntry& entry, uint16_t id, uint16_t index) {
  return entry.id == id && entry.index == index;
}

// The slot is read anew for each change. The type check makes the cast valid, and null tells the
// callers to skip the counter.
DIntVariable* CounterOf(Variable* const* slot) {
  if (slot == nullptr || *slot == nullptr || (*slot)->GetType() != VarType::kDInt) return nullptr;
  return static_cast<DIntVariable*>(*slot);
}

}  // namespace

ForceTable::ForceTable() {
  for (ForceEntry& e : entries_) e = ForceEntry{0, 0, nullptr, 0};
}

void ForceTable::BindCounters(Variable* const* forceCountSlot, Variable* const* editCountSlot) {
  forceCountSlot_ = forceCountSlot;
  editCountSlot_ = editCountSlot;
}

// The upper half of #EditCount counts force changes; the lower half is left as it is.
void ForceTable::CountChange() {
  DIntVariable* edits = CounterOf(editCountSlot_);
  if (edits == nullptr) return;
  const uint32_t v = static_cast<uint32_t>(edits->GetValue());
  // The mask drops the carry out of 16 bits: 0xFFFF1234 becomes 0x00001234.
  const uint32_t upper = ((v >> 16) + 1) & 0xFFFF;
  edits->SetValue(static_cast<int32_t>((upper << 16) | (v & 0xFFFF)));
}

void ForceTable::PublishCount() {
  if (DIntVariable* forces = CounterOf(forceCountSlot_)) forces->SetValue(count_);
}

int ForceTable::Add(uint16_t id, uint16_t index, BoolVariable* target, uint32_t value) {
  if (target == nullptr) return 0;
  VariableLockGuard lock;
  CountChange();
  for (int32_t i = 0; i < count_; ++i) {
    ForceEntry& e = entries_[i];
    if (!SameForce(e, id, index)) continue;
    e.target = target;
    e.value = value;
    if (enabled_) Apply(e);
    return 1;
  }
  // Tested after the search, so a full table still accepts a new value for a force it holds.
  if (count_ >= kCapacity) return 0;
  ForceEntry& e = entries_[count_];
  e = ForceEntry{id, index, target, value};
  if (enabled_) Apply(e);
  ++count_;
  PublishCount();
  return 1;
}

void ForceTable::Remove(uint16_t id, uint16_t index) {
  VariableLockGuard lock;
  CountChange();
  for (int32_t i = 0; i < count_; ++i) {
    if (!SameForce(entries_[i], id, index)) continue;
    Release(entries_[i]);
    // Lowering count_ first makes entries_[count_] the last entry in use. If that is the one
    // removed, it is copied onto itself and then blanked.
    --count_;
    entries_[i] = entries_[count_];
    entries_[count_] = ForceEntry{0, 0, nullptr, 0};
    break;
  }
  PublishCount();
}

void ForceTable::EnableForces() {
  VariableLockGuard lock;
  if (enabled_) return;
  for (int32_t i = 0; i < count_; ++i) Apply(entries_[i]);
  enabled_ = 1;
}

void ForceTable::DisableForces() {
  VariableLockGuard lock;
  if (!enabled_) return;
  for (int32_t i = 0; i < count_; ++i) Release(entries_[i]);
  enabled_ = 0;
}

void ForceTable::Reset() {
  VariableLockGuard lock;
  enabled_ = 0;
  // Old entries stay in the array, but the loops and Entry stop at count_, so their targets are
  // not used again.
  count_ = 0;
}

void ForceTable::WriteEntries(opstream& stream) const {
  VariableLockGuard lock;
  for (int32_t i = 0; i < count_; ++i) {
    stream.WriteU16(entries_[i].id);
    stream.WriteU16(entries_[i].index);
    stream.WriteU32(entries_[i].value);
  }
}

const ForceEntry* ForceTable::Entry(int32_t i) const {
  return i >= 0 && i < count_ ? &entries_[i] : nullptr;
}

}  // namespace control
