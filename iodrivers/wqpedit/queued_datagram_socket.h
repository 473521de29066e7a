// The queued datagram socket: moves EGD datagrams between the controller's scan and the network without
// ever blocking the scan.
//
// One worker thread waits on the receive socket and on the sockets of unfinished sends, receives datagrams
// into the receive queue and sends the queued datagrams. The scan hands it datagrams (Enqueue) and takes the
// received ones (TakeReceived); both only copy and queue. It reads just enough of the EGD header to keep at
// most one datagram per exchange in each direction (received: per exchange and sender):
//   - a received datagram replaces a queued one of the same exchange from the same sender address when its
//     request id is newer, counted across the wrap of the 16-bit id: id 1 after 65535 is newer, and so is
//     any id up to 32767 ahead; an older or equal one is dropped. Datagrams of one exchange from different
//     addresses are all kept: a host that sends the exchange under the producer's id never displaces the
//     producer's datagram (the handler refuses it by its source);
//   - a datagram to send is dropped (status 4) while an older datagram of the same exchange is still being
//     sent.
// Two datagrams are of the same exchange when both are at least 12 bytes long and their producer ids (bytes
// 4-7) and exchange ids (bytes 8-11) are equal; the request id is bytes 2-3, little-endian.
//
// The lock guards the two queues and the receive socket; it is never held across a socket call. Status
// words are written by the worker and read by the sender between its own sends; the sender keeps each alive
// for as long as the object exists. Queue items are kept for reuse once they are done with, so a steady
// flow of datagrams allocates nothing after its first round.
//
// Waits run on the clock in force (platform/time/clock.h); a datagram to send, a new receive socket and the
// destructor wake the worker at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/net/socket.h"

namespace wqp {

// The result codes of the queue's operations.
using HRESULT = int32_t;
inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kSFalse = 1;
inline constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kEOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT kDispEBufferTooSmall = static_cast<HRESULT>(0x80020013u);

// The values of a send status word; any other value is the Winsock error of a failed send.
enum SendStatus : int32_t {
  kSendQueued = 1,    // waiting in the send queue
  kSendInFlight = 2,  // the first attempt did not finish; goes on when the socket has room
  kSendDone = 3,      // sent completely
  kSendDropped = 4,   // dropped: an older datagram of the same exchange was still in flight
  kSendShutdown = 5,  // dropped as the queue ended
};

// The longest EGD datagram: 32 header bytes and 1400 data bytes. Longer received datagrams are cut to it.
inline constexpr uint32_t kMaxEgdDatagram = 1432;

class QueuedDatagramSocket {
 public:
  // The wait time is 100 ms, or half the shortest non-zero period given (consumed or produced), whichever
  // is less, and at least 1 ms. The worker starts at once, at the priority of the constructing thread.
  QueuedDatagramSocket(uint32_t consumedPeriodMs, uint32_t producedPeriodMs);
  // Stops and joins the worker (no time limit). Queued received datagrams are freed; every datagram still
  // queued or in flight gets status 5. The receive socket is not closed.
  virtual ~QueuedDatagramSocket();
  QueuedDatagramSocket(const QueuedDatagramSocket&) = delete;
  QueuedDatagramSocket& operator=(const QueuedDatagramSocket&) = delete;

  // False when the worker could not be started: every operation then answers kEFail.
  bool HasWorker() const { return workerRunning_; }
  // The worker's wait: its longest sleep and the time-out of its socket waits, in microseconds.
  uint32_t WaitTimeUs() const { return waitTimeUs_; }

  // The socket the worker receives from (kInvalidSocket detaches it). kEFail without a worker, else kSOk.
  HRESULT SetReceiveSocket(platform::SocketHandle socket);

  // Queues a copy of `datagram` (`length` bytes) to be sent to `destination` through `socket` and sets
  // `*status` to 1; the worker sets it to the outcome later. kEInvalidArg when the destination, the
  // datagram or the status is null; kEFail without a worker; kEOutOfMemory when no copy can be made; else
  // kSOk.
  HRESULT Enqueue(platform::SocketHandle socket, const platform::Ipv4Endpoint* destination,
                  const uint8_t* datagram, uint32_t length, std::atomic<int32_t>* status);

  // Takes the oldest received item: its length, source and error word (0, or the Winsock error of a
  // failed receive, which comes with no datagram), and its datagram when `capacity` holds it.
  //   kEInvalidArg: the buffer, the length, the source or the error pointer is null (the error word is
  //                 set to 0 when its pointer is given);
  //   kEFail without a worker; kSFalse when nothing was received (length 0);
  //   kDispEBufferTooSmall: the datagram was longer than `capacity` (length and source set, the datagram
  //                 is lost);
  //   kSOk otherwise.
  HRESULT TakeReceived(uint8_t* buffer, uint32_t capacity, uint32_t* length, platform::Ipv4Endpoint* source,
                       uint32_t* error);

  // A socket that the worker closes at the end of its next cycle (a receive socket that was replaced;
  // the worker is woken for it, so that the port is free at once); kInvalidSocket when none waits.
  void SetSocketToClose(platform::SocketHandle socket);
  platform::SocketHandle SocketToClose() const { return socketToClose_.load(); }

  // Datagrams the worker has received from the socket so far (those replaced in the queue included).
  uint64_t DatagramsReceived() const { return received_.load(std::memory_order_relaxed); }

  struct State;

 private:
  std::unique_ptr<State> state_;
  uint32_t waitTimeUs_ = 100000;
  bool workerRunning_ = false;
  std::atomic<platform::SocketHandle> socketToClose_{platform::kInvalidSocket};
  std::atomic<uint64_t> received_{0};
};

}  // namespace wqp
