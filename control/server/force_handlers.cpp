// The force handlers of the command server: the list of forces (code 4), forcing on and off for the
// whole controller (5, 6; the exclusive owner only), and single forces set and removed by variable id
// (7, 8) or by name (57, 58; any client). The force table itself lives in the variable store.
#include <cstdint>

#include "control/controller/controller.h"
#include "control/server/command_handlers.h"
#include "control/server/controller_access.h"
#include "control/server/variable_info.h"
#include "control/variables/force_table.h"
#include "control/variables/status_word.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/ut_string.h"

namespace control {
namespace {

constexpr uint32_t kForceEntrySize = 8;

// Runs the controller's command to switch forcing; without a controller (a server on its own) the
// store is switched the way the controller's command does it.
int32_t SwitchForces(IpcCommandThread& thread, bool on) {
  if (ControlApp* app = ServerControlApp(thread)) {
    RequestLockPause pause(thread);
    return app->GetController().PostCommandAndWait(
        on ? ControllerCommand::kEnableForces : ControllerCommand::kDisableForces, 0);
  }
  VariableDatabase& database = *thread.Database();
  if (on) {
    database.EnableForces();
    database.SetStatusBits(StatusBits::kForcesEnabled);
  } else {
    database.DisableForces();
    database.ClearStatusBits(StatusBits::kForcesEnabled);
  }
  return 0;
}

int SwitchForcesHandler(IpcCommandThread& thread, opstream& reply, uint16_t code, bool on) {
  reply.WriteU16(code);
  if (!IsExclusiveOwner(thread)) {
    WriteOclStatus(thread, IpcStatus::kNotAllowed);
    reply.WriteU16(IpcStatus::kNotAllowed);
    return 1;
  }
  const int32_t answer = SwitchForces(thread, on);
  // Switching off always succeeds; switching on answers what the controller answered.
  reply.WriteU16(on ? static_cast<uint16_t>(answer) : IpcStatus::kDone);
  return 1;
}

// The id of a force name; kNoVariableId for a name that names no variable, which the store refuses.
// The caller holds database access.
uint16_t IdOf(IpcCommandThread& thread, const UTString* name, uint16_t id) {
  return name != nullptr ? thread.Database()->FindIdByName(name->View()) : id;
}

// Adds a force (by name when `name` is given) under database access; a refused force answers 7.
void SetForce(IpcCommandThread& thread, opstream& reply, const UTString* name, uint16_t id, uint16_t element,
              uint16_t value) {
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return;
  }
  if (thread.Database()->SetForce(IdOf(thread, name, id), element, value) == 0) {
    access.Release();
    WriteOclStatus(thread, IpcStatus::kInvalidArgument);
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return;
  }
  access.Release();
  reply.WriteU16(IpcStatus::kDone);
}

void RemoveForce(IpcCommandThread& thread, opstream& reply, const UTString* name, uint16_t id, uint16_t element) {
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return;
  }
  // Removing a force that does not exist is no error.
  thread.Database()->RemoveForce(IdOf(thread, name, id), element);
  access.Release();
  reply.WriteU16(IpcStatus::kDone);
}

}  // namespace

// 4: nothing → u32 byte size, then 8 bytes per force (u16 id, u16 element, u32 value).
int CmdGetForceList(IpcCommandThread& thread, ipstream&, opstream& reply) {
  reply.WriteU16(IpcCode::kGetForceList);
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }
  // Size and entries come from one state of the table.
  VariableLockGuard lock;
  const ForceTable& table = thread.Database()->GetForceTable();
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU32(static_cast<uint32_t>(table.Count()) * kForceEntrySize);
  table.WriteEntries(reply);
  return 1;
}

int CmdEnableForces(IpcCommandThread& thread, ipstream&, opstream& reply) {
  return SwitchForcesHandler(thread, reply, IpcCode::kEnableForces, true);
}

int CmdDisableForces(IpcCommandThread& thread, ipstream&, opstream& reply) {
  return SwitchForcesHandler(thread, reply, IpcCode::kDisableForces, false);
}

// 7: u16 id, u16 element, u16 value.
int CmdSetForce(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kSetForce);
  const uint16_t id = request.ReadU16();
  const uint16_t element = request.ReadU16();
  const uint16_t value = request.ReadU16();
  if (!request.good()) return Malformed(reply);
  SetForce(thread, reply, nullptr, id, element, value);
  return 1;
}

// 8: u16 id, u16 element.
int CmdRemoveForce(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kRemoveForce);
  const uint16_t id = request.ReadU16();
  const uint16_t element = request.ReadU16();
  if (!request.good()) return Malformed(reply);
  RemoveForce(thread, reply, nullptr, id, element);
  return 1;
}

// 57: name, u16 element, u16 value.
int CmdSetForceByName(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kSetForceByName);
  UTString name;
  request.ReadUTString(name);
  const uint16_t element = request.ReadU16();
  const uint16_t value = request.ReadU16();
  if (!request.good()) return Malformed(reply);
  if (name.Length() > kMaxForceNameUnits) {
    WriteOclStatus(thread, IpcStatus::kInvalidArgument);
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return 1;
  }
  SetForce(thread, reply, &name, kNoVariableId, element, value);
  return 1;
}

// 58: name, u16 element.
int CmdRemoveForceByName(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kRemoveForceByName);
  UTString name;
  request.ReadUTString(name);
  const uint16_t element = request.ReadU16();
  if (!request.good()) return Malformed(reply);
  if (name.Length() > kMaxForceNameUnits) {
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return 1;
  }
  RemoveForce(thread, reply, &name, kNoVariableId, element);
  return 1;
}

}  // namespace control
