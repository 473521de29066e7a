/*
 * Checks HostPlatformInfo and ParseReleaseVersion against known inputs. The platform tests write
 * settings through RegKey, have HostPlatformInfo fill a zeroed byte block, and read the fields
 * back at their offsets with LevelOf and WordAt. The TempPanel comes first in them because the
 * defaults they expect hold only while no setting is stored. The version test needs no settings
 * and runs a table of release texts.
 */
#include "platform/panelinfo/panel_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

// The field is copied out byte by byte, because a byte array promises no alignment for reading a
// uint32_t in place.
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
  // A stored 0 must come back as 0, which tells a setting of zero from a missing one, where the
  // level is 2.
  ASSERT_EQ(key.setNumber(kPlatformLevelValue, 0), 0u);
  EXPECT_EQ(HostPlatformInfo(block.data(), block.size()), 0u);
  EXPECT_EQ(LevelOf(block), 0u);
  // The display fields stay as the caller cleared them.
  uint32_t brightness = 1;
  // The variable starts at 1, so the 0 expected next can only have come from the block.
  std::memcpy(&brightness, block.data() + kPlatformInfoBrightnessOffset, sizeof(brightness));
  EXPECT_EQ(brightness, 0u);
  // 16 bytes are too few even for the level, and a null block is refused whatever its length.
  EXPECT_NE(HostPlatformInfo(block.data(), 16), 0u);
  EXPECT_NE(HostPlatformInfo(nullptr, block.size()), 0u);
}

uint32_t WordAt(const std::array<uint8_t, kPlatformInfoSize>& block, size_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, block.data() + offset, sizeof(word));
  return word;
}

// The display fields come from their settings when set, else stay as the caller cleared them; a block too
// short for them gets the level only.
TEST(HostPlatformInfoTest, DisplayFieldsComeFromTheirSettings) {
  qztest::TempPanel panel;
  RegKey key;
  ASSERT_EQ(key.create(RegKey(RegRoot::LocalMachine), kPlatformInfoKey), 0u);
  struct Case {
    // Signed and wider than the stored 32-bit values, so that -1 can mark an unset value beside
    // any real one.
    int64_t brightness, contrast;  // -1: unset
    uint32_t brightnessField, contrastField;
  };
  // Each field is tried alone, then both together. The pair 0 and 7 shows that a number passes
  // through unchanged rather than being reduced to 0 or 1.
  for (const Case& c : {Case{-1, -1, 0, 0}, Case{1, -1, 1, 0}, Case{-1, 1, 0, 1}, Case{0, 7, 0, 7}}) {
    SCOPED_TRACE(std::to_string(c.brightness) + " " + std::to_string(c.contrast));
    // The cases share one key, so values of the previous case must go first. The result is not
    // checked because the first pass has nothing to delete.
    key.deleteValue(kDisplayBrightnessControlValue);
    key.deleteValue(kDisplayContrastForwardValue);
    if (c.brightness >= 0) {
      ASSERT_EQ(key.setNumber(kDisplayBrightnessControlValue, static_cast<uint32_t>(c.brightness)), 0u);
    }
    if (c.contrast >= 0) {
      ASSERT_EQ(key.setNumber(kDisplayContrastForwardValue, static_cast<uint32_t>(c.contrast)), 0u);
    }
    std::array<uint8_t, kPlatformInfoSize> block{};
    ASSERT_EQ(HostPlatformInfo(block.data(), block.size()), 0u);
    EXPECT_EQ(WordAt(block, kPlatformInfoBrightnessOffset), c.brightnessField);
    EXPECT_EQ(WordAt(block, kPlatformInfoContrastOffset), c.contrastField);
    // This test never stores a level, so the default 2 stands beside whatever the display fields
    // hold.
    EXPECT_EQ(LevelOf(block), 2u);
  }
  std::array<uint8_t, kPlatformInfoSize> block{};
  // The length ends two bytes into the brightness word, so the call succeeds but may write neither
  // display field. The last case left contrast at 7, so a 0 there shows that the field was
  // skipped.
  ASSERT_EQ(HostPlatformInfo(block.data(), kPlatformInfoBrightnessOffset + 2), 0u);
  EXPECT_EQ(WordAt(block, kPlatformInfoBrightnessOffset), 0u);
  EXPECT_EQ(WordAt(block, kPlatformInfoContrastOffset), 0u);
}

TEST(SystemVersionTest, ReleaseNumbersGiveMajorAndMinor) {
  // Parsing stops at the first character that fits no number: "4.x" gives 4 and 0. A text that
  // does not start with a digit gives 0 and 0, and so does a major number beyond 32 bits, such as
  // 99999999999.
  struct Case {
    const char* release;
    uint32_t major, minor;
  } cases[] = {{"6.1.0-18-amd64", 6, 1}, {"5.1", 5, 1}, {"4", 4, 0},        {"4.x", 4, 0},
               {"10.19.3+rt", 10, 19},   {"", 0, 0},    {"linux-6.1", 0, 0}, {"99999999999.1", 0, 0}};
  for (const Case& c : cases) {
    const SystemVersion v = ParseReleaseVersion(c.release);
    EXPECT_EQ(v.major, c.major) << c.release;
    EXPECT_EQ(v.minor, c.minor) << c.release;
  }
  const SystemVersion host = HostSystemVersion();
  // The host's release differs between machines, so only a lower bound is checked; a release that
  // gave 0 would fail it.
  EXPECT_GE(host.major, 2u);
}

}  // namespace
}  // namespace platform
