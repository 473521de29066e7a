// The panel list dialog, answered headless by control id: which panels it lists (a table over stand-in
// panels: the open flag against the mode, the access level, the test panel in any case, the item data that
// names each entry's place in the panel list, the title of the open-panel mode) and how it ends (OK on a
// choice, a double-click, OK without a choice that keeps it open, Cancel). The real main window opening the
// chosen panel: hmi/app/main_frame_panel_list_test.cpp.
#include "hmi/dialogs/panel_list_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/app_settings.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/panel_list.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/panel_list_dialog_testing.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace panel_list_dialog_test {

using namespace hmi;
using namespace hmi::panel_list_dialog_testing;
using platform::WindowId;

// The program-wide state a run-time dialog needs: the GUI thread, the text catalogue, no message boxes.
class DialogScope {
 public:
  // ASSERT_TRUE leaves only this function when it fails, so the caller has to check for a fatal
  // failure itself.
  void Enter() {
    SetGuiThread();
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    ASSERT_TRUE(CStringTable::Load());
  }
  // Puts back the suppression callback that Enter replaced, then resets the settings and frees the
  // texts and paths, so that one test's state does not reach the next.
  void Leave() {
    SetMessageBoxSuppression(previousSuppression_);
    CAppSettings::ResetToDefaults();
    CStringTable::Free();
    FreePaths();
  }

 private:
  MessageBoxSuppression previousSuppression_ = nullptr;
};

std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

// ---- The dialog over stand-in panels ---------------------------------------------------------------------

class StandInPanel : public IPanel {
 public:
  // The three fields belong to IPanel, so they are assigned in the body; a member initializer list
  // cannot name inherited fields.
  StandInPanel(std::u16string panelName, int32_t level, bool isOpen) {
    name = std::move(panelName);
    accessLevel = level;
    open = isOpen ? 1 : 0;
  }
  std::unique_ptr<IPanel> Clone() const override {
    return std::make_unique<StandInPanel>(name, accessLevel, open != 0);
  }
};

// The defaults keep the tables short: {u"Main"} is a closed panel of level 0, and {u"Trend", 0,
// true} an open one.
struct PanelRow {
  std::u16string name;
  int32_t level = 0;
  bool open = false;
};

class PanelListDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the set-up when Enter failed, so that no window is made without the text catalogue.
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    main_ = MakeMainWindow();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when main_ is still kNoWindow, hence the test
    // before destroying.
    if (platform::isWindow(main_)) platform::destroyWindow(main_);
    scope_.Leave();
  }
  static WindowId MakeMainWindow() {
    // A function-local static runs its initializer once per process, so the class is registered
    // for the first test and reused by the later ones.
    static const bool registered = [] {
      platform::WindowClass c;
      c.name = u"PanelListDialogTestMain";
      c.proc = &platform::defWindowProc;
      return platform::registerClass(c);
    }();
    (void)registered;
    platform::CreateParams p;
    p.className = u"PanelListDialogTestMain";
    p.style = platform::kStylePopup | platform::kStyleVisible;
    p.width = 640;
    p.height = 480;
    return platform::createWindow(p);
  }
  // Replaces the whole list, so indices from an earlier fill no longer hold.
  void Fill(const std::vector<PanelRow>& rows) {
    panels_.DeleteAll();
    for (const PanelRow& row : rows) panels_.Add(std::make_unique<StandInPanel>(row.name, row.level, row.open));
  }
  // Compares exactly, case included, which tells _testpanel from _TESTPANEL. The -1 for a missing
  // name equals the start value of `chosen` in the tests.
  int32_t IndexOf(std::u16string_view name) const {
    for (int32_t i = 0; i < panels_.GetCount(); ++i) {
      if (panels_.At(i)->name == name) return i;
    }
    return -1;
  }

  DialogScope scope_;
  WindowId main_ = platform::kNoWindow;
  CPanelArray panels_;
};

// Each case opens the dialog, lets the responder record what it shows, and cancels it. The
// expectations then run on that record, since the window is gone once DoModal returns.
TEST_F(PanelListDialogTest, ListsThePanelsOfTheModeThatTheLevelReachesButNeverTheTestPanel) {
  struct Case {
    const char* what;
    std::vector<PanelRow> panels;
    int32_t level;
    int32_t mode;
    std::vector<std::u16string> listed;  // in panel-list order
  };
  // Indices run from 0 (Main) to 6 (Setup). At level 100 in mode 0, Service (500) is too high and
  // the last three are open, which leaves Main and Alarms; in mode 1 only Trend passes, as Setup
  // needs 1000.
  const std::vector<PanelRow> project = {{u"Main"},          {u"_testpanel"},  {u"Alarms"},
                                         {u"Service", 500},  {u"Trend", 0, true}, {u"_TESTPANEL", 0, true},
                                         {u"Setup", 1000, true}};
  const Case cases[] = {
      {"closed panels up to the level, the test panel in lower case left out", project, 100, 0, {u"Alarms", u"Main"}},
      {"a level equal to the panel's lists it", project, 500, 0, {u"Alarms", u"Main", u"Service"}},
      {"a level below every panel's lists nothing", project, -1, 0, {}},
      {"mode 1: the open panels, the test panel in upper case left out", project, 100, 1, {u"Trend"}},
      {"any mode but 0 lists the open ones", project, 1000, 7, {u"Setup", u"Trend"}},
      {"every panel open: mode 0 lists nothing", {{u"A", 0, true}, {u"B", 0, true}}, 999, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(c.panels);
    int32_t chosen = -1;
    // Made anew for each case, so its counters start at zero, and its destructor puts the previous
    // responder back at the end of the turn.
    Responder responder([](WindowId) { return platform::kIdCancel; });
    CPanelListDialog dialog(main_, panels_, c.level, &chosen, c.mode);
    EXPECT_EQ(dialog.DoModal(), platform::kIdCancel);
    // Fatal on purpose: without exactly one answered dialog, `shown` would not describe this case.
    ASSERT_EQ(responder.dialogs, 1);
    const Shown& shown = responder.shown;
    EXPECT_EQ(shown.names, c.listed);
    ASSERT_EQ(shown.data.size(), c.listed.size());
    // For the first case, Alarms must carry 2 and Main 0, their places in the panel array rather
    // than in the list box.
    for (size_t i = 0; i < c.listed.size(); ++i) EXPECT_EQ(shown.data[i], IndexOf(c.listed[i])) << U8(c.listed[i]);
    EXPECT_TRUE(shown.listFocused);
    if (c.mode != 0) {
      EXPECT_EQ(shown.title, CStringTable::Get(kTextOpenPanelsTitle));
    } else {
      // Mode 0 keeps the template's own title, so the test asks only that it is present and
      // differs from the open-panel title.
      EXPECT_NE(shown.title, CStringTable::Get(kTextOpenPanelsTitle));
      EXPECT_FALSE(shown.title.empty());
    }
    EXPECT_EQ(chosen, -1);
    EXPECT_TRUE(responder.boxes.empty());
  }
}

// Drives the dialog through RunPanelListDialog, so mode 0 applies and the open panel in the list
// is never offered.
TEST_F(PanelListDialogTest, EndsWithTheChosenPanelsIndexOrStaysOpenWithoutAChoice) {
  struct Case {
    const char* what;
    Move move;
    std::u16string name;
    intptr_t result;
    std::u16string chosen;  // empty: the index is left as it was
    bool refusal;           // text 11048 shown
  };
  const Case cases[] = {
      {"OK on a choice", Move::kSelectAndOk, u"Main", platform::kIdOk, u"Main", false},
      {"a double-click chooses at once", Move::kDoubleClick, u"Alarms", platform::kIdOk, u"Alarms", false},
      {"OK without a choice is refused and the dialog stays open", Move::kOkWithoutChoice, u"", platform::kIdCancel,
       u"", true},
      {"Cancel after a choice", Move::kSelectAndCancel, u"Main", platform::kIdCancel, u"", false},
  };
  // One fill serves all cases, as the dialog only reads the panels. Choosing Main must give 0 and
  // Alarms 1.
  Fill({{u"Main"}, {u"Alarms"}, {u"Zone"}, {u"Open", 0, true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t chosen = -1;
    Responder responder([&](WindowId dialog) { return Perform(dialog, c.move, c.name); });
    // The function reduces the dialog's result to a bool, so the expected button is reduced in the
    // same way.
    EXPECT_EQ(RunPanelListDialog(main_, panels_, 0, &chosen), c.result == platform::kIdOk);
    EXPECT_EQ(chosen, c.chosen.empty() ? -1 : IndexOf(c.chosen));
    // Fatal, because the lines below read the first box.
    ASSERT_EQ(responder.boxes.size(), c.refusal ? 1u : 0u);
    if (c.refusal) {
      EXPECT_EQ(responder.boxes[0].text, CStringTable::Get(kTextChooseAPanel));
      // The mask drops the button bits, so only the icon is compared.
      EXPECT_EQ(responder.boxes[0].type & platform::kMessageBoxIconMask, platform::kMessageBoxIconInformation);
    }
  }
}

}  // namespace panel_list_dialog_test
