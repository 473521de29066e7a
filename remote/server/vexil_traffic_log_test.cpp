/*
 * Tests the log through the file it writes, on a simulated clock that keeps the header dates the
 * same in every run. Feed() passes bytes through the mask of their direction into Log(), and each
 * test calls Flush() before it reads the file, since a part-filled buffer is not yet written.
 */
#include "remote/server/vexil_traffic_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"
#include "remote/shared/vexil_packet.h"

namespace remote {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The platform holds a pointer to the member clock, so the destructor takes it back before the
// clock goes away.
struct LogFixture : ::testing::Test {
  platform::SimClock clock;  // wall clock 2024-01-01 00:00:00 UTC
  qztest::TempPanel panel;
  std::string file = (panel.root() / "Vexil.log").string();
  VexilTrafficLog log;
  VexilStreamMask rx, tx;

  LogFixture() { platform::setClock(&clock); }
  ~LogFixture() override { platform::setClock(nullptr); }

  // The masks outlive a call, so a packet may be split over several calls. The connection is 1
  // throughout, so within one file only a change of direction starts a new block.
  void Feed(bool received, const std::vector<uint8_t>& bytes, int64_t maximum = 500000) {
    VexilStreamMask& mask = received ? rx : tx;
    log.Log(file, maximum, 1, received, bytes.data(), bytes.size(), [&](size_t i) { return mask.Next(bytes[i]); });
  }
};

// A counting pattern, downwards for a reply, with the length word 84 03 00 00 over its start.
// Bytes 20 to 23 give the command 0x17161514 or 0xE8E9EAEB, neither a password command, so nothing
// is masked.
std::vector<uint8_t> Packet900(bool reply) {
  std::vector<uint8_t> bytes(900);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(reply ? 255 - i % 256 : i % 256);
  bytes[0] = 900 & 0xFF;
  bytes[1] = 900 >> 8;
  bytes[2] = bytes[3] = 0;
  return bytes;
}

TEST_F(LogFixture, ExchangeOf900BytesMatchesTheGoldenFile) {
  // The request comes in two pieces, as a receive of the length word and of the rest may bring it.
  const auto request = Packet900(false);
  Feed(true, std::vector<uint8_t>(request.begin(), request.begin() + 4));
  Feed(true, std::vector<uint8_t>(request.begin() + 4, request.end()));
  log.Flush();
  Feed(false, Packet900(true));
  log.Flush();
  EXPECT_EQ(ReadAll(file), ReadAll(std::filesystem::path(VEXIL_TESTDATA) / "traffic_900.log"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFixture, PasswordCommandsShowMasked) {
  // A keep-alive, then a command 43 packet with a user name, a verifier and a salt, then command 27.
  VexilPacket secret;
  secret.SetCommand(43);
  WriteTextSlot(secret, 32, "operator");
  WriteTextSlot(secret, 234, "DEADBEEFVERIFIER");
  WriteTextSlot(secret, 436, "SALTSALT");
  VexilPacket version;
  version.SetCommand(27);
  version.SetWord(32, 0x41414141);  // "AAAA" in the parameters: shown, not a password command
  // The keep-alive shifts the packet by 4 slots: the name at +32 starts at slot 4 of a line, so
  // "oper" would stand unbroken in that line if it were shown.
  std::vector<uint8_t> bytes{4, 0, 0, 0};
  bytes.insert(bytes.end(), secret.Bytes(), secret.Bytes() + 840);
  bytes.insert(bytes.end(), version.Bytes(), version.Bytes() + 840);
  Feed(true, bytes);
  log.Flush();
  const std::string text = ReadAll(file);
  EXPECT_EQ(text.find("operator"), std::string::npos);
  EXPECT_EQ(text.find("DEADBEEF"), std::string::npos);
  EXPECT_EQ(text.find("SALT"), std::string::npos);
  EXPECT_EQ(text.find("6F 70 65 72"), std::string::npos);  // "oper" in hexadecimal
  EXPECT_NE(text.find("2B 00 00 00"), std::string::npos);  // the command word is shown
  // The 808 parameter bytes, each "**" with its "*" as text.
  size_t masked = 0;
  // The "***** " of the header matches once too, so the count is checked as a lower bound.
  for (size_t at = text.find("** "); at != std::string::npos; at = text.find("** ", at + 3)) ++masked;
  EXPECT_GE(masked, 808u);
  EXPECT_NE(text.find("41 41 41 41"), std::string::npos);
  EXPECT_NE(text.find("AAAA"), std::string::npos);
}

TEST_F(LogFixture, StartsAgainEmptyPastTheMostBytes) {
  Feed(true, Packet900(false), 1000);
  log.Flush();
  const auto first = ReadAll(file).size();
  // An empty line, the header and 57 data lines of 66 bytes make 3894. The limit is looked at only
  // when a Log() call begins, so the first call runs past 1000 and the second starts the file
  // again.
  EXPECT_GT(first, 1000u);
  Feed(false, Packet900(true), 1000);
  log.Flush();
  const std::string text = ReadAll(file);
  EXPECT_EQ(text.rfind("***** TX 00000001", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text.find("***** RX"), std::string::npos);
}

TEST_F(LogFixture, AFileThatCannotBeCreatedIsSkippedAndTriedAgain) {
  file = (panel.root() / "missing" / "Vexil.log").string();
  Feed(true, Packet900(false));
  log.Flush();
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::create_directories(panel.root() / "missing");
  Feed(false, Packet900(true));
  log.Flush();
  // The skipped request was not kept for later: the file starts with the reply's header.
  EXPECT_EQ(ReadAll(file).rfind("***** TX", 0), 0u);
}

}  // namespace
}  // namespace remote
