// The log groups and the data-logging settings: the LogGroup and Log files that tools/projgen/log_files.py
// writes (every record version in both forms, damaged files, the settings of every version), the period
// table, and the group tree and members in the alarms' container.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/datalog/log_groups.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/tags/tag.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace log_files_test {

namespace fs = std::filesystem;

// Samples stay untouched here: Place copies each one into the panel root before it is opened.
const fs::path kSamples = QZ_LOG_FILE_SAMPLES_DIR;

// Each test works in its own temporary panel root. Message boxes are answered with 1 at once, so a
// refused value cannot hold up the run. The log settings live in process-wide statics, so TearDown
// resets them to keep one test's folder or destination out of the next.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
  }
  void TearDown() override { FreeLogSettings(); }
  // Copies a sample file into the panel root; its panel path.
  std::u16string Place(const fs::path& relative) {
    // Only the file name is kept, so the LogGroup.txt of V300 and that of V304 land on the same
    // target. Overwriting is therefore needed by the tests that load several samples in a loop.
    const fs::path target = panel_.root() / relative.filename();
    fs::copy_file(kSamples / relative, target, fs::copy_options::overwrite_existing);
    return u"\\" + platform::fromUtf8(relative.filename().string());
  }
  // The result says only whether the file opened. Refused values inside it are reported through
  // problems and still give true.
  bool LoadGroups(const fs::path& relative, CGroupList& list, std::u16string* problems = nullptr) {
    return LoadLogGroupFile(Place(relative), list, problems);
  }
  // Reads into a local LogSettings and leaves the process-wide settings alone. A version above 300
  // still creates and caches the default history folder as a side effect, which TearDown drops
  // again.
  LogSettings ReadSettings(const fs::path& relative, std::u16string* problems = nullptr) {
    CProjectFile file;
    EXPECT_TRUE(file.Open(Place(relative), kOpenRead | kOpenExisting, 1, kEncodingAnsi));
    LogSettings settings;
    ReadLogSettings(file, settings, problems);
    return settings;
  }
  qztest::TempPanel panel_;
};

// ---------------------------------------------------------------------------------------------------
// LogGroup.txt

TEST_F(LogFileTest, EveryRecordVersionInBothFormsReadsTheGroupsInNameOrder) {
  for (const char* form : {"txt", "bin"}) {
    for (int version = 300; version <= 304; ++version) {
      SCOPED_TRACE(std::string(form) + " V" + std::to_string(version));
      CGroupList list;
      std::u16string problems;
      ASSERT_TRUE(LoadGroups(fs::path("groups") / form / ("V" + std::to_string(version)) /
                                 (std::string("LogGroup.") + form),
                             list, &problems));
      EXPECT_EQ(problems, u"");
      // Loading clears the flag after its inserts, so a list fresh from the file does not count as
      // edited.
      EXPECT_FALSE(list.IsModified());
      ASSERT_EQ(list.GetCount(), 5);
      // Ascending without regard to case.
      const char16_t* order[] = {u"Fast", u"Line1", u"Pumps", kRootAlarmGroup.data(), u"Tanks"};
      // The root is an ordinary entry of the sorted list; its name falls between Pumps and Tanks.
      for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list.GroupAt(i)->Name(), std::u16string_view(order[i]));
      CLogGroup* line = FindLogGroup(list, u"LINE1");
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line, FindLogGroup(list, u"line1"));
      EXPECT_EQ(line->LogMode(), kLogPeriodic);
      // In the periodic mode the text is a period index: 4 stands for 60000 ms.
      EXPECT_EQ(line->TriggerText(), u"4");
      // The kind value is stored in the base class's pass-to-parent word, so this also checks that
      // the word comes through the load unchanged.
      EXPECT_EQ(line->KindValue(), 2);
      EXPECT_EQ(line->ParentName(), kRootAlarmGroup);
      CLogGroup* tanks = FindLogGroup(list, u"Tanks");
      ASSERT_NE(tanks, nullptr);
      EXPECT_EQ(tanks->LogMode(), kLogOnCondition);
      // For a condition the text has three parts: the number 1, the expression Tank1>50 and the
      // period index 3, which is 30000 ms.
      EXPECT_EQ(tanks->TriggerText(), u"1,Tank1>50,3");
      // The skip flag and the five texts exist from record version 301 on.
      EXPECT_EQ(tanks->SkipDayFiles(), version > 300 ? 1 : 0);
      EXPECT_EQ(line->OtherText(1), version > 300 ? u"b \"2\"" : u"");
      EXPECT_EQ(line->OtherText(3), version > 300 ? u"d\u00e94" : u"");
    }
  }
}

TEST_F(LogFileTest, DamagedGroupFilesKeepWhatPrecedesTheDamageAndNameIt) {
  struct Case {
    const char* name;
    int32_t groups;
    const char16_t* problem;  // a part of the problem text
  };
  // A refused version ends the load, so only the group before it remains. A refused mode costs
  // just that field. A refused count stays 0 and the record loop never runs. In the short file the
  // groups read before the data ended are kept.
  const Case cases[] = {
      {"bad-version", 1, u"record version"},
      {"bad-mode", 1, u"log mode"},
      {"negative-count", 0, u"record count"},
      {"short", 5, u"end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGroupList list;
    std::u16string problems;
    // Damage inside the file does not make the load fail; it shows only in the problems and in the
    // number of groups.
    ASSERT_TRUE(LoadGroups(fs::path("group-faults") / c.name / "LogGroup.txt", list, &problems));
    EXPECT_EQ(list.GetCount(), c.groups);
    EXPECT_NE(problems.find(c.problem), std::u16string::npos) << platform::toUtf8(problems);
    EXPECT_NE(problems.find(u"LogGroup.txt"), std::u16string::npos) << platform::toUtf8(problems);
  }
  // A refused mode keeps the default: logged on change.
  CGroupList list;
  // Without a problems argument the refusals are dropped, and the group is still loaded.
  LoadGroups(fs::path("group-faults") / "bad-mode" / "LogGroup.txt", list);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(FindLogGroup(list, u"Line1")->LogMode(), kLogOnChange);
  // A missing file leaves the list empty.
  CGroupList none;
  EXPECT_FALSE(LoadLogGroupFile(u"\\NoSuch\\LogGroup.txt", none));
  EXPECT_EQ(none.GetCount(), 0);
}

// The order of calls matters: numbering and tree building follow the load, and members are
// counted, then allocated, then added.
TEST_F(LogFileTest, TheTreeFollowsParentNamesAndTheMembersTheirCount) {
  CGroupList list;
  ASSERT_TRUE(LoadGroups(fs::path("groups") / "txt" / "V304" / "LogGroup.txt", list));
  list.NumberGroups();
  list.BuildTree();
  CAlarmGroupBase* root = list.FindByName(kRootAlarmGroup);
  ASSERT_NE(root, nullptr);
  // Line1 and Tanks name the root (one in another case), in list order; Pumps' parent names no group.
  ASSERT_EQ(root->ChildCount(), 2);
  EXPECT_EQ(root->Child(0)->Name(), u"Line1");
  EXPECT_EQ(root->Child(1)->Name(), u"Tanks");
  EXPECT_EQ(list.FindByName(u"Pumps")->Parent(), nullptr);
  EXPECT_EQ(list.FindByName(u"Fast")->Parent(), list.FindByName(u"Line1"));
  // Membership reaches through the tree: Fast is under Line1, which is under the root. Names match
  // without regard to case, and a group name that does not exist gives false.
  EXPECT_TRUE(list.IsInGroup(kRootAlarmGroup, u"FAST"));
  EXPECT_FALSE(list.IsInGroup(u"Tanks", u"Fast"));
  EXPECT_FALSE(list.IsInGroup(u"NoGroup", u"Fast"));
  // Indexes start at 0 in name order, so the last of the five groups has index 4.
  EXPECT_EQ(list.FindByName(u"Tanks")->Index(), 4);
  // Counting before adding makes each member array as large as its tags; an unknown name falls back to
  // the root.
  CTag a, b, c;
  EXPECT_EQ(list.CountMember(u"tanks"), list.FindByName(u"Tanks"));
  list.CountMember(u"Tanks");
  // An unknown name yields null, but the tag added under such a name below still ends up in the
  // root, which is counted by its own name before the allocation.
  EXPECT_EQ(list.CountMember(u"Unknown"), nullptr);
  list.CountMember(kRootAlarmGroup);
  list.AllocateMembers();
  list.AddTagToGroup(u"Tanks", &a);
  list.AddTagToGroup(u"TANKS", &b);
  list.AddTagToGroup(u"Unknown", &c);
  EXPECT_EQ(list.FindByName(u"Tanks")->MemberCount(), 2);
  EXPECT_EQ(root->MemberCount(), 1);
  EXPECT_EQ(root->Members()[0], &c);
}

// Leading blanks are skipped and reading stops at the first character that is no digit, so " 11"
// gives index 11 and "7 " index 7. An index outside the table, a text without a number and a
// number too large for 32 bits all give 10000.
TEST(LogPeriodTest, PeriodIndexesGiveTheTablesMillisecondsAndOthersTheDefault) {
  struct Case {
    const char16_t* text;
    int32_t ms;
  };
  const Case cases[] = {{u"0", 1000},     {u"3", 30000},      {u"4", 60000}, {u" 11", 86400000}, {u"12", 10000},
                        {u"-1", 10000},   {u"", 10000},       {u"x", 10000}, {u"7 ", 3600000},
                        {u"99999999999", 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    EXPECT_EQ(LogPeriodOfText(c.text), c.ms);
  }
}

// ---------------------------------------------------------------------------------------------------
// Log.txt

TEST_F(LogFileTest, EachVersionReadsItsFieldsAndNoneBehindThem) {
  struct Case {
    const char* name;
    int32_t period, retention;
    const char16_t* folder;  // null: the default folder
    int16_t destination;
    const char16_t* server;  // null: none
    int32_t memory, disk, debug;
  };
  // The first two cases expect 30, the value that replaces a period out of range. The folder is
  // read from version 302 on, the destination from 303 and the buffers from 304. The server and
  // the buffers follow only for the collector, so v304-local keeps their defaults, and so do the
  // buffers of v303-collector.
  const Case cases[] = {
      {"v300-period75", 30, 5, nullptr, 1, nullptr, 1, 1, 0},
      {"v301-negative", 30, 9, nullptr, 1, nullptr, 1, 1, 0},
      {"v302-folder", 10, 7, u"\\Storage Card\\", 1, nullptr, 1, 1, 0},
      {"v303-collector", 15, 2, nullptr, 0, u".", 1, 1, 0},
      {"v304-local", 5, 3, nullptr, 1, nullptr, 1, 1, 0},
      {"v304-collector", 60, 30, u"\\SD\\Hist\\", 0, u"HIST01", 2, 3, 1},
  };
  for (const char* form : {"txt", "bin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(form) + " " + c.name);
      std::u16string problems;
      const LogSettings s =
          ReadSettings(fs::path("settings") / form / c.name / (std::string("Log.") + form), &problems);
      EXPECT_EQ(problems, u"");
      EXPECT_EQ(s.periodMinutes, c.period);
      EXPECT_EQ(s.retentionDays, c.retention);
      // The default folder's path is never stored in the settings, so the field stays empty when
      // that folder is chosen.
      EXPECT_EQ(s.folder, c.folder ? std::u16string(c.folder) : std::u16string());
      EXPECT_EQ(s.useDefaultFolder, c.folder ? 0 : 1);
      EXPECT_EQ(s.destination, c.destination);
      // Having no server is different from having an empty name, hence the check for a value
      // before the comparison.
      EXPECT_EQ(s.historianServer.has_value(), c.server != nullptr);
      if (c.server) {
        EXPECT_EQ(*s.historianServer, c.server);
      }
      EXPECT_EQ(s.maxMemoryBuffer, c.memory);
      EXPECT_EQ(s.minDiskFreeBuffer, c.disk);
      EXPECT_EQ(s.collectorDebugMode, c.debug);
    }
  }
  // An unknown version is refused with the file and the value; every setting keeps its default.
  std::u16string problems;
  const LogSettings s = ReadSettings(fs::path("settings") / "txt" / "v299" / "Log.txt", &problems);
  EXPECT_NE(problems.find(u"Log.txt"), std::u16string::npos);
  EXPECT_NE(problems.find(u"299"), std::u16string::npos);
  // Zero is the default of a fresh LogSettings, not a value from the file.
  EXPECT_EQ(s.periodMinutes, 0);
  EXPECT_EQ(s.retentionDays, 0);
}

TEST_F(LogFileTest, TheHistoryFolderIsTheFilesOrTheDefaultOneMadeUnderTheProjectId) {
  LogSettings s;
  // Setting the settings also drops the cached default folder. The directory is created only when
  // that cache is empty, so without the reset the check below could miss it in this test's panel
  // root.
  SetLogSettingsForTests(s);
  const std::u16string folder = GetHistoryFolder();
  // Only the start is compared, because the project id may follow the subfolder.
  EXPECT_EQ(folder.substr(0, 1 + kHistorySubFolder.size()), u"\\" + std::u16string(kHistorySubFolder));
  EXPECT_EQ(folder.back(), u'\\');
  EXPECT_TRUE(fs::is_directory(panel_.root() / "qzVantorRuntime" / "Project" / "WebRoot" / "History"));
  s.useDefaultFolder = 0;
  s.folder = u"\\Storage Card\\";
  // The settings are copied in, so each change to s needs another call before the getters see it.
  SetLogSettingsForTests(s);
  EXPECT_EQ(GetHistoryFolder(), u"\\Storage Card\\");
  // The day files' names are appended to it: a folder without its closing backslash gets one.
  s.folder = u"\\Storage Card";
  SetLogSettingsForTests(s);
  EXPECT_EQ(GetHistoryFolder(), u"\\Storage Card\\");
  // The settings given here never touched the destination or the server, so both still show their
  // defaults.
  EXPECT_EQ(GetLogDestination(), kLogDestinationLocal);
  EXPECT_EQ(GetHistorianServerName(), nullptr);
  FreeLogSettings();
  // After freeing, the getters remain usable and return the defaults.
  EXPECT_EQ(GetLogPeriod(), 0);
  EXPECT_EQ(GetRetentionDays(), 0);
}

}  // namespace log_files_test
}  // namespace hmi
