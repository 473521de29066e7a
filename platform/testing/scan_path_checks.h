// Checks for code that runs in the control runtime's scan: it must take no memory and make no system
// call. Include this header in exactly one source of a test program: it replaces the process's
// malloc family (or, under the sanitizers, hooks their allocator) to count every call in
// qztest::AllocationCount(), and gives qztest::ForbidSystemCalls(), which installs a seccomp filter that
// kills the process at its first system call other than the final exit.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace qztest {
namespace scan_path_detail {
inline std::atomic<long> allocations{0};
}  // namespace scan_path_detail

// malloc, calloc, realloc and free calls of the process so far.
inline long AllocationCount() { return scan_path_detail::allocations.load(); }

inline bool ForbidSystemCalls() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace qztest

// A program under a sanitizer (the address and undefined-behaviour build, or the thread sanitizer's) has
// the sanitizer's allocator, which a replaced malloc must not stand in front of: the thread sanitizer's
// start-up calls malloc before its runtime can run instrumented code.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QZ_SCAN_PATH_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(QZ_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(QZ_SCAN_PATH_SANITIZER_ALLOCATOR)
// Under the sanitizers the allocator is theirs: count through its hooks.
// (Declared here: gcc's sanitizer headers do not declare it, its runtimes have it.)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*));
namespace qztest::scan_path_detail {
inline void CountMalloc(const volatile void*, size_t) { allocations.fetch_add(1, std::memory_order_relaxed); }
inline void CountFree(const volatile void* block) {
  if (block != nullptr) allocations.fetch_add(1, std::memory_order_relaxed);
}
inline const int hooks = __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree);
}  // namespace qztest::scan_path_detail
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

extern "C" void* malloc(size_t size) {
  qztest::scan_path_detail::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  qztest::scan_path_detail::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  qztest::scan_path_detail::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
extern "C" void free(void* block) {
  if (block != nullptr) qztest::scan_path_detail::allocations.fetch_add(1, std::memory_order_relaxed);
  __libc_free(block);
}
#endif
