/*
 * Pins down the addresses, sizes, free-list totals and error records that the four heaps produce,
 * and how the heap registry stores and returns them. Each case builds its own heap, so the first
 * addresses and list counts are predictable and the order of calls inside a case matters. Block
 * contents are written as a seeded pattern and read back after moves, failures and concurrent use.
 * Expected numbers follow from the rounding rules: multiples of 8 for HeapMgr and ArenaAllocator,
 * and 8k + 4 plus a 4-byte header for the free-list heaps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "control/base/heap_registry.h"
#include "control/base/heaps.h"

namespace control {
namespace {

// Callers compare with rfind(prefix, 0), which can match only at position 0, so the tail of the
// message after the prefix stays unchecked.
std::u16string MessageOf(const Allocator& heap) { return heap.GetErrorRecord().Message(); }

// The usable size that the free-list heaps give a request: 8k + 4, at least 12.
int32_t UsableFor(size_t size) { return static_cast<int32_t>(std::max<size_t>(12, ((size + 3) / 8) * 8 + 4)); }

bool Aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

// Byte i becomes seed + 7i modulo 256: seed 9 gives 9, 16, 23, 30. Because 7 is odd, the values
// repeat only after 256 bytes, so a copy shifted by fewer bytes is noticed.
void Fill(void* p, size_t n, uint8_t seed) {
  auto* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
}

// Recomputes the pattern of Fill, so n must not exceed the length that was filled. With n = 0 it
// is true without reading p.
bool Holds(const void* p, size_t n, uint8_t seed) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != static_cast<uint8_t>(seed + i * 7)) return false;
  return true;
}

// ---------------------------------------------------------------- HeapMgr

TEST(HeapMgrTest, BlocksFollowEachOtherAndOnlyTheNewestChanges) {
  HeapMgr heap;
  ASSERT_TRUE(heap.Init(262140));
  // There is no header between code-heap blocks: 10 rounds to 16 and 6 to 8, which puts b at base
  // + 16 and c at base + 24.
  auto* a = static_cast<uint8_t*>(heap.Allocate(10));
  auto* b = static_cast<uint8_t*>(heap.Allocate(6));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, heap.GetBase());
  EXPECT_EQ(b, a + 16) << "sizes round to 8 bytes on this host";
  EXPECT_TRUE(Aligned8(b));

  heap.Free(a);  // not the newest: stays
  auto* c = static_cast<uint8_t*>(heap.Allocate(4));
  EXPECT_EQ(c, b + 8);

  // Growing a in place would run over b, and this heap never moves a block, so the call fails.
  EXPECT_EQ(heap.Reallocate(a, 20), nullptr);
  EXPECT_EQ(heap.GetErrorRecord().module, kModuleHeapMgr);
  EXPECT_EQ(MessageOf(heap).rfind(u"HeapMgr: Invalid block to resize to 20 bytes Exception [7003:", 0), 0u);

  // The newest block grows and shrinks in place and keeps its contents.
  Fill(c, 4, 9);
  // c starts at base + 24, so its new end is 10,024. That needs three pages, hence the 12,288
  // committed bytes below.
  EXPECT_EQ(heap.Reallocate(c, 10000), c);
  EXPECT_FALSE(heap.GetErrorRecord().IsSet());
  EXPECT_TRUE(Holds(c, 4, 9));
  EXPECT_EQ(heap.GetUsedSize(), 12288u);
  // The block's size drops to 0 but its start stays, so the next block begins at the same address.
  heap.Free(c);
  EXPECT_EQ(heap.Allocate(8), c) << "a freed newest block is taken again";
  EXPECT_EQ(heap.GetBlockSize(c), 0);
  EXPECT_TRUE(heap.Contains(c));
  EXPECT_FALSE(heap.Contains(&heap));
}

TEST(HeapMgrTest, CommitsPagesAndRefusesBeyondTheReservation) {
  HeapMgr heap;
  ASSERT_TRUE(heap.Init(8192));
  EXPECT_EQ(heap.GetUsedSize(), 0u);
  // Takes 16 bytes but commits a whole page; the used size counts committed pages, not the bytes
  // handed out.
  void* a = heap.Allocate(10);
  EXPECT_EQ(heap.GetUsedSize(), 4096u);
  EXPECT_EQ(heap.Lock(), 4096u);
  heap.Unlock();
  // 16 + 8,176 is exactly 8,192. The limit is inclusive here, unlike in ArenaAllocator, where a
  // block may not touch the end.
  ASSERT_NE(heap.Allocate(8192 - 16), nullptr) << "a block that ends at the reservation's end fits";
  EXPECT_EQ(heap.GetUsedSize(), 8192u);
  EXPECT_EQ(heap.Allocate(8), nullptr);
  // The record has to be examined before the heap is used again, because a later successful
  // operation clears it.
  const ErrorRecord& r = heap.GetErrorRecord();
  EXPECT_TRUE(r.IsSet());
  EXPECT_EQ(r.module, kModuleHeapMgr);
  EXPECT_EQ(r.argument1, kErrorHeapAllocation);
  EXPECT_EQ(MessageOf(heap).rfind(u"Could not commit HeapMgr memory of 8 bytes, GetLastError=8, Params=", 0), 0u);

  // Reset gives everything back and starts again at the base; ZeroAll clears.
  heap.Reset();
  EXPECT_EQ(heap.GetUsedSize(), 0u);
  // After Reset the old pointer a serves only as an address to compare with; its page was given
  // back and is committed anew here.
  auto* again = static_cast<uint8_t*>(heap.Allocate(100));
  EXPECT_EQ(again, a);
  EXPECT_EQ(again[0], 0) << "decommitted pages come back empty";
  std::memset(again, 0xAB, 100);
  heap.ZeroAll();
  EXPECT_EQ(std::count(again, again + 100, 0), 100);
}

TEST(HeapMgrTest, FailedReservationIsReported) {
  HeapMgr heap;
  // A failed Init leaves an object that can still be called: Allocate returns null and sets the
  // record instead of touching memory.
  EXPECT_FALSE(heap.Init(0));
  EXPECT_EQ(MessageOf(heap).rfind(u"HeapMgr: Memory Reservation of 0 Bytes Failed Exception [7003:", 0), 0u);
  EXPECT_EQ(heap.GetErrorRecord().argument1, kErrorHeapAllocation);
  EXPECT_EQ(heap.Allocate(4), nullptr);
  EXPECT_TRUE(heap.GetErrorRecord().IsSet());
}

// ---------------------------------------------------------------- DynHeapMgr

TEST(DynHeapMgrTest, BlockSizesAndAlignment) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x200000));
  // (10 + 3) / 8 * 8 + 4 = 12, which is also the smallest usable size.
  EXPECT_EQ(heap.GetBlockSize(heap.Allocate(10)), 12);
  for (size_t size = 0; size <= 100; ++size) {
    void* p = heap.Allocate(size);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Aligned8(p)) << size;
    // The limit of 7 extra bytes holds because nothing has been freed yet; a recycled block can
    // keep more spare bytes. Size 13 is the widest case: it gets 20.
    const int32_t usable = heap.GetBlockSize(p);
    EXPECT_GE(usable, static_cast<int32_t>(std::max<size_t>(size, 12)));
    EXPECT_LT(usable - std::max<int32_t>(static_cast<int32_t>(size), 12), 8) << "at most 7 bytes more";
    // The 4-byte header plus 8k + 4 usable bytes is a multiple of 8, which keeps the start of the
    // following block aligned as well.
    EXPECT_EQ(usable % 8, 4);
  }
  int local = 0;
  EXPECT_EQ(heap.GetBlockSize(&local), -1);
  EXPECT_FALSE(heap.Contains(&local));
  EXPECT_EQ(heap.UsableSize(&local), -1);
}

TEST(DynHeapMgrTest, AdjacentFreeBlocksMergeAndCloseFitsAreTakenWhole) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x10000));
  EXPECT_EQ(heap.FreeNodeCount(), 1u) << "the permanent node";
  void* a = heap.Allocate(10);  // 16 bytes each
  void* b = heap.Allocate(10);
  void* c = heap.Allocate(10);
  // Stays in use behind c, so the free run made from a, b and c is bounded by a live block.
  void* guard = heap.Allocate(10);
  heap.Free(a);
  heap.Free(b);
  EXPECT_EQ(heap.FreeNodeCount(), 2u);
  // Free bytes include the headers: two blocks of 4 + 12 make 32, held in one node besides the
  // permanent one.
  EXPECT_EQ(heap.FreeBytes(), 32u);
  heap.Free(c);  // merges with the node before it
  EXPECT_EQ(heap.FreeNodeCount(), 2u);
  EXPECT_EQ(heap.FreeBytes(), 48u);

  // 48 free bytes; a request of 36 usable (40 total) leaves 8 spare: taken
  // whole, and the spare bytes stay with the block.
  void* whole = heap.Allocate(36);
  EXPECT_EQ(whole, a);
  // The whole 48-byte node less its 4-byte header. The header must record 44 rather than 36, or
  // the 8 spare bytes would be lost on Free.
  EXPECT_EQ(heap.GetBlockSize(whole), 44);
  EXPECT_EQ(heap.FreeNodeCount(), 1u);
  heap.Free(whole);
  EXPECT_EQ(heap.FreeBytes(), 48u) << "nothing lost when the block comes back";

  // A request that leaves 16 or more is split; the rest keeps the list place.
  void* front = heap.Allocate(12);
  EXPECT_EQ(front, a);
  EXPECT_EQ(heap.FreeBytes(), 32u);
  // 28 usable bytes plus the header are exactly the 32 left over, which begin 16 bytes after a, at
  // b.
  EXPECT_EQ(heap.Allocate(28), b) << "the rest is used next";
  (void)guard;
}

TEST(DynHeapMgrTest, BothNeighboursMergeWithTheFreedBlock) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x10000));
  void* p[4];
  for (auto& q : p) q = heap.Allocate(20);  // 24 bytes each
  heap.Free(p[0]);
  heap.Free(p[2]);
  // Freeing the middle block last makes it join a node on each side: 3 * 24 = 72 bytes in one
  // node, which then serves a request of 68 + 4.
  heap.Free(p[1]);
  EXPECT_EQ(heap.FreeNodeCount(), 2u);
  EXPECT_EQ(heap.FreeBytes(), 72u);
  EXPECT_EQ(heap.Allocate(68), p[0]);
}

TEST(DynHeapMgrTest, MergeSearchLooksAtTheFirst26Nodes) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x10000));
  std::vector<void*> blocks;
  for (int i = 0; i < 64; ++i) blocks.push_back(heap.Allocate(12));
  // Free the even blocks: block 0 ends up deepest in the list.
  for (int i = 0; i < 60; i += 2) heap.Free(blocks[i]);
  // 30 separate free blocks and the permanent node. They cannot merge because the odd blocks
  // between them are still in use.
  const uint32_t nodes = heap.FreeNodeCount();
  EXPECT_EQ(nodes, 31u);
  heap.Free(blocks[1]);  // its neighbours are nodes 30 and 29 deep: not merged
  EXPECT_EQ(heap.FreeNodeCount(), nodes + 1);
  // Blocks 56, 57 and 58 become one node, so two nodes turn into one and the count falls from 32
  // back to 31.
  heap.Free(blocks[57]);  // its neighbours are near the head: merged into one
  EXPECT_EQ(heap.FreeNodeCount(), nodes);
  // A missed merge costs only fragmentation, not bytes: 30 even blocks plus blocks 1 and 57, at 16
  // bytes each.
  EXPECT_EQ(heap.FreeBytes(), 32u * 16u);
}

TEST(DynHeapMgrTest, OutOfMemoryIsReported) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x10000));
  EXPECT_EQ(heap.Allocate(0x10001), nullptr);
  const ErrorRecord& r = heap.GetErrorRecord();
  EXPECT_TRUE(r.IsSet());
  EXPECT_EQ(r.module, kModuleDynHeapMgr);
  EXPECT_EQ(r.argument1, kErrorHeapAllocation);
  // The available size is printed in hexadecimal: 10000 stands for the 0x10000 bytes reserved.
  EXPECT_EQ(MessageOf(heap).rfind(u"Out of memory in DynHeapMgr, Memory available=10000  Exception [7004:", 0), 0u);
  EXPECT_NE(heap.Allocate(100), nullptr);
  EXPECT_FALSE(heap.GetErrorRecord().IsSet()) << "the next operation clears the record";
  // Cut to 32 bits this size would be 0 and pass as a tiny request, so it has to be refused at its
  // full width.
  EXPECT_EQ(heap.Allocate(size_t{1} << 40), nullptr);
  EXPECT_TRUE(heap.GetErrorRecord().IsSet());
}

TEST(DynHeapMgrTest, ReallocateKeepsEveryByteAndKeepsTheOldBlockOnFailure) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x10000));
  void* a = heap.Allocate(100);
  void* b = heap.Allocate(100);
  Fill(a, 100, 1);
  Fill(b, 100, 2);

  // Moving: a is followed by b, so it cannot grow in place.
  void* moved = heap.Reallocate(a, 300);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, a);
  EXPECT_TRUE(Holds(moved, 100, 1)) << "the first words survive the move";
  EXPECT_TRUE(Holds(b, 100, 2));
  EXPECT_EQ(heap.Allocate(100), a) << "the old block was given back";

  // Shrinking stays in place; the last block grows in place.
  void* same = heap.Reallocate(moved, 40);
  EXPECT_EQ(same, moved);
  EXPECT_TRUE(Holds(same, 40, 1));
  void* last = heap.Allocate(1000);  // no free node fits: the end of the used range
  Fill(last, 1000, 3);
  // Nothing lies behind the last block, so it only has to commit further pages and keeps its
  // address.
  EXPECT_EQ(heap.Reallocate(last, 4000), last);
  EXPECT_TRUE(Holds(last, 1000, 3));

  // No room: null, record set, the old block whole and still in use.
  Fill(b, 100, 4);
  EXPECT_EQ(heap.Reallocate(b, 0x20000), nullptr);
  EXPECT_TRUE(heap.GetErrorRecord().IsSet());
  EXPECT_TRUE(Holds(b, 100, 4));
  EXPECT_EQ(heap.GetBlockSize(b), 100);
  // If the failed call had freed b, this request of the same size could have been given b's
  // address.
  void* other = heap.Allocate(100);
  EXPECT_NE(other, b);

  // A null block allocates; a foreign one is refused.
  EXPECT_NE(heap.Reallocate(nullptr, 8), nullptr);
  int local = 0;
  EXPECT_EQ(heap.Reallocate(&local, 8), nullptr);
  EXPECT_TRUE(heap.GetErrorRecord().IsSet());
}

TEST(DynHeapMgrTest, ForeignPointersAreIgnoredByFree) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x10000));
  auto* a = static_cast<uint8_t*>(heap.Allocate(40));
  int local = 0;
  heap.Free(&local);
  heap.Free(nullptr);
  heap.Free(a + 1);
  heap.Free(a + 8);  // inside a block: no plausible header there
  // None of the four calls may touch the list: a stays in use with its 44 bytes (40 rounded up),
  // and only the permanent node remains.
  EXPECT_EQ(heap.FreeNodeCount(), 1u);
  EXPECT_EQ(heap.GetBlockSize(a), 44);
}

TEST(DynHeapMgrTest, ResetAndZeroAllKeepTheHeapUsable) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x100000));
  void* first = heap.Allocate(50);
  std::vector<void*> blocks;
  // Sizes run from 0 to 1,287. Every third block is then freed and the one after it filled, so
  // ZeroAll meets free nodes and live blocks side by side.
  for (int i = 0; i < 100; ++i) blocks.push_back(heap.Allocate(static_cast<size_t>(i * 13)));
  for (int i = 0; i < 100; i += 3) heap.Free(blocks[i]);
  for (int i = 1; i < 100; i += 3) Fill(blocks[i], static_cast<size_t>(i * 13), 5);
  heap.ZeroAll();
  for (int i = 1; i < 100; i += 3) {
    auto* b = static_cast<uint8_t*>(blocks[i]);
    EXPECT_EQ(std::count(b, b + i * 13, 0), i * 13);
    // ZeroAll has to step over the size headers; clearing them would make the blocks
    // unrecognisable to GetBlockSize and Free.
    EXPECT_EQ(heap.GetBlockSize(b), UsableFor(static_cast<size_t>(i * 13)));
  }
  // The list survived: freeing and allocating still work.
  const uint64_t freeBefore = heap.FreeBytes();
  heap.Free(blocks[1]);
  // Bytes are compared rather than nodes, because a merge can leave the node count unchanged.
  EXPECT_GT(heap.FreeBytes(), freeBefore);
  EXPECT_NE(heap.Allocate(10), nullptr);

  heap.Reset();
  EXPECT_EQ(heap.FreeNodeCount(), 1u);
  EXPECT_EQ(heap.HandedOutBytes(), 0u);
  // One page stays committed after Reset, unlike in HeapMgr, where the used size returns to 0.
  EXPECT_EQ(heap.GetUsedSize(), 4096u);
  EXPECT_EQ(heap.Allocate(50), first);
}

// Random allocations, reallocations and frees against a model: no block
// overlaps another, contents survive, and when everything is freed every
// byte carved from the heap is back in the free list.
TEST(DynHeapMgrTest, RandomWorkloadAgainstAModel) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(0x100000));
  // The fixed seed repeats the same sequence on each run, so the operation number in a failure
  // message can be reproduced.
  std::mt19937 rng(1234);
  struct Block {
    size_t size;
    uint8_t seed;
  };
  // Ordered by address, which lets the overlap check compare each block only with the one before
  // it.
  std::map<uint8_t*, Block> live;
  for (int op = 0; op < 20000; ++op) {
    // 0 to 4 allocate, 5 to 7 free, 8 and 9 reallocate; with nothing live, each kind allocates.
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 5 || live.empty()) {
      const size_t size = (rng() % 8 == 0) ? rng() % 2000 : rng() % 120;
      auto* p = static_cast<uint8_t*>(heap.Allocate(size));
      // A full heap is an accepted outcome here; the model simply stays as it was.
      if (!p) continue;
      const uint8_t seed = static_cast<uint8_t>(rng());
      Fill(p, size, seed);
      live[p] = {size, seed};
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      ASSERT_TRUE(Holds(it->first, it->second.size, it->second.seed)) << "op " << op;
      if (kind < 8) {
        heap.Free(it->first);
        live.erase(it);
      } else {
        const size_t size = rng() % 500;
        auto* p = static_cast<uint8_t*>(heap.Reallocate(it->first, size));
        // On failure the old block stays in the model with its old seed, so later checks prove
        // that it survived.
        if (!p) continue;
        const Block old = it->second;
        // Erased before the new entry is stored: an in-place result has the same key, and erasing
        // afterwards would drop the live block. The copy in old is needed because erasing ends the
        // iterator's validity.
        live.erase(it);
        ASSERT_TRUE(Holds(p, std::min(size, old.size), old.seed)) << "op " << op;
        const uint8_t seed = static_cast<uint8_t>(rng());
        // The grown part has no defined contents, so the whole block gets a fresh pattern before
        // it is checked again.
        Fill(p, size, seed);
        live[p] = {size, seed};
      }
    }
    if (op % 997 == 0) {
      uint8_t* end = nullptr;
      for (auto& [p, b] : live) {
        ASSERT_TRUE(end == nullptr || p >= end) << "blocks overlap";
        ASSERT_GE(heap.GetBlockSize(p), static_cast<int32_t>(b.size));
        // Uses the usable size instead of the requested one, so spare bytes at a block's end must
        // not overlap either.
        end = p + heap.GetBlockSize(p);
      }
    }
  }
  for (auto& [p, b] : live) {
    ASSERT_TRUE(Holds(p, b.size, b.seed));
    heap.Free(p);
  }
  // Sums are compared because neighbours beyond the merge search may remain separate nodes.
  EXPECT_EQ(heap.FreeBytes(), heap.HandedOutBytes());
}

// ---------------------------------------------------------------- UTDynHeap

TEST(UTDynHeapTest, StringHeapLimits) {
  UTDynHeap heap;
  ASSERT_TRUE(heap.Init(5120));
  // Unlike DynHeapMgr, which returns a 12-byte block for size 0, this heap returns null and does
  // not count it as an error.
  EXPECT_EQ(heap.Allocate(0), nullptr);
  EXPECT_FALSE(heap.GetErrorRecord().IsSet());

  EXPECT_EQ(heap.Allocate(5120), nullptr) << "5,124 bytes with the header";
  EXPECT_EQ(heap.GetErrorRecord().module, kModuleUTDynHeap);
  EXPECT_EQ(MessageOf(heap).rfind(u"Heap of 5120 bytes is too small.  Adjust registry settings. Exception [7006:", 0),
            0u);

  // The lock was released on the failure path: another thread allocates.
  void* fromOther = nullptr;
  // Had the failed call kept the lock, this thread would wait for it and join would not return.
  // The join also makes fromOther ready to read.
  std::thread([&] { fromOther = heap.Allocate(100); }).join();
  ASSERT_NE(fromOther, nullptr);
  EXPECT_TRUE(Aligned8(fromOther));
  heap.Free(fromOther);
  EXPECT_EQ(heap.FreeBytes(), 5120u);

  // 5,116 already has the form 8k + 4, so with its header it fills the 5,120 bytes exactly.
  void* all = heap.Allocate(5116);
  ASSERT_NE(all, nullptr) << "one block can take the whole buffer";
  EXPECT_EQ(heap.GetBlockSize(all), 5116);
  EXPECT_EQ(heap.Allocate(1), nullptr);
  heap.Reset();
  EXPECT_EQ(heap.FreeBytes(), 5120u);
  // After Reset a single node covers the whole buffer.
  EXPECT_EQ(heap.FreeNodeCount(), 1u);
  EXPECT_EQ(heap.Lock(), 0u);
  EXPECT_EQ(heap.GetUsedSize(), 0u);
  EXPECT_EQ(heap.GetBase(), nullptr);
}

TEST(UTDynHeapTest, ReallocateCopiesAndKeepsTheOldBlockOnFailure) {
  UTDynHeap heap;
  ASSERT_TRUE(heap.Init(1024));
  void* a = heap.Allocate(40);
  Fill(a, 40, 6);
  void* b = heap.Reallocate(a, 200);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(Holds(b, 40, 6));
  EXPECT_EQ(heap.Reallocate(b, 2000), nullptr);
  EXPECT_TRUE(heap.GetErrorRecord().IsSet());
  EXPECT_TRUE(Holds(b, 40, 6));
  // 200 rounds to 204, and the refused request for 2,000 bytes leaves that size as it was.
  EXPECT_EQ(heap.GetBlockSize(b), 204);
  int local = 0;
  EXPECT_EQ(heap.GetBlockSize(&local), -1);
  EXPECT_EQ(heap.Reallocate(&local, 8), nullptr);
}

TEST(UTDynHeapTest, PhysicalMemoryIsNotAvailableHere) {
  UTDynHeap heap;
  EXPECT_FALSE(heap.Init(4096, 0xA0000000));
  EXPECT_EQ(heap.GetErrorRecord().module, kModuleUTDynHeap);
  EXPECT_EQ(heap.GetErrorRecord().code, kErrorHeapAllocation);
  // The failed Init leaves an empty free list, so this finds no node; the calls after a failure
  // must still be harmless.
  EXPECT_EQ(heap.Allocate(8), nullptr);
  heap.Free(nullptr);
}

// Strings are made and dropped on every thread: the heap stays whole.
TEST(UTDynHeapTest, ConcurrentThreadsKeepTheHeapWhole) {
  UTDynHeap heap;
  ASSERT_TRUE(heap.Init(64 * 1024));
  // Shared by all threads, hence atomic; it is compared only after they have been joined.
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while threads run. heap and faults may be
    // captured by reference, as both outlive the joins.
    threads.emplace_back([&heap, &faults, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      std::vector<std::pair<void*, uint8_t>> mine;
      for (int i = 0; i < 4000; ++i) {
        // At most 20 blocks per thread: 6 * 20 * 72 = 8,640 bytes, far below the 65,536 of the
        // heap, so the threads compete for the lock rather than for space.
        if (mine.size() < 20 && rng() % 3 != 0) {
          const uint8_t seed = static_cast<uint8_t>(rng());
          void* p = heap.Allocate(64);
          if (p) {
            Fill(p, 64, seed);
            mine.emplace_back(p, seed);
          }
        } else if (!mine.empty()) {
          // Copies the pair, so p and seed stay valid after pop_back.
          auto [p, seed] = mine.back();
          mine.pop_back();
          if (!Holds(p, 64, seed)) faults.fetch_add(1);
          if (i % 2) {
            void* q = heap.Reallocate(p, 100);
            // On null the old block is still owned and is freed below; on success p has already
            // been freed, so it must be replaced by q.
            if (q) {
              if (!Holds(q, 64, seed)) faults.fetch_add(1);
              p = q;
            }
          }
          heap.Free(p);
        }
      }
      // Blocks still held must go back, or the final comparison of free bytes with the heap size
      // would fail.
      for (auto& [p, seed] : mine) {
        if (!Holds(p, 64, seed)) faults.fetch_add(1);
        heap.Free(p);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(heap.FreeBytes(), heap.Size());
}

TEST(UTDynHeapTest, KeepsTheCharactersOfStrings) {
  UTDynHeap heap;
  ASSERT_TRUE(heap.Init(kStringHeapSize));
  {
    // The inner scope ends the string's life while the heap still exists, so its characters are
    // back before the last check.
    UTString s(u"Conveyor", &heap);
    EXPECT_TRUE(heap.Contains(s.Data()));
    EXPECT_EQ(s.View(), u"Conveyor");
    EXPECT_LT(heap.FreeBytes(), heap.Size());
  }
  EXPECT_EQ(heap.FreeBytes(), heap.Size());
}

// ---------------------------------------------------------------- ArenaAllocator

TEST(ArenaAllocatorTest, BlocksMustEndBeforeTheBufferEnd) {
  // The first block starts at the buffer itself, so its alignment is that of the buffer; a plain
  // byte array promises none.
  alignas(8) uint8_t buffer[1024];
  ArenaAllocator arena(buffer, sizeof buffer);
  EXPECT_FALSE(arena.GetErrorRecord().IsSet());
  auto* a = static_cast<uint8_t*>(arena.Allocate(1000));
  auto* b = static_cast<uint8_t*>(arena.Allocate(13));
  ASSERT_EQ(a, buffer);
  ASSERT_EQ(b, buffer + 1000);
  // b takes 16 bytes and ends at 1,016; 8 more would end at 1,024, the buffer's end.
  EXPECT_EQ(arena.Allocate(8), nullptr) << "a block ending exactly at the end is refused";
  EXPECT_EQ(arena.GetErrorRecord().module, kModuleArenaAllocator);
  EXPECT_EQ(arena.GetErrorRecord().code, kErrorHeapAllocation);
  EXPECT_EQ(MessageOf(arena).rfind(u"Exception-Heap Allocation Error.  [7001:", 0), 0u);

  // Only the newest block resizes, and only while it ends before the end.
  EXPECT_EQ(arena.Reallocate(b, 16), b);
  // 1,000 + 24 also reaches 1,024 and is refused, while 16 ends at 1,016 and fits.
  EXPECT_EQ(arena.Reallocate(b, 24), nullptr);
  EXPECT_EQ(arena.Reallocate(a, 8), nullptr);
  // Freeing an older block does not give the newest one away.
  arena.Free(a);
  // Still refused, since b keeps its 16 bytes. Only after b is freed does the next block start at
  // offset 1,000.
  EXPECT_EQ(arena.Allocate(1), nullptr);
  arena.Free(b);
  EXPECT_EQ(arena.Allocate(1), b);

  arena.Reset();
  EXPECT_EQ(arena.Allocate(4), buffer);
  std::memset(buffer, 0x5A, sizeof buffer);
  // Clears the entire buffer, although only 8 bytes are handed out at this point.
  arena.ZeroAll();
  EXPECT_EQ(std::count(buffer, buffer + 1024, 0), 1024);
  // The end address itself counts as contained, even though no block may reach it.
  EXPECT_TRUE(arena.Contains(buffer + 1024));
  int local = 0;
  EXPECT_FALSE(arena.Contains(&local));
}

TEST(ArenaAllocatorTest, NullBufferIsReported) {
  ArenaAllocator arena(nullptr, 64);
  EXPECT_TRUE(arena.GetErrorRecord().IsSet());
  EXPECT_EQ(arena.GetErrorRecord().module, kModuleArenaAllocator);
  EXPECT_EQ(arena.Allocate(4), nullptr);
  // A null block is not a request to allocate here, as it is in DynHeapMgr.
  EXPECT_EQ(arena.Reallocate(nullptr, 4), nullptr);
}

TEST(ArenaAllocatorTest, OverABlockOfACodeHeap) {
  HeapMgr code;
  ASSERT_TRUE(code.Init(kProgramCodeHeapSize));
  void* buffer = code.Allocate(kBuildArenaSize);
  // The arena is declared after the heap that owns its buffer, so it is destroyed first, while
  // that memory still exists.
  ArenaAllocator arena(buffer, kBuildArenaSize);
  void* p = arena.Allocate(24);
  EXPECT_TRUE(code.Contains(p));
  EXPECT_TRUE(Aligned8(arena.Allocate(3)));
  EXPECT_TRUE(Aligned8(arena.Allocate(8)));
}

// ---------------------------------------------------------------- registry

TEST(HeapRegistryTest, PoolsAndProcessWideHeaps) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(kVariableHeapSize));
  SetVariablePoolHeap(0, &heap);
  SetVariablePoolHeap(1, &heap);
  SetVariablePoolHeap(2, &heap);
  EXPECT_EQ(GetVariablePoolHeap(0), &heap);
  EXPECT_EQ(GetVariablePoolHeap(1), &heap);
  // Index 2 lies outside the two pools: setting it is ignored and reading it gives null.
  EXPECT_EQ(GetVariablePoolHeap(2), nullptr);
  void* p = GetVariablePoolHeap(1)->Allocate(48);
  // Both pools name the same heap, so a block taken through one is recognised through the other;
  // 48 rounds to 52 usable bytes.
  EXPECT_TRUE(GetVariablePoolHeap(0)->Owns(p));
  EXPECT_EQ(GetVariablePoolHeap(0)->UsableSize(p), 52);
  // The registry keeps plain pointers beyond this case, so the entries are cleared before the
  // local heap is destroyed.
  SetVariablePoolHeap(0, nullptr);
  SetVariablePoolHeap(1, nullptr);

  SetBuildArena(&heap);
  EXPECT_EQ(GetBuildArena(), &heap);
  SetBuildArena(nullptr);
  EXPECT_EQ(GetStringAllocator(), nullptr);

  // Budgets sized for pointer-sized elements scale with the pointer size.
  EXPECT_EQ(kVariableHeapSize, 0x200000u * (sizeof(void*) / 4));
  EXPECT_EQ(kProgramCodeHeapSize, 262140u * (sizeof(void*) / 4));
  EXPECT_EQ(kLargeCodeHeapSize, 8024000u);
}

}  // namespace
}  // namespace control
