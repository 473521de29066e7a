// The panel list dialog, answered headless by control id: which panels it lists (a table over stand-in
// panels: the open flag against the mode, the access level, the test panel in any case, the item data that
// names each entry's place in the panel list, the title of the open-panel mode), how it ends (OK on a
// choice, a double-click, OK without a choice that keeps it open, Cancel), and the real main window over
// CPanelSystem opening the chosen panel of a generated project (testdata/make_panel_list_project.py).
#include "hmi/dialogs/panel_list_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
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
#include "hmi/dialogs/entry_testing.h"
#include "hmi/panels/panel_window.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace panel_list_dialog_test {

using namespace hmi;
using platform::WindowId;

std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

// ---- Driving the dialog ---------------------------------------------------------------------------------

// What the dialog showed when it opened: its title, its entries with their item data, whether the list had
// the focus.
struct Shown {
  std::u16string title;
  std::vector<std::u16string> names;
  // Same order as names, so data[i] belongs to names[i]. Both come from one pass over the rows in
  // Read.
  std::vector<int32_t> data;
  bool listFocused = false;
};

// Asks the controls themselves by message, so it reports what the list box really holds rather
// than what the dialog class believes. The responder calls it before the act, which makes the
// result the state at opening.
Shown Read(WindowId dialog) {
  Shown shown;
  shown.title = platform::windowText(dialog);
  const WindowId list = platform::getDlgItem(dialog, kPanelListBox);
  const auto count = platform::sendMessage(list, platform::kListBoxMsgGetCount);
  for (platform::LResult i = 0; i < count; ++i) {
    const auto length = platform::sendMessage(list, platform::kListBoxMsgGetTextLen, static_cast<platform::WParam>(i));
    // The text length leaves out the terminator, but the text message writes it too. "Main"
    // reports 4, gets a buffer of 5 characters and is cut back to 4 below. A negative length, the
    // control's error answer, counts as 0.
    std::u16string text(static_cast<size_t>(length < 0 ? 0 : length) + 1, u'\0');
    platform::sendMessage(list, platform::kListBoxMsgGetText, static_cast<platform::WParam>(i),
                          reinterpret_cast<platform::LParam>(text.data()));
    text.resize(static_cast<size_t>(length < 0 ? 0 : length));
    shown.names.push_back(text);
    shown.data.push_back(static_cast<int32_t>(
        platform::sendMessage(list, platform::kListBoxMsgGetItemData, static_cast<platform::WParam>(i))));
  }
  shown.listFocused = platform::focusWindow() == list;
  return shown;
}

// Selects the entry of that text (none for an empty text), as a click on it does.
void Select(WindowId dialog, std::u16string_view name) {
  const WindowId list = platform::getDlgItem(dialog, kPanelListBox);
  const std::u16string text(name);
  // An empty name goes straight to -1, which as a selection index clears the choice. The exact
  // search starts after row -1, that is from the top. A name that isn't in the list also gives -1
  // and so leaves nothing selected.
  const platform::LResult i =
      name.empty() ? -1
                   : platform::sendMessage(list, platform::kListBoxMsgFindStringExact, static_cast<platform::WParam>(-1),
                                           reinterpret_cast<platform::LParam>(text.c_str()));
  platform::sendMessage(list, platform::kListBoxMsgSetCurSel, static_cast<platform::WParam>(i));
  // As with a Win32 list box, setting the selection by message does not notify the parent. A real
  // click would, so the notification is sent by hand for the dialog to react as it does to an
  // operator.
  platform::sendMessage(dialog, platform::kMsgCommand,
                        platform::makeCommand(kPanelListBox, platform::kListBoxNotifySelChange),
                        platform::toLParam(list));
}

// Builds the command message a control sends to its parent: control id and notification code
// packed in the first parameter, the control's window in the second.
void Notify(WindowId dialog, int control, int code) {
  platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(control, code),
                        platform::toLParam(platform::getDlgItem(dialog, control)));
}

// One operator move in the open dialog.
enum class Move { kNone, kSelectAndOk, kDoubleClick, kOkWithoutChoice, kSelectAndCancel };

struct Box {
  std::u16string text;
  uint32_t type = 0;
};

// Answers the panel list dialog (template 251) once it is open with `act`, which returns the button to press
// then (0: none, the act ended the dialog); message boxes are kept and answered with their default button; any
// other dialog is cancelled. Message boxes are not suppressed.
class Responder {
 public:
  using Act = std::function<int(WindowId dialog)>;
  // Both hooks are global, so the former ones are kept for the destructor to put back. The
  // installed callback holds this object's address: the responder must stay where it was built and
  // outlive each dialog it answers.
  explicit Responder(Act act) : act_(std::move(act)) {
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 0; });
    previous_ = platform::setDialogResponder([this](const platform::DialogQuery& query)
                                                 -> std::optional<platform::DialogAnswer> {
      // Taken before the template check, so a box shown by the dialog while the act is running is
      // recorded too. That is how the refused OK becomes visible to the tests.
      if (query.kind == platform::DialogKind::kMessageBox) {
        boxes.push_back({query.text, query.type});
        return platform::DialogAnswer{};
      }
      platform::DialogAnswer answer;
      // Set before the template is looked at, so a dialog the test did not expect ends at once
      // instead of waiting for an operator who is not there.
      answer.button = platform::kIdCancel;
      if (!(query.templateId.isNumber() && query.templateId.number() == kPanelListTemplate)) return answer;
      ++dialogs;
      const WindowId dialog = entry_testing::FindDialog(kPanelListBox);
      // Must come before the act: the act moves the selection, and after a double-click the dialog
      // has already ended and its list can no longer be asked.
      shown = Read(dialog);
      // A button id is pressed for the act. With 0 no button is pressed, which suits an act that
      // has ended the dialog itself.
      answer.button = act_(dialog);
      return answer;
    });
  }
  // The case loops build one responder per pass. Putting the hooks back here gives the next pass
  // its counters at zero and an empty list of boxes.
  ~Responder() {
    platform::setDialogResponder(std::move(previous_));
    SetMessageBoxSuppression(previousSuppression_);
  }

  int dialogs = 0;
  Shown shown;
  std::vector<Box> boxes;

 private:
  Act act_;
  platform::DialogResponder previous_;
  MessageBoxSuppression previousSuppression_ = nullptr;
};

// Does the move; the button that follows it in the responder.
int Perform(WindowId dialog, Move move, std::u16string_view name) {
  switch (move) {
    case Move::kNone:
      return platform::kIdCancel;
    case Move::kSelectAndOk:
      Select(dialog, name);
      return platform::kIdOk;
    case Move::kDoubleClick:
      Select(dialog, name);
      // The notification names the control and the code but no entry, so the entry has to be
      // selected first. The dialog ends itself on this message, hence the 0 that presses no
      // button.
      Notify(dialog, kPanelListBox, platform::kListBoxNotifyDoubleClick);
      return 0;
    case Move::kOkWithoutChoice:
      // OK refused: the dialog stays open, so the Cancel that follows ends it.
      Notify(dialog, platform::kIdOk, platform::kButtonNotifyClicked);
      return platform::kIdCancel;
    case Move::kSelectAndCancel:
      Select(dialog, name);
      return platform::kIdCancel;
  }
  return platform::kIdCancel;
}

// ---- The dialog over stand-in panels ---------------------------------------------------------------------

class StandInPanel : public IPanel {
 public:
  // Fills fields inherited from IPanel. Only the name, the access level and the open flag are set,
  // as the tests vary nothing else about a panel.
  StandInPanel(std::u16string panelName, int32_t level, bool isOpen) {
    name = std::move(panelName);
    accessLevel = level;
    open = isOpen ? 1 : 0;
  }
  std::unique_ptr<IPanel> Clone() const override {
    return std::make_unique<StandInPanel>(name, accessLevel, open != 0);
  }
};

// The defaults describe a closed panel at level 0, so a table row such as {u"Main"} needs only the
// name.
struct PanelRow {
  std::u16string name;
  int32_t level = 0;
  bool open = false;
};

class PanelListDialogTest : public ::testing::Test {
 protected:
  // When entering the scope fails, the main window is never made and the test body does not run.
  // TearDown still does, which is why it asks whether the window exists before destroying it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    main_ = MakeMainWindow();
  }
  void TearDown() override {
    if (platform::isWindow(main_)) platform::destroyWindow(main_);
    scope_.Leave();
  }
  static WindowId MakeMainWindow() {
    // A function-local static runs its initialiser once per process. The fixture is built anew for
    // each test, and registering the same class name again would be refused.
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
  // The first test refills one array for each case, so the panels of the case before have to go
  // first.
  void Fill(const std::vector<PanelRow>& rows) {
    panels_.DeleteAll();
    for (const PanelRow& row : rows) panels_.Add(std::make_unique<StandInPanel>(row.name, row.level, row.open));
  }
  // The place is looked up rather than taken from the table row, since the array has an order of
  // its own: Main stands before Alarms in the rows but after it in the list. The comparison minds
  // case, so the two spellings of the test panel stay distinct.
  int32_t IndexOf(std::u16string_view name) const {
    for (int32_t i = 0; i < panels_.GetCount(); ++i) {
      if (panels_.At(i)->name == name) return i;
    }
    return -1;
  }

  main_frame_testing::PanelTestScope scope_;
  WindowId main_ = platform::kNoWindow;
  CPanelArray panels_;
};

// Runs the dialog class directly, because the mode is a constructor argument, and cancels it each
// time. Only what it showed at opening matters here.
TEST_F(PanelListDialogTest, ListsThePanelsOfTheModeThatTheLevelReachesButNeverTheTestPanel) {
  struct Case {
    const char* what;
    std::vector<PanelRow> panels;
    int32_t level;
    int32_t mode;
    std::vector<std::u16string> listed;  // in panel-list order
  };
  // Closed are Main, _testpanel, Alarms and Service, open are Trend, _TESTPANEL and Setup. At
  // level 100 in mode 0 the closed four lose Service, which needs 500, and the test panel, leaving
  // Alarms and Main. At level 1000 in mode 7 the open three lose only the test panel, as Setup
  // needs exactly 1000.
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
    // -1 is no valid place in the list, so finding it unchanged afterwards proves that Cancel
    // wrote nothing.
    int32_t chosen = -1;
    Responder responder([](WindowId) { return platform::kIdCancel; });
    CPanelListDialog dialog(main_, panels_, c.level, &chosen, c.mode);
    EXPECT_EQ(dialog.DoModal(), platform::kIdCancel);
    ASSERT_EQ(responder.dialogs, 1);
    const Shown& shown = responder.shown;
    EXPECT_EQ(shown.names, c.listed);
    // Stops the test before the loop below could index past the end of a shorter list.
    ASSERT_EQ(shown.data.size(), c.listed.size());
    // Row and place differ as soon as a panel ahead of the entry is left out. The item data
    // therefore has to carry the place, or the caller would open the wrong panel.
    for (size_t i = 0; i < c.listed.size(); ++i) EXPECT_EQ(shown.data[i], IndexOf(c.listed[i])) << U8(c.listed[i]);
    EXPECT_TRUE(shown.listFocused);
    // Mode 0 must keep a title of its own. It is checked only to be filled and different, while
    // the other modes take theirs from the string table.
    if (c.mode != 0) {
      EXPECT_EQ(shown.title, CStringTable::Get(kTextOpenPanelsTitle));
    } else {
      EXPECT_NE(shown.title, CStringTable::Get(kTextOpenPanelsTitle));
      EXPECT_FALSE(shown.title.empty());
    }
    EXPECT_EQ(chosen, -1);
    EXPECT_TRUE(responder.boxes.empty());
  }
}

// Goes through RunPanelListDialog, which turns the dialog's result into true for OK and false for
// anything else, and writes the chosen index only on OK.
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
  // Open is already open, so by the rule of mode 0 it is not offered. It still takes a place in
  // the array, and the indexes are counted with it.
  Fill({{u"Main"}, {u"Alarms"}, {u"Zone"}, {u"Open", 0, true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t chosen = -1;
    Responder responder([&](WindowId dialog) { return Perform(dialog, c.move, c.name); });
    EXPECT_EQ(RunPanelListDialog(main_, panels_, 0, &chosen), c.result == platform::kIdOk);
    EXPECT_EQ(chosen, c.chosen.empty() ? -1 : IndexOf(c.chosen));
    // One box exactly for the refusal and none otherwise. The assertion also guards the access to
    // the first box below.
    ASSERT_EQ(responder.boxes.size(), c.refusal ? 1u : 0u);
    if (c.refusal) {
      EXPECT_EQ(responder.boxes[0].text, CStringTable::Get(kTextChooseAPanel));
      // The type holds button and icon bits together, so the icon is compared after masking.
      EXPECT_EQ(responder.boxes[0].type & platform::kMessageBoxIconMask, platform::kMessageBoxIconInformation);
    }
  }
}

// ---- The real main window --------------------------------------------------------------------------------

class Session : public IUserSession {
 public:
  int32_t CurrentAccessLevel() const override { return level; }
  bool CanCurrentUserConfigure() const override { return true; }
  // Public so that a test can raise it while the window is running. 100 keeps Service out of the
  // list until the last part of the test sets 500.
  int32_t level = 100;
};

class PanelListMainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    platform::clearDialogLog();
    // The copy answers with an error text, so an empty string means success.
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
  // Both signs must agree: the flag in the panel and a window that still exists. An unknown name,
  // or a panel without a window, gives false.
  bool HasWindow(std::u16string_view name) {
    IPanel* panel = Panel(name);
    CPanelWnd* window = panel ? CPanelWnd::FromPanelWindow(panel->window.get()) : nullptr;
    return panel != nullptr && panel->open != 0 && window != nullptr && platform::isWindow(window->Handle());
  }

  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  CPanelSystem system_;
  Session session_;
  // Declared last, so it is destroyed first. The frame holds pointers to the panel system and the
  // session above and must not outlive them.
  std::unique_ptr<CMainFrame> frame_;
};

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
  // The pointer stays good when the panel is renamed in the loop, whereas a search for "Alarms"
  // would then find nothing.
  IPanel* alarms = Panel(u"Alarms");
  ASSERT_NE(alarms, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A panel left open by the case before would be missing from the list and spoil the expected
    // names.
    frame_->CloseAllPanels();
    main_frame_testing::PumpMessages();
    // Renaming does not sort the list again: in the last case the renamed panel is still listed
    // ahead of Main. The other cases put the plain name back.
    alarms->name = c.renameToMissing ? missing : u"Alarms";
    IPanel* target = c.name == missing ? alarms : Panel(c.name);
    ASSERT_NE(target, nullptr);
    Responder responder([&](WindowId dialog) { return Perform(dialog, c.move, c.name); });
    // The message and the menu command must lead to the same dialog, so the table mixes them. Both
    // are sent, not posted: the dialog has been answered by the time the call returns.
    if (c.byMessage) {
      frame_->SendMessage(WMR_PANELLIST);
    } else {
      frame_->SendMessage(platform::kMsgCommand, kCmdPanelList);
    }
    main_frame_testing::PumpMessages();
    ASSERT_EQ(responder.dialogs, 1);
    EXPECT_EQ(responder.shown.names, c.listed);
    // No refusal (the test binary lacks the program's own resources, whose missing texts show boxes too).
    for (const Box& box : responder.boxes) {
      EXPECT_NE(box.text, CStringTable::Get(kTextChooseAPanel));
      EXPECT_NE(box.text, CStringTable::Get(kTextNoPanelToOpen));
    }
    // The renamed panel is chosen with OK like the others, yet its flag must stay 0. The check
    // looks at the target itself, so a panel that opened by mistake fails the case.
    EXPECT_EQ(target->open != 0, c.opens);
    if (c.opens) {
      const CPanelWnd* window = CPanelWnd::FromPanelWindow(target->window.get());
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(platform::isWindow(window->Handle()));
      EXPECT_EQ(platform::windowText(window->Handle()), c.name);
    }
    // The flag set while a dialog is up has to be cleared on each way out, or later panel commands
    // would be ignored.
    EXPECT_EQ(frame_->modal, 0);
  }
  // At level 500 Service is listed too, and opens; once open it is listed no more.
  frame_->CloseAllPanels();
  main_frame_testing::PumpMessages();
  // The last case of the table left the panel under the missing name.
  alarms->name = u"Alarms";
  session_.level = 500;
  {
    // The inner braces end this responder before the next is built, so the hooks are put back in
    // the reverse order of their setting.
    Responder responder([](WindowId dialog) { return Perform(dialog, Move::kSelectAndOk, u"Service"); });
    frame_->SendMessage(WMR_PANELLIST);
    EXPECT_EQ(responder.shown.names, (std::vector<std::u16string>{u"Alarms", u"Main", u"Service"}));
    EXPECT_TRUE(HasWindow(u"Service"));
  }
  {
    // Service is now open, and the list offers closed panels only. The level is still 500, so its
    // absence comes from the open flag and not from the level.
    Responder responder([](WindowId dialog) { return Perform(dialog, Move::kNone, u""); });
    frame_->SendMessage(WMR_PANELLIST);
    EXPECT_EQ(responder.shown.names, (std::vector<std::u16string>{u"Alarms", u"Main"}));
  }
}

}  // namespace panel_list_dialog_test
