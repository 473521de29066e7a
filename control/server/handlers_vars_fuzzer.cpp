// Fuzz target: request buffers for the variable information, variable data and force handlers, over a
// store that holds a variable of every type (arrays in one and two dimensions, timers, counters, dates,
// times, SFC steps, Strings and a structure with a member). Every input runs on a fresh connection
// that is not the exclusive owner; the forces an input made are removed again behind it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/server/command_handlers.h"
#include "control/server/ipc_command_thread.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/variable_database_test_support.h"

namespace {

using namespace control;

struct Store {
  // Objects in the process heap, where the leak checker sees what they point to.
  testing::TestDatabase db{false};
  IpcTransportApi noTransport;  // nothing is sent anywhere
  // The table keeps its entries in a heap of its own that the leak checker does not scan: the
  // variables are also listed here.
  std::vector<Variable*> variables;
  Store() {
    db->CreateSystemVariables();
    const int32_t base = db->GetCount();
    variables = {
        new (1) BoolVariable(),       new (1) DIntVariable(),         new (1) DRealVariable(),
        new (1) BoolArray(40, 1),     new (1) DIntArray(8, 1),        new (1) DRealArray(3, 1),
        new (1) DIntArray2D(2, 3, 1), new (1) TimerVariable(),        new (1) CounterVariable(),
        new (1) DateTimeVariable(),   new (1) TimeVariable(),         new (1) SfcStepVariable(),
        new (1) StringVariable(1),    new (1) StructureVariable(),    new (1) DIntVariable(),
    };
    const char16_t* names[] = {u"Flag", u"Count", u"Real", u"Bits", u"Tab", u"Reals", u"Grid", u"T1",
                               u"C1",   u"Stamp", u"Span", u"Step1", u"Text", u"Motor", u"Motor.Speed"};
    constexpr int32_t n = sizeof names / sizeof names[0];
    if (!db->Resize(base + n)) return;
    for (int32_t i = 0; i < n; ++i) {
      variables[i]->SetDefined(1);
      db->AddVariable(base + i, names[i], variables[i], 1, 0);
    }
    auto* motor = static_cast<StructureVariable*>(variables[13]);
    motor->SetMemberCount(1);
    motor->SetMemberId(0, base + 14);
    db->BuildNameHash();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Store* store = new Store;
  GetExclusiveOwnership().Reset();
  ServerContext context;
  context.database = store->db.db.get();
  context.transport = &store->noTransport;
  auto* connection = reinterpret_cast<IpcNetHandle>(uintptr_t(0x1000));
  {
    IpcCommandThread thread(connection, nullptr, context);
    const uint8_t* reply = nullptr;
    uint32_t length = 0;
    IpcCommandDispatcher(thread, data, static_cast<uint32_t>(size), &reply, &length);
    if (length < 9 || reply[0] != ':') __builtin_trap();
    if (thread.HoldsDatabaseAccess()) __builtin_trap();  // every handler gives its access back
  }
  if (store->db->GetAccessCount() != 0) __builtin_trap();
  VariableDatabase& db = *store->db;
  while (db.GetForceTable().Count() > 0) {
    const ForceEntry* e = db.GetForceTable().Entry(0);
    db.RemoveForce(e->id, e->index);
  }
  return 0;
}
