// The panel list dialog in the real main window: the main window's panel list command (the menu command
// and WMR_PANELLIST) over CPanelSystem opening the chosen panel of a generated project
// (testdata/make_panel_list_project.py), the listed panels by the user's level. The dialog on its own:
// hmi/dialogs/panel_list_dialog_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_panels.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/panel_list_dialog.h"
#include "hmi/dialogs/panel_list_dialog_testing.h"
#include "hmi/panels/panel_window.h"
#include "platform/controls/control_constants.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace main_frame_panel_list_test {

using namespace hmi;
using namespace hmi::panel_list_dialog_testing;
using platform::WindowId;

// ---- The real main window --------------------------------------------------------------------------------

class Session : public IUserSession {
 public:
  // Read from the field at each call, so a test can change the user's level while the frame runs.
  int32_t CurrentAccessLevel() const override { return level; }
  bool CanCurrentUserConfigure() const override { return true; }
  int32_t level = 100;
};

// Builds the real main window over a copied project and the real panel system, with only the user
// session replaced.
class PanelListMainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper ends only that helper; the wrapper makes it end SetUp too,
    // before later steps work on a half-made window.
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    platform::clearDialogLog();
    // The project must lie on the panel's storage before ReadProjectFolder is pointed at it.
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-list"}, panel_.root()), "");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    MainFrameServices services;
    services.panelSystem = &system_;
    services.session = &session_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 4));
    main_frame_testing::PumpMessages();
  }
  void TearDown() override { main_frame_testing::EndPanelTest(frame_, scope_); }
  IPanel* Panel(std::u16string_view name) { return frame_->m_panels.panelList->FindByName(name); }
  // Needs the panel's open mark, a window that belongs to a CPanelWnd and a handle that is still a
  // live window, so a mark left without its window does not count.
  bool HasWindow(std::u16string_view name) {
    IPanel* panel = Panel(name);
    CPanelWnd* window = panel ? CPanelWnd::FromPanelWindow(panel->window.get()) : nullptr;
    return panel != nullptr && panel->open != 0 && window != nullptr && platform::isWindow(window->Handle());
  }

  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  CPanelSystem system_;
  Session session_;
  // Declared last and so destroyed first, while the panel system and the session it was given by
  // address still exist.
  std::unique_ptr<CMainFrame> frame_;
};

// The four cases share one frame, so each starts by closing what the one before it opened; two
// further lists at a higher level follow.
TEST_F(PanelListMainWindowTest, TheChosenPanelOpensInAWindowOfItsOwn) {
  const std::u16string missing = CStringTable::Get(kTextMissingPanelName);
  struct Case {
    const char* what;
    Move move;
    std::u16string name;
    bool byMessage;       // WMR_PANELLIST rather than the menu command
    bool renameToMissing; // the panel bears the name of a panel whose file was missing
    std::vector<std::u16string> listed;
    bool opens;
  };
  const Case cases[] = {
      {"OK on Main", Move::kSelectAndOk, u"Main", false, false, {u"Alarms", u"Main"}, true},
      {"a double-click on Alarms, by message", Move::kDoubleClick, u"Alarms", true, false, {u"Alarms", u"Main"}, true},
      {"Cancel opens nothing", Move::kSelectAndCancel, u"Main", false, false, {u"Alarms", u"Main"}, false},
      {"a panel named as a missing file is chosen but not opened", Move::kSelectAndOk, missing, false, true,
       {missing, u"Main"}, false},
  };
  // Kept by pointer, because the last case renames this panel and it can then no longer be looked
  // up as Alarms.
  IPanel* alarms = Panel(u"Alarms");
  ASSERT_NE(alarms, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An open panel is not listed: without this, Main from the first case would be absent from the
    // list that the second case expects.
    frame_->CloseAllPanels();
    main_frame_testing::PumpMessages();
    // Set on every pass, so the name fits the case whatever the previous one left.
    alarms->name = c.renameToMissing ? missing : u"Alarms";
    IPanel* target = c.name == missing ? alarms : Panel(c.name);
    ASSERT_NE(target, nullptr);
    // Must exist before the command goes out: the send returns only when the dialog has closed, so
    // the dialog has to be answered from within.
    Responder responder([&](WindowId dialog) { return Perform(dialog, c.move, c.name); });
    if (c.byMessage) {
      frame_->SendMessage(WMR_PANELLIST);
    } else {
      frame_->SendMessage(platform::kMsgCommand, kCmdPanelList);
    }
    main_frame_testing::PumpMessages();
    // Fatal, because the names compared next mean something only if one dialog was shown.
    ASSERT_EQ(responder.dialogs, 1);
    EXPECT_EQ(responder.shown.names, c.listed);
    // No refusal (the test binary lacks the program's own resources, whose missing texts show boxes too).
    for (const Box& box : responder.boxes) {
      EXPECT_NE(box.text, CStringTable::Get(kTextChooseAPanel));
      EXPECT_NE(box.text, CStringTable::Get(kTextNoPanelToOpen));
    }
    // Checked in both directions: the cancelled case and the renamed panel must leave the mark at
    // 0.
    EXPECT_EQ(target->open != 0, c.opens);
    if (c.opens) {
      const CPanelWnd* window = CPanelWnd::FromPanelWindow(target->window.get());
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(platform::isWindow(window->Handle()));
      EXPECT_EQ(platform::windowText(window->Handle()), c.name);
    }
    // However the dialog ended, the frame must not stay marked as modal, or the next case would
    // start from a wrong state.
    EXPECT_EQ(frame_->modal, 0);
  }
  // At level 500 Service is listed too, and opens; once open it is listed no more.
  frame_->CloseAllPanels();
  main_frame_testing::PumpMessages();
  // The last case left this panel under the missing-file name, and the lists below expect Alarms
  // again.
  alarms->name = u"Alarms";
  session_.level = 500;
  {
    // The block ends this responder before the next one is set up to answer a dialog.
    Responder responder([](WindowId dialog) { return Perform(dialog, Move::kSelectAndOk, u"Service"); });
    frame_->SendMessage(WMR_PANELLIST);
    EXPECT_EQ(responder.shown.names, (std::vector<std::u16string>{u"Alarms", u"Main", u"Service"}));
    EXPECT_TRUE(HasWindow(u"Service"));
  }
  {
    // No CloseAllPanels comes between the two lists, so Service is still open and the same level
    // now shows two names instead of three.
    Responder responder([](WindowId dialog) { return Perform(dialog, Move::kNone, u""); });
    frame_->SendMessage(WMR_PANELLIST);
    EXPECT_EQ(responder.shown.names, (std::vector<std::u16string>{u"Alarms", u"Main"}));
  }
}

}  // namespace main_frame_panel_list_test
