// The ActiveX registry's messages from another process (a real second process): WMR_REGCONTROL and
// WMR_CONTROLREQUEST carry addresses of the sender's, so the main window refuses them across the process
// boundary and neither the registry nor a registered control is touched; an integer-only message is
// answered.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_control_windows.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "platform/controls/controls.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace main_frame_control_windows_remote_test {

using namespace hmi;
using namespace std::chrono_literals;

// args: a message. Sends it to the main window with wParam 702 and an lParam that would be an address of
// this process. Exit code: the answer (0 .. 98; 99 above), or 100 + the send status when it was not handled
// (101 no window, 103 refused).
QZ_CHILD_ROLE(sendToMainWindow) { return main_frame_testing::SendToMainFrame(std::stoul(args.at(0)), 702, 4096); }

// A registered control window that records the requests reaching it.
class RecordingControl : public IActiveXControlWindow {
 public:
  RecordingControl() {
    platform::registerStandardControls();
    platform::CreateParams params;
    params.className = platform::kStaticClass;
    params.title = u"Gauge1";
    params.width = params.height = 10;
    window_ = platform::createWindow(params);
  }
  ~RecordingControl() override { platform::destroyWindow(window_); }
  platform::WindowId Window() const override { return window_; }
  void HandleRequest(int32_t, ActiveXRequest&) override { ++requests; }
  int requests = 0;

 private:
  platform::WindowId window_;
};

class RemoteControlRequestsTest : public main_frame_testing::RemoteMainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    frame_ = std::make_unique<CMainFrame>(true, false, false, MainFrameServices{});
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
  }
  int Ask(uint32_t message) { return AskFromRole("sendToMainWindow", {std::to_string(message)}); }
};

TEST_F(RemoteControlRequestsTest, AnotherProcessCanNeitherRegisterNorRequest) {
  RecordingControl control;
  frame_->SendMessage(WMR_REGCONTROL, 1, reinterpret_cast<platform::LParam>(static_cast<IActiveXControlWindow*>(&control)));
  EXPECT_EQ(Ask(WMR_PING), 1);  // the window answers other processes
  EXPECT_EQ(Ask(WMR_CONTROLREQUEST), 103);
  EXPECT_EQ(Ask(WMR_REGCONTROL), 103);
  EXPECT_EQ(frame_->m_controls.registry.count, 1);
  EXPECT_EQ(control.requests, 0);
  frame_->SendMessage(WMR_REGCONTROL, 0, reinterpret_cast<platform::LParam>(static_cast<IActiveXControlWindow*>(&control)));
}

}  // namespace main_frame_control_windows_remote_test
