// First-in first-out rings of fixed-size elements, copied in and copied out.
//
// CRingQueue    any element size, fixed capacity (the pending device writes of the main window).
// CTagChangeQueue  pointer-sized values, fixed capacity (the tags changed since the last tick).
// CGrowingQueue    pointer-sized values, grows by a fixed step instead of refusing (requests of the
//                  panel-network manager).
//
// A queue of capacity n holds at most n - 1 elements: one slot always stays free, so that head == tail
// means "empty". Use CapacityFor(count) to size a queue that must hold `count` elements at once; the
// changed-tags queue is made with CTagChangeQueue::ForTags(number of tags) so that a tick in which every
// tag changes loses nothing.
//
// The slots come from the program's memory pool (CMemoryPool) and are allocated once; a fixed queue
// never reallocates and a push never allocates (only CGrowingQueue allocates, when it is full).
//
// No lock: a queue is filled and drained on one thread (the GUI thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace hmi {

class CRingQueue {
 public:
  // A queue of `capacity` slots of `elementSize` bytes each; empty. Negative sizes count as 0 (a queue
  // that refuses every push).
  CRingQueue(int32_t elementSize, int32_t capacity);
  virtual ~CRingQueue();
  CRingQueue(const CRingQueue&) = delete;
  CRingQueue& operator=(const CRingQueue&) = delete;

  // The capacity a queue needs to hold `count` elements at once (count + 1, saturating).
  static constexpr int32_t CapacityFor(int32_t count) {
    return count < 0 ? 1 : (count >= INT32_MAX ? INT32_MAX : count + 1);
  }

  // Empties the queue: the next pop returns nothing and the next push fills slot 0. The storage stays.
  virtual void Clear();
  // Takes the oldest element out and returns the address of its slot, or null when the queue is empty.
  // The element stays readable there until a later push reuses the slot (or a growing queue grows).
  virtual void* Pop();
  // Copies ElementSize() bytes from `element` into the next slot. Returns 1, or 0 with nothing stored
  // when the queue already holds Capacity() - 1 elements.
  virtual int Push(const void* element);

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t ElementSize() const { return elementSize_; }
  // Slot that the next push fills / the next pop takes.
  int32_t Tail() const { return tail_; }
  int32_t Head() const { return head_; }
  bool IsEmpty() const { return count_ < 1; }
  bool IsFull() const { return count_ >= capacity_ - 1; }
  // The address of slot `index` (0 .. Capacity() - 1), or null outside.
  const void* SlotAddress(int32_t index) const;

 protected:
  // Copies the held elements, oldest first, into a new storage of `newCapacity` slots (at least
  // Count() + 1), frees the old one and sets head 0, tail Count().
  void Reallocate(int32_t newCapacity);
  unsigned char* Slot(int32_t index) const {
    return storage_ + static_cast<size_t>(index) * static_cast<size_t>(elementSize_);
  }

  unsigned char* storage_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t elementSize_ = 0;
  int32_t tail_ = 0;
  int32_t head_ = 0;
};

// A ring of pointer-sized values. 0 is never queued: PopValue returns 0 for "empty".
class CTagChangeQueue : public CRingQueue {
 public:
  using Value = uintptr_t;

  explicit CTagChangeQueue(int32_t capacity);
  // The changed-tags queue of a database of `tagCount` tags: room for every tag at once.
  static std::unique_ptr<CTagChangeQueue> ForTags(int32_t tagCount) {
    return std::make_unique<CTagChangeQueue>(CapacityFor(tagCount));
  }

  // Pushes `value`; 1, or 0 when the queue is full (see Push).
  virtual int PushValue(Value value);
  // The oldest value, taken out; 0 when the queue is empty.
  virtual Value PopValue();

  // The same for pointers (a tag, a request record).
  template <typename T>
  int PushPointer(T* pointer) {
    return PushValue(reinterpret_cast<Value>(pointer));
  }
  template <typename T>
  T* PopPointer() {
    return reinterpret_cast<T*>(PopValue());
  }
};

// A ring of pointer-sized values that grows by `growthStep` slots when a push finds it full, so that
// every push stores its value (a step below 1 counts as 1).
class CGrowingQueue : public CTagChangeQueue {
 public:
  CGrowingQueue(int32_t capacity, int32_t growthStep);

  int32_t GrowthStep() const { return growthStep_; }

  // Both grow first when the queue is full, then push; they always return 1.
  int Push(const void* element) override;
  int PushValue(Value value) override;

 private:
  void GrowIfFull();

  int32_t growthStep_ = 1;
};

}  // namespace hmi
