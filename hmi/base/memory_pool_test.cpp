/*
 * Drives MemoryPool from outside: tests call Alloc and Free, then compare addresses, ClassOf,
 * IsLargeBlock and GetStatistics with what the size classes promise. A small pool with the same
 * few blocks in each class brings a full class, a spill into larger classes and the private heap
 * within reach of a few calls. The heapAlloc and heapFree entries of the configuration are
 * replaced to count heap blocks or to make requests fail. Running out of memory ends the process,
 * so those cases run as roles in child processes, and the parent judges them by exit status and
 * dialog log.
 */
#include "hmi/base/memory_pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/thread/thread.h"

namespace hmi {
namespace {

// The largest physical memory that still counts as a small panel: exactly this much keeps the
// block counts times 1, one byte more gives times 4.
constexpr uint64_t k32MB = 32u * 1024u * 1024u;

// One count for all classes replaces the table's own, so a test knows how many requests fill a
// class. The heap functions stay at their defaults until a test sets them.
MemoryPool::Config SmallConfig(uint32_t countPerClass) {
  MemoryPool::Config config;
  config.physicalMemory = k32MB;
  config.blockCounts.fill(countPerClass);
  return config;
}

TEST(MemoryPoolTest, TableAndLayoutOfSmallAndLargePanels) {
  struct Case {
    uint64_t physical;
    uint32_t factor;
    size_t regionBytes;
    size_t bitmapWords;
  };
  // Both sides of the boundary. Factor 4 scales the whole layout: 15728640 * 4 = 62914560 region
  // bytes and 5154 * 4 = 20616 bitmap words.
  for (const Case& c : {Case{k32MB, 1, 15728640, 5154}, Case{k32MB + 1, 4, 62914560, 20616}}) {
    SCOPED_TRACE(c.physical);
    MemoryPool::Config config;
    config.physicalMemory = c.physical;
    MemoryPool pool(config);
    EXPECT_FALSE(pool.GetStatistics().initialised);
    pool.Free(&config);  // nothing to return before the first allocation
    // The first Alloc sets the pool up, which is why initialised is false before it and true after
    // it.
    pool.Free(pool.Alloc(1));
    const MemoryPool::Statistics s = pool.GetStatistics();
    ASSERT_TRUE(s.initialised);
    EXPECT_EQ(s.largePanel, c.factor == 4);
    EXPECT_EQ(s.regionBytes, c.regionBytes);
    EXPECT_EQ(s.bitmapWordsTotal, c.bitmapWords);
    for (int i = 0; i < MemoryPool::kClassCount; ++i) {
      const MemoryPool::ClassStatistics& k = s.classes[i];
      EXPECT_EQ(k.blockSize, 16u << i);
      EXPECT_EQ(k.blockCount, MemoryPool::kBlockCounts[i] * c.factor);
      EXPECT_EQ(k.region % 4096, 0u);
      // lastBlock is the start of the last block, not the end of the region: for n blocks of 16
      // bytes it is region + 16 * (n - 1).
      EXPECT_EQ(k.lastBlock, k.region + size_t{k.blockSize} * k.blockCount - k.blockSize);
      // A large panel keeps every region in one range, class after class.
      if (c.factor == 4 && i > 0) {
        EXPECT_EQ(k.region, s.classes[i - 1].lastBlock + s.classes[i - 1].blockSize);
      }
    }
  }
}

TEST(MemoryPoolTest, EachSizeLandsInItsClassAlignedInsideTheRegion) {
  MemoryPool pool(SmallConfig(64));
  struct Case {
    size_t size;
    int cls;  // -1: private heap
  };
  // Size 0 still gets a real block, from class 0.
  std::vector<Case> cases = {{0, 0}, {2049, -1}, {100000, -1}};
  for (int i = 0; i < MemoryPool::kClassCount; ++i) {
    const size_t blockSize = size_t{16} << i;
    // A full block size stays in its class and one byte more moves on: 16 gives class 0, 17 gives
    // class 1, 2049 gives no class.
    cases.push_back({blockSize, i});
    cases.push_back({blockSize + 1, i + 1 < MemoryPool::kClassCount ? i + 1 : -1});
    // The smallest size a class serves, one over half its block: for i = 3 that is 128 / 2 + 1 =
    // 65.
    if (i > 0) cases.push_back({blockSize / 2 + 1, i});
  }
  std::vector<void*> blocks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* p = pool.Alloc(c.size);
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
    std::memset(p, 0xA5, c.size);
    EXPECT_EQ(pool.ClassOf(p), c.cls);
    EXPECT_EQ(pool.IsLargeBlock(p), c.cls < 0);
    if (c.cls >= 0) {
      const MemoryPool::ClassStatistics k = pool.GetStatistics().classes[c.cls];
      const uintptr_t a = reinterpret_cast<uintptr_t>(p);
      EXPECT_GE(a, k.region);
      EXPECT_LE(a, k.lastBlock);
      EXPECT_EQ(a % k.blockSize, 0u);
    }
  }
  for (void* p : blocks) pool.Free(p);
  const MemoryPool::Statistics s = pool.GetStatistics();
  for (const auto& k : s.classes) EXPECT_EQ(k.blocksInUse, 0u);
  EXPECT_EQ(s.largeBlocksInUse, 0u);
  EXPECT_EQ(s.allocations, cases.size());
  EXPECT_EQ(s.frees, cases.size());
  // No class receives more than three of these sizes, well below its 64 blocks, so nothing may
  // spill.
  EXPECT_EQ(s.spills, 0u);
  // 2049 and 100000 from the initial list, plus 2049 again as one byte over the block of class 7.
  EXPECT_EQ(s.heapAllocations, 2u + 1u);
}

TEST(MemoryPoolTest, BlocksAreHandedOutFirstFitLowestAddressFirst) {
  MemoryPool pool(SmallConfig(64));
  for (int i = 0; i < MemoryPool::kClassCount; ++i) {
    SCOPED_TRACE(i);
    const size_t size = size_t{16} << i;
    char* a = static_cast<char*>(pool.Alloc(size));
    char* b = static_cast<char*>(pool.Alloc(size));
    char* c = static_cast<char*>(pool.Alloc(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a), pool.GetStatistics().classes[i].region);
    EXPECT_EQ(b, a + size);
    EXPECT_EQ(c, b + size);
    pool.Free(b);
    pool.Free(a);
    EXPECT_EQ(pool.Alloc(size), a);  // the lowest free block again
    EXPECT_EQ(pool.Alloc(size), b);
    EXPECT_EQ(pool.Alloc(size), c + size);
  }
  // Past the first bitmap word: block 32 is the first of the second word.
  MemoryPool fresh(SmallConfig(64));
  std::vector<char*> blocks;
  for (int i = 0; i < 33; ++i) blocks.push_back(static_cast<char*>(fresh.Alloc(16)));
  EXPECT_EQ(blocks[32], blocks[0] + 32 * 16);
  // Block 5 is freed before block 31, so a pool that returned the most recently freed block first
  // would fail here. Block 31 is the last one of the first bitmap word.
  fresh.Free(blocks[5]);
  fresh.Free(blocks[31]);
  EXPECT_EQ(fresh.Alloc(16), blocks[5]);
  EXPECT_EQ(fresh.Alloc(16), blocks[31]);
  // Blocks 0 to 32 are all in use again, so the search ends at block 33.
  EXPECT_EQ(fresh.Alloc(16), blocks[32] + 16);
}

TEST(MemoryPoolTest, FullClassSpillsIntoLargerClassesThenThePrivateHeap) {
  MemoryPool pool(SmallConfig(32));
  std::vector<void*> class0;
  for (int i = 0; i < 32; ++i) class0.push_back(pool.Alloc(16));
  EXPECT_EQ(pool.ClassOf(class0.back()), 0);

  // With class 0 full, the request moves up to the next class and takes its first 32-byte block.
  void* spilled = pool.Alloc(16);
  EXPECT_EQ(pool.ClassOf(spilled), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(spilled), pool.GetStatistics().classes[1].region);
  EXPECT_EQ(pool.GetStatistics().spills, 1u);
  // Freed by its address into the class that served it.
  pool.Free(spilled);
  EXPECT_EQ(pool.GetStatistics().classes[1].blocksInUse, 0u);
  EXPECT_EQ(pool.GetStatistics().classes[0].blocksInUse, 32u);
  // A block freed in class 0 is taken before any spill.
  pool.Free(class0[7]);
  EXPECT_EQ(pool.Alloc(9), class0[7]);

  // 512-byte requests fill classes 5, 6 and 7, then reach the private heap.
  std::vector<void*> big;
  // With 32 blocks per class, indices 0 to 31 lie in class 5, 32 to 63 in class 6 and 64 to 95 in
  // class 7.
  for (int i = 0; i < 96; ++i) big.push_back(pool.Alloc(512));
  EXPECT_EQ(pool.ClassOf(big[31]), 5);
  EXPECT_EQ(pool.ClassOf(big[32]), 6);
  EXPECT_EQ(pool.ClassOf(big[95]), 7);
  void* heap = pool.Alloc(512);
  EXPECT_EQ(pool.ClassOf(heap), -1);
  EXPECT_TRUE(pool.IsLargeBlock(heap));
  // A 2048-byte request with class 7 full goes to the heap as well; once a
  // block of class 6 is free, a 600-byte request takes it.
  EXPECT_TRUE(pool.IsLargeBlock(pool.Alloc(2048)));
  // Index 40 lies in class 6, whose 1024-byte blocks are the smallest that hold 600 bytes. Class 7
  // is full, so this is the only free block large enough.
  pool.Free(big[40]);
  EXPECT_EQ(pool.Alloc(600), big[40]);
  const MemoryPool::Statistics s = pool.GetStatistics();
  EXPECT_EQ(s.classes[5].blocksInUse, 32u);
  EXPECT_EQ(s.classes[6].blocksInUse, 32u);
  EXPECT_EQ(s.classes[7].blocksInUse, 32u);
  // The 512-byte and the 2048-byte request that found every fitting class full.
  EXPECT_EQ(s.largeBlocksInUse, 2u);
}

// Heap blocks taken and not yet given back, shared by the two functions below. The test sets it to
// 0 before its pool exists.
std::atomic<int> g_heapBlocks{0};
void* CountingHeapAlloc(size_t size) {
  ++g_heapBlocks;
  return std::malloc(size);
}
void CountingHeapFree(void* block) {
  --g_heapBlocks;
  std::free(block);
}

TEST(MemoryPoolTest, LargeBlocksGoBackToThePrivateHeap) {
  g_heapBlocks = 0;
  {
    // The pool lives in this inner scope, so its destructor has run by the time the count is
    // compared with 0.
    MemoryPool::Config config = SmallConfig(32);
    config.heapAlloc = CountingHeapAlloc;
    config.heapFree = CountingHeapFree;
    MemoryPool pool(config);
    std::vector<void*> blocks;
    // All three sizes exceed 2048, so each bypasses the classes and makes one heap call.
    for (size_t size : {2049u, 5000u, 1u << 20}) blocks.push_back(pool.Alloc(size));
    std::memset(blocks[2], 1, 1u << 20);
    EXPECT_EQ(g_heapBlocks, 3);
    pool.Free(blocks[1]);
    EXPECT_EQ(g_heapBlocks, 2);
    EXPECT_FALSE(pool.IsLargeBlock(blocks[1]));
    EXPECT_EQ(pool.GetStatistics().largeBlocksInUse, 2u);
    pool.Free(blocks[1]);  // a second free is ignored
    EXPECT_EQ(g_heapBlocks, 2);
    blocks[1] = pool.Alloc(3000);
    EXPECT_EQ(pool.GetStatistics().largeBlocksInUse, 3u);
    // The 3000-byte block had brought the count back to 3. After this free the pool still holds
    // that block and the one of 1 << 20 bytes, which its destructor has to return.
    pool.Free(blocks[0]);
    EXPECT_EQ(g_heapBlocks, 2);
  }
  // The pool's own end gives the rest back (the program's pool never ends).
  EXPECT_EQ(g_heapBlocks, 0);
}

// True while `address` lies in a mapping of the process.
bool Mapped(const void* address) {
  // msync needs a page-aligned address, so the low 12 bits are cleared: 0x12345 becomes 0x12000.
  // The call fails for an unmapped page, which answers the question without touching the memory.
  const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{4095};
  return ::msync(reinterpret_cast<void*>(page), 4096, MS_ASYNC) == 0;
}

TEST(MemoryPoolTest, ProgramHeapPutsLargeBlocksOnLargePagesAndFallsBackToMalloc) {
  MemoryPool::Config config;
  config.physicalMemory = uint64_t{4} << 30;
  config.heapAlloc = LargePageHeapAlloc;
  config.heapFree = LargePageHeapFree;
  const void* kept = nullptr;  // a range still out when the pool ends
  {
    MemoryPool pool(config);
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    // The second and third sizes sit just below and exactly at kLargePageBlock; large page
    // alignment is checked only from that size up.
    for (size_t size : {size_t{3000}, kLargePageBlock - 1, kLargePageBlock, size_t{5} << 20})
      blocks.emplace_back(static_cast<unsigned char*>(pool.Alloc(size)), size);
    // The regions of a panel with this much memory, and the blocks of a megabyte or more, start on a
    // large page.
    EXPECT_EQ(pool.GetStatistics().classes[0].region % platform::kLargePageSize, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[2].first) % platform::kLargePageSize, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[3].first) % platform::kLargePageSize, 0u);
    // Every block holds its whole size apart from the others.
    for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i].first, int(i + 1), blocks[i].second);
    // Each block was filled with its own number, 1 to 4, so a later fill running over its first or
    // last byte would show here.
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].first[0], i + 1);
      EXPECT_EQ(blocks[i].first[blocks[i].second - 1], i + 1);
    }
    unsigned char* range = blocks[3].first;
    pool.Free(range);
    EXPECT_FALSE(Mapped(range));  // the range went back to the system
    EXPECT_EQ(pool.GetStatistics().largeBlocksInUse, 3u);

    // More large blocks than the table lists: the rest come from malloc and go back to free.
    std::vector<unsigned char*> many;
    // blocks[2] still holds a range, so this many further blocks must exceed kLargePageRanges.
    for (size_t i = 0; i < kLargePageRanges + 3; ++i) {
      many.push_back(static_cast<unsigned char*>(pool.Alloc(kLargePageBlock)));
      std::memset(many.back(), int(i), kLargePageBlock);
    }
    // memset stores only the low byte of i, so the expected value is cut the same way: 256 would
    // read as 0.
    for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(many[i][kLargePageBlock / 2], static_cast<unsigned char>(i));
    for (unsigned char* p : many) pool.Free(p);
    // Freed ranges are listed no more: a new large block gets a range again.
    void* again = pool.Alloc(kLargePageBlock + 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % platform::kLargePageSize, 0u);
    // The test never frees this block, so only the pool's destructor can unmap it.
    kept = blocks[2].first;
    EXPECT_TRUE(Mapped(kept));
  }
  // The pool's end gave its large blocks back, ranges included.
  EXPECT_FALSE(Mapped(kept));
}

TEST(MemoryPoolTest, FreeIgnoresWhatThePoolDidNotHandOut) {
  MemoryPool pool(SmallConfig(32));
  char* a = static_cast<char*>(pool.Alloc(64));
  void* large = pool.Alloc(4000);
  const MemoryPool::Statistics before = pool.GetStatistics();
  int onStack = 0;
  char* outside = static_cast<char*>(std::malloc(64));
  // In order: null, a stack address, a block from malloc, the inside of a pool block, the inside
  // of a large block, and the start of a pool block not in use. Lying in a region is not enough:
  // Free accepts only the start of a block that is handed out.
  for (void* p : {static_cast<void*>(nullptr), static_cast<void*>(&onStack), static_cast<void*>(outside),
                  static_cast<void*>(a + 8), static_cast<void*>(static_cast<char*>(large) + 16),
                  static_cast<void*>(a + 64)}) {
    pool.Free(p);
  }
  std::free(outside);
  const MemoryPool::Statistics after = pool.GetStatistics();
  EXPECT_EQ(after.frees, before.frees);
  EXPECT_EQ(after.classes[2].blocksInUse, 1u);
  EXPECT_EQ(after.largeBlocksInUse, 1u);
  // Freeing twice returns the block once.
  pool.Free(a);
  pool.Free(a);
  EXPECT_EQ(pool.GetStatistics().frees, before.frees + 1);
  EXPECT_EQ(pool.Alloc(64), a);
}

TEST(MemoryPoolTest, ThreadsAllocateAndFreeAtTheSameTime) {
  // Few blocks per class: even one thread alone fills class 0, so spills and
  // heap blocks happen under contention too.
  MemoryPool pool(SmallConfig(32));
  constexpr int kThreads = 4;
  constexpr int kOps = 20000;
  std::atomic<int> corrupt{0};
  std::vector<platform::Thread> threads(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(threads[t].start([&pool, &corrupt, t]() -> uint32_t {
      // A fixed seed per thread, 1234 to 1237, repeats each thread's sequence of operations on
      // every run; how the threads interleave still varies.
      std::mt19937 random(1234u + static_cast<unsigned>(t));
      static constexpr size_t kSizes[] = {1, 8, 16, 16, 24, 48, 100, 200, 300, 700, 1500, 2048, 3000};
      struct Live {
        unsigned char* p;
        size_t size;
        unsigned char mark;
      };
      std::vector<Live> live;
      auto release = [&](size_t i) {
        // A copy, because the last entry overwrites this slot below. The order of live does not
        // matter, so removal needs no shifting.
        const Live l = live[i];
        for (size_t k = 0; k < l.size; ++k)
          if (l.p[k] != l.mark) {
            ++corrupt;
            break;
          }
        pool.Free(l.p);
        live[i] = live.back();
        live.pop_back();
      };
      for (int op = 0; op < kOps; ++op) {
        // An empty list forces an allocation, so the modulo by live.size() in the other branch
        // never divides by zero. The limit of 200 bounds what a thread holds.
        if (live.size() < 200 && (live.empty() || random() % 2 == 0)) {
          const size_t size = kSizes[random() % std::size(kSizes)];
          auto* p = static_cast<unsigned char*>(pool.Alloc(size));
          // Threads use separate mark ranges, 0 to 15 for thread 0 up to 48 to 63 for thread 3, so
          // a write by another thread always differs. Thread 3 at op 5 uses 53.
          const auto mark = static_cast<unsigned char>(t * 16 + op % 16);
          std::memset(p, mark, size);
          live.push_back({p, size, mark});
        } else {
          release(random() % live.size());
        }
      }
      while (!live.empty()) release(live.size() - 1);
      return 0;
    }));
  }
  for (platform::Thread& t : threads) ASSERT_TRUE(t.join(60000));
  EXPECT_EQ(corrupt, 0);  // no block was handed to two owners at once
  const MemoryPool::Statistics s = pool.GetStatistics();
  for (const auto& k : s.classes) EXPECT_EQ(k.blocksInUse, 0u);
  EXPECT_EQ(s.largeBlocksInUse, 0u);
  EXPECT_EQ(s.allocations, s.frees);
  // Each release needs an earlier allocation, so at least half of the 80000 operations allocate:
  // 40000 or more, above the bound of 26666.
  EXPECT_GT(s.allocations, uint64_t{kThreads} * kOps / 3);
  EXPECT_GT(s.spills, 0u);
  EXPECT_GT(s.heapAllocations, 0u);
}

// --- The fatal path, in child processes ---------------------------------------

void* RefusingHeap(size_t) { return nullptr; }
// One byte whatever the size, so thousands of large blocks cost little memory. This works only
// because RunFatalCase never writes to its blocks.
void* TinyHeap(size_t) { return std::malloc(1); }

// Other ids get an empty text; the caption expected by the parent is "Memory error" in this case
// too.
std::u16string GermanOutOfMemory(uint32_t id) { return id == kTextOutOfMemory ? u"Kein Speicher mehr" : u""; }

int RunFatalCase(const std::vector<std::string>& args, MemoryPool::Config config, size_t size, int count) {
  // The first argument is the log path chosen by the parent. It has to be in the environment
  // before an allocation can fail.
  setenv("QZ_DIALOG_LOG", args.at(0).c_str(), 1);
  MemoryPool pool(config);
  for (int i = 0; i < count; ++i) pool.Alloc(size);
  return 99;  // not reached: the pool ends the program
}

// 4096 bytes go straight to the heap, which never refuses here, so the failure comes from the
// number of large blocks.
QZ_CHILD_ROLE(pool_table_full) {
  MemoryPool::Config config = SmallConfig(32);
  config.heapAlloc = TinyHeap;
  return RunFatalCase(args, config, 4096, 8193);
}

QZ_CHILD_ROLE(pool_heap_refuses) {
  MemoryPool::Config config = SmallConfig(32);
  config.heapAlloc = RefusingHeap;
  return RunFatalCase(args, config, 5000, 1);
}

// Spilling serves the first 32 * 8 = 256 requests from all eight classes; request 257 is the first
// to reach the refusing heap.
QZ_CHILD_ROLE(pool_classes_full_heap_refuses) {
  MemoryPool::Config config = SmallConfig(32);
  config.heapAlloc = RefusingHeap;
  return RunFatalCase(args, config, 16, 32 * 8 + 1);
}

// The lookup is installed in the child process only, so the parent's MemoryText calls do not see
// it.
QZ_CHILD_ROLE(pool_text_from_lookup) {
  SetMemoryTextLookup(GermanOutOfMemory);
  MemoryPool::Config config = SmallConfig(32);
  config.heapAlloc = RefusingHeap;
  return RunFatalCase(args, config, 5000, 1);
}

TEST(MemoryPoolTest, FatalPathShowsTheMessageAndEndsTheProgram) {
  struct Case {
    const char* role;
    std::u16string text;
  };
  const Case cases[] = {
      {"pool_table_full", MemoryText(kTextTooManyLargeBlocks)},
      {"pool_heap_refuses", MemoryText(kTextOutOfMemory)},
      {"pool_classes_full_heap_refuses", MemoryText(kTextOutOfMemory)},
      {"pool_text_from_lookup", u"Kein Speicher mehr"},
  };
  qztest::TempPanel temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    const std::string log = (temp.root() / (std::string(c.role) + ".log")).string();
    qztest::Child child = qztest::spawnRole(c.role, {log});
    const std::optional<int> code = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, kFatalMemoryExitStatus);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string expected = "message\tcaption=Memory error\ttext=";
    // Cutting each char16_t to one byte is right for ASCII only, so the texts in the table have to
    // be ASCII.
    for (char16_t ch : c.text) expected += static_cast<char>(ch);
    expected += "\tbuttons=OK\t";
    EXPECT_NE(text.str().find(expected), std::string::npos) << text.str();
    // One message only.
    EXPECT_EQ(text.str().find("message", 1), std::string::npos) << text.str();
  }
}

}  // namespace
}  // namespace hmi
