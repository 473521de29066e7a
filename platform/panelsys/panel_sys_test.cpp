// The panel hardware stand-ins: statuses from the registry settings, else from a sysfs tree, else none;
// LED requests in range are kept and published, others refused.
#include "platform/panelsys/panel_sys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::RegKey;
using platform::RegRoot;

// Creates the parent folders and replaces an existing file. The temporary stream closes at the end
// of its statement, so the text is on file before the next reading.
void Write(const fs::path& file, const char* text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(PanelSys, StatusesComeFromSettingsThenSysfsThenNone) {
  qztest::TempPanel panel;
  const fs::path sys = panel.root() / "sys";
  // The folder does not exist yet, so the first two queries find neither a setting nor a sysfs
  // entry and must fail.
  platform::setSysfsClassRoot(sys.string());
  uint32_t status = 99;
  EXPECT_FALSE(platform::batteryStatus(&status));
  EXPECT_FALSE(platform::backlightStatus(&status));

  Write(sys / "power_supply" / "AC" / "capacity", "100");  // not a battery
  // 4 is not above 5, so the status is 2. The AC entry sorts before BAT1, and its 100 would give 0
  // if the prefix were ignored.
  Write(sys / "power_supply" / "BAT1" / "capacity", "4");
  Write(sys / "backlight" / "intel" / "bl_power", "0");
  ASSERT_TRUE(platform::batteryStatus(&status));
  EXPECT_EQ(status, 2u);
  ASSERT_TRUE(platform::backlightStatus(&status));
  EXPECT_EQ(status, 1u);
  // BAT0 sorts before BAT1, and 55 is above 20, so the status turns from 2 to 0. This also shows
  // that nothing is cached between calls.
  Write(sys / "power_supply" / "BAT0" / "capacity", "55");  // the first battery in name order
  ASSERT_TRUE(platform::batteryStatus(&status));
  EXPECT_EQ(status, 0u);

  RegKey key;
  ASSERT_EQ(key.create(RegKey(RegRoot::LocalMachine), platform::kPanelSysKey), 0u);
  // 7 and 5 are numbers the sysfs path never produces, so seeing them proves that the settings win
  // although the sysfs files are still there.
  key.setNumber(u"BatteryStatus", 7);
  key.setNumber(u"BacklightStatus", 5);
  ASSERT_TRUE(platform::batteryStatus(&status));
  EXPECT_EQ(status, 7u);
  ASSERT_TRUE(platform::backlightStatus(&status));
  EXPECT_EQ(status, 5u);
  EXPECT_FALSE(platform::batteryStatus(nullptr));
  // The root is process-wide and would otherwise still point into this test's folder when later
  // tests run.
  platform::setSysfsClassRoot("");
}

TEST(PanelSys, LedsInRangeAreKeptAndPublished) {
  qztest::TempPanel panel;
  // LED states and requests outlive a test in the same process, so the count of two below needs an
  // empty start.
  platform::clearLedRequests();
  EXPECT_TRUE(platform::activateIndividualLed(2, 1));
  EXPECT_TRUE(platform::activateIndividualLed(3, 4));
  // The first LED number and the first state past their ranges. Neither call may add a request,
  // which the count of two confirms.
  EXPECT_FALSE(platform::activateIndividualLed(4, 1));
  EXPECT_FALSE(platform::activateIndividualLed(0, 5));
  EXPECT_EQ(platform::userLedState(2), 1u);
  EXPECT_EQ(platform::userLedState(3), 4u);
  ASSERT_EQ(platform::ledRequests().size(), 2u);
  RegKey key;
  ASSERT_EQ(key.open(RegKey(RegRoot::LocalMachine), platform::kPanelSysKey), 0u);
  uint32_t value = 0;
  ASSERT_EQ(key.getNumber(u"UserLED2", &value), 0u);
  EXPECT_EQ(value, 1u);
  platform::clearLedRequests();
  // Clearing resets the states as well as the request list.
  EXPECT_EQ(platform::userLedState(2), 0u);
}

TEST(PanelSys, DisplayLevelsUpToSixteenAreStored) {
  qztest::TempPanel panel;
  EXPECT_TRUE(platform::setBrightness(16));
  EXPECT_TRUE(platform::setContrast(0));
  // 17 is one above the limit. The refusal must not touch the stored value, which is read back
  // below as 16.
  EXPECT_FALSE(platform::setBrightness(17));
  RegKey key;
  ASSERT_EQ(key.open(RegKey(RegRoot::LocalMachine), platform::kPanelSysKey), 0u);
  uint32_t value = 99;
  ASSERT_EQ(key.getNumber(u"DisplayBrightness", &value), 0u);
  EXPECT_EQ(value, 16u);
  ASSERT_EQ(key.getNumber(u"DisplayContrast", &value), 0u);
  EXPECT_EQ(value, 0u);
}

// The folder names that the HMI, its script library and the remote-target server share.
TEST(PanelSys, FolderNamesFromTheirSettings) {
  qztest::TempPanel panel;
  // No settings: folder 2 is the flash storage, other folders have no name.
  EXPECT_EQ(platform::folderName(platform::kStorageFolderId), u"\\Flash Storage");
  EXPECT_EQ(platform::folderName(1), u"");
  EXPECT_EQ(platform::folderNameValue(2), u"SpecialFolder2");
  EXPECT_EQ(platform::folderNameValue(12), u"SpecialFolder12");
  RegKey key;
  ASSERT_EQ(key.create(RegKey(RegRoot::LocalMachine), platform::kPanelSysKey), 0u);
  struct Case {
    const char* what;
    uint32_t id;
    // The "#" mark lets one table cover a value of the wrong type, which must act like a missing
    // one.
    std::u16string value;  // written as text; "#" writes a number value instead
    std::u16string name;
  };
  const Case cases[] = {
      {"a folder of its own", 2, u"\\Storage Card", u"\\Storage Card"},
      {"an empty text names none", 2, u"", u""},
      {"a number value is no name", 2, u"#", u"\\Flash Storage"},
      {"another folder", 1, u"\\SRAM Storage", u"\\SRAM Storage"},
  };
  for (const Case& c : cases) {
    const std::u16string value = platform::folderNameValue(c.id);
    // Three cases use folder 2, so the previous value, which may be of another type, is removed
    // before the next is written.
    key.deleteValue(value);
    if (c.value == u"#")
      ASSERT_EQ(key.setNumber(value, 7), 0u);
    else
      ASSERT_EQ(key.setString(value, c.value), 0u);
    EXPECT_EQ(platform::folderName(c.id), c.name) << c.what;
  }
}

}  // namespace
