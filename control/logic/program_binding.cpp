#include "control/logic/program_binding.h"

#include "control/logic/interpreter/text_workspace.h"
#include "control/logic/program_store.h"
#include "control/variables/variable_database.h"

namespace control {

StoreCompileBinding::StoreCompileBinding(ProgramStore& building, ProgramStore* active,
                                         VariableTableInterface* variables, bool reserveText)
    : building_(building), active_(active), variables_(variables) {
  // The text instructions read their operands whole: their working buffers get room for the longest
  // text a String of the table can hold before any code of the program runs.
  if (variables_ != nullptr && reserveText) ReserveTextWorkspace(LongestStringText(*variables_));
}

Variable* StoreCompileBinding::GetVariable(uint32_t id) {
  if (variables_ == nullptr || id > 0xFFFFu) return nullptr;
  return variables_->GetVariable(id);
}

CodeWord* StoreCompileBinding::GetLabelSlot(uint32_t id) { return building_.GetLabelTable().GetLabelSlot(id); }

CodeWord* StoreCompileBinding::GetIlLabelSlot(uint32_t id) {
  return building_.GetLabelTable().GetIlLabelSlot(id);
}

ProgramUnitList* StoreCompileBinding::GetUnitList() { return building_.GetUnitList(); }

ProgramUnitList* StoreCompileBinding::GetActiveUnitList() {
  if (active_ == nullptr || active_ == &building_) return nullptr;
  return active_->GetUnitList();
}

uint32_t StoreCompileBinding::GetEdgeCount() { return building_.GetLightLogicContext().edgeCount; }
void StoreCompileBinding::SetEdgeCount(uint32_t n) { building_.GetLightLogicContext().edgeCount = n; }
uint32_t StoreCompileBinding::GetCallCount() { return building_.GetLightLogicContext().callCount; }
void StoreCompileBinding::SetCallCount(uint32_t n) { building_.GetLightLogicContext().callCount = n; }

}  // namespace control
