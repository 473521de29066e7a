// The other panels' tags in the tag database: the placeholders made from the alias files that
// tools/projgen/remote_tags.py writes (compared with the table the generator works out), the registration
// list and the update records in one table of cases, a full registration buffer, and the system tags
// written as records.
#include "hmi/tags/remote_tags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/node_directory.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace remote_tags_test {

using namespace hmi;
namespace fs = std::filesystem;

const fs::path kGenerated = QZ_REMOTE_TAGS_DIR;

std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

std::string DumpTable(const CTagDatabase& db) {
  std::string out;
  for (int32_t i = 0; i < db.GetCount(); ++i) {
    const CTag& tag = *db.GetTag(i);
    out += std::to_string(tag.GetId()) + " " + U8(tag.GetName()) + " kind=" + std::to_string(tag.GetKind()) +
           " type=" + std::to_string(tag.GetDataType()) + " status=" + std::to_string(tag.GetStatus()) +
           " group=" + (tag.GetAlarmGroupName() ? U8(tag.GetAlarmGroupName()) : "") + "\n";
  }
  return out;
}

class RemoteTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    ASSERT_TRUE(CStringTable::Load());
    platform::clearDialogLog();
    SetNetworkUpdateLog([this](std::u16string_view text) { logged_.emplace_back(text); });
  }
  void TearDown() override {
    SetNetworkUpdateLog(nullptr);
    CStringTable::Free();
  }
  // The table of the update cases, ids as indexes:
  //   0 #Second  1 Analog_Remote (remote, no node)  2 Dig  3 Flow  4 Gauge  5 Level  6 Message (text of 10)
  //   7 PLANT2.Pump (remote)
  static std::unique_ptr<CTagDatabase> MakeTable() {
    auto db = std::make_unique<CTagDatabase>();
    struct Row {
      const char16_t* name;
      int32_t type;
      int32_t kind;
    };
    for (const Row& r : {Row{u"Level", kTagTypeAnalog, kTagKindMemory}, Row{u"#Second", kTagTypeAnalog, 0},
                         Row{u"Dig", kTagTypeDigital, 0}, Row{u"PLANT2.Pump", kTagTypeAnalog, kTagKindRemote},
                         Row{u"Analog_Remote", kTagTypeAnalog, kTagKindRemote}, Row{u"Flow", kTagTypeAnalog, 0},
                         Row{u"Gauge", kTagTypeAnalog, 0}, Row{u"Message", kTagTypeText, 0}}) {
      auto tag = std::make_unique<CTag>(std::u16string_view(r.name));
      tag->SetDataType(r.type);
      tag->SetKind(r.kind);
      if (r.type == kTagTypeText) tag->SetText(u"", true, 10);
      db->InsertTag(std::move(tag));
    }
    for (int32_t i = 0; i < db->GetCount(); ++i) db->GetTag(i)->SetId(i);
    return db;
  }
  // The records of a registration list.
  static std::vector<std::string> Records(const char16_t* buffer, int32_t length) {
    std::vector<std::string> out;
    for (int32_t at = 0; at < length;) {
      const std::u16string record(buffer + at);
      out.push_back(U8(record));
      at += int32_t(record.size()) + 1;
    }
    return out;
  }
  qztest::TempPanel panel_;
  std::vector<std::u16string> logged_;
};

TEST_F(RemoteTagsTest, GeneratedAliasFilesGiveThePlaceholdersOfTheOtherPanels) {
  for (const char* name : {"Tags.bin", "LocAlias.txt", "RemAlias.txt"})
    fs::copy_file(kGenerated / "project" / name, panel_.root() / name, fs::copy_options::overwrite_existing);
  CTagDatabase db;
  CProjectFile file(u"\\Tags.bin");
  ASSERT_TRUE(db.LoadTags(file, CTagDatabase::LoadOptions{}).ok);
  CNodeDirectory nodes;
  ASSERT_EQ(nodes.ReadFile(u"\\LocAlias.txt"), 2);
  ASSERT_EQ(nodes.ReadFile(u"\\RemAlias.txt"), 4);
  db.SetNodeDirectory(&nodes);
  const int32_t before = db.GetCount();
  // This panel's own node is skipped (named in another case), as are "." and ".spare".
  const int32_t made = db.CreateRemotePlaceholders(u"panel7");
  EXPECT_EQ(DumpTable(db), qztest::readFile(kGenerated / "Placeholders.dump"));
  EXPECT_EQ(made, db.GetCount() - before);
  // "!North.Temp" sorts before the system tags: their ids moved with their places.
  EXPECT_EQ(db.FindTag(u"#AlarmPrinting")->GetId(), 1);
  // A second pass finds every name and adds nothing.
  EXPECT_EQ(db.CreateRemotePlaceholders(u"Panel7"), 0);
  // Without a directory there is nothing to make.
  CTagDatabase empty;
  EXPECT_EQ(empty.CreateRemotePlaceholders(u""), 0);
}

TEST_F(RemoteTagsTest, RegistrationListAndUpdateRecords) {
  // ---- The registration list: this panel's tags under "." (or under the alarm node, taken over), system
  // tags always under ".", other panels' tags under their node; a remote tag without a node has none.
  struct Registration {
    NetworkRegistrationNames names;
    std::vector<std::string> records;
    int32_t digKind;
  };
  const Registration registrations[] = {
      {{u".", false},
       {"1,.,#Second,0,0,0", "1,.,Dig,2,0,0", "1,.,Flow,3,0,0", "1,.,Gauge,4,0,0", "1,.,Level,5,0,0",
        "1,.,Message,6,0,0", "1,PLANT2,Pump,7,0,0"},
       kTagKindMemory},
      {{u"Line7", true},
       {"1,.,#Second,0,0,0", "1,Line7,Dig,2,0,0", "1,Line7,Flow,3,0,0", "1,Line7,Gauge,4,0,0",
        "1,Line7,Level,5,0,0", "1,Line7,Message,6,0,0", "1,PLANT2,Pump,7,0,0"},
       kTagKindRemote},
  };
  for (const Registration& r : registrations) {
    SCOPED_TRACE(U8(r.names.nodeName));
    auto db = MakeTable();
    char16_t buffer[512];
    const int32_t length = db->BuildNetworkRegistration(buffer, sizeof buffer, r.names);
    EXPECT_EQ(Records(buffer, length), r.records);
    int32_t total = 0;
    for (const std::string& record : r.records) total += int32_t(record.size()) + 1;
    EXPECT_EQ(length, total);
    EXPECT_EQ(db->GetTag(2)->GetKind(), r.digKind);
    EXPECT_EQ(db->GetTag(2)->GetStatus(), r.digKind == kTagKindRemote ? kTagStatusRemoteWaiting : 0);
    EXPECT_EQ(db->GetTag(0)->GetKind(), kTagKindMemory);
  }
  CTagDatabase empty;
  char16_t one[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(empty.BuildNetworkRegistration(one, sizeof one, {}), 0);
  EXPECT_EQ(one[0], 0);

  // ---- Update records, each applied to a fresh table.
  const std::u16string long300(300, u'x');
  struct Update {
    const char* what;
    std::u16string record;
    int32_t id;
    int32_t type;     // the tag's data type afterwards
    double value;     // analog and digital tags
    std::u16string text;  // text tags
    int32_t status;
    int32_t readOnly;
    std::string logged;  // part of the refusal's log line; empty: nothing logged
  };
  const Update updates[] = {
      {"analog with status", u"2,0,0,7,0,1,0,12.5,0", 7, 1, 12.5, u"", 0, 0, ""},
      {"no status field", u"2,0,0,7,0,1,0,12.5", 7, 1, 12.5, u"", 1, 0, ""},
      {"status 5", u"2,9,0,7,0,1,0,-3,5", 7, 1, -3.0, u"", 5, 0, ""},
      {"digital, read-only", u"2,0,0,2,1,0,0,1,0", 2, 0, 1.0, u"", 0, 1, ""},
      {"type taken", u"2,0,0,5,0,0,0,7,0", 5, 0, 7.0, u"", 0, 0, ""},
      {"text with separators", u"2,0,0,6,0,2,10,a\x01" u"b\x02" u"c,0", 6, 2, 0.0, u"a b,c", 0, 0, ""},
      {"text cut by its length", u"2,0,0,6,0,2,5,abcdefgh,0", 6, 2, 0.0, u"abcde", 0, 0, ""},
      {"text of 300", u"2,0,0,6,0,2,255," + long300 + u",0", 6, 2, 0.0, std::u16string(255, u'x'), 0, 0, ""},
      {"bit 1 of the value", u"2,0,47,3,0,1,0,1,4", 3, 1, 2.0, u"", 0, 0, ""},
      {"other kind", u"1,0,0,3,0,1,0,9,0", 3, 1, 0.0, u"", 0, 0, ""},
      {"index past the table", u"2,0,0,99,0,1,0,9,0", 3, 1, 0.0, u"", 0, 0, ""},
      {"negative index", u"2,0,0,-1,0,1,0,9,0", 3, 1, 0.0, u"", 0, 0, ""},
      {"negative type", u"2,0,0,3,0,-1,0,9,0", 3, 1, 0.0, u"", 0, 0, "record 1, field data type, value -1"},
      {"type 3", u"2,0,0,3,0,3,0,9,0", 3, 1, 0.0, u"", 0, 0, "record 1, field data type, value 3"},
      {"text length 256", u"2,0,0,6,0,2,256,abc,0", 6, 2, 0.0, u"", 0, 0, "record 1, field text length, value 256"},
      {"negative text length", u"2,0,0,6,0,2,-1,abc,0", 6, 2, 0.0, u"", 0, 0, "field text length, value -1"},
      {"huge text length", u"2,0,0,6,0,2,99999999999,abc,0", 6, 2, 0.0, u"", 0, 0, "field text length, value 2147483647"},
      {"ends before the value", u"2,0,0,3,0,1", 3, 1, 0.0, u"", 0, 0, "field data type, value 1: the record ends"},
  };
  for (const Update& u : updates) {
    SCOPED_TRACE(u.what);
    logged_.clear();
    auto db = MakeTable();
    std::u16string packed = u.record;
    packed.push_back(0);
    packed.push_back(0);
    EXPECT_EQ(db->ApplyNetworkUpdates(packed.c_str()), 1);
    const CTag& tag = *db->GetTag(u.id);
    EXPECT_EQ(tag.GetDataType(), u.type);
    if (u.type == kTagTypeText) {
      EXPECT_EQ(std::u16string(tag.GetText()), u.text);
    } else {
      EXPECT_EQ(tag.GetValue(), u.value);
    }
    EXPECT_EQ(tag.GetStatus(), u.status);
    EXPECT_EQ(tag.IsReadOnly() ? 1 : 0, u.readOnly);
    if (u.logged.empty()) {
      EXPECT_TRUE(logged_.empty()) << (logged_.empty() ? "" : U8(logged_[0]));
    } else {
      EXPECT_EQ(logged_.size(), 1u);
      EXPECT_NE(U8(logged_.empty() ? u"" : logged_[0]).find(u.logged), std::string::npos);
    }
  }

  // ---- Several records: a refused one between two good ones is named by its number; an empty record
  // ends the list, and a list without its end stops at its length.
  auto db = MakeTable();
  const std::u16string packed = std::u16string(u"2,0,0,3,0,1,0,1.5,0") + u'\0' + u"2,0,0,4,0,7,0,2,0" + u'\0' +
                                u"2,0,0,5,0,1,0,3.5,0" + u'\0' + u'\0' + u"2,0,0,4,0,1,0,9,0" + u'\0';
  logged_.clear();
  db->ApplyNetworkUpdates(packed.data(), packed.size());
  EXPECT_EQ(db->GetTag(3)->GetValue(), 1.5);
  EXPECT_EQ(db->GetTag(4)->GetValue(), 0.0);
  EXPECT_EQ(db->GetTag(5)->GetValue(), 3.5);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(U8(logged_[0]),
            "An update record of the panel network was refused: record 2, field data type, value 7: the data type "
            "must be 0, 1 or 2.");
  const std::u16string unended = u"2,0,0,3,0,1,0,8";
  db->ApplyNetworkUpdates(unended.data(), unended.size());
  EXPECT_EQ(db->GetTag(3)->GetValue(), 8.0);

  // Every remote tag becomes unknown again.
  db->GetTag(7)->SetStatus(0);
  db->MarkRemoteTagsUnknown();
  EXPECT_EQ(db->GetTag(7)->GetStatus(), kTagStatusRemoteWaiting);
  EXPECT_EQ(db->GetTag(1)->GetStatus(), kTagStatusRemoteWaiting);
  EXPECT_EQ(db->GetTag(5)->GetStatus(), 0);
}

TEST_F(RemoteTagsTest, AFullRegistrationBufferEndsTheListAfterTheLastRecordThatFits) {
  auto db = MakeTable();
  platform::setDialogResponder({});
  // Room for "1,.,#Second,0,0,0" and "1,.,Dig,2,0,0" with the four characters the check keeps free.
  char16_t buffer[35];
  const int32_t length = db->BuildNetworkRegistration(buffer, sizeof buffer, {});
  EXPECT_EQ(Records(buffer, length), (std::vector<std::string>{"1,.,#Second,0,0,0", "1,.,Dig,2,0,0"}));
  const std::vector<platform::DialogLogEntry> shown = platform::dialogLog();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(U8(shown[0].text), "The panel network's tag list is full (64).");
}

TEST_F(RemoteTagsTest, SystemTagsAreWrittenAsRecordsAndMadeLocalForTheNetwork) {
  auto db = MakeTable();
  db->GetTag(0)->SetKind(kTagKindDevice);
  db->GetTag(0)->SetAddress(u"N7:0");
  db->GetTag(0)->SetStatus(kTagStatusRemoteWaiting);
  const fs::path path = panel_.root() / "System.txt";
  {
    CProjectFileWriter writer(u"\\System.txt", kOpenWrite | kOpenCreateAlways, 3);
    db->WriteSystemTags(writer, true);
  }
  const CTag& second = *db->GetTag(0);
  EXPECT_EQ(second.GetKind(), kTagKindMemory);
  EXPECT_EQ(std::u16string(second.GetAddress() ? second.GetAddress() : u""), u"");
  EXPECT_EQ(second.GetStatus(), 0);
  // One system tag: its count, then its record, read back as a tag.
  CProjectFile file(u"\\System.txt");
  int32_t count = 0;
  ASSERT_TRUE(file.ReadInt(count).IsGood());
  EXPECT_EQ(count, 1);
  CTag read;
  read.Read(file, 0, false);
  EXPECT_EQ(std::u16string(read.GetName()), u"#Second");
  EXPECT_EQ(read.GetKind(), kTagKindMemory);
  EXPECT_NE(qztest::readFile(path).find("\r\n"), std::string::npos);
}

}  // namespace remote_tags_test
