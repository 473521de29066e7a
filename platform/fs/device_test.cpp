// The device writer: bytes reach a pseudo-terminal as they are, a FIFO nobody reads ends the write at the
// limit, and what is no device, a FIFO without a reader and a device held by another writer are refused.
#include "platform/fs/device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/fs/last_error.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

TEST(DeviceWriterTest, BytesReachAPseudoTerminalUnchanged) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  {
    // Raw: no line discipline between the two ends.
    const int s = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    DeviceWriter writer;
    ASSERT_TRUE(writer.open(slave));
    const char line[] = "abc  \r\n\0";
    EXPECT_EQ(writer.writeAll(line, 8, 2000), DeviceWriteResult::kWritten);
    DeviceWriter second;
    EXPECT_FALSE(second.open(slave));
    EXPECT_EQ(lastError(), kErrorSharingViolation);
    ::close(s);
  }
  char got[16] = {};
  size_t n = 0;
  ASSERT_TRUE(qztest::waitUntil([&] {
    const ssize_t r = ::read(master, got + n, sizeof got - n);
    if (r > 0) n += static_cast<size_t>(r);
    return n >= 8;
  }, std::chrono::seconds(5)));
  EXPECT_EQ(std::string(got, n), std::string("abc  \r\n\0", 8));
  ::close(master);
}

TEST(DeviceWriterTest, AFifoNobodyReadsEndsTheWriteAtTheLimit) {
  qztest::TempPanel dir;
  const auto fifo = dir.root() / "port";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  DeviceWriter writer;
  EXPECT_FALSE(writer.open(fifo));  // no reader yet
  EXPECT_EQ(lastError(), kErrorNotReady);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(writer.open(fifo));
  // Fill the pipe from a second descriptor, so that the writer's bytes find no room.
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  const std::string block(4096, 'f');
  while (::write(filler, block.data(), block.size()) > 0) {}
  const std::string line(18, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(writer.writeAll(line.data(), line.size(), 300), DeviceWriteResult::kTimedOut);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(ms.count(), 290);
  EXPECT_LT(ms.count(), 3000);
  ::close(filler);
  ::close(reader);
}

// Room for part of the bytes only: the device takes what fits and the rest never goes, which is a failure at
// the limit, not a success.
TEST(DeviceWriterTest, AShortWriteUnfinishedWithinTheLimitIsNoSuccess) {
  qztest::TempPanel dir;
  const auto fifo = dir.root() / "port";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  DeviceWriter writer;
  ASSERT_TRUE(writer.open(fifo));
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  const std::string block(4096, 'f');
  while (::write(filler, block.data(), block.size()) > 0) {}
  char page[4096];
  ASSERT_EQ(::read(reader, page, sizeof page), 4096);  // one page of room
  const std::string line(3 * 4096, 'x');                 // more than the room, written in pieces
  EXPECT_EQ(writer.writeAll(line.data(), line.size(), 300), DeviceWriteResult::kTimedOut);
  ::close(filler);
  ::close(reader);
}

TEST(DeviceWriterTest, WhatIsNoDeviceIsRefused) {
  qztest::TempPanel dir;
  const auto file = dir.root() / "plain.txt";
  std::ofstream(file) << "text";
  DeviceWriter writer;
  EXPECT_FALSE(writer.open(file));
  EXPECT_EQ(lastError(), kErrorInvalidParameter);
  EXPECT_FALSE(writer.open(dir.root() / "missing"));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(writer.writeAll("x", 1, 10), DeviceWriteResult::kFailed);
  EXPECT_FALSE(std::filesystem::exists(dir.root() / "missing"));  // never created
}

}  // namespace
}  // namespace platform
