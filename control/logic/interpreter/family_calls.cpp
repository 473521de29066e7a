// Function-block call instructions: the call of a plug-in instruction at a call site (95), the numbered
// call of a plug-in instruction inside a user-defined block body, which reaches the running instance's
// own call object through the call-table register (258), and the generic call of an object through its
// operation table (70).
//
// Every one of them is made whatever the power flag is: the callee receives the power flag as its enable
// and its answer becomes the new power flag. The interpreter does not check that answer: a plug-in that
// fails reports through its own result and outputs.
//
// The call of a user-defined block body (259) moves the three stacks and runs in the interpreter itself.
#include <cstdint>

#include "control/fbhost/cfb_library_list.h"
#include "control/logic/compiler/call_target.h"
#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"

namespace control {
namespace {

// The plug-in call object that an operand word names. The code generator writes the address of the
// call target it bound; the call targets of a loaded program are the function-block host's call
// objects. Anything else (a stand-in of a test, a blank word) is not callable.
CfbCall* CallObject(CodeWord word) {
  auto* target = reinterpret_cast<CallTarget*>(word);
  return target != nullptr ? target->AsCfbCall() : nullptr;
}

// Runs one plug-in call; the execute entry runs inside the host's guard (a fault there is reported by
// the host and gives power 0).
FamilyStep RunCfb(FamilyFrame& f, CfbCall* call, uint32_t length) {
  if (call == nullptr) {
    f.faultCode = LogicFault::kInvalidInstruction;
    return FamilyStep::kFault;
  }
  f.power = static_cast<uint32_t>(call->Execute(static_cast<int32_t>(f.power)));
  f.ip += length;
  return FamilyStep::kNext;
}

// [95, call object]
FamilyStep CfbCallInstruction(FamilyFrame& f) { return RunCfb(f, CallObject(f.ip[1]), 2); }

// [258, call object of the definition, n]: the call object is entry n of the running instance's call
// table; operand 1 is not read. Outside a body (no call table) there is no object to call.
FamilyStep BodyCfbCallInstruction(FamilyFrame& f) {
  CfbCall* call = f.callTable != nullptr ? CallObject(f.callTable[f.ip[2]]) : nullptr;
  return RunCfb(f, call, 3);
}

// [70, object]: the object's first word points to its table of operations; the first operation takes
// the object and the power flag and answers the new power flag.
using ObjectOperation = uint32_t (*)(void* object, uint32_t power);

FamilyStep ObjectCallInstruction(FamilyFrame& f) {
  void* object = reinterpret_cast<void*>(f.ip[1]);
  const ObjectOperation* table = object != nullptr ? *static_cast<const ObjectOperation* const*>(object) : nullptr;
  if (table == nullptr || table[0] == nullptr) {
    f.faultCode = LogicFault::kInvalidInstruction;
    return FamilyStep::kFault;
  }
  f.power = table[0](object, f.power);
  f.ip += 2;
  return FamilyStep::kNext;
}

}  // namespace

void RegisterCallsFamily(FamilyTable& table) {
  table[op::kCallOperation] = &ObjectCallInstruction;
  table[op::kCfbCall] = &CfbCallInstruction;
  table[op::kBodyCfbCall] = &BodyCfbCallInstruction;
}

}  // namespace control
