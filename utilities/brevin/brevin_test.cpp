// Brevin run as a program on a scratch panel root: the registry value written by the test, the screen size
// of its settings and the kernel's release numbers end up in the 16-byte file.
#include "utilities/brevin/brevin.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace brevin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

qztest::ProgramRun RunBrevin(const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
  return qztest::runProgram((qztest::binDir() / "Brevin").string(), args, 30s, env);
}

std::vector<uint32_t> Words(const std::string& bytes) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
    words.push_back(uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24));
  }
  return words;
}

// major x 100 + minor of the kernel this test runs on, read apart from the program's own parsing.
uint32_t KernelVersion() {
  struct utsname name {};
  EXPECT_EQ(::uname(&name), 0);
  unsigned major = 0, minor = 0;
  EXPECT_EQ(std::sscanf(name.release, "%u.%u", &major, &minor), 2) << name.release;
  return major * 100 + minor;
}

void SetClock(uint32_t mhz) {
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kProcessorKey), 0u);
  ASSERT_EQ(key.setNumber(kClockValue, mhz), 0u);
}

TEST(BrevinTest, WritesTheFactsAndTheSecondRunReplacesTheFirst) {
  qztest::TempPanel panel;
  const fs::path log = panel.root() / "Brevin.log";
  // A longer file of an earlier run is emptied first.
  std::FILE* old = std::fopen(log.c_str(), "wb");
  ASSERT_NE(old, nullptr);
  std::fputs("an older and longer file of text", old);
  std::fclose(old);
  SetClock(2394);
  qztest::ProgramRun run = RunBrevin({"QZ_SCREEN_WIDTH=1024", "QZ_SCREEN_HEIGHT=768"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  std::string bytes = qztest::readFile(log);
  ASSERT_EQ(bytes.size(), kRecordSize);
  EXPECT_EQ(Words(bytes), (std::vector<uint32_t>{2394, KernelVersion(), 1024, 768}));

  SetClock(3600);
  run = RunBrevin({"QZ_SCREEN_WIDTH=480", "QZ_SCREEN_HEIGHT=272"});
  EXPECT_EQ(run.code, 0) << run.err;
  bytes = qztest::readFile(log);
  ASSERT_EQ(bytes.size(), kRecordSize);
  EXPECT_EQ(Words(bytes), (std::vector<uint32_t>{3600, KernelVersion(), 480, 272}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(panel.root())) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::count(names.begin(), names.end(), "Brevin.log"), 1);
}

TEST(BrevinTest, ClockIsZeroWithoutTheKeyOrANumberValue) {
  qztest::TempPanel panel;
  std::string bytes;
  for (int step = 0; step < 2; ++step) {
    if (step == 1) {
      // The key, with a value too long for four bytes.
      platform::RegKey key;
      ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kProcessorKey), 0u);
      ASSERT_EQ(key.setString(kClockValue, u"2394 MHz"), 0u);
    }
    const qztest::ProgramRun run = RunBrevin({"QZ_SCREEN_WIDTH=800", "QZ_SCREEN_HEIGHT=600"});
    EXPECT_EQ(run.code, 0) << run.err;
    bytes = qztest::readFile(panel.root() / "Brevin.log");
    ASSERT_EQ(bytes.size(), kRecordSize) << "step " << step;
    EXPECT_EQ(Words(bytes)[0], 0u) << "step " << step;
    EXPECT_EQ(Words(bytes)[2], 800u);
  }
}

TEST(BrevinTest, AFileThatCannotBeCreatedStillEndsWithZero) {
  qztest::TempPanel panel;
  fs::create_directory(panel.root() / "Brevin.log");
  const qztest::ProgramRun run = RunBrevin({});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::is_directory(panel.root() / "Brevin.log"));
  EXPECT_FALSE(WriteLog(Facts{}));
}

TEST(BrevinTest, AnswersHelpAndRefusesArguments) {
  qztest::TempPanel panel;
  const qztest::ProgramRun help = RunBrevin({}, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: Brevin"), std::string::npos);
  for (const char* argument : {"--bogus", "extra"}) {
    const qztest::ProgramRun run = RunBrevin({}, {argument});
    EXPECT_EQ(run.code, 2) << argument;
    EXPECT_NE(run.err.find("usage: Brevin"), std::string::npos) << argument;
  }
  EXPECT_FALSE(fs::exists(panel.root() / "Brevin.log"));
}

TEST(BrevinTest, RecordIsLittleEndianInFieldOrder) {
  const std::array<uint8_t, kRecordSize> record = EncodeFacts(Facts{0x01020304, 501, 640, -1});
  const std::array<uint8_t, kRecordSize> expected = {4, 3, 2, 1, 0xF5, 1, 0, 0, 0x80, 2, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(record, expected);
}

}  // namespace
}  // namespace brevin
