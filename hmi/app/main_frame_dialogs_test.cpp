// The run-time dialogs with the real main window: the splash window during the start-up, the About box
// on command 102, the places of Dialog.txt that the start-up reads and the dialogs rewrite, the count of
// other modules' dialogs (WMR_MODALCOUNT) and the panel system's view of the dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/app/main_frame_dialogs.h"
#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/dialogs/about_dialog.h"
#include "hmi/dialogs/dialog_positions.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/dialogs/runtime_dialog_testing.h"
#include "platform/controls/responder.h"
#include "platform/time/sim_clock.h"
#include "platform/window/screen.h"

namespace main_frame_dialogs_test {

using namespace hmi;
using namespace hmi::startup_testing;
namespace fs = std::filesystem;
using platform::WindowId;

// Binary mode keeps the \r\n pairs, so the tests can compare exact bytes.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the real main window on a simulated clock. Dialog positions are global state, so they are
// reset both before and after a test to keep places from leaking into the next one.
class FrameDialogsTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    platform::setClock(&clock_);
    ResetDialogPositionsForTesting();
  }
  void TearDown() override {
    // The frame fixture goes first, while the simulated clock is still installed; the clock is a
    // member, so it must be uninstalled before the fixture object is destroyed.
    FrameFixture::TearDown();
    ResetDialogPositionsForTesting();
    platform::setClock(nullptr);
  }
  // A main window whose start-up is its own (no start-up services: the real splash window), with the
  // GUI shown or hidden and with or without a '^' parameter. Every start-up step announced is traced,
  // with the text the splash window's status line held just before it.
  void MakeOwnFrame(bool showGui, bool noCaret) {
    // The start-up member stays unset, which is what makes the frame use its own splash window;
    // the other services remain the fixture's.
    MainFrameServices services;
    services.close = &close_;
    services.devices = &devices_;
    services.scripts = &scripts_;
    services.runTime = &runTime_;
    services.dataLog = &dataLog_;
    services.trace = [this](std::string_view what) {
      trace_.emplace_back(what);
      // Matches only at position 0, so this is a starts-with test. The status line is read during
      // the announcement, before the step's own text replaces it.
      if (what.rfind("show ", 0) == 0) statusBefore_.push_back(StatusLine());
    };
    // The constructor takes noCaret before showGui, the reverse of this helper's parameters. A
    // failed assertion leaves only the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    frame_ = std::make_unique<CMainFrame>(noCaret, showGui, false, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
  }
  WindowId AboutWindow() const {
    return frame_ && frame_->m_about.aboutBox ? frame_->m_about.aboutBox->GetSafeHwnd() : platform::kNoWindow;
  }
  std::u16string StatusLine() const {
    const WindowId about = AboutWindow();
    return about == platform::kNoWindow ? u"<none>" : platform::getDlgItemText(about, kAboutStatusControl);
  }
  bool Shows(int control) const {
    // The control's own visible style bit counts as well, so a control switched on inside a window
    // that is not itself visible is still reported as shown.
    return platform::isWindowVisible(platform::getDlgItem(AboutWindow(), control)) ||
           (platform::windowLong(platform::getDlgItem(AboutWindow(), control), platform::kWindowLongStyle) &
            platform::kStyleVisible) != 0;
  }
  // Lets `ms` pass on the simulated clock and handles what became due.
  void Pass(uint64_t ms) {
    // The clock counts nanoseconds: 999 ms advances it by 999000000.
    clock_.advance(ms * 1000000);
    main_frame_testing::PumpMessages();
  }

  platform::SimClock clock_;
  std::vector<std::u16string> statusBefore_;
};

TEST_F(FrameDialogsTest, SplashNamesEveryStartupStepInOrderAndClosesAfterTheStartup) {
  struct Case {
    const char* name;
    bool showGui;
    bool noCaret;
    bool splash;
  };
  // The splash needs both conditions, so each of the other two cases breaks just one of them.
  const Case cases[] = {
      {"GUI shown, no '^' parameter", true, true, true},
      {"GUI hidden", false, true, false},
      {"a '^' parameter", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProject({});
    trace_.clear();
    statusBefore_.clear();
    ASSERT_NO_FATAL_FAILURE(MakeOwnFrame(c.showGui, c.noCaret));
    frame_->SendMessage(platform::kMsgCommand, kCmdStartup, 0);
    ASSERT_TRUE(frame_->IsStarted());
    const std::vector<uint32_t> shown = Shown();
    // Guards against a start-up that announces next to nothing, with which the comparisons below
    // would prove little.
    ASSERT_GE(shown.size(), 5u);
    if (!c.splash) {
      EXPECT_EQ(AboutWindow(), platform::kNoWindow);
      EXPECT_EQ(statusBefore_, std::vector<std::u16string>(shown.size(), u"<none>"));
    } else {
      // Before each step the line shows the step before it; at the end, the last step.
      std::vector<std::u16string> seen(statusBefore_.begin() + 1, statusBefore_.end());
      // With steps A, B, C the recorded lines are "", A, B. Dropping the first and appending the
      // final line gives A, B, C, which must equal the announced texts.
      seen.push_back(StatusLine());
      std::vector<std::u16string> expected;
      for (uint32_t id : shown) expected.emplace_back(CStringTable::Get(id));
      EXPECT_EQ(statusBefore_.front(), u"");
      EXPECT_EQ(seen, expected);
      EXPECT_TRUE(Shows(kAboutStatusControl));
      EXPECT_FALSE(Shows(platform::kIdOk));
      // The splash is opened with 0 seconds yet still has a timer: the window must survive 999 ms
      // and be gone at 1000 ms.
      EXPECT_NE(frame_->m_about.aboutBox->TimerId(), 0);
      // The first timer message after the start-up closes it.
      Pass(999);
      EXPECT_NE(AboutWindow(), platform::kNoWindow);
      Pass(1);
      EXPECT_EQ(frame_->m_about.aboutBox, nullptr);
      EXPECT_EQ(frame_->modal, 0);
    }
    StopTickThread();
    frame_.reset();
    // The splash must have given its count back, or the next case would start with an open dialog
    // on record.
    EXPECT_EQ(OpenRuntimeDialogCount(), 0);
  }
}

TEST_F(FrameDialogsTest, CommandAboutOpensTheBoxUntilOkWithoutTimer) {
  WriteProject({});
  ASSERT_NO_FATAL_FAILURE(MakeOwnFrame(true, true));
  frame_->SendMessage(platform::kMsgCommand, kCmdAboutBox, 0);
  // Kept in a local because AboutWindow() answers kNoWindow once the box is deleted, and the old
  // handle is checked again below.
  const WindowId about = AboutWindow();
  ASSERT_NE(about, platform::kNoWindow);
  EXPECT_EQ(frame_->m_about.aboutBox->TimerId(), 0);
  EXPECT_TRUE(Shows(platform::kIdOk));
  EXPECT_FALSE(Shows(kAboutStatusControl));
  EXPECT_FALSE(Shows(kAboutSplashTextControl));
  EXPECT_EQ(platform::getDlgItemText(about, kAboutVersionControl), u"Version 1.0");
  EXPECT_EQ(platform::getDlgItemText(about, kAboutNoticeControl), u"Vantor Runtime operator panel software");
  EXPECT_EQ(platform::getDlgItemText(about, kAboutNoticeMoreControl), u"all rights reserved");
  EXPECT_NE(platform::sendDlgItemMessage(about, kAboutLogoControl, platform::kStaticMsgGetImage,
                                         platform::kImageBitmap),
            0);
  // A minute later it is still there; a second request makes no second box.
  Pass(60000);
  frame_->SendMessage(platform::kMsgCommand, kCmdAboutBox, 0);
  EXPECT_EQ(AboutWindow(), about);
  EXPECT_EQ(OpenRuntimeDialogCount(), 1);
  // OK closes it through command 151.
  platform::sendMessage(about, platform::kMsgCommand, platform::kIdOk, 0);
  EXPECT_EQ(frame_->m_about.aboutBox, nullptr);
  EXPECT_FALSE(platform::isWindow(about));
  EXPECT_EQ(OpenRuntimeDialogCount(), 0);
  // 151 without a box does nothing; the box opens again.
  frame_->SendMessage(platform::kMsgCommand, kCmdCloseAboutBox, 0);
  // Opening succeeds only if the modal flag is still 0 after the close command without a box.
  frame_->SendMessage(platform::kMsgCommand, kCmdAboutBox, 0);
  EXPECT_NE(AboutWindow(), platform::kNoWindow);
  platform::sendMessage(AboutWindow(), platform::kMsgClose, 0, 0);  // the close box cancels
  EXPECT_EQ(frame_->m_about.aboutBox, nullptr);
}

TEST_F(FrameDialogsTest, NoticeWithoutCommaLeavesTheSecondLineEmpty) {
  WriteProject({});
  ASSERT_NO_FATAL_FAILURE(MakeOwnFrame(true, true));
  struct Case {
    std::u16string notice;
    std::u16string first;
    std::u16string rest;
  };
  // Only the first comma splits: "A, b, c" gives "A" and "b, c". The blank after it is optional,
  // and a lone comma leaves both lines empty.
  const Case cases[] = {
      {u"Vantor Runtime", u"Vantor Runtime", u""},
      {u"A, b, c", u"A", u"b, c"},
      {u"A,b", u"A", u"b"},
      {u",", u"", u""},
  };
  for (const Case& c : cases) {
    // Built directly rather than through AboutModule, so aboutBox stays null and the dialog ends
    // with its loop pass.
    CAboutDialog dialog(frame_->GetSafeHwnd(), u"v", c.notice, 0, 0);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(platform::getDlgItemText(dialog.GetSafeHwnd(), kAboutNoticeControl), c.first);
    EXPECT_EQ(platform::getDlgItemText(dialog.GetSafeHwnd(), kAboutNoticeMoreControl), c.rest);
  }
  EXPECT_EQ(WidenAboutText("\xA9 2024 A\xE9"), u" 2024 A\u00E9");
}

// A runtime dialog on a template of the text catalogue with a title that keys its place.
class PlacedDialog : public CRuntimeDialog {
 public:
  explicit PlacedDialog(WindowId owner) : CRuntimeDialog(owner, 252, kTextMessageCaption) {}
  platform::Rect placed;
  bool emptyCaption = false;

 protected:
  bool OnInitDialog() override {
    // Cleared before the base class runs, so its initialisation already sees the empty title.
    if (emptyCaption) platform::setWindowText(GetSafeHwnd(), u"");
    const bool result = CRuntimeDialog::OnInitDialog();
    // Read after the base initialisation, so it holds the place the dialog was given, before a
    // test moves it.
    placed = platform::windowRect(GetSafeHwnd());
    return result;
  }
};

using dialog_testing::MoveAndPress;
using dialog_testing::RunDialog;

TEST_F(FrameDialogsTest, PlacesOfDialogTxtAreReadAtStartupSavedOnOkAndCancelAndReused) {
  WriteProject({});
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // start-up reads it. The title in quotes matches the caption of PlacedDialog.
  std::ofstream(project_ / "Dialog.txt", std::ios::binary) << "300\r\n\"Runtime Message\" 5 5\r\n";
  const platform::Size screen = platform::screenSize();
  struct Case {
    const char* name;
    int x, y;
    int button;
    int savedX, savedY;
    bool reopensThere;
  };
  // Negative coordinates are saved as 0: (-5, 20) becomes (0, 20) and (-5, -5) becomes (0, 0). A
  // saved (0, 0) does not reopen there; the dialog is centred instead. Button 0 skips the move and
  // tests the place from the file alone.
  const Case cases[] = {
      {"read at start-up", 0, 0, 0, 5, 5, true},
      {"left of the screen, OK", -5, 20, platform::kIdOk, 0, 20, true},
      {"above and left, Cancel", -5, -5, platform::kIdCancel, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start: the start-up reads Dialog.txt.
    FreeDialogPositions();
    // The hidden GUI keeps the splash out, so the dialogs under test are the only ones opened.
    ASSERT_NO_FATAL_FAILURE(MakeOwnFrame(false, true));
    frame_->SendMessage(platform::kMsgCommand, kCmdStartup, 0);
    ASSERT_TRUE(frame_->IsStarted());
    // Clears any earlier request, so the check below can only see the one made when the dialog is
    // constructed.
    frame_->ClearTickPause();
    if (c.button != 0) {
      PlacedDialog dialog(frame_->GetSafeHwnd());
      EXPECT_TRUE(frame_->TickPauseRequested());  // the dialog announced itself (command 153)
      const intptr_t result = RunDialog(dialog, [&](WindowId w) { return MoveAndPress(w, c.x, c.y, c.button); });
      EXPECT_EQ(result, c.button);
      // The first line of the file must survive the rewrite, and Cancel must save the place just
      // as OK does.
      EXPECT_EQ(ReadFile(project_ / "Dialog.txt"), "300\r\n\"Runtime Message\" " + std::to_string(c.savedX) + " " +
                                                       std::to_string(c.savedY) + "\r\n");
      StopTickThread();
      frame_.reset();
      // Forgets the places in memory, so the second start-up has to take them from the rewritten
      // file.
      FreeDialogPositions();
      ASSERT_NO_FATAL_FAILURE(MakeOwnFrame(false, true));
      frame_->SendMessage(platform::kMsgCommand, kCmdStartup, 0);
    }
    PlacedDialog again(frame_->GetSafeHwnd());
    RunDialog(again, [](WindowId) { return platform::kIdOk; });
    if (c.reopensThere) {
      EXPECT_EQ(again.placed.left, c.savedX);
      EXPECT_EQ(again.placed.top, c.savedY);
    } else {
      // Centred means half of the space left over: a 300 wide dialog on a 1000 wide screen starts
      // at 350.
      EXPECT_EQ(again.placed.left, (screen.cx - again.placed.width()) / 2);
      EXPECT_EQ(again.placed.top, (screen.cy - again.placed.height()) / 2);
    }
    StopTickThread();
    frame_.reset();
  }
}

TEST_F(FrameDialogsTest, OtherModulesDialogsCountAndThePanelSystemClosesTheListedOnes) {
  WriteProject({});
  ASSERT_NO_FATAL_FAILURE(MakeOwnFrame(false, true));
  CPanelSystem panels;
  EXPECT_EQ(panels.OpenDialogCount(), 0);
  frame_->SendMessage(WMR_MODALCOUNT, 1, 0);
  // Any non-zero wParam adds exactly 1, so 1 and 7 together make 2, and two zeros bring the count
  // back to 0.
  frame_->SendMessage(WMR_MODALCOUNT, 7, 0);
  EXPECT_EQ(panels.OpenDialogCount(), 2);
  frame_->SendMessage(WMR_MODALCOUNT, 0, 0);
  frame_->SendMessage(WMR_MODALCOUNT, 0, 0);
  EXPECT_EQ(panels.OpenDialogCount(), 0);

  PlacedDialog dialog(frame_->GetSafeHwnd());
  dialog.emptyCaption = true;  // listed
  int32_t countDuring = 0;
  // Runs while the dialog is open. The callback itself returns 0, so the kIdCancel expected below
  // has to come from CloseOpenDialogs.
  const intptr_t result = RunDialog(dialog, [&](WindowId) {
    countDuring = panels.OpenDialogCount();
    panels.CloseOpenDialogs();
    return 0;
  });
  EXPECT_EQ(countDuring, 1);
  EXPECT_EQ(result, platform::kIdCancel);
  // A closed dialog must also leave the list, which would otherwise keep an entry for a window
  // that is gone.
  EXPECT_TRUE(OpenDialogList().empty());
}

}  // namespace main_frame_dialogs_test
