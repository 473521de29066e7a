// The value save stack instructions: the instruction-list code saves its accumulator where a nested
// expression begins and takes the value back where the expression ends.
//
// Push, [op, a, b, c] (4 words): 244 Bool, 245 DInt, 246 DReal save the value of a (b and c are not
// read); 191 Bool, 192 DInt, 193 DReal save the value of a and then copy b into c through c's copy
// operation (the nested expression's first operand into the accumulator just saved).
// Pop, [op, a] (2 words): 194/247 Bool, 195/248 DInt, 196/249 DReal take the last saved value back into
// a through a's copy operation (a forced Bool keeps its forced value; a DInt or DReal is marked changed
// when the value differs).
//
// Each type has its own stack of 100 entries in the program's main logic context, whichever context is
// running (InterpreterServices::mainContext). Only the value is saved, never the forced or changed flag.
// A push onto a full stack drops the value and a pop from an empty stack leaves its operand alone; neither
// is a fault. Saved values stay across scans until the logic context is cleared. Nothing runs while the
// power flag is 0, and the flag is never changed.
#include <cstdint>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "control/variables/variable.h"

namespace control {
namespace {
namespace save_stack_family {

template <class T>
using SaveStack = LogicContext::SaveStack<T>;

// The context whose stacks the instructions use: the services' main context; else the registered
// program-store host's active program; else the running context when it is the full one.
LogicContext* MainContext(const FamilyFrame& f) {
  if (f.services != nullptr && f.services->mainContext != nullptr) return f.services->mainContext;
  if (ProgramStoreHost* host = GetProgramStoreHost()) {
    if (ProgramStore* store = host->GetActiveStore()) return &store->GetLogicContext();
  }
  return dynamic_cast<LogicContext*>(f.context);
}

// The stack of each value type.
template <class T>
SaveStack<T>* StackOf(LogicContext* c);
template <>
SaveStack<BoolVariable>* StackOf(LogicContext* c) {
  return c != nullptr ? &c->boolSaveStack : nullptr;
}
template <>
SaveStack<DIntVariable>* StackOf(LogicContext* c) {
  return c != nullptr ? &c->dintSaveStack : nullptr;
}
template <>
SaveStack<DRealVariable>* StackOf(LogicContext* c) {
  return c != nullptr ? &c->drealSaveStack : nullptr;
}

// The value of a variable as it is saved: the value word of a Bool (forced or not), the DInt or the
// double.
inline void StoreValue(BoolVariable& entry, const BoolVariable& source) { entry.SetValue(source.GetRaw()); }
inline void StoreValue(DIntVariable& entry, const DIntVariable& source) { entry.SetValue(source.GetValue()); }
inline void StoreValue(DRealVariable& entry, const DRealVariable& source) { entry.SetValue(source.GetValue()); }

template <class T>
inline T* Operand(CodeWord word) {
  return reinterpret_cast<T*>(word);
}

template <class T, bool kLoad>
FamilyStep Push(FamilyFrame& f) {
  if (f.power != 0) {
    SaveStack<T>* stack = StackOf<T>(MainContext(f));
    if (stack != nullptr && stack->count < LogicContext::kSaveStackCapacity) {
      StoreValue(stack->entries[stack->count], *Operand<T>(f.ip[1]));
      ++stack->count;
    }
    if constexpr (kLoad) Operand<T>(f.ip[3])->CopyFrom(*Operand<T>(f.ip[2]));
  }
  f.ip += 4;
  return FamilyStep::kNext;
}

template <class T>
FamilyStep Pop(FamilyFrame& f) {
  if (f.power != 0) {
    SaveStack<T>* stack = StackOf<T>(MainContext(f));
    if (stack != nullptr && stack->count != 0) {
      --stack->count;
      Operand<T>(f.ip[1])->CopyFrom(stack->entries[stack->count]);
    }
  }
  f.ip += 2;
  return FamilyStep::kNext;
}

}  // namespace save_stack_family
}  // namespace

void RegisterSaveStacksFamily(FamilyTable& table) {
  namespace f = save_stack_family;
  table[191] = f::Push<BoolVariable, true>;
  table[192] = f::Push<DIntVariable, true>;
  table[193] = f::Push<DRealVariable, true>;
  table[194] = f::Pop<BoolVariable>;
  table[195] = f::Pop<DIntVariable>;
  table[196] = f::Pop<DRealVariable>;
  table[244] = f::Push<BoolVariable, false>;
  table[245] = f::Push<DIntVariable, false>;
  table[246] = f::Push<DRealVariable, false>;
  table[247] = f::Pop<BoolVariable>;
  table[248] = f::Pop<DIntVariable>;
  table[249] = f::Pop<DRealVariable>;
}

}  // namespace control
