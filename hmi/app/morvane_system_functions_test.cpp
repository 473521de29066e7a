// Morvane's security, system, recipe, application and miscellaneous functions against the main window's own
// handlers: the library installed in the program's "ScriptFunctions" and loaded by the script-library
// loader, a real main window on the sample tag project with the generator's sample user list.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_login.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/email/smtp_test_server_testing.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/responder.h"
#include "platform/fs/panel_path.h"
#include "platform/panelinfo/panel_info.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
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
// value (this host's record as it comes sets the contrast, running the other way).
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

// A platform record that names a brightness control: the library, loaded after the setting, sets the
// brightness itself.
TEST_F(MorvaneSystemFunctionsTest, BrightnessOfARecordWithABrightnessControl) {
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), platform::kPlatformInfoKey), 0u);
  key.setNumber(platform::kDisplayBrightnessControlValue, 1);
  key.setNumber(u"BacklightStatus", 0);
  ReleaseAllScriptLibraries();
  FreeCachedLibraries();
  FreeScriptLibraryLists();
  ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane_));
  for (const auto& [level, value] : std::vector<std::pair<double, uint32_t>>{{5, 1}, {100, 16}, {50, 8}}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(Call("SetDisplayBrightness", {Number(level)}), 0.0);
    uint32_t brightness = 99;
    key.getNumber(u"DisplayBrightness", &brightness);
    EXPECT_EQ(brightness, value);
  }
  uint32_t contrast = 99;
  EXPECT_NE(key.getNumber(u"DisplayContrast", &contrast), 0u);  // never set
  EXPECT_EQ(Call("SetDisplayBrightness", {Number(101)}), -2.0);
}

// ---- Applications, message boxes, tags and sounds.

// A top-level window of this process (the HMI's), and of another process (the role below), that
// ActivateApp names.
constexpr char16_t kOtherClass[] = u"MorvaneOtherProgram";
constexpr char16_t kOtherTitle[] = u"Pump Station";

platform::WindowId MakeTopLevel(const char16_t* title) {
  static const bool registered = [] {
    platform::WindowClass c;
    c.name = kOtherClass;
    c.proc = &platform::defWindowProc;
    return platform::registerClass(c);
  }();
  if (!registered) return platform::kNoWindow;
  platform::CreateParams p;
  p.className = kOtherClass;
  p.title = title;
  p.style = platform::kStylePopup;
  p.width = 40;
  p.height = 40;
  const platform::WindowId window = platform::createWindow(p);
  platform::showWindow(window, platform::kShowNormal);
  return window;
}

// Another program with two windows, "Pump Station" below "Other Tool": writes "ready" into the file of
// its argument, then ends with 0 once "Pump Station" is the top of its windows (1 after 20 s).
QZ_CHILD_ROLE(morvane_other_program) {
  const platform::WindowId pump = MakeTopLevel(kOtherTitle);
  const platform::WindowId other = MakeTopLevel(u"Other Tool");
  platform::bringWindowToTop(other);
  if (platform::topLevelWindows().front() != other) return 2;
  std::ofstream(args.at(0)) << "ready";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    main_frame_testing::PumpMessages();
    if (platform::topLevelWindows().front() == pump) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}

// Another program with the window "Pump Station" shown: writes "ready" into the file of its argument,
// then ends with 0 once its window is hidden (1 after 20 s).
QZ_CHILD_ROLE(morvane_shown_program) {
  const platform::WindowId pump = MakeTopLevel(kOtherTitle);
  if (!platform::isWindowVisible(pump)) return 2;
  std::ofstream(args.at(0)) << "ready";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    main_frame_testing::PumpMessages();
    if (!platform::isWindowVisible(pump)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}

class MorvaneApplicationFunctionsTest : public MorvaneSystemFunctionsTest {
 protected:
  void SetUp() override {
    MorvaneSystemFunctionsTest::SetUp();
    if (HasFatalFailure()) return;
    platform::setDialogResponder([this](const platform::DialogQuery& query) {
      queries_.push_back(query);
      return std::optional<platform::DialogAnswer>(platform::DialogAnswer{platform::kIdYes});
    });
  }
  std::string Content(const std::string& relative) {
    std::ifstream in(panel_.root() / relative, std::ios::binary);
    if (!in) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What `done` found, after it waited (real time) up to 20 s for it.
  static bool Eventually(const std::function<bool()>& done) {
    return main_frame_testing::PumpUntil(done, std::chrono::seconds(20));
  }

  std::vector<platform::DialogQuery> queries_;
};

// ActivateApp finds the window in the HMI's own window layer, of this process or another one: the HMI
// puts it above the active window. A title no window has is sent as no window, and answered 0.
TEST_F(MorvaneApplicationFunctionsTest, ActivateAppBringsTheHmisWindowOrAnotherProgramsAboveTheActiveOne) {
  const platform::WindowId pump = MakeTopLevel(kOtherTitle);
  ASSERT_TRUE(platform::isWindow(pump));
  platform::setForegroundWindow(frame_->GetSafeHwnd());
  ASSERT_EQ(platform::foregroundWindow(), frame_->GetSafeHwnd());
  struct Case {
    std::vector<ScriptArg> args;
    double result;
    platform::WindowId foreground;
  };
  for (const Case& c :
       {Case{{Text(u"pump station")}, 1.0, pump}, Case{{Text(u"No such window")}, 0.0, frame_->GetSafeHwnd()},
        Case{{Text(kOtherClass), Number(1)}, 1.0, pump},
        Case{{Text(kOtherClass)}, 0.0, frame_->GetSafeHwnd()}}) {
    SCOPED_TRACE(platform::toUtf8(c.args[0].value.text));
    platform::setForegroundWindow(frame_->GetSafeHwnd());
    EXPECT_EQ(Call("ActivateApp", c.args), c.result);
    EXPECT_EQ(platform::foregroundWindow(), c.foreground);
  }
  platform::destroyWindow(pump);

  const std::string ready = (panel_.root() / "other.ready").string();
  qztest::Child other = qztest::spawnRole("morvane_other_program", {ready});
  ASSERT_TRUE(Eventually([&] { return Content("other.ready") == "ready"; }));
  EXPECT_EQ(Call("ActivateApp", {Text(kOtherTitle)}), 1.0);
  std::optional<int> code;
  EXPECT_TRUE(Eventually([&] { return (code = other.wait(std::chrono::milliseconds(0))).has_value(); }));
  EXPECT_EQ(code.value_or(-1), 0);
}

// AppShow reaches another program's window through the library's own window layer: mode 0 hides it.
TEST_F(MorvaneApplicationFunctionsTest, AppShowHidesAnotherProgramsWindow) {
  const std::string ready = (panel_.root() / "shown.ready").string();
  qztest::Child other = qztest::spawnRole("morvane_shown_program", {ready});
  ASSERT_TRUE(Eventually([&] { return Content("shown.ready") == "ready"; }));
  EXPECT_EQ(Call("AppShow", {Text(u"No such window"), Number(0)}), 0.0);
  EXPECT_EQ(Call("AppShow", {Text(kOtherTitle), Number(0)}), 1.0);
  std::optional<int> code;
  EXPECT_TRUE(Eventually([&] { return (code = other.wait(std::chrono::milliseconds(0))).has_value(); }));
  EXPECT_EQ(code.value_or(-1), 0);
}

// TriggerInput's prompt and limits reach the main window's keypad of the tag's type, which writes the
// operator's answer: within the limits, refused outside them, the other state of a digital tag.
TEST_F(MorvaneApplicationFunctionsTest, TriggerInputOpensTheKeypadOfTheTagsTypeWithItsPromptAndLimits) {
  using entry_testing::Answer;
  entry_testing::EntryDialogDriver driver;
  std::vector<int> keys;
  int button = platform::kIdOk;
  std::vector<std::u16string> seen;
  driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry,
            [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
              seen = {platform::windowText(keypad), platform::getDlgItemText(keypad, kKeypadMinimum),
                      platform::getDlgItemText(keypad, kKeypadMaximum)};
              entry_testing::PressKeys(keypad, keys);
              return Answer(button);
            });
  driver.On(CAppSettings::OnOffEntryTemplate(), kOnOffEntryOn,
            [&](platform::WindowId) -> std::optional<platform::DialogAnswer> { return Answer(0); });
  CTag& plain = Tag(u"Analog_Plain");
  keys = {'4', '2'};
  EXPECT_EQ(Call("TriggerInput", {TagArg(plain), Text(u"Level"), Number(0), Number(50)}), 0.0);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Level", u"0", u"50"}));
  EXPECT_EQ(plain.GetValue(), 42.0);
  keys = {'6', '0', platform::kIdOk};
  button = platform::kIdCancel;
  EXPECT_EQ(Call("TriggerInput", {TagArg(plain), Text(u"Level"), Number(0), Number(50)}), 0.0);
  ASSERT_EQ(driver.errors().size(), 1u);
  EXPECT_EQ(driver.errors()[0].errorId, kEntryErrorOutsideLimits);
  EXPECT_EQ(plain.GetValue(), 42.0);
  CTag& digital = Tag(u"Digital_Memory");
  ASSERT_EQ(digital.GetValue(), 0.0);
  EXPECT_EQ(Call("TriggerInput", {TagArg(digital), Text(u"Pump")}), 0.0);
  EXPECT_EQ(digital.GetValue(), 1.0);
}

// SendEmail through the main window's sender to a mail server of its own (aiosmtpd on 127.0.0.1): the
// attachment named without a folder comes from the project folder; a text status tag sends nothing.
TEST_F(MorvaneApplicationFunctionsTest, SendEmailReachesAMailServerWithItsAttachmentFromTheProjectFolder) {
  email::MailServer server(panel_.root() / "mail", {});
  ASSERT_NE(server.port(), 0);
  email::EmailSettings settings;
  settings.simplePort = server.port();
  settings.simpleReplyTimeout = 10;
  frame_->m_email.SetDelivery(
      std::make_unique<email::CEmailDelivery>(settings, frame_->m_email.StatusWriter(*frame_)));
  Write("Flash Storage/QzProject/report.csv", "a,b\r\n1,2\r\n");
  const std::vector<ScriptArg> mail = {Text(u"127.0.0.1"),           Text(u"ops@plant.example"),
                                       Text(u"panel@plant.example"), Text(u"Shift report"),
                                       Text(u"Attached."),           Text(u"report.csv")};
  std::vector<ScriptArg> args = {TagArg(Tag(u"Text_Short"))};
  args.insert(args.end(), mail.begin(), mail.end());
  EXPECT_EQ(Call("SendEmail", args), -3.0);
  args[0] = TagArg(Tag(u"Analog_Plain"));
  EXPECT_EQ(Call("SendEmail", args), 0.0);  // started
  // The worker's status writes wait for this thread.
  EXPECT_TRUE(Eventually([&] { return fs::exists(panel_.root() / "mail" / "mail-1.json"); }));
  const std::string received = server.Mail(1);
  EXPECT_NE(received.find("Shift report"), std::string::npos) << received.substr(0, 400);
  EXPECT_NE(received.find("\"name\": \"report.csv\""), std::string::npos) << received.substr(0, 400);
  EXPECT_NE(received.find("\"hex\": \"612c620d0a312c320d0a\""), std::string::npos) << received.substr(0, 400);
  // The attempt is over (its last status write handled here), then the worker is idle.
  EXPECT_TRUE(Eventually([&] { return Tag(u"Analog_Plain").GetValue() == 0.0; }));
  frame_->m_email.Delivery()->WaitIdle();
  EXPECT_EQ(server.Mail(2, std::chrono::milliseconds(200)), "");  // the text tag's call sent nothing
}

// The historian export's request reaches the main window's day-log export, whose result log names the
// missing day file (the sample project logs nothing); a date that does not exist asks for nothing.
TEST_F(MorvaneApplicationFunctionsTest, HistorianExportReachesTheDayLogExport) {
  auto resultLogs = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(panel_.root())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with("_Historian.txt")) found.push_back(entry.path().string());
    }
    return found;
  };
  const auto host = static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd());
  double result = -1;
  const std::vector<ScriptArg> noDate = {Number(2), Number(29), Number(2023), Text(u"Historian")};
  EXPECT_EQ(scriptlib::testing::CallExport(*morvane_, "VantorLogToHistorianCSV", host, noDate, &result), 0);
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Call("VantorLogToHistorianCSV", {Text(u"2024/02/29"), Text(u"Historian"), Number(1)}), 1.0);
  ASSERT_TRUE(Eventually([&] { return resultLogs().size() == 1; }));
  std::string log;
  EXPECT_TRUE(Eventually([&] {
    log = qztest::readFile(resultLogs().at(0));
    return log.find("\r\n\r\n") != std::string::npos;
  }));
  EXPECT_NE(log.find("_Historian.CSV"), std::string::npos) << log;
  EXPECT_NE(log.find("does not exist"), std::string::npos) << log;
}

// The functions that read and write tags, ask the operator or find the project folder, each through the
// main window's handler: the result, and what changed.
TEST_F(MorvaneApplicationFunctionsTest, FunctionsThatReachTheHandlersOfTagsBoxesAndTheProjectFolder) {
  // A program that writes its arguments, one a line, into "<itself>.args".
  const fs::path recorder = panel_.root() / "rec";
  Write("rec",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" "
        "\"$0.args\"\n");
  fs::permissions(recorder, fs::perms::owner_all);
  const std::u16string command = platform::fromUtf8(recorder.string() + " a;b $(x) -");
  Write("Flash Storage/QzProject/chime.wav", "RIFF");
  const std::u16string longText(256, u'd');
  const std::u16string fullText(255, u'd');
  auto text = [&](std::u16string_view name) {
    const CTag& tag = Tag(name);
    return tag.GetText() ? platform::toUtf8(tag.GetText()) : std::string();
  };
  auto description = [&](std::u16string_view name) {
    const char16_t* d = Tag(name).GetDescription();
    return d ? platform::toUtf8(d) : std::string();
  };

  struct Case {
    const char* exportName;
    std::function<std::vector<ScriptArg>()> args;
    double result;
    std::function<void()> check;  // what the handlers changed
  };
  const std::vector<Case> cases = {
      {"AppExec",
       [&] {
         return std::vector<ScriptArg>{Text(command.c_str()), Number(9), TagArg(Tag(u"Text_Device"))};
       },
       1.0,
       [&] {
         EXPECT_TRUE(Eventually([&] { return fs::exists(panel_.root() / "rec.args"); }));
         EXPECT_EQ(Content("rec.args"), "a;b\n$(x)\n-dev\n");
       }},
      {"Message",
       [] {
         return std::vector<ScriptArg>{Text(u"Line 1\\nLine 2 \\\\n"), Number(36)};
       },
       6.0,
       [&] {
         ASSERT_EQ(queries_.size(), 1u);
         EXPECT_EQ(platform::toUtf8(queries_[0].text), "Line 1\nLine 2 \\n");
         EXPECT_EQ(queries_[0].type, 36u);
       }},
      {"RandomNum",
       [] {
         return std::vector<ScriptArg>{Number(5), Number(5)};
       },
       5.0, [] {}},
      {"ToggleDiscrete", [&] { return std::vector<ScriptArg>{TagArg(Tag(u"Digital_Memory"))}; }, 1.0,
       [&] { EXPECT_EQ(Tag(u"Digital_Memory").GetValue(), 1.0); }},
      {"ToggleDiscrete", [&] { return std::vector<ScriptArg>{TagArg(Tag(u"Digital_Memory"))}; }, 1.0,
       [&] { EXPECT_EQ(Tag(u"Digital_Memory").GetValue(), 0.0); }},
      {"ToggleDiscrete", [&] { return std::vector<ScriptArg>{TagArg(Tag(u"Analog_Plain"))}; }, 0.0,
       [&] { EXPECT_EQ(Tag(u"Analog_Plain").GetValue(), 12.5); }},
      {"GetTagDescription",
       [&] {
         return std::vector<ScriptArg>{TagArg(Tag(u"Analog_Plain")), TagArg(Tag(u"Text_Quoted"))};
       },
       1.0, [&] { EXPECT_EQ(text(u"Text_Quoted"), "plain analog"); }},
      {"SetTagDescription",
       [&] {
         return std::vector<ScriptArg>{TagArg(Tag(u"Analog_Plain")), Text(fullText.c_str())};
       },
       1.0, [&] { EXPECT_EQ(description(u"Analog_Plain"), platform::toUtf8(fullText)); }},
      {"SetTagDescription",
       [&] {
         return std::vector<ScriptArg>{TagArg(Tag(u"Analog_Level")), Text(longText.c_str())};
       },
       0.0, [&] { EXPECT_EQ(description(u"Analog_Level"), ""); }},
      {"XJPlaySound", [] { return std::vector<ScriptArg>{Text(u"CHIME.wav")}; }, 1.0,
       [&] {
         EXPECT_EQ(Content("SoundRequests.txt"),
                   (panel_.root() / "Flash Storage" / "QzProject" / "chime.wav").string() + "\n");
       }},
  };
  const int dialogsBefore = OpenRuntimeDialogCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exportName);
    queries_.clear();
    EXPECT_EQ(Call(c.exportName, c.args()), c.result);
    c.check();
  }
  EXPECT_EQ(OpenRuntimeDialogCount(), dialogsBefore);  // the box's count given back
}

}  // namespace morvane_system_functions_test
}  // namespace hmi
