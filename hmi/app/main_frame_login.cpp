/*
 * Logs users in and out, holds back the answer to a log-in after repeated failures, and opens the
 * user-list editor. OnLogin checks the password at once, then either answers directly or stores
 * the result in the name's Brake until OnTimer finds it due. Both ways lead through Answer to
 * ApplyLogin, which changes the level and name and then brings the tags, the close command and the
 * title bar into line. The frame's modal flag keeps log-in, editor and late answers from
 * overlapping, and session_ shows a late answer whether the session has changed since the attempt.
 * Init has to run first, as it supplies the dialogs.
 */
#include "hmi/app/main_frame_login.h"

#include <algorithm>
#include <limits>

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
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/time/clock.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

namespace hmi {
namespace {

// Overwrites a password before its buffer goes.
void Wipe(std::u16string& text) { std::fill(text.begin(), text.end(), u'\0'); }

// Names whose failures are kept; the oldest without a waiting answer goes first.
constexpr size_t kMaxBrakes = 64;
// A held-back answer that falls due while a box or dialog of the main window is open waits this long more.
constexpr uint32_t kAnswerRetryMs = 100;

// The fallback covers a closed key, an unreadable value, zero and anything above 86400000 ms,
// which is one day. A mistyped setting can therefore neither switch the delay off nor make it
// endless.
uint32_t SettingMs(const platform::RegKey& key, std::u16string_view value, uint32_t fallback) {
  uint32_t ms = 0;
  if (!key.isOpen() || key.getNumber(value, &ms) != 0 || ms == 0 || ms > 86400000u) return fallback;
  return ms;
}

double Seconds(uint32_t ms) { return ms / 1000.0; }

uint32_t Remaining(uint32_t dueTick) {
  // The signed difference stays right when the 32-bit tick counter wraps: due at 0x10 with the
  // counter at 0xFFFFFFF0 leaves 0x20, or 32 ms. A time already past comes out negative and is
  // returned as 0.
  const int32_t left = static_cast<int32_t>(dueTick - platform::clock().tickCount());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

void LoginModule::Init(CMainFrame& frame) {
  frame_ = &frame;
  // The dialogs are held as callables that can be replaced. OnLogin and OnEditUsers treat an empty
  // one like a cancelled dialog.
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
  // Null text makes OnLogin ask with the dialog.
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
// The qualification is needed: the unqualified name would find this member and call it without
// end.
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
  // Boxes and dialogs process messages while open, so another request can arrive in the middle of
  // this one. Every exit after the flag is set has to clear it, or log-in, editor and held-back
  // answers stay blocked.
  if (frame.modal != 0) return 1;
  frame.modal = 1;
  std::u16string name;
  std::u16string password;
  if (text != nullptr && *text != u'\0') {
    const std::u16string_view request(text);
    // Only the first comma separates, so a password may contain commas but a name may not:
    // "anna,a,b" gives the name "anna" and the password "a,b". Without a comma the password is
    // empty.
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
  // The reference is good until the next BrakeOf call, which may erase or append entries. While
  // modal is set, no second OnLogin gets that far.
  Brake& brake = BrakeOf(name);
  if (brake.pending) {
    // An answer of this name is still held back: this attempt is not checked.
    Wipe(password);
    frame.MessageBoxText(platform::formatText(CStringTable::Get(kTextLoginStillWaiting), brake.name,
                                              Seconds(Remaining(brake.dueTick))),
                         platform::kMessageBoxIconInformation, false);
    frame.modal = 0;
    return 1;
  }
  // Level 0 stands for a refusal from here on. The check is made now and only its result is kept,
  // so the password can be wiped before any waiting starts.
  const int32_t level = CheckUserPassword(name, password) ? GetUserLevel(name) : 0;
  Wipe(password);
  const uint32_t delay = LoginDelayMs(brake.failures);
  // The delay depends on earlier failures alone, so a right password waits just as long as a wrong
  // one.
  if (delay != 0) {
    brake.pending = true;
    brake.level = level;
    brake.dueTick = platform::clock().tickCount() + delay;
    brake.sessionAtAttempt = session_;
    if (frame.IsWindow()) {
      // Armed before the box opens, since the box stays up for as long as the user likes. If the
      // answer falls due meanwhile, OnTimer sees modal set and tries again shortly after.
      ArmAnswerTimer(frame);
      const std::u16string text =
          platform::formatText(CStringTable::Get(kTextLoginAnswerLater), brake.name, Seconds(delay));
      frame.MessageBoxText(text, platform::kMessageBoxIconInformation, false);
      frame.modal = 0;
      return 1;
    }
    brake.pending = false;  // no window to wait on: answered now
  }
  Answer(frame, brake, level, true);
  frame.modal = 0;
  return 1;
}

// The first delay applies once the failures reach the threshold, and each further failure doubles
// it up to the limit. With 1000 and 5000 ms the delays are 1000, 2000, 4000 and then 5000. The
// settings are read on every call, so a change takes effect without a restart.
uint32_t LoginModule::LoginDelayMs(uint32_t failures) {
  if (failures < kLoginFailuresBeforeDelay) return 0;
  platform::RegKey key;
  key.open(platform::RegKey(platform::RegRoot::LocalMachine), kUserSettingsKey, platform::RegAccess::Read);
  const uint32_t first = SettingMs(key, kLoginDelayValue, kDefaultLoginDelayMs);
  // A limit set below the first delay is raised to it, so it cannot shorten that delay.
  const uint32_t limit = std::max(first, SettingMs(key, kLoginDelayLimitValue, kDefaultLoginDelayLimitMs));
  uint64_t delay = first;
  // Stops at the limit, so a very high failure count costs only a few rounds, and 64 bits leave
  // room for the last doubling.
  for (uint32_t n = kLoginFailuresBeforeDelay; n < failures && delay < limit; ++n) delay *= 2;
  return static_cast<uint32_t>(std::min<uint64_t>(delay, limit));
}

bool LoginModule::IsAnswerPending(std::u16string_view name) const {
  return std::any_of(brakes_.begin(), brakes_.end(),
                     [&](const Brake& b) { return b.pending && EqualNoCase(b.name, name); });
}

LoginModule::Brake& LoginModule::BrakeOf(std::u16string_view name) {
  for (Brake& brake : brakes_) {
    if (EqualNoCase(brake.name, name)) return brake;
  }
  if (brakes_.size() >= kMaxBrakes) {
    // New entries go to the back, so the first idle one is the oldest. If all are waiting, none is
    // erased and the list grows past the maximum rather than lose an answer.
    const auto idle = std::find_if(brakes_.begin(), brakes_.end(), [](const Brake& b) { return !b.pending; });
    if (idle != brakes_.end()) brakes_.erase(idle);
  }
  brakes_.push_back(Brake{std::u16string(name)});
  return brakes_.back();
}

void LoginModule::Answer(CMainFrame& frame, Brake& brake, int32_t level, bool sessionUnchanged) {
  // Must be cleared here: OnTimer searches again after each answer and would otherwise find the
  // same entry for ever.
  brake.pending = false;
  const std::u16string name = brake.name;
  // A success is applied even if the session has changed since the attempt; only a refusal looks
  // at sessionUnchanged.
  if (level > 0) {
    brake.failures = 0;
    ApplyLogin(frame, name, level);
    return;
  }
  // Stops at the maximum, because wrapping to zero would remove the delay.
  if (brake.failures < std::numeric_limits<uint32_t>::max()) ++brake.failures;
  const uint32_t next = LoginDelayMs(brake.failures);
  frame.Alarms().LogEvent(platform::formatText(CStringTable::Get(kTextLoginFailedEvent), name), kAdministratorLevel);
  // A refusal that comes late leaves a user who logged in meanwhile alone.
  if (sessionUnchanged) ApplyLogin(frame, name, 0);
  if (!UserList::LoadProblems().empty() && UserList::FindByName(name) == nullptr) {
    // The account may be one that the damaged list lost: not a wrong password.
    frame.MessageBoxText(platform::formatText(CStringTable::Get(kTextUserListUnreadableLogin), name,
                                              UserList::LoadProblems()),
                         platform::kMessageBoxIconExclamation, true);
  } else if (next == 0) {
    frame.MessageBoxId(kTextLoginFailed, platform::kMessageBoxIconInformation, true);
  } else {
    frame.MessageBoxText(platform::formatText(CStringTable::Get(kTextLoginDelayedNext),
                                              static_cast<int32_t>(kLoginFailuresBeforeDelay), Seconds(next)),
                         platform::kMessageBoxIconInformation, true);
  }
}

void LoginModule::OnTimer(CMainFrame& frame, uintptr_t timerId) {
  if (timerId != kLoginAnswerTimer) return;
  if (frame.modal != 0) {
    // Setting the same timer again replaces its interval, so the held-back answers stay queued
    // until the open box or dialog is gone.
    platform::setTimer(frame.GetSafeHwnd(), kLoginAnswerTimer, kAnswerRetryMs);
    return;
  }
  // The timer repeats until killed, and the boxes shown by Answer process messages, so it is
  // stopped before the first answer.
  platform::killTimer(frame.GetSafeHwnd(), kLoginAnswerTimer);
  for (;;) {
    // Searched from the start each round, since more answers can fall due while a box is open.
    auto due = std::find_if(brakes_.begin(), brakes_.end(),
                            [](const Brake& b) { return b.pending && Remaining(b.dueTick) == 0; });
    if (due == brakes_.end()) break;
    frame.modal = 1;
    Answer(frame, *due, due->level, due->sessionAtAttempt == session_);
    frame.modal = 0;
  }
  ArmAnswerTimer(frame);
}

// One timer serves all names and is set for the answer due soonest. It must be armed again
// whenever an answer is added or delivered.
void LoginModule::ArmAnswerTimer(CMainFrame& frame) {
  uint32_t soonest = std::numeric_limits<uint32_t>::max();
  for (const Brake& brake : brakes_) {
    if (brake.pending) soonest = std::min(soonest, Remaining(brake.dueTick));
  }
  if (soonest == std::numeric_limits<uint32_t>::max()) {
    platform::killTimer(frame.GetSafeHwnd(), kLoginAnswerTimer);
    return;
  }
  // An answer already due has 0 ms left, so at least 1 ms is asked for.
  platform::setTimer(frame.GetSafeHwnd(), kLoginAnswerTimer, std::max<uint32_t>(soonest, 1));
}

bool LoginModule::ApplyLogin(CMainFrame& frame, std::u16string_view name, int32_t level) {
  const int32_t current = GetCurrentAccessLevel();
  // When a higher level logs in over a lower one, the lower user is remembered, and OnLogout
  // returns to that user. Only one step is kept: with levels 2, 5 and 7 logged in one over the
  // other, logging out of 7 restores 5, and the next log-out ends at 0.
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
  // Counts every change, log-outs and applied refusals included, so that a held-back answer can
  // tell that the session is no longer the one it was asked in.
  ++session_;
  SetCurrentAccessLevel(level);
  // The level is read back rather than taken from the argument, so name, tags and title bar follow
  // what is really in force.
  if (GetCurrentAccessLevel() < 1) {
    SetCurrentUserName(u"");
    WriteUserNameTag(frame, std::u16string());
  } else {
    const std::u16string user(name);
    SetCurrentUserName(user);
    WriteUserNameTag(frame, user);
    frame.Alarms().LogEvent(CStringTable::Get(kTextUserLoggedIn), kAdministratorLevel);
  }
  // These steps depend on the current user, so they come after the level and name are set.
  EnableCloseCommand(frame);
  frame.m_systemTags.SetAccessLevelTag(GetCurrentAccessLevel());
  ApplyTitleBar(frame, GetCurrentAccessLevel());
  return GetCurrentAccessLevel() > 0;
}

platform::LResult LoginModule::OnLogout(CMainFrame& frame) {
  if (GetUserCount() <= 0) return 1;
  if (rememberedName && GetCurrentAccessLevel() >= rememberedLevel) {
    // A copy is needed, because ApplyLogin drops rememberedName while it still uses the name
    // passed to it.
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
  // The tag is read-only except during this write. That works because SendMessage returns only
  // after the write was handled; a posted message would meet the tag locked again.
  tag->ClearReadOnly();
  TagWriteRequest* request = NewTagWriteText(tag->GetId(), 0, name.c_str());
  if (frame.IsWindow()) {
    frame.SendMessage(WMR_WRITETAG, 1, reinterpret_cast<platform::LParam>(request));
  } else {
    // Without a window the request is written directly and freed here; in the other branch it is
    // handed over with the message and not freed in this method.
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
    // A null record means the whole list to the editor, so a user without a record must not get
    // past this point.
    if (!own) return;
  }
  frame.modal = 1;
  // The list is saved only if the editor reports success, and a Save result of 0 means that it
  // failed.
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
  // Only mode 1 ties the title bar to the access level; in other modes a log-in leaves it alone.
  if (CAppSettings::GetTitleBarMode() != 1) return;
  SetTitleBarControl(frame, level >= CAppSettings::GetTitleBarLevel());
}

void LoginModule::SetTitleBarControl(CMainFrame& frame, bool on) {
  if (CAppSettings::IsTitleBarFixed() != 0 || !frame.IsWindow()) return;
  const platform::WindowId window = frame.GetSafeHwnd();
  const platform::Rect rect = platform::windowRect(window);
  const intptr_t style = platform::windowLong(window, platform::kWindowLongStyle);
  // Only the maximize bit changes. It is widened to intptr_t before being inverted, so that the
  // mask keeps the upper bits of the style.
  const intptr_t changed = on ? (style | platform::kStyleMaximizeBox) : (style & ~intptr_t{platform::kStyleMaximizeBox});
  platform::setWindowLong(window, platform::kWindowLongStyle, changed);
  // Placed again as it is; a hidden main window (no GUI) stays hidden.
  const uint32_t show = platform::isWindowVisible(window) ? platform::kPosShowWindow : 0;
  platform::setWindowPos(window, platform::kPlaceTop, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, show);
}

// The answer is stored, so this has to run again after each change of user, as ApplyLogin does.
void LoginModule::EnableCloseCommand(CMainFrame& frame) { closeCommandEnabled = CanCurrentUserExit() ? 1 : 0; }

}  // namespace hmi
