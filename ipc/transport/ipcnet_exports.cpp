// The _IPCNet exports: each checks its handle and forwards to the connection.
#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"

extern "C" {

// Binds to the panel's first own address on the port of selector 0; null when there is no address,
// no free table entry or the bind fails.
IpcNetHandle _IPCNetCreateConnection(void) {
  auto* c = new IpcTcpConnection;
  if (!c->Bind(0, 0, nullptr)) {
    delete c;
    return nullptr;
  }
  return c;
}

IpcNetHandle _IPCNetCreateConnectionEx(int32_t kind, const uint32_t* address) {
  IpcNetConnection* c = IpcNetCreateTransport(kind);
  if (!c) return nullptr;
  if (!c->Open(address, 0)) {
    delete c;
    return nullptr;
  }
  return c;
}

// On TCP this blocks until a client arrives, and the accepted socket replaces the handle's
// previous one.
int32_t _IPCNetListen(IpcNetHandle handle) { return handle ? handle->Listen() : 0; }

IpcNetHandle _IPCNetDisconnect(IpcNetHandle handle) {
  if (handle) handle->Disconnect();
  return handle;
}

void _IPCNetDestroyHandle(IpcNetHandle handle) { delete handle; }

// The table entry is shared, so other TCP handles bound to this address lose their listener too.
void _IPCNetStopServicingAddress(int32_t kind, const uint32_t* address) {
  if (kind == kIpcKindTcp && address) IpcTcpStopServicingAddress(*address);
}

int32_t _IPCWakeServer(IpcNetHandle handle) { return handle ? handle->WakeServer() : 0; }

// The cast gives null for a null handle and for another transport alike, so both answer
// kIpcNoAddress.
uint32_t _IPCNetGetIPAddress(IpcNetHandle handle) {
  auto* tcp = dynamic_cast<IpcTcpConnection*>(handle);
  return tcp ? tcp->GetIPAddress() : kIpcNoAddress;
}

IpcNetHandle _IPCNetCloseConnection(IpcNetHandle handle) {
  if (handle) handle->CloseConnection();
  return handle;
}

IpcNetHandle _IPCNetCall(const char16_t* host, int32_t kind, IpcConnectionSettings settings, int32_t* error) {
  // Set before anything can fail; the TCP Call writes 0 only once connected.
  if (error) *error = 1;
  IpcNetConnection* c = IpcNetCreateTransport(kind);
  if (!c) return nullptr;
  if (!c->Call(host, settings, error)) {
    delete c;
    return nullptr;
  }
  return c;
}

// On TCP, 0 with a non-zero count means the frame goes on: 100 bytes read into a 60-byte buffer
// give 0 and 60, then 1 and 40.
int32_t _IPCNetReceive(IpcNetHandle handle, void* buffer, uint32_t size, uint32_t* received) {
  return handle ? handle->Receive(buffer, size, received) : 0;
}

int32_t _IPCNetSend(IpcNetHandle handle, const void* buffer, uint32_t length) {
  return handle ? handle->Send(buffer, length) : 0;
}

// A TCP reply longer than the buffer also returns 0; _IPCNetReceive fetches the rest under the
// same deadline.
int32_t _IPCNetTransact(IpcNetHandle handle, const void* request, uint32_t length, void* reply, uint32_t size,
                        uint32_t* received) {
  return handle ? handle->Transact(request, length, reply, size, received) : 0;
}

// The second argument is dropped; the connection never sees it.
int32_t _IPCNetTransactDelay(IpcNetHandle handle, uint32_t) { return handle ? handle->TransactDelay() : 0; }
int32_t _IPCNetChangeSettings(IpcNetHandle handle, IpcConnectionSettings) {
  return handle ? handle->ChangeSettings() : 0;
}
int32_t _IPCNetClearBytes(IpcNetHandle handle, uint32_t, uint32_t) {
  return handle ? handle->ClearBytes() : 0;
}
int32_t _IPCNetGetErrorCodes(IpcNetHandle handle, uint32_t, uint32_t) {
  return handle ? handle->GetErrorCodes() : 0;
}

// TCP deadlines are computed when an operation starts, so a frame in progress keeps its old one;
// above 0x7FFFFFFF there is no deadline.
IpcNetHandle _IPCNetSetTransactionTimeout(IpcNetHandle handle, uint32_t ms) {
  if (handle) handle->SetTransactionTimeout(ms);
  return handle;
}

// With a null handle *ms stays unwritten.
IpcNetHandle _IPCNetGetTransactionTimeout(IpcNetHandle handle, uint32_t* ms) {
  if (handle) handle->GetTransactionTimeout(ms);
  return handle;
}

uint32_t _ProfileOpen(uint32_t value) { return value; }
uint32_t _ProfileClose(uint32_t value) { return value; }

}  // extern "C"
