// The log-in dialog and the user-list editor, answered headless through the dialog responder by template
// and control id, on the generator's sample user list (tools/projgen user_files.py: Operator 100,
// Maintenance 500, NoPassword 50, a 26-character account at 300 and the file's own visible administrator;
// the default account and the two hidden accounts are added at load). The editor's rules run as one table
// of operator steps with the texts shown and the list that results; the rows that the default account and
// the visible administrator may change as another; then the log-in dialog, its 26 characters, its refusals
// that never show the password, and the keypad buttons of both.
#include "hmi/dialogs/user_dialogs.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hmi/base/app_settings.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/dialogs/keypads.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace user_dialogs_test {

using namespace hmi;
namespace fs = std::filesystem;
using platform::WindowId;

constexpr int kOk = platform::kIdOk;
constexpr int kCancel = platform::kIdCancel;
constexpr char16_t kLongName[] = u"Abcdefghijklmnopqrstuvwxyz";  // 26 characters
// Also 26 characters, so both boxes can be tried at exactly their longest; one more letter makes
// the 27 that must be refused.
constexpr char16_t kLongPassword[] = u"Zyxwvutsrqponmlkjihgfedcba";

// ---- Driving the dialogs ---------------------------------------------------------------------------------

// One thing the operator does in an open dialog.
struct Step {
  // What `text` means depends on the kind: the entry to pick for kSelect and the new content for
  // kType. The other kinds leave it empty.
  enum Kind { kSelect, kType, kCheck, kUncheck, kPress } kind;
  int control = 0;
  std::u16string text;
};
// The control is fixed, because the list of accounts is the only one that steps select from.
Step Select(std::u16string name) { return {Step::kSelect, kUserNames, std::move(name)}; }
Step Type(int control, std::u16string text) { return {Step::kType, control, std::move(text)}; }
Step Tick(int control) { return {Step::kCheck, control, {}}; }
Step Untick(int control) { return {Step::kUncheck, control, {}}; }
Step Press(int control) { return {Step::kPress, control, {}}; }

// Performs one step through window messages, as the dialog would get them from an operator. The
// steps run on the thread of the dialog, so each has taken full effect when Do returns.
void Do(WindowId dialog, const Step& step) {
  const WindowId control = platform::getDlgItem(dialog, step.control);
  switch (step.kind) {
    case Step::kSelect: {
      // Starting at -1 searches from the first entry.
      const platform::LResult i = platform::sendMessage(control, platform::kComboMsgFindStringExact,
                                                        static_cast<platform::WParam>(-1),
                                                        reinterpret_cast<platform::LParam>(step.text.c_str()));
      // A failed ASSERT leaves Do but not its caller, so the steps after it still run.
      ASSERT_GE(i, 0) << platform::toUtf8(step.text) << " is not listed";
      platform::sendMessage(control, platform::kComboMsgSetCurSel, static_cast<platform::WParam>(i));
      // Setting the selection by message sends no notification, so the command is sent by hand.
      // The order matters: OnSelectionChange asks the list for its current entry and must already
      // find the new one.
      platform::sendMessage(dialog, platform::kMsgCommand,
                            platform::makeCommand(step.control, platform::kComboNotifySelChange), 0);
      break;
    }
    case Step::kType:
      // Setting the text passes by the limit on typing. That is how 27 characters or the level
      // 1000 get as far as the dialog's own checks.
      platform::setWindowText(control, step.text);
      break;
    case Step::kCheck:
    case Step::kUncheck:
      platform::checkDlgButton(dialog, step.control,
                               step.kind == Step::kCheck ? platform::kButtonChecked : platform::kButtonUnchecked);
      break;
    case Step::kPress:
      // When the button opens another dialog, that dialog runs inside this call, which returns
      // only after it has closed. A following step can therefore look at the result straight away.
      platform::sendMessage(dialog, platform::kMsgCommand,
                            platform::makeCommand(step.control, platform::kButtonNotifyClicked), 0);
      break;
  }
}

// Answers dialogs in the order they open: each handler gets the dialog's window; message boxes are answered
// with their default button and their texts kept.
class Responder {
 public:
  using Handler = std::function<platform::DialogAnswer(WindowId dialog)>;
  // Installs itself as the process's dialog responder and keeps the one before. The lambda holds
  // `this`, so the object must outlive every dialog it is to answer.
  Responder() {
    previous_ = platform::setDialogResponder([this](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
      // Message boxes take no handler from the queue, so a test queues only the dialogs it wants
      // to drive and compares the texts afterwards.
      if (query.kind == platform::DialogKind::kMessageBox) {
        messages.push_back(query.text);
        return platform::DialogAnswer{};
      }
      // A dialog whose template is not given by number is recorded as -1.
      const int id = query.templateId.isNumber() ? static_cast<int>(query.templateId.number()) : -1;
      templates.push_back(id);
      // The entry error dialog is also answered without a handler. Its texts are read now because
      // its controls are gone once it has been answered.
      if (id == kEntryErrorTemplate) {
        const WindowId error = entry_testing::FindDialog(kEntryErrorTextControl);
        entryErrors.push_back(platform::getDlgItemText(error, kEntryErrorTextControl));
        enteredShown.push_back(platform::getDlgItemText(error, kEntryErrorEnteredControl));
        return platform::DialogAnswer{};
      }
      // With the queue empty the answer is Cancel, so an unexpected dialog, or one that stays open
      // after a refused OK, ends instead of waiting for input.
      if (handlers_.empty()) return entry_testing::Answer(kCancel);
      // The handler is taken off the queue before it runs. A step in it may open another dialog,
      // which comes back into this responder and must find the next handler at the front.
      Handler handler = std::move(handlers_.front());
      handlers_.pop_front();
      // The dialog being answered: the newest one with a control of its template.
      const int control = id == static_cast<int>(kLoginTemplate)      ? kLoginName
                          : id == static_cast<int>(kUserListTemplate) ? kUserPassword
                                                                      : kAlphaKeypadEntry;
      // Both kinds of keypad are found through kAlphaKeypadEntry, as every template other than the
      // two user dialogs falls to that choice.
      return handler(entry_testing::FindDialog(control));
    });
  }
  // Puts the earlier responder back, so each test or table row can have its own within its scope.
  ~Responder() { platform::setDialogResponder(std::move(previous_)); }
  void Then(Handler handler) { handlers_.push_back(std::move(handler)); }
  // Runs the steps, then answers with `button`.
  void Then(std::vector<Step> steps, int button) {
    // Steps and button are captured by value, because the handler runs long after this call has
    // returned.
    Then([steps, button](WindowId dialog) {
      for (const Step& step : steps) Do(dialog, step);
      return entry_testing::Answer(button);
    });
  }
  // Zero after a test shows that every expected dialog really opened.
  size_t Pending() const { return handlers_.size(); }

  std::vector<std::u16string> messages;
  // Template ids in the order of opening. Entry error dialogs are included, message boxes are not.
  std::vector<int> templates;
  std::vector<std::u16string> entryErrors;
  // What the entry error dialog showed as the entered text, at the same index as its message in
  // entryErrors.
  std::vector<std::u16string> enteredShown;

 private:
  platform::DialogResponder previous_;
  std::deque<Handler> handlers_;
};

std::u16string Text(uint32_t id) { return CStringTable::Get(id); }

// The entry of the account list at `index` (the selected one for -1).
std::u16string Listed(WindowId editor, int index = -1) {
  if (index < 0) index = static_cast<int>(platform::sendDlgItemMessage(editor, kUserNames, platform::kComboMsgGetCurSel));
  if (index < 0) return u"<none>";
  // 64 characters are ample for names of at most 26. Returning through c_str() cuts the text at
  // the terminating zero.
  std::u16string text(64, u'\0');
  platform::sendDlgItemMessage(editor, kUserNames, platform::kComboMsgGetLBText, static_cast<platform::WParam>(index),
                               reinterpret_cast<platform::LParam>(text.data()));
  return text.c_str();
}

// The accounts as "name level password rights" lines, in list order.
std::string Dump(const std::vector<UserRecord>& accounts) {
  // The digits are the rights to exit, configure, write and see trends, in that order: "Operator
  // 120 Shift_1 1010" may exit and write. An empty password leaves two blanks, as in "Default 0
  // 0010". Comparing whole dumps also catches changes to accounts that a step should not have
  // touched.
  std::string out;
  for (const UserRecord& r : accounts) {
    out += platform::toUtf8(r.Name()) + " " + std::to_string(r.level) + " " + platform::toUtf8(r.Password()) + " " +
           std::to_string(r.exitRight) + std::to_string(r.configureRight) + std::to_string(r.writeRight) +
           std::to_string(r.trendRight) + (r.IsBuiltIn() ? " hidden" : "") + "\n";
  }
  return out;
}

class UserDialogsTest : public ::testing::Test {
 protected:
  // Builds a panel with one project whose user list is the sample file, then loads it. The mode is
  // asserted because the expected accounts are those of the local list.
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    CAppSettings::ResetToDefaults();
    const fs::path project = panel_.root() / "Flash Storage" / "QzProject";
    fs::create_directories(project);
    // Each test works on a copy in its temporary panel, so the sample file itself is not written.
    fs::copy_file(fs::path(QZ_PROJGEN_USERS_DIR) / "local" / "Local.dll", project / "Local.dll");
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    UserList::Load();
    ASSERT_EQ(UserList::Mode(), UserListMode::kLocal);
    // Clears the log last, so a test that reads it finds only the dialogs it opened itself.
    platform::clearDialogLog();
  }
  void TearDown() override {
    UserList::Free();
    CAppSettings::ResetToDefaults();
    CStringTable::Free();
  }
  std::vector<UserRecord> Loaded() const { return UserList::Records(); }

  qztest::TempPanel panel_;
};

// ---- The editor's rules ----------------------------------------------------------------------------------

// The dump with the line of account `name` replaced by `line` (removed when `line` is empty).
std::string Changed(std::string dump, const std::string& name, const std::string& line) {
  // The name must stand at the start of a line, otherwise "Administrator" would also match inside
  // "_Administrator". The first line has no newline before it and is tested separately. The
  // account must be in the dump: a failed find gives npos, and npos + 1 is 0, the first line.
  const size_t from = dump.rfind(name + " ", 0) == 0 ? 0 : dump.find("\n" + name + " ") + 1;
  const size_t to = dump.find('\n', from);
  // Removing takes the newline along, while replacing leaves it in place, so the other lines stay
  // as they are.
  return line.empty() ? dump.erase(from, to + 1 - from) : dump.replace(from, to - from, line);
}

// Each row opens the editor, runs its steps and compares three things: how the editor ended, which
// texts were shown and what the list holds afterwards. In the row with level 0, selecting
// Maintenance first tries to store Operator, which is refused with 9047, so Operator is still the
// entry shown at the end.
TEST_F(UserDialogsTest, TheEditorsRulesStepByStep) {
  const std::string before = Dump(Loaded());
  // One character over the limit of 26.
  const std::u16string tooLong(27, u'p');
  struct Case {
    const char* name;
    std::vector<Step> steps;  // in the editor
    int button;               // then
    std::vector<std::vector<Step>> add;  // each Add's steps, ended with OK (the add dialog stays open on a refusal)
    std::vector<uint32_t> messages;      // the texts shown, in order
    bool saved;                          // the editor ended with OK
    std::string after;                   // the list afterwards ("" : as before)
    std::u16string shownAtEnd = {};      // the account the list shows when the editor ends
  };
  // The expected lists are derived from `before`, so a row states only the line that it changes.
  // New accounts come last, after the hidden ones, because the editor appends them to its copies.
  const std::vector<Case> cases = {
      {"cancel changes nothing", {Select(u"Operator"), Type(kUserLevel, u"120")}, kCancel, {}, {}, false, ""},
      {"a new level and rights", {Select(u"Operator"), Type(kUserLevel, u"120"), Tick(kUserExitRight), Untick(kUserTrendRight)},
       kOk, {}, {}, true, Changed(before, "Operator", "Operator 120 Shift_1 1010")},
      {"level 0 of an ordinary account: 9047 and the list returns to it",
       {Select(u"Operator"), Type(kUserLevel, u"0"), Select(u"Maintenance")}, kCancel, {}, {kTextUserLevelRange},
       false, "", u"Operator"},
      {"level 1000 at OK: 9047 and the editor stays open", {Select(u"Maintenance"), Type(kUserLevel, u"1000")}, kOk, {},
       {kTextUserLevelRange}, false, ""},
      {"the default account takes level 0 and rights",
       {Select(u"Default"), Type(kUserLevel, u"0"), Tick(kUserWriteRight)}, kOk, {}, {}, true,
       Changed(before, "Default", "Default 0  0010")},
      {"the default account's level stays 0 or more", {Select(u"Default"), Type(kUserLevel, u"-1")}, kOk, {},
       {kTextUserLevelRange}, false, ""},
      {"a password that differs from its confirmation only in case",
       {Select(u"NoPassword"), Type(kUserPassword, u"New_pw_9"), Type(kUserConfirmation, u"NEW_PW_9")}, kOk, {}, {},
       true, Changed(before, "NoPassword", "NoPassword 50 New_pw_9 0100")},
      {"a password unlike its confirmation: 9046",
       {Select(u"Operator"), Type(kUserPassword, u"New_pw_9"), Type(kUserConfirmation, u"New_pw_8")}, kOk, {},
       {kTextPasswordsDiffer}, false, ""},
      {"27 characters of password: 9040",
       {Select(u"Operator"), Type(kUserPassword, tooLong), Type(kUserConfirmation, tooLong)}, kOk, {},
       {kTextUserTextTooLong}, false, ""},
      {"a password with a blank: 9041",
       {Select(u"Operator"), Type(kUserPassword, u"a b"), Type(kUserConfirmation, u"a b")}, kOk, {},
       {kTextUserTextCharacter}, false, ""},
      {"the visible administrator's password changes, its level does not",
       {Select(u"Administrator"), Type(kUserPassword, u"Adm_new"), Type(kUserConfirmation, u"adm_new")}, kOk, {}, {},
       true, Changed(before, "Administrator", "Administrator 999 Adm_new 1111")},
      {"delete selects the account before", {Select(u"NoPassword"), Press(kUserDelete)}, kOk, {}, {}, true,
       Changed(before, "NoPassword", ""), u"Maintenance"},
      {"delete of the first account selects the next first", {Select(u"Operator"), Press(kUserDelete)}, kOk, {}, {},
       true, Changed(before, "Operator", ""), u"Maintenance"},
      {"add an account",
       {Press(kUserAdd)}, kOk,
       {{Type(kUserNewName, u"Night_shift"), Type(kUserPassword, u"Moon_1"), Type(kUserConfirmation, u"MOON_1"),
         Type(kUserLevel, u"20"), Tick(kUserExitRight)}},
       {}, true, before + "Night_shift 20 Moon_1 1000\n", u"Night_shift"},
      {"add a name that exists in other capitals: 9048", {Press(kUserAdd)}, kOk, {{Type(kUserNewName, u"OPERATOR")}},
       {kTextUserExists}, true, ""},
      {"add a hidden account's name: 9048", {Press(kUserAdd)}, kOk, {{Type(kUserNewName, u"_administrator")}},
       {kTextUserExists}, true, ""},
      {"add without a name: 9039", {Press(kUserAdd)}, kOk, {{}}, {kTextUserNameEmpty}, true, ""},
      {"add a name of 26 characters, and of 27: 9040", {Press(kUserAdd), Press(kUserAdd)}, kOk,
       {{Type(kUserNewName, u"Zbcdefghijklmnopqrstuvwxy1")}, {Type(kUserNewName, u"Zbcdefghijklmnopqrstuvwxy12")}},
       {kTextUserTextTooLong}, true, before + "Zbcdefghijklmnopqrstuvwxy1 1  0000\n"},
      {"add at level 0: 9047", {Press(kUserAdd)}, kOk, {{Type(kUserNewName, u"Zero"), Type(kUserLevel, u"0")}},
       {kTextUserLevelRange}, true, ""},
      {"add waits for the shown account's entries to be valid",
       {Select(u"Operator"), Type(kUserLevel, u"0"), Press(kUserAdd)}, kCancel, {}, {kTextUserLevelRange}, false, ""},
      {"an accented name", {Press(kUserAdd)}, kOk, {{Type(kUserNewName, u"\u00C5sa_\u0160imon")}}, {}, true,
       before + "\xC3\x85sa_\xC5\xA0imon 1  0000\n"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that ended with OK has replaced the list, so each row begins by loading it again;
    // otherwise `before` would not fit the next one.
    UserList::Load();
    Responder responder;
    std::u16string shownAtEnd;
    // Capturing by reference is fine here, since the handler runs within DoModal below while the
    // locals still exist.
    responder.Then([&](WindowId editor) {
      for (const Step& step : c.steps) Do(editor, step);
      // Read before answering, as the list is gone once the editor has closed.
      shownAtEnd = Listed(editor);
      return entry_testing::Answer(c.button);
    });
    // One handler for each press of Add, queued behind the editor's. The editor's handler is still
    // running when the add dialog opens and takes the next one.
    for (const std::vector<Step>& add : c.add) responder.Then(add, kOk);
    CUserListDialog editor(platform::kNoWindow, nullptr, kTextUserListCaption);
    // A refused OK does not count as saved: the editor stays open and is expected to end with
    // Cancel.
    EXPECT_EQ(editor.DoModal(), c.saved ? kOk : kCancel);
    EXPECT_EQ(responder.Pending(), 0u);
    std::vector<std::u16string> expected;
    for (uint32_t id : c.messages) {
      // Rebuilds each refusal as the dialog formats it. For 9040 the field depends on the row:
      // with an add dialog the long text is a name, otherwise a password. 9039 always names the
      // name field and 9041 the password field in this table.
      expected.push_back(id == kTextUserTextTooLong ? platform::formatText(Text(id), Text(c.add.empty() ? kTextPasswordField : kTextUserNameField), 26)
                         : id == kTextUserTextCharacter || id == kTextUserNameEmpty
                             ? platform::formatText(Text(id), Text(id == kTextUserNameEmpty ? kTextUserNameField : kTextPasswordField))
                             : Text(id));
    }
    EXPECT_EQ(responder.messages, expected);
    // Also checked for rows that were refused or cancelled, where the list must be exactly as
    // before.
    EXPECT_EQ(Dump(Loaded()), c.after.empty() ? before : c.after);
    if (!c.shownAtEnd.empty()) {
      EXPECT_EQ(platform::toUtf8(shownAtEnd), platform::toUtf8(c.shownAtEnd));
    }
  }
}

// OK without a change must give back the same list. This would fail if the editor replaced the
// list with only the accounts it shows.
TEST_F(UserDialogsTest, TheEditorListsTheVisibleAccountsAndKeepsTheHiddenOnes) {
  Responder responder;
  std::vector<std::u16string> listed;
  responder.Then([&](WindowId editor) {
    const int n = static_cast<int>(platform::sendDlgItemMessage(editor, kUserNames, platform::kComboMsgGetCount));
    // Collected by index, so the order is tested along with the names.
    for (int i = 0; i < n; ++i) listed.push_back(Listed(editor, i));
    EXPECT_EQ(Listed(editor), u"Operator");  // the first is selected
    EXPECT_EQ(platform::windowText(editor), Text(kTextUserListCaption));
    return entry_testing::Answer(kOk);
  });
  const std::string before = Dump(Loaded());
  CUserListDialog editor(platform::kNoWindow, nullptr, kTextUserListCaption);
  EXPECT_EQ(editor.DoModal(), kOk);
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"Operator", u"Maintenance", u"NoPassword", kLongName,
                                                 u"Administrator", u"Default"}));
  EXPECT_EQ(Dump(Loaded()), before);  // the hidden accounts stay, in their places
  // Makes sure that the sample really holds both hidden accounts; without them the comparison
  // above would prove nothing about keeping them.
  EXPECT_NE(before.find("_Administrator 999"), std::string::npos);
  EXPECT_NE(before.find("_Service 999"), std::string::npos);
}

bool Enabled(WindowId dialog, int control) { return platform::isWindowEnabled(platform::getDlgItem(dialog, control)); }
// Shown in the dialog (the dialogs answered here are never on a screen).
bool Shown(WindowId dialog, int control) {
  return (platform::windowLong(platform::getDlgItem(dialog, control), platform::kWindowLongStyle) &
          platform::kStyleVisible) != 0;
}

// Which controls may change for which account: ordinary, default, visible administrator, and an ordinary
// account opened on its own.
TEST_F(UserDialogsTest, TheRowsThatEachAccountMayChange) {
  // The order here is the order of the digits in Case::enabled.
  const std::vector<int> controls = {kUserPassword, kUserPasswordKeypad, kUserConfirmation, kUserConfirmationKeypad,
                                     kUserLevel,    kUserLevelKeypad,    kUserExitRight,    kUserConfigureRight,
                                     kUserWriteRight, kUserTrendRight,   kUserDelete,       kUserNames};
  struct Case {
    const char* account;
    bool own;
    std::string enabled;  // per control above: 1 enabled, 0 disabled
    std::u16string level;
  };
  // Read each string against `controls`. For Default, "000000111101" disables the password,
  // confirmation and level with their keypads, enables the four rights, disables delete and
  // enables the list. For the own account, "111100000010" leaves only the password controls
  // usable, since the enabled delete button is hidden.
  const Case cases[] = {
      {"Operator", false, "111111111111", u"100"},
      {"Default", false, "000000111101", u"0"},
      {"Administrator", false, "111100000001", u"999"},
      {"Operator", true, "111100000010", u"100"},  // (delete and add are hidden)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + (c.own ? " (own)" : ""));
    UserList::Load();
    Responder responder;
    responder.Then([&](WindowId editor) {
      // An own account needs no step, because the editor selects its only entry at opening.
      if (!c.own) Do(editor, Select(platform::fromUtf8(c.account)));
      std::string enabled;
      for (int control : controls) enabled += Enabled(editor, control) ? '1' : '0';
      EXPECT_EQ(enabled, c.enabled);
      EXPECT_EQ(platform::getDlgItemText(editor, kUserLevel), c.level);
      EXPECT_EQ(Shown(editor, kUserAdd), !c.own);
      EXPECT_EQ(Shown(editor, kUserDelete), !c.own);
      EXPECT_FALSE(Shown(editor, kUserNewName));
      // Masked password boxes.
      EXPECT_NE(platform::windowLong(platform::getDlgItem(editor, kUserPassword), platform::kWindowLongStyle) &
                    platform::kEditStylePassword, 0);
      EXPECT_NE(platform::windowLong(platform::getDlgItem(editor, kUserConfirmation), platform::kWindowLongStyle) &
                    platform::kEditStylePassword, 0);
      if (c.own) {
        // The editor must not list the other accounts to somebody who may change only one.
        const int n = static_cast<int>(platform::sendDlgItemMessage(editor, kUserNames, platform::kComboMsgGetCount));
        EXPECT_EQ(n, 1);
        // The two texts differ in case on purpose; the password box decides, so "Mine_2" is what
        // gets stored.
        Do(editor, Type(kUserPassword, u"Mine_2"));
        Do(editor, Type(kUserConfirmation, u"mine_2"));
      }
      // Only the own account is saved. The other rows just look at the controls and cancel.
      return entry_testing::Answer(c.own ? kOk : kCancel);
    });
    // Looked up after Load, so it points at an account of the list that was just loaded.
    UserRecord* own = c.own ? UserList::FindByName(platform::fromUtf8(c.account)) : nullptr;
    const size_t count = Loaded().size();
    CUserListDialog editor(platform::kNoWindow, own, kTextUserListCaption);
    editor.DoModal();
    if (c.own) {
      // Only the own account's password changed, in place.
      EXPECT_EQ(own->Password(), u"Mine_2");
      // The level box is disabled but still read at OK, so this shows that the value comes back
      // unchanged.
      EXPECT_EQ(own->level, 100);
      EXPECT_EQ(Loaded().size(), count);
    }
  }
}

// The keypad buttons: the level's numeric keypad (1 to 999) writes the whole number into the level; the
// password keypads are masked and write into their boxes.
TEST_F(UserDialogsTest, TheKeypadButtonsFillTheirBoxes) {
  Responder responder;
  bool masked = false;
  responder.Then([&](WindowId editor) {
    Do(editor, Select(u"Maintenance"));
    Do(editor, Press(kUserLevelKeypad));
    // Maintenance starts at 500, so "42" shows that the keypad replaces the number and does not
    // add digits to it.
    EXPECT_EQ(platform::getDlgItemText(editor, kUserLevel), u"42");
    Do(editor, Press(kUserPasswordKeypad));
    Do(editor, Press(kUserConfirmationKeypad));
    return entry_testing::Answer(kOk);
  });
  responder.Then([&](WindowId keypad) {
    EXPECT_EQ(platform::windowText(keypad), Text(kTextKeypadLevel));
    // Here the keys themselves are pressed, whereas the text keypads below get their entry through
    // the answer.
    entry_testing::PressKeys(keypad, {'4', '2'});
    return entry_testing::Answer(kOk);
  });
  for (int i = 0; i < 2; ++i) {
    responder.Then([&](WindowId keypad) {
      masked = platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgGetPasswordChar) == u'*';
      // Both keypads enter the same text, so the password and its confirmation agree and OK can
      // store them.
      return entry_testing::Answer(kOk, {{kAlphaKeypadEntry, u"Keyed_in"}});
    });
  }
  CUserListDialog editor(platform::kNoWindow, nullptr, kTextUserListCaption);
  EXPECT_EQ(editor.DoModal(), kOk);
  EXPECT_TRUE(masked);
  // The complete list of ids also shows that no entry error dialog came up in between.
  EXPECT_EQ(responder.templates,
            (std::vector<int>{static_cast<int>(kUserListTemplate), CAppSettings::NumericKeypadTemplate(),
                              CAppSettings::AlphaKeypadTemplate(), CAppSettings::AlphaKeypadTemplate()}));
  // The search ignores case, so the small letters find Maintenance.
  const UserRecord* maintenance = UserList::FindByName(u"maintenance");
  ASSERT_NE(maintenance, nullptr);
  EXPECT_EQ(maintenance->level, 42);
  EXPECT_EQ(maintenance->Password(), u"Keyed_in");
  // The keypad's answers are logged masked.
  for (const platform::DialogLogEntry& entry : platform::dialogLog())
    EXPECT_EQ(entry.fields.find(u"Keyed_in"), std::u16string::npos) << platform::toUtf8(entry.fields);
}

// ---- The log-in dialog -----------------------------------------------------------------------------------

TEST_F(UserDialogsTest, LoginAnswers) {
  // A log-in can be refused in two ways, and each row expects at most one. An empty or overlong
  // text brings up the entry error dialog before the accounts are asked, and a pair that matches
  // no account brings up the message box.
  struct Case {
    const char* name;
    std::u16string user;
    std::u16string password;
    bool accepted;
    std::vector<uint32_t> messages;  // message boxes
    int32_t entryError = 0;          // the entry error dialog's text
  };
  const Case cases[] = {
      {"a right pair", u"Operator", u"Shift_1", true, {}},
      {"names and passwords ignore case", u"OPERATOR", u"shift_1", true, {}},
      {"an account without password takes any", u"NoPassword", u"", true, {}},
      {"26 characters each", kLongName, kLongPassword, true, {}},
      {"a wrong password", u"Operator", u"Shift_2", false, {kTextLoginWrong}},
      {"an unknown name", u"Nobody", u"Shift_1", false, {kTextLoginWrong}},
      {"no name", u"", u"Shift_1", false, {}, kEntryErrorEmpty},
      {"27 characters of name", std::u16string(kLongName) + u"a", kLongPassword, false, {}, kEntryErrorTooLong},
      {"27 characters of password", kLongName, std::u16string(kLongPassword) + u"a", false, {}, kEntryErrorTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responder responder;
    bool keptTheName = false;
    responder.Then([&](WindowId login) {
      Do(login, Type(kLoginName, c.user));
      Do(login, Type(kLoginPassword, c.password));
      // OK is pressed as a step and not given as the answer, so the handler can still look at the
      // dialog after a wrong pair.
      Do(login, Press(kOk));
      if (!c.messages.empty()) {
        // Still open: the password emptied, the name kept and selected, with the focus.
        const WindowId name = platform::getDlgItem(login, kLoginName);
        // The result packs the start of the selection into the low 16 bits and its end into the
        // high 16. For "Operator" fully selected that is start 0 and end 8, the length of the
        // name.
        const platform::LResult selection = platform::sendMessage(name, platform::kEditMsgGetSel);
        keptTheName = platform::isWindow(login) && platform::getDlgItemText(login, kLoginPassword).empty() &&
                      platform::getDlgItemText(login, kLoginName) == c.user && platform::focusWindow() == name &&
                      (selection & 0xFFFF) == 0 && static_cast<size_t>((selection >> 16) & 0xFFFF) == c.user.size();
      }
      // After a right pair the pressed OK has already ended the dialog, so no button is given.
      // After a refusal the dialog is still open and Cancel ends it.
      return entry_testing::Answer(c.accepted ? 0 : kCancel);
    });
    // The name starts with other text, so an accepted row shows that it was really replaced.
    std::u16string name = u"previous";
    std::u16string password;
    EXPECT_EQ(RunLoginDialog(platform::kNoWindow, name, password), c.accepted);
    std::vector<std::u16string> expected;
    for (uint32_t id : c.messages) expected.push_back(Text(id));
    EXPECT_EQ(responder.messages, expected);
    if (!c.messages.empty()) {
      // Checked only for rows with a message box, the only ones where the handler sets the flag.
      EXPECT_TRUE(keptTheName);
    }
    if (c.entryError != 0) {
      // An ASSERT, because the lines below read the first element.
      ASSERT_EQ(responder.entryErrors.size(), 1u);
      EXPECT_EQ(responder.entryErrors[0], Text(static_cast<uint32_t>(c.entryError)));
      // A refused password is not shown, not even in part.
      if (c.password.size() > 26) {
        // The 27 characters must appear as 27 asterisks; the comparison fails if even one of them
        // is readable.
        EXPECT_EQ(responder.enteredShown[0], std::u16string(c.password.size(), u'*'));
      }
    } else {
      EXPECT_TRUE(responder.entryErrors.empty());
    }
    if (c.accepted) {
      // The name comes back as typed, not as the account spells it: "OPERATOR" stays in capitals.
      EXPECT_EQ(name, c.user);
      EXPECT_EQ(password, c.password);
    }
  }
}

TEST_F(UserDialogsTest, LoginShowsTheBuffersAndMasksThePassword) {
  Responder responder;
  responder.Then([&](WindowId login) {
    EXPECT_EQ(platform::getDlgItemText(login, kLoginName), u"Operator");
    EXPECT_EQ(platform::getDlgItemText(login, kLoginPassword), u"Shift_1");
    EXPECT_EQ(platform::sendDlgItemMessage(login, kLoginPassword, platform::kEditMsgGetPasswordChar), u'*');
    // The counter-check: a password character of 0 means that the name box shows its text as it
    // is.
    EXPECT_EQ(platform::sendDlgItemMessage(login, kLoginName, platform::kEditMsgGetPasswordChar), 0);
    // With the default settings the keypad buttons are not hidden.
    EXPECT_TRUE(Shown(login, kLoginNameKeypad));
    // The pair given by the caller is accepted without any typing, so the boxes were filled from
    // the buffers.
    return entry_testing::Answer(kOk);
  });
  std::u16string name = u"Operator";
  std::u16string password = u"Shift_1";
  EXPECT_TRUE(RunLoginDialog(platform::kNoWindow, name, password));
}

// A rules file's answer (as QZ_DIALOG_RESPONSES gives it) and the keypad buttons: the dialog log holds the
// name and never the password.
TEST_F(UserDialogsTest, TheDialogLogNeverHoldsThePassword) {
  std::vector<platform::ResponseRule> rules;
  std::string error;
  // The rule fills controls 201 and 203, the name and the password box, of template 311 and then
  // answers with OK.
  ASSERT_TRUE(platform::parseResponseRules("dialog #311 => ok; 201 = \"Maintenance\"; 203 = \"WrenchXyz\"\n", "rules",
                                           &rules, &error))
      << error;
  platform::setResponseRules(rules);
  std::u16string name, password;
  // No Responder exists yet, so this log-in is answered by the rule.
  EXPECT_TRUE(RunLoginDialog(platform::kNoWindow, name, password));
  EXPECT_EQ(name, u"Maintenance");
  // The rules are removed so that the second log-in is left to the Responder.
  platform::setResponseRules({});
  {
    // Typed on the keypads: the password keypad's entry is masked too.
    Responder responder;
    responder.Then([](WindowId login) {
      Do(login, Press(kLoginNameKeypad));
      Do(login, Press(kLoginPasswordKeypad));
      return entry_testing::Answer(kOk);
    });
    responder.Then([](WindowId) { return entry_testing::Answer(kOk, {{kAlphaKeypadEntry, u"Maintenance"}}); });
    responder.Then([](WindowId) { return entry_testing::Answer(kOk, {{kAlphaKeypadEntry, u"WrenchXyz"}}); });
    // Emptied so that the second log-in can get its name only from the keypad.
    name.clear();
    EXPECT_TRUE(RunLoginDialog(platform::kNoWindow, name, password));
    EXPECT_EQ(name, u"Maintenance");
  }
  // Joins the entries in their written form, so one search covers both log-ins and the keypads.
  std::u16string all;
  for (const platform::DialogLogEntry& entry : platform::dialogLog()) all += platform::fromUtf8(platform::formatLogEntry(entry)) + u"\n";
  // The name and the masked fields must be present. Without these checks an empty log would also
  // pass the search for the password below.
  EXPECT_NE(all.find(u"201=Maintenance"), std::u16string::npos) << platform::toUtf8(all);
  EXPECT_NE(all.find(u"203=***"), std::u16string::npos) << platform::toUtf8(all);
  EXPECT_NE(all.find(u"1008=***"), std::u16string::npos) << platform::toUtf8(all);
  EXPECT_EQ(platform::toUtf8(all).find("WrenchXyz"), std::string::npos) << platform::toUtf8(all);
}

// The accepted set holds the ends of each ASCII range and a sample of the table. The refused set
// includes small forms whose capitals are accepted, such as 0x00E5 for 0x00C5 and 0x0161 for
// 0x0160, which shows that case is not folded.
TEST_F(UserDialogsTest, UserTextCharacters) {
  for (char16_t c : std::u16string(u"azAZ09_\u008D\u00A3\u00C5\u0152\u0153\u0160\u0178\u017D")) EXPECT_TRUE(IsUserTextCharacter(c)) << int(c);
  for (char16_t c : std::u16string(u" -.,@\u00E5\u00FF\u0161\u00C0")) EXPECT_FALSE(IsUserTextCharacter(c)) << int(c);
}

}  // namespace user_dialogs_test
