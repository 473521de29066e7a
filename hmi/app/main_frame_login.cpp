#include "hmi/app/main_frame_login.h"

#include <algorithm>

#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/dialogs/user_dialogs.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/controls/dialog.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

namespace hmi {
namespace {

// Overwrites a password before its buffer goes.
void Wipe(std::u16string& text) { std::fill(text.begin(), text.end(), u'\0'); }

}  // namespace

void LoginModule::Init(CMainFrame& frame) {
  frame_ = &frame;
  loginDialog = [](CMainFrame& f, std::u16string& name, std::u16string& password) {
    return RunLoginDialog(f.GetSafeHwnd(), name, password);
  };
  userListEditor = [](CMainFrame& f, UserRecord* own, uint32_t titleId) {
    return RunUserListEditor(f.GetSafeHwnd(), own, static_cast<int32_t>(titleId));
  };
}

void LoginModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  CMainFrame* f = &frame;
  map.Add(WMR_LOGIN, [this, f](WParam, LParam l) -> LResult {
    // The text is an address in the sender's memory: only senders of this process.
    if (platform::messageFromOtherProcess()) return 0;
    return OnLogin(*f, reinterpret_cast<const char16_t*>(l));
  });
  map.AddCommand(kCmdLogin, [this, f](WParam, LParam) -> LResult { return OnLogin(*f, nullptr); });
  map.Add(WMR_LOGOUT, [this, f](WParam, LParam) -> LResult { return OnLogout(*f); });
  map.AddCommand(kCmdLogout, [this, f](WParam, LParam) -> LResult { return OnLogout(*f); });
  map.Add(WMR_USEREDIT, [this, f](WParam, LParam) -> LResult {
    OnEditUsers(*f);
    return 1;
  });
  map.AddCommand(kCmdUserListEditor, [this, f](WParam, LParam) -> LResult {
    OnEditUsers(*f);
    return 0;
  });
  map.Add(WMR_COPYUSERNAME, [this, f](WParam w, LParam) -> LResult { return OnCopyUserName(*f, w); });
  map.Add(WMR_ACTIVITY, [this](WParam, LParam) -> LResult { return OnActivity(); });
}

// ---------------------------------------------------------------------------------------------------
// The session

int32_t LoginModule::CurrentAccessLevel() const { return GetCurrentAccessLevel(); }
bool LoginModule::CanCurrentUserConfigure() const { return ::hmi::CanCurrentUserConfigure(); }
std::u16string LoginModule::CurrentUserName() const { return GetCurrentUserName(); }

void LoginModule::ReportUserActivity() {
  if (frame_) frame_->m_systemTags.ResetIdleTime();
}

platform::LResult LoginModule::OnActivity() {
  ReportUserActivity();
  return 0;
}

void LoginModule::RefreshTitleBar(int32_t accessLevel) {
  if (frame_) ApplyTitleBar(*frame_, accessLevel);
}

// ---------------------------------------------------------------------------------------------------
// Log-in and log-out

platform::LResult LoginModule::OnLogin(CMainFrame& frame, const char16_t* text) {
  if (GetUserCount() <= 0) {
    frame.MessageBoxId(kTextNoUsers, platform::kMessageBoxIconInformation, false);
    return 1;
  }
  if (frame.modal != 0) return 1;
  frame.modal = 1;
  std::u16string name;
  std::u16string password;
  if (text != nullptr && *text != u'\0') {
    const std::u16string_view request(text);
    const size_t comma = request.find(u',');
    name = request.substr(0, comma);
    if (comma != std::u16string_view::npos) password = request.substr(comma + 1, kMaxUserTextChars);
  } else if (!loginDialog || !loginDialog(frame, name, password)) {
    Wipe(password);
    frame.modal = 0;
    return 1;
  }
  // The editor's length: an account it made can always log in.
  if (name.size() > kMaxUserTextChars) name.resize(kMaxUserTextChars);
  const int32_t level = CheckUserPassword(name, password) ? GetUserLevel(name) : 0;
  Wipe(password);
  if (!ApplyLogin(frame, name, level)) {
    frame.MessageBoxId(kTextLoginFailed, platform::kMessageBoxIconInformation, true);
  }
  frame.modal = 0;
  return 1;
}

bool LoginModule::ApplyLogin(CMainFrame& frame, std::u16string_view name, int32_t level) {
  const int32_t current = GetCurrentAccessLevel();
  if (current < level && current > 0) {
    if (rememberedName && *rememberedName == GetCurrentUserName()) {
      Forget();
    } else {
      rememberedName = GetCurrentUserName();
      rememberedLevel = current;
    }
  } else {
    Forget();
  }
  SetCurrentAccessLevel(level);
  if (GetCurrentAccessLevel() < 1) {
    SetCurrentUserName(u"");
    WriteUserNameTag(frame, std::u16string());
  } else {
    const std::u16string user(name);
    SetCurrentUserName(user);
    WriteUserNameTag(frame, user);
    frame.Alarms().LogEvent(CStringTable::Get(kTextUserLoggedIn), kAdministratorLevel);
  }
  EnableCloseCommand(frame);
  frame.m_systemTags.SetAccessLevelTag(GetCurrentAccessLevel());
  ApplyTitleBar(frame, GetCurrentAccessLevel());
  return GetCurrentAccessLevel() > 0;
}

platform::LResult LoginModule::OnLogout(CMainFrame& frame) {
  if (GetUserCount() <= 0) return 1;
  if (rememberedName && GetCurrentAccessLevel() >= rememberedLevel) {
    const std::u16string name = *rememberedName;
    ApplyLogin(frame, name, rememberedLevel);
  } else {
    Forget();
    ApplyLogin(frame, u"", 0);
  }
  frame.Alarms().LogEvent(CStringTable::Get(kTextUserLoggedOut), kAdministratorLevel);
  return 1;
}

void LoginModule::WriteUserNameTag(CMainFrame& frame, const std::u16string& name) {
  CTagDatabase* database = frame.TagDatabase();
  CTag* tag = database ? database->FindTag(kUserNameTag) : nullptr;
  if (!tag) return;
  tag->ClearReadOnly();
  TagWriteRequest* request = NewTagWriteText(tag->GetId(), 0, name.c_str());
  if (frame.IsWindow()) {
    frame.SendMessage(WMR_WRITETAG, 1, reinterpret_cast<platform::LParam>(request));
  } else {
    frame.WriteTag(*request, true, false, 0);
    FreeTagWriteRequest(request);
  }
  tag->SetReadOnly();
}

// ---------------------------------------------------------------------------------------------------
// The user-list editor and the user name

void LoginModule::OnEditUsers(CMainFrame& frame) {
  if (frame.modal != 0) return;
  const uint32_t refusal = UserList::IsFixed()             ? kTextEditFixedList
                           : GetCurrentAccessLevel() <= 0 ? kTextEditNotLoggedIn
                                                          : 0;
  if (refusal != 0) {
    frame.modal = 1;
    frame.MessageBoxIds(refusal, kTextMessageCaption, platform::kMessageBoxIconExclamation, false);
    frame.modal = 0;
    return;
  }
  // Below the administrator level only the user's own account.
  UserRecord* own = nullptr;
  if (GetCurrentAccessLevel() < kAdministratorLevel) {
    own = UserList::FindByName(GetCurrentUserName());
    if (!own) return;
  }
  frame.modal = 1;
  if (userListEditor && userListEditor(frame, own, kTextUserListTitle) && UserList::Save() == 0) {
    frame.MessageBoxId(kTextUserListNotSaved, platform::kMessageBoxIconExclamation, true);
  }
  frame.modal = 0;
}

platform::LResult LoginModule::OnCopyUserName(CMainFrame& frame, platform::WParam tagIndex) {
  std::u16string name = GetCurrentUserName();
  // The second hidden account is not named.
  if (EqualNoCase(name, BuiltInAccounts::FromSettings().serviceUserName)) name = CStringTable::Get(kTextServiceUserShown);
  TagWriteRequest* request = NewTagWriteText(static_cast<int32_t>(tagIndex), 0, name.c_str());
  if (request) {
    frame.WriteTag(*request, false, false, 0);
    FreeTagWriteRequest(request);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Title bar and close command

void LoginModule::ApplyTitleBar(CMainFrame& frame, int32_t level) {
  if (CAppSettings::GetTitleBarMode() != 1) return;
  SetTitleBarControl(frame, level >= CAppSettings::GetTitleBarLevel());
}

void LoginModule::SetTitleBarControl(CMainFrame& frame, bool on) {
  if (CAppSettings::IsTitleBarFixed() != 0 || !frame.IsWindow()) return;
  const platform::WindowId window = frame.GetSafeHwnd();
  const platform::Rect rect = platform::windowRect(window);
  const intptr_t style = platform::windowLong(window, platform::kWindowLongStyle);
  const intptr_t changed = on ? (style | platform::kStyleMaximizeBox) : (style & ~intptr_t{platform::kStyleMaximizeBox});
  platform::setWindowLong(window, platform::kWindowLongStyle, changed);
  // Placed again as it is; a hidden main window (no GUI) stays hidden.
  const uint32_t show = platform::isWindowVisible(window) ? platform::kPosShowWindow : 0;
  platform::setWindowPos(window, platform::kPlaceTop, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, show);
}

void LoginModule::EnableCloseCommand(CMainFrame& frame) { closeCommandEnabled = CanCurrentUserExit() ? 1 : 0; }

}  // namespace hmi
