/*
 * Checks that reboot requests are counted and logged without a real reboot, and that the memory
 * reader can be replaced and restored.
 */
#include "platform/power/power.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/test_support.h"

namespace {

TEST(PowerTest, RebootIsRecordedUnderThePanelRootAndNeverRealByDefault) {
  qztest::TempPanel panel;
  // Cleared first, because a value of "system" inherited from the caller's environment would
  // reboot the machine running the test.
  unsetenv(platform::kRebootActionVariable);
  // The counter covers the whole process, so the test compares against its value at the start.
  const uint64_t before = platform::rebootRequestCount();
  ASSERT_TRUE(platform::requestReboot("low memory"));
  ASSERT_TRUE(platform::requestReboot("HMI restart failed"));
  EXPECT_EQ(platform::rebootRequestCount(), before + 2);
  const std::string log = qztest::readFile(panel.root() / platform::kRebootRequestsFile);
  EXPECT_NE(log.find("reboot requested: low memory\n"), std::string::npos) << log;
  EXPECT_NE(log.find("reboot requested: HMI restart failed\n"), std::string::npos) << log;
  // Any value but "system" records only.
  setenv(platform::kRebootActionVariable, "yes", 1);
  EXPECT_TRUE(platform::requestReboot("other value"));
  unsetenv(platform::kRebootActionVariable);
}

TEST(PowerTest, MemoryReaderIsReplaceable) {
  const uint64_t system = platform::systemAvailablePhysicalMemory();
  EXPECT_GT(system, 0u);
  platform::setMemoryReader([] { return uint64_t{4096}; });
  EXPECT_EQ(platform::availablePhysicalMemory(), 4096u);
  // An empty function restores the system's answer, which is expected to differ from the 4096 of
  // the replacement.
  platform::setMemoryReader({});
  EXPECT_NE(platform::availablePhysicalMemory(), 4096u);
}

}  // namespace
