// The driver log settings dialog on the main window's command 111 over the real driver manager: the fake
// driver plug-ins of hmi/io loaded as the drivers 9001 and 0 of the project's Driver.txt, their log settings
// read and, at Apply and OK, written through the drivers' own entry points; driver 0 included.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_devices.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/tag_dialogs.h"
#include "hmi/io/driver_test_support.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"

namespace driver_log_dialog_test {

using namespace hmi;
using platform::WindowId;

class ConfiguringSession : public IUserSession {
 public:
  bool CanCurrentUserConfigure() const override { return true; }
};

class DriverLogDialogTest : public io::testing::DriverHostFixture {
 protected:
  void SetUp() override {
    DriverHostFixture::SetUp();
    if (HasFatalFailure()) return;
    // A copy of the fake plug-in (loaded on its own, with a state of its own) as driver 0.
    std::filesystem::copy_file(qztest::binDir() / "KDV09001.so", panel_.root() / "Drivers" / "KDV00000.dll");
    WriteDriverList({{u"Fake", 9001, u"", u""}, {u"Zero", 0, u"", u""}});
    ASSERT_TRUE(CStringTable::Load());
    SetLastChosenLogDriver(-1);
  }
  void TearDown() override {
    platform::setDialogResponder({});
    CStringTable::Free();
    DriverHostFixture::TearDown();
  }
  ConfiguringSession session_;
};

TEST_F(DriverLogDialogTest, Command111ListsTheDriversAndAppliesTheirSettingsAlsoForIdZero) {
  io::testing::FakeDriverState* fake = Fake(u"KDV09001");
  io::testing::FakeDriverState* zero = Fake(u"KDV00000");
  ASSERT_NE(fake, nullptr);
  ASSERT_NE(zero, nullptr);
  ASSERT_NE(fake, zero);
  fake->logSettings[0] = 2;
  zero->logSettings[0] = 1;
  zero->logSettings[2] = 1;
  io::CDriverManager manager;  // outlives the main window, whose device host uses it
  MainFrameServices services;
  services.session = &session_;
  CMainFrame frame(true, true, false, services);
  ASSERT_TRUE(frame.Create(u"", kMainFrameTitle, 0));
  manager.CreateDriver(9001, u"Fake");
  manager.CreateDriver(0, u"Zero");
  ASSERT_NE(manager.FindDriver(9001), nullptr) << Messages();
  ASSERT_NE(manager.FindDriver(0), nullptr) << Messages();
  frame.m_deviceHost = std::make_unique<CFrameDevices>(frame, &manager);
  frame.m_devices.devices = frame.m_deviceHost.get();

  std::vector<std::string> names;
  std::string levelShown;
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    platform::DialogAnswer answer{platform::kIdCancel, {}, false};
    if (q.templateId != platform::ResourceId(kDriverLogTemplate)) return answer;
    const WindowId d = platform::findWindow(u"#32770", q.caption);
    const int count = static_cast<int>(platform::sendDlgItemMessage(d, kDriverList, platform::kComboMsgGetCount));
    for (int i = 0; i < count; ++i) {
      char16_t buffer[64] = {};
      platform::sendDlgItemMessage(d, kDriverList, platform::kComboMsgGetLBText, static_cast<platform::WParam>(i),
                                   reinterpret_cast<platform::LParam>(buffer));
      names.push_back(platform::toUtf8(buffer));
    }
    // Driver 0: its level is shown; the level 4 applied, then switch A checked and OK.
    platform::sendDlgItemMessage(d, kDriverList, platform::kComboMsgSetCurSel, 1);
    platform::sendMessage(d, platform::kMsgCommand,
                          static_cast<platform::WParam>(kDriverList | (platform::kComboNotifySelChange << 16)),
                          platform::toLParam(platform::getDlgItem(d, kDriverList)));
    levelShown = std::to_string(platform::sendDlgItemMessage(d, kDriverLevel, platform::kComboMsgGetCurSel));
    platform::sendDlgItemMessage(d, kDriverLevel, platform::kComboMsgSetCurSel, 4);
    platform::sendMessage(d, platform::kMsgCommand,
                          static_cast<platform::WParam>(kDriverLevel | (platform::kComboNotifySelChange << 16)),
                          platform::toLParam(platform::getDlgItem(d, kDriverLevel)));
    platform::sendMessage(d, platform::kMsgCommand, kDriverApply, platform::toLParam(platform::getDlgItem(d, kDriverApply)));
    platform::checkDlgButton(d, kDriverSwitchA, platform::kButtonChecked);
    platform::sendMessage(d, platform::kMsgCommand, kDriverSwitchA, platform::toLParam(platform::getDlgItem(d, kDriverSwitchA)));
    answer.button = platform::kIdOk;
    return answer;
  });
  frame.SendMessage(platform::kMsgCommand, kCmdDriverLog, 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Fake", "Zero"}));
  EXPECT_EQ(levelShown, "1");
  EXPECT_EQ((std::array<int32_t, 3>{zero->logSettings[0], zero->logSettings[1], zero->logSettings[2]}),
            (std::array<int32_t, 3>{4, 1, 1}));
  EXPECT_EQ(fake->logSettings[0], 2);  // the other driver keeps its settings
  EXPECT_EQ(LastChosenLogDriver(), 0);
}

}  // namespace driver_log_dialog_test
