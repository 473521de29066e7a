// The user accounts of the HMI and the rights of the user who is logged in.
//
// Each account has a name, an optional password, an access level from 0 to 999 and four rights (close
// the HMI, open the configuration dialogs, write values from the diagnostic dialogs, use the trend
// controls). The list is read once at start-up from the project folder's "Local.dll" (the list the panel
// keeps and the editor saves) or "Bisp.dll" (the list the project brings), may be replaced by the editor
// and is then saved to "Local.dll". The module also keeps the name and access level of the user who is
// logged in; the rest of the HMI asks its rights only through the functions at the end of this header.
//
// User files are project files in the text form: the file version, from version 301 a fixed-list word,
// the record count, then the records: record version, name, password, level, exit, configure, write and
// trend right. Names and passwords of records above version 300 are scrambled (UserRecord::TransformText).
//
// Four accounts are built in and added at every load: the hidden administrator "_Administrator", a second
// hidden account, the visible administrator and the default account, whose rights a user who is not
// logged in has. The credentials of the built-in accounts are settings of the panel (BuiltInAccounts);
// the two hidden ones are never saved and never shown by the editor.
//
// Names and passwords compare without regard to case; an account without password accepts any password.
// Passwords are never written to a log.
//
// All functions run on the GUI thread; the state is not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

class CProjectFile;
class CProjectFileWriter;

// The record and file version the HMI writes; records of this version and above are scrambled.
inline constexpr int32_t kUserRecordVersion = 301;
inline constexpr int32_t kUserFileVersion = 301;
// Versions above this one hold the fixed-list word and scrambled texts.
inline constexpr int32_t kUserPlainVersion = 300;
// The administrator's access level, the highest there is.
inline constexpr int32_t kAdministratorLevel = 999;
// The characters of a name or a password that the editor, the log-in dialog and WMR_LOGIN take.
inline constexpr size_t kMaxUserTextChars = 26;

// Account flags (computed at load, never stored).
inline constexpr uint32_t kUserBuiltIn = 0x01;       // hidden in the editor and never saved
inline constexpr uint32_t kUserAdministrator = 0x20;  // the visible administrator
inline constexpr uint32_t kUserDefault = 0x40;        // the default account

// The user files in the project folder.
inline constexpr std::u16string_view kLocalUserFile = u"Local.dll";
inline constexpr std::u16string_view kProjectUserFile = u"Bisp.dll";
// The name of the hidden administrator.
inline constexpr std::u16string_view kHiddenAdministratorName = u"_Administrator";

// Texts of the built-in accounts.
inline constexpr uint32_t kTextServiceUserName = 10903;      // the second hidden account
inline constexpr uint32_t kTextServicePassword = 10904;
inline constexpr uint32_t kTextDefaultUserName = 10909;
inline constexpr uint32_t kTextAdministratorName = 10910;    // the visible administrator
inline constexpr uint32_t kTextAdministratorPassword = 10911;
// A user file that could not be read whole: at start-up (the problems), and instead of refusing the
// password of a name that the list lacks (the name, the problems).
inline constexpr uint32_t kTextUserListDamaged = 11417;
inline constexpr uint32_t kTextUserListUnreadableLogin = 11418;

enum class UserListMode : int32_t {
  kNone = 0,     // no user file, or the file read holds no records: the default account has every right
  kProject = 1,  // only Bisp.dll exists
  kLocal = 2,    // Local.dll exists
  kFixed = 3,    // Bisp.dll above version 300 with its fixed-list word set: Local.dll is ignored, nothing saved
};

// One account.
class UserRecord {
 public:
  UserRecord() = default;
  // Version 301, the name, everything else zero.
  explicit UserRecord(std::u16string_view name);
  UserRecord(std::u16string_view name, std::u16string_view password, int32_t level, int32_t exitRight,
             int32_t configureRight, int32_t writeRight, int32_t trendRight, uint32_t flags);

  // All zero, no texts.
  void Clear();
  void SetName(std::u16string_view name) { name_ = name; }
  // An empty password means none.
  void SetPassword(std::u16string_view password) { password_ = password; }
  const std::u16string& Name() const { return name_; }
  const std::u16string& Password() const { return password_; }
  bool HasPassword() const { return !password_.empty(); }

  bool IsBuiltIn() const { return (flags & kUserBuiltIn) != 0; }
  bool IsAdministrator() const { return (flags & kUserAdministrator) != 0; }
  bool IsDefaultUser() const { return (flags & kUserDefault) != 0; }
  // Same name without regard to case.
  bool IsSameName(const UserRecord& other) const;
  bool HasName(std::u16string_view name) const;

  // Scrambles or unscrambles in place: every ASCII letter is replaced by its partner in a fixed pairing
  // of the 26 letters (case kept); other characters stay. Applying it twice gives the text back.
  static void TransformText(std::u16string& text);

  // Reads one record; false (the record incomplete) when the reader failed on the way, with the field
  // where it failed in `failedField`.
  bool Read(CProjectFile& file, const char** failedField = nullptr);
  // Writes one record as version 301, scrambled, without the line end.
  void Write(CProjectFileWriter& file) const;

  int32_t version = 0;
  int32_t level = 0;
  int32_t exitRight = 0;
  int32_t configureRight = 0;
  int32_t writeRight = 0;
  int32_t trendRight = 0;
  uint32_t flags = 0;

 private:
  std::u16string name_;
  std::u16string password_;
};

// The credentials of the built-in accounts: number and string values beside PlatformLevel under
// HKEY_LOCAL_MACHINE\Software\qzVantorRuntime; a value that is not set takes its default (the texts
// 10903, 10904 and 10911, and the build's administrator password). A hidden account whose password
// setting is empty is not added: it would accept any password.
struct BuiltInAccounts {
  std::u16string hiddenAdministratorPassword;
  std::u16string serviceUserName;
  std::u16string servicePassword;
  std::u16string administratorPassword;

  static BuiltInAccounts FromSettings();
};
inline constexpr std::u16string_view kUserSettingsKey = u"Software\\qzVantorRuntime";
inline constexpr std::u16string_view kHiddenAdministratorPasswordValue = u"HiddenAdministratorPassword";
inline constexpr std::u16string_view kServiceUserNameValue = u"ServiceUserName";
inline constexpr std::u16string_view kServicePasswordValue = u"ServicePassword";
inline constexpr std::u16string_view kAdministratorPasswordValue = u"AdministratorPassword";

class UserList {
 public:
  // Reads the user files of the project folder and adds the built-in accounts; called once at start-up.
  // A list loaded before is freed first.
  static void Load();
  // The same with the built-in credentials given (tests).
  static void Load(const BuiltInAccounts& builtIn);
  // Writes every account that is not built in to Local.dll (through a temporary file that replaces the
  // old list only once it is complete; owner-only permissions). 1 on success or in the Fixed mode, 0
  // when the list could not be written (the old file stays as it was).
  static int32_t Save();
  // Frees the accounts and the current user name (the current level stays).
  static void Free();

  // The first account of that name (case ignored); null for an empty name or none.
  static UserRecord* FindByName(std::u16string_view name);
  static int32_t GetRecordCount();
  static UserRecord* GetRecords();
  static const std::vector<UserRecord>& Records();
  // Installs a new list (the editor's OK).
  static void ReplaceAll(std::vector<UserRecord> records);
  static bool IsFixed();
  static bool IsLoaded();
  static UserListMode Mode();
  // The first integer of the user file read last.
  static int32_t FileVersion();
  // What was wrong with the files read last (file, record, field and value), one line each; empty when
  // nothing was. Never holds a name or a password.
  static const std::u16string& LoadProblems();
};

// The default account (text 10909); null when there is none.
UserRecord* GetDefaultUser();
// The accounts held when loading ended, built-in ones included.
int32_t GetUserCount();
// The account's level; 0 for an empty name, before loading or for an unknown name.
int32_t GetUserLevel(std::u16string_view name);
// True when the account exists and its password is none or equal to `password` (case ignored).
bool CheckUserPassword(std::u16string_view name, std::u16string_view password);
// The current user's name; empty when nobody is logged in.
const std::u16string& GetCurrentUserName();
void SetCurrentUserName(std::u16string_view name);
int32_t GetCurrentAccessLevel();
void SetCurrentAccessLevel(int32_t level);
// The rights of the current user: the current user's account, else the default account; false before
// loading and when neither exists. The exit right is also granted when App.txt switches security off.
bool CanCurrentUserExit();
bool CanCurrentUserConfigure();
bool CanCurrentUserWriteValues();
bool CanCurrentUserUseTrendControls();

}  // namespace hmi
