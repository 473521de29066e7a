/*
 * Implements the rings on one block from the memory pool: a push copies bytes in at the tail, a
 * pop hands out the address at the head, and both indexes wrap at the capacity. The element count
 * decides between full and empty. The value queues build on these two calls, and the growing one
 * enlarges the block before it pushes.
 */
#include "hmi/base/queues.h"

#include <cstring>

#include "hmi/base/memory_pool.h"

namespace hmi {

namespace queues_internal {

unsigned char* AllocSlots(int32_t elementSize, int32_t capacity) {
  // Widened before multiplying, because the product of two int32_t values can overflow.
  const size_t bytes = static_cast<size_t>(elementSize) * static_cast<size_t>(capacity);
  return static_cast<unsigned char*>(CMemoryPool::Alloc(bytes));
}

}  // namespace queues_internal

CRingQueue::CRingQueue(int32_t elementSize, int32_t capacity)
    : capacity_(capacity < 0 ? 0 : capacity), elementSize_(elementSize < 0 ? 0 : elementSize) {
  storage_ = queues_internal::AllocSlots(elementSize_, capacity_);
}

CRingQueue::~CRingQueue() { CMemoryPool::Free(storage_); }

void CRingQueue::Clear() {
  count_ = 0;
  head_ = 0;
  tail_ = 0;
}

void* CRingQueue::Pop() {
  if (count_ < 1) return nullptr;
  unsigned char* slot = Slot(head_);
  --count_;
  if (++head_ >= capacity_) head_ = 0;
  return slot;
}

int CRingQueue::Push(const void* element) {
  // Capacity 4 accepts three elements; capacities 0 and 1 refuse the first, so their slots are
  // never written.
  if (count_ >= capacity_ - 1) return 0;
  if (elementSize_ > 0) std::memcpy(Slot(tail_), element, static_cast<size_t>(elementSize_));
  ++count_;
  if (++tail_ >= capacity_) tail_ = 0;
  return 1;
}

const void* CRingQueue::SlotAddress(int32_t index) const {
  if (index < 0 || index >= capacity_) return nullptr;
  return Slot(index);
}

void CRingQueue::Reallocate(int32_t newCapacity) {
  if (newCapacity <= count_) newCapacity = count_ + 1;
  unsigned char* fresh = queues_internal::AllocSlots(elementSize_, newCapacity);
  const size_t size = static_cast<size_t>(elementSize_);
  // Oldest first: the run head .. end of the ring, then the run from slot 0.
  const int32_t firstRun = count_ <= capacity_ - head_ ? count_ : capacity_ - head_;
  // With capacity 4, head 2 and count 3, firstRun is 2: slots 2 and 3 are copied, then one element
  // from slot 0.
  if (size > 0 && count_ > 0) {
    std::memcpy(fresh, Slot(head_), static_cast<size_t>(firstRun) * size);
    std::memcpy(fresh + static_cast<size_t>(firstRun) * size, storage_,
                static_cast<size_t>(count_ - firstRun) * size);
  }
  CMemoryPool::Free(storage_);
  storage_ = fresh;
  capacity_ = newCapacity;
  head_ = 0;
  tail_ = count_;
}

CTagChangeQueue::CTagChangeQueue(int32_t capacity)
    : CRingQueue(static_cast<int32_t>(sizeof(Value)), capacity) {}

// Push is virtual, so a derived queue's version runs here.
int CTagChangeQueue::PushValue(Value value) { return Push(&value); }

CTagChangeQueue::Value CTagChangeQueue::PopValue() {
  const void* slot = Pop();
  if (slot == nullptr) return 0;
  Value value;
  std::memcpy(&value, slot, sizeof value);
  return value;
}

CGrowingQueue::CGrowingQueue(int32_t capacity, int32_t growthStep)
    : CTagChangeQueue(capacity), growthStep_(growthStep < 1 ? 1 : growthStep) {}

void CGrowingQueue::GrowIfFull() {
  if (!IsFull()) return;
  // Compares before adding, so the sum cannot pass INT32_MAX.
  int32_t grown = capacity_ > INT32_MAX - growthStep_ ? INT32_MAX : capacity_ + growthStep_;
  // At least one free slot more than now: 0 slots grown by 1 would still hold nothing.
  if (count_ < INT32_MAX - 1 && grown < count_ + 2) grown = count_ + 2;
  if (grown > capacity_) Reallocate(grown);
}

int CGrowingQueue::Push(const void* element) {
  GrowIfFull();
  return CRingQueue::Push(element);
}

int CGrowingQueue::PushValue(Value value) { return Push(&value); }

}  // namespace hmi
