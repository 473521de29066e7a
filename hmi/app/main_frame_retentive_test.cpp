// Recipes and the retentive store in a main window over the sample tags of tools/projgen: the recipe
// check's cases (files of tools/projgen/recipes.py) to their codes and lines, names that lead out of the
// panel root, a recipe applied through the window's writes, a saved recipe applied back, saves killed at
// random moments in a child process; the retentive tags restored by a second main window, a live device
// tag's value left to the device, and both files read by the generator's own reader.
#include "hmi/app/main_frame_retentive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/recipes/recipe.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/retentive_store.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/fs/panel_path.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace main_frame_retentive_test {

using namespace hmi;
namespace fs = std::filesystem;

class QuietDevices : public IDeviceServices {};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A main window over the sample tags (App.txt with retentive storage on), its run-time services its own.
class FrameHolder {
 public:
  void Open(const fs::path& root) {
    ASSERT_EQ(hmi::testing::CopyTestProject({"sample-tags", "--app", "retentive=1"}, root), "");
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    CProjectPaths::FreeAll();
    main_frame_testing::LoadProjectSettings();
    MainFrameServices services;
    services.devices = &devices_;
    frame = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame, false));
    frame->changeQueue = CTagChangeQueue::ForTags(frame->TagDatabase()->GetCount());
    frame->ioSimulated = 0;
  }
  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame->TagDatabase()->FindTag(name);
    if (!tag) ADD_FAILURE() << platform::toUtf8(name);
    return *tag;
  }
  void Write(std::u16string_view name, double value, int32_t code = kFieldValue) {
    CTag& tag = Tag(name);
    TagWriteRequest* request = tag.GetDataType() == kTagTypeDigital && code == kFieldValue
                                   ? NewTagWriteDiscrete(tag.GetId(), code, static_cast<int32_t>(value))
                                   : NewTagWriteAnalog(tag.GetId(), code, value);
    frame->SendMessage(WMR_WRITETAG, 0, reinterpret_cast<platform::LParam>(request));
  }
  void WriteText(std::u16string_view name, const std::u16string& text) {
    frame->SendMessage(WMR_WRITETAG, 0,
                       reinterpret_cast<platform::LParam>(NewTagWriteText(Tag(name).GetId(), 0, text.c_str())));
  }
  std::u16string TextOf(std::u16string_view name) { return Tag(name).GetText() ? Tag(name).GetText() : u""; }

  QuietDevices devices_;
  std::unique_ptr<CMainFrame> frame;
};

class RecipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    ASSERT_TRUE(CStringTable::Load());
    ASSERT_NO_FATAL_FAILURE(holder_.Open(panel_.root()));
  }
  void TearDown() override {
    holder_.frame.reset();
    CRecipeWriter::SetLineHook(nullptr);
    CAppSettings::ResetToDefaults();
    CStringTable::Free();
    FreePaths();
  }
  int32_t Check(const std::u16string& name, int32_t* line) {
    RecipeCheckRequest request;
    request.fileName = name.c_str();
    request.lineInError = line;
    request.result = 99;
    frame().SendMessage(WMR_RECIPEREC, 0, reinterpret_cast<platform::LParam>(&request));
    return request.result;
  }
  int32_t ApplyRecipe(const std::u16string& name) {
    return static_cast<int32_t>(frame().SendMessage(WMR_RECIPE, 0, reinterpret_cast<platform::LParam>(name.c_str())));
  }
  int32_t SaveRecipe(const std::u16string& templateName, const std::u16string& outputName) {
    std::u16string names = templateName + u'\0' + outputName + u'\0';
    return static_cast<int32_t>(frame().SendMessage(WMR_SAVERECIPE, 0, reinterpret_cast<platform::LParam>(names.data())));
  }
  CMainFrame& frame() { return *holder_.frame; }

  qztest::TempPanel panel_;
  FrameHolder holder_;
};

TEST_F(RecipeTest, TheGeneratorsCasesValidateToTheirCodeAndLine) {
  const fs::path cases = QZ_RECIPE_CASES_DIR;
  fs::copy(cases, panel_.root() / "Recipes", fs::copy_options::recursive);
  std::ifstream index(cases / "cases.txt");
  int checked = 0;
  for (std::string row; std::getline(index, row);) {
    std::istringstream fields(row);
    std::string name;
    int32_t code = 0, line = 0;
    fields >> name >> code >> line;
    int32_t gotLine = -7;
    EXPECT_EQ(Check(u"\\Recipes\\" + platform::fromUtf8(name) + u".rcp", &gotLine), code) << name;
    EXPECT_EQ(gotLine, line) << name;
    ++checked;
  }
  EXPECT_GT(checked, 40);
  int32_t line = -7;
  EXPECT_EQ(Check(u"\\Recipes\\missing.rcp", &line), kRecipeCannotOpen);
  EXPECT_EQ(line, 0);
  // A name without a leading backslash that is not found is looked for in the project folder.
  fs::copy(cases / "out-of-range.rcp", panel_.root() / "Flash Storage" / "QzProject" / "in-project.rcp");
  EXPECT_EQ(Check(u"in-project.rcp", &line), kRecipeOutOfRange);
  EXPECT_EQ(line, 3);
}

TEST_F(RecipeTest, NamesLeadingOutOfThePanelRootCannotBeOpenedOrCreated) {
  WriteFile(panel_.root() / "Recipes" / "good.rcp", "Analog_Plain := 77\r\n");
  WriteFile(panel_.root() / "Recipes" / "list.tpl", "Analog_Plain\r\n");
  const std::u16string names[] = {u"\\Recipes\\..\\Recipes\\good.rcp", u"..\\..\\good.rcp", u"C:\\Recipes\\good.rcp",
                                  u"\\\\host\\share\\good.rcp", u"\\Recipes/../Recipes/good.rcp"};
  for (const std::u16string& name : names) {
    int32_t line = -7;
    EXPECT_EQ(Check(name, &line), kRecipeCannotOpen) << platform::toUtf8(name);
    EXPECT_EQ(ApplyRecipe(name), 0) << platform::toUtf8(name);
    EXPECT_EQ(SaveRecipe(u"\\Recipes\\list.tpl", name), 0) << platform::toUtf8(name);
    EXPECT_EQ(SaveRecipe(name, u"\\Recipes\\out.rcp"), 0) << platform::toUtf8(name);
  }
  EXPECT_NE(holder_.Tag(u"Analog_Plain").GetValue(), 77.0);
  EXPECT_FALSE(fs::exists(panel_.root() / "Recipes" / "out.rcp"));
  EXPECT_EQ(ApplyRecipe(u"\\Recipes\\good.rcp"), 1);
  EXPECT_EQ(holder_.Tag(u"Analog_Plain").GetValue(), 77.0);
}

TEST_F(RecipeTest, ApplyingWritesEveryUsableLineInOrder) {
  holder_.Write(u"Analog_Range", 20);
  WriteFile(panel_.root() / "Recipes" / "apply.rcp",
            "' recipe length = 9\r\n"
            "Analog_Plain := 5 ' a remark\r\n"
            "Text_Quoted := it\\'s \"here\"\r\n"
            "'\r\n"
            ":= 8\r\n"
            "Analog_Level:HiLmt := 91.5\r\n"
            "No_Such_Tag := 3\r\n"
            "Analog_Logged := Analog_Range * 2 + Analog_Plain\r\n"
            "Digital_Memory := 1.9\r\n"
            "Analog_Range := 150\r\n"
            "Text_Short := abc\r\n"
            "Digital_Memory:HiLmt := 4\r\n");
  EXPECT_EQ(ApplyRecipe(u"\\Recipes\\apply.rcp"), 1);
  EXPECT_EQ(holder_.Tag(u"Analog_Plain").GetValue(), 5.0);
  EXPECT_EQ(holder_.TextOf(u"Text_Quoted"), u"it's \"here\"");
  EXPECT_EQ(holder_.Tag(u"Analog_Level").GetValue(kFieldHiLmt), 91.5);
  EXPECT_EQ(holder_.Tag(u"Analog_Logged").GetValue(), 45.0);  // the values as the lines before left them
  EXPECT_EQ(holder_.Tag(u"Digital_Memory").GetValue(), 1.0);
  EXPECT_EQ(holder_.TextOf(u"Text_Short"), u"abc");
  // A digital tag's sub-field is written as a number (the write takes no other type for it).
  EXPECT_EQ(holder_.Tag(u"Digital_Memory").GetValue(kFieldHiLmt), 4.0);
  int32_t line = 0;
  EXPECT_EQ(Check(u"\\Recipes\\apply.rcp", &line), kRecipeBadLine);
  EXPECT_EQ(line, 4);  // the lone apostrophe
  EXPECT_EQ(ApplyRecipe(u"\\Recipes\\none.rcp"), 0);
  EXPECT_EQ(frame().SendMessage(WMR_RECIPE, 0, 0), 0);
}

TEST_F(RecipeTest, ASavedRecipeValidatesAndAppliesBack) {
  holder_.Write(u"Analog_Plain", 1.0 / 3.0);
  holder_.Write(u"Analog_Logged", -123456.789012345);
  holder_.WriteText(u"Text_Quoted", u"it's 'quoted'");
  holder_.Write(u"Digital_Memory", 1);
  holder_.Write(u"Analog_Level", 88.25, kFieldHiLmt);
  holder_.Write(u"Analog_Range", 6);
  WriteFile(panel_.root() / "Recipes" / "list.tpl",
            "Analog_Plain\r\n  Analog_Logged\t\r\nText_Quoted\r\n\r\nDigital_Memory\r\nanalog_level:HiLmt\r\n"
            "Analog_Range.x[1]\r\n");
  frame().SendMessage(WMR_BEGINRECIPESAVE, 0, 0);
  ASSERT_EQ(frame().m_scripts.pendingRecipeSaves, 1);
  EXPECT_EQ(SaveRecipe(u"\\Recipes\\list.tpl", u"\\Recipes\\saved.rcp"), 1);
  EXPECT_EQ(frame().m_scripts.pendingRecipeSaves, 0);
  EXPECT_EQ(ReadFile(panel_.root() / "Recipes" / "saved.rcp"),
            "' recipe length = 6\r\n"
            "Analog_Plain := 0.333333333333333\r\n"
            "Analog_Logged := -123456.789012345\r\n"
            "Text_Quoted := it\\'s \\'quoted\\'\r\n"
            "Digital_Memory := 1\r\n"
            "Analog_Level:HiLmt := 88.25\r\n"
            "Analog_Range.x[1] := 1\r\n");
  int32_t line = -7;
  EXPECT_EQ(Check(u"\\Recipes\\saved.rcp", &line), kRecipeValid);

  holder_.Write(u"Analog_Plain", 0);
  holder_.Write(u"Analog_Logged", 0);
  holder_.WriteText(u"Text_Quoted", u"");
  holder_.Write(u"Digital_Memory", 0);
  holder_.Write(u"Analog_Level", 0, kFieldHiLmt);
  holder_.Write(u"Analog_Range", 4);
  EXPECT_EQ(ApplyRecipe(u"\\Recipes\\saved.rcp"), 1);
  EXPECT_EQ(holder_.Tag(u"Analog_Plain").GetValue(), 0.333333333333333);
  EXPECT_EQ(holder_.Tag(u"Analog_Logged").GetValue(), -123456.789012345);
  EXPECT_EQ(holder_.TextOf(u"Text_Quoted"), u"it's 'quoted'");
  EXPECT_EQ(holder_.Tag(u"Digital_Memory").GetValue(), 1.0);
  EXPECT_EQ(holder_.Tag(u"Analog_Level").GetValue(kFieldHiLmt), 88.25);
  EXPECT_EQ(holder_.Tag(u"Analog_Range").GetValue(), 6.0);  // bit 1 set again

  // A template line that names no tag is left out (and out of the count) and makes the result 0.
  WriteFile(panel_.root() / "Recipes" / "partly.tpl", "Analog_Plain\r\nNo_Such_Tag\r\n");
  EXPECT_EQ(SaveRecipe(u"\\Recipes\\partly.tpl", u"\\Recipes\\partly.rcp"), 0);
  EXPECT_EQ(ReadFile(panel_.root() / "Recipes" / "partly.rcp"),
            "' recipe length = 1\r\nAnalog_Plain := 0.333333333333333\r\n");
  // Without texts the count of announced saves is still lowered, never below 0.
  EXPECT_EQ(frame().SendMessage(WMR_SAVERECIPE, 0, 0), 0);
  EXPECT_EQ(frame().m_scripts.pendingRecipeSaves, 0);
  EXPECT_EQ(SaveRecipe(u"\\Recipes\\none.tpl", u"\\Recipes\\x.rcp"), 0);
}

// Saves the template's recipe again and again, each line slowed down, until it is killed.
QZ_CHILD_ROLE(recipe_saver) {
  SetGuiThread();
  if (!CStringTable::Load()) return 2;
  FrameHolder holder;
  holder.Open(platform::panelRoot());
  if (!holder.frame) return 3;
  CRecipeWriter::SetLineHook([](int32_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
  std::ofstream(platform::panelRoot() / "started").put('1');
  for (int i = 0;; ++i) {
    holder.Write(u"Analog_Plain", i);
    CRecipeWriter writer(u"\\Recipes\\big.tpl", u"\\Recipes\\big.rcp");
    if (writer.Save(*holder.frame->TagDatabase()) != 1) return 4;
  }
}

TEST_F(RecipeTest, ASaveKilledAtAnyMomentLeavesARecipeThatValidates) {
  std::string lines;
  for (int i = 0; i < 150; ++i) lines += "Analog_Plain\r\nAnalog_Logged\r\nText_Quoted\r\n";
  WriteFile(panel_.root() / "Recipes" / "big.tpl", lines);
  ASSERT_EQ(SaveRecipe(u"\\Recipes\\big.tpl", u"\\Recipes\\big.rcp"), 1);
  std::mt19937 random(20261219);
  for (int round = 0; round < 12; ++round) {
    fs::remove(panel_.root() / "started");
    qztest::Child child = qztest::spawnRole("recipe_saver");
    ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(panel_.root() / "started"); }, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 120));
    child.kill(SIGKILL);
    ASSERT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL);
    int32_t line = -7;
    ASSERT_EQ(Check(u"\\Recipes\\big.rcp", &line), kRecipeValid) << "round " << round << " line " << line;
  }
}

// A closing panel's wait for announced recipe saves: queued saves are handled one per pass; one that never
// comes is given up after the close's limit of passes.
TEST_F(RecipeTest, APanelsHostHandlesQueuedSavesAndGivesUpOnOneThatNeverComes) {
  MainFrameViewHost host(frame());
  EXPECT_FALSE(host.HasPendingRecipeSave());
  frame().SendMessage(WMR_BEGINRECIPESAVE, 0, 0);
  frame().SendMessage(WMR_BEGINRECIPESAVE, 0, 0);
  frame().PostMessage(WMR_SAVERECIPE, 0, 0);
  ASSERT_TRUE(host.HasPendingRecipeSave());
  host.ProcessPendingRecipeSave();
  EXPECT_EQ(frame().m_scripts.pendingRecipeSaves, 1);
  int passes = 0;
  while (host.HasPendingRecipeSave() && passes < 1000) {
    host.ProcessPendingRecipeSave();
    ++passes;
  }
  EXPECT_EQ(passes, kRecipeSaveWaitLimit);
  EXPECT_FALSE(host.HasPendingRecipeSave());
}

// ---------------------------------------------------------------------------------------------------
// The retentive store

class RetentiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    ASSERT_TRUE(CStringTable::Load());
  }
  void TearDown() override {
    CAppSettings::ResetToDefaults();
    CStringTable::Free();
    FreePaths();
  }
  // A main window that opens and restores the store; the device tag Analog_Scaled is made retentive.
  void Start(FrameHolder& holder, bool simulated) {
    ASSERT_NO_FATAL_FAILURE(holder.Open(panel_.root()));
    holder.frame->ioSimulated = simulated ? 1 : 0;
    holder.Tag(u"Analog_Scaled").SetRetentive(true);
    ASSERT_TRUE(holder.frame->m_retentive.OpenStore(*holder.frame));
    holder.frame->m_retentive.RestoreTags(*holder.frame);
  }
  qztest::TempPanel panel_;
};

TEST_F(RetentiveTest, RetentiveTagsComeBackAndALiveDeviceValueIsLeftToTheDevice) {
  std::u16string folder;
  {
    FrameHolder first;
    ASSERT_NO_FATAL_FAILURE(Start(first, false));
    folder = CAppSettings::GetRetentivePath();
    // The first restore gives every retentive tag a slot holding its configured value.
    EXPECT_GE(first.Tag(u"Analog_Logged").GetRetentiveSlot(), 0);
    EXPECT_GE(first.Tag(u"Digital_Memory").GetRetentiveSlot(), 0);
    EXPECT_LT(first.Tag(u"Analog_Plain").GetRetentiveSlot(), 0);
    first.Write(u"Analog_Logged", 42.25);
    first.Write(u"Analog_Logged", 3.5, kFieldHiLmt);
    first.Write(u"Digital_Memory", 1);
    first.Write(u"Analog_Plain", 99);  // not retentive
    first.Write(u"Analog_Scaled", 61.5, kFieldHiLmt);
    // A driver's new value of the device tag is not kept.
    TagWriteValue raw;
    raw.analog = 2000;
    first.frame->StoreTagValue(first.Tag(u"Analog_Scaled"), kFieldValue, raw, 0, 0);
  }
  const fs::path host = platform::resolvePanelPath(folder);
  {
    // The generator's own reader decodes both files.
    const qztest::ProgramRun dump = qztest::runProgram(
        "/usr/bin/python3", {"-B", std::string(QZ_PROJGEN_DIR) + "/gen_project.py", "retain-dump", host.string()});
    ASSERT_EQ(dump.code, 0) << dump.err;
    EXPECT_NE(dump.out.find("ANALOG_LOGGED slot=0 value=42.25 f"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("DIGITAL_MEMORY slot=2 value=1 "), std::string::npos) << dump.out;
    // The device tag's sub-field is kept; the driver's value is not (its slot holds the configured value).
    EXPECT_NE(dump.out.find("ANALOG_SCALED slot=1 value=50.25 f3=61.5"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find("ANALOG_PLAIN"), std::string::npos) << dump.out;
  }
  {
    FrameHolder second;
    ASSERT_NO_FATAL_FAILURE(Start(second, false));
    EXPECT_EQ(second.Tag(u"Analog_Logged").GetValue(), 42.25);
    EXPECT_EQ(second.Tag(u"Analog_Logged").GetValue(kFieldHiLmt), 3.5);
    EXPECT_EQ(second.Tag(u"Digital_Memory").GetValue(), 1.0);
    EXPECT_EQ(second.Tag(u"Analog_Plain").GetValue(), 12.5);
    EXPECT_EQ(second.Tag(u"Analog_Scaled").GetValue(), 50.25);  // the device supplies it
    EXPECT_EQ(second.Tag(u"Analog_Scaled").GetValue(kFieldHiLmt), 61.5);
  }
  {
    // With the I/O simulated the device tag's stored value comes back too (its configured value here).
    FrameHolder third;
    ASSERT_NO_FATAL_FAILURE(Start(third, true));
    third.Write(u"Analog_Scaled", 70.5);
  }
  FrameHolder fourth;
  ASSERT_NO_FATAL_FAILURE(Start(fourth, true));
  EXPECT_EQ(fourth.Tag(u"Analog_Scaled").GetValue(), 70.5);
}

// A tag that became retentive after the restore gets its slot at its first write and keeps it: its
// later writes do not zero the slot again.
TEST_F(RetentiveTest, ATagWithoutASlotKeepsTheOneItsFirstWriteMakes) {
  {
    FrameHolder first;
    ASSERT_NO_FATAL_FAILURE(Start(first, false));
    CTag& plain = first.Tag(u"Analog_Plain");
    plain.SetRetentive(true);
    ASSERT_LT(plain.GetRetentiveSlot(), 0);
    first.Write(u"Analog_Plain", 5, kFieldHiLmt);
    EXPECT_GE(plain.GetRetentiveSlot(), 0);
    first.Write(u"Analog_Plain", 9);
  }
  FrameHolder second;
  ASSERT_NO_FATAL_FAILURE(second.Open(panel_.root()));
  second.Tag(u"Analog_Plain").SetRetentive(true);
  ASSERT_TRUE(second.frame->m_retentive.OpenStore(*second.frame));
  second.frame->m_retentive.RestoreTags(*second.frame);
  EXPECT_EQ(second.Tag(u"Analog_Plain").GetValue(), 9.0);
  EXPECT_EQ(second.Tag(u"Analog_Plain").GetValue(kFieldHiLmt), 5.0);
}

TEST_F(RetentiveTest, WithRetentiveStorageOffTheFlagsAreCleared) {
  FrameHolder holder;
  ASSERT_NO_FATAL_FAILURE(holder.Open(panel_.root()));
  CAppSettings::ResetToDefaults();
  ASSERT_EQ(CAppSettings::IsRetentiveEnabled(), 0);
  EXPECT_TRUE(holder.frame->m_retentive.OpenStore(*holder.frame));
  EXPECT_EQ(holder.frame->m_retentive.store, nullptr);
  holder.frame->m_retentive.RestoreTags(*holder.frame);
  EXPECT_FALSE(holder.Tag(u"Analog_Logged").IsRetentive());
}

TEST_F(RetentiveTest, CancelOnAFullVolumeStopsTheRestoreAndTheWrites) {
  FrameHolder holder;
  ASSERT_NO_FATAL_FAILURE(holder.Open(panel_.root()));
  ASSERT_TRUE(holder.frame->m_retentive.OpenStore(*holder.frame));
  CBinaryFile::SetFreeSpaceSource([](std::u16string_view, uint64_t* free) {
    *free = 100;
    return true;
  });
  std::vector<std::u16string> boxes;
  platform::setDialogResponder([&](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
    boxes.push_back(query.text);
    return platform::DialogAnswer{platform::kIdCancel};
  });
  SetMessageBoxSuppression([]() -> int32_t { return 0; });
  holder.frame->m_retentive.RestoreTags(*holder.frame);
  EXPECT_EQ(holder.frame->m_retentive.failed, 1);
  EXPECT_EQ(boxes.size(), 1u);  // the restore stopped at the first tag
  EXPECT_LT(holder.Tag(u"Digital_Memory").GetRetentiveSlot(), 0);
  holder.Write(u"Analog_Logged", 5);
  EXPECT_EQ(boxes.size(), 1u);  // no longer written
  SetMessageBoxSuppression(nullptr);
  platform::setDialogResponder({});
  CBinaryFile::SetFreeSpaceSource({});
}

}  // namespace main_frame_retentive_test
