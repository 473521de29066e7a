// The allocator of the HMI program.
//
// Small blocks come from eight size classes (16 .. 2048 bytes), each one
// contiguous region with one bitmap bit per block and no header in front of a
// block: a block's class is known from its address. A request goes to the
// smallest class that holds it, first fit from the lowest address; a full
// class spills into the next larger class with room, and what no class serves
// comes from a private heap whose blocks are kept in a table of 8192 entries.
// The pool never returns null: when memory cannot be found the program shows
// a message and ends.
//
// MemoryPool is one pool. CMemoryPool is the program's process-wide pool: it
// sets itself up on the first allocation and is never torn down. The
// program's operator new and operator delete call it (pool_new/, linked into
// the Runtime program only). In sanitizer builds (QZ_SANITIZED) CMemoryPool
// hands every request to malloc and free, so that the sanitizer sees heap
// errors.
//
// Every Alloc and Free of one pool runs under that pool's lock: worker
// threads of the HMI allocate too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace hmi {

// Text ids of the memory messages (texts by id).
inline constexpr uint32_t kTextMemoryErrorCaption = 20205;
inline constexpr uint32_t kTextTooManyLargeBlocks = 20206;
inline constexpr uint32_t kTextOutOfMemory = 20207;
inline constexpr uint32_t kTextImageBufferFailed = 32780;

// Exit status of the program after a fatal memory error.
inline constexpr int kFatalMemoryExitStatus = 1;

// Turns a text id into its text. Filled by the texts-by-id module; until it
// is, plain built-in texts are used. A lookup that returns an empty text also
// falls back to the built-in one.
using MemoryTextLookup = std::u16string (*)(uint32_t textId);
// Installs the lookup (null: the built-in texts); returns the previous one.
MemoryTextLookup SetMemoryTextLookup(MemoryTextLookup lookup);
// The text the fatal message uses for `textId`.
std::u16string MemoryText(uint32_t textId);

// Shows `text` in a message box with no owner, the caption text 20205 and an
// OK button, then ends the program through the normal exit path with
// kFatalMemoryExitStatus. While the message is on its way, the pools take
// what they cannot serve from malloc, so the message itself cannot fail.
[[noreturn]] void FatalMemoryError(std::u16string_view text);
// The same with the text looked up by id.
[[noreturn]] void FatalMemoryErrorId(uint32_t textId);
// True once FatalMemoryError has been entered.
bool FatalMemoryErrorInProgress();

// The pool's lock: a mutex that first spins a little, since the pool holds it
// only for a short bitmap search; a thread that finds it held for longer
// sleeps in the mutex.
class PoolLock {
 public:
  void lock();
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class MemoryPool {
 public:
  static constexpr int kClassCount = 8;
  static constexpr size_t kLargeTableEntries = 8192;
  // Panels with more physical memory than this get four times the blocks.
  static constexpr uint64_t kSmallPanelMemory = 32u * 1024u * 1024u;
  // Panels with at least this much physical memory keep the one range of the regions on the system's
  // large pages (platform::reserveLargeMemory): filling the regions at start-up then takes a fraction of
  // the time, for at most the regions' size of memory more.
  static constexpr uint64_t kLargePageMemory = uint64_t{1} << 30;
  static constexpr std::array<uint32_t, kClassCount> kBlockSizes = {16, 32, 64, 128, 256, 512, 1024, 2048};
  static constexpr std::array<uint32_t, kClassCount> kBlockCounts = {65536, 32768, 16384, 26752,
                                                                     19392, 2048,  1024,  1024};

  struct Config {
    // Total physical memory of the panel; 0: ask the system.
    uint64_t physicalMemory = 0;
    // Block counts of the classes before the large-panel multiplication
    // (each a multiple of 32).
    std::array<uint32_t, kClassCount> blockCounts = kBlockCounts;
    // The private heap; null: malloc and free.
    void* (*heapAlloc)(size_t size) = nullptr;
    void (*heapFree)(void* block) = nullptr;
  };

  struct ClassStatistics {
    uint32_t blockSize = 0;
    uint32_t blockCount = 0;  // after the large-panel multiplication
    uint32_t blocksInUse = 0;
    uintptr_t region = 0;
    uintptr_t lastBlock = 0;
    uint32_t bitmapWords = 0;
  };
  struct Statistics {
    bool initialised = false;
    bool largePanel = false;  // counts multiplied by 4, regions in one range
    std::array<ClassStatistics, kClassCount> classes{};
    uint32_t largeBlocksInUse = 0;
    uint64_t allocations = 0;      // Alloc calls served
    uint64_t frees = 0;            // Free calls that returned a block
    uint64_t spills = 0;           // small requests served by a larger class
    uint64_t heapAllocations = 0;  // requests served by the private heap
    size_t regionBytes = 0;
    size_t bitmapWordsTotal = 0;   // without the end marker
  };

  constexpr MemoryPool() = default;
  explicit MemoryPool(const Config& config) : config_(config) {}
  // Gives every region, the bitmaps and the blocks of the private heap back.
  // The program's own pool is never destroyed.
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // A block of at least `size` bytes; never null (see FatalMemoryError).
  void* Alloc(size_t size);
  // Returns a block; null and addresses the pool did not hand out are
  // ignored.
  void Free(void* address);

  // The class whose region holds `address`, or -1.
  int ClassOf(const void* address) const;
  // True when `address` is an outstanding block of the private heap.
  bool IsLargeBlock(const void* address);
  Statistics GetStatistics();

 private:
  struct SizeClass {
    uint32_t blockSize = 0;
    uint32_t blockCount = 0;
    uintptr_t region = 0;
    uintptr_t lastBlock = 0;
    uint32_t* firstWord = nullptr;
    uint32_t* lastWord = nullptr;
    uint32_t* searchFrom = nullptr;  // no clear bit lies below this word
    uint32_t freeBlocks = 0;         // a full class is passed over without a search
  };

  // False when the system refuses the address space.
  bool SetUp();
  // The block, or null when every class from `first` upward is full.
  void* AllocFromClasses(int first);
  // The block, or null with the text id of the failure in *failure. Gives
  // `guard` up while the private heap works and takes it again.
  void* AllocLarge(size_t size, uint32_t* failure, std::unique_lock<PoolLock>& guard);

  Config config_{};
  PoolLock lock_;
  bool initialised_ = false;
  bool largePanel_ = false;
  SizeClass classes_[kClassCount]{};
  uint32_t* bitmaps_ = nullptr;
  size_t bitmapBytes_ = 0;
  void* regions_ = nullptr;  // the one range of a large panel
  size_t regionBytes_ = 0;
  void** largeTable_ = nullptr;
  size_t largeHigh_ = 0;  // one past the highest entry that may be in use
  uint64_t allocations_ = 0;
  uint64_t frees_ = 0;
  uint64_t spills_ = 0;
  uint64_t heapAllocations_ = 0;
};

// The private heap of the program's pool: a block of kLargePageBlock bytes or more gets a range of its
// own on the system's large pages (platform::reserveLargeMemory, whole large pages), so that filling a
// large table does not fault in one small page at a time; smaller blocks, and large ones while
// kLargePageRanges ranges are out, come from malloc. Null when the system has no memory left.
inline constexpr size_t kLargePageBlock = size_t{1} << 20;
inline constexpr size_t kLargePageRanges = 64;
void* LargePageHeapAlloc(size_t size);
// Gives a block of LargePageHeapAlloc back (its range, or to free).
void LargePageHeapFree(void* block);

// The program's pool (its private heap: LargePageHeapAlloc and LargePageHeapFree).
class CMemoryPool {
 public:
  static void* Alloc(size_t size);
  static void Free(void* address);
  // The pool itself (not used by sanitizer builds' Alloc and Free).
  static MemoryPool& Instance();
  static MemoryPool::Statistics GetStatistics() { return Instance().GetStatistics(); }
};

}  // namespace hmi
