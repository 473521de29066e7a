// The driver's EGD engine: every produced and consumed Ethernet Global Data exchange of all EGD nodes, kept
// in two hash tables, with their sockets, the send pass and the receive pass.
//
// An EGD datagram is a UDP datagram on port 18246: a 32-byte header and the exchange's data (1 to 1400
// bytes), every multi-byte field little-endian:
//   0 PDU type 13 | 1 version 1 | 2-3 request id (1..65535, then 1 again) | 4-7 producer id (IPv4 address,
//   first octet first) | 8-11 exchange id | 12-15 seconds | 16-19 nanoseconds | 20-21 status (bit 0: the
//   producer reports a problem) | 22-23 reserved | 24-25 configuration signature (major in the high byte)
//   | 26-31 reserved | 32.. data.
//
// Produced exchanges are found by (exchange id, producer id) in the bucket exchange id & 0x1FF, consumed
// ones by (producer id, exchange id) in the bucket made of the producer address's last octet plus 256 times
// the lowest bit of its third octet; each bucket is kept sorted.
//
// Everything runs on the scan thread; the only other thread is the worker of the QueuedDatagramSocket,
// which touches nothing here but the send status words of the produced exchanges and the sockets handed to
// it. Close (and the destructor) destroys the queue, and with it joins the worker, before any socket is
// closed or any exchange deleted.
//
// Who may write a consumed exchange: a datagram is taken only when its sender's address is the exchange's
// producer address or the configured source address of the exchange. A producer that sends from several
// addresses needs SetAcceptAnySender(true); the driver sets it from the control program's Bool variable
// "WQPEGDAcceptAnySender" at Initialize (absent or false: the sender is checked).
//
// The receive socket is renewed only while consumed exchanges exist and every one of them has been
// unhealthy for at least its update time-out (at most once per such period); the new socket is bound only
// after the worker has closed the old one, so the driver never reports its own socket as a port held by
// another process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "iodrivers/wqpedit/egd_time_stamp.h"
#include "iodrivers/wqpedit/queued_datagram_socket.h"
#include "platform/net/socket.h"

namespace wqp {

inline constexpr uint16_t kEgdPort = 18246;
inline constexpr uint32_t kEgdHeaderSize = 32;
inline constexpr uint32_t kEgdMaxData = 1400;
inline constexpr uint32_t kEgdDatagramSize = kEgdHeaderSize + kEgdMaxData;  // 1432
inline constexpr uint32_t kEgdReceiveBuffer = 1464;
inline constexpr uint32_t kEgdMaxGroups = 32;
inline constexpr uint32_t kEgdBuckets = 512;

// Exchange-level codes (kept in the exchange, reported by its node) and the handler's own codes.
enum EgdCode : int32_t {
  kEgdStartFailed = 810,
  kEgdVersionUnsupported = 811,
  kEgdReceiveBufferFailed = 820,
  kEgdSocketFailed = 831,
  kEgdPortInUse = 832,
  kEgdBindFailed = 833,
  kEgdJoinFailed = 834,
  kEgdReceiveBroadcastFailed = 835,
  kEgdMulticastSettingsFailed = 836,
  kEgdDuplicateExchange = 837,
  kEgdExchangeNotFound = 838,
  kEgdBadVersion = 851,
  kEgdTimeout = 852,
  kEgdSignatureConflict = 853,
  kEgdTooShort = 855,
  kEgdTooLong = 856,
  kEgdProducerProblem = 857,
  kEgdSendFailed = 858,
  kEgdTransmitOverflow = 868,
  kEgdProducedBroadcastFailed = 932,
};

enum ExchangeDirection : uint32_t { kProduced = 0, kConsumed = 1 };
enum ExchangeHealth : uint32_t { kHealthy = 1, kUnhealthy = 2 };

// The eleven counters of an exchange, also the words of the statistics record.
enum ExchangeCounter : uint32_t {
  kAccepted = 0,
  kSendsConfirmed = 1,
  kFailures = 2,
  kTooLongCount = 3,
  kUnusedCount = 4,
  kMissedData = 5,
  kStale = 6,
  kSignatureConflicts = 7,
  kTooShortCount = 8,
  kTransmitOverflows = 9,
  kVersionMismatches = 10,
  kCounterCount = 11,
};

class EGDHandler;

class EGDExchange {
 public:
  explicit EGDExchange(uint32_t direction);
  virtual ~EGDExchange();
  EGDExchange(const EGDExchange&) = delete;
  EGDExchange& operator=(const EGDExchange&) = delete;

  // Marks the exchange unhealthy; the moment it stopped being healthy is kept for the socket recovery.
  void MakeUnhealthy(const EGDTimeStamp& now);
  // Counts a failure with its code and detail and makes the exchange unhealthy.
  void Fail(int32_t code, int32_t detail, const EGDTimeStamp& now);

  EGDExchange* bucketNext = nullptr;
  EGDExchange* bucketPrevious = nullptr;
  uint32_t direction;
  EGDTimeStamp period;
  EGDTimeStamp updateTimeout;
  uint32_t exchangeId = 0;
  uint32_t producerId = 0;        // network byte order
  uint32_t sourceAddress = 0;     // network byte order
  uint32_t address = 0;           // network byte order
  uint32_t interfaceAddress = 0;  // network byte order
  uint16_t dataLength = 0;
  uint16_t signature = 0;
  uint32_t multicastTtl = 32;
  uint16_t requestId = 0;
  int32_t lastError = 0;
  int32_t errorDetail = 0;
  std::unique_ptr<uint8_t[]> datagram;  // kEgdDatagramSize bytes
  uint32_t started = 0;
  platform::Ipv4Endpoint socketAddress;
  EGDTimeStamp lastTime;
  EGDTimeStamp secondTime;
  EGDHandler* handler = nullptr;
  uint32_t counters[kCounterCount] = {};
  uint32_t health = kUnhealthy;
  platform::SocketHandle socket = platform::kInvalidSocket;
  EGDExchange* listNext = nullptr;
  std::atomic<int32_t> sendStatus{0};
  // Consumed: since when the exchange has not been healthy (set at the first pass and on every loss).
  EGDTimeStamp unhealthySince;
};

class EGDHandler {
 public:
  EGDHandler();
  // Destroys the queue (joining its worker), closes the sockets, deletes every consumed and then every
  // produced exchange.
  virtual ~EGDHandler();
  EGDHandler(const EGDHandler&) = delete;
  EGDHandler& operator=(const EGDHandler&) = delete;

  // 0, or the code raised: 802 (a text that does not resolve, the group table full: the exchange then
  // stays added), 837 (the pair of ids is taken in this direction).
  int32_t AddConsumedExchange(uint32_t periodMs, uint32_t updateTimeoutMs, uint32_t exchangeId, uint32_t producerId,
                              std::string_view sourceText, std::string_view receiveText, uint32_t interfaceAddress,
                              uint16_t dataLength, uint16_t signature);
  int32_t AddProducedExchange(uint32_t periodMs, uint32_t exchangeId, uint32_t producerId, std::string_view sourceText,
                              std::string_view destinationText, uint32_t interfaceAddress, uint16_t dataLength,
                              uint16_t signature);

  // Bytes copied from the consumed (else the produced) exchange's datagram at 32 + offset, or -1; offsets
  // down to -32 read the header. A missing exchange raises 802.
  int32_t ReadData(uint32_t exchangeId, uint32_t producerId, int32_t offset, int32_t length, void* destination);
  // Bytes copied into the produced exchange's data, or -1 (also when offset + length passes the data).
  int32_t WriteData(uint32_t exchangeId, uint32_t producerId, int32_t offset, int32_t length, const void* source);
  // The produced, else the consumed exchange's health; 0 when there is none. Always 0.
  int32_t GetHealth(uint32_t exchangeId, uint32_t producerId, uint32_t* health);
  // The consumed, else the produced exchange's last error and detail: 0, or 838 (none; not raised).
  int32_t GetError(uint32_t exchangeId, uint32_t producerId, int32_t* code, int32_t* detail);
  // Eleven words from the consumed and the produced exchange with these ids; 838 when both exist.
  int32_t GetStatistics(uint32_t exchangeId, uint32_t producerId, uint32_t* record);

  int32_t StartSocketLibrary();
  int32_t StopSocketLibrary();
  // Opens the send sockets, the receive socket and the queue. 0 or the code of the last failure.
  int32_t Open();
  int32_t Close();
  void SendPass();
  void ReceivePass();

  // Validates one received datagram of `length` bytes from `sourceAddress` (network order) and stores it
  // in its consumed exchange. Public for the tests and the fuzz target.
  void AcceptDatagram(const uint8_t* datagram, uint32_t length, uint32_t sourceAddress);

  EGDExchange* FindProduced(uint32_t exchangeId, uint32_t producerId) const;
  EGDExchange* FindConsumed(uint32_t exchangeId, uint32_t producerId) const;
  EGDExchange* FirstProduced() const { return producedHead_; }
  EGDExchange* FirstConsumed() const { return consumedHead_; }
  // The head of a bucket (tests of the table's order).
  EGDExchange* ProducedBucket(uint32_t index) const { return produced_[index % kEgdBuckets]; }
  EGDExchange* ConsumedBucket(uint32_t index) const { return consumed_[index % kEgdBuckets]; }
  static uint32_t ConsumedBucketOf(uint32_t producerId);

  void SetAcceptAnySender(bool on) { acceptAnySender_ = on; }
  bool AcceptAnySender() const { return acceptAnySender_; }
  const uint32_t* Groups() const { return groups_; }
  platform::SocketHandle ReceiveSocket() const { return receiveSocket_; }
  QueuedDatagramSocket* Queue() const { return queue_.get(); }
  // The receive buffer size asked for `consumedCount` consumed exchanges.
  static uint32_t ReceiveBufferSize(uint32_t consumedCount);
  uint32_t ConsumedCount() const { return consumedCount_; }

 private:
  int32_t Insert(EGDExchange* exchange);
  int32_t OpenSendSocket(EGDExchange& exchange);
  int32_t OpenReceiveSocket();
  void Send(EGDExchange& exchange, const EGDTimeStamp& now);
  void RecoverReceiveSocket(const EGDTimeStamp& now);
  bool IsOwnOrGroupAddress(uint32_t address) const;

  EGDExchange* produced_[kEgdBuckets] = {};
  EGDExchange* consumed_[kEgdBuckets] = {};
  EGDExchange* producedHead_ = nullptr;
  EGDExchange* producedTail_ = nullptr;
  EGDExchange* consumedHead_ = nullptr;
  EGDExchange* consumedTail_ = nullptr;
  uint32_t libraryStarted_ = 0;
  platform::SocketHandle receiveSocket_ = platform::kInvalidSocket;
  uint32_t groups_[kEgdMaxGroups] = {};
  std::unique_ptr<QueuedDatagramSocket> queue_;
  uint32_t consumedCount_ = 0;
  bool acceptAnySender_ = false;
  // A replaced receive socket waits for the worker to close it before the new one is bound.
  bool renewPending_ = false;
  uint8_t receiveBuffer_[kEgdReceiveBuffer] = {};
};

}  // namespace wqp
