// How the command handlers reach the controller: through the application of
// the server's context, or else the process's application object.
#pragma once

#include <cstdint>

#include "control/core/controller/control_app.h"
#include "control/server/command_handlers.h"

namespace control {

// The application the connection serves; null in a runtime without one.
inline ControlApp* ServerControlApp(IpcCommandThread& thread) {
  if (ControlApp* app = thread.Context().app) return app;
  return dynamic_cast<ControlApp*>(GetControlApp());
}

// Queues a service command, waits until the controller's thread has carried
// it out and answers its result as a reply status (the low 16 bits; 0xFFFF
// when the queue was full). 6, as for a command the controller does not
// know, without a controller.
inline uint16_t PostControllerCommand(IpcCommandThread& thread, int32_t command, int32_t argument) {
  ControlApp* app = ServerControlApp(thread);
  if (app == nullptr) return IpcStatus::kNoSuchCommand;
  return static_cast<uint16_t>(app->GetController().PostCommandAndWait(command, argument));
}

}  // namespace control
