// Controller command handlers: the attach mode of a connection (1, 52), the
// service commands that a client passes to the controller (3), whether the
// controller is ready (46), the empty command (47) and the transaction
// time-out of the client's own connection (54, 55).
//
// Attach modes: 0, 1 and 2 share the controller; 3 makes the connection the
// one exclusive owner, who may command the controller, add variables, edit
// rungs and switch forcing; 4 may do the same but switch forcing. The owner
// and its owner word are process-wide and change only under their lock
// (GetExclusiveOwnership).
#include "control/controller/control_app.h"
#include "control/controller/controller.h"
#include "control/server/command_handlers.h"
#include "control/server/controller_access.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/variable_database.h"

namespace control {

namespace {

constexpr uint32_t kModeExclusive = 3;
constexpr uint32_t kHighestMode = 4;
// Variable 0 holds the controller's status word; this bit says it is not ready.
constexpr uint32_t kNotReadyBit = 0x8000;

// Sub-commands of code 3.
namespace Solver {
constexpr uint16_t kReset = 1;
constexpr uint16_t kStart = 2;
constexpr uint16_t kStop = 3;
constexpr uint16_t kShutdown = 4;
constexpr uint16_t kStep = 5;
constexpr uint16_t kPause = 6;
constexpr uint16_t kContinue = 7;
constexpr uint16_t kCheckpoint = 8;
constexpr uint16_t kRunModeStore = 9;
constexpr uint16_t kSolverFlag = 10;
}  // namespace Solver

// Modes 0..2 and 4 end the connection's ownership; 3 takes it when nobody
// else holds it, or (with an owner word, code 52) when the word matches the
// stored one. Answers the status.
uint16_t SetMode(IpcCommandThread& thread, uint32_t mode, const uint32_t* ownerWord) {
  if (mode > kHighestMode) {
    WriteOclStatus(thread, IpcStatus::kInvalidArgument);
    return IpcStatus::kInvalidArgument;
  }
  const IpcNetHandle me = thread.Connection();
  ExclusiveOwnership& ownership = GetExclusiveOwnership();
  if (mode != kModeExclusive) {
    ownership.ReleaseIfOwner(me);
    thread.SetAttachMode(mode);
    return IpcStatus::kDone;
  }
  // A thread without a connection has no identity to own the controller by.
  if (me == nullptr) return IpcStatus::kNotAllowed;
  const bool granted = ownership.Update([&](ExclusiveOwnership::State& state) {
    if (state.owner == nullptr || state.owner == me) {
      state.owner = me;
      if (ownerWord) state.ownerWord = *ownerWord;
      return true;
    }
    if (ownerWord && *ownerWord == state.ownerWord) {
      state.owner = me;  // the holder of the word takes its ownership back
      return true;
    }
    return false;
  });
  if (!granted) return IpcStatus::kNotAllowed;
  thread.SetAttachMode(kModeExclusive);
  return IpcStatus::kDone;
}

void ApplyPriority(IpcCommandThread& thread, uint16_t priority) {
  if (priority == 1) thread.SetPriority(IpcCommandThread::kLoopPriority);
}

}  // namespace

// 1: u16 mode, u16 priority flag.
int CmdSetAttachMode(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  const uint16_t mode = request.ReadU16();
  const uint16_t priority = request.ReadU16();
  reply.WriteU16(IpcCode::kSetAttachMode);
  if (!request.good()) {
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return 0;
  }
  ApplyPriority(thread, priority);
  reply.WriteU16(SetMode(thread, mode, nullptr));
  return 1;
}

// 52: u16 mode, u16 priority flag, u32 owner word.
int CmdSetAttachModeEx(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  const uint16_t mode = request.ReadU16();
  const uint16_t priority = request.ReadU16();
  const uint32_t word = request.ReadU32();
  reply.WriteU16(IpcCode::kSetAttachModeEx);
  if (!request.good()) {
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return 0;
  }
  ApplyPriority(thread, priority);
  reply.WriteU16(SetMode(thread, mode, &word));
  return 1;
}

// 3: u16 sub-command, u16 argument, u16 second argument (not used). The
// whole message is read whatever the sub-command or the answer.
int CmdSolverCommand(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kSolverCommand);
  const uint16_t command = request.ReadU16();
  const uint16_t argument = request.ReadU16();
  request.ReadU16();
  if (!request.good()) {
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return 0;
  }
  uint16_t status;
  if (!MayChangeController(thread)) {
    status = IpcStatus::kNotAllowed;
  } else {
    switch (command) {
      case Solver::kReset:
        status = PostControllerCommand(thread, ControllerCommand::kReset, argument);
        // The next check re-resolves this client's items.
        thread.SetReResolve(true);
        break;
      case Solver::kStart:
        status = PostControllerCommand(thread, ControllerCommand::kStart, argument);
        break;
      case Solver::kStop:
        status = PostControllerCommand(thread, ControllerCommand::kStop, 0);
        break;
      case Solver::kShutdown:
        status = PostControllerCommand(thread, ControllerCommand::kShutdown, 0);
        break;
      case Solver::kStep:
        status = PostControllerCommand(thread, ControllerCommand::kStep, argument);
        break;
      case Solver::kPause:
        status = PostControllerCommand(thread, ControllerCommand::kPause, 0);
        break;
      case Solver::kContinue:
        status = PostControllerCommand(thread, ControllerCommand::kContinue, 0);
        break;
      case Solver::kCheckpoint:
        // The current state's checkpoint, run on the controller's thread.
        status = PostControllerCommand(thread, ControllerCommand::kCheckpoint, 0);
        if (status != IpcStatus::kDone && status != 0xFFFF) status = IpcStatus::kBusy;
        break;
      case Solver::kRunModeStore:
        status = PostControllerCommand(thread, ControllerCommand::kRmsRequest, argument);
        break;
      case Solver::kSolverFlag:
        if (ControlApp* app = ServerControlApp(thread)) app->SetSolverFlag(1);
        status = IpcStatus::kDone;
        break;
      default:
        status = IpcStatus::kInvalidArgument;
        break;
    }
  }
  WriteOclStatus(thread, status);
  reply.WriteU16(status);
  return 1;
}

// 46: nothing. 0 ready, 8 not ready, 28 while a run-mode store switches.
int CmdCheckControllerReady(IpcCommandThread& thread, ipstream&, opstream& reply) {
  reply.WriteU16(IpcCode::kCheckControllerReady);
  if (ControlApp* app = ServerControlApp(thread); app && app->IsRmsSwitchActive()) {
    reply.WriteU16(IpcStatus::kRunModeStore);
    return 1;
  }
  uint16_t status = IpcStatus::kNoAccess;
  if (AcquireDatabaseAccess(thread)) {
    Variable* v = thread.Database()->GetVariable(0);
    uint64_t value = 0;
    if (v != nullptr && v->GetValueLocked(&value) == 0)
      status = (value & kNotReadyBit) != 0 ? IpcStatus::kNoAccess : IpcStatus::kDone;
    ReleaseDatabaseAccess(thread);
  }
  reply.WriteU16(status);
  return 1;
}

// 47: nothing.
int CmdNoOperation(IpcCommandThread&, ipstream&, opstream& reply) {
  reply.WriteU16(IpcCode::kNoOperation);
  reply.WriteU16(IpcStatus::kDone);
  return 1;
}

// 54: nothing. Reply: u32 time-out in milliseconds.
int CmdGetServerTimeout(IpcCommandThread& thread, ipstream&, opstream& reply) {
  reply.WriteU16(IpcCode::kGetServerTimeout);
  const IpcTransportApi* api = thread.Context().transport;
  const IpcNetHandle connection = thread.Connection();
  uint32_t ms = 0;
  if (connection == nullptr || api == nullptr || api->getTransactionTimeout == nullptr ||
      api->getTransactionTimeout(connection, &ms) == nullptr) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU32(ms);
  return 1;
}

// 55: u32 time-out in milliseconds.
int CmdSetServerTimeout(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  const uint32_t ms = request.ReadU32();
  reply.WriteU16(IpcCode::kSetServerTimeout);
  if (!request.good()) {
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return 0;
  }
  const IpcTransportApi* api = thread.Context().transport;
  const IpcNetHandle connection = thread.Connection();
  if (connection == nullptr || api == nullptr || api->setTransactionTimeout == nullptr ||
      api->setTransactionTimeout(connection, ms) == nullptr) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }
  reply.WriteU16(IpcStatus::kDone);
  return 1;
}

}  // namespace control
