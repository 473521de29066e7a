// The panel network's alarm side: Network.txt of every version as tools/projgen/panel_network.py writes it
// (and a missing file), the start-up steps on an owned group list (qualified names, the new root, groups of
// other panels with their words), and the point-link table's slots, values and owners.
#include "hmi/alarms/panel_network.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/point_links.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace panel_network_test {

using namespace hmi;
namespace fs = std::filesystem;

const fs::path kSamples = QZ_NETWORK_FILES_DIR;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

// Writes the settings in the layout of the generator's Network.dump. The alarm node is asked from
// the process-wide settings and not from `s`, so `s` has to be the current settings. When the file
// names no node, "(default)" is printed and the caller checks the actual text separately.
std::string Dump(const NetworkSettings& s, bool defaultAlarmNode) {
  std::ostringstream out;
  out << "version=" << s.version << "\nown=" << U8(s.ownNodeText) << "\nsecond=" << U8(s.secondNodeText)
      << "\nthird=" << U8(s.thirdNodeText) << "\nvalue1=" << s.value1 << "\nvalue2=" << s.value2
      << "\nvalue3=" << s.value3 << "\non=" << s.networkingOn << "\nlocal_node=" << U8(s.localNodeName)
      << "\nalarm_node=" << (defaultAlarmNode ? std::string("(default)") : U8(GetAlarmNodeName())) << "\n";
  return out.str();
}

class NetworkSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
    ASSERT_TRUE(CStringTable::Load());
  }
  void TearDown() override {
    FreeNetworkSettings();
    CStringTable::Free();
  }
  qztest::TempPanel panel_;
};

TEST_F(NetworkSettingsTest, EveryVersionReadsAsTheGeneratorDumpsItAndAMissingFileGivesTheDefaults) {
  for (const char* folder : {"txt300", "txt301", "txt302", "bin302"}) {
    SCOPED_TRACE(folder);
    const std::string name = std::string(folder).rfind("bin", 0) == 0 ? "Network.bin" : "Network.txt";
    fs::copy_file(kSamples / "network" / folder / name, panel_.root() / name, fs::copy_options::overwrite_existing);
    ReadNetworkSettings(u"\\Network.txt");  // the binary form is found by its other extension
    // The file must be gone before the next round, or a leftover Network.txt could be read in
    // place of the binary file. The read of a missing file after the loop depends on this too.
    fs::remove(panel_.root() / name);
    // Only version 302 stores an alarm node name, so for 300 and 301 the text of the string table
    // is expected.
    const bool defaultNode = std::string(folder) != "txt302" && std::string(folder) != "bin302";
    EXPECT_EQ(Dump(GetNetworkSettings(), defaultNode), ReadAll(kSamples / "network" / folder / "Network.dump"));
    if (defaultNode) {
      EXPECT_EQ(GetAlarmNodeName(), CStringTable::Get(kTextDefaultAlarmNodeName));
    }
    EXPECT_TRUE(IsNetworkEnabled());
    // The own node text contains quotation marks, so this also shows that they survive both the
    // text and the binary form.
    EXPECT_EQ(GetNetworkPath(true), u"Panel \"7\"\\");
  }
  // The values of the last sample are still in place here, so the checks below prove that a failed
  // read resets them.
  ReadNetworkSettings(u"\\Network.txt");
  EXPECT_FALSE(IsNetworkEnabled());
  EXPECT_EQ(GetNetworkPath(false), u"");
  EXPECT_EQ(GetLocalNodeName(), u".");
  EXPECT_EQ(GetNetworkSettings().value1, 2);
  EXPECT_EQ(GetNetworkSettings().value2, 2);
  EXPECT_EQ(GetAlarmNodeName(), u"PANEL");
}

// ---- The group list ---------------------------------------------------------------------------------------

CAlarmGroup* Add(CGroupList& list, std::u16string_view name, int32_t pass, std::u16string_view parent) {
  // The list takes ownership; the returned pointer is good only until the group is removed from
  // it.
  auto* group = new CAlarmGroup(name, pass, parent);
  list.Insert(group);
  return group;
}

TEST(PanelNetworkGroups, QualifiedNamesAreSortedAgainInTheOwningListAndTheRootIsAdded) {
  CGroupList list;
  Add(list, u"zeta", 0, u"RootAlarmGroup");
  Add(list, u"Alpha", 1, u"zeta");
  Add(list, u"B.remote", 0, u"");
  // This root has no '.' either and is renamed to "M.RootAlarmGroup"; the plain root expected
  // below is the newly inserted one.
  Add(list, kRootAlarmGroup, 0, u"");
  QualifyAlarmGroupNames(list, u"M");
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.GetCount(); ++i) names.push_back(U8(list.GroupAt(i)->Name()));
  // Before the renaming "Alpha" sorts ahead of "B.remote", afterwards "M.Alpha" comes behind it,
  // so the order is right only if the list was sorted again.
  EXPECT_EQ(names, (std::vector<std::string>{"B.remote", "M.Alpha", "M.RootAlarmGroup", "M.zeta", "RootAlarmGroup"}));
  EXPECT_NE(list.FindAlarmGroup(u"m.alpha"), nullptr);  // the binary search finds every name again
  EXPECT_EQ(list.FindAlarmGroup(u"RootAlarmGroup")->PassToParent(), 0);
  EXPECT_FALSE(list.FindAlarmGroup(u"RootAlarmGroup")->HasParentName());
}

// The replaced group is deleted during the call, so `remote` must not be used afterwards; the
// checks look the new group up by name.
TEST(PanelNetworkGroups, DottedGroupsAreReplacedWithTheirWordsUnderTheRootAndNothingElse) {
  CGroupList list;
  CAlarmGroup* remote = Add(list, u"N.Pumps", 1, u"Elsewhere");
  remote->SetKindWord(3, u"Hoch");
  // An unset word has to arrive as unset. Index 12 is the last of the 13 kind words, so the end of
  // the copy loop is covered as well.
  remote->SetKindWord(12, std::nullopt);
  remote->SetStateWord(1, u"Quitt");
  // Switched on only to show that the new group starts with its own e-mail settings.
  remote->Email().on = 1;
  Add(list, u"Local", 0, u"");
  std::vector<std::u16string> made;
  const platform::WindowId window = platform::kNoWindow;
  EXPECT_EQ(CreateRemoteAlarmGroups(list, window,
                                    [&](std::u16string_view name, int32_t pass, std::u16string_view parent,
                                        platform::WindowId w) {
                                      made.push_back(std::u16string(name) + u"|" + std::u16string(parent));
                                      return MakeNetworkAlarmGroup(name, pass, parent, w);
                                    }),
            1);
  // The factory was called once, for the dotted group alone, and was already given the root as
  // parent in place of "Elsewhere".
  EXPECT_EQ(made, std::vector<std::u16string>{u"N.Pumps|RootAlarmGroup"});
  ASSERT_EQ(list.GetCount(), 2);
  CAlarmGroup* replaced = list.FindAlarmGroup(u"n.pumps");
  ASSERT_NE(replaced, nullptr);
  EXPECT_TRUE(IsNetworkAlarmGroup(*replaced));
  EXPECT_FALSE(IsNetworkAlarmGroup(*list.FindAlarmGroup(u"Local")));
  EXPECT_EQ(replaced->PassToParent(), 1);
  EXPECT_EQ(*replaced->KindWord(3), u"Hoch");
  EXPECT_FALSE(replaced->KindWord(12).has_value());
  EXPECT_EQ(*replaced->StateWord(1), u"Quitt");
  EXPECT_EQ(replaced->Email().on, 0);
}

// ---- The point-link table ---------------------------------------------------------------------------------

bool HasLink(const CTag& tag, int32_t slot) {
  // The tag keeps the slot numbers of its point links in one dependant entry; a tag without that
  // entry has no links.
  const CTagDependantEntry* entry = tag.FindDependantEntry(kDependantPointLink);
  if (entry == nullptr) return false;
  for (int32_t id : *entry)
    if (id == slot) return true;
  return false;
}

// Stands in for the device queue and records the calls in order. Texts are copied into owned
// strings, because the views passed in need not outlive the call.
struct RecordingQueue : IPendingDeviceWrites {
  struct Entry {
    CTag* tag;
    PointLinkValue value;
    std::u16string text, address;
  };
  std::vector<Entry> entries;
  bool Put(CTag& tag, const PointLinkValue& value, std::u16string_view text, std::u16string_view address) override {
    entries.push_back({&tag, value, std::u16string(text), std::u16string(address)});
    return true;
  }
};

// Follows a table of three slots through filling, queueing, release by owner and reuse. Slots are
// numbered from 1, and 0 is the answer to a refused registration.
TEST(PointLinkTable, SlotsTakeMatchingTypesCopyValuesAndGoWithTheirOwner) {
  CTag digital(u"D"), analog(u"A"), text(u"T");
  digital.SetDataType(0);
  analog.SetDataType(1);
  text.SetDataType(2);
  digital.SetValue(1.0);
  analog.SetValue(0.1);
  text.SetText(u"hello", true, 8);
  CPointLinkTable table(nullptr, 3);
  EXPECT_EQ(table.Register(analog, u"one", 0, u"X"), 0);  // the owner expects a digital tag
  EXPECT_EQ(table.Register(digital, u"one", 0, u"A1"), 1);
  EXPECT_EQ(table.Register(analog, u"two", 1, u"A2"), 1);
  // "One" and "one" are the same owner, which later frees slots 1 and 3 together.
  EXPECT_EQ(table.Register(text, u"One", 2, u"A3"), 1);
  EXPECT_EQ(table.Register(text, u"two", 2, u"A4"), 0);  // full
  EXPECT_TRUE(HasLink(digital, 1));
  EXPECT_TRUE(HasLink(text, 3));

  RecordingQueue queue;
  // Of the six numbers only 1, 2 and 3 name slots; 0, 4 and -1 are ignored, which leaves three
  // entries.
  for (int32_t n : {0, 1, 2, 3, 4, -1}) table.QueueValue(n, queue);
  ASSERT_EQ(queue.entries.size(), 3u);
  EXPECT_EQ(queue.entries[0].value.integer, 1);
  EXPECT_EQ(queue.entries[0].address, u"A1");
  // The comparison is with 0.1f because the double 0.1 was narrowed on the way and no longer
  // equals 0.1.
  EXPECT_EQ(queue.entries[1].value.single, 0.1f);  // single precision
  EXPECT_EQ(queue.entries[2].text, u"hello");

  // The owner's name counts without regard to case; the other owner's slot stays.
  table.UnregisterOwner(u"ONE");
  EXPECT_EQ(table.UsedCount(), 1);
  EXPECT_FALSE(HasLink(digital, 1));
  EXPECT_FALSE(HasLink(text, 3));
  EXPECT_TRUE(HasLink(analog, 2));
  queue.entries.clear();
  // Slots 1 and 3 are free now and queue nothing, so the only entry comes from slot 2.
  for (int32_t n : {1, 2, 3}) table.QueueValue(n, queue);
  ASSERT_EQ(queue.entries.size(), 1u);
  EXPECT_EQ(queue.entries[0].tag, &analog);
  // A freed slot is taken again first.
  EXPECT_EQ(table.Register(text, u"three", 2, u"A5"), 1);
  EXPECT_EQ(table.SlotAt(0).tag, &text);
}

}  // namespace panel_network_test
