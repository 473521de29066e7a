// The ipcQz shared library. Its exports come from the wire and transport
// libraries linked in whole; this file only ties the transport's process-wide
// state to the library's load and unload, so that a program which unloads and
// reloads the library finds its connection point free again.
#include "ipc/transport/ipc_net_connection.h"

namespace {

__attribute__((constructor)) void ipcQzLoaded() { IpcNetStartup(); }
__attribute__((destructor)) void ipcQzUnloaded() { IpcNetShutdown(); }

}  // namespace
