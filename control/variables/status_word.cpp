/*
 * Changes and reads the bits of the status word in system variable slot 0, and finds variables by
 * name for callers that hold no database. Each bit operation takes the variable lock, fetches the
 * DInt cell and works on its value as unsigned. The look-up without a database argument loads the
 * registered pointer and hands it to the other overload, which does the work.
 */
#include "control/variables/status_word.h"

#include <atomic>
#include <string_view>

#include "control/variables/variable_database.h"

namespace control {

namespace {

std::atomic<VariableDatabase*> g_userDatabase{nullptr};

// Null when slot 0 is empty or not a DInt, which keeps the cast valid. The callers hold the
// variable lock across this and their use of the cell.
DIntVariable* StatusCell(const VariableDatabase& database) {
  Variable* status = database.GetSystemVariableSlot(0);
  if (status == nullptr || status->GetType() != VarType::kDInt) return nullptr;
  return static_cast<DIntVariable*>(status);
}

}  // namespace

void VariableDatabase::SetStatusBits(uint32_t mask) {
  VariableLockGuard lock;
  DIntVariable* status = StatusCell(*this);
  if (status == nullptr) return;
  status->SetValue(static_cast<int32_t>(static_cast<uint32_t>(status->GetValue()) | mask));
  status->SetChangedFlag(1);
}

void VariableDatabase::ClearStatusBits(uint32_t mask) {
  VariableLockGuard lock;
  DIntVariable* status = StatusCell(*this);
  if (status == nullptr) return;
  status->SetValue(static_cast<int32_t>(static_cast<uint32_t>(status->GetValue()) & ~mask));
  status->SetChangedFlag(1);
}

uint32_t VariableDatabase::GetStatusWord() const {
  VariableLockGuard lock;
  const DIntVariable* status = StatusCell(*this);
  return status != nullptr ? static_cast<uint32_t>(status->GetValue()) : 0;
}

void VariableDatabase::EnableForces() { forces_.EnableForces(); }
void VariableDatabase::DisableForces() { forces_.DisableForces(); }

void SetUserVariableDatabase(VariableDatabase* database) { g_userDatabase.store(database); }
VariableDatabase* GetUserVariableDatabase() { return g_userDatabase.load(); }

Variable* FindUserVariable(VariableDatabase& database, uint32_t type, const char16_t* name, int32_t index) {
  if (name == nullptr || database.Host().IsRmsSwitchActive()) return nullptr;
  // The name is measured only up to the longest name a look-up accepts.
  size_t length = 0;
  while (length <= VariableDatabase::kMaxNameLength && name[length] != 0) ++length;
  // A longer name stops the count at kMaxNameLength + 1, so one comparison tells it from a name of
  // exactly the limit.
  if (length > VariableDatabase::kMaxNameLength) return nullptr;
  Variable* variable = database.FindByName(std::u16string_view(name, length));
  if (variable == nullptr) return nullptr;
  if (index >= 0) {
    variable = variable->GetElement(static_cast<uint32_t>(index));
    if (variable == nullptr) return nullptr;
  }
  // The type is compared after the element step, so with an index it is the element's type that
  // must match.
  return variable->GetType() == type ? variable : nullptr;
}

Variable* FindUserVariable(uint32_t type, const char16_t* name, int32_t index) {
  VariableDatabase* database = GetUserVariableDatabase();
  return database != nullptr ? FindUserVariable(*database, type, name, index) : nullptr;
}

}  // namespace control
