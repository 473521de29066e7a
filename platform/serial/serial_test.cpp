/*
 * Checks the mapping of names to devices, the record of the fake port and the refusals of the
 * termios port. Each test sets up a TempPanel first, stores its mappings with
 * writeSerialPortSetting and then goes through the public functions. The termios test uses a plain
 * file and a pseudo-terminal, so it needs no serial hardware.
 */
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace {

TEST(SerialPortNames, MapToTheirDevices) {
  qztest::TempPanel panel;
  struct Case {
    const char16_t* name;
    std::string device;
  } cases[] = {
      {u"COM1:", "/dev/ttyS0"}, {u"com3:", "/dev/ttyS2"}, {u"COM12", "/dev/ttyS11"},
      {u"COM0:", ""},           {u"LPT1:", ""},           {u"COM:", ""},
      {u"COM1:x", ""},          {u"COM1234:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::serialDeviceOf(c.name), c.device) << platform::serialPortNumber(c.name);
  // Written in lower case without a colon and read back as "COM2:": both spellings must reach the
  // same registry value.
  ASSERT_TRUE(platform::writeSerialPortSetting(u"com2", u"/dev/ttyUSB7"));
  EXPECT_EQ(platform::serialDeviceOf(u"COM2:"), "/dev/ttyUSB7");
  EXPECT_EQ(platform::serialDeviceOf(u"COM3:"), "/dev/ttyS2");
  std::string error;
  EXPECT_EQ(platform::openSerialPort(u"LPT1:", &error), nullptr);
  EXPECT_NE(error.find("LPT1:"), std::string::npos) << error;
}

TEST(SerialPortFake, RecordsEachLineChangeWithItsTime) {
  qztest::TempPanel panel;
  // The record belongs to the whole process, so changes left by another test would upset the count
  // of 2 below.
  platform::clearFakeSerialChanges();
  ASSERT_TRUE(platform::writeSerialPortSetting(u"COM4:", u"fake:\\Flash Storage\\line.txt"));
  // The port creates the record file by opening it for append, but not its directory, which must
  // exist before the first change.
  std::filesystem::create_directories(panel.root() / "Flash Storage");
  auto port = platform::openSerialPort(u"com4");
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->setRts(true));
  usleep(20000);
  EXPECT_TRUE(port->setDtr(false));
  // The changes are read after the port is gone: the record does not belong to it.
  port.reset();
  const auto changes = platform::fakeSerialChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].port, "COM4:");
  EXPECT_EQ(changes[0].line, "RTS");
  EXPECT_TRUE(changes[0].on);
  EXPECT_EQ(changes[1].line, "DTR");
  EXPECT_FALSE(changes[1].on);
  // Each time is taken inside the set call, so the sleep between the two calls is a lower bound
  // for the difference.
  EXPECT_GE(changes[1].timeUs - changes[0].timeUs, 20000u);
  // The file holds the same changes; a line that does not parse is skipped.
  const auto fromFile =
      platform::parseSerialRecord(qztest::readFile(panel.root() / "Flash Storage" / "line.txt") + "junk\n9 COM4: XYZ 1\n");
  ASSERT_EQ(fromFile.size(), 2u);
  EXPECT_EQ(fromFile[1].timeUs, changes[1].timeUs);
  EXPECT_EQ(fromFile[1].line, "DTR");
  EXPECT_FALSE(fromFile[1].on);
}

TEST(SerialPortTermios, OpensTerminalsOnlyAndReportsRefusedLines) {
  qztest::TempPanel panel;
  std::string error;
  ASSERT_TRUE(platform::writeSerialPortSetting(u"COM5:", u"/nonexistent/ttyQZ"));
  EXPECT_EQ(platform::openSerialPort(u"COM5:", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/ttyQZ"), std::string::npos) << error;
  // A file that is no terminal is refused.
  const auto plain = panel.root() / "plain";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // open below.
  std::ofstream(plain) << "x";
  ASSERT_TRUE(platform::writeSerialPortSetting(u"COM6:", platform::fromUtf8(plain.string())));
  EXPECT_EQ(platform::openSerialPort(u"COM6:", &error), nullptr);
  // A pseudo-terminal opens, but refuses modem control: the calls say so.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  // The other end cannot be opened until it is unlocked, so this comes before openSerialPort.
  ASSERT_EQ(unlockpt(master), 0);
  ASSERT_TRUE(platform::writeSerialPortSetting(u"COM7:", platform::fromUtf8(ptsname(master))));
  auto port = platform::openSerialPort(u"COM7:", &error);
  ASSERT_NE(port, nullptr) << error;
  EXPECT_FALSE(port->setRts(true));
  EXPECT_FALSE(port->setDtr(false));
  port.reset();
  close(master);
}

}  // namespace
