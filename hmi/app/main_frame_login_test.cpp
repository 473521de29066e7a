// Log-in and log-out through the real main window on the sample tag project with the generator's sample
// user list (Operator 100, Maintenance 500, a 26-character account at 300, NoPassword 50): the remembered
// user, a wrong password, the user name tag, the events, the close command, the title-bar control (App.txt
// title-bar mode 1 from level 300), the user name copied into a tag, the editor's refusals, and the real
// log-in dialog and user-list editor on their commands; the brake on failed log-ins (on the simulated clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_login.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"

namespace main_frame_login_test {

using namespace hmi;
namespace fs = std::filesystem;

class Events : public IRunTimeServices, public IAlarmServices {
 public:
  void LogEvent(std::u16string_view text, double, int32_t) override { texts.emplace_back(text); }
  void LogSystemError(std::u16string_view text, double, int32_t) override { systemErrors.emplace_back(text); }
  std::vector<std::u16string> systemErrors;
  std::vector<std::u16string> texts;
};

constexpr char16_t kLongName[] = u"Abcdefghijklmnopqrstuvwxyz";  // 26 characters, level 300

class LoginTest : public ::testing::Test {
 protected:
  void Open(std::vector<std::string> project, const char* users = "local") {
    ASSERT_TRUE(CStringTable::Load());
    ASSERT_EQ(hmi::testing::CopyTestProject(project, panel_.root()), "");
    const fs::path folder = panel_.root() / "Flash Storage" / "QzProject";
    if (*users) fs::copy_file(fs::path(QZ_PROJGEN_USERS_DIR) / users / "Local.dll", folder / "Local.dll");
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    SetCurrentAccessLevel(0);
    SetCurrentUserName(u"");
    UserList::Load();
    MainFrameServices services;
    services.runTime = &events_;
    services.alarms = &events_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
    platform::setDialogResponder([this](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
      boxes_.push_back(query.text);
      return platform::DialogAnswer{};
    });
  }
  void TearDown() override {
    platform::setDialogResponder({});
    frame_.reset();
    UserList::Free();
    SetCurrentAccessLevel(0);
    CStringTable::Free();
  }
  platform::LResult Login(const std::u16string& text) {
    return frame_->SendMessage(WMR_LOGIN, 0, reinterpret_cast<platform::LParam>(text.c_str()));
  }
  void Logout() { frame_->SendMessage(WMR_LOGOUT, 0, 0); }
  std::u16string UserNameTag() {
    const CTag* tag = frame_->TagDatabase()->FindTag(kUserNameTag);
    return tag && tag->GetText() ? std::u16string(tag->GetText()) : u"<none>";
  }
  bool MaximizeBox() {
    return (platform::windowLong(frame_->GetSafeHwnd(), platform::kWindowLongStyle) & platform::kStyleMaximizeBox) != 0;
  }
  // Every text the HMI logged or showed.
  std::u16string Everything() {
    std::u16string all;
    for (const auto& t : events_.texts) all += t + u"\n";
    for (const auto& t : boxes_) all += t + u"\n";
    for (const auto& e : events_.systemErrors) all += e + u"\n";
    return all;
  }

  qztest::TempPanel panel_;
  Events events_;
  std::vector<std::u16string> boxes_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(LoginTest, AHigherUserOverALoggedInUserReturnsToItAtLogOut) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  EXPECT_EQ(&frame_->Session(), static_cast<IUserSession*>(&frame_->m_login));
  EXPECT_EQ(Login(u"operator,SHIFT_1"), 1);
  EXPECT_EQ(GetCurrentAccessLevel(), 100);
  EXPECT_EQ(GetCurrentUserName(), u"operator");
  EXPECT_EQ(UserNameTag(), u"operator");
  EXPECT_TRUE(frame_->TagDatabase()->FindTag(kUserNameTag)->IsReadOnly());
  EXPECT_EQ(frame_->Session().CurrentAccessLevel(), 100);
  EXPECT_FALSE(frame_->Session().CanCurrentUserConfigure());
  EXPECT_EQ(frame_->m_login.closeCommandEnabled, 0);  // Operator has no exit right
  Login(u"Maintenance,WrenchXyz");
  EXPECT_EQ(GetCurrentAccessLevel(), 500);
  EXPECT_EQ(UserNameTag(), u"Maintenance");
  EXPECT_TRUE(frame_->Session().CanCurrentUserConfigure());
  EXPECT_EQ(frame_->m_login.closeCommandEnabled, 1);
  frame_->SendMessage(platform::kMsgCommand, kCmdLogout, 0);
  EXPECT_EQ(GetCurrentAccessLevel(), 100);
  EXPECT_EQ(GetCurrentUserName(), u"operator");
  EXPECT_EQ(UserNameTag(), u"operator");
  Logout();
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
  EXPECT_EQ(GetCurrentUserName(), u"");
  EXPECT_EQ(UserNameTag(), u"");
  // From nobody: nothing is remembered.
  Login(u"Maintenance,WrenchXyz");
  Logout();
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
  EXPECT_EQ(GetCurrentUserName(), u"");
  EXPECT_TRUE(boxes_.empty());
  // Events: each log-in, and each log-out (the return to the remembered user is a log-in of it); no
  // password anywhere.
  const std::u16string in = CStringTable::Get(kTextUserLoggedIn);
  const std::u16string out = CStringTable::Get(kTextUserLoggedOut);
  std::vector<std::u16string> mine;
  for (const auto& t : events_.texts) {
    if (t == in || t == out) mine.push_back(t);
  }
  EXPECT_EQ(mine, (std::vector<std::u16string>{in, in, in, out, out, in, out}));
  EXPECT_EQ(Everything().find(u"WrenchXyz"), std::u16string::npos);
  EXPECT_EQ(Everything().find(u"SHIFT_1"), std::u16string::npos);
}

TEST_F(LoginTest, AWrongPasswordLogsOutAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  Login(u"Operator,Shift_1");
  ASSERT_EQ(GetCurrentAccessLevel(), 100);
  Login(u"Maintenance,Secret_guess");
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
  EXPECT_EQ(GetCurrentUserName(), u"");
  EXPECT_EQ(UserNameTag(), u"");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], CStringTable::Get(kTextLoginFailed));
  EXPECT_EQ(Everything().find(u"Secret_guess"), std::u16string::npos);
  // Nothing was remembered: a log-out leaves nobody.
  Logout();
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
}

TEST_F(LoginTest, RequestTexts) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  struct Case {
    std::u16string request;
    int32_t level;
  };
  const std::u16string longName = kLongName;
  const Case cases[] = {
      {u"NoPassword", 50},                 // no comma: the whole text is the name, the password empty
      {u"NoPassword,any,thing", 50},       // the first comma ends the name
      {u"Operator", 0},                    // an account with a password needs it
      {longName + u",ZYXWVUTSRQPONMLKJIHGFEDCBA", 300},        // 26 characters, as the editor accepts
      {longName + u"1234,Zyxwvutsrqponmlkjihgfedcba", 300},    // cut to 26 characters
      {u"Operator,Shift_1" + std::u16string(40, u' '), 0},   // the password is cut to 26 characters too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.request));
    Logout();
    Login(c.request);
    EXPECT_EQ(GetCurrentAccessLevel(), c.level);
  }
}

TEST_F(LoginTest, TheLoginCommandRunsTheLoginDialogWhenThereIsOne) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  frame_->m_login.loginDialog = nullptr;
  frame_->SendMessage(platform::kMsgCommand, kCmdLogin, 0);  // no dialog: nothing happens
  Login(u"");
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
  EXPECT_TRUE(boxes_.empty());
  int runs = 0;
  frame_->m_login.loginDialog = [&](CMainFrame& frame, std::u16string& name, std::u16string& password) {
    ++runs;
    EXPECT_EQ(frame.modal, 1);
    name = u"Maintenance";
    password = u"wrenchxyz";
    return runs == 1;  // OK the first time, Cancel the second
  };
  frame_->SendMessage(platform::kMsgCommand, kCmdLogin, 0);
  EXPECT_EQ(GetCurrentAccessLevel(), 500);
  Logout();
  frame_->SendMessage(WMR_LOGIN, 0, 0);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
  EXPECT_EQ(frame_->modal, 0);
}

// The real dialogs on their commands, answered by control id: command 114 logs the 26-character account in
// through the log-in dialog (template 311), command 171 opens the editor (template 312) on the whole list at
// level 999 and saves what it changed; compact dialogs hide the keypad buttons. No password is logged.
class RealDialogsTest : public LoginTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RealDialogsTest, TheCommandsOpenTheRealDialogs) {
  {
    const bool compact = GetParam();
    std::vector<std::string> project = {"sample-tags"};
    if (compact) project = {"sample-tags", "--app", "compact_dialogs=1"};
    ASSERT_NO_FATAL_FAILURE(Open(project));
    std::vector<int> templates;
    bool keypadButtons = true;  // the keypad buttons shown unless the dialogs are compact
    auto shown = [](platform::WindowId dialog, int id) {
      return (platform::windowLong(platform::getDlgItem(dialog, id), platform::kWindowLongStyle) & platform::kStyleVisible) != 0;
    };
    platform::setDialogResponder([&](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
      if (query.kind == platform::DialogKind::kMessageBox) {
        boxes_.push_back(query.text);
        return platform::DialogAnswer{};
      }
      const int id = static_cast<int>(query.templateId.number());
      templates.push_back(id);
      platform::DialogAnswer answer;
      answer.button = platform::kIdOk;
      for (platform::WindowId window : platform::topLevelWindows()) {
        if (platform::getDlgItem(window, id == 311 ? 309 : 329) == platform::kNoWindow) continue;
        keypadButtons = keypadButtons && shown(window, id == 311 ? 309 : 329) == !compact;
        break;
      }
      if (id == 311) answer.fields = {{201, kLongName}, {203, u"ZYXWVUTSRQPONMLKJIHGFEDCBA"}};
      if (id == 312) answer.fields = {{324, u"Operator"}, {330, u"150"}, {331, u"checked"}};
      return answer;
    });
    frame_->SendMessage(platform::kMsgCommand, kCmdLogin, 0);
    EXPECT_EQ(GetCurrentAccessLevel(), 300);
    EXPECT_EQ(UserNameTag(), kLongName);
    Login(u"_Administrator,VantorAdm_2719");
    frame_->SendMessage(platform::kMsgCommand, kCmdUserListEditor, 0);
    EXPECT_EQ(templates, (std::vector<int>{311, 312}));
    EXPECT_TRUE(keypadButtons);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(frame_->modal, 0);
    UserList::Load();  // as saved
    ASSERT_NE(UserList::FindByName(u"operator"), nullptr);
    EXPECT_EQ(UserList::FindByName(u"operator")->level, 150);
    EXPECT_EQ(UserList::FindByName(u"operator")->exitRight, 1);
    EXPECT_TRUE(CheckUserPassword(u"Operator", u"Shift_1"));
    std::u16string log;
    for (const platform::DialogLogEntry& entry : platform::dialogLog()) log += entry.fields + u"\n";
    EXPECT_NE(log.find(u"203=***"), std::u16string::npos) << platform::toUtf8(log);
    EXPECT_EQ(log.find(u"ZYXW"), std::u16string::npos) << platform::toUtf8(log);
    EXPECT_EQ(Everything().find(u"ZYXW"), std::u16string::npos);
  }
}
INSTANTIATE_TEST_SUITE_P(KeypadButtons, RealDialogsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compact" : "WithKeypadButtons"; });

TEST_F(LoginTest, WithoutUsersLoginSaysSoAndLogoutDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  UserList::Free();
  Login(u"Operator,Shift_1");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], CStringTable::Get(kTextNoUsers));
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
  events_.texts.clear();
  Logout();
  EXPECT_TRUE(events_.texts.empty());
}

TEST_F(LoginTest, TheTitleBarControlFollowsTheLevel) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags", "--app", "title_bar_mode=1", "--app", "title_bar_level=300"}));
  Login(u"Operator,Shift_1");  // 100
  EXPECT_FALSE(MaximizeBox());
  Login(std::u16string(kLongName) + u",zyxwvutsrqponmlkjihgfedcba");  // 300
  EXPECT_TRUE(MaximizeBox());
  Login(u"Maintenance,WrenchXyz");  // 500
  EXPECT_TRUE(MaximizeBox());
  Logout();  // back to the 300 user
  EXPECT_TRUE(MaximizeBox());
  Logout();
  EXPECT_FALSE(MaximizeBox());
}

TEST_F(LoginTest, TheTitleBarIsLeftAloneOutsideMode1) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  const bool before = MaximizeBox();
  Login(u"Maintenance,WrenchXyz");
  EXPECT_EQ(MaximizeBox(), before);
  Logout();
  EXPECT_EQ(MaximizeBox(), before);
}

TEST_F(LoginTest, CopyUserNameWritesTheNameIntoATag) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  const int32_t id = frame_->TagDatabase()->FindTag(u"Text_Quoted") ? frame_->TagDatabase()->FindTag(u"Text_Quoted")->GetId() : -1;
  ASSERT_GE(id, 0);
  const CTag* tag = frame_->TagDatabase()->GetTag(id);
  Login(u"Operator,Shift_1");
  EXPECT_EQ(frame_->SendMessage(WMR_COPYUSERNAME, static_cast<platform::WParam>(id), 0), 0);
  EXPECT_EQ(std::u16string(tag->GetText()), u"Operator");
  // The second hidden account is not named.
  Login(u"_Service,Svc_4711_qz");
  ASSERT_EQ(GetCurrentAccessLevel(), 999);
  frame_->SendMessage(WMR_COPYUSERNAME, static_cast<platform::WParam>(id), 0);
  EXPECT_EQ(std::u16string(tag->GetText()), CStringTable::Get(kTextServiceUserShown));
}

TEST_F(LoginTest, TheEditorIsRefusedOrOpenedOnTheRightAccounts) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  std::vector<const UserRecord*> opened;
  frame_->m_login.userListEditor = [&](CMainFrame&, UserRecord* own, uint32_t title) {
    EXPECT_EQ(title, kTextUserListTitle);
    opened.push_back(own);
    if (own) own->SetPassword(u"New_pw_1");
    return true;
  };
  frame_->SendMessage(platform::kMsgCommand, kCmdUserListEditor, 0);  // nobody logged in
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], CStringTable::Get(kTextEditNotLoggedIn));
  Login(u"Operator,Shift_1");
  EXPECT_EQ(frame_->SendMessage(WMR_USEREDIT, 0, 0), 1);
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_NE(opened[0], nullptr);
  EXPECT_EQ(opened[0]->Name(), u"Operator");  // the own account only, and saved
  UserList::Load();
  EXPECT_TRUE(CheckUserPassword(u"Operator", u"new_PW_1"));
  Login(u"_Administrator,VantorAdm_2719");
  frame_->SendMessage(WMR_USEREDIT, 0, 0);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], nullptr);  // the whole list
}

TEST_F(LoginTest, AFixedListCannotBeEdited) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}, ""));
  fs::copy_file(fs::path(QZ_PROJGEN_USERS_DIR) / "fixed" / "Bisp.dll",
                panel_.root() / "Flash Storage" / "QzProject" / "Bisp.dll");
  UserList::Load();
  ASSERT_TRUE(UserList::IsFixed());
  Login(u"ProjectUser,Bisp_pw");
  EXPECT_EQ(GetCurrentAccessLevel(), 200);
  frame_->SendMessage(WMR_USEREDIT, 0, 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], CStringTable::Get(kTextEditFixedList));
}

// A user list cut inside the Maintenance record: that account is not refused as a wrong password; the
// log-in says that the list could not be read, with the file, the record and the field. Accounts read
// before the damage log in as before.
TEST_F(LoginTest, ADamagedUserListIsNamedInsteadOfAWrongPassword) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  std::ifstream in(fs::path(QZ_PROJGEN_USERS_DIR) / "local" / "Local.dll", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t second = good.find("301 \"Amzsdksmsqk\"");
  ASSERT_NE(second, std::string::npos);
  std::ofstream(panel_.root() / "Flash Storage" / "QzProject" / "Local.dll", std::ios::binary | std::ios::trunc)
      << good.substr(0, second + 30);
  UserList::Load();
  Login(u"Maintenance,WrenchXyz");
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0], CStringTable::Get(kTextLoginFailed));
  EXPECT_EQ(boxes_[0].rfind(platform::formatText(CStringTable::Get(kTextUserListUnreadableLogin), u"Maintenance",
                                                 u""),
                            0),
            0u)
      << platform::toUtf8(boxes_[0]);
  EXPECT_NE(boxes_[0].find(u"Local.dll: record 2 of 5: field level"), std::u16string::npos) << platform::toUtf8(boxes_[0]);
  Login(u"Operator,Shift_1");
  EXPECT_EQ(GetCurrentAccessLevel(), 100);
  EXPECT_EQ(Everything().find(u"WrenchXyz"), std::u16string::npos);
}

// Failed log-ins in a row hold back the next answer of that name, on the simulated clock: nothing sleeps
// (the requests return while the clock stands still), other names are answered at once, and every failure
// is an event with the name and without the password.
class LoginBrakeTest : public LoginTest {
 protected:
  void SetUp() override { platform::setClock(&clock_); }
  void TearDown() override {
    LoginTest::TearDown();
    platform::setClock(nullptr);
  }
  // Moves the clock on and lets the main window handle its timers.
  void Advance(uint32_t ms) {
    clock_.advance(static_cast<uint64_t>(ms) * 1000000);
    main_frame_testing::PumpMessages();
  }
  size_t Failures(const std::u16string& name) {
    const std::u16string event = platform::formatText(CStringTable::Get(kTextLoginFailedEvent), name);
    return static_cast<size_t>(std::count(events_.texts.begin(), events_.texts.end(), event));
  }
  void SetDelays(uint32_t first, uint32_t limit) {
    platform::RegKey key;
    ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kUserSettingsKey), 0u);
    key.setNumber(kLoginDelayValue, first);
    key.setNumber(kLoginDelayLimitValue, limit);
  }
  // A wrong password for `name` that is held back `delay` ms: not answered 1 ms before, answered at it.
  void HeldBack(const std::u16string& name, uint32_t delay) {
    SCOPED_TRACE(delay);
    const size_t before = Failures(name);
    Login(name + u",Guess_x");
    EXPECT_TRUE(frame_->m_login.IsAnswerPending(name));
    EXPECT_EQ(Failures(name), before);
    Advance(delay - 1);
    EXPECT_TRUE(frame_->m_login.IsAnswerPending(name));
    EXPECT_EQ(Failures(name), before);
    Advance(1);
    EXPECT_FALSE(frame_->m_login.IsAnswerPending(name));
    EXPECT_EQ(Failures(name), before + 1);
  }

  platform::SimClock clock_;
};

TEST_F(LoginBrakeTest, ThreeFailuresHoldBackTheNextAnswerOfThatNameOnly) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  for (int n = 0; n < 3; ++n) {
    Login(u"Operator,Guess_" + std::u16string(1, static_cast<char16_t>(u'a' + n)));
    EXPECT_FALSE(frame_->m_login.IsAnswerPending(u"Operator"));  // answered at once
  }
  EXPECT_EQ(Failures(u"Operator"), 3u);
  EXPECT_EQ(boxes_.back(), platform::formatText(CStringTable::Get(kTextLoginDelayedNext), 3, 1.0));
  // The right password now: checked, but answered only after 1 s; the box says so.
  boxes_.clear();
  Login(u"OPERATOR,Shift_1");
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], platform::formatText(CStringTable::Get(kTextLoginAnswerLater), u"Operator", 1.0));
  // Another attempt of the waiting name is not checked; another name is answered at once.
  Login(u"operator,Shift_1");
  EXPECT_EQ(boxes_.back(), platform::formatText(CStringTable::Get(kTextLoginStillWaiting), u"Operator", 1.0));
  Login(u"Maintenance,WrenchXyz");
  EXPECT_EQ(GetCurrentAccessLevel(), 500);
  Advance(999);
  EXPECT_EQ(GetCurrentUserName(), u"Maintenance");
  Advance(1);
  EXPECT_EQ(GetCurrentAccessLevel(), 100);
  EXPECT_EQ(GetCurrentUserName(), u"Operator");
  EXPECT_FALSE(frame_->m_login.IsAnswerPending(u"Operator"));
  // The success cleared the count: the next failures are answered at once again.
  Logout();
  Login(u"Operator,Guess_d");
  EXPECT_FALSE(frame_->m_login.IsAnswerPending(u"Operator"));
  EXPECT_EQ(boxes_.back(), CStringTable::Get(kTextLoginFailed));
  EXPECT_EQ(Failures(u"Operator"), 4u);
  EXPECT_EQ(Failures(u"Maintenance"), 0u);
  EXPECT_EQ(Everything().find(u"Guess_"), std::u16string::npos);
  EXPECT_EQ(Everything().find(u"Shift_1"), std::u16string::npos);
}

TEST_F(LoginBrakeTest, TheDelayDoublesUpToItsLimit) {
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  for (int n = 0; n < 3; ++n) Login(u"Nobody_here,Guess_x");  // a name without an account counts too
  for (uint32_t delay : {1000u, 2000u, 4000u, 8000u, 16000u, 30000u, 30000u}) HeldBack(u"Nobody_here", delay);
  EXPECT_EQ(Failures(u"Nobody_here"), 10u);
  // A late refusal leaves the user who logged in meanwhile alone.
  Login(u"Nobody_here,Guess_x");
  Login(u"Maintenance,WrenchXyz");
  Advance(30000);
  EXPECT_EQ(GetCurrentAccessLevel(), 500);
  EXPECT_EQ(Failures(u"Nobody_here"), 11u);
}

TEST_F(LoginBrakeTest, TheDelayAndItsLimitAreSettings) {
  ASSERT_NO_FATAL_FAILURE(SetDelays(200, 500));
  ASSERT_NO_FATAL_FAILURE(Open({"sample-tags"}));
  EXPECT_EQ(LoginModule::LoginDelayMs(2), 0u);
  for (int n = 0; n < 3; ++n) Login(u"Operator,Guess_x");
  for (uint32_t delay : {200u, 400u, 500u, 500u}) HeldBack(u"Operator", delay);
}

}  // namespace main_frame_login_test
