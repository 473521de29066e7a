/*
 * Holds the state of the reflective-memory component and answers from it whether the current or
 * the pending bindings could be used. Bindings and window offsets 0 and 1 are the current pair, 2
 * and 3 the pending one. CommitPending moves the second pair onto the first, then disables the
 * component and sets the event bit.
 */
#include "control/variables/reflective_memory.h"

#include "control/variables/system_variables.h"
#include "control/variables/variable.h"

namespace control {

// Leaves configured_ and database_ as they are.
void ReflectiveMemory::Reset() {
  window_ = nullptr;
  errorCode_ = 0;
  enabled_.store(0);
  resend_.store(0);
  eventWord_.store(0);
  pendingChanges_ = 0;
  for (uint32_t& offset : windowOffsets_) offset = kResetWindowOffset;
  for (void*& binding : bindings_) binding = nullptr;
}

bool ReflectiveMemory::IsAvailable() const {
  return configured_ != 0 && window_ != nullptr && bindings_[0] != nullptr && bindings_[1] != nullptr &&
         errorCode_ == 0;
}

bool ReflectiveMemory::IsPendingAvailable() const {
  return configured_ != 0 && window_ != nullptr && bindings_[2] != nullptr && bindings_[3] != nullptr &&
         errorCode_ == 0;
}

void ReflectiveMemory::SetEnabled(bool flag) {
  enabled_.store(flag ? 1 : 0);
  if (!flag) pendingChanges_ = 0;
  if (database_ == nullptr) return;
  Variable* sync = database_->FindOptionalSystemVariable(u"#StandbySync");
  // When the variable is absent or not a DInt, only the component's own flag changes.
  if (sync != nullptr && sync->GetType() == VarType::kDInt) {
    VariableLockGuard lock;
    static_cast<DIntVariable*>(sync)->SetValue(flag ? 1 : 0);
  }
}

void ReflectiveMemory::CommitPending() {
  // The pending bindings replace the current ones; both pairs stay empty on this system.
  bindings_[0] = bindings_[2];
  bindings_[1] = bindings_[3];
  bindings_[2] = nullptr;
  bindings_[3] = nullptr;
  windowOffsets_[0] = windowOffsets_[2];
  windowOffsets_[1] = windowOffsets_[3];
  SetEnabled(false);
  SetEventBits(kEventProgramExchanged);
}

void AfterVariableAdded(ReflectiveMemory& memory) {
  if (!memory.GetModeFlag()) {
    memory.SetEventBits(ReflectiveMemory::kEventProgramExchanged);
    return;
  }
  memory.SetEnabled(false);
  memory.SetTransferFlag(false);
}

ReflectiveMemory* ReflectiveMemoryOf(VariableDatabase& database) {
  // Gives null also when the attached component is of another class.
  return dynamic_cast<ReflectiveMemory*>(database.GetReflectiveMemory());
}

}  // namespace control
