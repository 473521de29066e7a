/*
 * Keeps the commands in a ring of slots: posts write at head_, and the controller's side reads and
 * frees at tail_, both under queueLock_. A waiting post sleeps on done_ until CompleteCommand
 * files a result under its ticket; commandEvent_ wakes the controller's side in the other
 * direction.
 */
#include "control/controller/command_queue.h"

#include "platform/kernel/kernel.h"

namespace control {

CommandQueue::CommandQueue()
    : commandEvent_(std::make_unique<platform::Event>(platform::Event::create(false, false))) {}

CommandQueue::~CommandQueue() = default;

// One slot stays free so that head_ == tail_ can only mean empty. With head_ 1 and tail_ 2, (1 +
// 1) % 3 is 2, so the post is refused.
bool CommandQueue::Enqueue(int32_t command, int32_t argument, uint64_t ticket) {
  // Called with queueLock_ held.
  if ((head_ + 1u) % kSlots == tail_) return false;
  command_[head_] = command;
  argument_[head_] = argument;
  ticket_[head_] = ticket;
  head_ = static_cast<uint16_t>((head_ + 1u) % kSlots);
  return true;
}

int32_t CommandQueue::PostCommandAndWait(int32_t command, int32_t argument) {
  std::unique_lock<std::mutex> hold(queueLock_);
  const uint64_t ticket = nextTicket_++;
  if (!Enqueue(command, argument, ticket)) return kQueueFull;
  commandEvent_->set();
  done_.wait(hold, [&] { return results_.count(ticket) != 0; });
  const int32_t result = results_[ticket];
  results_.erase(ticket);
  return result;
}

bool CommandQueue::PostCommand(int32_t command, int32_t argument) {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (!Enqueue(command, argument, 0)) return false;
  }
  commandEvent_->set();
  return true;
}

bool CommandQueue::QueueEmpty() const {
  std::lock_guard<std::mutex> hold(queueLock_);
  return head_ == tail_;
}

uint32_t CommandQueue::QueuedCount() const {
  std::lock_guard<std::mutex> hold(queueLock_);
  // Adding kSlots keeps the unsigned difference from wrapping once head_ has passed the end: head_
  // 0 and tail_ 2 give (0 + 3 - 2) % 3 = 1.
  return (head_ + kSlots - tail_) % kSlots;
}

bool CommandQueue::PeekCommand(int32_t* command, int32_t* argument) const {
  std::lock_guard<std::mutex> hold(queueLock_);
  if (head_ == tail_) return false;
  *command = command_[tail_];
  *argument = argument_[tail_];
  return true;
}

bool CommandQueue::WaitForQueuedCommand(uint32_t timeoutMs) {
  if (!QueueEmpty()) return true;
  commandEvent_->wait(timeoutMs);
  // The queue decides, not the wait's outcome, so a time-out gives false only if nothing was
  // queued.
  return !QueueEmpty();
}

void CommandQueue::CompleteCommand(int32_t result) {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (head_ == tail_) return;
    // Drops the signal of the finished command; it is set again below if another waits.
    commandEvent_->reset();
    argument_[tail_] = result;
    if (ticket_[tail_] != 0) results_[ticket_[tail_]] = result;
    ticket_[tail_] = 0;
    tail_ = static_cast<uint16_t>((tail_ + 1u) % kSlots);
    // A command still queued keeps the controller awake.
    if (head_ != tail_) commandEvent_->set();
  }
  done_.notify_all();
}

}  // namespace control
