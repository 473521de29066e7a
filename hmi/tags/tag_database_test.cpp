// The tag table: look-ups by id, name and reference text, array elements, node prefixes, the approximate
// searches, binding, and the tag browser lists.
#include "hmi/tags/tag_database.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/controls/control_constants.h"
#include "platform/controls/controls.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace tag_database_test {

using hmi::CTag;
using hmi::CTagDatabase;

// The defaults describe a published analog memory tag, so a test spells out just the fields it
// cares about. Braces fill the fields in this order: {u"A", kTagTypeDigital, kTagKindDevice,
// false, false} sets indexed and published last.
struct TagSpec {
  std::u16string name;
  int32_t type = hmi::kTagTypeAnalog;
  int32_t kind = hmi::kTagKindMemory;
  bool indexed = false;
  bool published = true;
};

// A table of the given tags, bound (ids assigned).
std::unique_ptr<CTagDatabase> MakeTable(std::initializer_list<TagSpec> specs) {
  auto db = std::make_unique<CTagDatabase>();
  for (const TagSpec& s : specs) {
    auto tag = std::make_unique<CTag>(std::u16string_view(s.name));
    tag->SetDataType(s.type);
    tag->SetKind(s.kind);
    tag->SetIndexed(s.indexed);
    tag->SetPublished(s.published);
    db->InsertTag(std::move(tag));
  }
  // An id is the tag's place in the sorted table, so ids are given after the last insertion.
  // Without a group directory this call still assigns them.
  db->BindGroups(nullptr);
  return db;
}

// A missed look-up reads as "(none)", so a null result fails as a text mismatch instead of being
// dereferenced.
std::u16string NameOf(const CTag* tag) { return tag ? std::u16string(tag->GetName()) : u"(none)"; }

std::vector<std::u16string> Names(const CTagDatabase& db) {
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < db.GetCount(); ++i) out.push_back(db.GetTag(i)->GetName());
  return out;
}

TEST(TagDatabase, EmptyTableAndSubFieldNames) {
  CTagDatabase db;
  EXPECT_EQ(db.GetConstructionValue(0), 511);
  EXPECT_EQ(db.GetConstructionValue(2), 512);
  EXPECT_EQ(db.GetTag(0), nullptr);
  EXPECT_EQ(db.FindNearest(u"A"), nullptr);
  EXPECT_EQ(db.FindExact(u"A"), nullptr);
  EXPECT_EQ(db.FindByPrefix(u"A", true), nullptr);
  EXPECT_TRUE(db.CheckDuplicates());
  // Code 0 is valid and gives an empty text, while a code outside 0..45 gives null. Callers have
  // to tell the two apart.
  EXPECT_EQ(std::u16string(db.GetSubFieldName(0)), u"");
  EXPECT_EQ(std::u16string(db.GetSubFieldName(1)), u"LoLoLmt");
  EXPECT_EQ(std::u16string(db.GetSubFieldName(3)), u"HiLmt");
  EXPECT_EQ(std::u16string(db.GetSubFieldName(22)), u"MinEnbl%");
  EXPECT_EQ(std::u16string(db.GetSubFieldName(45)), u"RangeError");
  EXPECT_EQ(db.GetSubFieldName(46), nullptr);
  EXPECT_EQ(db.GetSubFieldName(-1), nullptr);
  // Every name maps back to its own code.
  for (int32_t code = 1; code <= 45; ++code) EXPECT_EQ(db.GetSubFieldCode(db.GetSubFieldName(code)), code);
  EXPECT_EQ(std::u16string(db.GetSelection()), u"");
  db.SetSelection(u"Pump");
  EXPECT_EQ(std::u16string(db.GetSelection()), u"Pump");
}

// The expected order depends on folding letters to lower case: '_' is 0x5F, below 'a' (0x61) but
// above 'A' (0x41). Folding to upper case would put TankA before Tank_2.
TEST(TagDatabase, OrderIdsAndExactLookUpIgnoreCase) {
  auto db = MakeTable({{u"Tank_2"}, {u"boiler1"}, {u"TankA"}, {u"#Time"}, {u"Alpha"}});
  // '#' and '_' sort by code unit ('_' before letters), letters without regard to case.
  EXPECT_EQ(Names(*db), (std::vector<std::u16string>{u"#Time", u"Alpha", u"boiler1", u"Tank_2", u"TankA"}));
  for (int32_t i = 0; i < db->GetCount(); ++i) EXPECT_EQ(db->GetTag(i)->GetId(), i);
  EXPECT_EQ(NameOf(db->FindExact(u"BOILER1")), u"boiler1");
  EXPECT_EQ(db->FindId(u"Boiler1"), 2);
  EXPECT_EQ(db->GetTag(-1), nullptr);
  EXPECT_EQ(db->GetTag(db->GetCount()), nullptr);
  EXPECT_EQ(db->FindId(u"Nope"), -1);
  EXPECT_EQ(db->FindFallback(u"Nope", 0), nullptr);
}

TEST(TagDatabase, DuplicatesStayAdjacentAndAreReported) {
  // BOILER1 equals Boiler1 when case is ignored and goes in after it, so equal names keep their
  // order of insertion. The check then reports the second one's spelling.
  auto db = MakeTable({{u"Boiler1"}, {u"Pump"}, {u"BOILER1"}, {u"Alpha"}});
  EXPECT_EQ(Names(*db), (std::vector<std::u16string>{u"Alpha", u"Boiler1", u"BOILER1", u"Pump"}));
  std::u16string name;
  EXPECT_FALSE(db->CheckDuplicates(&name));
  EXPECT_EQ(name, u"BOILER1");
  EXPECT_FALSE(db->CheckDuplicates());
}

// The reference grammar: (text, expected id name or "", expected code, expected result).
struct RefCase {
  std::u16string text;
  std::u16string tag;  // empty: id -1
  // The code has a meaning on failure too: "Nope:HiLmt" finds no tag but still gives 3, and
  // "Pump:Foo" finds its tag but gives -1.
  int32_t code;
  bool ok;
};

// Some names here contain ':' or '.', which also separate suffixes and node prefixes, so the
// parser has to choose between a whole name and its parts.
class TagReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = MakeTable({{u"Pump"},
                     {u"Sel"},
                     {u"A:B"},
                     {u"Boiler"},
                     {u"OTHER.Boiler", hmi::kTagTypeDigital, hmi::kTagKindRemote},
                     {u"Tank.x"},
                     {u"Neg"},
                     {u"Big"}});
    // These tags serve as bracket selectors, each with a value that needs care as an index: a
    // fraction, a negative number, and one too large for int32_t.
    db_->FindExact(u"Sel")->SetValue(2.9);
    db_->FindExact(u"Neg")->SetValue(-4.0);
    db_->FindExact(u"Big")->SetValue(1e300);
    db_->SetLocalNodeName(u"PANEL1");
  }
  void Check(const std::vector<RefCase>& cases) {
    for (const RefCase& c : cases) {
      // No case expects 99, so an output that ParseReference leaves unwritten fails the
      // comparison.
      int32_t id = 99, code = 99;
      const bool ok = db_->ParseReference(c.text, &id, &code);
      const std::string what = platform::toUtf8(c.text);
      EXPECT_EQ(ok, c.ok) << what;
      // The expected id is looked up by name, because ids shift when a tag is added to the
      // fixture. A case must therefore name a tag that exists, or a null result is dereferenced
      // here.
      EXPECT_EQ(id, c.tag.empty() ? -1 : db_->FindExact(c.tag)->GetId()) << what;
      EXPECT_EQ(code, c.code) << what;
    }
  }
  std::unique_ptr<CTagDatabase> db_;
};

TEST_F(TagReferenceTest, SuffixesSelectorsAndClamping) {
  // Bit n becomes code 46 + n with n held to 0..31: "Pump:5" gives 51 and "Pump.x[40]" gives 46 +
  // 31 = 77. Bytes start at 78, where b[9] is held to 81, and w[1] gives 83. A bad suffix after
  // ':' keeps the tag's id with code -1, whereas "Pump.y[1]" and "Pump.Hi" find no tag and give id
  // -1 with code 0.
  Check({
      {u"Pump", u"Pump", 0, true},
      {u"pump", u"Pump", 0, true},
      {u"Pump:HiLmt", u"Pump", 3, true},
      {u"pump:hilmt", u"Pump", 3, true},
      {u"Pump:RangeError", u"Pump", 45, true},
      {u"Pump:5", u"Pump", 51, true},
      {u"Pump:31", u"Pump", 77, true},
      {u"Pump:99999999999", u"Pump", 77, true},
      {u"Pump:", u"Pump", 46, true},
      {u"Pump.x[40]", u"Pump", 77, true},
      {u"Pump.X[3]", u"Pump", 49, true},
      {u"Pump:x[3]", u"Pump", 49, true},
      {u"Pump.B[9]", u"Pump", 81, true},
      {u"Pump.b[0]", u"Pump", 78, true},
      {u"Pump.w[1]", u"Pump", 83, true},
      {u"Pump.W[-1]", u"Pump", -1, false},  // '-' is not a digit: "-1" names no tag
      {u"Pump:x[Sel]", u"Pump", 48, true},  // Sel = 2.9 selects bit 2
      {u"Pump:x[Neg]", u"Pump", 46, true},  // -4 selects bit 0
      {u"Pump:w[Big]", u"Pump", 83, true},  // saturated, then clamped
      {u"Pump:x[Nope]", u"Pump", -1, false},
      {u"Pump:x[]", u"Pump", -1, false},
      {u"Pump:x[3", u"Pump", -1, false},
      {u"Pump:Foo", u"Pump", -1, false},
      {u"Pump.y[1]", u"", 0, false},
      {u"Pump.Hi", u"", 0, false},
      {u"Nope:HiLmt", u"", 3, false},
      {u"A:B", u"A:B", 0, true},          // a name with ':' is found whole first
      {u"A:B:Status", u"A:B", 42, true},  // the last ':' separates
      {u"Tank.x", u"Tank.x", 0, true},
      {u"Tank.x.x[2]", u"Tank.x", 48, true},
      {u"PANEL1.Pump:Hi", u"Pump", 17, true},
      {u"", u"", 0, false},
  });
}

TEST_F(TagReferenceTest, NodePrefixes) {
  EXPECT_EQ(NameOf(db_->FindTag(u"panel1.Boiler")), u"Boiler");
  EXPECT_EQ(NameOf(db_->FindTag(u"PANEL1.boiler")), u"Boiler");
  EXPECT_EQ(NameOf(db_->FindTag(u"OTHER.Boiler")), u"OTHER.Boiler");  // the placeholder
  EXPECT_EQ(db_->FindTag(u"THIRD.Boiler"), nullptr);
  EXPECT_EQ(db_->FindTag(u"PANEL1"), nullptr);
  db_->SetLocalNodeName(u".");
  // Renaming the local node takes effect at once: PANEL1 is no longer a prefix to drop, and no tag
  // is stored under the whole text.
  EXPECT_EQ(db_->FindTag(u"panel1.Boiler"), nullptr);
  // Both outputs may be omitted.
  EXPECT_TRUE(db_->ParseReference(u"Pump:Hi", nullptr, nullptr));
}

// Holds array elements whose index widths differ: two digits for Boiler and Lone, one for each
// part of Grid, three and then two for Wide. A look-up takes the width from a stored name.
class TagElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<CTagDatabase>();
    auto add = [&](std::u16string name, bool indexed = false) {
      auto tag = std::make_unique<CTag>(std::u16string_view(name));
      tag->SetDataType(hmi::kTagTypeAnalog);
      tag->SetIndexed(indexed);
      db_->InsertTag(std::move(tag));
    };
    for (int i = 1; i <= 12; ++i)
      add(u"Boiler[" + std::u16string(i < 10 ? u"0" : u"") + platform::u16(std::to_string(i)) + u"]");
    // Digits sort before letters, so this name follows Boiler[12] and ends the run of names
    // starting with "Boiler[". It is the indexed one, which the prefix search passes over when it
    // can.
    add(u"Boiler[Level]", true);
    add(u"Level");
    add(u"Idx");
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 2; ++c)
        add(u"Grid[" + platform::u16(std::to_string(r)) + u"," + platform::u16(std::to_string(c)) + u"]");
    add(u"Wide[001]");
    add(u"Wide[002].Sub[01]");
    add(u"Wide[002].Sub[02]");
    add(u"Zed");
    add(u"Aa");
    add(u"Ab");
    add(u"Lone[01]");
    db_->BindGroups(nullptr);
  }
  std::unique_ptr<CTagDatabase> db_;
};

// A numeric index is printed again with as many digits as the stored element has: 7 and 007 both
// become 07 for Boiler. Boiler[13] fails because no such element exists, and Grid[2] because Grid
// needs two parts.
TEST_F(TagElementTest, IndexesAreReprintedToTheTemplatesWidth) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Boiler[7]", u"Boiler[07]"},
      {u"Boiler[007]", u"Boiler[07]"},
      {u"boiler[12]", u"Boiler[12]"},
      {u"Boiler[07]", u"Boiler[07]"},
      {u"Boiler[13]", u"(none)"},
      {u"Boiler[]", u"(none)"},
      {u"Boiler[7", u"(none)"},
      {u"Boiler[Level]", u"Boiler[Level]"},  // an index naming a tag
      {u"Boiler[level]", u"Boiler[Level]"},  // its name as stored
      {u"Boiler[Nope]", u"(none)"},
      {u"Grid[2,1]", u"Grid[2,1]"},
      {u"Grid[3,2]", u"Grid[3,2]"},
      {u"Grid[02,01]", u"Grid[2,1]"},  // each part re-printed to its own width
      {u"Grid[4,1]", u"(none)"},
      {u"Grid[2]", u"(none)"},
      {u"Wide[1]", u"Wide[001]"},
      {u"Wide[2].Sub[1]", u"Wide[002].Sub[01]"},
      {u"Wide[2].Sub[2]", u"Wide[002].Sub[02]"},
      {u"Lone[1]", u"Lone[01]"},
      {u"Missing[1]", u"(none)"},
      {u"%d%s[1]", u"(none)"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(NameOf(db_->FindTag(text)), expected) << platform::toUtf8(text);
  int32_t id = -1, code = -1;
  EXPECT_TRUE(db_->ParseReference(u"Boiler[3]:HiLmt", &id, &code));
  EXPECT_EQ(NameOf(db_->GetTag(id)), u"Boiler[03]");
  EXPECT_EQ(code, 3);
}

TEST_F(TagElementTest, DeepNestingIsRefusedNotFollowed) {
  // Builds 5001 balanced pairs of brackets in which each index but the innermost is itself an
  // element text. A look-up that called itself once per level would need as many stack frames.
  std::u16string deep = u"Boiler";
  for (int i = 0; i < 5000; ++i) deep += u"[Boiler";
  deep += u"[1]";
  for (int i = 0; i < 5000; ++i) deep += u"]";
  EXPECT_EQ(db_->FindTag(deep), nullptr);
  int32_t id = 0, code = 0;
  EXPECT_FALSE(db_->ParseReference(deep + u":x[" + deep + u"]", &id, &code));
}

TEST_F(TagElementTest, NearestAndPrefixSearches) {
  // The name itself, else the first name after it, else the last one.
  EXPECT_EQ(NameOf(db_->FindNearest(u"Level")), u"Level");
  EXPECT_EQ(NameOf(db_->FindNearest(u"Boiler[")), u"Boiler[01]");
  EXPECT_EQ(NameOf(db_->FindNearest(u"Ac")), u"Boiler[01]");
  EXPECT_EQ(NameOf(db_->FindNearest(u"A")), u"Aa");
  EXPECT_EQ(NameOf(db_->FindNearest(u"Zzz")), u"Zed");
  // Prefix: the first or last tag of the run that is not indexed.
  EXPECT_EQ(NameOf(db_->FindByPrefix(u"boiler[", true)), u"Boiler[01]");
  EXPECT_EQ(NameOf(db_->FindByPrefix(u"Boiler[", false)), u"Boiler[12]");  // Boiler[Level] is indexed
  EXPECT_EQ(NameOf(db_->FindByPrefix(u"A", false)), u"Ab");
  EXPECT_EQ(NameOf(db_->FindByPrefix(u"Boiler[L", true)), u"Boiler[Level]");  // all indexed: the hit
  // With no name starting with the text the prefix search gives null, unlike FindNearest, which
  // settles for a neighbour in a table that has tags.
  EXPECT_EQ(db_->FindByPrefix(u"Q", true), nullptr);
}

TEST(TagDatabase, ElementTemplateIsFoundWhereverTheHalvingEnds) {
  // The halving for "Boiler[" ends on "B" with two names left; the scan must still start at Boiler[01],
  // not one place past it.
  auto db = MakeTable({{u"A"}, {u"B"}, {u"Boiler[01]"}, {u"Z"}});
  EXPECT_EQ(NameOf(db->FindNearest(u"Boiler[")), u"Boiler[01]");
  EXPECT_EQ(NameOf(db->FindTag(u"Boiler[1]")), u"Boiler[01]");
  EXPECT_EQ(NameOf(db->FindTag(u"Boiler[001]")), u"Boiler[01]");
}

TEST(TagDatabase, ElementTemplateScanDoesNotDependOnIds) {
  // Before the binding step every id is -1; the look-up still ends.
  CTagDatabase db;
  // '#' (0x23) and '$' (0x24) sort before '0' (0x30), so two names with no numeric index stand
  // ahead of Boiler[01], and the scan has to pass them to reach a usable width.
  for (const char16_t* name : {u"Boiler[#Alpha]", u"Boiler[$Beta]", u"Boiler[01]", u"Zulu"}) {
    auto tag = std::make_unique<CTag>(name);
    tag->SetIndexed(true);
    db.InsertTag(std::move(tag));
  }
  EXPECT_EQ(NameOf(db.FindTag(u"Boiler[1]")), u"Boiler[01]");
  EXPECT_EQ(db.FindTag(u"Zulu[1]"), nullptr);
}

TEST(TagDatabase, CountsDependantsAndOwnership) {
  auto db = MakeTable({{u"A", hmi::kTagTypeDigital, hmi::kTagKindDevice, false, false},
                       {u"B", hmi::kTagTypeAnalog, hmi::kTagKindDevice},
                       {u"C", hmi::kTagTypeText, hmi::kTagKindMemory, false, false}});
  EXPECT_EQ(db->CountPublished(), 1);
  EXPECT_EQ(db->CountDeviceTags(), 2);
  CTag* a = db->FindExact(u"A");
  a->AddDependant(9001, 4);
  a->AddDependant(10003, 1);
  db->FindExact(u"B")->AddDependant(9001, 7);
  // Drops kind 9001 from the whole table, whatever ids it held. A keeps its entry for 10003, while
  // B had nothing else and ends up with none.
  db->RemoveDependantsOfKind(9001);
  EXPECT_EQ(a->FindDependantEntry(9001), nullptr);
  EXPECT_NE(a->FindDependantEntry(10003), nullptr);
  EXPECT_EQ(db->FindExact(u"B")->GetDependantCount(), 0);
}

// Hands out the addresses of its own int members as group pointers, so each group has a distinct
// identity. The test only compares them; no real group object stands behind them.
struct FakeGroups : hmi::TagGroupDirectory {
  hmi::CAlarmGroup* FindAlarmGroup(std::u16string_view name) override {
    ++alarmLookUps;
    if (name == u"RootAlarmGroup") return reinterpret_cast<hmi::CAlarmGroup*>(&rootAlarm);
    if (name == u"Boilers") return reinterpret_cast<hmi::CAlarmGroup*>(&boilers);
    return nullptr;
  }
  hmi::CLogGroup* FindLogGroup(std::u16string_view name) override {
    // The log look-up answers to the root alarm group's name too, since that is the name the
    // binding falls back to for both sorts of group.
    if (name == u"RootAlarmGroup") return reinterpret_cast<hmi::CLogGroup*>(&rootLog);
    if (name == u"Fast") return reinterpret_cast<hmi::CLogGroup*>(&fast);
    return nullptr;
  }
  int rootAlarm = 0, boilers = 0, rootLog = 0, fast = 0, alarmLookUps = 0;
};

TEST(TagDatabase, BindingGivesIdsAndGroupsWithRootAsFallback) {
  auto db = MakeTable({{u"C"}, {u"B", hmi::kTagTypeAnalog, hmi::kTagKindMemory, true}, {u"A"}});
  // MakeTable has already bound the table once, so names set here take effect only through the
  // second BindGroups below.
  db->FindExact(u"A")->SetAlarmGroupName(u"Boilers");
  db->FindExact(u"A")->SetLogGroupName(u"Fast");
  db->FindExact(u"B")->SetAlarmGroupName(u"Unknown");
  db->FindExact(u"B")->SetLogGroupName(u"Unknown");
  FakeGroups groups;
  const std::vector<int32_t> indexed = db->BindGroups(&groups);
  // The result lists the ids of the indexed tags. B alone is indexed, and its sorted place is 1.
  EXPECT_EQ(indexed, std::vector<int32_t>{1});
  EXPECT_EQ(db->FindExact(u"A")->GetId(), 0);
  EXPECT_EQ(db->FindExact(u"C")->GetId(), 2);
  EXPECT_EQ(db->FindExact(u"A")->GetAlarmGroup(), reinterpret_cast<hmi::CAlarmGroup*>(&groups.boilers));
  EXPECT_EQ(db->FindExact(u"A")->GetLogGroup(), reinterpret_cast<hmi::CLogGroup*>(&groups.fast));
  for (const char16_t* name : {u"B", u"C"}) {
    EXPECT_EQ(db->FindExact(name)->GetAlarmGroup(), reinterpret_cast<hmi::CAlarmGroup*>(&groups.rootAlarm));
    EXPECT_EQ(db->FindExact(name)->GetLogGroup(), reinterpret_cast<hmi::CLogGroup*>(&groups.rootLog));
  }
}

// ---- Tag browser lists ----

std::vector<std::u16string> ListItems(platform::WindowId list, bool combo) {
  const uint32_t getCount = combo ? platform::kComboMsgGetCount : platform::kListBoxMsgGetCount;
  const uint32_t getText = combo ? platform::kComboMsgGetLBText : platform::kListBoxMsgGetText;
  std::vector<std::u16string> out;
  const auto n = platform::sendMessage(list, getCount);
  for (platform::LResult i = 0; i < n; ++i) {
    // The message passes no buffer size, so an item's text with its terminator has to fit in 256
    // units.
    char16_t buffer[256] = {};
    platform::sendMessage(list, getText, platform::WParam(i), reinterpret_cast<platform::LParam>(buffer));
    out.emplace_back(buffer);
  }
  return out;
}

// Creates a control with no parent, hence the popup style. The caller owns the window and has to
// destroy it; a failed creation shows up as kNoWindow.
platform::WindowId MakeControl(std::u16string_view cls, uint32_t style) {
  platform::registerStandardControls();
  platform::CreateParams p;
  p.className = cls;
  p.style = platform::kStylePopup | style;
  p.x = 0;
  p.y = 0;
  p.width = 200;
  p.height = 200;
  return platform::createWindow(p);
}

// A directory of two nodes, "." and PLANT2. It has a table for PLANT2 only and keeps ownership of
// it, so the returned pointer lives as long as this object.
struct FakeNodes : hmi::TagNodeDirectory {
  int32_t GetNodeCount() const override { return 2; }
  std::u16string GetNodeName(int32_t index) const override { return index == 0 ? u"." : u"PLANT2"; }
  CTagDatabase* GetNodeTagDatabase(std::u16string_view name) override {
    return hmi::EqualNoCase(name, u"PLANT2") ? other.get() : nullptr;
  }
  std::unique_ptr<CTagDatabase> other = MakeTable({{u"RemoteA"}, {u"RemoteB", hmi::kTagTypeDigital}});
};

TEST(TagDatabaseLists, TagListFiltersByTypeKindAndSystemBits) {
  qztest::TempPanel panel;
  auto db = MakeTable({{u"#Time", hmi::kTagTypeAnalog},
                       {u"Dig", hmi::kTagTypeDigital},
                       {u"Dev", hmi::kTagTypeAnalog, hmi::kTagKindDevice},
                       {u"Txt", hmi::kTagTypeText},
                       {u"Ana", hmi::kTagTypeAnalog}});
  const platform::WindowId list = MakeControl(platform::kListBoxClass, platform::kListBoxStyleHasStrings);
  ASSERT_NE(list, platform::kNoWindow);
  using namespace hmi;
  struct Case {
    uint32_t mask;
    std::vector<std::u16string> names;
  };
  // A tag is listed when the mask has a bit for its type and one for its kind, and a name such as
  // #Time needs kTagListSystem as well. The last mask has a type bit but no kind bit, so even Txt
  // stays out.
  const Case cases[] = {
      {kTagListAll, {u"#Time", u"Ana", u"Dev", u"Dig", u"Txt"}},
      {kTagListAnalog | kTagListKindMemory, {u"Ana"}},
      {kTagListAnalog | kTagListKindMemory | kTagListSystem, {u"#Time", u"Ana"}},
      {kTagListAnalog | kTagListDigital | kTagListKindMemory | kTagListKindDevice, {u"Ana", u"Dev", u"Dig"}},
      {kTagListText, {}},
  };
  for (const Case& c : cases) {
    // FillTagList appends to what the list holds, so it is emptied before each case.
    while (platform::sendMessage(list, platform::kListBoxMsgGetCount) > 0)
      platform::sendMessage(list, platform::kListBoxMsgDeleteString, 0);
    db->FillTagList(list, 0, u"Dev", false, c.mask);
    EXPECT_EQ(ListItems(list, false), c.names) << std::hex << c.mask;
  }
  // The select text is selected when listed.
  EXPECT_EQ(platform::sendMessage(list, platform::kListBoxMsgGetCurSel), -1);
  while (platform::sendMessage(list, platform::kListBoxMsgGetCount) > 0)
    platform::sendMessage(list, platform::kListBoxMsgDeleteString, 0);
  db->FillTagList(list, 0, u"Dev", false, kTagListAll);
  EXPECT_EQ(platform::sendMessage(list, platform::kListBoxMsgGetCurSel), 2);
  platform::destroyWindow(list);
}

TEST(TagDatabaseLists, NodeListsComeFromTheDirectory) {
  qztest::TempPanel panel;
  auto db = MakeTable({{u"Local1"}});
  const platform::WindowId combo = MakeControl(platform::kComboBoxClass, platform::kComboStyleHasStrings);
  ASSERT_NE(combo, platform::kNoWindow);
  db->FillNodeList(combo, 0, u"PLANT2", true);  // no directory: nothing
  EXPECT_TRUE(ListItems(combo, true).empty());
  FakeNodes nodes;
  db->SetNodeDirectory(&nodes);
  db->FillNodeList(combo, 0, u"PLANT2", true);
  const auto items = ListItems(combo, true);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], u"PLANT2");
  EXPECT_EQ(platform::sendMessage(combo, platform::kComboMsgGetCurSel), 1);
  platform::destroyWindow(combo);

  const platform::WindowId list = MakeControl(platform::kListBoxClass, platform::kListBoxStyleHasStrings);
  db->FillNodeTagList(list, 0, u"plant2", u"", false, hmi::kTagListAll);
  EXPECT_EQ(ListItems(list, false), (std::vector<std::u16string>{u"RemoteA", u"RemoteB"}));
  db->FillNodeTagList(list, 0, u"NOWHERE", u"", false, hmi::kTagListAll);
  // FakeNodes has no table for ".", yet Local1 is added: the database lists its own tags for that
  // name. The items of the earlier calls stay, and NOWHERE added nothing.
  db->FillNodeTagList(list, 0, u".", u"", false, hmi::kTagListAll);
  EXPECT_EQ(ListItems(list, false), (std::vector<std::u16string>{u"RemoteA", u"RemoteB", u"Local1"}));
  platform::destroyWindow(list);
}

}  // namespace tag_database_test
