// The connection interface's defaults, the local carrier and the factory.
#include "ipc/transport/ipc_net_connection.h"

#include "ipc/transport/ipc_channel.h"
#include "ipc/transport/ipc_transport_private.h"

IpcNetConnection::~IpcNetConnection() = default;
// The selector is dropped here, and the call goes on through the virtual one-argument Open, so a
// carrier without ports need not handle it.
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
// Leaves *ms as it was, so a caller cannot count on a value from a carrier that does not override
// this.
void IpcNetConnection::GetTransactionTimeout(uint32_t*) {}

// The caller owns the returned object and can delete it through the interface, whose destructor is
// virtual.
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

// The local carrier needs no step here: its connection point is started by
// IpcLocalConnection::Open.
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

// One object carries one client. An occupied one answers 0 before Accept, so it takes no request
// from the connection point. The accepted channel belongs to channel_ from then on.
int IpcLocalConnection::Listen() {
  IpcConnectionPoint* point = IpcLocalConnectionPoint();
  if (!point || channel_) return 0;
  IpcServerChannel* channel = point->Accept(kIpcClientChannelCapacity);
  if (!channel) return 0;
  channel_.reset(channel);
  return 1;
}

// Only sets the closed flag. The channel stays in channel_ until CloseConnection, so Listen and
// Call keep answering 0 until then.
int IpcLocalConnection::Disconnect() {
  if (channel_) channel_->MarkClosed();
  return 0;
}

// Flags the process's connection point, not this object's channel_.
int IpcLocalConnection::WakeServer() {
  IpcConnectionPoint* point = IpcLocalConnectionPoint();
  if (!point) return 0;
  point->MarkServerStopping();
  return 1;
}

// channel_ is filled only after Connect succeeds, so a failed Call can be repeated on the same
// object. *error is written on success only.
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
    // The flag lives in the shared block, so it has to be set before reset() lets the channel go.
    channel_->MarkClosed();
    channel_.reset();
  }
  return 0;
}

void IpcLocalConnection::SetTransactionTimeout(uint32_t ms) { transactionTimeoutMs_ = ms; }
void IpcLocalConnection::GetTransactionTimeout(uint32_t* ms) {
  if (ms) *ms = transactionTimeoutMs_;
}

uint64_t IpcLocalConnection::DeadlineFromNow() const { return IpcDeadlineAfter(transactionTimeoutMs_); }

int IpcLocalConnection::ReceiveMessage(void* buffer, uint32_t size, uint32_t* received, bool exchange) {
  // A message in progress goes on under the deadline it started with.
  if (!exchange && !channel_->MessageInProgress()) deadlineNs_ = DeadlineFromNow();
  // Read before ReceiveBy, which can change this state; the test below needs to know whether this
  // call continued an earlier message.
  bool partway = channel_->MessageInProgress();
  int r = channel_->ReceiveBy(buffer, size, received, deadlineNs_, true);
  // A too-small buffer is no failure, since the rest stays for the next Receive: a 1000-byte
  // message read with a 400-byte buffer gives 0, 0, then 1.
  if (r == 0 && channel_->GetError() != kIpcChannelBufferTooSmall && (exchange || partway)) {
    // Part of the message is lost, or the reply may still come and be taken for the next one's.
    broken_ = true;
  }
  return r;
}

int IpcLocalConnection::Receive(void* buffer, uint32_t size, uint32_t* received) {
  uint32_t dummy = 0;
  if (!received) received = &dummy;
  *received = 0;
  if (!channel_ || broken_) return 0;
  return ReceiveMessage(buffer, size, received, false);
}

int IpcLocalConnection::Send(const void* buffer, uint32_t length) {
  if (!channel_ || broken_) return 0;
  if (length > 0 && !buffer) return 0;
  if (channel_->Send(buffer, length, DeadlineFromNow())) return 1;
  // A message stopped after its first chunk leaves the reader part-way.
  if (length >= channel_->Capacity()) broken_ = true;
  return 0;
}

int IpcLocalConnection::Transact(const void* request, uint32_t length, void* reply, uint32_t size,
                                 uint32_t* received) {
  uint32_t dummy = 0;
  if (!received) received = &dummy;
  *received = 0;
  if (!channel_ || broken_) return 0;
  if (length > 0 && !request) return 0;
  // Something that arrived before the request went out is a reply nobody asked for (a duplicate, or
  // the late answer to an exchange that timed out): reading on would hand it out as this one's.
  if (channel_->InputWaiting()) {
    broken_ = true;
    return 0;
  }
  // Kept in the member so that the reply and its later parts share it: with 30000 ms, a send that
  // takes 10000 leaves 20000 for the reply.
  deadlineNs_ = DeadlineFromNow();
  if (!channel_->Send(request, length, deadlineNs_)) {
    broken_ = true;
    return 0;
  }
  return ReceiveMessage(reply, size, received, true);
}
