#include "platform/testing/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace qztest {
namespace {

std::atomic<uint64_t> g_newCount{0};

// Out of line, so that the compiler does not pair a new-expression with free().
[[gnu::noinline]] void* CountedAllocate(size_t size) {
  g_newCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void CountedRelease(void* p) noexcept { std::free(p); }

}  // namespace

uint64_t OperatorNewCount() { return g_newCount.load(std::memory_order_relaxed); }

}  // namespace qztest

void* operator new(size_t size) { return qztest::CountedAllocate(size); }
void* operator new[](size_t size) { return qztest::CountedAllocate(size); }
void operator delete(void* p) noexcept { qztest::CountedRelease(p); }
void operator delete[](void* p) noexcept { qztest::CountedRelease(p); }
void operator delete(void* p, size_t) noexcept { qztest::CountedRelease(p); }
void operator delete[](void* p, size_t) noexcept { qztest::CountedRelease(p); }
// The nothrow forms too: code that allocates with them frees with the plain delete above.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return qztest::CountedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return qztest::CountedAllocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { qztest::CountedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { qztest::CountedRelease(p); }
