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
#include "platform/testing/scan_path_checks.h"
#include "platform/testing/test_support.h"


namespace control {
namespace {

// Builds the mixed workload, runs it once, then forbids system calls and runs it again: any system call
// in the run ends the child with SIGSYS.
QZ_CHILD_ROLE(run_without_system_calls) {
  copytest::Workload inputs(copytest::Direction::kIn, 64);
  copytest::Workload outputs(copytest::Direction::kOut, 64);
  if (!inputs.ok() || !outputs.ok()) return 3;
  inputs.Run();
  outputs.Run();
  if (!qztest::ForbidSystemCalls()) return 4;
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
  if (!qztest::ForbidSystemCalls()) return 4;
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
  const long before = qztest::AllocationCount();
  for (int i = 0; i < 200; ++i) {
    inputs.Scramble(static_cast<uint32_t>(i));
    inputs.Run();
    outputs.Run();
  }
  EXPECT_EQ(qztest::AllocationCount() - before, 0);
  // The counter does see allocations.
  static void* volatile probe;
  probe = std::malloc(16);
  std::free(probe);
  EXPECT_EQ(qztest::AllocationCount() - before, 2);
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
