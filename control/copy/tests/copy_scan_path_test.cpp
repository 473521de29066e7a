// A run of a copy program is part of the scan: it must take no memory and make no system call. This
// binary counts every malloc-family call of the process, and runs programs in a child process that a
// seccomp filter kills at its first system call other than the final exit.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "control/copy/copy_program.h"
#include "control/copy/tests/copy_workload.h"
#include "platform/testing/test_support.h"

// ---- Counting allocator -------------------------------------------------------------------------------
namespace {
std::atomic<long> gAllocations{0};
}

#if defined(QZ_SANITIZED)
// Under the sanitizers the allocator is theirs: count through its hooks.
#include <sanitizer/allocator_interface.h>
namespace {
void CountMalloc(const volatile void*, size_t) { gAllocations.fetch_add(1, std::memory_order_relaxed); }
void CountFree(const volatile void* block) {
  if (block != nullptr) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
const int gHooks = __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree);
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

extern "C" void* malloc(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
extern "C" void free(void* block) {
  if (block != nullptr) gAllocations.fetch_add(1, std::memory_order_relaxed);
  __libc_free(block);
}
#endif

namespace control {
namespace {

// Installs a filter that lets only exit_group through: any other system call kills the process.
bool ForbidSystemCalls() {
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

// Builds the mixed workload, runs it once, then forbids system calls and runs it again: any system call
// in the run ends the child with SIGSYS.
QZ_CHILD_ROLE(run_without_system_calls) {
  copytest::Workload inputs(copytest::Direction::kIn, 64);
  copytest::Workload outputs(copytest::Direction::kOut, 64);
  if (!inputs.ok() || !outputs.ok()) return 3;
  inputs.Run();
  outputs.Run();
  if (!ForbidSystemCalls()) return 4;
  for (int i = 0; i < 100; ++i) {
    inputs.Scramble(static_cast<uint32_t>(i));
    inputs.Run();
    outputs.Run();
  }
  syscall(SYS_exit_group, 0);
  return 0;
}

// The filter itself: a system call after it must end the child.
QZ_CHILD_ROLE(system_call_after_filter) {
  if (!ForbidSystemCalls()) return 4;
  (void)getppid();
  syscall(SYS_exit_group, 0);
  return 0;
}

TEST(CopyScanPath, RunTakesNoMemory) {
  copytest::Workload inputs(copytest::Direction::kIn, 64);
  copytest::Workload outputs(copytest::Direction::kOut, 64);
  ASSERT_TRUE(inputs.ok());
  ASSERT_TRUE(outputs.ok());
  inputs.Run();
  outputs.Run();
  const long before = gAllocations.load();
  for (int i = 0; i < 200; ++i) {
    inputs.Scramble(static_cast<uint32_t>(i));
    inputs.Run();
    outputs.Run();
  }
  EXPECT_EQ(gAllocations.load() - before, 0);
  // The counter does see allocations.
  static void* volatile probe;
  probe = std::malloc(16);
  std::free(probe);
  EXPECT_EQ(gAllocations.load() - before, 2);
}

TEST(CopyScanPath, RunMakesNoSystemCall) {
  auto child = qztest::spawnRole("run_without_system_calls");
  auto code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  if (*code == 4) GTEST_SKIP() << "seccomp filters are not available here";
  EXPECT_EQ(*code, 0) << "a run made a system call (128 + 31 is SIGSYS)";
}

TEST(CopyScanPath, SystemCallFilterCatchesACall) {
  auto child = qztest::spawnRole("system_call_after_filter");
  auto code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  if (*code == 4) GTEST_SKIP() << "seccomp filters are not available here";
  EXPECT_EQ(*code, 128 + SIGSYS);
}

}  // namespace
}  // namespace control
