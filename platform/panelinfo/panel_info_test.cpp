#include "platform/panelinfo/panel_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

uint32_t LevelOf(const std::array<uint8_t, kPlatformInfoSize>& block) {
  uint32_t level = 0;
  std::memcpy(&level, block.data() + kPlatformInfoLevelOffset, sizeof(level));
  return level;
}

TEST(HostPlatformInfoTest, LevelComesFromTheRegistryWithDefaultTwo) {
  qztest::TempPanel panel;
  std::array<uint8_t, kPlatformInfoSize> block{};
  EXPECT_EQ(HostPlatformInfo(block.data(), block.size()), 0u);
  EXPECT_EQ(LevelOf(block), 2u);
  RegKey key;
  ASSERT_EQ(key.create(RegKey(RegRoot::LocalMachine), kPlatformInfoKey), 0u);
  ASSERT_EQ(key.setNumber(kPlatformLevelValue, 0), 0u);
  EXPECT_EQ(HostPlatformInfo(block.data(), block.size()), 0u);
  EXPECT_EQ(LevelOf(block), 0u);
  // The display fields stay as the caller cleared them.
  uint32_t brightness = 1;
  std::memcpy(&brightness, block.data() + kPlatformInfoBrightnessOffset, sizeof(brightness));
  EXPECT_EQ(brightness, 0u);
  EXPECT_NE(HostPlatformInfo(block.data(), 16), 0u);
  EXPECT_NE(HostPlatformInfo(nullptr, block.size()), 0u);
}

}  // namespace
}  // namespace platform
