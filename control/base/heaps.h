// The four memory managers of the control runtime.
//
//   HeapMgr       code heap in a reserved address range; only the newest block
//                 grows, shrinks or is freed; everything goes at Reset.
//   DynHeapMgr    general heap in a reserved address range with a first-fit
//                 free list (variables and their element blocks).
//   UTDynHeap     small locked heap over one fixed buffer (string characters),
//                 safe to use from any thread.
//   ArenaAllocator  code-heap-like allocator over a buffer taken from another
//                 heap (the program builder's temporary blocks).
//
// HeapMgr, DynHeapMgr and ArenaAllocator have no lock: they are used by the
// thread that builds or runs a program. Address space is reserved once and
// committed in 4,096-byte pages, only as far as it is used.
//
// Blocks on this 64-bit host are aligned for pointers and doubles: HeapMgr and
// ArenaAllocator round sizes to 8 bytes; the free-list heaps keep the 4-byte
// size header in front of each block and round the usable size up to the next
// value of the form 8k + 4 (at least 12: a free node holds its size and a
// pointer), so that every block they hand out starts on an 8-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/base/allocator.h"
#include "control/base/locks.h"

namespace control {

// Page size of committing.
inline constexpr uint32_t kHeapPageSize = 4096;
// Rounding of HeapMgr and ArenaAllocator block sizes.
inline constexpr uint32_t kHeapGranule = 8;

class HeapMgr final : public Allocator {
 public:
  HeapMgr();
  // Resets the heap and releases its address range.
  ~HeapMgr() override;

  // Reserves `maximumSize` bytes of address space. False, with the record set
  // ("HeapMgr: Memory Reservation of %d Bytes Failed"), when it cannot.
  bool Init(uint32_t maximumSize);

  // The newest block is sealed and the new one starts right after it.
  void* Allocate(size_t size) override;
  // Only the newest block, in place; any other pointer fails.
  void* Reallocate(void* block, size_t size) override;
  // Only the newest block is given back (its size becomes 0).
  void Free(void* block) override;
  void Reset() override;
  void ZeroAll() override;
  uint32_t Lock() override;
  void Unlock() override;
  uint32_t GetUsedSize() override;
  void* GetBase() override { return base_; }
  int32_t GetBlockSize(const void* block) override { return 0; }
  bool Contains(const void* p) const override;

  uint32_t ReservedSize() const { return reserved_; }

 private:
  bool CommitTo(uint8_t* end, uint32_t blockSize);

  uint8_t* base_ = nullptr;
  uint32_t reserved_ = 0;
  uint8_t* committedEnd_ = nullptr;
  uint8_t* newest_ = nullptr;
  uint32_t newestSize_ = 0;
  int32_t inUse_ = 0;
};

class DynHeapMgr final : public Allocator {
 public:
  DynHeapMgr();
  ~DynHeapMgr() override;

  // Reserves `maximumSize` bytes of address space and sets up the free list.
  bool Init(uint32_t maximumSize);

  void* Allocate(size_t size) override;
  // Allocates the new block and copies the old contents (as much as the new
  // size holds) before the old block is freed; shrinking and growing at the
  // end of the used range happen in place. Null (old block kept) when there is
  // no room. A null block allocates.
  void* Reallocate(void* block, size_t size) override;
  void Free(void* block) override;
  void Reset() override;
  void ZeroAll() override;
  uint32_t Lock() override;
  void Unlock() override;
  uint32_t GetUsedSize() override;
  void* GetBase() override { return base_; }
  int32_t GetBlockSize(const void* block) override;
  bool Contains(const void* p) const override;

  uint32_t ReservedSize() const { return reserved_; }
  // Number of nodes in the free list, the permanent node included
  // (diagnostics and tests).
  uint32_t FreeNodeCount() const;
  // Sum of the free nodes' sizes (diagnostics and tests).
  uint64_t FreeBytes() const;
  // Bytes of all blocks carved so far (in use or free), the permanent node
  // not counted: with every block freed, FreeBytes() equals it.
  uint64_t HandedOutBytes() const;

  struct FreeNode;

 private:
  bool CommitTo(uint8_t* end, uint32_t total);
  void ResetList();

  uint8_t* base_ = nullptr;
  uint32_t reserved_ = 0;
  uint8_t* committedEnd_ = nullptr;
  uint8_t* highWater_ = nullptr;
  FreeNode* head_ = nullptr;
  int32_t reallocating_ = 0;
  int32_t inUse_ = 0;
};

class UTDynHeap final : public Allocator {
 public:
  UTDynHeap();
  // Returns the buffer and destroys the lock.
  ~UTDynHeap() override;

  // Obtains a buffer of `size` bytes (rounded down to 8) from the general
  // heap. A non-zero physical address asks for mapped physical memory, which
  // this host does not have: that fails. A failure sets the record (module
  // 7006, code 65533) and leaves an empty free list.
  bool Init(uint32_t size, uint64_t physicalAddress = 0);

  // Null for 0 bytes (no record) and when no free node fits ("Heap of %d
  // bytes is too small.  Adjust registry settings.").
  void* Allocate(size_t size) override;
  // Allocates, copies and frees under one hold of the lock; null (old block
  // kept) when the allocation fails.
  void* Reallocate(void* block, size_t size) override;
  void Free(void* block) override;
  void Reset() override;
  void ZeroAll() override;
  uint32_t Lock() override { return 0; }
  void Unlock() override {}
  uint32_t GetUsedSize() override { return 0; }
  void* GetBase() override { return nullptr; }
  int32_t GetBlockSize(const void* block) override;
  bool Contains(const void* p) const override;

  uint32_t Size() const { return size_; }
  uint32_t FreeNodeCount();
  uint64_t FreeBytes();

 private:
  void* AllocateLocked(size_t size);
  void FreeLocked(void* block);

  uint8_t* start_ = nullptr;
  uint8_t* end_ = nullptr;
  DynHeapMgr::FreeNode* head_ = nullptr;
  CriticalSectionLock lock_;
  int32_t lockHeld_ = 0;
  int32_t physical_ = 0;
  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
};

class ArenaAllocator final : public Allocator {
 public:
  // Over a buffer that belongs to another heap; a null buffer sets the record.
  ArenaAllocator(void* buffer, uint32_t size);
  ~ArenaAllocator() override;

  // The newest block is sealed; the new block must end before the buffer's end.
  void* Allocate(size_t size) override;
  // Only the newest block, while it still ends before the buffer's end.
  void* Reallocate(void* block, size_t size) override;
  void Free(void* block) override;
  void Reset() override;
  void ZeroAll() override;
  uint32_t Lock() override { return 0; }
  void Unlock() override {}
  uint32_t GetUsedSize() override { return 0; }
  void* GetBase() override { return nullptr; }
  int32_t GetBlockSize(const void* block) override { return 0; }
  bool Contains(const void* p) const override;

 private:
  uint8_t* start_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* newest_ = nullptr;
  uint32_t newestSize_ = 0;
};

}  // namespace control
