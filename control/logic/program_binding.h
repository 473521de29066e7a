// The compiler's view of a program store: what the code generator reads while it compiles a program into
// a store (its variables, label slots, unit lists and rung counters).
//
//   ProgramStore& store = ...;                       // the store being built
//   StoreCompileBinding binding(store, host.GetActiveStore(), &database);
//   SetCompileBinding(&binding);                     // under the compile lock, for the whole build
//
// During a run-mode store reload the store being built is the incoming one and `active` the running
// program's store, whose call descriptors hand their state cells over by key.
#pragma once

#include <cstdint>

#include "control/logic/compiler/code_block.h"

namespace control {

class ProgramStore;
class VariableTableInterface;

class StoreCompileBinding final : public CompileBinding {
 public:
  // The stores and the variable table stay the caller's. `active` may be null or the building store;
  // `variables` may be null (every id then names no variable). The text instructions' working buffers
  // get room for the longest String of the table, unless `reserveText` is false (a run-mode edit: its
  // table is the one the buffers were reserved for at the load).
  StoreCompileBinding(ProgramStore& building, ProgramStore* active, VariableTableInterface* variables,
                      bool reserveText = true);

  // Ids above 0xFFFF name no variable (the table would otherwise answer for the low 16 bits).
  Variable* GetVariable(uint32_t id) override;
  CodeWord* GetLabelSlot(uint32_t id) override;
  CodeWord* GetIlLabelSlot(uint32_t id) override;
  ProgramUnitList* GetUnitList() override;
  // Null when there is no active store or it is the store being built.
  ProgramUnitList* GetActiveUnitList() override;
  uint32_t GetEdgeCount() override;
  void SetEdgeCount(uint32_t n) override;
  uint32_t GetCallCount() override;
  void SetCallCount(uint32_t n) override;

 private:
  ProgramStore& building_;
  ProgramStore* active_;
  VariableTableInterface* variables_;
};

}  // namespace control
