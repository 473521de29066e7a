/*
 * Keeps pooled datagram items in singly linked lists and decides which received datagram stays
 * queued. Items come from ItemPool::Take, travel through an ItemList by their one next link, so an
 * item can be in one list at a time, and go back through Give with their buffer kept for reuse.
 * Nothing here locks, so callers must serialise access to a list or pool.
 */
#include "iodrivers/wqpedit/datagram_queues.h"

#include <new>

namespace wqp::datagram_queues {

bool Item::Reserve(uint32_t bytes) noexcept {
  // A new item has capacity 0 and no buffer, so without the test of data Reserve(0) would succeed
  // and leave data null. Growing does not carry the old bytes over.
  if (bytes <= capacity && data) return true;
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
  if (!bigger) return false;
  data = std::move(bigger);
  capacity = bytes;
  return true;
}

void Item::Clear() noexcept {
  next = nullptr;
  length = 0;
  hasDatagram = false;
  socket = platform::kInvalidSocket;
  address = {};
  status = nullptr;
  sent = 0;
  hasError = false;
  error = 0;
}

size_t ItemList::size() const {
  size_t n = 0;
  for (Item* i = head_; i; i = i->next) ++n;
  return n;
}

void ItemList::PushBack(Item* item) noexcept {
  item->next = nullptr;
  if (tail_) {
    tail_->next = item;
  } else {
    head_ = item;
  }
  tail_ = item;
}

Item* ItemList::PopFront() noexcept {
  Item* item = head_;
  if (!item) return nullptr;
  head_ = item->next;
  if (!head_) tail_ = nullptr;
  item->next = nullptr;
  return item;
}

void ItemList::Remove(Item* previous, Item* item) noexcept {
  if (previous) {
    previous->next = item->next;
  } else {
    head_ = item->next;
  }
  if (tail_ == item) tail_ = previous;
  item->next = nullptr;
}

ItemPool::~ItemPool() {
  while (Item* item = free_.PopFront()) delete item;
}

Item* ItemPool::Take() noexcept {
  Item* item = free_.PopFront();
  if (!item) item = new (std::nothrow) Item;
  if (item) item->Clear();
  return item;
}

void ItemPool::Give(Item* item) noexcept {
  if (item) free_.PushBack(item);
}

Item* InsertReceived(ItemList& queue, Item* incoming) noexcept {
  if (incoming->hasDatagram) {
    Item* previous = nullptr;
    for (Item* queued = queue.front(); queued; previous = queued, queued = queued->next) {
      if (!SameSenderAndExchange(*queued, *incoming)) continue;
      // Queued 65535 and incoming 1 differ by 2, so 1 wins; an equal id differs by 0 and the
      // incoming item is returned. A winner joins the end, not the old place.
      if (!IsNewerRequest(RequestId(incoming->data.get()), RequestId(queued->data.get()))) return incoming;
      queue.Remove(previous, queued);
      queue.PushBack(incoming);
      return queued;
    }
  }
  queue.PushBack(incoming);
  return nullptr;
}

}  // namespace wqp::datagram_queues
