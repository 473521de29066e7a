// The Modbus/TCP transfer cycle: all stations side by side, one request in flight per station, the sockets
// multiplexed with select in 1 ms passes until every station is done or has failed.
#include <cstring>

#include "iodrivers/wqpedit/mbtcp_node.h"
#include "iodrivers/wqpedit/messages.h"
#include "platform/net/stream_socket.h"
#include "platform/time/clock.h"

namespace wqp {

namespace {

using platform::StreamSet;
namespace wsa = platform::wsa;

// Times are compared only as unsigned 32-bit differences, so a wrap of the counter does no harm:
// from 0xFFFFFFF0 to 0x10 still gives 32.
uint32_t CycleNow() { return platform::clock().tickCount(); }

// The cast is unchecked: whatever goes into the driver's children or the two cycle lists must be a
// PumpedNode.
PumpedNode* NodeOf(RuntimeObject* o) { return static_cast<PumpedNode*>(o); }

// A send or receive error that says the connection itself is gone: the network is down or unreachable,
// the peer reset or aborted it, or it is no longer connected or already shut down (a send after the peer's
// reset). The connection is closed at once and connected again after the reconnect interval, rather than
// kept through the bad scans that end a connection which stays up and keeps failing.
bool ConnectionGone(int error) {
  // The range test relies on the order of the codes. In Winsock's numbering it runs from 10050 to
  // 10054, so 10055 (no buffer space) falls outside it and leaves the connection open.
  return (error >= wsa::kNetworkDown && error <= wsa::kConnectionReset) || error == wsa::kNotConnected ||
         error == wsa::kShutDown;
}

// A failed receive (-1 with `error`, or 0 when the peer closed the connection).
int32_t HandleReceiveFailure(PumpedNode& node, int64_t got, int error) {
  // A return of 0 sets no error code, so it has to be decided before `error` is looked at.
  if (got == 0) return HandleLost(node, kConnectionLost);
  if (ConnectionGone(error)) return HandleLost(node, kConnectionReset);
  return HandleCommError(node, kCommunicationError, error);
}

// A response that cannot answer its request: the stream can no longer be trusted, so the connection is
// reset and the node reconnects later.
int32_t HandleBadResponse(PumpedNode& node) {
  node.SetError(kCommunicationError);
  node.RaiseNode(kCommunicationError, 0);
  // Unlike HandleLost, this gives up the socket even when closing it fails, so nothing more is
  // read from a stream whose position is unknown.
  if (node.socket != platform::kInvalidSocket && node.CloseSocket(node.socket) != 0) {
    node.SetError(kCloseSocketFailed);
    node.RaiseNode(kCloseSocketFailed, node.closeError);
  }
  node.socket = platform::kInvalidSocket;
  node.SetCommState(PumpedNode::kNoConnection);
  // No partly received header and no reference to the old request may carry over into the next
  // connection.
  node.headerCount = 0;
  node.currentRequest = &node.spareRequest;
  node.spareRequest.bytesMoved = 0;
  node.spareRequest.expectedLength = 0;
  return kCommunicationError;
}

// What one receive of a node's response gave: wait for more, done with the node in this pass, or the
// response is complete.
enum class Step { kWait, kDropped, kComplete };

// Takes what has arrived of one response, header first and then body, with at most one receive for
// each. The progress stays in headerCount and bytesMoved, so after kWait the next pass goes on
// where this one stopped. `result` is written only for kDropped.
Step Receive(PumpedNode& node, bool read, int32_t* result) {
  int e = 0;
  // `e` is captured by reference, so the lambda sees the error of whichever receive failed last.
  // An error from EndReceive replaces the receive's own.
  auto failed = [&](int64_t got) {
    *result = HandleReceiveFailure(node, got, e);
    if (const int32_t r = node.EndReceive(read); r != 0) *result = r;
    return Step::kDropped;
  };
  if (node.headerCount < sizeof node.header) {
    const int64_t got = platform::receiveStream(node.socket, node.header + node.headerCount,
                                                sizeof node.header - node.headerCount, &e);
    if (got < 0 && e == wsa::kWouldBlock) return Step::kWait;
    if (got <= 0) return failed(got);
    node.headerCount += static_cast<uint32_t>(got);
    if (node.headerCount < sizeof node.header) return Step::kWait;
    // Needs the whole header, and must come before CurrentRequest below, which gives the request
    // whose buffer takes the body.
    if (node.MatchResponse(read) != 0) {
      *result = HandleBadResponse(node);
      return Step::kDropped;
    }
  }
  ModbusRequest* r = node.CurrentRequest();
  if (r->bytesMoved < r->expectedLength) {
    const int64_t got = platform::receiveStream(node.socket, r->response + r->bytesMoved,
                                                r->expectedLength - r->bytesMoved, &e);
    if (got < 0 && e == wsa::kWouldBlock) return Step::kWait;
    if (got <= 0) return failed(got);
    r->bytesMoved += static_cast<uint32_t>(got);
  }
  if (r->bytesMoved < r->expectedLength) {
    // kException has to survive a body that comes in pieces, because the cycle recognises an
    // exception answer by that state once the response is complete.
    if (r->state != ModbusRequest::kException && node.matched) r->state = ModbusRequest::kReceiving;
    return Step::kWait;
  }
  return Step::kComplete;
}

}  // namespace

// Closes the connection and returns `code` even if the close fails, so the caller reports the
// cause and not its consequence. A socket that is already invalid is not closed again.
int32_t HandleLost(PumpedNode& node, int32_t code) {
  node.SetError(code);
  node.RaiseNode(code);
  if (node.socket != platform::kInvalidSocket && node.CloseSocket(node.socket) != 0) {
    node.SetError(kCloseSocketFailed);
    node.RaiseNode(kCloseSocketFailed, node.closeError);
  } else {
    node.socket = platform::kInvalidSocket;
  }
  node.SetCommState(PumpedNode::kNoConnection);
  return code;
}

// Leaves the socket open: the next cycle can use the connection again, until the bad-scan limit at
// the end of a write cycle closes it.
int32_t HandleCommError(PumpedNode& node, int32_t code, int socketError) {
  node.SetError(code);
  node.RaiseNode(code, socketError);
  node.SetCommState(PumpedNode::kCommError);
  return code;
}

// Also keeps the connection, so a late answer can still arrive on it after the request was given
// up.
int32_t HandleTimeout(PumpedNode& node, int32_t code) {
  node.SetError(code);
  node.RaiseNode(code);
  node.SetCommState(PumpedNode::kTimedOut);
  return code;
}

// A node with something to send waits in sendList, moves to receiveList once its request is fully
// out, and returns through backToSend while requests are pending. The cycle ends when both lists
// are empty. Errors of one station do not stop the others; the return value is the last error
// seen, or 0.
int32_t RunModbusCycle(PumpedDriver& driver, bool read) {
  if (driver.children.empty()) return 0;
  int32_t result = 0;
  ObjectList sendList, receiveList;
  for (RuntimeObject* child : driver.children) {
    PumpedNode& node = *NodeOf(child);
    // The list links are part of the node itself, so it can be in only one of the two lists at a
    // time; Remove has to come before the other list's Append.
    node.previous = node.next = nullptr;
    if (const int32_t r = node.PrepareCycle(read); r != 0) result = r;
    if (node.Pending(read) > 0) sendList.Append(&node);
  }
  // One start time serves all stations and requests. With a messageTimeout of 100 ms and a first
  // answer after 80 ms, the second request has only about 20 ms left. One sent after the limit
  // still gets a single receive pass.
  const uint32_t start = CycleNow();
  auto overdue = [&](const PumpedNode& node) { return CycleNow() - start > node.config.messageTimeout; };
  auto backToSend = [&](PumpedNode& node) {
    receiveList.Remove(&node);
    if (node.Pending(read) > 0) sendList.Append(&node);
  };
  while (sendList.Count() > 0 || receiveList.Count() > 0) {
    if (sendList.Count() > 0) {
      StreamSet writable, exception;
      for (RuntimeObject* o = sendList.First(); o != nullptr; o = o->next) {
        writable.add(NodeOf(o)->socket);
        exception.add(NodeOf(o)->socket);
      }
      int se = 0;
      // The wait is 1000 microseconds. A pass that has nodes in both lists waits here and again
      // for the receivers, so it can take about 2 ms.
      const int n = platform::selectStreams(nullptr, &writable, &exception, 1000, &se);
      for (RuntimeObject* o = sendList.First(); o != nullptr;) {
        PumpedNode& node = *NodeOf(o);
        // The successor is fetched first because Remove and Append change the node's links.
        o = o->next;
        if (n <= 0) {
          // Any other select error is not acted on here; the nodes stay listed until select works
          // again or they are overdue.
          if (n < 0 && se == wsa::kNetworkDown) {
            result = HandleLost(node, kConnectionLost);
            sendList.Remove(&node);
          } else if (overdue(node)) {
            result = HandleTimeout(node, kSendTimeout);
            sendList.Remove(&node);
          }
          continue;
        }
        if (exception.contains(node.socket)) {
          result = HandleLost(node, kConnectionLost);
          sendList.Remove(&node);
          continue;
        }
        if (!writable.contains(node.socket)) {
          if (overdue(node)) {
            result = HandleTimeout(node, kSendTimeout);
            sendList.Remove(&node);
          }
          continue;
        }
        ModbusRequest* r = node.NextRequest(read);
        if (r == nullptr) {
          sendList.Remove(&node);
          continue;
        }
        int e = 0;
        const int64_t sent =
            platform::sendStream(node.socket, r->request + r->bytesMoved, r->requestLength - r->bytesMoved, &e);
        if (sent < 0) {
          if (e == wsa::kWouldBlock) {
            if (overdue(node)) {
              result = HandleTimeout(node, kSendTimeout);
              sendList.Remove(&node);
            }
          } else if (ConnectionGone(e)) {
            result = HandleLost(node, kConnectionReset);
            sendList.Remove(&node);
          } else {
            result = HandleCommError(node, kCommunicationError, e);
            sendList.Remove(&node);
          }
          continue;
        }
        if (sent == 0) {
          result = HandleLost(node, kConnectionLost);
          sendList.Remove(&node);
          continue;
        }
        // bytesMoved is the offset at which the next pass resumes: if 5 of 12 bytes went out, it
        // offers the remaining 7 from offset 5.
        r->bytesMoved += static_cast<uint32_t>(sent);
        if (r->bytesMoved < r->requestLength) {
          r->state = ModbusRequest::kPartlySent;
          continue;
        }
        r->state = ModbusRequest::kSent;
        // The same counter now counts response bytes, so it must restart at 0 or the answer would
        // be stored behind the start of its buffer.
        r->bytesMoved = 0;
        ++node.sentCount;
        sendList.Remove(&node);
        receiveList.Append(&node);
      }
    }
    if (receiveList.Count() > 0) {
      StreamSet readable;
      for (RuntimeObject* o = receiveList.First(); o != nullptr;) {
        PumpedNode& node = *NodeOf(o);
        o = o->next;
        if (node.BeginReceive() != 0) readable.add(node.socket);
        else receiveList.Remove(&node);
      }
      int se = 0;
      // Winsock's select fails when all its sets are empty. The call is skipped then, and
      // receiveList is empty as well.
      const int n = readable.empty() ? 0 : platform::selectStreams(&readable, nullptr, nullptr, 1000, &se);
      for (RuntimeObject* o = receiveList.First(); o != nullptr;) {
        PumpedNode& node = *NodeOf(o);
        o = o->next;
        if (n <= 0 || !readable.contains(node.socket)) {
          if (n < 0 && se == wsa::kNetworkDown) {
            result = HandleLost(node, kConnectionLost);
            receiveList.Remove(&node);
          } else if (overdue(node)) {
            result = HandleTimeout(node, kResponseTimeout);
            // The unanswered request is closed before the node may send again, so that a station's
            // remaining requests still get their turn.
            if (const int32_t r = node.EndReceive(read); r != 0) result = r;
            backToSend(node);
          }
          continue;
        }
        switch (Receive(node, read, &result)) {
          case Step::kWait:
            if (overdue(node)) {
              result = HandleTimeout(node, kResponseTimeout);
              if (const int32_t r = node.EndReceive(read); r != 0) result = r;
              backToSend(node);
            }
            break;
          case Step::kDropped:
            // Receive has already dealt with the error; the node sends nothing more in this cycle.
            receiveList.Remove(&node);
            break;
          case Step::kComplete: {
            ModbusRequest* r = node.CurrentRequest();
            bool complete = true;
            if (r->state == ModbusRequest::kException) {
              const int32_t code = read ? kReadException : kWriteException;
              node.SetError(code);
              // Byte 7 of the response is the function code and byte 8 of an exception answer is
              // the exception code, which goes into the message.
              result = node.RaiseNode(code, r->response[8]);
              node.SetCommState(PumpedNode::kCommError);
              complete = false;
            } else if (node.matched && r->Function() <= 4 && r->response[8] != r->expectedLength - 9) {
              // A read response whose byte count is not the one the request asks for.
              result = HandleBadResponse(node);
              receiveList.Remove(&node);
              break;
            }
            // An exception answer completes the exchange but not the request.
            if (complete) r->state = ModbusRequest::kComplete;
            r->responseLength = r->bytesMoved;
            // Copied before EndReceive, so the decision rests on this response whatever that call
            // changes. After an unmatched response the node stays in receiveList and goes on
            // waiting for the real answer.
            const uint32_t wasMatched = node.matched;
            if (const int32_t e = node.EndReceive(read); e != 0) result = e;
            if (wasMatched) backToSend(node);
            break;
          }
        }
      }
    }
  }
  // Done after the write cycle only, so a scan with a read and a write cycle is counted once.
  if (!read) {
    for (RuntimeObject* child : driver.children) {
      PumpedNode& node = *NodeOf(child);
      node.CountResults();
      // A connection that stays up but keeps failing is closed at 1000 bad scans, which is 10
      // seconds at a 10 ms scan.
      if (node.badScans >= 1000 && node.socket != platform::kInvalidSocket) {
        if (node.CloseSocket(node.socket) != 0) {
          node.SetError(kCloseSocketFailed);
          result = node.RaiseNode(kCloseSocketFailed, node.closeError);
          node.SetCommState(PumpedNode::kCommError);
        } else {
          node.socket = platform::kInvalidSocket;
          node.SetCommState(PumpedNode::kNoConnection);
        }
      }
    }
  }
  return result;
}

// Sends one request and blocks until its answer is complete or has failed, outside the cycle's
// lists. It takes the next bytes on the stream as the answer, so no other request of this node may
// be in flight.
int32_t Transact(ModbusRequest* request, PumpedNode* node) {
  if (request == nullptr || node == nullptr) return RaiseInternal(kModulePumpedNode, __LINE__);
  if (node->socket == platform::kInvalidSocket) {
    const int32_t r = node->Connect();
    // A -1 from Connect is not an error code to pass on; whether there is a socket decides, and
    // the node's last error is returned if there is none.
    if ((r != 0 && r != -1) || node->socket == platform::kInvalidSocket) {
      node->SetCommState(PumpedNode::kNoConnection);
      if (r != 0 && r != -1) return r;
      return node->status.lastError != 0 ? node->status.lastError : kConnectFailed;
    }
    node->SetCommState(PumpedNode::kConnected);
  }
  const uint32_t timeout = node->config.messageTimeout;
  request->bytesMoved = 0;
  // Sending and receiving are timed separately, so a timeout of 100 ms allows about 200 ms in all,
  // besides the connecting.
  node->lastActivityTime = CycleNow();
  while (request->bytesMoved < request->requestLength) {
    StreamSet writable;
    writable.add(node->socket);
    int se = 0;
    const int n = platform::selectStreams(nullptr, &writable, nullptr, 0, &se);
    auto overdue = [&] {
      if (CycleNow() - node->lastActivityTime <= timeout) return false;
      node->SetError(kSendTimeout);
      node->RaiseNode(kSendTimeout);
      node->SetCommState(PumpedNode::kTimedOut);
      return true;
    };
    if (n <= 0) {
      if (overdue()) return kSendTimeout;
      // The select above only polls, so this 1 ms sleep keeps the loop from spinning.
      platform::clock().sleepNs(1000000);
      continue;
    }
    int e = 0;
    const int64_t sent = platform::sendStream(node->socket, request->request + request->bytesMoved,
                                              request->requestLength - request->bytesMoved, &e);
    if (sent < 0 && e == wsa::kWouldBlock) {
      if (overdue()) return kSendTimeout;
      continue;
    }
    if (sent < 0) {
      return ConnectionGone(e) ? HandleLost(*node, kConnectionReset) : HandleCommError(*node, kCommunicationError, e);
    }
    if (sent == 0) return HandleLost(*node, kConnectionLost);
    request->bytesMoved += static_cast<uint32_t>(sent);
  }
  // The response: the 7-byte header is collected over as many receives as it takes; nothing incomplete
  // counts as done, and the response never reaches past its buffer.
  request->bytesMoved = 0;
  // Zero marks that the header has not been evaluated yet.
  request->expectedLength = 0;
  request->state = ModbusRequest::kReceiving;
  node->lastActivityTime = CycleNow();
  for (;;) {
    StreamSet readable;
    readable.add(node->socket);
    int se = 0;
    const int n = platform::selectStreams(&readable, nullptr, nullptr, 1000, &se);
    if (n <= 0) {
      if (CycleNow() - node->lastActivityTime > timeout) return HandleTimeout(*node, kResponseTimeout);
      continue;
    }
    // Asking for no more than the rest of the header makes bytesMoved stop at exactly 7, which the
    // length check below depends on.
    const uint32_t want = request->bytesMoved < 7 ? 7 - request->bytesMoved
                                                  : request->expectedLength - request->bytesMoved;
    int e = 0;
    const int64_t got = platform::receiveStream(node->socket, request->response + request->bytesMoved, want, &e);
    if (got < 0 && e == wsa::kWouldBlock) continue;
    if (got <= 0) {
      request->responseLength = request->bytesMoved;
      return HandleReceiveFailure(*node, got, e);
    }
    request->bytesMoved += static_cast<uint32_t>(got);
    if (request->bytesMoved == 7 && request->expectedLength == 0) {
      // The big-endian length field in bytes 4 and 5 counts from byte 6 on. For one register it is
      // 5, so 5 + 6 = 11 bytes in all, 4 of them after the header.
      const uint32_t expected = request->response[4] * 256u + request->response[5] + 6u;
      // A total of 7 would leave no function code to check, and one above the capacity would write
      // past the buffer.
      if (expected <= 7 || expected > request->responseCapacity) return HandleBadResponse(*node);
      request->expectedLength = expected;
      request->responseLength = 7;
    }
    if (request->expectedLength != 0 && request->bytesMoved >= request->expectedLength) {
      const uint8_t function = request->response[7];
      // An exception answer fails here too, since its function code has the high bit set (0x83 for
      // 3). Here it resets the connection, whereas the cycle keeps it.
      if (function != request->Function() || request->bytesMoved != request->plannedResponseLength) {
        return HandleBadResponse(*node);
      }
      request->state = ModbusRequest::kComplete;
      request->responseLength = request->bytesMoved;
      return 0;
    }
  }
}

}  // namespace wqp
