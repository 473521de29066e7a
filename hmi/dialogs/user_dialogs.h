// The user dialogs: the log-in dialog and the user-list editor (hmi/users/user_list.h holds the list).
//
// The log-in dialog (template 311) asks for a name and a password and closes with OK only when they match
// an account; a wrong pair empties the password and keeps the name, selected, for the next try.
//
// The user-list editor (template 312) works on copies of the accounts: an administrator selects an account
// in the drop-down list and changes its password, access level and rights, adds accounts (the same template
// as the add dialog) and deletes them; the list is replaced as a whole only when OK succeeds. Opened on one
// account, it shows that account only and lets its password be changed. The visible administrator keeps its
// level, rights and place in the list; the default account keeps its (empty) password and its place. The
// hidden built-in accounts are kept but never shown.
//
// Names and passwords take at most 26 characters (kMaxUserTextChars) from the allowed set (letters, digits,
// the underscore and a few accented letters), in the editor and in the log-in dialog alike, so an account
// the editor made can always log in. Password boxes are masked; no refusal shows or logs a password.
//
// Both dialogs offer keypad buttons for panels without a keyboard (hidden with App.txt's compact dialogs).
// Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/users/user_list.h"

namespace hmi {

// Templates.
inline constexpr uint32_t kLoginTemplate = 311;
inline constexpr uint32_t kUserListTemplate = 312;

// Controls of the log-in dialog.
inline constexpr int kLoginName = 201;
inline constexpr int kLoginPassword = 203;
inline constexpr int kLoginNameKeypad = 308;
inline constexpr int kLoginPasswordKeypad = 309;

// Controls of the user-list editor and the add dialog.
inline constexpr int kUserDelete = 320;
inline constexpr int kUserAdd = 321;
inline constexpr int kUserNewName = 322;  // the add dialog's name
inline constexpr int kUserNewNameKeypad = 323;
inline constexpr int kUserNames = 324;  // drop-down list of the accounts
inline constexpr int kUserPassword = 325;
inline constexpr int kUserConfirmation = 326;
inline constexpr int kUserPasswordKeypad = 327;
inline constexpr int kUserConfirmationKeypad = 328;
inline constexpr int kUserLevelKeypad = 329;
inline constexpr int kUserLevel = 330;
inline constexpr int kUserExitRight = 331;
inline constexpr int kUserWriteRight = 332;
inline constexpr int kUserConfigureRight = 333;
inline constexpr int kUserTrendRight = 334;

// Texts.
inline constexpr uint32_t kTextUserNameEmpty = 9039;        // %s: the field
inline constexpr uint32_t kTextUserTextTooLong = 9040;      // %s: the field, %d: the longest
inline constexpr uint32_t kTextUserTextCharacter = 9041;    // %s: the field
inline constexpr uint32_t kTextUserNameField = 9044;
inline constexpr uint32_t kTextPasswordField = 9045;
inline constexpr uint32_t kTextPasswordsDiffer = 9046;
inline constexpr uint32_t kTextUserLevelRange = 9047;
inline constexpr uint32_t kTextUserExists = 9048;
inline constexpr uint32_t kTextUserNotAdded = 9049;
inline constexpr uint32_t kTextLoginWrong = 10905;
inline constexpr uint32_t kTextKeypadUserName = 12820;
inline constexpr uint32_t kTextKeypadPassword = 12821;
inline constexpr uint32_t kTextKeypadConfirmation = 12823;
inline constexpr uint32_t kTextKeypadLevel = 12824;
inline constexpr uint32_t kTextLoginPasswordField = 14000;
inline constexpr uint32_t kTextLoginNameField = 14001;
inline constexpr int32_t kTextUserListCaption = 18040;
inline constexpr int32_t kTextAddUserCaption = 18041;

// Whether the character may stand in a user name or a password.
bool IsUserTextCharacter(char16_t character);

class CUserListDialog : public CRuntimeDialog {
 public:
  // `own`: the one account to edit (its password only), or null for the whole list. `titleTextId` keys the
  // dialog's remembered place and is its caption.
  CUserListDialog(platform::WindowId owner, UserRecord* own, int32_t titleTextId);
  ~CUserListDialog() override;

  // The accounts as the dialog holds them (copies; the hidden ones included).
  const std::vector<UserRecord>& Accounts() const { return accounts_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

  // Shows the selected account in the controls and enables what may change.
  virtual void ShowUser();
  // Copies the accounts of the user list and lists the visible ones.
  virtual void FillUserList();
  // Stores the controls into the selected account; false (after saying why) keeps the selection.
  virtual bool StoreUser();
  // Selects entry `index` of the drop-down list and its account.
  virtual void SelectUser(int index);
  // Refusals say why in a message box that names the field, never its text.
  virtual bool ValidateName(std::u16string_view text);
  virtual bool ValidatePassword(std::u16string_view text);

  // Hides and limits the controls that both dialogs share.
  void PrepareControls();
  // The keypad of a keypad button (false for any other control).
  bool OpenKeypad(int button);

  std::vector<UserRecord> accounts_;
  int selectedIndex_ = -1;
  UserRecord* own_ = nullptr;
  // The account the controls show: an element of accounts_, the add dialog's record, or null.
  UserRecord* selected_ = nullptr;

 private:
  void OnSelectionChange();
  void OnDelete();
  void OnAdd();
  UserRecord* FindAccount(std::u16string_view name);
};

// The add dialog: the editor's template with the name box instead of the list.
class CAddUserDialog : public CUserListDialog {
 public:
  // `record` is filled at OK (level 1 to start with); `accounts`: the editor's, for the duplicate check.
  CAddUserDialog(platform::WindowId owner, UserRecord* record, const std::vector<UserRecord>* accounts);
  ~CAddUserDialog() override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  const std::vector<UserRecord>* editorAccounts_;
};

class CLoginDialog : public CRuntimeDialog {
 public:
  // `name` and `password` are shown at opening and set at OK.
  CLoginDialog(platform::WindowId owner, std::u16string* name, std::u16string* password);
  ~CLoginDialog() override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  std::u16string* name_;
  std::u16string* password_;
};

// The main window's uses: the log-in dialog over `owner` (true at OK), and the editor on the whole list
// (`own` null) or on one account (true at OK, the list replaced or the account changed).
bool RunLoginDialog(platform::WindowId owner, std::u16string& name, std::u16string& password);
bool RunUserListEditor(platform::WindowId owner, UserRecord* own, int32_t titleTextId);

}  // namespace hmi
