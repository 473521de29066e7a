// Panel files: the samples that tools/projgen/panels.py writes read back to the dump the generator expects,
// in both forms; the header flag rule; window-object lists and link lists on the platform classes; reload
// only after a change of the file; the missing file; damaged files; the open-state tag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_panel_host.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_dump.h"
#include "hmi/panels/touch_script.h"
#include "platform/fs/file.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace panel_files_test {

// Tests only read from this directory. Panel files that get opened are copied into or written to
// the temporary panel root, so the samples stay unchanged.
const std::filesystem::path kSamples = QZ_PANEL_SAMPLES_DIR;

// Binary mode keeps the bytes exactly as stored, which the damaged-file cases need because they
// cut by byte count. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stands in for the application and records what a panel asks of it. Entry i of errors and entry i
// of owners belong to the same message.
struct RecordingHost : IPanelFileHost {
  void ShowPanelFileError(std::u16string_view text, bool overMainWindow) override {
    errors.emplace_back(text);
    owners.push_back(overMainWindow);
  }
  int32_t FindTagIndex(std::u16string_view name) override {
    ++lookups;
    // 17 is an arbitrary valid index that comes back as the first number of each recorded write;
    // -1 means the tag does not exist. With tagName left empty, no named tag is found.
    return name == tagName ? 17 : -1;
  }
  void WriteTagDiscrete(int32_t tagIndex, int32_t subField, int32_t value) override {
    writes.push_back({tagIndex, subField, value});
  }
  int32_t PlatformClass() const override { return platformClass; }
  std::vector<std::unique_ptr<CScript>> LoadPanelScripts(std::u16string_view scriptFile,
                                                         std::u16string_view panelName) override {
    // Both arguments are joined with a bar so that one string comparison checks the script file
    // and the panel name together.
    scriptRequests.emplace_back(std::u16string(scriptFile) + u"|" + std::u16string(panelName));
    std::vector<std::unique_ptr<CScript>> scripts;
    scripts.push_back(MakeLineScript(u"", u"x = 1", 1, 500, 0, nullptr, 0));
    return scripts;
  }

  std::vector<std::u16string> scriptRequests;
  std::vector<std::u16string> errors;
  std::vector<bool> owners;
  std::u16string tagName;
  int lookups = 0;
  std::vector<std::vector<int32_t>> writes;
  // Tests that expect a filled historical trend list need this default; with 0 or 1 that list
  // comes out empty.
  int32_t platformClass = 2;
};

class PanelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    // The setter hands back the handler it replaces. TearDown puts that one back, otherwise this
    // lambda would stay in force for later tests in the same process.
    previous_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    CStringTable::Load();
    // SetUp runs before each test, so without clearing first the same factory would be registered
    // again every time.
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
  }
  void TearDown() override { SetMessageBoxSuppression(previous_); }

  // Copies a sample into the panel root as NAME and answers its panel path.
  std::u16string Install(const std::string& sample, const std::string& name) {
    // Overwriting is needed because loops install different samples, or the same one twice, under
    // one name; copy_file would otherwise throw on the second round.
    std::filesystem::copy_file(kSamples / sample, panel_.root() / name,
                               std::filesystem::copy_options::overwrite_existing);
    return u"\\" + platform::fromUtf8(name);
  }
  void WriteRaw(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // a panel opens it. An earlier file of that name is truncated.
    std::ofstream(panel_.root() / name, std::ios::binary) << bytes;
  }

  qztest::TempPanel panel_;
  RecordingHost host_;
  MessageBoxSuppression previous_ = nullptr;
};

TEST_F(PanelFiles, SamplesReadBackToTheGeneratorsDumpInBothForms) {
  for (const char* sample : {"empty", "basic", "lists", "v300", "flags", "dropped"}) {
    const std::string expected = slurp(kSamples / (std::string(sample) + ".dump"));
    // A missing dump reads as an empty string, so stop here and name the sample instead of
    // comparing against nothing.
    ASSERT_FALSE(expected.empty()) << sample;
    for (const char* form : {".txt", ".bin"}) {
      SCOPED_TRACE(std::string(sample) + form);
      CPanel panel(host_, Install(std::string(sample) + form, std::string("P") + form));
      panel.Open();
      EXPECT_TRUE(panel.LastReadGood());
      // The text and the binary form are held to the same dump, so a difference between the two
      // readers shows up as a failure of one form.
      EXPECT_EQ(DescribePanel(panel), expected);
    }
  }
  EXPECT_TRUE(host_.errors.empty());
}

TEST_F(PanelFiles, HeaderOnlyAtConstructionWithTheFlagRuleAndDefaults) {
  CPanel flags(host_, Install("flags.bin", "FLAGS.BIN"));
  EXPECT_EQ(flags.name, u"Flags");
  EXPECT_EQ(flags.titleOptionA, 1);
  EXPECT_EQ(flags.systemMenu, 1) << "title option A forces the system menu";
  EXPECT_EQ(flags.titleBar, 1) << "the system menu forces the title bar";
  EXPECT_EQ(flags.kind, kWindowKindPopup);
  EXPECT_EQ(flags.noWindow, 1);
  EXPECT_EQ(flags.open, 0);
  EXPECT_EQ(flags.RootGroup(), nullptr) << "construction reads only the header";
  // The load count covers reads of the contents only; the header read by the constructor does not
  // add to it.
  EXPECT_EQ(flags.LoadCount(), 0u);

  CPanelDefinition defaults;
  EXPECT_EQ(defaults.height, 440);
  EXPECT_EQ(defaults.width, 600);
  EXPECT_EQ(defaults.titleBar, 1);
  EXPECT_EQ(defaults.border, 1);
  EXPECT_EQ(defaults.visibleStyle, 1);
  auto copy = flags.Clone();
  EXPECT_EQ(copy->name, u"Flags");
  // Clone answers a base pointer, so the panel's own fields need the cast. The copy keeps the
  // forced system menu flag but starts out as not loaded.
  EXPECT_EQ(static_cast<CPanelDefinition&>(*copy).systemMenu, 1);
  EXPECT_EQ(copy->loaded, 0);
}

TEST_F(PanelFiles, ListsTakeObjectsOutOfTheRootGroupAsIndexesAreRead) {
  CPanel panel(host_, Install("lists.txt", "LISTS.TXT"));
  panel.Open();
  // Trend list "2, 0, 0" on objects 1..6 takes object 1, then object 2.
  const auto& trends = panel.WindowObjects(kTrendList);
  // The list reads as a count of 2, then indexes 0 and 0. Each index applies to the group as it
  // stands at that moment: index 0 takes object 1, objects 2 to 6 move down, and index 0 then
  // takes object 2. Looking up all indexes before removing anything would give object 1 twice.
  ASSERT_EQ(trends.size(), 2u);
  EXPECT_EQ(trends[0].object->GetObjectId(), 1);
  EXPECT_EQ(trends[1].object->GetObjectId(), 2);
  EXPECT_EQ(trends[0].window, nullptr);
  // The lists together take objects 1 to 5 out of the group, so only object 6 is left, now at
  // index 0.
  EXPECT_EQ(panel.RootGroup()->GetCount(), 1);
  EXPECT_EQ(panel.RootGroup()->GetAt(0)->GetObjectId(), 6);
}

TEST_F(PanelFiles, SmallPlatformsDropHistoricalTrendIndexesAndKeepTheLinkListAligned) {
  for (int32_t platformClass : {0, 1}) {
    host_.platformClass = platformClass;
    CPanel panel(host_, Install("lists.bin", "LISTS.BIN"));
    panel.Open();
    EXPECT_TRUE(panel.LastReadGood());
    EXPECT_TRUE(panel.WindowObjects(kHistoricalTrendList).empty());
    EXPECT_EQ(panel.RootGroup()->GetCount(), 2) << "the historical trend object stays in the group";
    // The dropped indexes must still be read past, because the link list comes after them in the
    // file and would otherwise be read from the wrong place.
    ASSERT_EQ(panel.Links().size(), 1u);
    // Link indexes count positions in the group after the lists have taken their objects. On class
    // 2 only object 6 is left, so index 0 means object 6. Here objects 5 and 6 are left, so the
    // same index reaches object 5 and object 6 gets no record.
    EXPECT_EQ(panel.Links()[0].objectIndex, 0);
    ASSERT_NE(panel.Binding(6), nullptr);
    EXPECT_EQ(panel.Binding(6)->record, nullptr) << "index 0 now names object 5, which has no record";
  }
}

TEST_F(PanelFiles, BindingTableTouchListsAndReferenceCopies) {
  CPanel panel(host_, Install("basic.bin", "BASIC.BIN"));
  panel.Open();
  EXPECT_EQ(panel.MaxObjectId(), 4);
  // The table is indexed directly by object id, so its size is the highest id plus one: 4 + 1 = 5.
  // Slot 0 exists but carries no record.
  EXPECT_EQ(panel.BindingTableSize(), 5);
  EXPECT_EQ(panel.Animations()->GetTabOutText(), u"Valves");
  const AnimatedObjectBinding* one = panel.Binding(1);
  ASSERT_NE(one->record, nullptr);
  EXPECT_EQ(one->bound, 1);
  ASSERT_NE(one->reference, nullptr);
  // The reference is a separate copy with the same position, not a second pointer to the live
  // object.
  EXPECT_NE(one->reference, one->object);
  EXPECT_EQ(one->reference->GetLeft(), one->object->GetLeft());
  ASSERT_NE(one->linked, nullptr);
  EXPECT_EQ(one->linked->GetCount(), 1);
  // m = 0 with the touch action on: listed for touch, not bound.
  const AnimatedObjectBinding* two = panel.Binding(2);
  EXPECT_EQ(two->bound, 0);
  // An object without linked objects has a null list, not an empty one, so check before using it.
  EXPECT_EQ(two->linked, nullptr);
  EXPECT_EQ(panel.BoundObjects()->GetCount(), 4);
  // Input orders 5, 1, 5, 3 in binding order: 1, 3, then the two fives in binding order.
  EXPECT_EQ(panel.TouchTargets()->GetCount(), 4);
  std::vector<int32_t> order;
  for (int32_t i = 0; i < panel.TouchOrder()->GetCount(); ++i) {
    order.push_back(panel.TouchOrder()->GetAt(i)->GetObjectId());
  }
  // Objects 1 to 4 have input orders 5, 1, 5 and 3. Sorted, that gives object 2 (1), object 4 (3),
  // then objects 1 and 3 (both 5). The sort must be stable, or the last two could swap.
  EXPECT_EQ(order, (std::vector<int32_t>{2, 4, 1, 3}));
  EXPECT_EQ(panel.Binding(0)->record, nullptr);
}

TEST_F(PanelFiles, OpensAgainOnlyAfterTheFileChanged) {
  const std::u16string path = Install("basic.txt", "BASIC.TXT");
  CPanel panel(host_, path);
  panel.Open();
  panel.Open();
  EXPECT_EQ(panel.LoadCount(), 1u);
  EXPECT_TRUE(panel.IsLoadedAndUnchanged());
  platform::FileTime t = 0;
  ASSERT_TRUE(platform::fileTimes(platform::PathArg(path), nullptr, nullptr, &t));
  // Only the file's time moves while its bytes stay the same, so the time alone makes the panel
  // count the file as changed.
  t += 10000000;
  ASSERT_TRUE(platform::setFileTimes(platform::PathArg(path), nullptr, nullptr, &t));
  EXPECT_FALSE(panel.IsFileUnchanged());
  panel.Open();
  EXPECT_EQ(panel.LoadCount(), 2u);
  panel.Close();
  EXPECT_EQ(panel.RootGroup(), nullptr);
  // The file has not changed since the last load, but Close dropped the contents, and both
  // conditions must hold.
  EXPECT_FALSE(panel.IsLoadedAndUnchanged());
}

TEST_F(PanelFiles, MissingFileShowsTheTextWithThePathAndOpensEmpty) {
  CPanel panel(host_, u"\\NOPANEL.TXT");
  // The constructor already tries to read the header, so the first message arrives before Open is
  // called; Open then adds a second one.
  ASSERT_EQ(host_.errors.size(), 1u);
  EXPECT_NE(host_.errors[0].find(u"NOPANEL.TXT"), std::u16string::npos);
  EXPECT_TRUE(host_.owners[0]) << "the header's message is shown over the main window";
  EXPECT_EQ(panel.name, std::u16string(CStringTable::Get(kTextPanelNameMissingFile)));
  panel.Open();
  ASSERT_EQ(host_.errors.size(), 2u);
  EXPECT_FALSE(host_.owners[1]);
  // After opening a missing file the root group exists and is empty, whereas after Close it is
  // null.
  ASSERT_NE(panel.RootGroup(), nullptr);
  EXPECT_EQ(panel.RootGroup()->GetCount(), 0);
  EXPECT_EQ(panel.BindingTableSize(), 0);
}

TEST_F(PanelFiles, DamagedFilesEndWithEmptyListsAndNoCrash) {
  // The last 12 bytes of this sample hold the link list. The third case replaces them with a
  // little-endian count of 0x7FFFFFFF, which is 2147483647 links with no data behind it, so the
  // reader must not rely on the count.
  const std::string whole = slurp(kSamples / "lists.bin");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside the objects", whole.substr(0, whole.size() / 2)},
      {"cut before the link list", whole.substr(0, whole.size() - 12)},
      {"huge link count", whole.substr(0, whole.size() - 12) + std::string("\xff\xff\xff\x7f", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRaw("BAD.BIN", c.bytes);
    CPanel panel(host_, u"\\BAD.BIN");
    panel.Open();
    EXPECT_FALSE(panel.LastReadGood());
    EXPECT_TRUE(panel.Links().empty());
    // The table is still built after a failed read, unlike for a missing file, where its size is
    // 0.
    EXPECT_GE(panel.BindingTableSize(), 1);
  }
}

TEST_F(PanelFiles, OpenPointWritesTheIsOpenTagWhenTheProjectHasIt) {
  // The tag name is built from the panel name in the header, here Pump, between a number sign and
  // _IsOpen.
  host_.tagName = u"#Pump_IsOpen";
  CPanel pump(host_, Install("basic.bin", "PUMP.BIN"));
  pump.SetOpenPoint(1);
  pump.SetOpenPoint(0);
  ASSERT_EQ(host_.writes.size(), 2u);
  EXPECT_EQ(host_.writes[0], (std::vector<int32_t>{17, 0, 1}));
  EXPECT_EQ(host_.writes[1], (std::vector<int32_t>{17, 0, 0}));
  EXPECT_EQ(host_.lookups, 1) << "a found tag is kept";

  // A second host starts with its own counters and no tag name, so each lookup fails and the panel
  // must ask again at the next change.
  RecordingHost other;
  CPanel lists(other, Install("lists.bin", "LISTS.BIN"));
  lists.SetOpenPoint(1);
  lists.SetOpenPoint(0);
  EXPECT_TRUE(other.writes.empty());
  EXPECT_EQ(other.lookups, 2) << "a missing tag is looked up again";
}

TEST_F(PanelFiles, ScriptsAndAttributesComeWithTheContents) {
  CPanel panel(host_, Install("basic.txt", "Basic.txt"));
  EXPECT_TRUE(host_.scriptRequests.empty());
  panel.Open();
  ASSERT_EQ(host_.scriptRequests.size(), 1u);
  // The script path comes from the panel's file name, Basic.txt, upper-cased with SCR added, while
  // the name after the bar comes from the header.
  EXPECT_EQ(host_.scriptRequests[0], u"\\BASICSCR.TXT|Pump");
  EXPECT_EQ(panel.ScriptCount(), 1);
  EXPECT_NE(panel.Attributes(), nullptr);
  panel.Close();
  EXPECT_EQ(panel.ScriptCount(), 0);
  EXPECT_EQ(panel.Attributes(), nullptr);
  // Folders are upper-cased too, and a .bin panel still asks for a .TXT script file.
  EXPECT_EQ(PanelScriptFilePath(u"\\Flash Storage\\Pump.bin"), u"\\FLASH STORAGE\\PUMPSCR.TXT");
}

TEST_F(PanelFiles, MainWindowHostWithoutTagsWritesNothing) {
  CMainFrame frame(true, true, false);
  ASSERT_TRUE(frame.Create(u"", u"Runtime", 0)) << frame.LastError();
  MainFramePanelHost host(frame, 1);
  EXPECT_EQ(host.PlatformClass(), 1);
  CPanel pump(host, Install("basic.bin", "PUMP.BIN"));
  EXPECT_EQ(host.FindTagIndex(u"#Pump_IsOpen"), -1);
  pump.SetOpenPoint(1);  // no tag database: no write, no message
  pump.Open();
  EXPECT_TRUE(pump.WindowObjects(kHistoricalTrendList).empty());
}

#ifdef QZ_PROJGEN_SCRIPTS_DIR
// The main window's host gives a panel one script per definition of its script file; a panel without one,
// or whose script file name would be too long, has none.
TEST_F(PanelFiles, MainWindowHostReadsThePanelsScriptFile) {
  CMainFrame frame(true, true, false);
  ASSERT_TRUE(frame.Create(u"", u"Runtime", 0)) << frame.LastError();
  MainFramePanelHost host(frame, 2);
  const std::filesystem::path scripts = QZ_PROJGEN_SCRIPTS_DIR;
  // The panel asks for PUMPSCR.TXT but only the binary form is installed, so the host has to find
  // that one as well.
  std::filesystem::copy_file(scripts / "bin/V302/APPSCR.BIN", panel_.root() / "PUMPSCR.BIN");
  CPanel pump(host, Install("basic.txt", "Pump.txt"));
  pump.Open();
  ASSERT_EQ(pump.ScriptCount(), 6);
  // The sample set: kinds 0, 1, 3, 4, 12 and 6; the second runs in the script host every 5 s.
  const int32_t kinds[] = {0, 1, 3, 4, 12, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pump.Scripts()[i]->GetKind(), kinds[i]) << i;
  EXPECT_EQ(pump.Scripts()[0]->GetText(), u"DECLARE N\r\nN := 1\r\n");
  EXPECT_EQ(pump.Scripts()[1]->GetPeriod(), 5000);
  EXPECT_TRUE(pump.Scripts()[1]->RunsInScriptHost());
  EXPECT_FALSE(pump.Scripts()[2]->RunsInScriptHost()) << "a host flag of -5 is kept as 0";
  pump.Close();

  // This panel has the same header name, Pump, but its file name leads to BASICSCR, which is not
  // installed. Scripts therefore follow the file name, not the panel name.
  CPanel basic(host, Install("basic.txt", "Basic.txt"));
  basic.Open();
  EXPECT_EQ(basic.ScriptCount(), 0);
  EXPECT_TRUE(host.LoadPanelScripts(u"", u"Long").empty());
}
#endif

TEST_F(PanelFiles, MarkerImageByTagStatus) {
  // Each pair is a status and its expected image. Statuses 1 and 2 share image 0, 3 and 4 share
  // image 1, and 10 has image 2. The neighbours 0 and 5 and a negative status check that unlisted
  // values give -1.
  const std::pair<int32_t, int32_t> table[] = {{1, 0},  {2, 0},  {3, 1},  {4, 1},
                                               {10, 2}, {0, -1}, {5, -1}, {-1, -1}};
  for (const auto& [status, image] : table) EXPECT_EQ(MarkerImageIndex(status), image) << status;
}

}  // namespace panel_files_test
}  // namespace hmi
