// The transport exports of the IPC library (the _IPCNet functions).
//
// A connection handle is a pointer to an IpcNetConnection made by the library; it is created by
// _IPCNetCreateConnection(Ex) (a listening server connection) or _IPCNetCall (a client connection)
// and freed with _IPCNetDestroyHandle. Every function checks only its handle: a null handle gives
// the result noted beside it and does nothing. Every buffer passed in stays the caller's. The
// library has no threads: the blocking calls (_IPCNetListen, _IPCNetReceive, _IPCNetTransact)
// block the caller's thread. One handle is used by one thread at a time, except _IPCNetDisconnect
// and _IPCWakeServer, which another thread may call to break a blocking Receive or Listen.
//
// The control runtime loads the library by file name and binds these by name; the function
// pointer types below are for that binding.
#pragma once

#include <cstdint>

#include "platform/module/exports.h"

class IpcNetConnection;
typedef IpcNetConnection* IpcNetHandle;

// Connection kinds.
#define IPCNET_KIND_TCP 1
#define IPCNET_KIND_LOCAL 6

// The ten connection settings words that _IpcConnectEx receives and hands to _IPCNetCall.
// Word 2: IPv4 address in network order (used by TCP when no host name is given);
// word 6: port selector (0 the control runtime's port 12396, 1 the HMI's port 12397).
typedef struct IpcConnectionSettings {
  uint32_t words[10];
} IpcConnectionSettings;

#define IPCNET_API QZ_EXPORT

extern "C" {

// A TCP connection bound to the panel's first own address, port 12396; null when binding fails.
IPCNET_API IpcNetHandle _IPCNetCreateConnection(void);
// A listening connection of the kind: TCP binds to *address (IPv4, network order; the first own
// address when null) and port 12396; local starts the process's connection point.
IPCNET_API IpcNetHandle _IPCNetCreateConnectionEx(int32_t kind, const uint32_t* address);
// Blocks until a client is accepted: non-zero then [0].
IPCNET_API int32_t _IPCNetListen(IpcNetHandle handle);
// Ends the connection's link (TCP: closes its socket; local: marks the channel closed).
// Answers the handle [null].
IPCNET_API IpcNetHandle _IPCNetDisconnect(IpcNetHandle handle);
// Deletes the connection.
IPCNET_API void _IPCNetDestroyHandle(IpcNetHandle handle);
// Kind 1 and a non-null address: frees the listening entry that serves the address.
IPCNET_API void _IPCNetStopServicingAddress(int32_t kind, const uint32_t* address);
// Wakes a Listen blocked on this connection's endpoint: 1 when woken [0].
IPCNET_API int32_t _IPCWakeServer(IpcNetHandle handle);
// IPv4 address (network order) of a TCP connection's listening entry, 0xFFFFFFFF when none.
IPCNET_API uint32_t _IPCNetGetIPAddress(IpcNetHandle handle);
// Closes the connection made by _IPCNetCall. Answers the handle [null].
IPCNET_API IpcNetHandle _IPCNetCloseConnection(IpcNetHandle handle);
// Connects a client of the kind to host (UTF-16, may be null or empty: then settings word 2 is the
// address; "." is this panel). *error is 1 until the call succeeds, then 0. Null on failure.
IPCNET_API IpcNetHandle _IPCNetCall(const char16_t* host, int32_t kind, IpcConnectionSettings settings,
                                    int32_t* error);
// Receives (the rest of) one message into buffer: non-zero when the whole message is in; 0 with
// *received == size when the buffer was too small and the next Receive continues the message.
IPCNET_API int32_t _IPCNetReceive(IpcNetHandle handle, void* buffer, uint32_t size, uint32_t* received);
// Sends one message: non-zero when sent [0].
IPCNET_API int32_t _IPCNetSend(IpcNetHandle handle, const void* buffer, uint32_t length);
// Send, then Receive: non-zero when both succeeded [0].
IPCNET_API int32_t _IPCNetTransact(IpcNetHandle handle, const void* request, uint32_t length, void* reply,
                                   uint32_t size, uint32_t* received);
IPCNET_API int32_t _IPCNetTransactDelay(IpcNetHandle handle, uint32_t value);                   // 1 [0]
IPCNET_API int32_t _IPCNetChangeSettings(IpcNetHandle handle, IpcConnectionSettings settings);  // 1 [0]
IPCNET_API int32_t _IPCNetClearBytes(IpcNetHandle handle, uint32_t a, uint32_t b);              // 0 [0]
IPCNET_API int32_t _IPCNetGetErrorCodes(IpcNetHandle handle, uint32_t a, uint32_t b);           // 0 [0]
// TCP: the wait for each piece of incoming data, ms (default 30000). Answer the handle [null].
IPCNET_API IpcNetHandle _IPCNetSetTransactionTimeout(IpcNetHandle handle, uint32_t ms);
// TCP writes the time-out to *ms; a local connection leaves it unchanged.
IPCNET_API IpcNetHandle _IPCNetGetTransactionTimeout(IpcNetHandle handle, uint32_t* ms);
IPCNET_API uint32_t _ProfileOpen(uint32_t value);   // answers value
IPCNET_API uint32_t _ProfileClose(uint32_t value);  // answers value

}  // extern "C"

// Function pointer types for binding the exports by name.
using IpcNetCreateConnectionFn = decltype(&_IPCNetCreateConnection);
using IpcNetCreateConnectionExFn = decltype(&_IPCNetCreateConnectionEx);
using IpcNetListenFn = decltype(&_IPCNetListen);
using IpcNetDisconnectFn = decltype(&_IPCNetDisconnect);
using IpcNetDestroyHandleFn = decltype(&_IPCNetDestroyHandle);
using IpcNetStopServicingAddressFn = decltype(&_IPCNetStopServicingAddress);
using IpcWakeServerFn = decltype(&_IPCWakeServer);
using IpcNetGetIPAddressFn = decltype(&_IPCNetGetIPAddress);
using IpcNetCloseConnectionFn = decltype(&_IPCNetCloseConnection);
using IpcNetCallFn = decltype(&_IPCNetCall);
using IpcNetReceiveFn = decltype(&_IPCNetReceive);
using IpcNetSendFn = decltype(&_IPCNetSend);
using IpcNetTransactFn = decltype(&_IPCNetTransact);
using IpcNetGetTransactionTimeoutFn = decltype(&_IPCNetGetTransactionTimeout);
using IpcNetSetTransactionTimeoutFn = decltype(&_IPCNetSetTransactionTimeout);
using IpcProfileFn = decltype(&_ProfileOpen);
