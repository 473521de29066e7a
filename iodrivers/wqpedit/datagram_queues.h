// The items and lists behind the queued datagram socket (queued_datagram_socket.h): pooled items, plain
// first-in first-out lists of them, and what the queues read of the EGD header.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/net/socket.h"

namespace wqp::datagram_queues {

// A datagram to send (socket, destination, status word, bytes sent so far) or a received one (source, or
// the error of a failed receive instead of a datagram).
struct Item {
  Item* next = nullptr;
  std::unique_ptr<uint8_t[]> data;
  uint32_t capacity = 0;
  uint32_t length = 0;
  bool hasDatagram = false;
  platform::SocketHandle socket = platform::kInvalidSocket;
  platform::Ipv4Endpoint address;
  std::atomic<int32_t>* status = nullptr;
  uint32_t sent = 0;
  bool hasError = false;
  uint32_t error = 0;

  // Room for `bytes` in `data`; false when it cannot be had.
  bool Reserve(uint32_t bytes) noexcept;
  // The fields of a new item; the buffer stays.
  void Clear() noexcept;
};

// A first-in first-out list of items it does not own.
class ItemList {
 public:
  bool empty() const { return head_ == nullptr; }
  Item* front() const { return head_; }
  size_t size() const;
  void PushBack(Item* item) noexcept;
  Item* PopFront() noexcept;
  // Removes `item`, which follows `previous` (null: it is the first).
  void Remove(Item* previous, Item* item) noexcept;

 private:
  Item* head_ = nullptr;
  Item* tail_ = nullptr;
};

// Items to reuse; owns them, and deletes those it holds at its end.
class ItemPool {
 public:
  ItemPool() = default;
  ~ItemPool();
  ItemPool(const ItemPool&) = delete;
  ItemPool& operator=(const ItemPool&) = delete;

  // A cleared item, reused or new; null when memory runs out.
  Item* Take() noexcept;
  void Give(Item* item) noexcept;
  // Deletes an item that is in no list.
  static void Delete(Item* item) noexcept { delete item; }

 private:
  ItemList free_;
};

// The request id of an EGD datagram: bytes 2-3, little-endian.
inline uint16_t RequestId(const uint8_t* datagram) {
  return static_cast<uint16_t>(datagram[2] | (datagram[3] << 8));
}

// Both datagrams are at least 12 bytes long and have the same producer id (bytes 4-7) and exchange id
// (bytes 8-11).
inline bool SameExchange(const Item& a, const Item& b) {
  return a.hasDatagram && b.hasDatagram && a.length >= 12 && b.length >= 12 &&
         std::memcmp(a.data.get() + 4, b.data.get() + 4, 8) == 0;
}

// True when request id `incoming` is newer than `queued`: ahead of it by 1 to 32767, across the wrap of
// the 16-bit id (1 is newer than 65535).
inline bool IsNewerRequest(uint16_t incoming, uint16_t queued) {
  return static_cast<int16_t>(static_cast<uint16_t>(incoming - queued)) > 0;
}

// Two received datagrams of the same exchange from the same sender address. Only such datagrams take each
// other's place in the receive queue: one sent from another address (which the handler refuses unless it
// is the exchange's producer) never displaces or holds back one of the producer's.
inline bool SameSenderAndExchange(const Item& a, const Item& b) {
  return a.address.address == b.address.address && SameExchange(a, b);
}

// Puts a received item into the receive queue: a datagram replaces a queued one of the same exchange and
// sender (SameSenderAndExchange) when its request id is newer, and is itself dropped when it is not;
// without a match, and for an error item, the item is appended. Returns the item that was dropped (the
// queued one or `incoming`), or null.
Item* InsertReceived(ItemList& queue, Item* incoming) noexcept;

}  // namespace wqp::datagram_queues
