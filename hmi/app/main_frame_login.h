// Log-in, log-out, the user name and the title bar of the main window.
//
// The main window turns log-in and log-out requests (the log-in and log-out commands, WMR_LOGIN "name,
// password" and WMR_LOGOUT from scripts) into a new current user and level of the user list
// (hmi/users/user_list.h), writes the name into "#UserName", records each as an event, keeps the close
// command enabled only for users with the exit right and shows the title-bar control by level. A user who
// logs in over a logged-in user of a lower level is remembered, so that the log-out returns to that user.
// Passwords are never logged, shown or kept beyond the check.
//
// A brake on guessing: every failed log-in is an event naming the user (never the password). After
// kLoginFailuresBeforeDelay failed log-ins in a row for one name, the answer to the next attempt of that
// name comes only after a delay (the first LoginDelayMs, doubled for each further failure up to
// LoginDelayLimitMs; numbers under HKEY_LOCAL_MACHINE\Software\qzVantorRuntime, defaults 1 s and 30 s),
// and the message box says so. The password is checked at once and wiped; the answer waits on a timer of
// the main window (nothing sleeps; other names and the main window go on meanwhile). A log-in that
// succeeds clears the name's count.
//
// The module is the main window's own IUserSession when the main window's services hand in none.
//
// The log-in writes "#AccessLevel" and user activity resets "#IdleTime" through the system-tags module.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/app/main_frame_module.h"
#include "hmi/app/main_frame_system_tags.h"
#include "hmi/base/services/panel_services.h"

namespace hmi {

class UserRecord;

// Texts.
inline constexpr uint32_t kTextLoginFailed = 11036;       // information, logged
inline constexpr uint32_t kTextNoUsers = 11037;           // information
inline constexpr uint32_t kTextEditNotLoggedIn = 11039;   // exclamation, caption 6300
inline constexpr uint32_t kTextEditFixedList = 11040;     // exclamation, caption 6300
inline constexpr uint32_t kTextUserListNotSaved = 9051;   // exclamation, logged
inline constexpr uint32_t kTextUserLoggedIn = 11400;      // event
inline constexpr uint32_t kTextUserLoggedOut = 11401;     // event
inline constexpr uint32_t kTextServiceUserShown = 11412;  // the name WMR_COPYUSERNAME gives the second hidden account
inline constexpr uint32_t kTextUserListTitle = 18040;
inline constexpr uint32_t kTextLoginFailedEvent = 11413;   // event: the user name
inline constexpr uint32_t kTextLoginDelayedNext = 11414;   // information: failures, seconds of the next delay
inline constexpr uint32_t kTextLoginAnswerLater = 11415;   // information: the name, seconds until the answer
inline constexpr uint32_t kTextLoginStillWaiting = 11416;  // information: the name, seconds until the answer

// The brake on failed log-ins (see the file comment).
inline constexpr uint32_t kLoginFailuresBeforeDelay = 3;
inline constexpr uint32_t kDefaultLoginDelayMs = 1000;
inline constexpr uint32_t kDefaultLoginDelayLimitMs = 30000;
inline constexpr std::u16string_view kLoginDelayValue = u"LoginDelayMs";
inline constexpr std::u16string_view kLoginDelayLimitValue = u"LoginDelayLimitMs";
// The main window's timer of the held-back answers.
inline constexpr uintptr_t kLoginAnswerTimer = 0x4C47;
inline constexpr std::u16string_view kUserNameTag = u"#UserName";

class LoginModule : public FrameModule, public IUserSession {
 public:
  // The log-in dialog: fills the name and the password; true when the operator confirmed. Without one the
  // log-in command does nothing.
  using LoginDialog = std::function<bool(CMainFrame& frame, std::u16string& name, std::u16string& password)>;
  // The user-list editor on the whole list (own null) or on one account; true when the operator confirmed.
  using UserListEditor = std::function<bool(CMainFrame& frame, UserRecord* own, uint32_t titleId)>;

  std::string_view ModuleName() const override { return "login"; }
  // Installs the log-in dialog and the user-list editor of hmi/dialogs (tests may replace them).
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override { Forget(); }
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // ---- IUserSession (the user list's current user and rights).
  int32_t CurrentAccessLevel() const override;
  bool CanCurrentUserConfigure() const override;
  std::u16string CurrentUserName() const override;
  void ReportUserActivity() override;
  void RefreshTitleBar(int32_t accessLevel) override;

  // ---- Handlers (public for the tests).
  // WMR_LOGIN: `text` "name,password", "name" or null (the log-in dialog); always 1.
  platform::LResult OnLogin(CMainFrame& frame, const char16_t* text);
  platform::LResult OnLogout(CMainFrame& frame);
  void OnEditUsers(CMainFrame& frame);
  platform::LResult OnCopyUserName(CMainFrame& frame, platform::WParam tagIndex);
  // WMR_ACTIVITY (a press a panel accepted): "#IdleTime" to 0; 0.
  platform::LResult OnActivity();

  // Makes the user and level current; true when the level is above 0.
  bool ApplyLogin(CMainFrame& frame, std::u16string_view name, int32_t level);
  // Title-bar mode 1 of App.txt: the control on from the title-bar level up, off below it.
  void ApplyTitleBar(CMainFrame& frame, int32_t level);
  // Sets or clears the main window's maximize-box style bit (nothing when App.txt fixes the title bar).
  void SetTitleBarControl(CMainFrame& frame, bool on);
  // The close command enabled for a user with the exit right, greyed otherwise.
  void EnableCloseCommand(CMainFrame& frame);
  // The main window's timer: gives the held-back answers that are due.
  void OnTimer(CMainFrame& frame, uintptr_t timerId);
  // The delay before the answer to the next attempt of a name that failed `failures` times in a row
  // (0 below kLoginFailuresBeforeDelay), with the settings read now.
  static uint32_t LoginDelayMs(uint32_t failures);
  // True while an attempt of that name waits for its answer.
  bool IsAnswerPending(std::u16string_view name) const;

  // The user to return to at log-out.
  std::optional<std::u16string> rememberedName;
  int32_t rememberedLevel = 0;
  // The state of the main window's close command (it has no system menu here).
  int32_t closeCommandEnabled = 1;
  LoginDialog loginDialog;
  UserListEditor userListEditor;

 private:
  void Forget() {
    rememberedName.reset();
    rememberedLevel = 0;
  }
  void WriteUserNameTag(CMainFrame& frame, const std::u16string& name);

  // Failed log-ins in a row of one name, and its attempt whose answer is held back.
  struct Brake {
    std::u16string name;
    uint32_t failures = 0;
    bool pending = false;
    int32_t level = 0;          // the pending attempt's result (0: refused)
    uint32_t dueTick = 0;       // when its answer is given
    uint32_t sessionAtAttempt = 0;
  };
  Brake& BrakeOf(std::u16string_view name);
  // Gives the answer of a checked attempt: the log-in applied or refused, the count and the event.
  void Answer(CMainFrame& frame, Brake& brake, int32_t level, bool sessionUnchanged);
  void ArmAnswerTimer(CMainFrame& frame);

  std::vector<Brake> brakes_;
  uint32_t session_ = 0;  // counts the log-ins and log-outs applied
  CMainFrame* frame_ = nullptr;
};

// SystemTagsModule: main_frame_system_tags.h.

}  // namespace hmi
