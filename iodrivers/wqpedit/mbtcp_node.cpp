/*
 * Keeps the TCP connection of one Modbus station alive and walks its requests through their
 * states. Fill writes a request's frame once; afterwards PrepareCycle rewrites only its
 * transaction identifier for each phase. PrepareCycle must run first in a phase: it settles the
 * connection, re-arms the requests and rewinds the cursor that NextRequest follows. On the
 * receiving side BeginReceive, MatchResponse and EndReceive share header, headerCount and
 * currentRequest, and spareRequest takes whatever answers no request. commState links the steps,
 * since nothing is offered for sending unless it is kConnected.
 */
#include "iodrivers/wqpedit/mbtcp_node.h"

#include <cstring>
#include <new>

#include "iodrivers/wqpedit/messages.h"
#include "platform/net/net.h"
#include "platform/net/stream_socket.h"
#include "platform/time/clock.h"

namespace wqp {

namespace {

uint32_t Now() { return platform::clock().tickCount(); }

// High byte first, as Modbus wants it: 502 becomes 01 F6. Bits above the low 16 are dropped.
void PutU16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

}  // namespace

// ---- Requests -----------------------------------------------------------------------------------------------

ModbusRequest::ModbusRequest(uint32_t requestCapacity, uint32_t responseCapacity)
    : response(new uint8_t[responseCapacity]()),
      responseCapacity(responseCapacity),
      request(new uint8_t[requestCapacity]()),
      requestCapacity(requestCapacity) {}

ModbusRequest::~ModbusRequest() {
  delete[] response;
  delete[] request;
}

bool ModbusRequest::Fill(uint8_t unit, uint8_t function, uint16_t start, uint16_t count) {
  const bool write = function == 16;
  // For 3 registers a read sends 12 bytes and expects 9 + 6 = 15; a write sends 13 + 6 = 19 and
  // expects 12.
  const uint32_t length = write ? 13u + 2u * count : 12u;
  const uint32_t answer = write ? 12u : 9u + 2u * count;
  if (length > requestCapacity || answer > responseCapacity || count == 0) return false;
  // This also wipes the register data of a write, so fixed output values must be stored after
  // Fill, not before.
  std::memset(request, 0, requestCapacity);
  // The length field counts the bytes after itself, so it is the frame length less 6: a write of 3
  // registers has 19 bytes and announces 13.
  PutU16(request + 4, write ? 7u + 2u * count : 6u);
  request[6] = unit;
  request[7] = function;
  PutU16(request + 8, start);
  PutU16(request + 10, count);
  if (write) request[12] = static_cast<uint8_t>(2u * count);
  requestLength = length;
  expectedLength = answer;
  plannedResponseLength = answer;
  state = kBuilt;
  return true;
}

// ---- The node -----------------------------------------------------------------------------------------------

PumpedNode::PumpedNode(PumpedDriver& driver, RuntimeNode& configuration) : PumpedNodeBase(driver, configuration) {}

PumpedNode::~PumpedNode() {
  readRequests.Clear(true);
  writeRequests.Clear(true);
  if (socket != platform::kInvalidSocket) {
    platform::setAbortiveClose(socket);
    platform::closeSocket(socket);
  }
}

int32_t PumpedNode::RaiseNode(int32_t code) const {
  return Messages().Raise(code, config.nodeNumber, config.Address());
}

int32_t PumpedNode::RaiseNode(int32_t code, int32_t extra) const {
  return Messages().Raise(code, config.nodeNumber, config.Address(), extra);
}

// Leaving kConnected clears only the healthy flag; the recorded error stays until the node is
// connected again. Code that assigns commState directly changes neither.
void PumpedNode::SetCommState(uint32_t state) {
  commState = state;
  if (state == kConnected) {
    status.healthy = 1;
    SetError(0);
  } else {
    status.healthy = 0;
  }
}

int32_t PumpedNode::BuildRequests() {
  commState = kInitial;
  if (built) return buildResult;
  built = true;
  switch (config.family) {
    case kModara: buildResult = PlanModara(false); break;
    case kOrvane: buildResult = PlanModara(true); break;
    case kMomentum: buildResult = PlanMomentum(); break;
    case kWago: buildResult = PlanWago(); break;
    case kGeneric:
    case kGenericModbus: buildResult = PlanGeneric(); break;
    default: buildResult = Messages().Raise(kOutOfMemory); break;
  }
  return buildResult;
}

int32_t PumpedNode::CloseSocket(int handle) {
  // When this step fails the handle is not closed, and socket keeps its value. The member is
  // cleared only after a successful close of the node's own handle, which is why Connect stores a
  // new handle in it before closing.
  if (const int e = platform::setAbortiveClose(handle); e != 0) {
    SetError(kSocketError);
    closeError = e;
    return Messages().Raise(kSocketError, e);
  }
  if (const int e = platform::closeSocket(handle); e != 0) {
    SetError(kCloseSocketFailed);
    closeError = e;
    return RaiseNode(kCloseSocketFailed, e);
  }
  if (handle == socket) socket = platform::kInvalidSocket;
  return 0;
}

int32_t PumpedNode::Connect() {
  platform::Clock& clock = platform::clock();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ticks. The first attempt is never held back.
  if (connectAttempted == 1 && Now() - lastAttemptTime < config.reconnectInterval) return -1;
  ++status.connectionsAttempted;
  lastAttemptTime = Now();
  connectAttempted = 1;
  if (socket != platform::kInvalidSocket && CloseSocket(socket) != 0) return kCloseSocketFailed;

  int e = 0;
  const int s = platform::openStreamSocket(&e);
  if (s == platform::kInvalidSocket) {
    SetError(kCreateSocketFailed);
    return RaiseNode(kCreateSocketFailed, e);
  }
  // A handle that select cannot watch is never used.
  auto fail = [&](int32_t code, int error) -> int32_t {
    SetError(code);
    RaiseNode(code, error);
    socket = s;
    if (CloseSocket(s) != 0) return kCloseSocketFailed;
    return code;
  };
  if (s >= FD_SETSIZE) return fail(kConnectFailed, platform::wsa::kTooManySockets);
  uint32_t address = 0;
  if (!platform::ipv4FromText(config.Address(), &address)) {
    return fail(kConnectFailed, platform::wsa::kAddressNotAvailable);
  }
  if (const int ne = platform::setNonBlocking(s, true); ne != 0) return fail(kConfigureSocketFailed, ne);
  e = platform::startConnect(s, {address, kModbusPort});
  if (e != 0 && e != platform::wsa::kWouldBlock) return fail(kConnectFailed, e);
  // An error here can only be kWouldBlock: the connection is under way, and the loop holds the
  // caller until the socket signals or the time-out passes. With 0 the connection is already up.
  if (e != 0) {
    const uint32_t start = Now();
    uint32_t previousPoll = start;
    for (;;) {
      clock.sleepNs(1000000);
      platform::StreamSet writable, exception;
      writable.add(s);
      exception.add(s);
      int se = 0;
      const int n = platform::selectStreams(nullptr, &writable, &exception, 1000, &se);
      const uint32_t now = Now();
      // A failed select counts as "nothing yet" and so also ends by the time-out. The comparison
      // is strict: with a limit of 50, the attempt ends at the first empty poll that finds 51 or
      // more ticks gone.
      if (n <= 0) {
        // A connect time-out of 0 allows this one poll.
        if (now - start > config.connectTimeout || config.connectTimeout == 0) {
          socket = s;
          if (CloseSocket(s) != 0) return kCloseSocketFailed;
          SetError(kConnectTimeout);
          RaiseNode(kConnectTimeout);
          lastAttemptTime = now;
          return kConnectTimeout;
        }
        previousPoll = now;
        continue;
      }
      platform::StreamSet readable, exception2;
      readable.add(s);
      exception2.add(s);
      const int m = platform::selectStreams(&readable, nullptr, &exception2, 1000, &se);
      // The refusal probe: the connection's own error tells a refused or reset connection. Any error ends
      // the attempt: a socket that reports one is not connected.
      int error = m < 0 ? se : platform::pendingSocketError(s);
      const bool signalled = m > 0 && exception2.contains(s);
      if (signalled || error != 0) {
        socket = s;
        if (CloseSocket(s) != 0) {
          // A second plain close is tried and its result ignored; the member is cleared either
          // way, so the node does not hold on to this handle.
          platform::closeSocket(s);
          socket = platform::kInvalidSocket;
          return kCloseSocketFailed;
        }
        SetError(kConnectFailed);
        RaiseNode(kConnectFailed, error);
        // The reconnect interval runs from the last poll without a result, or from the start of
        // the wait if there was none. After a time-out it runs from the moment of giving up.
        lastAttemptTime = previousPoll;
        return kConnectFailed;
      }
      break;
    }
  }
  // Small request frames then go out at once instead of waiting for earlier data to be
  // acknowledged. The result is ignored because the connection works without it.
  platform::setNoDelay(s, true);
  socket = s;
  return 0;
}

// With 3 requests in the list and 1 sent, 2 are pending. sentCount serves both phases, so the
// figure holds only for the phase last prepared.
int32_t PumpedNode::Pending(bool read) const {
  if (commState != kConnected) return 0;
  const int32_t n = (read ? readRequests : writeRequests).Count() - static_cast<int32_t>(sentCount);
  return n > 0 ? n : 0;
}

int32_t PumpedNode::PrepareCycle(bool read) {
  int32_t result = 0;
  if (commState == kNoConnection) {
    if (socket == platform::kInvalidSocket) {
      const int32_t r = Connect();
      if (r == 0) SetCommState(kConnected);
      else if (r == -1) result = status.currentError;
      else result = r;
    }
  } else if (commState == kTimedOut) {
    // Both lists are searched, because the late answer may belong to a request of the other phase.
    // The re-arming below turns this phase's kSent requests into kReady, which is what ends the
    // awaiting.
    bool awaited = false;
    for (ObjectList* list : {&readRequests, &writeRequests}) {
      for (RuntimeObject* o = list->First(); o != nullptr; o = o->next) {
        if (static_cast<ModbusRequest*>(o)->state == ModbusRequest::kSent) awaited = true;
      }
    }
    uint32_t waiting = 0;
    if (!awaited || platform::bytesWaiting(socket, &waiting) != 0) {
      commState = kConnected;
    } else if (waiting == 0) {
      // Sits out this phase.
    } else if (waiting > kLongBuffer) {
      result = HandleLost(*this, kConnectionReset);
    } else {
      uint8_t scratch[kLongBuffer];
      int e = 0;
      const int64_t got = platform::receiveStream(socket, scratch, sizeof scratch, &e);
      // The late bytes are thrown away so that the next answer starts at a header. If 15 bytes
      // were waiting and 27 came, more arrived in between and the position in the stream is
      // unknown, so the connection is given up.
      if (got < 1 || got == waiting) commState = kConnected;
      else result = HandleLost(*this, kConnectionReset);
    }
  } else {
    // Reached from kConnected, kCommError and kInitial. The status and error are left alone here;
    // BeginReceive updates them through SetCommState.
    commState = kConnected;
  }
  if (commState == kConnected || commState == kTimedOut) {
    for (RuntimeObject* o = Requests(read).First(); o != nullptr; o = o->next) {
      auto* r = static_cast<ModbusRequest*>(o);
      // These requests have no frame from Fill to send.
      if (r->state == 0 || r->state == ModbusRequest::kNew) continue;
      r->state = ModbusRequest::kReady;
      r->bytesMoved = 0;
      // A fresh identifier in every phase keeps a late answer to an earlier sending from being
      // taken for the current one. The 16-bit counter wraps from 65535 to 0.
      r->transactionId = NextTransactionId();
      PutU16(r->request, r->transactionId);
    }
    sentCount = 0;
    matched = 0;
    (read ? readCursor : writeCursor) = Requests(read).First();
  } else {
    // Nothing goes out in this phase: what completed before the connection went is not done again.
    for (RuntimeObject* o = Requests(read).First(); o != nullptr; o = o->next) {
      auto* r = static_cast<ModbusRequest*>(o);
      if (r->state == ModbusRequest::kComplete) r->state = ModbusRequest::kReady;
    }
  }
  return result;
}

// The cursor stays on the request it returns, so the caller must change that request's state to
// get the next one. A partly sent request is offered again until it is finished.
ModbusRequest* PumpedNode::NextRequest(bool read) {
  if (commState != kConnected) return nullptr;
  RuntimeObject*& cursor = read ? readCursor : writeCursor;
  for (; cursor != nullptr; cursor = cursor->next) {
    auto* r = static_cast<ModbusRequest*>(cursor);
    if (r->state == ModbusRequest::kBuilt || r->state == ModbusRequest::kReady ||
        r->state == ModbusRequest::kPartlySent) {
      return r;
    }
  }
  return nullptr;
}

int32_t PumpedNode::BeginReceive() {
  // A response whose header or body is still arriving stays the one being read.
  if (headerCount == 0) currentRequest = &spareRequest;
  if (commState == kNoConnection) return 0;
  SetCommState(kConnected);
  return 1;
}

int32_t PumpedNode::MatchResponse(bool read) {
  const uint32_t tid = header[0] * 256u + header[1];
  // Set before any check, so a refused header leaves the spare request current and nothing
  // matched.
  currentRequest = &spareRequest;
  matched = 0;
  ModbusRequest* found = nullptr;
  for (RuntimeObject* o = Requests(read).First(); o != nullptr; o = o->next) {
    if (static_cast<ModbusRequest*>(o)->transactionId == tid) {
      found = static_cast<ModbusRequest*>(o);
      break;
    }
  }
  ModbusRequest* r = found != nullptr ? found : &spareRequest;
  // The length field leaves out the first 6 bytes. A read of 3 registers announces 9, which gives
  // 15, the same as 9 + 2 x 3 from Fill.
  const uint32_t expected = header[4] * 256u + header[5] + 6u;
  // The header itself is 8 bytes; a response never reaches past its buffer.
  if (expected < sizeof header || expected > r->responseCapacity) return kCommunicationError;
  uint32_t state = ModbusRequest::kNew;
  if (found != nullptr) {
    const uint8_t function = header[7];
    // An exception repeats the function code with the top bit set, 3 as 0x83 and 16 as 0x90, and
    // carries one code byte after the 8 header bytes, hence 9.
    if (function == (found->Function() | 0x80u)) {
      if (expected != 9) return kCommunicationError;
      state = ModbusRequest::kException;
    } else if (function != found->Function() || expected != found->plannedResponseLength) {
      return kCommunicationError;
    } else {
      state = ModbusRequest::kReceiving;
    }
    matched = 1;
  }
  std::memcpy(r->response, header, sizeof header);
  r->bytesMoved = sizeof header;
  r->expectedLength = expected;
  r->state = state;
  currentRequest = r;
  return 0;
}

int32_t PumpedNode::EndReceive(bool read) {
  (void)read;
  int32_t result = 0;
  // A response begun and not finished (a part of its header, or of its body) leaves the stream where no
  // later answer can be found: the connection is dropped. A complete answer (an exception among them) is
  // not partial.
  const bool partial = (headerCount > 0 && headerCount < sizeof header) ||
                       (currentRequest->bytesMoved != 0 && currentRequest->bytesMoved < currentRequest->expectedLength);
  if ((commState == kTimedOut || commState == kCommError) && partial) {
    SetError(kPartialResponse);
    RaiseNode(kPartialResponse);
    if (CloseSocket(socket) != 0) {
      SetError(kCloseSocketFailed);
      RaiseNode(kCloseSocketFailed, closeError);
      commState = kNoConnection;
      result = kCloseSocketFailed;
    } else {
      socket = platform::kInvalidSocket;
      commState = kNoConnection;
    }
  }
  // The next header must start at byte 0. An idle spare request has bytesMoved 0, so the test
  // above does not take it for a partial response.
  headerCount = 0;
  currentRequest = &spareRequest;
  spareRequest.responseLength = 0;
  spareRequest.expectedLength = 0;
  spareRequest.state = ModbusRequest::kSent;
  spareRequest.transactionId = 0;
  spareRequest.bytesMoved = 0;
  return result;
}

// Everything not kComplete counts as failed, including exceptions and requests that were never
// sent. badScans counts consecutive scans only: one that ends connected, or without a connection,
// sets it back to 0.
void PumpedNode::CountResults() {
  for (ObjectList* list : {&readRequests, &writeRequests}) {
    for (RuntimeObject* o = list->First(); o != nullptr; o = o->next) {
      if (static_cast<ModbusRequest*>(o)->state == ModbusRequest::kComplete) ++status.messagesSuccessful;
      else ++status.messagesFailed;
    }
  }
  if (commState == kTimedOut || commState == kCommError) ++badScans;
  else badScans = 0;
}

void PumpedNode::AddRequest(ModbusRequest* request, bool isRead) {
  if (request == nullptr) return;
  ObjectList& list = Requests(isRead);
  // Removing first keeps a request from being listed twice; adding it again moves it to the end,
  // and list order is sending order.
  list.Remove(request);
  list.Append(request);
}

void PumpedNode::RemoveRequest(ModbusRequest* request, bool isRead) {
  if (request == nullptr) return;
  RuntimeObject*& cursor = isRead ? readCursor : writeCursor;
  // The cursor must step on while the request is still linked, or NextRequest would go on from a
  // request outside the list.
  if (cursor == request) cursor = request->next;
  Requests(isRead).Remove(request);
}

}  // namespace wqp
