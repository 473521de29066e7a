// Log-in and log-out end to end on the demo project with its user list (tools/projgen demo-project --users:
// Operator and Engineer beside the built-in accounts), with the real programs: qzControl on the demo
// controller, Runtime, qzwin posting the log-in (114), log-out (115) and user-list editor (171) commands to
// Runtime's main window, and web_points reading "#UserName" through the web extensions' point services.
//
// Hidden, a QZ_DIALOG_RESPONSES rule answers the log-in dialog (template 311: 201 name, 203 password): the
// name reaches "#UserName" and the snapshots' user-name area turns from background to ink, and back at the
// log-out; the dialog log names the account and never holds the password. Shown on an X server of the
// test's own, the log-in dialog, the user-list editor and its numeric keypad (button 329) are typed into
// with xdotool; each screenshot is kept as a PNG (QZ_SCREENSHOT_DIR) and must differ from the panel behind
// it over the dialog's area. The panel's Log in and Log out buttons (touch scripts that call the main script
// library's LOGON and LOGOFF) log the demo account Operator in and out.
#include <fstream>
#include <functional>

#include "hmi/panels/demo_panel_e2e_testing.h"

namespace demo_panel_e2e {
namespace {

constexpr char kEngineer[] = "Engineer";
constexpr char kEngineerPassword[] = "Demo_eng_2";
constexpr char kOperator[] = "Operator";
constexpr char kOperatorPassword[] = "Demo_op_1";
constexpr char kUserNameTag[] = "#UserName";
constexpr char kRuntimeTitle[] = "Vantor Runtime";

class DemoUsers : public DemoPanel {
 protected:
  void SetUp() override {
    DemoPanel::SetUp();
    ASSERT_GE(layout_.areas.count("user_name"), 1u);
  }

  // qzwin's exit code for `command ID` to Runtime's main window.
  int PostCommand(uint32_t id) {
    const qztest::ProgramRun run =
        qztest::runProgram(QZ_QZWIN, {"command", kRuntimeTitle, std::to_string(id)}, std::chrono::seconds(20));
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return run.code;
  }

  // "#UserName" as the web extensions read it; "<failed: ...>" when it could not be read.
  std::string ReadUserName() { return WebRead(Root(), kUserNameTag); }

  bool UserNameBecomes(const std::string& name) {
    std::string last;
    const bool ok = qztest::waitUntil([&] { return (last = ReadUserName()) == name; }, std::chrono::seconds(15));
    if (!ok) ADD_FAILURE() << "#UserName is \"" << last << "\", not \"" << name << "\"";
    return ok;
  }

  int UserNameInk(const Picture& p) const { return InkPixels(p, layout_.areas.at("user_name"), layout_.background); }
};

// The newest snapshot after `after` (by name) that passes `test`.
std::optional<Picture> SnapshotWhere(const fs::path& folder, std::string* after,
                                     const std::function<bool(const Picture&)>& test) {
  std::optional<Picture> found;
  qztest::waitUntil(
      [&] {
        std::string name;
        std::optional<Picture> p = NewestSnapshot(folder, &name);
        if (p && name > *after && test(*p)) {
          found = std::move(p);
          *after = name;
        }
        return found.has_value();
      },
      std::chrono::seconds(15));
  return found;
}

TEST_F(DemoUsers, HiddenTheLoginCommandWritesTheNameThatTheSnapshotsShow) {
  const fs::path shots = Root() / "shots";
  const fs::path rules = Root() / "responses.txt";
  std::ofstream(rules) << "# the log-in dialog, answered by control id\n"
                       << "dialog #311 => ok; 201 = \"" << kEngineer << "\"; 203 = \"" << kEngineerPassword << "\"\n";
  dialogsExpected_ = true;
  StartRuntime({}, {"QZ_START_HIDDEN=1", "QZ_SCREEN_SNAPSHOTS=" + shots.string(), "QZ_SCREEN_SNAPSHOT_MS=250",
                    "QZ_DIALOG_RESPONSES=" + rules.string()});
  ASSERT_FALSE(HasFatalFailure());

  // Nobody is logged in: the user-name area is background.
  std::string last;
  const std::optional<Picture> before =
      SnapshotWhere(shots, &last, [&](const Picture& p) { return ShowsThePanel(p) && CounterInk(p) > 20; });
  ASSERT_TRUE(before) << "no snapshot shows the panel";
  EXPECT_EQ(UserNameInk(*before), 0) << last;
  EXPECT_EQ(ReadUserName(), "");

  // Log-in: the command opens the dialog, the rule answers it.
  ASSERT_EQ(PostCommand(114), 0);
  ASSERT_TRUE(UserNameBecomes(kEngineer));
  const std::optional<Picture> in = SnapshotWhere(shots, &last, [&](const Picture& p) { return UserNameInk(p) > 20; });
  ASSERT_TRUE(in) << "no snapshot after " << last << " shows the user's name";
  EXPECT_TRUE(ShowsThePanel(*in));

  // Log-out: the name goes, from the tag and from the screen.
  ASSERT_EQ(PostCommand(115), 0);
  ASSERT_TRUE(UserNameBecomes(""));
  const std::optional<Picture> out = SnapshotWhere(shots, &last, [&](const Picture& p) { return UserNameInk(p) == 0; });
  EXPECT_TRUE(out) << "no snapshot after " << last << " shows the user-name area empty again";

  // The dialog log names the template and the account, and masks the password.
  const std::string dialogs = ReadAll(Root() / "dialogs.log");
  EXPECT_NE(dialogs.find("#311"), std::string::npos) << dialogs;
  EXPECT_NE(dialogs.find(std::string("201=") + kEngineer), std::string::npos) << dialogs;
  EXPECT_NE(dialogs.find("203=***"), std::string::npos) << dialogs;
  EXPECT_EQ(dialogs.find(kEngineerPassword), std::string::npos) << dialogs;
  EXPECT_EQ(dialogs.find("message\t"), std::string::npos) << "a message box was shown:\n" << dialogs;
}

// ---- Shown on an X server, typed into with xdotool ------------------------------------------------------

class ShownDemoUsers : public ShownOnXServer<DemoUsers> {
 protected:
  // Types a name and a password into the log-in dialog at `login` (its boxes 201 at 116, 12 and 203 at 116,
  // 50 in the client area, 200 x 28). A key goes to the control that has the focus when it is typed, and a
  // Runtime that lags behind the typing has not moved the focus on yet when the password's keys come: they
  // would land in the name box. So the password is typed once a screenshot shows the caret in the empty
  // password box (the Tab handled, and with it the name before it); the name box must then stay as it was
  // while the password box fills with the mask. Returns the screenshot of the typed dialog.
  std::optional<Picture> TypeIntoLogin(const Area& login, const std::string& prefix, const std::string& name,
                                       const std::string& password) {
    const Area nameBox = {login.left + 116 + 4, login.top + kCaptionHeight + 12 + 4, login.left + 316 - 4,
                          login.top + kCaptionHeight + 40 - 4};
    const Area passwordBox = {nameBox.left, nameBox.top + 38, nameBox.right, nameBox.bottom + 38};
    const auto ink = [](const Picture& p, const Area& box) { return InkPixels(p, box, p.At(box.right - 2, box.top + 2)); };
    if (!XdoTool({"type", "--delay", "40", name}) || !XdoTool({"key", "Tab"})) return std::nullopt;
    const std::optional<Picture> moved = ShotWhere(prefix + "-tab", [&](const Picture& p) {
      const int names = ink(p, nameBox), caret = ink(p, passwordBox);
      if (names > 100 && caret > 0 && caret <= 60) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "ink in the name box " << names << ", in the password box " << caret
                                           << " (the caret alone expected)";
    });
    if (!moved) return std::nullopt;
    const int caret = ink(*moved, passwordBox);
    if (!XdoTool({"type", "--delay", "40", password})) return std::nullopt;
    return ShotWhere(prefix + "-typed", [&](const Picture& p) {
      const int mask = ink(p, passwordBox);
      if (const int changed = DifferentPixels(p, *moved, nameBox); changed != 0)
        return ::testing::AssertionFailure() << changed << " pixels of the name box changed while the password was typed";
      if (mask <= caret + 60)
        return ::testing::AssertionFailure() << "ink in the password box " << mask << " (the caret alone: " << caret << ")";
      return ::testing::AssertionSuccess();
    });
  }
};

TEST_F(ShownDemoUsers, TheDialogsAreShownAndTypedInto) {
  dialogsExpected_ = true;
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  // The panel once the start-up's splash window has gone: no pixel has the dialogs' face colour.
  const std::optional<Picture> panel =
      ShotWhere("panel", [&](const Picture& p) { return ShowsThePanelAlone(p); });
  ASSERT_TRUE(panel);
  const Area window = MainWindowArea(*panel);
  // The templates' sizes (Textpack_VEZEV.res.txt): the log-in dialog 311, the editor 312 and the numeric
  // keypad 292.
  const Area login = DialogArea(window, 380, 150);
  const Area editor = DialogArea(window, 400, 366);
  const Area keypad = DialogArea(window, 292, 332);

  // The log-in dialog: a name typed, Tab to the password, typed (shown masked), Enter.
  ASSERT_EQ(PostCommand(114), 0);
  ASSERT_TRUE(ShotWhere("login", [&](const Picture& p) { return CoversThePanel(p, *panel, login); }));
  const std::optional<Picture> typed = TypeIntoLogin(login, "login", "Administrator", "Admin_999");
  ASSERT_TRUE(typed);
  EXPECT_TRUE(CoversThePanel(*typed, *panel, login));
  XdoTool({"key", "Return"});
  ASSERT_TRUE(UserNameBecomes("Administrator"));

  // The user-list editor on the whole list (level 999), then the level's numeric keypad (329 at 188, 160).
  ASSERT_EQ(PostCommand(171), 0);
  const std::optional<Picture> editorShot =
      ShotWhere("editor", [&](const Picture& p) { return CoversThePanel(p, *panel, editor); }, editor);
  ASSERT_TRUE(editorShot);
  XdoTool({"mousemove", std::to_string(editor.left + 188 + 22), std::to_string(editor.top + kCaptionHeight + 160 + 14),
           "click", "1"});
  ASSERT_TRUE(ShotWhere("keypad", [&](const Picture& p) {
    const int changed = DifferentPixels(p, *editorShot, Inset(keypad, 4));
    if (changed <= 1000) return ::testing::AssertionFailure() << "only " << changed << " pixels differ from the editor";
    return CoversThePanel(p, *panel, keypad);
  }));
  // Typed on the keyboard: 42, then OK (at 8, 260, 136 x 36); the editor shows the level and is left with
  // Escape.
  XdoTool({"type", "--delay", "40", "42"});
  XdoTool({"mousemove", std::to_string(keypad.left + 8 + 68), std::to_string(keypad.top + kCaptionHeight + 260 + 18),
           "click", "1"});
  // The keypad has gone (the editor is as before but for a few boxes) and the level box (330 at 116, 160,
  // 64 x 28) shows a new number; the editor stays open.
  const Area levelBox = {editor.left + 116 + 3, editor.top + kCaptionHeight + 160 + 3, editor.left + 180 - 3,
                         editor.top + kCaptionHeight + 188 - 3};
  const std::optional<Picture> back = ShotWhere("editor-level", [&](const Picture& p) {
    const int changed = DifferentPixels(p, *editorShot, Inset(editor, 4));
    if (changed >= 10000) return ::testing::AssertionFailure() << changed << " pixels differ from the editor";
    if (DifferentPixels(p, *editorShot, levelBox) == 0) return ::testing::AssertionFailure() << "the level is as before";
    return CoversThePanel(p, *panel, editor);
  });
  EXPECT_TRUE(back);
  XdoTool({"key", "Escape"});
  EXPECT_TRUE(ShotWhere("closed", [&](const Picture& p) {
    if (UserNameInk(p) <= 20) return ::testing::AssertionFailure() << "no user name";
    return ShowsThePanel(p);
  }));
  EXPECT_EQ(ReadUserName(), "Administrator");

  // Nothing logged the password.
  EXPECT_EQ(ReadAll(Root() / "dialogs.log").find("Admin_999"), std::string::npos);
}

// The panel's own buttons: Log in runs its touch script LOGON, which asks the main window for the log-in
// dialog; typed into, it logs the demo account in. Log out runs LOGOFF, which logs it out. The dialog log
// holds the log-in dialog alone, without the password.
TEST_F(ShownDemoUsers, TheLogInAndLogOutButtonsLogTheDemoAccountInAndOut) {
  ASSERT_GE(layout_.areas.count("login_button"), 1u);
  ASSERT_GE(layout_.areas.count("logout_button"), 1u);
  dialogsExpected_ = true;
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Picture> panel =
      ShotWhere("buttons-panel", [&](const Picture& p) { return ShowsThePanelAlone(p); });
  ASSERT_TRUE(panel);
  const Area login = DialogArea(MainWindowArea(*panel), 380, 150);
  const auto press = [&](const char* name) {
    const Area& button = layout_.areas.at(name);
    return XdoTool({"mousemove", std::to_string((button.left + button.right) / 2),
                    std::to_string((button.top + button.bottom) / 2), "click", "1"});
  };

  ASSERT_TRUE(press("login_button"));
  ASSERT_TRUE(ShotWhere("buttons-login", [&](const Picture& p) { return CoversThePanel(p, *panel, login); }));
  ASSERT_TRUE(TypeIntoLogin(login, "buttons-login", kOperator, kOperatorPassword));
  XdoTool({"key", "Return"});
  ASSERT_TRUE(UserNameBecomes(kOperator));
  EXPECT_TRUE(ShotWhere("buttons-logged-in", [&](const Picture& p) {
    if (UserNameInk(p) <= 20) return ::testing::AssertionFailure() << "no user name";
    return ShowsThePanel(p);
  }));

  ASSERT_TRUE(press("logout_button"));
  ASSERT_TRUE(UserNameBecomes(""));
  EXPECT_TRUE(ShotWhere("buttons-logged-out", [&](const Picture& p) {
    if (UserNameInk(p) != 0) return ::testing::AssertionFailure() << "the user's name stays";
    return ShowsThePanel(p);
  }));

  EXPECT_TRUE(DialogLogHoldsOnly(311, 1));
  EXPECT_EQ(ReadAll(Root() / "dialogs.log").find(kOperatorPassword), std::string::npos);
}

}  // namespace
}  // namespace demo_panel_e2e
