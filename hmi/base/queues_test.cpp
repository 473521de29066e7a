/*
 * Tests the three queues from the plain ring up to the growing one. Values go in through Push or
 * its typed wrappers and must come out in the same order, while the tests also look at head, tail,
 * count and raw slots to pin down where elements lie. A randomized run compares the ring with a
 * std::deque; the other tests set up single situations such as a full, wrapped, cleared or
 * zero-sized queue.
 */
#include "hmi/base/queues.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "hmi/base/memory_pool.h"

namespace hmi {
namespace queues_test {

// A device write record as the main window queues it.
struct WriteRecord {
  int32_t device;
  int32_t point;
  double value;
  int64_t stamp;
};

int32_t PushInt(CRingQueue& queue, int32_t value) { return queue.Push(&value); }
// A function that returns a value cannot use ASSERT, so a null slot is reported and then skipped
// by the `if` instead of being read.
int32_t PopInt(CRingQueue& queue) {
  const void* slot = queue.Pop();
  EXPECT_NE(slot, nullptr);
  int32_t value = 0;
  if (slot) std::memcpy(&value, slot, sizeof value);
  return value;
}

TEST(RingQueueTest, HoldsOneLessThanItsCapacity) {
  CRingQueue queue(sizeof(int32_t), 4);
  EXPECT_EQ(PushInt(queue, 1), 1);
  EXPECT_EQ(PushInt(queue, 2), 1);
  EXPECT_EQ(PushInt(queue, 3), 1);
  EXPECT_TRUE(queue.IsFull());
  EXPECT_EQ(PushInt(queue, 4), 0);  // refused, queue unchanged
  EXPECT_EQ(queue.Count(), 3);
  // Three elements fill slots 0 to 2; the tail stands on slot 3, the one that stays free.
  EXPECT_EQ(queue.Tail(), 3);
  EXPECT_EQ(PopInt(queue), 1);
  EXPECT_EQ(PushInt(queue, 5), 1);  // wraps into slot 3 -> tail 0
  EXPECT_EQ(queue.Tail(), 0);
  EXPECT_EQ(PushInt(queue, 6), 0);
  EXPECT_EQ(PopInt(queue), 2);
  EXPECT_EQ(PopInt(queue), 3);
  EXPECT_EQ(PopInt(queue), 5);
  EXPECT_EQ(queue.Pop(), nullptr);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(RingQueueTest, EmptyQueuesAnswerNothing) {
  CRingQueue ring(8, 4);
  EXPECT_EQ(ring.Pop(), nullptr);
  CTagChangeQueue tags(4);
  EXPECT_EQ(tags.PopValue(), 0u);
  EXPECT_EQ(tags.PopPointer<int>(), nullptr);
  CGrowingQueue growing(4, 32);
  EXPECT_EQ(growing.PopValue(), 0u);
}

// Against a model queue, over several capacities and many wraps: order, counts and the head/tail
// invariant tail == (head + count) mod capacity.
TEST(RingQueueTest, KeepsOrderAcrossWrapsAgainstAModel) {
  // The fixed seed makes each run repeat the same steps.
  std::mt19937 random(17);
  for (int32_t capacity : {1, 2, 3, 4, 7, 64}) {
    SCOPED_TRACE(capacity);
    CRingQueue queue(sizeof(int32_t), capacity);
    std::deque<int32_t> model;
    int32_t next = 1;
    for (int step = 0; step < 2000; ++step) {
      // Pushes come about twice as often as pops, so the larger rings also run full and have to
      // refuse values.
      if (random() % 3 != 0) {
        const int32_t accepted = PushInt(queue, next);
        EXPECT_EQ(accepted, static_cast<int32_t>(model.size()) < capacity - 1 ? 1 : 0);
        if (accepted) model.push_back(next);
        // Advances after a refusal too, so a value stored by mistake would break the order against
        // the model.
        ++next;
      } else if (model.empty()) {
        EXPECT_EQ(queue.Pop(), nullptr);
      } else {
        EXPECT_EQ(PopInt(queue), model.front());
        model.pop_front();
      }
      ASSERT_EQ(queue.Count(), static_cast<int32_t>(model.size()));
      ASSERT_GE(queue.Head(), 0);
      ASSERT_LT(queue.Head(), capacity);
      // For example, capacity 4 with head 2 and count 3 gives tail 5 % 4 = 1.
      ASSERT_EQ(queue.Tail(), (queue.Head() + queue.Count()) % capacity);
    }
  }
}

TEST(RingQueueTest, CopiesWholeRecordsAndPoppedSlotStaysReadableUntilReused) {
  // Far more slots than pushes, so neither popped slot is reused while the test still reads it.
  CRingQueue queue(sizeof(WriteRecord), 2048);
  EXPECT_EQ(queue.ElementSize(), static_cast<int32_t>(sizeof(WriteRecord)));
  WriteRecord record{3, 1200, -7.25, 0x123456789ALL};
  ASSERT_EQ(queue.Push(&record), 1);
  record.value = 99.0;  // the queue holds its own copy
  ASSERT_EQ(queue.Push(&record), 1);
  const auto* first = static_cast<const WriteRecord*>(queue.Pop());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->device, 3);
  EXPECT_EQ(first->point, 1200);
  EXPECT_EQ(first->value, -7.25);
  EXPECT_EQ(first->stamp, 0x123456789ALL);
  const auto* second = static_cast<const WriteRecord*>(queue.Pop());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->value, 99.0);
  EXPECT_EQ(first->value, -7.25);  // still there after the next pop
}

TEST(RingQueueTest, ClearEmptiesAndRestartsAtSlotZero) {
  CTagChangeQueue queue(5);
  for (uintptr_t v = 1; v <= 3; ++v) ASSERT_EQ(queue.PushValue(v), 1);
  ASSERT_EQ(queue.PopValue(), 1u);
  const int32_t capacity = queue.Capacity();
  // At this point head is 1, tail is 3 and two values are left, so all three numbers have to be
  // reset.
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.Capacity(), capacity);
  EXPECT_EQ(queue.PopValue(), 0u);
  ASSERT_EQ(queue.PushValue(42), 1);
  CTagChangeQueue::Value inSlot0 = 0;
  // Reads the slot directly, since a pop would return 42 from whichever slot it had been stored
  // in.
  std::memcpy(&inSlot0, queue.SlotAddress(0), sizeof inSlot0);
  EXPECT_EQ(inSlot0, 42u);
  EXPECT_EQ(queue.Head(), 0);
  EXPECT_EQ(queue.Tail(), 1);
}

TEST(RingQueueTest, DegenerateSizesRefuseEverythingSafely) {
  // -5 is stored as 0. For all three sizes a count of 0 already reaches capacity - 1, so the first
  // push is refused.
  for (int32_t capacity : {-5, 0, 1}) {
    SCOPED_TRACE(capacity);
    CTagChangeQueue queue(capacity);
    EXPECT_EQ(queue.PushValue(7), 0);
    EXPECT_EQ(queue.PopValue(), 0u);
    EXPECT_EQ(queue.Count(), 0);
  }
  // The element size becomes 0, so a push only counts and never reads its null argument. Pop must
  // still return an address, because null would mean empty.
  CRingQueue noElements(-3, 4);
  EXPECT_EQ(noElements.ElementSize(), 0);
  EXPECT_EQ(noElements.Push(nullptr), 1);
  EXPECT_NE(noElements.Pop(), nullptr);
}

TEST(RingQueueTest, StorageComesFromTheMemoryPool) {
#if defined(QZ_SANITIZED) && QZ_SANITIZED
  GTEST_SKIP() << "sanitizer builds hand the pool's requests to malloc";
#else
  CTagChangeQueue small(16);
  EXPECT_GE(CMemoryPool::Instance().ClassOf(small.SlotAddress(0)), 0);
  // 100001 slots of pointer size, which the pool is expected to serve as a large block, unlike the
  // 16 slots above.
  CTagChangeQueue large(100001);
  EXPECT_TRUE(CMemoryPool::Instance().IsLargeBlock(large.SlotAddress(0)));
#endif
}

// The changed-tags queue holds full pointers (8 bytes here), and is sized so that one tick in which
// every tag changes loses nothing. A queue of exactly the tag count would drop the last tag.
TEST(TagChangeQueueTest, EveryTagChangingInOneTickIsKept) {
  constexpr int32_t kTags = 1000;
  using Tag = std::array<char, 8>;
  // The queue stores only addresses, so this vector must not be resized while they are queued.
  std::vector<Tag> tags(kTags);
  EXPECT_EQ(sizeof(CTagChangeQueue::Value), sizeof(void*));

  CTagChangeQueue tooSmall(kTags);
  int32_t accepted = 0;
  for (auto& tag : tags) accepted += tooSmall.PushPointer(&tag);
  // 1000 slots hold 999 values, so the push of the last tag is the one refused.
  EXPECT_EQ(accepted, kTags - 1);

  auto queue = CTagChangeQueue::ForTags(kTags);
  EXPECT_EQ(queue->Capacity(), kTags + 1);
  for (int round = 0; round < 3; ++round) {  // several ticks, the ring wrapping in between
    // This extra pair moves the head to slot 1, so the 1000 pushes that follow fill slots 1 to
    // 1000 and the tail wraps to 0. The pops bring the head round as well: each round is one full
    // turn of 1001 slots.
    ASSERT_EQ(queue->PushPointer(&tags[0]), 1);
    ASSERT_EQ(queue->PopPointer<Tag>(), &tags[0]);
    for (auto& tag : tags) ASSERT_EQ(queue->PushPointer(&tag), 1);
    EXPECT_TRUE(queue->IsFull());
    for (auto& tag : tags) ASSERT_EQ(queue->PopPointer<Tag>(), &tag);
    EXPECT_EQ(queue->PopValue(), 0u);
  }
}

TEST(TagChangeQueueTest, ValuesKeepAllTheirBits) {
  CTagChangeQueue queue(4);
  // Has bits set in the upper half, which would be lost if a value passed through a 32-bit type.
  const uintptr_t high = static_cast<uintptr_t>(0xFEDCBA9876543210ULL);
  ASSERT_EQ(queue.PushValue(high), 1);
  ASSERT_EQ(queue.PushValue(1), 1);
  EXPECT_EQ(queue.PopValue(), high);
  EXPECT_EQ(queue.PopValue(), 1u);
}

TEST(GrowingQueueTest, GrowsWhenFullKeepingOrderFromAWrappedRing) {
  CGrowingQueue queue(4, 32);
  // Move head to 2: two in, two out, then fill.
  ASSERT_EQ(queue.PushValue(100), 1);
  ASSERT_EQ(queue.PushValue(101), 1);
  ASSERT_EQ(queue.PopValue(), 100u);
  ASSERT_EQ(queue.PopValue(), 101u);
  // These land in slots 2, 3 and 0, so the data is split across the end of the ring when it has to
  // grow.
  for (uintptr_t v : {1u, 2u, 3u}) ASSERT_EQ(queue.PushValue(v), 1);
  ASSERT_EQ(queue.Head(), 2);
  ASSERT_EQ(queue.Tail(), 1);
  ASSERT_TRUE(queue.IsFull());

  EXPECT_EQ(queue.PushValue(4), 1);
  // The old capacity of 4 plus the step of 32.
  EXPECT_EQ(queue.Capacity(), 36);
  EXPECT_EQ(queue.Head(), 0);
  EXPECT_EQ(queue.Tail(), 4);
  // Growing must have straightened the ring: the oldest value moves from slot 2 to slot 0, and the
  // new one follows in slot 3.
  for (int32_t slot = 0; slot < 4; ++slot) {
    CTagChangeQueue::Value value = 0;
    std::memcpy(&value, queue.SlotAddress(slot), sizeof value);
    EXPECT_EQ(value, static_cast<uintptr_t>(slot + 1)) << "slot " << slot;
  }
  for (uintptr_t v : {1u, 2u, 3u, 4u}) EXPECT_EQ(queue.PopValue(), v);
  EXPECT_EQ(queue.PopValue(), 0u);
}

// Every push stores, through several growths, from every head position, and also when the queue is
// pushed through its ring interface.
TEST(GrowingQueueTest, NeverRefusesAndKeepsOrder) {
  for (int32_t step : {-1, 0, 1, 3}) {
    // Heads 0 to 4 cover each slot of the five-slot ring, so the first growth copies both unsplit
    // and split data.
    for (int32_t startHead = 0; startHead < 5; ++startHead) {
      SCOPED_TRACE(testing::Message() << "step " << step << " head " << startHead);
      CGrowingQueue queue(5, step);
      EXPECT_GE(queue.GrowthStep(), 1);
      for (int32_t i = 0; i < startHead; ++i) {
        queue.PushValue(999);
        queue.PopValue();
      }
      // Push through the base class must reach the growing version; the plain ring's own Push
      // would return 0 once full.
      CRingQueue& ring = queue;
      for (uintptr_t v = 1; v <= 40; ++v) {
        ASSERT_EQ(v % 2 ? queue.PushValue(v) : ring.Push(&v), 1);
      }
      EXPECT_EQ(queue.Count(), 40);
      for (uintptr_t v = 1; v <= 40; ++v) ASSERT_EQ(queue.PopValue(), v);
    }
  }
  CGrowingQueue empty(0, 32);
  EXPECT_EQ(empty.PushValue(5), 1);
  // Slots 0 + 32; the minimum growth does not apply because the step is already large enough.
  EXPECT_EQ(empty.Capacity(), 32);
  EXPECT_EQ(empty.PopValue(), 5u);
  // Zero slots grown by one slot would still hold nothing: the first push must store all the same.
  for (int32_t capacity : {0, 1}) {
    SCOPED_TRACE(capacity);
    // From capacity 0 the step alone would give 1 slot, so the minimum of count + 2 = 2 applies;
    // from capacity 1 the step already gives 2.
    CGrowingQueue tiny(capacity, 1);
    for (uintptr_t v = 1; v <= 4; ++v) ASSERT_EQ(tiny.PushValue(v), 1);
    for (uintptr_t v = 1; v <= 4; ++v) EXPECT_EQ(tiny.PopValue(), v);
  }
}

}  // namespace queues_test
}  // namespace hmi
