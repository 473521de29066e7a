// How the command handlers reach the controller: through the application of
// the server's context, or else the process's application object.
#pragma once

#include <cstdint>

#include "control/base/locks.h"
#include "control/controller/control_app.h"
#include "control/server/command_handlers.h"
#include "control/variables/variable_database.h"
#include "platform/time/clock.h"

namespace control {

// The application the connection serves; null in a runtime without one.
inline ControlApp* ServerControlApp(IpcCommandThread& thread) {
  if (ControlApp* app = thread.Context().app) return app;
  return dynamic_cast<ControlApp*>(GetControlApp());
}

// Gives the request side of the program load lock back for as long as the
// connection waits for the controller's thread, and takes it again after.
// The controller may load a program before it comes to the command, and a
// load waits for every request in progress: held across the wait, the lock
// would stop both threads. Nothing the handler resolved before the wait may
// be used after it (a load may have replaced it). Does nothing on a thread
// that does not hold the lock (a dispatch without the connection loop).
class RequestLockPause {
 public:
  explicit RequestLockPause(IpcCommandThread& thread) : thread_(thread), paused_(thread.HoldsRequestLock()) {
    if (paused_) {
      thread_.SetHoldsRequestLock(false);
      GetIpcRequestLock().ReleaseRequest();
    }
  }
  ~RequestLockPause() {
    if (paused_) {
      GetIpcRequestLock().AcquireRequest();
      thread_.SetHoldsRequestLock(true);
    }
  }
  RequestLockPause(const RequestLockPause&) = delete;
  RequestLockPause& operator=(const RequestLockPause&) = delete;

 private:
  IpcCommandThread& thread_;
  bool paused_;
};

// Takes database access for a request served under the request lock. A program load blocks the
// access first and then waits for the requests in progress: a request that meets the block waits for
// its end without the request lock (at most the store's access wait), or the two would wait for each
// other until the access wait runs out. Nothing of the store may be resolved before the call.
// True when the access was taken.
inline bool TakeAccessOutsideLoads(IpcCommandThread& thread, VariableDatabase& db) {
  if (!thread.HoldsRequestLock()) return db.AcquireAccess() == 1;
  for (uint32_t waited = 0;; waited += VariableDatabase::kAccessPollMs) {
    if (db.TryAcquireAccess() == 1) return true;
    if (waited >= VariableDatabase::kAccessWaitMs) return false;
    RequestLockPause pause(thread);
    platform::clock().sleepNs(uint64_t{VariableDatabase::kAccessPollMs} * 1000000u);
  }
}

// Queues a service command, waits until the controller's thread has carried
// it out and answers its result as a reply status (the low 16 bits; 0xFFFF
// when the queue was full). 6, as for a command the controller does not
// know, without a controller.
inline uint16_t PostControllerCommand(IpcCommandThread& thread, int32_t command, int32_t argument) {
  ControlApp* app = ServerControlApp(thread);
  if (app == nullptr) return IpcStatus::kNoSuchCommand;
  RequestLockPause pause(thread);
  return static_cast<uint16_t>(app->GetController().PostCommandAndWait(command, argument));
}

}  // namespace control
