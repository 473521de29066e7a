#include "remote/server/vexil_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/panel_path.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace remote {
namespace {

platform::RegKey SettingsKey() {
  platform::RegKey key;
  EXPECT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey), 0u);
  return key;
}

TEST(VexilSettings, MissingKeyGivesTheDefaults) {
  qztest::TempPanel panel;
  const VexilSettings s = ReadVexilSettings();
  EXPECT_EQ(s.webServerPort, 80);
  EXPECT_FALSE(s.webServerEnabled);
  EXPECT_FALSE(s.loggingEnabled);
  EXPECT_EQ(s.maximumLogFileSize, 500000);
  EXPECT_EQ(s.logFile, u"\\Vexil.log");
  EXPECT_EQ(s.defaultFile, u"\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\index.html");
  EXPECT_EQ(s.extensionFolder, u"\\Windows\\QXG");
  EXPECT_TRUE(s.listenAddresses.all);
  EXPECT_EQ(s.maximumConnections, 16);
  EXPECT_FALSE(s.serveRemotePeersWithoutSecurity);
}

TEST(VexilSettings, TextRules) {
  struct Case {
    std::u16string text;
    bool flag;
    int32_t number;
  } cases[] = {
      {u"TRUE", true, 0},      {u"true", true, 0},        {u"tRuE", true, 0},     {u"1", true, 1},
      {u"yes", false, 0},      {u"TRUE ", false, 0},      {u"0", false, 0},       {u"", false, 0},
      {u"8080", false, 8080},  {u"12abc", false, 12},     {u"-5", false, -5},     {u"abc", false, 0},
      {u"99999999999", false, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VexilFlag(c.text), c.flag) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(VexilNumber(c.text), c.number) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(VexilSettings, OnlyStringValuesThatFitCount) {
  qztest::TempPanel panel;
  platform::RegKey key = SettingsKey();
  // A number value instead of text leaves the port at 80.
  ASSERT_EQ(key.setNumber(u"WebServerPort", 8080), 0u);
  ASSERT_EQ(key.setString(u"WebServerEnabled", u"true"), 0u);
  ASSERT_EQ(key.setString(u"LoggingEnabled", u"1", platform::RegType::ExpandString), 0u);
  ASSERT_EQ(key.setString(u"MaximumLogFileSize", u"1000x"), 0u);
  ASSERT_EQ(key.setString(u"FullPathToLogFile", u"\\" + std::u16string(258, u'a')), 0u);  // 259: fits
  ASSERT_EQ(key.setString(u"FullPathToQXGDirectory", u"\\" + std::u16string(259, u'b')), 0u);  // 260: no
  ASSERT_EQ(key.setString(u"ListenAddresses", u"10.0.0.1, 10.0.0.2"), 0u);
  ASSERT_EQ(key.setString(u"MaximumConnections", u"3"), 0u);
  ASSERT_EQ(key.setString(u"ServeRemotePeersWithoutSecurity", u"TRUE"), 0u);
  ASSERT_EQ(key.setString(u"ServeRemoteWebWrites", u"1"), 0u);
  ASSERT_EQ(key.setNumber(u"MaximumPostBytes", 5), 0u);  // not text: the default stays
  const VexilSettings s = ReadVexilSettings();
  EXPECT_EQ(s.webServerPort, 80);
  EXPECT_TRUE(s.webServerEnabled);
  EXPECT_FALSE(s.loggingEnabled);  // not a plain string value
  EXPECT_EQ(s.maximumLogFileSize, 1000);
  EXPECT_EQ(s.logFile.size(), 259u);
  EXPECT_EQ(s.extensionFolder, u"\\Windows\\QXG");
  EXPECT_FALSE(s.listenAddresses.all);
  EXPECT_EQ(s.listenAddresses.addresses.size(), 2u);
  EXPECT_EQ(s.maximumConnections, 3);
  EXPECT_TRUE(s.serveRemotePeersWithoutSecurity);
  EXPECT_TRUE(s.serveRemoteWebWrites);
  EXPECT_EQ(s.maximumPostBytes, 1048576);

  ASSERT_EQ(key.setString(u"WebServerPort", u"8080"), 0u);
  EXPECT_EQ(ReadVexilSettings().webServerPort, 8080);
}

TEST(VexilSettings, MainHtmlInTheWebRootWins) {
  qztest::TempPanel panel;
  platform::RegKey key = SettingsKey();
  ASSERT_EQ(key.setString(u"FullPathToWebServerRoot", u"\\Web"), 0u);
  ASSERT_EQ(key.setString(u"FullPathToDefaultFile", u"\\Web\\start.html"), 0u);
  EXPECT_EQ(ReadVexilSettings().defaultFile, u"\\Web\\start.html");
  std::filesystem::create_directories(panel.root() / "Web" / "main.html");  // a folder does not count
  EXPECT_EQ(ReadVexilSettings().defaultFile, u"\\Web\\start.html");
  std::filesystem::remove(panel.root() / "Web" / "main.html");
  std::ofstream(panel.root() / "Web" / "main.html") << "<html/>";
  EXPECT_EQ(ReadVexilSettings().defaultFile, u"\\Web\\main.html");
}

}  // namespace
}  // namespace remote
