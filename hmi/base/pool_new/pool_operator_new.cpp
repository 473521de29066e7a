// The HMI program's operator new and operator delete: every object of the
// program comes from the memory pool. Only the Runtime program (and the test
// of this file) links this source; libraries and other programs keep the
// standard allocator. Sanitizer builds keep the standard operators too, so
// that the sanitizer's own checks of new and delete stay in force.
#include <cstddef>
#include <new>

#include "hmi/base/memory_pool.h"

#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)

void* operator new(std::size_t size) { return hmi::CMemoryPool::Alloc(size); }
void* operator new[](std::size_t size) { return hmi::CMemoryPool::Alloc(size); }
// The pool never fails: the message is shown and the program ends instead.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return hmi::CMemoryPool::Alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return hmi::CMemoryPool::Alloc(size); }

void operator delete(void* block) noexcept { hmi::CMemoryPool::Free(block); }
void operator delete[](void* block) noexcept { hmi::CMemoryPool::Free(block); }
void operator delete(void* block, std::size_t) noexcept { hmi::CMemoryPool::Free(block); }
void operator delete[](void* block, std::size_t) noexcept { hmi::CMemoryPool::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { hmi::CMemoryPool::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { hmi::CMemoryPool::Free(block); }

#endif
