// The controller's service-command queue.
//
// Other threads (the IPC command server, the tray window, the termination
// handler of the program) never touch the controller's state machine: they
// queue a numbered command with a 32-bit argument and, with
// PostCommandAndWait, block until the controller's main thread has carried it
// out, getting the command's result back. The queue has three slots and holds
// at most two commands; a post into a full queue is refused (-1, or false)
// and leaves the queued commands alone.
//
// Each waiting post gets its result through a ticket of its own, so a result
// can never reach another waiter, and a slot that is reused at once cannot
// swallow a completion that its previous waiter has not yet seen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include <memory>

namespace platform {
class Event;
}

namespace control {

class CommandQueue {
 public:
  static constexpr uint32_t kSlots = 3;  // holds kSlots - 1 commands
  static constexpr int32_t kQueueFull = -1;

  CommandQueue();
  virtual ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues the command, wakes the controller and waits (without time-out)
  // until it was carried out: the command's result, or -1 when the queue was
  // full.
  int32_t PostCommandAndWait(int32_t command, int32_t argument);
  // Queues without waiting: false when the queue was full.
  bool PostCommand(int32_t command, int32_t argument);

  bool QueueEmpty() const;
  uint32_t QueuedCount() const;

 protected:
  // The controller's side (main thread). The oldest command, false when none.
  bool PeekCommand(int32_t* command, int32_t* argument) const;
  // Completes the oldest command with its result and frees its slot.
  void CompleteCommand(int32_t result);
  // Waits up to `timeoutMs` (on the clock in force) for a command to be
  // queued; true when one was.
  bool WaitForQueuedCommand(uint32_t timeoutMs);

 private:
  bool Enqueue(int32_t command, int32_t argument, uint64_t ticket);

  mutable std::mutex queueLock_;
  std::condition_variable done_;
  int32_t command_[kSlots] = {};
  int32_t argument_[kSlots] = {};
  uint64_t ticket_[kSlots] = {};  // 0: nobody waits for this slot
  uint16_t head_ = 0;
  uint16_t tail_ = 0;
  uint64_t nextTicket_ = 1;
  std::map<uint64_t, int32_t> results_;  // completed tickets not yet collected
  std::unique_ptr<platform::Event> commandEvent_;  // auto-reset, set when a command is queued
};

}  // namespace control
