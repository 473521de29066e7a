// The script functions of the real libraries through "Vantor" from a VBScript host script, on a real main
// window whose panel hosts the test control QzTest.Gauge (the panel Controls of
// testdata/make_panel_window_project.py --activex: "Gauge1" with the control, "Nothing" without one): Morvane
// loaded as Runtime loads it and bound by name by the manager beside Tavrin, Kestrune and Wembral, all from
// the program folder's "ScriptFunctions". The ActiveX functions move values between the control and the tags
// AxDigital, AxAnalog and AxText; the results are those of the same calls from a line script.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/objects/testing/activex_test_control_setup.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_window.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "scripts/Morvane/contract/script_call_testing.h"
#include "scripts/functionmgr/testing/vantor_script_testing.h"

namespace hmi {
namespace vantor_activex_test {

namespace fs = std::filesystem;
using namespace platform::com;

class VantorActiveXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });
    ASSERT_EQ(hmi::testing::CopyTestProject({"panel-window", "--activex"}, panel_.root()), "");
    ASSERT_TRUE(gaugetest::RegisterGauge(panel_.root()));
    ASSERT_TRUE(vantortest::RegisterOrrisel(panel_.root()));
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane_));
    const fs::path functions = platform::resolvePanelPath(std::u16string_view(GetProgramFolder())) / "ScriptFunctions";
    for (const char* library : {"Tavrin", "Kestrune", "Wembral"}) {
      fs::copy_file(qztest::binDir() / (std::string(library) + ".so"), functions / (std::string(library) + ".xjs"),
                    fs::copy_options::overwrite_existing);
    }
    system_.SetRuntimeWindowFactory(&windows_);
    MainFrameServices services;
    services.panelSystem = &system_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    SetMainFramePointers(frame_.get());
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 4));
    int32_t position = -1;
    IPanel* controls = frame_->m_panels.panelList->FindByName(u"Controls", &position);
    ASSERT_NE(controls, nullptr);
    frame_->m_panels.OpenPanel(*frame_, controls, position + 1, true, true, false);
    main_frame_testing::PumpMessages();
    ASSERT_NE(CPanelWnd::FromPanelWindow(controls->window.get()), nullptr);

    ASSERT_NO_FATAL_FAILURE(
        vantortest::MakeManager(static_cast<uint32_t>(frame_->GetSafeHwnd()), manager_, component_));
    ASSERT_NO_FATAL_FAILURE(script_.Start(manager_.get()));
  }
  void TearDown() override {
    script_.Stop();
    manager_.reset();
    main_frame_testing::EndPanelTest(frame_, scope_);
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    CoFreeUnusedLibraries();
  }

  // On a script thread, as the HMI runs its host scripts.
  std::string Run(const std::string& statement) {
    const std::string printed = script_.RunOnWorker(statement);
    main_frame_testing::PumpMessages();
    return printed;
  }
  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  CProgramWindowFactory windows_;
  CPanelSystem system_;
  ScriptLibraryHandle morvane_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
  ComPtr<scriptcomp::IZXF_VantorFunctionMgr> manager_;
  platform::Module component_;
  vantortest::ScriptRunner script_;
};

TEST_F(VantorActiveXTest, TheActiveXFunctionsAndTheSmallLibrariesThroughVantor) {
  struct Case {
    const char* statement;
    const char* printed;
  };
  const Case cases[] = {
      // Level (2.5) into an analog tag and a text tag.
      {"r = Vantor.ActiveXGetProperty(\"Gauge1\", \"Level\", \"AxAnalog\") & \" \" & Vantor.GetValue(\"AxAnalog\")",
       "0|1 2.5"},
      {"r = Vantor.ActiveXGetProperty(\"Gauge1\", \"Level\", \"AxText\") & \" \" & Vantor.GetValue(\"AxText\")",
       "0|1 2.5"},
      // A put from a tag: 41.6 becomes the integer 42 of Value.
      {"Vantor.SetValue \"AxAnalog\", 41.6\n"
       "r = Vantor.ActiveXSetProperty(\"Gauge1\", \"Value\", \"AxAnalog\") & \" \" & "
       "Vantor.ActiveXGetProperty(\"Gauge1\", \"Value\", \"AxText\") & \" \" & Vantor.GetValue(\"AxText\")",
       "0|1 1 42"},
      // A method with three parameters, its result into a text tag.
      {"r = Vantor.ActiveXInvokeMethod(\"Gauge1\", \"Combine\", \"12,\"\"abc\"\",-3\", \"AxText\") & \" \" & "
       "Vantor.GetValue(\"AxText\")",
       "0|1 12|abc|-3"},
      // A digital tag into a boolean property, read back into an analog tag.
      {"Vantor.SetValue \"AxDigital\", True\n"
       "r = Vantor.ActiveXSetProperty(\"Gauge1\", \"Running\", \"AxDigital\") & \" \" & "
       "Vantor.ActiveXGetProperty(\"Gauge1\", \"Running\", \"AxAnalog\") & \" \" & Vantor.GetValue(\"AxAnalog\")",
       "0|1 1 1"},
      // The dotted path, and failures: no control, no member.
      {"r = Vantor.ActiveXGetProperty(\"Gauge1\", \"Axis.Maximum\", \"AxAnalog\") & \" \" & Vantor.GetValue(\"AxAnalog\")",
       "0|1 100"},
      {"r = Vantor.ActiveXGetProperty(\"Nothing\", \"Value\", \"AxAnalog\")", "0|0"},
      {"r = Vantor.ActiveXGetProperty(\"Gauge1\", \"Nope\", \"AxAnalog\")", "0|0"},
      // Kestrune: an array of 3 fed 1 to 4 holds 2, 3, 4.
      {"id = Vantor.SPCCreateArray(3)\nFor i = 1 To 4\nVantor.SPCAddVal id, i\nNext\n"
       "r = Vantor.SPCMean(id) & \" \" & Vantor.SPCVariance(id) & \" \" & Vantor.SPCRange(id) & \" \" & "
       "Vantor.SPCDeleteArray(id)",
       "0|3 1 2 1"},
      // Wembral: a box that no open panel has.
      {"r = Vantor.lbGetCount(\"NoSuchBox\") & \" \" & Vantor.lbEmpty(\"NoSuchBox\")", "0|-1 0"},
      // Tavrin: a new log file written and closed.
      {"h = Vantor.LogNewFile(\"\\Flash Storage\\QzProject\\vantor.log\")\n"
       "r = (h >= 0) & \" \" & Vantor.LogPrintString(h, \"hello\") & \" \" & Vantor.LogCloseFile(h)",
       "0|True 1 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.statement), c.printed) << c.statement;
  EXPECT_NE(qztest::readFile(panel_.root() / "Flash Storage" / "QzProject" / "vantor.log").find("hello"),
            std::string::npos);

  // The same ActiveX call from a line script gives the same result.
  const int32_t axAnalog = frame_->TagDatabase()->FindTag(u"AxAnalog")->GetId();
  double result = -1;
  ASSERT_EQ(scriptlib::testing::CallExport(*morvane_, "ActiveXGetProperty", platform::toWParam(frame_->GetSafeHwnd()),
                                           {scriptlib::testing::NameArg(u"Gauge1"),
                                            scriptlib::testing::NameArg(u"Axis.Maximum"),
                                            scriptlib::testing::TagArg(axAnalog)},
                                           &result),
            1);
  EXPECT_EQ(result, 1.0);
  EXPECT_EQ(Run("r = Vantor.GetValue(\"AxAnalog\")"), "0|100");
}

}  // namespace vantor_activex_test
}  // namespace hmi
