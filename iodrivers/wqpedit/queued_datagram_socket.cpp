/*
 * Passes datagrams between a caller and one worker thread through the shared State. The caller's
 * side copies a datagram into an Item for the send queue or pops one from the receive queue; the
 * worker loops through a wait, the unfinished sends, one receive, the send queue and the closing
 * of a replaced socket. Items circulate between the pool and these lists, and whoever takes one
 * off a list moves it on or gives it back. Destruction stops and joins the worker before it
 * empties the queues.
 */
#include "iodrivers/wqpedit/queued_datagram_socket.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "iodrivers/wqpedit/datagram_queues.h"
#include "platform/thread/thread.h"

namespace wqp {

using datagram_queues::Item;
using datagram_queues::ItemList;
using datagram_queues::ItemPool;
using platform::SocketHandle;
using platform::kInvalidSocket;

struct QueuedDatagramSocket::State {
  std::mutex lock;  // guards the queues, the pool and the receive socket
  SocketHandle receiveSocket = kInvalidSocket;
  ItemList sendQueue;
  ItemList receiveQueue;
  ItemPool pool;
  ItemList inFlight;  // the worker's alone
  platform::SocketWakeup wakeup;
  std::atomic<bool> stop{false};
  platform::Thread worker;

  // Locks by itself, and std::mutex is not recursive: code that already holds the lock uses the
  // pool directly, as Queue and TakeReceived do.
  Item* TakeItem() {
    std::lock_guard<std::mutex> hold(lock);
    return pool.Take();
  }
  void GiveItem(Item* item) {
    std::lock_guard<std::mutex> hold(lock);
    pool.Give(item);
  }
};

namespace {

using State = QueuedDatagramSocket::State;

// Zero means no period and leaves the limit alone. Periods of 20 and 50 give 10 ms, 300 alone
// stays at 100, and 1 gives 0, which is raised to 1.
uint32_t waitTimeMs(uint32_t consumedPeriodMs, uint32_t producedPeriodMs) {
  uint32_t t = 100;
  if (consumedPeriodMs != 0) t = std::min(consumedPeriodMs / 2, t);
  if (producedPeriodMs != 0) t = std::min(producedPeriodMs / 2, t);
  // A period of 1 ms would give no wait at all: a worker at the scan's real-time priority that never
  // sleeps. Datagrams and sends wake it anyway.
  return std::max<uint32_t>(t, 1);
}

// One send of the bytes not yet sent. True when the item is finished (sent, or failed for good); its
// status word then holds the outcome.
bool sendStep(Item& item) {
  int error = 0;
  // The offset carries over between attempts: with 1000 of 1432 bytes gone, the next call starts
  // at byte 1000 and asks for 432.
  const uint32_t outstanding = item.length - item.sent;
  const int64_t sent = platform::sendDatagram(item.socket, item.data.get() + item.sent, outstanding, item.address,
                                              &error);
  if (sent < 0 && error != platform::wsa::kWouldBlock) {
    item.status->store(error);
    return true;
  }
  // kWouldBlock arrives here as a negative count and leaves the offset as it was, so the whole
  // rest is tried again.
  if (sent < static_cast<int64_t>(outstanding)) {
    if (sent > 0) item.sent += static_cast<uint32_t>(sent);
    return false;
  }
  item.status->store(kSendDone);
  return true;
}

// The zero time-out makes this a poll, so SendPass can ask without waiting; a failed select counts
// as not writable.
bool writable(SocketHandle socket) {
  platform::SocketSet write;
  write.add(socket);
  int error = 0;
  return platform::selectSockets(nullptr, &write, 0, &error) > 0;
}

// Lives on the worker thread. Its references point into the QueuedDatagramSocket, whose destructor
// joins the thread before those members go.
class Worker {
 public:
  Worker(State& s, uint32_t waitTimeUs, std::atomic<SocketHandle>& socketToClose, std::atomic<uint64_t>& received)
      : s_(s), waitTimeUs_(waitTimeUs), socketToClose_(socketToClose), received_(received) {}

  void Run() {
    while (!s_.stop.load()) Cycle();
    // What is still in flight goes with the queue.
    while (Item* item = s_.inFlight.PopFront()) {
      // The status is written before the item returns to the pool, where it becomes free for
      // another datagram with another status word.
      item->status->store(kSendShutdown);
      s_.GiveItem(item);
    }
  }

 private:
  void Cycle() {
    SocketHandle receiveSocket;
    {
      // Copied so that the lock is free during the wait; otherwise Enqueue and TakeReceived could
      // block for the whole wait time.
      std::lock_guard<std::mutex> hold(s_.lock);
      receiveSocket = s_.receiveSocket;
    }
    platform::SocketSet read, write;
    if (receiveSocket != kInvalidSocket) read.add(receiveSocket);
    for (Item* i = s_.inFlight.front(); i; i = i->next) write.add(i->socket);

    // With nothing to watch, or when the wait fails, the worker sleeps its wait time instead.
    int error = 0;
    int ready = 0;
    const bool watched = !read.empty() || !write.empty();
    if (watched) ready = platform::selectSockets(&read, &write, waitTimeUs_, &error, &s_.wakeup);
    // A failed wait can return at once; without the sleep a lasting error would turn the loop into
    // a spin.
    if (!watched || ready < 0) Sleep();
    // The wait may have ended through the destructor's wake: no more socket work then, and Run
    // settles the items in flight.
    if (s_.stop.load()) return;

    if (ready > 0) {
      Item* previous = nullptr;
      for (Item* i = s_.inFlight.front(); i;) {
        // Read before the item can go back to the pool, which may relink it.
        Item* next = i->next;
        if (write.contains(i->socket) && sendStep(*i)) {
          s_.inFlight.Remove(previous, i);
          s_.GiveItem(i);
        } else {
          previous = i;
        }
        i = next;
      }
      // One datagram per cycle: further ones keep the socket readable, so the next wait returns at
      // once and sends get their turn in between.
      if (read.contains(receiveSocket)) ReceiveOne(receiveSocket);
    }
    if (ready < 0) QueueError(static_cast<uint32_t>(error));

    SendPass();

    // Shown as done only once it is closed: the handler then binds the freed port again at once.
    SocketHandle toClose = socketToClose_.load();
    if (toClose != kInvalidSocket) {
      platform::closeSocket(toClose);
      // Cleared only if it still holds the socket closed here; another one stored meanwhile stays
      // for the next cycle.
      socketToClose_.compare_exchange_strong(toClose, kInvalidSocket);
    }
  }

  void Sleep() {
    int ignored = 0;
    platform::selectSockets(nullptr, nullptr, waitTimeUs_, &ignored, &s_.wakeup);
  }

  void ReceiveOne(SocketHandle socket) {
    Item* item = s_.TakeItem();
    if (!item || !item->Reserve(kMaxEgdDatagram)) {
      // No room to take the datagram: it is read and reported as "would block".
      uint8_t scratch[kMaxEgdDatagram];
      // Left unread, the datagram would keep the socket readable and each wait would return at
      // once. Without even an item it is dropped unreported.
      const platform::ReceivedDatagram r = platform::receiveDatagram(socket, scratch, sizeof scratch);
      if (r.error == platform::wsa::kNotSocket || !item) {
        if (item) s_.GiveItem(item);
        return;
      }
      item->address = r.from;
      item->hasError = true;
      item->error = platform::wsa::kWouldBlock;
      Queue(item);
      return;
    }
    const platform::ReceivedDatagram r = platform::receiveDatagram(socket, item->data.get(), kMaxEgdDatagram);
    if (r.error == platform::wsa::kNotSocket) {
      s_.GiveItem(item);
      return;
    }
    item->address = r.from;
    if (r.bytes > 0) {
      // A truncated datagram goes on with the bytes that were kept.
      item->hasDatagram = true;
      item->length = static_cast<uint32_t>(r.bytes);
      received_.fetch_add(1, std::memory_order_relaxed);
    } else {
      item->hasError = true;
      // A receive with neither bytes nor an error, such as an empty datagram, is queued as
      // kWouldBlock, so the error word of such an item is nonzero.
      item->error = static_cast<uint32_t>(r.error != 0 ? r.error : platform::wsa::kWouldBlock);
    }
    Queue(item);
  }

  void QueueError(uint32_t error) {
    Item* item = s_.TakeItem();
    if (!item) return;
    item->hasError = true;
    item->error = error;
    Queue(item);
  }

  void Queue(Item* item) {
    std::lock_guard<std::mutex> hold(s_.lock);
    // InsertReceived hands back what does not stay in the queue, and that goes to the pool under
    // the same lock.
    s_.pool.Give(datagram_queues::InsertReceived(s_.receiveQueue, item));
  }

  void SendPass() {
    for (;;) {
      Item* item;
      {
        // Taken anew for each item, so that Enqueue can get in between sends. Items left here on a
        // stop get their status from the destructor.
        std::lock_guard<std::mutex> hold(s_.lock);
        if (s_.stop.load() || s_.sendQueue.empty()) return;
        item = s_.sendQueue.PopFront();
      }
      Item* previous = nullptr;
      Item* older = s_.inFlight.front();
      for (; older; previous = older, older = older->next) {
        if (datagram_queues::SameExchange(*older, *item)) break;
      }
      // The older datagram gets one more attempt. If that completes it, the new one goes out in
      // its place; if not, the new one is dropped, so an exchange has at most one datagram in
      // flight.
      if (older && writable(older->socket) && sendStep(*older)) {
        s_.inFlight.Remove(previous, older);
        s_.GiveItem(older);
        older = nullptr;
      }
      if (older) {
        item->status->store(kSendDropped);
        s_.GiveItem(item);
        continue;
      }
      item->sent = 0;
      if (sendStep(*item)) {
        s_.GiveItem(item);
      } else {
        item->status->store(kSendInFlight);
        s_.inFlight.PushBack(item);
      }
    }
  }

  State& s_;
  const uint32_t waitTimeUs_;
  std::atomic<SocketHandle>& socketToClose_;
  std::atomic<uint64_t>& received_;
};

}  // namespace

QueuedDatagramSocket::QueuedDatagramSocket(uint32_t consumedPeriodMs, uint32_t producedPeriodMs)
    : state_(std::make_unique<State>()), waitTimeUs_(waitTimeMs(consumedPeriodMs, producedPeriodMs) * 1000u) {
  // A sleeping worker could not be called without the wakeup, so none is started and
  // workerRunning_ stays false.
  if (!state_->wakeup.valid()) return;
  platform::ThreadOptions options;
  options.name = "egd-datagrams";
  options.priority = platform::currentThreadPriority();
  State* s = state_.get();
  const uint32_t waitUs = waitTimeUs_;
  // Started in the constructor body, when socketToClose_ and received_ already have their initial
  // values: the thread uses them from its first cycle.
  workerRunning_ = state_->worker.start(
      [this, s, waitUs] {
        Worker(*s, waitUs, socketToClose_, received_).Run();
        return 0u;
      },
      options);
}

QueuedDatagramSocket::~QueuedDatagramSocket() {
  State& s = *state_;
  // Set before the wake, so that the woken worker finds it.
  s.stop.store(true);
  if (workerRunning_) {
    s.wakeup.wake();
    s.worker.join();
  }
  std::lock_guard<std::mutex> hold(s.lock);
  while (Item* item = s.receiveQueue.PopFront()) s.pool.Give(item);
  while (Item* item = s.sendQueue.PopFront()) {
    item->status->store(kSendShutdown);
    s.pool.Give(item);
  }
}

HRESULT QueuedDatagramSocket::SetReceiveSocket(SocketHandle socket) {
  if (!workerRunning_) return kEFail;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->receiveSocket = socket;
  }
  // The worker watches the new socket from its next cycle on.
  state_->wakeup.wake();
  return kSOk;
}

void QueuedDatagramSocket::SetSocketToClose(SocketHandle socket) {
  // Stored before the wake, so that the woken cycle finds the socket.
  socketToClose_.store(socket);
  if (workerRunning_ && socket != kInvalidSocket) state_->wakeup.wake();
}

HRESULT QueuedDatagramSocket::Enqueue(SocketHandle socket, const platform::Ipv4Endpoint* destination,
                                      const uint8_t* datagram, uint32_t length, std::atomic<int32_t>* status) {
  if (!destination || !datagram || !status) return kEInvalidArg;
  if (!workerRunning_) return kEFail;
  State& s = *state_;
  Item* item = s.TakeItem();
  if (!item || !item->Reserve(length)) {
    if (item) s.GiveItem(item);
    return kEOutOfMemory;
  }
  std::memcpy(item->data.get(), datagram, length);
  item->length = length;
  item->hasDatagram = true;
  item->socket = socket;
  item->address = *destination;
  item->status = status;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    wasEmpty = s.sendQueue.empty();
    s.sendQueue.PushBack(item);
    // Set under the lock: the worker cannot take the item yet, so this value cannot overwrite the
    // outcome of the send.
    status->store(kSendQueued);
  }
  // The worker sends the whole queue in one pass: waking it for the first datagram is enough.
  if (wasEmpty) s.wakeup.wake();
  return kSOk;
}

HRESULT QueuedDatagramSocket::TakeReceived(uint8_t* buffer, uint32_t capacity, uint32_t* length,
                                           platform::Ipv4Endpoint* source, uint32_t* error) {
  if (!source || !buffer || !length) {
    if (error) *error = 0;
    return kEInvalidArg;
  }
  if (!error) return kEInvalidArg;
  *length = 0;
  if (!workerRunning_) return kEFail;
  State& s = *state_;
  std::lock_guard<std::mutex> hold(s.lock);
  Item* item = s.receiveQueue.PopFront();
  // Here *length is 0, while *source and *error keep what the caller had in them.
  if (!item) return kSFalse;
  *length = item->length;
  *source = item->address;
  *error = item->hasError ? item->error : 0;
  HRESULT result = kSOk;
  if (capacity >= item->length) {
    if (item->length > 0) std::memcpy(buffer, item->data.get(), item->length);
  } else {
    result = kDispEBufferTooSmall;
  }
  s.pool.Give(item);
  return result;
}

}  // namespace wqp
