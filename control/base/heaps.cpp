/*
 * Provides four allocators. HeapMgr and DynHeapMgr reserve an address range and commit pages as
 * they fill it, UTDynHeap splits up one malloc buffer under a lock, and ArenaAllocator hands out
 * pieces of a buffer that its caller owns. HeapMgr and ArenaAllocator place blocks one after
 * another and can resize or take back just the newest, while the other two share the free-list
 * helpers below. The first three need a successful Init before they give out memory. A failed
 * request returns null and leaves its reason in error_.
 */
#include "control/base/heaps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "control/base/vm_range.h"
#include "platform/text/format.h"

namespace control {

// The free-list heaps keep their nodes as raw bytes: {u32 total size, pointer
// to the next node} at an address of the form 8k + 4, so the pointer lies on an
// 8-byte boundary. A block in use keeps only the size word; the caller gets the
// address after it.
struct DynHeapMgr::FreeNode {};

namespace {

using Node = DynHeapMgr::FreeNode;

// Failure sites (line numbers within each heap's module).
enum : uint32_t {
  kSiteHeapReserve = 41,
  kSiteHeapNotReady = 52,
  kSiteHeapTooLarge = 57,
  kSiteHeapCommit = 63,
  kSiteHeapResize = 88,
  kSiteDynReserve = 141,
  kSiteDynNotReady = 150,
  kSiteDynTooLarge = 156,
  kSiteDynOutOfMemory = 171,
  kSiteDynCommit = 178,
  kSiteDynForeign = 203,
  kSiteUtInit = 311,
  kSiteUtTooSmall = 342,
  kSiteUtForeign = 377,
  kSiteArenaBuffer = 402,
  kSiteArenaAllocate = 418,
  kSiteArenaResize = 431,
};

constexpr uint32_t kHeaderSize = 4;
// A free node needs 12 bytes for its size word and a 64-bit link. With 16 as the smallest total,
// every block can become a node when it is freed, and totals stay multiples of 8.
constexpr uint32_t kMinTotal = 16;       // header + the smallest usable size (12)
// Node sizes and totals are multiples of 8, so a rest is either at most 8 bytes, too small for a
// node, or at least 16, which is enough.
constexpr uint32_t kSpareTakenWhole = 8;  // a node at most this much larger is taken whole
// Bounds the time of a free. Neighbours further down the list are not found and stay separate
// nodes.
constexpr uint32_t kMergeSearchNodes = 26;
// Keeps the 32-bit sizes from wrapping: BlockTotal of 0xFFFFFF00 is 0xFFFFFF08, which still fits.
constexpr size_t kMaxRequest = 0xFFFFFF00u;

uint8_t* Bytes(Node* n) { return reinterpret_cast<uint8_t*>(n); }
Node* AsNode(uint8_t* p) { return reinterpret_cast<Node*>(p); }

uint32_t SizeOf(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void SetSizeOf(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
uint32_t SizeOf(Node* n) { return SizeOf(Bytes(n)); }
void SetSizeOf(Node* n, uint32_t v) { SetSizeOf(Bytes(n), v); }
Node* NextOf(Node* n) {
  Node* next;
  std::memcpy(&next, Bytes(n) + kHeaderSize, sizeof next);
  return next;
}
void SetNextOf(Node* n, Node* next) { std::memcpy(Bytes(n) + kHeaderSize, &next, sizeof next); }

// Total bytes of a block for a request: the usable size is the next value of
// the form 8k + 4 (at least 12), plus the size word.
uint32_t BlockTotal(size_t size) {
  // Sizes 0 to 12 give 12 usable bytes and a total of 16; 13 gives (16 / 8) * 8 + 4 = 20 and a
  // total of 24. With totals in steps of 8, the next block starts at 8k + 4 again.
  size_t usable = ((size + 3) / 8) * 8 + 4;
  if (usable < kMinTotal - kHeaderSize) usable = kMinTotal - kHeaderSize;
  return static_cast<uint32_t>(usable + kHeaderSize);
}

uint32_t RoundGranule(size_t size) {
  return static_cast<uint32_t>((size + kHeapGranule - 1) & ~size_t{kHeapGranule - 1});
}

uint32_t RoundPage(size_t size) {
  return static_cast<uint32_t>((size + kHeapPageSize - 1) & ~size_t{kHeapPageSize - 1});
}

// First fit over a free list. A node at most 8 bytes larger than the total is
// taken whole, and its header records the node's whole size so that nothing is
// lost when the block comes back; a larger node is split and its rest keeps the
// node's place in the list. `limit` refuses nodes that do not lie inside the
// heap.
uint8_t* TakeFirstFit(Node*& head, uint32_t total, const uint8_t* lo, const uint8_t* hi) {
  Node* prev = nullptr;
  for (Node* node = head; node; prev = node, node = NextOf(node)) {
    // A node outside the heap means a damaged list, so the search ends before its bytes are read.
    if (Bytes(node) < lo || Bytes(node) >= hi) return nullptr;
    const uint32_t size = SizeOf(node);
    // The permanent node of DynHeapMgr has size 0 and is passed over here, since a total is at
    // least 16.
    if (size < total) continue;
    Node* replacement;
    // For a total of 24, a node of 32 is handed out whole with 32 in its header; a node of 40
    // becomes a block of 24 and a node of 16.
    if (size - total <= kSpareTakenWhole) {
      replacement = NextOf(node);
      SetSizeOf(node, size);
    } else {
      replacement = AsNode(Bytes(node) + total);
      SetSizeOf(replacement, size - total);
      SetNextOf(replacement, NextOf(node));
      SetSizeOf(node, total);
    }
    if (prev) {
      SetNextOf(prev, replacement);
    } else {
      head = replacement;
    }
    return Bytes(node) + kHeaderSize;
  }
  return nullptr;
}

// Returns a block to a free list and merges it with the free nodes right after
// and right before it, when they are among the first 26 nodes of the list.
void ReturnToList(Node*& head, Node* block) {
  const uint32_t size = SizeOf(block);
  Node* after = nullptr;
  Node* afterPrev = nullptr;
  Node* before = nullptr;
  Node* prev = nullptr;
  uint32_t seen = 0;
  // One pass looks for both neighbours and remembers what precedes the following one, because the
  // list is singly linked and not sorted by address.
  for (Node* node = head; node && seen < kMergeSearchNodes; prev = node, node = NextOf(node), ++seen) {
    if (Bytes(node) == Bytes(block) + size) {
      after = node;
      afterPrev = prev;
    } else if (SizeOf(node) != 0 && Bytes(node) + SizeOf(node) == Bytes(block)) {
      before = node;
    }
    if (after && before) break;
  }
  if (after) {
    // The block absorbs the node after it and takes its place in the list.
    SetSizeOf(block, size + SizeOf(after));
    SetNextOf(block, NextOf(after));
    if (afterPrev) {
      SetNextOf(afterPrev, block);
    } else {
      head = block;
    }
    // Example: before has 32 bytes, the block 24, after 40. The block has grown to 64 in the place
    // of after; now before grows to 96 and the block is unlinked, or its bytes would be in the
    // list twice.
    if (before) {
      // ... and the node before absorbs the block, which leaves the list.
      SetSizeOf(before, SizeOf(before) + SizeOf(block));
      if (afterPrev) {
        SetNextOf(afterPrev, NextOf(block));
      } else {
        head = NextOf(block);
      }
    }
    return;
  }
  if (before) {
    SetSizeOf(before, SizeOf(before) + size);
    return;
  }
  // With no neighbour found the block goes to the front, where the next first-fit search meets it
  // first.
  SetNextOf(block, head);
  head = block;
}

uint32_t CountNodes(Node* head) {
  uint32_t n = 0;
  for (Node* node = head; node; node = NextOf(node)) ++n;
  return n;
}

uint64_t SumNodes(Node* head) {
  uint64_t n = 0;
  for (Node* node = head; node; node = NextOf(node)) n += SizeOf(node);
  return n;
}

// Zeroes what the blocks and free nodes of [first, end) hold, keeping their
// size words and the free nodes' links.
void ZeroBlocks(uint8_t* first, uint8_t* end, Node* head) {
  std::vector<const uint8_t*> free;
  for (Node* node = head; node; node = NextOf(node)) free.push_back(Bytes(node));
  // Sorted so that the walk can tell free from used by binary search.
  std::sort(free.begin(), free.end());
  uint8_t* p = first;
  while (p + kHeaderSize <= end) {
    const uint32_t size = SizeOf(p);
    // A size that cannot belong to a block ends the walk; stepping on by it could loop in place or
    // run past the end.
    if (size < kMinTotal || size > static_cast<size_t>(end - p)) break;
    const bool isFree = std::binary_search(free.begin(), free.end(), p);
    // A free node keeps its link as well, or zeroing would cut the list.
    const uint32_t keep = isFree ? kHeaderSize + sizeof(void*) : kHeaderSize;
    std::memset(p + keep, 0, size - keep);
    p += size;
  }
}

// A block pointer of a free-list heap whose header is plausible.
bool PlausibleBlock(const uint8_t* user, const uint8_t* lo, const uint8_t* hi) {
  // Null, misaligned and outside addresses fail before the size word is read. The word must then
  // be a multiple of 8, at least 16, and the block must end within hi.
  if (!user || user < lo + kHeaderSize || user > hi) return false;
  if ((reinterpret_cast<uintptr_t>(user) & 7u) != 0) return false;
  const uint8_t* node = user - kHeaderSize;
  const uint32_t size = SizeOf(node);
  return size >= kMinTotal && (size & 7u) == 0 && size <= static_cast<size_t>(hi - node);
}

}  // namespace

// ---------------------------------------------------------------- HeapMgr

HeapMgr::HeapMgr() { error_.Clear(); }

HeapMgr::~HeapMgr() {
  if (base_) {
    Reset();
    vm::Release(base_, RoundPage(reserved_));
  }
}

bool HeapMgr::Init(uint32_t maximumSize) {
  error_.Clear();
  // A second Init gives up the old range, and every block in it becomes invalid.
  if (base_) {
    Reset();
    vm::Release(base_, RoundPage(reserved_));
    base_ = committedEnd_ = newest_ = nullptr;
    reserved_ = 0;
  }
  base_ = static_cast<uint8_t*>(vm::Reserve(RoundPage(maximumSize)));
  if (!base_) {
    error_.SetText(platform::formatText(u"HeapMgr: Memory Reservation of %d Bytes Failed", maximumSize),
                   kModuleHeapMgr, kSiteHeapReserve, kErrorHeapAllocation);
    return false;
  }
  reserved_ = maximumSize;
  committedEnd_ = newest_ = base_;
  newestSize_ = 0;
  return true;
}

bool HeapMgr::CommitTo(uint8_t* end, uint32_t blockSize) {
  if (end <= committedEnd_) return true;
  const uint32_t bytes = RoundPage(static_cast<size_t>(end - committedEnd_));
  uint32_t systemError = 0;
  if (end > base_ + reserved_) {
    systemError = 8;  // beyond the reserved range: not enough memory
  } else if (vm::Commit(committedEnd_, bytes, &systemError)) {
    committedEnd_ += bytes;
    return true;
  }
  // The address of the request is given as its offset in the heap.
  error_.SetText(platform::formatText(u"Could not commit HeapMgr memory of %d bytes, GetLastError=%d, "
                                      u"Params=%d,%d,%d,%d.",
                                      blockSize, systemError, static_cast<uint32_t>(committedEnd_ - base_),
                                      bytes, 4096, 4),
                 kModuleHeapMgr, kSiteHeapCommit, kErrorHeapAllocation);
  return false;
}

void* HeapMgr::Allocate(size_t size) {
  error_.Clear();
  if (!base_) {
    error_.Set(kModuleHeapMgr, kSiteHeapNotReady, kErrorHeapAllocation);
    return nullptr;
  }
  if (size > kMaxRequest) {
    error_.Set(kModuleHeapMgr, kSiteHeapTooLarge, kErrorHeapAllocation);
    return nullptr;
  }
  const uint32_t rounded = RoundGranule(size);
  uint8_t* start = newest_ + newestSize_;
  const size_t room = static_cast<size_t>(base_ + reserved_ - start);
  // The end is capped at one byte past the range: with 64 bytes of room, a request of 4,096 asks
  // for start + 65, which CommitTo refuses. This keeps the pointer from running far beyond the
  // range.
  if (!CommitTo(start + std::min<size_t>(rounded, room + 1), rounded)) return nullptr;
  // The fields change only after the commit, so a failed request leaves the newest block as it
  // was. From here on the previous block can no longer be resized or freed alone.
  newest_ = start;
  newestSize_ = rounded;
  return start;
}

void* HeapMgr::Reallocate(void* block, size_t size) {
  error_.Clear();
  if (!block && base_) return Allocate(size);
  // Only the newest block has free space behind it. It is resized in place, so its address never
  // changes and nothing is copied.
  if (!base_ || block != newest_ || size > kMaxRequest) {
    error_.SetText(platform::formatText(u"HeapMgr: Invalid block to resize to %d bytes", size),
                   kModuleHeapMgr, kSiteHeapResize, kErrorHeapAllocation);
    return nullptr;
  }
  const uint32_t rounded = RoundGranule(size);
  const size_t room = static_cast<size_t>(base_ + reserved_ - newest_);
  if (!CommitTo(newest_ + std::min<size_t>(rounded, room + 1), rounded)) return nullptr;
  newestSize_ = rounded;
  return block;
}

void HeapMgr::Free(void* block) {
  // newest_ stays, so the next Allocate returns this same address. Older blocks are left alone
  // until Reset.
  if (block && block == newest_) newestSize_ = 0;
}

void HeapMgr::Reset() {
  if (!base_) return;
  // The pages go back but the address range stays reserved, so the heap can be filled again
  // without Init. Pointers handed out before are invalid.
  vm::Decommit(base_, RoundPage(reserved_));
  newest_ = committedEnd_ = base_;
  newestSize_ = 0;
  inUse_ = 0;
}

void HeapMgr::ZeroAll() {
  // Stops at committedEnd_, because the reserved pages beyond it cannot be written.
  if (base_) std::memset(base_, 0, static_cast<size_t>(committedEnd_ - base_));
}

uint32_t HeapMgr::Lock() {
  // No thread is held off: this sets a flag and returns the committed size.
  inUse_ = 1;
  return GetUsedSize();
}

void HeapMgr::Unlock() { inUse_ = 0; }

// Counts committed pages, not requested bytes, so even a small first block counts as a full page.
uint32_t HeapMgr::GetUsedSize() { return base_ ? static_cast<uint32_t>(committedEnd_ - base_) : 0; }

bool HeapMgr::Contains(const void* p) const {
  const auto* b = static_cast<const uint8_t*>(p);
  return base_ && b >= base_ && b <= base_ + reserved_;
}

// ---------------------------------------------------------------- DynHeapMgr

DynHeapMgr::DynHeapMgr() { error_.Clear(); }

DynHeapMgr::~DynHeapMgr() {
  if (base_) {
    vm::Release(base_, RoundPage(reserved_));
    base_ = nullptr;
  }
}

bool DynHeapMgr::Init(uint32_t maximumSize) {
  error_.Clear();
  if (base_) {
    vm::Release(base_, RoundPage(reserved_));
    base_ = nullptr;
    reserved_ = 0;
  }
  // The least size is 16 + 2 * 4 = 24 bytes, enough for the permanent node, which ends at base +
  // 20.
  if (maximumSize >= kMinTotal + 2 * kHeaderSize) {
    base_ = static_cast<uint8_t*>(vm::Reserve(RoundPage(maximumSize)));
  }
  if (!base_) {
    error_.SetText(platform::formatText(u"HeapMgr: Memory Reservation of %d Bytes Failed", maximumSize),
                   kModuleDynHeapMgr, kSiteDynReserve, kErrorHeapAllocation);
    return false;
  }
  reserved_ = maximumSize;
  committedEnd_ = base_;
  ResetList();
  return true;
}

// The permanent node {0, null} sits first, at base + 4; blocks follow it.
void DynHeapMgr::ResetList() {
  // If the commit below fails, head_ stays null, and Allocate and Free then refuse to work.
  head_ = nullptr;
  // The base is on a page boundary, so starting at base + 4 puts the callers' addresses on
  // multiples of 8.
  highWater_ = base_ + kHeaderSize;
  if (!CommitTo(highWater_ + kMinTotal, kMinTotal)) return;
  head_ = AsNode(highWater_);
  SetSizeOf(head_, 0);
  SetNextOf(head_, nullptr);
  highWater_ += kMinTotal;
}

bool DynHeapMgr::CommitTo(uint8_t* end, uint32_t total) {
  // The callers keep the end within the reserved range; it is not tested here.
  if (end <= committedEnd_) return true;
  const uint32_t bytes = RoundPage(static_cast<size_t>(end - committedEnd_));
  uint32_t systemError = 0;
  if (vm::Commit(committedEnd_, bytes, &systemError)) {
    committedEnd_ += bytes;
    return true;
  }
  error_.SetText(
      platform::formatText(u"Could not commit DynHeapMgr memory of %d bytes GetLastError=%d.", total, systemError),
      kModuleDynHeapMgr, kSiteDynCommit, kErrorHeapAllocation);
  return false;
}

void* DynHeapMgr::Allocate(size_t size) {
  error_.Clear();
  if (!base_ || !head_) {
    error_.Set(kModuleDynHeapMgr, kSiteDynNotReady, kErrorHeapAllocation);
    return nullptr;
  }
  if (size > kMaxRequest) {
    error_.SetText(platform::formatText(u"Out of memory in DynHeapMgr, Memory available=%X ", reserved_),
                   kModuleDynHeapMgr, kSiteDynTooLarge, kErrorHeapAllocation);
    return nullptr;
  }
  const uint32_t total = BlockTotal(size);
  if (uint8_t* p = TakeFirstFit(head_, total, base_, highWater_)) return p;
  if (static_cast<size_t>(base_ + reserved_ - highWater_) < total) {
    error_.SetText(platform::formatText(u"Out of memory in DynHeapMgr, Memory available=%X ", reserved_),
                   kModuleDynHeapMgr, kSiteDynOutOfMemory, kErrorHeapAllocation);
    return nullptr;
  }
  // The commit comes before the size word is written, which would otherwise hit a page without
  // memory.
  if (!CommitTo(highWater_ + total, total)) return nullptr;
  uint8_t* block = highWater_;
  SetSizeOf(block, total);
  highWater_ += total;
  return block + kHeaderSize;
}

void* DynHeapMgr::Reallocate(void* block, size_t size) {
  error_.Clear();
  if (!block) return Allocate(size);
  auto* user = static_cast<uint8_t*>(block);
  if (!base_ || !PlausibleBlock(user, base_, highWater_) || size > kMaxRequest) {
    error_.Set(kModuleDynHeapMgr, kSiteDynForeign, kErrorHeapAllocation);
    return nullptr;
  }
  uint8_t* node = user - kHeaderSize;
  const uint32_t oldTotal = SizeOf(node);
  const uint32_t newTotal = BlockTotal(size);
  if (newTotal <= oldTotal) {
    // Shrinking stays in place; a rest big enough for a node goes back.
    if (oldTotal - newTotal >= kMinTotal) {
      // Shrinking a block of 64 to 20 bytes needs a total of 24 and leaves 40. The rest gets its
      // own size word before Free, which reads it and merges the rest with free neighbours; a rest
      // of 8 stays with the block.
      SetSizeOf(node, newTotal);
      uint8_t* rest = node + newTotal;
      SetSizeOf(rest, oldTotal - newTotal);
      Free(rest + kHeaderSize);
    }
    return block;
  }
  if (node + oldTotal == highWater_ && static_cast<size_t>(base_ + reserved_ - node) >= newTotal) {
    // The last block grows into untouched memory.
    if (!CommitTo(node + newTotal, newTotal)) return nullptr;
    SetSizeOf(node, newTotal);
    highWater_ = node + newTotal;
    return block;
  }
  // The new block is taken and filled before the old one is given back, so a
  // failure leaves the old block whole.
  reallocating_ = 1;
  void* moved = Allocate(size);
  if (moved) {
    std::memcpy(moved, block, oldTotal - kHeaderSize);
    Free(block);
  }
  reallocating_ = 0;
  return moved;
}

void DynHeapMgr::Free(void* block) {
  auto* user = static_cast<uint8_t*>(block);
  if (!base_ || !head_ || !PlausibleBlock(user, base_, highWater_)) return;
  ReturnToList(head_, AsNode(user - kHeaderSize));
}

void DynHeapMgr::Reset() {
  if (!base_) return;
  vm::Decommit(base_, RoundPage(reserved_));
  committedEnd_ = base_;
  // The decommit dropped the permanent node too, so it must be written again.
  ResetList();
  inUse_ = 0;
}

void DynHeapMgr::ZeroAll() {
  if (!base_ || !head_) return;
  // The permanent node (the first 16 bytes after base + 4) stays as it is.
  ZeroBlocks(base_ + kHeaderSize + kMinTotal, highWater_, head_);
  // Memory above highWater_ has no size words and can be cleared in one piece.
  std::memset(highWater_, 0, static_cast<size_t>(committedEnd_ - highWater_));
}

uint32_t DynHeapMgr::Lock() {
  inUse_ = 1;
  return GetUsedSize();
}

void DynHeapMgr::Unlock() { inUse_ = 0; }

uint32_t DynHeapMgr::GetUsedSize() { return base_ ? static_cast<uint32_t>(committedEnd_ - base_) : 0; }

int32_t DynHeapMgr::GetBlockSize(const void* block) {
  const auto* user = static_cast<const uint8_t*>(block);
  // The answer is the usable size, not the requested one: a block split off for 13 bytes answers
  // 20. Inside the heap the pointer must be a block start, since the word before it is taken as
  // the size.
  if (!base_ || user < base_ + kHeaderSize || user > committedEnd_) return -1;
  return static_cast<int32_t>(SizeOf(user - kHeaderSize)) - static_cast<int32_t>(kHeaderSize);
}

bool DynHeapMgr::Contains(const void* p) const {
  const auto* b = static_cast<const uint8_t*>(p);
  return base_ && b >= base_ && b <= base_ + reserved_;
}

// The permanent node counts here, so a fresh heap answers 1 while FreeBytes answers 0.
uint32_t DynHeapMgr::FreeNodeCount() const { return CountNodes(head_); }
uint64_t DynHeapMgr::FreeBytes() const { return SumNodes(head_); }
uint64_t DynHeapMgr::HandedOutBytes() const {
  // Measures how far blocks have reached since the last Reset, freed ones included.
  return base_ && head_ ? static_cast<uint64_t>(highWater_ - (base_ + kHeaderSize + kMinTotal)) : 0;
}

// ---------------------------------------------------------------- UTDynHeap

UTDynHeap::UTDynHeap() { error_.Clear(); }

UTDynHeap::~UTDynHeap() {
  std::free(buffer_);
  lock_.Destroy();
}

bool UTDynHeap::Init(uint32_t size, uint64_t physicalAddress) {
  std::lock_guard<CriticalSectionLock> hold(lock_);
  error_.Clear();
  std::free(buffer_);
  buffer_ = start_ = end_ = nullptr;
  head_ = nullptr;
  size_ = 0;
  physical_ = physicalAddress != 0;
  const uint32_t usable = size & ~7u;
  // This host has no physical memory to map: a heap in mapped memory fails.
  if (physicalAddress == 0 && usable >= kMinTotal) {
    // The 8 extra bytes make room for starting at buffer + 4, which puts the callers' addresses on
    // multiples of 8.
    buffer_ = static_cast<uint8_t*>(std::malloc(usable + 8));
  }
  if (!buffer_) {
    error_.Set(kModuleUTDynHeap, kSiteUtInit, kErrorHeapAllocation);
    return false;
  }
  size_ = usable;
  start_ = buffer_ + kHeaderSize;
  end_ = start_ + usable;
  // At first the whole heap is one free node. Unlike in DynHeapMgr there is no permanent one, so
  // head_ becomes null when all is handed out.
  head_ = AsNode(start_);
  SetSizeOf(head_, usable);
  SetNextOf(head_, nullptr);
  return true;
}

void* UTDynHeap::AllocateLocked(size_t size) {
  error_.Clear();
  // A size of 0 answers null and leaves the error clear.
  if (size == 0) return nullptr;
  if (size <= kMaxRequest) {
    if (uint8_t* p = TakeFirstFit(head_, BlockTotal(size), start_, end_)) return p;
  }
  error_.SetText(platform::formatText(u"Heap of %d bytes is too small.  Adjust registry settings.", size_),
                 kModuleUTDynHeap, kSiteUtTooSmall, kErrorHeapAllocation);
  return nullptr;
}

void UTDynHeap::FreeLocked(void* block) {
  auto* user = static_cast<uint8_t*>(block);
  if (!start_ || !PlausibleBlock(user, start_, end_)) return;
  ReturnToList(head_, AsNode(user - kHeaderSize));
}

void* UTDynHeap::Allocate(size_t size) {
  std::lock_guard<CriticalSectionLock> hold(lock_);
  return AllocateLocked(size);
}

void UTDynHeap::Free(void* block) {
  std::lock_guard<CriticalSectionLock> hold(lock_);
  FreeLocked(block);
}

void* UTDynHeap::Reallocate(void* block, size_t size) {
  std::lock_guard<CriticalSectionLock> hold(lock_);
  lockHeld_ = 1;
  void* moved = nullptr;
  auto* user = static_cast<uint8_t*>(block);
  if (!block) {
    moved = AllocateLocked(size);
  } else if (!PlausibleBlock(user, start_, end_)) {
    error_.Set(kModuleUTDynHeap, kSiteUtForeign, kErrorHeapAllocation);
  } else {
    // The block always moves, even to shrink, so old and new must fit in the heap together. If no
    // room is found, the old block stays valid.
    moved = AllocateLocked(size);
    if (moved) {
      const uint32_t oldUsable = SizeOf(user - kHeaderSize) - kHeaderSize;
      const uint32_t newUsable = SizeOf(static_cast<uint8_t*>(moved) - kHeaderSize) - kHeaderSize;
      std::memcpy(moved, block, std::min(oldUsable, newUsable));
      FreeLocked(block);
    }
  }
  lockHeld_ = 0;
  return moved;
}

void UTDynHeap::Reset() {
  std::lock_guard<CriticalSectionLock> hold(lock_);
  if (!start_) return;
  head_ = AsNode(start_);
  // One node over the whole buffer replaces the list; blocks still in use are forgotten.
  SetSizeOf(head_, size_);
  SetNextOf(head_, nullptr);
}

void UTDynHeap::ZeroAll() {
  std::lock_guard<CriticalSectionLock> hold(lock_);
  if (start_) ZeroBlocks(start_, end_, head_);
}

int32_t UTDynHeap::GetBlockSize(const void* block) {
  const auto* user = static_cast<const uint8_t*>(block);
  if (!start_ || user < start_ + kHeaderSize || user > end_) return -1;
  return static_cast<int32_t>(SizeOf(user - kHeaderSize)) - static_cast<int32_t>(kHeaderSize);
}

bool UTDynHeap::Contains(const void* p) const {
  const auto* b = static_cast<const uint8_t*>(p);
  return start_ && b >= start_ && b <= end_;
}

uint32_t UTDynHeap::FreeNodeCount() {
  std::lock_guard<CriticalSectionLock> hold(lock_);
  return CountNodes(head_);
}

uint64_t UTDynHeap::FreeBytes() {
  std::lock_guard<CriticalSectionLock> hold(lock_);
  return SumNodes(head_);
}

// ---------------------------------------------------------------- ArenaAllocator

ArenaAllocator::ArenaAllocator(void* buffer, uint32_t size) {
  error_.Clear();
  if (!buffer) {
    error_.Set(kModuleArenaAllocator, kSiteArenaBuffer, kErrorHeapAllocation);
    return;
  }
  // The arena does not own the buffer, so the caller must keep it alive and release it.
  start_ = newest_ = static_cast<uint8_t*>(buffer);
  end_ = start_ + size;
}

ArenaAllocator::~ArenaAllocator() { Reset(); }

void* ArenaAllocator::Allocate(size_t size) {
  error_.Clear();
  uint8_t* start = newest_ + newestSize_;
  // At least one byte must stay over: a request that rounds to exactly the remaining room is
  // refused.
  if (!start_ || size > kMaxRequest || static_cast<size_t>(end_ - start) <= RoundGranule(size)) {
    error_.Set(kModuleArenaAllocator, kSiteArenaAllocate, kErrorHeapAllocation);
    return nullptr;
  }
  newest_ = start;
  newestSize_ = RoundGranule(size);
  return start;
}

void* ArenaAllocator::Reallocate(void* block, size_t size) {
  error_.Clear();
  // Unlike in HeapMgr, a null block is refused instead of becoming an Allocate.
  if (!start_ || !block || block != newest_ || size > kMaxRequest ||
      static_cast<size_t>(end_ - newest_) <= RoundGranule(size)) {
    error_.Set(kModuleArenaAllocator, kSiteArenaResize, kErrorHeapAllocation);
    return nullptr;
  }
  newestSize_ = RoundGranule(size);
  return block;
}

void ArenaAllocator::Free(void* block) {
  // Only the newest block can be given back; an older one stays until Reset.
  if (block && block == newest_) newestSize_ = 0;
}

void ArenaAllocator::Reset() {
  newest_ = start_;
  newestSize_ = 0;
}

void ArenaAllocator::ZeroAll() {
  // Clears the whole buffer, blocks in use included.
  if (start_) std::memset(start_, 0, static_cast<size_t>(end_ - start_));
}

bool ArenaAllocator::Contains(const void* p) const {
  const auto* b = static_cast<const uint8_t*>(p);
  return start_ && b >= start_ && b <= end_;
}

}  // namespace control
