// The family table. The families that are built add their entries here (one line per opcode); until then
// their opcodes execute as invalid instructions.
#include "control/logic/interpreter/instruction_families.h"

#include <array>

#include "control/logic/interpreter/interpreter.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"

namespace control {

namespace {

FamilyTable MakeTable() {
  FamilyTable table{};
  RegisterBitwiseFamily(table);
  RegisterArraysFamily(table);
  RegisterArithmeticFamily(table);
  RegisterMovesFamily(table);
  RegisterTimersFamily(table);
  RegisterComparisonFamily(table);
  RegisterCallsFamily(table);
  RegisterMathFamily(table);
  RegisterSaveStacksFamily(table);
  RegisterDateTimeFamily(table);
  RegisterStringsFamily(table);
  RegisterConversionsFamily(table);
  return table;
}

FamilyTable g_table = MakeTable();

}  // namespace

FamilyInstruction GetFamilyInstruction(uint32_t opcode) {
  return opcode <= kHighestInstructionOpcode ? g_table[opcode] : nullptr;
}

const FamilyInstruction* FamilyEntries() { return g_table.data(); }

FamilyInstruction ReplaceFamilyInstruction(uint32_t opcode, FamilyInstruction instruction) {
  if (opcode > kHighestInstructionOpcode) return nullptr;
  const FamilyInstruction previous = g_table[opcode];
  g_table[opcode] = instruction;
  return previous;
}

namespace {
// The value word itself, forced or not.
inline void ClearOverflowBool(BoolVariable* b) {
  if (b->GetForcedFlag() != 0) {
    b->SetForced(0);
  } else {
    b->SetValue(0);
  }
}
}  // namespace

void ClearOverflow(const InterpreterServices& services) {
  if (services.database == nullptr) return;
  Variable* v = *services.database->SystemSlotAddress(SystemRow::kOverFlow);
  if (v != nullptr && v->GetType() == VarType::kBool) ClearOverflowBool(static_cast<BoolVariable*>(v));
}

void ClearOverflow(const FamilyFrame& frame) {
  if (frame.overflow != nullptr) ClearOverflowBool(frame.overflow);
}

}  // namespace control
