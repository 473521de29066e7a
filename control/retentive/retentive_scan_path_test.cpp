// The end-of-scan save is part of the scan: it must take no memory and make no system call, also with
// variables that are saved one by one and with the header rewritten on the way. This binary counts
// every malloc-family call of the process, and saves in a child process that a seccomp filter kills at
// its first system call other than the final exit.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>

#include "control/retentive/retentive_store.h"
#include "control/retentive/retentive_test_support.h"
#include "platform/sram/sram.h"
#include "platform/testing/scan_path_checks.h"
#include "platform/testing/test_support.h"


namespace control {
namespace {

using namespace retentive_testing;

// A running program: every type through the save program, and three variables added while running.
struct Running {
  Running() {
    ok = platform::setSramSize(64 * 1024) && store.Open() == 0 && table.Load(AllTypes(true), &store);
    SectionWriter added;
    added.Start(3).Bool(42, "NB", kRetentive).String(43, "NS", 12, "x", kRetentive);
    added.Members(44, VarType::kCounter, "NC", 7, kRetentive).End();
    ok = ok && table.Add(added) && store.GetDeferredCount() == 3;
    store.SetRunIdentity(kRunId);
    store.WriteHeader(1, 0, 0);
    store.SaveScan(0);
  }
  void Scan(int32_t i) {
    table.Get<DIntVariable>(Id::kK)->SetValue(i);
    table.Get<BoolVariable>(42)->SetValue(static_cast<uint32_t>(i & 1));
    table.Get<DIntArray>(Id::kBig)->Cells()[i % 600].SetValue(i);
    store.SaveScan(static_cast<uint32_t>(i & 1));
    if (i % 10 == 0) store.WriteHeader(1, 0, static_cast<uint32_t>(i & 1));
    if (i % 10 == 5) store.SetValidFlag(1);
  }
  RetentiveStore store;
  Table table;
  bool ok = false;
};

QZ_CHILD_ROLE(retentive_save_without_system_calls) {
  static Running* running = new Running();
  if (!running->ok) return 3;
  if (!qztest::ForbidSystemCalls()) return 4;
  for (int32_t i = 1; i <= 100; ++i) running->Scan(i);
  syscall(SYS_exit_group, 0);
  return 0;
}

TEST(RetentiveScanPath, SaveTakesNoMemory) {
  qztest::TempPanel panel;
  Running running;
  ASSERT_TRUE(running.ok) << running.table.Error();
  const long before = qztest::AllocationCount();
  for (int32_t i = 1; i <= 200; ++i) running.Scan(i);
  EXPECT_EQ(qztest::AllocationCount() - before, 0);
  static void* volatile probe;
  probe = std::malloc(16);
  std::free(probe);
  EXPECT_EQ(qztest::AllocationCount() - before, 2);
}

TEST(RetentiveScanPath, SaveMakesNoSystemCall) {
  qztest::TempPanel panel;
  auto child = qztest::spawnRole("retentive_save_without_system_calls");
  auto code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
  if (*code == 4) GTEST_SKIP() << "seccomp filters are not available here";
  EXPECT_EQ(*code, 0) << "a save made a system call (128 + 31 is SIGSYS)";
}

}  // namespace
}  // namespace control
