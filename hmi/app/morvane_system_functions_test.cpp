// Morvane's security, system and recipe functions against the main window's own handlers: the library
// installed in the program's "ScriptFunctions" and loaded by the script-library loader, a real main window
// on the sample tag project with the generator's sample user list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_login.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/controls/responder.h"
#include "platform/fs/panel_path.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/Morvane/contract/script_library.h"

namespace hmi {
namespace morvane_system_functions_test {

namespace fs = std::filesystem;
using scriptlib::ScriptArg;

class QuietDevices : public IDeviceServices {};

class MorvaneSystemFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    platform::clearDialogLog();
    platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
    ASSERT_EQ(hmi::testing::CopyTestProject({"sample-tags"}, panel_.root()), "");
    const fs::path folder = panel_.root() / "Flash Storage" / "QzProject";
    fs::copy_file(fs::path(QZ_PROJGEN_USERS_DIR) / "local" / "Local.dll", folder / "Local.dll");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    SetCurrentAccessLevel(0);
    SetCurrentUserName(u"");
    UserList::Load();
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane_));

    MainFrameServices services;
    services.devices = &devices_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    frame_->changeQueue = CTagChangeQueue::ForTags(frame_->TagDatabase()->GetCount());
  }
  void TearDown() override {
    platform::setDialogResponder({});
    frame_.reset();
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    UserList::Free();
    SetCurrentAccessLevel(0);
    CStringTable::Free();
    FreePaths();
  }

  // Calls the export as a line script does, then lets the main window handle what it posted.
  double Call(const char* exportName, std::vector<ScriptArg> args) {
    double result = -99;
    EXPECT_EQ(scriptlib::testing::CallExport(*morvane_, exportName,
                                             static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()),
                                             std::move(args), &result),
              1)
        << exportName;
    main_frame_testing::PumpMessages();
    return result;
  }
  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    if (!tag) ADD_FAILURE() << std::string(name.begin(), name.end());
    return *tag;
  }
  static ScriptArg TagArg(const CTag& tag) { return scriptlib::testing::TagArg(tag.GetId()); }
  static ScriptArg Text(const char16_t* text) { return scriptlib::testing::TextArg(text); }
  static ScriptArg Number(double value) { return scriptlib::testing::NumberArg(value); }
  void Write(const std::string& relative, const std::string& content) {
    fs::create_directories((panel_.root() / relative).parent_path());
    std::ofstream(panel_.root() / relative, std::ios::binary) << content;
  }
  std::u16string UserNameTag() {
    const CTag& tag = Tag(kUserNameTag);
    return tag.GetText() ? std::u16string(tag.GetText()) : u"";
  }

  qztest::TempPanel panel_;
  QuietDevices devices_;
  ScriptLibraryHandle morvane_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MorvaneSystemFunctionsTest, AssignIndirectPointsTheAliasAtTheTagPlusTheOffset) {
  CTag& alias = Tag(u"Alias_Scaled");
  const int32_t base = Tag(u"Analog_Plain").GetId();
  CTag* target = frame_->TagDatabase()->GetTag(base + 3);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(Call("AssignIndirect", {TagArg(alias), TagArg(Tag(u"Analog_Plain")), Number(3.7)}), 1.0);
  EXPECT_EQ(alias.GetAliasTarget(), target);
  EXPECT_EQ(Call("AssignIndirect", {TagArg(alias), TagArg(Tag(u"Analog_Plain"))}), 1.0);
  EXPECT_EQ(alias.GetAliasTarget(), &Tag(u"Analog_Plain"));
  // By name: a name no tag has leaves the alias as it was.
  EXPECT_EQ(Call("AssignIndiFromStr", {TagArg(alias), Text(u"Analog_Level")}), 0.0);
  EXPECT_EQ(alias.GetAliasTarget(), &Tag(u"Analog_Level"));
  EXPECT_EQ(Call("AssignIndiFromStr", {TagArg(alias), Text(u"No_Such_Tag")}), 1.0);
  EXPECT_EQ(alias.GetAliasTarget(), &Tag(u"Analog_Level"));
}

TEST_F(MorvaneSystemFunctionsTest, LogonAndLogoffChangeTheUserNameTag) {
  EXPECT_EQ(Call("Logon", {Text(u"operator"), Text(u"SHIFT_1")}), 0.0);
  EXPECT_EQ(UserNameTag(), u"operator");
  EXPECT_EQ(GetCurrentAccessLevel(), 100);
  EXPECT_EQ(Call("Logoff", {Number(1)}), 0.0);
  EXPECT_EQ(UserNameTag(), u"");
  EXPECT_EQ(GetCurrentAccessLevel(), 0);
}

TEST_F(MorvaneSystemFunctionsTest, RecipesLoadWithTheirExtensionAndTheCheckNamesTheLineInError) {
  Write("Recipes/Mix.003", "Analog_Plain := 77\r\n");
  EXPECT_EQ(Call("LoadRecipe", {Text(u"\\Recipes\\Mix"), Number(3)}), 1.0);
  EXPECT_EQ(Tag(u"Analog_Plain").GetValue(), 77.0);
  EXPECT_EQ(Call("LoadRecipe", {Text(u"\\Recipes\\Mix"), Number(4)}), 0.0);

  Write("Recipes/Bad.rcp",
        "Analog_Plain := 1\r\n"
        "Analog_Level := 2\r\n"
        "' a remark\r\n"
        "Analog_Plain := 3\r\n"
        "No_Such_Tag := 4\r\n");
  EXPECT_EQ(Call("ValidateRecipe", {Text(u"\\Recipes\\Bad.rcp"), TagArg(Tag(u"Analog_Level"))}), -4.0);
  EXPECT_EQ(Tag(u"Analog_Level").GetValue(), 5.0);
  const std::u16string before = Tag(u"Text_Short").GetText() ? Tag(u"Text_Short").GetText() : u"";
  EXPECT_EQ(Call("ValidateRecipe", {Text(u"\\Recipes\\Bad.rcp"), TagArg(Tag(u"Text_Short"))}), -4.0);
  EXPECT_EQ(Tag(u"Text_Short").GetText() ? std::u16string(Tag(u"Text_Short").GetText()) : u"", before);
  Write("Recipes/Good.007", "Analog_Plain := 1\r\n");
  EXPECT_EQ(Call("ValidateRecipe", {Text(u"\\Recipes\\Good"), TagArg(Tag(u"Analog_Level")), Number(7)}), 0.0);
  EXPECT_EQ(Tag(u"Analog_Level").GetValue(), 0.0);

  // Saved from a template in the project folder into it.
  Write("Flash Storage/QzProject/Mix.tpl", "Analog_Plain\r\n");
  EXPECT_EQ(Call("SaveRecipe", {Text(u"Mix.tpl"), Text(u"Saved"), Number(1)}), 1.0);
  std::ifstream saved(panel_.root() / "Flash Storage" / "QzProject" / "Saved.001", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("Analog_Plain"), std::string::npos) << content;
  EXPECT_EQ(frame_->m_scripts.pendingRecipeSaves, 0);
}

// The restart with 1 asks nobody and records one request; the brightness maps its level to the device
// value (this host's record sets the contrast, running the other way).
TEST_F(MorvaneSystemFunctionsTest, RestartAndBrightnessGoToThePlatform) {
  EXPECT_EQ(Call("RestartWindows", {Number(1)}), 1.0);
  std::ifstream requests(panel_.root() / "RebootRequests.txt");
  const std::string lines((std::istreambuf_iterator<char>(requests)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  EXPECT_TRUE(platform::dialogLog().empty());

  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\qzVantorRuntime"), 0u);
  key.setNumber(u"BacklightStatus", 0);
  uint32_t contrast = 99;
  EXPECT_EQ(Call("SetDisplayBrightness", {Number(5)}), 0.0);
  key.getNumber(u"DisplayContrast", &contrast);
  EXPECT_EQ(contrast, 16u - 1u);
  EXPECT_EQ(Call("SetDisplayBrightness", {Number(100)}), 0.0);
  key.getNumber(u"DisplayContrast", &contrast);
  EXPECT_EQ(contrast, 0u);
  EXPECT_EQ(Call("SetDisplayBrightness", {Number(101)}), -2.0);
}

}  // namespace morvane_system_functions_test
}  // namespace hmi
