// The interface of the control runtime's memory managers.
//
// The compiled program, its variables and their texts live in heaps of their
// own, created by the application at start, emptied as a whole when a program
// is unloaded and sized once. Every heap is an Allocator: the IPC library's
// string allocator interface (so UTString can keep its characters in one)
// extended by the runtime's operations, with an ErrorRecord of its own that
// each failing operation sets (code 65533, or an own text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/base/error_record.h"
#include "ipc/wire/ut_string.h"

namespace control {

class Allocator : public ::Allocator {
 public:
  Allocator() = default;
  ~Allocator() override = default;
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;

  // A block of at least `size` bytes, or null (the record then tells why).
  void* Allocate(size_t size) override = 0;
  // A block of the new size holding the old contents (as much as fits), or
  // null; a failed call leaves the old block as it was.
  void* Reallocate(void* block, size_t size) override = 0;
  // Returns a block; a pointer the heap does not own is ignored.
  void Free(void* block) override = 0;
  // Frees everything at once.
  virtual void Reset() = 0;
  // Sets the heap's memory to 0.
  virtual void ZeroAll() = 0;
  // The bytes in use; sets an in-use mark (which changes nothing else).
  virtual uint32_t Lock() = 0;
  virtual void Unlock() = 0;
  // Bytes in use (committed).
  virtual uint32_t GetUsedSize() = 0;
  // Start of the heap's memory; null where the heap does not tell it.
  virtual void* GetBase() = 0;
  // Usable bytes of a block, -1 for a pointer the heap does not own, 0 where
  // blocks carry no size.
  virtual int32_t GetBlockSize(const void* block) = 0;
  // The pointer lies inside the heap's memory (start <= p <= end).
  virtual bool Contains(const void* p) const = 0;

  // The names the variable store uses for the last two.
  int32_t UsableSize(const void* block) { return GetBlockSize(block); }
  bool Owns(const void* p) const { return Contains(p); }

  ErrorRecord& GetErrorRecord() { return error_; }
  const ErrorRecord& GetErrorRecord() const { return error_; }

 protected:
  ErrorRecord error_;
};

}  // namespace control
