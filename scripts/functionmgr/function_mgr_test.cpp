// The script-function manager "Vantor" as the HMI uses it: the component registered by regsvr32 and made
// by class id, the host's window calls handed to it, initialised with a real main window holding a small
// tag table, and called from VBScript host scripts (the manager as the named item "Vantor"). A recording
// library installed as "Morvane.xjs" in the panel's program folder shows what each call passes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "platform/com/classes.h"
#include "platform/com/typeinfo.h"
#include "platform/fs/panel_path.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "scripts/functionmgr/testing/vantor_script_testing.h"
#include "scripts/functionmgr/vantor_functions.h"
#include "scripts/interfaces/script_components.h"

namespace function_mgr_test {

using namespace platform::com;
using namespace hmi;
namespace fs = std::filesystem;

// Tank (analog 42.25, HiLmt 80.5), Pump (digital on), Message (text "idle"), Counter (whole numbers), and
// Report, a text tag of up to 400 characters.
constexpr const char* kTagsTxt =
    "304\r\n5\r\n"
    "304\r\n\"Tank\"\r\n\"Storage tank\"\r\n1\r\n0\r\n0\r\n1\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n1\r\n"
    "42.25\r\n0\r\n0.5\r\n5\r\n10\r\n80.5\r\n95\r\n0\r\n"
    "304\r\n\"Pump\"\r\n\"Feed pump\"\r\n0\r\n0\r\n0\r\n1\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n0\r\n1\r\n"
    "304\r\n\"Message\"\r\n\"Operator message\"\r\n2\r\n0\r\n0\r\n1\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n0\r\n"
    "40\r\n\"idle\"\r\n"
    "304\r\n\"Counter\"\r\n\"\"\r\n3\r\n0\r\n0\r\n0\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n0\r\n7\r\n0\r\n0\r\n"
    "304\r\n\"Report\"\r\n\"Shift report\"\r\n2\r\n0\r\n0\r\n1\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n0\r\n"
    "400\r\n\"\"\r\n";

// One panel root for the whole program (a process serves its windows from the panel root of its first).
const qztest::TempPanel& Panel() {
  static const qztest::TempPanel panel;
  return panel;
}

fs::path ProgramFolder() { return platform::resolvePanelPath(std::u16string_view(kInstalledProgramFolder)); }

// The component registered in the panel's "\Windows"; the recording library as "Morvane.xjs" in the program
// folder's "ScriptFunctions", and linked there as "Brantec.xjs" and "Feldrun.xjs" (one library loaded
// under three names). Once per program.
void Install() {
  static const ::testing::AssertionResult installed = [] {
    ::testing::AssertionResult registered = vantortest::RegisterOrrisel(Panel().root());
    if (!registered) return registered;
    fs::create_directories(ProgramFolder() / "ScriptFunctions");
    const fs::path folder = ProgramFolder() / "ScriptFunctions";
    fs::copy_file(qztest::binDir() / "OrriselRecordingLibrary.so", folder / "Morvane.xjs",
                  fs::copy_options::overwrite_existing);
    for (const char* name : {"Brantec.xjs", "Feldrun.xjs"}) fs::create_symlink("Morvane.xjs", folder / name);
    return ::testing::AssertionSuccess();
  }();
  ASSERT_TRUE(installed);
}

using vantortest::Sent;

class VantorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)Panel();
    ASSERT_NO_FATAL_FAILURE(Install());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(CStringTable::Load());
    CWindowGeometry::Load(800, 600);
    const fs::path project = Panel().root() / "Flash Storage" / "QzProject";
    fs::create_directories(project);
    std::ofstream(project / "Tags.txt", std::ios::binary) << kTagsTxt;
    auto database = std::make_unique<CTagDatabase>();
    CProjectFile file(u"\\Flash Storage\\QzProject\\Tags.txt");
    const CTagDatabase::LoadResult loaded = database->LoadTags(file, CTagDatabase::LoadOptions{});
    ASSERT_TRUE(loaded.ok) << platform::toUtf8(loaded.message);
    database->BindGroups(nullptr);
    frame_ = std::make_unique<CMainFrame>(true, false, false);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
    frame_->m_tags.tagDatabase = std::move(database);

    ASSERT_NO_FATAL_FAILURE(vantortest::MakeManager(Host(), manager_, component_));

    recorder_ = platform::Module::load(std::u16string_view(std::u16string(kInstalledProgramFolder) +
                                                           u"ScriptFunctions\\Morvane.xjs"));
    ASSERT_TRUE(recorder_);
    takeCall_ = recorder_.find<void(char*, size_t)>("RecordingTakeCall");
    ASSERT_NE(takeCall_, nullptr);

    ASSERT_NO_FATAL_FAILURE(script_.Start(manager_.get()));
    Sent().clear();
    TakeCall();
  }
  void TearDown() override {
    script_.Stop();
    manager_.reset();
    frame_.reset();
    CStringTable::Free();
    CoUninitialize();
  }

  uint32_t Host() const { return static_cast<uint32_t>(frame_->GetSafeHwnd()); }
  CTag* Tag(std::u16string_view name) { return frame_->TagDatabase()->FindExact(name); }

  std::string Run(const std::string& statement) { return script_.Run(statement); }
  // The recording library's last call, "host=H" for the main window, a tag by its name.
  std::string TakeCall() {
    char buffer[1024];
    takeCall_(buffer, sizeof buffer);
    std::string call = buffer;
    const std::string host = "host=" + std::to_string(Host()) + " ";
    if (const size_t at = call.find(host); at != std::string::npos) call.replace(at, host.size(), "host=H ");
    std::string named;
    const std::regex tag("tag:(-?[0-9]+)");
    std::sregex_iterator it(call.begin(), call.end(), tag), end;
    size_t from = 0;
    for (; it != end; ++it) {
      const CTag* found = frame_->TagDatabase()->GetTag(std::stoi((*it)[1].str()));
      named += call.substr(from, it->position() - from) + "tag:" +
               (found != nullptr ? platform::toUtf8(std::u16string(found->GetName())) : (*it)[1].str());
      from = it->position() + it->length();
    }
    return named + call.substr(from);
  }

  std::unique_ptr<CMainFrame> frame_;
  ComPtr<scriptcomp::IZXF_VantorFunctionMgr> manager_;
  platform::Module component_;
  platform::Module recorder_;
  void (*takeCall_)(char*, size_t) = nullptr;
  vantortest::ScriptRunner script_;
};

// Each case after the ones before it (the tag-id cache fills as they go), on a script thread while the
// main window's thread handles the requests: the statement, what it printed, the call the library
// recorded ("" for none) and the name look-ups it sent (-1: not counted).
struct Case {
  const char* statement;
  const char* printed;
  const char* call;
  int lookUps = -1;
};
const Case kCases[] = {
    // Kinds s and t: texts as they are, a tag name as its id; the name asked once, then from the cache.
    {"r = Vantor.ActiveXGetProperty(\"Gauge1\", \"Value\", \"Tank\")", "0|103",
     "ActiveXGetProperty host=H argc=3 text:'Gauge1' text:'Value' tag:Tank", 1},
    {"r = Vantor.ActiveXGetProperty(\"Gauge1\", \"Value\", \"Tank\")", "0|103",
     "ActiveXGetProperty host=H argc=3 text:'Gauge1' text:'Value' tag:Tank", 0},
    // x? given or not; s? as a text, and refused as a number.
    {"r = Vantor.AlarmGrpAck(\"Group\")", "0|101", "AlarmGrpAck host=H argc=1 text:'Group'"},
    {"r = Vantor.AlarmGrpAck(\"Group\", 2)", "0|102", "AlarmGrpAck host=H argc=2 text:'Group' 2"},
    {"r = Vantor.AlarmFilter(\"Group\", \"Hi*\")", "0|102", "AlarmFilter host=H argc=2 text:'Group' text:'Hi*'"},
    {"r = Vantor.AlarmFilter(\"Group\", 5)", "80047003|", ""},
    // Only the third optional argument: count 5, zeros before it.
    {"r = Vantor.TriggerInput(\"Pump\", \"go\", , , 7.5)", "0|105", "TriggerInput host=H argc=5 tag:Pump text:'go' 0 0 7.5", 1},
    {"r = Vantor.TriggerInput(\"pump\", \"go\")", "0|102", "TriggerInput host=H argc=2 tag:Pump text:'go'", 1},
    {"r = Vantor.AppShow(\"Editor\", 1)", "0|102", "AppShow host=H argc=2 text:'Editor' 1"},
    {"r = Vantor.AppShow(\"Editor\")", "1C1|", ""},  // a required x left out: "Argument not optional"
    // Numbers: the integer and real types; a by-reference variable as its value; the rest refused.
    {"n = 12\nr = Vantor.StringFromNum(\"Message\", n)", "0|102", "StringFromNum host=H argc=2 tag:Message 12"},
    {"r = Vantor.StringFromNum(\"Message\", CInt(-7), CByte(200), CSng(1.5))", "0|104",
     "StringFromNum host=H argc=4 tag:Message -7 200 1.5"},
    {"r = Vantor.StringFromNum(\"Message\", \"12\")", "80047003|", ""},
    {"r = Vantor.StringFromNum(\"Message\", Now)", "80047003|", ""},
    {"r = Vantor.StringFromNum(\"Message\", Empty)", "80047003|", ""},
    {"r = Vantor.StringFromNum(\"Message\", 1, True)", "80047003|", ""},
    {"r = Vantor.Beep()", "0|100", "XJBeep host=H argc=0"},
    {"r = Vantor.Beep(True)", "80047003|", ""},
    {"r = Vantor.Beep(1)", "0|101", "XJBeep host=H argc=1 1"},
    // A name the HMI does not find is asked again every time, and nothing is called.
    {"r = Vantor.StringFromNum(\"Nope\", 1)", "80047007|", "", 1},
    {"r = Vantor.StringFromNum(\"Nope\", 1)", "80047007|", "", 1},
    // t? as a tag name, left out before a given x?, and refused as a number.
    {"r = Vantor.ValidateRecipe(\"R1\", \"Counter\")", "0|102", "ValidateRecipe host=H argc=2 text:'R1' tag:Counter"},
    {"r = Vantor.ValidateRecipe(\"R1\", , 4)", "0|103", "ValidateRecipe host=H argc=3 text:'R1' 0 4"},
    {"r = Vantor.ValidateRecipe(\"R1\", 5)", "80047003|", ""},
    // The operations that count in their own way.
    {"r = Vantor.PanelOpen()", "0|100", "WindowOpen host=H argc=0"},
    {"r = Vantor.PanelOpen(\"Main\")", "0|101", "WindowOpen host=H argc=1 text:'Main'"},
    {"r = Vantor.PanelOpen(\"Main\", 10)", "0|101", "WindowOpen host=H argc=1 text:'Main'"},
    {"r = Vantor.PanelOpen(\"Main\", 10, 20)", "0|103", "WindowOpen host=H argc=3 text:'Main' 10 20"},
    {"r = Vantor.PanelOpen(, 10, 20)", "0|100", "WindowOpen host=H argc=0"},
    {"r = Vantor.PanelIndex()", "0|100", "WindowIndex host=H argc=0"},
    {"r = Vantor.Logon(\"op\")", "0|100", "Logon host=H argc=0"},
    {"r = Vantor.Logon(\"op\", \"pw\")", "0|102", "Logon host=H argc=2 text:'op' text:'pw'"},
    {"r = Vantor.SendEmail(\"Message\", \"to\", \"cc\", \"subj\", \"body\", \"srv\")", "0|106",
     "SendEmail host=H argc=6 tag:Message text:'to' text:'cc' text:'subj' text:'body' text:'srv'"},
    {"r = Vantor.SendEmail(\"Message\", \"to\", \"cc\", \"subj\", \"body\", \"srv\", \"a.txt\")", "0|107",
     "SendEmail host=H argc=7 tag:Message text:'to' text:'cc' text:'subj' text:'body' text:'srv' text:'a.txt'"},
    {"r = Vantor.SendEmail(\"Message\", \"to\", \"cc\", \"subj\", \"body\", \"srv\", , \"me\", \"pw\")", "0|109",
     "SendEmail host=H argc=9 tag:Message text:'to' text:'cc' text:'subj' text:'body' text:'srv' text:'' text:'me' "
     "text:'pw'"},
    {"r = Vantor.SendEmail(\"Message\", \"to\", \"cc\", \"subj\", \"body\", \"srv\", \"a.txt\", \"me\", \"\")", "0|107",
     "SendEmail host=H argc=7 tag:Message text:'to' text:'cc' text:'subj' text:'body' text:'srv' text:'a.txt'"},
    // The brightness as a whole number; a text, or a real beyond 32 bits, gives -2 and calls nothing.
    {"r = Vantor.SetDisplayBrightness(55.9)", "0|101", "SetDisplayBrightness host=H argc=1 55"},
    {"r = Vantor.SetDisplayBrightness(-3.7)", "0|101", "SetDisplayBrightness host=H argc=1 -3"},
    {"r = Vantor.SetDisplayBrightness(True)", "0|101", "SetDisplayBrightness host=H argc=1 1"},
    {"r = Vantor.SetDisplayBrightness(\"bright\")", "0|-2", ""},
    {"r = Vantor.SetDisplayBrightness(1E+20)", "0|-2", ""},
    // A missing export, a library not delivered (after its tag names were resolved: an unknown one
    // fails as such first), a library not installed here.
    {"r = Vantor.AlarmAck(\"Group\")", "80047004|", ""},
    {"r = Vantor.dbLastError(\"Pump\", \"Tank:HiLmt\")", "80047004|", "", 1},
    {"r = Vantor.dbLastError(\"Pump\", \"Nope\")", "80047007|", "", 1},
    {"r = Vantor.LogTime(1)", "80047004|", ""},
    // Quillom absent, Feldrun present: its functions are bound; Brantec present without one export.
    {"r = Vantor.AVIReadData(1, 2, \"a\", \"b\", \"Tank\", \"Pump\")", "0|106",
     "AVIReadData host=H argc=6 1 2 text:'a' text:'b' tag:Tank tag:Pump"},
    {"r = Vantor.AVIOpen(\"clip\", 1, 2, 3, 4)", "0|105", "AVIOpen host=H argc=5 text:'clip' 1 2 3 4"},
    {"r = Vantor.AVIPlay()", "80047004|", ""},
    // GetValue: by type; a sub-field found through the cache, where its code was kept.
    {"r = Vantor.GetValue(\"Tank\")", "0|42.25", "", 0},
    {"r = Vantor.GetValue(\"Pump\")", "0|True", "", 0},
    {"r = Vantor.GetValue(\"Message\")", "0|idle", "", 0},
    {"r = Vantor.GetValue(\"Tank:HiLmt\")", "0|80.5", "", 0},
    {"r = Vantor.GetValue(\"Tank:HiLmt\")", "0|80.5", "", 0},
    {"r = Vantor.GetValue(\"Nope\")", "80047007|", "", 1},
    // SetValue: asks for the name every time; converts for the tag's type; refuses what does not fit.
    {"Vantor.SetValue \"Tank\", 12.5\nr = Vantor.GetValue(\"Tank\")", "0|12.5", "", 1},
    {"Vantor.SetValue \"Tank\", \"abc\"\nr = Err.Number\nErr.Clear\nr = Hex(r) & \" \" & Vantor.GetValue(\"Tank\")",
     "0|80047002 12.5", ""},
    {"Vantor.SetValue \"Tank\", True\nr = Vantor.GetValue(\"Tank\")", "0|1", ""},
    {"Vantor.SetValue \"Pump\", 0\nr = Vantor.GetValue(\"Pump\")", "0|False", ""},
    {"Vantor.SetValue \"Pump\", 5\nr = Vantor.GetValue(\"Pump\")", "0|True", ""},
    {"Vantor.SetValue \"Pump\", \"on\"", "80047002|", ""},
    {"Vantor.SetValue \"Message\", \"hello\"\nr = Vantor.GetValue(\"Message\")", "0|hello", ""},
    {"Vantor.SetValue \"Message\", DateSerial(2024, 1, 2)\nr = Vantor.GetValue(\"Message\")", "0|1/2/2024", ""},
    {"Vantor.SetValue \"Message\", 5", "80047002|", ""},
    {"Vantor.SetValue \"Tank:HiLmt\", 90\nr = Vantor.GetValue(\"Tank:HiLmt\") & \" \" & Vantor.GetValue(\"Tank\")",
     "0|90 1", ""},
    {"Vantor.SetValue \"Nope\", 1", "80047002|", ""},
    // A text longer than the read buffer comes back cut to it.
    {"Vantor.SetValue \"Report\", String(300, \"a\")\nr = Len(Vantor.GetValue(\"Report\"))", "0|259", ""},
};

TEST_F(VantorTest, OneTableOfCallsThroughAVBScriptHostScript) {
  for (const Case& c : kCases) {
    Sent().clear();
    EXPECT_EQ(script_.RunOnWorker(c.statement), c.printed) << c.statement;
    EXPECT_EQ(TakeCall(), c.call) << c.statement;
    if (c.lookUps >= 0) {
      EXPECT_EQ(Sent()[WMR_READTAGSBYNAME], c.lookUps) << c.statement;
    }
  }
  // What the writes left in the tags themselves.
  EXPECT_DOUBLE_EQ(Tag(u"Tank")->GetValue(kFieldValue), 1.0);
  EXPECT_DOUBLE_EQ(Tag(u"Tank")->GetValue(kFieldHiLmt), 90.0);
  EXPECT_EQ(std::u16string(Tag(u"Report")->GetText()).size(), 300u);
}

TEST_F(VantorTest, ASecondInitializePassesTheNewWindowAndKeepsTheCache) {
  EXPECT_EQ(Run("r = Vantor.TriggerInput(\"Pump\", \"go\")"), "0|102");
  EXPECT_EQ(TakeCall(), "TriggerInput host=H argc=2 tag:Pump text:'go'");
  const uint32_t other = Host() + 1000;
  ASSERT_EQ(manager_->Initialize(other), S_OK);
  Sent().clear();
  EXPECT_EQ(Run("r = Vantor.TriggerInput(\"Pump\", \"go\")"), "0|102");
  EXPECT_EQ(TakeCall(), "TriggerInput host=" + std::to_string(other) + " argc=2 tag:Pump text:'go'");
  EXPECT_EQ(Sent()[WMR_READTAGSBYNAME], 0);  // the cache stayed
  // The libraries it loaded were handed the host's window calls.
  auto handed = recorder_.find<int32_t()>("RecordingHasHostCalls");
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(handed(), 1);
}

// The vtable form of the dual interface converts its own arguments: a by-reference VARIANT as the value
// it names, a missing optional one as VT_ERROR.
TEST_F(VantorTest, TheDualInterfaceCalledThroughItsVtable) {
  ComPtr<orrisel::IZXF_VantorFunctions> functions = manager_.as<orrisel::IZXF_VantorFunctions>();
  ASSERT_TRUE(functions);
  BSTR tag = SysAllocString(u"Message");
  VARIANT twelve;
  twelve.vt = VT_I4;
  twelve.lVal = 12;
  VARIANT byReference;
  byReference.vt = VT_BYREF | VT_VARIANT;
  byReference.pvarVal = &twelve;
  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  double result = 0.0;
  EXPECT_EQ(functions->StringFromNum(tag, byReference, missing, missing, &result), S_OK);
  EXPECT_EQ(result, 102.0);
  EXPECT_EQ(TakeCall(), "StringFromNum host=H argc=2 tag:Message 12");
  VARIANT byReferenceToText;
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = tag;
  byReferenceToText.vt = VT_BYREF | VT_VARIANT;
  byReferenceToText.pvarVal = &text;
  EXPECT_EQ(functions->StringFromNum(tag, byReferenceToText, missing, missing, &result), scriptcomp::kErrParameterType);
  EXPECT_EQ(functions->AlarmFilter(tag, byReferenceToText, &result), S_OK);
  EXPECT_EQ(TakeCall(), "AlarmFilter host=H argc=2 text:'Message' text:'Message'");
  // Only VT_ERROR is missing: a number that happens to hold the code of a missing argument is given.
  VARIANT code;
  code.vt = VT_I4;
  code.lVal = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(functions->AlarmGrpAck(tag, code, &result), S_OK);
  EXPECT_EQ(TakeCall(), "AlarmGrpAck host=H argc=2 text:'Message' -2147352572");
  VARIANT value;
  EXPECT_EQ(functions->GetValue(tag, &value), S_OK);
  EXPECT_EQ(value.vt, VT_BSTR);
  VariantClear(&value);
  SysFreeString(tag);
  // Asked for the dual interface's id, IDispatch and IUnknown, the object gives the same interface.
  ComPtr<IDispatch> dispatch = manager_.as<IDispatch>();
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(functions.get()));
}

// AVIOpen calls run one at a time, and each keeps the next waiting for 100 ms after it returned.
TEST_F(VantorTest, AviOpenCallsRunOneAtATime) {
  ComPtr<orrisel::IZXF_VantorFunctions> functions = manager_.as<orrisel::IZXF_VantorFunctions>();
  ASSERT_TRUE(functions);
  const auto open = [&] {
    BSTR clip = SysAllocString(u"clip");
    VARIANT one;
    one.vt = VT_I4;
    one.lVal = 1;
    double result = 0.0;
    EXPECT_EQ(functions->AVIOpen(clip, one, one, one, one, &result), S_OK);
    EXPECT_EQ(result, 105.0);
    SysFreeString(clip);
  };
  const auto started = std::chrono::steady_clock::now();
  std::thread other(open);
  open();
  other.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

// Without the host's window calls nothing reaches the HMI: tag names are not found. Calls handed, or
// forgotten, after Initialize reach the libraries loaded.
TEST_F(VantorTest, WithoutTheHostsCallsNoNameIsFound) {
  auto set = component_.find<scriptlib::XJSetHostCallsFn>(scriptlib::kSetHostCallsName);
  auto handed = recorder_.find<int32_t()>("RecordingHasHostCalls");
  ASSERT_NE(handed, nullptr);
  set(nullptr);
  EXPECT_EQ(handed(), 0);
  EXPECT_EQ(Run("r = Vantor.StringFromNum(\"Message\", 1)"), "80047007|");
  EXPECT_EQ(Run("r = Vantor.GetValue(\"Tank\")"), "80047007|");
  EXPECT_EQ(Run("Vantor.SetValue \"Tank\", 1"), "80047002|");
  EXPECT_EQ(Run("r = Vantor.Beep()"), "0|100");
  set(&vantortest::CountingCalls());
  EXPECT_EQ(handed(), 1);
  EXPECT_EQ(Run("r = Vantor.GetValue(\"Tank\")"), "0|42.25");
}

// With no library in the program folder every script-function operation fails as a function missing,
// whatever it is called with; the tag operations still work.
TEST_F(VantorTest, WithoutLibrariesEveryFunctionFails) {
  const fs::path installed = ProgramFolder() / "ScriptFunctions" / "Morvane.xjs";
  const fs::path aside = ProgramFolder() / "Morvane.aside";
  fs::rename(installed, aside);
  const HRESULT initialized = manager_->Initialize(Host());
  fs::rename(aside, installed);
  ASSERT_EQ(initialized, S_OK);
  ComPtr<IDispatch> dispatch = manager_.as<IDispatch>();
  for (const orrisel::Operation& op : orrisel::kOperations) {
    if (op.library == orrisel::Library::None) continue;
    std::vector<VARIANT> args(op.argc);
    for (size_t k = 0; k < op.argc; ++k) {
      VARIANT& arg = args[op.argc - 1 - k];  // last first
      const orrisel::Kind kind = op.kinds[k];
      if (kind == orrisel::Kind::Number || kind == orrisel::Kind::OptNumber) {
        arg.vt = VT_I4;
        arg.lVal = 1;
      } else {
        arg.vt = VT_BSTR;
        arg.bstrVal = SysAllocString(u"Tank");
      }
    }
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    VARIANT result;
    EXCEPINFO info;
    UINT argErr = 0;
    const HRESULT hr = dispatch->Invoke(op.id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &info, &argErr);
    EXPECT_EQ(hr, DISP_E_EXCEPTION) << platform::toUtf8(op.name);
    EXPECT_EQ(info.scode, scriptcomp::kErrFunctionFailed) << platform::toUtf8(op.name);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    for (VARIANT& arg : args) VariantClear(&arg);
  }
  EXPECT_EQ(Run("r = Vantor.GetValue(\"Tank\")"), "0|42.25");
}

// What registration wrote, and the type library it registered.
TEST_F(VantorTest, RegistrationKeysAndTheTypeLibrary) {
  const platform::RegKey root(platform::RegRoot::ClassesRoot);
  const auto text = [&](std::u16string_view path, std::u16string_view name = {}) {
    platform::RegKey key;
    if (key.open(root, path, platform::RegAccess::Read) != 0) return std::string("(no key)");
    std::u16string value;
    if (key.getString(name, &value) != 0) return std::string("(no value)");
    return platform::toUtf8(value);
  };
  const std::u16string clsid = u"CLSID\\" + guidText(scriptcomp::CLSID_FunctionMgr);
  EXPECT_EQ(text(u"Vantor.FunctionMgr.1"), "FunctionMgr Class");
  EXPECT_EQ(text(u"Vantor.FunctionMgr.1\\CLSID"), platform::toUtf8(guidText(scriptcomp::CLSID_FunctionMgr)));
  EXPECT_EQ(text(u"Vantor.FunctionMgr"), "FunctionMgr Class");
  EXPECT_EQ(text(u"Vantor.FunctionMgr\\CLSID"), platform::toUtf8(guidText(scriptcomp::CLSID_FunctionMgr)));
  EXPECT_EQ(text(clsid), "FunctionMgr Class");
  EXPECT_EQ(text(clsid + u"\\ProgID"), "Vantor.FunctionMgr.1");
  EXPECT_EQ(text(clsid + u"\\VersionIndependentProgID"), "Vantor.FunctionMgr");
  EXPECT_EQ(text(clsid + u"\\InprocServer32", u"ThreadingModel"), "both");

  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadRegTypeLib(scriptcomp::LIBID_ORRISELLib, 1, 0, 0, lib.put()), S_OK);
  BSTR name = nullptr;
  BSTR help = nullptr;
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(bstrView(name)), u"ORRISELLib");
  EXPECT_EQ(std::u16string(bstrView(help)), u"Orrisel 1.0 Type Library");
  SysFreeString(name);
  SysFreeString(help);

  ComPtr<ITypeInfo> functions;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(scriptcomp::IID_IZXF_VantorFunctions, functions.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(functions->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cFuncs, 187);
  EXPECT_NE(attr->wTypeFlags & TYPEFLAG_FDUAL, 0);
  functions->ReleaseTypeAttr(attr);
  const char16_t* names[] = {u"panelopen"};
  MEMBERID id = 0;
  ASSERT_EQ(functions->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 83);
  ASSERT_EQ(functions->GetDocumentation(id, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(bstrView(name)), u"PanelOpen");
  EXPECT_EQ(std::u16string(bstrView(help)), u"method PanelOpen");
  SysFreeString(name);
  SysFreeString(help);

  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(scriptcomp::CLSID_FunctionMgr, coclass.put()), S_OK);
  int32_t flags = 0;
  HREFTYPE ref = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> initializer;
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, initializer.put()), S_OK);
  ASSERT_EQ(initializer->GetDocumentation(1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(bstrView(name)), u"Initialize");
  EXPECT_EQ(std::u16string(bstrView(help)), u"method Initialize");
  SysFreeString(name);
  SysFreeString(help);
}

}  // namespace function_mgr_test
