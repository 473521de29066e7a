// The run-time dialog base over a text library of the test's own (templates and texts written to a
// scratch resource folder): the count, the remembered places in Dialog.txt, the open-dialog list and its
// caption rule, the closing with the panel and the notice to the main window. Dialogs are answered by the
// responder's hook, which sees the dialog after its initialisation and may move it before it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/services/dialog_services.h"
#include "hmi/dialogs/dialog_positions.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/dialogs/runtime_dialog_testing.h"
#include "platform/controls/responder.h"
#include "platform/resource/resource.h"
#include "platform/testing/test_support.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
using platform::Rect;
using platform::WindowId;

// Must equal the number in the [dialog 900] section of kLibrary, from which the dialogs of these
// tests are built.
constexpr uint32_t kTemplate = 900;
constexpr int32_t kTitlePositioned = 7001;
// The ids 7002 and 7003 differ but carry the same text, which shows that a place is keyed by the
// text and not by the id.
constexpr int32_t kTitleSharedA = 7002;
constexpr int32_t kTitleSharedB = 7003;

// "Test dialog" is not a closable caption, so a dialog that keeps its template caption stays out
// of the open-dialog list; 18001 and 40038 supply two captions that are closable.
constexpr const char* kLibrary = R"(
[texts]
7001 = "Positioned dialog"
7002 = "Shared place"
7003 = "Shared place"
18001 = "Alarm Display"
40038 = "Trend Settings"
6300 = "Runtime Message"
[dialog 900]
caption = "Test dialog"
size = 200, 100
style = popup, caption, sysmenu, modalframe
control = edit, 100, "", 8, 8, 180, 24, border, tabstop
control = button, 1, "OK", 8, 60, 70, 26, defpushbutton, tabstop
control = button, 2, "Cancel", 100, 60, 70, 26, tabstop
)";

// A runtime dialog that may set its caption before the base's initialisation and records where the base
// placed it and whether it listed it.
class TestDialog : public CRuntimeDialog {
 public:
  TestDialog(WindowId owner, int32_t title) : CRuntimeDialog(owner, kTemplate, title) {}
  // Kept apart from `caption`, because an empty caption is a case of its own: false leaves the
  // template's caption, true with an empty string clears it.
  bool setCaption = false;
  std::u16string caption;
  Rect placed;
  bool listed = false;
  std::vector<int> commands;

 protected:
  // The caption has to be set before the base runs, since the base decides by it whether to list
  // the window. The placement and the list entry exist only after the base returns, so they are
  // read last.
  bool OnInitDialog() override {
    if (setCaption) platform::setWindowText(GetSafeHwnd(), caption);
    const bool result = CRuntimeDialog::OnInitDialog();
    placed = platform::windowRect(GetSafeHwnd());
    const auto& list = OpenDialogList();
    listed = std::find(list.begin(), list.end(), GetSafeHwnd()) != list.end();
    return result;
  }
  bool OnCommand(int id, int, WindowId) override {
    if (id != 100) commands.push_back(id);  // not the edit control's notices
    // Unhandled, so OK and Cancel still go on to the base and end the dialog after being recorded.
    return false;
  }
};

using dialog_testing::MoveAndPress;
using dialog_testing::RunDialog;

// Binary mode keeps each \r\n as it is in the file, so the tests can compare exact bytes.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RuntimeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(panel_.root() / "res");
    // The temporary stream closes at the end of the statement, so the library is complete on disk
    // before the resource folder is set.
    std::ofstream(panel_.root() / "res" / "Textpack_VEZEV.res.txt") << kLibrary;
    platform::setResourceFolder(panel_.root() / "res");
    fs::create_directories(panel_.root() / "Project");
    ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
    // The positions are program-wide and would otherwise carry over from the test before.
    ResetDialogPositionsForTesting();
    screen_ = platform::screenSize();
  }
  void TearDown() override {
    ResetDialogPositionsForTesting();
    // Hooks capture locals of a test by reference, so none may stay installed once the test is
    // over.
    platform::setDialogResponder({});
  }
  fs::path DialogFile() const { return panel_.root() / "Project" / "Dialog.txt"; }
  void WriteDialogFile(const std::string& text) const { std::ofstream(DialogFile(), std::ios::binary) << text; }
  // The top-left corner that centring gives a dialog of the template's size.
  platform::Point Centred(const Rect& r) const {
    // Works from the size of the rectangle passed in: on a screen of 800 by 600, a dialog of 200
    // by 100 gets (300, 250).
    return {(screen_.cx - r.width()) / 2, (screen_.cy - r.height()) / 2};
  }

  qztest::TempPanel panel_;
  platform::Size screen_;
};

TEST_F(RuntimeDialogTest, CountsTheDialogsThatExistAndTheOtherModulesOnes) {
  // The count is shared by the whole program, so the test compares against a starting value
  // instead of zero.
  const int16_t before = OpenRuntimeDialogCount();
  {
    TestDialog a(platform::kNoWindow, kNoDialogTitle);
    EXPECT_EQ(OpenRuntimeDialogCount(), before + 1);
    {
      TestDialog b(platform::kNoWindow, kNoDialogTitle);
      EXPECT_EQ(OpenRuntimeDialogCount(), before + 2);
    }
    EXPECT_EQ(RunDialog(a, [](WindowId) { return platform::kIdOk; }), platform::kIdOk);
    EXPECT_EQ(OpenRuntimeDialogCount(), before + 1);  // ending is not destroying
  }
  EXPECT_EQ(OpenRuntimeDialogCount(), before);
  // Other modules' dialogs go into the same counter, without a dialog object behind them.
  AdjustRuntimeDialogCount(1);
  EXPECT_EQ(OpenRuntimeDialogCount(), before + 1);
  AdjustRuntimeDialogCount(-1);
  EXPECT_EQ(OpenRuntimeDialogCount(), before);
}

// Each row closes a dialog at a place, checks the entry in memory and the line in the file, then
// reloads the file and opens a second dialog to see where it appears.
TEST_F(RuntimeDialogTest, PlacesAreSavedOnOkCancelAndCloseAndReusedWithNegativeEdgesAtZero) {
  WriteDialogFile("300\r\n");
  LoadDialogPositions();
  struct Case {
    const char* name;
    int x, y;
    int button;  // 0: the window's close box
    bool reopensThere;
    int savedX, savedY;
  };
  // Negative coordinates are saved as 0: (-5, 20) becomes (0, 20) and is reused, while (-5, -5)
  // becomes (0, 0), which reopens centred. Only both coordinates at zero count as no place.
  const Case cases[] = {
      {"ok", 40, 30, platform::kIdOk, true, 40, 30},
      {"cancel", 60, 50, platform::kIdCancel, true, 60, 50},
      {"close box", 70, 10, 0, true, 70, 10},
      {"left of the screen", -5, 20, platform::kIdOk, true, 0, 20},
      {"above and left of the screen", -5, -5, platform::kIdOk, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog first(platform::kNoWindow, kTitlePositioned);
    const intptr_t result = RunDialog(first, [&](WindowId w) {
      if (c.button != 0) return MoveAndPress(w, c.x, c.y, c.button);
      MoveAndPress(w, c.x, c.y, 0);
      // The close message ends the dialog inside the hook, so the 0 returned next presses no
      // button and the loop finds the dialog already ended.
      platform::sendMessage(w, platform::kMsgClose);
      return 0;
    });
    EXPECT_EQ(result, c.button == platform::kIdOk ? platform::kIdOk : platform::kIdCancel);
    // Looked up by the title's text, the same key that stands in quotes in the file.
    const CDialogPosition* p = FindDialogPosition(u"Positioned dialog");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, c.savedX);
    EXPECT_EQ(p->y, c.savedY);
    // The closing \r\n belongs to the search string, so that "40 30" cannot match a line that
    // holds "40 300".
    EXPECT_NE(ReadFile(DialogFile()).find("\"Positioned dialog\" " + std::to_string(c.savedX) + " " +
                                          std::to_string(c.savedY) + "\r\n"),
              std::string::npos)
        << ReadFile(DialogFile());

    // Start-up reads the file again; the dialog opens where it was left, or centred.
    LoadDialogPositions();
    // A new object after the reload, so its place comes from the file. Its Cancel saves a place
    // again, which does not disturb the next row, as that one moves its dialog before it checks.
    TestDialog again(platform::kNoWindow, kTitlePositioned);
    RunDialog(again, [](WindowId) { return platform::kIdCancel; });
    if (c.reopensThere) {
      EXPECT_EQ(again.placed.left, c.savedX);
      EXPECT_EQ(again.placed.top, c.savedY);
    } else {
      EXPECT_EQ(again.placed.left, Centred(again.placed).x);
      EXPECT_EQ(again.placed.top, Centred(again.placed).y);
    }
  }
  // The first line, three digits and a line end, survives all the rewrites of the entries below
  // it.
  EXPECT_EQ(ReadFile(DialogFile()).substr(0, 5), "300\r\n");
}

TEST_F(RuntimeDialogTest, DialogsWithoutTitleAreCentredAndNeverSaved) {
  WriteDialogFile("300\r\n\"Positioned dialog\" 40 30\r\n");
  LoadDialogPositions();
  // Both -1 and 0 fall outside the ids above 0 that keep a place.
  for (const int32_t title : {kNoDialogTitle, 0}) {
    TestDialog dialog(platform::kNoWindow, title);
    // Moved away from the centre before OK, so a place saved by mistake would show up in the file.
    RunDialog(dialog, [](WindowId w) { return MoveAndPress(w, 90, 90, platform::kIdOk); });
    EXPECT_EQ(dialog.placed.left, Centred(dialog.placed).x);
    EXPECT_EQ(dialog.placed.top, Centred(dialog.placed).y);
  }
  EXPECT_EQ(ReadFile(DialogFile()), "300\r\n\"Positioned dialog\" 40 30\r\n");
  ASSERT_NE(FirstDialogPosition(), nullptr);
  // A null `next` on the first entry proves that the list in memory still holds just the entry
  // loaded from the file.
  EXPECT_EQ(FirstDialogPosition()->next, nullptr);
}

TEST_F(RuntimeDialogTest, TitlesWithTheSameTextShareOnePlace) {
  WriteDialogFile("300\r\n");
  LoadDialogPositions();
  TestDialog a(platform::kNoWindow, kTitleSharedA);
  RunDialog(a, [](WindowId w) { return MoveAndPress(w, 33, 44, platform::kIdOk); });
  // The file is not reloaded in between, so this dialog finds the place that the first one left in
  // memory.
  TestDialog b(platform::kNoWindow, kTitleSharedB);
  RunDialog(b, [](WindowId) { return platform::kIdOk; });
  EXPECT_EQ(b.placed.left, 33);
  EXPECT_EQ(b.placed.top, 44);
}

TEST_F(RuntimeDialogTest, StalePlacesBeyondTheScreenAreIgnoredUntilOverwritten) {
  // Columns run from 0 to cx - 1, so x = cx is the first one past the right edge.
  WriteDialogFile("300\r\n\"Positioned dialog\" " + std::to_string(screen_.cx) + " 20\r\n");
  LoadDialogPositions();
  TestDialog dialog(platform::kNoWindow, kTitlePositioned);
  RunDialog(dialog, [](WindowId w) { return MoveAndPress(w, 12, 13, platform::kIdCancel); });
  EXPECT_EQ(dialog.placed.left, Centred(dialog.placed).x);
  // Comparing the whole file shows that the stale line was replaced and no second one was added.
  EXPECT_EQ(ReadFile(DialogFile()), "300\r\n\"Positioned dialog\" 12 13\r\n");
}

TEST_F(RuntimeDialogTest, OpenDialogListHoldsEmptyAndClosableCaptionsUntilTheDialogEnds) {
  struct Case {
    const char* name;
    bool setCaption;
    std::u16string caption;
    bool listed;
  };
  const Case cases[] = {
      {"template caption", false, u"", false},
      {"empty caption", true, u"", true},
      {"alarm display caption", true, u"Alarm Display", true},
      {"trend caption in other case", true, u"TREND settings", true},
      {"tag name caption", true, u"Tank1.Level", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog dialog(platform::kNoWindow, kNoDialogTitle);
    dialog.setCaption = c.setCaption;
    dialog.caption = c.caption;
    RunDialog(dialog, [](WindowId) { return platform::kIdOk; });
    // `listed` was recorded during initialisation; by now OK has taken the window out of the list,
    // as the next check confirms.
    EXPECT_EQ(dialog.listed, c.listed);
    EXPECT_TRUE(OpenDialogList().empty());
  }
}

TEST_F(RuntimeDialogTest, ListedDialogsCloseWithThePanelAndByCaption) {
  // Closing with the panel: the dialog ends as if cancelled and leaves the list.
  TestDialog dialog(platform::kNoWindow, kNoDialogTitle);
  // `caption` stays empty, and an empty caption is enough to be listed.
  dialog.setCaption = true;
  size_t listedDuring = 0;
  const intptr_t result = RunDialog(dialog, [&](WindowId) {
    listedDuring = OpenDialogList().size();
    CloseOpenDialogs();
    return 0;
  });
  EXPECT_EQ(listedDuring, 1u);
  EXPECT_EQ(result, platform::kIdCancel);
  EXPECT_TRUE(OpenDialogList().empty());

  // An alarm display closes only the dialogs with its captions.
  TestDialog alarm(platform::kNoWindow, kNoDialogTitle);
  alarm.setCaption = true;
  alarm.caption = u"Alarm Display";
  bool stillOpen = false;
  RunDialog(alarm, [&](WindowId w) {
    CloseOpenDialogsWithCaption({40038, 11198});  // a trend's: not this one
    // Has to be read inside the hook, between the two calls, because the second call ends the
    // dialog.
    stillOpen = OpenDialogList().size() == 1 && platform::isWindow(w);
    // 18001 is the id that matches; the test library has no text for 18002.
    CloseOpenDialogsWithCaption({18001, 18002});
    return 0;
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(OpenDialogList().empty());
}

// Works on the list alone with made-up window ids. From a, b, a, b, removing a from the front
// leaves b, a, b, and removing b from the back leaves b, a.
TEST_F(RuntimeDialogTest, OkAndCancelRemoveTheFirstAndTheLastEqualEntry) {
  const WindowId a{101};
  const WindowId b{102};
  for (const WindowId w : {a, b, a, b}) AddOpenDialog(w);
  RemoveOpenDialog(a, false);
  EXPECT_EQ(OpenDialogList(), (std::vector<WindowId>{b, a, b}));
  RemoveOpenDialog(b, true);
  EXPECT_EQ(OpenDialogList(), (std::vector<WindowId>{b, a}));
  // Removing a window that is not listed changes nothing.
  RemoveOpenDialog(WindowId{103}, true);
  EXPECT_EQ(OpenDialogList().size(), 2u);
  RemoveOpenDialog(a, true);
  RemoveOpenDialog(b, false);
  EXPECT_TRUE(OpenDialogList().empty());
  // A capacity of 0 means that the emptied list has also given its memory back.
  EXPECT_EQ(OpenDialogList().capacity(), 0u);
}

TEST_F(RuntimeDialogTest, CommandsReachTheSubclassBeforeOkAndCancel) {
  TestDialog dialog(platform::kNoWindow, kNoDialogTitle);
  RunDialog(dialog, [](WindowId w) {
    // Sending delivers the command before the hook returns, so 555 is recorded ahead of OK.
    platform::sendMessage(w, platform::kMsgCommand, 555, 0);
    return platform::kIdOk;
  });
  EXPECT_EQ(dialog.commands, (std::vector<int>{555, platform::kIdOk}));
}

// The main window as the dialogs see it: a plain window that counts the commands it receives.
std::vector<platform::WParam> g_mainCommands;
platform::LResult MainProc(WindowId w, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  if (message == platform::kMsgCommand) g_mainCommands.push_back(wParam);
  return platform::defWindowProc(w, message, wParam, lParam);
}

class FakeMainWindow : public IDialogMainWindow {
 public:
  WindowId MainWindowHandle() const override { return window; }
  bool MayAnnounceDialog() const override { return mayAnnounce; }
  WindowId window = platform::kNoWindow;
  bool mayAnnounce = true;
};

TEST_F(RuntimeDialogTest, RuntimeDialogsAnnounceThemselvesToTheMainWindowWhenItMayShowBoxes) {
  platform::WindowClass cls;
  cls.name = u"DialogTestMain";
  cls.proc = &MainProc;
  // Registration may fail because the class exists already, for instance when the test is repeated
  // in one process; that is accepted too.
  ASSERT_TRUE(platform::registerClass(cls) || platform::isClassRegistered(cls.name));
  platform::CreateParams params;
  params.className = cls.name;
  params.title = u"main";
  params.style = platform::kStylePopup;
  FakeMainWindow main;
  main.window = platform::createWindow(params);
  ASSERT_NE(main.window, platform::kNoWindow);
  SetMainWindow(&main);
  struct Case {
    const char* name;
    bool mayAnnounce;
    bool windowExists;
    size_t commands;
  };
  const Case cases[] = {
      {"main window ready", true, true, 1},
      {"main window's test fails", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_mainCommands.clear();
    main.mayAnnounce = c.mayAnnounce;
    // Construction alone sends the notice, so the dialog is never run here.
    TestDialog dialog(platform::kNoWindow, kNoDialogTitle);
    // Stops the test on a wrong count, so that element 0 exists when it is read below.
    ASSERT_EQ(g_mainCommands.size(), c.commands);
    if (c.commands != 0) {
      EXPECT_EQ(g_mainCommands[0], kDialogNoticeCommand);
    }
  }
  // The base alone (the entry error dialog) gives no notice.
  g_mainCommands.clear();
  { CRuntimeDialogBase plain(platform::kNoWindow, kTemplate, kNoDialogTitle); }
  EXPECT_TRUE(g_mainCommands.empty());
  platform::destroyWindow(main.window);
  // Cleared after the window is destroyed. `main.window` still holds the old id, so the notice
  // must be held back because that window no longer exists, not because the handle is empty.
  g_mainCommands.clear();
  { TestDialog dialog(platform::kNoWindow, kNoDialogTitle); }
  EXPECT_TRUE(g_mainCommands.empty());  // the window is gone
  // `main` is a local, so the program-wide pointer must be reset before it goes out of scope.
  SetMainWindow(nullptr);
}

}  // namespace
}  // namespace hmi
