// The family table. The families that are built add their entries here (one line per opcode); until then
// their opcodes execute as invalid instructions.
#include "control/logic/interpreter/instruction_families.h"

#include <array>
#include <atomic>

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
// The table as the families registered it, and how many entries differ from it now.
const FamilyTable g_registered = g_table;
std::atomic<uint32_t> g_replaced{0};

}  // namespace

FamilyInstruction GetFamilyInstruction(uint32_t opcode) {
  return opcode <= kHighestInstructionOpcode ? g_table[opcode] : nullptr;
}

const FamilyInstruction* FamilyEntries() { return g_table.data(); }

FamilyInstruction ReplaceFamilyInstruction(uint32_t opcode, FamilyInstruction instruction) {
  if (opcode > kHighestInstructionOpcode) return nullptr;
  const FamilyInstruction previous = g_table[opcode];
  g_table[opcode] = instruction;
  uint32_t replaced = 0;
  for (uint32_t n = 0; n <= kHighestInstructionOpcode; ++n) replaced += g_table[n] != g_registered[n] ? 1 : 0;
  g_replaced.store(replaced, std::memory_order_relaxed);
  return previous;
}

bool FamilyEntriesReplaced() { return g_replaced.load(std::memory_order_relaxed) != 0; }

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
