// The script debugger end to end on the demo project (no user list: the default account may configure):
// qzControl runs the demo controller and Runtime the demo HMI project, shown on an X server of the test's
// own (skipped without Xvfb, xwd or xdotool). Another process posts WMR_SCRIPTDEBUG (0x48B): the debugger
// opens centred over the panel; a tap on its close box (xdotool) sends the main window command 150 and the
// panel shows again; command 139 from another process opens it again and command 150 closes it. The
// screenshots are kept in test-output/hmi_script_debugger_e2e_test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hmi/panels/demo_panel_e2e_testing.h"

namespace script_debugger_e2e {

using namespace std::chrono_literals;
using namespace demo_panel_e2e;

class ShownDemoDebugger : public ShownOnXServer<DemoPanel> {
 protected:
  void Qzwin(const std::vector<std::string>& args) {
    const qztest::ProgramRun run = qztest::runProgram(QZ_QZWIN, args, 20s);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
  }
};

TEST_F(ShownDemoDebugger, OpensAndClosesFromAnotherProcess) {
  dialogsExpected_ = true;
  StartRuntime({"^demo"}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Picture> panel = ShotWhere("panel", [&](const Picture& p) { return ShowsThePanel(p); });
  ASSERT_TRUE(panel);
  // Template 102 of Textpack_VEZEV.res.txt: 560 x 464, centred on the main window.
  const Area dialog = DialogArea(MainWindowArea(*panel), 560, 464);
  // The panel back where the dialog was. Its level, bars and counters go on moving while the dialog is open
  // (the more, the longer a loaded machine takes), so the area is not compared with the first shot pixel by
  // pixel: the dialog's own pixels are gone (most differ from the shot with the dialog) and the panel's
  // background is the area's most frequent colour again.
  std::optional<Picture> withDialog;
  auto panelAgain = [&](const Picture& p) -> ::testing::AssertionResult {
    const Area inner = Inset(dialog, 4);
    const int all = (inner.right - inner.left) * (inner.bottom - inner.top);
    const int differ = DifferentPixels(p, *withDialog, inner);
    if (differ * 10 < all * 8) {
      return ::testing::AssertionFailure() << "only " << differ << " of " << all
                                           << " pixels differ from the shot with the dialog";
    }
    if (DominantColour(p, inner) != DominantColour(*panel, inner)) {
      return ::testing::AssertionFailure() << "the area's most frequent colour is not the panel's";
    }
    return ::testing::AssertionSuccess();
  };

  Qzwin({"post", "Vantor Runtime", "0x48B"});
  withDialog = ShotWhere("debugger", [&](const Picture& p) { return CoversThePanel(p, *panel, dialog); }, dialog);
  ASSERT_TRUE(withDialog);
  // A tap on the close box of the caption: the debugger sends the main window command 150.
  ASSERT_TRUE(XdoTool({"mousemove", std::to_string(dialog.right - 14), std::to_string(dialog.top + 13), "click", "1"}));
  ASSERT_TRUE(ShotWhere("closed", panelAgain));

  Qzwin({"command", "Vantor Runtime", "139"});
  withDialog = ShotWhere("debugger-again", [&](const Picture& p) { return CoversThePanel(p, *panel, dialog); }, dialog);
  ASSERT_TRUE(withDialog);
  Qzwin({"command", "Vantor Runtime", "150"});
  ASSERT_TRUE(ShotWhere("closed-again", panelAgain));
}

}  // namespace script_debugger_e2e
