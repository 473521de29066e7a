/*
 * Exercises the SRAM mapping through its real backing file in a scratch panel root, both in this
 * process and in child processes. A byte pattern built from index and seed shows whose content the
 * region holds after unmapping, growing, shrinking or a change of process. The size setting and
 * the count of uses belong to the process, so tests that choose a size do it while nothing is
 * mapped. Child roles answer through their exit code, where 0 means that the checks passed.
 */
#include "platform/sram/sram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/fs/last_error.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 131 is odd, so 256 consecutive indexes give 256 different bytes, and the seeds used here differ
// at every index. For i = 2 and seed 1: 262 + 1 = 263, masked to 7.
uint8_t patternByte(size_t i, uint8_t seed) { return static_cast<uint8_t>((i * 131 + seed) & 0xFF); }

class SramTest : public ::testing::Test {
 protected:
  // Some tests end with uses still counted. They must be dropped here, as setSramSize() is refused
  // while mapped and the next test may run in the same process.
  void TearDown() override {
    while (unmapSram()) {
    }
  }
  qztest::TempPanel panel;
};

// Checks the pattern left by the parent, then leaves its own.
QZ_CHILD_ROLE(sram_check_and_write) {
  // The parent's setSramSize() does not reach this process; without its own call the child would
  // map with the size from the setting or the default.
  if (!setSramSize(64 * 1024)) return 2;
  SramView sram = mapSram();
  if (!sram.data || sram.size != 64 * 1024) return 3;
  for (size_t i = 0; i < sram.size; ++i) {
    if (sram.data[i] != patternByte(i, 1)) return 4;
  }
  for (size_t i = 0; i < sram.size; ++i) sram.data[i] = patternByte(i, 2);
  // No flush, no unmap: what a process writes into the mapping stays even when it just ends.
  std::_Exit(0);
}

TEST_F(SramTest, ContentSurvivesAcrossProcesses) {
  ASSERT_TRUE(setSramSize(64 * 1024));
  EXPECT_EQ(sramInfo().size, 64u * 1024);
  EXPECT_NE(sramInfo().address, 0u);
  SramView sram = mapSram();
  ASSERT_NE(sram.data, nullptr);
  ASSERT_EQ(sram.size, 64u * 1024);
  for (size_t i = 0; i < sram.size; ++i) sram.data[i] = patternByte(i, 1);
  ASSERT_TRUE(flushSram());
  ASSERT_TRUE(unmapSram());
  EXPECT_EQ(fs::file_size(sramFile()), 64u * 1024);

  auto child = qztest::spawnRole("sram_check_and_write");
  ASSERT_EQ(child.wait(60s), 0);

  sram = mapSram();
  ASSERT_NE(sram.data, nullptr);
  // Counting the mismatches gives one failure line instead of up to 65536.
  size_t wrong = 0;
  for (size_t i = 0; i < sram.size; ++i) wrong += sram.data[i] != patternByte(i, 2);
  EXPECT_EQ(wrong, 0u);
}

TEST_F(SramTest, FileOfAnotherSizeIsResized) {
  std::string old(1000, '\0');
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(patternByte(i, 7));
  // The temporary stream closes at the end of this statement, so the 1000 bytes are in the file
  // before it is mapped.
  std::ofstream(sramFile(), std::ios::binary) << old;

  // Grown: the old content first, zeros after it; the view tells where the file's content ended, also
  // to a second user of the mapping.
  ASSERT_TRUE(setSramSize(4096));
  SramView sram = mapSram();
  ASSERT_NE(sram.data, nullptr);
  EXPECT_EQ(fs::file_size(sramFile()), 4096u);
  EXPECT_EQ(sram.kept, 1000u);
  // This call adds a second use. The unmapSram() after it leaves one, so sram.data stays valid for
  // the loop below.
  EXPECT_EQ(mapSram().kept, 1000u);
  ASSERT_TRUE(unmapSram());
  size_t wrong = 0;
  for (size_t i = 0; i < 4096; ++i) wrong += sram.data[i] != (i < 1000 ? patternByte(i, 7) : 0);
  EXPECT_EQ(wrong, 0u);
  ASSERT_TRUE(unmapSram());

  // A file of the SRAM's size is whole.
  sram = mapSram();
  EXPECT_EQ(sram.kept, 4096u);
  ASSERT_TRUE(unmapSram());

  // Shrunk: the first bytes stay.
  ASSERT_TRUE(setSramSize(512));
  sram = mapSram();
  ASSERT_NE(sram.data, nullptr);
  EXPECT_EQ(sram.size, 512u);
  EXPECT_EQ(sram.kept, 512u);
  EXPECT_EQ(fs::file_size(sramFile()), 512u);
  wrong = 0;
  for (size_t i = 0; i < 512; ++i) wrong += sram.data[i] != patternByte(i, 7);
  EXPECT_EQ(wrong, 0u);
  ASSERT_TRUE(unmapSram());

  // A new file holds nothing.
  fs::remove(sramFile());
  EXPECT_EQ(mapSram().kept, 0u);
}

// Keeps the SRAM mapped until the file "release" appears in the panel root.
QZ_CHILD_ROLE(sram_hold) {
  if (!setSramSize(8192) || !mapSram().data) return 2;
  // Written after the mapping is made: a parent that sees the marker knows that the file has 8192
  // bytes and is in use.
  std::ofstream(panelRoot() / "mapped") << "1";
  bool released = qztest::waitUntil([] { return fs::exists(panelRoot() / "release"); }, 60s);
  return released && unmapSram() ? 0 : 3;
}

TEST_F(SramTest, NotResizedUnderAnotherProcess) {
  auto holder = qztest::spawnRole("sram_hold");
  ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(panel.root() / "mapped"); }, 60s));
  // Accepted, because nothing is mapped in this process; the conflict with the holder shows up in
  // mapSram().
  ASSERT_TRUE(setSramSize(16384));
  EXPECT_EQ(mapSram().data, nullptr);
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_EQ(fs::file_size(sramFile()), 8192u);
  ASSERT_TRUE(setSramSize(8192));  // the same size is shared
  SramView shared = mapSram();
  ASSERT_NE(shared.data, nullptr);
  ASSERT_TRUE(unmapSram());

  std::ofstream(panel.root() / "release") << "1";
  // The holder's use must have ended before the larger size can succeed.
  ASSERT_EQ(holder.wait(60s), 0);
  ASSERT_TRUE(setSramSize(16384));
  EXPECT_NE(mapSram().data, nullptr);
  EXPECT_EQ(fs::file_size(sramFile()), 16384u);
}

TEST_F(SramTest, MappingIsSharedAndCounted) {
  ASSERT_TRUE(setSramSize(8192));
  SramView a = mapSram();
  SramView b = mapSram();
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.size, 8192u);
  EXPECT_FALSE(setSramSize(1024));  // not while mapped
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_TRUE(unmapSram());
  EXPECT_TRUE(flushSram());  // still mapped once
  EXPECT_TRUE(unmapSram());
  EXPECT_FALSE(unmapSram());
  EXPECT_FALSE(flushSram());
  EXPECT_EQ(lastError(), kErrorInvalidHandle);

  // A panel without SRAM.
  ASSERT_TRUE(setSramSize(0));
  EXPECT_EQ(sramInfo().size, 0u);
  EXPECT_EQ(sramInfo().address, 0u);
  EXPECT_EQ(mapSram().data, nullptr);
  EXPECT_EQ(lastError(), kErrorNotSupported);
}

// "4096M" is 4096 * 2^20 = 2^32, one more than uint32_t holds. "0" is a valid size, unlike the
// malformed texts, which give nothing.
TEST(SramSetting, Parses) {
  struct Case {
    const char* text;
    std::optional<uint32_t> size;
  } cases[] = {
      {"524288", 524288u},     {"256K", 262144u},     {"1m", 1048576u},
      {"0x40000", 0x40000u},   {" 64k ", 65536u},     {"0", 0u},
      {"", std::nullopt},      {"12x", std::nullopt}, {"-1", std::nullopt},
      {"4096M", std::nullopt}, {"0x", std::nullopt},  {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSramSize(c.text), c.size) << c.text;
}

// Sets no size itself, so that the environment or the default decides.
QZ_CHILD_ROLE(sram_check_size) {
  const uint32_t expected = static_cast<uint32_t>(std::stoul(args.at(0)));
  return sramInfo().size == expected && mapSram().size == expected ? 0 : 1;
}

TEST_F(SramTest, SizeFromTheSettingOrDefault) {
  ::unsetenv("QZ_SRAM_SIZE");
  EXPECT_EQ(qztest::spawnRole("sram_check_size", {std::to_string(kDefaultSramSize)}).wait(60s), 0);
  EXPECT_EQ(fs::file_size(sramFile()), kDefaultSramSize);
  ::setenv("QZ_SRAM_SIZE", "128K", 1);
  // The child gets its copy of the environment when it is spawned, so the variable can be unset
  // before the wait.
  auto child = qztest::spawnRole("sram_check_size", {"131072"});
  ::unsetenv("QZ_SRAM_SIZE");
  EXPECT_EQ(child.wait(60s), 0);
  EXPECT_EQ(fs::file_size(sramFile()), 128u * 1024);
}

}  // namespace
}  // namespace platform
