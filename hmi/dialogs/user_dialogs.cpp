/*
 * Lets operators log in and lets administrators edit user accounts through modal dialogs that work
 * on held data until OK succeeds. The editor takes copies of the accounts, shows one of them
 * through a pointer into those copies, and writes the controls back into it before another account
 * is shown, an add begins or the dialog closes. The add dialog reuses the same controls and
 * storing code, but points them at a single new record. The pointer goes stale when the vector of
 * copies grows or shrinks, so adding and deleting both set it again. A refused entry shows a
 * message and leaves the dialog open with nothing stored.
 */
#include "hmi/dialogs/user_dialogs.h"

#include <algorithm>
#include <array>

#include "hmi/base/app_settings.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/dialogs/entry_validation.h"
#include "hmi/dialogs/keypads.h"
#include "platform/controls/control_constants.h"
#include "platform/text/format.h"

namespace hmi {
namespace {

// The characters besides ASCII letters, digits and the underscore.
constexpr std::array<char16_t, 19> kFurtherUserCharacters = {
    0x008D, 0x00A3, 0x00A8, 0x00BD, 0x00BF, 0x00C5, 0x00CA, 0x00CC, 0x00D1, 0x00D2,
    0x00D3, 0x00D8, 0x00EF, 0x00F3, 0x0152, 0x0153, 0x0160, 0x0178, 0x017D};

// A text box's size for the checked reads and the keypads: the longest text and the terminating zero.
constexpr int32_t kUserTextSize = static_cast<int32_t>(kMaxUserTextChars) + 1;
// Three digits reach 999, the longest level the editor has to show.
constexpr int kLevelChars = 3;

using platform::WindowId;

void Show(WindowId dialog, int control, bool show) {
  platform::showWindow(platform::getDlgItem(dialog, control), show ? platform::kShowNormal : platform::kShowHide);
}

void Enable(WindowId dialog, int control, bool enable) {
  platform::enableWindow(platform::getDlgItem(dialog, control), enable);
}

// The limit holds for typing only. Text set by the program is not cut, so the length and the level
// range are checked again when the controls are read.
void Limit(WindowId dialog, int control, int chars) {
  platform::sendDlgItemMessage(dialog, control, platform::kEditMsgLimitText, static_cast<platform::WParam>(chars));
}

void Check(WindowId dialog, int control, int32_t on) {
  platform::checkDlgButton(dialog, control, on != 0 ? platform::kButtonChecked : platform::kButtonUnchecked);
}

// Gives exactly 1 or 0 for the rights fields; a state other than checked counts as 0.
int32_t IsChecked(WindowId dialog, int control) {
  return platform::isDlgButtonChecked(dialog, control) == platform::kButtonChecked ? 1 : 0;
}

// The keypads are owned by the dialog whose box they fill: while one is open the dialog takes no input, and
// when it closes the dialog (not the main window behind it) is active again.
WindowId KeypadOwner(WindowId dialog) { return dialog; }

// Asks for the length first, since the list copies the text into the caller's buffer without being
// told its size. For "Operator" the length is 8, the buffer gets 9 characters with the terminating
// zero, and the final resize brings it back to 8.
std::u16string ComboText(WindowId dialog, int index) {
  const platform::LResult length =
      platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgGetLBTextLen, static_cast<platform::WParam>(index));
  // An index without an entry, such as the -1 of an empty selection, gives a negative length and
  // so an empty text.
  if (length < 0) return {};
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgGetLBText, static_cast<platform::WParam>(index),
                               reinterpret_cast<platform::LParam>(text.data()));
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

// Gives -1 when no entry is selected.
int ComboSelection(WindowId dialog) {
  return static_cast<int>(platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgGetCurSel));
}

// Selecting by message sends no selection-change notification, so OnSelectionChange can put the
// old entry back without being called again.
void SelectComboEntry(WindowId dialog, int index) {
  platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgSetCurSel, static_cast<platform::WParam>(index));
}

void Refuse(WindowId dialog, std::u16string_view text) {
  ShowMessageText(dialog, text, platform::kMessageBoxIconExclamation, false);
}

// A name or a password: empty only when allowed, at most 26 characters of the allowed set. A refusal names
// the field (the text of `fieldId`), never the text.
bool CheckUserText(WindowId dialog, std::u16string_view text, uint32_t fieldId, bool emptyAllowed) {
  const std::u16string field = CStringTable::Get(fieldId);
  // The rules are tried in this order and only the first broken one is reported: 27 blanks are
  // refused as too long, not for their characters.
  if (text.empty() && !emptyAllowed) {
    Refuse(dialog, platform::formatText(CStringTable::Get(kTextUserNameEmpty), field));
  } else if (text.size() > kMaxUserTextChars) {
    Refuse(dialog, platform::formatText(CStringTable::Get(kTextUserTextTooLong), field,
                                        static_cast<int32_t>(kMaxUserTextChars)));
  } else if (!std::all_of(text.begin(), text.end(), IsUserTextCharacter)) {
    Refuse(dialog, platform::formatText(CStringTable::Get(kTextUserTextCharacter), field));
  } else {
    // An allowed empty text ends here too, because all_of holds for an empty range.
    return true;
  }
  return false;
}

// Overwrites a password before its buffer goes.
void Wipe(std::u16string& text) { std::fill(text.begin(), text.end(), u'\0'); }

}  // namespace

// Tests one UTF-16 unit exactly as it stands, without folding case: 0x00C5 is in the table, but
// its small form 0x00E5 is not and is refused. A character made of two surrogate units is refused,
// since neither unit is listed.
bool IsUserTextCharacter(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_') return true;
  return std::find(kFurtherUserCharacters.begin(), kFurtherUserCharacters.end(), c) != kFurtherUserCharacters.end();
}

// ---- The user-list editor ------------------------------------------------------------------------------

CUserListDialog::CUserListDialog(WindowId owner, UserRecord* own, int32_t titleTextId)
    : CRuntimeDialog(owner, kUserListTemplate, titleTextId), own_(own) {}

CUserListDialog::~CUserListDialog() = default;

// Must run after the dialog has shown its own buttons, because it hides the keypad buttons again
// for compact dialogs. The limits for names and passwords come from the same constant that
// CheckUserText uses.
void CUserListDialog::PrepareControls() {
  const WindowId dialog = GetSafeHwnd();
  if (TitleTextId() > 0) platform::setWindowText(dialog, CStringTable::Get(static_cast<uint32_t>(TitleTextId())));
  for (int box : {kUserNewName, kUserPassword, kUserConfirmation}) Limit(dialog, box, static_cast<int>(kMaxUserTextChars));
  Limit(dialog, kUserLevel, kLevelChars);
  if (CAppSettings::UseCompactDialogs() != 0) {
    for (int button : {kUserPasswordKeypad, kUserConfirmationKeypad, kUserLevelKeypad, kUserNewNameKeypad})
      Show(dialog, button, false);
  }
}

// With an own account the drop-down list gets that single entry, and the buttons to add and delete
// are hidden; otherwise the whole list is loaded. Either way an account is selected before
// ShowUser fills the controls from it.
bool CUserListDialog::OnInitDialog() {
  const WindowId dialog = GetSafeHwnd();
  for (int control : {kUserDelete, kUserAdd, kUserNames}) Show(dialog, control, own_ == nullptr || control == kUserNames);
  for (int control : {kUserNewName, kUserNewNameKeypad}) Show(dialog, control, false);
  PrepareControls();
  if (own_ != nullptr) {
    // The copy goes into accounts_ so that SelectUser finds it by name as in the full list, and
    // the caller's account stays untouched if the operator cancels.
    accounts_.push_back(*own_);
    platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgAddString, 0,
                                 reinterpret_cast<platform::LParam>(own_->Name().c_str()));
    SelectUser(0);
  } else {
    FillUserList();
  }
  ShowUser();
  return CRuntimeDialog::OnInitDialog();
}

// Built-in accounts are left out of the drop-down list but stay in accounts_, so OnOK hands them
// back with the rest. An index in the list is therefore not an index in accounts_, and the two are
// matched by name.
void CUserListDialog::FillUserList() {
  const WindowId dialog = GetSafeHwnd();
  accounts_ = UserList::Records();
  for (const UserRecord& account : accounts_) {
    if (account.IsBuiltIn()) continue;
    platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgAddString, 0,
                                 reinterpret_cast<platform::LParam>(account.Name().c_str()));
  }
  SelectUser(0);
}

// The pointer leads into accounts_ and is good only until an element is added or erased. The first
// match is enough because the add dialog refuses a name that is already held.
UserRecord* CUserListDialog::FindAccount(std::u16string_view name) {
  for (UserRecord& account : accounts_) {
    if (account.HasName(name)) return &account;
  }
  return nullptr;
}

void CUserListDialog::SelectUser(int index) {
  const WindowId dialog = GetSafeHwnd();
  // With no entry left, the selection and its account are cleared together; ShowUser then empties
  // and disables the controls.
  if (platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgGetCount) <= 0) {
    selectedIndex_ = -1;
    selected_ = nullptr;
    return;
  }
  selectedIndex_ = index;
  SelectComboEntry(dialog, index);
  // The name is read back from the selected entry, since the position in the list says nothing
  // about the position in accounts_.
  selected_ = FindAccount(ComboText(dialog, ComboSelection(dialog)));
}

void CUserListDialog::ShowUser() {
  const WindowId dialog = GetSafeHwnd();
  constexpr std::array<int, 4> kRights = {kUserExitRight, kUserConfigureRight, kUserWriteRight, kUserTrendRight};
  // Without an account the boxes are emptied as well as disabled, so nothing of the account shown
  // before stays visible.
  if (selected_ == nullptr) {
    for (int box : {kUserPassword, kUserConfirmation, kUserLevel}) platform::setDlgItemText(dialog, box, u"");
    for (int right : kRights) Check(dialog, right, 0);
    for (int control : {kUserPassword, kUserConfirmation, kUserLevel, kUserExitRight, kUserConfigureRight,
                        kUserWriteRight, kUserTrendRight, kUserDelete})
      Enable(dialog, control, false);
    return;
  }
  const UserRecord& user = *selected_;
  platform::setDlgItemText(dialog, kUserPassword, user.Password());
  platform::setDlgItemText(dialog, kUserConfirmation, user.Password());
  SetDlgItemInteger(dialog, kUserLevel, user.level, kRadixDecimal);
  Check(dialog, kUserExitRight, user.exitRight);
  Check(dialog, kUserConfigureRight, user.configureRight);
  Check(dialog, kUserWriteRight, user.writeRight);
  Check(dialog, kUserTrendRight, user.trendRight);
  // Three conditions decide what may change. An ordinary account in the full list is open
  // throughout, the administrator keeps its level and rights, and the default account keeps its
  // password and level but may change its rights. An account opened on its own gives only its
  // password.
  const bool administrator = user.IsAdministrator();
  const bool defaultUser = user.IsDefaultUser();
  const bool own = own_ != nullptr;
  for (int control : {kUserPassword, kUserPasswordKeypad, kUserConfirmation, kUserConfirmationKeypad})
    Enable(dialog, control, !defaultUser);
  for (int control : {kUserLevel, kUserLevelKeypad}) Enable(dialog, control, !administrator && !defaultUser && !own);
  for (int right : kRights) Enable(dialog, right, !administrator && !own);
  Enable(dialog, kUserDelete, !administrator && !defaultUser);
  // The list holds a single entry here, so there is nothing to select.
  if (own) Enable(dialog, kUserNames, false);
}

bool CUserListDialog::ValidateName(std::u16string_view text) {
  return CheckUserText(GetSafeHwnd(), text, kTextUserNameField, false);
}

bool CUserListDialog::ValidatePassword(std::u16string_view text) {
  return CheckUserText(GetSafeHwnd(), text, kTextPasswordField, true);
}

// Checks everything before the first write, so a refusal leaves the account as it was. Without a
// selected account there is nothing to store and the result is true, which lets OK, Add or a new
// selection go on.
bool CUserListDialog::StoreUser() {
  if (selected_ == nullptr) return true;
  const WindowId dialog = GetSafeHwnd();
  std::u16string password = platform::getDlgItemText(dialog, kUserPassword);
  std::u16string confirmation = platform::getDlgItemText(dialog, kUserConfirmation);
  bool stored = false;
  // Nothing more to do here: ValidatePassword has already shown the reason, and `stored` is still
  // false.
  if (!ValidatePassword(password)) {
  } else if (!EqualNoCase(password, confirmation)) {
    Refuse(dialog, CStringTable::Get(kTextPasswordsDiffer));
  } else {
    const int32_t level = GetDlgItemInteger(dialog, kUserLevel, kRadixDecimal);
    // Only the default account may have level 0. Both bounds are inclusive, so 0 is refused for an
    // ordinary account and accepted for the default one, while -1 is refused for both.
    const int32_t minimum = selected_->IsDefaultUser() ? 0 : 1;
    if (level < minimum || level > kAdministratorLevel) {
      Refuse(dialog, CStringTable::Get(kTextUserLevelRange));
    } else {
      selected_->SetPassword(password);
      // Disabled controls are read as well. They still hold what ShowUser put there, so a locked
      // level or right is written back unchanged.
      selected_->level = level;
      selected_->exitRight = IsChecked(dialog, kUserExitRight);
      selected_->configureRight = IsChecked(dialog, kUserConfigureRight);
      selected_->writeRight = IsChecked(dialog, kUserWriteRight);
      selected_->trendRight = IsChecked(dialog, kUserTrendRight);
      stored = true;
    }
  }
  // All paths with a selected account meet here, so both texts are overwritten after a refusal
  // too.
  Wipe(password);
  Wipe(confirmation);
  return stored;
}

// The drop-down list has already moved when this runs, while selected_ and the controls still
// belong to the account before. StoreUser therefore saves the old account, and on a refusal
// selectedIndex_ brings the list back to it.
void CUserListDialog::OnSelectionChange() {
  const WindowId dialog = GetSafeHwnd();
  if (!StoreUser()) {
    SelectComboEntry(dialog, selectedIndex_);
    return;
  }
  selectedIndex_ = ComboSelection(dialog);
  selected_ = FindAccount(ComboText(dialog, selectedIndex_));
  ShowUser();
}

void CUserListDialog::OnDelete() {
  if (selected_ == nullptr) return;
  const WindowId dialog = GetSafeHwnd();
  // The name is copied and the pointer cleared first, because erasing destroys or moves the
  // element that selected_ points to.
  const std::u16string name = selected_->Name();
  selected_ = nullptr;
  // Only the first match is erased. There must be one, since erasing end() is undefined; the name
  // comes from an element of accounts_, so it is found.
  accounts_.erase(std::find_if(accounts_.begin(), accounts_.end(),
                               [&name](const UserRecord& account) { return account.HasName(name); }));
  platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgDeleteString,
                               static_cast<platform::WParam>(selectedIndex_));
  // Moves to the entry before: deleting entry 2 selects 1, and deleting entry 0 selects the entry
  // that has moved up to 0. Entries typed for the deleted account go with it.
  SelectUser(std::max(selectedIndex_ - 1, 0));
  ShowUser();
}

void CUserListDialog::OnAdd() {
  // What was typed for the shown account is kept first (or the add waits until it is valid).
  if (!StoreUser()) return;
  const WindowId dialog = GetSafeHwnd();
  UserRecord record;
  // The add dialog sees accounts_ with the hidden accounts included, so their names are refused as
  // well.
  CAddUserDialog add(dialog, &record, &accounts_);
  if (add.DoModal() != platform::kIdOk) return;
  // Index -1 inserts at the end, which matches the push_back below.
  const platform::LResult index =
      platform::sendDlgItemMessage(dialog, kUserNames, platform::kComboMsgInsertString, static_cast<platform::WParam>(-1),
                                   reinterpret_cast<platform::LParam>(record.Name().c_str()));
  // A failed insert leaves accounts_ and the selection as they were, and the new record is
  // dropped.
  if (index < 0) {
    Refuse(dialog, CStringTable::Get(kTextUserNotAdded));
    return;
  }
  SelectComboEntry(dialog, static_cast<int>(index));
  selectedIndex_ = static_cast<int>(index);
  accounts_.push_back(record);
  // push_back may move the elements, so the old pointer cannot be kept and selected_ is taken from
  // the vector again.
  selected_ = &accounts_.back();
  ShowUser();
}

// True means that the button belongs to a keypad, whether or not the operator confirmed the entry
// there.
bool CUserListDialog::OpenKeypad(int button) {
  const WindowId dialog = GetSafeHwnd();
  const WindowId owner = KeypadOwner(dialog);
  switch (button) {
    case kUserNewNameKeypad:
      EnterTextWithKeypad(owner, dialog, kUserNewName, CStringTable::Get(kTextKeypadUserName), kUserTextSize, false);
      break;
    case kUserPasswordKeypad:
      EnterTextWithKeypad(owner, dialog, kUserPassword, CStringTable::Get(kTextKeypadPassword), kUserTextSize, true);
      break;
    case kUserConfirmationKeypad:
      EnterTextWithKeypad(owner, dialog, kUserConfirmation, CStringTable::Get(kTextKeypadConfirmation), kUserTextSize,
                          true);
      break;
    case kUserLevelKeypad:
      // The keypad starts at level 1. The default account's 0 is not needed here, since ShowUser
      // disables the level and its keypad for that account.
      EnterIntegerWithKeypad(owner, dialog, kUserLevel, CStringTable::Get(kTextKeypadLevel), 1, 1, kAdministratorLevel);
      break;
    default:
      return false;
  }
  return true;
}

bool CUserListDialog::OnCommand(int id, int notifyCode, WindowId control) {
  // Every notification of the drop-down list counts as handled, but only a changed selection does
  // anything.
  if (id == kUserNames) {
    if (notifyCode == platform::kComboNotifySelChange) OnSelectionChange();
    return true;
  }
  if (notifyCode != platform::kButtonNotifyClicked) return false;
  if (id == kUserDelete) {
    OnDelete();
    return true;
  }
  if (id == kUserAdd) {
    OnAdd();
    return true;
  }
  return OpenKeypad(id);
}

// Only the account on show still needs storing, as the others were stored when the selection left
// them. A refusal returns before the base class can close the dialog.
void CUserListDialog::OnOK() {
  if (!StoreUser()) return;
  if (own_ != nullptr) {
    if (selected_ != nullptr) *own_ = *selected_;
  } else {
    // Hands over the copies as a whole, hidden accounts included; leaving those out would drop
    // them from the list.
    UserList::ReplaceAll(accounts_);
  }
  CRuntimeDialog::OnOK();
}

// ---- The add dialog ------------------------------------------------------------------------------------

CAddUserDialog::CAddUserDialog(WindowId owner, UserRecord* record, const std::vector<UserRecord>* accounts)
    : CUserListDialog(owner, nullptr, kTextAddUserCaption), editorAccounts_(accounts) {
  // The inherited ShowUser and StoreUser work through selected_, so pointing it at the caller's
  // record is enough for them to fill it. accounts_ stays empty in this dialog.
  selected_ = record;
  // Level 1 is the lowest that StoreUser accepts for an ordinary account, so the level shown at
  // opening passes unchanged.
  record->level = 1;
}

CAddUserDialog::~CAddUserDialog() = default;

bool CAddUserDialog::OnInitDialog() {
  const WindowId dialog = GetSafeHwnd();
  for (int control : {kUserDelete, kUserAdd, kUserNames}) Show(dialog, control, false);
  for (int control : {kUserNewName, kUserNewNameKeypad}) Show(dialog, control, true);
  PrepareControls();
  ShowUser();
  // Goes past the editor's own OnInitDialog, which would fill the list and point selected_ away
  // from the record.
  return CRuntimeDialog::OnInitDialog();
}

// The name is checked for its characters and for duplicates before StoreUser writes the record, so
// a refused name leaves the record untouched.
void CAddUserDialog::OnOK() {
  const WindowId dialog = GetSafeHwnd();
  const std::u16string name = platform::getDlgItemText(dialog, kUserNewName);
  if (!ValidateName(name)) return;
  const bool exists = std::any_of(editorAccounts_->begin(), editorAccounts_->end(),
                                  [&name](const UserRecord& account) { return account.HasName(name); });
  if (exists) {
    Refuse(dialog, CStringTable::Get(kTextUserExists));
    return;
  }
  if (!StoreUser()) return;
  selected_->SetName(name);
  selected_->version = kUserRecordVersion;
  // Closes through CRuntimeDialog. The editor's OnOK would replace the user list with this
  // dialog's empty accounts_.
  CRuntimeDialog::OnOK();
}

// Only the keypad buttons are served; the list and the buttons to add and delete are hidden in
// this dialog.
bool CAddUserDialog::OnCommand(int id, int notifyCode, WindowId control) {
  return notifyCode == platform::kButtonNotifyClicked && OpenKeypad(id);
}

// ---- The log-in dialog ---------------------------------------------------------------------------------

CLoginDialog::CLoginDialog(WindowId owner, std::u16string* name, std::u16string* password)
    : CRuntimeDialog(owner, kLoginTemplate, kNoDialogTitle), name_(name), password_(password) {}

CLoginDialog::~CLoginDialog() = default;

bool CLoginDialog::OnInitDialog() {
  const WindowId dialog = GetSafeHwnd();
  platform::sendDlgItemMessage(dialog, kLoginPassword, platform::kEditMsgSetPasswordChar, u'*');
  for (int box : {kLoginName, kLoginPassword}) Limit(dialog, box, static_cast<int>(kMaxUserTextChars));
  platform::setDlgItemText(dialog, kLoginName, *name_);
  platform::setDlgItemText(dialog, kLoginPassword, *password_);
  if (CAppSettings::UseCompactDialogs() != 0) {
    Show(dialog, kLoginNameKeypad, false);
    Show(dialog, kLoginPasswordKeypad, false);
  }
  return CRuntimeDialog::OnInitDialog();
}

// The boxes are checked one at a time, name first, so a single error is shown per try. An empty
// name is refused there, while an empty password goes on to CheckUserPassword.
void CLoginDialog::OnOK() {
  const WindowId dialog = GetSafeHwnd();
  if (!GetDlgItemTextChecked(dialog, kLoginName, kUserTextSize, false, false, kTextLoginNameField)) return;
  if (!GetDlgItemTextChecked(dialog, kLoginPassword, kUserTextSize, true, false, kTextLoginPasswordField)) return;
  *name_ = platform::getDlgItemText(dialog, kLoginName).substr(0, kMaxUserTextChars);
  // The old characters are overwritten before the assignment, which may give the string another
  // buffer.
  Wipe(*password_);
  *password_ = platform::getDlgItemText(dialog, kLoginPassword).substr(0, kMaxUserTextChars);
  if (CheckUserPassword(*name_, *password_)) {
    CRuntimeDialog::OnOK();
    return;
  }
  // After a wrong pair the caller's password is overwritten and emptied, so it does not keep the
  // failed try if the operator cancels.
  Wipe(*password_);
  password_->clear();
  ShowMessageText(dialog, CStringTable::Get(kTextLoginWrong), platform::kMessageBoxIconExclamation, false);
  platform::setDlgItemText(dialog, kLoginPassword, u"");
  const WindowId name = platform::getDlgItem(dialog, kLoginName);
  platform::setFocus(name);
  // The range 0 to -1 selects the whole name, so typing replaces it at once.
  platform::sendMessage(name, platform::kEditMsgSetSel, 0, static_cast<platform::LParam>(-1));
}

bool CLoginDialog::OnCommand(int id, int notifyCode, WindowId control) {
  if (notifyCode != platform::kButtonNotifyClicked) return false;
  const WindowId dialog = GetSafeHwnd();
  if (id == kLoginNameKeypad) {
    EnterTextWithKeypad(KeypadOwner(dialog), dialog, kLoginName, CStringTable::Get(kTextKeypadUserName), kUserTextSize,
                        false);
    return true;
  }
  if (id == kLoginPasswordKeypad) {
    EnterTextWithKeypad(KeypadOwner(dialog), dialog, kLoginPassword, CStringTable::Get(kTextKeypadPassword),
                        kUserTextSize, true);
    return true;
  }
  return false;
}

// ---- The main window's uses ----------------------------------------------------------------------------

bool RunLoginDialog(WindowId owner, std::u16string& name, std::u16string& password) {
  CLoginDialog dialog(owner, &name, &password);
  return dialog.DoModal() == platform::kIdOk;
}

// A given `own` must outlive the call; it is written only when OK succeeds.
bool RunUserListEditor(WindowId owner, UserRecord* own, int32_t titleTextId) {
  CUserListDialog dialog(owner, own, titleTextId);
  return dialog.DoModal() == platform::kIdOk;
}

}  // namespace hmi
