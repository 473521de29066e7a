// The alarm kinds and groups: the word tables, the group files that tools/projgen/alarm_groups.py writes
// (every record version in both forms, the damaged ones) against the generator's own dumps, the SMTP
// credentials, the tree and its walks, members, the owning collection and the network group list.
#include "hmi/alarms/alarm_group.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/alarms/alarm_file_items_testing.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/translated_text.h"
#include "hmi/tags/tag.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/controls.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace alarm_group_test {

namespace fs = std::filesystem;

const fs::path kSamples = QZ_ALARM_GROUP_SAMPLES_DIR;

// Loads a file of the samples through the panel root (the reader opens panel paths).
class GroupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
  }
  // Copies the sample file to the panel root and loads it; false when it did not open.
  bool Load(const fs::path& relative, CGroupList& list, std::u16string* problems = nullptr) {
    const fs::path target = panel_.root() / relative.filename();
    fs::copy_file(kSamples / relative, target, fs::copy_options::overwrite_existing);
    return LoadAlarmGroupFile(u"\\" + platform::fromUtf8(relative.filename().string()), list, problems);
  }
  qztest::TempPanel panel_;
};

// ---------------------------------------------------------------------------------------------------
// The word tables

TEST(AlarmKindsTest, KindAndStateWordsFollowLevelAndTypeAlsoForLevelsTheCheckNeverProduces) {
  struct Case {
    int32_t level, type;
    const char16_t* word;  // the default word; u"" none
  };
  const Case kinds[] = {
      {-3, 0, u"EVENT"}, {-3, 7, u"EVENT"}, {0, 3, u"NRML"},  {0, 99, u"NRML"}, {-2, 0, u"LOLO"},
      {-1, 0, u"LO"},    {1, 0, u"HI"},     {2, 0, u"HIHI"},  {1, 2, u"MIN%"},  {2, 2, u"MAJ%"},
      {1, 1, u"MINV"},   {2, 1, u"MAJV"},   {1, 3, u"ROC"},   {-7, 3, u"ROC"},  {3, 4, u"WORD"},
      {3, 5, u"BIT"},    {1, 9, u""},       {1, -1, u""},
      // Levels no check produces: the index is the level plus the type's offset, whatever it gives.
      {3, 0, u"MIN%"},   {-2, 2, u"NRML"},  {-1, 1, u"MIN%"}, {5, 1, u"WORD"},  {6, 1, u"BIT"},
      {7, 1, u""},       {-4, 0, u""},      {10, 0, u"BIT"},  {11, 0, u""},     {INT32_MAX, 0, u""},
      {INT32_MIN, 1, u""}, {INT32_MIN + 1, 2, u""}};
  CAlarmGroup group(u"G", 0, std::nullopt);
  for (const Case& c : kinds) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.type);
    EXPECT_EQ(group.GetKindText(c.level, c.type), std::u16string_view(c.word));
  }
  struct StateCase {
    int32_t level;
    bool acknowledged;
    const char16_t* word;
  };
  const StateCase states[] = {{-3, true, u"EVENT"}, {-3, false, u"EVENT"}, {0, true, u"RTN"}, {0, false, u"RTN"},
                              {-1, false, u"ALRM"}, {2, true, u"ACK"},      {3, false, u"ALRM"}, {-2, true, u"ACK"},
                              {INT32_MIN, false, u"ALRM"}};
  for (const StateCase& c : states) {
    SCOPED_TRACE(testing::Message() << c.level << " " << c.acknowledged);
    EXPECT_EQ(group.GetStateText(c.level, c.acknowledged), std::u16string_view(c.word));
  }
}

// ---------------------------------------------------------------------------------------------------
// The group files

TEST_F(GroupFileTest, EveryFileReadsToTheGeneratorsDump) {
  std::istringstream cases(qztest::readFile(kSamples / "cases.txt"));
  int count = 0;
  for (std::string line; std::getline(cases, line);) {
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    CGroupList list;
    std::u16string problems;
    ASSERT_TRUE(Load(line, list, &problems));
    EXPECT_FALSE(list.IsModified());
    EXPECT_EQ(DumpAlarmGroups(list), qztest::readFile(kSamples / fs::path(line).parent_path() / "AlmGroup.dump"));
    // Whole files say nothing; a file that ends before the records its count promised names where.
    const std::string name = fs::path(line).parent_path().filename().string();
    const bool cut = line.rfind("faults/", 0) == 0 && name != "count-smaller" && name != "empty";
    EXPECT_EQ(problems.empty(), !cut) << platform::toUtf8(problems);
    if (cut) {
      EXPECT_NE(problems.find(u": the file ends after "), std::u16string::npos) << platform::toUtf8(problems);
    }
    ++count;
  }
  EXPECT_EQ(count, 16);  // 4 versions and a mixed file in two forms, six damaged files
}

// Damaged numbers of a group file (one item a line, as a designer writes them; flipped bytes among them):
// each is refused with the file, line, record, field and value, and its group does not take it. A version
// or a switch that says what follows ends the load there; the groups before stay.
TEST_F(GroupFileTest, ANumberOutsideItsRangeIsRefusedWithFileLineFieldAndValue) {
  // A record of version 303 with e-mail and authentication on: its items, one a line.
  auto record = [](const std::string& name) {
    std::vector<std::string> items = {"303", "1", "\"" + name + "\"", "\"RootAlarmGroup\""};
    for (int i = 0; i < 13 + 4; ++i) items.push_back("\"W" + std::to_string(i) + "\"");
    for (const char* item : {"1", "\"mail.test\"", "\"to@test\"", "\"from@test\"", "1", "1", "1", "\"user\"",
                             "\"pw\""})
      items.push_back(item);
    return items;
  };
  // Lines: 1 file version, 2 record count, 3 .. 32 record "First", 33 .. 62 record "Second".
  std::vector<std::string> good = {"303", "2"};
  for (const char* name : {"First", "Second"})
    for (const std::string& item : record(name)) good.push_back(item);
  ASSERT_EQ(good.size(), 62u);
  struct Case {
    size_t line;           // from 1
    const char* damaged;   // the line's new text
    const char* says;      // the problem's beginning, after "AlmGroup.txt: "
    size_t groups;         // the groups read
    int32_t pass = 0, mailOn = 0, onReturn = 0, onAck = 0, authentication = 0;  // of the group "Second" (when read)
  };
  const Case cases[] = {
      {34, "0", "", 2, 0, 1, 1, 1, 1},  // in range: taken
      {33, "309", "line 33 (record 2 of 2), field record version, value 309: outside its range 300 to 303; the "
                  "group is not read and the loading ends", 1},
      {33, "3\x10""3", "line 33 (record 2 of 2), field record version, value 3: outside its range", 1},
      {34, "5", "line 34 (record 2 of 2), field pass-to-parent flag, value 5: outside its range 0 to 1; the "
                "default 0 is kept", 2, 0, 1, 1, 1, 1},
      {34, "q", "line 34 (record 2 of 2), field pass-to-parent flag, value \"q\": not a number; the default 0 "
                "is kept", 2, 0, 1, 1, 1, 1},
      {54, "3", "line 54 (record 2 of 2), field e-mail on, value 3: outside its range 0 to 1; e-mail stays off "
                "for the group and the loading ends", 2, 1, 0, 0, 0, 0},
      {58, "2", "line 58 (record 2 of 2), field mail on return to normal, value 2: outside its range 0 to 1; the "
                "default 0 is kept", 2, 1, 1, 0, 1, 1},
      {59, "9", "line 59 (record 2 of 2), field mail on acknowledgement, value 9", 2, 1, 1, 1, 0, 1},
      {60, "\xb1", "line 60 (record 2 of 2), field authentication on, value \"\xc2\xb1\": not a number; the mail "
                   "log-in stays off for the group and the loading ends", 2, 1, 1, 1, 1, 0},
      {2, "-2", "line 2, field record count, value -2: outside its range 0 to 2147483647; no group is read", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " " << c.damaged);
    alarm_testing::WriteDamagedLines(panel_.root() / "AlmGroup.txt", good, c.line, c.damaged);
    CGroupList list;
    std::u16string problems;
    ASSERT_TRUE(LoadAlarmGroupFile(u"\\AlmGroup.txt", list, &problems));
    if (*c.says == 0) {
      EXPECT_EQ(problems, u"");
    } else {
      EXPECT_EQ(platform::toUtf8(problems).rfind(std::string("AlmGroup.txt: ") + c.says, 0), 0u)
          << platform::toUtf8(problems);
      EXPECT_EQ(problems.find(u'\n'), std::u16string::npos) << "one problem only";
    }
    ASSERT_EQ(static_cast<size_t>(list.GetCount()), c.groups);
    if (c.groups < 1) continue;
    ASSERT_NE(list.FindAlarmGroup(u"First"), nullptr);
    EXPECT_EQ(list.FindAlarmGroup(u"First")->Email().authenticationOn, 1);
    if (c.groups < 2) continue;
    const CAlarmGroup* second = list.FindAlarmGroup(u"Second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->PassToParent(), c.pass);
    EXPECT_EQ(second->Email().on, c.mailOn);
    EXPECT_EQ(second->Email().onReturnToNormal, c.onReturn);
    EXPECT_EQ(second->Email().onAcknowledge, c.onAck);
    EXPECT_EQ(second->Email().authenticationOn, c.authentication);
    EXPECT_EQ(second->Email().loginName.Reveal(), c.authentication ? u"user" : u"");
  }
}

TEST_F(GroupFileTest, VersionsGateTheWordAndBitWordsAndTheMailAndAuthenticationBlocks) {
  struct Case {
    const char* file;
    bool wordBit, email, authentication;
  };
  const Case cases[] = {{"txt/V300/AlmGroup.txt", false, false, false},
                        {"bin/V301/AlmGroup.bin", false, true, false},
                        {"txt/V302/AlmGroup.txt", true, true, false},
                        {"bin/V303/AlmGroup.bin", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CGroupList list;
    ASSERT_TRUE(Load(c.file, list));
    CAlarmGroup* boiler = list.FindAlarmGroup(u"BOILER");
    ASSERT_NE(boiler, nullptr);
    EXPECT_EQ(boiler->GetKindText(3, kAlarmTypeWord), c.wordBit ? u"WORD" : u"");
    EXPECT_EQ(boiler->GetKindText(3, kAlarmTypeBit), c.wordBit ? u"BIT" : u"");
    EXPECT_EQ(boiler->GetKindText(1, kAlarmTypeLevel), u"HI");
    const AlarmGroupEmail& mail = boiler->Email();
    EXPECT_EQ(mail.on, c.email ? 1 : 0);
    EXPECT_EQ(mail.server, c.email ? u"mail.example.test:2525" : u"");
    EXPECT_EQ(mail.onReturnToNormal, c.email ? 1 : 0);
    EXPECT_EQ(mail.authenticationOn, c.authentication ? 1 : 0);
    // The credentials reach the e-mail hand-off as written, quotes and backslashes included.
    EXPECT_EQ(mail.loginName.Reveal(), c.authentication ? u"boiler-user" : u"");
    EXPECT_EQ(mail.password.Reveal(), c.authentication ? u"s3cr\"et\\pw" : u"");
  }
}

TEST_F(GroupFileTest, NoDumpHoldsTheCredentials) {
  for (const char* file : {"txt/V303/AlmGroup.txt", "bin/V303/AlmGroup.bin", "mixed-bin/AlmGroup.bin"}) {
    SCOPED_TRACE(file);
    CGroupList list;
    ASSERT_TRUE(Load(file, list));
    const std::string dump = DumpAlarmGroups(list);
    for (const char* secret : {"boiler-user", "s3cr", "unused-login", "unused-password"})
      EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  }
}

TEST_F(GroupFileTest, AFileThatDoesNotOpenLeavesTheListEmpty) {
  CGroupList list;
  EXPECT_FALSE(LoadAlarmGroupFile(u"\\NoSuchFolder\\AlmGroup.txt", list));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.FindByName(kRootAlarmGroup), nullptr);
}

TEST_F(GroupFileTest, ALanguageTableTranslatesTheWordsAndThePickerTexts) {
  const fs::path languages = panel_.root() / "Project" / "Languages";
  fs::create_directories(languages);
  fs::copy_file(kSamples / "project" / "Languages" / "GROUPS.LNG", languages / "GROUPS.LNG");
  ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
  SetTranslationDisabled(0);
  ASSERT_EQ(LoadLanguageFile(u"groups"), 1);

  CGroupList list;
  ASSERT_TRUE(Load("txt/V303/AlmGroup.txt", list));
  CAlarmGroup* tanks = list.FindAlarmGroup(u"Tanks");
  ASSERT_NE(tanks, nullptr);
  EXPECT_EQ(tanks->GetKindText(1, kAlarmTypeLevel), u"Hoch");
  EXPECT_EQ(*tanks->KindWord(kKindWordHi), u"HI");  // the stored word stays
  EXPECT_EQ(tanks->GetStateText(1, false), u"Alarm aktiv");
  EXPECT_EQ(tanks->GetKindText(2, kAlarmTypeLevel), u"HIHI");  // no translation

  // The picker lists the translated names; a '.' in the shown text (a group of another panel) leaves it
  // out unless every group is asked for.
  platform::registerStandardControls();
  platform::CreateParams params;
  params.className = platform::kListBoxClass;
  params.style = platform::kStylePopup | platform::kListBoxStyleHasStrings;
  params.width = 200;
  params.height = 200;
  const platform::WindowId box = platform::createWindow(params);
  ASSERT_NE(box, platform::kNoWindow);
  auto items = [box] {
    std::vector<std::u16string> out;
    for (platform::LResult i = 0; i < platform::sendMessage(box, platform::kListBoxMsgGetCount); ++i) {
      char16_t text[64] = {};
      platform::sendMessage(box, platform::kListBoxMsgGetText, platform::WParam(i), reinterpret_cast<platform::LParam>(text));
      out.emplace_back(text);
    }
    while (platform::sendMessage(box, platform::kListBoxMsgGetCount) > 0)
      platform::sendMessage(box, platform::kListBoxMsgDeleteString, 0);
    return out;
  };
  list.FillListBox(box, 0, u"tanks", false);
  EXPECT_EQ(platform::sendMessage(box, platform::kListBoxMsgGetCurSel), 2);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"Boiler", u"RootAlarmGroup", u"Becken"}));
  list.FillListBox(box, 0, u"Nobody", true);
  EXPECT_EQ(platform::sendMessage(box, platform::kListBoxMsgGetCurSel), -1);
  EXPECT_EQ(items(), (std::vector<std::u16string>{u"Boiler", u"Brenner.Halle", u"Line1.Pumps", u"RootAlarmGroup",
                                                  u"Becken"}));
  platform::destroyWindow(box);

  LoadLanguageFile(u"");
  FreePaths();
}

// ---------------------------------------------------------------------------------------------------
// The tree and its walks

// A list of groups (name, parent or null, pass-to-parent, e-mail on), numbered and with its tree built.
std::unique_ptr<CGroupList> MakeList(std::initializer_list<std::tuple<const char16_t*, const char16_t*, int, int>> groups) {
  auto list = std::make_unique<CGroupList>();
  for (const auto& [name, parent, pass, mail] : groups) {
    auto* group = new CAlarmGroup(name, pass, parent ? std::optional<std::u16string_view>(parent) : std::nullopt);
    group->Email().on = mail;
    list->Insert(group);
  }
  list->NumberGroups();
  list->BuildTree();
  return list;
}

TEST(AlarmGroupTreeTest, ParentsAndChildrenMatchWithoutRegardToCaseInListOrder) {
  auto list = MakeList({{u"Boiler", u"RootAlarmGroup", 0, 0},
                        {u"Burner", u"boiler", 0, 0},
                        {u"RootAlarmGroup", nullptr, 0, 0},
                        {u"Fan", u"BOILER", 0, 0},
                        {u"Orphan", u"NoSuchGroup", 0, 0},
                        {u"Lone", nullptr, 0, 0}});
  // List order: Boiler, Burner, Fan, Lone, Orphan, RootAlarmGroup; the index is the position.
  for (int32_t i = 0; i < list->GetCount(); ++i) EXPECT_EQ(list->GroupAt(i)->Index(), i);
  CAlarmGroupBase* boiler = list->FindByName(u"bOILER");
  CAlarmGroupBase* root = list->FindByName(u"rootalarmgroup");
  ASSERT_NE(boiler, nullptr);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(boiler->ChildCount(), 2);
  EXPECT_EQ(boiler->Child(0)->Name(), u"Burner");
  EXPECT_EQ(boiler->Child(1)->Name(), u"Fan");
  EXPECT_EQ(boiler->Parent(), root);
  EXPECT_EQ(root->Parent(), nullptr);
  std::u16string up;
  list->FindByName(u"Burner")->ForSelfAndAncestors([&](CAlarmGroupBase& node) { up += node.Name(); up += u'/'; });
  EXPECT_EQ(up, u"Burner/Boiler/RootAlarmGroup/");
  EXPECT_EQ(list->FindByName(u"Orphan")->Parent(), nullptr);
  EXPECT_EQ(list->FindByName(u"Lone")->ChildCount(), 0);

  struct Case {
    const char16_t* group;
    const char16_t* name;
    bool in;
  };
  const Case cases[] = {{u"RootAlarmGroup", u"Burner", true}, {u"RootAlarmGroup", u"burner", true},
                        {u"Burner", u"Boiler", false},       {u"Boiler", u"Boiler", true},
                        {u"Boiler", u"Fan", true},           {u"RootAlarmGroup", u"Orphan", false},
                        {u"NoSuchGroup", u"Orphan", false},  {u"Fan", u"Burner", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(std::u16string(c.group) + u" " + c.name));
    EXPECT_EQ(list->IsInGroup(c.group, c.name), c.in);
  }
}

TEST(AlarmGroupTreeTest, LoopsInTheTreeEndEveryWalk) {
  // A group that is its own parent, and two groups that are each other's parent.
  auto list = MakeList({{u"Self", u"self", 1, 0}, {u"A", u"B", 1, 0}, {u"B", u"A", 1, 0}});
  CAlarmGroup* self = list->FindAlarmGroup(u"Self");
  ASSERT_EQ(self->ChildCount(), 1);
  EXPECT_EQ(self->Child(0), self);
  EXPECT_EQ(self->Parent(), self);
  EXPECT_TRUE(list->IsInGroup(u"Self", u"self"));
  EXPECT_FALSE(list->IsInGroup(u"Self", u"A"));
  EXPECT_TRUE(list->IsInGroup(u"A", u"B"));
  EXPECT_FALSE(list->IsInGroup(u"A", u"Nobody"));
  EXPECT_EQ(self->FindEmailGroup(), nullptr);
  EXPECT_EQ(list->FindAlarmGroup(u"A")->FindSubscribedGroup(), nullptr);
  list->FindAlarmGroup(u"B")->Email().on = 1;
  EXPECT_EQ(list->FindAlarmGroup(u"A")->FindEmailGroup(), list->FindAlarmGroup(u"B"));
  // The walk up from a group visits each group on its way once, the loop included.
  for (const auto& [start, expected] : {std::pair<const char16_t*, std::u16string>{u"Self", u"Self"},
                                        std::pair<const char16_t*, std::u16string>{u"A", u"A,B"},
                                        std::pair<const char16_t*, std::u16string>{u"B", u"B,A"}}) {
    std::u16string visited;
    list->FindByName(start)->ForSelfAndAncestors([&](CAlarmGroupBase& node) {
      if (!visited.empty()) visited += u',';
      visited += node.Name();
      EXPECT_TRUE(node.Contains(node.Name()));  // no walk flag is set while the visit runs
    });
    EXPECT_EQ(visited, expected);
  }
  // The walks leave no flag behind: the same questions answer alike again.
  EXPECT_TRUE(list->IsInGroup(u"A", u"B"));
  EXPECT_EQ(list->FindAlarmGroup(u"A")->FindEmailGroup(), list->FindAlarmGroup(u"B"));
}

TEST(AlarmGroupTreeTest, EmailAndSubscribersArePassedToTheParentOnlyWithTheFlag) {
  struct Case {
    int burnerPass, burnerMail, boilerPass, boilerMail, rootMail;
    const char16_t* expected;  // null: none
  };
  const Case cases[] = {
      {1, 0, 0, 1, 0, u"Boiler"},          {0, 0, 0, 1, 0, nullptr},
      {1, 1, 0, 1, 0, u"Burner"},          {0, 1, 0, 0, 0, u"Burner"},
      {1, 0, 1, 0, 1, u"RootAlarmGroup"},  {1, 0, 0, 0, 1, nullptr},
      {1, 0, 1, 0, 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.burnerPass << c.burnerMail << c.boilerPass << c.boilerMail << c.rootMail);
    auto list = MakeList({{u"RootAlarmGroup", nullptr, 1, c.rootMail},
                          {u"Boiler", u"RootAlarmGroup", c.boilerPass, c.boilerMail},
                          {u"Burner", u"Boiler", c.burnerPass, c.burnerMail}});
    CAlarmGroup* burner = list->FindAlarmGroup(u"Burner");
    CAlarmGroup* expected = c.expected ? list->FindAlarmGroup(c.expected) : nullptr;
    EXPECT_EQ(burner->FindEmailGroup(), expected);
    // The same walk with subscribers in place of e-mail.
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto* group = static_cast<CAlarmGroup*>(list->GroupAt(i));
      if (group->Email().on != 0) group->AddSubscriber();
      group->Email().on = 0;
    }
    EXPECT_EQ(burner->FindSubscribedGroup(), expected);
    EXPECT_EQ(burner->FindEmailGroup(), nullptr);
  }
}

TEST(AlarmGroupTreeTest, CountersNeverGoBelowZero) {
  CAlarmGroup group(u"G", 0, std::nullopt);
  group.RemoveSubscriber();
  EXPECT_FALSE(group.HasSubscribers());
  group.AddSubscriber();
  group.AddSubscriber();
  group.RemoveSubscriber();
  EXPECT_EQ(group.SubscriberCount(), 1);
  group.AddActive(2);
  group.AddActive(-5);
  EXPECT_EQ(group.ActiveCount(), 0);
  group.AddUnacknowledged(3);
  group.AddUnacknowledged(-1);
  EXPECT_EQ(group.UnacknowledgedCount(), 2);
  group.AddUnacknowledged(INT32_MAX);
  EXPECT_EQ(group.UnacknowledgedCount(), INT32_MAX);
  group.ClearCounts();
  EXPECT_EQ(group.UnacknowledgedCount() + group.ActiveCount(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Members, the owning collection

TEST(AlarmGroupMembersTest, CountedCapacityTakesMembersAndTheRootTakesTheUnknownWhileItHasRoom) {
  auto list = MakeList({{u"RootAlarmGroup", nullptr, 0, 0}, {u"Pumps", u"RootAlarmGroup", 0, 0},
                        {u"Empty", u"RootAlarmGroup", 0, 0}});
  std::vector<std::unique_ptr<CTag>> tags;
  // Tag name, group name.
  const std::pair<const char16_t*, const char16_t*> named[] = {
      {u"P1", u"pumps"}, {u"P2", u"Pumps"}, {u"R1", u"RootAlarmGroup"}, {u"X1", u"Unknown"}, {u"X2", u"Unknown"}};
  for (const auto& [tag, group] : named) {
    tags.push_back(std::make_unique<CTag>(tag));
    EXPECT_EQ(list->CountMember(group) != nullptr, std::u16string_view(group) != u"Unknown");
  }
  list->AllocateMembers();
  for (size_t i = 0; i < tags.size(); ++i) {
    CAlarmGroupBase* took = list->AddTagToGroup(named[i].second, tags[i].get());
    ASSERT_NE(took, nullptr);
    EXPECT_EQ(took->Name(), i < 2 ? u"Pumps" : u"RootAlarmGroup");
  }
  CAlarmGroupBase* pumps = list->FindByName(u"Pumps");
  ASSERT_EQ(pumps->MemberCount(), 2);
  EXPECT_EQ(pumps->Members()[0], tags[0].get());
  EXPECT_EQ(pumps->Members()[1], tags[1].get());
  // The root counted one member: the first unknown tags' offers find no room and are dropped.
  CAlarmGroupBase* root = list->FindByName(kRootAlarmGroup);
  ASSERT_EQ(root->MemberCount(), 1);
  EXPECT_EQ(root->Members()[0], tags[2].get());
  EXPECT_EQ(list->FindByName(u"Empty")->MemberCount(), 0);
  EXPECT_TRUE(list->FindByName(u"Empty")->Members().empty());

  // Without a root group an unknown group's tag joins none.
  auto rootless = MakeList({{u"Pumps", nullptr, 0, 0}});
  rootless->AllocateMembers();
  EXPECT_EQ(rootless->AddTagToGroup(u"Unknown", tags[3].get()), nullptr);
}

// A log group of the data-logging subsystem: a node without the alarm group's words.
class TestLogGroup : public CAlarmGroupBase {
 public:
  TestLogGroup(std::u16string_view name, bool* deleted) : CAlarmGroupBase(name, 0, std::nullopt), deleted_(deleted) {}
  ~TestLogGroup() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

TEST(AlarmGroupMembersTest, TheListOwnsItsItemsMarksEveryChangeAndCarriesLogGroups) {
  bool deleted[4] = {};
  bool keyDeleted = false;
  {
    CGroupList list;
    EXPECT_FALSE(list.IsModified());
    list.Insert(new TestLogGroup(u"Hourly", &deleted[0]));
    EXPECT_TRUE(list.IsModified());
    list.Insert(new TestLogGroup(u"daily", &deleted[1]));
    list.Insert(new TestLogGroup(u"Minute", &deleted[2]));
    list.Insert(new TestLogGroup(u"RootAlarmGroup", &deleted[3]));
    EXPECT_EQ(list.GroupAt(0)->Name(), u"daily");
    EXPECT_EQ(list.FindAlarmGroup(u"Hourly"), nullptr);  // not an alarm group
    EXPECT_NE(list.FindByName(u"HOURLY"), nullptr);
    auto tag = std::make_unique<CTag>(u"T");
    EXPECT_EQ(list.AddTagToGroup(u"Weekly", tag.get())->Name(), u"RootAlarmGroup");  // the same fallback
    list.ClearModified();
    TestLogGroup key(u"MINUTE", &keyDeleted);
    list.Remove(&key);
    EXPECT_TRUE(deleted[2]);
    EXPECT_FALSE(keyDeleted);
    EXPECT_TRUE(list.IsModified());
    EXPECT_EQ(list.GetCount(), 3);
    list.ClearModified();
    list.RemoveAt(0);  // daily
    EXPECT_TRUE(deleted[1]);
    EXPECT_TRUE(list.IsModified());
    EXPECT_THROW(list.RemoveAt(7), std::invalid_argument);
  }
  EXPECT_TRUE(deleted[0]);
  EXPECT_TRUE(deleted[3]);
}

TEST(AlarmGroupMembersTest, NodesWithoutANameCompareAsTheFirst) {
  CAlarmGroupBase none;
  CAlarmGroupBase named(u"A", 0, std::nullopt);
  EXPECT_TRUE(none.IsEqual(named));
  EXPECT_TRUE(none.IsLess(named));
  EXPECT_FALSE(named.IsEqual(none));
  EXPECT_FALSE(named.IsLess(none));
  CAlarmGroupBase same(u"a", 0, std::nullopt);
  EXPECT_TRUE(named.IsEqual(same));
  EXPECT_FALSE(named.IsLess(same));
}

// ---------------------------------------------------------------------------------------------------
// The panel network's group list

TEST(AlarmGroupNetworkTest, TheListSplitsNodeAndGroupAndEndsWithThreeZeros) {
  auto list = MakeList({{u"Tanks", nullptr, 0, 0}, {u"Line1.Pumps", nullptr, 0, 0}});
  std::vector<char16_t> buffer(100, u'#');
  const int32_t units = list->FormatNetworkList(buffer.data(), buffer.size() * 2);
  ASSERT_EQ(units, 35);
  const std::u16string text(buffer.data(), 35);
  EXPECT_EQ(text, std::u16string(u"256,Line1,Pumps,0\0" u"256,.,Tanks,1\0" u"\0\0\0", 35));
  EXPECT_EQ(buffer[35], u'#');
  EXPECT_EQ(list->ReadNetworkReply(u"512,1,0,2\0" u"7\0"), 1);

  CGroupList empty;
  buffer.assign(4, u'#');
  EXPECT_EQ(empty.FormatNetworkList(buffer.data(), 8), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], u'#');
}

TEST(AlarmGroupNetworkTest, AListThatDoesNotFitStopsAfterTheLastLineThatDidWithItsEnd) {
  SetGuiThread();
  SetMessageBoxSuppression([]() -> int32_t { return 1; });
  auto list = MakeList({{u"Tanks", nullptr, 0, 0}, {u"Line1.Pumps", nullptr, 0, 0}});
  // Room for the first line (18 units) and the end (3) but not for the second line.
  std::vector<char16_t> buffer(40, u'#');
  const int32_t units = list->FormatNetworkList(buffer.data(), (18 + 3 + 10) * 2);
  ASSERT_EQ(units, 21);
  EXPECT_EQ(std::u16string(buffer.data(), 21), std::u16string(u"256,Line1,Pumps,0\0\0\0\0", 21));
  EXPECT_EQ(buffer[21], u'#');
  // Exactly enough for both lines and the end.
  EXPECT_EQ(list->FormatNetworkList(buffer.data(), 35 * 2), 35);
  // Room for no line and not even the end: what is written stays inside the buffer.
  buffer.assign(40, u'#');
  EXPECT_EQ(list->FormatNetworkList(buffer.data(), 2 * 2), 2);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[2], u'#');
}

}  // namespace alarm_group_test
}  // namespace hmi
