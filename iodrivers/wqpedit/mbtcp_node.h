// Modbus/TCP I/O stations: the run-time node of one station (PumpedNode), its requests (ModbusRequest),
// and the transfer cycle that services all stations of the driver in one multiplexed pass per phase.
//
// A node keeps one non-blocking TCP connection to port 502 of its station and builds, once at Initialize,
// the fixed requests of its family's register map (mbtcp_plans.cpp). Each scan the read cycle (inside
// ReadIO) and the write cycle (inside WriteIO) send every node's requests one at a time, match responses
// by transaction identifier and take them into the request's buffer; the copy programs move the data
// between those buffers and the controller variables.
//
// Every response is checked before a byte of it lands in a buffer: the length field must announce a
// response that fits the matched request's buffer and is no shorter than the bytes already read, the
// function code must be the request's (or its exception form), and a non-exception response must have
// exactly the length the request asks for (for a read: its byte count). Anything else is a communication
// error (815). A connection that the station reset or closed is closed at once (814, 816) and connected
// again once the reconnect interval since the last attempt has passed; one that stays up and keeps failing
// is dropped after 1000 bad scans in a row. A scan allocates nothing and never blocks: sockets are
// non-blocking and only select waits, 1 ms per pass.
#pragma once

#include <cstdint>

#include "iodrivers/wqpedit/config_tree.h"
#include "iodrivers/wqpedit/pumped_driver.h"
#include "platform/net/socket.h"

namespace wqp {

// Codes of the Modbus/TCP stations.
enum ModbusCode : int32_t {
  kHoldupWriteFailed = 813,
  kConnectionReset = 814,
  kCommunicationError = 815,
  kConnectionLost = 816,
  kSendTimeout = 817,
  kResponseTimeout = 818,
  kCreateSocketFailed = 821,
  kConfigureSocketFailed = 822,
  kConnectTimeout = 823,
  kConnectFailed = 824,
  kPartialResponse = 825,
  kCloseSocketFailed = 840,
  kReadException = 842,
  kWriteException = 843,
  kInvalidInputRegisters = 865,
  kInvalidOutputRegisters = 866,
};

inline constexpr const char16_t* kModulePumpedNode = u"Runtime\\PumpedNode";
inline constexpr uint16_t kModbusPort = 502;
// A read request's response and a write request's request hold this many bytes.
inline constexpr uint32_t kLongBuffer = 256;
// A read request's request and a write request's response.
inline constexpr uint32_t kShortBuffer = 12;
// Registers of one request, so that its response (read) or request (write) fits its 256-byte buffer.
inline constexpr uint32_t kMaxReadRegisters = (kLongBuffer - 9) / 2;   // 123
inline constexpr uint32_t kMaxWriteRegisters = (kLongBuffer - 13) / 2;  // 121

class ModbusRequest : public RuntimeObject {
 public:
  enum State : uint32_t {
    kBuilt = 1, kReady = 2, kSent = 3, kComplete = 4, kException = 6, kPartlySent = 7, kReceiving = 8, kNew = 9
  };
  // Both buffers of `requestCapacity` and `responseCapacity` bytes, zeroed.
  ModbusRequest(uint32_t requestCapacity, uint32_t responseCapacity);
  // A node's request: a read request has a 12-byte request and a 256-byte response buffer, a write request
  // the opposite.
  explicit ModbusRequest(bool isRead) : ModbusRequest(isRead ? kShortBuffer : kLongBuffer, isRead ? kLongBuffer : kShortBuffer) {}
  ~ModbusRequest() override;

  // Fills the header and the register block: function `function`, `count` registers from `start`; a write
  // (function 16) also gets its byte count. The expected response: 9 + 2 x count for a read, 12 for a write.
  // False (nothing changed) when the request or its response would not fit the buffers.
  bool Fill(uint8_t unit, uint8_t function, uint16_t start, uint16_t count);
  // The function code the request carries.
  uint8_t Function() const { return request[7]; }

  uint32_t state = kNew;
  uint32_t expectedLength = 0;
  uint32_t responseLength = 0;
  uint8_t* response = nullptr;
  uint32_t responseCapacity = 0;
  uint32_t requestLength = 0;
  uint8_t* request = nullptr;
  uint32_t requestCapacity = 0;
  uint32_t transactionId = 0;
  uint32_t bytesMoved = 0;
  // The length of a complete non-exception response to this request (set by the plan).
  uint32_t plannedResponseLength = 0;
};

class PumpedNode : public PumpedNodeBase {
 public:
  enum CommState : uint32_t { kConnected = 0, kNoConnection = 1, kTimedOut = 2, kCommError = 3, kInitial = 4 };

  PumpedNode(PumpedDriver& driver, RuntimeNode& configuration);
  ~PumpedNode() override;

  PumpedDriver& Driver() const { return *static_cast<PumpedDriver*>(parent); }
  // Builds the requests of the node's family and lays its terminals into them (commState becomes 4).
  int32_t BuildRequests();
  // One connection attempt: 0 connected, -1 no attempt (throttled), else a code.
  int32_t Connect();
  // An abortive close of `socket`: 0, 839 or 840.
  int32_t CloseSocket(int socket);
  int32_t PrepareCycle(bool read);
  ModbusRequest* NextRequest(bool read);
  uint16_t NextTransactionId() { return nextTransactionId++; }
  int32_t BeginReceive();
  // After the 8 bytes of `header`: the request it answers becomes the current one. 0, or 815 when the header
  // cannot be a response to it (the response is then not taken).
  int32_t MatchResponse(bool read);
  ModbusRequest* CurrentRequest() const { return currentRequest; }
  int32_t EndReceive(bool read);
  void CountResults();
  void SetCommState(uint32_t state);
  void SetError(int32_t code) { SetDeviceError(code); }
  void AddRequest(ModbusRequest* request, bool isRead);
  void RemoveRequest(ModbusRequest* request, bool isRead);
  ObjectList& Requests(bool read) { return read ? readRequests : writeRequests; }
  // Pending requests of the phase: 0 unless connected.
  int32_t Pending(bool read) const;
  // Raises `code` with the node number and address (and `extra` when given).
  int32_t RaiseNode(int32_t code) const;
  int32_t RaiseNode(int32_t code, int32_t extra) const;

  // The family layouts (mbtcp_plans.cpp).
  int32_t PlanGeneric();
  int32_t PlanModara(bool orvane);
  int32_t PlanWago();
  int32_t PlanMomentum();

  uint16_t nextTransactionId = 0;
  int socket = platform::kInvalidSocket;
  uint32_t connectAttempted = 0;
  uint32_t lastAttemptTime = 0;
  uint32_t commState = kNoConnection;
  uint32_t lastActivityTime = 0;
  ObjectList writeRequests;
  ObjectList readRequests;
  RuntimeObject* writeCursor = nullptr;
  RuntimeObject* readCursor = nullptr;
  ModbusRequest spareRequest{kLongBuffer, kLongBuffer};
  ModbusRequest* currentRequest = &spareRequest;
  uint32_t sentCount = 0;
  uint32_t matched = 0;
  uint8_t header[8] = {};
  uint32_t headerCount = 0;
  uint32_t badScans = 0;
  // BuildRequests runs once: a retried Initialize keeps the requests and items made the first time.
  bool built = false;
  int32_t buildResult = 0;
  // The socket error of the last failed close (840).
  int closeError = 0;
};

// The transfer cycle over the driver's Modbus/TCP nodes: 0 or the last failure code. The write cycle ends
// with the per-node result count and the completion of the fault-table requests.
int32_t RunModbusCycle(PumpedDriver& driver, bool read);
// One blocking exchange of `request` with `node` (the Momentum holdup write): 0 or a failure code.
int32_t Transact(ModbusRequest* request, PumpedNode* node);
int32_t HandleLost(PumpedNode& node, int32_t code);
int32_t HandleCommError(PumpedNode& node, int32_t code, int socketError);
int32_t HandleTimeout(PumpedNode& node, int32_t code);

}  // namespace wqp
