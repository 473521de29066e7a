// The tag status dialog end to end on the demo project (no user list: the default account may configure):
// qzControl runs the demo controller and Runtime the demo HMI project, shown on an X server of the test's
// own (skipped without Xvfb, xwd or xdotool). qzwin posts the main window's command 108, the dialog opens
// over the panel, the 's' key picks ScanCount in the tag list (261: the first tag that begins with S), and
// two screenshots a second apart differ in the value field (266), which the dialog refreshes every second
// while the controller counts, and nowhere else in the dialog. The screenshots are kept in
// test-output/hmi_demo_tag_status_e2e_test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hmi/panels/demo_panel_e2e_testing.h"

namespace demo_tag_status_e2e {

using namespace std::chrono_literals;
using namespace demo_panel_e2e;

class ShownDemoTagStatus : public ShownOnXServer<DemoPanel> {
 protected:
  int PostCommand(uint32_t id) {
    const qztest::ProgramRun run = qztest::runProgram(QZ_QZWIN, {"command", "Vantor Runtime", std::to_string(id)}, 20s);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return run.code;
  }
};

TEST_F(ShownDemoTagStatus, ScanCountsValueIsTheOnlyThingThatMoves) {
  dialogsExpected_ = true;
  StartRuntime({"^demo"}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Picture> panel = ShotWhere("panel", [&](const Picture& p) {
    return ShowsThePanel(p) && CounterInk(p) > 20 ? ::testing::AssertionSuccess() : ShowsThePanel(p);
  });
  ASSERT_TRUE(panel);
  const Area window = MainWindowArea(*panel);
  // Template 260 of Textpack_VEZEV.res.txt: 400 x 380; the value field 266 at 124, 196 (170 x 24).
  const Area dialog = DialogArea(window, 400, 380);
  const Area value = {dialog.left + 124, dialog.top + kCaptionHeight + 196, dialog.left + 124 + 170,
                      dialog.top + kCaptionHeight + 196 + 24};
  ASSERT_EQ(PostCommand(108), 0);
  const std::optional<Picture> opened =
      ShotWhere("dialog", [&](const Picture& p) { return CoversThePanel(p, *panel, dialog); }, dialog);
  ASSERT_TRUE(opened);
  // The tag list has the focus: 's' jumps to the first tag that begins with it.
  XdoTool({"key", "s"});
  const std::optional<Picture> chosen = ShotWhere(
      "scancount",
      [&](const Picture& p) {
        if (DifferentPixels(p, *opened, value) == 0) return ::testing::AssertionFailure() << "the value field is as before";
        return CoversThePanel(p, *panel, dialog);
      },
      dialog);
  ASSERT_TRUE(chosen);
  std::this_thread::sleep_for(1s);
  const std::optional<Picture> later = ShotWhere("scancount-later", [&](const Picture& p) {
    if (DifferentPixels(p, *chosen, value) == 0) return ::testing::AssertionFailure() << "the value has not moved";
    return ::testing::AssertionSuccess();
  });
  ASSERT_TRUE(later);
  // Everything of the dialog but the value field stays as it was.
  int elsewhere = 0;
  for (int y = dialog.top; y < dialog.bottom; ++y) {
    for (int x = dialog.left; x < dialog.right; ++x) {
      const bool inValue = x >= value.left && x < value.right && y >= value.top && y < value.bottom;
      if (!inValue && later->At(x, y) != chosen->At(x, y)) ++elsewhere;
    }
  }
  EXPECT_EQ(elsewhere, 0);
  EXPECT_GT(InkPixels(*later, value, later->At(value.right - 2, value.top + 2)), 20);
  XdoTool({"key", "Escape"});
}

}  // namespace demo_tag_status_e2e
