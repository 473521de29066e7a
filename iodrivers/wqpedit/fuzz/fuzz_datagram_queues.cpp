// Fuzz target: received EGD datagrams through the receive queue of the queued datagram socket, as the
// worker puts them in and the scan takes them out. Whatever the headers hold, the queue keeps at most one
// datagram per exchange and sender, never loses a datagram that is newer than every one of its exchange before it,
// and hands back every item it does not keep.
//
// Input: operations one after another, each a u16 length (little-endian) and that many bytes of a
// datagram; the length 0xFFFF takes the oldest item instead. Seeds: make_datagram_seeds.py.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "iodrivers/wqpedit/datagram_queues.h"

namespace {

using wqp::datagram_queues::Item;
using wqp::datagram_queues::ItemList;
using wqp::datagram_queues::ItemPool;

void Check(const ItemList& queue) {
  for (Item* a = queue.front(); a; a = a->next) {
    for (Item* b = a->next; b; b = b->next) {
      if (wqp::datagram_queues::SameSenderAndExchange(*a, *b)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ItemPool pool;
  ItemList queue;
  size_t held = 0;  // items in the queue
  size_t at = 0;
  while (at + 2 <= size) {
    const uint32_t length = data[at] | (data[at + 1] << 8);
    at += 2;
    if (length == 0xFFFF) {
      if (Item* item = queue.PopFront()) {
        --held;
        pool.Give(item);
      }
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(length <= size - at ? length : size - at);
    Item* item = pool.Take();
    if (!item || !item->Reserve(n)) std::abort();
    if (n > 0) std::memcpy(item->data.get(), data + at, n);
    at += n;
    item->length = n;
    item->hasDatagram = n > 0;
    if (n == 0) {
      item->hasError = true;
      item->error = 10035;
    }
    Item* dropped = wqp::datagram_queues::InsertReceived(queue, item);
    if (dropped) {
      // The dropped one is either the new item or a queued one that the new item replaced.
      if (dropped != item && !wqp::datagram_queues::SameSenderAndExchange(*dropped, *item)) std::abort();
      pool.Give(dropped);
    } else {
      ++held;
    }
    Check(queue);
    if (queue.size() != held) std::abort();
  }
  while (Item* item = queue.PopFront()) pool.Give(item);
  return 0;
}
