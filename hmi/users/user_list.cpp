/*
 * Keeps the panel's accounts, and the name and level of the logged-in user, in one process-wide
 * State that the functions below share. Load settles the list mode from the two project files,
 * reads the records of the file that applies and then appends the built-in accounts that are still
 * lacking. The rights functions look the current name up in that list on each call and fall back
 * to the default account, so a replaced list takes effect at once. Save writes the list back
 * through a temporary file. Account names come from the string table, so its texts must be
 * available before Load runs.
 */
#include "hmi/users/user_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "hmi/base/app_settings.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "platform/fs/file.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// The partner of each letter A..Z in the scramble (the pairing is its own inverse).
constexpr char kLetterPartners[] = "MXQTKWPUZOERASJGCLNDHYFBVI";
// 26 letters and the terminating zero; the index c - u'A' therefore stays inside the table for
// each letter A to Z.
static_assert(sizeof(kLetterPartners) == 27);

// The build's password of the hidden administrator, used while the panel's setting is not set.
constexpr std::u16string_view kDefaultHiddenAdministratorPassword = u"VantorAdm_2719";

// A record in the text form needs at least this many bytes (eight items and their separators), so a
// record count above the file's size over this is not believed.
constexpr uint64_t kMinRecordBytes = 16;
// Room kept beside the file's records for the built-in accounts.
constexpr size_t kBuiltInRoom = 4;
// The temporary file that a save writes before it replaces the list.
constexpr std::u16string_view kLocalUserTempFile = u"Local.dll.new";

// Load resets the list and what describes it but leaves the current user name and level alone;
// Free also clears the name.
struct State {
  std::vector<UserRecord> records;
  // Set once at the end of Load; ReplaceAll does not change it, so it can differ from
  // records.size() after an edit.
  int32_t countAtLoad = 0;
  UserListMode mode = UserListMode::kNone;
  int32_t fileVersion = 0;
  bool loaded = false;
  std::u16string currentUserName;
  int32_t currentLevel = 0;
  std::u16string problems;
};

// A function-local static is constructed on first use, so the state exists even for a caller that
// runs during static initialization.
State& S() {
  static State state;
  return state;
}

void AddProblem(std::u16string_view line) {
  S().problems += line;
  S().problems += u"\n";
}

std::u16string Text(uint32_t id) { return CStringTable::Get(id); }

// A value that is set but empty is returned as empty and does not take the fallback. Load depends
// on this difference to leave a hidden account out.
std::u16string SettingOr(const platform::RegKey& key, std::u16string_view value, std::u16string_view fallback) {
  std::u16string text;
  if (key.isOpen() && key.getString(value, &text) == 0) return text;
  return std::u16string(fallback);
}

// The header of a user file: the version and, above version 300, the fixed-list word.
struct FileHeader {
  int32_t version = 0;
  int32_t fixedWord = 0;
};

FileHeader ReadHeader(CProjectFile& file) {
  FileHeader header;
  file.ReadInt(header.version);
  // In a version 300 file the next integer is already the record count; reading a fixed-list word
  // there would swallow it. fixedWord stays 0 for such files.
  if (header.version > kUserPlainVersion) file.ReadInt(header.fixedWord);
  return header;
}

// Reads the record count and the records; the count is returned (below 1: none).
int32_t ReadRecords(CProjectFile& file, std::u16string_view fileName, std::vector<UserRecord>& records) {
  int32_t count = 0;
  records.clear();
  if (file.IsEof() || file.RemainingBytes() == 0) {
    AddProblem(platform::formatText(u"%s: the file ends before the record count", fileName));
    return 0;
  }
  file.ReadInt(count);
  // End of file is accepted here because the count may be the last item, as in a list without
  // records.
  if (!file.IsGood() && !file.IsEof()) {
    AddProblem(platform::formatText(u"%s: the record count is not a number", fileName));
    return 0;
  }
  if (count < 1) return count;
  // The division rounds down, hence the 1 added: with 160 bytes left the bound is 160 / 16 + 1 =
  // 11 records.
  const uint64_t plausible = file.RemainingBytes() / kMinRecordBytes + 1;
  // An excessive count is reported but does not stop the read; the loop below ends at the first
  // record that cannot be read.
  if (static_cast<uint64_t>(count) > plausible) {
    AddProblem(platform::formatText(u"%s: record count %d, but the file holds at most %d records", fileName, count,
                                    static_cast<int32_t>(std::min<uint64_t>(plausible, INT32_MAX))));
  }
  // The bound limits the memory taken before any record has been seen: a count of 1000000000 with
  // 160 bytes left reserves 11 + 4 = 15 places.
  records.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), plausible)) + kBuiltInRoom);
  for (int32_t i = 0; i < count; ++i) {
    UserRecord record;
    const char* field = nullptr;
    if (!record.Read(file, &field)) {
      AddProblem(platform::formatText(u"%s: record %d of %d: field %s missing or not valid; the records from here "
                                      u"on are skipped",
                                      fileName, i + 1, count, platform::fromUtf8(field ? field : "?")));
      // After a failed read the position of the next record is unknown, so nothing behind it can
      // be used.
      break;
    }
    // A level outside 0 .. 999 is refused with its record; the others stay.
    if (record.level < 0 || record.level > kAdministratorLevel) {
      AddProblem(platform::formatText(u"%s: record %d of %d: field level, value %d out of its range 0 to %d; the "
                                      u"record is skipped",
                                      fileName, i + 1, count, record.level, kAdministratorLevel));
      // This record was read whole, so the reader already stands at the next one and the loop can
      // go on.
      continue;
    }
    records.push_back(std::move(record));
  }
  // The count the file states, not the number kept. A file that announces 3 records and loses all
  // of them returns 3, so Load does not treat it as an empty list.
  return count;
}

// Gives all four rights the same value. Any flags other than exactly kUserDefault lead to level
// 999. Appending may move the vector's storage, so no record pointer may be held across a call.
void AppendBuiltIn(std::vector<UserRecord>& records, std::u16string_view name, std::u16string_view password,
                   uint32_t flags, bool allRights) {
  const int32_t right = allRights ? 1 : 0;
  const int32_t level = flags == kUserDefault ? 0 : kAdministratorLevel;
  records.emplace_back(name, password, level, right, right, right, right, flags);
}

bool HasRecord(const std::vector<UserRecord>& records, std::u16string_view name) {
  return std::any_of(records.begin(), records.end(), [&](const UserRecord& r) { return r.HasName(name); });
}

// The current user's record, else the default account's; null before loading or when neither exists.
const UserRecord* RightsRecord() {
  if (!S().loaded) return nullptr;
  // FindByName returns null for an empty name as well as an unknown one, so "nobody logged in" and
  // "account since removed" both end at the default account.
  if (const UserRecord* record = UserList::FindByName(S().currentUserName)) return record;
  return GetDefaultUser();
}

// A writer that can also push what it wrote through to the disk.
class DurableWriter : public CProjectFileWriter {
 public:
  // Hands the result of the flush to the caller, because Save must know it before it replaces the
  // old list.
  bool Flush() { return file_.flush(); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// UserRecord

UserRecord::UserRecord(std::u16string_view name) : version(kUserRecordVersion), name_(name) {}

UserRecord::UserRecord(std::u16string_view name, std::u16string_view password, int32_t level, int32_t exitRight,
                       int32_t configureRight, int32_t writeRight, int32_t trendRight, uint32_t flags)
    : version(kUserRecordVersion),
      level(level),
      exitRight(exitRight),
      configureRight(configureRight),
      writeRight(writeRight),
      trendRight(trendRight),
      flags(flags),
      name_(name),
      password_(password) {}

void UserRecord::Clear() { *this = UserRecord(); }

bool UserRecord::IsSameName(const UserRecord& other) const { return HasName(other.name_); }

// An empty name matches nothing, not even a record whose own name is empty. An empty string-table
// text therefore sets no flag in Read.
bool UserRecord::HasName(std::u16string_view name) const { return !name.empty() && EqualNoCase(name_, name); }

void UserRecord::TransformText(std::u16string& text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(kLetterPartners[c - u'A']);
    } else if (c >= u'a' && c <= u'z') {
      // The table holds capitals, so the partner is shifted back to lower case: for 'c' the index
      // is 2, the entry 'Q', and 'Q' - 'A' + 'a' gives 'q'.
      c = static_cast<char16_t>(kLetterPartners[c - u'a'] - 'A' + u'a');
    }
  }
}

bool UserRecord::Read(CProjectFile& file, const char** failedField) {
  Clear();
  const char* field = "record version";
  // Called after each read with the name of the item to be read next. The name moves on only while
  // the reader is good, so after a failure `field` still names the item just read: if the password
  // fails, ok("level") returns false and `field` stays "password".
  auto ok = [&](const char* next) {
    if (!file.IsGood()) return false;
    field = next;
    return true;
  };
  bool good = false;
  file.ReadInt(version);
  if (ok("name")) {
    file.ReadString(name_);
    if (ok("password")) {
      file.ReadString(password_);
      if (ok("level")) {
        file.ReadInt(level);
        if (ok("exit right")) {
          file.ReadInt(exitRight);
          if (ok("configure right")) {
            file.ReadInt(configureRight);
            if (ok("write right")) {
              file.ReadInt(writeRight);
              if (ok("trend right")) {
                file.ReadInt(trendRight);
                // The file's last item may end the file.
                good = file.IsGood() || file.State() == kStateEof;
              }
            }
          }
        }
      }
    }
  }
  if (!good) {
    if (failedField) *failedField = field;
    return false;
  }
  // Decided by the record's own version, not the file's, so one file may mix plain and scrambled
  // records. It must come before the name comparisons below, which need the plain text.
  if (version > kUserPlainVersion) {
    TransformText(name_);
    TransformText(password_);
  }
  // Flags follow from the name alone. The built-in flag is not set here; Load gives it to a hidden
  // administrator that comes from the file.
  flags = 0;
  if (HasName(Text(kTextAdministratorName))) flags |= kUserAdministrator;
  if (HasName(Text(kTextDefaultUserName))) flags |= kUserDefault;
  return true;
}

void UserRecord::Write(CProjectFileWriter& file) const {
  // The texts are scrambled in copies, since the list in memory stays in plain text for lookups
  // and password checks.
  std::u16string name = name_;
  std::u16string password = password_;
  TransformText(name);
  TransformText(password);
  // Writes the constant and not the record's `version`: the texts are scrambled here in each case,
  // and a record marked 300 would be read back without unscrambling. Errors are not checked here;
  // Save asks the writer once after the last record.
  file.WriteInt(kUserRecordVersion).WriteString(name).WriteString(password);
  file.WriteInt(level).WriteInt(exitRight).WriteInt(configureRight).WriteInt(writeRight).WriteInt(trendRight);
}

// ---------------------------------------------------------------------------------------------------
// Built-in accounts

BuiltInAccounts BuiltInAccounts::FromSettings() {
  platform::RegKey key;
  // The result is not needed: SettingOr tests isOpen, so a missing key gives the default for each
  // of the four values.
  key.open(platform::RegKey(platform::RegRoot::LocalMachine), kUserSettingsKey, platform::RegAccess::Read);
  BuiltInAccounts accounts;
  accounts.hiddenAdministratorPassword =
      SettingOr(key, kHiddenAdministratorPasswordValue, kDefaultHiddenAdministratorPassword);
  accounts.serviceUserName = SettingOr(key, kServiceUserNameValue, Text(kTextServiceUserName));
  accounts.servicePassword = SettingOr(key, kServicePasswordValue, Text(kTextServicePassword));
  accounts.administratorPassword = SettingOr(key, kAdministratorPasswordValue, Text(kTextAdministratorPassword));
  return accounts;
}

// ---------------------------------------------------------------------------------------------------
// UserList

void UserList::Load() { Load(BuiltInAccounts::FromSettings()); }

void UserList::Load(const BuiltInAccounts& builtIn) {
  State& s = S();
  s.records.clear();
  // Stays false until the end, so the rights functions refuse while the list is being built.
  // FindByName does not look at it and can be used below on the unfinished list.
  s.loaded = false;
  s.problems.clear();
  s.fileVersion = 0;
  const std::u16string projectPath = BuildProjectFilePath(kProjectUserFile);
  const std::u16string localPath = BuildProjectFilePath(kLocalUserFile);

  // A first choice by existence alone, with Local.dll ahead of Bisp.dll; the headers and counts
  // read below may still change it.
  s.mode = FileExists(localPath.c_str())     ? UserListMode::kLocal
           : FileExists(projectPath.c_str()) ? UserListMode::kProject
                                             : UserListMode::kNone;
  CProjectFile projectFile;
  CProjectFile localFile;
  projectFile.Open(projectPath, kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  localFile.Open(localPath, kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  bool haveRecords = false;

  // Bisp.dll is examined even when Local.dll exists, because its fixed-list word can override the
  // local list.
  if (projectFile.IsOpen()) {
    const FileHeader header = ReadHeader(projectFile);
    s.fileVersion = header.version;
    if (header.version > kUserPlainVersion && header.fixedWord != 0) s.mode = UserListMode::kFixed;
    if (s.mode == UserListMode::kLocal) {
      // Only the version and the fixed-list word count.
    } else if (!projectFile.IsGood()) {
      AddProblem(u"Bisp.dll: the header cannot be read; its records are skipped");
    } else {
      // Dropping to kNone also cancels a fixed list without records, which lets the branch below
      // read Local.dll after all.
      if (ReadRecords(projectFile, kProjectUserFile, s.records) < 1) s.mode = UserListMode::kNone;
      haveRecords = true;
    }
  }
  // When Local.dll is reached through kNone, the mode stays kNone even if it holds records.
  // fileVersion then comes from this file, the one read last.
  if (localFile.IsOpen() && (s.mode == UserListMode::kLocal || s.mode == UserListMode::kNone)) {
    const FileHeader header = ReadHeader(localFile);
    s.fileVersion = header.version;
    if (!localFile.IsGood()) {
      AddProblem(u"Local.dll: the header cannot be read; its records are skipped");
      s.records.clear();
    } else {
      if (ReadRecords(localFile, kLocalUserFile, s.records) < 1) s.mode = UserListMode::kNone;
      haveRecords = true;
    }
  }
  if (!haveRecords) s.records.reserve(kBuiltInRoom);

  // The built-in accounts.
  if (UserRecord* admin = UserList::FindByName(kHiddenAdministratorName)) {
    // A hidden administrator found in the file keeps its own password, level and rights. The flag
    // replaces those it had, which hides it and keeps it out of Save.
    admin->flags = kUserBuiltIn;
  } else if (!builtIn.hiddenAdministratorPassword.empty()) {
    AppendBuiltIn(s.records, kHiddenAdministratorName, builtIn.hiddenAdministratorPassword, kUserBuiltIn, true);
  }
  if (!builtIn.serviceUserName.empty() && !builtIn.servicePassword.empty() &&
      !HasRecord(s.records, builtIn.serviceUserName)) {
    AppendBuiltIn(s.records, builtIn.serviceUserName, builtIn.servicePassword, kUserBuiltIn, true);
  }
  // A fixed list gets no visible administrator or default account from here. If the file brings no
  // default account either, RightsRecord finds nothing for an unknown name and the rights are
  // refused.
  if (s.mode != UserListMode::kFixed) {
    const std::u16string adminName = Text(kTextAdministratorName);
    if (!adminName.empty() && !HasRecord(s.records, adminName)) {
      AppendBuiltIn(s.records, adminName, builtIn.administratorPassword, kUserAdministrator, true);
    }
    const std::u16string defaultName = Text(kTextDefaultUserName);
    if (!defaultName.empty() && !HasRecord(s.records, defaultName)) {
      // The rights depend on the mode, so both files must have been dealt with before this point.
      AppendBuiltIn(s.records, defaultName, u"", kUserDefault, s.mode == UserListMode::kNone);
    }
  }
  s.countAtLoad = static_cast<int32_t>(s.records.size());
  s.loaded = true;
}

int32_t UserList::Save() {
  State& s = S();
  // Reports success without touching the disk, so a result of 1 does not prove that a file was
  // written.
  if (s.mode == UserListMode::kFixed) return 1;
  const std::u16string tempPath = BuildProjectFilePath(kLocalUserTempFile);
  const std::u16string localPath = BuildProjectFilePath(kLocalUserFile);
  const std::filesystem::path tempHost = platform::PathArg(tempPath).resolve();
  const std::filesystem::path localHost = platform::PathArg(localPath).resolve();
  // Leaves before anything is created when either path has no host equivalent.
  if (tempHost.empty() || localHost.empty()) return 0;

  DurableWriter file;
  if (!file.Open(tempPath, kOpenWrite | kOpenCreateAlways, 3)) return 0;
  // Owner-only before anything is in it.
  std::error_code error;
  // `error` is kept until the check before the rename: if the permissions cannot be set, the new
  // list is not installed.
  std::filesystem::permissions(tempHost, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, error);
  // Must use the same test as the loop below, since ReadRecords relies on the count to know how
  // many records follow. The visible administrator and the default account do not carry the
  // built-in flag and are written with their current rights; a default account created under kNone
  // thus keeps every right at the next load.
  const auto saved = std::count_if(s.records.begin(), s.records.end(), [](const UserRecord& r) { return !r.IsBuiltIn(); });
  // The second integer is the fixed-list word that version 301 requires; a saved list writes it as
  // 0.
  file.WriteInt(kUserFileVersion).WriteText(u"\r\n").WriteInt(0).WriteText(u"\r\n");
  file.WriteInt(static_cast<int32_t>(saved)).WriteText(u"\r\n");
  for (const UserRecord& record : s.records) {
    if (record.IsBuiltIn()) continue;
    record.Write(file);
    file.WriteText(u"\r\n");
  }
  // The contents must reach the disk before the rename; otherwise a power loss could leave the new
  // name on an incomplete list.
  const bool written = !error && file.IsGood() && file.Flush();
  file.Close();
  // Both paths lie in the project folder, so the rename replaces Local.dll in one step and a
  // reader sees either the old list or the new one. The mode in memory is not changed by a save;
  // it is determined again at the next Load.
  if (written) std::filesystem::rename(tempHost, localHost, error);
  if (!written || error) {
    // `error` is reused here and its result ignored, as the save has already failed.
    std::filesystem::remove(tempHost, error);
    return 0;
  }
  return 1;
}

// Pointers and references to records obtained earlier are invalid afterwards.
void UserList::Free() {
  State& s = S();
  s.records.clear();
  s.records.shrink_to_fit();
  s.countAtLoad = 0;
  s.mode = UserListMode::kNone;
  s.fileVersion = 0;
  s.loaded = false;
  s.currentUserName.clear();
  s.problems.clear();
}

// Linear search in list order, so with duplicate names, which loading does not remove, the first
// record wins. The pointer leads into the vector and is valid only until the list is loaded,
// replaced, extended or freed.
UserRecord* UserList::FindByName(std::u16string_view name) {
  if (name.empty()) return nullptr;
  for (UserRecord& record : S().records) {
    if (record.HasName(name)) return &record;
  }
  return nullptr;
}

int32_t UserList::GetRecordCount() { return static_cast<int32_t>(S().records.size()); }
UserRecord* UserList::GetRecords() { return S().records.data(); }
const std::vector<UserRecord>& UserList::Records() { return S().records; }
// Replaces the whole list, built-in accounts included, so the caller must pass those that are to
// stay. Mode, loaded flag and load count are unchanged, and nothing reaches the disk until Save.
void UserList::ReplaceAll(std::vector<UserRecord> records) { S().records = std::move(records); }
bool UserList::IsFixed() { return S().mode == UserListMode::kFixed; }
bool UserList::IsLoaded() { return S().loaded; }
UserListMode UserList::Mode() { return S().mode; }
int32_t UserList::FileVersion() { return S().fileVersion; }
const std::u16string& UserList::LoadProblems() { return S().problems; }

// ---------------------------------------------------------------------------------------------------
// Current user and rights

UserRecord* GetDefaultUser() { return UserList::FindByName(Text(kTextDefaultUserName)); }

int32_t GetUserCount() { return S().countAtLoad; }

int32_t GetUserLevel(std::u16string_view name) {
  if (!S().loaded) return 0;
  const UserRecord* record = UserList::FindByName(name);
  return record ? record->level : 0;
}

bool CheckUserPassword(std::u16string_view name, std::u16string_view password) {
  const UserRecord* record = UserList::FindByName(name);
  // An unknown name is refused; the fallback to the default account applies to rights and not to
  // logging in.
  if (!record) return false;
  return !record->HasPassword() || EqualNoCase(record->Password(), password);
}

// Refers to the shared state, so the text changes with the next SetCurrentUserName or Free; copy
// it to keep it.
const std::u16string& GetCurrentUserName() { return S().currentUserName; }
// The name is not checked against the list and the access level is not derived from it; a caller
// that changes the user must set both.
void SetCurrentUserName(std::u16string_view name) { S().currentUserName = name; }
int32_t GetCurrentAccessLevel() { return S().currentLevel; }
void SetCurrentAccessLevel(int32_t level) { S().currentLevel = level; }

bool CanCurrentUserExit() {
  // Tested before the account, so the exit is allowed even before loading or without a default
  // account. The other three rights have no such exception.
  if (CAppSettings::IsSecurityDisabled() != 0) return true;
  const UserRecord* record = RightsRecord();
  return record && record->exitRight != 0;
}

bool CanCurrentUserConfigure() {
  const UserRecord* record = RightsRecord();
  // Any value other than 0 grants the right, as the files store it as an integer that Read does
  // not limit to 0 or 1.
  return record && record->configureRight != 0;
}

bool CanCurrentUserWriteValues() {
  const UserRecord* record = RightsRecord();
  return record && record->writeRight != 0;
}

bool CanCurrentUserUseTrendControls() {
  const UserRecord* record = RightsRecord();
  return record && record->trendRight != 0;
}

}  // namespace hmi
