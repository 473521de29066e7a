// The connection interface's defaults, the local carrier and the factory.
#include "ipc/transport/ipc_net_connection.h"

#include "ipc/transport/ipc_channel.h"
#include "ipc/transport/ipc_transport_private.h"

IpcNetConnection::~IpcNetConnection() = default;
int IpcNetConnection::Open(const uint32_t* address, uint32_t selector) { return Open(address); }
int IpcNetConnection::Open(const uint32_t* address) { return 0; }
int IpcNetConnection::Open() { return 0; }
int IpcNetConnection::Listen() { return 0; }
int IpcNetConnection::Disconnect() { return 0; }
const uint32_t* IpcNetConnection::StopServicingAddress(const uint32_t* address) { return address; }
int IpcNetConnection::WakeServer() { return 0; }
int IpcNetConnection::ChangeSettings() { return 1; }
int IpcNetConnection::ClearBytes() { return 0; }
int IpcNetConnection::TransactDelay() { return 1; }
int IpcNetConnection::Reserved16() { return 0; }
int IpcNetConnection::Reserved17() { return 0; }
int IpcNetConnection::GetErrorCodes() { return 0; }
void IpcNetConnection::SetTransactionTimeout(uint32_t) {}
void IpcNetConnection::GetTransactionTimeout(uint32_t*) {}

IpcNetConnection* IpcNetCreateTransport(int32_t kind) {
  switch (kind) {
    case kIpcKindTcp:
      return new IpcTcpConnection;
    case kIpcKindLocal:
      return new IpcLocalConnection;
    default:
      return nullptr;
  }
}

void IpcNetStartup() { IpcTcpStartup(); }

void IpcNetShutdown() {
  IpcTcpShutdown();
  IpcLocalServerStop();
}

// ---- local carrier ----

IpcLocalConnection::IpcLocalConnection() = default;
IpcLocalConnection::~IpcLocalConnection() = default;

int IpcLocalConnection::Open(const uint32_t* address, uint32_t selector) { return Open(address); }
int IpcLocalConnection::Open(const uint32_t* address) { return Open(); }
int IpcLocalConnection::Open() { return IpcLocalServerStart(); }

int IpcLocalConnection::Listen() {
  IpcConnectionPoint* point = IpcLocalConnectionPoint();
  if (!point || channel_) return 0;
  IpcServerChannel* channel = point->Accept(kIpcClientChannelCapacity);
  if (!channel) return 0;
  channel_.reset(channel);
  return 1;
}

int IpcLocalConnection::Disconnect() {
  if (channel_) channel_->MarkClosed();
  return 0;
}

int IpcLocalConnection::WakeServer() {
  IpcConnectionPoint* point = IpcLocalConnectionPoint();
  if (!point) return 0;
  point->MarkServerStopping();
  return 1;
}

int IpcLocalConnection::Call(const char16_t* host, const IpcConnectionSettings& settings, int32_t* error) {
  if (channel_) return 0;
  auto channel = std::make_unique<IpcClientChannel>();
  if (!channel->Connect(kIpcConnectionPointName)) return 0;
  channel_ = std::move(channel);
  if (error) *error = 0;
  return 1;
}

int IpcLocalConnection::CloseConnection() {
  if (channel_) {
    channel_->MarkClosed();
    channel_.reset();
  }
  return 0;
}

int IpcLocalConnection::Receive(void* buffer, uint32_t size, uint32_t* received) {
  if (!channel_) {
    if (received) *received = 0;
    return 0;
  }
  return channel_->Receive(buffer, size, received, platform::kInfinite, true);
}

int IpcLocalConnection::Send(const void* buffer, uint32_t length) {
  if (!channel_) return 0;
  return channel_->Send(buffer, length);
}

int IpcLocalConnection::Transact(const void* request, uint32_t length, void* reply, uint32_t size,
                                 uint32_t* received) {
  if (!Send(request, length)) return 0;
  return Receive(reply, size, received) ? 1 : 0;
}
