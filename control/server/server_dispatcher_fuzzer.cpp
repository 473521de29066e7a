// Feeds request buffers to the command dispatcher over a small variable
// store (the system variables and a few user variables), with the server's
// own command table. Every input runs on a fresh connection object.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/server/command_handlers.h"
#include "control/server/ipc_command_thread.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/variable_database_test_support.h"

namespace {

struct Store {
  control::testing::TestDatabase db;
  control::IpcTransportApi noTransport;  // nothing is sent anywhere
  Store() {
    db->CreateSystemVariables();
    const int32_t base = db->GetCount();
    if (db->Resize(base + 3)) {
      db->AddVariable(base, u"Speed", new (1) control::DIntVariable(), 0, 0);
      db->AddVariable(base + 1, u"Running", new (1) control::BoolVariable(), 0, 0);
      db->AddVariable(base + 2, u"Level", new (1) control::DRealVariable(), 0, 0);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Store* store = new Store;
  control::GetExclusiveOwnership().Reset();
  control::ServerContext context;
  context.database = store->db.db.get();
  context.transport = &store->noTransport;
  // A connection handle that is never used as one: it only names the client.
  auto* connection = reinterpret_cast<IpcNetHandle>(uintptr_t(0x1000));
  control::IpcCommandThread thread(connection, nullptr, context);
  const uint8_t* reply = nullptr;
  uint32_t length = 0;
  control::IpcCommandDispatcher(thread, data, static_cast<uint32_t>(size), &reply, &length);
  if (length < 9 || reply[0] != ':') __builtin_trap();
  control::ReleaseDatabaseAccess(thread);
  return 0;
}
