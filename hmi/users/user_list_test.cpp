// The user list on the user files that tools/projgen writes (its own scrambler, written apart from this
// one): the list modes, the built-in accounts, the rights of a user who is not logged in, round trips
// through Save, and a save that fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/users/user_list.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace user_list_test {

using namespace hmi;
namespace fs = std::filesystem;

const fs::path kSamples = QZ_PROJGEN_USERS_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The accounts as the generator's reader dumps them: name|password|level|rights.
std::string Dump(const UserRecord& r) {
  return platform::toUtf8(r.Name()) + "|" + platform::toUtf8(r.Password()) + "|" + std::to_string(r.level) + "|" +
         std::to_string(r.exitRight) + std::to_string(r.configureRight) + std::to_string(r.writeRight) +
         std::to_string(r.trendRight) + "\n";
}

std::string DumpFileRecords() {
  std::string out;
  for (const UserRecord& r : UserList::Records()) {
    if (!r.IsBuiltIn() && (r.flags & (kUserAdministrator | kUserDefault)) == 0) out += Dump(r);
    else if (r.IsAdministrator() && r.Password() != u"Admin_999") out += Dump(r);  // the file's own administrator
  }
  return out;
}

class UserListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    project_ = panel_.root() / "Flash Storage" / "QzProject";
    fs::create_directories(project_);
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    SetCurrentAccessLevel(0);
  }
  void TearDown() override {
    UserList::Free();
    SetCurrentAccessLevel(0);
    CStringTable::Free();
  }
  // Copies a sample folder into the project and loads it with the default built-in credentials.
  void LoadSample(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(project_)) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(kSamples / folder)) {
      const std::string name = entry.path().filename().string();
      if (name == "Local.dll" || name == "Bisp.dll") fs::copy_file(entry.path(), project_ / name);
    }
    UserList::Load();
  }

  qztest::TempPanel panel_;
  fs::path project_;
};

TEST_F(UserListTest, ModesAndAccountsOfEverySample) {
  struct Case {
    const char* folder;
    UserListMode mode;
    const char* dumpFrom;  // the generator's dump of the file whose records are used ("" none)
    int32_t count;         // GetUserCount
    int32_t fileVersion;
    bool defaultRights;    // the default account's rights (a user who is not logged in)
  };
  const Case cases[] = {
      {"none", UserListMode::kNone, "", 4, 0, true},
      {"project", UserListMode::kProject, "Bisp.dll", 6, 301, false},
      // Both files: only Local.dll (its own visible administrator, so one account less is added).
      {"local", UserListMode::kLocal, "Local.dll", 8, 301, false},
      // A fixed Bisp.dll: Local.dll ignored, no visible administrator and no default account.
      {"fixed", UserListMode::kFixed, "Bisp.dll", 4, 301, false},
      // A fixed Bisp.dll without records: mode None, and Local.dll is read.
      {"fixed-empty", UserListMode::kNone, "Local.dll", 8, 301, true},
      {"project-empty", UserListMode::kNone, "", 4, 301, true},
      {"v300", UserListMode::kLocal, "Local.dll", 7, 300, false},
      {"mixed", UserListMode::kLocal, "Local.dll", 7, 301, false},
      {"bisp-v300", UserListMode::kProject, "Bisp.dll", 6, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    LoadSample(c.folder);
    EXPECT_TRUE(UserList::IsLoaded());
    EXPECT_EQ(UserList::Mode(), c.mode);
    EXPECT_EQ(UserList::IsFixed(), c.mode == UserListMode::kFixed);
    EXPECT_EQ(GetUserCount(), c.count);
    EXPECT_EQ(UserList::FileVersion(), c.fileVersion);
    EXPECT_EQ(UserList::LoadProblems(), u"");
    const std::string expected = *c.dumpFrom ? ReadFile(kSamples / c.folder / (std::string(c.dumpFrom) + ".dump")) : "";
    EXPECT_EQ(DumpFileRecords(), expected);
    // The two hidden accounts always; they are built in.
    ASSERT_NE(UserList::FindByName(u"_ADMINISTRATOR"), nullptr);
    EXPECT_TRUE(UserList::FindByName(u"_Administrator")->IsBuiltIn());
    ASSERT_NE(UserList::FindByName(u"_service"), nullptr);
    EXPECT_TRUE(UserList::FindByName(u"_Service")->IsBuiltIn());
    const UserRecord* admin = UserList::FindByName(u"administrator");
    const UserRecord* fallback = GetDefaultUser();
    if (c.mode == UserListMode::kFixed) {
      EXPECT_EQ(admin, nullptr);
      EXPECT_EQ(fallback, nullptr);
    } else {
      ASSERT_NE(admin, nullptr);
      EXPECT_EQ(admin->flags, kUserAdministrator);
      EXPECT_EQ(admin->level, 999);
      ASSERT_NE(fallback, nullptr);
      EXPECT_EQ(fallback->flags, kUserDefault);
      EXPECT_EQ(fallback->level, 0);
      EXPECT_FALSE(fallback->HasPassword());
    }
    // Nobody logged in: the default account's rights.
    SetCurrentUserName(u"");
    EXPECT_EQ(CanCurrentUserExit(), c.defaultRights);
    EXPECT_EQ(CanCurrentUserConfigure(), c.defaultRights);
    EXPECT_EQ(CanCurrentUserWriteValues(), c.defaultRights);
    EXPECT_EQ(CanCurrentUserUseTrendControls(), c.defaultRights);
  }
}

TEST_F(UserListTest, NamesPasswordsLevelsAndRights) {
  EXPECT_EQ(GetUserLevel(u"Operator"), 0);  // not loaded
  EXPECT_FALSE(CanCurrentUserConfigure());
  LoadSample("local");
  struct Case {
    const char16_t* name;
    const char16_t* password;
    bool accepted;
    int32_t level;
  };
  const Case cases[] = {
      {u"Operator", u"Shift_1", true, 100},
      {u"OPERATOR", u"sHIFT_1", true, 100},  // names and passwords without regard to case
      {u"Operator", u"Shift_2", false, 100},
      {u"Operator", u"", false, 100},
      {u"NoPassword", u"anything", true, 50},  // an account without password accepts any
      {u"nopassword", u"", true, 50},
      {u"Nobody", u"", false, 0},
      {u"", u"", false, 0},
      {u"Abcdefghijklmnopqrstuvwxyz", u"ZYXWVUTSRQPONMLKJIHGFEDCBA", true, 300},
      {u"Administrator", u"Own_Admin_7", true, 999},  // the file's own administrator password
      {u"Administrator", u"Admin_999", false, 999},
      {u"_Administrator", u"VantorAdm_2719", true, 999},
      {u"_Service", u"Svc_4711_qz", true, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name) + " / " + platform::toUtf8(c.password));
    EXPECT_EQ(CheckUserPassword(c.name, c.password), c.accepted);
    EXPECT_EQ(GetUserLevel(c.name), c.level);
  }
  // The rights of the logged-in user's account; a name no longer in the list has the default account's.
  SetCurrentUserName(u"maintenance");
  EXPECT_TRUE(CanCurrentUserExit());
  EXPECT_TRUE(CanCurrentUserConfigure());
  EXPECT_TRUE(CanCurrentUserWriteValues());
  EXPECT_FALSE(CanCurrentUserUseTrendControls());
  SetCurrentUserName(u"Gone");
  EXPECT_FALSE(CanCurrentUserExit());
  EXPECT_FALSE(CanCurrentUserWriteValues());
}

TEST_F(UserListTest, DamagedFilesKeepTheRecordsReadAndSayWhere) {
  LoadSample("short");
  EXPECT_EQ(UserList::Mode(), UserListMode::kLocal);
  EXPECT_EQ(DumpFileRecords(), ReadFile(kSamples / "short" / "Local.dll.dump"));
  EXPECT_NE(UserList::LoadProblems().find(u"Local.dll: record 3 of 3"), std::u16string::npos)
      << platform::toUtf8(UserList::LoadProblems());
  LoadSample("huge-count");
  EXPECT_EQ(DumpFileRecords(), ReadFile(kSamples / "huge-count" / "Local.dll.dump"));
  EXPECT_NE(UserList::LoadProblems().find(u"record count 1000000000"), std::u16string::npos);
  // No password or name in what is reported.
  EXPECT_EQ(UserList::LoadProblems().find(u"Shift_1"), std::u16string::npos);
  EXPECT_EQ(UserList::LoadProblems().find(u"Operator"), std::u16string::npos);
}

// Damaged copies of the sample list: each says which file, record and field, and keeps the records read
// before; a valid file has nothing to say.
TEST_F(UserListTest, DamagedLocalFilesSayFileRecordAndField) {
  const std::string good = ReadFile(kSamples / "local" / "Local.dll");
  const size_t second = good.find("301 \"Amzsdksmsqk\"");
  ASSERT_NE(second, std::string::npos);
  struct Case {
    const char* what;
    std::string bytes;
    const char16_t* said;
    size_t recordsKept;  // of the file's five
  };
  std::string highLevel = good;
  highLevel.replace(highLevel.find(" 100 "), 5, " 5100 ");
  std::string negative = good;
  negative.replace(negative.find(" 500 "), 5, " -500 ");
  const Case cases[] = {
      {"cut to 40 bytes", good.substr(0, 40), u"Local.dll: record 1 of 5: field ", 0},
      {"cut inside record 2", good.substr(0, second + 12), u"Local.dll: record 2 of 5: field password", 1},
      {"a level above 999", highLevel, u"Local.dll: record 1 of 5: field level, value 5100 out of its range", 4},
      {"a negative level", negative, u"Local.dll: record 2 of 5: field level, value -500 out of its range", 4},
      {"the header cut", good.substr(0, 2), u"Local.dll", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(project_)) fs::remove(entry.path());
    std::ofstream(project_ / "Local.dll", std::ios::binary) << c.bytes;
    UserList::Load();
    EXPECT_NE(UserList::LoadProblems().find(c.said), std::u16string::npos) << platform::toUtf8(UserList::LoadProblems());
    const std::string dump = DumpFileRecords();
    EXPECT_EQ(static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n')), c.recordsKept) << dump;
    EXPECT_EQ(UserList::LoadProblems().find(u"Nuzwd"), std::u16string::npos);
    EXPECT_EQ(UserList::LoadProblems().find(u"Shift_1"), std::u16string::npos);
  }
  LoadSample("local");
  EXPECT_EQ(UserList::LoadProblems(), u"");
}

TEST_F(UserListTest, SaveWritesWhatTheGeneratorWritesAndLoadsBackTheSame) {
  for (const char* folder : {"none", "project", "local", "v300", "mixed", "fixed-empty", "hidden-admin"}) {
    SCOPED_TRACE(folder);
    LoadSample(folder);
    std::vector<std::string> before;
    for (const UserRecord& r : UserList::Records()) before.push_back(Dump(r) + std::to_string(r.flags));
    ASSERT_EQ(UserList::Save(), 1);
    const std::string saved = ReadFile(project_ / "Local.dll");
    // 301, 0, the count, then the records as the generator scrambles them (a version-300 record is
    // written back as 301) and the built-in visible administrator and default account after them.
    const std::string source = fs::exists(kSamples / folder / "Local.dll") ? "Local.dll" : "Bisp.dll";
    const std::string records = fs::exists(kSamples / folder / source)
                                    ? ReadFile(kSamples / folder / (source + ".records301"))
                                    : "";
    int32_t kept = 0;
    for (const UserRecord& r : UserList::Records()) kept += r.IsBuiltIn() ? 0 : 1;
    const std::string header = "301\r\n0\r\n" + std::to_string(kept) + "\r\n";
    if (std::string(folder) != "hidden-admin") {
      EXPECT_EQ(saved.substr(0, header.size() + records.size()), header + records);
    }
    EXPECT_EQ(saved.find("Amzsdksmsqk") == std::string::npos, std::string(folder) == "none" ||
                                                               std::string(folder) == "project" ||
                                                               std::string(folder) == "hidden-admin");
    // Owner-only, and no temporary file left.
    struct stat st {};
    ASSERT_EQ(::stat((project_ / "Local.dll").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(project_ / "Local.dll.new"));
    // Loaded again (Bisp.dll gone): the same accounts with the same flags, hidden ones added again.
    fs::remove(project_ / "Bisp.dll");
    UserList::Load();
    std::vector<std::string> after;
    for (const UserRecord& r : UserList::Records()) after.push_back(Dump(r) + std::to_string(r.flags));
    if (std::string(folder) == "hidden-admin") {
      // The file's "_administrator" was never saved: the built-in password applies again.
      EXPECT_TRUE(CheckUserPassword(u"_Administrator", u"VantorAdm_2719"));
      EXPECT_FALSE(CheckUserPassword(u"_Administrator", u"FilePw"));
      continue;
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(UserList::Mode(), UserListMode::kLocal);
  }
}

TEST_F(UserListTest, TheFileHiddenAdministratorKeepsItsPasswordAndLevelButIsNotSaved) {
  LoadSample("hidden-admin");
  const UserRecord* admin = UserList::FindByName(u"_Administrator");
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->flags, kUserBuiltIn);
  EXPECT_EQ(admin->level, 700);
  EXPECT_TRUE(CheckUserPassword(u"_Administrator", u"filepw"));
  EXPECT_FALSE(CheckUserPassword(u"_Administrator", u"VantorAdm_2719"));
  ASSERT_EQ(UserList::Save(), 1);
  EXPECT_EQ(ReadFile(project_ / "Local.dll").find("_mtazszndlmdjl"), std::string::npos);
}

TEST_F(UserListTest, AFixedListIsNeverSaved) {
  LoadSample("fixed");
  const std::string local = ReadFile(project_ / "Local.dll");
  EXPECT_EQ(UserList::Save(), 1);
  EXPECT_EQ(ReadFile(project_ / "Local.dll"), local);
}

TEST_F(UserListTest, TheBuiltInCredentialsAreSettings) {
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kUserSettingsKey), 0u);
  ASSERT_EQ(key.setString(kHiddenAdministratorPasswordValue, u"Panel_Own_1"), 0u);
  ASSERT_EQ(key.setString(kServiceUserNameValue, u"Fitter"), 0u);
  ASSERT_EQ(key.setString(kServicePasswordValue, u"Spanner"), 0u);
  ASSERT_EQ(key.setString(kAdministratorPasswordValue, u"Boss"), 0u);
  LoadSample("none");
  EXPECT_TRUE(CheckUserPassword(u"_Administrator", u"panel_own_1"));
  EXPECT_FALSE(CheckUserPassword(u"_Administrator", u"VantorAdm_2719"));
  EXPECT_TRUE(CheckUserPassword(u"Fitter", u"Spanner"));
  EXPECT_EQ(UserList::FindByName(u"_Service"), nullptr);
  EXPECT_TRUE(CheckUserPassword(u"Administrator", u"Boss"));
  // A hidden account whose password setting is empty is not there at all (it would accept anything).
  ASSERT_EQ(key.setString(kHiddenAdministratorPasswordValue, u""), 0u);
  ASSERT_EQ(key.setString(kServicePasswordValue, u""), 0u);
  LoadSample("none");
  EXPECT_EQ(UserList::FindByName(u"_Administrator"), nullptr);
  EXPECT_EQ(UserList::FindByName(u"Fitter"), nullptr);
  EXPECT_FALSE(CheckUserPassword(u"_Administrator", u"whatever"));
  EXPECT_EQ(GetUserCount(), 2);
}

// A save that cannot be completed (the volume is full) leaves the old list whole. The file size limit
// makes every write past 64 bytes fail as a full volume would.
TEST_F(UserListTest, AFailedSaveKeepsTheOldList) {
  LoadSample("local");
  const std::string old = ReadFile(project_ / "Local.dll");
  ASSERT_GT(old.size(), 64u);
  UserList::GetRecords()[0].level = 101;  // a change that is not saved
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t result = UserList::Save();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(project_ / "Local.dll"), old);
  EXPECT_FALSE(fs::exists(project_ / "Local.dll.new"));
  // A save that can write replaces it.
  EXPECT_EQ(UserList::Save(), 1);
  EXPECT_NE(ReadFile(project_ / "Local.dll"), old);
}

}  // namespace user_list_test
