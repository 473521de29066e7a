#include "hmi/base/memory_pool.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/controls/dialog.h"
#include "platform/kernel/kernel.h"

namespace hmi {

namespace {

std::atomic<MemoryTextLookup> g_memoryTextLookup{nullptr};
std::atomic<bool> g_fatalMemoryInProgress{false};

// A table entry taken by a request whose block the private heap is still
// making (outside the pool's lock).
void* const kPoolEntryPending = reinterpret_cast<void*>(uintptr_t{1});

const char16_t* BuiltInMemoryText(uint32_t textId) {
  switch (textId) {
    case kTextMemoryErrorCaption:
      return u"Memory error";
    case kTextTooManyLargeBlocks:
      return u"Too many large memory blocks are in use. The program ends.";
    case kTextOutOfMemory:
      return u"Not enough memory. The program ends.";
    case kTextImageBufferFailed:
      return u"The image buffer cannot be created. The program ends.";
    default:
      return u"The program has run out of memory and ends.";
  }
}

void* PoolMallocNeverNull(size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  if (!FatalMemoryErrorInProgress()) FatalMemoryErrorId(kTextOutOfMemory);
  // Out of memory while the fatal message is being shown: nothing is left
  // that could report it.
  std::_Exit(kFatalMemoryExitStatus);
}

size_t PoolRoundUpToPage(size_t bytes) {
  constexpr size_t kPage = 4096;
  return (bytes + kPage - 1) & ~(kPage - 1);
}

}  // namespace

MemoryTextLookup SetMemoryTextLookup(MemoryTextLookup lookup) { return g_memoryTextLookup.exchange(lookup); }

std::u16string MemoryText(uint32_t textId) {
  if (MemoryTextLookup lookup = g_memoryTextLookup.load()) {
    std::u16string text = lookup(textId);
    if (!text.empty()) return text;
  }
  return BuiltInMemoryText(textId);
}

bool FatalMemoryErrorInProgress() { return g_fatalMemoryInProgress.load(); }

namespace {

[[noreturn]] void ShowMemoryMessageAndExit(std::u16string_view text) {
  const std::u16string caption = MemoryText(kTextMemoryErrorCaption);
  platform::messageBox(platform::WindowId{}, text, caption, platform::kMessageBoxOk);
  std::exit(kFatalMemoryExitStatus);
}

// The thread that shows the fatal message; the lock stays held until the
// program has ended.
std::mutex g_fatalMemoryMessageLock;
std::atomic<std::thread::id> g_fatalMemoryThread{};

// The flag is set before anything of the message is made: from then on the
// pools serve what they cannot find from malloc, so making the message does
// not come back here. Another thread that meets a fatal error meanwhile waits
// for the first one to end the program.
void EnterFatalMemoryError() {
  if (g_fatalMemoryThread.load() == std::this_thread::get_id()) std::_Exit(kFatalMemoryExitStatus);
  g_fatalMemoryMessageLock.lock();  // the first caller keeps it; later ones wait here for the end
  g_fatalMemoryThread.store(std::this_thread::get_id());
  g_fatalMemoryInProgress.store(true);
}

}  // namespace

void FatalMemoryError(std::u16string_view text) {
  EnterFatalMemoryError();
  ShowMemoryMessageAndExit(text);
}

void FatalMemoryErrorId(uint32_t textId) {
  EnterFatalMemoryError();
  ShowMemoryMessageAndExit(MemoryText(textId));
}

// --- MemoryPool ------------------------------------------------------------

void PoolLock::lock() {
  for (int i = 0; i < 200; ++i) {
    if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  mutex_.lock();
}

MemoryPool::~MemoryPool() {
  if (!initialised_) return;
  for (size_t i = 0; i < largeHigh_; ++i) {
    if (largeTable_[i] && largeTable_[i] != kPoolEntryPending)
      (config_.heapFree ? config_.heapFree : std::free)(largeTable_[i]);
  }
  platform::releaseMemory(largeTable_, PoolRoundUpToPage(kLargeTableEntries * sizeof(void*)));
  if (regions_) {
    platform::releaseMemory(regions_, regionBytes_);
  } else {
    for (const SizeClass& c : classes_)
      platform::releaseMemory(reinterpret_cast<void*>(c.region), size_t{c.blockSize} * c.blockCount);
  }
  platform::releaseMemory(bitmaps_, bitmapBytes_);
}

bool MemoryPool::SetUp() {
  const uint64_t physical = config_.physicalMemory ? config_.physicalMemory : platform::physicalMemorySize();
  largePanel_ = physical > kSmallPanelMemory;
  const uint32_t factor = largePanel_ ? 4 : 1;

  size_t words = 0;
  regionBytes_ = 0;
  for (int i = 0; i < kClassCount; ++i) {
    SizeClass& c = classes_[i];
    c.blockSize = kBlockSizes[i];
    c.blockCount = config_.blockCounts[i] / 32 * 32 * factor;
    words += c.blockCount / 32;
    regionBytes_ += size_t{c.blockSize} * c.blockCount;
  }
  // The bitmaps back to back in class order, then the end marker that stays 0.
  bitmapBytes_ = PoolRoundUpToPage((words + 1) * sizeof(uint32_t));
  bitmaps_ = static_cast<uint32_t*>(platform::reserveMemory(bitmapBytes_));
  if (!bitmaps_) return false;
  uint32_t* word = bitmaps_;
  for (SizeClass& c : classes_) {
    c.firstWord = word;
    c.searchFrom = word;
    c.freeBlocks = c.blockCount;
    word += c.blockCount / 32;
    c.lastWord = word - 1;
  }

  if (largePanel_) {
    regions_ = physical >= kLargePageMemory ? platform::reserveLargeMemory(regionBytes_)
                                            : platform::reserveMemory(regionBytes_);
    if (!regions_) return false;
    uintptr_t next = reinterpret_cast<uintptr_t>(regions_);
    for (SizeClass& c : classes_) {
      c.region = next;
      next += size_t{c.blockSize} * c.blockCount;
    }
  } else {
    for (SizeClass& c : classes_) {
      const size_t bytes = size_t{c.blockSize} * c.blockCount;
      c.region = reinterpret_cast<uintptr_t>(bytes ? platform::reserveMemory(bytes) : nullptr);
      if (bytes && !c.region) return false;
    }
  }
  for (SizeClass& c : classes_) {
    // A class without blocks has an empty address range.
    c.lastBlock = c.blockCount ? c.region + size_t{c.blockSize} * c.blockCount - c.blockSize : 0;
  }

  largeTable_ = static_cast<void**>(platform::reserveMemory(PoolRoundUpToPage(kLargeTableEntries * sizeof(void*))));
  if (!largeTable_) return false;
  largeHigh_ = 0;
  initialised_ = true;
  return true;
}

void* MemoryPool::AllocFromClasses(int first) {
  // First fit, lowest address first; a full class spills into the next one.
  for (int i = first; i < kClassCount; ++i) {
    SizeClass& c = classes_[i];
    if (c.freeBlocks == 0) continue;
    for (uint32_t* w = c.searchFrom; w <= c.lastWord; ++w) {
      if (*w == 0xFFFFFFFFu) continue;
      const int bit = std::countr_one(*w);
      *w |= 1u << bit;
      c.searchFrom = w;
      --c.freeBlocks;
      const size_t block = static_cast<size_t>(w - c.firstWord) * 32 + static_cast<size_t>(bit);
      if (i != first) ++spills_;
      return reinterpret_cast<void*>(c.region + block * c.blockSize);
    }
    c.searchFrom = c.lastWord + 1;
  }
  return nullptr;
}

void* MemoryPool::AllocLarge(size_t size, uint32_t* failure, std::unique_lock<PoolLock>& guard) {
  size_t entry = 0;
  while (entry < largeHigh_ && largeTable_[entry]) ++entry;
  if (entry == kLargeTableEntries) {
    *failure = kTextTooManyLargeBlocks;
    return nullptr;
  }
  largeTable_[entry] = kPoolEntryPending;
  if (entry == largeHigh_) ++largeHigh_;
  // The private heap keeps its own lock: other threads go on with the pool
  // meanwhile.
  guard.unlock();
  void* block = config_.heapAlloc ? config_.heapAlloc(size) : std::malloc(size);
  guard.lock();
  if (!block) {
    largeTable_[entry] = nullptr;
    while (largeHigh_ > 0 && !largeTable_[largeHigh_ - 1]) --largeHigh_;
    *failure = kTextOutOfMemory;
    return nullptr;
  }
  largeTable_[entry] = block;
  ++heapAllocations_;
  return block;
}

void* MemoryPool::Alloc(size_t size) {
  uint32_t failure = 0;
  int first = 0;
  while (first < kClassCount && size > kBlockSizes[first]) ++first;
  {
    std::unique_lock<PoolLock> guard(lock_);
    if (initialised_ || SetUp()) {
      void* block = first < kClassCount ? AllocFromClasses(first) : nullptr;
      if (!block) block = AllocLarge(size, &failure, guard);
      if (block) {
        ++allocations_;
        return block;
      }
    } else {
      failure = kTextOutOfMemory;
    }
  }
  // The lock is given back first: the message allocates, and other threads
  // may still be freeing.
  if (FatalMemoryErrorInProgress()) return PoolMallocNeverNull(size);
  FatalMemoryErrorId(failure);
}

void MemoryPool::Free(void* address) {
  if (!address) return;
  std::unique_lock<PoolLock> guard(lock_);
  if (!initialised_) return;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (SizeClass& c : classes_) {
    if (c.blockCount == 0 || a < c.region || a > c.lastBlock) continue;
    const uintptr_t offset = a - c.region;
    // Only the start of a block is a block: an address inside one was not
    // handed out.
    if (offset % c.blockSize != 0) return;
    const size_t block = offset / c.blockSize;
    uint32_t* w = c.firstWord + block / 32;
    const uint32_t bit = 1u << (block % 32);
    if (!(*w & bit)) return;  // already free
    *w &= ~bit;
    ++c.freeBlocks;
    if (w < c.searchFrom) c.searchFrom = w;
    ++frees_;
    return;
  }
  for (size_t i = 0; i < largeHigh_; ++i) {
    if (largeTable_[i] != address) continue;
    largeTable_[i] = nullptr;
    while (largeHigh_ > 0 && !largeTable_[largeHigh_ - 1]) --largeHigh_;
    ++frees_;
    guard.unlock();
    (config_.heapFree ? config_.heapFree : std::free)(address);
    return;
  }
}

int MemoryPool::ClassOf(const void* address) const {
  if (!initialised_ || !address) return -1;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < kClassCount; ++i) {
    const SizeClass& c = classes_[i];
    if (c.blockCount && a >= c.region && a <= c.lastBlock) return i;
  }
  return -1;
}

bool MemoryPool::IsLargeBlock(const void* address) {
  std::lock_guard<PoolLock> guard(lock_);
  if (!initialised_ || !address) return false;
  for (size_t i = 0; i < largeHigh_; ++i)
    if (largeTable_[i] == address) return true;
  return false;
}

MemoryPool::Statistics MemoryPool::GetStatistics() {
  std::lock_guard<PoolLock> guard(lock_);
  Statistics s;
  s.initialised = initialised_;
  if (!initialised_) return s;
  s.largePanel = largePanel_;
  for (int i = 0; i < kClassCount; ++i) {
    const SizeClass& c = classes_[i];
    ClassStatistics& o = s.classes[i];
    o.blockSize = c.blockSize;
    o.blockCount = c.blockCount;
    o.region = c.region;
    o.lastBlock = c.lastBlock;
    o.bitmapWords = c.blockCount / 32;
    for (const uint32_t* w = c.firstWord; w <= c.lastWord; ++w) o.blocksInUse += std::popcount(*w);
    s.bitmapWordsTotal += o.bitmapWords;
    s.regionBytes += size_t{c.blockSize} * c.blockCount;
  }
  for (size_t i = 0; i < largeHigh_; ++i)
    if (largeTable_[i]) ++s.largeBlocksInUse;
  s.allocations = allocations_;
  s.frees = frees_;
  s.spills = spills_;
  s.heapAllocations = heapAllocations_;
  return s;
}

// --- The program's private heap -------------------------------------------------

namespace {

// The large-page ranges out now: address and length. The table is fixed, since the heap may not
// allocate, and short: only blocks of a megabyte or more are listed.
struct LargePageRanges {
  std::mutex lock;
  void* address[kLargePageRanges] = {};
  size_t bytes[kLargePageRanges] = {};
};

LargePageRanges& LargeRanges() {
  // Never destroyed: blocks are freed by static destructors until the very end of the program.
  alignas(LargePageRanges) static unsigned char storage[sizeof(LargePageRanges)];
  static LargePageRanges* const ranges = new (storage) LargePageRanges();
  return *ranges;
}

}  // namespace

void* LargePageHeapAlloc(size_t size) {
  if (size >= kLargePageBlock && size <= SIZE_MAX - platform::kLargePageSize) {
    LargePageRanges& r = LargeRanges();
    std::lock_guard<std::mutex> guard(r.lock);
    for (size_t i = 0; i < kLargePageRanges; ++i) {
      if (r.address[i]) continue;
      const size_t bytes = (size + platform::kLargePageSize - 1) & ~(platform::kLargePageSize - 1);
      void* range = platform::reserveLargeMemory(bytes);
      if (!range) break;  // malloc may still find the memory
      r.address[i] = range;
      r.bytes[i] = bytes;
      return range;
    }
  }
  return std::malloc(size ? size : 1);
}

void LargePageHeapFree(void* block) {
  if (!block) return;
  LargePageRanges& r = LargeRanges();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    for (size_t i = 0; i < kLargePageRanges; ++i) {
      if (r.address[i] != block) continue;
      platform::releaseMemory(block, r.bytes[i]);
      r.address[i] = nullptr;
      r.bytes[i] = 0;
      return;
    }
  }
  std::free(block);
}

// --- The program's pool --------------------------------------------------------

namespace {

MemoryPool::Config ProgramPoolConfig() {
  MemoryPool::Config config;
  config.heapAlloc = LargePageHeapAlloc;
  config.heapFree = LargePageHeapFree;
  return config;
}

}  // namespace

MemoryPool& CMemoryPool::Instance() {
  // Made on first use and never destroyed: blocks are freed by static
  // destructors until the very end of the program.
  alignas(MemoryPool) static unsigned char storage[sizeof(MemoryPool)];
  static MemoryPool* const pool = new (storage) MemoryPool(ProgramPoolConfig());
  return *pool;
}

#if defined(QZ_SANITIZED) && QZ_SANITIZED
void* CMemoryPool::Alloc(size_t size) { return PoolMallocNeverNull(size); }
void CMemoryPool::Free(void* address) { std::free(address); }
#else
void* CMemoryPool::Alloc(size_t size) { return Instance().Alloc(size); }
void CMemoryPool::Free(void* address) { Instance().Free(address); }
#endif

}  // namespace hmi
